// The JSON pull reader: typed records read token by token, with the
// document parser's error texts and positions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/value/json_parser.hpp"
#include "core/value/value.hpp"

namespace quorvel::core::json {

// A pull reader for typed records (structs read field by field). Each call
// skips leading whitespace. Errors carry the position where they were found.
class Reader {
 public:
  enum class Token { Null, Bool, Number, String, ArrayStart, ArrayEnd, ObjectStart, ObjectEnd, Comma, Colon, End, Other };

  explicit Reader(std::string_view text) : text_(text) {}
  // A reader whose containers nest at most `max_depth` levels instead of
  // kMaxDepth, for stores whose own writer bounds the nesting differently.
  Reader(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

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
  int max_depth_ = kMaxDepth;
};

}  // namespace quorvel::core::json
