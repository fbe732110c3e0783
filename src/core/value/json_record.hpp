// Helpers for reading typed records (structs read field by field) with
// json::Reader, so that every record codec reports errors alike: duplicate,
// missing and unknown fields, unknown variants, arrays of the wrong length,
// unsigned integer fields read exactly, and whole records given either as an
// object or as an array of their fields in order (trailing optional fields
// may be left out of both when the record says so, and a field may have a
// second name it is also read under).
//
// Errors are placed as the reader places its own: after what was read.
// All functions are reentrant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "core/value/json.hpp"

namespace quorvel::core::json {

// An error about the key just read by next_key(), placed where the key ends,
// before its ':' (which the reader has already consumed). `offset` is the
// reader's offset right after next_key().
Error key_error(const Reader& r, std::size_t offset, std::string reason);
// "duplicate field `<field>`", placed as key_error places it.
Error duplicate_field(const Reader& r, std::size_t offset, std::string_view field);
// Its text, for readers that match keys without a Reader.
std::string duplicate_field_text(std::string_view field);
// "unknown field `<key>`, expected <fields>", placed as key_error places it;
// <fields> as expected_one_of() writes them.
Error unknown_field(const Reader& r, std::size_t offset, std::string_view key,
                    std::span<const std::string_view> fields);
// The text of unknown_field, for readers that match keys without a Reader.
std::string unknown_field_text(std::string_view key, std::span<const std::string_view> fields);

// "missing field `<field>`"
std::string missing_field(std::string_view field);
// "unknown variant `<name>`, expected <variants>"
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);
// "invalid length <found>, expected <what> with <count> element(s)", e.g.
// what = "struct Duration".
std::string invalid_length(std::size_t found, std::string_view what, std::size_t count);
// "invalid length <found>, expected fewer elements in array": an array form
// longer than its record, for records whose array may be shorter.
std::string too_many_elements(std::size_t found);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_one_of(std::span<const std::string_view> names);

// An unsigned integer read exactly from its digits (the value reader keeps
// integers only up to int64). A float, or an integer past 64 bits (a float to
// the value reader), is "invalid type"; a negative integer other than -0, or
// one above the type's range, is "invalid value: integer `N`, expected u64".
Result<std::uint64_t, Error> read_u64(Reader& r);
Result<std::uint32_t, Error> read_u32(Reader& r);
Result<std::uint16_t, Error> read_u16(Reader& r);
Result<std::uint8_t, Error> read_u8(Reader& r);
// A signed 32-bit integer. A float (fraction or exponent) or another JSON type
// is "invalid type: ..., expected i32"; an integer outside the range is
// "invalid value: integer `N`, expected i32".
Result<std::int32_t, Error> read_i32(Reader& r);

// Reads a string into `out`.
Result<void, Error> read_string_into(Reader& r, std::string& out);
// Reads a string or null into `out`: null leaves it empty.
Result<void, Error> read_optional_string_into(Reader& r, std::optional<std::string>& out);

// What an object-form record does with a key that is none of its fields.
enum class UnknownFields { Skip, Deny };

// A second name a field is also read under (never written), e.g.
// {"input_schema", 2} beside the field "inputSchema". A field given under both
// names is a "duplicate field" naming fields[field].
struct FieldAlias {
  std::string_view name;
  std::size_t field;
};

// The bits of fields `first` and after, for the masks of RecordForm.
constexpr std::uint64_t fields_from(std::size_t first) noexcept {
  return first >= 64 ? 0 : ~std::uint64_t{0} << first;
}

// How read_record reads a record whose fields are not all required. The
// defaults give the plain form: every field required in both forms.
struct RecordForm {
  UnknownFields unknown = UnknownFields::Skip;
  // Bit i: field i may be missing from the object form; read_field is not
  // called for it and the caller keeps its default.
  std::uint64_t optional_in_object = 0;
  // Bit i: field i may be left off the end of the array form (an array that
  // stops early must leave off only such fields).
  std::uint64_t optional_in_array = 0;
  // An array longer than a record with a shortened array form fails with
  // too_many_elements() ("expected fewer elements in array") instead of
  // invalid_length().
  bool too_long_says_fewer = false;
  // An array longer than the record fails with "trailing characters" at the
  // first surplus value instead (the text is then not read further).
  bool surplus_is_trailing = false;
  std::span<const FieldAlias> aliases = {};
};

