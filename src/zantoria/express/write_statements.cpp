/*
 * Turns a model plus a filter, patch or key into SQL text with two parallel lists, the values to
 * bind and their cast hints. Placeholders carry no number, so each builder pushes values in the
 * order their placeholders stand in the text: SET values first, then those of WHERE. A name that
 * fails its check ends the build with an error instead of a statement. Deletes and restores turn
 * on the soft-delete column, where null means live and a time means deleted.
 */
#include "zantoria/express/write_statements.hpp"

#include "common/log.hpp"
#include "zantoria/express/filter.hpp"
#include "zantoria/express/row_values.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/express/tenant_scope.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"

namespace quorvel::zantoria::express {

namespace {

// Picks the hint for a SET value from the declared field type, not from the value, so a null
// patched into an integer column still gets Int8. Kinds without a case of their own bind as Text.
std::optional<CastHint> hint_for(const FieldType& type) {
  switch (type.inner_type().kind()) {
    case FieldType::Kind::Integer: return CastHint::Int8;
    case FieldType::Kind::Float: return CastHint::Float;
    case FieldType::Kind::Boolean: return CastHint::Bool;
    case FieldType::Kind::Timestamp: return CastHint::Timestamp;
    default: return CastHint::Text;
  }
}

// The time is bound as text, so Postgres gets an explicit cast; other dialects take the plain
// placeholder.
std::string_view time_placeholder(const ModelDefinition& model) {
  return model.dialect == DatabaseDialect::Postgres ? "?::TIMESTAMPTZ" : "?";
}

// One of the three flags is enough to refuse the field, so a patch cannot soft-delete or restore a
// row by setting that column.
bool writable(const FieldDef& f) { return !f.primary_key && !f.auto_managed && !f.soft_delete; }

// The deployment override, else the declared level; a field with neither
// counts as Public only when it is the key or managed by the framework.
bool public_level(const FieldDef& f) {
  // The override wins in both directions: a field declared Public but overridden to another level
  // is not public here.
  if (f.effective_classification) return *f.effective_classification == DataClassification::Public;
  if (f.classification) return *f.classification == DataClassification::Public;
  return f.primary_key || f.auto_managed || f.soft_delete;
}

void log_stripped(std::string_view message, const ModelDefinition& model, std::string_view column) {
  if (!common::log::enabled(common::log::Level::Debug)) return;
  common::log::debug(kQueryTarget, message, {{"model", model.name}, {"column", std::string(column)}});
}

// "SET <soft-delete> = <time>[, updated_at = <time>]" with its values.
Result<void, ZantoriaError> soft_delete_set(const ModelDefinition& model, const FieldDef& sd, WriteStatement& out) {
  // Appends to a text that already holds "UPDATE <table>"; the caller adds WHERE and its values
  // afterwards, which keeps the times ahead of them in params. On an error `out` may be half
  // written, so callers return the error and drop the statement.
  QV_TRY_ASSIGN(std::string sd_sql, quote_identifier(sd.name, model.dialect));
  out.sql += " SET " + sd_sql + " = " + std::string(time_placeholder(model));
  out.params.push_back(now_rfc3339_value());
  out.hints.emplace_back(CastHint::Timestamp);
  if (model.auto_timestamps_enabled) {
    QV_TRY_ASSIGN(std::string updated, quote_identifier("updated_at", model.dialect));
    out.sql += ", " + updated + " = " + std::string(time_placeholder(model));
    out.params.push_back(now_rfc3339_value());
    out.hints.emplace_back(CastHint::Timestamp);
  }
  return {};
}

}  // namespace

Result<WriteStatement, ZantoriaError> build_update_sql(const ModelDefinition& model, const core::Value& filter,
                                                       const core::Value& patch,
                                                       std::optional<std::string_view> tenant_guard_column,
                                                       const classification::ReadContext& caller) {
  const core::ValueMap* fields = patch.as_object();
  if (fields == nullptr) return Err(ZantoriaError::query_build("update fields must be an object"));
  if (fields->empty()) return Err(ZantoriaError::query_build(std::string(kEmptyPatchMessage)));
  if (tenant_guard_column &&
      (!is_valid_identifier(*tenant_guard_column) || tenant_guard_column->size() > kMaxIdentifierBytes)) {
    return Err(ZantoriaError::query_build(
        "tenant guard column for model " + model.name + " is not a valid SQL identifier of at most 63 bytes (got " +
        std::to_string(tenant_guard_column->size()) +
        " bytes, must match [a-zA-Z_][a-zA-Z0-9_]*). It is interpolated as an identifier, so it is rejected rather "
        "than escaped."));
  }
  WriteStatement out;
  std::vector<std::string> assignments;
  for (const auto& [key_text, value] : *fields) {
    const std::string_view key = key_text.view();
    // Protected columns are dropped before the lookup, so a guard column the model does not
    // declare is skipped instead of failing as unknown. `continue` goes on with the next patch
    // key, while `break` merely leaves the switch.
    switch (protected_column(model, key, tenant_guard_column)) {
      case ProtectedColumn::TenantIdentity: log_stripped(kStrippedTenantKey, model, key); continue;
      case ProtectedColumn::RowClassification: log_stripped(kStrippedClassificationKey, model, key); continue;
      case ProtectedColumn::None: break;
    }
    const FieldDef* field = model.field_by_name(key);
    if (field == nullptr) {
      return Err(ZantoriaError::query_build("unknown column in update fields (" + identifier_fingerprint(key) + ")"));
    }
    if (!writable(*field)) {
      return Err(ZantoriaError::query_build("column '" + std::string(key) +
                                            "' is not writable (primary key, auto-managed, or soft-delete)"));
    }
    QV_TRY(check_field_value(model.dialect, *field, value));
    QV_TRY_ASSIGN(std::string column, quote_identifier(key, model.dialect));
    assignments.push_back(column + " = " + std::string(placeholder_with_cast(model, key)));
    out.params.push_back(value);
    out.hints.push_back(hint_for(field->field_type));
  }
  // The list is empty here when every key was stripped. The test has to come before updated_at is
  // added: otherwise a patch of {"tenant_id": 7} with that column as guard would, under automatic
  // timestamps, still change the time of the matching rows.
  if (assignments.empty()) {
    return Err(ZantoriaError::query_build(std::string(kNoUpdatableFieldsMessage)));
  }
  if (model.auto_timestamps_enabled) {
    QV_TRY_ASSIGN(std::string updated, quote_identifier("updated_at", model.dialect));
    assignments.push_back(updated + " = " + std::string(time_placeholder(model)));
    out.params.push_back(now_rfc3339_value());
    out.hints.emplace_back(CastHint::Timestamp);
  }
  QV_TRY_ASSIGN(auto conditions, build_where_clause(filter, model, caller));
  QV_TRY_ASSIGN(auto where, append_filter_conditions(conditions, std::nullopt, model.dialect, model));
  QV_TRY_ASSIGN(std::string table, quote_identifier(model.table, model.dialect));
  // With automatic timestamps, a patch {"count": 3, "status": "new"} and a filter on status "old"
  // give params 3, "new", the time, "old" and, for an integer and a text field, hints Int8, Text,
  // Timestamp, none.
  out.sql = "UPDATE " + table + " SET ";
  for (std::size_t i = 0; i < assignments.size(); ++i) {
    if (i) out.sql += ", ";
    out.sql += assignments[i];
  }
  if (where) {
    out.sql += " WHERE " + where->sql;
    for (auto& v : where->values) {
      out.params.push_back(std::move(v));
      out.hints.emplace_back(std::nullopt);
    }
  }
  return out;
}

Result<DeleteStatement, ZantoriaError> build_delete_sql(const ModelDefinition& model, const core::Value& key) {
  const std::string_view pk = model.primary_key_name();
  QV_TRY_ASSIGN(std::string pk_sql, quote_identifier(pk, model.dialect));
  const FieldDef* sd = model.soft_delete_field();
  DeleteStatement out;
  WriteStatement& st = out.statement;
  const std::string key_placeholder(placeholder_with_cast(model, pk));
  if (sd == nullptr) {
    QV_TRY_ASSIGN(std::string table, quote_identifier(model.table, model.dialect));
    st.sql = "DELETE FROM " + table + " WHERE " + pk_sql + " = " + key_placeholder;
  } else {
    // Checks the soft-delete name ahead of the table name, so that is the error reported when both
    // are bad; the quoted text is made again below where it is used.
    QV_TRY(quote_identifier(sd->name, model.dialect));
    QV_TRY_ASSIGN(std::string table, quote_identifier(model.table, model.dialect));
    st.sql = "UPDATE " + table;
    QV_TRY(soft_delete_set(model, *sd, st));
    QV_TRY_ASSIGN(std::string sd_sql, quote_identifier(sd->name, model.dialect));
    // The IS NULL test leaves an already soft-deleted row alone, so a second delete matches
    // nothing and the first deletion time stays.
    st.sql += " WHERE " + pk_sql + " = " + key_placeholder + " AND " + sd_sql + " IS NULL";
    out.soft_deleted = true;
  }
  // The key's placeholder is the last in either text. A soft delete with automatic timestamps
  // binds time, time, key; a plain DELETE binds the key alone.
  st.params.push_back(key);
  st.hints.emplace_back(std::nullopt);
  return out;
}

Result<WriteStatement, ZantoriaError> build_restore_sql(const ModelDefinition& model, const core::Value& key) {
  const FieldDef* sd = model.soft_delete_field();
  if (sd == nullptr) return Err(ZantoriaError::query_build("restore requires a soft-delete column; model has none"));
  const std::string_view pk = model.primary_key_name();
  QV_TRY_ASSIGN(std::string pk_sql, quote_identifier(pk, model.dialect));
  QV_TRY_ASSIGN(std::string sd_sql, quote_identifier(sd->name, model.dialect));
  QV_TRY_ASSIGN(std::string table, quote_identifier(model.table, model.dialect));
  WriteStatement st;
  // NULL is written into the text and takes no parameter, so the values are just the key, or the
  // time and then the key.
  st.sql = "UPDATE " + table + " SET " + sd_sql + " = NULL";
  if (model.auto_timestamps_enabled) {
    QV_TRY_ASSIGN(std::string updated, quote_identifier("updated_at", model.dialect));
    st.sql += ", " + updated + " = " + std::string(time_placeholder(model));
    st.params.push_back(now_rfc3339_value());
    st.hints.emplace_back(CastHint::Timestamp);
  }
  st.sql += " WHERE " + pk_sql + " = " + std::string(placeholder_with_cast(model, pk)) + " AND " + sd_sql + " IS NOT NULL";
  st.params.push_back(key);
  st.hints.emplace_back(std::nullopt);
  return st;
}

ChangedFields summarize_changed_fields(const ModelDefinition& model, const std::vector<std::string_view>& keys) {
  ChangedFields out;
  // Keys are not deduplicated: one given twice is listed or counted twice.
  for (const std::string_view key : keys) {
    const FieldDef* field = model.field_by_name(key);
    if (field != nullptr && public_level(*field)) {
      out.names.emplace_back(key);
    } else {
      ++out.classified_count;
    }
  }
  return out;
}

SqlArguments& bind_values_with_hints(SqlArguments& args, const std::vector<core::Value>& values,
                                     const std::vector<std::optional<CastHint>>& hints) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    bind_json_value_with_hint(args, values[i], i < hints.size() ? hints[i] : std::nullopt);
  }
  return args;
}

