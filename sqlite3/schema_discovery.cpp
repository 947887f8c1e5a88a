#include "sqlite3/schema_discovery.h"

#include "core/session.h"
#include "core/sql_tokens.h"
#include "core/text.h"
#include "sqlite3/btree_cells.h"
#include "sqlite3/record_decoder.h"
#include "sqlite3/sqlite_ver3.h"

namespace veltrane {

DdlOutcome SchemaTextSink::Analyse(std::string_view text, int64_t rootPage, DdlForm form, uint32_t progressCell,
                                   size_t startAt) {
  return AnalyseSchemaText(*model, *session, text, rootPage, form, progressCell, startAt);
}

DdlOutcome SchemaTextSink::Analyse(std::u16string_view text, int64_t rootPage, DdlForm form, uint32_t progressCell,
                                   size_t startAt) {
  return AnalyseSchemaText(*model, *session, text, rootPage, form, progressCell, startAt);
}

namespace {

constexpr const char* kNoKeywordBox = "Endian descriptor is corrupted or file is corrupted";
constexpr const char* kRanPastEndBox = "File is corrupted";
constexpr const char* kTooMuchTextBox =
    "The schema's cells hold far more text than the whole file: the file repeats its contents. The objects "
    "found so far are kept; the rest of the schema is skipped.";

// The object names of a schema record: its name and tbl_name fields (UTF-8).
struct RecordNames {
  std::string type, name, tblName;
};

std::basic_string<char> InTextForm(const std::string& utf8, char) { return utf8; }
std::u16string InTextForm(const std::string& utf8, char16_t) { return Utf8ToUtf16(utf8); }

// A table's name is written three times in its schema record: name, tbl_name
// and in the statement. When the first two agree and the statement's differs
// from them in one character only, that character is damage: it is mended in
// text. Returns the name the statement held (empty when nothing was mended).
template <typename CharT>
std::string VoteTableName(std::basic_string<CharT>& text, const RecordNames& names) {
  if (!EqualsIgnoreCaseAscii(names.type, "table") || names.name.empty() || names.name != names.tblName) return {};
  const std::basic_string_view<CharT> view(text);
  const std::vector<SqlToken> tokens = TokenizeSql(view);
  auto word = [&](size_t k, std::string_view w) {
    if (k >= tokens.size() || tokens[k].kind != SqlToken::Kind::Word) return false;
    const SqlToken& t = tokens[k];
    if (t.end - t.begin != w.size()) return false;
    for (size_t i = 0; i < w.size(); ++i) {
      const auto c = static_cast<unsigned>(view[t.begin + i]);
      if ((c >= 'a' && c <= 'z' ? c - 32 : c) != static_cast<unsigned char>(w[i])) return false;
    }
    return true;
  };
  size_t k = 0;
  while (k < tokens.size() && k < 4 && !word(k, "TABLE")) ++k;
  if (!word(k, "TABLE")) return {};
  ++k;
  if (word(k, "IF") && word(k + 1, "NOT") && word(k + 2, "EXISTS")) k += 3;
  if (k >= tokens.size()) return {};
  // A name with a schema in front: the name follows the dot.
  if (k + 2 < tokens.size() && tokens[k + 1].kind == SqlToken::Kind::Punct && view[tokens[k + 1].begin] == '.') k += 2;
  size_t begin = tokens[k].begin, end = tokens[k].end;
  if (tokens[k].kind == SqlToken::Kind::Quoted) {
    ++begin;
    --end;
  } else if (tokens[k].kind != SqlToken::Kind::Word) {
    return {};
  }
  const std::basic_string<CharT> want = InTextForm(names.name, CharT{});
  if (end < begin || end - begin != want.size()) return {};
  size_t differ = 0, at = 0;
  for (size_t i = 0; i < want.size(); ++i)
    if (view[begin + i] != want[i]) ++differ, at = begin + i;
  if (differ != 1) return {};
  std::string was;
  for (size_t i = begin; i < end; ++i) was += view[i] >= 0x20 && view[i] < 0x7F ? static_cast<char>(view[i]) : '?';
  text[at] = want[at - begin];
  return was;
}

// One walk of a subtree of the schema b-tree with one form of the analysis.
class SchemaWalk : public TableTreeWalk {
 public:
  SchemaWalk(sqlite_ver3& parser, const PageGeometry& geometry, bool utf16, SchemaTextSink& sink)
      : TableTreeWalk(*parser.owner->reader, geometry, parser.pageHeaders),
        parser_(parser),
        session_(*parser.owner),
        utf16_(utf16),
        sink_(sink),
        claims_(geometry.pageCount) {
    texts_.Reset(geometry.fileSize, kValueShare, kValueFloor);
  }

