/*
 * Shows the user guide in a non-modal window holding a text browser whose own link handling is
 * off, so every click goes through FollowLink. ShowGuide loads the guide when its local file
 * exists, or shows a not-found note, then brings the window forward.
 */
#include "app/help_window.h"

#include <QFileInfo>
#include <QVBoxLayout>

#include "core/observer.h"

namespace veltrane {

HelpWindow::HelpWindow(const UiHooks& hooks, const QUrl& guide, QWidget* parent)
    : QDialog(parent), hooks_(hooks), guide_(guide) {
  setObjectName(QStringLiteral("HelpWindow"));
  setWindowTitle(QString::fromLatin1(kAppTitle) + QStringLiteral(" - User guide"));
  setModal(false);
  resize(780, 640);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  browser_ = new QTextBrowser(this);
  browser_->setObjectName(QStringLiteral("guide"));
  // With link opening off, anchorClicked becomes the only way a click changes the page.
  browser_->setOpenLinks(false);
  layout->addWidget(browser_);
  connect(browser_, &QTextBrowser::anchorClicked, this, &HelpWindow::FollowLink);
}

void HelpWindow::ShowGuide() {
  if (guide_.isLocalFile() && QFileInfo::exists(guide_.toLocalFile())) {
    browser_->setSource(guide_);
  } else {
    browser_->setPlainText(QStringLiteral("The user guide was not found at ") + guide_.toString() +
                           QStringLiteral("."));
  }
  show();
  raise();
  activateWindow();
}

void HelpWindow::FollowLink(const QUrl& link) {
  // Relative links resolve against the current page. Existing local files stay in the window, and
  // anything else goes to OpenUrl as the link was written.
  const QUrl target = browser_->source().resolved(link);
  if (target.isLocalFile() && QFileInfo::exists(target.toLocalFile()))
    browser_->setSource(target);
  else
    OpenUrl(hooks_, link);
}

}  // namespace veltrane
