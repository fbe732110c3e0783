// The reader of the trust records from a parsed JSON value: it walks the
// member tables the writer and the text reader walk (record_fields.hpp,
// record_reader.hpp), so a record lists its members once and every source
// reads them alike. This is the road of values that have already been
// parsed (a Python dict dumped and parsed with canonical::parse_json, an
// envelope nested in a lineage chain): errors are message texts only, with
// no line or column.
//
//   auto record = from_json_value<DelegationRecord>(value);   // Result<R, std::string>
//
// A record reads from an object or from an array of its members in table
// order; anything else is "invalid type: <found>, expected struct <R>".
// An object's keys are walked in byte order (JsonValue keeps them so), a
// bad key or value ending the read at once, so of two bad keys the one
// that sorts first is reported and a missing member only once every
// present key has read ("missing field `k`", the first in table order). A
// key the table does not name is skipped, or refused when the table says
// so ("unknown field `k`, expected one of ..."). The array form reads
// member by member: when the elements run out, a defaulted member takes
// its default and any other fails with "invalid length <its position>,
// expected struct <R> with <N> elements"; elements past the last member
// fail with "invalid length <length>, expected fewer elements in array".
// Then the record's check_after_read(), as for the text reader.
//
// Members by type (<found> is "null", "boolean `true`", "integer `-5`",
// "floating point `100.0`", "string \"a\"", "sequence" or "map"):
//
//   text               a string ("expected a string"); Form::Uuid takes the
//                      four UUID texts ("expected a formatted UUID string",
//                      "UUID parsing failed: <why>"), Form::AlgorithmId the
//                      active token only
//   unsigned integer   an integer in the member's width: another kind is an
//                      invalid type, a negative or too large integer an
//                      invalid value ("expected u64", "u32", "u16", "u8";
//                      "usize" for Form::Count)
//   double             any number ("expected f64"), integers converted
//   bool               true or false ("expected a boolean")
//   date-time          an RFC 3339 string with an offset, held in UTC
//                      ("expected an RFC 3339 formatted date and time
//                      string"; the parser's reason for a bad text)
//   Digest             32 integers 0-255 ("an array of length 32", "u8",
//                      "fewer elements in array"); Form::Hex 64 hex digits
//   Signature          128 hexadecimal digits, either case
//   JsonValue          any value, unchanged
//   enumeration        a spelling, or {"<spelling>": null}: another value
//                      in the object is "expected unit", an object of
//                      another size "invalid value: map, expected map with a
//                      single key", any other kind "expected string or map",
//                      an unknown name "unknown variant `x`, expected ..."
//   list, set          an array ("expected a sequence"), first bad element
//                      ends it; a set holds each value once, in its order
//   map                an object ("expected a map")
//   std::optional      null gives none
//
// Depth: the reader recurses only along the records' own nesting (JsonValue
// members are copied by JsonValue's heap walk), so no input makes it
// recurse deeper than the tables do.
//
// Pure functions; any thread, a pool task included (a long list of records
// reads on the shared worker pool, still reporting its first bad element).
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "common/worker_pool.hpp"
#include "core/value/json_record.hpp"
#include "ovex/records/record_fields.hpp"
#include "ovex/records/record_reader.hpp"
#include "ovex/records/spellings.hpp"

