// Readers: limits of the three strategies, refused requests, files that are
// not regular files, and files that disappear while they are read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/reader.h"
#include "tests/support.h"

using namespace veltrane;
using veltrane::test::TempDir;
using veltrane::test::WriteFile;

namespace {

// ftruncate gives the file its size as a hole with no data written, so files of any size cost
// almost no disk; failures only register as EXPECT failures, so the path is returned even when the
// file could not be made.
std::string MakeSparseFile(const TempDir& dir, const std::string& name, uint64_t size) {
  const std::string path = dir.File(name);
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
  return path;
}

// Byte i holds the digit i % 10, so Digits(12) is "012345678901" and any byte's value shows its
// offset.
std::string Digits(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + i % 10));
  return s;
}

// inMemory marks the strategies that, in the first test, refuse a read crossing the end instead of
// delivering part of it, and whose Seek bounds are checked.
struct ReaderKind {
  const char* name;
  std::function<std::unique_ptr<Reader>()> make;
  bool inMemory;
};

// Lets gtest print the parameter by its name instead of its raw bytes.
void PrintTo(const ReaderKind& kind, std::ostream* os) { *os << kind.name; }

class EveryReader : public ::testing::TestWithParam<ReaderKind> {};

// Each make returns a fresh, unopened reader, so every test gets its own instance.
const ReaderKind kKinds[] = {
    {"Buffer", [] { return std::make_unique<Reader_Buffer>(); }, true},
    {"MemoryMapped", [] { return std::make_unique<Reader_MemoryMapped>(); }, true},
    {"Disk", [] { return std::make_unique<Reader_Disk>(); }, false},
};

}  // namespace

TEST_P(EveryReader, ReadsSeeksAndRefusesOutsideTheFile) {
  TempDir dir;
  const std::string path = dir.File("ten.bin");
  WriteFile(path, Digits(10));
  auto reader = GetParam().make();
  ASSERT_TRUE(reader->Open(path, 0));
  EXPECT_EQ(reader->size, 10u);
  EXPECT_TRUE(reader->IsOpen());

  char buf[16];
  ASSERT_TRUE(reader->Seek(2));
  ASSERT_TRUE(reader->Read(buf, 3));
  EXPECT_EQ(std::string(buf, 3), "234");
  EXPECT_EQ(reader->GetPosition(), 5u);
  ASSERT_TRUE(reader->Read(buf, 2));
  EXPECT_EQ(reader->GetPosition(), 7u);

  // A read that crosses the end: refused in memory (destination untouched),
  // delivered up to the end from disk (the rest untouched).
  std::memset(buf, 'x', sizeof buf);
  // In the 10-byte file only offsets 8 and 9 exist, so a 4-byte read there crosses the end by two
  // bytes.
  ASSERT_TRUE(reader->Seek(8));
  const bool ok = reader->Read(buf, 4);
  if (GetParam().inMemory) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(std::string(buf, 4), "xxxx");
    EXPECT_EQ(reader->GetPosition(), 8u);
  } else {
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::string(buf, 4), "89xx");
  }

  if (GetParam().inMemory) {
    // Positions 0 to size - 1 are accepted; 10 is one past the last byte.
    EXPECT_FALSE(reader->Seek(10));  // exactly the end is refused
    EXPECT_TRUE(reader->Seek(9));
    ASSERT_TRUE(reader->Seek(0));
    EXPECT_FALSE(reader->Read(buf, 10));  // a read of the whole size is refused
    EXPECT_EQ(reader->GetPosition(), 0u);
  }

  // ReadAt zero-fills what lies past the end and never touches other bytes.
  std::memset(buf, 'x', sizeof buf);
  // From offset 7 only "789" exists, so 3 is returned and the other 3 bytes are zeroed; from
  // offset 50 nothing exists, so 0 is returned and all 4 bytes are zeroed.
  EXPECT_EQ(reader->ReadAt(7, buf, 6), 3u);
  EXPECT_EQ(std::string(buf, 6), std::string("789\0\0\0", 6));
  EXPECT_EQ(reader->ReadAt(50, buf, 4), 0u);
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
}

TEST_P(EveryReader, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A directory, a FIFO, a character device and a missing name; each gets a fresh reader, and
  // after a refused Open, ReadAt yields 0.
  for (const std::string& path : {dir.path(), fifo, std::string("/dev/null"), dir.File("missing")}) {
    auto reader = GetParam().make();
    EXPECT_FALSE(reader->Open(path, 0)) << path;
    EXPECT_FALSE(reader->IsOpen());
    char c = 'x';
    EXPECT_EQ(reader->ReadAt(0, &c, 1), 0u);
  }
}

