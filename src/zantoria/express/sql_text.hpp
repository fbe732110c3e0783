// The pieces every statement builder shares: the identifier check and
// quoting per dialect, placeholder rendering, PostgreSQL cast placeholders
// for native column types, the check of values written to vector fields,
// the current time of automatic timestamps and the fields a write may set.
//
// No record value ever enters a statement's text; names do, and only after
// validate_sql_identifier, so they need no escaping. Messages about a
// refused name never contain it.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/statement/dialect.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/model/model.hpp"
#include "zantoria/provenance/vector_literal_error.hpp"

namespace quorvel::zantoria {

// Empty, over 63 bytes, or outside [a-zA-Z_][a-zA-Z0-9_]*: fails with
// ZantoriaError::InvalidIdentifier, checked in that order.
Result<void, ZantoriaError> validate_sql_identifier(std::string_view name);
// `name` in backticks on MySQL, in double quotes elsewhere, once it passed
// validate_sql_identifier.
Result<std::string, ZantoriaError> quote_identifier(std::string_view name, DatabaseDialect dialect);

// "[1, 2.5, -3e2]", "[]": a bracketed, comma-separated list of finite
// decimal numbers.
Result<void, VectorLiteralError> parse_vector_literal(std::string_view text);

// The current UTC time in RFC 3339 with "+00:00", fractional seconds only
// when not zero, in groups of three digits.
core::Value now_timestamp_value();

namespace express {

// "INSERT INTO <table> (<columns>) VALUES (<placeholders>)" of quoted
// columns; a row that sets no column takes every default, as
// "INSERT INTO <table> DEFAULT VALUES" (MySQL: "() VALUES ()"), since an
// empty column list is a syntax error elsewhere.
std::string insert_values_sql(std::string_view quoted_table, const std::vector<std::string>& columns,
                              const std::vector<std::string>& placeholders, DatabaseDialect dialect);

// On PostgreSQL every "?" outside single-quoted literals becomes $1, $2, ...;
// other dialects get the text unchanged.
std::string render_placeholders(std::string_view sql, DatabaseDialect dialect);
// "?::TIMESTAMPTZ", "?::JSONB" or "?::UUID" for a Timestamp, Json or Uuid
// field (through Provenance) of a native-mode model on PostgreSQL; "?"
// otherwise, and for a field the model does not declare.
std::string_view placeholder_with_cast(const ModelDefinition& model, std::string_view field);
// A value written to a Vector field (or a Provenance directly around one):
// a string must be a vector literal, an array must hold no non-finite
// float. Fails with ZantoriaError::QueryBuild "invalid vector value for
// field '<name>': ...".
Result<void, ZantoriaError> check_vector_value(std::string_view field_name, const FieldType& type,
                                               const core::Value& value);
// A value written to `field` on `dialect`: check_vector_value, and bytes
// only on SQLite, whose columns keep a blob whatever their declared type.
// No field type declares a binary column, so a server would store another
// form (PostgreSQL the bytea's text) or refuse it: QueryBuild "field
// '<name>' cannot hold bytes: no field type declares a binary column".
Result<void, ZantoriaError> check_field_value(DatabaseDialect dialect, const FieldDef& field,
                                              const core::Value& value);
// Whether check_field_value can refuse any value of `field` on `dialect`;
// false lets a batch skip the call for each of the field's values.
bool field_values_checked(DatabaseDialect dialect, const FieldDef& field) noexcept;
// ModelDefinition::writable_fields.
std::vector<const FieldDef*> writable_fields(const ModelDefinition& model);

}  // namespace express
}  // namespace quorvel::zantoria