namespace quorvel::ovex::records {

using ValueReadError = std::string;

// <found> for a value, as above.
std::string found_text(const JsonValue& v);
// "invalid type: <found>, expected <expected>" and "invalid value: ...".
std::string invalid_type_text(const JsonValue& v, std::string_view expected);
std::string invalid_value_text(const JsonValue& v, std::string_view expected);

// Leaf readers.
Result<void, ValueReadError> read_value_text(const JsonValue& v, std::string& out, Form form);
Result<std::uint64_t, ValueReadError> read_value_unsigned(const JsonValue& v, std::uint64_t max,
                                                          std::string_view expected);
Result<void, ValueReadError> read_value_float(const JsonValue& v, double& out);
Result<void, ValueReadError> read_value_date_time(const JsonValue& v, common::time::UtcDateTime& out);
Result<void, ValueReadError> read_value_digest(const JsonValue& v, Digest& out, Form form);
Result<void, ValueReadError> read_value_signature(const JsonValue& v, Signature& out);
// The name an enumeration value carries (a string, or the one key of an
// object), or the error for another shape. `unit` is set to the object's
// value, which the caller checks once the name has matched.
Result<std::string_view, ValueReadError> read_value_spelling(const JsonValue& v, const JsonValue*& unit);

template <Record R>
Result<void, ValueReadError> read_value_record(const JsonValue& v, R& out);

// A list of at least this many records (a lineage's delegations, a chain's
// blocks) reads its elements on the shared worker pool: each element reads
// on its own, so the lowest failing one is the one a loop would report.
inline constexpr std::size_t kRecordsReadOnPool = 64;
inline constexpr std::size_t kRecordsBatch = 128;

template <Record R>
Result<void, ValueReadError> read_records_on_pool(const JsonValue::Array& elements, std::vector<R>& out) {
  out.resize(elements.size());
  const std::size_t bad = common::first_failure(elements.size(), kRecordsBatch, [&](std::size_t i) {
    return static_cast<bool>(read_value_record(elements[i], out[i]));
  });
  if (bad == elements.size()) return {};
  out.clear();
  R element{};
  return read_value_record(elements[bad], element);
}

template <class T>
Result<void, ValueReadError> read_value_member(const JsonValue& v, T& out, Form form = Form::Natural) {
  using common::time::UtcDateTime;
  if constexpr (Record<T>) {
    return read_value_record(v, out);
  } else if constexpr (std::same_as<T, std::string>) {
    return read_value_text(v, out, form);
  } else if constexpr (std::same_as<T, bool>) {
    const bool* b = v.as_bool();
    if (b == nullptr) return Err(invalid_type_text(v, "a boolean"));
    out = *b;
    return {};
  } else if constexpr (std::unsigned_integral<T>) {
    static constexpr std::string_view kWidth = sizeof(T) == 8   ? "u64"
                                               : sizeof(T) == 4 ? "u32"
                                               : sizeof(T) == 2 ? "u16"
                                                                : "u8";
    QV_TRY_ASSIGN(std::uint64_t n,
                  read_value_unsigned(v, std::numeric_limits<T>::max(), form == Form::Count ? "usize" : kWidth));
    out = static_cast<T>(n);
    return {};
  } else if constexpr (std::same_as<T, double>) {
    return read_value_float(v, out);
  } else if constexpr (std::same_as<T, UtcDateTime>) {
    return read_value_date_time(v, out);
  } else if constexpr (std::same_as<T, Digest>) {
    return read_value_digest(v, out, form);
  } else if constexpr (std::same_as<T, Signature>) {
    return read_value_signature(v, out);
  } else if constexpr (std::same_as<T, JsonValue>) {
    out = v;
    return {};
  } else if constexpr (Spelled<T>) {
    const JsonValue* unit = nullptr;
    QV_TRY_ASSIGN(std::string_view name, read_value_spelling(v, unit));
    constexpr auto& table = spellings(std::type_identity<T>{});
    const std::optional<T> e = table.match(name);
    if (!e) return Err(core::json::unknown_variant(name, table.accepted));
    if (unit != nullptr && !unit->is_null()) return Err(invalid_type_text(*unit, "unit"));
    out = *e;
    return {};
  } else if constexpr (is_optional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    QV_TRY(read_value_member(v, inner, form));
    out = std::move(inner);
    return {};
  } else if constexpr (is_vector<T>::value || is_set<T>::value) {
    const JsonValue::Array* elements = v.as_array();
    if (elements == nullptr) return Err(invalid_type_text(v, "a sequence"));
    out.clear();
    if constexpr (is_vector<T>::value && Record<typename T::value_type>) {
      if (elements->size() >= kRecordsReadOnPool) return read_records_on_pool(*elements, out);
    }
    if constexpr (is_vector<T>::value) out.reserve(elements->size());
    for (const JsonValue& e : *elements) {
      typename T::value_type element{};
      QV_TRY(read_value_member(e, element, form));
      if constexpr (is_vector<T>::value) {
        out.push_back(std::move(element));
      } else {
        out.insert(std::move(element));
      }
    }
    return {};
  } else if constexpr (is_string_map<T>::value) {
    const JsonValue::Object* entries = v.as_object();
    if (entries == nullptr) return Err(invalid_type_text(v, "a map"));
    out.clear();
    for (const auto& [key, e] : *entries) {
      typename T::mapped_type element{};
      QV_TRY(read_value_member(e, element, form));
      out.emplace_hint(out.end(), key, std::move(element));
    }
    return {};
  } else {
    static_assert(sizeof(T) == 0, "no value reader for this member type");
  }
}

template <Record R>
Result<void, ValueReadError> read_value_record(const JsonValue& v, R& out) {
  static constexpr auto table = record_fields(std::type_identity<R>{});
  static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(table.fields)>>;
  static_assert(N <= 64, "records of at most 64 members");
  static constexpr auto names =
      std::apply([](const auto&... f) { return std::array<std::string_view, N>{f.name...}; }, table.fields);
  // Bit i: member i may be missing from an object / left off the array form.
  static constexpr std::array<std::uint64_t, 2> masks = std::apply(
      [](const auto&... f) {
        std::uint64_t in_object = 0, in_array = 0, bit = 1;
        ((in_object |= (f.defaulted || is_optional<typename std::remove_cvref_t<decltype(f)>::value_type>::value)
                           ? bit
                           : 0,
          in_array |= f.defaulted ? bit : 0, bit <<= 1),
         ...);
        return std::array<std::uint64_t, 2>{in_object, in_array};
      },
      table.fields);
  auto read_field = [&](std::size_t i, const JsonValue& e) -> Result<void, ValueReadError> {
    Result<void, ValueReadError> result;
    std::size_t k = 0;
    std::apply(
        [&](const auto&... f) {
          ((k++ == i ? (void)(result = read_value_member(e, out.*f.member, f.form)) : (void)0), ...);
        },
        table.fields);
    return result;
  };
  if (const JsonValue::Object* entries = v.as_object()) {
    std::array<bool, N> seen{};
    for (const auto& [key, e] : *entries) {
      std::size_t i = 0;
      while (i < N && names[i] != key) ++i;
      if (i == N) {
        if (table.unknown == core::json::UnknownFields::Deny) return Err(core::json::unknown_field_text(key, names));
        continue;
      }
      seen[i] = true;
      QV_TRY(read_field(i, e));
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && (masks[0] >> i & 1) == 0) return Err(core::json::missing_field(names[i]));
    }
  } else if (const JsonValue::Array* elements = v.as_array()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (i < elements->size()) {
        QV_TRY(read_field(i, (*elements)[i]));
      } else if ((masks[1] >> i & 1) == 0) {
        return Err(core::json::invalid_length(i, "struct " + std::string(table.name), N));
      }
    }
    if (elements->size() > N) return Err(core::json::too_many_elements(elements->size()));
  } else {
    return Err(invalid_type_text(v, "struct " + std::string(table.name)));
  }
  if constexpr (requires(const R& r) {
                  { check_after_read(r) } -> std::same_as<std::optional<std::string>>;
                }) {
    if (std::optional<std::string> fault = check_after_read(out)) return Err(std::move(*fault));
  }
  return {};
}

// One T from a parsed value; no partial value is returned.
template <class T>
Result<T, ValueReadError> from_json_value(const JsonValue& v) {
  T out{};
  QV_TRY(read_value_member(v, out));
  return out;
}

}  // namespace quorvel::ovex::records
