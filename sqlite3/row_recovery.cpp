/*
 * Recovers a table's rows cell by cell. CellRowDecoder turns one cell into a row: it mends a
 * header fault that a single flipped bit or one lying size explains, puts record fields into table
 * order, and gives short records their column defaults. RowEmitter charges each row against a byte
 * budget, then hands the target either the row or its location. RowRecovery and IndexRowRecovery
 * connect the emitter to the rowid and WITHOUT ROWID tree walks. LocatedRows decodes a row again
 * later from a saved location. The decoder reuses its row objects, so a returned row pointer holds
 * only until the next Read.
 */
#include "sqlite3/row_recovery.h"

#include <algorithm>

#include "core/session.h"
#include "core/text.h"
#include "sqlite3/sqlite_ver3.h"

namespace veltrane {

namespace {
constexpr const char* kCorruptedBox = "File is corrupted";
constexpr const char* kCellContentBox = "Corruption in file Cell content area";
constexpr const char* kReadingBox = "Error in reading";
constexpr const char* kBudgetBox =
    "The table's cells hold far more data than the whole file: the file repeats its contents. The rows read so "
    "far are kept; the rest of the table is skipped.";

// Every status other than the three named ones is treated as damaged cell content.
PayloadEnd EndOf(CellPayload::Status s) {
  switch (s) {
    case CellPayload::Status::Ok: return PayloadEnd::Complete;
    case CellPayload::Status::ChainEnded: return PayloadEnd::ChainEnded;
    case CellPayload::Status::BadNextPage: return PayloadEnd::Reading;
    default: return PayloadEnd::CellContent;
  }
}
}  // namespace

// Returns the schema's record-to-column order, or empty when that order is the identity or the
// schema's columns do not match columnCount. For example, {0,2,1} is returned and {0,1,2} gives
// empty.
std::vector<int> RecordFieldOrder(const TableSchema& schema, int columnCount) {
  if (columnCount < 0 || schema.columns.size() != static_cast<size_t>(columnCount)) return {};
  const std::vector<int>& order = schema.recordColumns;
  bool same = order.size() == schema.columns.size();
  for (size_t k = 0; same && k < order.size(); ++k) same = order[k] == static_cast<int>(k);
  return same ? std::vector<int>() : order;
}

std::vector<RecoveredValue> MissingFieldValues(const TableSchema& schema, const std::vector<int>& fieldOrder,
                                               int columnCount) {
  if (columnCount < 0 || schema.columns.size() != static_cast<size_t>(columnCount)) return {};
  std::vector<RecoveredValue> values;
  bool any = false;
  const size_t fields = fieldOrder.empty() ? schema.columns.size() : fieldOrder.size();
  for (size_t k = 0; k < fields; ++k) {
    const size_t column = fieldOrder.empty() ? k : static_cast<size_t>(fieldOrder[k]);
    // A field naming a column outside the schema gets a value-initialized RecoveredValue.
    values.push_back(column < schema.columns.size() ? MissingColumnValue(schema.columns[column]) : RecoveredValue{});
    any = any || values.back().kind != RecoveredValue::Kind::Null;
  }
  // When every default is NULL nothing is returned, and Read then skips filling defaults.
  if (!any) values.clear();
  return values;
}

// ---- CellRowDecoder ----

CellRowDecoder::CellRowDecoder(Reader& reader, const PageGeometry& geometry, const RowRecoveryOptions& options,
                               OverflowClaims* claims)
    : reader_(reader), geometry_(geometry), options_(options), claims_(claims) {
  layout_.columnCount = options.columnCount;
  layout_.rowidAlias = options.rowidAlias;
  layout_.utf16 = options.utf16;
  layout_.bigEndian = options.bigEndian;
  // A single out-of-range field index drops the whole order, and decoding falls back to table
  // order.
  for (int c : options_.fieldOrder)
    if (c < 0 || c >= options.columnCount) {
      options_.fieldOrder.clear();
      break;
    }
  if (!options_.fieldOrder.empty()) {
    // The decoder reads fields; the rowid alias is the field that holds it.
    layout_.columnCount = static_cast<int>(options_.fieldOrder.size());
    layout_.rowidAlias = -1;
    std::vector<bool> named(static_cast<size_t>(options.columnCount), false);
    for (size_t k = 0; k < options_.fieldOrder.size(); ++k) {
      const auto c = static_cast<size_t>(options_.fieldOrder[k]);
      // Only the first field naming a column is copied into the row: order {0,1,1} gives
      // {true,true,false}.
      firstField_.push_back(!named[c]);
      if (!named[c] && options_.fieldOrder[k] == options.rowidAlias) layout_.rowidAlias = static_cast<int>(k);
      named[c] = true;
    }
    // Columns that no field names are set to NULL after each row.
    for (size_t c = 0; c < named.size(); ++c)
      if (!named[c]) unnamed_.push_back(static_cast<int>(c));
  }
}

CellRowDecoder::Result CellRowDecoder::Read(uint32_t pageNumber, const ByteView& page, uint16_t cellOffset,
                                            uint32_t cellSize, CellKind kind, uint32_t foundRoot) {
  Result out;
  CellPayload cell(reader_, geometry_, page, cellOffset, cellSize, kind);
  // A payload of no byte holds no record (a zeroed cell, a page cut short).
  if (!cell.valid() || cell.payloadLength() == 0) return out;
  cell.ShareClaims(claims_);
  // With a field order, the record is decoded into decoded_ and then moved into row_.
  RecoveredRow& target = options_.fieldOrder.empty() ? row_ : decoded_;
  // Entries from `clean` on are Missing already (see DecodeRecord); a row
  // put back in table order was shuffled, so all of it is reset.
  const size_t clean = options_.fieldOrder.empty() ? filled_ : SIZE_MAX;
  target.rowid = cell.rowid();
  const uint64_t length = cell.payloadLength();
  DecodeResult result;
  ByteView local;
  // The header mends are tried only when the whole payload lies within the cell on this page.
  if (!cell.overflows() && cell.LocalView(0, length, local)) {
    // A header that does not account for its payload, in a cell whose extent
    // on the page confirms the payload length: a flipped bit of the header
    // is mended when exactly one flip explains it.
    const uint64_t usable = std::min<uint64_t>(geometry_.usableSize, page.size());
    // A cell size of 0 means the cell may reach to the end of the usable area.
    const uint64_t extent = cellSize != 0 ? cellSize : (usable > cellOffset ? usable - cellOffset : 0);
    // With a 3-byte varint prefix and length 20, needs is 23, and an extent of 23 to 26 confirms
    // the length.
    const uint64_t needs = std::max<uint64_t>(4, cell.varintBytes() + length);
    if (extent >= needs && extent <= needs + 3 && !RecordAccountsFor(local, length, layout_.columnCount)) {
      // A single flipped bit is tried first; a lying size is tried only when no unique flip
      // exists.
      if (const auto flip = FindHeaderFlip(local, length, layout_.columnCount)) {
        mended_.assign(reinterpret_cast<const char*>(local.data()), local.size());
        mended_[flip->byte] = static_cast<char>(mended_[flip->byte] ^ flip->mask);
        // local now points into mended_, which the next mend overwrites.
        local = ByteView(reinterpret_cast<const uint8_t*>(mended_.data()), mended_.size());
        ++mendedHeaders_;
      } else if (const auto mend = FindLyingSize(local, length, layout_.columnCount)) {
        mended_.assign(reinterpret_cast<const char*>(local.data()), local.size());
        mended_[mend->byte] = static_cast<char>(mend->type);
        local = ByteView(reinterpret_cast<const uint8_t*>(mended_.data()), mended_.size());
        ++mendedSizes_;
      }
    }
    result = DecodeRecord(local, PayloadEnd::Complete, layout_, target, clean);
  } else {
    // Gather the header, then as much of the payload as the record declares.
    gathered_.clear();
    // The first read covers at most the longest possible header: with 4 columns, 9 + 45 = 54
    // bytes, or less if the payload is shorter.
    const uint64_t head = std::min<uint64_t>(length, 9 + 9 * uint64_t(std::max(layout_.columnCount, 0) + 1));
    CellPayload::Status status = cell.Read(0, head, gathered_);
    if (status == CellPayload::Status::Ok) {
      const uint64_t extent = RecordExtent(
          ByteView(reinterpret_cast<const uint8_t*>(gathered_.data()), gathered_.size()), length, layout_.columnCount);
      // The second read appends up to the record's extent, and its status replaces the first.
      if (extent > gathered_.size()) status = cell.Read(gathered_.size(), extent - gathered_.size(), gathered_);
    }
    result = DecodeRecord(ByteView(reinterpret_cast<const uint8_t*>(gathered_.data()), gathered_.size()),
                          EndOf(status), layout_, target, clean, length);
  }
  // A whole record with fewer fields than its table was written before
  // columns were added: those read as their defaults.
  const std::vector<RecoveredValue>& missing = options_.missingFields;
  // Defaults apply only to a complete record whose every field was set. A record of 2 fields with
  // 4 defaults takes defaults for entries 2 and 3, skipping any that are Missing.
  if (result.cut == PayloadEnd::Complete && result.fields < missing.size() && result.filled == result.fields) {
    for (size_t k = result.fields; k < missing.size() && k < target.values.size(); ++k) {
      if (missing[k].kind == RecoveredValue::Kind::Missing) continue;
      target.values[k] = missing[k];
      result.filled = k + 1;
    }
  }
  // Swapping moves values without copying, but leaves decoded_ shuffled, which is why clean is
  // SIZE_MAX in this mode.
  if (!options_.fieldOrder.empty()) {
    row_.rowid = decoded_.rowid;
    row_.values.resize(static_cast<size_t>(options_.columnCount));
    for (size_t k = 0; k < decoded_.values.size() && k < firstField_.size(); ++k)
      if (firstField_[k]) std::swap(row_.values[static_cast<size_t>(options_.fieldOrder[k])], decoded_.values[k]);
    for (int c : unnamed_) row_.values[static_cast<size_t>(c)] = RecoveredValue::Null();
  }
  // filled_ is kept as the next call's clean count.
  filled_ = result.filled;
  out.cut = result.cut;
  out.hasBlob = result.hasBlob;
  // In table order the record's own count of values no longer says which
  // entries it set.
  out.filled = options_.fieldOrder.empty() ? filled_ : row_.values.size();
  // The pointer refers to a member, valid only until the next Read.
  out.row = &row_;
  if (options_.lostAndFound) {
    FoundAt at;
    at.root = foundRoot;
    at.page = pageNumber;
    at.fields = static_cast<int>(result.fields);
    at.hasRowid = kind == CellKind::TableLeaf;
    at.rowid = row_.rowid;
    PrefixFoundAt(at, row_, prefixed_);
    out.row = &prefixed_;
    // In lost-and-found mode the row handed out is prefixed_, and the filled count grows by
    // kLostAndFoundBookkeeping.
    out.filled += kLostAndFoundBookkeeping;
  }
  return out;
}

// ---- LocatedRows ----

namespace {
// A later re-read must not consult the skip list, the value budget or page shares, and never runs
// in insert mode.
RowRecoveryOptions DecodingOnly(RowRecoveryOptions options) {
  options.skipPages = nullptr;
  options.values = nullptr;
  options.shares = nullptr;
  options.insertMode = false;
  return options;
}
}  // namespace

LocatedRows::LocatedRows(Reader& reader, const PageGeometry& geometry, const RowRecoveryOptions& options)
    : reader_(reader), decoder_(reader, geometry, DecodingOnly(options), nullptr) {}

bool LocatedRows::ReadRow(const RowLocation& at, RecordRow& row) {
  const PageGeometry& g = decoder_.geometry();
  // A location naming a page outside the file gives no row.
  if (!g.IsPage(at.page)) return false;
  const ByteView bytes = PageBytes(reader_, g, at.page, page_);
  // A viewEnd of 0 means the whole page is viewed.
  const ByteView view = at.viewEnd != 0 ? bytes.Sub(0, at.viewEnd) : bytes;
  const CellRowDecoder::Result result =
      decoder_.Read(at.page, view, at.cellOffset, at.cellSize, static_cast<CellKind>(at.kind), at.root);
  if (result.row == nullptr) return false;
  const std::vector<RecoveredValue>& values = result.row->values;
  size_t n = std::min(result.filled, values.size());
  while (n > 0 && values[n - 1].kind == RecoveredValue::Kind::Missing) --n;
  row.assign(values.begin(), values.begin() + static_cast<long>(n));
  return true;
}

// ---- RowEmitter ----

RowEmitter::RowEmitter(sqlite_ver3& parser, const PageGeometry& geometry, const RowRecoveryOptions& options,
                       const RowWalkTarget& target)
    : parser_(parser),
      session_(*parser.owner),
      target_(target),
      options_(options),
      claims_(geometry.pageCount),
      decoder_(*parser.owner->reader, geometry, options, &claims_) {
  // A budget sized from the file is used when the options bring none.
  ownBudget_.Reset(geometry.fileSize, kValueShare, kValueFloor);
  if (options_.values == nullptr) options_.values = &ownBudget_;
  // A window's list keeps where the rows are and reads them when shown.
  if (!options_.insertMode && target_.rows.WantsLocations()) {
    target_.rows.SetRowSource(std::make_shared<LocatedRows>(*parser.owner->reader, geometry, options));
    locate_ = true;
  }
}

bool RowEmitter::StopRequested() {
  if (!target_.stop) return false;
  // Progress is told that the walk stopped before true is returned.
  target_.progress.Stopped();
  return true;
}

bool RowEmitter::TakePage(uint32_t page) {
  const std::vector<uint32_t>* skip = options_.skipPages;
  // The skip list must be sorted for binary_search.
  if (skip != nullptr && std::binary_search(skip->begin(), skip->end(), page)) return false;
  // Pages that page shares refuse are reported once per emitter.
  if (options_.shares == nullptr || options_.shares->Take(page, options_.table)) return true;
  if (!sharesReported_)
    session_.AddLogLine(Format("Page %u gave rows to %u other tables already; this table skips such pages", page,
                               unsigned{kPageShareLimit}));
  sharesReported_ = true;
  return false;
}

void RowEmitter::CountCell() { target_.progress.Advance(); }

bool RowEmitter::Cell(uint32_t pageNumber, const ByteView& page, uint16_t cellOffset, uint32_t cellSize,
                      CellKind kind) {
  CountCell();
  const CellRowDecoder::Result result = decoder_.Read(pageNumber, page, cellOffset, cellSize, kind, foundRoot_);
  // A cell that yields no row still counts as handled, and the walk continues.
  if (result.row == nullptr) return true;
  if (result.cut == PayloadEnd::CellContent) session_.ShowMessage(kCellContentBox);
  if (result.cut == PayloadEnd::Reading) session_.ShowMessage(kReadingBox);
  // The blob flag is set for the row being written and cleared in HandOver once the row is
  // written.
  parser_.rowHasBlob = result.hasBlob;
  RowLocation location;
  if (locate_) {
    location.page = pageNumber;
    location.root = foundRoot_;
    location.cellSize = cellSize;
    location.kind = static_cast<uint32_t>(kind);
    location.cellOffset = cellOffset;
    // A page of 65536 bytes or more cannot fit in 16 bits, so it gets 0, which makes the re-read
    // view the whole page.
    location.viewEnd = page.size() < 65536 ? static_cast<uint16_t>(page.size()) : 0;
  }
  return HandOver(*result.row, result.filled, location);
}

void RowEmitter::LogMended(uint32_t page, uint32_t found, uint32_t dropped) {
  session_.AddLogLine(Format("Page %u: %u damaged cell pointers were left out and %u cells that no pointer "
                             "names were read from its content area",
                             page, dropped, found));
}

bool RowEmitter::HandOver(const RecoveredRow& row, size_t filled, const RowLocation& location) {
  // Only the entries the record set are counted.
  filled = std::min(filled, row.values.size());
  // Each row costs its value bytes and a little for itself.
  uint64_t cost = 16;
  for (size_t k = 0; k < filled; ++k) cost += row.values[k].bytes.size();
  // An exhausted budget shows the message and returns false, which ends the walk for this table.
  if (!options_.values->Spend(cost)) {
    session_.ShowMessage(kBudgetBox);
    return false;
  }
  // The entries after the first `filled` are Missing (see DecodeResult).
  if (locate_)
    target_.rows.WriteLocation(location);
  else
    target_.rows.WriteRow(row);
  parser_.rowHasBlob = false;
  return true;
}

// ---- rowid tables ----

RowRecovery::RowRecovery(sqlite_ver3& parser, const PageGeometry& geometry, const Options& options,
                         const RowWalkTarget& target)
    : TableTreeWalk(*parser.owner->reader, geometry, parser.pageHeaders), emitter_(parser, geometry, options, target) {}

bool RowRecovery::StopRequested() { return emitter_.StopRequested(); }

// Any child outside the file shows the same corruption message.
void RowRecovery::PageOutsideFile(int64_t) { emitter_.session().ShowMessage(kCorruptedBox); }

void RowRecovery::PageSeenBefore(uint32_t page) {
  emitter_.session().AddLogLine(Format("Page %u of the table is reached a second time; it is read once", page));
}

bool RowRecovery::Leaf(uint32_t page, const PageHeader& header) {
  const ByteView bytes = PageBytes(reader_, geometry_, page, page_);
  // Reading the cells may leave out damaged pointers or find unnamed cells, both of which are
  // logged.
  const PageCells cells = ReadPageCells(bytes, page, header, geometry_, CellKind::TableLeaf);
  if (cells.found != 0 || cells.dropped != 0) emitter_.LogMended(page, cells.found, cells.dropped);
  const CellBounds bounds = BoundCells(bytes, geometry_, cells.offsets);
  RecoverySession& session = emitter_.session();
  if (bounds.repeats != 0)
    session.AddLogLine(Format("Page %u names %u of its cells more than once; each cell is read once", page,
                              bounds.repeats));
  if (bounds.nested)
    session.AddLogLine(Format("The cells of page %u lie inside one another; each is read up to the next one", page));
  for (size_t i = 0; i < cells.offsets.size(); ++i) {
    if (StopRequested()) return false;
    if (bounds.repeat[i]) {
      // A repeated cell is counted for progress but not decoded a second time.
      emitter_.CountCell();
      continue;
    }
    // bounds.end keeps a cell from reading into the cell that follows it; 0 leaves the whole page.
    const ByteView cell = bounds.end[i] != 0 ? bytes.Sub(0, bounds.end[i]) : bytes;
    // False from the emitter, on an exhausted budget, stops the walk.
    if (!emitter_.Cell(page, cell, cells.offsets[i], cells.sizes[i], CellKind::TableLeaf)) return false;
  }
  return true;
}

// Each page passes through the skip list and page shares before the walk reads it.
bool RowRecovery::EnterPage(uint32_t page) { return emitter_.TakePage(page); }

void RowRecovery::CellsMended(uint32_t page, const PageCells& cells) {
  emitter_.LogMended(page, cells.found, cells.dropped);
}

void RowRecovery::ChildMended(uint32_t parent, int64_t child, uint32_t replacement) {
  emitter_.session().AddLogLine(Format("Page %u names page %lld as a child, whose rows do not belong there; page %u, "
                                       "whose number differs by one bit, fits and is read instead",
                                       parent, static_cast<long long>(child), replacement));
}

// ---- WITHOUT ROWID tables ----

IndexRowRecovery::IndexRowRecovery(sqlite_ver3& parser, const PageGeometry& geometry,
                                   const RowRecoveryOptions& options, const RowWalkTarget& target)
    : IndexTreeWalk(*parser.owner->reader, geometry, parser.pageHeaders),
      emitter_(parser, geometry, options, target) {}

bool IndexRowRecovery::StopRequested() { return emitter_.StopRequested(); }

void IndexRowRecovery::PageOutsideFile(int64_t) { emitter_.session().ShowMessage(kCorruptedBox); }

void IndexRowRecovery::PageSeenBefore(uint32_t page) {
  emitter_.session().AddLogLine(Format("Page %u of the table is reached a second time; it is read once", page));
}

void IndexRowRecovery::CellsMended(uint32_t page, const IndexPageCells& cells) {
  emitter_.LogMended(page, cells.found, cells.dropped);
}

bool IndexRowRecovery::Entry(const IndexPageCells& page, size_t cell) {
  // Both interior and leaf cells of a WITHOUT ROWID tree hold rows, so each entry is decoded with
  // its own kind.
  return emitter_.Cell(page.page, page.bytes, page.offsets[cell], page.sizes[cell],
                       page.interior ? CellKind::IndexInterior : CellKind::IndexLeaf);
}

}  // namespace veltrane
