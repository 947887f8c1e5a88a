// The records of one carve of a file, kept table by table in an unnamed
// temporary file, so that the pages are carved once for the whole file
// however many tables are read afterwards (the scan carves; show, export,
// save and dump read a table's records back from here).
//
// Each record, appended in the order carved:
//
//   bytes  field
//   -----  --------------------------------------------------------------
//   8      where the next record of its table starts, plus 1 (0: none)
//   4      n, the bytes that follow
//   n      table (4), source (1), page (4), offset (8), commit (4),
//          frame (4), complete (1), rowidKnown (1), rowid (8), state (1),
//          the row's rowid (8), its value count (4), then each value: its
//          kind (1) and an integer or real (8) or a length (8) and bytes
//
// Memory: a record and two offsets per table.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/carved_records.h"
#include "core/spill_file.h"

namespace veltrane {

class CarvedSpool : public CarvedRecordSink {
 public:
  // tables: how many tables the model lists (records name them by position).
  explicit CarvedSpool(size_t tables) : first_(tables, 0), last_(tables, 0) {}

  // Makes the file in the temporary folder ($TMPDIR, else /tmp), never
  // beside the source; false when none can be made.
  bool Open();
  // Appends the record; false (and every later call too) when the file
  // could not be written.
  bool Carved(const CarvedRecord& record) override;
  // Makes what was appended readable; false when writing failed.
  bool Finish();

  // Hands the records of table k (kAllTables: of every table, in the order
  // carved) to sink; false when stop ended it or a read failed.
  bool Read(int32_t table, CarvedRecordSink& sink, const std::atomic<bool>& stop);

  uint64_t bytes() const { return file_.size(); }
  // The errno of the first failure of the file, 0 when none.
  int error() const { return file_.error(); }

 private:
  // Reads the record at offset into record and where its table's next
  // record starts (plus 1); the record's own end in end.
  bool ReadRecord(uint64_t offset, CarvedRecord& record, uint64_t& next, uint64_t& end);

  SpillFile file_;
  std::vector<uint64_t> first_, last_;  // per table: its first and last record, plus 1 (0: none)
  std::string scratch_;
  bool failed_ = false;
};

}  // namespace veltrane
