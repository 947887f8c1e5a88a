// A temporary file for data that does not fit in the memory a job may take
// (the sorted runs of index entries that a save spills, output/bulk_table.h;
// the records a scan carved, sqlite3/carved_spool.h).
//
// The file never has a name that outlives it: it is made unnamed
// (O_TMPFILE) where the file system allows, else made and unlinked at once.
// Whatever ends the process, a failure, a stop or a kill, nothing stays
// behind; closing the descriptor gives the disk space back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltrane {

class SpillFile {
 public:
  SpillFile() = default;
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Makes the file in the first of the folders where one can be made; false
  // (error() says why) when none can.
  bool Create(const std::vector<std::string>& folders);
  bool IsOpen() const { return fd_ >= 0; }

  // Appends bytes (gathered, written a few megabytes at a time).
  bool Append(const void* data, size_t count);
  // Writes what was gathered.
  bool Flush();
  // Bytes appended so far, gathered ones included.
  uint64_t size() const { return written_ + buffer_.size(); }
  // Overwrites [offset, offset + count) of what was appended, gathered
  // bytes included; false when that is not all appended yet.
  bool WriteAt(uint64_t offset, const void* data, size_t count);
  // Cuts the file back to size bytes (a run whose writing failed).
  bool Truncate(uint64_t size);
  // Reads [offset, offset + count) of what was flushed; false when the file
  // holds less or the read failed.
  bool ReadAt(uint64_t offset, void* destination, size_t count);

  // The errno of the first failure, 0 when none.
  int error() const { return error_; }

 private:
  bool Fail(int error);

  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  uint64_t written_ = 0;
  int error_ = 0;
};

}  // namespace veltrane
