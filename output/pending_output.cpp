/*
 * Keeps a job's output under "<target>.partial" until the job ends. Create creates or takes over
 * that file and holds a non-blocking exclusive flock on its descriptor in lock_. Commit moves the
 * file onto the target and syncs the folder. Discard, also run by the destructor, removes it.
 * Commit and Discard do nothing until Create has succeeded, and a failed Commit keeps lock_, so
 * the file is still removed later.
 */
#include "output/pending_output.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veltrane {

namespace {

// What an ended job leaves: nothing yet, or the start of a database.
bool LooksLeftBehind(int fd) {
  struct stat st {};
  // Only a regular file with a single link can be taken over; zero bytes is what a job leaves
  // before its first write.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
  if (st.st_size == 0) return true;
  // kHeader's 16 bytes include its terminating zero, so the file's first 16 bytes must match the
  // header string exactly.
  static const char kHeader[] = "SQLite format 3";
  char head[sizeof kHeader] = {};
  return ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
         std::memcmp(head, kHeader, sizeof kHeader) == 0;
}

bool SameInode(int fd, const std::string& path) {
  // lstat, not stat: a symbolic link at the name has its own inode, so it never matches the locked
  // file.
  struct stat open {}, named {};
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

std::string Folder(const std::string& path) {
  // Example: "out/db" gives "out", "/db" gives "/", "db" gives ".".
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolder(const std::string& path) {
  // A folder that cannot be opened is skipped without an error.
  const int fd = ::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

PendingOutput::~PendingOutput() { Discard(); }

PendingOutput::Outcome PendingOutput::Create(const std::string& target, std::string& error) {
  Discard();
  target_ = target;
  path_ = target + ".partial";
  // O_EXCL with O_NOFOLLOW refuses any existing name, a link included; only then is the existing
  // file reopened to be judged.
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  const bool created = fd >= 0;
  if (!created && errno == EEXIST) fd = ::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = "the file " + path_ + " cannot be created: " + std::strerror(errno);
    path_.clear();
    return Outcome::Failed;
  }
  // LOCK_NB: a second job gets EWOULDBLOCK at once and reports Busy instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    error = busy ? "another save is writing " + target + " (into " + path_ + "); try again when it has ended"
                 : "the file " + path_ + " cannot be locked: " + std::strerror(errno);
    ::close(fd);
    path_.clear();
    return busy ? Outcome::Busy : Outcome::Failed;
  }
  // Locked: what the name holds now is ours, unless it was replaced between
  // the open and the lock, or is a file of someone else's.
  if (!SameInode(fd, path_) || (!created && !LooksLeftBehind(fd)) || ::ftruncate(fd, 0) != 0) {
    error = "the file " + path_ + " is in the way of the output; remove it or choose another output path";
    ::close(fd);
    path_.clear();
    return Outcome::Failed;
  }
  // From here lock_ owns the descriptor, and the destructor's Discard closes it.
  lock_ = fd;
  return Outcome::Created;
}

std::string PendingOutput::Commit(bool replace) {
  if (lock_ < 0) return "the output file was not created";
  struct stat st {};
  // lstat: a link at the target counts as an existing target and is replaced, not followed.
  const bool exists = ::lstat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return target_ + " is a folder";
  if (exists && !replace) return target_ + " was created by another program meanwhile; it is not replaced";
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const std::string file = target_ + suffix;
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
      return "the file " + file + " of an earlier database could not be removed: " + std::strerror(errno);
  }
  int rc = 0;
  if (replace) {
    rc = ::rename(path_.c_str(), target_.c_str());
  } else {
    // RENAME_NOREPLACE fails with EEXIST if the target appeared after the lstat above.
    rc = ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the flag: a link fails as well when the name is taken.
      rc = ::link(path_.c_str(), target_.c_str());
      if (rc == 0) ::unlink(path_.c_str());
    }
  }
  // On failure lock_ and path_ stay set, so Discard or the destructor still removes the partial
  // file.
  if (rc != 0) {
    return errno == EEXIST ? target_ + " was created by another program meanwhile; it is not replaced"
                           : "the file " + path_ + " could not be renamed to " + target_ + ": " + std::strerror(errno);
  }
  SyncFolder(target_);
  ::close(lock_);
  // Closing releases the flock; -1 makes a later Discard do nothing.
  lock_ = -1;
  path_.clear();
  return {};
}

void PendingOutput::Discard() {
  if (lock_ < 0) return;
  // If the name no longer refers to the locked file, it is left alone; SQLite's rollback journal
  // beside it is removed with it.
  if (SameInode(lock_, path_)) {
    ::unlink(path_.c_str());
    ::unlink((path_ + "-journal").c_str());
  }
  ::close(lock_);
  lock_ = -1;
  path_.clear();
}

}  // namespace veltrane
