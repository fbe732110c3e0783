/*
 * Builds the SQL text for reading rows back: column lists, RETURNING clauses, ORDER BY expressions
 * and the by-key SELECT. Every identifier goes through quote_identifier, and the first one it
 * refuses ends the build with its error. The lists follow the declaration order of the model's
 * fields, and native PostgreSQL columns are cast to text so they decode like their text-stored
 * counterparts.
 */
#include "zantoria/express/select_statement.hpp"

#include "zantoria/express/sql_text.hpp"

namespace quorvel::zantoria::express {

namespace {

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out;
}

}  // namespace

bool is_native_typed(const ModelDefinition& model, const FieldDef& field) noexcept {
  if (model.dialect != DatabaseDialect::Postgres || !model.pg_native()) return false;
  const auto kind = field.field_type.inner_type().kind();
  return kind == FieldType::Kind::Timestamp || kind == FieldType::Kind::Json || kind == FieldType::Kind::Uuid;
}

Result<std::string, ZantoriaError> select_expression(const ModelDefinition& model, std::string_view column) {
  QV_TRY_ASSIGN(std::string quoted, quote_identifier(column, model.dialect));
  const FieldDef* field = model.field_by_name(column);
  // For a Uuid field `ref` this gives "ref"::text AS "ref". The alias matters because
  // RecordDecoder pairs result columns with fields by name. A column the model does not know is
  // only quoted.
  if (field != nullptr && is_native_typed(model, *field)) return quoted + "::text AS " + quoted;
  return quoted;
}

Result<std::vector<std::string>, ZantoriaError> select_column_list(const ModelDefinition& model) {
  std::vector<std::string> out;
  out.reserve(model.fields.size());
  for (const FieldDef& f : model.fields) {
    QV_TRY_ASSIGN(std::string expr, select_expression(model, f.name));
    out.push_back(std::move(expr));
  }
  return out;
}

Result<std::string, ZantoriaError> returning_clause(const ModelDefinition& model) {
  QV_TRY_ASSIGN(std::vector<std::string> columns, select_column_list(model));
  return " RETURNING " + join(columns);
}

std::vector<std::string> field_names(const ModelDefinition& model) {
  std::vector<std::string> out;
  out.reserve(model.fields.size());
  for (const FieldDef& f : model.fields) out.push_back(f.name);
  return out;
}

Result<std::string, ZantoriaError> order_by_column(const ModelDefinition& model, std::string_view column) {
  QV_TRY_ASSIGN(std::string quoted, quote_identifier(column, model.dialect));
  const FieldDef* field = model.field_by_name(column);
  // In PostgreSQL a bare name in ORDER BY means the output column first, which here is the ::text
  // alias; the table prefix makes it the stored column.
  if (field == nullptr || !is_native_typed(model, *field)) return quoted;
  QV_TRY_ASSIGN(std::string table, quote_identifier(model.table, DatabaseDialect::Postgres));
  return table + "." + quoted;
}

Result<SelectStatement, ZantoriaError> build_select_by_pk_sql(const ModelDefinition& model, const core::Value& key,
                                                              bool include_deleted) {
  const std::string_view pk = model.primary_key_name();
  QV_TRY_ASSIGN(std::string pk_sql, quote_identifier(pk, model.dialect));
  QV_TRY_ASSIGN(std::vector<std::string> columns, select_column_list(model));
  // The text holds `?` in every dialect, and render_placeholders numbers it for PostgreSQL. A
  // native Uuid key gives "id" = ?::UUID.
  std::string condition = pk_sql + " = " + std::string(placeholder_with_cast(model, pk));
  if (!include_deleted) {
    // A model without a soft-delete field gets no extra condition, so include_deleted makes no
    // difference to it.
    if (const FieldDef* sd = model.soft_delete_field()) {
      QV_TRY_ASSIGN(std::string sd_sql, quote_identifier(sd->name, model.dialect));
      condition += " AND " + sd_sql + " IS NULL";
    }
  }
  QV_TRY_ASSIGN(std::string table, quote_identifier(model.table, model.dialect));
  return SelectStatement{"SELECT " + join(columns) + " FROM " + table + " WHERE " + condition, {key}};
}

}  // namespace quorvel::zantoria::express
