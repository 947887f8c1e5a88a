// The shared SQLite 3 fixtures: the preview of every table of an intact base
// shows its true rows; every table of a damaged copy previews to its end.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>

#include "cli/object_names.h"
#include "core/text.h"
#include "tests/test_sqlite3_support.h"

namespace veltrane::test {
namespace {

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return out;
}

// The values a truth value may be read as.
std::vector<RecoveredValue> StoredAs(const nlohmann::json& v) {
  if (v.is_null()) return {RecoveredValue::Null()};
  if (v.is_number_integer()) return {RecoveredValue::Int(v.get<int64_t>())};
  if (v.is_string()) return {RecoveredValue::Text(v.get<std::string>())};
  if (v.contains("real")) {
    const double d = v["real"].get<double>();
    std::vector<RecoveredValue> stored = {RecoveredValue::Real(d)};
    // A REAL column keeps a whole number as an integer on disk.
    if (std::floor(d) == d && std::fabs(d) < 9e18) stored.push_back(RecoveredValue::Int(static_cast<int64_t>(d)));
    return stored;
  }
  // A blob is its bytes in every encoding.
  if (v.contains("blob")) return {RecoveredValue::Blob(FromHex(v["blob"].get<std::string>()))};
  return {};
}

TEST(Sqlite3Fixtures, PreviewOfIntactBasesShowsTheTrueRows) {
  for (const std::string& base : FixtureBases()) {
    SCOPED_TRACE(base);
    const nlohmann::json truth = ReadJson(FixturePath("sqlite3/" + base + ".json"));
    auto scanned = ScanFile(FixturePath("sqlite3/" + base + ".db"));
    RecoverySession& s = *scanned->session;
    for (const auto& [name, table] : truth["tables"].items()) {
      SCOPED_TRACE(name);
      const TreeItemId item = FindObject(s, name);
      ASSERT_NE(item, kTreeRoot);
      s.StartPreview(item);
      s.WaitForWorker();
      const auto& rows = table["rows"];
      ASSERT_EQ(s.records.RowCount(), rows.size());
      const auto& defaults = table["defaults"];
      size_t wrong = 0;
      for (size_t r = 0; r < rows.size(); ++r) {
        const RecordRow got = s.records.Row(r);
        ASSERT_EQ(got.size(), rows[r].size());
        for (size_t c = 0; c < got.size(); ++c) {
          const std::vector<RecoveredValue> stored = StoredAs(rows[r][c]);
          bool ok = std::find(stored.begin(), stored.end(), got[c]) != stored.end();
          // A record written before ALTER TABLE ADD COLUMN lacks the column.
          if (!ok && got[c].kind == RecoveredValue::Kind::Missing && rows[r][c] == defaults[c]) ok = true;
          if (!ok && wrong++ < 5)
            ADD_FAILURE() << "row " << r << " column " << c << ": " << testing::PrintToString(got[c]) << " vs "
                          << rows[r][c];
        }
      }
      EXPECT_EQ(wrong, 0u);
    }
  }
}

// Scans base + each damage of the fixtures and calls with(session, item)
// for every table the scan found.
void ForEachTable(std::initializer_list<const char*> damages,
                  const std::function<void(RecoverySession&, TreeItemId)>& with) {
  for (const std::string& base : FixtureBases()) {
    for (const char* damage : damages) {
      const std::string file = base + damage + ".db";
      SCOPED_TRACE(file);
      auto scanned = ScanFile(FixturePath("sqlite3/" + file));
      RecoverySession& s = *scanned->session;
      if (s.tablesRoot == kTreeRoot) continue;
      for (TreeItemId item : s.tree.Children(s.tablesRoot)) {
        SCOPED_TRACE(s.tree.Text(item));
        with(s, item);
      }
    }
  }
}

TEST(Sqlite3Fixtures, EveryTableOfADamagedCopyPreviewsToItsEnd) {
  ForEachTable({"__bitflip_low", "__garbage_leaf", "__truncate_page", "__zero_header"},
               [](RecoverySession& s, TreeItemId item) {
                 s.StartPreview(item);
                 s.WaitForWorker();
                 EXPECT_EQ(s.processRunning, 0);
               });
}

// A list that reads its rows on demand shows the rows a list that keeps
// them holds, in the same order, whichever order they are looked at in; on
// intact and damaged files alike (rows out of their tree, lost_and_found
// tables, broken overflow chains).
TEST(Sqlite3Fixtures, RowsReadOnDemandAreTheRowsTheWalkFound) {
  ForEachTable({"", "__bitflip_low", "__garbage_leaf", "__truncate_page"}, [](RecoverySession& s, TreeItemId item) {
    s.records.SetOnDemand(false);
    s.StartPreview(item);
    s.WaitForWorker();
    std::vector<RecordRow> kept;
    for (size_t r = 0; r < s.records.RowCount(); ++r) kept.push_back(s.records.Row(r));
    const std::string status = s.StatusText();
    s.records.SetOnDemand(true);
    s.StartPreview(item);
    s.WaitForWorker();
    EXPECT_EQ(s.StatusText(), status);
    ASSERT_EQ(s.records.RowCount(), kept.size());
    for (size_t r = kept.size(); r-- > 0;) ASSERT_EQ(s.records.Row(r), kept[r]) << "row " << r;
  });
}

}  // namespace
}  // namespace veltrane::test
