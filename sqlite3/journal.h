// The rollback journal beside a database ("FILE-journal"): the images that
// the pages changed by an unfinished transaction had before it. Putting them
// back, and cutting the database to its size before the transaction, gives
// the committed state, as SQLite's rollback does.
//
// A journal is one or more segments, each a header and page records. The
// header (integers big-endian) is padded with zeros to the sector size:
//
//   offset  size  field
//   ------  ----  ---------------------------------------------------------
//        0     8  magic d9 d5 05 f9 20 a1 63 d7
//        8     4  page records of this segment; 0xffffffff: as many as the
//                 rest of the file holds
//       12     4  checksum nonce of this segment's records
//       16     4  database size in pages before the transaction
//       20     4  sector size, the length of every header (first header
//                 only; a power of two from 32 to 65536)
//       24     4  page size P (first header only; 0 in journals of SQLite
//                 before 3.5.8: the database's)
//
// Page records follow their header, 4 + P + 4 bytes each:
//
//   offset  size  field
//   ------  ----  ---------------------------------------------------------
//        0     4  page number
//        4     P  the page's image before the transaction
//    4 + P     4  checksum: the segment's nonce plus the bytes of the image
//                 at P - 200, P - 400, ... (offsets above 0)
//
// The next segment's header starts at the next multiple of the sector size.
// A journal of a transaction over several databases ends with the name of
// its super-journal: a record whose page number is the lock-byte page's
// (0x40000000 / P + 1), then the name (N bytes), N, the name's checksum (the
// sum of its bytes, each read as a signed 8-bit number) and the magic; the
// last three are the file's final 16 bytes. SQLite deletes the super-journal
// when the transaction commits.
//
// When it is hot and rolled back: a journal is hot when its first byte is not
// zero (a committed journal is deleted, truncated to nothing or has its
// header zeroed) and it names no super-journal that is gone. The rollback
// reads the segments in order while their headers are valid; a record whose
// page number is 0 or the lock-byte page's, whose checksum is wrong, or that
// the file cuts short ends it; records of pages beyond the size before the
// transaction are passed over. Each page gets the image of its first record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/reader.h"

namespace veltrane {

class RecoverySession;

// One page record.
struct JournalRecord {
  uint32_t page = 0;
  uint64_t imageOffset = 0;  // offset of the page image in the journal
  uint32_t segment = 0;      // 0: the first header's records
  bool checksumValid = false;
};

// Reads the record at offset of a journal of page size pageSize whose
// segment has the checksum nonce nonce; false when the file cuts it short.
bool ReadJournalRecord(Reader& journal, uint64_t offset, uint32_t pageSize, uint32_t nonce, JournalRecord& record);

struct RollbackJournal {
  enum class Status {
    Empty,     // no bytes
    Zeroed,    // first byte zero: not hot
    NoHeader,  // no valid first header (magic, sector or page size)
    Valid      // a valid first header: hot unless its super-journal is gone
  };
  // Why the rollback ends where it does.
  enum class End {
    LastSegment,   // no further valid header
    SuperJournal,  // the record that leads the super-journal's name
    Damaged,       // a record with page number 0 or a wrong checksum
    Torn           // a record cut short by the end of the file
  };
  Status status = Status::Empty;
  End end = End::LastSegment;
  uint32_t pageSize = 0;
  uint32_t sectorSize = 0;
  uint32_t initialPages = 0;  // database size before the transaction
  uint32_t segments = 0;
  uint64_t endOffset = 0;     // where the rollback stopped reading
  // The records the rollback reads, in journal order (those beyond
  // initialPages included).
  std::vector<JournalRecord> records;
  // The super-journal named at the end (checksum valid), else empty.
  std::string superJournal;
};

// Reads a journal as SQLite's rollback does. databasePageSize stands in for
// a page-size field of 0.
RollbackJournal ReadRollbackJournal(Reader& journal, uint32_t databasePageSize);

// Page number -> offset of the image that the rollback puts back: the first
// record of each page no larger than initialPages.
std::unordered_map<uint32_t, uint64_t> OriginalPages(const RollbackJournal& journal);

// Every page image a journal holds, hot or not, for the carver (each is an
// older version of its page): the records the rollback reads; of a journal
// whose header was zeroed when its transaction committed (journal_mode
// PERSIST keeps the file), the records after its first sector, under the
// sector size (512 to 65536) for which the most of them read as pages of
// this database: a page number from 1 to maxPage and an image that begins
// as a b-tree, overflow or freelist page does.
std::vector<JournalRecord> JournalPageImages(Reader& journal, uint32_t pageSize, uint64_t maxPage);

// When session.filePath + "-journal" exists and is hot, makes the session's
// reader show the database as it was before the unfinished transaction: the
// journal's page images over the file's pages, and the size before the
// transaction. Logs what was done or why the journal is not used. The source
// and its journal are opened read-only and never changed.
void ApplyJournalFile(RecoverySession& session, uint64_t base, uint32_t pageSize);

}  // namespace veltrane
