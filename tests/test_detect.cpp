// Format detection: where the signatures are found, what the header tells,
// and the messages of the files that cannot be used.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/detect.h"
#include "tests/support.h"

using namespace veltrane;
using veltrane::test::RecordingObserver;
using veltrane::test::TempDir;
using veltrane::test::WriteFile;

namespace {

// The observer texts the tests expect: a file below 1024 bytes without a usable signature gives
// kNotSupported then kNoVersion, while a larger one, like the 5000-byte text file or the 1512-byte
// missed case, gives kNotInForm then kNoVersion.
constexpr const char* kNotSupported = "File Format not supported, please select file again";
constexpr const char* kNoVersion = "Version cannot be detected.Please select the version to continue";
constexpr const char* kNotInForm = "The Database content is not in its appropriate form";

// A SQLite 3 header: signature, page size field and encoding byte.
std::string Sqlite3Header(uint16_t pageSizeField, uint8_t encoding, const std::string& magic = "SQLite format 3") {
  // Builds the 100-byte SQLite 3 header layout: signature at byte 0, page-size field big-endian in
  // bytes 16 and 17, and text encoding in byte 59; for example, 4096 (0x1000) puts 0x10 in byte 16
  // and 0x00 in byte 17.
  std::string h(100, '\0');
  h.replace(0, magic.size(), magic);
  h[16] = static_cast<char>(pageSizeField >> 8);
  h[17] = static_cast<char>(pageSizeField & 0xff);
  h[59] = static_cast<char>(encoding);
  return h;
}

// Sets the exact file size the detector sees, and with it the page count: 8192 bytes at page size
// 4096 gives pageCount 2. A longer string is cut down to the size.
std::string Pad(std::string s, size_t size, char fill = 'x') {
  s.resize(size, fill);
  return s;
}

std::vector<std::string> Texts(const RecordingObserver& o) {
  std::vector<std::string> out;
  for (const auto& m : o.Messages()) out.push_back(m.text);
  return out;
}

// What one DescribeFile call leaves behind: the selection it filled in, the description it
// returned, and the texts of the messages it sent.
struct Described {
  FileSelection selection;
  FileDescription description;
  std::vector<std::string> messages;
};

// Each call writes the bytes to its own temporary file and uses a fresh selection and observer, so
// no state carries over from earlier cases.
Described Describe(const std::string& bytes) {
  TempDir dir;
  const std::string path = dir.File("db");
  WriteFile(path, bytes);
  RecordingObserver observer;
  Described d;
  d.description = DescribeFile(path, d.selection, observer);
  d.messages = Texts(observer);
  return d;
}

}  // namespace

TEST(Detect, Sqlite3HeaderAtTheStartOrBehindForeignBytes) {
  Described atZero = Describe(Pad(Sqlite3Header(4096, 1), 8192));
  EXPECT_EQ(atZero.selection.formatVersion, FormatVersion::Sqlite3);
  // The signature found at byte 0 is reported as startOffset 1, and the one 100 bytes in as 101,
  // so the offset is counted from 1 here.
  EXPECT_EQ(atZero.selection.startOffset, 1u);
  EXPECT_EQ(atZero.selection.pageSize, 4096u);
  EXPECT_EQ(atZero.selection.pageCount, 2u);
  EXPECT_TRUE(atZero.selection.utf8);
  EXPECT_FALSE(atZero.selection.utf16);
  EXPECT_EQ(atZero.description.pageSizeText, "4096");
  EXPECT_TRUE(atZero.messages.empty());

  // The header is read where the signature stands: 100 bytes in.
  Described behind = Describe(Pad(std::string(100, 'j') + Sqlite3Header(1024, 2), 4096));
  EXPECT_EQ(behind.selection.formatVersion, FormatVersion::Sqlite3);
  EXPECT_EQ(behind.selection.startOffset, 101u);
  EXPECT_EQ(behind.selection.pageSize, 1024u);
  // Encoding byte 2 (UTF-16 little-endian) sets only utf16, while byte 1 in the first case set
  // only utf8.
  EXPECT_TRUE(behind.selection.utf16);
  EXPECT_FALSE(behind.selection.utf8);
}