  // Walks the subtree under page with the given form; rightChild marks the
  // right-most child of page 1, whose leaf gets the freeblock start rule.
  void Walk(int64_t page, bool first, bool rightChild) {
    first_ = first;
    rightChild_ = rightChild;
    rootOfWalk_ = page;
    Run(page);
  }

  // Reads the cells of page 1 itself when it is a leaf.
  void ReadPageOne() {
    first_ = true;
    rightChild_ = false;
    ReadLeaf(1, parser_.pageHeaders[0]);
  }

 protected:
  void PageOutsideFile(int64_t page) override {
    session_.AddLogLine(Format("Schema page %lld lies outside the file; it is skipped", static_cast<long long>(page)));
  }
  void PageSeenBefore(uint32_t page) override {
    session_.AddLogLine(Format("Schema page %u is named twice; it is read once", page));
  }
  bool Leaf(uint32_t page, const PageHeader& header) override { return ReadLeaf(page, header); }

 private:
  DdlForm Form() const {
    if (utf16_) return first_ ? DdlForm::Utf16First : DdlForm::Utf16Second;
    return first_ ? DdlForm::Utf8First : DdlForm::Utf8Second;
  }

  // False when the walk must end.
  bool ReadLeaf(uint32_t page, const PageHeader& header) {
    if (texts_.exhausted()) return false;
    std::vector<uint8_t> buffer;
    ReadPage(reader_, geometry_, page, buffer);
    const ByteView bytes(buffer.data(), PageBytesInFile(geometry_, page));
    const PageCells read = ReadPageCells(bytes, page, header, geometry_, CellKind::TableLeaf);
    const uint32_t cells = static_cast<uint32_t>(read.offsets.size());
    if (cells == 0) return true;
    if (read.found != 0 || read.dropped != 0)
      session_.AddLogLine(Format("Schema page %u: %u damaged cell pointers were left out and %u cells that no pointer "
                                 "names were read from its content area",
                                 page, read.dropped, read.found));
    const std::vector<uint16_t>& offsets = read.offsets;
    const std::vector<uint32_t>& sizes = read.sizes;
    const CellBounds bounds = BoundCells(bytes, geometry_, offsets);
    if (bounds.repeats != 0)
      session_.AddLogLine(Format("Schema page %u names %u of its cells more than once; each cell is read once", page,
                                 bounds.repeats));
    if (bounds.nested)
      session_.AddLogLine(
          Format("The cells of schema page %u lie inside one another; each is read up to the next one", page));

    // The right-most child's freeblock start rule: while the current
    // freeblock lies at the start of the content area and the page has
    // fragmented bytes, the keyword search of each text begins at the
    // character numbered by that freeblock's size.
    const bool freeblockRule = rightChild_ && page == rootOfWalk_;
    const int32_t contentStart = header.contentStart == 0 ? 65536 : header.contentStart;
    const int16_t contentArea = static_cast<int16_t>(static_cast<int32_t>(geometry_.pageSize) - contentStart);
    int32_t distance = 0;
    uint16_t nextFree = 0, freeSize = 0;
    if (header.type != 0 && header.firstFreeblock != 0) {
      distance = header.firstFreeblock - contentStart;
      nextFree = bytes.BE16(header.firstFreeblock);
      freeSize = bytes.BE16(header.firstFreeblock + 2);
    }

    session_.SetProgressRange(cells);
    for (uint32_t i = 0; i < cells; ++i) {
      size_t startAt = 0;
      if (freeblockRule && distance < 1 && header.firstFreeblock != 0 && header.fragmentedBytes != 0) {
        if (contentArea < 1) break;
        startAt = freeSize;
        const uint16_t current = nextFree;
        distance = current - contentStart;
        nextFree = bytes.BE16(current);
        freeSize = bytes.BE16(current + 2u);
      }
      if (bounds.repeat[i]) continue;
      const RecordNames names = ReadNames(bytes, offsets[i], sizes[i]);
      int64_t root = 0;
      DdlOutcome outcome;
      bool read;
      if (utf16_) {
        std::u16string text;
        read = parser_.ReadSchemaTextAt(page - 1, offsets[i], sizes[i], text, root, bounds.end[i], &claims_);
        if (read && !Spend(2 * text.size())) return false;
        if (read && !text.empty()) {
          LogVote(VoteTableName(text, names), names);
          parser_.wideTextBuffers.push_back(text);
          outcome = sink_.Analyse(std::u16string_view(text), root, Form(), i + 1, startAt);
        }
        read = read && !text.empty();
      } else {
        std::string text;
        read = parser_.ReadSchemaTextAt(page - 1, offsets[i], sizes[i], text, root, bounds.end[i], &claims_);
        if (read && !Spend(text.size())) return false;
        if (read && !text.empty()) {
          LogVote(VoteTableName(text, names), names);
          parser_.textBuffers.push_back(text);
          outcome = sink_.Analyse(std::string_view(text), root, Form(), i + 1, startAt);
        }
        read = read && !text.empty();
      }
      const bool unread = !read || outcome.result == DdlResult::NoKeyword || outcome.result == DdlResult::RanPastEnd;
      if (unread && EqualsIgnoreCaseAscii(names.type, "table") && !names.name.empty()) {
        if (root == 0) root = ReadRootPage(bytes, offsets[i], sizes[i]);
        if (root > 0) sink_.unreadTables.emplace_back(names.name, root);
      }
      if (!read) {
        session_.AddLogLine(Format("Schema record in cell %u of page %u holds no text; it is skipped", i, page));
        continue;
      }
      if (outcome.result == DdlResult::NoKeyword) {
        if (!noKeywordShown_) session_.ShowMessage(kNoKeywordBox);
        noKeywordShown_ = true;
        session_.AddLogLine(
            Format("Schema record in cell %u of page %u holds no CREATE statement; it is skipped", i, page));
      } else if (outcome.result == DdlResult::RanPastEnd) {
        if (!ranPastEndShown_) session_.ShowMessage(kRanPastEndBox);
        ranPastEndShown_ = true;
        session_.AddLogLine(
            Format("Schema record in cell %u of page %u ends inside its statement; it is skipped", i, page));
      }
    }
    return true;
  }