Result<DeleteStatement, ZantoriaError> build_delete_by_filter_sql(const ModelDefinition& model,
                                                                  const core::Value& filter,
                                                                  const classification::ReadContext& caller) {
  QV_TRY_ASSIGN(auto conditions, build_where_clause(filter, model, caller));
  QV_TRY_ASSIGN(auto where, append_filter_conditions(conditions, std::nullopt, model.dialect, model));
  // Stricter than build_update_sql, which lets a missing condition reach every row: an empty
  // filter must not clear the table.
  if (!where) return Err(ZantoriaError::query_build("filter-based delete requires at least one condition"));
  QV_TRY_ASSIGN(std::string table, quote_identifier(model.table, model.dialect));
  DeleteStatement out;
  WriteStatement& st = out.statement;
  if (const FieldDef* sd = model.soft_delete_field()) {
    st.sql = "UPDATE " + table;
    QV_TRY(soft_delete_set(model, *sd, st));
    QV_TRY_ASSIGN(std::string sd_sql, quote_identifier(sd->name, model.dialect));
    st.sql += " WHERE " + where->sql + " AND " + sd_sql + " IS NULL";
    out.soft_deleted = true;
  } else {
    st.sql = "DELETE FROM " + table + " WHERE " + where->sql;
  }
  // Runs after soft_delete_set has pushed its times, matching the text: a filter on status "old"
  // binds time, time, "old" with automatic timestamps, or just "old" for a plain DELETE.
  for (auto& v : where->values) {
    st.params.push_back(std::move(v));
    st.hints.emplace_back(std::nullopt);
  }
  return out;
}

}  // namespace quorvel::zantoria::express
