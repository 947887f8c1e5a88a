// The terminal shared by every job of one command: whole lines on stdout and
// stderr, and a progress line on stderr while it is a terminal. Thread-safe.
// Text for a terminal has its control characters escaped: a name or value
// read from a file never drives the user's terminal.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace veltrane {

class Console {
 public:
  static Console& Get();

  // Writes text and a line feed to stream, clearing the progress line first.
  void Line(FILE* stream, const std::string& text);
  // An error or warning line on stderr: "veltrane-recover: " + text.
  void Error(const std::string& text) { Line(stderr, "veltrane-recover: " + text); }
  // Writes raw bytes to stream (rows of data).
  void Write(FILE* stream, const std::string& bytes);
  // Shows text as the progress line (only when stderr is a terminal), cut
  // to the terminal's width so that it is redrawn in place.
  void Progress(const std::string& text);
  void ClearProgress();
  bool progressEnabled() const { return progressEnabled_; }
  void DisableProgress() { progressEnabled_ = false; }
  // stdout or stderr is a terminal: what goes there passes TerminalSafe.
  bool IsTerminal(FILE* stream) const { return stream == stdout ? stdoutTerminal_ : stream == stderr && stderrTerminal_; }

 private:
  Console();
  void ClearLocked();
  std::mutex mutex_;
  bool progressEnabled_ = false;
  bool stdoutTerminal_ = false, stderrTerminal_ = false;
  bool progressShown_ = false;
};

// A file's name in an error line: 'name'.
inline std::string Quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

}  // namespace veltrane
