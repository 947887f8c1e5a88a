// The command line's SessionObserver. The activity log (log lines, and
// message boxes as "Caption: text") goes to the log streams: standard error
// with -v, a file with --log; a run of equal lines is written once, with its
// count. What a person needs without -v is kept for the end of the job: the
// messages that tell of damage or trouble, each with the number of times it
// came, and the last message (the reason a file could not be recovered).
// Questions get a default answer; progress is kept for the progress line.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/detect.h"
#include "core/observer.h"

namespace veltrane {

class ConsoleObserver : public SessionObserver {
 public:
  // The file to recover and the user's manual choices.
  std::string path;
  ManualChoice manual;
  // Answer to the question whether an existing output file may be replaced.
  bool overwrite = false;
  // Where the activity log goes (stderr with -v, the --log file); none: not written.
  std::vector<FILE*> logStreams;
  // Put in front of every log line (the file's name when several run at once).
  std::string prefix;

  void AddLogLine(const std::string& text, int32_t row) override;
  void AddErrorLine(const std::string& text, int32_t row) override;
  void RepeatedMessage(const std::string& text, int32_t row) override;
  void SetStatusText(const std::string& text) override;
  void ShowProgress(bool show) override;
  void SetProgressRange(uint32_t upper) override;
  void SetProgressPos(uint32_t position) override;
  MessageResult ShowMessage(const std::string& text, const std::string& caption,
                            MessageStyle style) override;
  bool ChooseDatabaseFile(FileSelection& selection) override;

  // Writes the run of equal log lines still held back.
  void FlushLog();

  // What detection found.
  FileDescription description;
  // The text of the last message box that was not a question or a success
  // (what went wrong, for an error line).
  std::string LastMessage() const;
  // A message that told of damage or trouble, and how often it came.
  struct Notice {
    std::string text;
    uint64_t times = 0;
  };
  std::vector<Notice> Notices() const;
  // "percent% position/range  label" for the progress line; empty when no
  // job shows progress.
  std::string ProgressText() const;

 private:
  void Log(const std::string& text);
  void WriteHeldLocked();
  void CountNotice(const std::string& text);

  mutable std::mutex mutex_;
  std::string lastMessage_;
  std::string lastLog_;
  std::vector<Notice> notices_;
  // The run of equal log lines not yet written.
  std::string held_;
  uint64_t heldTimes_ = 0;
  std::atomic<bool> detecting_{false};  // inside ChooseDatabaseFile
  std::atomic<bool> progressVisible_{false};
  std::atomic<uint32_t> range_{0};
  std::atomic<uint32_t> position_{0};
};

// n with a comma between groups of three digits: 1,922.
std::string GroupedNumber(uint64_t n);

}  // namespace veltrane
