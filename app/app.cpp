/*
 * Starts the application: it opens the settings store, takes a per-machine lock, builds the main
 * window's environment and creates the window. The settings come from the INI file named in the
 * options, or from the default store otherwise. The log folder, guide address and parser factory
 * each come from the options when given, else from the defaults here. A file named on the command
 * line is opened only after the event loop has started.
 */
#include "app/app.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "parsers/parser_factory.h"

namespace veltrane {

// Prefers the guide installed beside the executable under ../share/doc and returns its canonical
// path. Otherwise it returns the build-time docs folder without checking that it exists;
// HelpWindow::ShowGuide then shows a not-found note.
QUrl UserGuideUrl() {
  const QString installed =
      QCoreApplication::applicationDirPath() + QStringLiteral("/../share/doc/veltrane-recover/help.html");
  if (QFileInfo::exists(installed)) return QUrl::fromLocalFile(QFileInfo(installed).canonicalFilePath());
  return QUrl::fromLocalFile(QStringLiteral(VELTRANE_DOCS_DIR "/help.html"));
}

QString DesktopFolder() {
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  // An empty desktop location falls back to the home folder plus /Desktop.
  return desktop.isEmpty() ? QDir::homePath() + QStringLiteral("/Desktop") : desktop;
}

CQorvixDunmereProjApp::CQorvixDunmereProjApp(AppOptions options) : options_(std::move(options)) {}

bool CQorvixDunmereProjApp::InitInstance(const QStringList& arguments) {
  // The settings store.
  if (options_.settingsFile.isEmpty())
    settings_ = std::make_unique<QSettings>(QString::fromLatin1(kSettingsKey), QStringLiteral("veltrane-recover-gui"));
  else
    settings_ = std::make_unique<QSettings>(options_.settingsFile, QSettings::IniFormat);

  // One copy per machine.
  const QString lockFolder = options_.lockFolder.isEmpty() ? QDir::tempPath() : options_.lockFolder;
  // A second copy shows a message and returns false; the settings store has already been made.
  if (instance_.Acquire(lockFolder.toStdString()) == SingleInstanceLock::State::AlreadyRunning) {
    ShowMessageBox(options_.hooks, nullptr, "Another instance of application is already running", kAppTitle,
                   MessageStyle::Information);
    return false;
  }

  FrameEnvironment environment;
  environment.logFolder = options_.logFolder.isEmpty() ? DesktopFolder() : options_.logFolder;
  environment.settings = settings_.get();
  environment.guideUrl = UserGuideUrl();
  // Parsers given in the options replace the default factory built on MakeParser.
  environment.parsers = options_.parsers ? options_.parsers : RecoverySession::ParserFactory(MakeParser);
  environment.hooks = options_.hooks;
  frame_ = std::make_unique<CMainFrame>(std::move(environment));
  if (options_.showWindow) {
    // Without a window manager (a bare X server) "maximized" means nothing:
    // take the screen's size first.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) frame_->setGeometry(screen->availableGeometry());
    frame_->showMaximized();
  }

  if (!arguments.isEmpty()) {
    // Only the first argument is used, made absolute against the working folder at start-up.
    const QString file = QFileInfo(arguments.front()).absoluteFilePath();
    CMainFrame* frame = frame_.get();
    // Once the window is up, so that its messages have an owner on screen.
    QTimer::singleShot(0, frame, [frame, file] { frame->OpenPath(file); });
  }
  return true;
}

}  // namespace veltrane
