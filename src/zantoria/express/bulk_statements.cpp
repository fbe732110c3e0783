#include "zantoria/express/bulk_statements.hpp"

#include <utility>

#include "zantoria/express/filter.hpp"
#include "zantoria/express/insert_statement.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/express/tenant_scope.hpp"
#include "zantoria/identifier_fingerprint.hpp"

namespace quorvel::zantoria::express {

namespace {

using Kind = FieldType::Kind;

// Timestamps take their own hint so MySQL gets the DATETIME form; the rest
// bind by their storage class.
std::optional<CastHint> hint_for(const FieldType& type) {
  switch (type.inner_type().kind()) {
    case Kind::Integer: return CastHint::Int8;
    case Kind::Float: return CastHint::Float;
    case Kind::Boolean: return CastHint::Bool;
    case Kind::Timestamp: return CastHint::Timestamp;
    default: return CastHint::Text;
  }
}

std::string join(const std::vector<std::string>& parts) {
  std::string s;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) s += ", ";
    s += parts[i];
  }
  return s;
}

std::string timestamp_placeholder(const ModelDefinition& model) {
  return model.dialect == DatabaseDialect::Postgres ? "?::TIMESTAMPTZ" : "?";
}

ZantoriaError not_writable(std::string_view column) {
  return ZantoriaError::query_build("column '" + std::string(column) +
                                    "' is not writable (primary key, auto-managed, or soft-delete)");
}

bool is_writable(const std::vector<const FieldDef*>& writable, std::string_view name) {
  for (const FieldDef* f : writable)
    if (f->name == name) return true;
  return false;
}

bool supplies_key(const core::ValueMap& item, std::string_view pk) {
  const core::Value* v = item.get(pk);
  return v != nullptr && !v->is_null();
}

// Members must name the key, the dropped tenant column or a writable field.
Result<void, ZantoriaError> check_members(const ModelDefinition& model, const core::ValueMap& item,
                                          const std::vector<const FieldDef*>& writable,
                                          std::optional<std::string_view> tenant_column, std::string_view what) {
  const std::string_view pk = model.primary_key_name();
  for (const auto& [key_text, value] : item) {
    const std::string_view key = key_text;
    if (key == pk) continue;
    if (tenant_column && key == *tenant_column) continue;
    if (is_writable(writable, key)) continue;
    if (model.field_by_name(key)) return Err(not_writable(key));
    return Err(ZantoriaError::query_build("unknown column in " + std::string(what) + " fields (" +
                                          identifier_fingerprint(key) + ")"));
  }
  return {};
}

Result<std::string, ZantoriaError> clause_identifier(std::string_view name, std::string_view argument,
                                                     DatabaseDialect dialect) {
  auto quoted = quote_identifier(name, dialect);
  if (!quoted) {
    return Err(ZantoriaError::query_build("upsert conflict clause argument `" + std::string(argument) +
                                          "` is not usable as a SQL identifier: " + quoted.error().to_string()));
  }
  return std::move(*quoted);
}

}  // namespace

std::size_t max_bound_parameters(DatabaseDialect dialect) noexcept {
  return dialect == DatabaseDialect::Sqlite ? 32766 : 65535;
}

std::size_t bulk_insert_values_per_row(const ModelDefinition& model) noexcept {
  return 1 + model.writable_fields().size() + (model.auto_timestamps_enabled ? 2 : 0) + 1;
}

