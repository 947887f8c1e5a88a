#include "cli/console_observer.h"

#include <algorithm>

#include "cli/console.h"
#include "core/session.h"
#include "core/text.h"

namespace veltrane {

namespace {

// The save's own closing messages: the command line says the same from the
// save's report.
bool IsSaveOutcome(const std::string& text) {
  return text.rfind("The repaired database ", 0) == 0 || text.rfind("The save was stopped", 0) == 0 ||
         text.rfind("Nothing was saved", 0) == 0;
}

}  // namespace

std::string GroupedNumber(uint64_t n) {
  std::string digits = std::to_string(n);
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

void ConsoleObserver::WriteHeldLocked() {
  if (heldTimes_ == 0) return;
  std::string line = prefix + held_;
  if (heldTimes_ > 1) line += " (" + GroupedNumber(heldTimes_) + " times)";
  for (FILE* stream : logStreams) Console::Get().Line(stream, line);
  heldTimes_ = 0;
}

void ConsoleObserver::Log(const std::string& text) {
  std::lock_guard lock(mutex_);
  lastLog_ = text;
  if (logStreams.empty()) return;
  if (heldTimes_ > 0 && held_ == text) {
    ++heldTimes_;
    return;
  }
  WriteHeldLocked();
  held_ = text;
  heldTimes_ = 1;
}

void ConsoleObserver::FlushLog() {
  std::lock_guard lock(mutex_);
  WriteHeldLocked();
}

void ConsoleObserver::AddLogLine(const std::string& text, int32_t) { Log(text); }

// Write errors of a save: its summary names each of them.
void ConsoleObserver::AddErrorLine(const std::string& text, int32_t) { Log(text); }

void ConsoleObserver::RepeatedMessage(const std::string& text, int32_t) {
  Log(text);
  std::lock_guard lock(mutex_);
  for (Notice& n : notices_)
    if (n.text == text) ++n.times;
}

void ConsoleObserver::CountNotice(const std::string& text) {
  std::lock_guard lock(mutex_);
  for (Notice& n : notices_)
    if (n.text == text) {
      ++n.times;
      return;
    }
  notices_.push_back({text, 1});
}

std::vector<ConsoleObserver::Notice> ConsoleObserver::Notices() const {
  std::lock_guard lock(mutex_);
  return notices_;
}

void ConsoleObserver::SetStatusText(const std::string&) {}

void ConsoleObserver::ShowProgress(bool show) {
  progressVisible_ = show;
  if (show) range_ = 0, position_ = 0;
}
void ConsoleObserver::SetProgressRange(uint32_t upper) { range_ = upper; }
void ConsoleObserver::SetProgressPos(uint32_t position) { position_ = position; }

std::string ConsoleObserver::ProgressText() const {
  if (!progressVisible_) return {};
  std::string label;
  {
    std::lock_guard lock(mutex_);
    label = std::string(Trim(lastLog_));
  }
  const uint32_t range = range_;
  // A count that ran past its estimate stays at the end.
  const uint32_t position = range > 0 ? std::min<uint32_t>(position_, range) : position_.load();
  // The numbers first: a narrow terminal cuts the label, not them.
  std::string numbers;
  if (range > 0)
    numbers = Format("%3u%% ", static_cast<unsigned>(uint64_t{position} * 100 / range)) + GroupedNumber(position) +
              "/" + GroupedNumber(range) + "  ";
  else if (position > 0)
    numbers = GroupedNumber(position) + "  ";
  return prefix + numbers + label;
}

MessageResult ConsoleObserver::ShowMessage(const std::string& text, const std::string& caption,
                                           MessageStyle style) {
  const bool question = style == MessageStyle::YesNo || style == MessageStyle::YesNoQuestion;
  // The only questions are "stop the running process?" (asked when the user
  // interrupts, so yes) and "replace the existing output file?" (--overwrite).
  MessageResult answer = MessageResult::Ok;
  if (question) {
    const bool stopQuestion = text.rfind("Are you sure to stop", 0) == 0;
    answer = (stopQuestion || overwrite) ? MessageResult::Yes : MessageResult::No;
  } else if (!IsSuccessMessage(text)) {
    {
      std::lock_guard lock(mutex_);
      lastMessage_ = text;
    }
    // What detection says, the command line says in its own words.
    if (!IsSaveOutcome(text) && !detecting_) CountNotice(text);
  }
  std::string line = caption + ": " + text;
  if (question) line += answer == MessageResult::Yes ? " [yes]" : " [no]";
  Log(line);
  return answer;
}

std::string ConsoleObserver::LastMessage() const {
  std::lock_guard lock(mutex_);
  return lastMessage_;
}

bool ConsoleObserver::ChooseDatabaseFile(FileSelection& selection) {
  detecting_ = true;
  description = DescribeFile(path, selection, *this);
  detecting_ = false;
  if (!description.pathAccepted) return false;
  if (manual.Any()) ApplyManualChoice(manual, selection, description.fileSize);
  return IsKnownFormat(selection.formatVersion);
}

}  // namespace veltrane
