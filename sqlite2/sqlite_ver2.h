// sqlite_ver2: recovery of SQLite 2.x files, read page by page without the
// SQLite library.
//
// ParseFile reads every page header, walks the schema tree from its fixed
// root page 2 collecting the master records, analyses each record's CREATE
// statement and hands the objects to the tree. RecoverRows walks one table's
// b-tree and hands its rows to the row sink it is given. Nothing in the file header except its byte-order word is used,
// and the free list is never followed.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "core/lost_and_found.h"
#include "core/parser.h"
#include "core/work_bounds.h"
#include "sqlite2/ver2_layout.h"

namespace veltrane {

class sqlite_ver2 : public sqlite_base {
 public:
  ~sqlite_ver2() override;
  void ParseFile(const std::string& path) override;
  // Rows of one table, every cell of its tree (interior pages included): in
  // key order, or page by page for a sink that shows pages.
  WalkStatus RecoverRows(const TableEntry& table, RowSink& rows, const std::atomic<bool>& stop,
                         RowProgress& progress) override;
  uint64_t CountRows(const TableEntry& table) override;
  // The deleted and older rows of a table (sqlite2/ver2_carver.h).
  bool CarveRecords(int32_t table, CarvedRecordSink& sink, const std::atomic<bool>& stop) override;
  std::string NormaliseTypeName(const std::string& type) override;
  bool IsKnownType(const std::string& type) override;
  std::string CleanIdentifier(const std::string& name) override;

  // Reads the data of the master-table cell at file offset cellOffset and
  // appends it to textBuffers, the number of bytes gathered (dataSize when
  // the overflow chain is whole) to masterRecordSizes. Overflow pages
  // are claimed in claimed when it is given (see PageFile::ReadCellData).
  void ReadMasterPayload(uint32_t dataSize, uint64_t cellOffset, ver2::PageSet* claimed = nullptr);

  // Byte order of the headers, taken from the file header by ParseFile.
  ver2::ByteOrder byteOrder = ver2::ByteOrder::Little;
  // The pages the deep steps of the scan gave to tables besides their trees.
  DeepFindings deep;

 private:
  // Starts the bounds of the session's current job when it changed.
  void StartJobBounds();
  // The bounds of the job that runs now (see core/work_bounds.h).
  uint64_t boundsJob_ = UINT64_MAX;
  WorkBudget jobValues_;      // value bytes of every row walk of the job
  WorkBudget jobCountPages_;  // pages entered by the row counts of the job
  PageShares jobShares_;      // pages given to tables by the walks of a save or an export
  // The entries each count of the job found, by root page and table: a save
  // counts every table for its total and again for its own line.
  std::map<std::pair<uint64_t, int32_t>, uint64_t> jobCounts_;

  // Collects the master records: every cell of the schema tree, in walk order.
  void WalkMaster(const ver2::PageFile& file);
  // Finds and analyses the statement of every master record.
  void DiscoverSchema();
  // The scan's carve: the number of carved records of each table into
  // carvedCounts (the records are carved again when read).
  void CountCarvedRecords();
};

}  // namespace veltrane
