/*
 * Writes floating-point numbers as text with std::to_chars, so the result does not depend on the
 * locale. Each converter answers NaN and the infinities first, then formats into a stack buffer.
 * Where the library's exponent form is not wanted as it stands, the text is split at the 'e' and
 * put together again. That split relies on the early returns, because the special values have no
 * exponent to find.
 */
#include "common/float_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace quorvel::common {

std::string plain_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The fixed form of the smallest subnormal is a little over 320 characters.
  std::array<char, 400> buf;
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  return std::string(buf.data(), res.ptr);
}

std::string shortest_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The scientific form carries the shortest digits: "-d.ddde+XX".
  std::array<char, 40> buf;
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  const std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  const std::size_t e = sci.find('e');
  std::string out;
  std::string digits;
  // Stopping before the 'e' means a '-' met here is the number's own sign, never the exponent's.
  for (const char c : sci.substr(0, e)) {
    if (c == '-') {
      out.push_back('-');
    } else if (c != '.') {
      digits.push_back(c);
    }
  }
  std::string_view exp_text = sci.substr(e + 1);
  const bool negative = exp_text.front() == '-';
  exp_text.remove_prefix(1);  // to_chars always writes the sign
  int exponent = 0;
  // from_chars accepts no leading '+', which is why the sign was taken off first and is applied
  // afterwards.
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (negative) exponent = -exponent;
  // The point sits after `point` digits: 1.5e+2 has three before it.
  const int point = exponent + 1;
  const int count = static_cast<int>(digits.size());
  // 1500 is 1.5e+03: digits "15", point 4, count 2, so two zeros follow. Zero has one digit and
  // point 1, so it gains none and stays "0".
  if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else if (point > 0) {
    // 12.5 is 1.25e+01: point 2 splits "125" into "12" and "5".
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  } else {
    out += "0.";
    // 0.05 is 5e-02: point is -1, so one zero goes between "0." and "5".
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  }
  return out;
}

std::string fixed_float(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::array<char, 400> buf;
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed,
                                 decimals < 0 ? 0 : decimals);
  return std::string(buf.data(), res.ptr);
}

std::string exponent_float(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::array<char, 400> buf;
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific,
                                 decimals < 0 ? 0 : decimals);
  const std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  const std::size_t e = sci.find('e');
  // 1500 at 2 decimals arrives as 1.50e+03; the part through 'e' is kept, the '+' dropped and 03
  // cut to 3. The loop leaves one digit, so e+00 becomes e0.
  std::string out(sci.substr(0, e + 1));
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text.front() == '-') out.push_back('-');
  exp_text.remove_prefix(1);  // to_chars always writes the sign
  while (exp_text.size() > 1 && exp_text.front() == '0') exp_text.remove_prefix(1);
  out += exp_text;
  return out;
}

namespace {

// Generic so that to_chars sees the caller's own type: 0.1f widened to double would need
// 0.10000000149011612 to read back.
template <class F>
std::string debug_float_of(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::array<char, 64> buf{};
  const F mag = std::fabs(value);
  // Zero is named apart because it lies below 1e-4 and would otherwise come out as 0e0.
  if ((mag == 0 || mag >= F(1e-4)) && mag < F(1e16)) {
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
    std::string out(buf.data(), res.ptr);
    // Whole numbers come without a point, so 3 becomes 3.0.
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
  }
  // "1.5e-05" -> "1.5e-5", "1e+16" -> "1e16".
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  const std::string_view text(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  const std::size_t e = text.find('e');
  std::string out(text.substr(0, e + 1));
  std::string_view exp = text.substr(e + 1);
  if (exp.front() == '-') out += '-';
  if (exp.front() == '-' || exp.front() == '+') exp.remove_prefix(1);
  while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
  out += exp;
  return out;
}

}  // namespace

std::string debug_float(double value) { return debug_float_of(value); }
std::string debug_float(float value) { return debug_float_of(value); }

}  // namespace quorvel::common
