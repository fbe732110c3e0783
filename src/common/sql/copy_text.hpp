// The rows of a PostgreSQL "COPY ... FROM STDIN" in its text format, built
// value by value into one buffer for Connection::copy_in.
//
//   CopyText rows;
//   rows.text("ann"); rows.integer(7); rows.end_row();   // "ann\t7\n"
//   rows.null(); rows.bytes("\x01"); rows.end_row();     // "\\N\t\\\\x01\n"
//
// Every value is written in the words the server reads for the column's
// type, as the same value bound as a parameter would be (a float in the
// shortest text that reads back as it, "Infinity" and "NaN" spelled out;
// bytes in bytea's hex form). The format's own characters (backslash, tab,
// newline, carriage return) are escaped, so no value can end a field or a
// row early. PostgreSQL text cannot hold a NUL character: text() refuses
// one and writes nothing.
//
// A plain value; not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::common::sql {

class CopyText {
 public:
  void null();
  void integer(std::int64_t value);
  void real(double value);
  void boolean(bool value);
  // False, with nothing written, when `value` holds a NUL character.
  bool text(std::string_view value);
  void bytes(std::string_view value);
  // Ends the row; the next value starts a new one.
  void end_row();

  std::string_view data() const noexcept { return data_; }
  std::size_t rows() const noexcept { return rows_; }
  void reserve(std::size_t bytes) { data_.reserve(bytes); }
  void clear() noexcept {
    data_.clear();
    rows_ = 0;
    fresh_row_ = true;
  }

 private:
  void separate();

  std::string data_;
  std::size_t rows_ = 0;
  bool fresh_row_ = true;
};

// The text PostgreSQL reads as exactly `value`: the shortest that reads back
// as it, with "Infinity", "-Infinity" and "NaN" for the special values.
std::string postgres_float_text(double value);
std::string postgres_float_text(float value);

}  // namespace quorvel::common::sql
