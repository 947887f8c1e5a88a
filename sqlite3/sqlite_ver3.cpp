/*
 * Recovers an SQLite 3 file page by page. ParseFile clears the state of any earlier scan, applies
 * a hot journal and then a WAL to the session's reader, and reads the 100-byte header to settle
 * the text encoding, reserved bytes and settings. It then decodes each page's header into
 * pageHeaders, runs schema discovery and the deep scan, and hands the results to the tree.
 * Geometry derives the page layout from the session and pageHeaders, so its page count is zero
 * until the page table is built. CountRows and RecoverRows share per-job bounds and the deep
 * findings; IsWithoutRowidRoot chooses between an index walk and a table walk.
 */
#include "sqlite3/sqlite_ver3.h"

#include <algorithm>

#include "core/ddl.h"
#include "core/page_inference.h"
#include "core/session.h"
#include "core/table_schema.h"
#include "core/text.h"
#include "core/carved_records.h"
#include "sqlite3/btree_cells.h"
#include "sqlite3/carved_spool.h"
#include "sqlite3/carver.h"
#include "sqlite3/index_tree.h"
#include "sqlite3/journal.h"
#include "sqlite3/row_recovery.h"
#include "sqlite3/schema_discovery.h"
#include "sqlite3/wal.h"

namespace veltrane {

namespace {

// Message-box texts and captions passed to session.ShowMessage when the scan stops or a read
// fails.
constexpr const char* kPageSizeBox = "The Database page_size is invalid";
constexpr const char* kPageSizeCaption = "File_Page_Size_Error";
constexpr const char* kContentBox = "The Database content is not in its appropriate form";
constexpr const char* kCorruptedCaption = "File_Corrupted";
constexpr const char* kPageTypeBox = "Error in page size or in file";
constexpr const char* kReadingBox = "Error in reading";

}  // namespace

// Defined here, where carved_spool.h is included, so the unique_ptr<CarvedSpool> member is
// destroyed with a complete type.
sqlite_ver3::sqlite_ver3() = default;
sqlite_ver3::~sqlite_ver3() = default;


// The veltrane:: qualification selects the free function; an unqualified call inside the member
// would find the member itself and recurse.
std::string sqlite_ver3::NormaliseTypeName(const std::string& type) { return veltrane::NormaliseTypeName(type); }
bool sqlite_ver3::IsKnownType(const std::string& type) { return veltrane::IsKnownType(type); }
std::string sqlite_ver3::CleanIdentifier(const std::string& name) { return veltrane::CleanIdentifier(name); }
// A spool left by the scan is read back instead of carving again; otherwise the pages are carved,
// and the result is true only when carving reports Complete.
bool sqlite_ver3::CarveRecords(int32_t table, CarvedRecordSink& sink, const std::atomic<bool>& stop) {
  if (carvedSpool) return carvedSpool->Read(table, sink, stop);
  return CarveDeletedRecords(*this, table, sink, stop) == CarveOutcome::Complete;
}

// Any early return leaves pageSize 0, which callers test for. pageCount is the smaller of the
// file's pages and pageHeaders' size. For example, fileSize 10000, base 0 and pageSize 4096 give
// (10000+4095)/4096 = 3 pages, but 0 before the page table exists.
PageGeometry sqlite_ver3::Geometry() const {
  PageGeometry g;
  if (owner == nullptr || !owner->reader) return g;
  g.base = owner->startOffset;
  g.fileSize = owner->reader->size;
  if (owner->pageSize == 0 || owner->pageSize > 65536) return g;
  g.pageSize = static_cast<uint32_t>(owner->pageSize);
  g.usableSize = UsableSize(g.pageSize, reservedBytes);
  // A partial last page counts: it is read as far as it goes.
  const uint64_t pages = g.fileSize > g.base ? (g.fileSize - g.base + g.pageSize - 1) / g.pageSize : 0;
  g.pageCount = std::min<uint64_t>(pages, pageHeaders.size());
  g.declaredPages = declaredPages;
  return g;
}

// ---- the scan ----

// Database header fields the repaired database takes over:
//
//   offset  size  field
//       52     4  largest root page of an auto-vacuum database (0: none)
//       60     4  user version
//       64     4  incremental-vacuum mode (non-zero: incremental)
//       68     4  application id
void sqlite_ver3::ReadSettings(const ByteView& header, bool intact, uint32_t pageSize) {
  // The page size is kept only when it is a power of two from 512 to 65536: 1024 & 1023 is 0 and
  // is kept, while 1536 is dropped. An encoding outside 1..3 is stored as 0.
  settings = {};
  if (pageSize >= 512 && pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0) settings.pageSize = pageSize;
  settings.encoding = textMode >= 1 && textMode <= 3 ? textMode : 0;
  if (!intact) return;
  settings.headerIntact = true;
  // 0 when the largest-root-page field is 0; otherwise 2 when the incremental-vacuum field is
  // non-zero, and 1 when it is zero.
  settings.autoVacuum = header.BE32(52) == 0 ? 0 : header.BE32(64) != 0 ? 2 : 1;
  settings.userVersion = static_cast<int32_t>(header.BE32(60));
  settings.applicationId = static_cast<int32_t>(header.BE32(68));
}

void sqlite_ver3::ParseFile(const std::string&) {
  if (owner == nullptr || !owner->reader) return;
  RecoverySession& session = *owner;

  // Header phase.
  schemaPageNumber_ = 0;
  rootTablesFor_ = SIZE_MAX;
  deep.Clear();
  carvedSpool.reset();
  textMode = 0;
  if (session.startOffset != 0) --session.startOffset;
  const uint64_t base = session.startOffset;
  const uint64_t sessionPageSize = session.pageSize;
  // The page size is carried in 32 bits, so 65536-byte pages are parsed.
  const uint32_t pageSize = static_cast<uint32_t>(sessionPageSize);

  // Shows the box and reports the parse failure; every caller returns right after.
  auto fail = [&](const char* text, const char* caption) {
    session.ShowMessage(text, caption);
    session.ReportParseFailure();
  };
  // A page size of 0 passes this test (0 % 512 is 0), so later steps check pageSize != 0. 1000
  // fails here; 1536 passes here, though ReadSettings rejects it.
  if (sessionPageSize % 512 != 0 || sessionPageSize > 65536) {
    fail(kPageSizeBox, kPageSizeCaption);
    return;
  }
  const FileSelection& choice = session.fileSelection;
  if (!choice.inferredFromPages.empty())
    session.AddLogLine("The database header is damaged; inferred from the pages: " + choice.inferredFromPages);

  // Before anything is read, the committed state: a hot journal's original
  // pages go back first, then a WAL's committed frames over them, in the
  // order SQLite opens such a file.
  if (pageSize != 0) {
    // These may replace session.reader with an overlay, so every later read goes through the
    // committed state.
    ApplyJournalFile(session, base, pageSize);
    ApplyWalFile(session, base, pageSize);
  }
  // The reference is taken only after the journal and WAL steps; taken earlier, it would still
  // name the inner reader and miss the applied frames.
  Reader& reader = *session.reader;
  const uint64_t fileSize = reader.size;
  uint8_t header[100] = {};
  // The buffer starts zeroed, so bytes the read does not fill stay zero.
  reader.ReadAt(base, header, sizeof header);
  const uint32_t headerPageSize = ByteView(header, sizeof header).BE16(16);
  // Intact needs all of the following: no inference from the pages, the 16-byte magic including
  // its NUL, and the header's page size matching the settled one. A stored value of 1 stands for
  // 65536.
  const bool headerIntact = choice.inferredFromPages.empty() &&
                            std::string_view(reinterpret_cast<const char*>(header), 16) ==
                                std::string_view("SQLite format 3\0", 16) &&
                            (headerPageSize == 1 ? 65536u : headerPageSize) == pageSize;
  header[16] = static_cast<uint8_t>(pageSize >> 8);
  header[17] = static_cast<uint8_t>(pageSize);
  const uint64_t usable = fileSize > base ? fileSize - base : 0;

  // Byte 59 is the low byte of the big-endian text-encoding field at offset 56.
  textMode = header[59];
  // A user choice of 1..3 wins. Otherwise, a header value outside 1..3 is inferred from the pages
  // unless a mode is forced. utf8Mode then forces 1, and utf16Mode forces 2 unless 3 (big-endian)
  // was already chosen.
  if (choice.textEncoding >= 1 && choice.textEncoding <= 3) {
    textMode = choice.textEncoding;
  } else if ((textMode < 1 || textMode > 3) && pageSize != 0 && !utf8Mode && !utf16Mode) {
    const int found = InferTextEncoding(reader, base, pageSize);
    if (found != 0) {
      session.AddLogLine(Format("The text encoding %d of the file header is damaged; the texts of the file are %s",
                                textMode, EncodingName(found)));
      textMode = found;
    }
  }
  if (utf8Mode) textMode = 1;
  if (utf16Mode) textMode = textMode == 3 ? 3 : 2;
  // A negative choice means none was given, so header byte 20 is used.
  reservedBytes = choice.reservedBytes >= 0 ? static_cast<uint8_t>(choice.reservedBytes) : header[20];
  declaredPages = ByteView(header, sizeof header).BE32(28);
  // An inferred or forced encoding that differs from the header's byte counts as a damaged header,
  // so only the page size and encoding are taken.
  ReadSettings(ByteView(header, sizeof header), headerIntact && header[59] == textMode, pageSize);

  // With no usable encoding, no page table is built and no schema is searched, but the hand-over
  // at the end still runs.
  if (textMode >= 1 && textMode <= 3) {
    const bool utf8 = textMode == 1;
    // A valid encoding with page size 0 means the session settled no page size, so nothing can be
    // laid out.
    if (pageSize == 0) {
      fail(kContentBox, kCorruptedCaption);
      return;
    }
    const std::string_view magic(reinterpret_cast<const char*>(header), 15);
    if (choice.inferredFromPages.empty() && !EqualsIgnoreCaseAscii(magic, "SQLite format 3"))
      session.AddLogLine("The database header carries no SQLite 3 signature; the pages are read as they stand");
    // A file cut inside a page: the whole pages, and the partial last one as
    // far as it goes (the rest reads as zeros).
    const uint64_t partial = usable % pageSize;
    // For example, usable 10000 and pageSize 4096 give 2 whole pages plus 1808 bytes, so 3 pages.
    // The log names page 3 as holding 1808 of its 4096 bytes.
    const uint64_t pageCount = usable / pageSize + (partial != 0 ? 1 : 0);
    if (partial != 0)
      session.AddLogLine(Format("The file is truncated: its last page %llu holds %llu of its %u bytes; it is read as "
                                "far as it goes",
                                static_cast<unsigned long long>(pageCount), static_cast<unsigned long long>(partial),
                                pageSize));
    // Progress counts in thousands of pages and is kept only for UTF-8 files. Position i=0 reports
    // 1, i=1000 reports 2, and so on.
    if (utf8) session.SetProgressRange(static_cast<uint32_t>(pageCount / 1000));
    session.AddLogLine(utf8 ? "File page_header is reading" : "Reading File page header ");

    pageHeaders.clear();
    pageHeaders.reserve(pageCount);
    uint64_t unknown = 0;
    for (uint64_t i = 0; i < pageCount; ++i) {
      uint8_t bytes[12] = {};
      // HeaderOffset takes the 1-based page number. Twelve bytes cover an interior page header,
      // the longer of the two b-tree header forms.
      reader.ReadAt(base + i * pageSize + PageGeometry::HeaderOffset(i + 1), bytes, sizeof bytes);
      PageHeader record = DecodePageHeader(ByteView(bytes, sizeof bytes));
      // A page whose type byte no page of a healthy file carries is recorded
      // as no b-tree page; the rest of the table goes on.
      if (!IsKnownPageType(record.type)) {
        // A default PageHeader stands in so that pageHeaders keeps exactly one entry per page and
        // index i still means page i+1.
        record = PageHeader{};
        ++unknown;
      }
      pageHeaders.push_back(record);
      if (utf8 && i % 1000 == 0) session.SetProgressPos(static_cast<uint32_t>(i / 1000 + 1));
    }
    // The header's page count holds only while its version-valid-for number
    // equals the change counter; the pages of the file rule either way.
    const ByteView fields(header, sizeof header);
    if (declaredPages != 0 && declaredPages != pageCount && fields.BE32(92) == fields.BE32(24))
      session.AddLogLine(Format("The header gives the database %u pages and the file holds %llu; the pages of the "
                                "file are read",
                                declaredPages, static_cast<unsigned long long>(pageCount)));
    if (unknown != 0)
      session.AddLogLine(Format("%llu of %llu pages carry no known page type; they are not read as b-tree pages",
                                static_cast<unsigned long long>(unknown), static_cast<unsigned long long>(pageCount)));
    // When most pages look like that, the pages are not where the page size
    // puts them.
    if (utf8 && unknown * 2 > pageCount) {
      fail(kPageTypeBox, kAppTitle);
      return;
    }
    if (utf8) session.AddLogLine("Searching File DDL ");

    // Discovery runs first because the deep scan is given the tables discovery found but could not
    // read. Geometry() is recomputed after pageHeaders is filled so that its page count is
    // non-zero.
    SchemaTextSink sink;
    DiscoverSchema(*this, Geometry(), !utf8, sink);
    RunDeepScan(*this, Geometry(), !utf8, sink.unreadTables);
    if (session.options.carveDeleted) CountCarvedRecords(*this);
  } else {
    session.AddLogLine(Format("The text encoding %d of the file header is not read; no schema object is searched",
                              textMode));
  }
  // The wide flag is set for UTF-16le (2) and UTF-16be (3).
  HandOverToTree(*this, session, textMode == 2 || textMode == 3);
  HandOverCarvedTables(*this, session);
}

// The 2-byte cell pointer sits in the pointer array 8 bytes past the page header, which is the
// leaf header's length. For example, cellIndex 3 is read at header offset + 8 + 6.
bool sqlite_ver3::ReadSchemaText(uint32_t pageIndex, uint32_t cellIndex, uint32_t cellSize, std::string& text,
                                 int64_t& rootPage, uint32_t cellEnd, OverflowClaims* claims) {
  text.clear();
  rootPage = 0;
  const PageGeometry g = Geometry();
  // IsPage and PageStart take 1-based page numbers; pageIndex is 0-based.
  if (g.pageSize == 0 || !g.IsPage(int64_t{pageIndex} + 1)) return false;
  uint8_t pointer[2] = {};
  owner->reader->ReadAt(g.PageStart(pageIndex + 1) + PageGeometry::HeaderOffset(pageIndex + 1) + 8 + 2 * cellIndex,
                        pointer, sizeof pointer);
  return ReadSchemaTextAt(pageIndex, ByteView(pointer, 2).BE16(0), cellSize, text, rootPage, cellEnd, claims);
}

bool sqlite_ver3::ReadSchemaTextAt(uint32_t pageIndex, uint32_t cellOffset, uint32_t cellSize, std::string& text,
                                   int64_t& rootPage, uint32_t cellEnd, OverflowClaims* claims) {
  text.clear();
  rootPage = 0;
  const PageGeometry g = Geometry();
  if (g.pageSize == 0 || !g.IsPage(int64_t{pageIndex} + 1)) return false;
  // The cells of one page are read one after another: keep the page.
  if (schemaPageNumber_ != uint64_t{pageIndex} + 1 || schemaPage_.size() != g.pageSize) {
    ReadPage(*owner->reader, g, pageIndex + 1, schemaPage_);
    schemaPageNumber_ = uint64_t{pageIndex} + 1;
  }
  const ByteView page(schemaPage_.data(), schemaPage_.size());
  SchemaRecordText record =
      ReadSchemaRecordAt(*owner->reader, g, cellEnd != 0 ? page.Sub(0, cellEnd) : page, cellOffset, cellSize, claims);
  // Only a read error shows the box and zeroes schemaTextLength. Other failures return false and
  // leave schemaTextLength as it was.
  if (record.status == SchemaRecordText::Status::ReadError) {
    owner->ShowMessage(kReadingBox);
    schemaTextLength = 0;
    return false;
  }
  if (record.status != SchemaRecordText::Status::Ok) return false;
  text = std::move(record.bytes);
  rootPage = record.rootPage;
  // Clamped so that a text longer than INT32_MAX bytes still fits the 32-bit field.
  schemaTextLength = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  return true;
}

bool sqlite_ver3::ReadSchemaText(uint32_t pageIndex, uint32_t cellIndex, uint32_t cellSize, std::u16string& text,
                                 int64_t& rootPage, uint32_t cellEnd, OverflowClaims* claims) {
  std::string bytes;
  text.clear();
  if (!ReadSchemaText(pageIndex, cellIndex, cellSize, bytes, rootPage, cellEnd, claims)) return false;
  // The bytes become code units, big-endian when textMode is 3. rootPage was already set by the
  // byte overload.
  text = Utf16FromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), textMode == 3);
  return true;
}

