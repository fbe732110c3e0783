// The filter language of reads, counts, updates and deletes, and the tenant
// steps on a finished SELECT: a list of conditions or a filter object
// becomes validated conditions for one model (build_where_clause,
// validate_filter_conditions), the conditions become a WHERE text with "?"
// placeholders and its values in order (append_filter_conditions), the
// tenant equality is spliced in front (inject_tenant_predicate), and a
// classified column stays out of clauses the caller's clearance does not
// cover (check_column_reference).
//
//   {"status": "open", "age": {"$gte": 18, "$lte": 65}}
//     -> "\"age\" >= ? AND \"age\" <= ? AND \"status\" = ?" with values 18, 65, "open"
//
// Filter object: each member is a column; a plain value means equality, an
// object holds operator keys $eq $ne $gt $gte $lt $lte $like $in $null.
// A member "$and" (never a column: names cannot start with "$") holds an
// array of further filter objects, all of which must hold too; it carries
// the conditions one operator object cannot (a second "$ne" on a column).
// Members are read in the object's key order. No value ever enters the
// text; column names do, only after validate_sql_identifier.
//
// Pure functions; thread-safe. The reference check reads the clearance the
// caller had when its operation started, passed in as a ReadContext.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/classification/masking.hpp"
#include "zantoria/statement/dialect.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::express {

// IsNull and IsNotNull are the two forms of IsNull(bool): true and false.
enum class FilterOperator : std::uint8_t { Eq, Ne, Gt, Gte, Lt, Lte, Like, In, IsNull, IsNotNull };

// "Eq", "Ne", ..., "In", "IsNull(true)", "IsNull(false)".
std::string_view filter_operator_name(FilterOperator op) noexcept;

// One condition on one column, as a caller wrote it.
struct FilterCondition {
  std::string column;
  FilterOperator op = FilterOperator::Eq;
  // In uses them all, IsNull none, every other operator the first.
  std::vector<core::Value> values;

  static FilterCondition eq(std::string column, core::Value v);
  static FilterCondition ne(std::string column, core::Value v);
  static FilterCondition gt(std::string column, core::Value v);
  static FilterCondition gte(std::string column, core::Value v);
  static FilterCondition lt(std::string column, core::Value v);
  static FilterCondition lte(std::string column, core::Value v);
  static FilterCondition like(std::string column, core::Value pattern);
  static FilterCondition in_list(std::string column, std::vector<core::Value> values);
  static FilterCondition is_null(std::string column);
  static FilterCondition is_not_null(std::string column);

  friend bool operator==(const FilterCondition&, const FilterCondition&) = default;
};

// Why a statement names a column; the refusal names the purpose's text.
enum class ReferencePurpose : std::uint8_t {
  GroupBy,         // "GROUP BY"
  MinMaxOperand,   // "MIN/MAX operand"
  SumAvgOperand,   // "SUM/AVG operand"
  CountOperand,    // "COUNT(column) operand"
  EqualityFilter,  // $eq, plain values, $in: never refused
  RangeFilter,     // "WHERE range/ordering filter": $ne $gt $gte $lt $lte $like $null
  OrderBy,         // "ORDER BY"
};
std::string_view reference_purpose_text(ReferencePurpose purpose) noexcept;

struct WhereClause {
  std::string sql;  // without the WHERE keyword
  std::vector<core::Value> values;
};

// The conditions as a filter object. IsNull ignores its values; any other
// operator without a value fails with InvalidFilter "filter condition on
// column (<fingerprint>) uses operator <name> but carries no value; ...".
// A column met again merges into one operator object ({"age": {"$gte": 18,
// "$lte": 65}}); an operator the column's object already holds goes into
// "$and", so no condition ever replaces another.
Result<core::Value, ZantoriaError> filter_conditions_to_object(const std::vector<FilterCondition>& conditions);

// A filter object parsed into conditions for `model`, each passed through
// check_column_reference. Null gives none; a non-object fails with
// InvalidFilter "filter must be an object"; a key naming no field (byte for
// byte) with "unknown column (<fingerprint>)"; "$in" without an array, "$null"
// without a boolean and unknown operator keys fail with their own texts.
Result<std::vector<FilterCondition>, ZantoriaError> build_where_clause(const core::Value& filter,
                                                                       const ModelDefinition& model,
                                                                       const classification::ReadContext& caller);

// The same checks on a condition list, which keeps its order and every
// condition: value-less conditions (as filter_conditions_to_object), unknown
// columns, and the reference check by operator.
Result<std::vector<FilterCondition>, ZantoriaError> validate_filter_conditions(
    std::vector<FilterCondition> conditions, const ModelDefinition& model,
    const classification::ReadContext& caller);

// Passes unless `column` is a field classified above the caller's
// clearance; fails with ClassifiedColumnRefused (model, the purpose's text,
// the column's fingerprint). In order, passes: a model with no field above
// Public; the tenant column of a multi-tenant model; the primary key in a
// filter; a name that is no field; a field with allow_query_reference; a
// field with no classification; an EqualityFilter; a level within the
// clearance.
Result<void, ZantoriaError> check_column_reference(const ModelDefinition& model, std::string_view column,
                                                   ReferencePurpose purpose,
                                                   const classification::ReadContext& caller);

// The conditions, then "<soft_delete_column> IS NULL" when given, joined
// with " AND "; none when there is nothing to render. On PostgreSQL in
// native mode a Timestamp, Json or Uuid column takes the cast placeholder
// ("?::UUID"), and LIKE compares its text ("col"::text LIKE ?). An empty In
// renders "1 = 0" (it matches no row) rather than "IN ()", which PostgreSQL
// and MySQL reject.
Result<std::optional<WhereClause>, ZantoriaError> append_filter_conditions(
    const std::vector<FilterCondition>& conditions, std::optional<std::string_view> soft_delete_column,
    DatabaseDialect dialect, const ModelDefinition& model);

// `sql` (a SELECT or COUNT) with "<tenant column> = <placeholder>" as its
// first condition: right after the first " WHERE ", else as a WHERE before
// the first " GROUP BY ", " ORDER BY " or " LIMIT ", else appended. The
// tenant placeholder becomes the statement's first: the caller puts the
// tenant id, as a string, in front of the values. InvalidIdentifier when the
// tenant column is not a valid name.
Result<std::string, ZantoriaError> inject_tenant_predicate(std::string_view sql, const ModelDefinition& model);

}  // namespace quorvel::zantoria::express
