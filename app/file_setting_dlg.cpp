/*
 * Builds the fixed-size file selection dialog and keeps three records apart: selection_ holds what
 * detection filled in, description_ what the controls show, and manual_ what the user clicked or
 * typed. A path arrives from the browser, the typed field or BrowsePath. ClearFindings resets the
 * controls, and Describe runs DescribeFile and fills them in. ConfirmSelection lays the manual
 * choices over a copy of selection_ and accepts only when the version is known and the page size
 * is non-zero. The settings keep the last folder and filter.
 */
#include "app/file_setting_dlg.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>

#include "app/dialog_units.h"

namespace veltrane {

namespace {

// Upper bound for a typed page size, matching the text of kAskPageSize.
constexpr uint64_t kLargestPageSize = 65536;
constexpr const char* kAskPageSize = "Please enter the page size as a number of bytes from 1 to 65536.";
constexpr const char* kFolderSetting = "FileDialog/LastFolder";
constexpr const char* kFilterSetting = "FileDialog/LastFilter";

// A control placed at its dialog-unit rectangle.
template <typename W>
W* Place(W* widget, const DialogUnits& du, int x, int y, int w, int h) {
  // Converts the dialog-unit rectangle to pixels for the dialog's font.
  QRect r = du.Rect(x, y, w, h);
  // Labels and radio buttons keep their whole text when the font runs wide.
  if (qobject_cast<QLabel*>(widget) || qobject_cast<QRadioButton*>(widget))
    r.setWidth(std::max(r.width(), widget->sizeHint().width()));
  widget->setGeometry(r);
  return widget;
}

}  // namespace

// Filters are separated by ";;"; a stored filter preselects only when it equals one of these
// entries.
const QString CQorvixFileSettingDlg::kFilters = QStringLiteral(
    "SQLite database files (*.db *.sqlite *.sqlite3 *.db3 *.s3db *.sl3 *.sdb *.sqlitedb *.db2 *.sqlite2);;"
    "All Files (*)");

CQorvixFileSettingDlg::CQorvixFileSettingDlg(const UiHooks& hooks, SessionObserver& inform, QSettings* settings,
                                             QWidget* parent)
    : QDialog(parent), hooks_(hooks), inform_(inform), settings_(settings) {
  setObjectName(QStringLiteral("CQorvixFileSettingDlg"));
  setWindowTitle(QStringLiteral("Select Database file"));
  // No system menu: the caption has no close box; Escape still cancels.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  const DialogUnits du(font());
  // 354 x 214 dialog units, the client area in the header's layout table.
  setFixedSize(du.Size(354, 214));

  auto* pathGroup = Place(new QGroupBox(QStringLiteral("Select file path:"), this), du, 7, 9, 342, 40);
  auto* infoGroup = Place(new QGroupBox(QStringLiteral("File Information:"), this), du, 7, 55, 342, 134);
  auto* versionGroup = Place(new QGroupBox(QStringLiteral("File Version"), this), du, 13, 69, 328, 36);
  auto* formatGroup = Place(new QGroupBox(QStringLiteral("Data stored format:"), this), du, 15, 111, 325, 32);

  pathEdit_ = Place(new QLineEdit(this), du, 16, 24, 297, 15);
  pathEdit_->setObjectName(QStringLiteral("pathEdit"));
  pathEdit_->setPlaceholderText(QStringLiteral("Type or paste the path, or press ..."));
  browse_ = Place(new QPushButton(QStringLiteral("..."), this), du, 317, 23, 25, 16);
  browse_->setObjectName(QStringLiteral("browseButton"));
  // Keeps Enter going to OK, the only default button, even while the browse button has focus.
  browse_->setAutoDefault(false);
  version2_ = Place(new QRadioButton(QStringLiteral("Version 2"), this), du, 25, 87, 45, 10);
  version3_ = Place(new QRadioButton(QStringLiteral("Version 3"), this), du, 172, 87, 45, 10);
  utf8_ = Place(new QRadioButton(QStringLiteral("UTF-8"), this), du, 25, 126, 35, 10);
  utf16_ = Place(new QRadioButton(QStringLiteral("UTF-16"), this), du, 172, 126, 39, 10);
  Place(new QLabel(QStringLiteral("Page Size:"), this), du, 25, 153, 34, 8);
  pageSizeEdit_ = Place(new QLineEdit(this), du, 67, 150, 105, 14);
  pageSizeEdit_->setObjectName(QStringLiteral("pageSizeEdit"));
  pageSizeEdit_->setToolTip(QStringLiteral("Page size in bytes; type another value to override the file's header"));
  // What the pages told when the header could not (empty otherwise).
  inferred_ = Place(new QLabel(this), du, 25, 167, 310, 18);
  inferred_->setObjectName(QStringLiteral("inferredLabel"));
  inferred_->setWordWrap(true);
  ok_ = Place(new QPushButton(QStringLiteral("OK"), this), du, 118, 194, 55, 16);
  ok_->setObjectName(QStringLiteral("okButton"));
  ok_->setDefault(true);
  cancel_ = Place(new QPushButton(QStringLiteral("Cancel"), this), du, 179, 194, 55, 16);
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  cancel_->setAutoDefault(false);
  // Group boxes overlap the controls placed inside them, so they are sent to the back to leave
  // those controls clickable.
  for (QGroupBox* g : {pathGroup, infoGroup, versionGroup, formatGroup}) g->lower();
  infoGroup->lower();

  // Each radio button stands alone; the handlers make the pairs exclusive.
  for (QRadioButton* r : {version2_, version3_, utf8_, utf16_}) r->setAutoExclusive(false);
  version2_->setObjectName(QStringLiteral("version2"));
  version3_->setObjectName(QStringLiteral("version3"));
  utf8_->setObjectName(QStringLiteral("utf8"));
  utf16_->setObjectName(QStringLiteral("utf16"));
  // Clicked fires only on user action, so setChecked in Describe never records a manual choice.
  connect(version2_, &QRadioButton::clicked, this, [this] { ChooseVersion(FormatVersion::Sqlite2); });
  connect(version3_, &QRadioButton::clicked, this, [this] { ChooseVersion(FormatVersion::Sqlite3); });
  connect(utf8_, &QRadioButton::clicked, this, [this] { ChooseEncoding(false); });
  connect(utf16_, &QRadioButton::clicked, this, [this] { ChooseEncoding(true); });
  // textEdited ignores setText, so only a value the user types is parsed on OK.
  connect(pageSizeEdit_, &QLineEdit::textEdited, this, [this] { pageSizeEdited_ = true; });
  // A typed path is described when the field is left, if it names a file.
  connect(pathEdit_, &QLineEdit::editingFinished, this, [this] {
    if (QFileInfo(pathEdit_->text().trimmed()).isFile()) TakeTypedPath();
  });
  connect(browse_, &QPushButton::clicked, this, &CQorvixFileSettingDlg::BrowseForFile);
  connect(ok_, &QPushButton::clicked, this, &CQorvixFileSettingDlg::ConfirmSelection);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

}

void CQorvixFileSettingDlg::Inform(const char* text) {
  inform_.ShowMessage(text, kAppTitle, MessageStyle::Information);
}

// Auto-exclusivity is off, so clicking an already checked button unchecks it; setting both buttons
// here checks it again and clears the other.
void CQorvixFileSettingDlg::ChooseVersion(FormatVersion version) {
  version2_->setChecked(version == FormatVersion::Sqlite2);
  version3_->setChecked(version == FormatVersion::Sqlite3);
  manual_.formatVersion = version;
}

void CQorvixFileSettingDlg::ChooseEncoding(bool utf16) {
  utf8_->setChecked(!utf16);
  utf16_->setChecked(utf16);
  manual_.utf16 = utf16;
}

// keepPath is true for a typed path, so the user's text survives. Clearing describedPath_ makes
// the next TakeTypedPath describe again.
void CQorvixFileSettingDlg::ClearFindings(bool keepPath) {
  selection_.startOffset = 0;
  selection_.utf8 = false;
  selection_.utf16 = false;
  for (QRadioButton* r : {version2_, version3_, utf8_, utf16_}) r->setChecked(false);
  pageSizeEdit_->clear();
  if (!keepPath) pathEdit_->clear();
  describedPath_.clear();
  inferred_->clear();
  inferred_->setToolTip(QString());
  description_ = {};
  manual_ = {};
  pageSizeEdited_ = false;
}

QString CQorvixFileSettingDlg::StartFolder() const {
  const QString folder = settings_ ? settings_->value(kFolderSetting).toString() : QString();
  // Falls back to the home folder when the setting is missing, empty or no longer a folder.
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

void CQorvixFileSettingDlg::BrowseForFile() {
  ClearFindings();
  const QString folder = StartFolder();
  QString path;
  // A pickFile hook replaces the native dialog, and no filter is stored then.
  if (hooks_.pickFile) {
    path = hooks_.pickFile(this, folder, kFilters);
  } else {
    QString filter = settings_ ? settings_->value(kFilterSetting).toString() : QString();
    path = QFileDialog::getOpenFileName(this, QStringLiteral("Select Database file"), folder, kFilters, &filter);
    // The filter is stored only when a file was picked; a cancel keeps the previous one.
    if (!path.isEmpty() && settings_) settings_->setValue(kFilterSetting, filter);
  }
  // A cancelled browse leaves the findings and path cleared.
  if (path.isEmpty()) return;
  Describe(path);
}

void CQorvixFileSettingDlg::TakeTypedPath() {
  const QString path = pathEdit_->text().trimmed();
  // An unchanged path is not described again, so leaving the field then pressing OK keeps manual
  // choices.
  if (path == describedPath_) return;
  ClearFindings(true);
  Describe(path);
}

void CQorvixFileSettingDlg::BrowsePath(const QString& path) {
  ClearFindings();
  Describe(path);
}

void CQorvixFileSettingDlg::Describe(const QString& path) {
  // DescribeFile updates selection_ and reports problems through inform_. A refused path leaves
  // every control cleared and describedPath_ empty.
  description_ = DescribeFile(path.toStdString(), selection_, inform_);
  if (!description_.pathAccepted) return;
  describedPath_ = path;
  pathEdit_->setText(path);
  // Stores the file's folder, the one StartFolder returns next time.
  if (settings_) settings_->setValue(kFolderSetting, QFileInfo(path).absolutePath());
  version2_->setChecked(description_.versionChecked == FormatVersion::Sqlite2);
  version3_->setChecked(description_.versionChecked == FormatVersion::Sqlite3);
  // encodingChecked 1 checks UTF-8, 2 checks UTF-16, and any other value checks neither.
  utf8_->setChecked(description_.encodingChecked == 1);
  utf16_->setChecked(description_.encodingChecked == 2);
  pageSizeEdit_->setText(QString::fromStdString(description_.pageSizeText));
  if (!description_.inferredText.empty()) {
    const QString text = QStringLiteral("Inferred from the pages: ") + QString::fromStdString(description_.inferredText);
    inferred_->setText(text);
    inferred_->setToolTip(text);
  }
}

bool CQorvixFileSettingDlg::Recognised() const {
  // The main frame uses this to skip showing the dialog for a command-line path. A page size of 0
  // counts as unknown.
  return description_.pathAccepted && !selection_.path.empty() &&
         IsKnownFormat(selection_.formatVersion) && selection_.pageSize != 0;
}

void CQorvixFileSettingDlg::ConfirmSelection() {
  // Describes a changed typed path first, so OK works without leaving the field.
  if (!pathEdit_->text().trimmed().isEmpty()) TakeTypedPath();
  selection_.path = pathEdit_->text().toStdString();
  if (selection_.path.empty() || !description_.pathAccepted) {
    Inform("Please select valid database file.");
    return;
  }
  // Parsed only when typed: "4096" gives 4096, while "0", "70000" or "abc" shows the request and
  // keeps the dialog open.
  if (pageSizeEdited_) {
    bool ok = false;
    const qulonglong size = pageSizeEdit_->text().trimmed().toULongLong(&ok);
    if (!ok || size == 0 || size > kLargestPageSize) {
      Inform(kAskPageSize);
      return;
    }
    manual_.pageSize = size;
  }
  // Works on a copy, so a refusal below leaves selection_ as detection left it.
  FileSelection chosen = selection_;
  if (manual_.Any()) ApplyManualChoice(manual_, chosen, description_.fileSize);
  if (!IsKnownFormat(chosen.formatVersion)) {
    Inform("Version cannot be detected.Please select the version to continue");
    return;
  }
  if (chosen.pageSize == 0) {
    Inform(kAskPageSize);
    return;
  }
  // Committed only after both checks pass.
  selection_ = chosen;
  accept();
}

}  // namespace veltrane