// The name function makes the parameter name the test suffix, as in
// EveryReader.ReadsSeeksAndRefusesOutsideTheFile/Disk.
INSTANTIATE_TEST_SUITE_P(Readers, EveryReader, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Readers, BufferTakesFilesBelow150000000BytesOnly) {
  TempDir dir;
  // Sparse files one byte below and exactly at kMaxSize put the boundary on both sides; the file
  // at kMaxSize must go to the mapped reader.
  const std::string below = MakeSparseFile(dir, "below", Reader_Buffer::kMaxSize - 1);
  const std::string at = MakeSparseFile(dir, "at", Reader_Buffer::kMaxSize);
  // The temporary unique_ptr lives to the end of the full expression, so the cast looks at a live
  // object.
  EXPECT_NE(dynamic_cast<Reader_Buffer*>(makeReader(below).get()), nullptr);
  auto large = makeReader(at);
  EXPECT_EQ(dynamic_cast<Reader_Buffer*>(large.get()), nullptr);
  EXPECT_NE(dynamic_cast<Reader_MemoryMapped*>(large.get()), nullptr);
  EXPECT_EQ(large->size, Reader_Buffer::kMaxSize);
}

TEST(Readers, EmptyFileEndsWithTheDiskReader) {
  TempDir dir;
  const std::string path = dir.File("empty");
  WriteFile(path, "");
  // Both in-memory strategies refuse an empty file, so makeReader has to fall back to the disk
  // reader, which opens with size 0.
  EXPECT_FALSE(Reader_Buffer().Open(path, 0));
  EXPECT_FALSE(Reader_MemoryMapped().Open(path, 0));
  auto reader = makeReader(path);
  ASSERT_NE(dynamic_cast<Reader_Disk*>(reader.get()), nullptr);
  EXPECT_TRUE(reader->IsOpen());
  EXPECT_EQ(reader->size, 0u);
}

TEST(Readers, MissingFileGivesAnUnopenedDiskReader) {
  TempDir dir;
  // makeReader still returns a reader for a missing file, unopened and of size 0, so callers check
  // IsOpen rather than null.
  auto reader = makeReader(dir.File("nothing-here"));
  ASSERT_NE(reader, nullptr);
  EXPECT_FALSE(reader->IsOpen());
  EXPECT_EQ(reader->size, 0u);
}

TEST(Readers, DeletedFileStopsTheDiskReaderButNotTheCopy) {
  TempDir dir;
  const std::string path = dir.File("gone.bin");
  WriteFile(path, Digits(100));
  Reader_Disk disk;
  Reader_Buffer copy;
  ASSERT_TRUE(disk.Open(path, 0));
  ASSERT_TRUE(copy.Open(path, 0));
  // The disk reader, opened on this path, now refuses every access, while the buffer copy still
  // serves what it read at Open.
  std::filesystem::remove(path);

  char buf[4];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_FALSE(disk.Seek(10));
  EXPECT_FALSE(disk.Read(buf, 4));
  EXPECT_EQ(std::string(buf, 4), "xxxx");
  EXPECT_EQ(disk.ReadAt(10, buf, 4), 0u);

  EXPECT_EQ(copy.ReadAt(10, buf, 4), 4u);
  // Digits puts '0' at offset 10, so the copy delivers "0123".
  EXPECT_EQ(std::string(buf, 4), "0123");
}

TEST(Readers, OpensReadOnlyAndLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string path = dir.File("ro.bin");
  WriteFile(path, Digits(64));
  // With mode 0444 an Open asking for write access would fail, and the timestamps compared to the
  // nanosecond would show any write.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  for (const auto& kind : kKinds) {
    auto reader = kind.make();
    EXPECT_TRUE(reader->Open(path, 0)) << kind.name;
  }
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(veltrane::test::ReadFile(path), Digits(64));
}

