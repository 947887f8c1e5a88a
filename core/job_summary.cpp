/*
 * Builds the text of one job's summary from its counters. Row failures are grouped by reason
 * within each table. Missing gathers the job failure, the stop, unwritten objects and unaccounted
 * rows. Lines joins a head line, one line per table, those missing lines and a result line.
 * Complete and the row totals are recomputed from the tables on every call.
 */
#include "core/job_summary.h"

#include "core/text.h"

namespace veltrane {

namespace {

std::string Count(uint64_t n) { return Format("%llu", static_cast<unsigned long long>(n)); }

std::string Plural(uint64_t n, const char* one, const char* many) { return Count(n) + " " + (n == 1 ? one : many); }

// Says "rowid" only when one kept rowid stands for exactly one row. When more rows failed than
// rowids were kept it ends in ", ...": 7 rows keeping 1..5 gives " (rowids 1, 2, 3, 4, 5, ...)".
std::string RowidList(const TableSummary::Failure& failure) {
  if (failure.rowids.empty()) return {};
  std::string text = failure.rowids.size() == 1 && failure.rows == 1 ? " (rowid " : " (rowids ";
  for (size_t i = 0; i < failure.rowids.size(); ++i)
    text += (i ? ", " : "") + Format("%lld", static_cast<long long>(failure.rowids[i]));
  if (failure.rows > failure.rowids.size()) text += ", ...";
  return text + ")";
}

}  // namespace

void TableSummary::RowFailed(const std::string& reason, int64_t rowid) {
  // Reasons are matched by exact text with a linear search, so each reason has one entry. Its row
  // count keeps growing while only the first kRowidsShown rowids are stored.
  for (Failure& f : failures)
    if (f.reason == reason) {
      ++f.rows;
      if (f.rowids.size() < JobSummary::kRowidsShown) f.rowids.push_back(rowid);
      return;
    }
  failures.push_back({reason, 1, {rowid}});
}

void JobSummary::ObjectNotWritten(ObjectGroup group, const std::string& name, const std::string& reason) {
  notWritten.push_back({group, name, reason});
}

TableSummary& JobSummary::AddTable(const std::string& name) {
  tables.emplace_back();
  tables.back().name = name;
  return tables.back();
}

bool JobSummary::Complete() const {
  if (!failure.empty() || stopped || !notWritten.empty()) return false;
  // A table counts against completeness if it wrote fewer rows than it decoded or recorded any
  // failure, even when both totals match.
  for (const TableSummary& t : tables)
    if (t.written < t.decoded || !t.failures.empty()) return false;
  return true;
}

uint64_t JobSummary::RowsDecoded() const {
  uint64_t n = 0;
  for (const TableSummary& t : tables) n += t.decoded;
  return n;
}

uint64_t JobSummary::RowsWritten() const {
  uint64_t n = 0;
  for (const TableSummary& t : tables) n += t.written;
  return n;
}

std::vector<std::string> JobSummary::Missing() const {
  std::vector<std::string> lines;
  if (!failure.empty()) lines.push_back(failure);
  if (stopped) lines.push_back(kJobStoppedLine);
  for (const ObjectFailure& o : notWritten)
    lines.push_back(std::string(ObjectKindWord(o.group)) + " " + o.name + ": " + o.reason);
  for (const TableSummary& t : tables) {
    uint64_t listed = 0;
    for (const TableSummary::Failure& f : t.failures) {
      lines.push_back("table " + t.name + ": " + Plural(f.rows, "row", "rows") + RowidList(f) + ": " + f.reason);
      listed += f.rows;
    }
    // Rows neither written nor listed under a reason get their own line. With 10 decoded, 6
    // written and 3 failed, 1 row is reported. The test keeps the subtraction from wrapping.
    if (t.decoded > t.written + listed)
      lines.push_back("table " + t.name + ": " + Plural(t.decoded - t.written - listed, "row", "rows") +
                      " decoded but not written");
  }
  return lines;
}

std::vector<std::string> JobSummary::Lines() const {
  std::vector<std::string> lines;
  std::string head = "Summary of " + source + (output.empty() ? "" : " -> " + output) + ": ";
  const char* kinds[4][2] = {{"table", "tables"}, {"index", "indexes"}, {"view", "views"}, {"trigger", "triggers"}};
  // The kinds table follows the order of written: tables, indexes, views, triggers.
  for (size_t g = 0; g < 4; ++g) head += (g ? ", " : "") + Plural(written[g], kinds[g][0], kinds[g][1]);
  lines.push_back(head + " written");
  for (const TableSummary& t : tables) {
    std::string line = "  table " + t.name + ": " + Plural(t.decoded, "row", "rows") + " decoded, " +
                       Count(t.written) + " written";
    if (!t.writtenTo.empty()) line += " to " + t.writtenTo;
    lines.push_back(line);
  }
  const std::vector<std::string> missing = Missing();
  if (!missing.empty()) {
    lines.push_back("Not written:");
    for (const std::string& m : missing) lines.push_back("  " + m);
  }
  // An incomplete job still reports written rows against decoded rows, e.g. "6 of 10 rows
  // written".
  lines.push_back(Complete() ? "Result: complete, " + Plural(RowsWritten(), "row", "rows") + " written"
                             : "Result: incomplete, " + Count(RowsWritten()) + " of " +
                                   Plural(RowsDecoded(), "row", "rows") + " written");
  return lines;
}

}  // namespace veltrane
