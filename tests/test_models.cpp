// The object tree's linked check boxes and the record list model.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/object_tree.h"
#include "core/record_list.h"
#include "core/value.h"
#include "tests/support.h"

using namespace veltrane;

namespace {

struct Groups {
  ObjectTree tree;
  TreeItemId file, tables, indexes, t1, t2, t3, i1;
  Groups() {
    file = tree.AddItem("db", kTreeRoot, TreePosition::Last);
    tables = tree.AddItem("TABLES  ", file, TreePosition::Last);
    indexes = tree.AddItem("INDEXES  ", file, TreePosition::Last);
    t3 = tree.AddItem("t3", tables, TreePosition::First);
    t2 = tree.AddItem("t2", tables, TreePosition::First);
    t1 = tree.AddItem("t1", tables, TreePosition::First);
    i1 = tree.AddItem("i1", indexes, TreePosition::Last);
  }
};

struct CountingListener : TreeListener {
  std::vector<TreeChange::Kind> kinds;
  void TreeChanged(const TreeChange& c) override { kinds.push_back(c.kind); }
};

}  // namespace

TEST(ObjectTree, ItemsKeepTheirOrderDataAndRelations) {
  Groups g;
  EXPECT_EQ(g.tree.Children(g.tables), (std::vector<TreeItemId>{g.t1, g.t2, g.t3}));
  EXPECT_EQ(g.tree.TopItem(), g.file);
  EXPECT_EQ(g.tree.Parent(g.t2), g.tables);
  EXPECT_EQ(g.tree.NextSibling(g.t1), g.t2);
  EXPECT_EQ(g.tree.NextSibling(g.t3), kTreeRoot);
  g.tree.SetData(g.t2, 7);
  EXPECT_EQ(g.tree.Data(g.t2), 7);
  EXPECT_EQ(g.tree.AddItem("x", 999, TreePosition::Last), kTreeRoot);
  g.tree.Clear();
  EXPECT_EQ(g.tree.ItemCount(), 0u);
  EXPECT_FALSE(g.tree.IsValid(g.t1));
}

TEST(ObjectTree, CheckingAGroupChecksItsItems) {
  Groups g;
  EXPECT_FALSE(g.tree.IsChecked(g.tables));
  g.tree.ToggleChecked(g.tables);
  for (TreeItemId t : {g.t1, g.t2, g.t3}) EXPECT_TRUE(g.tree.IsChecked(t));
  EXPECT_TRUE(g.tree.IsChecked(g.tables));
  EXPECT_EQ(g.tree.CheckedChildCount(g.tables), 3u);
  EXPECT_FALSE(g.tree.IsChecked(g.file));  // indexes are not checked

  g.tree.ToggleChecked(g.t2);
  EXPECT_FALSE(g.tree.IsChecked(g.tables));
  EXPECT_EQ(g.tree.CheckedChildCount(g.tables), 2u);
  g.tree.ToggleChecked(g.t2);
  EXPECT_TRUE(g.tree.IsChecked(g.tables));

  // Checking the file item checks everything below it; unchecking clears it.
  g.tree.SetChecked(g.file, true);
  EXPECT_TRUE(g.tree.IsChecked(g.i1));
  EXPECT_TRUE(g.tree.IsChecked(g.file));
  g.tree.ToggleChecked(g.file);
  EXPECT_FALSE(g.tree.IsChecked(g.t1));
  EXPECT_FALSE(g.tree.IsChecked(g.i1));
}

TEST(ObjectTree, AGroupCountsAsCheckedOnlyWhileAllEnabledItemsAre) {
  Groups g;
  g.tree.SetChecked(g.t1, true);
  g.tree.SetChecked(g.t2, true);
  EXPECT_FALSE(g.tree.IsChecked(g.tables));
  g.tree.SetEnabled(g.t3, false);  // a disabled item does not count
  EXPECT_TRUE(g.tree.IsChecked(g.tables));
  g.tree.ToggleChecked(g.t3);  // nor can it be clicked
  EXPECT_FALSE(g.tree.IsChecked(g.t3));
  g.tree.SetEnabled(g.t3, true);
  EXPECT_FALSE(g.tree.IsChecked(g.tables));

  // A new, unchecked item makes its checked group unchecked.
  g.tree.SetChecked(g.tables, true);
  g.tree.AddItem("t4", g.tables, TreePosition::Last);
  EXPECT_FALSE(g.tree.IsChecked(g.tables));
  EXPECT_EQ(g.tree.ChildCount(g.tables), 4u);
}

