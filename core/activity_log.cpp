/*
 * Writes the run's activity log as UTF-16LE text. Open names the file from the start time, creates
 * it or appends to it, and writes the run header. Write appends each converted line, and Close
 * releases the descriptor. One mutex guards the descriptor, path and error text.
 */
#include "core/activity_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/text.h"

namespace veltrane {

namespace {
constexpr char kByteOrderMark[] = "\xFF\xFE";
}

std::string LogFileName(const std::tm& local) {
  // tm_mon counts from 0 and tm_year from 1900, hence the corrections. %d has no padding, so
  // minute 5 is written as "5".
  return Format("VeltraneSQLite_log_%d-%d-%d-%d-%d-%d.txt", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
}

std::string LogFilePath(const std::string& folder, const std::tm& local) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path + LogFileName(local);
}

ActivityLog::~ActivityLog() { Close(); }

bool ActivityLog::Open(const std::string& folder, const std::tm& local) {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  path_ = LogFilePath(folder, local);
  error_.clear();
  std::error_code ec;
  // Folder errors are ignored here: a folder that is still missing makes the open fail and fills
  // error_.
  std::filesystem::create_directories(folder, ec);

  bool created = true;
  // O_EXCL fails with EEXIST on an existing file. That file is then reopened for appending without
  // the byte-order mark, so the mark appears only at the start of a new file.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0 && errno == EEXIST) {
    created = false;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  if (fd_ < 0) {
    error_ = std::strerror(errno);
    return false;
  }

  std::string header;
  if (created) header.assign(kByteOrderMark, 2);
  header += Utf16ToBytesLE(u"\r\n" + std::u16string(80, u'*') + u"\r\n");
  if (!WriteAllLocked(header)) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

// Needs mutex_ held. It loops because write may take fewer bytes than asked, and it retries after
// EINTR.
bool ActivityLog::WriteAllLocked(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = std::strerror(errno);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ActivityLog::Write(const std::string& text) {
  // Converted before locking, so other threads wait only for the write.
  const std::string bytes = Utf16ToBytesLE(Utf8ToUtf16(text) + u"\r\n");
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return false;
  // A failed write (disk full, file gone) keeps the program going; the line
  // is still in the log pane.
  return WriteAllLocked(bytes);
}

void ActivityLog::Close() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool ActivityLog::IsOpen() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

std::string ActivityLog::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

std::string ActivityLog::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

}  // namespace veltrane
