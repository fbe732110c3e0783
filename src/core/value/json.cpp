/*
 * Turns Value trees into JSON text and JSON text back into Value trees, and offers a pull-style
 * Reader for callers that walk a document step by step. Writing sends each value through a
 * JsonSink into an output buffer, with detail::Walker driving the sink when the value is a
 * container. Reading rests on Parser, a cursor over the text that keeps finished values on a stack
 * until their container closes. Reader carries just a position and a depth between calls and
 * builds a short-lived Parser from them whenever it has to consume something. Failures on the
 * reading side become an Error with a line and column.
 */
#include "core/value/json.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "common/hash.hpp"
#include "common/quote.hpp"
#include "core/value/value_internal.hpp"

namespace quorvel::core::json {

std::string Error::to_string() const {
  if (line == 0) return reason;
  return reason + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---------------------------------------------------------------------------
// Writing

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// For each byte: 0 when it is written as is, else the letter after the
// backslash ('u' for \u00XX).
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 'u';
  // These assignments must follow the loop: \b, \f, \n, \r and \t lie below 0x20, and the loop has
  // just given them 'u'.
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

// Marks (high bit of the byte) the bytes of `w` that must be escaped in a
// JSON string: quotes, backslashes and control characters. The lowest marked
// byte is exact (borrows only run upward from a true match), which is all the
// callers use.
inline std::uint64_t escape_mask(std::uint64_t w) {
  // A zero byte minus one borrows and sets its high bit, and `~x` drops bytes whose high bit was
  // already set. The borrow can mark the next byte up wrongly: for a quote followed by '#', the
  // XOR gives 0x00 and 0x01, and both come out marked. Only the lower one is a true match.
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  auto zero_bytes = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return below_space | zero_bytes(w ^ (ones * '"')) | zero_bytes(w ^ (ones * '\\'));
}

char* put_escape(char* q, unsigned char c, char e) {
  *q++ = '\\';
  *q++ = e;
  if (e == 'u') {
    *q++ = '0';
    *q++ = '0';
    *q++ = kHexDigits[c >> 4];
    *q++ = kHexDigits[c & 15];
  }
  return q;
}

// Writes `text` as a quoted JSON string. Bytes from 0x80 up are copied unchanged and not checked,
// so the output is valid UTF-8 only if the input is.
void put_string(detail::OutBuffer& out, std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  // The bound keeps the worst case, six bytes out for each byte in plus two quotes, within one
  // buffer of kSize bytes.
  if (text.size() <= (detail::OutBuffer::kSize - 2) / 6) {
    // Short text: room for the worst case (every byte as \u00XX), so bytes
    // go straight into the buffer, eight at a time while none needs escaping.
    char* q = out.reserve(text.size() * 6 + 2);
    *q++ = '"';
    while (p < end) {
      if (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t mask = escape_mask(w);
        // The lowest marked bit divided by 8 is the number of clean bytes before the first one to
        // escape: a mark on the third byte is bit 23, giving 2. This relies on little-endian
        // loads, where the lowest byte of the word is the first in memory.
        const int safe = mask ? std::countr_zero(mask) >> 3 : 8;
        // All eight bytes are copied even when fewer are clean. `q` advances only past the clean
        // ones, so the surplus is overwritten, and the reservation has room for it because at
        // least eight input bytes were still to come.
        std::memcpy(q, &w, 8);
        q += safe;
        p += safe;
        if (safe == 8) continue;
      }
      // Reached with the byte that stopped the word scan, or with any byte of a tail shorter than
      // eight.
      const auto c = static_cast<unsigned char>(*p++);
      const char e = kEscape[c];
      if (e == 0) {
        *q++ = static_cast<char>(c);
      } else {
        q = put_escape(q, c, e);
      }
    }
    *q++ = '"';
    out.commit(q);
    return;
  }
  out.put('"');
  // Long text is not copied byte by byte: `run` marks the start of the bytes not yet written,
  // which go out as one piece before each escape and once more at the end.
  const char* run = p;
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      const std::uint64_t mask = escape_mask(w);
      if (!mask) {
        p += 8;
        continue;
      }
      p += std::countr_zero(mask) >> 3;
    }
    const auto c = static_cast<unsigned char>(*p);
    const char e = kEscape[c];
    if (e == 0) {
      ++p;
      continue;
    }
    out.put(std::string_view(run, static_cast<std::size_t>(p - run)));
    out.commit(put_escape(out.reserve(6), c, e));
    // The escaped byte itself is left out of the next run, since its escape has already been
    // written.
    run = ++p;
  }
  out.put(std::string_view(run, static_cast<std::size_t>(end - run)));
  out.put('"');
}

