/*
 * Builds COPY rows by appending to one string. Each value method calls separate() before it
 * appends, which writes the tab owed after an earlier value in the row; end_row() adds the
 * newline, counts the row and marks the next one fresh. Floating-point values share one template
 * with the postgres_float_text overloads, so both spell a number alike.
 */
#include "common/sql/copy_text.hpp"

#include <charconv>
#include <cmath>

namespace quorvel::common::sql {

namespace {

template <class F>
std::string float_text(F value) {
  // std::to_chars would spell the special values "nan" and "inf", so they are settled before it
  // runs.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  return std::string(buf, end);
}

}  // namespace

std::string postgres_float_text(double value) { return float_text(value); }
std::string postgres_float_text(float value) { return float_text(value); }

void CopyText::separate() {
  if (!fresh_row_) data_ += '\t';
  fresh_row_ = false;
}

void CopyText::null() {
  separate();
  // text() doubles a backslash, so a string holding \N cannot be taken for this marker.
  data_ += "\\N";
}

void CopyText::integer(std::int64_t value) {
  separate();
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  data_.append(buf, end);
}

void CopyText::real(double value) {
  separate();
  data_ += float_text(value);
}

void CopyText::boolean(bool value) {
  separate();
  data_ += value ? 't' : 'f';
}

bool CopyText::text(std::string_view value) {
  // Checked before separate(), so a refused value leaves no stray tab and fresh_row_ unchanged.
  if (value.find('\0') != std::string_view::npos) return false;
  separate();
  // Runs of ordinary bytes go in whole; only the format's own characters
  // are written as escapes.
  std::size_t from = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const char* escape = nullptr;
    switch (c) {
      case '\\': escape = "\\\\"; break;
      case '\t': escape = "\\t"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      default: continue;
    }
    data_.append(value.substr(from, i - from));
    data_ += escape;
    from = i + 1;
  }
  data_.append(value.substr(from));
  return true;
}

void CopyText::bytes(std::string_view value) {
  separate();
  // bytea's hex input "\x0a1f", its backslash escaped for the COPY format.
  static constexpr char kHex[] = "0123456789abcdef";
  data_ += "\\\\x";
  const std::size_t at = data_.size();
  data_.resize(at + 2 * value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Unsigned, so the shift gives an index from 0 to 15 even for bytes of 0x80 and up: 0xAF
    // becomes "af".
    const auto b = static_cast<unsigned char>(value[i]);
    data_[at + 2 * i] = kHex[b >> 4];
    data_[at + 2 * i + 1] = kHex[b & 0xF];
  }
}

void CopyText::end_row() {
  data_ += '\n';
  ++rows_;
  fresh_row_ = true;
}

}  // namespace quorvel::common::sql
