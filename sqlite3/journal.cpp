/*
 * Reads a SQLite rollback journal as SQLite's rollback does and lays its page images over the
 * database. ReadRollbackJournal checks the first header, walks each segment's records through
 * ReadJournalRecord, and records why it stopped; OriginalPages then picks the one image per page
 * the rollback restores. ApplyJournalFile opens the journal beside the source, logs why it is or
 * is not used, and wraps the session's reader in a Reader_Overlay that takes ownership of the
 * journal reader. JournalPageImages serves the carver and recovers records even from a journal
 * whose header was zeroed, by trying each sector size.
 */
#include "sqlite3/journal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "core/bytes.h"
#include "core/session.h"
#include "core/text.h"

namespace veltrane {

namespace {

constexpr uint8_t kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
// Bytes read from the first header: the fields up to the page size at offset 24, plus its 4 bytes.
constexpr uint64_t kHeaderFields = 28;
// A record count with every bit set means the records run to the end of the file.
constexpr uint32_t kNoCount = 0xffffffff;
// The page holding this byte is kLockByte / pageSize + 1; with 4096-byte pages that is 262145.
constexpr uint64_t kLockByte = 0x40000000;
// Longest super-journal name SQLite reads (its Unix path limit).
constexpr uint32_t kMaxNameLength = 512;

// A power of two has one bit set, so v & (v - 1) clears it to 0; v = 0 is excluded by lo.
bool IsPowerOfTwoIn(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi && (v & (v - 1)) == 0; }

bool HasMagic(const ByteView& bytes) { return bytes.size() >= 8 && std::memcmp(bytes.data(), kMagic, 8) == 0; }

// The name at the end of the journal when its length, checksum and magic
// hold. The checksum adds the name's bytes as the writer's char type had
// them: signed on most machines, unsigned on some (ARM).
std::string ReadSuperJournalName(Reader& journal) {
  // The last 16 bytes are the name length, its checksum and the magic, so a shorter file holds no
  // name.
  if (journal.size < 16) return {};
  uint8_t tail[16] = {};
  journal.ReadAt(journal.size - 16, tail, sizeof tail);
  const ByteView t(tail, sizeof tail);
  const uint32_t length = t.BE32(0);
  // An empty result is read by ApplyJournalFile as no super-journal.
  if (!HasMagic(t.Sub(8)) || length == 0 || length >= kMaxNameLength || length > journal.size - 16) return {};
  std::string name(length, '\0');
  journal.ReadAt(journal.size - 16 - length, name.data(), length);
  // Both sums are kept because the writer's char signedness is unknown: byte 0xc3 adds 195
  // unsigned but 0xffffffc3 (-61) signed.
  uint32_t signedSum = 0, unsignedSum = 0;
  for (char c : name) {
    signedSum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    unsignedSum += static_cast<uint8_t>(c);
  }
  const uint32_t checksum = t.BE32(4);
  if (checksum != signedSum && checksum != unsignedSum) return {};
  // Zero padding after the name is cut at the first NUL.
  return name.substr(0, name.find('\0'));
}

// True when the super-journal exists where the journal names it, or beside
// the source under its own file name (a set of files copied elsewhere). As
// for SQLite, an empty file is no super-journal.
bool SuperJournalExists(const std::string& name, const std::string& sourcePath) {
  // Anything stat finds that is not a regular file counts as existing; a regular file must also be
  // nonempty.
  auto exists = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size > 0);
  };
  if (exists(name)) return true;
  // Fallback: the name's last path part in the source's folder; with no slash in sourcePath the
  // lookup is relative to the working directory.
  const size_t slash = sourcePath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : sourcePath.substr(0, slash + 1);
  const size_t nameSlash = name.rfind('/');
  const std::string base = nameSlash == std::string::npos ? name : name.substr(nameSlash + 1);
  return !base.empty() && exists(folder + base);
}

}  // namespace

