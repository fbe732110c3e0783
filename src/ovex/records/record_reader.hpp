// The one reader of the trust records' JSON text: it walks the member
// table a record's writer walks (record_fields.hpp), so every record reads
// what it writes, with the same key names, nulls and defaults.
//
//   auto block = read_json_text<TrustBlock>(text);   // Result<TrustBlock, core::json::Error>
//
//   // inside another reader, at a value:
//   TrustPosture posture;
//   QV_TRY(read_json(reader, posture));
//
// A record reads from an object (keys in any order, matched exactly; a key
// given twice fails naming it; the first required key that never came is
// named; keys the table does not name are skipped, or refused when the
// table says so) or from an array of its members in table order (a short
// array fails with "invalid length N, expected struct R with M elements"
// unless only defaulted members are left off). Members by type:
//
//   text               a string; Form::Uuid takes the four UUID texts and
//                      holds the hyphenated lowercase form ("UUID parsing
//                      failed: <why>" otherwise)
//   unsigned integer   a JSON integer in the member's width; a fraction or
//                      exponent is an invalid type, a negative or too large
//                      integer an invalid value (past 64 bits: invalid type)
//   double             a JSON number, an integer taken as its value
//   bool               true or false
//   date-time          an RFC 3339 string with any offset (or "UTC"),
//                      held in UTC; the parser's reason otherwise
//   Digest             exactly 32 integers 0-255: a short array is an
//                      invalid length, a long one "trailing characters";
//                      Form::Hex takes 64 hexadecimal digits instead
//   Signature          128 hexadecimal digits, either case
//   JsonValue          any value, as canonical::parse_json reads it
//   enumeration        a spelling (spellings.hpp) or {"<spelling>": null}
//   list, set, map     an array, an array, an object (a repeated map key
//                      keeps the later value)
//   pair               an array of exactly two values ("invalid length N,
//                      expected a tuple with 2 elements" when shorter,
//                      "trailing characters" at a third)
//   std::optional      null gives none
//   record             its own table, then its check_after_read() if it
//                      has one (the text fails the read where it stopped)
//   other              `read_custom(reader, value)` found by ADL
//
// A table marked `.surplus_elements_trailing()` refuses an array form
// longer than the record with "trailing characters" at the first surplus
// value (the others name the length).
//
// At most 127 arrays and objects may be open at once, counted from the
// outermost value of the text ("recursion limit exceeded"). Errors carry the
// reason and the line and column where reading stopped; no partial record
// is returned. The readers check form only: no hash or signature is
// verified here.
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/result.hpp"
#include "common/uuid.hpp"
#include "core/value/json_reader.hpp"
#include "core/value/json_record.hpp"
#include "ovex/records/record_fields.hpp"
#include "ovex/records/spellings.hpp"

