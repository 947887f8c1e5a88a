#include "core/carved_records.h"

#include "core/text.h"

namespace veltrane {

const char* CarveSourceName(CarveSource source) {
  switch (source) {
    case CarveSource::Freeblock: return "freeblock";
    case CarveSource::Unallocated: return "unallocated";
    case CarveSource::Freelist: return "freelist";
    case CarveSource::BeyondEnd: return "beyond-end";
    case CarveSource::OverflowTail: return "overflow";
    case CarveSource::Wal: return "wal";
    case CarveSource::Journal: return "journal";
  }
  return "unallocated";
}

uint64_t CarveTally::Total() const {
  uint64_t n = 0;
  for (const auto& [table, count] : records) n += count;
  return n;
}

uint64_t CarveTally::Of(int32_t table) const {
  const auto it = records.find(table);
  return it == records.end() ? 0 : it->second;
}

std::vector<std::string> ProvenanceColumnNames(const std::vector<std::string>& tableColumns) {
  std::vector<std::string> names;
  for (const char* base : kProvenanceColumns) {
    std::string name = base;
    for (bool clash = true; clash;) {
      clash = false;
      for (const std::string& c : tableColumns)
        if (EqualsIgnoreCaseAscii(c, name)) clash = true;
      if (clash) name.insert(0, "_");
    }
    names.push_back(std::move(name));
  }
  return names;
}

std::string DeletedTableName(const std::string& table) { return table + "__deleted"; }

RecoveredRow DeletedTableRow(const CarvedRecord& r) {
  RecoveredRow out;
  out.rowid = r.rowid;
  out.values.reserve(kProvenanceCount + r.row.values.size());
  out.values.push_back(RecoveredValue::Text(CarveSourceName(r.source)));
  out.values.push_back(RecoveredValue::Int(r.page));
  out.values.push_back(RecoveredValue::Int(static_cast<int64_t>(r.offset)));
  // A WAL record of commit 0 is the database file's own copy of a page the
  // WAL replaced: older than every commit of the log.
  out.values.push_back(r.commit != 0 || r.source == CarveSource::Wal ? RecoveredValue::Int(r.commit)
                                                                     : RecoveredValue::Null());
  out.values.push_back(r.frame != 0 ? RecoveredValue::Int(r.frame) : RecoveredValue::Null());
  out.values.push_back(RecoveredValue::Int(r.complete ? 1 : 0));
  out.values.push_back(r.rowidKnown ? RecoveredValue::Int(r.rowid) : RecoveredValue::Null());
  out.values.push_back(RecoveredValue::Text(r.state == CarvedState::Deleted ? "deleted" : "older version"));
  out.values.insert(out.values.end(), r.row.values.begin(), r.row.values.end());
  return out;
}

}  // namespace veltrane
