// Text forms of recovered rows for the command line: an SQL script, CSV
// (RFC 4180) and JSON. Each writer is a RowSink fed table by table.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "core/parser.h"

namespace veltrane {

// The literal of a value in an SQL statement: NULL, 42, 1.5, 'O''Brien',
// X'00FF'; a text as ScriptText writes it for a database of that encoding
// (1 UTF-8, 2 UTF-16le, 3 UTF-16be).
std::string SqlLiteral(const RecoveredValue& value, int encoding = 1);
// The shortest decimal text that reads back as exactly this double.
std::string ShortestDouble(double value);
// An identifier in double quotes, inner quotes doubled.
std::string QuoteIdentifier(const std::string& name);
std::string HexOf(const std::string& bytes);

// Rows as "INSERT INTO name(columns) VALUES(...);" lines; columns missing
// from a short record are left out of its column list.
class SqlInsertLines {
 public:
  // prefix: "INSERT INTO " and the table's name as SQL; columns as SQL
  // (quoted); leftOut: values not written (generated columns); rowidName:
  // the name the rows' rowids are written as, empty when the table keeps
  // none of its own (see RowShapeOf); encoding: the database's (SqlLiteral).
  SqlInsertLines(std::string prefix, std::vector<std::string> columns, std::vector<bool> leftOut = {},
                 std::string rowidName = {}, int encoding = 1)
      : prefix_(std::move(prefix)),
        columns_(std::move(columns)),
        leftOut_(std::move(leftOut)),
        rowidName_(std::move(rowidName)),
        encoding_(encoding) {}
  // The statement and its line feed; empty for a row without values.
  std::string Line(const RecoveredRow& row) const;

 private:
  std::string prefix_;
  std::vector<std::string> columns_;
  std::vector<bool> leftOut_;
  std::string rowidName_;
  int encoding_ = 1;
};

// What the row writers below share: the columns of REAL affinity, whose
// whole numbers SQLite stores as integers and reads back as reals (5.0).
class ValueRowsWriter : public RowSink {
 public:
  void SetRealColumns(std::vector<bool> columns) { realColumns_ = std::move(columns); }

 protected:
  bool IsRealColumn(size_t i) const { return i < realColumns_.size() && realColumns_[i]; }

 private:
  std::vector<bool> realColumns_;
};

// A table as one line per row after a header line of the column names,
// fields joined by a separator. Each line is put together in one reused
// buffer (numbers through to_chars) and written at once; give the stream a
// large buffer of its own.
class DelimitedRowsWriter : public ValueRowsWriter {
 public:
  void WriteHeader(const std::vector<std::string>& names);
  uint64_t rows() const { return rows_; }

 protected:
  DelimitedRowsWriter(FILE* out, char separator, const char* lineEnd)
      : terminal_(::isatty(::fileno(out)) == 1), separator_(separator), out_(out), lineEnd_(lineEnd) {}
  // Appends a text field (a name or a text value) to line_, escaped as the format needs.
  virtual void AppendField(std::string_view text) = 0;
  // Ends line_ and writes it.
  void WriteLine();

  bool terminal_;
  char separator_;
  std::string line_;
  uint64_t rows_ = 0;
  size_t columns_ = 0;  // of the header

 private:
  FILE* out_;
  const char* lineEnd_;
};

// A table as tab-separated lines for a person and for line tools. Integers in
// decimal, reals in the shortest form that reads back as the same double
// (always with a point or an exponent: 5.0, 1e-07, 1e+100), texts as they
// are, blobs as x'HEX', NULL as \N, a missing column empty. In a text, tab,
// line feed, carriage return and backslash are written \t \n \r \\ (so that
// no text reads as \N); on a terminal every control character is escaped (ls -b).
class TextRowsWriter : public DelimitedRowsWriter {
 public:
  explicit TextRowsWriter(FILE* out) : DelimitedRowsWriter(out, '\t', "\n") {}
  bool WriteRow(const RecoveredRow& row) override;

 private:
  void AppendField(std::string_view text) override;
};

// One CSV file: NULL (and a missing column) as an empty field, blobs as
// hexadecimal. A row shorter than the header gets empty fields for the
// columns it lacks. On a terminal the fields pass TerminalSafe.
class CsvWriter : public DelimitedRowsWriter {
 public:
  explicit CsvWriter(FILE* out) : DelimitedRowsWriter(out, ',', "\r\n") {}
  bool WriteRow(const RecoveredRow& row) override;

 private:
  void AppendField(std::string_view text) override;
};

// The rows of one table as JSON array elements: [value, ...] with integers
// and reals as numbers, texts as strings, null, blobs as {"blob": "HEX"} and
// missing columns as {"missing": true}. The caller writes what surrounds them.
class JsonRowsWriter : public ValueRowsWriter {
 public:
  explicit JsonRowsWriter(FILE* out, size_t columns = 0)
      : out_(out), terminal_(::isatty(::fileno(out)) == 1), columns_(columns) {}
  // A row shorter than columns gets {"missing": true} for the columns it lacks.
  bool WriteRow(const RecoveredRow& row) override;
  uint64_t rows() const { return rows_; }

 private:
  FILE* out_;
  bool terminal_;  // the rows pass TerminalSafe
  size_t columns_;
  uint64_t rows_ = 0;
};

}  // namespace veltrane
