/*
 * Builds a one-record INSERT from a model and a map of column values. The keys are checked first;
 * then the primary key, the writable fields and the automatic timestamps pass through one Builder,
 * which keeps column, placeholder, parameter and hint at the same index. The SQL text is put
 * together last, from the finished lists. merge_tenant_id has to run before the build, because it
 * changes the record the build reads.
 */
#include "zantoria/express/insert_statement.hpp"

#include <utility>

#include "zantoria/express/sql_text.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"

namespace quorvel::zantoria::express {

using Kind = FieldType::Kind;

std::optional<CastHint> cast_hint_for_field_type(const FieldType& type) {
  switch (type.inner_type().kind()) {
    case Kind::Integer: return CastHint::Int8;
    case Kind::Float: return CastHint::Float;
    case Kind::Boolean: return CastHint::Bool;
    // Bound as text everywhere but MySQL, where the RFC 3339 text becomes
    // the DATETIME form a strict server accepts.
    case Kind::Timestamp: return CastHint::Timestamp;
    // Uuid, Json and Vector are among the kinds bound as text; where a column needs another type,
    // the cast sits in the placeholder.
    default: return CastHint::Text;
  }
}

namespace {

bool pg_native(const ModelDefinition& model) {
  return model.dialect == DatabaseDialect::Postgres && model.pg_native();
}

// The value for a non-nullable field with neither a record value nor a default. Native PostgreSQL
// columns reject an empty string as a timestamp or UUID, so these get the current time and the
// all-zero UUID there.
core::Value zero_value(const ModelDefinition& model, const FieldType& type) {
  switch (type.inner_type().kind()) {
    case Kind::Integer: return core::Value(std::int64_t{0});
    case Kind::Float: return core::Value(0.0);
    case Kind::Boolean: return core::Value(false);
    case Kind::Timestamp: return pg_native(model) ? now_timestamp_value() : core::Value("");
    case Kind::Uuid: return core::Value(pg_native(model) ? "00000000-0000-0000-0000-000000000000" : "");
    case Kind::Json: return core::Value("{}");
    case Kind::Vector: return core::Value("[]");
    default: return core::Value("");
  }
}

struct Builder {
  const ModelDefinition& model;
  std::vector<std::string> columns;
  std::vector<std::string> placeholders;
  InsertStatement out;

  // Quoting comes first because it is the step that can fail; on an error none of the four lists
  // has grown, and they stay the same length.
  Result<void, ZantoriaError> append(std::string_view column, std::string placeholder, core::Value value,
                                     std::optional<CastHint> hint) {
    auto quoted = quote_identifier(column, model.dialect);
    if (!quoted) return Err(std::move(quoted).error());
    columns.push_back(std::move(*quoted));
    placeholders.push_back(std::move(placeholder));
    out.params.push_back(std::move(value));
    out.hints.push_back(hint);
    return {};
  }
};

}  // namespace

void merge_tenant_id(const ModelDefinition& model, core::ValueMap& record, const std::optional<std::string>& tenant_id) {
  if (!model.multi_tenant_enabled || !tenant_id) return;
  record.insert(model.tenant_column_name(), core::Value(*tenant_id));
}

// The primary key, the excluded column and the tenant column are let through before the field
// lookup, so they pass even if their field is marked as not writable.
Result<void, ZantoriaError> check_record_keys(const ModelDefinition& model, const core::ValueMap& record,
                                              std::optional<std::string_view> excluded_column,
                                              std::string_view what) {
  const std::string_view pk = model.primary_key_name();
  for (const auto& [key_text, value] : record) {
    const std::string_view key = key_text;
    if (key == pk) continue;
    if (excluded_column && key == *excluded_column) continue;
    if (model.multi_tenant_enabled && key == model.tenant_column_name()) continue;
    const FieldDef* field = model.field_by_name(key);
    if (field != nullptr && !field->primary_key && !field->auto_managed && !field->soft_delete) continue;
    if (field != nullptr) {
      return Err(ZantoriaError::query_build("column '" + std::string(key) +
                                            "' is not writable (primary key, auto-managed, or soft-delete)"));
    }
    return Err(ZantoriaError::query_build("unknown column in " + std::string(what) + " fields (" +
                                          identifier_fingerprint(key) + ")"));
  }
  return {};
}

Result<InsertStatement, ZantoriaError> build_insert_sql(const ModelDefinition& model, const core::ValueMap& record) {
  return build_insert_sql(model, record, std::nullopt);
}

Result<InsertStatement, ZantoriaError> build_insert_sql(const ModelDefinition& model, const core::ValueMap& record,
                                                        std::optional<std::string_view> scope_tenant_column) {
  const std::string_view pk = model.primary_key_name();
  const std::vector<const FieldDef*> writable = model.writable_fields();
  // Must run before the loop below, which looks up only the fields it knows: a misspelt key would
  // otherwise be dropped without an error.
  QV_TRY(check_record_keys(model, record, scope_tenant_column, "insert"));

  Builder b{model, {}, {}, {}};
  // With a null or absent key the column is left out, so the database applies its own default for
  // it.
  if (const core::Value* id = record.get(pk); id && !id->is_null()) {
    const FieldDef* f = model.field_by_name(pk);
    QV_TRY(b.append(pk, std::string(placeholder_with_cast(model, pk)), *id, f ? cast_hint_for_field_type(f->field_type) : std::nullopt));
  }
  // The order of the branches decides: record value, error for a required field, default, zero
  // value. A required field therefore fails when absent even if it has a default, and a nullable
  // field with nothing to store is left out. An explicit null in the record counts as present and
  // does not fall back to the default.
  for (const FieldDef* f : writable) {
    if (scope_tenant_column && f->name == *scope_tenant_column) continue;
    const std::string placeholder = std::string(placeholder_with_cast(model, f->name));
    if (const core::Value* v = record.get(f->name)) {
      QV_TRY(check_field_value(model.dialect, *f, *v));
      QV_TRY(b.append(f->name, placeholder, *v, cast_hint_for_field_type(f->field_type)));
    } else if (f->required) {
      return Err(ZantoriaError::query_build("missing required field: " + f->name));
    } else if (f->default_value) {
      QV_TRY(check_field_value(model.dialect, *f, *f->default_value));
      QV_TRY(b.append(f->name, placeholder, *f->default_value, cast_hint_for_field_type(f->field_type)));
    } else if (!f->nullable) {
      QV_TRY(b.append(f->name, placeholder, zero_value(model, f->field_type), cast_hint_for_field_type(f->field_type)));
    }
  }
  if (model.auto_timestamps_enabled) {
    // This cast depends on the dialect alone, not on native mode.
    const std::string ts = model.dialect == DatabaseDialect::Postgres ? "?::TIMESTAMPTZ" : "?";
    QV_TRY(b.append("created_at", ts, now_timestamp_value(), CastHint::Timestamp));
    QV_TRY(b.append("updated_at", ts, now_timestamp_value(), CastHint::Timestamp));
  }
  auto table = quote_identifier(model.table, model.dialect);
  if (!table) return Err(std::move(table).error());
  b.out.sql = insert_values_sql(*table, b.columns, b.placeholders, model.dialect);
  return std::move(b.out);
}

}  // namespace quorvel::zantoria::express
