// The DDL analysis of SQLite 3 schema texts (UTF-8 and UTF-16 forms) and the
// hand-over of the found objects to the tree.
#include <gtest/gtest.h>

#include <random>

#include "core/text.h"
#include "tests/ddl_bench.h"

namespace veltrane {
namespace {

using test::DdlBench;
using Strings = std::vector<std::string>;

// What one table statement leaves behind; an empty descriptor: no table.
struct TableCase {
  // Label that SCOPED_TRACE prints when a case fails.
  const char* what;
  // Form the text is analysed in: the first form keeps the blanks written between the table name
  // and its (, and the second form cuts the name at its first blank.
  DdlForm form;
  std::string text;
  // Expected result; the loop expects the Table kind even for Skipped and RanPastEnd.
  DdlResult result;
  // Expected descriptor: the name as written up to the (, then +, then the column names joined by
  // ~, with < P.K > after a rowid alias column, then ~#2, whose 2 matches the fourth argument
  // passed below.
  std::string descriptor;
  // Expected rebuilt statement with cleaned names in brackets; INTEGER, TEXT, DATE and BLOB (as
  // OLE Object) follow two blanks, and any other or missing type becomes TEXT after one blank.
  std::string rebuilt;
  // Expected stored type of each column, in column order, using the same mapping as the rebuilt
  // text.
  Strings types;
  // Expected stored statement: the source up to but not including the ) that closes the column
  // list, so WITHOUT ROWID and trailing blanks are dropped.
  std::string statement;
  // Expected observer lines; the name keeps its trailing blank, so "t(" gives "Table tis found"
  // and "t (" gives "Table t is found".
  Strings log;
};

// Each case runs in a fresh bench, so the single-entry checks below see only the output of that
// case.
TEST(DdlTables, StatementsTakenApart) {
  // The mark goes only to INTEGER columns declared PRIMARY KEY (also with NOT NULL between) or
  // named in PRIMARY KEY(...), never to INT or DESC; commas and parentheses inside comments,
  // quoted names, DEFAULT, CHECK and type sizes never split a column.
  const TableCase cases[] = {
      {"the t1 example", DdlForm::Utf8First, "CREATE TABLE t1 (id INTEGER PRIMARY KEY, name TEXT, price REAL)",
       DdlResult::Done, "t1 +id< P.K >~name~price~#2",
       "create Table [t1] ( [id]  INTEGER, [name]  TEXT, [price] TEXT )", {"INTEGER", "TEXT", "TEXT"},
       "CREATE TABLE t1 (id INTEGER PRIMARY KEY, name TEXT, price REAL", {"Table t1 is found"}},
      {"INTEGER NOT NULL PRIMARY KEY is marked", DdlForm::Utf8First,
       "CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, v TEXT)", DdlResult::Done, "t +id< P.K >~v~#2",
       "create Table [t] ( [id]  INTEGER, [v]  TEXT )", {"INTEGER", "TEXT"},
       "CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, v TEXT", {"Table t is found"}},
      {"the last column marked too", DdlForm::Utf8First, "create table t(v TEXT, id integer primary key)",
       DdlResult::Done, "t+v~id< P.K >~#2", "create Table [t] ( [v]  TEXT, [id]  INTEGER )", {"TEXT", "INTEGER"},
       "create table t(v TEXT, id integer primary key", {"Table tis found"}},
      {"INT PRIMARY KEY is not marked", DdlForm::Utf8First, "CREATE TABLE t (id INT PRIMARY KEY, v TEXT)",
       DdlResult::Done, "t +id~v~#2", "create Table [t] ( [id] TEXT, [v]  TEXT )", {"TEXT", "TEXT"},
       "CREATE TABLE t (id INT PRIMARY KEY, v TEXT", {"Table t is found"}},
      {"a PRIMARY KEY(id) table constraint marks the rowid alias too", DdlForm::Utf8First,
       "CREATE TABLE t (id INTEGER, v TEXT, PRIMARY KEY(id))", DdlResult::Done, "t +id< P.K >~v~#2",
       "create Table [t] ( [id]  INTEGER, [v]  TEXT )", {"INTEGER", "TEXT"},
       "CREATE TABLE t (id INTEGER, v TEXT, PRIMARY KEY(id)", {"Table t is found"}},
      {"table options after the column list", DdlForm::Utf8First,
       "CREATE TABLE kv(k TEXT PRIMARY KEY, v BLOB, n INTEGER) WITHOUT ROWID", DdlResult::Done, "kv+k~v~n~#2",
       "create Table [kv] ( [k]  TEXT, [v]  OLE Object, [n]  INTEGER )", {"TEXT", "OLE Object", "INTEGER"},
       "CREATE TABLE kv(k TEXT PRIMARY KEY, v BLOB, n INTEGER", {"Table kvis found"}},
      {"INTEGER PRIMARY KEY DESC and WITHOUT ROWID make no rowid alias", DdlForm::Utf8First,
       "CREATE TABLE t (id INTEGER PRIMARY KEY DESC, k INTEGER, v TEXT)", DdlResult::Done, "t +id~k~v~#2",
       "create Table [t] ( [id]  INTEGER, [k]  INTEGER, [v]  TEXT )", {"INTEGER", "INTEGER", "TEXT"},
       "CREATE TABLE t (id INTEGER PRIMARY KEY DESC, k INTEGER, v TEXT", {"Table t is found"}},
      {"columns named like constraint keywords keep their places", DdlForm::Utf8First,
       "CREATE TABLE t (a TEXT, unique_code TEXT, checked INTEGER, constraint_path TEXT, primaryKey TEXT, "
       "foreign_id INTEGER, lastCheck DATE, c VARCHAR(3))",
       DdlResult::Done, "t +a~unique_code~checked~constraint_path~primaryKey~foreign_id~lastCheck~c~#2",
       "create Table [t] ( [a]  TEXT, [unique_code]  TEXT, [checked]  INTEGER, [constraint_path]  TEXT, "
       "[primaryKey]  TEXT, [foreign_id]  INTEGER, [lastCheck]  DATE, [c] TEXT )",
       {"TEXT", "TEXT", "INTEGER", "TEXT", "TEXT", "INTEGER", "DATE", "TEXT"},
       "CREATE TABLE t (a TEXT, unique_code TEXT, checked INTEGER, constraint_path TEXT, primaryKey TEXT, "
       "foreign_id INTEGER, lastCheck DATE, c VARCHAR(3)",
       {"Table t is found"}},
      {"comments holding , and ( between the columns", DdlForm::Utf8First,
       "CREATE TABLE t(a INT DEFAULT 1, -- 0 == hide, 1 == show (x\n b TEXT /* c, ( */, c)", DdlResult::Done,
       "t+a~b~c~#2", "create Table [t] ( [a] TEXT, [b]  TEXT, [c] TEXT )", {"TEXT", "TEXT", "TEXT"},
       "CREATE TABLE t(a INT DEFAULT 1, -- 0 == hide, 1 == show (x\n b TEXT /* c, ( */, c", {"Table tis found"}},
      {"nested parentheses in DEFAULT and a line break before the last )", DdlForm::Utf8First,
       "CREATE TABLE a(id TEXT PRIMARY KEY, t INTEGER NOT NULL DEFAULT (strftime('%s','now'))\n)",
       DdlResult::Done, "a+id~t~#2", "create Table [a] ( [id]  TEXT, [t]  INTEGER )", {"TEXT", "INTEGER"},
       "CREATE TABLE a(id TEXT PRIMARY KEY, t INTEGER NOT NULL DEFAULT (strftime('%s','now'))\n",
       {"Table ais found"}},
      {"quoted names holding , ( ) ] blanks and quotes", DdlForm::Utf8First,
       "CREATE TABLE t(a, \"x ,y)\" INTEGER, [a,(b] TEXT, `c``d` INTEGER PRIMARY KEY, \"A\"\"b\")", DdlResult::Done,
       "t+a~\"x ,y)\"~[a,(b]~`c``d`< P.K >~\"A\"\"b\"~#2",
       "create Table [t] ( [a] TEXT, [xy]  INTEGER, [ab]  TEXT, [cd]  INTEGER, [Ab] TEXT )",
       {"TEXT", "INTEGER", "TEXT", "INTEGER", "TEXT"},
       "CREATE TABLE t(a, \"x ,y)\" INTEGER, [a,(b] TEXT, `c``d` INTEGER PRIMARY KEY, \"A\"\"b\"", {"Table tis found"}},
      {"generated columns", DdlForm::Utf8First, "CREATE TABLE t(a INT AS (b), b INT, g AS (a*2) STORED)",
       DdlResult::Done, "t+a~b~g~#2", "create Table [t] ( [a] TEXT, [b] TEXT, [g] TEXT )", {"TEXT", "TEXT", "TEXT"},
       "CREATE TABLE t(a INT AS (b), b INT, g AS (a*2) STORED", {"Table tis found"}},
      {"a UNIQUE table constraint", DdlForm::Utf8First, "CREATE TABLE t (a TEXT, b INTEGER, UNIQUE (a, b)) ",
       DdlResult::Done, "t +a~b~#2", "create Table [t] ( [a]  TEXT, [b]  INTEGER )", {"TEXT", "INTEGER"},
       "CREATE TABLE t (a TEXT, b INTEGER, UNIQUE (a, b)", {"Table t is found"}},
      {"NVARCHAR, BLOB and DATE types", DdlForm::Utf8First, "CREATE TABLE t (a NVARCHAR(40), b BLOB, c DATE)",
       DdlResult::Done, "t +a~b~c~#2", "create Table [t] ( [a] TEXT, [b]  OLE Object, [c]  DATE )",
       {"TEXT", "OLE Object", "DATE"}, "CREATE TABLE t (a NVARCHAR(40), b BLOB, c DATE", {"Table t is found"}},
      {"DECIMAL(10,2) and a CHECK clause", DdlForm::Utf8First,
       "CREATE TABLE t (p DECIMAL(10,2), q INTEGER CHECK(q > (p + 1)), r TEXT)", DdlResult::Done, "t +p~q~r~#2",
       "create Table [t] ( [p] TEXT, [q]  INTEGER, [r]  TEXT )", {"TEXT", "INTEGER", "TEXT"},
       "CREATE TABLE t (p DECIMAL(10,2), q INTEGER CHECK(q > (p + 1)), r TEXT", {"Table t is found"}},
      {"bracketed names with blanks", DdlForm::Utf8First, "CREATE TABLE [my t] ([order id] INTEGER, [x] TEXT)",
       DdlResult::Done, "[my t] +[order id]~[x]~#2", "create Table [myt] ( [orderid]  INTEGER, [x]  TEXT )",
       {"INTEGER", "TEXT"}, "CREATE TABLE [my t] ([order id] INTEGER, [x] TEXT", {"Table [my t] is found"}},
      {"no type falls back to TEXT", DdlForm::Utf8First, "CREATE TABLE t(a, b)", DdlResult::Done, "t+a~b~#2",
       "create Table [t] ( [a] TEXT, [b] TEXT )", {"TEXT", "TEXT"}, "CREATE TABLE t(a, b", {"Table tis found"}},
      {"non-ASCII letters leave the cleaned name", DdlForm::Utf8First, "CREATE TABLE \xC3\xA9t\xC3\xA9(a)",
       DdlResult::Done, "\xC3\xA9t\xC3\xA9+a~#2", "create Table [t] ( [a] TEXT )", {"TEXT"},
       "CREATE TABLE \xC3\xA9t\xC3\xA9(a", {"Table \xC3\xA9t\xC3\xA9is found"}},
      {"only non-ASCII letters stay as they are", DdlForm::Utf8First, "CREATE TABLE \xC3\xA9\xC3\xA9 (a)",
       DdlResult::Done, "\xC3\xA9\xC3\xA9 +a~#2", "create Table [\xC3\xA9\xC3\xA9] ( [a] TEXT )", {"TEXT"},
       "CREATE TABLE \xC3\xA9\xC3\xA9 (a", {"Table \xC3\xA9\xC3\xA9 is found"}},
      {"a cleaned name that is empty", DdlForm::Utf8First, "CREATE TABLE `` (a)", DdlResult::Done, "`` +a~#2",
       "create Table ``  ( [a] TEXT )", {"TEXT"}, "CREATE TABLE `` (a", {"Table `` is found"}},
      {"the second form cuts the name at its blank", DdlForm::Utf8Second, "CREATE TABLE t1 (a INTEGER)",
       DdlResult::Done, "t1+a~#2", "create Table [t1] ( [a]  INTEGER )", {"INTEGER"}, "CREATE TABLE t1 (a INTEGER",
       {"Table t1is found"}},
      {"[check] is a column in the first form", DdlForm::Utf8First,
       "CREATE TABLE t ([check] TEXT, b VARCHAR(5))", DdlResult::Done, "t +[check]~b~#2",
       "create Table [t] ( [check]  TEXT, [b] TEXT )", {"TEXT", "TEXT"}, "CREATE TABLE t ([check] TEXT, b VARCHAR(5)",
       {"Table t is found"}},
      {"and in the second", DdlForm::Utf8Second, "CREATE TABLE t ([check] TEXT, b VARCHAR(5))",
       DdlResult::Done, "t+[check]~b~#2", "create Table [t] ( [check]  TEXT, [b] TEXT )", {"TEXT", "TEXT"},
       "CREATE TABLE t ([check] TEXT, b VARCHAR(5)", {"Table tis found"}},
      {"a table name starting with )", DdlForm::Utf8First, "CREATE TABLE )x(a)", DdlResult::Skipped, "", "", {}, "",
       {}},
      {"a text cut in a column", DdlForm::Utf8First, "CREATE TABLE t (a INTEGER, b TE", DdlResult::RanPastEnd, "",
       "", {}, "", {"Table t is found"}},
      {"a text cut in a table constraint", DdlForm::Utf8First, "CREATE TABLE t (a INTEGER, UNIQUE (a",
       DdlResult::RanPastEnd, "", "", {}, "", {"Table t is found"}},
      {"no ( after the name", DdlForm::Utf8First, "CREATE TABLE t AS SELECT 1", DdlResult::RanPastEnd, "", "", {},
       "", {}},
      {"nothing after the keyword", DdlForm::Utf8First, "CREATE TABLE", DdlResult::RanPastEnd, "", "", {}, "", {}},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.what);
    DdlBench b;
    // Here 2 reappears as the #2 descriptor suffix and 7 is the progress position.
    const DdlOutcome out = AnalyseSchemaText(b.model, b.session, c.text, 2, c.form, 7);
    EXPECT_EQ(out.result, c.result);
    // The kind is Table whenever the table keyword was matched, whatever the result.
    EXPECT_EQ(out.kind, DdlKind::Table);
    // The cut cases still log the table, while the cases with no usable name or no ( after the
    // name log nothing.
    EXPECT_EQ(b.obs.Log(), c.log);
    // Checked for every case, failed ones included, so a half-built table can never leave the
    // table lists of different lengths.
    EXPECT_TRUE(b.TableListsAligned());
    // An empty expected descriptor means that no table may be stored.
    if (c.descriptor.empty()) {
      EXPECT_TRUE(b.model.tableDescriptors.empty());
      continue;
    }
    ASSERT_EQ(b.model.tableDescriptors.size(), 1u);
    EXPECT_EQ(b.model.tableDescriptors[0], c.descriptor);
    // The rebuilt statement, types and source text sit at the same index as the descriptor.
    EXPECT_EQ(b.model.createStatements[0], c.rebuilt);
    EXPECT_EQ(b.model.tableColumnTypes[0], c.types);
    EXPECT_EQ(b.model.tableStatements[0], c.statement);
    // After a stored table the working type list is expected empty; the types live only in
    // tableColumnTypes.
    EXPECT_TRUE(b.model.currentColumnTypes.empty());
    // The descriptor's copy is kept among the text buffers.
    ASSERT_EQ(b.model.textBuffers.size(), 1u);
    EXPECT_EQ(b.model.textBuffers[0], c.descriptor);
  }
}

TEST(DdlKeywords, KindsCountsAndProgress) {
  struct Case {
    const char* what;
    DdlForm form;
    std::string text;
    DdlResult result;
    DdlKind kind;
    int objects;
  };
  // A leading % or & stands in for the C of CREATE here; the autoindex row is built with an
  // explicit length of 30 because it holds zero bytes, and its final "3" is a separate literal so
  // that the \0 before it is not read as an octal escape.
  const Case cases[] = {
      {"CREATE TEMP TABLE holds no keyword", DdlForm::Utf8First, "CREATE TEMP TABLE t (a, b)",
       DdlResult::NoKeyword, DdlKind::None, 0},
      {"a virtual table is counted only", DdlForm::Utf8First, "CREATE VIRTUAL TABLE v USING fts4(a, b)",
       DdlResult::Done, DdlKind::Virtual, 1},
      {"an automatic index is counted only", DdlForm::Utf8First,
       std::string("index\0sqlite_autoindex_t_1\0t\0" "3", 30), DdlResult::Done, DdlKind::AutoIndex, 1},
      {"a name holding autoindex does not hide its statement", DdlForm::Utf8First,
       "table my_autoindex my_autoindex 2 CREATE TABLE my_autoindex(a)", DdlResult::Done, DdlKind::Table, 1},
      {"%REATE VIEW", DdlForm::Utf8First, "%REATE VIEW v AS SELECT 1", DdlResult::Done, DdlKind::View, 1},
      {"&REATE TRIGGER after other bytes", DdlForm::Utf8First, "\x01\x02&REATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END",
       DdlResult::Done, DdlKind::Trigger, 1},
      {"the second form counts nothing", DdlForm::Utf8Second, "CREATE VIEW v AS SELECT 1", DdlResult::Done,
       DdlKind::View, 0},
      {"an empty text is skipped", DdlForm::Utf8First, "", DdlResult::Skipped, DdlKind::None, 0},
      {"a keyword cut by the end", DdlForm::Utf8First, "CREATE TABL", DdlResult::NoKeyword, DdlKind::None, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DdlBench b;
    // Here 5 is the number argument and 9 the progress position the observer must record.
    const DdlOutcome out = AnalyseSchemaText(b.model, b.session, c.text, 5, c.form, 9);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.kind, c.kind);
    // Every kind found in the first form raises the count by one, virtual tables and automatic
    // indexes included; the second form leaves it at zero.
    EXPECT_EQ(b.session.objectCount, c.objects);
    // The progress position follows every keyword match, counted or not.
    EXPECT_EQ(b.obs.Positions(), out.kind == DdlKind::None ? std::vector<uint32_t>{} : std::vector<uint32_t>{9});
    EXPECT_TRUE(b.obs.Messages().empty());
  }
}

TEST(DdlKeywords, SearchStartsWhereTheCallerSays) {
  DdlBench b;
  // The first CREATE VIEW starts at offset 0 and the second at offset 27.
  const std::string text = "CREATE VIEW a AS SELECT 1; CREATE VIEW b AS SELECT 2";
  // The trailing 5 is the offset where the keyword search starts, so the view at 0 is passed over
  // and the one at 27 is stored.
  EXPECT_EQ(AnalyseSchemaText(b.model, b.session, text, 0, DdlForm::Utf8Second, 1, 5).kind, DdlKind::View);
  ASSERT_EQ(b.model.viewStatements.size(), 1u);
  // The copy runs from the keyword to the end of the text.
  EXPECT_EQ(b.model.viewStatements[0], "CREATE VIEW b AS SELECT 2");
  // A start offset past the end of the text yields NoKeyword.
  EXPECT_EQ(AnalyseSchemaText(b.model, b.session, text, 0, DdlForm::Utf8Second, 1, 999).result,
            DdlResult::NoKeyword);
}

TEST(DdlViewsAndTriggers, CopiesRunToTheEndOfTheText) {
  DdlBench b;
  // The copy begins at the % that replaces the C.
  std::string text = "%REATE VIEW v AS SELECT 1";
  AnalyseSchemaText(b.model, b.session, text, 0, DdlForm::Utf8First, 1);
  // With "xx&REATE" the copy begins at the &, so the two leading bytes are left out.
  text = "xx&REATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END";
  AnalyseSchemaText(b.model, b.session, text, 0, DdlForm::Utf8First, 2);
  // A whole row body: the copy ends where the zero-terminated text would.
  AnalyseSchemaText(b.model, b.session, std::string("CREATE VIEW w AS SELECT 2\0junk", 30), 0, DdlForm::Utf8First, 3);
  EXPECT_EQ(b.model.viewStatements, (Strings{"%REATE VIEW v AS SELECT 1", "CREATE VIEW w AS SELECT 2"}));
  EXPECT_EQ(b.model.triggerStatements, Strings{"&REATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END"});
  // Views and triggers write nothing to the observer.
  EXPECT_TRUE(b.obs.Log().empty());
  // The SQLite 3 forms keep no extra copies among the text buffers.
  EXPECT_TRUE(b.model.textBuffers.empty());
}

TEST(DdlIndexes, OneEntryPerColumn) {
  struct Case {
    const char* what;
    DdlForm form;
    std::string text;
    DdlResult result;
    // Expected entries, one per column: each is the text up to the end of that column, without its
    // , or ).
    Strings entries;
    // Expected observer lines; a unique index logs nothing, the first form logs "INDEX i is found"
    // and the second "INDEXi is found".
    Strings log;
  };
  // A name with no blank after it runs past the end with nothing stored, a name starting with ) is
  // skipped, and a cut index keeps the entries of the columns already closed.
  const Case cases[] = {
      {"one column", DdlForm::Utf8First, "CREATE INDEX i ON t(a)", DdlResult::Done, {"CREATE INDEX i ON t(a"},
       {"INDEX i is found"}},
      {"two columns", DdlForm::Utf8First, "CREATE INDEX i ON t(a, b)", DdlResult::Done,
       {"CREATE INDEX i ON t(a", "CREATE INDEX i ON t(a, b"}, {"INDEX i is found"}},
      {"three columns", DdlForm::Utf8First, "CREATE INDEX i3 ON t (a, b, c)", DdlResult::Done,
       {"CREATE INDEX i3 ON t (a", "CREATE INDEX i3 ON t (a, b", "CREATE INDEX i3 ON t (a, b, c"},
       {"INDEX i3 is found"}},
      {"a unique index logs nothing", DdlForm::Utf8First, "CREATE UNIQUE INDEX u ON t(a)", DdlResult::Done,
       {"CREATE UNIQUE INDEX u ON t(a"}, {}},
      {"the second form's log line", DdlForm::Utf8Second, "CREATE INDEX i ON t(a)", DdlResult::Done,
       {"CREATE INDEX i ON t(a"}, {"INDEXi is found"}},
      {"cut after its first column", DdlForm::Utf8First, "CREATE INDEX i ON t(a, b", DdlResult::RanPastEnd,
       {"CREATE INDEX i ON t(a"}, {"INDEX i is found"}},
      {"no blank after the name", DdlForm::Utf8First, "CREATE INDEX i(a)", DdlResult::RanPastEnd, {}, {}},
      {"a name starting with )", DdlForm::Utf8First, "CREATE INDEX )", DdlResult::Skipped, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DdlBench b;
    // Here 4 is the number argument and 1 the progress position.
    const DdlOutcome out = AnalyseSchemaText(b.model, b.session, c.text, 4, c.form, 1);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(b.model.indexStatements, c.entries);
    EXPECT_EQ(b.obs.Log(), c.log);
  }
}

TEST(DdlUtf16, WideFormDifferences) {
  DdlBench b;
  // The ä shows how a non-ASCII name is handled in the wide form.
  const std::u16string table = u"CREATE TABLE K\u00e4se (id INTEGER PRIMARY KEY, name TEXT, n NVARCHAR(9))";
  EXPECT_EQ(AnalyseSchemaText(b.model, b.session, table, 2, DdlForm::Utf16First, 3).result, DdlResult::Done);
  EXPECT_EQ(AnalyseSchemaText(b.model, b.session, std::u16string(u"CREATE INDEX i ON t(a, b)"), 4,
                              DdlForm::Utf16Second, 4)
                .result,
            DdlResult::Done);
  AnalyseSchemaText(b.model, b.session, std::u16string(u"CREATE VIEW v AS SELECT 1"), 0, DdlForm::Utf16First, 5);
  AnalyseSchemaText(b.model, b.session, std::u16string(u"CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END"), 0,
                    DdlForm::Utf16Second, 6);

  // In the wide form the table line has two blanks after the name and the index line starts with
  // "Index"; the view and trigger log nothing.
  EXPECT_EQ(b.obs.Log(), (Strings{"Table K\xC3\xA4se  is found", "Index i is found"}));
  ASSERT_EQ(b.model.tableDescriptors.size(), 1u);
  // The descriptor is narrow, so the ä appears as its UTF-8 bytes.
  EXPECT_EQ(b.model.tableDescriptors[0], "K\xC3\xA4se +id< P.K >~name~n~#2");
  // The wide form writes a blank before each comma of the rebuilt statement and drops the ä from
  // the cleaned name.
  EXPECT_EQ(b.model.createStatements[0], "create Table [Kse] ( [id]  INTEGER , [name]  TEXT , [n] TEXT )");
  EXPECT_EQ(b.model.tableColumnTypes[0], (Strings{"INTEGER", "TEXT", "TEXT"}));
  // Wide forms store statements in the wide lists, cut before the closing ) as in the narrow
  // forms.
  EXPECT_EQ(b.model.wideTableStatements,
            std::vector<std::u16string>{u"CREATE TABLE K\u00e4se (id INTEGER PRIMARY KEY, name TEXT, n NVARCHAR(9)"});
  // The index keeps one entry per column here too.
  EXPECT_EQ(b.model.wideIndexStatements,
            (std::vector<std::u16string>{u"CREATE INDEX i ON t(a", u"CREATE INDEX i ON t(a, b"}));
  EXPECT_EQ(b.model.wideViewStatements, std::vector<std::u16string>{u"CREATE VIEW v AS SELECT 1"});
  // Only the count of stored triggers is checked.
  EXPECT_EQ(b.model.wideTriggerStatements.size(), 1u);
  // Only the narrow twins stay empty; the descriptor copy is narrow text.
  EXPECT_TRUE(b.model.tableStatements.empty());
  EXPECT_TRUE(b.model.indexStatements.empty());
  EXPECT_TRUE(b.model.viewStatements.empty());
  EXPECT_EQ(b.model.textBuffers, Strings{"K\xC3\xA4se +id< P.K >~name~n~#2"});
  // The first form counts its objects, the second does not.
  EXPECT_EQ(b.session.objectCount, 2);
  // The positions are the sixth arguments of the four calls, in call order, whether or not a call
  // counted its object.
  EXPECT_EQ(b.obs.Positions(), (std::vector<uint32_t>{3, 4, 5, 6}));
}

TEST(DdlUtf16, CutTextAndMissingParenthesis) {
  DdlBench b;
  // A cut column list ends as RanPastEnd in the wide form too.
  EXPECT_EQ(AnalyseSchemaText(b.model, b.session, std::u16string(u"CREATE TABLE t (a INTEGER, b"), 2,
                              DdlForm::Utf16First, 1)
                .result,
            DdlResult::RanPastEnd);
  // No ( follows the name, so the analysis runs past the end.
  EXPECT_EQ(AnalyseSchemaText(b.model, b.session, std::u16string(u"CREATE TABLE t"), 2, DdlForm::Utf16First, 1).result,
            DdlResult::RanPastEnd);
  // An empty wide text is skipped.
  EXPECT_EQ(AnalyseSchemaText(b.model, b.session, std::u16string(), 2, DdlForm::Utf16First, 1).result,
            DdlResult::Skipped);
  EXPECT_TRUE(b.model.tableDescriptors.empty());
  // None of the three failed calls may leave a table behind or unbalance the lists.
  EXPECT_TRUE(b.TableListsAligned());
}

// Every cut of real statements, and random bytes, in every form: the analysis
// ends, never stores half a table, and keeps the table lists aligned.
TEST(DdlRobustness, CutAndGarbledTextsNeverBreakTheModel) {
  // Real statements plus malformed ones with empty columns, stray parentheses and an unclosed
  // PRIMARY KEY (.
  const std::string statements[] = {
      "CREATE TABLE t1 (id INTEGER PRIMARY KEY, name TEXT, price DECIMAL(10,2) CHECK(price > (0 + 1)))",
      "CREATE TABLE [a b] ([c d] INTEGER NOT NULL PRIMARY KEY, e CHAR (4), UNIQUE (e), FOREIGN KEY(e) REFERENCES x(y))",
      "CREATE UNIQUE INDEX ux ON t (a, b DESC, c)",
      "CREATE TABLE t(a,,b,(c),))",
      "CREATE TABLE t(check, unique, [x y, z] TEXT, PRIMARY KEY (",
  };
  // All four forms; the wide ones get the same cut converted with Utf8ToUtf16.
  const DdlForm forms[] = {DdlForm::Utf8First, DdlForm::Utf8Second, DdlForm::Utf16First, DdlForm::Utf16Second};
  for (const std::string& s : statements)
    for (DdlForm form : forms)
      for (size_t n = 0; n <= s.size(); ++n) {
        DdlBench b;
        const std::string cut = s.substr(0, n);
        const bool wide = form == DdlForm::Utf16First || form == DdlForm::Utf16Second;
        const DdlOutcome out = wide ? AnalyseSchemaText(b.model, b.session, Utf8ToUtf16(cut), 2, form, 1)
                                    : AnalyseSchemaText(b.model, b.session, cut, 2, form, 1);
        // The cut text goes into the failure message so the failing prefix can be run again.
        ASSERT_TRUE(b.TableListsAligned()) << cut;
        if (out.result == DdlResult::RanPastEnd) {
          // RanPastEnd must never leave a table descriptor behind.
          ASSERT_TRUE(b.model.tableDescriptors.empty()) << cut;
        }
      }
  // A fixed seed feeds the same texts on every run, so a failing text recurs.
  std::mt19937 random(1234);
  // Keyword fragments, brackets, quotes and blanks make random texts reach the parsing paths
  // often.
  const std::string alphabet = "CREATE TABLE INDEX UNIQUE VIEW TRIGGER check primary key integer ()[],; \t\n\"'`";
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // Lengths run from 0 to 119.
    const size_t length = random() % 120;
    for (size_t i = 0; i < length; ++i)
      text.push_back(random() % 4 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()]);
    // Even rounds start with the table keyword so that the table path is entered.
    if (round % 2 == 0) text = "CREATE TABLE " + text;
    DdlBench b;
    // Rounds divisible by 3 use the second form and the rest the first.
    AnalyseSchemaText(b.model, b.session, text, 2, round % 3 == 0 ? DdlForm::Utf8Second : DdlForm::Utf8First, 1);
    // The same text also goes through AnalyseSqlite2Record on the same bench before the check.
    AnalyseSqlite2Record(b.model, b.session, text);
    ASSERT_TRUE(b.TableListsAligned()) << text;
  }
}