bool sqlite_ver3::ReadSchemaTextAt(uint32_t pageIndex, uint32_t cellOffset, uint32_t cellSize, std::u16string& text,
                                   int64_t& rootPage, uint32_t cellEnd, OverflowClaims* claims) {
  std::string bytes;
  text.clear();
  if (!ReadSchemaTextAt(pageIndex, cellOffset, cellSize, bytes, rootPage, cellEnd, claims)) return false;
  text = Utf16FromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), textMode == 3);
  return true;
}

// ---- row counts ----

void sqlite_ver3::StartJobBounds() {
  // Runs once per job. boundsJob_ starts at UINT64_MAX, so the first call always resets.
  if (boundsJob_ == job) return;
  boundsJob_ = job;
  const PageGeometry g = Geometry();
  jobValues_.Reset(g.fileSize, kValueShare, kValueFloor);
  // A sound file's counts enter each page about twice in a save (the total,
  // then each table's own count).
  jobCountPages_.Reset(g.pageCount, 16, 4096);
  jobShares_.Reset(g.pageCount);
  // Counts from an earlier job are dropped; within a job they are reused.
  jobCounts_.clear();
}

// The result is memoised per (root, table position) for the job: try_emplace stores 0 first, later
// calls return the stored count, and rows writes through to that entry. The case order is deep
// index pages, then a WITHOUT ROWID root, then a table tree plus any extra leaf cell counts.
uint64_t sqlite_ver3::CountRows(const TableEntry& table) {
  if (owner == nullptr || !owner->reader) return 0;
  const PageGeometry g = Geometry();
  if (g.pageSize == 0) return 0;
  StartJobBounds();
  // A negative root is counted as 0.
  const int64_t root = std::max<int64_t>(table.rootPage, 0);
  const auto [known, added] = jobCounts_.try_emplace({root, table.position}, 0);
  if (!added) return known->second;
  uint64_t& rows = known->second;
  const DeepPages* extra = deep.For(table.position);
  if (extra != nullptr && extra->indexPages) {
    // With deep index pages, the root's index entries count only when the root itself is a WITHOUT
    // ROWID root; every extra page's entries are added.
    if (IsWithoutRowidRoot(root, table.position)) rows += CountIndexEntries(*owner->reader, g, pageHeaders, root);
    for (uint32_t page : extra->pages) rows += CountIndexEntries(*owner->reader, g, pageHeaders, page);
    return rows;
  }
  // A WITHOUT ROWID root with no deep index pages counts only its index entries; any extra table
  // pages are not added.
  if (IsWithoutRowidRoot(root, table.position)) return rows = CountIndexEntries(*owner->reader, g, pageHeaders, root);
  // A lost_and_found table has no tree of its own, so only its extra pages count. Extra pages
  // outside the page table are skipped.
  if (extra == nullptr || !extra->lostAndFound)
    rows += CountTableRows(*owner->reader, g, pageHeaders, root, &jobCountPages_);
  if (extra != nullptr)
    for (uint32_t page : extra->pages)
      if (page >= 1 && page <= pageHeaders.size()) rows += pageHeaders[page - 1].cellCount;
  return rows;
}

