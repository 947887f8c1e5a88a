// Takes the screenshots of the documentation: the main window after a scan
// with a table previewed (by default a small shop database made here, whose
// orders show NULLs, reals and blobs), the "Select Database file" dialog on a
// UTF-16 file whose header is destroyed, the "Column Mapping" dialog, the
// About dialog and the user guide's window. Run under a display (Xvfb):
//
//   xvfb-run -s "-screen 0 1280x800x24" make_screenshots DOCS_FOLDER [FIXTURE [TABLE]]
#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <filesystem>

#include "app/help_window.h"

#include "app/about_dlg.h"
#include "app/file_setting_dlg.h"
#include "app/mapping_dlg.h"
#include "app/object_tree_model.h"
#include "app/panes.h"
#include "core/text.h"
#include "tests/gui/gui_support.h"

using namespace veltrane;
using namespace veltrane::guitest;

namespace {

bool Save(QWidget& widget, const QString& path) {
  QCoreApplication::processEvents();
  const bool ok = widget.grab().save(path, "PNG");
  std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

TreeItemId FindTrimmed(RecoverySession& s, TreeItemId group, const std::string& label) {
  for (TreeItemId child : s.tree.Children(group))
    if (Trim(s.tree.Text(child)) == label) return child;
  return s.tree.FirstChild(group);
}

// A shop's orders: a NULL where nothing was paid yet, totals that are reals,
// receipts that are blobs, a note that is the text 'NULL'.
bool MakeShop(const std::string& path) {
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  const char* sql =
      "CREATE TABLE orders(id INTEGER PRIMARY KEY, customer TEXT NOT NULL, total REAL, paid_at TEXT, "
      "receipt BLOB, note TEXT);"
      "CREATE INDEX orders_unpaid ON orders(customer) WHERE paid_at IS NULL;"
      "CREATE VIEW open_orders AS SELECT id, customer, total FROM orders WHERE paid_at IS NULL;"
      "INSERT INTO orders VALUES(1, 'Ada Lovelace', 19.99, '2024-03-01 10:12', x'89504E470D0A1A0A0000000D49484452', "
      "'gift wrap');"
      "INSERT INTO orders VALUES(2, 'Grace Hopper', 1250.5, NULL, NULL, 'NULL');"
      "INSERT INTO orders VALUES(3, 'Alan Turing', 0.1, '2024-03-02 16:40', x'25504446', NULL);"
      "INSERT INTO orders VALUES(4, 'Edsger Dijkstra', 1.0, '2024-03-03 09:05', x'', 'two' || char(10) || 'lines');"
      "INSERT INTO orders VALUES(5, 'Barbara Liskov', -580.63840734641, NULL, x'FFD8FFE000104A464946', 'refund');"
      "INSERT INTO orders VALUES(6, 'Donald Knuth', 2.56e+20, '2024-03-04 12:00', NULL, 'cheque');"
      "INSERT INTO orders VALUES(7, 'Frances Allen', 42, '2024-03-05 08:30', x'504B0304', '');"
      "CREATE TABLE customers(name TEXT PRIMARY KEY, city TEXT) WITHOUT ROWID;"
      "INSERT INTO customers VALUES('Ada Lovelace', 'London'), ('Grace Hopper', NULL);";
  const bool ok = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_screenshots DOCS_FOLDER [FIXTURE [TABLE]]\n");
    return 2;
  }
  const QString docs = QString::fromLocal8Bit(argv[1]);
  const std::string table = argc > 3 ? argv[3] : argc > 2 ? "people" : "orders";
  QDir().mkpath(docs);

  Window w;
  CMainFrame& frame = w.frame();
  frame.resize(1180, 760);
  frame.move(0, 0);
  // The copy the reader sees, under a plain folder name.
  std::filesystem::create_directories("/tmp/recovery");
  QString shownCopy = QStringLiteral("/tmp/recovery/shop.db");
  if (argc > 2)
    shownCopy = CopyFixture(argv[2], "/tmp/recovery");
  else if (!MakeShop(shownCopy.toStdString()))
    return 1;
  frame.resizeDocks({frame.fileView()}, {250}, Qt::Horizontal);

  // The file dialog, as it looks after a UTF-16 file whose header is
  // destroyed was chosen: what the pages told is said below the page size.
  {
    CQorvixFileSettingDlg dialog(frame.hooks(), frame, nullptr, &frame);
    dialog.BrowsePath(CopyFixture("sqlite3/ps1024_utf16le__zero_header.db", "/tmp/recovery"));
    dialog.show();
    dialog.move(100, 100);
    Save(dialog, docs + "/file_dialog.png");
  }

  if (!w.OpenThroughDialog(shownCopy)) return 1;
  RecoverySession& s = w.session();
  const TreeItemId item = FindTrimmed(s, s.tablesRoot, table);
  // Check a few objects, as before a save.
  s.tree.SetChecked(item, true);
  s.tree.SetChecked(s.indexesRoot, true);
  frame.objectTree()->expand(frame.treeModel()->IndexOf(s.tablesRoot));
  frame.objectTree()->expand(frame.treeModel()->IndexOf(s.indexesRoot));
  w.ClickLabel(item);
  if (!w.WaitIdle()) return 1;
  Save(frame, docs + "/main_window.png");

  {
    frame.objectTree()->setCurrentIndex(frame.treeModel()->IndexOf(item));
    MappingDlg dialog(s, item, &frame);
    dialog.OnListClick(1);
    dialog.list()->selectRow(1);
    dialog.show();
    dialog.move(100, 100);
    Save(dialog, docs + "/mapping_dialog.png");
  }
  {
    CQorvixAboutDlg* about = frame.aboutDialog();
    about->show();
    Save(*about, docs + "/about_dialog.png");
    about->hide();
  }
  {
    HelpWindow* help = frame.helpWindow();
    help->ShowGuide();
    help->resize(760, 560);
    Save(*help, docs + "/help_window.png");
    help->hide();
  }
  return 0;
}
