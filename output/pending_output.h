// The file a job writes, which takes the output's name only when the job
// ends: the output appears whole, or (after a failure) not at all.
//
// The job writes "<output>.partial" in the output's folder: created
// exclusively (never a file or link that was there), or taken over when it
// is one that an ended job left behind (empty or a database, and locked by
// no one). The job holds a lock on it (flock, which ends with the process),
// so a second job aiming at the same output is refused while the first
// runs. Commit renames it over the output; Discard (and the destructor of a
// job that did not commit) removes it.
#pragma once

#include <string>

namespace veltrane {

class PendingOutput {
 public:
  PendingOutput() = default;
  ~PendingOutput();  // Discard() unless committed
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  enum class Outcome { Created, Busy, Failed };
  // Creates and locks the file for target; error tells why it failed (Busy:
  // another job is writing it).
  Outcome Create(const std::string& target, std::string& error);
  // The file to write.
  const std::string& path() const { return path_; }

  // Renames the file over the target. replace: an existing target may be
  // replaced; else a target that appeared meanwhile stays and Commit fails.
  // The rollback journal and WAL files of an earlier database of that name
  // are removed first (SQLite would apply them to the new file). Returns why
  // it failed, or nothing.
  std::string Commit(bool replace);
  // Removes the file (nothing when it was committed or never created).
  void Discard();

 private:
  std::string target_, path_;
  int lock_ = -1;  // the locked descriptor of path_
};

}  // namespace veltrane