TEST(Detect, SearchStopsFiveHundredAndTwelveBytesBeforeTheEnd) {
  // Only signature 513 bytes before the end: found. 512 bytes before: not.
  const std::string sig = "SQLite format 3";
  // 1000 + 513 = 1513 bytes, with the signature starting at byte 1000, 513 bytes before the end;
  // the missed file is 1512 bytes with the signature 512 bytes before the end.
  std::string found = std::string(1000, 'a') + Pad(sig, 513, 'b');
  Described f = Describe(found);
  EXPECT_EQ(f.selection.formatVersion, FormatVersion::Sqlite3);
  EXPECT_EQ(f.selection.startOffset, 1001u);

  std::string missed = std::string(1000, 'a') + Pad(sig, 512, 'b');
  Described m = Describe(missed);
  EXPECT_EQ(m.selection.formatVersion, FormatVersion::None);
  EXPECT_EQ(m.messages, (std::vector<std::string>{kNotInForm, kNoVersion}));
}

TEST(Detect, SignatureIgnoresLetterCase) {
  Described d = Describe(Pad(Sqlite3Header(512, 1, "sQlItE FORMAT 3"), 1024));
  EXPECT_EQ(d.selection.formatVersion, FormatVersion::Sqlite3);
  EXPECT_EQ(d.selection.pageSize, 512u);
}

TEST(Detect, HeaderFieldsThatNeedCare) {
  // The page-size field 1 is how SQLite writes 65536.
  Described big = Describe(Pad(Sqlite3Header(1, 1), 65536 * 2));
  EXPECT_EQ(big.selection.pageSize, 65536u);
  EXPECT_EQ(big.description.pageSizeText, "65536");
  EXPECT_EQ(big.selection.pageCount, 2u);

  // Encoding 3 (UTF-16 big-endian) sets neither flag.
  Described be = Describe(Pad(Sqlite3Header(1024, 3), 2048));
  EXPECT_FALSE(be.selection.utf8);
  EXPECT_FALSE(be.selection.utf16);
  // Neither encoding flag is ticked, but the raw byte 3 is still reported.
  EXPECT_EQ(be.description.encodingChecked, 0);
  EXPECT_EQ(be.description.encodingByte, 3);

  // A page-size field of 0 leaves no page size.
  Described zero = Describe(Pad(Sqlite3Header(0, 1), 2048));
  EXPECT_EQ(zero.selection.formatVersion, FormatVersion::Sqlite3);
  EXPECT_EQ(zero.selection.pageSize, 0u);
}

// One selection is reused for both files, so the second call has to drop the utf16 flag that the
// first file set.
TEST(Detect, ChoosingAnotherFileClearsTheEncodingOfTheFirst) {
  TempDir dir;
  WriteFile(dir.File("a"), Pad(Sqlite3Header(1024, 2), 2048));
  WriteFile(dir.File("b"), Pad(Sqlite3Header(1024, 1), 2048));
  RecordingObserver observer;
  FileSelection selection;
  DescribeFile(dir.File("a"), selection, observer);
  EXPECT_TRUE(selection.utf16);
  DescribeFile(dir.File("b"), selection, observer);
  EXPECT_TRUE(selection.utf8);
  EXPECT_FALSE(selection.utf16);
}

TEST(Detect, Sqlite2SignatureAtTheStartOrFurtherIn) {
  const std::string sig = kSqlite2Signature;
  Described atZero = Describe(Pad(sig, 3072, '\0'));
  EXPECT_EQ(atZero.selection.formatVersion, FormatVersion::Sqlite2);
  EXPECT_EQ(atZero.selection.startOffset, 0u);
  // The SQLite 2 file is expected at page size 1024 with no header field read: 3072 / 1024 gives 3
  // pages.
  EXPECT_EQ(atZero.selection.pageSize, 1024u);
  EXPECT_EQ(atZero.selection.pageCount, 3u);
  EXPECT_TRUE(atZero.selection.utf8);
  EXPECT_EQ(atZero.description.pageSizeText, "1024");

  // Seven bytes before the signature put it at startOffset 8.
  Described further = Describe(Pad(std::string(7, 'z') + sig, 4096, '\0'));
  EXPECT_EQ(further.selection.formatVersion, FormatVersion::Sqlite2);
  EXPECT_EQ(further.selection.startOffset, 8u);

  // A signature that starts 1024 bytes before the end is not accepted.
  Described late = Describe(std::string(2048, 'z') + Pad(sig, 1024, '\0'));
  EXPECT_EQ(late.selection.formatVersion, FormatVersion::None);
  EXPECT_EQ(late.messages, (std::vector<std::string>{kNotInForm, kNoVersion}));
}

