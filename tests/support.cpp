/*
 * Implements the shared test helpers. TempDir makes a unique folder with mkdtemp and deletes it
 * with everything inside on destruction. WriteFile and ReadFile move whole files as raw bytes.
 * RecordingObserver appends each observer call to lists guarded by one mutex, and its getters
 * return copies taken under that lock, so a test can read them while a worker thread is still
 * reporting. RunCommand shell-quotes the arguments, sends stdout and stderr to files in a TempDir
 * and returns them with the decoded exit status.
 */
#include "tests/support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace veltrane::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "veltrane-test-XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  path_ = made ? made : pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure instead of throwing, so a folder that cannot be
  // removed does not throw out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string FixturePath(const std::string& relative) {
  return std::string(VELTRANE_FIXTURES_DIR) + "/" + relative;
}

nlohmann::json LoadJson(const std::string& path) { return nlohmann::json::parse(ReadFile(path)); }

void RecordingObserver::AddLogLine(const std::string& text, int32_t) {
  std::lock_guard lock(mutex_);
  log_.push_back(text);
}
void RecordingObserver::SetStatusText(const std::string& text) {
  std::lock_guard lock(mutex_);
  status = text;
}
void RecordingObserver::ShowProgress(bool show) {
  std::lock_guard lock(mutex_);
  progressVisible = show;
}
void RecordingObserver::SetProgressRange(uint32_t upper) {
  std::lock_guard lock(mutex_);
  ranges_.push_back(upper);
}
void RecordingObserver::SetProgressPos(uint32_t position) {
  std::lock_guard lock(mutex_);
  positions_.push_back(position);
}

MessageResult RecordingObserver::ShowMessage(const std::string& text, const std::string& caption,
                                             MessageStyle style) {
  {
    // The lock covers only the append: onMessage and answer run after it is released, so a
    // callback can call Messages() or HasMessage() without blocking on this non-recursive mutex.
    std::lock_guard lock(mutex_);
    messages_.push_back({text, caption, style});
  }
  if (onMessage) onMessage(text);
  // Only yes/no styles ask answer; every other style is acknowledged with Ok.
  if (style == MessageStyle::YesNo || style == MessageStyle::YesNoQuestion) return answer(text);
  return MessageResult::Ok;
}

bool RecordingObserver::ChooseDatabaseFile(FileSelection& selection) {
  // With no choose set, the choice counts as Cancel.
  return choose ? choose(selection) : false;
}

std::vector<std::string> RecordingObserver::Log() const {
  std::lock_guard lock(mutex_);
  return log_;
}
std::vector<ShownMessage> RecordingObserver::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}
std::vector<uint32_t> RecordingObserver::Positions() const {
  std::lock_guard lock(mutex_);
  return positions_;
}
std::vector<uint32_t> RecordingObserver::Ranges() const {
  std::lock_guard lock(mutex_);
  return ranges_;
}
bool RecordingObserver::HasLog(const std::string& line) const {
  std::lock_guard lock(mutex_);
  return std::find(log_.begin(), log_.end(), line) != log_.end();
}
bool RecordingObserver::HasMessage(const std::string& text) const {
  std::lock_guard lock(mutex_);
  return std::any_of(messages_.begin(), messages_.end(), [&](const ShownMessage& m) { return m.text == text; });
}

namespace {
// Each quote closes the quoted string, adds an escaped quote and reopens it, so it's becomes
// 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}
}  // namespace

namespace {
CommandResult RunCommand(std::string command, const std::vector<std::string>& args) {
  // The out and err files live only until this returns, so they are read into the result first.
  TempDir dir;
  for (const auto& a : args) command += " " + ShellQuote(a);
  // Standard input is /dev/null, so a command that reads input gets end of file.
  command += " >" + ShellQuote(dir.File("out")) + " 2>" + ShellQuote(dir.File("err")) + " </dev/null";
  CommandResult r;
  const int raw = std::system(command.c_str());
  // A normal exit gives its exit code, death by signal 9 gives 137, and any other case gives 128.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
  r.out = ReadFile(dir.File("out"));
  r.err = ReadFile(dir.File("err"));
  return r;
}
}  // namespace

CommandResult RunCli(const std::vector<std::string>& args) { return RunCommand(ShellQuote(VELTRANE_CLI_PATH), args); }

CommandResult RunCliUnprivileged(const std::vector<std::string>& args) {
  // Only a root run is switched to uid and gid 65534 with no supplementary groups; otherwise the
  // command runs as the current user.
  const std::string user = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  return RunCommand(user + ShellQuote(VELTRANE_CLI_PATH), args);
}

}  // namespace veltrane::test