// Turns the steps of a walk over a value into JSON tokens. It keeps no state besides the buffer,
// so the placing of commas and the matching of brackets are up to whoever calls it.
struct JsonSink {
  detail::OutBuffer& out;

  void leaf(const Value& v) {
    switch (v.kind()) {
      case ValueKind::Null: out.put("null"); break;
      case ValueKind::Bool: out.put(*v.as_bool() ? std::string_view("true") : std::string_view("false")); break;
      case ValueKind::Integer: {
        // The longest int64, -9223372036854775808, takes 20 characters, so to_chars cannot run out
        // of room and its error code needs no check.
        char* p = out.reserve(24);
        out.commit(std::to_chars(p, p + 24, *v.as_integer()).ptr);
        break;
      }
      case ValueKind::Float: {
        const double d = *v.as_float();
        // JSON has no spelling for NaN or the infinities, so they are written as null and read
        // back as Null rather than Float.
        if (!std::isfinite(d)) {
          out.put("null");
        } else {
          char* p = out.reserve(detail::kFloatJsonMax);
          out.commit(detail::format_float_json(p, d));
        }
        break;
      }
      case ValueKind::String: put_string(out, v.as_string()->view()); break;
      case ValueKind::Bytes: {
        // Base64 text has no character that needs an escape, so it goes out between plain quotes
        // without passing through put_string. Reading it back gives a String, not Bytes.
        out.put('"');
        common::base64_encode_to(out.flushed(), v.as_bytes()->view());
        out.put('"');
        break;
      }
      case ValueKind::Array:
      case ValueKind::Object: break;  // walked by the caller
    }
  }
  void begin_array() { out.put('['); }
  void end_array() { out.put(']'); }
  void begin_object() { out.put('{'); }
  void end_object() { out.put('}'); }
  void separator() { out.put(','); }
  void key(std::string_view k) {
    put_string(out, k);
    out.put(':');
  }
};

}  // namespace

void write_string(std::string& out, std::string_view text) {
  detail::OutBuffer buffer(out);
  put_string(buffer, text);
}

void write_float(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[detail::kFloatJsonMax];
  out.append(buf, detail::format_float_json(buf, d));
}

void write(std::string& out, const Value& value) {
  detail::OutBuffer buffer(out);
  JsonSink sink{buffer};
  // A lone scalar needs no walker. The test is also what keeps containers away from leaf(), which
  // writes nothing for them.
  if (!detail::is_container(value)) {
    sink.leaf(value);
    return;
  }
  detail::Walker<JsonSink>(sink).run(value);
}

void write(std::string& out, const ValueMap& map) {
  detail::OutBuffer buffer(out);
  JsonSink sink{buffer};
  detail::Walker<JsonSink>(sink).run(map);
}

std::string write(const Value& value) {
  std::string out;
  write(out, value);
  return out;
}

std::string write(const ValueMap& map) {
  std::string out;
  write(out, map);
  return out;
}

namespace {

// Rewrites a scalar to what writing and reading it back gives.
void to_document_scalar(Value& v) {
  if (const double* d = v.as_float(); d && !std::isfinite(*d)) {
    v = Value();
  } else if (const SharedBytes* b = v.as_bytes()) {
    std::string text;
    // The text is built completely before `v` is assigned, because `b` points into the value being
    // replaced.
    common::base64_encode_to(text, b->view());
    v = Value(SharedText(text));
  }
}

}  // namespace