TEST(Readers, FilesThatShrinkUnderTheReaderReadAsZerosAndSaySo) {
  TempDir dir;
  const std::string path = dir.File("shrinks.bin");
  WriteFile(path, std::string(64 * 1024, 'm'));
  Reader_MemoryMapped mapped, inPlace;
  Reader_Disk disk;
  ASSERT_TRUE(mapped.Open(path, 0));
  ASSERT_TRUE(inPlace.Open(path, 0));
  ASSERT_TRUE(disk.Open(path, 0));
  char buf[16];
  // Offset 40000 lies well inside the 65536 bytes before the cut, which leaves 100.
  ASSERT_EQ(mapped.ReadAt(40000, buf, 16), 16u);
  EXPECT_FALSE(mapped.FileChanged());

  // Another program cuts the file: touching the lost pages of a mapping
  // raises SIGBUS, which must not end the process.
  ASSERT_EQ(::truncate(path.c_str(), 100), 0);
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(mapped.ReadAt(40000, buf, 16), 0u);
  EXPECT_EQ(std::string(buf, 16), std::string(16, '\0'));
  EXPECT_TRUE(mapped.FileChanged());
  // Seek still accepts 50000 because it is checked against the size seen at Open, but the Read
  // that follows fails.
  ASSERT_TRUE(mapped.Seek(50000));
  EXPECT_FALSE(mapped.Read(buf, 8));

  EXPECT_EQ(disk.ReadAt(40000, buf, 16), 0u);
  EXPECT_TRUE(disk.FileChanged());

  // Pages read in place from the mapping: the lost ones read as zeros.
  const uint8_t* page = inPlace.View(50000, 16);
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(inPlace.FileChanged());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(page), 16), std::string(16, '\0'));
  EXPECT_TRUE(inPlace.FileChanged());
  // Offsets 0 to 15 lie within the 100 bytes that remain.
  EXPECT_EQ(inPlace.ReadAt(0, buf, 16), 16u);  // what the file still holds reads as before
  EXPECT_EQ(std::string(buf, 16), std::string(16, 'm'));
}

namespace {

// Resident bytes of the process that belong to mapped files.
uint64_t ResidentFileBytes() {
  // The RssFile line gives kilobytes, hence the factor 1024; 0 is returned when the line is not
  // there.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("RssFile:", 0) == 0) return std::stoull(line.substr(8)) * 1024;
  return 0;
}

}  // namespace

TEST(Readers, AMappedFileReadWholeStaysOutOfResidentMemory) {
  // A walk over every page of a big file, by views, by small looks at each
  // page (as the page census takes) and by copies: the pages it read are
  // given back as it goes, and what it reads again is the file's bytes.
  TempDir dir;
  // Four release intervals, so the walk has to give pages back at least three times to stay under
  // the bound.
  const uint64_t size = 4 * Reader_MemoryMapped::kReleaseEvery;
  const std::string path = MakeSparseFile(dir, "big.bin", size);
  {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // A mark at each MiB; since 1 MiB is a multiple of 4096, each way of the walk lands on every
    // mark exactly once.
    for (uint64_t at = 0; at < size; at += 1 << 20) ASSERT_EQ(::pwrite(fd, "mark", 4, static_cast<off_t>(at)), 4);
    ::close(fd);
  }
  Reader_MemoryMapped reader;
  ASSERT_TRUE(reader.Open(path, 0));
  const uint64_t before = ResidentFileBytes();
  // One release interval of pages may be resident at a time, plus 16 MiB of slack for other mapped
  // files.
  const uint64_t bound = Reader_MemoryMapped::kReleaseEvery + (16u << 20);
  uint64_t peak = 0, marks = 0;
  char look[4];
  for (const int way : {0, 1, 2}) {
    for (uint64_t at = 0; at < size; at += 4096) {
      if (way == 0) {
        const uint8_t* page = reader.View(at, 4096);
        ASSERT_NE(page, nullptr);
        marks += std::memcmp(page, "mark", 4) == 0;
      } else if (way == 1) {
        ASSERT_EQ(reader.ReadAt(at, look, 4), 4u);
        marks += std::memcmp(look, "mark", 4) == 0;
      } else {
        ASSERT_TRUE(reader.Seek(at));
        ASSERT_TRUE(reader.Read(look, 4));
        marks += std::memcmp(look, "mark", 4) == 0;
      }
      // Sampling every 8 MiB keeps the reads of /proc few.
      if (at % (8 << 20) == 0) peak = std::max(peak, ResidentFileBytes());
    }
  }
  // Each of the three ways counts size / 1 MiB marks, which shows that pages read again after
  // being given back still hold the file's bytes.
  EXPECT_EQ(marks, 3 * size / (1 << 20));
  EXPECT_LT(peak, before + bound) << "resident file bytes grew with the file";
}
