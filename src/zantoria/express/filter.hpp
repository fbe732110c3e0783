// The filter grammar shared by reads, updates, deletes and lists: a filter
// object becomes a list of conditions (build_where_clause), and the
// conditions become a WHERE text with "?" placeholders and its values in
// order (append_filter_conditions). Also the guard that keeps a classified
// column out of query clauses the caller's clearance does not cover.
//
//   {"status": "open", "age": {"$gte": 18}}
//     -> "\"age\" >= ? AND \"status\" = ?" with values 18, "open"
//
// Members are read in the filter's key order. Operators: $eq $ne $gt $gte
// $lt $lte $like $in $null. No value ever enters the text; column names do,
// only after validate_sql_identifier.
//
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/classification/masking.hpp"
#include "zantoria/dialect.hpp"
#include "zantoria/error.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::express {

enum class FilterOp : std::uint8_t { Eq, Ne, Gt, Gte, Lt, Lte, Like, In, IsNull, IsNotNull };

struct FilterCondition {
  std::string column;
  FilterOp op = FilterOp::Eq;
  // One value for comparisons and $like, the elements for $in, none for $null.
  std::vector<core::Value> operands;

  friend bool operator==(const FilterCondition&, const FilterCondition&) = default;
};

struct WhereClause {
  std::string sql;  // without the WHERE keyword
  std::vector<core::Value> values;
};

// Null gives no condition; a non-object fails with InvalidFilter "filter must
// be an object"; a member naming no field fails with InvalidFilter "unknown
// column (<fingerprint>)"; operator misuse fails with InvalidFilter.
Result<std::vector<FilterCondition>, ZantoriaError> build_where_clause(const core::Value& filter,
                                                                       const ModelDefinition& model);

// The conditions, then "<soft_delete_column> IS NULL" when given, joined with
// " AND "; none when there is nothing to render. An empty $in renders as
// "1 = 0" (it matches no row) rather than the invalid "IN ()".
Result<std::optional<WhereClause>, ZantoriaError> append_filter_conditions(
    const std::vector<FilterCondition>& conditions, std::optional<std::string_view> soft_delete_column,
    DatabaseDialect dialect, const ModelDefinition& model);

// Refuses with ClassifiedColumnRefused (the model, `position`, the column's
// fingerprint) a field whose effective level is above the clearance the
// caller had when the operation started. A name that is no field passes.
// `position` must be a static text such as "ORDER BY".
Result<void, ZantoriaError> guard_classified_column(const ModelDefinition& model, std::string_view column,
                                                    std::string_view position,
                                                    const classification::ReadContext& caller);

}  // namespace quorvel::zantoria::express
