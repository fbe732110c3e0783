// Reading whole JSON documents into Value.
//
// Reading gives Integer for integers that fit int64, Float otherwise; a
// repeated key keeps its last value; arrays and objects nest at most 127
// levels (the 128th fails with "recursion limit exceeded"). Errors carry a
// reason and a 1-based line and column, and print as
// "<reason> at line L column C". All functions are reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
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

// An error with `reason` at byte `offset` of `text`: the 1-based line, and as
// column the number of bytes before `offset` on that line (as the reader
// counts, so the column points at the last character read).
Error error_at(std::string_view text, std::size_t offset, std::string reason);

}  // namespace quorvel::core::json
