/*
 * Recovers a SQLite 2 file. ParseFile takes the byte order from the file header, reads every page
 * header and collects the schema records by walking the master tree. It then runs the deep scan's
 * record search, analyses each record, places lost pages, optionally counts carved records, and
 * hands tables and carved tables to the session. textBuffers and masterRecordSizes are parallel
 * vectors: WalkMaster fills them and DiscoverSchema reads them.
 */
#include "sqlite2/sqlite_ver2.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "core/carved_records.h"
#include "core/ddl.h"
#include "core/session.h"
#include "core/text.h"
#include "sqlite2/ver2_btree.h"
#include "sqlite2/ver2_carver.h"
#include "sqlite2/ver2_deep.h"

namespace veltrane {

sqlite_ver2::~sqlite_ver2() = default;


std::string sqlite_ver2::NormaliseTypeName(const std::string& type) { return veltrane::NormaliseTypeName(type); }
bool sqlite_ver2::IsKnownType(const std::string& type) { return veltrane::IsKnownType(type); }
std::string sqlite_ver2::CleanIdentifier(const std::string& name) { return veltrane::CleanIdentifier(name); }

void sqlite_ver2::ParseFile(const std::string&) {
  // Without a session or a reader there is nothing to read, and the parser's state stays as it
  // was.
  if (owner == nullptr || !owner->reader) return;
  RecoverySession& session = *owner;
  // Every SQLite 2 offset counts from the first byte of the file.
  session.startOffset = 0;
  // Drops the findings of an earlier parse before the deep scan fills them again.
  deep.Clear();
  // A rollback journal beside a SQLite 2 file is not read: say so.
  struct stat journal {};
  const std::string journalPath = session.filePath + "-journal";
  // Only a regular, non-empty file is reported. When no journal exists, stat fails and nothing is
  // logged.
  if (::stat(journalPath.c_str(), &journal) == 0 && S_ISREG(journal.st_mode) && journal.st_size > 0)
    session.AddLogLine(Format("Rollback journal %s is not read: journals of SQLite 2 files are not handled; the file "
                              "is read as it stands",
                              journalPath.c_str()));

  uint8_t header[ver2::kFileHeaderSize];
  session.reader->ReadAt(0, header, sizeof header);
  byteOrder = ver2::DetectByteOrder(ByteView(header, sizeof header));

  // Built only after byteOrder is known, because every page header and cell read through it
  // decodes in that order.
  const ver2::PageFile file(*session.reader, byteOrder);
  ver2PageHeaders = ver2::ReadPageHeaders(file);
  WalkMaster(file);
  Ver2DeepScan deepScan(*this, file);
  deepScan.SearchMasterRecords();
  DiscoverSchema();
  deepScan.PlaceLostPages();
  // Carving runs during the scan only when the option asks for it; otherwise carvedCounts and
  // carved are left untouched.
  if (session.options.carveDeleted) CountCarvedRecords();
  HandOverToTree(*this, session, false);
  HandOverCarvedTables(*this, session);
}

bool sqlite_ver2::CarveRecords(int32_t table, CarvedRecordSink& sink, const std::atomic<bool>& stop) {
  return CarveVer2Records(*this, table, sink, stop);
}

void sqlite_ver2::CountCarvedRecords() {
  // Keeps the per-table tally only and drops the record. Carved returns true, so only a stop
  // request ends the count early.
  class Count : public CarvedRecordSink {
   public:
    explicit Count(std::map<int32_t, uint64_t>& counts) : counts_(counts) {}
    bool Carved(const CarvedRecord& r) override {
      ++counts_[r.table];
      return true;
    }

   private:
    std::map<int32_t, uint64_t>& counts_;
  };
  // Cleared first, so a repeated scan does not add to the totals of a previous one.
  carvedCounts.clear();
  carved = true;
  owner->AddLogLine("Carving deleted records");
  Count count(carvedCounts);
  // A table of -1 carves every table.
  CarveVer2Records(*this, -1, count, owner->stopRequested);
}

void sqlite_ver2::ReadMasterPayload(uint32_t dataSize, uint64_t cellOffset, ver2::PageSet* claimed) {
  if (owner == nullptr || !owner->reader) return;
  const ver2::PageFile file(*owner->reader, byteOrder);
  Ver2CellHeader header;
  // The header carries only the data size, split into a high byte and a low 16 bits. For example,
  // 70000 (0x11170) gives high 0x01 and low 0x1170.
  header.dataSizeHigh = static_cast<uint8_t>(dataSize >> 16);
  header.dataSizeLow = static_cast<uint16_t>(dataSize);
  std::string record = file.ReadCellData(cellOffset, header, claimed);
  // Records the bytes actually gathered, which can be fewer than dataSize when the overflow chain
  // breaks.
  masterRecordSizes.push_back(static_cast<uint32_t>(record.size()));
  textBuffers.push_back(std::move(record));
}

void sqlite_ver2::WalkMaster(const ver2::PageFile& file) {
  ver2::WalkOptions options;
  options.readFromHeaderEndWhenEmpty = true;
  // The records of a sound file are stored once each: together they never
  // hold more bytes than the file. Cells that overlap in a damaged page could.
  uint64_t budget = file.reader().size;
  ver2::WalkVisitor visitor;
  visitor.cell = [&](const ver2::CellRef& cell) {
    cellHeader = cell.header;
    ReadMasterPayload(ver2::DataSize(cell.header), cell.fileOffset, cell.claimed);
    const uint64_t got = masterRecordSizes.back();
    // A record that would overdraw the remaining byte budget is removed from both vectors and ends
    // the walk. For example, with 4096 bytes left, a 5000-byte record stops it.
    if (got > budget) {
      textBuffers.pop_back();
      masterRecordSizes.pop_back();
      return false;
    }
    budget -= got;
    return true;
  };
  ver2::WalkTree(file, ver2PageHeaders, ver2::kMasterRoot, options, visitor);
}

void sqlite_ver2::DiscoverSchema() {
  RecoverySession& session = *owner;
  // The analysis appends buffers of its own; only the master records are scanned.
  const size_t records = std::min(textBuffers.size(), masterRecordSizes.size());
  for (size_t k = 0; k < records; ++k) {
    // Copies only the gathered bytes of the buffer.
    const std::string record(textBuffers[k], 0, masterRecordSizes[k]);
    // Whatever the outcome, the next record is analysed on its own.
    AnalyseSqlite2Record(*this, session, std::string_view(record));
  }
}

}  // namespace veltrane