// ---- hand-over to the tree ----

TEST(DdlHandOver, Utf8OneItemPerLabelWithTheLastPosition) {
  DdlBench b;
  for (const char* text : {"CREATE TABLE t (a TEXT)", "CREATE TABLE other(x)", "CREATE TABLE t (a TEXT, b TEXT)",
                           "CREATE INDEX i3 ON t (a, b, c)", "CREATE INDEX j ON t(x)",
                           "CREATE VIEW myview AS SELECT 1", "CREATE VIEW myview AS SELECT 2",
                           "CREATE TRIGGER  trg AFTER INSERT ON t BEGIN SELECT 1; END"})
    ASSERT_EQ(AnalyseSchemaText(b.model, b.session, std::string(text), 2, DdlForm::Utf8First, 1).result,
              DdlResult::Done);
  // An entry without the CREATE TABLE keyword, paired with a descriptor so the lists stay aligned;
  // it must yield no tree item.
  b.model.tableStatements.push_back("garbage without the keyword");
  b.model.tableDescriptors.push_back("garbage");

  // false selects the UTF-8 hand-over, which merges entries that share a label.
  HandOverToTree(b.model, b.session, false);

  // Items stand in the order of their last positions, first on top.
  EXPECT_EQ(b.Labels(b.session.tablesRoot), (Strings{" other", " t "}));
  // Each item's data is the last list position of its label: " other" was entry 1, and " t " was
  // entries 0 and 2.
  EXPECT_EQ(b.Data(b.session.tablesRoot), (std::vector<int32_t>{1, 2}));
  // The label map keeps every position of a label, latest first.
  EXPECT_EQ(b.session.labels.tables.at(" t "), (std::vector<int32_t>{2, 0}));
  // An index label is the text after INDEX up to the (, blanks included; i3 fills positions 0 to 2
  // and j position 3.
  EXPECT_EQ(b.Labels(b.session.indexesRoot), (Strings{" i3 ON t ", " j ON t"}));
  EXPECT_EQ(b.Data(b.session.indexesRoot), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(b.session.labels.indexes.at(" i3 ON t "), (std::vector<int32_t>{2, 1, 0}));
  // Both views share " myview", so there is one item holding the later position 1.
  EXPECT_EQ(b.Labels(b.session.viewsRoot), Strings{" myview"});
  EXPECT_EQ(b.Data(b.session.viewsRoot), std::vector<int32_t>{1});
  // The trigger label leaves out the blanks written before trg.
  EXPECT_EQ(b.Labels(b.session.triggersRoot), Strings{"trg"});
  // Roots are expanded in the order tables, triggers, indexes, views.
  EXPECT_EQ(b.obs.expanded, (std::vector<TreeItemId>{b.session.tablesRoot, b.session.triggersRoot,
                                                     b.session.indexesRoot, b.session.viewsRoot}));
}

TEST(DdlHandOver, Utf16OneItemPerEntryLaterOnTop) {
  DdlBench b;
  for (const char16_t* text : {u"CREATE TABLE t (a TEXT)", u"CREATE TABLE t (a TEXT, b TEXT)",
                               u"CREATE INDEX i ON t(a, b)", u"CREATE VIEW v AS SELECT 1", u"CREATE VIEW v AS SELECT 2",
                               u"CREATE TRIGGER \u00e9t AFTER INSERT ON t BEGIN SELECT 1; END"})
    ASSERT_EQ(AnalyseSchemaText(b.model, b.session, std::u16string(text), 2, DdlForm::Utf16First, 1).result,
              DdlResult::Done);

  // true selects the UTF-16 hand-over.
  HandOverToTree(b.model, b.session, true);

  // Tables are not merged here: each entry gets its own item, with later entries above earlier
  // ones.
  EXPECT_EQ(b.Labels(b.session.tablesRoot), (Strings{" t ", " t "}));
  EXPECT_EQ(b.Data(b.session.tablesRoot), (std::vector<int32_t>{1, 0}));
  // In this mode no positions are recorded in the table label map.
  EXPECT_TRUE(b.session.labels.tables.empty());
  // Indexes are merged by label as in UTF-8 mode.
  EXPECT_EQ(b.Labels(b.session.indexesRoot), Strings{" i ON t"});
  EXPECT_EQ(b.Data(b.session.indexesRoot), std::vector<int32_t>{1});
  EXPECT_EQ(b.session.labels.indexes.at(" i ON t"), (std::vector<int32_t>{1, 0}));
  // Views also get one item per entry, later first.
  EXPECT_EQ(b.Data(b.session.viewsRoot), (std::vector<int32_t>{1, 0}));
  // The trigger label is stored as UTF-8.
  EXPECT_EQ(b.Labels(b.session.triggersRoot), Strings{"\xC3\xA9t"});
  EXPECT_EQ(b.obs.expanded.size(), 4u);
}

TEST(DdlHandOver, AbsentGroupIsSkipped) {
  DdlBench b;
  AnalyseSchemaText(b.model, b.session, std::string("CREATE TABLE t(a)"), 2, DdlForm::Utf8First, 1);
  AnalyseSchemaText(b.model, b.session, std::string("CREATE VIEW v AS SELECT 1"), 2, DdlForm::Utf8First, 1);
  const size_t before = b.session.tree.ItemCount();
  // A group whose root is kTreeRoot counts as absent.
  b.session.tablesRoot = kTreeRoot;
  HandOverToTree(b.model, b.session, false);
  // Only the view item is added; the absent table group adds nothing.
  EXPECT_EQ(b.session.tree.ItemCount(), before + 1);
  EXPECT_EQ(b.Labels(b.session.viewsRoot), Strings{" v"});
  // The absent group is not expanded, so only three roots are.
  EXPECT_EQ(b.obs.expanded.size(), 3u);
}

}  // namespace
}  // namespace veltrane