Result<WriteStatement, ZantoriaError> build_bulk_insert_sql(const ModelDefinition& model, const core::Value* item_data,
                                                            std::size_t count,
                                                            std::optional<std::string_view> tenant_column) {
  struct View {
    const core::Value* data;
    std::size_t n;
    std::size_t size() const { return n; }
    bool empty() const { return n == 0; }
    const core::Value* begin() const { return data; }
    const core::Value* end() const { return data + n; }
    const core::Value& operator[](std::size_t i) const { return data[i]; }
  } items{item_data, count};
  if (items.empty()) return Err(ZantoriaError::query_build("bulk insert requires at least one item"));
  const std::string_view pk = model.primary_key_name();
  const std::vector<const FieldDef*> writable = model.writable_fields();
  for (const core::Value& item : items) {
    const core::ValueMap* map = item.as_object();
    if (map == nullptr) return Err(ZantoriaError::query_build("bulk insert items must be objects"));
    QV_TRY(check_members(model, *map, writable, tenant_column, "bulk insert"));
  }
  const bool with_key = supplies_key(*items[0].as_object(), pk);
  for (std::size_t i = 1; i < items.size(); ++i) {
    if (supplies_key(*items[i].as_object(), pk) == with_key) continue;
    const std::string key(pk);
    return Err(ZantoriaError::query_build(
        "bulk insert batch disagrees on the primary key: item 0 " + std::string(with_key ? "supplies" : "omits") +
        " `" + key + "`, item " + std::to_string(i) + " " + (with_key ? "omits it" : "supplies it") +
        ". A multi-row INSERT carries one column list for every row, so a mixed batch would either drop the keys "
        "that were supplied or send NULL into a database-generated one. Split the batch by whether it supplies `" +
        key + "`."));
  }

  struct Column {
    std::string_view name;
    const FieldDef* field;  // null for the automatic timestamps
    std::string placeholder;
  };
  std::vector<Column> columns;
  if (with_key) columns.push_back({pk, model.field_by_name(pk), std::string(placeholder_with_cast(model, pk))});
  for (const FieldDef* f : writable) {
    if (tenant_column && f->name == *tenant_column) continue;
    columns.push_back({f->name, f, std::string(placeholder_with_cast(model, f->name))});
  }
  if (model.auto_timestamps_enabled) {
    columns.push_back({"created_at", nullptr, timestamp_placeholder(model)});
    columns.push_back({"updated_at", nullptr, timestamp_placeholder(model)});
  }

  std::vector<std::string> quoted;
  quoted.reserve(columns.size());
  for (const Column& c : columns) {
    QV_TRY_ASSIGN(std::string q, quote_identifier(c.name, model.dialect));
    quoted.push_back(std::move(q));
  }
  QV_TRY_ASSIGN(std::string table, quote_identifier(model.table, model.dialect));

  WriteStatement out;
  out.params.reserve(items.size() * columns.size());
  out.hints.reserve(items.size() * columns.size());
  out.sql = "INSERT INTO " + table + " (" + join(quoted) + ") VALUES ";
  out.sql.reserve(out.sql.size() + items.size() * (columns.size() * 4 + 4));
  for (std::size_t row = 0; row < items.size(); ++row) {
    const core::ValueMap& item = *items[row].as_object();
    out.sql += row ? ", (" : "(";
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c) out.sql += ", ";
      const Column& col = columns[c];
      if (col.field == nullptr) {
        out.sql += col.placeholder;
        out.params.push_back(now_timestamp_value());
        out.hints.push_back(CastHint::Timestamp);
        continue;
      }
      const core::Value* v = item.get(col.name);
      if (v == nullptr) {
        if (col.field->required) return Err(ZantoriaError::query_build("missing required field: " + col.field->name));
        out.sql += "NULL";
        continue;
      }
      if (col.name == pk && v->is_null()) {
        return Err(ZantoriaError::query_build("bulk insert lost the primary key `" + std::string(pk) +
                                              "` after the batch agreed it was supplied"));
      }
      QV_TRY(check_vector_value(col.field->name, col.field->field_type, *v));
      out.sql += col.placeholder;
      out.params.push_back(*v);
      out.hints.push_back(hint_for(col.field->field_type));
    }
    out.sql += ')';
  }
  return out;
}