namespace quorvel::ovex::records {

using core::json::Reader;
using ReadError = core::json::Error;

// A type with its own reader: `read_custom(reader, value)` found by
// argument-dependent lookup (variants such as the ledger content).
template <class T>
concept CustomRead = requires(Reader& r, T& v) {
  { read_custom(r, v) } -> std::same_as<Result<void, ReadError>>;
};

// "expected value" where the reader stands (after whitespace).
ReadError expected_value(Reader& r);
// Closes the one-key object of an externally tagged variant whose value has
// been read: `}` must follow, anything else is "expected value".
Result<void, ReadError> close_variant_object(Reader& r);
// The text of an enumeration value given as a string or as the one-key
// object {"<text>": null}; another value is "expected value", a non-null
// value in the object "invalid type: ..., expected unit".
Result<std::string, ReadError> read_spelling_text(Reader& r);
// "unknown variant `<text>`, expected <accepted in order>" where the reader stands.
ReadError unknown_variant_error(Reader& r, std::string_view text, std::span<const std::string_view> accepted);

// The leaf checks every reader of the tables shares, as message texts:
// 64 hexadecimal digits of either case as 32 bytes ("Odd number of
// digits", "Invalid character 'g' at position 5", "expected 32 bytes, got
// 31", in that order), and an alg_id token that must be active ("alg_id
// must be a non-empty string, got empty string", or the unsupported-token
// text of AlgorithmIdError).
Result<Digest, std::string> decode_hex_digest(std::string_view text);
Result<void, std::string> check_algorithm_token(std::string_view token);

// Members of the fixed wire shapes.
Result<void, ReadError> read_digest(Reader& r, Digest& out);
Result<void, ReadError> read_signature(Reader& r, Signature& out);
Result<void, ReadError> read_float(Reader& r, double& out);
Result<void, ReadError> read_date_time(Reader& r, common::time::UtcDateTime& out);
Result<void, ReadError> read_uuid_text(Reader& r, std::string& out);
Result<void, ReadError> read_json_member(Reader& r, JsonValue& out);

template <Record R>
Result<void, ReadError> read_json(Reader& r, R& out);

template <class T>
Result<void, ReadError> read_member(Reader& r, T& out, Form form = Form::Natural) {
  using common::time::UtcDateTime;
  if constexpr (CustomRead<T>) {
    return read_custom(r, out);
  } else if constexpr (Record<T>) {
    return read_json(r, out);
  } else if constexpr (std::same_as<T, std::string>) {
    if (form == Form::Uuid) return read_uuid_text(r, out);
    QV_TRY_ASSIGN(out, r.read_string());
    if (form == Form::AlgorithmId) {
      if (auto active = check_algorithm_token(out); !active) return Err(r.error(std::move(active).error()));
    }
    return {};
  } else if constexpr (std::same_as<T, bool>) {
    QV_TRY_ASSIGN(out, r.read_bool());
    return {};
  } else if constexpr (std::same_as<T, std::uint64_t>) {
    QV_TRY_ASSIGN(out, core::json::read_u64(r));
    return {};
  } else if constexpr (std::same_as<T, std::uint32_t>) {
    QV_TRY_ASSIGN(out, core::json::read_u32(r));
    return {};
  } else if constexpr (std::same_as<T, std::uint16_t>) {
    QV_TRY_ASSIGN(out, core::json::read_u16(r));
    return {};
  } else if constexpr (std::same_as<T, std::uint8_t>) {
    QV_TRY_ASSIGN(out, core::json::read_u8(r));
    return {};
  } else if constexpr (std::same_as<T, double>) {
    return read_float(r, out);
  } else if constexpr (std::same_as<T, UtcDateTime>) {
    return read_date_time(r, out);
  } else if constexpr (std::same_as<T, Digest>) {
    if (form == Form::Hex) {
      QV_TRY_ASSIGN(std::string text, r.read_string());
      auto digest = decode_hex_digest(text);
      if (!digest) return Err(r.error(std::move(digest).error()));
      out = *digest;
      return {};
    }
    // The "sha256:" form is only ever written (evidence signing inputs).
    if (form != Form::Natural) return Err(r.error("no reader for this digest form"));
    return read_digest(r, out);
  } else if constexpr (std::same_as<T, Signature>) {
    return read_signature(r, out);
  } else if constexpr (std::same_as<T, JsonValue>) {
    return read_json_member(r, out);
  } else if constexpr (Spelled<T>) {
    QV_TRY_ASSIGN(std::string text, read_spelling_text(r));
    constexpr auto& table = spellings(std::type_identity<T>{});
    if (auto e = table.match(text)) {
      out = *e;
      return {};
    }
    return Err(unknown_variant_error(r, text, table.accepted));
  } else if constexpr (is_optional<T>::value) {
    if (r.peek() == Reader::Token::Null) {
      QV_TRY(r.skip_value());
      out.reset();
      return {};
    }
    typename T::value_type v{};
    QV_TRY(read_member(r, v, form));
    out = std::move(v);
    return {};
  } else if constexpr (is_vector<T>::value || is_set<T>::value) {
    if (r.peek() != Reader::Token::ArrayStart) return Err(r.invalid_type("a sequence"));
    out.clear();
    return core::json::read_sequence(r, [&]() -> Result<void, ReadError> {
      typename T::value_type v{};
      QV_TRY(read_member(r, v, form));
      if constexpr (is_vector<T>::value) {
        out.push_back(std::move(v));
      } else {
        out.insert(std::move(v));
      }
      return {};
    });
  } else if constexpr (is_string_map<T>::value) {
    if (r.peek() != Reader::Token::ObjectStart) return Err(r.invalid_type("a map"));
    out.clear();
    QV_TRY(r.begin_object());
    for (;;) {
      QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
      if (!key) return {};
      typename T::mapped_type v{};
      QV_TRY(read_member(r, v, form));
      out.insert_or_assign(std::move(*key), std::move(v));
    }
  } else if constexpr (is_pair<T>::value) {
    if (r.peek() != Reader::Token::ArrayStart) return Err(r.invalid_type("a tuple of size 2"));
    QV_TRY(r.begin_array());
    std::size_t found = 0;
    auto element = [&](auto& part) -> Result<void, ReadError> {
      QV_TRY_ASSIGN(bool more, r.has_next_element());
      if (!more) return Err(r.error(core::json::invalid_length(found, "a tuple", 2)));
      ++found;
      return read_member(r, part, form);
    };
    QV_TRY(element(out.first));
    QV_TRY(element(out.second));
    QV_TRY_ASSIGN(bool more, r.has_next_element());
    if (more) return Err(r.error("trailing characters"));
    return {};
  } else {
    static_assert(sizeof(T) == 0, "no JSON reader for this member type");
  }
}

template <Record R>
Result<void, ReadError> read_json(Reader& r, R& out) {
  static constexpr auto table = record_fields(std::type_identity<R>{});
  static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(table.fields)>>;
  static constexpr auto names = std::apply(
      [](const auto&... f) { return std::array<std::string_view, N>{f.name...}; }, table.fields);
  static constexpr core::json::RecordForm form = std::apply(
      [](const auto&... f) {
        std::uint64_t in_object = 0, in_array = 0, bit = 1;
        ((in_object |= (f.defaulted || is_optional<typename std::remove_cvref_t<decltype(f)>::value_type>::value)
                           ? bit
                           : 0,
          in_array |= f.defaulted ? bit : 0, bit <<= 1),
         ...);
        return core::json::RecordForm{.unknown = table.unknown,
                                      .optional_in_object = in_object,
                                      .optional_in_array = in_array,
                                      .surplus_is_trailing = table.surplus_trailing};
      },
      table.fields);
  auto read_field = [&](std::size_t i) -> Result<void, ReadError> {
    Result<void, ReadError> result;
    std::size_t k = 0;
    std::apply(
        [&](const auto&... f) {
          ((k++ == i ? (void)(result = read_member(r, out.*f.member, f.form)) : (void)0), ...);
        },
        table.fields);
    return result;
  };
  QV_TRY(core::json::read_record(r, table.name, names, read_field, form));
  if constexpr (requires(const R& v) {
                  { check_after_read(v) } -> std::same_as<std::optional<std::string>>;
                }) {
    if (std::optional<std::string> fault = check_after_read(out)) return Err(r.error(std::move(*fault)));
  }
  return {};
}

// All of `text` as one R; only whitespace may follow ("trailing characters").
template <Record R>
Result<R, ReadError> read_json_text(std::string_view text) {
  return core::json::read_document<R>(text, [](Reader& r, R& out) { return read_json(r, out); });
}

}  // namespace quorvel::ovex::records