TEST(Detect, FilesTooSmallOrNotDatabases) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"below 512 bytes", std::string(511, 'a'), {kNotSupported, kNoVersion}},
      {"exactly 512 bytes, no signature", std::string(512, 'a'), {kNotSupported, kNoVersion}},
      {"below 1024 bytes, no SQLite 3 signature", std::string(1023, 'a'), {kNotSupported, kNoVersion}},
      {"text file of 5000 bytes", std::string(5000, 't'), {kNotInForm, kNoVersion}},
      {"empty", "", {kNotSupported, kNoVersion}},
  };
  // Every case keeps pathAccepted true: the file exists and is read, but no format and no page
  // size come out of it.
  for (const Case& c : cases) {
    Described d = Describe(c.bytes);
    EXPECT_EQ(d.selection.formatVersion, FormatVersion::None) << c.what;
    EXPECT_EQ(d.selection.pageSize, 0u) << c.what;
    EXPECT_EQ(d.messages, c.messages) << c.what;
    EXPECT_TRUE(d.description.pathAccepted) << c.what;
  }
  // A 512-byte file is compared at offset 0.
  Described exact = Describe(Pad(Sqlite3Header(512, 1), 512));
  EXPECT_EQ(exact.selection.formatVersion, FormatVersion::Sqlite3);
}

TEST(Detect, PathsThatAreNotFiles) {
  TempDir dir;
  // Both a missing file and a directory are rejected, and the startOffset and utf16 values set
  // beforehand must be reset to 0 and false.
  for (const std::string& path : {dir.File("missing.db"), dir.path()}) {
    RecordingObserver observer;
    FileSelection selection;
    selection.startOffset = 9;
    selection.utf16 = true;
    const FileDescription d = DescribeFile(path, selection, observer);
    EXPECT_FALSE(d.pathAccepted);
    EXPECT_EQ(Texts(observer), std::vector<std::string>{"Please select valid database file."});
    EXPECT_EQ(selection.startOffset, 0u);
    EXPECT_FALSE(selection.utf16);
  }
}

TEST(Detect, ManualChoiceReplacesWhatDetectionFound) {
  FileSelection s;
  s.formatVersion = FormatVersion::None;
  ManualChoice choice;
  choice.formatVersion = FormatVersion::Sqlite3;
  choice.pageSize = 4096;
  choice.utf16 = true;
  choice.headerOffset = 0;
  // The file size 20580 holds five whole 4096-byte pages, and the trailing 100 bytes do not count
  // as a page. headerOffset 0 becomes startOffset 1, and choosing utf16 clears utf8.
  ApplyManualChoice(choice, s, 4096 * 5 + 100);
  EXPECT_EQ(s.formatVersion, FormatVersion::Sqlite3);
  EXPECT_EQ(s.pageSize, 4096u);
  EXPECT_EQ(s.pageCount, 5u);
  EXPECT_TRUE(s.utf16);
  EXPECT_FALSE(s.utf8);
  EXPECT_EQ(s.startOffset, 1u);

  FileSelection v2;
  ManualChoice two;
  two.formatVersion = FormatVersion::Sqlite2;
  // Choosing SQLite 2 with no page size yields 1024 and utf8, and 3000 bytes give 2 whole pages.
  ApplyManualChoice(two, v2, 3000);
  EXPECT_EQ(v2.pageSize, 1024u);
  EXPECT_TRUE(v2.utf8);
  EXPECT_EQ(v2.pageCount, 2u);
}