Result<std::string, ZantoriaError> build_conflict_clause(DatabaseDialect dialect, std::string_view table,
                                                         std::string_view pk,
                                                         const std::vector<std::string>& update_columns,
                                                         std::optional<std::string_view> tenant_guard_column) {
  QV_TRY_ASSIGN(std::string t, clause_identifier(table, "table", dialect));
  std::optional<std::string> guard;
  if (tenant_guard_column) {
    QV_TRY_ASSIGN(std::string g, clause_identifier(*tenant_guard_column, "tenant_column", dialect));
    guard = std::move(g);
  }
  QV_TRY_ASSIGN(std::string key, clause_identifier(pk, "pk", dialect));
  std::vector<std::string> columns;
  for (const std::string& c : update_columns) {
    QV_TRY_ASSIGN(std::string q, clause_identifier(c, "update_columns", dialect));
    columns.push_back(std::move(q));
  }
  std::vector<std::string> assignments;
  if (dialect == DatabaseDialect::MySql) {
    if (columns.empty()) return "ON DUPLICATE KEY UPDATE " + key + " = " + key;
    for (const std::string& c : columns) {
      if (guard) {
        assignments.push_back(c + " = IF(" + *guard + " = VALUES(" + *guard + "), VALUES(" + c + "), " + c + ")");
      } else {
        assignments.push_back(c + " = VALUES(" + c + ")");
      }
    }
    return "ON DUPLICATE KEY UPDATE " + join(assignments);
  }
  if (columns.empty()) return "ON CONFLICT(" + key + ") DO NOTHING";
  for (const std::string& c : columns) assignments.push_back(c + " = excluded." + c);
  std::string clause = "ON CONFLICT(" + key + ") DO UPDATE SET " + join(assignments);
  if (guard) clause += " WHERE " + t + "." + *guard + " = excluded." + *guard;
  return clause;
}

Result<UpsertStatement, ZantoriaError> build_upsert_sql(const ModelDefinition& model, const core::ValueMap& record,
                                                        std::optional<std::string_view> conflict_guard_column,
                                                        std::optional<std::string_view> tenant_column) {
  const std::string_view pk = model.primary_key_name();
  const std::vector<const FieldDef*> writable = model.writable_fields();
  if (conflict_guard_column &&
      (conflict_guard_column->size() > 63 || !is_valid_identifier(*conflict_guard_column))) {
    return Err(ZantoriaError::query_build(
        "tenant guard column for model " + model.name + " is not a valid SQL identifier of at most 63 bytes (got " +
        std::to_string(conflict_guard_column->size()) +
        " bytes, must match [a-zA-Z_][a-zA-Z0-9_]*). It is interpolated as an identifier, so it is rejected rather "
        "than escaped."));
  }
  if (model.multi_tenant_enabled && !conflict_guard_column) {
    return Err(ZantoriaError::query_build(
        "multi_tenant model " + model.name +
        " upserted with no conflict guard: build_upsert requires the calling surface to pass the tenant column its "
        "INSERT carries. Refusing to emit an unguarded ON CONFLICT DO UPDATE, "
        "which would let an `id` collision overwrite or re-own another tenant's row."));
  }
  QV_TRY(check_members(model, record, writable, tenant_column, "upsert"));

  UpsertStatement out;
  WriteStatement& st = out.statement;
  std::vector<std::string> columns;
  std::vector<std::string> placeholders;
  std::vector<std::string> update_columns;
  auto add = [&](std::string_view name, std::string placeholder, core::Value value,
                 std::optional<CastHint> hint) -> Result<void, ZantoriaError> {
    QV_TRY_ASSIGN(std::string q, quote_identifier(name, model.dialect));
    columns.push_back(std::move(q));
    placeholders.push_back(std::move(placeholder));
    st.params.push_back(std::move(value));
    st.hints.push_back(hint);
    return {};
  };
  if (supplies_key(record, pk)) {
    const FieldDef* f = model.field_by_name(pk);
    QV_TRY(add(pk, std::string(placeholder_with_cast(model, pk)), *record.get(pk), f ? hint_for(f->field_type) : std::nullopt));
  }
  for (const FieldDef* f : writable) {
    if (tenant_column && f->name == *tenant_column) continue;
    const core::Value* v = record.get(f->name);
    if (v == nullptr) {
      if (f->required) return Err(ZantoriaError::query_build("missing required field: " + f->name));
      continue;
    }
    QV_TRY(check_vector_value(f->name, f->field_type, *v));
    QV_TRY(add(f->name, std::string(placeholder_with_cast(model, f->name)), *v, hint_for(f->field_type)));
    // The guard column is what decides whose row this is: an upsert never
    // moves a row to another owner.
    const bool guarding = conflict_guard_column && f->name == *conflict_guard_column;
    const bool tenant = model.multi_tenant_enabled && f->name == model.tenant_column_name();
    if (!guarding && !tenant) update_columns.push_back(f->name);
  }
  if (model.auto_timestamps_enabled) {
    QV_TRY(add("created_at", timestamp_placeholder(model), now_timestamp_value(), CastHint::Timestamp));
    QV_TRY(add("updated_at", timestamp_placeholder(model), now_timestamp_value(), CastHint::Timestamp));
    update_columns.emplace_back("updated_at");
  }
  // A conflicting row keeps its row classification, as an update's patch
  // never re-assigns it.
  update_columns = drop_classification_column(std::move(update_columns), model);
  QV_TRY_ASSIGN(std::string table, quote_identifier(model.table, model.dialect));
  QV_TRY_ASSIGN(std::string clause,
                build_conflict_clause(model.dialect, model.table, pk, update_columns, conflict_guard_column));
  st.sql = "INSERT INTO " + table + " (" + join(columns) + ") VALUES (" + join(placeholders) + ") " + clause;
  if (conflict_guard_column) out.guard.column = std::string(*conflict_guard_column);
  return out;
}

