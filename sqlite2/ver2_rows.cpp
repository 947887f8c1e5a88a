// Row recovery of sqlite_ver2: the count of a table's entries and the walk
// that hands every entry to the walk's row sink.
#include <algorithm>
#include <string>

#include "core/session.h"
#include "core/text.h"
#include "sqlite2/sqlite_ver2.h"
#include "sqlite2/ver2_btree.h"

namespace veltrane {

namespace {

// Shown when the job's value budget runs out; the walk then stops and the rows already written
// stay.
constexpr const char* kBudgetBox =
    "The table's cells hold far more data than the whole file: the file repeats its contents. The rows read so "
    "far are kept; the rest of the table is skipped.";

}  // namespace

void sqlite_ver2::StartJobBounds() {
  // Budgets reset only once per job, so later calls in the same job keep spending what earlier
  // calls left.
  if (boundsJob_ == job || owner == nullptr || !owner->reader) return;
  boundsJob_ = job;
  const uint64_t pages = owner->reader->size / ver2::kPageSize;
  jobValues_.Reset(owner->reader->size, kValueShare, kValueFloor);
  jobCountPages_.Reset(pages, 16, 4096);
  jobShares_.Reset(pages);
  // Counts are cached per job, keyed by root page and table position.
  jobCounts_.clear();
}

uint64_t sqlite_ver2::CountRows(const TableEntry& table) {
  if (owner == nullptr || !owner->reader || table.rootPage > UINT32_MAX) return 0;
  // A negative root page is read as page 0.
  const uint64_t rootPage = table.rootPage > 0 ? static_cast<uint64_t>(table.rootPage) : 0;
  const ver2::PageFile file(*owner->reader, byteOrder);
  StartJobBounds();
  const auto [known, added] = jobCounts_.try_emplace({rootPage, table.position}, 0);
  // A cached count is returned as stored, even one cut short by the page budget.
  if (!added) return known->second;
  uint64_t rows = 0;
  ver2::WalkVisitor visitor;
  // Each page entered costs one unit of the job's page budget; once the budget is spent, no more
  // pages are entered.
  visitor.enterPage = [&](uint32_t) { return jobCountPages_.Spend(1); };
  visitor.cell = [&](const ver2::CellRef& cell) {
    cellHeader = cell.header;
    ++rows;
    return true;
  };
  const DeepPages* extra = deep.For(table.position);
  // A lost_and_found table's rows are only the cells of its listed pages, so no tree is walked for
  // it.
  if (extra == nullptr || !extra->lostAndFound)
    ver2::WalkTree(file, ver2PageHeaders, static_cast<uint32_t>(rootPage), {}, visitor);
  if (extra != nullptr) {
    // One claim set across all extra pages lets each overflow page be read for one cell only.
    ver2::PageSet claimed(file.pageCount());
    for (uint32_t page : extra->pages) ver2::WalkPageCells(file, ver2PageHeaders, page, claimed, visitor);
  }
  known->second = rows;
  return rows;
}

WalkStatus sqlite_ver2::RecoverRows(const TableEntry& table, RowSink& rows, const std::atomic<bool>& stop,
                                    RowProgress& progress) {
  if (owner == nullptr || !owner->reader) return WalkStatus::Cut;
  RecoverySession& session = *owner;
  if (stop) return WalkStatus::Stopped;

  // The table's count is announced by a preview, never during a save.
  if (progress.WantsCount()) {
    const uint64_t announced = CountRows(table);
    session.AddLogLine(Format("Table %shave%lld entry", table.name.c_str(), static_cast<long long>(announced)));
    progress.Counted(announced);
  }
  const int32_t rootPage = static_cast<int32_t>(table.rootPage);
  const DeepPages* extra = deep.For(table.position);
  // A negative root is accepted only for a table that has pages from the deep scan.
  if (rootPage < 0 && extra == nullptr) return WalkStatus::Cut;

  // When the sink does not show pages, rows come in key order and each page gives rows to a
  // limited number of tables through jobShares_.
  const bool insert = !rows.ShowsPages();
  // A keyMark of 10 or more names the key column as keyMark - 10, so 12 means column 2; lower
  // values mean there is no key column.
  const int keyColumn = table.keyMark >= 10 ? table.keyMark - 10 : -1;
  const ver2::PageFile file(*session.reader, byteOrder);
  auto stopped = [&] {
    if (!stop) return false;
    progress.Stopped();
    return true;
  };

  // A lost_and_found table: the record's own columns, behind where it was
  // found.
  const bool lostAndFound = extra != nullptr && extra->lostAndFound;
  const int recordColumns = lostAndFound ? extra->recordColumns : table.columnCount;
  // Records from lost pages are decoded with no key column.
  const int recordKey = lostAndFound ? -1 : keyColumn;
  // A page serves a few tables of a job (see PageShares); the cells of a
  // page refused are passed over.
  StartJobBounds();
  std::vector<bool> skipped;  // per page: refused (a walk enters a page once)
  bool sharesReported = false;
  bool cut = false;
  ver2::WalkVisitor visitor;
  visitor.enterPage = [&](uint32_t page) {
    if (stopped()) return false;
    const bool skip = insert && !jobShares_.Take(page, table.position);
    if (skip) {
      // skipped grows on demand and is indexed by page number.
      if (skipped.size() <= page) skipped.resize(size_t{page} + 1, false);
      skipped[page] = true;
    }
    // Only the first refused page is logged.
    if (skip && !sharesReported)
      session.AddLogLine(Format("Page %u gave rows to %u other tables already; this table skips such pages", page,
                                unsigned{kPageShareLimit}));
    sharesReported = sharesReported || skip;
    return true;
  };
  visitor.cell = [&](const ver2::CellRef& cell) {
    if (stopped()) return false;
    // Cells of a refused page are passed over without decoding, and the walk goes on.
    if (cell.page < skipped.size() && skipped[cell.page]) return true;
    cellHeader = cell.header;
    const std::string data = file.ReadCellData(cell.fileOffset, cell.header, cell.claimed);
    RecoveredRow row = ver2::DecodeRow(data, ver2::DataSize(cell.header), recordColumns, recordKey, cell.rowid);
    if (lostAndFound) {
      FoundAt at;
      at.page = cell.page;
      const int fields = ver2::SoundRecordColumns(data, ver2::DataSize(cell.header));
      // When the record is not sound, the field count falls back to the number of values decoded.
      at.fields = fields >= 0 ? fields : static_cast<int>(row.values.size());
      at.rowid = cell.rowid;
      RecoveredRow found;
      PrefixFoundAt(at, row, found);
      row = std::move(found);
    }
    // Each row costs 16 plus its value bytes; three values of 10 bytes cost 46.
    uint64_t cost = 16;
    for (const RecoveredValue& v : row.values) cost += v.bytes.size();
    if (!jobValues_.Spend(cost)) {
      session.ShowMessage(kBudgetBox);
      cut = true;
      return false;
    }
    rows.WriteRow(row);
    progress.Advance();
    return true;
  };
  ver2::WalkOptions order;
  order.keyOrder = insert;
  bool going = true;
  if (!lostAndFound) going = ver2::WalkTree(file, ver2PageHeaders, static_cast<uint32_t>(rootPage), order, visitor);
  // Extra pages are read only when the tree walk was neither stopped nor cut.
  if (going && extra != nullptr) {
    ver2::PageSet claimed(file.pageCount());
    for (uint32_t page : extra->pages)
      if (!ver2::WalkPageCells(file, ver2PageHeaders, page, claimed, visitor)) break;
  }
  // A stop outranks a cut.
  if (stop) return WalkStatus::Stopped;
  return cut ? WalkStatus::Cut : WalkStatus::Complete;
}

}  // namespace veltrane