TEST(ObjectTree, ListenersHearEveryChange) {
  ObjectTree tree;
  CountingListener listener;
  tree.SetListener(&listener);
  const TreeItemId a = tree.AddItem("a", kTreeRoot, TreePosition::Last);
  tree.SetData(a, -1);
  tree.Expand(a);
  tree.ToggleChecked(a);
  tree.Clear();
  using K = TreeChange::Kind;
  EXPECT_EQ(listener.kinds, (std::vector<K>{K::Added, K::DataSet, K::Expanded, K::ChecksChanged, K::Cleared}));
}

TEST(RecordList, ColumnsAndTypedRowsComeBackAsTheyWent) {
  using V = RecoveredValue;
  RecordList list;
  list.InsertColumn(0, "b");
  list.InsertColumn(0, "a");
  list.InsertColumn(99, "c");  // beyond the end: appended before the filler
  EXPECT_EQ(list.ColumnHeadings(), (std::vector<std::string>{"a", "b", "c"}));
  list.RemoveColumn(1);
  list.RemoveColumn(5);  // nothing there
  EXPECT_EQ(list.ColumnCount(), 2u);

  // Every kind keeps its storage class and its exact bytes: a text with a
  // zero and bytes that are not UTF-8, a blob that would read as UTF-16.
  const RecordRow mixed = {V::Null(), V::Int(INT64_MIN), V::Real(-580.63840734641), V::Text(std::string("a\0\xFF", 3)),
                           V::Blob(std::string("h\0i\0", 4)), V::Make(V::Kind::Missing), V::Text(""), V::Blob("")};
  EXPECT_EQ(list.AppendRow(mixed), 0u);
  EXPECT_EQ(list.AppendRow(RecordRow{V::Text("NULL")}), 1u);
  EXPECT_EQ(list.InsertRow(1, RecordRow{V::Real(1.0), V::Int(1)}), 1u);
  ASSERT_EQ(list.RowCount(), 3u);
  EXPECT_EQ(list.Row(0), mixed);
  EXPECT_EQ(list.Cell(0, 2), V::Real(-580.63840734641));
  EXPECT_EQ(list.Row(1), (RecordRow{V::Real(1.0), V::Int(1)}));
  // A short row is handed over with Missing cells up to the column count.
  EXPECT_EQ(list.Row(2), (RecordRow{V::Text("NULL"), V::Make(V::Kind::Missing)}));
  EXPECT_EQ(list.Cell(7, 0).kind, V::Kind::Missing);

  // What a list shows of them.
  EXPECT_EQ(list.Display(0, 0).kind, V::Kind::Null);
  EXPECT_EQ(list.Display(2, 0).kind, V::Kind::Text);
  EXPECT_EQ(list.Display(2, 0).text, list.Display(0, 0).text);  // both read "NULL": the kind tells them apart
  EXPECT_EQ(list.Display(0, 4).text, "4 bytes: 68 00 69 00");
  EXPECT_EQ(list.CellKind(1, 1), V::Kind::Integer);
  EXPECT_EQ(list.Describe(1, 0), "REAL\n1.0");

  list.SetCell(2, 3, V::Text("late"));
  EXPECT_EQ(list.Row(2).size(), 4u);
  EXPECT_EQ(list.Cell(2, 3), V::Text("late"));
  EXPECT_EQ(list.Cell(2, 0), V::Text("NULL"));

  list.ClearRows();
  EXPECT_EQ(list.RowCount(), 0u);
  EXPECT_EQ(list.ColumnCount(), 2u);

  // A REAL column's integers are the reals SQLite reads; other columns keep theirs.
  list.SetRealColumns({false, true});
  list.AppendRow(RecordRow{V::Int(1), V::Int(1), V::Text("1")});
  EXPECT_EQ(list.Row(0), (RecordRow{V::Int(1), V::Real(1.0), V::Text("1")}));
  EXPECT_EQ(list.Display(0, 1).text, "1.0");
  list.ClearRows();
  list.AppendRow(RecordRow{V::Int(1), V::Int(1)});
  EXPECT_EQ(list.Cell(0, 1), V::Int(1));  // until the next table
  list.ClearRows();

  // Reset leaves the list of a new file: no column, no row, no text, the text box shown.
  list.AppendRow(mixed);
  list.SetText("CREATE VIEW v AS SELECT 1");
  list.ShowList(true);
  list.Reset();
  EXPECT_EQ(list.ColumnCount(), 0u);
  EXPECT_EQ(list.RowCount(), 0u);
  EXPECT_EQ(list.Text(), "");
  EXPECT_FALSE(list.ListVisible());
}