// Gives the value that writing `value` and reading the text back would give, without producing the
// text: non-finite floats become Null and bytes become Base64 strings. The work is done on a copy.
Value to_document(const Value& value) {
  Value doc(value);
  if (!detail::is_container(doc)) {
    to_document_scalar(doc);
    return doc;
  }
  // An explicit work list replaces recursion, so deep nesting costs heap rather than call stack.
  // The pointers stay good because containers keep their size and only scalars are overwritten in
  // place.
  std::vector<Value*> work{&doc};
  while (!work.empty()) {
    Value* v = work.back();
    work.pop_back();
    if (Array* a = v->as_array()) {
      for (Value& e : *a) work.push_back(&e);
    } else if (ValueMap* m = v->as_object()) {
      for (auto& e : *m) work.push_back(&e.second);
    } else {
      to_document_scalar(*v);
    }
  }
  return doc;
}

// ---------------------------------------------------------------------------
// Reading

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

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kInvalidNumber = "invalid number";

// The four whitespace characters of JSON. Parser, Reader::peek and just_opened all use this test
// and must agree on it, since just_opened steps back over what the others skipped.
bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the valid UTF-8 sequence (2 to 4 bytes) starting at `s`, or 0.
int utf8_sequence(const unsigned char* s, const unsigned char* end) {
  const unsigned c = s[0];
  // Tests the byte at index `i` against a range and fails when the text ends before it, so a
  // sequence cut short is refused without reading past `end`.
  auto cont = [&](std::ptrdiff_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return end - s > i && s[i] >= lo && s[i] <= hi;
  };
  // Below 0xC2 lie the continuation bytes, which cannot start a sequence, and 0xC0 and 0xC1, which
  // could only encode ASCII in an overlong form. ASCII also gives 0 here, so callers must handle
  // it first.
  if (c < 0xC2) return 0;
  if (c < 0xE0) return cont(1) ? 2 : 0;
  if (c < 0xF0) {
    // After 0xE0 a second byte below 0xA0 would be an overlong form of a code point that fits in
    // two bytes; the 0x90 limit after 0xF0 does the same for three bytes.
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

// Appends `cp` in one to four bytes: U+20AC gives E2 82 AC. Nothing is checked here;
// unicode_escape has already ruled out lone surrogates and cannot form anything above U+10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Marks the bytes of `w` that need a closer look inside a string: quotes,
// backslashes, control characters and non-ASCII bytes. The lowest marked byte
// is exact.
inline std::uint64_t special_mask(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  auto zero_bytes = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return below_space | zero_bytes(w ^ (ones * '"')) | zero_bytes(w ^ (ones * '\\')) | (w & highs);
}

// A recursive-descent parser over the whole text; recursion is bounded by the
// depth limit. Failures record a reason and an end offset (the position just
// past the offending character) and return false.
struct Parser {
  // The whole text is kept beside the cursor because error offsets and Reader positions are
  // measured from its start, even when parsing begins in the middle.
  std::string_view text;
  const char* p;
  const char* end;
  // Containers open at the cursor, including those a Reader opened before this Parser was made, so
  // the depth limit covers the whole document.
  int depth;
  std::string reason;
  std::size_t error_offset = 0;
  std::string scratch;  // decoded text of a string with escapes
  // Parsed values and object entries waiting for their container to close;
  // each container then takes its range in one exactly sized allocation.
  std::vector<Value> values;
  // Kept apart from `values` so that a member's key stays with its value while nested containers
  // use the same stacks.
  std::vector<ValueMap::Entry> entries;
  // Short texts seen recently (keys repeat across the records of a
  // document), shared instead of allocated again. Made on first use.
  std::unique_ptr<std::array<SharedText, 64>> text_cache;

  Parser(std::string_view t, std::size_t pos, int d)
      : text(t), p(t.data() + pos), end(t.data() + t.size()), depth(d) {}

  std::size_t offset() const { return static_cast<std::size_t>(p - text.data()); }

  // Only the offset is stored; turning it into a line and column waits until error() is called.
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

  // Matches the rest of null, true or false after its first letter. It does not look at what
  // follows: in "nullx" the 'x' is left for the caller to reject.
  bool ident(std::string_view rest) {
    for (char c : rest) {
      if (p == end) return fail_here(kEofValue);
      if (*p++ != c) return fail_here("expected ident");
    }
    return true;
  }

  // Advances over string bytes that need no decoding, validating UTF-8; stops
  // at a quote, a backslash or the end.
  bool scan_plain() {
    // Each round skips clean words of eight bytes, then examines one byte singly and goes back to
    // whole words. A marked word is left at its first special byte.
    for (;;) {
      while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t mask = special_mask(w);
        if (mask) {
          p += std::countr_zero(mask) >> 3;
          break;
        }
        p += 8;
      }
      // Running out of text counts as success here, so each caller must test for `end` before it
      // looks at `*p`.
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
        // Only the first byte of the bad sequence is consumed, so the error points at that byte.
        ++p;
        return fail_here("invalid unicode code point");
      }
      p += n;
    }
  }

  // Reads four hex digits. All four are consumed even when one is bad, so the error position falls
  // after the group; the value in `out` is then meaningless and must not be used.
  bool hex4(std::uint32_t& out) {
    if (end - p < 4) {
      p = end;
      return fail_here(kEofString);
    }
    out = 0;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(p[i]);
      ok = ok && h >= 0;
      out = (out << 4) | static_cast<std::uint32_t>(h & 15);
    }
    p += 4;
    return ok || fail_here("invalid escape");
  }

  // After "\u": one code point, a surrogate pair as a whole, never a lone
  // surrogate (the result must stay valid UTF-8).
  bool unicode_escape() {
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
    append_utf8(scratch, cp);
    return true;
  }

  // After the opening quote. `out` views the input when the string has no
  // escapes, else `scratch`.
  bool string(std::string_view& out) {
    const char* start = p;
    if (!scan_plain()) return false;
    if (p == end) return fail_here(kEofString);
    if (*p == '"') {
      out = std::string_view(start, static_cast<std::size_t>(p - start));
      ++p;
      return true;
    }
    // The scan stopped at a backslash, the one case left after the end and the quote. The clean
    // part so far moves to `scratch`, and each round of the loop then decodes one escape and
    // appends the plain run behind it.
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

  struct Number {
    bool is_integer = false;
    std::int64_t integer = 0;
    double real = 0;
  };

  // At '-' or a digit. `plain_unsigned` tells whether the literal was digits
  // only (for describing it in type errors).
  bool number(Number& out, bool* plain_unsigned = nullptr) {
    const char* start = p;
    const bool negative = *p == '-';
    if (negative) ++p;
    if (p == end) return fail_here(kInvalidNumber);
    std::uint64_t magnitude = 0;
    bool overflow = false;
    const char* int_start = p;
    if (*p == '0') {
      ++p;
      // A zero may not be followed by another digit, so "01" is refused, while "0", "0.5" and
      // "0e1" go on.
      if (p < end && is_digit(*p)) return fail_peek(kInvalidNumber);
    } else if (is_digit(*p)) {
      for (; p < end && is_digit(*p); ++p) {
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        // Tests before multiplying whether magnitude * 10 + digit would pass the uint64 maximum.
        // Once set, the flag stays set, so the wrapped magnitude is not used.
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
    if (plain_unsigned) *plain_unsigned = !negative && !is_float && !overflow;
    if (!is_float && !overflow) {
      if (!negative && magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out.is_integer = true;
        out.integer = static_cast<std::int64_t>(magnitude);
        return true;
      }
      // The negative range reaches one further than the positive: 2^63 is accepted here and
      // becomes the int64 minimum, while the same digits without a sign are read as a float.
      if (negative && magnitude <= (std::uint64_t{1} << 63)) {
        out.is_integer = true;
        out.integer = static_cast<std::int64_t>(0 - magnitude);  // two's complement wrap is exact
        return true;
      }
    }
    out.is_integer = false;
    const auto res = std::from_chars(start, p, out.real);
    // from_chars reports too large and too small with the same code and leaves out.real unset, so
    // the literal itself must tell which it was. Too large is an error; too small becomes a zero
    // that keeps the sign.
    if (res.ec == std::errc::result_out_of_range) {
      if (overflows(int_start, int_end, exp_start)) return fail_here("number out of range");
      out.real = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || res.ptr != p) {
      return fail_here(kInvalidNumber);
    }
    return true;
  }

  // Whether an out-of-range literal is too large (rather than too small):
  // its decimal magnitude, from the first non-zero digit and the exponent.
  bool overflows(const char* int_start, const char* int_end, const char* exp_start) const {
    long long magnitude;
    if (*int_start != '0') {
      magnitude = int_end - int_start;
    } else {
      // A zero literal is never out of range, so an integer part of "0" must have a fraction with
      // a non-zero digit behind it, and `int_end` is at the point.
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
      // The loop stops once the exponent reaches 100000, so a very long run of exponent digits
      // cannot overflow the sum.
      for (const char* q = exp_start; q < p && exponent < 100000; ++q) exponent = exponent * 10 + (*q - '0');
      if (neg) exponent = -exponent;
    }
    return magnitude + exponent > 0;
  }

  // A hash picks one of 64 slots. Different texts can fall into the same slot, so the content is
  // compared and a mismatch replaces what was there. Texts over 32 bytes skip the cache.
  SharedText make_text(std::string_view s) {
    if (s.size() > 32) return SharedText(s);
    if (!text_cache) text_cache = std::make_unique<std::array<SharedText, 64>>();
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    SharedText& slot = (*text_cache)[(h ^ (h >> 32)) & 63];
    if (slot.view() != s) slot = SharedText(s);
    return slot;
  }

  // Parses one value and pushes it onto `values`.
  bool value() {
    skip_ws();
    if (p == end) return fail_peek(kEofValue);
    switch (*p) {
      case 'n':
        ++p;
        if (!ident("ull")) return false;
        values.emplace_back();
        return true;
      case 't':
        ++p;
        if (!ident("rue")) return false;
        values.emplace_back(true);
        return true;
      case 'f':
        ++p;
        if (!ident("alse")) return false;
        values.emplace_back(false);
        return true;
      case '"': {
        ++p;
        std::string_view s;
        if (!string(s)) return false;
        // A string outside any container has nothing to share with, so it does not cause the cache
        // to be allocated.
        values.emplace_back(depth > 0 ? make_text(s) : SharedText(s));
        return true;
      }
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        Number n;
        if (!number(n)) return false;
        if (n.is_integer) {
          values.emplace_back(n.integer);
        } else {
          values.emplace_back(n.real);
        }
        return true;
      }
      case '[': return array();
      case '{': return object();
      default: return fail_peek("expected value");
    }
  }

  // Parses one value and returns it (valid only when it succeeded).
  bool take_value(Value& out) {
    if (!value()) return false;
    out = std::move(values.back());
    values.pop_back();
    return true;
  }

  bool enter() {
    // Checked before the bracket is consumed, so the error points at the bracket that goes too
    // deep, and before the recursion that the limit bounds.
    if (depth >= kMaxDepth) return fail_peek("recursion limit exceeded");
    ++depth;
    ++p;
    return true;
  }

  bool array() {
    if (!enter()) return false;
    // Elements of this array start at `base`; outer containers own what lies below. In [1,[2,3]]
    // the inner array starts at 1, and its two values are folded into one before the outer array
    // takes its range from 0.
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
          // Caught here so that the message names the comma; value() would report the bracket as
          // "expected value".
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
    const auto first = values.begin() + static_cast<std::ptrdiff_t>(base);
    // The elements are moved out, and their emptied places must be erased before the finished
    // array is pushed, so that it lands at `base`.
    Array items(std::make_move_iterator(first), std::make_move_iterator(values.end()));
    values.erase(first, values.end());
    values.emplace_back(std::move(items));
    return true;
  }

  bool object() {
    if (!enter()) return false;
    const std::size_t base = entries.size();
    skip_ws();
    if (p == end) return fail_peek(kEofObject);
    if (*p == '}') {
      ++p;
    } else {
      for (;;) {
        // `p` is not at the end here: both ways into the loop body, the opening brace and a comma,
        // have just checked it.
        if (*p != '"') return fail_peek("key must be a string");
        ++p;
        std::string_view key_text;
        if (!string(key_text)) return false;
        // The key becomes an owned text now, because its view may point into `scratch`, which the
        // member's value can overwrite.
        SharedText key = make_text(key_text);
        skip_ws();
        if (p == end) return fail_peek(kEofObject);
        if (*p != ':') return fail_peek("expected `:`");
        ++p;
        if (!value()) return false;
        // The value moves off the value stack with its key, so an object leaves that stack as it
        // found it until its own result is pushed.
        entries.emplace_back(std::move(key), std::move(values.back()));
        values.pop_back();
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
    const auto first = entries.begin() + static_cast<std::ptrdiff_t>(base);
    std::vector<ValueMap::Entry> list(std::make_move_iterator(first), std::make_move_iterator(entries.end()));
    entries.erase(first, entries.end());
    // Sorting once keeps large objects O(n log n); the last duplicate wins.
    values.emplace_back(ValueMap::from_entries(std::move(list)));
    return true;
  }
};

}  // namespace

Result<Value, Error> read(std::string_view text) {
  Parser parser(text, 0, 0);
  Value v;
  if (!parser.take_value(v)) return Err(parser.error());
  parser.skip_ws();
  // One value must fill the whole text, apart from whitespace around it: "1 2" fails at the '2'.
  if (parser.p != parser.end) {
    parser.fail_peek("trailing characters");
    return Err(parser.error());
  }
  return v;
}

Result<ValueMap, Error> read_map(std::string_view text) {
  Reader reader(text);
  QV_TRY_ASSIGN(ValueMap map, reader.read_map());
  QV_TRY(reader.finish());
  return map;
}

// ---------------------------------------------------------------------------
// Reader

namespace {

// Whether the last non-space character before `pos` is `open`: the next
// entry of a just-opened container is its first and takes no comma.
bool just_opened(std::string_view text, std::size_t pos, char open) {
  while (pos > 0 && is_space(text[pos - 1])) --pos;
  // This works without a flag in Reader because a finished value cannot end in an opening bracket:
  // a string ends in its quote and a container in its closing bracket.
  return pos > 0 && text[pos - 1] == open;
}

}  // namespace

// Skips whitespace and classifies the next character without consuming it. Only that character is
// examined, so Bool means just a 't' or an 'f', and the reading call must still check the rest.
Reader::Token Reader::peek() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  if (pos_ == text_.size()) return Token::End;
  switch (text_[pos_]) {
    case 'n': return Token::Null;
    case 't':
    case 'f': return Token::Bool;
    case '"': return Token::String;
    case '[': return Token::ArrayStart;
    case ']': return Token::ArrayEnd;
    case '{': return Token::ObjectStart;
    case '}': return Token::ObjectEnd;
    case ',': return Token::Comma;
    case ':': return Token::Colon;
    default: return (text_[pos_] == '-' || is_digit(text_[pos_])) ? Token::Number : Token::Other;
  }
}

// Consumes the opening brace and raises the depth. The caller then alternates next_key and a read
// of the value until next_key returns nullopt, which consumes the closing brace and lowers the
// depth again.
Result<void, Error> Reader::begin_object() {
  Token t = peek();
  if (t == Token::End) return Err(error_at(text_, pos_, std::string(kEofValue)));
  if (t != Token::ObjectStart) return Err(invalid_type("a map"));
  Parser parser(text_, pos_, depth_);
  if (!parser.enter()) return Err(parser.error());
  pos_ = parser.offset();
  depth_ = parser.depth;
  return {};
}

Result<void, Error> Reader::begin_array() {
  Token t = peek();
  if (t == Token::End) return Err(error_at(text_, pos_, std::string(kEofValue)));
  if (t != Token::ArrayStart) return Err(invalid_type("a sequence"));
  Parser parser(text_, pos_, depth_);
  if (!parser.enter()) return Err(parser.error());
  pos_ = parser.offset();
  depth_ = parser.depth;
  return {};
}

// Handles the comma before a key and the colon after it, so the caller must read or skip exactly
// one value before the next call. `pos_` changes only on success, so a failed call leaves the
// Reader where it was.
Result<std::optional<std::string>, Error> Reader::next_key() {
  Parser parser(text_, pos_, depth_);
  const bool first = just_opened(text_, pos_, '{');
  parser.skip_ws();
  if (parser.p == parser.end) {
    parser.fail_peek(kEofObject);
    return Err(parser.error());
  }
  if (*parser.p == '}') {
    pos_ = parser.offset() + 1;
    --depth_;
    return std::optional<std::string>();
  }
  if (!first) {
    if (*parser.p != ',') {
      parser.fail_peek("expected `,` or `}`");
      return Err(parser.error());
    }
    ++parser.p;
    parser.skip_ws();
    if (parser.p == parser.end) {
      parser.fail_peek(kEofValue);
      return Err(parser.error());
    }
    if (*parser.p == '}') {
      parser.fail_peek("trailing comma");
      return Err(parser.error());
    }
  }
  if (*parser.p != '"') {
    parser.fail_peek("key must be a string");
    return Err(parser.error());
  }
  ++parser.p;
  std::string_view key;
  if (!parser.string(key)) return Err(parser.error());
  // Copied because the view may point into the local Parser's `scratch`, which is gone when this
  // method returns.
  std::optional<std::string> result(std::in_place, key);
  parser.skip_ws();
  if (parser.p == parser.end) {
    parser.fail_peek(kEofObject);
    return Err(parser.error());
  }
  if (*parser.p != ':') {
    parser.fail_peek("expected `:`");
    return Err(parser.error());
  }
  ++parser.p;
  pos_ = parser.offset();
  return result;
}

// The array counterpart of next_key: it consumes the comma between elements and, when it returns
// false, the closing bracket. After true the caller must read one element before asking again.
Result<bool, Error> Reader::has_next_element() {
  Parser parser(text_, pos_, depth_);
  const bool first = just_opened(text_, pos_, '[');
  parser.skip_ws();
  if (parser.p == parser.end) {
    parser.fail_peek(kEofList);
    return Err(parser.error());
  }
  if (*parser.p == ']') {
    pos_ = parser.offset() + 1;
    --depth_;
    return false;
  }
  if (!first) {
    if (*parser.p != ',') {
      parser.fail_peek("expected `,` or `]`");
      return Err(parser.error());
    }
    ++parser.p;
    parser.skip_ws();
    if (parser.p == parser.end) {
      parser.fail_peek(kEofValue);
      return Err(parser.error());
    }
    if (*parser.p == ']') {
      parser.fail_peek("trailing comma");
      return Err(parser.error());
    }
  }
  pos_ = parser.offset();
  return true;
}

Result<std::string, Error> Reader::read_string(std::string_view expected) {
  Token t = peek();
  if (t == Token::End) return Err(error_at(text_, pos_, std::string(kEofValue)));
  if (t != Token::String) return Err(invalid_type(expected));
  // Starts behind the opening quote, as Parser::string expects.
  Parser parser(text_, pos_ + 1, depth_);
  std::string_view s;
  if (!parser.string(s)) return Err(parser.error());
  pos_ = parser.offset();
  return std::string(s);
}

Result<bool, Error> Reader::read_bool(std::string_view expected) {
  Token t = peek();
  if (t == Token::End) return Err(error_at(text_, pos_, std::string(kEofValue)));
  if (t != Token::Bool) return Err(invalid_type(expected));
  const bool b = text_[pos_] == 't';
  Parser parser(text_, pos_ + 1, depth_);
  if (!parser.ident(b ? "rue" : "alse")) return Err(parser.error());
  pos_ = parser.offset();
  return b;
}

Result<Value, Error> Reader::read_value() {
  Parser parser(text_, pos_, depth_);
  Value v;
  if (!parser.take_value(v)) return Err(parser.error());
  pos_ = parser.offset();
  return v;
}

Result<ValueMap, Error> Reader::read_map(std::string_view expected) {
  Token t = peek();
  if (t == Token::End) return Err(error_at(text_, pos_, std::string(kEofValue)));
  if (t != Token::ObjectStart) return Err(invalid_type(expected));
  Parser parser(text_, pos_, depth_);
  Value v;
  if (!parser.take_value(v)) return Err(parser.error());
  pos_ = parser.offset();
  // as_object cannot be null here: the token was an opening brace, and a successful parse from a
  // brace yields an object.
  return std::move(*v.as_object());
}

// The skipped value is parsed in full and thrown away, so it must be valid JSON and within the
// depth limit like any other.
Result<void, Error> Reader::skip_value() {
  QV_TRY(read_value());
  return {};
}

Result<void, Error> Reader::finish() {
  Token t = peek();
  // The offset is one past the stray character, matching the convention of error_at.
  if (t != Token::End) return Err(error_at(text_, pos_ + 1, "trailing characters"));
  return {};
}

Error Reader::error(std::string reason) const { return error_at(text_, pos_, std::move(reason)); }

// Describes the value found in place of the expected one. A scalar is parsed to show its content,
// and if it is itself malformed its syntax error is returned instead. Asked for "a map" at 12, it
// says "invalid type: integer `12`, expected a map".
Error Reader::invalid_type(std::string_view expected) {
  Token t = peek();
  if (t == Token::End) return error_at(text_, pos_, std::string(kEofValue));
  Parser parser(text_, pos_, depth_);
  std::string found;
  switch (t) {
    case Token::Null:
      ++parser.p;
      if (!parser.ident("ull")) return parser.error();
      found = "null";
      break;
    case Token::Bool: {
      const bool b = *parser.p++ == 't';
      if (!parser.ident(b ? "rue" : "alse")) return parser.error();
      found = b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Token::Number: {
      const char* start = parser.p;
      Parser::Number n;
      bool plain_unsigned = false;
      if (!parser.number(n, &plain_unsigned)) return parser.error();
      if (n.is_integer) {
        found = "integer `" + std::to_string(n.integer) + "`";
      } else if (plain_unsigned) {  // above int64, still an unsigned integer
        // The digits are copied from the text because such a number, for example
        // 18446744073709551615, was stored as a double, which would print differently.
        found = "integer `" + std::string(start, parser.p) + "`";
      } else {
        found = "floating point `";
        write_float(found, n.real);
        found += '`';
      }
      break;
    }
    case Token::String: {
      ++parser.p;
      std::string_view s;
      if (!parser.string(s)) return parser.error();
      found = "string " + common::quoted(s);
      break;
    }
    // Containers are named by their opening bracket alone and not read, so the reported position
    // stays in front of the bracket.
    case Token::ArrayStart: found = "sequence"; break;
    case Token::ObjectStart: found = "map"; break;
    default:
      parser.fail_peek("expected value");
      return parser.error();
  }
  // The position moves past a described scalar, so the error points at its end and the same scalar
  // cannot be read again afterwards.
  pos_ = parser.offset();
  return error_at(text_, pos_, "invalid type: " + found + ", expected " + std::string(expected));
}

}  // namespace quorvel::core::json
