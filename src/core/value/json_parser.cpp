/*
 * Turns JSON text into a Value tree by recursive descent, in one forward pass over the bytes. The
 * entry point for whole documents starts a Parser at depth 0, and value() picks a routine from the
 * first byte; arrays and objects call back into it for their members. Finished values wait on a
 * stack shared by all nesting levels until their container closes and folds them into one. A
 * failure stores a reason and a byte offset, then unwinds as false through every caller; line and
 * column are worked out only when the error is asked for.
 */
#include "core/value/json_parser.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "common/ascii.hpp"
#include "common/utf8.hpp"
#include "core/value/json_parser_internal.hpp"
#include "core/value/json_reader.hpp"

namespace quorvel::core::json {

std::string Error::to_string() const {
  if (line == 0) return reason;
  return reason + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Error error_at(std::string_view text, std::size_t offset, std::string reason) {
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  const char* base = text.data();
  const char* p = base;
  const char* stop = base + offset;
  while (p < stop) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(stop - p));
    if (!nl) break;
    ++line;
    p = static_cast<const char*>(nl) + 1;
    line_start = static_cast<std::size_t>(p - base);
  }
  return Error{std::move(reason), line, offset - line_start};
}

namespace internal {
namespace {

// Length of the valid UTF-8 sequence (2 to 4 bytes) starting at `s`, or 0.
int utf8_sequence(const unsigned char* s, const unsigned char* end) {
  const unsigned c = s[0];
  // The length test comes first, so a sequence cut off by the end of input counts as invalid
  // instead of being read past.
  auto cont = [&](std::ptrdiff_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return end - s > i && s[i] >= lo && s[i] <= hi;
  };
  // Rejects stray continuation bytes (0x80 to 0xBF) and the leads 0xC0 and 0xC1, which could only
  // start overlong forms.
  if (c < 0xC2) return 0;
  if (c < 0xE0) return cont(1) ? 2 : 0;
  if (c < 0xF0) {
    // After 0xE0 a second byte below 0xA0 would encode a value under U+0800, which is overlong;
    // 0xF0 with 0x90 below plays the same part for four bytes.
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = c == 0xED ? 0x9F : 0xBF;  // no UTF-16 surrogates
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (c < 0xF5) {
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// Marks the bytes of `w` that need a closer look inside a string: quotes,
// backslashes, control characters and non-ASCII bytes. The lowest marked byte
// is exact.
inline std::uint64_t special_mask(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  // Subtracting one sets the high bit of a zero byte, but its borrow can also mark the byte above.
  // In `"#` the quote xors to 0 and the # to 1, so both get marked; callers may therefore use only
  // the lowest mark.
  auto zero_bytes = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return below_space | zero_bytes(w ^ (ones * '"')) | zero_bytes(w ^ (ones * '\\')) | (w & highs);
}

}  // namespace

// True means p stands at a quote, a backslash or the end, so callers must test for the end before
// reading *p.
bool Parser::scan_plain() {
  for (;;) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      const std::uint64_t mask = special_mask(w);
      if (mask) {
        // Turns a bit index into a byte index: a lowest mark at bit 23 gives 23 >> 3 = 2 bytes to
        // skip. This relies on the first text byte being the lowest byte of w, as on little-endian
        // machines. The marked byte is then examined singly below.
        p += std::countr_zero(mask) >> 3;
        break;
      }
      p += 8;
    }
    if (p == end) return true;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') return true;
    if (c < 0x20) {
      ++p;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c < 0x80) {
      ++p;
      continue;
    }
    const int n = utf8_sequence(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
    if (n == 0) {
      ++p;
      return fail_here("invalid unicode code point");
    }
    p += n;
  }
}

// Takes all four characters before judging them, so a bad digit is reported with the offset after
// the fourth. Masking with 15 keeps the shift well defined for a negative h, while `ok` remembers
// the failure.
bool Parser::hex4(std::uint32_t& out) {
  if (end - p < 4) {
    p = end;
    return fail_here(kEofString);
  }
  out = 0;
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    const int h = common::hex_digit(p[i]);
    ok = ok && h >= 0;
    out = (out << 4) | static_cast<std::uint32_t>(h & 15);
  }
  p += 4;
  return ok || fail_here("invalid escape");
}

bool Parser::unicode_escape() {
  std::uint32_t cp;
  if (!hex4(cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    for (char expected : {'\\', 'u'}) {
      if (p == end) return fail_here(kEofString);
      if (*p++ != expected) return fail_here("unexpected end of hex escape");
    }
    std::uint32_t low;
    if (!hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  common::append_utf8(scratch, cp);
  return true;
}

// A result that views `scratch` lasts only until the next string with escapes is decoded, so
// callers must turn it into a SharedText before parsing further.
bool Parser::string(std::string_view& out) {
  const char* start = p;
  if (!scan_plain()) return false;
  if (p == end) return fail_here(kEofString);
  if (*p == '"') {
    out = std::string_view(start, static_cast<std::size_t>(p - start));
    ++p;
    return true;
  }
  // The first escape ends the zero-copy path: the plain prefix replaces whatever an earlier string
  // left in scratch, and each turn of the loop adds one escape and the plain run after it.
  scratch.assign(start, p);
  for (;;) {
    ++p;  // the backslash
    if (p == end) return fail_here(kEofString);
    switch (*p++) {
      case '"': scratch += '"'; break;
      case '\\': scratch += '\\'; break;
      case '/': scratch += '/'; break;
      case 'b': scratch += '\b'; break;
      case 'f': scratch += '\f'; break;
      case 'n': scratch += '\n'; break;
      case 'r': scratch += '\r'; break;
      case 't': scratch += '\t'; break;
      case 'u':
        if (!unicode_escape()) return false;
        break;
      default: return fail_here("invalid escape");
    }
    const char* run = p;
    if (!scan_plain()) return false;
    scratch.append(run, p);
    if (p == end) return fail_here(kEofString);
    if (*p == '"') {
      ++p;
      out = scratch;
      return true;
    }
  }
}

// Checks the JSON grammar by hand while summing the integer digits, so most integers never reach
// from_chars; that call handles fractions, exponents and integers beyond int64.
bool Parser::number(Number& out, bool* plain_unsigned) {
  const char* start = p;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (p == end) return fail_here(kInvalidNumber);
  std::uint64_t magnitude = 0;
  bool overflow = false;
  const char* int_start = p;
  if (*p == '0') {
    ++p;
    if (p < end && is_digit(*p)) return fail_peek(kInvalidNumber);
  } else if (is_digit(*p)) {
    for (; p < end && is_digit(*p); ++p) {
      const auto digit = static_cast<std::uint64_t>(*p - '0');
      // Tests before multiplying. At the last digit of 18446744073709551616 the limit is
      // 1844674407370955160 and magnitude is one more, so overflow is set. Magnitude may wrap from
      // then on, because the flag keeps it from being used.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      magnitude = magnitude * 10 + digit;
    }
  } else {
    ++p;
    return fail_here(kInvalidNumber);
  }
  const char* int_end = p;
  bool is_float = false;
  if (p < end && *p == '.') {
    ++p;
    if (p == end) return fail_peek(kEofValue);
    if (!is_digit(*p)) return fail_peek(kInvalidNumber);
    while (p < end && is_digit(*p)) ++p;
    is_float = true;
  }
  const char* exp_start = nullptr;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end) return fail_here(kEofValue);
    if (!is_digit(*p)) {
      ++p;
      return fail_here(kInvalidNumber);
    }
    exp_start = p;
    while (p < end && is_digit(*p)) ++p;
    is_float = true;
  }
  // Independent of the int64 range: 9223372036854775808 is plain unsigned, yet comes out as a
  // real.
  if (plain_unsigned) *plain_unsigned = !negative && !is_float && !overflow;
  if (!is_float && !overflow) {
    if (!negative && magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out.is_integer = true;
      out.integer = static_cast<std::int64_t>(magnitude);
      return true;
    }
    // Admits 2^63 so that -9223372036854775808 stays an integer. A literal -0 also lands here and
    // becomes integer 0, while -0.0 keeps its sign as a real.
    if (negative && magnitude <= (std::uint64_t{1} << 63)) {
      out.is_integer = true;
      out.integer = static_cast<std::int64_t>(0 - magnitude);  // two's complement wrap is exact
      return true;
    }
  }
  out.is_integer = false;
  const auto res = std::from_chars(start, p, out.real);
  // from_chars gives the same code for too large and too small and leaves the output unset, so the
  // two are told apart here: 1e400 fails, 1e-400 becomes zero with the literal's sign.
  if (res.ec == std::errc::result_out_of_range) {
    if (overflows(int_start, int_end, exp_start)) return fail_here("number out of range");
    out.real = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || res.ptr != p) {
    return fail_here(kInvalidNumber);
  }
  return true;
}

bool Parser::overflows(const char* int_start, const char* int_end, const char* exp_start) const {
  long long magnitude;
  if (*int_start != '0') {
    magnitude = int_end - int_start;
  } else {
    // A fraction must exist here, since a literal such as 0e9 is exactly zero and cannot be out of
    // range. For 0.00001e400 the four leading zeros give -4, and -4 + 400 > 0 means too large.
    const char* q = int_end + 1;  // fraction digits (the integer part is "0")
    magnitude = 0;
    while (q < end && *q == '0') {
      --magnitude;
      ++q;
    }
  }
  long long exponent = 0;
  if (exp_start) {
    const bool neg = exp_start[-1] == '-';
    // Stopping at six digits keeps an arbitrarily long exponent from overflowing the sum.
    for (const char* q = exp_start; q < p && exponent < 100000; ++q) exponent = exponent * 10 + (*q - '0');
    if (neg) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

SharedText Parser::make_text(std::string_view s) {
  if (s.size() > 32) return SharedText(s);
  if (!text_cache) {
    if (!seen_short_text) {
      seen_short_text = true;
      return SharedText(s);
    }
    text_cache = std::make_unique<std::array<SharedText, 64>>();
  }
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  // Each text has one possible slot, and a different text hashing there replaces it. Comparing the
  // full text means a collision costs only the sharing, never a wrong string. The mask 63 must
  // match the array's 64 slots.
  SharedText& slot = (*text_cache)[(h ^ (h >> 32)) & 63];
  if (slot.view() != s) slot = SharedText(s);
  return slot;
}

// On success exactly one value has been pushed, or none with skip_only; take_value() pops that
// value, so it must not be used in skip_only mode.
bool Parser::value() {
  skip_ws();
  if (p == end) return fail_peek(kEofValue);
  switch (*p) {
    case 'n':
      ++p;
      if (!ident("ull")) return false;
      if (!skip_only) values.emplace_back();
      return true;
    case 't':
      ++p;
      if (!ident("rue")) return false;
      if (!skip_only) values.emplace_back(true);
      return true;
    case 'f':
      ++p;
      if (!ident("alse")) return false;
      if (!skip_only) values.emplace_back(false);
      return true;
    case '"': {
      ++p;
      std::string_view s;
      if (!string(s)) return false;
      if (!skip_only) values.emplace_back(depth > 0 ? make_text(s) : SharedText(s));
      return true;
    }
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      Number n;
      if (!number(n)) return false;
      if (!skip_only) {
        if (n.is_integer) {
          values.emplace_back(n.integer);
        } else {
          values.emplace_back(n.real);
        }
      }
      return true;
    }
    case '[': return array();
    case '{': return object();
    default: return fail_peek("expected value");
  }
}

bool Parser::array() {
  if (!enter()) return false;
  // Items above `base` belong to this array. In [1,[2,3]] the inner array starts at base 1, and
  // folds 2 and 3 into one value at index 1, leaving the outer array two items. A failure returns
  // without undoing depth or the stack, so the parser cannot carry on after it.
  const std::size_t base = values.size();
  skip_ws();
  if (p == end) return fail_peek(kEofList);
  if (*p == ']') {
    ++p;
  } else {
    for (;;) {
      if (!value()) return false;
      skip_ws();
      if (p == end) return fail_peek(kEofList);
      if (*p == ',') {
        ++p;
        skip_ws();
        if (p == end) return fail_peek(kEofValue);
        // Caught before value() runs, which would otherwise report the bracket as "expected
        // value".
        if (*p == ']') return fail_peek("trailing comma");
        continue;
      }
      if (*p == ']') {
        ++p;
        break;
      }
      return fail_peek("expected `,` or `]`");
    }
  }
  --depth;
  if (skip_only) return true;
  // Taken only after the last push, because growth of the vector invalidates iterators. The
  // moved-from items are erased before the finished array takes their place.
  const auto first = values.begin() + static_cast<std::ptrdiff_t>(base);
  Array items(std::make_move_iterator(first), std::make_move_iterator(values.end()));
  values.erase(first, values.end());
  values.emplace_back(std::move(items));
  return true;
}

bool Parser::object() {
  if (!enter()) return false;
  const std::size_t base = entries.size();
  skip_ws();
  if (p == end) return fail_peek(kEofObject);
  if (*p == '}') {
    ++p;
  } else {
    for (;;) {
      if (*p != '"') return fail_peek("key must be a string");
      ++p;
      std::string_view key_text;
      if (!string(key_text)) return false;
      // Must happen before value(), which may overwrite the scratch buffer that key_text views.
      SharedText key = skip_only ? SharedText() : make_text(key_text);
      skip_ws();
      if (p == end) return fail_peek(kEofObject);
      if (*p != ':') return fail_peek("expected `:`");
      ++p;
      if (!value()) return false;
      if (!skip_only) {
        // The member's value is on top of `values`; moving it out at once leaves that stack as it
        // was before the member, while nested objects keep their entries above this one's base.
        entries.emplace_back(std::move(key), std::move(values.back()));
        values.pop_back();
      }
      skip_ws();
      if (p == end) return fail_peek(kEofObject);
      if (*p == ',') {
        ++p;
        skip_ws();
        if (p == end) return fail_peek(kEofValue);
        if (*p == '}') return fail_peek("trailing comma");
        continue;
      }
      if (*p == '}') {
        ++p;
        break;
      }
      return fail_peek("expected `,` or `}`");
    }
  }
  --depth;
  if (skip_only) return true;
  const auto first = entries.begin() + static_cast<std::ptrdiff_t>(base);
  std::vector<ValueMap::Entry> list(std::make_move_iterator(first), std::make_move_iterator(entries.end()));
  entries.erase(first, entries.end());
  // Sorting once keeps large objects O(n log n); the last duplicate wins.
  values.emplace_back(ValueMap::from_entries(std::move(list)));
  return true;
}
}  // namespace internal

Result<Value, Error> read(std::string_view text) {
  internal::Parser parser(text, 0, 0);
  Value v;
  if (!parser.take_value(v)) return Err(parser.error());
  parser.skip_ws();
  if (parser.p != parser.end) {
    parser.fail_peek("trailing characters");
    return Err(parser.error());
  }
  return v;
}

// Goes through the pull Reader instead of read(), and calls finish() only after the map has been
// read.
Result<ValueMap, Error> read_map(std::string_view text) {
  Reader reader(text);
  QV_TRY_ASSIGN(ValueMap map, reader.read_map());
  QV_TRY(reader.finish());
  return map;
}

}  // namespace quorvel::core::json
