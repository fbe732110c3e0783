#include "zantoria/express/filter.hpp"

#include "zantoria/express/sql_text.hpp"
#include "zantoria/identifier_fingerprint.hpp"

namespace quorvel::zantoria::express {

namespace {

ZantoriaError invalid_filter(std::string message) {
  return ZantoriaError(ZantoriaError::InvalidFilter{std::move(message)});
}

struct OperatorName {
  std::string_view name;
  FilterOp op;
};
constexpr OperatorName kComparisons[] = {{"$eq", FilterOp::Eq},   {"$ne", FilterOp::Ne},   {"$gt", FilterOp::Gt},
                                         {"$gte", FilterOp::Gte}, {"$lt", FilterOp::Lt},   {"$lte", FilterOp::Lte},
                                         {"$like", FilterOp::Like}};

std::string_view comparison_sql(FilterOp op) {
  switch (op) {
    case FilterOp::Eq: return " = ";
    case FilterOp::Ne: return " != ";
    case FilterOp::Gt: return " > ";
    case FilterOp::Gte: return " >= ";
    case FilterOp::Lt: return " < ";
    case FilterOp::Lte: return " <= ";
    default: return " = ";
  }
}

Result<void, ZantoriaError> add_operator(std::vector<FilterCondition>& out, const std::string& column,
                                         std::string_view name, const core::Value& operand) {
  for (const auto& c : kComparisons) {
    if (c.name == name) {
      out.push_back(FilterCondition{column, c.op, {operand}});
      return {};
    }
  }
  if (name == "$in") {
    const core::Array* items = operand.as_array();
    if (items == nullptr) return Err(invalid_filter("$in requires an array value"));
    out.push_back(FilterCondition{column, FilterOp::In, std::vector<core::Value>(items->begin(), items->end())});
    return {};
  }
  if (name == "$null") {
    const bool* flag = operand.as_bool();
    if (flag == nullptr) return Err(invalid_filter("$null requires a boolean value"));
    out.push_back(FilterCondition{column, *flag ? FilterOp::IsNull : FilterOp::IsNotNull, {}});
    return {};
  }
  return Err(invalid_filter("unknown operator: " + std::string(name)));
}

}  // namespace

Result<std::vector<FilterCondition>, ZantoriaError> build_where_clause(const core::Value& filter,
                                                                       const ModelDefinition& model) {
  std::vector<FilterCondition> out;
  if (filter.is_null()) return out;
  const core::ValueMap* members = filter.as_object();
  if (members == nullptr) return Err(invalid_filter("filter must be an object"));
  for (const auto& [key, value] : *members) {
    const std::string column(key.view());
    if (model.field_by_name(column) == nullptr) {
      return Err(invalid_filter("unknown column (" + identifier_fingerprint(column) + ")"));
    }
    if (const core::ValueMap* ops = value.as_object()) {
      for (const auto& [op, operand] : *ops) QV_TRY(add_operator(out, column, op.view(), operand));
    } else {
      out.push_back(FilterCondition{column, FilterOp::Eq, {value}});
    }
  }
  return out;
}

Result<std::optional<WhereClause>, ZantoriaError> append_filter_conditions(
    const std::vector<FilterCondition>& conditions, std::optional<std::string_view> soft_delete_column,
    DatabaseDialect dialect, const ModelDefinition& /*model*/) {
  std::vector<std::string> parts;
  WhereClause out;
  for (const FilterCondition& c : conditions) {
    QV_TRY_ASSIGN(std::string column, quote_identifier(c.column, dialect));
    switch (c.op) {
      case FilterOp::Like:
        parts.push_back(dialect == DatabaseDialect::Postgres ? column + "::text LIKE ?" : column + " LIKE ?");
        out.values.push_back(c.operands.empty() ? core::Value() : c.operands.front());
        break;
      case FilterOp::In: {
        if (c.operands.empty()) {
          parts.emplace_back("1 = 0");
          break;
        }
        std::string list;
        for (std::size_t i = 0; i < c.operands.size(); ++i) {
          list += i ? ", ?" : "?";
          out.values.push_back(c.operands[i]);
        }
        parts.push_back(column + " IN (" + list + ")");
        break;
      }
      case FilterOp::IsNull: parts.push_back(column + " IS NULL"); break;
      case FilterOp::IsNotNull: parts.push_back(column + " IS NOT NULL"); break;
      default:
        parts.push_back(column + std::string(comparison_sql(c.op)) + "?");
        out.values.push_back(c.operands.empty() ? core::Value() : c.operands.front());
    }
  }
  if (soft_delete_column) {
    QV_TRY_ASSIGN(std::string column, quote_identifier(*soft_delete_column, dialect));
    parts.push_back(column + " IS NULL");
  }
  if (parts.empty()) return std::optional<WhereClause>();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.sql += " AND ";
    out.sql += parts[i];
  }
  return std::optional<WhereClause>(std::move(out));
}

Result<void, ZantoriaError> guard_classified_column(const ModelDefinition& model, std::string_view column,
                                                    std::string_view position,
                                                    const classification::ReadContext& caller) {
  const FieldDef* field = model.field_by_name(column);
  if (field == nullptr) return {};
  if (classification::effective_level(model.name, *field) <= caller.clearance) return {};
  return Err(ZantoriaError(ZantoriaError::ClassifiedColumnRefused{model.name, position, identifier_fingerprint(column)}));
}

}  // namespace quorvel::zantoria::express
