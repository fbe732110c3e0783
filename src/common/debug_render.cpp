/*
 * Renders values as debug text, on one line or pretty-printed with four-space indents. The record,
 * tuple, list and map builders write brackets and separators through a shared DebugWriter, whose
 * depth and line-start state produce the indentation. Callers wrap each value in the builder's
 * begin and end calls and close with finish(). Strings, numbers and durations go through the same
 * writer, so they nest inside the builders.
 */
#include "common/debug_render.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/float_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quorvel::common {

// ---------------------------------------------------------------------------
// The writer and the builders

void DebugWriter::write(std::string_view text) {
  if (depth_ == 0) {
    out_ += text;
    return;
  }
  while (!text.empty()) {
    // The indent is written only when text follows a newline, at the depth of that moment. That is
    // why a closing bracket written after leave() lines up with the outer level. At depth 1 and a
    // line start, "a\nb" becomes two lines, each with four spaces in front.
    if (at_line_start_) out_.append(static_cast<std::size_t>(depth_) * 4, ' ');
    const std::size_t nl = text.find('\n');
    const std::size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
    out_ += text.substr(0, len);
    at_line_start_ = text[len - 1] == '\n';
    text.remove_prefix(len);
  }
}

DebugRecord::DebugRecord(DebugWriter& w, std::string_view name) : w_(w) { w_.write(name); }

void DebugRecord::begin_field(std::string_view name) {
  if (w_.pretty()) {
    // The brace waits for the first field, so a record without fields prints as its bare name. It
    // is written before enter() to stay at the outer depth.
    if (!has_fields_) w_.write(" {\n");
    w_.enter();
  } else {
    w_.write(has_fields_ ? ", " : " { ");
  }
  w_.write(name);
  w_.write(": ");
}

void DebugRecord::end_field() {
  if (w_.pretty()) {
    // Pretty mode ends every field with a comma, the last one too, while one-line mode puts the
    // comma before the next field, as in P { x: 1, y: 2 }.
    w_.write(",\n");
    w_.leave();
  }
  has_fields_ = true;
}

void DebugRecord::finish() {
  if (has_fields_) w_.write(w_.pretty() ? "}" : " }");
}

DebugTuple::DebugTuple(DebugWriter& w, std::string_view name) : w_(w), empty_name_(name.empty()) { w_.write(name); }

void DebugTuple::begin_field() {
  if (w_.pretty()) {
    if (fields_ == 0) w_.write("(\n");
    w_.enter();
  } else {
    w_.write(fields_ == 0 ? "(" : ", ");
  }
}

void DebugTuple::end_field() {
  if (w_.pretty()) {
    w_.write(",\n");
    w_.leave();
  }
  // A count rather than a flag, because finish() treats exactly one field specially.
  ++fields_;
}

void DebugTuple::finish() {
  // No field means no opening parenthesis was written, so there is none to close.
  if (fields_ == 0) return;
  // (x,) tells a one-element tuple from a parenthesised value.
  if (fields_ == 1 && empty_name_ && !w_.pretty()) w_.write(",");
  w_.write(")");
}

DebugList::DebugList(DebugWriter& w) : w_(w) { w_.write("["); }

void DebugList::begin_entry() {
  if (w_.pretty()) {
    // The newline waits for the first entry, so an empty list stays [] in pretty mode too.
    if (!has_entries_) w_.write("\n");
    w_.enter();
  } else if (has_entries_) {
    w_.write(", ");
  }
}

void DebugList::end_entry() {
  if (w_.pretty()) {
    w_.write(",\n");
    w_.leave();
  }
  has_entries_ = true;
}

void DebugList::finish() { w_.write("]"); }

DebugMap::DebugMap(DebugWriter& w) : w_(w) { w_.write("{"); }

void DebugMap::begin_entry() {
  if (w_.pretty()) {
    if (!has_entries_) w_.write("\n");
    w_.enter();
  } else if (has_entries_) {
    w_.write(", ");
  }
}

