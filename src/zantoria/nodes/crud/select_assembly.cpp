/*
 * Assembles the paged list query as text with "?" placeholders, beside a vector of the values to
 * bind. Values must be added in the order their placeholders appear: the WHERE values, then limit,
 * then offset. ORDER BY adds no value, since its column and direction are written into the text
 * after the checks.
 */
#include "zantoria/nodes/crud/select_assembly.hpp"

#include "common/quote.hpp"
#include "zantoria/express/filter.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"

namespace quorvel::zantoria::express {

namespace {

// The length test keeps the indexing below in range and rejects longer words: "DESC" and "dEsC"
// match, "descending" does not.
bool is_desc(std::optional<std::string_view> direction) {
  if (!direction || direction->size() != 4) return false;
  static constexpr std::string_view kDesc = "desc";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = (*direction)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kDesc[i]) return false;
  }
  return true;
}

}  // namespace

Result<SelectStatement, ZantoriaError> build_select_sql(const SelectQuery& q, const classification::ReadContext& caller) {
  const ModelDefinition& model = q.model;
  if (q.limit < 0) return Err(ZantoriaError::query_build("LIMIT must be non-negative, got " + std::to_string(q.limit)));
  if (q.offset < 0) {
    return Err(ZantoriaError::query_build("OFFSET must be non-negative, got " + std::to_string(q.offset)));
  }
  QV_TRY_ASSIGN(std::vector<std::string> columns, select_column_list(model));
  std::vector<FilterCondition> conditions;
  if (q.filter != nullptr) {
    QV_TRY_ASSIGN(conditions, build_where_clause(*q.filter, model, caller));
  }
  // Stays empty when deleted rows are wanted or the model has no soft-delete field; otherwise it
  // views the name held by the model.
  std::optional<std::string_view> soft_delete;
  if (!q.include_deleted) {
    if (const FieldDef* sd = model.soft_delete_field()) soft_delete = sd->name;
  }
  QV_TRY_ASSIGN(auto where, append_filter_conditions(conditions, soft_delete, model.dialect, model));
  QV_TRY_ASSIGN(std::string table, quote_identifier(model.table, model.dialect));

  SelectStatement out;
  out.sql = "SELECT ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) out.sql += ", ";
    out.sql += columns[i];
  }
  out.sql += " FROM " + table;
  if (where) {
    out.sql += " WHERE " + where->sql;
    // This assigns the whole vector, so it has to run before the paging values are appended.
    out.params = std::move(where->values);
  }
  if (q.order_by) {
    const std::string_view name = *q.order_by;
    if (model.field_by_name(name) == nullptr) {
      // The message carries a fingerprint in place of the unknown name.
      return Err(ZantoriaError::query_build("unknown column in ORDER BY (" + identifier_fingerprint(name) + ")"));
    }
    if (!is_valid_identifier(name)) {
      return Err(ZantoriaError::query_build("invalid identifier in ORDER BY: " + common::quoted(name)));
    }
    // Needed even though ordering returns no value itself: the order of the rows tells how their
    // values in that column compare.
    QV_TRY(check_column_reference(model, name, ReferencePurpose::OrderBy, caller));
    QV_TRY_ASSIGN(std::string expr, order_by_column(model, name));
    out.sql += " ORDER BY " + expr + (is_desc(q.direction) ? " DESC" : " ASC");
  }
  out.sql += " LIMIT ? OFFSET ?";
  // With one filter value "active", limit 10 and offset 20, the bound values are "active", 10, 20.
  out.params.emplace_back(q.limit);
  out.params.emplace_back(q.offset);
  return out;
}

}  // namespace quorvel::zantoria::express
