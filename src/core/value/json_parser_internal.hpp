// The recursive-descent parser behind json::read and the pull Reader. Only
// the JSON codec's own files include this.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value/json_parser.hpp"
#include "core/value/value.hpp"

namespace quorvel::core::json::internal {

inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kInvalidNumber = "invalid number";

inline bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A recursive-descent parser over the whole text; recursion is bounded by the
// depth limit. Failures record a reason and an end offset (the position just
// past the offending character) and return false.
struct Parser {
  std::string_view text;
  const char* p;
  const char* end;
  int depth;
  int max_depth;
  std::string reason;
  std::size_t error_offset = 0;
  std::string scratch;  // decoded text of a string with escapes
  // Parsed values and object entries waiting for their container to close;
  // each container then takes its range in one exactly sized allocation.
  std::vector<Value> values;
  std::vector<ValueMap::Entry> entries;
  // Short texts seen recently (keys repeat across the records of a
  // document), shared instead of allocated again. Made at the second short
  // text: a pull reader's parser reads one member and never sees a repeat,
  // so making it there costs an allocation and 64 releases for nothing.
  std::unique_ptr<std::array<SharedText, 64>> text_cache;
  bool seen_short_text = false;
  // Checks the text as value() would and builds nothing: the pull reader's
  // skip_value, which need not pay for a Value it throws away.
  bool skip_only = false;

  Parser(std::string_view t, std::size_t pos, int d, int max = kMaxDepth)
      : text(t), p(t.data() + pos), end(t.data() + t.size()), depth(d), max_depth(max) {}

  std::size_t offset() const { return static_cast<std::size_t>(p - text.data()); }

  bool fail_at(const char* at, std::string_view why) {
    reason.assign(why);
    error_offset = static_cast<std::size_t>(at - text.data());
    return false;
  }
  // The offending character has been consumed: report up to `p`.
  bool fail_here(std::string_view why) { return fail_at(p, why); }
  // The offending character is at `p`, not yet consumed.
  bool fail_peek(std::string_view why) { return fail_at(p < end ? p + 1 : end, why); }

  Error error() { return error_at(text, error_offset, std::move(reason)); }

  void skip_ws() {
    while (p < end && is_space(*p)) ++p;
  }

  bool ident(std::string_view rest) {
    for (char c : rest) {
      if (p == end) return fail_here(kEofValue);
      if (*p++ != c) return fail_here("expected ident");
    }
    return true;
  }

  struct Number {
    bool is_integer = false;
    std::int64_t integer = 0;
    double real = 0;
  };

  // Advances over string bytes that need no decoding, validating UTF-8; stops
  // at a quote, a backslash or the end.
  bool scan_plain();

  bool hex4(std::uint32_t& out);

  // After "\u": one code point, a surrogate pair as a whole, never a lone
  // surrogate (the result must stay valid UTF-8).
  bool unicode_escape();

  // After the opening quote. `out` views the input when the string has no
  // escapes, else `scratch`.
  bool string(std::string_view& out);

  // At '-' or a digit. `plain_unsigned` tells whether the literal was digits
  // only (for describing it in type errors).
  bool number(Number& out, bool* plain_unsigned = nullptr);

  // Whether an out-of-range literal is too large (rather than too small):
  // its decimal magnitude, from the first non-zero digit and the exponent.
  bool overflows(const char* int_start, const char* int_end, const char* exp_start) const;

  SharedText make_text(std::string_view s);

  // Parses one value and pushes it onto `values`.
  bool value();

  bool array();

  bool object();

  // Parses one value and returns it (valid only when it succeeded).
  bool take_value(Value& out) {
    if (!value()) return false;
    out = std::move(values.back());
    values.pop_back();
    return true;
  }

  bool enter() {
    if (depth >= max_depth) return fail_peek("recursion limit exceeded");
    ++depth;
    ++p;
    return true;
  }
};

}  // namespace quorvel::core::json::internal