Result<WriteStatement, ZantoriaError> build_bulk_delete_sql(const ModelDefinition& model, const core::Value* keys,
                                                            std::size_t count) {
  if (count == 0) return Err(ZantoriaError::query_build("bulk delete requires at least one id"));
  const std::string_view pk = model.primary_key_name();
  QV_TRY_ASSIGN(std::string key, quote_identifier(pk, model.dialect));
  const std::string placeholder = std::string(placeholder_with_cast(model, pk));
  std::string in;
  in.reserve(count * (placeholder.size() + 2));
  for (std::size_t i = 0; i < count; ++i) {
    if (i) in += ", ";
    in += placeholder;
  }
  WriteStatement out;
  QV_TRY_ASSIGN(std::string table, quote_identifier(model.table, model.dialect));
  const FieldDef* sd = model.soft_delete_field();
  if (sd == nullptr) {
    out.sql = "DELETE FROM " + table + " WHERE " + key + " IN (" + in + ")";
  } else {
    QV_TRY_ASSIGN(std::string mark, quote_identifier(sd->name, model.dialect));
    const std::string ts = timestamp_placeholder(model);
    out.sql = "UPDATE " + table + " SET " + mark + " = " + ts;
    out.params.push_back(now_timestamp_value());
    out.hints.push_back(CastHint::Timestamp);
    if (model.auto_timestamps_enabled) {
      QV_TRY_ASSIGN(std::string updated, quote_identifier("updated_at", model.dialect));
      out.sql += ", " + updated + " = " + ts;
      out.params.push_back(now_timestamp_value());
      out.hints.push_back(CastHint::Timestamp);
    }
    out.sql += " WHERE " + key + " IN (" + in + ") AND " + mark + " IS NULL";
  }
  const FieldDef* key_field = model.field_by_name(pk);
  for (std::size_t i = 0; i < count; ++i) {
    out.params.push_back(keys[i]);
    out.hints.push_back(key_field ? hint_for(key_field->field_type) : std::nullopt);
  }
  return out;
}

Result<SelectStatement, ZantoriaError> build_count_sql(const ModelDefinition& model, const core::Value* filter,
                                                       bool include_deleted,
                                                       const classification::ReadContext& caller) {
  std::vector<FilterCondition> conditions;
  if (filter != nullptr) {
    QV_TRY_ASSIGN(conditions, build_where_clause(*filter, model, caller));
  }
  std::optional<std::string_view> soft_delete;
  if (!include_deleted) {
    if (const FieldDef* sd = model.soft_delete_field()) soft_delete = sd->name;
  }
  QV_TRY_ASSIGN(auto where, append_filter_conditions(conditions, soft_delete, model.dialect, model));
  QV_TRY_ASSIGN(std::string table, quote_identifier(model.table, model.dialect));
  SelectStatement out;
  out.sql = "SELECT COUNT(*) as count FROM " + table;
  if (where) {
    out.sql += " WHERE " + where->sql;
    out.params = std::move(where->values);
  }
  return out;
}

}  // namespace quorvel::zantoria::express
