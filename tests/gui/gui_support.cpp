/*
 * Sends every user-facing hook of the window to Answers, which records each box, dialog, file
 * choice, link and exit and answers it from queues the test filled beforehand. Window builds the
 * main frame over a temporary folder and settings file; its waits keep the event loop turning
 * while workers run, and its clicks scroll an item into view before aiming at the tree's own
 * rectangles. The fixture helpers copy test files, optionally zeroing the header and each page's
 * first byte.
 */
#include "tests/gui/gui_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <filesystem>

#include "app/app.h"
#include "app/file_setting_dlg.h"
#include "app/object_tree_model.h"
#include "app/panes.h"
#include "core/text.h"
#include "parsers/parser_factory.h"

namespace veltrane::guitest {

void Answers::Install(UiHooks& hooks) {
  hooks.answerMessage = [this](const std::string& text, const std::string& caption, MessageStyle style) {
    messages.push_back({text, caption, style});
    if (onMessage) onMessage(text);
    // Only the two Yes/No styles consult the test's answer; any other box returns Ok at once.
    if (style == MessageStyle::YesNo || style == MessageStyle::YesNoQuestion) return answer(text);
    return MessageResult::Ok;
  };
  hooks.runModal = [this](QDialog& dialog) {
    // With no driver queued the dialog is rejected and counted, so a test can assert that no
    // dialog it did not expect came up.
    if (dialogs.empty()) {
      ++unexpectedDialogs;
      return static_cast<int>(QDialog::Rejected);
    }
    // The driver is taken off the queue before it runs, so a dialog opened from inside it takes
    // the next driver.
    auto driver = std::move(dialogs.front());
    dialogs.pop_front();
    return driver(dialog);
  };
  hooks.pickFile = [this](QWidget*, const QString& folder, const QString& filters) {
    pickerFolders.push_back(folder);
    pickerFilters = filters;
    // An empty queue answers as a cancelled picker would: with an empty path.
    if (pickedFiles.empty()) return QString();
    QString path = pickedFiles.front();
    pickedFiles.pop_front();
    return path;
  };
  hooks.openUrl = [this](const QUrl& url) { openedUrls.push_back(url); };
  hooks.endProcess = [this](int status) { endedWith.push_back(status); };
}

bool Answers::Saw(const std::string& text) const { return Count(text) > 0; }

int Answers::Count(const std::string& text) const {
  return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const Shown& m) { return m.text == text; }));
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    // Events get at most 10 ms per round and the thread then sleeps 2 ms, so posts from a worker
    // are delivered while done() is polled.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

Window::Window(RecoverySession::ParserFactory parsers, const QString& logFolder) {
  settings_ = std::make_unique<QSettings>(settingsPath(), QSettings::IniFormat);
  FrameEnvironment env;
  env.logFolder = logFolder.isEmpty() ? QString::fromStdString(dir.File("Desktop")) : logFolder;
  env.settings = settings_.get();
  env.guideUrl = UserGuideUrl();
  env.parsers = parsers ? parsers : RecoverySession::ParserFactory(MakeParser);
  // The hooks must be in env before the frame takes it by move; they point into answers, which
  // outlives the frame.
  answers.Install(env.hooks);
  frame_ = std::make_unique<CMainFrame>(std::move(env));
  frame_->resize(1100, 700);
  frame_->show();
  QCoreApplication::processEvents();
}

// The frame goes first, while the settings, the temporary folder and the answers its hooks use
// still exist.
Window::~Window() { frame_.reset(); }

QString Window::settingsPath() const { return QString::fromStdString(dir.File("settings.ini")); }

bool Window::WaitIdle(int timeoutMs) {
  // Idle means no worker thread alive and no process counted as running.
  const bool idle = WaitFor(
      [this] { return !session().WorkerAlive() && session().processRunning == 0; }, timeoutMs);
  // Everything the worker posted, then one more batch of rows.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  // One more round after SyncNow handles what it queued; the return value still reports a timeout.
  frame_->SyncNow();
  QCoreApplication::processEvents();
  return idle;
}

