#include "zantoria/express/bulk_statements.hpp"

#include <utility>

#include "zantoria/express/filter.hpp"
#include "zantoria/express/insert_statement.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/express/tenant_scope.hpp"
#include "zantoria/identifier_fingerprint.hpp"

namespace quorvel::zantoria::express {

namespace {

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

bool supplies_key(const core::ValueMap& item, std::string_view pk) {
  const core::Value* v = item.get(pk);
  return v != nullptr && !v->is_null();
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
    QV_TRY(check_record_keys(model, *map, tenant_column, "bulk insert"));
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
      out.hints.push_back(cast_hint_for_field_type(col.field->field_type));
    }
    out.sql += ')';
  }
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
    out.hints.push_back(key_field ? cast_hint_for_field_type(key_field->field_type) : std::nullopt);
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