// ---- rows ----

bool sqlite_ver3::IsWithoutRowidRoot(int64_t rootPage, int32_t table) const {
  // False for a root outside the page table or one whose page is not an index page.
  if (rootPage < 1 || static_cast<uint64_t>(rootPage) > pageHeaders.size()) return false;
  if (!IsIndexPage(pageHeaders[static_cast<size_t>(rootPage - 1)].type)) return false;
  // A position outside tableDescriptors, such as -1, is resolved through the root map. The map is
  // rebuilt only when the number of descriptors changes.
  if (table < 0 || static_cast<size_t>(table) >= tableDescriptors.size()) {
    // The first table with this root, from a map built once per model.
    if (rootTablesFor_ != tableDescriptors.size()) {
      rootTables_.clear();
      for (size_t k = 0; k < tableDescriptors.size(); ++k)
        rootTables_.emplace(ParseTableDescriptor(tableDescriptors[k]).rootPage, static_cast<int32_t>(k));
      rootTablesFor_ = tableDescriptors.size();
    }
    const auto it = rootTables_.find(rootPage);
    if (it == rootTables_.end()) return false;
    table = it->second;
  }
  const size_t t = static_cast<size_t>(table);
  // A table with no statement in either list counts as WITHOUT ROWID once its root is an index
  // page.
  if (t >= tableStatements.size() && t >= wideTableStatements.size()) return true;
  return SchemaOfTable(*this, table).withoutRowid;
}