  // The first `columns` fields of the schema record in a cell (missing ones
  // Missing); they stand near the record's start: a few kilobytes hold them.
  RecoveredRow ReadLeadingFields(const ByteView& bytes, uint16_t offset, uint32_t size, int columns) {
    RecoveredRow row;
    CellPayload cell(reader_, geometry_, bytes, offset, size);
    if (!cell.valid()) return row;
    const uint64_t want = std::min<uint64_t>(cell.payloadLength(), 4096);
    std::string record;
    const bool whole = cell.Read(0, want, record) == CellPayload::Status::Ok && want == cell.payloadLength();
    RecordLayout layout;
    layout.columnCount = columns;
    layout.utf16 = utf16_;
    layout.bigEndian = parser_.textMode == 3;
    DecodeRecord(ByteView(reinterpret_cast<const uint8_t*>(record.data()), record.size()),
                 whole ? PayloadEnd::Complete : PayloadEnd::ChainEnded, layout, row);
    return row;
  }

  // The type, name and tbl_name of the schema record in a cell; empty when
  // the record has no such fields.
  RecordNames ReadNames(const ByteView& bytes, uint16_t offset, uint32_t size) {
    RecordNames names;
    const RecoveredRow row = ReadLeadingFields(bytes, offset, size, 3);
    if (row.values.size() < 3) return names;
    for (const RecoveredValue& v : row.values)
      if (v.kind != RecoveredValue::Kind::Text) return names;
    names.type = row.values[0].bytes;
    names.name = row.values[1].bytes;
    names.tblName = row.values[2].bytes;
    return names;
  }

