/*
 * Keeps carved records in a temporary spill file and plays them back either all at once or one
 * table at a time. Each record starts with a 12-byte head, followed by a body written in field
 * order. Records of the same table are chained through the head's next field. first_ and last_
 * hold each table's chain ends as file offsets plus one, so the body of the file is never
 * rescanned. The expected order of calls is Open, then Carved for each record, then Finish, and
 * only then Read.
 */
#include "sqlite3/carved_spool.h"

#include <cstdlib>
#include <cstring>

#include "sqlite3/carver.h"

namespace veltrane {

namespace {

constexpr size_t kRecordHead = 12;  // next (8), length (4)

template <typename T>
void Put(std::string& out, T value) {
  // Copies the value's bytes in host order; Fields reads them back with memcpy in the same order.
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads the fields of a record body in order; ok turns false at the first
// that reaches past its end.
class Fields {
 public:
  explicit Fields(const std::string& bytes) : bytes_(bytes) {}
  template <typename T>
  T Take() {
    T value{};
    // This never underflows because at_ never passes the size. On a shortfall at_ jumps to the
    // end, so every later Take also fails.
    if (sizeof value > bytes_.size() - at_) {
      ok_ = false;
      at_ = bytes_.size();
      return value;
    }
    std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  std::string TakeBytes(uint64_t count) {
    if (count > bytes_.size() - at_) {
      ok_ = false;
      at_ = bytes_.size();
      return {};
    }
    std::string out = bytes_.substr(at_, static_cast<size_t>(count));
    at_ += static_cast<size_t>(count);
    return out;
  }
  bool good() const { return ok_; }
  // Every field read, and nothing left over.
  bool done() const { return ok_ && at_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

bool CarvedSpool::Open() {
  const char* tmp = std::getenv("TMPDIR");
  // When TMPDIR is set and non-empty it comes first in the folder list, with /tmp after it.
  failed_ = !file_.Create({tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", "/tmp"});
  return !failed_;
}

bool CarvedSpool::Carved(const CarvedRecord& r) {
  // An unknown table returns false but leaves failed_ untouched, so later records are still
  // written.
  if (failed_ || r.table < 0 || static_cast<size_t>(r.table) >= first_.size()) return false;
  std::string& out = scratch_;
  // The head starts as zeros: next stays 0 until this table's following record patches it, and the
  // length is filled in below once the body is built.
  out.assign(kRecordHead, '\0');
  Put<int32_t>(out, r.table);
  Put<uint8_t>(out, static_cast<uint8_t>(r.source));
  Put<uint32_t>(out, r.page);
  Put<uint64_t>(out, r.offset);
  Put<uint32_t>(out, r.commit);
  Put<uint32_t>(out, r.frame);
  Put<uint8_t>(out, r.complete ? 1 : 0);
  Put<uint8_t>(out, r.rowidKnown ? 1 : 0);
  Put<int64_t>(out, r.rowid);
  Put<uint8_t>(out, static_cast<uint8_t>(r.state));
  Put<int64_t>(out, r.row.rowid);
  Put<uint32_t>(out, static_cast<uint32_t>(r.row.values.size()));
  for (const RecoveredValue& v : r.row.values) {
    Put<uint8_t>(out, static_cast<uint8_t>(v.kind));
    switch (v.kind) {
      case RecoveredValue::Kind::Integer: Put<int64_t>(out, v.integer); break;
      case RecoveredValue::Kind::Real: Put<double>(out, v.real); break;
      case RecoveredValue::Kind::Text:
      case RecoveredValue::Kind::Blob:
        Put<uint64_t>(out, v.bytes.size());
        out += v.bytes;
        break;
      case RecoveredValue::Kind::Null:
      case RecoveredValue::Kind::Missing: break;
    }
  }
  const uint64_t length = out.size() - kRecordHead;
  // A body too long for the 4-byte length is refused, but failed_ is left untouched.
  if (length > UINT32_MAX) return false;
  const uint32_t length32 = static_cast<uint32_t>(length);
  std::memcpy(out.data() + 8, &length32, sizeof length32);

  const uint64_t at = file_.size();
  const size_t k = static_cast<size_t>(r.table);
  // The table's last record points here.
  const uint64_t here = at + 1;
  // Returns false and sets failed_, so every later call is refused.
  if (last_[k] != 0 && !file_.WriteAt(last_[k] - 1, &here, sizeof here)) return !(failed_ = true);
  if (!file_.Append(out.data(), out.size())) return !(failed_ = true);
  if (first_[k] == 0) first_[k] = here;
  last_[k] = here;
  return true;
}

bool CarvedSpool::Finish() {
  if (!failed_ && !file_.Flush()) failed_ = true;
  return !failed_;
}

bool CarvedSpool::ReadRecord(uint64_t offset, CarvedRecord& r, uint64_t& next, uint64_t& end) {
  uint8_t head[kRecordHead];
  if (!file_.ReadAt(offset, head, sizeof head)) return false;
  uint32_t length = 0;
  std::memcpy(&next, head, sizeof next);
  std::memcpy(&length, head + 8, sizeof length);
  scratch_.resize(length);
  if (!file_.ReadAt(offset + kRecordHead, scratch_.data(), length)) return false;
  end = offset + kRecordHead + length;
  Fields f(scratch_);
  r.table = f.Take<int32_t>();
  r.source = static_cast<CarveSource>(f.Take<uint8_t>());
  r.page = f.Take<uint32_t>();
  r.offset = f.Take<uint64_t>();
  r.commit = f.Take<uint32_t>();
  r.frame = f.Take<uint32_t>();
  r.complete = f.Take<uint8_t>() != 0;
  r.rowidKnown = f.Take<uint8_t>() != 0;
  r.rowid = f.Take<int64_t>();
  r.state = static_cast<CarvedState>(f.Take<uint8_t>());
  r.row.rowid = f.Take<int64_t>();
  const uint32_t count = f.Take<uint32_t>();
  r.row.values.clear();
  // Reading stops at the first field that runs short. The count check below then fails the record.
  for (uint32_t i = 0; i < count && f.good(); ++i) {
    RecoveredValue v = RecoveredValue::Make(static_cast<RecoveredValue::Kind>(f.Take<uint8_t>()));
    switch (v.kind) {
      case RecoveredValue::Kind::Integer: v.integer = f.Take<int64_t>(); break;
      case RecoveredValue::Kind::Real: v.real = f.Take<double>(); break;
      case RecoveredValue::Kind::Text:
      case RecoveredValue::Kind::Blob: v.bytes = f.TakeBytes(f.Take<uint64_t>()); break;
      default: break;
    }
    r.row.values.push_back(std::move(v));
  }
  // done needs the body used exactly, with no trailing bytes.
  return f.done() && r.row.values.size() == count;
}

bool CarvedSpool::Read(int32_t table, CarvedRecordSink& sink, const std::atomic<bool>& stop) {
  if (failed_) return false;
  CarvedRecord record;
  uint64_t next = 0, end = 0;
  if (table == kAllTables) {
    // Records lie back to back, so each one's end is the next one's start, which gives the order
    // carved.
    for (uint64_t at = 0; at < file_.size();) {
      if (stop) return false;
      if (!ReadRecord(at, record, next, end)) return false;
      sink.Carved(record);
      at = end;
    }
    return true;
  }
  // A table outside the model has no records, which counts as success.
  if (table < 0 || static_cast<size_t>(table) >= first_.size()) return true;
  for (uint64_t at = first_[static_cast<size_t>(table)]; at != 0; at = next) {
    if (stop) return false;
    // Takes the one back off to turn the stored offset into a file offset.
    if (!ReadRecord(at - 1, record, next, end)) return false;
    sink.Carved(record);
  }
  return true;
}

}  // namespace veltrane
