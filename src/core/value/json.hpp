// The engine's one JSON codec, over Value.
//
// Writing has no whitespace, writes maps in key order, non-finite floats as
// null, bytes as padded standard Base64, and integral floats with a decimal
// point (1.0) so they read back as floats. Reading gives Integer for integers
// that fit int64, Float otherwise; a repeated key keeps its last value;
// arrays and objects nest at most 127 levels (the 128th fails with
// "recursion limit exceeded"). Reader errors carry a reason and a 1-based
// line and column, and print as "<reason> at line L column C".
//
// All functions are reentrant; a Reader belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/value/value.hpp"

namespace quorvel::core::json {

// Containers may nest this many levels; one more fails.
inline constexpr int kMaxDepth = 127;

struct Error {
  std::string reason;    // e.g. "trailing characters", "missing field `config`"
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  // "<reason> at line L column C"
  std::string to_string() const;
};

// Reads one JSON value; whitespace may surround it, anything else after it
// fails with "trailing characters".
Result<Value, Error> read(std::string_view text);
// Reads one JSON object as a map; another JSON value fails with
// "invalid type: <found>, expected a map".
Result<ValueMap, Error> read_map(std::string_view text);

void write(std::string& out, const Value& value);
void write(std::string& out, const ValueMap& map);
std::string write(const Value& value);
std::string write(const ValueMap& map);
// Appends `text` as a quoted JSON string with the standard escapes.
void write_string(std::string& out, std::string_view text);
// Appends the shortest text that reads back to the same finite float, keeping
// a decimal point or exponent for integral floats; non-finite writes null.
void write_float(std::string& out, double d);

// An error with `reason` at byte `offset` of `text`: the 1-based line, and as
// column the number of bytes before `offset` on that line (as the reader
// counts, so the column points at the last character read).
Error error_at(std::string_view text, std::size_t offset, std::string reason);

// The parsed-document form of a value: what write() then read() would give
// (non-finite floats become Null, Bytes become their Base64 String).
Value to_document(const Value& value);

// A pull reader for typed records (structs read field by field). Each call
// skips leading whitespace. Errors carry the position where they were found.
class Reader {
 public:
  enum class Token { Null, Bool, Number, String, ArrayStart, ArrayEnd, ObjectStart, ObjectEnd, Comma, Colon, End, Other };

  explicit Reader(std::string_view text) : text_(text) {}

  // The next token without consuming it (End at the end of the text).
  Token peek();

  // Consumes '{'; then next_key() gives each key (consuming it and its ':')
  // or nullopt once the closing '}' has been consumed.
  Result<void, Error> begin_object();
  Result<std::optional<std::string>, Error> next_key();
  // Consumes '['; then has_next_element() is true before each element and
  // false once the closing ']' has been consumed.
  Result<void, Error> begin_array();
  Result<bool, Error> has_next_element();

  // Typed reads; a value of another JSON type fails with
  // "invalid type: <found>, expected <expected>", e.g.
  // invalid type: integer `1`, expected a string.
  Result<std::string, Error> read_string(std::string_view expected = "a string");
  Result<bool, Error> read_bool(std::string_view expected = "a boolean");
  Result<Value, Error> read_value();
  Result<ValueMap, Error> read_map(std::string_view expected = "a map");
  Result<void, Error> skip_value();

  // Succeeds when only whitespace remains, else "trailing characters".
  Result<void, Error> finish();

  // An error with `reason` at the current position.
  Error error(std::string reason) const;
  // "invalid type: <description of the next value>, expected <expected>",
  // positioned after that value as a full reader would be.
  Error invalid_type(std::string_view expected);

  std::size_t offset() const noexcept { return pos_; }
  // The whole text being read.
  std::string_view text() const noexcept { return text_; }

 private:
  friend struct ReaderAccess;
  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;  // open containers, including those opened by begin_*
};

}  // namespace quorvel::core::json