TEST(RecordList, RowsCanBeStreamedWithoutBeingKept) {
  RecordList list;
  list.InsertColumn(0, "a");
  list.InsertColumn(1, "b");
  std::vector<RecordRow> seen;
  list.SetRowTap([&](RecordCells row) { seen.emplace_back(row.begin(), row.end()); });
  list.SetKeepRows(false);
  list.AppendRow(RecordRow{RecoveredValue::Text("a")});
  list.AppendRow(RecordRow{RecoveredValue::Int(2), RecoveredValue::Null()});
  // Each row as it was added.
  EXPECT_EQ(seen, (std::vector<RecordRow>{{RecoveredValue::Text("a")}, {RecoveredValue::Int(2), RecoveredValue::Null()}}));
  EXPECT_EQ(list.RowCount(), 0u);
}

// Rows read on demand: each location is read when its row is looked at,
// the cache stays within its size however many rows are read, and the rows
// and their source go with the next clear.
TEST(RecordList, RowsReadOnDemandStayWithinTheCache) {
  struct Source : RowSource {
    size_t reads = 0;
    bool ReadRow(const RowLocation& at, RecordRow& row) override {
      ++reads;
      if (at.page == 0) return false;  // no longer readable: an empty row
      row = {RecoveredValue::Int(at.page), RecoveredValue::Blob(std::string(at.cellSize, 'x'))};
      return true;
    }
  };
  RecordList list;
  list.InsertColumn(0, "n");
  list.InsertColumn(1, "b");
  EXPECT_FALSE(list.OnDemandWanted());
  list.SetOnDemand(true);
  EXPECT_TRUE(list.OnDemandWanted());
  list.SetRealColumns({true, false});  // kept for the rows to come
  auto source = std::make_shared<Source>();
  list.SetRowSource(source);
  constexpr size_t kRows = 3 * RecordList::kBlockRows + 10;
  constexpr uint32_t kBlob = 64 * 1024;  // 256 rows of a block: 16 MB
  for (size_t r = 0; r < kRows; ++r) {
    RowLocation at;
    at.page = static_cast<uint32_t>(r == 5 ? 0 : r + 1);
    at.cellSize = kBlob;
    EXPECT_EQ(list.AppendLocation(at), r);
  }
  EXPECT_EQ(list.RowCount(), kRows);
  EXPECT_EQ(source->reads, 0u);
  // Read from the last row back: every block is read once while it stays.
  for (size_t r = kRows; r-- > 0;) {
    const RecordRow row = list.Row(r);
    ASSERT_EQ(row.size(), 2u);
    if (r == 5) {
      EXPECT_EQ(row[0].kind, RecoveredValue::Kind::Missing);
      continue;
    }
    EXPECT_EQ(row[0], RecoveredValue::Real(static_cast<double>(r + 1)));
    EXPECT_EQ(row[1].bytes.size(), kBlob);
    EXPECT_LE(list.RowBytes(), RecordList::kCacheBytes + (RecordList::kBlockRows + 1) * (kBlob + 64) + (1 << 20));
  }
  EXPECT_EQ(source->reads, kRows);
  // The last block (10 rows) was dropped on the way: it is read again.
  EXPECT_EQ(list.Display(kRows - 1, 0).text, RealText(static_cast<double>(kRows)));
  EXPECT_EQ(source->reads, kRows + 10);
  // Rows stored meanwhile are refused; a clear lets the source go.
  list.AppendRow(RecordRow{RecoveredValue::Int(1)});
  EXPECT_EQ(list.RowCount(), kRows);
  list.ClearRows();
  EXPECT_EQ(list.RowCount(), 0u);
  EXPECT_EQ(source.use_count(), 1);
  EXPECT_LT(list.RowBytes(), 1024u);
  // A tap or a list that keeps no rows takes rows, not locations.
  list.SetKeepRows(false);
  EXPECT_FALSE(list.OnDemandWanted());
}

TEST(RecordList, TextBoxAndListAreShownInTurn) {
  RecordList list;
  EXPECT_FALSE(list.ListVisible());
  list.ShowList(true);
  EXPECT_TRUE(list.ListVisible());
  list.SetText("CREATE INDEX i ON t(a");
  list.ShowList(false);
  EXPECT_EQ(list.Text(), "CREATE INDEX i ON t(a");
  EXPECT_FALSE(list.ListVisible());
}
