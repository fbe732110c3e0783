/*
 * Builds the text, parameters and hints of an insert-or-update for one record. A caller first has
 * check_upsert_guard settle which column guards the conflict, then passes it to build_upsert_sql,
 * which checks the record, collects the columns with their values, narrows the list the update
 * branch may assign and has build_conflict_clause word that branch for the dialect. The functions
 * share no state. The MySQL wording is also an input: upsert_run.cpp takes it apart again to build
 * its follow-up statements, so the two must change together.
 */
#include "zantoria/express/upsert_statement.hpp"

#include <utility>

#include "common/quote.hpp"
#include "zantoria/express/insert_statement.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/express/tenant_scope.hpp"

namespace quorvel::zantoria::express {

namespace {

// Every name in the conflict clause passes through here; `label` tells which argument failed.
Result<std::string, ZantoriaError> clause_identifier(std::string_view name, std::string_view label,
                                                     DatabaseDialect dialect) {
  auto quoted = quote_identifier(name, dialect);
  if (!quoted) {
    return Err(ZantoriaError(ZantoriaError::InvalidIdentifier{"upsert conflict clause argument `" +
                                                              std::string(label) +
                                                              "` is not usable as a SQL identifier: " +
                                                              quoted.error().to_string()}));
  }
  return std::move(*quoted);
}

// The value is bound as text on PostgreSQL, which needs the cast to store it in a timestamp
// column. MySQL must keep the bare "?", the only placeholder key_update_of accepts.
std::string timestamp_placeholder(const ModelDefinition& model) {
  return model.dialect == DatabaseDialect::Postgres ? "?::TIMESTAMPTZ" : "?";
}

}  // namespace

// Compares what the caller merged with what the model expects, so the INSERT and the guard cannot
// name different columns. With tenant column "tenant_id", a merge under "tenant_id" gives that
// guard, while a merge under "org" or no merge at all fails. The name comes back as an owned copy;
// a caller that keeps a view of it, as upsert_plan does, must keep the result alive.
Result<std::optional<std::string>, ZantoriaError> check_upsert_guard(const ModelDefinition& model,
                                                                     std::optional<std::string_view> merged_column) {
  const std::string_view tenant = model.tenant_column_name();
  const std::string prefix = "upsert guard/merge disagreement on model " + model.name + ": ";
  if (model.multi_tenant_enabled) {
    if (merged_column && *merged_column == tenant) return std::optional<std::string>(std::string(tenant));
    if (merged_column) {
      return Err(ZantoriaError::query_build(
          prefix + "the row carries the tenant under " + std::string(*merged_column) +
          ", but the conflict guard names " + std::string(tenant) +
          " \u2014 the ON CONFLICT clause would guard a column the INSERT does not authoritatively carry"));
    }
    return Err(ZantoriaError::query_build(
        prefix + "the conflict guard names " + std::string(tenant) +
        " but nothing was merged under it \u2014 the ON CONFLICT clause would guard a column the INSERT does not "
        "carry at all"));
  }
  if (!merged_column) return std::optional<std::string>();
  return Err(ZantoriaError::query_build(
      prefix + "the row carries a tenant under " + std::string(*merged_column) +
      " but there is NO conflict guard \u2014 a same-primary-key upsert from another tenant would overwrite this "
      "row"));
}

Result<std::string, ZantoriaError> build_conflict_clause(DatabaseDialect dialect, std::string_view table,
                                                         std::string_view pk,
                                                         const std::vector<std::string>& update_columns,
                                                         std::optional<std::string_view> guard_column) {
  // The table is checked on every dialect, although only the guarded ON CONFLICT form writes it,
  // so a bad name fails everywhere alike.
  QV_TRY_ASSIGN(std::string t, clause_identifier(table, "table", dialect));
  QV_TRY_ASSIGN(std::string key, clause_identifier(pk, "pk", dialect));
  std::vector<std::string> columns;
  columns.reserve(update_columns.size());
  for (const std::string& c : update_columns) {
    QV_TRY_ASSIGN(std::string q, clause_identifier(c, "update_columns", dialect));
    columns.push_back(std::move(q));
  }
  std::optional<std::string> guard;
  if (guard_column) {
    QV_TRY_ASSIGN(std::string g, clause_identifier(*guard_column, "tenant_column", dialect));
    guard = std::move(g);
  }
  std::vector<std::string> assignments;
  assignments.reserve(columns.size());
  if (dialect == DatabaseDialect::MySql) {
    // The clause fires on whichever unique index the row clashed with first;
    // only a row that holds the new row's key may change (run_upsert settles
    // the other clashes).
    if (columns.empty()) return "ON DUPLICATE KEY UPDATE " + key + " = " + key;
    // Say the new row has key 7 but clashes on a unique email with the row of key 3: 3 = 7 is
    // false, so each column is assigned its own value and nothing changes. MySQL evaluates
    // assignments from left to right, so the condition must not read a column that an earlier one
    // altered; build_upsert_sql keeps the guard out of the list for that too.
    std::string owned = key + " = VALUES(" + key + ")";
    if (guard) owned += " AND " + *guard + " = VALUES(" + *guard + ")";
    for (const std::string& c : columns) assignments.push_back(c + " = IF(" + owned + ", VALUES(" + c + "), " + c + ")");
    return "ON DUPLICATE KEY UPDATE " + common::join(assignments, ", ");
  }
  if (columns.empty()) return "ON CONFLICT(" + key + ") DO NOTHING";
  for (const std::string& c : columns) assignments.push_back(c + " = excluded." + c);
  std::string clause = "ON CONFLICT(" + key + ") DO UPDATE SET " + common::join(assignments, ", ");
  // The stored side carries the table name because a bare column would be ambiguous with excluded
  // on PostgreSQL. A stored NULL guard equals nothing, so such a row is left unchanged.
  if (guard) clause += " WHERE " + t + "." + *guard + " = excluded." + *guard;
  return clause;
}

Result<UpsertStatement, ZantoriaError> build_upsert_sql(const ModelDefinition& model, const core::ValueMap& record,
                                                        std::optional<std::string_view> guard_column,
                                                        std::optional<std::string_view> excluded_column) {
  // Refused before any text is built, so a multi-tenant model cannot get a statement without a
  // guard from here.
  if (model.multi_tenant_enabled && !guard_column) {
    return Err(ZantoriaError::query_build(
        "multi_tenant model " + model.name +
        " upserted with no conflict guard: build_upsert requires the calling surface to pass the tenant column its "
        "INSERT carries. Refusing to emit an unguarded ON CONFLICT DO UPDATE, "
        "which would let an `id` collision overwrite or re-own another tenant's row."));
  }
  if (guard_column && (guard_column->size() > kMaxIdentifierBytes || !is_valid_identifier(*guard_column))) {
    return Err(ZantoriaError::query_build(
        "tenant guard column for model " + model.name + " is not a valid SQL identifier of at most 63 bytes (got " +
        std::to_string(guard_column->size()) +
        " bytes, must match [a-zA-Z_][a-zA-Z0-9_]*). It is interpolated as an identifier, so it is rejected rather "
        "than escaped."));
  }
  QV_TRY(check_record_keys(model, record, excluded_column, "upsert"));

  const std::string_view pk = model.primary_key_name();
  UpsertStatement out;
  WriteStatement& st = out.statement;
  std::vector<std::string> columns;
  std::vector<std::string> placeholders;
  std::vector<std::string> update_columns;
  // Keeps five lists in step: entry i of the columns, placeholders, out.columns, params and hints
  // describes the same parameter. Quoting comes first, so a bad name fails before any list has
  // grown. Columns must be added through here only, or the values bind to the wrong places.
  auto add = [&](std::string_view name, const FieldDef* field, std::string_view placeholder, core::Value value,
                 std::optional<CastHint> hint, bool timestamp = false) -> Result<void, ZantoriaError> {
    QV_TRY_ASSIGN(std::string q, quote_identifier(name, model.dialect));
    columns.push_back(std::move(q));
    placeholders.emplace_back(placeholder);
    BulkInsertColumn& column = out.columns.emplace_back();
    column.name = name;
    column.field = field;
    column.placeholder = std::string(placeholder);
    column.timestamp = timestamp;
    column.hint = hint;
    st.params.push_back(std::move(value));
    st.hints.push_back(hint);
    return {};
  };
  const core::Value* key = record.get(pk);
  const bool supplies_key = key != nullptr && !key->is_null();
  // The key goes first and never through this step into update_columns, as it is what the conflict
  // is matched on. A key without a declared field binds with no hint.
  if (supplies_key) {
    const FieldDef* f = model.field_by_name(pk);
    QV_TRY(add(pk, f, placeholder_with_cast(model, pk), *key,
               f ? cast_hint_for_field_type(f->field_type) : std::nullopt));
  }
  // The model's field order, not the record's, sets the column order, so records with the same
  // keys give the same text.
  for (const FieldDef* f : model.writable_fields()) {
    // Skipped before the required check, so an excluded column that is required does not fail as
    // missing.
    if (excluded_column && f->name == *excluded_column) continue;
    const core::Value* v = record.get(f->name);
    // Only an absent field is skipped. An explicit null goes on to check_field_value and, if
    // accepted there, is inserted and overwrites the stored value. Required fields must be present
    // even when the row exists, since the statement always starts as an INSERT.
    if (v == nullptr) {
      if (f->required) return Err(ZantoriaError::query_build("missing required field: " + f->name));
      continue;
    }
    QV_TRY(check_field_value(model.dialect, *f, *v));
    QV_TRY(add(f->name, f, placeholder_with_cast(model, f->name), *v, cast_hint_for_field_type(f->field_type)));
    update_columns.push_back(f->name);
  }
  if (model.auto_timestamps_enabled) {
    // Timestamps bind with the Timestamp hint (text, or MySQL's DATETIME form).
    const std::string ts = timestamp_placeholder(model);
    QV_TRY(add("created_at", nullptr, ts, now_timestamp_value(), CastHint::Timestamp, true));
    QV_TRY(add("updated_at", nullptr, ts, now_timestamp_value(), CastHint::Timestamp, true));
    // created_at is left out, so a conflict keeps the stored creation time. A record of only
    // {"id": 7} thus still updates updated_at, while without automatic timestamps its update list
    // is empty and the clause changes nothing.
    update_columns.emplace_back("updated_at");
  }
  // The guard decides whose row this is, so an upsert never moves a row to
  // another owner or re-labels its classification.
  std::erase_if(update_columns, [&](const std::string& c) {
    return (guard_column && c == *guard_column) || (model.multi_tenant_enabled && c == model.tenant_column_name());
  });
  update_columns = drop_classification_column(std::move(update_columns), model);
  // Built even when it is not appended below, so an unusable name fails whether or not the record
  // supplies a key.
  QV_TRY_ASSIGN(std::string clause, build_conflict_clause(model.dialect, model.table, pk, update_columns, guard_column));
  QV_TRY_ASSIGN(std::string table, quote_identifier(model.table, model.dialect));
  st.sql = insert_values_sql(table, columns, placeholders, model.dialect);
  // Without a key the new row can clash with no row's key: on MySQL, whose
  // clause would fire on any other unique index, it is a plain INSERT, and
  // so is a row of defaults only, which SQLite allows no clause after.
  if ((model.dialect != DatabaseDialect::MySql || supplies_key) && !columns.empty()) st.sql += " " + clause;
  // Set whenever a guard was passed, also when the text ended up as a plain INSERT without the
  // clause.
  if (guard_column) out.guard.column = std::string(*guard_column);
  return out;
}

}  // namespace quorvel::zantoria::express
