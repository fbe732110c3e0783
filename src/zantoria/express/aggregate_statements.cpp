/*
 * Turns a grouped aggregate request into SELECT text plus the values its WHERE part binds. A
 * builder first vets the names it was given (declared field, caller's clearance, unique output
 * name), then has the operand rendered for its operation, field type and dialect, and joins the
 * quoted pieces. Values come from the filter conditions alone; names go into the text as quoted
 * identifiers. The first check that fails ends the build, so the order of the checks decides which
 * error a caller sees. Nothing is shared between calls: the set of claimed output names is local
 * to each build.
 */
#include "zantoria/express/aggregate_statements.hpp"

#include "common/quote.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"

namespace quorvel::zantoria::express {

namespace {

using Kind = FieldType::Kind;

// Starts with a space because it is appended directly to the refused name in a message.
constexpr std::string_view kPattern = " (must match [a-zA-Z_][a-zA-Z0-9_]*)";

// Tells the clearance check what the statement does with the column. Min and Max leave the switch
// for the shared return at the end.
ReferencePurpose purpose_of(AggregateOp op) noexcept {
  switch (op) {
    case AggregateOp::Count: return ReferencePurpose::CountOperand;
    case AggregateOp::Sum:
    case AggregateOp::Avg: return ReferencePurpose::SumAvgOperand;
    case AggregateOp::Min:
    case AggregateOp::Max: break;
  }
  return ReferencePurpose::MinMaxOperand;
}

// The kind a numeric cast looks at: the field's own, or the one a single
// Provenance wraps.
std::optional<Kind> cast_kind(const FieldDef* field) {
  // With no field there is no kind, and aggregate_expression then adds no numeric cast.
  if (field == nullptr) return std::nullopt;
  const FieldType& type = field->field_type;
  if (type.kind() == Kind::Provenance) {
    // Only one layer is unwrapped: a Provenance around another Provenance yields the kind
    // Provenance, which does not count as numeric.
    if (const FieldType* inner = type.wrapped()) return inner->kind();
    return std::nullopt;
  }
  return type.kind();
}

// `clause` names the place in the statement for the message, such as "GROUP BY" or an operation's
// name.
Result<void, ZantoriaError> require_field(const ModelDefinition& model, std::string_view name,
                                          std::string_view clause) {
  if (model.field_by_name(name) != nullptr) return {};
  return Err(ZantoriaError::query_build("unknown column in " + std::string(clause) + " (" +
                                        identifier_fingerprint(name) + ")"));
}

// The filters' conditions, then the soft-delete predicate, appended as the
// statement's WHERE part with their values.
Result<void, ZantoriaError> append_where(SelectStatement& statement, const ModelDefinition& model,
                                         const std::optional<std::vector<FilterCondition>>& filters,
                                         const classification::ReadContext& caller) {
  // Stays empty when the call has no filters; the soft-delete predicate is still added below.
  std::vector<FilterCondition> conditions;
  if (filters) {
    QV_TRY_ASSIGN(conditions, validate_filter_conditions(*filters, model, caller));
  }
  std::optional<std::string_view> soft_delete;
  // A view into the model's own field name, so nothing is copied.
  if (const FieldDef* sd = model.soft_delete_field()) soft_delete = sd->name;
  QV_TRY_ASSIGN(auto where, append_filter_conditions(conditions, soft_delete, model.dialect, model));
  // With nothing to filter on, the statement is left as it was and no bare WHERE is written.
  if (!where) return {};
  // The leading space lets callers put this text straight after the table name.
  statement.sql += " WHERE " + where->sql;
  // Replaces the statement's values instead of adding to them, so `statement` must arrive without
  // any.
  statement.params = std::move(where->values);
  return {};
}

// "SELECT <group>, <expression> as <alias> FROM <table> [WHERE ...] GROUP BY
// <group>": count_by and sum_by, once their names are checked and claimed.
Result<SelectStatement, ZantoriaError> one_group_statement(const ModelDefinition& model, std::string_view group_column,
                                                           std::string_view expression, std::string_view alias_name,
                                                           const std::optional<std::vector<FilterCondition>>& filters,
                                                           const classification::ReadContext& caller) {
  // Holds only the WHERE fragment and its values, not a whole statement. Building it first reports
  // a bad filter ahead of a name that cannot be quoted.
  SelectStatement where;
  QV_TRY(append_where(where, model, filters, caller));
  // The group column is rendered twice, here for the select list and below for GROUP BY, by
  // separate helpers. The two texts are not assumed to be equal.
  QV_TRY_ASSIGN(std::string column, select_expression(model, group_column));
  QV_TRY_ASSIGN(std::string alias, quote_identifier(alias_name, model.dialect));
  QV_TRY_ASSIGN(std::string table, quoted_table_name(model));
  QV_TRY_ASSIGN(std::string group, order_by_column(model, group_column));
  // No value is bound ahead of the WHERE part, so the fragment's values, in their order, are the
  // statement's values.
  return SelectStatement{"SELECT " + column + ", " + std::string(expression) + " as " + alias + " FROM " + table +
                             where.sql + " GROUP BY " + group,
                         std::move(where.params)};
}

}  // namespace

// output_name() lowers these names by letter arithmetic, so they must stay plain ASCII capitals.
std::string_view aggregate_op_sql_name(AggregateOp op) noexcept {
  switch (op) {
    case AggregateOp::Count: return "COUNT";
    case AggregateOp::Sum: return "SUM";
    case AggregateOp::Avg: return "AVG";
    case AggregateOp::Min: return "MIN";
    case AggregateOp::Max: break;
  }
  return "MAX";
}

// Sum over "amount" gives "sum_amount" and Count over "*" gives "count_star". An alias is returned
// unchecked; build_aggregate_sql validates the result.
std::string AggregateSpec::output_name() const {
  if (alias) return *alias;
  std::string out(aggregate_op_sql_name(op));
  // Correct for A to Z only: 'S' is 83, and 83 - 65 + 97 is 115, 's'.
  for (char& c : out) c = static_cast<char>(c - 'A' + 'a');
  // "*" cannot be part of an identifier, so the word "star" takes its place.
  if (field == "*") return out + "_star";
  return out + "_" + field;
}

// Grouping by "status" and giving an aggregate the alias "status" makes the second claim fail. The
// set keeps its own copy of the name, so the view need not outlive the call.
Result<void, ZantoriaError> claim_output_column(OutputNames& claimed, std::string_view name) {
  if (claimed.emplace(name).second) return {};
  return Err(ZantoriaError::query_build(
      "duplicate output column name in aggregate SELECT list: " + common::quoted(name) +
      " \u2014 a GROUP BY key and an aggregate alias (or two aliases) cannot share a name, because the result rows "
      "are keyed by column name and one of the two would be silently discarded"));
}

Result<std::string, ZantoriaError> quoted_table_name(const ModelDefinition& model) {
  return quote_identifier(model.table, model.dialect);
}

// PostgreSQL widens a SUM over bigint and an AVG over integers to numeric, and MySQL returns
// DECIMAL for exact operands. The cast brings the result back to a plain integer or double; SQLite
// already returns one of those.
std::string numeric_result_cast(DatabaseDialect dialect, std::string_view expression, bool as_float) {
  switch (dialect) {
    case DatabaseDialect::Postgres: return std::string(expression) + (as_float ? "::float8" : "::bigint");
    case DatabaseDialect::MySql:
      return "CAST(" + std::string(expression) + (as_float ? " AS DOUBLE)" : " AS SIGNED)");
    case DatabaseDialect::Sqlite: break;
  }
  return std::string(expression);
}

// Quoting comes first, so an invalid name fails before its type is looked at. MIN and MAX over
// native columns return early and never reach the numeric casts.
Result<std::string, ZantoriaError> aggregate_expression(const ModelDefinition& model, AggregateOp op,
                                                        std::string_view field) {
  QV_TRY_ASSIGN(std::string quoted, quote_identifier(field, model.dialect));
  const std::string name(aggregate_op_sql_name(op));
  const FieldDef* def = model.field_by_name(field);
  if ((op == AggregateOp::Min || op == AggregateOp::Max) && def != nullptr && is_native_typed(model, *def)) {
    // Json and Uuid have no ordering of their own; a time keeps its own and
    // is handed back as text like every native column.
    if (def->field_type.inner_type().kind() == Kind::Timestamp) return name + "(" + quoted + ")::text";
    return name + "(" + quoted + "::text)";
  }
  const std::string expression = name + "(" + quoted + ")";
  const auto kind = cast_kind(def);
  // An empty kind equals neither value, so an unknown field counts as not numeric.
  const bool numeric = kind == Kind::Integer || kind == Kind::Float;
  // The average of integers is cast to a double as well: for 1 and 2 it is 1.5, which an integer
  // would lose.
  if (op == AggregateOp::Avg && numeric) return numeric_result_cast(model.dialect, expression, true);
  if (op == AggregateOp::Sum && numeric) return numeric_result_cast(model.dialect, expression, kind == Kind::Float);
  // COUNT, MIN and MAX over other columns, and SUM or AVG over a field that is not numeric, keep
  // the type the database gives them.
  return expression;
}

Result<SelectStatement, ZantoriaError> build_count_by_sql(const ModelDefinition& model, std::string_view group_column,
                                                          const std::optional<std::vector<FilterCondition>>& filters,
                                                          const classification::ReadContext& caller) {
  QV_TRY(require_field(model, group_column, "GROUP BY"));
  QV_TRY(check_column_reference(model, group_column, ReferencePurpose::GroupBy, caller));
  OutputNames claimed;
  QV_TRY(claim_output_column(claimed, group_column));
  // The fixed alias is claimed too, so grouping by a field named "count" is refused instead of
  // hiding the total.
  QV_TRY(claim_output_column(claimed, "count"));
  return one_group_statement(model, group_column, "COUNT(*)", "count", filters, caller);
}

Result<SelectStatement, ZantoriaError> build_sum_by_sql(const ModelDefinition& model, std::string_view sum_field,
                                                        std::string_view group_column,
                                                        const std::optional<std::vector<FilterCondition>>& filters,
                                                        const classification::ReadContext& caller) {
  QV_TRY(require_field(model, sum_field, "SUM"));
  QV_TRY(require_field(model, group_column, "GROUP BY"));
  // The name is known to be a declared field by now, so the message quotes it in full, unlike the
  // fingerprint shown for an unknown one.
  if (!is_valid_identifier(sum_field)) {
    return Err(ZantoriaError::query_build("invalid field name in SUM: " + common::quoted(sum_field) +
                                          std::string(kPattern)));
  }
  if (!is_valid_identifier(group_column)) {
    return Err(ZantoriaError::query_build("invalid identifier in GROUP BY: " + common::quoted(group_column) +
                                          std::string(kPattern)));
  }
  // Existence and spelling of both names are settled before clearance is checked, and the group
  // column is checked before the summed field.
  QV_TRY(check_column_reference(model, group_column, ReferencePurpose::GroupBy, caller));
  QV_TRY(check_column_reference(model, sum_field, ReferencePurpose::SumAvgOperand, caller));
  OutputNames claimed;
  QV_TRY(claim_output_column(claimed, group_column));
  // Grouping by a field named "sum" fails here. masking_sources refers to this output by the same
  // literal, so the two must change together.
  QV_TRY(claim_output_column(claimed, "sum"));
  QV_TRY_ASSIGN(std::string sum, aggregate_expression(model, AggregateOp::Sum, sum_field));
  return one_group_statement(model, group_column, sum, "sum", filters, caller);
}

Result<SelectStatement, ZantoriaError> build_aggregate_sql(const ModelDefinition& model,
                                                           const std::vector<AggregateSpec>& specs,
                                                           const std::vector<std::string>& group_columns,
                                                           const std::optional<std::vector<FilterCondition>>& filters,
                                                           const classification::ReadContext& caller) {
  // Without specs there would be no aggregate, and without groups as well the select list would be
  // empty.
  if (specs.empty()) return Err(ZantoriaError::query_build("aggregate query requires at least one AggregateSpec"));
  // Done for all groups before any clearance check, so an unknown second column is reported ahead
  // of a first one the caller may not use.
  for (const std::string& g : group_columns) QV_TRY(require_field(model, g, "GROUP BY"));
  for (const std::string& g : group_columns) {
    QV_TRY(check_column_reference(model, g, ReferencePurpose::GroupBy, caller));
  }
  OutputNames claimed;
  std::vector<std::string> items;
  std::vector<std::string> groups;
  items.reserve(group_columns.size() + specs.size());
  // Groups go into the select list before the aggregates because decode_aggregate_row recognises
  // them by position. Naming the same group column twice fails at the claim.
  for (const std::string& g : group_columns) {
    QV_TRY(claim_output_column(claimed, g));
    QV_TRY_ASSIGN(std::string column, select_expression(model, g));
    items.push_back(std::move(column));
    QV_TRY_ASSIGN(std::string group, order_by_column(model, g));
    groups.push_back(std::move(group));
  }
  for (const AggregateSpec& spec : specs) {
    const std::string_view name = aggregate_op_sql_name(spec.op);
    const bool star = spec.field == "*";
    if (!star) {
      QV_TRY(require_field(model, spec.field, name));
      if (!is_valid_identifier(spec.field)) {
        return Err(ZantoriaError::query_build("invalid field name in " + std::string(name) + ": " +
                                              common::quoted(spec.field) + std::string(kPattern)));
      }
      QV_TRY(check_column_reference(model, spec.field, purpose_of(spec.op), caller));
    } else if (spec.op != AggregateOp::Count) {
      // Only COUNT has a meaning over whole rows; the other operations need a column to work on.
      return Err(ZantoriaError::query_build(std::string(name) +
                                            " does not support wildcard field \"*\"; specify a column name"));
    }
    // A generated name can be too long where the field is not: "sum_" before a 60-byte field makes
    // 64 bytes, over the limit of 63, so such a field needs an alias.
    const std::string output = spec.output_name();
    if (!is_valid_identifier(output)) {
      return Err(ZantoriaError::query_build("invalid aggregate alias (" + identifier_fingerprint(output) + ")" +
                                            std::string(kPattern)));
    }
    // Shares the set with the group columns, so an output can clash with a group as well as with
    // an earlier output.
    QV_TRY(claim_output_column(claimed, output));
    std::string expression;
    if (star) {
      expression = std::string(name) + "(*)";
    } else {
      QV_TRY_ASSIGN(expression, aggregate_expression(model, spec.op, spec.field));
    }
    QV_TRY_ASSIGN(std::string alias, quote_identifier(output, model.dialect));
    items.push_back(expression + " as " + alias);
  }
  SelectStatement where;
  QV_TRY(append_where(where, model, filters, caller));
  QV_TRY_ASSIGN(std::string table, quoted_table_name(model));
  SelectStatement out{"SELECT " + common::join(items, ", ") + " FROM " + table + where.sql, std::move(where.params)};
  // Without groups the aggregates span all matching rows, and SQL returns one row even when none
  // match.
  if (!groups.empty()) out.sql += " GROUP BY " + common::join(groups, ", ");
  return out;
}

}  // namespace quorvel::zantoria::express
