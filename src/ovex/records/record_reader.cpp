/*
 * Turns single JSON values under a shared Reader into digests, signatures, doubles, dates, UUID
 * text and spellings. The functions taking a Reader move it past the value they accept and build a
 * failure at the place where it stands, so callers chain them and pass the first error up.
 * decode_hex_digest and check_algorithm_token take plain text and return only a message, which
 * lets callers without a Reader use them and leaves the placing of the error to callers that have
 * one.
 */
#include "ovex/records/record_reader.hpp"

#include <algorithm>

#include "ovex/canonical.hpp"

namespace quorvel::ovex::records {

using Token = Reader::Token;

namespace {

// The -1 for a non-digit is what decode_hex_digest tests before it combines any digits.
int hex_digit(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte shown as the character of that code point in single quotes, the
// way a character is quoted in messages: quotes, backslashes and control
// characters escaped.
std::string quoted_char(unsigned char c) {
  std::string out = "'";
  switch (c) {
    case '\'': out += "\\'"; break;
    case '\\': out += "\\\\"; break;
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    case '\n': out += "\\n"; break;
    case '\0': out += "\\0"; break;
    default:
      if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xad) {
        static constexpr char kDigits[] = "0123456789abcdef";
        out += "\\u{";
        if (c >= 0x10) out += kDigits[c >> 4];
        out += kDigits[c & 0xf];
        out += '}';
      } else if (c < 0x80) {
        out += static_cast<char>(c);
      } else {  // the Latin-1 code point, in UTF-8
        // Bytes from 0x80 up need two UTF-8 bytes: 0xe9 becomes 0xc3 0xa9. Appending the raw byte
        // would make the message invalid UTF-8.
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
      }
  }
  out += '\'';
  return out;
}

}  // namespace

// The order of the checks decides which message wins: 63 characters with a bad one among them
// report the odd count, and 62 with a bad one report the character. Empty text passes the first
// two checks and fails as "got 0".
Result<Digest, std::string> decode_hex_digest(std::string_view text) {
  if (text.size() % 2 != 0) return Err(std::string("Odd number of digits"));
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (hex_digit(c) < 0) return Err("Invalid character " + quoted_char(c) + " at position " + std::to_string(i));
  }
  Digest out{};
  if (text.size() != 2 * out.size()) return Err("expected 32 bytes, got " + std::to_string(text.size() / 2));
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Both digits were checked above, so no -1 reaches the shift, and the length check keeps 2 * i
    // + 1 inside the text. "7f" gives 7 << 4 | 15 = 127.
    out[i] = static_cast<std::uint8_t>(hex_digit(static_cast<unsigned char>(text[2 * i])) << 4 |
                                       hex_digit(static_cast<unsigned char>(text[2 * i + 1])));
  }
  return out;
}

Result<void, std::string> check_algorithm_token(std::string_view token) {
  if (token.empty()) return Err(AlgorithmIdError(AlgorithmIdErrorKinds::InvalidShape{"empty string"}).message());
  if (AlgorithmId::from_wire_str(token) != AlgorithmStatus::Active) {
    return Err(AlgorithmIdError::unsupported(token).message());
  }
  return {};
}

// The place is held to the text size, so at the end of a 10-byte text it stays 10 instead of
// pointing to 11.
ReadError expected_value(Reader& r) {
  r.peek();  // past whitespace
  // The character that cannot begin a value counts as read, as the syntax
  // failures place it.
  return core::json::error_at(r.text(), std::min(r.offset() + 1, r.text().size()), "expected value");
}

Result<void, ReadError> close_variant_object(Reader& r) {
  const Token t = r.peek();
  // A second member is refused here, before next_key could consume it. The end of the text is let
  // through because next_key has the better error for it.
  if (t != Token::ObjectEnd && t != Token::End) return Err(expected_value(r));
  QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());  // consumes '}', or reports the end of the text
  (void)key;
  return {};
}

Result<std::string, ReadError> read_spelling_text(Reader& r) {
  switch (r.peek()) {
    case Token::String: return r.read_string();
    case Token::ObjectStart: {
      QV_TRY(r.begin_object());
      // next_key gives no key for an empty object, so this check is what makes the *key below
      // valid.
      if (r.peek() == Token::ObjectEnd) return Err(expected_value(r));
      QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
      // The null is checked before skip_value, which would pass over a value of another type
      // without complaint.
      if (r.peek() != Token::Null) return Err(r.invalid_type("unit"));
      QV_TRY(r.skip_value());
      QV_TRY(close_variant_object(r));
      return std::move(*key);
    }
    case Token::End: return r.read_string();  // the reader's end-of-text error
    default: return Err(expected_value(r));
  }
}