bool ReadJournalRecord(Reader& journal, uint64_t offset, uint32_t pageSize, uint32_t nonce, JournalRecord& record) {
  // Page number, image and checksum: 4 + P + 4 bytes.
  const uint64_t length = uint64_t{pageSize} + 8;
  // The comparison is written so that offset + length cannot overflow.
  if (offset > journal.size || journal.size - offset < length) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  if (journal.ReadAt(offset, bytes.data(), bytes.size()) != bytes.size()) return false;
  const ByteView r(bytes.data(), bytes.size());
  uint32_t sum = nonce;
  // The 4 skips the page number. With P = 1024 the bytes at 824, 624, 424, 224 and 24 are added;
  // 24 - 200 wraps to a huge unsigned value, which fails at < pageSize and ends the loop.
  for (uint32_t at = pageSize - 200; at > 0 && at < pageSize; at -= 200) sum += r.U8(4 + at);
  record.page = r.BE32(0);
  record.imageOffset = offset + 4;
  record.checksumValid = sum == r.BE32(4 + pageSize);
  return true;
}

RollbackJournal ReadRollbackJournal(Reader& journal, uint32_t databasePageSize) {
  RollbackJournal j;
  if (journal.size == 0) return j;
  uint8_t head[kHeaderFields] = {};
  journal.ReadAt(0, head, sizeof head);
  const ByteView h(head, sizeof head);
  // A zero first byte marks a committed transaction, so nothing more is read.
  if (h.U8(0) == 0) {
    j.status = RollbackJournal::Status::Zeroed;
    return j;
  }
  j.status = RollbackJournal::Status::NoHeader;
  const uint32_t sector = h.BE32(20);
  // A page-size field of 0 falls back to the database's page size.
  const uint32_t pageSize = h.BE32(24) != 0 ? h.BE32(24) : databasePageSize;
  // The first header, padded to the sector size, must fit in the file.
  if (!HasMagic(h) || !IsPowerOfTwoIn(sector, 32, 65536) ||
      !IsPowerOfTwoIn(pageSize, 512, 65536) || journal.size < sector)
    return j;
  j.status = RollbackJournal::Status::Valid;
  j.pageSize = pageSize;
  j.sectorSize = sector;
  j.initialPages = h.BE32(16);
  j.superJournal = ReadSuperJournalName(journal);

  const uint64_t recordLength = uint64_t{pageSize} + 8;
  const uint64_t lockPage = kLockByte / pageSize + 1;
  uint64_t at = 0;
  // Each pass reads one segment; a missing or invalid header breaks out and leaves
  // End::LastSegment.
  for (uint32_t segment = 0;; ++segment) {
    // Every header starts at a multiple of the sector size and fits the file.
    at = (at + sector - 1) / sector * sector;
    if (at > journal.size || journal.size - at < sector) break;
    uint8_t fields[16] = {};
    journal.ReadAt(at, fields, sizeof fields);
    const ByteView f(fields, sizeof fields);
    if (!HasMagic(f)) break;
    j.segments = segment + 1;
    // Later headers supply only magic, count and nonce; the first header's sector and page size
    // hold for every segment.
    const uint32_t nonce = f.BE32(12);
    // Records start right after the padded header.
    at += sector;
    uint64_t count = f.BE32(8);
    // For example, 10000 bytes left with P = 1024 (1032-byte records) gives 9 records.
    if (count == kNoCount) count = (journal.size - at) / recordLength;
    for (uint64_t i = 0; i < count; ++i, at += recordLength) {
      JournalRecord record;
      // A record cut short ends the whole read, later segments included.
      if (!ReadJournalRecord(journal, at, pageSize, nonce, record)) {
        j.end = RollbackJournal::End::Torn;
        j.endOffset = at;
        return j;
      }
      record.segment = segment;
      // Page 0 cannot exist, and the lock-byte page's number marks the record that leads the
      // super-journal name.
      if (record.page == lockPage || record.page == 0) {
        j.end = record.page == 0 ? RollbackJournal::End::Damaged : RollbackJournal::End::SuperJournal;
        j.endOffset = at;
        return j;
      }
      // Pages past the old end are passed over before their checksum counts.
      if (record.page <= j.initialPages && !record.checksumValid) {
        j.end = RollbackJournal::End::Damaged;
        j.endOffset = at;
        return j;
      }
      // Records beyond initialPages are still kept; OriginalPages drops them.
      j.records.push_back(record);
    }
  }
  j.end = RollbackJournal::End::LastSegment;
  // Rounding up to a sector boundary can carry at past the end, so endOffset is clamped to the
  // file size.
  j.endOffset = std::min<uint64_t>(at, journal.size);
  return j;
}

