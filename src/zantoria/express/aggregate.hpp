// Grouped aggregates: what one count_by, sum_by or aggregate call asks for,
// the statement it sends (built, confined to the tenant and proved), how a
// result row becomes a record, and which field governs the masking of each
// output. The operations are in express.hpp.
//
//   aggregate_statement(orders, "Order", AggregateQuery::count_by("status"),
//                       none, "acme", caller)                    // PostgreSQL
//     -> SELECT "status", COUNT(*) as "count" FROM "orders"
//        WHERE "tenant_id" = $1 GROUP BY "status"        values: "acme"
//
// Pure; thread-safe. The reference checks read the clearance in `caller`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/sql/connection.hpp"
#include "core/value/value.hpp"
#include "zantoria/classification/masking.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express/aggregate_statements.hpp"
#include "zantoria/express/filter.hpp"
#include "zantoria/express/result_masking.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::express {

// One grouped aggregate call: count_by and sum_by group by one column,
// aggregate by any number (none: one row for the table).
struct AggregateQuery {
  enum class Kind : std::uint8_t { CountBy, SumBy, Aggregate };
  Kind kind = Kind::Aggregate;
  std::vector<std::string> group_columns;
  std::string sum_field;              // SumBy
  std::vector<AggregateSpec> specs;   // Aggregate

  static AggregateQuery count_by(std::string group_column);
  static AggregateQuery sum_by(std::string field, std::string group_column);
  static AggregateQuery aggregate(std::vector<AggregateSpec> specs, std::vector<std::string> group_columns);
};

// The query's statement (build_count_by_sql, build_sum_by_sql or
// build_aggregate_sql), then scoped to the tenant and proved
// (scope_read_statement, `source` naming the model); placeholders rendered.
// The tenant pair is built, and its column checked, whenever a tenant id is
// given.
Result<SelectStatement, ZantoriaError> aggregate_statement(const ModelDefinition& model, std::string_view source,
                                                           const AggregateQuery& query,
                                                           const std::optional<std::vector<FilterCondition>>& filters,
                                                           const std::optional<std::string>& tenant_id,
                                                           const classification::ReadContext& caller);

// The outputs computed from a field: none for count_by, "sum" from the
// summed field for sum_by, each aggregate's output name from its field (not "*")
// for aggregate.
std::vector<MaskingSource> masking_sources(const AggregateQuery& query);

// One result row as a record: the first group_columns.size() columns by
// their field's type (by the driver's type when no field has the name), the
// rest by the driver's type; a later column of a name replaces an earlier.
core::ValueMap decode_aggregate_row(const common::sql::Row& row, const ModelDefinition& model,
                                    const std::vector<std::string>& group_columns);

}  // namespace quorvel::zantoria::express
