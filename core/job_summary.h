// What one save or dump of one file wrote, kept as data for the front ends:
// the command line prints it after every save and dump and takes its exit
// status from it, the window's final message says what failed.
//
// A job is complete when everything it decoded was written: every object it
// set out to write exists in the output, and every row the row walks handed
// over was written (to its own table, or to the lost_and_found table that
// took the rows of a table whose statement could not be run).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/object_groups.h"

namespace veltrane {

// The line of JobSummary::Missing for a stopped job.
inline constexpr const char* kJobStoppedLine = "the job was stopped before everything was written";

// The rows of one table.
struct TableSummary {
  std::string name;
  uint64_t decoded = 0;  // rows the row walk handed over (or counted, when it could not be written)
  uint64_t written = 0;
  // The table that took the rows when the table itself could not be made
  // (a lost_and_found table); empty when they went to their own table.
  std::string writtenTo;
  // Rows that could not be written, by reason; the first few rowids of each.
  struct Failure {
    std::string reason;
    uint64_t rows = 0;
    std::vector<int64_t> rowids;
  };
  std::vector<Failure> failures;

  // Counts one row that was not written.
  void RowFailed(const std::string& reason, int64_t rowid);
};

// An object that could not be written, with the reason.
struct ObjectFailure {
  ObjectGroup group = ObjectGroup::Tables;
  std::string name;
  std::string reason;
};

struct JobSummary {
  std::string source;
  std::string output;  // the repaired database, or "standard output" for a dump
  // Objects written, by group (in the order of ObjectGroup: tables, indexes,
  // views, triggers).
  std::array<uint64_t, 4> written{};
  std::vector<TableSummary> tables;
  std::vector<ObjectFailure> notWritten;
  // The job as a whole failed (the output could not be made or broke): why.
  std::string failure;
  bool stopped = false;  // the user stopped it: what was written is partial

  void ObjectWritten(ObjectGroup group) { ++written[static_cast<size_t>(-2 - GroupData(group))]; }
  void ObjectNotWritten(ObjectGroup group, const std::string& name, const std::string& reason);
  TableSummary& AddTable(const std::string& name);

  // Everything decoded was written, and nothing stopped or failed.
  bool Complete() const;
  uint64_t RowsDecoded() const;
  uint64_t RowsWritten() const;
  // What is missing from the output, one short line per object or table
  // (empty for a complete job).
  std::vector<std::string> Missing() const;
  // The summary as lines of text: a head line, one line per table, then
  // what could not be written and the result.
  std::vector<std::string> Lines() const;

  // Rowids kept per failure reason of a table.
  static constexpr size_t kRowidsShown = 5;
};

}  // namespace veltrane
