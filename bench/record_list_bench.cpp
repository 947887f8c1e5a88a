// The record list of the window on a big table: how soon the first rows are
// shown, how long a jump to the last row takes, the window's peak memory and
// its memory after another file is opened. One run per process, so that the
// peak belongs to that run (bench/run_record_list_bench.sh runs them all):
//
//   record_list_bench --make ROWS FILE   makes FILE, a table `big` of ROWS rows
//   record_list_bench FILE [--kept]      opens FILE in the window, previews big
//                                        (--kept: every row held, as before
//                                        rows were read on demand), prints one
//                                        line of figures
//
// Memory is read from /proc/self/status: VmHWM (peak resident), VmRSS and
// RssAnon (resident memory that is not a mapped file: the source file is
// mapped, and its pages that a walk touched count as resident until the
// mapping goes).
#include <sqlite3.h>

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/panes.h"
#include "app/record_pane.h"
#include "app/record_table_model.h"
#include "tests/gui/gui_support.h"

using namespace veltrane;
using namespace veltrane::guitest;
using Clock = std::chrono::steady_clock;

namespace {

// A row of about 120 bytes, as a real table's: a name, a number, a real, a text.
bool MakeBig(const std::string& path, long rows) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  bool ok = sqlite3_exec(db,
                         "PRAGMA page_size=4096; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                         "CREATE TABLE big(id INTEGER PRIMARY KEY, name TEXT, n INTEGER, r REAL, note TEXT); BEGIN;",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO big(name, n, r, note) VALUES(?, ?, ?, ?)", -1, &insert, nullptr) ==
                 SQLITE_OK;
  const std::string note = "delivered to the back door, signed by the neighbour; invoice sent by mail";
  for (long i = 1; ok && i <= rows; ++i) {
    const std::string name = "customer " + std::to_string(i);
    sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 2, i * 7);
    sqlite3_bind_double(insert, 3, static_cast<double>(i) / 3.0);
    sqlite3_bind_text(insert, 4, note.c_str(), static_cast<int>(note.size()) - static_cast<int>(i % 20), SQLITE_STATIC);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// A field of /proc/self/status in MB.
double StatusMb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  return -1;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Paints the list now, as the screen would.
void Paint(QTableView* view) {
  view->viewport()->repaint();
  QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--make") return MakeBig(argv[3], std::atol(argv[2])) ? 0 : 1;
  if (argc < 2) {
    std::fprintf(stderr, "usage: record_list_bench --make ROWS FILE | record_list_bench FILE [--kept]\n");
    return 2;
  }
  QApplication app(argc, argv);
  const QString file = QString::fromLocal8Bit(argv[1]);
  const bool kept = argc > 2 && std::string(argv[2]) == "--kept";

  Window w;
  CMainFrame& frame = w.frame();
  frame.resize(1180, 760);
  frame.show();
  RecoverySession& s = w.session();
  s.records.SetOnDemand(!kept);
  if (!w.OpenThroughDialog(file)) return 1;
  QTableView* view = frame.recordPane()->recordList();
  const double before = StatusMb("VmRSS"), beforeAnon = StatusMb("RssAnon");


  const auto start = Clock::now();
  w.ClickLabel(w.Find(s.tablesRoot, "big"));
  if (!WaitFor([&] { return view->model()->rowCount() > 0; })) return 1;
  Paint(view);
  const double first = Seconds(start);
  if (!w.WaitIdle(600000)) return 1;
  const double whole = Seconds(start);
  const long rows = view->model()->rowCount();

  const auto jump = Clock::now();
  view->scrollToBottom();
  Paint(view);
  const double last = Seconds(jump);
  const QString lastId = view->model()->index(rows - 1, 0).data().toString();

  const double peak = StatusMb("VmHWM"), anon = StatusMb("RssAnon");
  // A click on the second heading sorts by it (every row is read for that).
  const auto sortStart = Clock::now();
  frame.recordPane()->model()->CycleSort(1);
  if (!WaitFor([&] { return !frame.recordPane()->model()->sortPending(); }, 600000)) return 1;
  Paint(view);
  const double sorted = Seconds(sortStart);
  const double sortPeak = StatusMb("VmHWM");
  // Another file: the table's memory goes.
  if (!w.OpenThroughDialog(CopyFixture("sqlite3/ps512_utf8.db", w.dir.path()))) return 1;
  QCoreApplication::processEvents();
  const double after = StatusMb("VmRSS"), afterAnon = StatusMb("RssAnon");


  std::printf("%s rows=%ld last_id=%s first_rows_s=%.3f all_rows_s=%.2f jump_to_last_s=%.3f peak_rss_mb=%.0f "
              "anon_mb=%.0f rss_before_mb=%.0f rss_after_mb=%.0f anon_before_mb=%.0f anon_after_mb=%.0f sort_s=%.2f "
              "peak_rss_with_sort_mb=%.0f\n",
              kept ? "kept" : "on-demand", rows, qPrintable(lastId), first, whole, last, peak, anon, before, after,
              beforeAnon, afterAnon, sorted, sortPeak);
  return 0;
}
