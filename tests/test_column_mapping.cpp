/*
 * Tests ColumnMapping against a RecoverySession whose parser is a ModelParser with hand-filled
 * lists: descriptors, column types, create statements and, in some tests, the file's own
 * statements and options. Each table item's tree data is its index into those lists, so that
 * index, not the label, picks the table. Open loads a table's columns into session.mapping and
 * rows(), SelectRow picks a column, ChangeColumnType stores a mapped type, and SaveMapping
 * rewrites the table's create statement and records the index in mappedTables. Messages reach the
 * RecordingObserver, and a running worker blocks both opening and saving.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/column_mapping.h"
#include "core/session.h"
#include "core/text.h"
#include "tests/support.h"

namespace veltrane {
namespace {

// A parser whose model is filled by the test; RecoverRows can be held open to
// keep a worker alive.
class ModelParser : public sqlite_base {
 public:
  // Delegates to the library's own cleaning, so statements built by the mapping use real
  // identifier rules, as the bracketed-name test relies on.
  std::string CleanIdentifier(const std::string& name) override { return veltrane::CleanIdentifier(name); }
  // Sets inside before spinning on hold, so the test can wait until a worker is really inside the
  // parser before probing the mapping.
  WalkStatus RecoverRows(const TableEntry&, RowSink&, const std::atomic<bool>&, RowProgress&) override {
    inside = true;
    while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return WalkStatus::Complete;
  }
  // Atomic because the worker thread and the test thread both read and write these flags.
  std::atomic<bool> hold{false};
  std::atomic<bool> inside{false};
};

struct Fixture {
  test::RecordingObserver observer;
  // The factory returns an empty parser; the constructor installs the ModelParser directly
  // instead.
  RecoverySession session{observer, [](FormatVersion) { return std::unique_ptr<sqlite_base>(); }};
  ModelParser* parser = nullptr;
  TreeItemId tables = kTreeRoot, indexes = kTreeRoot, file = kTreeRoot;
  std::vector<TreeItemId> tableItems;

  Fixture() {
    auto p = std::make_unique<ModelParser>();
    parser = p.get();
    session.parser = std::move(p);
    parser->owner = &session;
    // The file and group items carry kFileItemData and GroupData, so Open can tell them from table
    // items and opens them empty.
    file = session.tree.AddItem("/data/shop.db", kTreeRoot, TreePosition::Last);
    session.tree.SetData(file, kFileItemData);
    tables = session.tree.AddItem("TABLES  ", file, TreePosition::Last);
    session.tree.SetData(tables, GroupData(ObjectGroup::Tables));
    indexes = session.tree.AddItem("INDEXES  ", file, TreePosition::Last);
    session.tree.SetData(indexes, GroupData(ObjectGroup::Indexes));
    session.tablesRoot = tables;
    session.indexesRoot = indexes;
  }
  // The new table's position is the current length of the lists, stored as the item's data; the
  // first call gives 0, the next 1.
  TreeItemId AddTable(const std::string& label, const std::string& descriptor,
                      std::vector<std::string> types, const std::string& statement) {
    const auto position = static_cast<int32_t>(parser->tableDescriptors.size());
    parser->tableDescriptors.push_back(descriptor);
    parser->tableColumnTypes.push_back(std::move(types));
    parser->createStatements.push_back(statement);
    const TreeItemId item = session.tree.AddItem(label, tables, TreePosition::Last);
    session.tree.SetData(item, position);
    tableItems.push_back(item);
    return item;
  }
};

TEST(ColumnMapping, ChangingOneTypeRebuildsTheStatementAndMarksTheTable) {
  Fixture f;
  // The descriptor holds the table name before '+' and '~'-separated column entries; the "#" part
  // is not a column, so this gives two rows, id and name.
  const TreeItemId t = f.AddTable("t", "t+id< P.K >~name~#2", {"INTEGER", "TEXT"}, "create Table [t] ( [id] INTEGER, [name] TEXT )");
  ColumnMapping m(f.session);
  m.Open(t);
  EXPECT_EQ(m.itemText(), "t");
  ASSERT_EQ(m.rows().size(), 2u);
  EXPECT_EQ(m.rows()[0].entry, "id< P.K >");  // the list shows the entry as written
  EXPECT_EQ(m.rows()[0].declaredType, "INTEGER");
  EXPECT_EQ(m.rows()[1].mappedType, "TEXT");
  EXPECT_EQ(f.session.mapping.columnNames, (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(f.session.mapping.columnTypes, (std::vector<std::string>{"INTEGER", "TEXT"}));
  EXPECT_EQ(f.session.mapping.tableName, "t");

  // Picks the second column; changeEnabled turns true once a real column is selected.
  const auto pick = m.SelectRow(1);
  EXPECT_TRUE(pick.showColumn);
  EXPECT_EQ(pick.columnName, "name");
  EXPECT_EQ(pick.typeText, "TEXT");
  EXPECT_TRUE(pick.changeEnabled);
  // Only the mapped type changes; declaredType keeps what the table declared.
  EXPECT_EQ(m.ChangeColumnType("Memo"), ColumnMapping::ChangeResult::Changed);
  EXPECT_EQ(m.rows()[1].mappedType, "Memo");
  EXPECT_EQ(m.rows()[1].declaredType, "TEXT");

  EXPECT_EQ(m.SaveMapping(), ColumnMapping::SaveResult::Saved);
  // With no statement of the file's own, the save rebuilds one from cleaned names and mapped
  // types, which drops the "< P.K >" mark and the original brackets and spacing.
  EXPECT_EQ(f.parser->createStatements[0], "Create Table [t] (id INTEGER , name Memo )");
  EXPECT_EQ(f.parser->mappedTables, (std::set<int32_t>{0}));
  ASSERT_EQ(f.observer.Messages().size(), 1u);
  EXPECT_EQ(f.observer.Messages()[0].text, "Changes Done");
  EXPECT_EQ(f.observer.Messages()[0].caption, kAppTitle);
  EXPECT_EQ(f.observer.Messages()[0].style, MessageStyle::Plain);
}

TEST(ColumnMapping, ItemsThatAreNotTablesOpenEmptyAndSaveNothing) {
  Fixture f;
  f.AddTable("t", "t+a~#2", {"TEXT"}, "create Table [t] ( [a] TEXT )");
  const TreeItemId index = f.session.tree.AddItem("i1", f.indexes, TreePosition::Last);
  f.session.tree.SetData(index, 0);
  // Covers the root, the file, a group, an index whose data 0 would be a valid table position, and
  // an id the tree does not hold; every one of them opens with no table, giving position -1.
  for (TreeItemId item : {kTreeRoot, f.file, f.tables, index, TreeItemId{999}}) {
    SCOPED_TRACE(item);
    ColumnMapping m(f.session);
    m.Open(item);
    EXPECT_TRUE(m.rows().empty());
    EXPECT_EQ(m.tablePosition(), -1);
    // applies is false whenever no table is open, so a UI has nothing to update.
    EXPECT_FALSE(m.SelectRow(0).applies);
    EXPECT_EQ(m.SaveMapping(), ColumnMapping::SaveResult::NothingToSave);
  }
  EXPECT_EQ(f.parser->createStatements[0], "create Table [t] ( [a] TEXT )");
  EXPECT_TRUE(f.parser->mappedTables.empty());
  EXPECT_TRUE(f.observer.Messages().empty());
}

TEST(ColumnMapping, ATableWhoseDescriptorIsMissingShowsItsNameOnly) {
  Fixture f;
  const TreeItemId t = f.AddTable("t", "t+a~#2", {"TEXT"}, "s");
  // Data 7 is past the single list entry, so Open keeps the label as the item text but lists no
  // columns.
  f.session.tree.SetData(t, 7);  // no such position
  ColumnMapping m(f.session);
  m.Open(t);
  EXPECT_EQ(m.itemText(), "t");
  EXPECT_TRUE(m.rows().empty());
}

TEST(ColumnMapping, ShortTypeTextsAreRefusedAndNothingIsStored) {
  Fixture f;
  const TreeItemId t = f.AddTable("t", "t+a~#2", {"TEXT"}, "s");
  ColumnMapping m(f.session);
  m.Open(t);
  m.SelectRow(0);
  // Both an empty text and a one-letter text are refused; each refusal posts one message, so two
  // are expected.
  for (const std::string text : {"", "X"}) {
    EXPECT_EQ(m.ChangeColumnType(text), ColumnMapping::ChangeResult::TypeTooShort);
  }
  EXPECT_EQ(f.session.mapping.columnTypes[0], "TEXT");
  ASSERT_EQ(f.observer.Messages().size(), 2u);
  EXPECT_EQ(f.observer.Messages()[0].text, "please select column type from combo box");
  EXPECT_EQ(f.observer.Messages()[0].style, MessageStyle::Plain);

  // A click beside the rows: nothing selected, the button is disabled and a
  // change has no column to go to.
  const auto none = m.SelectRow(-1);
  EXPECT_TRUE(none.applies);
  EXPECT_FALSE(none.showColumn);
  EXPECT_FALSE(none.changeEnabled);
  EXPECT_EQ(m.ChangeColumnType("date"), ColumnMapping::ChangeResult::NoColumn);
}

TEST(ColumnMapping, TheClickedItemDecidesTheTableEvenWhenLabelsRepeat) {
  Fixture f;
  // Two tables found under the same label, then another one: the second
  // item's data points at the third entry of the lists.
  f.parser->tableDescriptors = {"a+x~#2", "a+x~#3", "b+y~z~#4"};
  f.parser->tableColumnTypes = {{"TEXT"}, {"TEXT"}, {"INTEGER", "double"}};
  f.parser->createStatements = {"s0", "s1", "s2"};
  const TreeItemId a = f.session.tree.AddItem("a", f.tables, TreePosition::Last);
  f.session.tree.SetData(a, 0);
  const TreeItemId b = f.session.tree.AddItem("b", f.tables, TreePosition::Last);
  f.session.tree.SetData(b, 2);

  ColumnMapping m(f.session);
  // Item b's data is 2, so it opens the third entry, "b+y~z~#4", even though entries 0 and 1 share
  // the label a.
  m.Open(b);
  EXPECT_EQ(m.tablePosition(), 2);
  ASSERT_EQ(m.rows().size(), 2u);
  EXPECT_EQ(m.rows()[1].declaredType, "double");
  m.SelectRow(0);
  m.ChangeColumnType("Number");
  EXPECT_EQ(m.SaveMapping(), ColumnMapping::SaveResult::Saved);
  // Only the statement at the item's position is rebuilt; the other two stay as given.
  EXPECT_EQ(f.parser->createStatements, (std::vector<std::string>{"s0", "s1", "Create Table [b] (y Number , z double )"}));
  EXPECT_EQ(f.parser->mappedTables, (std::set<int32_t>{2}));
}

TEST(ColumnMapping, ReopeningDiscardsChangesThatWereNotSaved) {
  Fixture f;
  const TreeItemId t = f.AddTable("t", "t+a~b~#2", {"TEXT", "TEXT"}, "s");
  ColumnMapping m(f.session);
  m.Open(t);
  m.SelectRow(0);
  // The change lives only in session.mapping until SaveMapping; a new Open reloads from the
  // parser's lists and throws it away.
  m.ChangeColumnType("BINARY");
  ColumnMapping again(f.session);
  again.Open(t);
  EXPECT_EQ(f.session.mapping.columnTypes, (std::vector<std::string>{"TEXT", "TEXT"}));
  EXPECT_EQ(again.rows()[0].mappedType, "TEXT");
  EXPECT_EQ(f.parser->createStatements[0], "s");
}

TEST(ColumnMapping, BracketedNamesAreCleanedInTheStatement) {
  Fixture f;
  const TreeItemId t = f.AddTable("[order items]", "[order items]+[qty]~#2", {"INTEGER"}, "s");
  ColumnMapping m(f.session);
  m.Open(t);
  EXPECT_EQ(f.session.mapping.columnNames, (std::vector<std::string>{"qty"}));
  EXPECT_EQ(m.SaveMapping(), ColumnMapping::SaveResult::Saved);
  // Brackets and the space are removed from both names, so "[order items]" becomes "orderitems"
  // and "[qty]" becomes "qty".
  EXPECT_EQ(f.parser->createStatements[0], "Create Table [orderitems] (qty INTEGER )");
}

TEST(ColumnMapping, WhileAWorkerUsesTheParserTheListsAreLeftAlone) {
  Fixture f;
  const TreeItemId t = f.AddTable("t", "t+a~#2", {"TEXT"}, "s");
  f.parser->hold = true;
  // StartPreview runs RecoverRows on a worker; the loop waits until the worker holds the parser,
  // so the checks below really overlap it.
  f.session.StartPreview(t);
  while (!f.parser->inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  ColumnMapping m(f.session);
  m.Open(t);
  EXPECT_EQ(m.itemText(), "t");
  EXPECT_TRUE(m.rows().empty());
  EXPECT_EQ(m.SaveMapping(), ColumnMapping::SaveResult::NothingToSave);

  // hold must be cleared before WaitForWorker, otherwise the worker never leaves RecoverRows and
  // the wait never ends.
  f.parser->hold = false;
  f.session.WaitForWorker();
  m.Open(t);
  EXPECT_EQ(m.rows().size(), 1u);
}

TEST(ColumnMapping, OffersTheTypeNamesInOrder) {
  EXPECT_EQ(MappingTypeNames(), (std::vector<std::string>{"TEXT", "Memo", "Number", "INTEGER", "double", "CURRENCY",
                                                          "AUTONUMBER", "date", "OLEOBJECT", "time", "YesNO",
                                                          "BINARY", "REAL", "BLOB", "NUMERIC"}));
}

// A table whose statement the file holds: the mapping shows its declared
// types and changes just the mapped ones inside it.
TEST(ColumnMapping, AMappedTypeChangesOnlyThatColumnInTheTablesOwnStatement) {
  // The file's statement lacks its closing parenthesis; the expected statements show that the save
  // appends it after UNIQUE(name).
  const std::string found =
      "CREATE TABLE [customers] (id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE, -- who\n"
      "  balance REAL CHECK(balance > -1e6), notes BLOB, created DEFAULT CURRENT_TIMESTAMP, UNIQUE(name)";
  struct Case {
    std::vector<std::pair<int, std::string>> changes;  // column, type
    std::string statement;                             // what the save runs
  };
  const Case cases[] = {
      {{{3, "TEXT"}},
       "CREATE TABLE [customers] (id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE, -- who\n"
       "  balance REAL CHECK(balance > -1e6), notes TEXT, created DEFAULT CURRENT_TIMESTAMP, UNIQUE(name))"},
      // A column without a type gets one after its name; two changes at once.
      {{{4, "date"}, {2, "DECIMAL(10, 2)"}},
       "CREATE TABLE [customers] (id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE, -- who\n"
       "  balance DECIMAL(10, 2) CHECK(balance > -1e6), notes BLOB, created date DEFAULT CURRENT_TIMESTAMP, "
       "UNIQUE(name))"},
  };
  for (const Case& c : cases) {
    Fixture f;
    const TreeItemId t = f.AddTable("customers", "customers+id< P.K >~name~balance~notes~created~#2",
                                    {"INTEGER", "TEXT", "TEXT", "OLE Object", "TEXT"}, "");
    // tableStatements supplies the file's own statement, so the save edits it in place rather than
    // building one from the empty createStatements entry.
    f.parser->tableStatements.push_back(found);
    ColumnMapping m(f.session);
    m.Open(t);
    ASSERT_EQ(m.rows().size(), 5u);
    std::vector<std::string> shown;
    for (const MappingRow& row : m.rows()) shown.push_back(row.declaredType);
    // Declared types come from the file's statement, not from tableColumnTypes: balance shows REAL
    // rather than TEXT, notes shows BLOB rather than OLE Object, and created, which has no type,
    // shows empty.
    EXPECT_EQ(shown, (std::vector<std::string>{"INTEGER", "TEXT", "REAL", "BLOB", ""}));
    // Changes are applied in the listed order; the second case changes column 4 before column 2,
    // and both land in one save.
    for (const auto& [column, type] : c.changes) {
      m.SelectRow(column);
      EXPECT_EQ(m.ChangeColumnType(type), ColumnMapping::ChangeResult::Changed) << type;
    }
    EXPECT_EQ(m.SaveMapping(), ColumnMapping::SaveResult::Saved);
    EXPECT_EQ(f.parser->createStatements[0], c.statement);
    EXPECT_EQ(f.parser->mappedTables, (std::set<int32_t>{0}));

    // Opened again, the dialog shows the file's types beside the mapped ones,
    // and a further change builds on the saved mapping.
    ColumnMapping again(f.session);
    again.Open(t);
    // After a save, declaredType still shows the file's type, while mappedType shows the saved
    // one.
    EXPECT_EQ(again.rows()[c.changes[0].first].declaredType, shown[c.changes[0].first]);
    EXPECT_EQ(again.rows()[c.changes[0].first].mappedType, c.changes[0].second);
    again.SelectRow(1);
    EXPECT_EQ(again.ChangeColumnType("VARCHAR(40)"), ColumnMapping::ChangeResult::Changed);
    EXPECT_EQ(again.SaveMapping(), ColumnMapping::SaveResult::Saved);
    // The new change is added on top of the saved mapping, so the earlier change stays and only
    // name's type differs.
    EXPECT_EQ(f.parser->createStatements[0],
              ReplaceAll(c.statement, "name TEXT NOT NULL", "name VARCHAR(40) NOT NULL"));
  }
}

TEST(ColumnMapping, TypesThatWouldChangeMoreThanTheTypeAreRefused) {
  struct Case {
    std::string statement;
    int column;
    std::string type;
    bool refused;
    std::string options = "";
  };
  // Refused cases: a different type for a rowid alias (INTEGER PRIMARY KEY, or PRIMARY KEY(id));
  // texts that add columns, constraints, a closing parenthesis, quotes or a trailing word; and a
  // STRICT-table type such as Memo. Accepted: any casing of integer, PRIMARY KEY DESC (no alias),
  // a multi-word type, and "any" in a STRICT table.
  const Case cases[] = {
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT", 0, "Memo", true},  // the rowid's column
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT", 0, "integer", false},
      {"CREATE TABLE t(id INTEGER, a TEXT, PRIMARY KEY(id)", 0, "Number", true},
      {"CREATE TABLE t(id INTEGER PRIMARY KEY DESC, a TEXT", 0, "Number", false},  // no rowid alias
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT", 1, "TEXT, b INTEGER", true},
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT", 1, "TEXT NOT NULL", true},
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT", 1, "TEXT) --", true},
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT", 1, "'TEXT'", true},
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT", 1, "VARYING CHARACTER(255)", false},
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT", 1, "DECIMAL(10,2) x", true},
      {"CREATE TABLE t(id INT, a TEXT", 1, "Memo", true, " STRICT"},
      {"CREATE TABLE t(id INT, a TEXT", 1, "any", false, " STRICT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement + " / " + c.type);
    Fixture f;
    const TreeItemId t = f.AddTable("t", "t+id~a~#2", {"INTEGER", "TEXT"}, "");
    f.parser->tableStatements.push_back(c.statement);
    // tableOptions runs parallel to tableStatements; " STRICT" marks the table whose type choices
    // are limited.
    f.parser->tableOptions.push_back(c.options);
    ColumnMapping m(f.session);
    m.Open(t);
    m.SelectRow(c.column);
    EXPECT_EQ(m.ChangeColumnType(c.type),
              c.refused ? ColumnMapping::ChangeResult::Refused : ColumnMapping::ChangeResult::Changed);
    // Each refusal posts exactly one message, and an accepted change posts none.
    EXPECT_EQ(f.observer.Messages().size(), c.refused ? 1u : 0u);
  }
}

}  // namespace
}  // namespace veltrane
