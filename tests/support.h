// Shared test helpers: temporary folders, files of exact bytes, an observer
// that records everything, and a way to run the command line.
#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/carved_records.h"
#include "core/observer.h"
#include "core/parser.h"

namespace veltrane {

// How a failed check prints a value: its kind and contents.
inline void PrintTo(const RecoveredValue& v, std::ostream* out) {
  static const char* const kKinds[] = {"NULL", "INTEGER", "REAL", "TEXT", "BLOB", "MISSING"};
  *out << kKinds[static_cast<int>(v.kind)];
  if (v.kind == RecoveredValue::Kind::Integer) *out << " " << v.integer;
  if (v.kind == RecoveredValue::Kind::Real) *out << " " << v.real;
  if (v.kind == RecoveredValue::Kind::Text || v.kind == RecoveredValue::Kind::Blob) *out << " '" << v.bytes << "'";
}

}  // namespace veltrane

namespace veltrane::test {

// A fresh folder under the system temp folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
std::string FixturePath(const std::string& relative);  // under ../shared/fixtures
// Parses a JSON file (a fixture's truth, a command's --json output).
nlohmann::json LoadJson(const std::string& path);

struct ShownMessage {
  std::string text;
  std::string caption;
  MessageStyle style;
};

// Records every call; questions get the answer of `answer`.
class RecordingObserver : public SessionObserver {
 public:
  void AddLogLine(const std::string& text, int32_t row) override;
  void SetStatusText(const std::string& text) override;
  void ShowProgress(bool show) override;
  void SetProgressRange(uint32_t upper) override;
  void SetProgressPos(uint32_t position) override;
  MessageResult ShowMessage(const std::string& text, const std::string& caption,
                            MessageStyle style) override;
  bool ChooseDatabaseFile(FileSelection& selection) override;

  std::vector<std::string> Log() const;
  std::vector<ShownMessage> Messages() const;
  std::vector<uint32_t> Positions() const;
  std::vector<uint32_t> Ranges() const;
  bool HasLog(const std::string& line) const;
  bool HasMessage(const std::string& text) const;

  // The file choice: called by ChooseDatabaseFile; returns false for Cancel.
  std::function<bool(FileSelection&)> choose;
  // Answer to yes/no questions.
  std::function<MessageResult(const std::string& text)> answer = [](const std::string&) {
    return MessageResult::Yes;
  };
  // Called inside ShowMessage, before it returns (lets a test act mid-job).
  std::function<void(const std::string& text)> onMessage;

  std::string status;
  bool progressVisible = false;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::vector<ShownMessage> messages_;
  std::vector<uint32_t> positions_;
  std::vector<uint32_t> ranges_;
};

struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs the veltrane-recover binary with the given arguments (shell-quoted here).
CommandResult RunCli(const std::vector<std::string>& args);
// The same as an unprivileged user (nobody, through setpriv, when the tests
// run as root): for files a user may not read or write.
CommandResult RunCliUnprivileged(const std::vector<std::string>& args);

// The table of a row walk given by its tree alone: root page, column count
// and key mark (position -1: no table of the model).
inline TableEntry TreeEntry(int64_t rootPage, int columnCount, int keyMark = 0, const std::string& name = "t") {
  TableEntry entry;
  entry.rootPage = rootPage;
  entry.columnCount = columnCount;
  entry.keyMark = keyMark;
  entry.name = name;
  return entry;
}

// A row sink that keeps every row; the write of row failAt (1-based) fails.
class CollectingSink : public RowSink {
 public:
  bool WriteRow(const RecoveredRow& row) override {
    rows.push_back(row);
    return rows.size() != failAt;
  }
  std::vector<RecoveredRow> rows;
  size_t failAt = 0;
};

// A sink that keeps every carved record.
class CollectingCarvedSink : public CarvedRecordSink {
 public:
  bool Carved(const CarvedRecord& r) override {
    records.push_back(r);
    return true;
  }
  std::vector<CarvedRecord> records;
};

}  // namespace veltrane::test