// Reads a record given as an object (keys in any order, each field at most
// once, the required ones present) or as an array of its fields in order.
// `read_field(i)` reads the value of fields[i] from `r`. `record` names it in
// messages: "struct <record>". Records of at most 64 fields.
template <std::size_t N, class ReadField>
Result<void, Error> read_record(Reader& r, std::string_view record, const std::array<std::string_view, N>& fields,
                                ReadField&& read_field, const RecordForm& form) {
  static_assert(N <= 64, "a record form describes at most 64 fields");
  using Token = Reader::Token;
  const Token t = r.peek();
  if (t == Token::ObjectStart) {
    QV_TRY(r.begin_object());
    std::array<bool, N> seen{};
    for (;;) {
      QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
      if (!key) break;
      std::size_t i = 0;
      while (i < N && fields[i] != *key) ++i;
      if (i == N) {
        for (const FieldAlias& alias : form.aliases) {
          if (alias.name == *key) {
            i = alias.field;
            break;
          }
        }
      }
      if (i >= N) {
        if (form.unknown == UnknownFields::Deny) return Err(unknown_field(r, r.offset(), *key, fields));
        QV_TRY(r.skip_value());
        continue;
      }
      if (seen[i]) return Err(duplicate_field(r, r.offset(), fields[i]));
      seen[i] = true;
      QV_TRY(read_field(i));
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && (form.optional_in_object >> i & 1) == 0) return Err(r.error(missing_field(fields[i])));
    }
    return {};
  }
  const std::string what = "struct " + std::string(record);
  if (t != Token::ArrayStart) return Err(r.invalid_type(what));
  QV_TRY(r.begin_array());
  std::size_t count = 0;
  for (; count < N; ++count) {
    QV_TRY_ASSIGN(bool more, r.has_next_element());
    if (!more) {
      for (std::size_t j = count; j < N; ++j) {
        if ((form.optional_in_array >> j & 1) == 0) return Err(r.error(invalid_length(count, what, N)));
      }
      return {};
    }
    QV_TRY(read_field(count));
  }
  if (form.surplus_is_trailing) {
    QV_TRY_ASSIGN(bool more, r.has_next_element());
    if (!more) return {};
    r.peek();  // past whitespace, to the surplus value, which counts as read
    return Err(error_at(r.text(), r.offset() + 1 <= r.text().size() ? r.offset() + 1 : r.text().size(),
                        "trailing characters"));
  }
  for (;;) {
    QV_TRY_ASSIGN(bool more, r.has_next_element());
    if (!more) break;
    QV_TRY(r.skip_value());
    ++count;
  }
  if (count != N) {
    const bool shortenable = (form.optional_in_array & ~fields_from(N)) != 0;
    return Err(r.error(form.too_long_says_fewer && shortenable ? too_many_elements(count)
                                                               : invalid_length(count, what, N)));
  }
  return {};
}

// The plain form: every field required, keys that are no field skipped or
// refused as `unknown` says.
template <std::size_t N, class ReadField>
Result<void, Error> read_record(Reader& r, std::string_view record, const std::array<std::string_view, N>& fields,
                                ReadField&& read_field, UnknownFields unknown = UnknownFields::Skip) {
  return read_record(r, record, fields, std::forward<ReadField>(read_field), RecordForm{.unknown = unknown});
}

// Reads all of `text` as one T with `read(reader, out)`; only whitespace may
// follow it ("trailing characters" otherwise).
template <class T, class Read>
Result<T, Error> read_document(std::string_view text, Read&& read) {
  Reader r(text);
  T out{};
  QV_TRY(read(r, out));
  QV_TRY(r.finish());
  return out;
}

// Reads an array, calling `read_element()` to read each element from `r`.
template <class ReadElement>
Result<void, Error> read_sequence(Reader& r, ReadElement&& read_element) {
  QV_TRY(r.begin_array());
  for (;;) {
    QV_TRY_ASSIGN(bool more, r.has_next_element());
    if (!more) return {};
    QV_TRY(read_element());
  }
}

}  // namespace quorvel::core::json
