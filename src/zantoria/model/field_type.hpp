// The column type of a model field, the PostgreSQL rendering mode of the
// time, JSON and UUID types, and the identifier rule every name check of the
// framework shares.
//
//   FieldType::provenance(FieldType::boolean()).sql_type(DatabaseDialect::MySql, false)  // "TINYINT(1)"
//   parse_pg_type_mode("native")                                                        // PgTypeMode::Native
//
// Plain immutable values; safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "zantoria/statement/dialect.hpp"
#include "zantoria/error/error.hpp"

namespace quorvel::zantoria {

// True when `name` is non-empty, starts with an ASCII letter or '_' and goes
// on with ASCII letters, digits and '_' only. No length bound: callers that
// need one require at most kMaxIdentifierBytes.
bool is_valid_identifier(std::string_view name) noexcept;
inline constexpr std::size_t kMaxIdentifierBytes = 63;

class FieldType {
 public:
  enum class Kind : std::uint8_t { Integer, Float, Text, Boolean, Timestamp, Json, Uuid, Provenance, Vector };

  static FieldType integer() { return FieldType(Kind::Integer); }
  static FieldType float_() { return FieldType(Kind::Float); }
  static FieldType text() { return FieldType(Kind::Text); }
  static FieldType boolean() { return FieldType(Kind::Boolean); }
  static FieldType timestamp() { return FieldType(Kind::Timestamp); }
  static FieldType json() { return FieldType(Kind::Json); }
  static FieldType uuid() { return FieldType(Kind::Uuid); }
  // A value of `inner` that also carries provenance: the table gets a
  // companion "<name>_provenance" text column.
  static FieldType provenance(FieldType inner);
  // An embedding; dimension 0 when not fixed.
  static FieldType vector(std::uint32_t dimension = 0);

  Kind kind() const noexcept { return kind_; }
  // The type wrapped by a Provenance (one layer); null for other kinds.
  const FieldType* wrapped() const noexcept { return inner_.get(); }
  std::uint32_t dimension() const noexcept { return dimension_; }
  // The type with every Provenance layer removed.
  const FieldType& inner_type() const noexcept;

  // The column type in `dialect`; `native` is true when the model's
  // PgTypeMode is Native (it matters on PostgreSQL only). A Provenance takes
  // its innermost type's column type.
  std::string_view sql_type(DatabaseDialect dialect, bool native) const noexcept;

  // "Integer", "Provenance(Boolean)", "Vector(384)".
  std::string debug_string() const;

  friend bool operator==(const FieldType& a, const FieldType& b) noexcept;

 private:
  explicit FieldType(Kind kind) noexcept : kind_(kind) {}
  Kind kind_;
  std::uint32_t dimension_ = 0;
  std::shared_ptr<const FieldType> inner_;  // immutable, so sharing is a copy
};

enum class PgTypeMode : std::uint8_t { AnyCompat, Native };

// "any_compat" or "native".
std::string_view pg_type_mode_name(PgTypeMode mode) noexcept;
// Exactly "native" or "any_compat"; anything else fails with
// ZantoriaError::Config `invalid pg_type_mode: "<value>" (expected
// "any_compat" or "native")`, the value quoted and escaped.
Result<PgTypeMode, ZantoriaError> parse_pg_type_mode(std::string_view text);

}  // namespace quorvel::zantoria
