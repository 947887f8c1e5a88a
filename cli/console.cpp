/*
 * Serves every job through one process-wide Console whose mutex orders all output. Each Line, and
 * each Write to stderr, first erases a progress line that is on screen, using a carriage return
 * and erase-to-end-of-line, and then writes. Progress redraws that line in place, cut to the
 * terminal's width. Whether each stream is a terminal is fixed when the Console is built, and that
 * decides whether text passes through TerminalSafe.
 */
#include "cli/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <vector>

#include "core/text.h"

namespace veltrane {

Console& Console::Get() {
  static Console console;
  return console;
}

// Progress is on only when stderr is a terminal. stderrTerminal_ keeps that fact separately, so
// DisableProgress never turns off escaping.
Console::Console()
    : progressEnabled_(::isatty(STDERR_FILENO) == 1),
      stdoutTerminal_(::isatty(STDOUT_FILENO) == 1),
      stderrTerminal_(progressEnabled_) {}

void Console::ClearLocked() {
  if (!progressShown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  progressShown_ = false;
}

void Console::Line(FILE* stream, const std::string& raw) {
  const std::string text = IsTerminal(stream) ? TerminalSafe(raw) : raw;
  std::lock_guard lock(mutex_);
  ClearLocked();
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  if (stream == stderr) std::fflush(stderr);
}

void Console::Write(FILE* stream, const std::string& raw) {
  const std::string bytes = IsTerminal(stream) ? TerminalSafe(raw) : raw;
  std::lock_guard lock(mutex_);
  if (stream == stderr) ClearLocked();
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
}

namespace {

// The terminal's width in columns (80 when it does not say).
size_t TerminalWidth() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// text cut to fit columns - 1 characters ("..." at the end when cut): a line
// that wraps could not be redrawn in place.
std::string FitWidth(const std::string& text, size_t columns) {
  const size_t room = columns > 1 ? columns - 1 : 1;
  std::vector<size_t> starts;  // where each character starts (UTF-8)
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (starts.size() <= room) return text;
  // Characters are counted by UTF-8 lead bytes, not by bytes. With 80 columns, room is 79, so a
  // 100-character text keeps its first 76 characters plus "...", which makes 79.
  const size_t kept = room > 3 ? room - 3 : room;
  return text.substr(0, starts[kept]) + (room > 3 ? "..." : "");
}

}  // namespace

void Console::Progress(const std::string& raw) {
  if (!progressEnabled_) return;
  const std::string text = FitWidth(TerminalSafe(raw), TerminalWidth());
  std::lock_guard lock(mutex_);
  // Pending stdout bytes are flushed first, so they reach the terminal before the progress line is
  // drawn over the current line.
  std::fflush(stdout);
  std::fputs("\r\033[K", stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  progressShown_ = true;
}

void Console::ClearProgress() {
  std::lock_guard lock(mutex_);
  ClearLocked();
}

}  // namespace veltrane
