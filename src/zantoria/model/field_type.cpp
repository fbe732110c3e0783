/*
 * Decides which names may serve as SQL identifiers and how a field's type is written as a column
 * type on each database. A type is a small tagged value; a Provenance holds another type through a
 * shared pointer, so types can nest. inner_type() strips those layers before sql_type() picks the
 * column text, while equality and debug_string() keep them, so a wrapped and a bare type differ
 * there.
 */
#include "zantoria/model/field_type.hpp"

#include "common/quote.hpp"

namespace quorvel::zantoria {

namespace {
// Fixed ASCII ranges instead of isalpha(), so the answer cannot change with the process locale.
bool ident_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ident_rest(unsigned char c) { return ident_start(c) || (c >= '0' && c <= '9'); }
}  // namespace

bool is_valid_identifier(std::string_view name) noexcept {
  // Any byte of a multi-byte UTF-8 sequence is >= 0x80, so a non-ASCII
  // character fails on its first byte.
  if (name.empty() || !ident_start(static_cast<unsigned char>(name[0]))) return false;
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (!ident_rest(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

FieldType FieldType::provenance(FieldType inner) {
  FieldType t(Kind::Provenance);
  // Copies of the result share this one const node instead of duplicating the nested type.
  t.inner_ = std::make_shared<const FieldType>(std::move(inner));
  return t;
}

FieldType FieldType::vector(std::uint32_t dimension) {
  FieldType t(Kind::Vector);
  t.dimension_ = dimension;
  return t;
}

const FieldType& FieldType::inner_type() const noexcept {
  // Provenance(Provenance(Boolean)) takes two steps to reach Boolean. The reference points into
  // this object or a node it holds, so it must not outlive this object.
  const FieldType* t = this;
  while (t->kind_ == Kind::Provenance && t->inner_) t = t->inner_.get();
  return *t;
}

std::string_view FieldType::sql_type(DatabaseDialect dialect, bool native) const noexcept {
  const bool pg = dialect == DatabaseDialect::Postgres;
  const bool my = dialect == DatabaseDialect::MySql;
  // Timestamp, Json and Uuid depend on the mode: Json on Postgres is JSONB when native, else TEXT,
  // while Boolean is BOOLEAN either way.
  const bool pg_native = pg && native;
  switch (inner_type().kind_) {
    case Kind::Integer: return pg || my ? "BIGINT" : "INTEGER";
    case Kind::Float: return pg ? "DOUBLE PRECISION" : my ? "DOUBLE" : "REAL";
    case Kind::Text: return "TEXT";
    case Kind::Boolean: return pg ? "BOOLEAN" : my ? "TINYINT(1)" : "INTEGER";
    case Kind::Timestamp: return pg_native ? "TIMESTAMPTZ" : my ? "DATETIME" : "TEXT";
    case Kind::Json: return pg_native ? "JSONB" : my ? "JSON" : "TEXT";
    case Kind::Uuid: return pg_native ? "UUID" : my ? "CHAR(36)" : "TEXT";
    case Kind::Vector: return my ? "JSON" : "TEXT";
    case Kind::Provenance: break;  // unreachable: inner_type() removed every layer
  }
  return "TEXT";
}

std::string FieldType::debug_string() const {
  switch (kind_) {
    case Kind::Integer: return "Integer";
    case Kind::Float: return "Float";
    case Kind::Text: return "Text";
    case Kind::Boolean: return "Boolean";
    case Kind::Timestamp: return "Timestamp";
    case Kind::Json: return "Json";
    case Kind::Uuid: return "Uuid";
    case Kind::Provenance: return "Provenance(" + (inner_ ? inner_->debug_string() : std::string()) + ")";
    case Kind::Vector: return "Vector(" + std::to_string(dimension_) + ")";
  }
  return {};
}

bool operator==(const FieldType& a, const FieldType& b) noexcept {
  if (a.kind_ != b.kind_ || a.dimension_ != b.dimension_) return false;
  if (a.kind_ != FieldType::Kind::Provenance) return true;
  // If either side lacks an inner type, they are equal only when both do; this also keeps null
  // from being dereferenced below.
  if (!a.inner_ || !b.inner_) return a.inner_ == b.inner_;
  return *a.inner_ == *b.inner_;
}

std::string_view pg_type_mode_name(PgTypeMode mode) noexcept {
  return mode == PgTypeMode::Native ? "native" : "any_compat";
}

Result<PgTypeMode, ZantoriaError> parse_pg_type_mode(std::string_view text) {
  if (text == "native") return PgTypeMode::Native;
  if (text == "any_compat") return PgTypeMode::AnyCompat;
  return Err(ZantoriaError::config("invalid pg_type_mode: " + common::quoted(text) +
                                   " (expected \"any_compat\" or \"native\")"));
}

}  // namespace quorvel::zantoria
