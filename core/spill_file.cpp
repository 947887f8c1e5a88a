/*
 * Keeps a temporary file whose appends are gathered in memory and written with pwrite once 4 MiB
 * have piled up. size() counts both parts, so callers see one continuous byte range. WriteAt
 * patches bytes wherever they now are, on disk or in the gather buffer, but ReadAt sees only
 * flushed bytes, so Flush must come before reading back. The first failure is kept in error_, and
 * Append, Flush and WriteAt then refuse all work until Truncate clears it.
 */
#include "core/spill_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace veltrane {

namespace {

// 4 << 20 = 4,194,304 bytes. Append flushes once the buffer reaches this, and Flush frees a buffer
// whose capacity has grown past twice this.
constexpr size_t kGather = size_t{4} << 20;

// An unnamed file in folder, or -1 (errno set).
int OpenUnnamed(const std::string& folder) {
#ifdef O_TMPFILE
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // EISDIR, EOPNOTSUPP, EINVAL: the file system makes no unnamed files.
  if (errno == ENOENT || errno == EACCES || errno == EPERM || errno == EROFS || errno == ENOSPC) return -1;
#endif
  std::string pattern = folder + "/.veltrane-sort-XXXXXX";
  // The fallback file is unlinked straight away, so its name exists only between these two calls.
  const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (named < 0) return -1;
  ::unlink(pattern.c_str());
  return named;
}

}  // namespace

SpillFile::~SpillFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool SpillFile::Fail(int error) {
  // Only the first failure is kept, and a zero errno is stored as EIO so error() never reads 0
  // after a failure. It always returns false so callers can return it.
  if (error_ == 0) error_ = error != 0 ? error : EIO;
  return false;
}

bool SpillFile::Create(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    // Empty folder names are skipped. A failed folder leaves fd_ at -1 and records its errno,
    // which later folders do not overwrite.
    fd_ = OpenUnnamed(folder);
    if (fd_ >= 0) {
      // Success clears the error recorded for the folders tried before it.
      error_ = 0;
      return true;
    }
    Fail(errno);
  }
  return false;
}

bool SpillFile::Append(const void* data, size_t count) {
  if (error_ != 0 || fd_ < 0) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  buffer_.insert(buffer_.end(), bytes, bytes + count);
  // With 3 MiB gathered, appending 2 MiB makes 5 MiB, which is not below kGather, so all 5 MiB are
  // written now.
  return buffer_.size() < kGather || Flush();
}

bool SpillFile::Flush() {
  if (error_ != 0 || fd_ < 0) return false;
  size_t done = 0;
  while (done < buffer_.size()) {
    // Writes at written_ + done, so a retry after a short write continues where it stopped.
    // written_ moves only after the whole buffer is on disk.
    const ssize_t n = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done, static_cast<off_t>(written_ + done));
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes is taken as a full disk.
    if (n <= 0) return Fail(n == 0 ? ENOSPC : errno);
    done += static_cast<size_t>(n);
  }
  written_ += buffer_.size();
  buffer_.clear();
  if (buffer_.capacity() > kGather * 2) std::vector<uint8_t>().swap(buffer_);
  return true;
}

bool SpillFile::WriteAt(uint64_t offset, const void* data, size_t count) {
  if (error_ != 0 || fd_ < 0 || offset > size() || count > size() - offset) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The part already written, then the part still gathered.
  size_t done = 0;
  // With written_ = 10 and 5 bytes gathered, WriteAt(8, p, 4) writes bytes 8 and 9 to disk here,
  // then copies bytes 10 and 11 to buffer positions 0 and 1.
  while (offset + done < written_ && done < count) {
    const size_t part = static_cast<size_t>(std::min<uint64_t>(count - done, written_ - (offset + done)));
    const ssize_t n = ::pwrite(fd_, bytes + done, part, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(n == 0 ? ENOSPC : errno);
    done += static_cast<size_t>(n);
  }
  if (done < count) std::memcpy(buffer_.data() + (offset + done - written_), bytes + done, count - done);
  return true;
}

bool SpillFile::Truncate(uint64_t size) {
  if (fd_ < 0) return false;
  buffer_.clear();
  // The gathered bytes are dropped first, and a size beyond what was flushed is refused.
  if (size > written_) return false;
  written_ = size;
  error_ = 0;
  return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 || Fail(errno);
}

bool SpillFile::ReadAt(uint64_t offset, void* destination, size_t count) {
  if (fd_ < 0 || offset > written_ || count > written_ - offset) return false;
  auto* out = static_cast<uint8_t*>(destination);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A read of zero bytes before count is reached means the file holds less than written_ claims,
    // recorded as EIO.
    if (n <= 0) return Fail(n == 0 ? EIO : errno);
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace veltrane
