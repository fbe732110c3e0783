// Cast hints: the type a translated PostgreSQL statement casts each numbered
// parameter to ("$1::UUID", "$2 :: int4", "$3::double precision"), read so
// that a parameter is bound with the width and null type the cast expects.
//
//   compute("... id = $1::UUID AND n = $2") -> [Uuid, none]
//   compute("$3::date")                     -> [none, none, Date]
//
// Statements with "?" placeholders (SQLite, MySQL) give an empty list.
// Stateless and safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel::zantoria {

// Type names recognised after lower-casing and reducing inner blanks to one
// space; every other name gives no hint:
//   Float: float8, double precision, real, float4, float
//   Int4: int, int4, integer        Int8: int8, bigint      Int2: int2, smallint
//   Bool: bool, boolean             Bytes: blob, bytea      Json: json, jsonb
//   Text: text, char, varchar, character, character varying
//   Uuid: uuid   Timestamp: timestamp, timestamptz          Date: date
enum class CastHint : std::uint8_t { Float, Int4, Int8, Int2, Bool, Text, Bytes, Json, Uuid, Timestamp, Date };

// The hint of a lower-cased, blank-reduced type name; none when unknown.
std::optional<CastHint> cast_hint_for_type(std::string_view lowered_name) noexcept;

// One entry per parameter number, one byte each: entry i is $(i+1)'s hint.
class CastHints {
 public:
  CastHints() = default;

  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  // None past the end, like an entry without a cast.
  std::optional<CastHint> operator[](std::size_t i) const noexcept {
    if (i >= bytes_.size() || bytes_[i] == kNone) return std::nullopt;
    return static_cast<CastHint>(bytes_[i]);
  }
  std::vector<std::optional<CastHint>> to_vector() const;

  // Grows to `size` entries, the new ones without a hint.
  void extend_to(std::size_t size) {
    if (bytes_.size() < size) bytes_.resize(size, kNone);
  }
  void set(std::size_t i, std::optional<CastHint> hint) {
    extend_to(i + 1);
    bytes_[i] = hint ? static_cast<std::uint8_t>(*hint) : kNone;
  }

  friend bool operator==(const CastHints&, const CastHints&) = default;

 private:
  static constexpr std::uint8_t kNone = 0xFF;
  std::vector<std::uint8_t> bytes_;
};

namespace sql_cast_hints {

inline constexpr std::uint64_t kMaxParameter = 65535;

// One left-to-right scan of the translated statement. Double-quoted
// identifiers, string literals (a doubled quote stays inside) and both kinds
// of comments are skipped; dollar-quoted bodies are read. Each "$<digits>"
// is a reference; "::" after it (blanks and tabs allowed around) names the
// cast: its first word of letters, digits and '_', extended by up to three
// following words while the longer phrase is a recognised name ("double
// precision", "character varying"). A later reference with a cast replaces
// an earlier hint for the number (an unknown name clears it); one without a
// cast keeps it. $0 and numbers above 65535 record nothing. Never fails.
CastHints compute(std::string_view sql);

}  // namespace sql_cast_hints

}  // namespace quorvel::zantoria