ReadError unknown_variant_error(Reader& r, std::string_view text, std::span<const std::string_view> accepted) {
  return r.error(core::json::unknown_variant(text, accepted));
}

Result<void, ReadError> read_digest(Reader& r, Digest& out) {
  static constexpr std::string_view kExpecting = "an array of length 32";
  if (r.peek() != Token::ArrayStart) return Err(r.invalid_type(kExpecting));
  // The common case, 32 plain integers in range, in one pass of the reader;
  // anything else is read again element by element for its error.
  {
    // The trial runs on a copy, so when it fails r still stands at the opening bracket for the
    // second reading.
    Reader whole = r;
    if (auto v = whole.read_value(); v && v->as_array() && v->as_array()->size() == out.size()) {
      std::size_t i = 0;
      for (const core::Value& e : *v->as_array()) {
        const std::int64_t* n = e.as_integer();
        // Leaves i short of 32, so r is not moved. The bytes already stored in out are written
        // again from index 0 below, but may remain if that reading fails too.
        if (n == nullptr || *n < 0 || *n > 255) break;
        out[i++] = static_cast<std::uint8_t>(*n);
      }
      if (i == out.size()) {
        r = whole;
        return {};
      }
    }
  }
  QV_TRY(r.begin_array());
  for (std::size_t i = 0; i < out.size(); ++i) {
    QV_TRY_ASSIGN(bool more, r.has_next_element());
    // i is the number of elements read so far: [1,2] gives "invalid length 2".
    if (!more) return Err(r.error("invalid length " + std::to_string(i) + ", expected " + std::string(kExpecting)));
    QV_TRY_ASSIGN(out[i], core::json::read_u8(r));
  }
  const Token t = r.peek();
  // The end of the text also goes to has_next_element, which reports it as such. Anything else
  // after the 32nd element is surplus.
  if (t == Token::ArrayEnd || t == Token::End) {
    QV_TRY_ASSIGN(bool more, r.has_next_element());
    (void)more;  // false: the array closed
    return {};
  }
  return Err(r.error("trailing characters"));
}

Result<void, ReadError> read_signature(Reader& r, Signature& out) {
  QV_TRY_ASSIGN(std::string text, r.read_string());
  auto signature = Signature::from_hex(text);
  // The string has been consumed by now, so the error is placed after it, and out keeps its old
  // value.
  if (!signature) return Err(r.error(std::move(signature).error()));
  out = *signature;
  return {};
}

Result<void, ReadError> read_float(Reader& r, double& out) {
  if (r.peek() != Token::Number) return Err(r.invalid_type("f64"));
  QV_TRY_ASSIGN(core::Value v, r.read_value());
  if (const double* d = v.as_float()) {
    out = *d;
  } else if (const std::int64_t* i = v.as_integer()) {
    // Integers beyond 2^53 may be rounded: 9007199254740993 is held as 9007199254740992.
    out = static_cast<double>(*i);
  } else {
    return Err(r.error("invalid type: expected f64"));
  }
  return {};
}

Result<void, ReadError> read_date_time(Reader& r, common::time::UtcDateTime& out) {
  QV_TRY_ASSIGN(std::string text, r.read_string("a formatted date and time string or a unix timestamp"));
  auto instant = common::time::UtcDateTime::parse_rfc3339(text, {.accept_utc_zone = true});
  if (!instant) return Err(r.error(std::move(instant).error()));
  out = *instant;
  return {};
}

Result<void, ReadError> read_uuid_text(Reader& r, std::string& out) {
  QV_TRY_ASSIGN(std::string text, r.read_string("a formatted UUID string"));
  auto uuid = common::parse_uuid(text);
  if (!uuid) return Err(r.error("UUID parsing failed: " + std::move(uuid).error()));
  // Holds the text parse_uuid returns, not the text read, so different spellings of one UUID end
  // up the same.
  out = std::move(*uuid);
  return {};
}

Result<void, ReadError> read_json_member(Reader& r, JsonValue& out) {
  QV_TRY_ASSIGN(out, canonical::read_json_value(r));
  return {};
}

}  // namespace quorvel::ovex::records
