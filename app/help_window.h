// The user guide (docs/help.html) in a window of its own, read with Qt's own
// browser, so that Help works on a machine without a web browser. Links
// within the guide are followed in the window; any other address goes to the
// desktop's handler.
#pragma once

#include <QDialog>
#include <QTextBrowser>
#include <QUrl>

#include "app/ui_hooks.h"

namespace veltrane {

class HelpWindow : public QDialog {
  Q_OBJECT

 public:
  HelpWindow(const UiHooks& hooks, const QUrl& guide, QWidget* parent = nullptr);
  QTextBrowser* browser() const { return browser_; }
  // Shows the window at the guide's start, in front, loading the guide the
  // first time.
  void ShowGuide();

 private:
  void FollowLink(const QUrl& link);

  const UiHooks& hooks_;
  QUrl guide_;
  QTextBrowser* browser_;
};

}  // namespace veltrane