std::unordered_map<uint32_t, uint64_t> OriginalPages(const RollbackJournal& journal) {
  std::unordered_map<uint32_t, uint64_t> pages;
  for (const JournalRecord& r : journal.records)
    if (r.page <= journal.initialPages) pages.emplace(r.page, r.imageOffset);
  return pages;
}

std::vector<JournalRecord> JournalPageImages(Reader& journal, uint32_t pageSize, uint64_t maxPage) {
  const RollbackJournal j = ReadRollbackJournal(journal, pageSize);
  // A NoHeader or Zeroed journal, or a valid one with a different page size, goes on to the scan
  // below.
  if (j.status == RollbackJournal::Status::Valid && j.pageSize == pageSize) return j.records;
  // Guards the division in lockPage.
  if (pageSize == 0) return {};
  // A zeroed header: the sector size is gone with it.
  const uint64_t length = uint64_t{pageSize} + 8;
  const uint64_t lockPage = kLockByte / pageSize + 1;
  // 101 bytes reach offset 100, where page 1's b-tree header follows the database header.
  std::vector<uint8_t> head(101);
  auto plausible = [&](uint64_t at, JournalRecord& record) {
    // The checksum result is unused here, so nonce 0 does no harm; plausibility rests on the page
    // number and the first type byte.
    if (!ReadJournalRecord(journal, at, pageSize, 0, record)) return false;
    if (record.page == 0 || record.page > maxPage || record.page == lockPage) return false;
    journal.ReadAt(record.imageOffset, head.data(), head.size());
    const uint8_t type = head[record.page == 1 ? 100 : 0];
    // 2, 5, 10 and 13 are SQLite's b-tree page flags; 0 matches overflow and freelist trunk pages,
    // whose leading 4-byte page number starts with a zero byte in files under 2^24 pages.
    return type == 0 || type == 2 || type == 5 || type == 10 || type == 13;
  };
  std::vector<JournalRecord> best;
  // Scans start at offset sector, past the first header. The sector size with the most records
  // wins, and on a tie the smaller one is kept.
  for (uint64_t sector = 512; sector <= 65536 && sector < journal.size; sector *= 2) {
    std::vector<JournalRecord> records;
    // Records are read back to back; the first implausible one sends the scan to the next sector
    // boundary.
    for (uint64_t at = sector; at + length <= journal.size;) {
      JournalRecord record;
      if (plausible(at, record)) {
        records.push_back(record);
        at += length;
        continue;
      }
      // A later segment's header, at the next sector boundary.
      at = (at + sector - 1) / sector * sector;
      uint8_t magic[8] = {};
      // If no magic is found there, the scan for this sector size ends.
      if (journal.ReadAt(at, magic, sizeof magic) != sizeof magic || !HasMagic(ByteView(magic, 8))) break;
      at += sector;
    }
    if (records.size() > best.size()) best = std::move(records);
  }
  return best;
}

