#include "core/record_list.h"

#include <algorithm>
#include <cstring>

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

void RecordList::Reset() {
  {
    std::lock_guard lock(mutex_);
    headings_.clear();
    rows_.clear();
    rows_.shrink_to_fit();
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
    rows_.clear();
    rows_.shrink_to_fit();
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
    if (keepRows_) {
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
    if (row >= rows_.size()) return;
    RecordRow cells = Unpack(rows_[row]);
    if (column >= cells.size()) cells.resize(column + 1);
    cells[column] = value;
    rows_[row] = Pack(cells, realColumns_);
  }
  Notify({RecordListChange::Kind::RowChanged, row, 1});
}

size_t RecordList::RowCount() const {
  std::lock_guard lock(mutex_);
  return rows_.size();
}

RecordCell RecordList::Cell(size_t row, size_t column) const {
  std::lock_guard lock(mutex_);
  if (row >= rows_.size()) return {};
  return Own(CellRef(rows_[row], column));
}

CellDisplay RecordList::Display(size_t row, size_t column) const {
  std::lock_guard lock(mutex_);
  if (row >= rows_.size()) return {};
  const ValueRef cell = CellRef(rows_[row], column);
  return {cell.kind, CellText(cell)};
}

RecoveredValue::Kind RecordList::CellKind(size_t row, size_t column) const {
  std::lock_guard lock(mutex_);
  if (row >= rows_.size()) return Kind::Missing;
  return CellRef(rows_[row], column).kind;
}

std::string RecordList::Describe(size_t row, size_t column) const {
  std::lock_guard lock(mutex_);
  if (row >= rows_.size()) return {};
  return DescribeValue(CellRef(rows_[row], column));
}

std::vector<uint32_t> RecordList::SortedOrder(size_t column, bool descending, const std::atomic<bool>& cancel) const {
  struct Key {
    RecordCell value;
    uint32_t row;
  };
  std::vector<Key> keys;
  for (size_t first = 0;; first += kSortChunk) {
    if (cancel.load(std::memory_order_relaxed)) return {};
    std::lock_guard lock(mutex_);
    const size_t end = std::min(rows_.size(), first + kSortChunk);
    if (first >= end) break;
    if (keys.capacity() < rows_.size()) keys.reserve(rows_.size());
    for (size_t r = first; r < end; ++r) keys.push_back({Own(CellRef(rows_[r], column)), static_cast<uint32_t>(r)});
  }
  auto before = [descending](const Key& a, const Key& b) {
    const int c = CompareValues(a.value, b.value);
    return descending ? c > 0 : c < 0;
  };
  // Sorted in runs, then merged pairwise, so that a cancel is seen between steps.
  const size_t n = keys.size();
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
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = keys[i].row;
  return order;
}

RecordRow RecordList::Row(size_t row) const {
  std::lock_guard lock(mutex_);
  if (row >= rows_.size()) return {};
  RecordRow cells = Unpack(rows_[row]);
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
