// SQLite 2 row recovery: what the record list, the log, the progress and the
// row sink receive, and how a stop request ends the walk.
#include <gtest/gtest.h>

#include "tests/test_sqlite2_builder.h"

namespace veltrane::test {
namespace {

// A table of three columns (the first the INTEGER PRIMARY KEY) on three
// pages: the root holds row 20, its left child rows 5 and 10, its right
// child row 30.
class Sqlite2Rows : public ::testing::Test {
 protected:
  void SetUp() override {
    Ver2File file(5);
    file.PageHeader(3, 5, 8);
    file.Cell(3, 8, 4, 0, 20, Record({std::nullopt, std::string("O'Neil"), std::string("2.5")}));
    file.PageHeader(4, 0, 8);
    file.Cell(4, 8, 0, 40, 5, Record({std::nullopt, std::nullopt, std::string("x")}));
    file.Cell(4, 40, 0, 0, 10, Record({std::nullopt, std::string(""), std::nullopt}));
    file.PageHeader(5, 0, 8);
    file.Cell(5, 8, 0, 0, 30, Record({std::string("31"), std::string("last"), std::string("y")}));
    path_ = dir_.File("rows.db");
    WriteFile(path_, file.bytes());
    run_ = std::make_unique<Ver2Run>(path_);
    run_->Parse();
  }

  sqlite_ver2& parser() { return run_->parser(); }
  RecoverySession& session() { return run_->session; }
  RecordingObserver& observer() { return run_->observer; }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<Ver2Run> run_;
};

TEST_F(Sqlite2Rows, PreviewListsRowsInWalkOrderAndAnnouncesTheCount) {
  const auto rows = run_->Rows(3, 3, 10, "people");
  EXPECT_EQ(Texts(rows), (std::vector<std::vector<Field>>{{"20", "O'Neil", "2.5"},
                                                           {"5", std::nullopt, "x"},
                                                           {"10", "", std::nullopt},
                                                           {"31", "last", "y"}}));
  EXPECT_EQ(rows[1][1], RecoveredValue::Null());
  EXPECT_TRUE(observer().HasLog("Table peoplehave4 entry"));
  EXPECT_EQ(observer().Ranges(), (std::vector<uint32_t>{4}));
  EXPECT_EQ(observer().Positions(), (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST_F(Sqlite2Rows, ASaveHandsTypedRowsInKeyOrderWithoutACountLine) {
  CollectingSink sink;
  sink.failAt = 2;
  JobProgress progress(session());
  EXPECT_EQ(parser().RecoverRows(TreeEntry(3, 3, 10), sink, session().stopRequested, progress),
            WalkStatus::Complete);
  EXPECT_EQ(session().records.RowCount(), 0u);
  // The count is a preview's: a save announces none and sets no range.
  for (const std::string& line : observer().Log()) EXPECT_EQ(line.find("entry"), std::string::npos) << line;
  EXPECT_TRUE(observer().Ranges().empty());
  // In key order, as SQLite reads the tree (the preview lists them page by page).
  ASSERT_EQ(sink.rows.size(), 4u);
  std::vector<int64_t> rowids;
  for (const RecoveredRow& row : sink.rows) rowids.push_back(row.rowid);
  EXPECT_EQ(rowids, (std::vector<int64_t>{5, 10, 20, 30}));
  const RecoveredRow& root = sink.rows[2];
  ASSERT_EQ(root.values.size(), 3u);
  EXPECT_EQ(root.values[0].kind, RecoveredValue::Kind::Integer);
  EXPECT_EQ(root.values[0].integer, 20);
  EXPECT_EQ(root.values[1].kind, RecoveredValue::Kind::Text);
  EXPECT_EQ(root.values[1].bytes, "O'Neil");
  EXPECT_EQ(sink.rows[0].values[1].kind, RecoveredValue::Kind::Null);
  EXPECT_EQ(sink.rows[1].values[1].kind, RecoveredValue::Kind::Text);  // '' is a text, not NULL
  EXPECT_EQ(sink.rows[3].values[0].kind, RecoveredValue::Kind::Text);  // a stored key column stays text
}

TEST_F(Sqlite2Rows, StopBeforeTheCallReadsNothing) {
  session().stopRequested = true;
  // The scan has logged what it found outside the (missing) master tree.
  const auto logged = observer().Log();
  EXPECT_TRUE(run_->Rows(3, 3, 10).empty());
  EXPECT_EQ(observer().Log(), logged);
  EXPECT_TRUE(observer().Positions().empty());
}

TEST_F(Sqlite2Rows, StopDuringTheWalkEndsItAtTheNextRow) {
  session().records.SetRowTap([&](RecordCells) { session().stopRequested = true; });
  const auto rows = run_->Rows(3, 3, 10);
  EXPECT_EQ(rows.size(), 1u);
  // The last position sent is the table's count.
  EXPECT_EQ(observer().Positions(), (std::vector<uint32_t>{1, 4}));
}

TEST_F(Sqlite2Rows, CountEntriesSumsTheTablesGiven) {
  parser().tableDescriptors = {"a+id< P.K >~name~n~#3", "b+x~#4", "c+x~#999", "d+x~#5"};
  auto at = [&](int32_t k) { return TableAt(parser(), k); };
  EXPECT_EQ(parser().CountEntries({}), 0u);
  EXPECT_EQ(parser().CountEntries({at(1), at(2)}), 2u);  // page 4: 2 rows; no page 999
  EXPECT_EQ(parser().CountEntries({at(0), at(1), at(2), at(3)}), 4u + 2u + 0u + 1u);
}

}  // namespace
}  // namespace veltrane::test
