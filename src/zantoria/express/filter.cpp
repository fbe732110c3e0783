/*
 * Turns filters into checked conditions, and conditions into SQL text with separate values. A
 * filter object goes through build_where_clause, parse_members and add_operator to add_condition,
 * while a ready list goes through validate_filter_conditions; both paths end in
 * check_column_reference. filter_conditions_to_object is the way back from list to object and uses
 * the same operator table as the parser, so the two agree on the keys. append_filter_conditions
 * expects conditions that have passed one of these paths and keeps placeholders and values in
 * step. inject_tenant_predicate works later, on finished SQL text.
 */
#include "zantoria/express/filter.hpp"

#include "zantoria/express/sql_text.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"

namespace quorvel::zantoria::express {

namespace {

using core::Value;
using core::ValueMap;

constexpr std::string_view kAnd = "$and";

ZantoriaError invalid_filter(std::string message) {
  return ZantoriaError(ZantoriaError::InvalidFilter{std::move(message)});
}

// The table is read both ways: add_operator goes from key to operator, operator_key from operator
// to key. It holds the operators that take one operand of any shape; a new comparison listed here
// also needs a case in comparison_sql, or it renders as equality.
struct OperatorKey {
  std::string_view key;
  FilterOperator op;
};
constexpr OperatorKey kComparisons[] = {
    {"$eq", FilterOperator::Eq},   {"$ne", FilterOperator::Ne}, {"$gt", FilterOperator::Gt},
    {"$gte", FilterOperator::Gte}, {"$lt", FilterOperator::Lt}, {"$lte", FilterOperator::Lte},
    {"$like", FilterOperator::Like}};

// IsNull and IsNotNull share "$null" and differ only in the boolean operand. Both on one column
// therefore count as the same key in filter_conditions_to_object, and the second goes to "$and".
std::string_view operator_key(FilterOperator op) {
  switch (op) {
    case FilterOperator::In: return "$in";
    case FilterOperator::IsNull:
    case FilterOperator::IsNotNull: return "$null";
    default: break;
  }
  for (const auto& c : kComparisons) {
    if (c.op == op) return c.key;
  }
  return "$eq";
}

// The default stands for Eq. Like, In and the null tests have cases of their own in
// append_filter_conditions and do not get here.
std::string_view comparison_sql(FilterOperator op) {
  switch (op) {
    case FilterOperator::Ne: return " != ";
    case FilterOperator::Gt: return " > ";
    case FilterOperator::Gte: return " >= ";
    case FilterOperator::Lt: return " < ";
    case FilterOperator::Lte: return " <= ";
    default: return " = ";
  }
}

// Ne counts as a range filter, not as an equality. An operator not named here gets RangeFilter
// too, the stricter of the two, because check_column_reference lets EqualityFilter pass at every
// level.
ReferencePurpose purpose_of(FilterOperator op) {
  return op == FilterOperator::Eq || op == FilterOperator::In ? ReferencePurpose::EqualityFilter
                                                              : ReferencePurpose::RangeFilter;
}

// An In with an empty list counts as value-less here, although {"$in": []} in a filter object is
// accepted by add_operator and renders as "1 = 0".
bool carries_no_value(const FilterCondition& c) {
  return c.op != FilterOperator::IsNull && c.op != FilterOperator::IsNotNull && c.values.empty();
}

ZantoriaError value_less(const FilterCondition& c) {
  return invalid_filter("filter condition on column (" + identifier_fingerprint(c.column) + ") uses operator " +
                        std::string(filter_operator_name(c.op)) +
                        " but carries no value; a value-less condition would be silently dropped from the query");
}

// Every condition parsed from a filter object is added here, so none skips the reference check.
// The check comes before the push, and a refused condition never enters the list.
Result<void, ZantoriaError> add_condition(std::vector<FilterCondition>& out, FilterCondition c,
                                          const ModelDefinition& model, const classification::ReadContext& caller) {
  QV_TRY(check_column_reference(model, c.column, purpose_of(c.op), caller));
  out.push_back(std::move(c));
  return {};
}

// An operand is stored as it stands, so {"$eq": null} remains a comparison with one value; only
// "$null" leads to IS NULL.
Result<void, ZantoriaError> add_operator(std::vector<FilterCondition>& out, const std::string& column,
                                         std::string_view key, const Value& operand, const ModelDefinition& model,
                                         const classification::ReadContext& caller) {
  for (const auto& c : kComparisons) {
    if (c.key == key) return add_condition(out, FilterCondition{column, c.op, {operand}}, model, caller);
  }
  if (key == "$in") {
    const core::Array* items = operand.as_array();
    if (items == nullptr) return Err(invalid_filter("$in requires an array value"));
    return add_condition(out,
                         FilterCondition{column, FilterOperator::In, std::vector<Value>(items->begin(), items->end())},
                         model, caller);
  }
  if (key == "$null") {
    const bool* flag = operand.as_bool();
    if (flag == nullptr) return Err(invalid_filter("$null requires a boolean value"));
    // The flag moves into the operator and the value list stays empty: {"$null": false} becomes
    // IsNotNull with no values.
    return add_condition(out, FilterCondition{column, *flag ? FilterOperator::IsNull : FilterOperator::IsNotNull, {}},
                         model, caller);
  }
  return Err(invalid_filter("unknown operator: " + std::string(key)));
}

// Nested filters add to the same list, which flattens them; nothing is lost, since members and
// "$and" parts are all joined by AND. After an error the list may be partly filled, and
// build_where_clause then returns the error instead of the list.
Result<void, ZantoriaError> parse_members(std::vector<FilterCondition>& out, const ValueMap& members,
                                          const ModelDefinition& model, const classification::ReadContext& caller) {
  for (const auto& [key, value] : members) {
    // Tested before the column lookup, which would reject "$and" as an unknown column.
    if (key.view() == kAnd) {
      const core::Array* parts = value.as_array();
      if (parts == nullptr) return Err(invalid_filter("$and requires an array of filter objects"));
      for (const Value& part : *parts) {
        const ValueMap* inner = part.as_object();
        if (inner == nullptr) return Err(invalid_filter("$and requires an array of filter objects"));
        // {"$and": [{"age": {"$ne": 1}}, {"age": {"$ne": 2}}]} makes one call per part and leaves
        // two Ne conditions on age.
        QV_TRY(parse_members(out, *inner, model, caller));
      }
      continue;
    }
    const std::string column(key.view());
    // Unknown names must stop here, because check_column_reference passes a name that is no field.
    if (model.field_by_name(column) == nullptr) {
      return Err(invalid_filter("unknown column (" + identifier_fingerprint(column) + ")"));
    }
    // An object is read as operator keys, so equality with an object value has to be written
    // {"$eq": {...}}.
    if (const ValueMap* ops = value.as_object()) {
      for (const auto& [op, operand] : *ops) QV_TRY(add_operator(out, column, op.view(), operand, model, caller));
    } else {
      QV_TRY(add_condition(out, FilterCondition{column, FilterOperator::Eq, {value}}, model, caller));
    }
  }
  return {};
}

}  // namespace

std::string_view filter_operator_name(FilterOperator op) noexcept {
  switch (op) {
    case FilterOperator::Eq: return "Eq";
    case FilterOperator::Ne: return "Ne";
    case FilterOperator::Gt: return "Gt";
    case FilterOperator::Gte: return "Gte";
    case FilterOperator::Lt: return "Lt";
    case FilterOperator::Lte: return "Lte";
    case FilterOperator::Like: return "Like";
    case FilterOperator::In: return "In";
    case FilterOperator::IsNull: return "IsNull(true)";
    case FilterOperator::IsNotNull: return "IsNull(false)";
  }
  // Reached only by a value outside the enumerators, as each of them has a case. Having no default
  // label lets the compiler warn when a new enumerator lacks one.
  return "Eq";
}

// The single-value factories put exactly one entry in the list, even for a null Value, so
// carries_no_value does not reject their conditions.
FilterCondition FilterCondition::eq(std::string column, Value v) { return {std::move(column), FilterOperator::Eq, {std::move(v)}}; }
FilterCondition FilterCondition::ne(std::string column, Value v) { return {std::move(column), FilterOperator::Ne, {std::move(v)}}; }
FilterCondition FilterCondition::gt(std::string column, Value v) { return {std::move(column), FilterOperator::Gt, {std::move(v)}}; }
FilterCondition FilterCondition::gte(std::string column, Value v) {
  return {std::move(column), FilterOperator::Gte, {std::move(v)}};
}
FilterCondition FilterCondition::lt(std::string column, Value v) { return {std::move(column), FilterOperator::Lt, {std::move(v)}}; }
FilterCondition FilterCondition::lte(std::string column, Value v) {
  return {std::move(column), FilterOperator::Lte, {std::move(v)}};
}
FilterCondition FilterCondition::like(std::string column, Value pattern) {
  return {std::move(column), FilterOperator::Like, {std::move(pattern)}};
}
// An empty list is taken without complaint here and refused later by validate_filter_conditions or
// filter_conditions_to_object.
FilterCondition FilterCondition::in_list(std::string column, std::vector<Value> values) {
  return {std::move(column), FilterOperator::In, std::move(values)};
}
FilterCondition FilterCondition::is_null(std::string column) { return {std::move(column), FilterOperator::IsNull, {}}; }
FilterCondition FilterCondition::is_not_null(std::string column) {
  return {std::move(column), FilterOperator::IsNotNull, {}};
}

std::string_view reference_purpose_text(ReferencePurpose purpose) noexcept {
  switch (purpose) {
    case ReferencePurpose::GroupBy: return "GROUP BY";
    case ReferencePurpose::MinMaxOperand: return "MIN/MAX operand";
    case ReferencePurpose::SumAvgOperand: return "SUM/AVG operand";
    case ReferencePurpose::CountOperand: return "COUNT(column) operand";
    case ReferencePurpose::EqualityFilter: return "WHERE equality filter";
    case ReferencePurpose::RangeFilter: return "WHERE range/ordering filter";
    case ReferencePurpose::OrderBy: return "ORDER BY";
  }
  return "ORDER BY";
}

// Each condition lands in the column's entry or, if its key is taken, in `repeats`. For ne(age,
// 1), gt(age, 5), ne(age, 2) the first creates {"$ne": 1}, the second merges into it and the third
// repeats a key, giving {"age": {"$ne": 1, "$gt": 5}, "$and": [{"age": {"$ne": 2}}]}.
Result<Value, ZantoriaError> filter_conditions_to_object(const std::vector<FilterCondition>& conditions) {
  ValueMap out;
  core::Array repeats;
  for (const FilterCondition& c : conditions) {
    if (carries_no_value(c)) return Err(value_less(c));
    const std::string_view key = operator_key(c.op);
    Value operand;
    switch (c.op) {
      case FilterOperator::IsNull: operand = Value(true); break;
      case FilterOperator::IsNotNull: operand = Value(false); break;
      case FilterOperator::In: operand = Value(core::Array(c.values.begin(), c.values.end())); break;
      default: operand = c.values.front();
    }
    Value* existing = out.get(c.column);
    if (existing == nullptr) {
      // A plain value means equality, unless it is itself an object, which
      // would read back as operator keys.
      if (c.op == FilterOperator::Eq && operand.as_object() == nullptr) {
        out.insert(c.column, std::move(operand));
      } else {
        out.insert(c.column, Value(ValueMap{{key, std::move(operand)}}));
      }
      continue;
    }
    // A plain value must become an operator object before a second operator can join it: eq(age,
    // 5) then gt(age, 1) gives {"$eq": 5, "$gt": 1}. An entry that is already an object can only
    // hold operators, because an Eq with an object operand was wrapped when it was inserted.
    if (existing->as_object() == nullptr) *existing = Value(ValueMap{{"$eq", *existing}});
    const ValueMap& ops = *existing->as_object();
    if (ops.contains(key)) {
      repeats.push_back(Value(ValueMap{{c.column, Value(ValueMap{{key, std::move(operand)}})}}));
      continue;
    }
    // The merge is made on a copy, since `ops` refers into *existing and the assignment below
    // replaces what it refers to.
    ValueMap merged = ops;
    merged.insert(key, std::move(operand));
    *existing = Value(std::move(merged));
  }
  if (!repeats.empty()) out.insert(kAnd, Value(std::move(repeats)));
  return Value(std::move(out));
}

Result<std::vector<FilterCondition>, ZantoriaError> build_where_clause(const Value& filter,
                                                                       const ModelDefinition& model,
                                                                       const classification::ReadContext& caller) {
  std::vector<FilterCondition> out;
  // Null and an empty object both give an empty list, not an error.
  if (filter.is_null()) return out;
  const ValueMap* members = filter.as_object();
  if (members == nullptr) return Err(invalid_filter("filter must be an object"));
  QV_TRY(parse_members(out, *members, model, caller));
  return out;
}

Result<std::vector<FilterCondition>, ZantoriaError> validate_filter_conditions(
    std::vector<FilterCondition> conditions, const ModelDefinition& model,
    const classification::ReadContext& caller) {
  for (const FilterCondition& c : conditions) {
    // Checked before the column, so a condition with both faults reports the missing value. The
    // first failing condition ends the whole call.
    if (carries_no_value(c)) return Err(value_less(c));
    if (model.field_by_name(c.column) == nullptr) {
      return Err(invalid_filter("unknown column (" + identifier_fingerprint(c.column) + ")"));
    }
    QV_TRY(check_column_reference(model, c.column, purpose_of(c.op), caller));
  }
  return conditions;
}

Result<void, ZantoriaError> check_column_reference(const ModelDefinition& model, std::string_view column,
                                                   ReferencePurpose purpose,
                                                   const classification::ReadContext& caller) {
  // The effective classification, when set, takes precedence over the declared one, both in the
  // scan of the model and in the final decision.
  auto level_of = [](const FieldDef& f) { return f.effective_classification ? f.effective_classification : f.classification; };
  bool any_classified = false;
  for (const FieldDef& f : model.fields) {
    const auto level = level_of(f);
    if (level && *level > DataClassification::Public) {
      any_classified = true;
      break;
    }
  }
  if (!any_classified) return {};
  if (model.multi_tenant_enabled && column == model.tenant_column_name()) return {};
  const bool filter = purpose == ReferencePurpose::EqualityFilter || purpose == ReferencePurpose::RangeFilter;
  // The exemption covers filters only; grouping or ordering by a classified primary key still goes
  // on to the level test.
  if (filter && column == model.primary_key_name()) return {};
  const FieldDef* field = model.field_by_name(column);
  if (field == nullptr || field->allow_query_reference) return {};
  const auto level = level_of(*field);
  // The comparison relies on DataClassification values rising from Public towards the more
  // restricted levels. For a field above the clearance, Eq and In still pass here while Gt, Like
  // or OrderBy are refused.
  if (!level || purpose == ReferencePurpose::EqualityFilter || *level <= caller.clearance) return {};
  return Err(ZantoriaError(
      ZantoriaError::ClassifiedColumnRefused{model.name, reference_purpose_text(purpose), identifier_fingerprint(column)}));
}

// Each "?" written must be matched by one pushed value in the same order, since binding goes by
// position. On PostgreSQL, In on an integer age with 1 and 2 plus soft-delete column deleted_at
// gives "age" IN (?, ?) AND "deleted_at" IS NULL with values 1, 2.
Result<std::optional<WhereClause>, ZantoriaError> append_filter_conditions(
    const std::vector<FilterCondition>& conditions, std::optional<std::string_view> soft_delete_column,
    DatabaseDialect dialect, const ModelDefinition& model) {
  WhereClause out;
  // Has to run just before a condition's text is added: it looks at the text so far, so the first
  // condition gets no " AND ".
  auto next_clause = [&out] {
    if (!out.sql.empty()) out.sql += " AND ";
  };
  for (const FilterCondition& c : conditions) {
    QV_TRY_ASSIGN(std::string column, quote_identifier(c.column, dialect));
    const std::string_view placeholder =
        dialect == DatabaseDialect::Postgres ? placeholder_with_cast(model, c.column) : std::string_view("?");
    // A bare "?" is one character long, so anything longer carries a cast such as "?::UUID".
    const bool typed = placeholder.size() > 1;
    next_clause();
    switch (c.op) {
      case FilterOperator::Like:
        out.sql += column;
        // The cast goes on the column, not the pattern: a pattern such as "ab%" is no valid UUID
        // or timestamp, so casting the pattern would fail in PostgreSQL.
        out.sql += typed ? "::text LIKE ?" : " LIKE ?";
        if (!c.values.empty()) out.values.push_back(c.values.front());
        break;
      case FilterOperator::In:
        if (c.values.empty()) {
          out.sql += "1 = 0";
          break;
        }
        out.sql += column;
        out.sql += " IN (";
        for (std::size_t i = 0; i < c.values.size(); ++i) {
          if (i) out.sql += ", ";
          out.sql += placeholder;
          out.values.push_back(c.values[i]);
        }
        out.sql += ')';
        break;
      case FilterOperator::IsNull: out.sql += column + " IS NULL"; break;
      case FilterOperator::IsNotNull: out.sql += column + " IS NOT NULL"; break;
      default:
        out.sql += column;
        out.sql += comparison_sql(c.op);
        out.sql += placeholder;
        // The placeholder is written even if the list is empty, so conditions must have been
        // validated before, or text and values no longer match.
        if (!c.values.empty()) out.values.push_back(c.values.front());
    }
  }
  // Placed last and without a placeholder, so it does not shift the values.
  if (soft_delete_column) {
    QV_TRY_ASSIGN(std::string column, quote_identifier(*soft_delete_column, dialect));
    next_clause();
    out.sql += column + " IS NULL";
  }
  // An empty optional tells the caller to leave out the WHERE keyword as well.
  if (out.sql.empty()) return std::optional<WhereClause>();
  return std::optional<WhereClause>(std::move(out));
}

// The clause keywords are found by plain text search, in upper case with a space on either side,
// so the statement has to be written that way.
Result<std::string, ZantoriaError> inject_tenant_predicate(std::string_view sql, const ModelDefinition& model) {
  const std::string_view column = model.tenant_column_name();
  QV_TRY_ASSIGN(std::string quoted, quote_identifier(column, model.dialect));
  const std::string condition = quoted + " = " + std::string(placeholder_with_cast(model, column));
  std::string out;
  // The 12 extra characters cover either joiner: " AND " needs 5 and " WHERE " needs 7.
  out.reserve(sql.size() + condition.size() + 12);
  static constexpr std::string_view kWhere = " WHERE ";
  if (const auto at = sql.find(kWhere); at != std::string_view::npos) {
    const std::size_t split = at + kWhere.size();
    // The tenant test governs the whole clause only while the old conditions are joined by AND, as
    // append_filter_conditions joins them; AND binds tighter than OR, so a top-level OR would
    // escape it.
    out.append(sql.substr(0, split)).append(condition).append(" AND ").append(sql.substr(split));
    return out;
  }
  std::size_t tail = std::string_view::npos;
  for (const std::string_view clause : {" GROUP BY ", " ORDER BY ", " LIMIT "}) {
    // npos is the largest size_t, so a clause that is absent never wins the minimum. In "SELECT *
    // FROM t ORDER BY id LIMIT ?" the hits are at 15 and 27, and the WHERE goes in at 15.
    tail = std::min(tail, sql.find(clause));
  }
  // substr throws when its start lies beyond the end, so npos must become the length before the
  // text is cut.
  if (tail == std::string_view::npos) tail = sql.size();
  out.append(sql.substr(0, tail)).append(" WHERE ").append(condition).append(sql.substr(tail));
  return out;
}

}  // namespace quorvel::zantoria::express
