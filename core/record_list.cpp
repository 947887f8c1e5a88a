#include "core/record_list.h"

#include <algorithm>
#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace veltrane {

// A packed row, all numbers in host order:
//
//   | part         | bytes     | meaning                                          |
//   |--------------|-----------|--------------------------------------------------|
//   | cell count n | 4         |                                                  |
//   | ends         | 4 x n     | where each cell's payload ends, from the payloads' start |
//   | kinds        | n         | RecoveredValue::Kind of each cell                |
//   | payloads     | the rest  | integer and real: their 8 bytes; text and blob: their bytes; NULL and missing: none |

namespace {

using Kind = RecoveredValue::Kind;

uint32_t LoadU32(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

size_t PayloadSize(const RecordCell& c) {
  switch (c.kind) {
    case Kind::Integer:
    case Kind::Real:
      return 8;
    case Kind::Text:
    case Kind::Blob:
      return c.bytes.size();
    default:
      return 0;
  }
}

// Rows read per lock while a column is sorted.
constexpr size_t kSortChunk = 4096;

}  // namespace

std::string RecordList::Pack(RecordCells row, const std::vector<bool>& realColumns) {
  const size_t n = row.size();
  const size_t header = 4 + 5 * n;
  size_t total = header;
  for (const RecordCell& c : row) total += PayloadSize(c);
  std::string out(total, '\0');
  const auto count = static_cast<uint32_t>(n);
  std::memcpy(out.data(), &count, 4);
  uint32_t end = 0;
  char* payload = out.data() + header;
  for (size_t i = 0; i < n; ++i) {
    const RecordCell& c = row[i];
    if (c.kind == Kind::Integer && i < realColumns.size() && realColumns[i]) {
      const auto real = static_cast<double>(c.integer);
      out[4 + 4 * n + i] = static_cast<char>(Kind::Real);
      std::memcpy(payload + end, &real, 8);
      end += 8;
      std::memcpy(out.data() + 4 + 4 * i, &end, 4);
      continue;
    }
    out[4 + 4 * n + i] = static_cast<char>(c.kind);
    if (c.kind == Kind::Integer) std::memcpy(payload + end, &c.integer, 8);
    if (c.kind == Kind::Real) std::memcpy(payload + end, &c.real, 8);
    if (c.kind == Kind::Text || c.kind == Kind::Blob) std::memcpy(payload + end, c.bytes.data(), c.bytes.size());
    end += static_cast<uint32_t>(PayloadSize(c));
    std::memcpy(out.data() + 4 + 4 * i, &end, 4);
  }
  return out;
}

ValueRef RecordList::CellRef(const std::string& packed, size_t column) {
  ValueRef cell;
  if (packed.size() < 4) return cell;
  const uint32_t n = LoadU32(packed, 0);
  if (column >= n) return cell;
  const size_t payloads = 4 + 5 * size_t{n};
  const uint32_t end = LoadU32(packed, 4 + 4 * column);
  const uint32_t begin = column == 0 ? 0 : LoadU32(packed, 4 * column);
  cell.kind = static_cast<Kind>(packed[4 + 4 * n + column]);
  const char* at = packed.data() + payloads + begin;
  if (cell.kind == Kind::Integer) std::memcpy(&cell.integer, at, 8);
  if (cell.kind == Kind::Real) std::memcpy(&cell.real, at, 8);
  if (cell.kind == Kind::Text || cell.kind == Kind::Blob) cell.bytes = std::string_view(at, end - begin);
  return cell;
}

namespace {
RecordCell Own(const ValueRef& v) {
  RecordCell cell = RecordCell::Make(v.kind);
  cell.integer = v.integer;
  cell.real = v.real;
  cell.bytes.assign(v.bytes);
  return cell;
}
}  // namespace

RecordRow RecordList::Unpack(const std::string& packed) {
  RecordRow row;
  const uint32_t n = packed.size() >= 4 ? LoadU32(packed, 0) : 0;
  row.reserve(n);
  for (uint32_t c = 0; c < n; ++c) row.push_back(Own(CellRef(packed, c)));
  return row;
}

void RecordList::SetListener(RecordListListener* listener) {
  std::lock_guard lock(mutex_);
  listener_ = listener;
}

void RecordList::Notify(const RecordListChange& change) {
  RecordListListener* listener;
  {
    std::lock_guard lock(mutex_);
    listener = listener_;
  }
  if (listener) listener->RecordListChanged(change);
}

void RecordList::InsertColumn(size_t position, const std::string& heading) {
  {
    std::lock_guard lock(mutex_);
    if (position > headings_.size()) position = headings_.size();
    headings_.insert(headings_.begin() + static_cast<long>(position), heading);
  }
  Notify({RecordListChange::Kind::ColumnInserted, position});
}

void RecordList::RemoveColumn(size_t position) {
  {
    std::lock_guard lock(mutex_);
    if (position >= headings_.size()) return;
    headings_.erase(headings_.begin() + static_cast<long>(position));
  }
  Notify({RecordListChange::Kind::ColumnRemoved, position});
}

size_t RecordList::ColumnCount() const {
  std::lock_guard lock(mutex_);
  return headings_.size();
}

std::string RecordList::ColumnHeading(size_t position) const {
  std::lock_guard lock(mutex_);
  return position < headings_.size() ? headings_[position] : std::string();
}

std::vector<std::string> RecordList::ColumnHeadings() const {
  std::lock_guard lock(mutex_);
  return headings_;
}

void RecordList::DropRowsLocked() {
  const bool many = rows_.size() + locationCount_ >= kGiveBackRows;
  rows_.clear();
  rows_.shrink_to_fit();
  source_.reset();
  locations_.clear();
  locations_.shrink_to_fit();
  locationCount_ = 0;
  cache_.clear();
  cacheBytes_ = 0;
  if (many) GiveBackFreedMemory();
}

const std::string& RecordList::PackedRow(size_t row) const {
  if (!source_) return rows_[row];
  const size_t block = row / kBlockRows;
  CachedBlock& cached = cache_[block];
  cached.used = ++useClock_;
  // A block read before more rows arrived is completed.
  const size_t first = block * kBlockRows;
  const size_t end = std::min(locationCount_, first + kBlockRows);
  RecordRow cells;
  while (first + cached.rows.size() < end) {
    const size_t r = first + cached.rows.size();
    cells.clear();
    if (!source_->ReadRow(locations_[r / kLocationChunk][r % kLocationChunk], cells)) cells.clear();
    cached.rows.push_back(Pack(cells, realColumns_));
    cached.bytes += cached.rows.back().size() + sizeof(std::string);
    cacheBytes_ += cached.rows.back().size() + sizeof(std::string);
  }
  // The blocks used longest ago go, the one in use stays.
  while (cacheBytes_ > kCacheBytes && cache_.size() > 1) {
    auto oldest = cache_.end();
    for (auto it = cache_.begin(); it != cache_.end(); ++it)
      if (it->first != block && (oldest == cache_.end() || it->second.used < oldest->second.used)) oldest = it;
    cacheBytes_ -= oldest->second.bytes;
    cache_.erase(oldest);
  }
  return cache_[block].rows[row - first];
}

void RecordList::SetOnDemand(bool onDemand) {
  std::lock_guard lock(mutex_);
  onDemand_ = onDemand;
}

bool RecordList::OnDemandWanted() const {
  std::lock_guard lock(mutex_);
  return onDemand_ && keepRows_ && !tap_;
}

void RecordList::SetRowSource(std::shared_ptr<RowSource> source) {
  {
    std::lock_guard lock(mutex_);
    std::vector<bool> real = std::move(realColumns_);
    DropRowsLocked();
    realColumns_ = std::move(real);
    source_ = std::move(source);
  }
  Notify({RecordListChange::Kind::RowsCleared});
}

size_t RecordList::AppendLocation(const RowLocation& location) {
  size_t index;
  {
    std::lock_guard lock(mutex_);
    if (!source_) return SIZE_MAX;
    index = locationCount_;
    if (index % kLocationChunk == 0) locations_.push_back(std::make_unique<RowLocation[]>(kLocationChunk));
    locations_.back()[index % kLocationChunk] = location;
    ++locationCount_;
  }
  Notify({RecordListChange::Kind::RowsAdded, index, 1});
  return index;
}

size_t RecordList::RowBytes() const {
  std::lock_guard lock(mutex_);
  size_t bytes = rows_.capacity() * sizeof(std::string) + cacheBytes_ +
                 locations_.size() * kLocationChunk * sizeof(RowLocation);
  for (const std::string& row : rows_) bytes += row.capacity() > 15 ? row.capacity() + 1 : 0;
  return bytes;
}

void RecordList::Reset() {
  {
    std::lock_guard lock(mutex_);
    headings_.clear();
    DropRowsLocked();
    realColumns_.clear();
    text_.clear();
    listVisible_ = false;
  }
  Notify({RecordListChange::Kind::RowsCleared});
  Notify({RecordListChange::Kind::ViewChanged});
}

void RecordList::SetRealColumns(std::vector<bool> columns) {
  std::lock_guard lock(mutex_);
  realColumns_ = std::move(columns);
}

void RecordList::ClearRows() {
  {
    std::lock_guard lock(mutex_);
    DropRowsLocked();
    realColumns_.clear();
  }
  Notify({RecordListChange::Kind::RowsCleared});
}

size_t RecordList::AppendRow(RecordCells row) { return InsertRow(SIZE_MAX, row); }

size_t RecordList::InsertRow(size_t index, RecordCells row) {
  std::function<void(RecordCells)> tap;
  bool stored = false;
  {
    std::lock_guard lock(mutex_);
    tap = tap_;
    if (index > rows_.size()) index = rows_.size();
    // A list read on demand takes its rows by location only.
    if (keepRows_ && !source_) {
      rows_.insert(rows_.begin() + static_cast<long>(index), Pack(row, realColumns_));
      stored = true;
    }
  }
  if (tap) tap(row);
  if (stored) Notify({RecordListChange::Kind::RowsAdded, index, 1});
  return index;
}

void RecordList::SetCell(size_t row, size_t column, const RecordCell& value) {
  {
    std::lock_guard lock(mutex_);
    if (row >= rows_.size() || source_) return;  // a row read on demand is as the file has it
    RecordRow cells = Unpack(rows_[row]);
    if (column >= cells.size()) cells.resize(column + 1);
    cells[column] = value;
    rows_[row] = Pack(cells, realColumns_);
  }
  Notify({RecordListChange::Kind::RowChanged, row, 1});
}

size_t RecordList::RowCount() const {
  std::lock_guard lock(mutex_);
  return RowCountLocked();
}

RecordCell RecordList::Cell(size_t row, size_t column) const {
  std::lock_guard lock(mutex_);
  if (row >= RowCountLocked()) return {};
  return Own(CellRef(PackedRow(row), column));
}

CellDisplay RecordList::Display(size_t row, size_t column) const {
  std::lock_guard lock(mutex_);
  if (row >= RowCountLocked()) return {};
  const ValueRef cell = CellRef(PackedRow(row), column);
  return {cell.kind, CellText(cell)};
}

RecoveredValue::Kind RecordList::CellKind(size_t row, size_t column) const {
  std::lock_guard lock(mutex_);
  if (row >= RowCountLocked()) return Kind::Missing;
  return CellRef(PackedRow(row), column).kind;
}

std::string RecordList::Describe(size_t row, size_t column) const {
  std::lock_guard lock(mutex_);
  if (row >= RowCountLocked()) return {};
  return DescribeValue(CellRef(PackedRow(row), column));
}

void GiveBackFreedMemory() {
#ifdef __GLIBC__
  // A big table's rows, sort keys or order lie in blocks of the arenas of
  // the threads that made them: the allocator keeps freed blocks for later
  // unless asked to give them back.
  malloc_trim(0);
#endif
}

void ReturnBigBlocksToTheSystem() {
#ifdef __GLIBC__
  // By default the allocator raises its limits as big blocks come and go, so
  // that up to 64 MB freed by a worker (a sort's keys, a table's locations)
  // stays in that worker's arena for good. Fixed limits: blocks of 1 MB and
  // more are mapped and unmapped on their own, and free space above 1 MB at
  // the top of an arena goes back at once.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif
}

std::vector<uint32_t> RecordList::SortedOrder(size_t column, bool descending, const std::atomic<bool>& cancel) const {
  // The column's values packed one after another (the kind, then the 8
  // bytes of a number or the bytes of a text or blob): a key costs its bytes
  // and 13 more, so that a sort of millions of rows read on demand holds
  // little more than the column itself.
  std::string arena;
  std::vector<uint64_t> ends;
  for (size_t first = 0;; first += kSortChunk) {
    if (cancel.load(std::memory_order_relaxed)) return {};
    std::lock_guard lock(mutex_);
    const size_t rows = RowCountLocked();
    const size_t end = std::min(rows, first + kSortChunk);
    if (first >= end) break;
    if (ends.capacity() < rows) ends.reserve(rows);
    for (size_t r = first; r < end; ++r) {
      const ValueRef v = CellRef(PackedRow(r), column);
      arena.push_back(static_cast<char>(v.kind));
      if (v.kind == Kind::Integer) arena.append(reinterpret_cast<const char*>(&v.integer), 8);
      if (v.kind == Kind::Real) arena.append(reinterpret_cast<const char*>(&v.real), 8);
      if (v.kind == Kind::Text || v.kind == Kind::Blob) arena.append(v.bytes);
      ends.push_back(arena.size());
    }
    // Room for the rest at the size of the rows so far, rather than doubling.
    if (first == 0 && rows > end) arena.reserve(arena.size() / end * rows + arena.size());
  }
  auto key = [&arena, &ends](uint32_t i) {
    const size_t begin = i == 0 ? 0 : ends[i - 1];
    ValueRef v;
    v.kind = static_cast<Kind>(arena[begin]);
    const char* at = arena.data() + begin + 1;
    if (v.kind == Kind::Integer) std::memcpy(&v.integer, at, 8);
    if (v.kind == Kind::Real) std::memcpy(&v.real, at, 8);
    if (v.kind == Kind::Text || v.kind == Kind::Blob) v.bytes = std::string_view(at, ends[i] - begin - 1);
    return v;
  };
  const size_t n = ends.size();
  std::vector<uint32_t> keys(n);
  for (size_t i = 0; i < n; ++i) keys[i] = static_cast<uint32_t>(i);
  auto before = [descending, &key](uint32_t a, uint32_t b) {
    const int c = CompareValues(key(a), key(b));
    return descending ? c > 0 : c < 0;
  };
  // Sorted in runs, then merged pairwise, so that a cancel is seen between steps.
  for (size_t first = 0; first < n; first += 8 * kSortChunk) {
    if (cancel.load(std::memory_order_relaxed)) return {};
    std::stable_sort(keys.begin() + static_cast<long>(first),
                     keys.begin() + static_cast<long>(std::min(n, first + 8 * kSortChunk)), before);
  }
  for (size_t run = 8 * kSortChunk; run < n; run *= 2) {
    for (size_t first = 0; first + run < n; first += 2 * run) {
      if (cancel.load(std::memory_order_relaxed)) return {};
      std::inplace_merge(keys.begin() + static_cast<long>(first), keys.begin() + static_cast<long>(first + run),
                         keys.begin() + static_cast<long>(std::min(n, first + 2 * run)), before);
    }
  }
  return keys;
}

RecordRow RecordList::Row(size_t row) const {
  std::lock_guard lock(mutex_);
  if (row >= RowCountLocked()) return {};
  RecordRow cells = Unpack(PackedRow(row));
  if (cells.size() < headings_.size()) cells.resize(headings_.size());
  return cells;
}

void RecordList::SetKeepRows(bool keep) {
  std::lock_guard lock(mutex_);
  keepRows_ = keep;
}

void RecordList::SetRowTap(std::function<void(RecordCells)> tap) {
  std::lock_guard lock(mutex_);
  tap_ = std::move(tap);
}

void RecordList::SetText(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    text_ = text;
  }
  Notify({RecordListChange::Kind::TextChanged});
}

std::string RecordList::Text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void RecordList::ShowList(bool showList) {
  {
    std::lock_guard lock(mutex_);
    listVisible_ = showList;
  }
  Notify({RecordListChange::Kind::ViewChanged});
}

bool RecordList::ListVisible() const {
  std::lock_guard lock(mutex_);
  return listVisible_;
}

}  // namespace veltrane
