#include "core/value/json_record.hpp"

#include <charconv>
#include <limits>
#include <system_error>

namespace quorvel::core::json {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An unsigned integer no larger than `max`; `expected` names the type ("u64").
Result<std::uint64_t, Error> read_unsigned(Reader& r, std::uint64_t max, std::string_view expected) {
  if (r.peek() != Reader::Token::Number) return Err(r.invalid_type(expected));
  const std::size_t start = r.offset();
  Reader after = r;
  QV_TRY(after.skip_value());  // also rejects malformed numbers such as 01
  const std::string_view number = r.text().substr(start, after.offset() - start);
  if (number.find_first_of(".eE") != std::string_view::npos) return Err(r.invalid_type(expected));
  const bool negative = number.front() == '-';
  const std::string_view digits = negative ? number.substr(1) : number;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  (void)end;
  // Past 64 bits, or below int64, the value reader has a float.
  if (ec != std::errc() || (negative && value > std::uint64_t{1} << 63)) return Err(r.invalid_type(expected));
  if (negative && value == 0) {
    r = after;  // -0
    return std::uint64_t{0};
  }
  if (negative || value > max) {
    return Err(error_at(r.text(), after.offset(),
                        "invalid value: integer `" + std::string(number) + "`, expected " + std::string(expected)));
  }
  r = after;
  return value;
}

}  // namespace

Error key_error(const Reader& r, std::size_t offset, std::string reason) {
  const std::string_view text = r.text();
  while (offset > 0 && is_json_space(text[offset - 1])) --offset;
  if (offset > 0 && text[offset - 1] == ':') --offset;
  return error_at(text, offset, std::move(reason));
}

std::string duplicate_field_text(std::string_view field) { return "duplicate field `" + std::string(field) + "`"; }

Error duplicate_field(const Reader& r, std::size_t offset, std::string_view field) {
  return key_error(r, offset, duplicate_field_text(field));
}

Error unknown_field(const Reader& r, std::size_t offset, std::string_view key,
                    std::span<const std::string_view> fields) {
  return key_error(r, offset, unknown_field_text(key, fields));
}

std::string unknown_field_text(std::string_view key, std::span<const std::string_view> fields) {
  return "unknown field `" + std::string(key) + "`, expected " + expected_one_of(fields);
}

std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  return "unknown variant `" + std::string(name) + "`, expected " + expected_one_of(variants);
}

std::string invalid_length(std::size_t found, std::string_view what, std::size_t count) {
  return "invalid length " + std::to_string(found) + ", expected " + std::string(what) + " with " +
         std::to_string(count) + (count == 1 ? " element" : " elements");
}

std::string too_many_elements(std::size_t found) {
  return "invalid length " + std::to_string(found) + ", expected fewer elements in array";
}

std::string expected_one_of(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view name) { return '`' + std::string(name) + '`'; };
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

Result<std::uint64_t, Error> read_u64(Reader& r) {
  return read_unsigned(r, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::uint32_t, Error> read_u32(Reader& r) {
  QV_TRY_ASSIGN(std::uint64_t value, read_unsigned(r, std::numeric_limits<std::uint32_t>::max(), "u32"));
  return static_cast<std::uint32_t>(value);
}

Result<std::uint16_t, Error> read_u16(Reader& r) {
  QV_TRY_ASSIGN(std::uint64_t value, read_unsigned(r, std::numeric_limits<std::uint16_t>::max(), "u16"));
  return static_cast<std::uint16_t>(value);
}

Result<std::uint8_t, Error> read_u8(Reader& r) {
  QV_TRY_ASSIGN(std::uint64_t value, read_unsigned(r, std::numeric_limits<std::uint8_t>::max(), "u8"));
  return static_cast<std::uint8_t>(value);
}

Result<std::int32_t, Error> read_i32(Reader& r) {
  constexpr std::string_view kExpected = "i32";
  if (r.peek() != Reader::Token::Number) return Err(r.invalid_type(kExpected));
  Reader after = r;
  QV_TRY(after.skip_value());  // also rejects malformed numbers such as 01
  const std::string_view number = r.text().substr(r.offset(), after.offset() - r.offset());
  if (number.find_first_of(".eE") != std::string_view::npos) return Err(r.invalid_type(kExpected));
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  (void)end;
  if (ec != std::errc() || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return Err(error_at(r.text(), after.offset(),
                        "invalid value: integer `" + std::string(number) + "`, expected " + std::string(kExpected)));
  }
  r = after;
  return static_cast<std::int32_t>(value);
}

Result<void, Error> read_string_into(Reader& r, std::string& out) {
  QV_TRY_ASSIGN(out, r.read_string());
  return {};
}

Result<void, Error> read_optional_string_into(Reader& r, std::optional<std::string>& out) {
  if (r.peek() == Reader::Token::Null) {
    out.reset();
    return r.skip_value();
  }
  QV_TRY_ASSIGN(std::string text, r.read_string());
  out = std::move(text);
  return {};
}

}  // namespace quorvel::core::json