void ApplyJournalFile(RecoverySession& session, uint64_t base, uint32_t pageSize) {
  // There is nothing to overlay without a source, and a page size of 0 would divide by zero below.
  if (!session.reader || pageSize == 0) return;
  const std::string path = session.filePath + "-journal";
  struct stat st {};
  // A missing journal, or a journal that is not a regular file, is skipped without a log line.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const char* name = path.c_str();
  if (!session.options.useJournal) {
    session.AddLogLine(Format("Rollback journal %s is not read: the journal is switched off", name));
    return;
  }
  // The overlay built below takes ownership of file.
  std::unique_ptr<Reader> file = makeReader(path);
  if (!file || !file->IsOpen()) {
    session.AddLogLine(Format("Rollback journal %s cannot be read; it is not used", name));
    return;
  }
  const RollbackJournal journal = ReadRollbackJournal(*file, pageSize);
  switch (journal.status) {
    case RollbackJournal::Status::Empty:
    case RollbackJournal::Status::Zeroed:
      session.AddLogLine(Format("Rollback journal %s is not hot (%s: its transaction ended); nothing is rolled back",
                                name, journal.status == RollbackJournal::Status::Empty ? "empty" : "zeroed header"));
      return;
    case RollbackJournal::Status::NoHeader:
      session.AddLogLine(Format("Rollback journal %s has no valid header; it is not used", name));
      return;
    case RollbackJournal::Status::Valid:
      break;
  }
  if (journal.pageSize != pageSize) {
    session.AddLogLine(Format("Rollback journal %s has the page size %u, not the database's %u; it is not used", name,
                              journal.pageSize, pageSize));
    return;
  }
  // An empty name means none was found or its checksum failed; the journal then counts as hot.
  if (!journal.superJournal.empty() && !SuperJournalExists(journal.superJournal, session.filePath)) {
    session.AddLogLine(Format("Rollback journal %s is not hot: its super-journal %s is gone, so its transaction was "
                              "committed; it is not used",
                              name, journal.superJournal.c_str()));
    return;
  }
  std::unordered_map<uint32_t, uint64_t> pages = OriginalPages(journal);
  const uint64_t restored = pages.size();
  // The database as large as before the transaction, but no larger than the
  // file and the journal's pages: pages past both would read as zeros (the
  // rollback restores only pages the journal holds), and a damaged size field
  // must not make a database of billions of pages.
  Reader& source = *session.reader;
  // This is a ceiling division: 10000 bytes past base with P = 4096 gives 3 pages.
  const uint64_t filePages = source.size > base ? (source.size - base + pageSize - 1) / pageSize : 0;
  uint64_t highest = 0;
  for (const auto& entry : pages) highest = std::max<uint64_t>(highest, entry.first);
  // For example, initialPages 5, filePages 3 and highest 4 give 4. An initialPages of 0 gives 0,
  // which the log line below reports.
  const uint64_t databasePages = std::min<uint64_t>(journal.initialPages, std::max(filePages, highest));
  // The source reader lives on inside the overlay, and reads end at base + databasePages * P.
  session.reader = std::make_unique<Reader_Overlay>(std::move(session.reader), std::move(file), base, pageSize,
                                                    std::move(pages), base + databasePages * pageSize);
  session.AddLogLine(Format("Rollback journal %s is hot: %llu pages taken from it; the database is read as it was "
                            "before the unfinished transaction (%llu pages)",
                            name, static_cast<unsigned long long>(restored),
                            static_cast<unsigned long long>(databasePages)));
  if (journal.initialPages == 0)
    session.AddLogLine(Format("Rollback journal %s: the database was empty before the unfinished transaction, so none "
                              "of it was committed; the pages it wrote are not read",
                              name));
  // LastSegment and SuperJournal are normal ends and are not logged.
  if (journal.end == RollbackJournal::End::Damaged)
    session.AddLogLine(Format("Rollback journal %s: a damaged page record at offset %llu ends the rollback; the rest "
                              "of the journal is not used",
                              name, static_cast<unsigned long long>(journal.endOffset)));
  else if (journal.end == RollbackJournal::End::Torn)
    session.AddLogLine(Format("Rollback journal %s: the page record at offset %llu is cut short by the end of the "
                              "file; it is not used",
                              name, static_cast<unsigned long long>(journal.endOffset)));
}

}  // namespace veltrane