bool Window::OpenThroughDialog(const QString& path) {
  // The path is queued before the driver, whose Browse click takes it; OnOpen's dialog reaches the
  // driver through the runModal hook, and the scan it starts is waited for.
  answers.pickedFiles.push_back(path);
  answers.dialogs.push_back([](QDialog& d) {
    auto& dialog = static_cast<CQorvixFileSettingDlg&>(d);
    dialog.show();
    QTest::mouseClick(dialog.browseButton(), Qt::LeftButton);
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    return dialog.result();
  });
  frame_->OnOpen();
  return WaitIdle();
}

TreeItemId Window::Find(TreeItemId group, const std::string& label) {
  for (TreeItemId child : session().tree.Children(group))
    if (Trim(session().tree.Text(child)) == label) return child;
  return kTreeRoot;
}

namespace {
void ShowAndLocate(CMainFrame& frame, TreeItemId item, QModelIndex* index) {
  *index = frame.treeModel()->IndexOf(item);
  // Scrolling first puts the row in the viewport, so the rectangles used for the click are on
  // screen.
  frame.objectTree()->scrollTo(*index);
  QCoreApplication::processEvents();
}
}  // namespace

void Window::ClickLabel(TreeItemId item) {
  QModelIndex index;
  ShowAndLocate(*frame_, item, &index);
  QTest::mouseClick(frame_->objectTree()->viewport(), Qt::LeftButton, {},
                    frame_->objectTree()->LabelRect(index).center());
}

void Window::ClickCheckBox(TreeItemId item) {
  QModelIndex index;
  ShowAndLocate(*frame_, item, &index);
  QTest::mouseClick(frame_->objectTree()->viewport(), Qt::LeftButton, {},
                    frame_->objectTree()->CheckBoxRect(index).center());
  QCoreApplication::processEvents();
}

void Window::ClickExpandArrow(TreeItemId item) {
  QModelIndex index;
  ShowAndLocate(*frame_, item, &index);
  const QRect row = frame_->objectTree()->visualRect(index);
  // The arrow sits in the indentation left of the item.
  const QPoint arrow(row.left() - frame_->objectTree()->indentation() / 2, row.center().y());
  QTest::mouseClick(frame_->objectTree()->viewport(), Qt::LeftButton, {}, arrow);
  QCoreApplication::processEvents();
}

QStringList Window::LogLines() {
  QCoreApplication::processEvents();
  return frame_->logList()->Lines();
}

QString CopyFixture(const std::string& relative, const std::string& folder) {
  const std::filesystem::path from = test::FixturePath(relative);
  const std::filesystem::path to = std::filesystem::path(folder) / from.filename();
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) qWarning("cannot copy %s: %s", from.c_str(), ec.message().c_str());
  return QString::fromStdString(to.string());
}

QString CopyWithoutStructure(const std::string& relative, const std::string& folder, size_t pageSize) {
  const QString path = CopyFixture(relative, folder);
  std::string bytes = test::ReadFile(path.toStdString());
  // Zeroes the 100-byte header, then the first byte of each page (offsets 0, pageSize, 2 ×
  // pageSize, ...), then byte 100, where page 1's own type byte follows the header. For a
  // 2048-byte file and 512-byte pages that is bytes 0 to 100, 512, 1024 and 1536.
  std::fill(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 100), '\0');
  for (size_t at = 0; at < bytes.size(); at += pageSize) bytes[at] = '\0';
  if (bytes.size() > 100) bytes[100] = '\0';
  test::WriteFile(path.toStdString(), bytes);
  return path;
}

QStringList ReadLogFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = file.readAll();
  // Without the mark the bytes are read as UTF-16 from the first one; an odd last byte is dropped
  // by the halving.
  if (bytes.startsWith("\xFF\xFE")) bytes.remove(0, 2);
  QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
  return text.split(QStringLiteral("\r\n"));
}

}  // namespace veltrane::guitest
