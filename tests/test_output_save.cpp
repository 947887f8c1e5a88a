// The save: what reaches the repaired database, in which order, and what the
// session hears of it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/text.h"
#include "tests/test_output_support.h"

namespace veltrane::test {
namespace {

using Strings = std::vector<std::string>;

// MakeOutputPath puts "Repaired_" before the last path component and keeps the folder. A path
// ending in "/" has an empty last component, so its result ends in "Repaired_".
TEST(OutputPath, IsRepairedPlusNameNextToTheSource) {
  EXPECT_EQ(MakeOutputPath("shop.db"), "Repaired_shop.db");
  EXPECT_EQ(MakeOutputPath("/data/shop.db"), "/data/Repaired_shop.db");
  EXPECT_EQ(MakeOutputPath("/data/x/"), "/data/x/Repaired_");
}

TEST(Save, WritesEveryValueWithItsType) {
  SaveFixture f;
  // The rows cover an integer key, text with an apostrophe, NULL, a blob with a zero byte, an
  // empty blob, the smallest int64, a real, empty text and non-ASCII UTF-8 text. The smallest
  // int64 is written as -...807 - 1 because 9223372036854775808 does not fit an int64 literal.
  f.AddTable("CREATE TABLE t (a INTEGER PRIMARY KEY, b, c", "t+a< P.K >~b~c~#2",
             {Row({I(5), T("a'b"), N()}),
              Row({I(6), B(std::string("\x00\x01\xff", 3)), B("")}),
              Row({I(-9223372036854775807 - 1), R(1.5), T("")}),
              Row({I(8), R(0.1), T("Gr\xc3\xbc\xc3\x9f" "e")})});
  const SaveReport& report = f.Save();
  EXPECT_FALSE(report.failed);
  EXPECT_EQ(report.rowsWritten, 4u);
  EXPECT_EQ(report.outputPath, f.Output());
  // Query prints reals with %.17g. So 0.1 reads back as r0.10000000000000001, which shows the
  // double was bound as a double and not as rounded text. The empty blob reads back as x'' and not
  // as NULL or ''.
  EXPECT_EQ(Query(f.Output(), "SELECT a, b, c FROM t ORDER BY a"),
            (Strings{"-9223372036854775808|r1.5|''", "5|'a'b'|NULL", "6|x'0001ff'|x''",
                     "8|r0.10000000000000001|'Gr\xc3\xbc\xc3\x9f" "e'"}));
  // The fixture sets utf8Mode, so the repaired file is UTF-8.
  EXPECT_EQ(Query(f.Output(), "PRAGMA encoding"), Strings{"'UTF-8'"});
  EXPECT_TRUE(f.observer.HasMessage("The repaired database has been saved as " + f.Output()));
}

TEST(Save, LogsEveryStepInOrderAndReportsProgress) {
  SaveFixture f;
  // t1 is large enough for its rows to go straight into its pages.
  std::vector<RecoveredRow> rows;
  // Together with t2's single row these 1000 rows make the total of 1001 that is logged and given
  // as the only progress range.
  for (int i = 1; i <= 1000; ++i) rows.push_back(Row({I(i)}));
  f.AddTable("CREATE TABLE t1 (a", "t1+a~#2", std::move(rows));
  f.AddTable("CREATE TABLE t2 (x, y", "t2+x~y~#3", {Row({T("p"), T("q")})});
  f.AddObject(ObjectGroup::Indexes, "CREATE INDEX i1 ON t1(a");
  f.AddObject(ObjectGroup::Views, "CREATE VIEW v AS SELECT a FROM t1");
  f.AddObject(ObjectGroup::Triggers, "CREATE TRIGGER tr AFTER INSERT ON t1 BEGIN DELETE FROM t2; END");
  // This row stands for a preview's content. The save writes through its own sink and leaves it
  // untouched.
  f.session.records.AppendRow(RecordRow{T("shown by a preview")});
  f.Save();
  // Each table logs its count and then its insert result. The four group lines follow only after
  // every table's rows.
  EXPECT_EQ(f.observer.Log(), (Strings{"Creating Database", "Database have total 1001 Entries",
                                       "Table t1 contain 1000 rows", "Total 1000 Rows inserted in table successfully",
                                       "Table t2 contain 1 rows", "Total 1 Rows inserted in table successfully",
                                       "Database Table created successfully",
                                       "Database Index schema created successfully",
                                       "Database views created successfully",
                                       "Database Triggers created successfully"}));
  // The fake walk never moves progress, so every position recorded here comes from the save flow
  // itself and none from the 1001 rows.
  EXPECT_EQ(f.observer.Ranges(), (std::vector<uint32_t>{1001}));
  EXPECT_EQ(f.observer.Positions(), (std::vector<uint32_t>{1, 2, 3}));  // one per schema object
  // The record list keeps showing what the preview showed.
  EXPECT_EQ(f.session.records.Row(0), RecordRow{T("shown by a preview")});
  // The plain index of t1 is made with its table, before t1's rows.
  EXPECT_EQ(Query(f.Output(), "SELECT type, name FROM sqlite_master ORDER BY rowid"),
            (Strings{"'table'|'t1'", "'index'|'i1'", "'table'|'t2'", "'view'|'v'", "'trigger'|'tr'"}));

  // Each table's walk was asked for that table, into the repaired table.
  ASSERT_EQ(f.parser->calls.size(), 2u);
  // position is the table's index in the model, in the order AddTable registered the tables.
  EXPECT_EQ(f.parser->calls[0].position, 0);
  EXPECT_EQ(f.parser->calls[1].position, 1);
  // showsPages false means the walk's sink was the save's writer and not the record list's sink.
  EXPECT_FALSE(f.parser->calls[0].showsPages);
}

TEST(Save, DescriptorGivesNameColumnCountKeyMarkAndRoot) {
  SaveFixture f;
  f.AddTable("CREATE TABLE emp (id INTEGER PRIMARY KEY, name", "emp+id< P.K >~name~#5",
             {Row({I(7), T("Ann")})});
  f.Save();
  ASSERT_EQ(f.parser->calls.size(), 1u);
  // name and columnCount come from the descriptor's name and its two columns, and rootPage from
  // "#5". keyMark is the value ParseTableDescriptor yields for this same descriptor in the parser
  // model test.
  EXPECT_EQ(f.parser->calls[0].name, "emp");
  EXPECT_EQ(f.parser->calls[0].columnCount, 2);
  EXPECT_EQ(f.parser->calls[0].keyMark, 10);
  EXPECT_EQ(f.parser->calls[0].rootPage, 5);
  EXPECT_EQ(Query(f.Output(), "SELECT id, name FROM emp"), Strings{"7|'Ann'"});
}

TEST(Save, RecoveredTextsAreCompletedAndRepaired) {
  SaveFixture f;
  f.AddTable("CREATE TABLE t (a INTEGER PRIMARY KEY, b", "t+a< P.K >~b~#2");
  f.AddObject(ObjectGroup::Indexes, "CREATE UNIQUE INDEX ib ON t(b");
  // A table or index text gains its closing parenthesis, and a view or trigger text has its first
  // character replaced by C. Both repairs apply only to the copy run on the output.
  f.AddObject(ObjectGroup::Views, "%REATE VIEW v AS SELECT 1");
  f.AddObject(ObjectGroup::Triggers, "&REATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END");
  f.Save();
  // SQLite keeps each statement without its final ";".
  EXPECT_EQ(Query(f.Output(), "SELECT sql FROM sqlite_master ORDER BY rowid"),
            (Strings{"'CREATE TABLE t (a INTEGER PRIMARY KEY, b)'", "'CREATE UNIQUE INDEX ib ON t(b)'",
                     "'CREATE VIEW v AS SELECT 1'", "'CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END'"}));
  // The model keeps the texts as they were found.
  EXPECT_EQ(f.parser->viewStatements[0], "%REATE VIEW v AS SELECT 1");
}

TEST(Save, UncheckedObjectsAreNeitherCreatedNorFilled) {
  SaveFixture f;
  f.AddTable("CREATE TABLE kept (a", "kept+a~#2", {Row({I(1)})});
  // The trailing false leaves the tree item unchecked: this table is neither created nor walked,
  // and its row is not counted.
  f.AddTable("CREATE TABLE skipped (a", "skipped+a~#3", {Row({I(2)})}, false);
  f.AddObject(ObjectGroup::Views, "CREATE VIEW v AS SELECT 1", false);
  f.Save();
  EXPECT_EQ(Query(f.Output(), "SELECT name FROM sqlite_master"), Strings{"'kept'"});
  ASSERT_EQ(f.parser->calls.size(), 1u);
  EXPECT_EQ(f.parser->calls[0].rootPage, 2);
  // The total counts only the checked table's single row, not 2.
  EXPECT_EQ(f.observer.Log()[1], "Database have total 1 Entries");
  EXPECT_FALSE(f.observer.HasLog("Table skipped contain 1 rows"));
}

TEST(Save, ShortRecordsLeaveTheMissingColumnsToTheirDefaults) {
  SaveFixture f;
  // M() is a Missing value, which is kept apart from a stored NULL from N().
  f.AddTable("CREATE TABLE t (a, b DEFAULT 'dflt', c INTEGER DEFAULT 42", "t+a~b~c~#2",
             {Row({I(1), M(), M()}),  // the record ended after a
              Row({I(2), T("x")}),    // fewer values than columns
              Row({I(3), N(), I(4)}),  // a stored NULL stays NULL
              Row({I(5), M(), I(6)}), Row({I(7), M(), M()})});
  const SaveReport& report = f.Save();
  EXPECT_EQ(report.rowsWritten, 5u);
  // Missing values are left out of the insert, so the column default applies. Row 1 gets 'dflt'
  // and 42, and row 2, with two values only, gets c = 42. The omission is per value, so row 5
  // takes b's default yet keeps c = 6.
  EXPECT_EQ(Query(f.Output(), "SELECT a, b, c FROM t ORDER BY a"),
            (Strings{"1|'dflt'|42", "2|'x'|42", "3|NULL|4", "5|'dflt'|6", "7|'dflt'|42"}));
}

TEST(Save, RejectedRowFailsAloneAndIsReported) {
  SaveFixture f;
  // Rows 2 and 4 repeat keys 1 and 2. NumberRows gives the rows rowids 1 to 4, which is why the
  // summary names rowids 2 and 4.
  f.AddTable("CREATE TABLE t (a INTEGER PRIMARY KEY, b", "t+a< P.K >~b~#2",
             {Row({I(1), T("first")}), Row({I(1), B("dup")}), Row({I(2), T("after")}),
              Row({I(2), T("plain dup")})});
  testing::internal::CaptureStdout();
  const SaveReport& report = f.Save();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "") << "the failures are log lines of their own, not printed";
  // WriteRow returns false for a rejected row, and the walk still goes on to the rows after it.
  EXPECT_EQ(f.parser->writeResults, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(Query(f.Output(), "SELECT a, b FROM t ORDER BY a"), (Strings{"1|'first'", "2|'after'"}));
  EXPECT_EQ(report.rowsWritten, 2u);
  EXPECT_EQ(report.rowsFailed, 2u);
  // Rejected rows do not fail the save. They are counted in rowsFailed and named in the summary.
  EXPECT_FALSE(report.failed);
  const Strings log = f.observer.Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Error message: UNIQUE constraint failed: t.a"), 2);
  EXPECT_TRUE(f.observer.HasLog("Total 2 Rows inserted in table successfully"));
  // The summary names the rows that were not written; the save is incomplete.
  const JobSummary& summary = report.summary;
  ASSERT_EQ(summary.tables.size(), 1u);
  // decoded counts every row handed to the sink (4), and written counts only the accepted ones
  // (2).
  EXPECT_EQ(summary.tables[0].decoded, 4u);
  EXPECT_EQ(summary.tables[0].written, 2u);
  EXPECT_FALSE(summary.Complete());
  EXPECT_EQ(summary.Missing(), Strings{"table t: 2 rows (rowids 2, 4): UNIQUE constraint failed: t.a"});
}

TEST(Save, MappedTableCarriesTheMappedTypes) {
  SaveFixture f;
  f.AddTable("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT", "t+id< P.K >~name~#2", {Row({I(1), T("n")})});
  f.AddTable("CREATE TABLE u (v TEXT", "u+v~#3");
  // This statement replaces the found one only because table 0 is listed in mappedTables, so the
  // output column types are the mapped ones, Memo included. Table u has an empty entry and is not
  // mapped, so it keeps its found TEXT.
  f.parser->createStatements[0] = "Create Table [t] (id INTEGER , name Memo )";
  f.parser->mappedTables.insert(0);
  f.Save();
  EXPECT_EQ(Query(f.Output(), "SELECT name, type FROM pragma_table_info('t')"),
            (Strings{"'id'|'INTEGER'", "'name'|'Memo'"}));
  EXPECT_EQ(Query(f.Output(), "SELECT type FROM pragma_table_info('u')"), Strings{"'TEXT'"});
  EXPECT_EQ(Query(f.Output(), "SELECT id, name FROM t"), Strings{"1|'n'"});
}

// The writers follow the statement lists the scan filled: with the UTF-16
// flag, and also when no encoding was chosen and the scan followed the header.
TEST(Save, Utf16SourceGivesUtf16Database) {
  for (const bool flagged : {true, false}) {
    SaveFixture f;
    // utf8Mode is off in both passes. The pass with utf16Mode off is the case where no encoding
    // was chosen.
    f.parser->utf8Mode = false;
    f.parser->utf16Mode = flagged;
    f.parser->wideTableStatements.push_back(u"CREATE TABLE \u00e9t (a INTEGER PRIMARY KEY, b");
    // The descriptor's name ends in a space, which ParseTableDescriptor keeps. The query below
    // names the table without it.
    f.parser->tableDescriptors.push_back("\xc3\xa9t +a< P.K >~b~#2");
    // An empty entry means no mapped statement, so the wide found statement is used.
    f.parser->createStatements.push_back("");
    // These rows skip NumberRows and are set directly under root 2 from the descriptor.
    f.parser->rowsByRoot[2] = {Row({I(1), T("Gr\xc3\xbc\xc3\x9f" "e")}), Row({I(2), B("\x01\x02")})};
    f.AddItem(f.session.tablesRoot, "\xc3\xa9t", 0, true);
    f.parser->wideViewStatements.push_back(u"%REATE VIEW v AS SELECT b FROM \u00e9t");
    f.AddItem(f.session.viewsRoot, "v", 0, true);
    const SaveReport& report = f.Save();
    EXPECT_FALSE(report.failed);
    EXPECT_EQ(report.rowsWritten, 2u);
    // A UTF-16 source gives a UTF-16le output.
    EXPECT_EQ(Query(f.Output(), "PRAGMA encoding"), Strings{"'UTF-16le'"});
    // Text written into the UTF-16 database reads back as the same UTF-8 bytes.
    EXPECT_EQ(Query(f.Output(), "SELECT a, b FROM \"\xc3\xa9t\" ORDER BY a"),
              (Strings{"1|'Gr\xc3\xbc\xc3\x9f" "e'", "2|x'0102'"}));
    EXPECT_EQ(Query(f.Output(), "SELECT sql FROM sqlite_master WHERE name = 'v'"),
              Strings{"'CREATE VIEW v AS SELECT b FROM \xc3\xa9t'"});
  }
}

// One connection and one transaction per table: a large table is a matter
// of moments, not of one commit per row.
TEST(Save, ManyRowsGoInQuickly) {
  SaveFixture f;
  std::vector<RecoveredRow> rows;
  for (int i = 0; i < 50000; ++i) rows.push_back(Row({I(i), T("row " + std::to_string(i)), R(i * 0.5)}));
  f.AddTable("CREATE TABLE t (a INTEGER PRIMARY KEY, b, c", "t+a< P.K >~b~c~#2", std::move(rows));
  const auto start = std::chrono::steady_clock::now();
  const SaveReport& report = f.Save();
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(report.rowsWritten, 50000u);
  EXPECT_LT(seconds, 10.0);
  // sum(a) is 0 + 1 + ... + 49999 = 49999 * 50000 / 2 = 1249975000. max(b) is 'row 9999' because
  // text compares bytewise and "row 9..." sorts after "row 49999".
  EXPECT_EQ(Query(f.Output(), "SELECT count(*), sum(a), max(b) FROM t"), Strings{"50000|1249975000|'row 9999'"});
}

TEST(Save, ExistingFileIsKeptOnNoAndRebuiltOnYes) {
  SaveFixture f;
  f.AddTable("CREATE TABLE t (a", "t+a~#2", {Row({I(1)}), Row({I(2)})});
  WriteFile(f.Output(), "keep me");
  std::string asked;
  // The callback keeps the question's text and declines.
  f.observer.answer = [&](const std::string& text) {
    asked = text;
    return MessageResult::No;
  };
  const SaveReport& declined = f.Save();
  EXPECT_TRUE(declined.declined);
  EXPECT_EQ(ReadFile(f.Output()), "keep me");
  // Declining stops the save before any table is walked.
  EXPECT_TRUE(f.parser->calls.empty());
  EXPECT_EQ(asked, "The Database File " + f.Output() +
                       " Already exist.\n Exisitng file will be Deleted. Do you want to Continue ?");
  const ShownMessage question = f.observer.Messages().back();
  EXPECT_EQ(question.caption, kAppTitle);
  EXPECT_EQ(question.style, MessageStyle::YesNo);
  // In the SQLite 3 flow the question comes after the entries are counted, so the log holds both
  // lines.
  EXPECT_EQ(f.observer.Log(), (Strings{"Creating Database", "Database have total 2 Entries"}));

  // Yes, twice: each save starts from an empty file.
  f.observer.answer = [](const std::string&) { return MessageResult::Yes; };
  f.Save();
  // The second save runs over the first one's output. The query finds two rows, not four, so each
  // save starts from an empty file.
  f.Save();
  EXPECT_FALSE(f.session.lastSave.failed);
  EXPECT_EQ(Query(f.Output(), "SELECT a FROM t ORDER BY a"), (Strings{"1", "2"}));
}

TEST(Save, StopKeepsWrittenRowsAndStillCreatesTheRest) {
  SaveFixture f;
  f.AddTable("CREATE TABLE t1 (a", "t1+a~#2", {Row({I(1)}), Row({I(2)}), Row({I(3)}), Row({I(4)})});
  f.AddTable("CREATE TABLE t2 (a", "t2+a~#3", {Row({I(9)})});
  f.AddObject(ObjectGroup::Views, "CREATE VIEW v AS SELECT a FROM t1");
  // The fake checks stop at the start of each walk and before each row. So t1 ends after two rows
  // and t2's walk hands over none, yet the view is still created.
  f.parser->stopAfterRows = 2;  // the user's Stop arrives after the second row
  const SaveReport& report = f.Save();
  EXPECT_FALSE(report.failed);
  EXPECT_EQ(Query(f.Output(), "PRAGMA integrity_check"), Strings{"'ok'"});
  EXPECT_EQ(Query(f.Output(), "SELECT a FROM t1"), (Strings{"1", "2"}));
  EXPECT_EQ(Query(f.Output(), "SELECT count(*) FROM t2"), Strings{"0"});
  EXPECT_EQ(Query(f.Output(), "SELECT name FROM sqlite_master WHERE type = 'view'"), Strings{"'v'"});
  EXPECT_TRUE(f.observer.HasLog("Total 2 Rows inserted in table successfully"));
  EXPECT_TRUE(f.observer.HasLog("Total 0 Rows inserted in table successfully"));
  EXPECT_FALSE(f.session.stopRequested);  // the session clears it after the job
  // The user hears that the file is partial and what it holds.
  EXPECT_TRUE(report.partial);
  EXPECT_FALSE(report.summary.Complete());
  // "Written: 3" counts t1, t2 and v as written objects, with the 2 rows of t1.
  EXPECT_EQ(f.observer.Messages().back().text,
            "The save was stopped: the partial repaired database, with what was written before the stop, has been "
            "saved as " + f.Output() + ".\nWritten: 3 of the tables, indexes, views and triggers, with 2 rows.");
}

// The closing message says "saved" only when everything read was written.
TEST(Save, TheClosingMessageTellsWhatWasNotWritten) {
  struct Case {
    const char* what;
    std::function<void(SaveFixture&)> setUp;
    std::string head;     // before the output path
    std::string message;  // after it
  };
  const Case cases[] = {
      {"everything", [](SaveFixture& f) { f.AddTable("CREATE TABLE t (a", "t+a~#2", {Row({I(1)})}); },
       "The repaired database has been saved as ", ""},
      {"only an index, its table unchecked",
       [](SaveFixture& f) {
         // The index's table is unchecked and so not created, which makes CREATE INDEX fail with
         // "no such table".
         f.AddTable("CREATE TABLE t (a", "t+a~#2", {Row({I(1)})}, false);
         f.AddObject(ObjectGroup::Indexes, "CREATE INDEX i ON t(a");
       },
       "Nothing was saved: ",
       " holds no table, index, view or trigger.\nNot written:\n- index i: no such table: main.t"},
      {"a table refused, a view that is no statement",
       [](SaveFixture& f) {
         f.AddTable("CREATE TABLE t (a", "t+a~#2", {Row({I(1)}), Row({I(2)})});
         f.AddTable("CREATE TABLE bad (a,, b", "bad+a~b~#3", {Row({I(1), I(2)})});
         // The view text gets its first character replaced by C like any damaged text, so the
         // summary quotes it as Carbage.
         f.AddObject(ObjectGroup::Views, "garbage");
       },
       "The repaired database ",
       " is incomplete.\nWritten: 1 of the tables, indexes, views and triggers, with 3 of 3 rows.\nNot written:\n- "
       "table bad: its statement could not be run (near \",\": syntax error); made from its columns instead\n- view "
       "garbage: the statement does not begin with CREATE and was not run: Carbage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SaveFixture f;
    c.setUp(f);
    const SaveReport& report = f.Save();
    EXPECT_FALSE(report.failed);
    EXPECT_EQ(report.summary.Complete(), c.message.empty());
    const std::string shown = f.observer.Messages().back().text;  // Messages() is a copy
    EXPECT_EQ(shown, c.head + f.Output() + c.message);
    // The log keeps the first line of an incomplete save.
    if (!report.summary.Complete()) {
      // Only the message's first line, up to the first newline, goes into the log.
      EXPECT_EQ(f.observer.Log().back(), shown.substr(0, shown.find('\n')));
    }
  }
}

TEST(Save, Sqlite2SourceAsksFirstThenCounts) {
  SaveFixture f;
  f.parser->format = FormatVersion::Sqlite2;
  // The values are text, so they read back quoted: '1', not 1.
  f.AddTable("CREATE TABLE a (x", "a+x~#3", {Row({T("1")}), Row({T("2")})});
  f.AddTable("CREATE TABLE b (y", "b+y~#4", {Row({T("3")}), Row({N()})});
  WriteFile(f.Output(), "old");
  size_t logLinesAtQuestion = 0;
  // The callback records how many log lines existed when the question was asked.
  f.observer.answer = [&](const std::string&) {
    logLinesAtQuestion = f.observer.Log().size();
    return MessageResult::Yes;
  };
  f.Save();
  EXPECT_EQ(logLinesAtQuestion, 1u);  // only " Creating Database " before the question
  const ShownMessage question = f.observer.Messages().front();
  EXPECT_EQ(question.text, "The Database File " + f.Output() +
                               " Already exist.\n Existing file will be Deleted. Do you want to Continue ?");
  // This style and the question's wording, matched byte for byte, differ from those of the SQLite
  // 3 flow.
  EXPECT_EQ(question.style, MessageStyle::YesNoQuestion);
  EXPECT_EQ(question.caption, kAppTitle);
  // The first log line keeps its surrounding spaces in this flow.
  EXPECT_EQ(f.observer.Log(),
            (Strings{" Creating Database ", "Database have total 4 Entries", "Table a contain 2 rows",
                     "Total 2 Rows inserted in table successfully", "Table b contain 2 rows",
                     "Total 2 Rows inserted in table successfully", "Database Table created successfully",
                     "Database Index schema created successfully", "Database views created successfully",
                     "Database Triggers created successfully"}));
  // The last progress position is 4, the logged total of entries.
  EXPECT_EQ(f.observer.Positions().back(), 4u);
  EXPECT_EQ(Query(f.Output(), "SELECT x FROM a UNION ALL SELECT y FROM b"),
            (Strings{"'1'", "'2'", "'3'", "NULL"}));
}

TEST(Save, TotalCountsTheCheckedTablesOnly) {
  for (const bool sqlite2 : {false, true}) {
    SaveFixture f;
    f.parser->format = sqlite2 ? FormatVersion::Sqlite2 : FormatVersion::Sqlite3;
    f.AddTable("CREATE TABLE a (x", "a+x~#2", {Row({I(1)}), Row({I(2)})});
    // Table b is unchecked and so is left out of the total.
    f.AddTable("CREATE TABLE b (x", "b+x~#3", {Row({I(1)})}, false);
    f.AddTable("CREATE TABLE c (x", "c+x~#4", {Row({I(1)}), Row({I(2)}), Row({I(3)})});
    // Item data 99 matches no table in the model, so this item adds nothing. The total is 2 from a
    // plus 3 from c, which makes 5.
    f.AddItem(f.session.tablesRoot, "stray", 99, true);  // data outside the list
    f.Save();
    EXPECT_TRUE(f.observer.HasLog("Database have total 5 Entries")) << (sqlite2 ? "SQLite 2" : "SQLite 3");
  }
}

}  // namespace
}  // namespace veltrane::test
