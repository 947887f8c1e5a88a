// The carver of SQLite 2 files: freed cells in the free blocks of a table's
// pages and old cells on free pages, with their rowids; stale copies of live
// rows left out.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "core/carved_records.h"
#include "tests/test_sqlite2_builder.h"

namespace veltrane::test {
namespace {

std::vector<CarvedRecord> Carve(Ver2Run& run) {
  run.session.options.carveDeleted = true;
  run.Parse();
  CollectingCarvedSink sink;
  std::atomic<bool> stop{false};
  EXPECT_TRUE(run.parser().CarveRecords(-1, sink, stop));
  return sink.records;
}

// The values of a carved row as texts (the key column's rowid in decimal).
std::vector<Field> Values(const CarvedRecord& r) {
  std::vector<Field> out;
  for (const RecoveredValue& v : r.row.values) {
    if (v.kind == RecoveredValue::Kind::Integer)
      out.push_back(std::to_string(v.integer));
    else
      out.push_back(v.kind == RecoveredValue::Kind::Null ? Field() : Field(v.bytes));
  }
  return out;
}

// One table t (page 3); two rows freed on its page, one of them overflowing
// onto a free page; a freelist leaf with an old copy of a live row, an older
// version of another and a row deleted long ago.
TEST(Sqlite2Carver, FreedCellsAndFreePagesGiveBackRowsWithTheirRowids) {
  TempDir dir;
  Ver2File file(6);
  file.Put32(52, 6);  // freelist trunk
  file.Put32(56, 3);
  file.PageHeader(2, 0, 8);
  file.Cell(2, 8, 0, 0, 1, MasterRecord("table", "t", "3", "CREATE TABLE t(id INTEGER PRIMARY KEY, name, qty)"));
  const std::string longText(600, 'L');
  file.PageHeader(3, 0, 8, 200);
  file.Cell(3, 8, 0, 100, 1, Record({std::nullopt, std::string("one"), std::string("10")}));
  file.Cell(3, 100, 0, 0, 3, Record({std::nullopt, std::string("three"), std::string("30")}));
  // Freed: each free block's header {size, next} overwrote the cell's left child.
  file.Cell(3, 200, 0, 0, 2, Record({std::nullopt, std::string("two"), std::string("20")}));
  file.Put16(Ver2File::At(3, 200), 40);
  file.Put16(Ver2File::At(3, 202), 300);
  file.Cell(3, 300, 0, 0, 4, Record({std::nullopt, longText, std::string("40")}), {5});
  file.Put16(Ver2File::At(3, 300), 252);
  file.Put16(Ver2File::At(3, 302), 0);
  // A free leaf that was a page of t.
  file.PageHeader(4, 0, 8);
  file.Cell(4, 8, 0, 40, 1, Record({std::nullopt, std::string("one"), std::string("10")}));
  file.Cell(4, 40, 0, 80, 3, Record({std::nullopt, std::string("three"), std::string("old")}));
  file.Cell(4, 80, 0, 0, 7, Record({std::nullopt, std::string("seven"), std::string("70")}));
  file.Put32(Ver2File::At(6), 0);
  file.Put32(Ver2File::At(6, 4), 2);
  file.Put32(Ver2File::At(6, 8), 4);
  file.Put32(Ver2File::At(6, 12), 5);
  const std::string path = dir.File("carve2.db");
  WriteFile(path, file.bytes());

  Ver2Run run(path);
  std::map<int64_t, CarvedRecord> byRowid;
  for (const CarvedRecord& r : Carve(run)) {
    EXPECT_TRUE(r.rowidKnown);
    EXPECT_TRUE(byRowid.emplace(r.rowid, r).second) << r.rowid;
  }
  ASSERT_EQ(byRowid.size(), 4u);  // not row 1: a copy of the live row
  EXPECT_EQ(Values(byRowid[2]), (std::vector<Field>{"2", "two", "20"}));
  EXPECT_EQ(byRowid[2].source, CarveSource::Freeblock);
  EXPECT_EQ(byRowid[2].offset, Ver2File::At(3, 200));
  EXPECT_EQ(Values(byRowid[4]), (std::vector<Field>{"4", longText, "40"}));
  EXPECT_EQ(byRowid[3].state, CarvedState::OlderVersion);
  EXPECT_EQ(Values(byRowid[3]), (std::vector<Field>{"3", "three", "old"}));
  EXPECT_EQ(byRowid[3].source, CarveSource::Freelist);
  EXPECT_EQ(byRowid[7].state, CarvedState::Deleted);
  EXPECT_EQ(byRowid[7].page, 4u);
  // The scan counted them for the tree and the log.
  EXPECT_TRUE(run.parser().carved);
  EXPECT_EQ(run.parser().carvedCounts[0], 4u);
}

// The fixture whose truth lists the deleted rows whose bytes are still in
// the file: each comes back exactly, and nothing else does.
TEST(Sqlite2Carver, FixtureGivesBackEveryDeletedRowStillInTheFile) {
  std::ifstream in(FixturePath("sqlite2/deleted.json"));
  const nlohmann::json truth = nlohmann::json::parse(in);
  std::map<std::string, std::vector<Field>> deleted;
  for (const auto& d : truth["deleted_or_dropped_rows"]["items"]) {
    std::vector<Field> row;
    for (const auto& v : d["row"]) row.push_back(v.is_null() ? Field() : Field(v.get<std::string>()));
    deleted[d["rowid"].get<std::string>()] = row;
  }
  const nlohmann::json& still = truth["deleted_rows_whose_complete_record_bytes_are_still_in_the_file"]["items"];

  Ver2Run run(FixturePath("sqlite2/deleted.db"));
  std::set<std::string> found;
  for (const CarvedRecord& r : Carve(run)) {
    const std::string rowid = std::to_string(r.rowid);
    ASSERT_EQ(deleted.count(rowid), 1u) << rowid;
    EXPECT_EQ(Values(r), deleted[rowid]);
    EXPECT_TRUE(found.insert(rowid).second);
  }
  EXPECT_EQ(found.size(), still["rowids"].size());
  for (const auto& rowid : still["rowids"]) EXPECT_EQ(found.count(rowid.get<std::string>()), 1u) << rowid;
}

}  // namespace
}  // namespace veltrane::test