  // The root page field of the schema record in a cell; 0 when it holds none.
  int64_t ReadRootPage(const ByteView& bytes, uint16_t offset, uint32_t size) {
    const RecoveredRow row = ReadLeadingFields(bytes, offset, size, 4);
    if (row.values.size() < 4 || row.values[3].kind != RecoveredValue::Kind::Integer) return 0;
    return row.values[3].integer;
  }

  void LogVote(const std::string& was, const RecordNames& names) {
    if (was.empty()) return;
    session_.AddLogLine(Format("The statement of table %s names it %s; the name and tbl_name of its schema record "
                               "agree on %s, which is kept",
                               names.name.c_str(), was.c_str(), names.name.c_str()));
  }

  // Counts the bytes of a text read; false (after the box) when the texts of
  // the scan have grown far beyond the file.
  bool Spend(uint64_t bytes) {
    if (texts_.Spend(bytes + 16)) return true;
    session_.ShowMessage(kTooMuchTextBox);
    return false;
  }

  sqlite_ver3& parser_;
  RecoverySession& session_;
  bool utf16_;
  SchemaTextSink& sink_;
  bool first_ = true;
  bool rightChild_ = false;
  int64_t rootOfWalk_ = 0;
  bool noKeywordShown_ = false;
  bool ranPastEndShown_ = false;
  OverflowClaims claims_;
  WorkBudget texts_;  // the text bytes of the whole scan
};

}  // namespace

void DiscoverSchema(sqlite_ver3& parser, const PageGeometry& geometry, bool utf16, SchemaTextSink& sink) {
  if (parser.pageHeaders.empty() || parser.owner == nullptr || !parser.owner->reader) return;
  if (sink.model == nullptr) sink.model = &parser;
  if (sink.session == nullptr) sink.session = parser.owner;
  RecoverySession& session = *parser.owner;
  const PageHeader one = parser.pageHeaders[0];
  if (one.cellCount == 0 && !IsTableInterior(one.type) && static_cast<int8_t>(one.type) >= 8) return;

  SchemaWalk walk(parser, geometry, utf16, sink);
  if (static_cast<int8_t>(one.type) >= 12) {
    walk.ReadPageOne();
    return;
  }
  if (IsTableInterior(one.type)) {
    // The left children of page 1, each with the subtree below it.
    std::vector<uint8_t> buffer;
    ReadPage(*session.reader, geometry, 1, buffer);
    const ByteView bytes(buffer.data(), buffer.size());
    const uint32_t fit = static_cast<uint32_t>((buffer.size() - 112) / 2);
    const uint32_t cells = std::min<uint32_t>(one.cellCount, fit);
    for (uint32_t i = 0; i < cells; ++i) {
      const uint32_t child = bytes.BE32(bytes.BE16(112 + 2 * i));
      walk.Walk(static_cast<int32_t>(child), true, false);
    }
  } else if (one.cellCount != 0) {
    session.AddLogLine("Schema page 1 is no table page; its cells are skipped");
  }
  // The right-most child of page 1 and the subtree below it.
  if (static_cast<int8_t>(one.type) < 8) walk.Walk(static_cast<int32_t>(one.rightChild), false, true);
}

}  // namespace veltrane