// Goes after the key and before the value, between begin_entry() and end_entry().
void DebugMap::between() { w_.write(": "); }

void DebugMap::end_entry() {
  if (w_.pretty()) {
    w_.write(",\n");
    w_.leave();
  }
  has_entries_ = true;
}

void DebugMap::finish() { w_.write("}"); }

// ---------------------------------------------------------------------------
// Texts

namespace {

bool needs_unicode_escape(UChar32 c) {
  switch (u_charType(c)) {
    case U_SPACE_SEPARATOR:
      // Spaces other than the ASCII one, such as U+00A0, look like a plain space and are escaped
      // to tell them apart.
      return c != ' ';
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
      return true;
    default:
      // A combining mark would fuse with the quote or the escape before it.
      return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

void append_unicode_escape(std::string& out, UChar32 c) {
  std::array<char, 8> hex{};
  auto [end, ec] = std::to_chars(hex.data(), hex.data() + hex.size(), static_cast<std::uint32_t>(c), 16);
  (void)ec;
  out += "\\u{";
  out.append(hex.data(), end);
  out += '}';
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out;
  append_debug_quoted(out, text);
  return out;
}

void append_debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < n) {
    const std::uint8_t b = s[i];
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {  // printable ASCII, the common case
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // U8_NEXT moves i past the whole sequence, so the start is kept to copy the original bytes
    // when no escape is needed. For a malformed sequence it sets c negative.
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0) {
          out += "\xEF\xBF\xBD";  // U+FFFD for a malformed sequence
        } else if (needs_unicode_escape(c)) {
          append_unicode_escape(out, c);
        } else {
          out.append(text.data() + start, static_cast<std::size_t>(i - start));
        }
    }
  }
  out += '"';
}

void debug_fmt(DebugWriter& w, std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  append_debug_quoted(quoted, text);
  // Newlines were escaped above, so the writer never breaks or indents inside a quoted text.
  w.write(quoted);
}

// ---------------------------------------------------------------------------
// Numbers

void debug_fmt(DebugWriter& w, bool b) { w.write(b ? "true" : "false"); }

void debug_fmt(DebugWriter& w, std::int64_t i) {
  // The longest 64-bit values take 20 characters, sign included, so the conversion always fits.
  std::array<char, 24> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), i);
  (void)ec;
  w.write(std::string_view(buf.data(), static_cast<std::size_t>(end - buf.data())));
}

void debug_fmt(DebugWriter& w, std::uint64_t u) {
  std::array<char, 24> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), u);
  (void)ec;
  w.write(std::string_view(buf.data(), static_cast<std::size_t>(end - buf.data())));
}

