#include "ovex/records/record_reader.hpp"

#include "ovex/canonical.hpp"

namespace quorvel::ovex::records {

using Token = Reader::Token;

ReadError expected_value(Reader& r) {
  r.peek();  // past whitespace
  return r.error("expected value");
}

Result<void, ReadError> close_variant_object(Reader& r) {
  const Token t = r.peek();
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
      if (r.peek() == Token::ObjectEnd) return Err(expected_value(r));
      QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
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
    Reader whole = r;
    if (auto v = whole.read_value(); v && v->as_array() && v->as_array()->size() == out.size()) {
      std::size_t i = 0;
      for (const core::Value& e : *v->as_array()) {
        const std::int64_t* n = e.as_integer();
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
    if (!more) return Err(r.error("invalid length " + std::to_string(i) + ", expected " + std::string(kExpecting)));
    QV_TRY_ASSIGN(out[i], core::json::read_u8(r));
  }
  const Token t = r.peek();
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
  if (!signature) return Err(r.error(std::move(signature).error()));
  out = *signature;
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
  out = std::move(*uuid);
  return {};
}

Result<void, ReadError> read_json_member(Reader& r, JsonValue& out) {
  QV_TRY_ASSIGN(out, canonical::read_json_value(r));
  return {};
}

}  // namespace quorvel::ovex::records
