// The grouped aggregate statements: count per group, sum per group, and any
// list of COUNT/SUM/AVG/MIN/MAX outputs over zero or more group columns,
// each with the WHERE values of its filters and the soft-delete predicate.
//
//   build_sum_by_sql(orders, "amount", "category", none, caller)   // PostgreSQL
//     -> SELECT "category", SUM("amount")::float8 as "sum" FROM "orders"
//        GROUP BY "category"
//
// Every name must be a declared field (the message carries its fingerprint
// otherwise), is checked against the caller's clearance for what the
// statement does with it, then validated and quoted; output names are
// claimed once each, so no result column can hide another. No ORDER BY or
// LIMIT; the tenant predicate and placeholder numbering are the caller's
// (the operations in express.hpp).
//
// Pure functions; thread-safe. The reference checks read the clearance in
// `caller`.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "zantoria/classification/masking.hpp"
#include "zantoria/statement/dialect.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express/filter.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::express {

enum class AggregateOp : std::uint8_t { Count, Sum, Avg, Min, Max };

// "COUNT", "SUM", "AVG", "MIN", "MAX".
std::string_view aggregate_op_sql_name(AggregateOp op) noexcept;

// One output of an aggregate call: the operation over a field ("*" is
// allowed for Count only) under an optional alias.
struct AggregateSpec {
  AggregateOp op = AggregateOp::Count;
  std::string field;
  std::optional<std::string> alias;

  // The alias as given (an empty one included), else "<op>_star" for "*",
  // else "<op>_<field>", the op in ASCII lower case.
  std::string output_name() const;

  friend bool operator==(const AggregateSpec&, const AggregateSpec&) = default;
};

// The output names one statement has claimed, compared byte for byte.
using OutputNames = std::set<std::string, std::less<>>;

// Claims `name`; a name already claimed fails with QueryBuild "duplicate
// output column name in aggregate SELECT list: "<name>" — ...".
Result<void, ZantoriaError> claim_output_column(OutputNames& claimed, std::string_view name);

// The table validated and quoted for the model's dialect.
Result<std::string, ZantoriaError> quoted_table_name(const ModelDefinition& model);

// `e` as a 64-bit integer or a double in `dialect`: unchanged on SQLite,
// "e::bigint" / "e::float8" on PostgreSQL, "CAST(e AS SIGNED)" /
// "CAST(e AS DOUBLE)" on MySQL.
std::string numeric_result_cast(DatabaseDialect dialect, std::string_view expression, bool as_float);

// "<OP>(<field>)" with the result cast: AVG over Integer or Float as a
// double, SUM over Integer as an integer and over Float as a double; MIN and
// MAX over a native PostgreSQL Json or Uuid column compare its text
// ("MIN(\"c\"::text)"), over a native Timestamp give it as text
// ("MIN(\"c\")::text"). InvalidIdentifier for a name that is not one.
Result<std::string, ZantoriaError> aggregate_expression(const ModelDefinition& model, AggregateOp op,
                                                        std::string_view field);

// "SELECT <group>, COUNT(*) as "count" FROM <table> [WHERE ...] GROUP BY <group>".
Result<SelectStatement, ZantoriaError> build_count_by_sql(const ModelDefinition& model, std::string_view group_column,
                                                          const std::optional<std::vector<FilterCondition>>& filters,
                                                          const classification::ReadContext& caller);

// "SELECT <group>, SUM(<field>)<cast> as "sum" FROM <table> [WHERE ...]
// GROUP BY <group>". An unknown sum field is reported before an unknown
// group column.
Result<SelectStatement, ZantoriaError> build_sum_by_sql(const ModelDefinition& model, std::string_view sum_field,
                                                        std::string_view group_column,
                                                        const std::optional<std::vector<FilterCondition>>& filters,
                                                        const classification::ReadContext& caller);

// "SELECT <groups>, <expr> as <output>, ... FROM <table> [WHERE ...]
// [GROUP BY <groups>]"; without group columns one row for the whole
// (filtered) table. At least one spec; an output name must match
// [a-zA-Z_][a-zA-Z0-9_]* (the refusal shows its fingerprint) and be at most
// 63 bytes.
Result<SelectStatement, ZantoriaError> build_aggregate_sql(const ModelDefinition& model,
                                                           const std::vector<AggregateSpec>& specs,
                                                           const std::vector<std::string>& group_columns,
                                                           const std::optional<std::vector<FilterCondition>>& filters,
                                                           const classification::ReadContext& caller);

}  // namespace quorvel::zantoria::express