namespace {

// A lost_and_found table reads its records' fields as they stand, behind
// where each was found.
void UseLostAndFoundLayout(RowRecovery::Options& options, const DeepPages& pages) {
  // Clearing the order and the missing fields makes the walk read fields in record order. Columns
  // come from the records seen, clamped to 0..32767, and there is no rowid alias.
  options.fieldOrder.clear();
  options.missingFields.clear();
  options.columnCount = std::clamp(pages.recordColumns, 0, 32767);
  options.rowidAlias = -1;
  options.lostAndFound = true;
}

}  // namespace

// The result is Cut for no reader, page size 0, a root outside the file with no deep pages, or an
// unread encoding; it is Stopped when stop is set at the start or at the end. rowHasBlob is
// cleared on entry and again on exit.
WalkStatus sqlite_ver3::RecoverRows(const TableEntry& table, RowSink& rows, const std::atomic<bool>& stop,
                                    RowProgress& progress) {
  if (owner == nullptr || !owner->reader) return WalkStatus::Cut;
  if (stop) return WalkStatus::Stopped;
  RecoverySession& session = *owner;
  rowHasBlob = false;
  // A sink that shows pages gets no insert mode, and page shares are tracked only in insert mode.
  const bool insert = !rows.ShowsPages();
  // Uses CountRows, which is memoised per job, so asking for the count here costs one walk per
  // table per job.
  if (progress.WantsCount()) progress.Counted(CountRows(table));
  const PageGeometry g = Geometry();
  if (g.pageSize == 0) return WalkStatus::Cut;
  // Narrowed to 32 bits for IsPage and the walks.
  const auto rootPage = static_cast<int32_t>(table.rootPage);
  // Pages found outside the table's tree (all of a lost_and_found table's).
  const DeepPages* extra = deep.For(table.position);
  if (!g.IsPage(rootPage) && extra == nullptr) {
    session.ShowMessage("File is corrupted");
    return WalkStatus::Cut;
  }
  if (textMode < 1 || textMode > 3) return WalkStatus::Cut;

  RowRecovery::Options options;
  options.columnCount = std::clamp(table.columnCount, 0, 32767);
  options.utf16 = textMode != 1;
  options.bigEndian = textMode == 3;
  options.insertMode = insert;
  StartJobBounds();
  options.values = &jobValues_;
  if (insert) options.shares = &jobShares_;
  options.table = table.position;
  const RowWalkTarget target{rows, stop, progress};
  uint64_t mended = 0;
  uint64_t resized = 0;
  const TableSchema& schema = table.schema;
  const bool indexTree = IsWithoutRowidRoot(rootPage, table.position);
  bool going = true;
  // The index path is taken when the root is a WITHOUT ROWID tree without deep pages, or when the
  // deep pages are index pages.
  if ((extra == nullptr && indexTree) || (extra != nullptr && extra->indexPages)) {
    // The record holds the key columns first: put the row back in table order.
    options.fieldOrder = RecordFieldOrder(schema, options.columnCount);
    options.missingFields = MissingFieldValues(schema, options.fieldOrder, options.columnCount);
    const bool lostAndFound = extra != nullptr && extra->lostAndFound;
    if (lostAndFound) UseLostAndFoundLayout(options, *extra);
    IndexRowRecovery walk(*this, g, options, target);
    // Only a real index root is walked. A lost_and_found table has no root, so it logs nothing and
    // goes straight to its pages.
    if (indexTree)
      going = walk.Run(rootPage);
    else if (!lostAndFound)
      session.AddLogLine(Format("The root page %d of the table holds no index b-tree; its rows come from the pages "
                                "found outside its tree",
                                rootPage));
    // Each found page is walked with the root it was found under. The loop stops at the first run
    // that returns false.
    for (size_t i = 0; going && extra != nullptr && i < extra->pages.size(); ++i) {
      walk.emitter().SetFoundRoot(extra->RootOf(i));
      going = walk.Run(extra->pages[i]);
    }
    mended = walk.emitter().mendedHeaders();
    resized = walk.emitter().mendedSizes();
  } else {
    options.rowidAlias = schema.rowidAlias;
    // A VIRTUAL generated column has no field in the record.
    options.fieldOrder = RecordFieldOrder(schema, options.columnCount);
    options.missingFields = MissingFieldValues(schema, options.fieldOrder, options.columnCount);
    if (extra != nullptr && extra->lostAndFound) UseLostAndFoundLayout(options, *extra);
    // The deep scan's skip list is passed on only when it has entries.
    if (extra != nullptr && !extra->skip.empty()) options.skipPages = &extra->skip;
    RowRecovery walk(*this, g, options, target);
    // A lost_and_found table has no tree, so only its found pages are walked.
    if (extra == nullptr || !extra->lostAndFound) {
      if (g.IsPage(rootPage))
        going = walk.Run(rootPage);
      else
        session.AddLogLine(Format("The root page %d of the table lies outside the file; its rows come from the "
                                  "pages found outside its tree",
                                  rootPage));
    }
    if (extra != nullptr)
      for (size_t i = 0; going && i < extra->pages.size(); ++i) {
        walk.emitter().SetFoundRoot(extra->RootOf(i));
        going = walk.Run(extra->pages[i]);
      }
    mended = walk.emitter().mendedHeaders();
    resized = walk.emitter().mendedSizes();
  }
  if (mended != 0)
    session.AddLogLine(Format("%llu records whose header had one flipped bit were mended",
                              static_cast<unsigned long long>(mended)));
  if (resized != 0)
    session.AddLogLine(Format("%llu records whose header gave one value a size that their payload does not hold were "
                              "read with the size it does",
                              static_cast<unsigned long long>(resized)));
  rowHasBlob = false;
  if (stop) return WalkStatus::Stopped;
  // Complete only when every run returned true. Stop is checked first, so a stop during a walk
  // reports Stopped rather than Cut.
  return going ? WalkStatus::Complete : WalkStatus::Cut;
}

}  // namespace veltrane