namespace {

template <class F>
void write_float(DebugWriter& w, F value) {
  // NaN is tested first and prints without a sign.
  if (std::isnan(value)) {
    w.write("NaN");
    return;
  }
  if (std::isinf(value)) {
    w.write(value < 0 ? "-inf" : "inf");
    return;
  }
  if (auto precision = w.precision()) {
    std::array<char, 512> buf{};
    // A negative precision would make "%.*f" fall back to six decimals, so it is raised to 0.
    const int p = std::clamp(*precision, 0, 100);
    const int len = std::snprintf(buf.data(), buf.size(), "%.*f", p, static_cast<double>(value));
    if (len > 0 && static_cast<std::size_t>(len) < buf.size()) {
      w.write(std::string_view(buf.data(), static_cast<std::size_t>(len)));
      return;
    }
    // Too long for the buffer (a huge value): fall through to the shortest form.
  }
  w.write(common::debug_float(value));
}

// `integer.fraction<unit>`: the fraction is `fraction / (divisor * 10)`, its
// digits without trailing zeros, or exactly `precision` digits rounded half up.
void write_decimal(DebugWriter& w, std::uint64_t integer, std::uint32_t fraction, std::uint32_t divisor,
                   std::string_view unit) {
  const std::optional<int> precision = w.precision();
  const std::size_t wanted = precision ? static_cast<std::size_t>(std::max(*precision, 0)) : 9;
  std::array<char, 9> digits;
  digits.fill('0');
  std::size_t pos = 0;
  // divisor is the worth of the next decimal place. For 1234567 ns shown in ms, fraction 234567
  // and divisor 100000 give the digits 2, 3, 4, 5, 6, 7. Without a precision the loop ends once
  // nothing is left, which drops trailing zeros.
  while (fraction > 0 && pos < wanted && pos < digits.size()) {
    digits[pos] = static_cast<char>('0' + fraction / divisor);
    fraction %= divisor;
    divisor /= 10;
    ++pos;
  }
  bool overflow = false;
  // What remains is compared with half of the last printed place. 1.999 s at precision 2 leaves
  // 9000000 against 5000000, so both nines turn to 0 and the carry makes it 2.00s. The test for a
  // non-zero fraction matters, as divisor may have reached 0.
  if (fraction > 0 && fraction >= divisor * 5) {
    bool carry = true;
    for (std::size_t i = pos; carry && i > 0; --i) {
      if (digits[i - 1] < '9') {
        ++digits[i - 1];
        carry = false;
      } else {
        digits[i - 1] = '0';
      }
    }
    if (carry) {
      if (integer == std::numeric_limits<std::uint64_t>::max()) {
        overflow = true;
      } else {
        ++integer;
      }
    }
  }
  if (overflow) {
    w.write("18446744073709551616");  // u64 max + 1: rounding up the longest span there is
  } else {
    debug_fmt(w, integer);
  }
  // With a given precision, places the loop did not reach keep their '0' fill, so 1.5 s at
  // precision 3 prints as 1.500s.
  const std::size_t end = precision ? std::min(wanted, digits.size()) : pos;
  if (end > 0) {
    w.write(".");
    w.write(std::string_view(digits.data(), end));
  }
  w.write(unit);
}

}  // namespace

void debug_fmt(DebugWriter& w, double d) { write_float(w, d); }
void debug_fmt(DebugWriter& w, float f) { write_float(w, f); }

void debug_fmt(DebugWriter& w, DebugDuration d) {
  constexpr std::uint32_t kNanosPerSec = 1'000'000'000;
  constexpr std::uint32_t kNanosPerMilli = 1'000'000;
  constexpr std::uint32_t kNanosPerMicro = 1'000;
  if (d.nanos >= kNanosPerSec) {  // keep the nanoseconds below one second
    const std::uint64_t extra = d.nanos / kNanosPerSec;
    // Compares before adding, so the seconds stop at the maximum instead of wrapping.
    d.secs = d.secs > std::numeric_limits<std::uint64_t>::max() - extra ? std::numeric_limits<std::uint64_t>::max()
                                                                        : d.secs + extra;
    d.nanos %= kNanosPerSec;
  }
  // Picks the largest unit whose whole part is not zero and passes a tenth of it as the first
  // decimal place: 1500 ns becomes whole part 1, fraction 500, divisor 100, printed as 1.5 with
  // the micro sign.
  if (d.secs > 0) {
    write_decimal(w, d.secs, d.nanos, kNanosPerSec / 10, "s");
  } else if (d.nanos >= kNanosPerMilli) {
    write_decimal(w, d.nanos / kNanosPerMilli, d.nanos % kNanosPerMilli, kNanosPerMilli / 10, "ms");
  } else if (d.nanos >= kNanosPerMicro) {
    write_decimal(w, d.nanos / kNanosPerMicro, d.nanos % kNanosPerMicro, kNanosPerMicro / 10, "\xC2\xB5s");
  } else {
    // Nanoseconds have no smaller part, so the fraction is 0 and the divisor is never used.
    write_decimal(w, d.nanos, 0, 1, "ns");
  }
}

}  // namespace quorvel::common
