/*
 * Turns a model and a batch of items, keys or a filter into SQL text plus the values to bind. An
 * insert goes in two stages: plan_bulk_insert checks the batch and fixes one column list for it,
 * then the rows are rendered against that plan, as statements by build_bulk_insert_batches or as
 * bare cells by flat_insert_cells. Batches held as maps and flat batches have separate checking
 * loops but end in the same plan_bulk_columns, so both get the same columns in the same order.
 * Placeholders and bound values are appended in step throughout, because position is all that ties
 * them together.
 */
#include "zantoria/express/bulk_statements.hpp"

#include <utility>

#include "zantoria/express/filter.hpp"
#include "zantoria/express/insert_statement.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/express/tenant_scope.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"

namespace quorvel::zantoria::express {

namespace {

// On Postgres the cast is written into the SQL text, so the statement itself gives the parameter
// its type; other dialects take the bare placeholder.
std::string timestamp_placeholder(const ModelDefinition& model) {
  return model.dialect == DatabaseDialect::Postgres ? "?::TIMESTAMPTZ" : "?";
}

// An explicit null counts as no key: {"id": null} and an item without "id" are treated alike, and
// both leave the key column out of the INSERT when the whole batch does so.
bool supplies_key(const core::ValueMap& item, std::string_view pk) {
  const core::Value* v = item.get(pk);
  return v != nullptr && !v->is_null();
}

}  // namespace

// The limit is per statement, not per row: at 7 values a row, 65535 leaves room for 9362 rows
// (65534 values).
std::size_t max_bound_parameters(DatabaseDialect dialect) noexcept {
  return dialect == DatabaseDialect::Sqlite ? 32766 : 65535;
}

// An upper bound, counted before it is known whether the batch supplies keys, excludes a column or
// is scoped. With 3 writable fields and automatic timestamps it is 1 + 3 + 2 + 1 = 7. A column
// added to plan_bulk_columns must be counted here too.
std::size_t bulk_insert_values_per_row(const ModelDefinition& model) noexcept {
  return 1 + model.writable_fields().size() + (model.auto_timestamps_enabled ? 2 : 0) + 1;
}

namespace {

// One flag describes both sides: the item at `index` is reported only because it differs from item
// 0, so its wording is the opposite of `first_supplies`.
ZantoriaError key_disagreement(std::string_view pk, bool first_supplies, std::size_t index) {
  const std::string key(pk);
  return ZantoriaError::query_build(
      "bulk insert batch disagrees on the primary key: item 0 " + std::string(first_supplies ? "supplies" : "omits") +
      " `" + key + "`, item " + std::to_string(index) + " " + (first_supplies ? "omits it" : "supplies it") +
      ". A multi-row INSERT carries one column list for every row, so a mixed batch would either drop the keys "
      "that were supplied or send NULL into a database-generated one. Split the batch by whether it supplies `" +
      key + "`.");
}

}  // namespace

namespace {

// A 5-byte string counts as 11 + 5 = 16 bytes. The text, bytes and JSON cases come first because
// whatever is left, null included, is charged the flat 11 + 8 = 19.
std::size_t value_bytes(const core::Value& v) {
  constexpr std::size_t kPrefixAndType = 11;  // a 9-byte length prefix, 2 bytes of type
  if (const auto* s = v.as_string()) return kPrefixAndType + s->view().size();
  if (const auto* b = v.as_bytes()) return kPrefixAndType + b->view().size();
  // Bound as JSON text, about as long as the text form.
  if (v.as_object() != nullptr || v.as_array() != nullptr) return kPrefixAndType + 2 * v.to_text().size();
  return kPrefixAndType + 8;
}

}  // namespace

std::size_t bound_bytes(std::string_view sql, const std::vector<core::Value>& params) {
  // The bitmap takes one bit per parameter, and the + 1 rounds up: 10 parameters give 10 / 8 + 1 =
  // 2 bytes.
  std::size_t n = sql.size() + params.size() / 8 + 1;  // the NULL bitmap
  for (const core::Value& v : params) n += value_bytes(v);
  return n;
}

// A false result means only that the texts are not known to be the same; equal keys stored at
// other addresses also give false, and the caller then does the full check.
bool same_key_texts(const core::ValueMap& map, const std::vector<const char*>& texts) noexcept {
  if (map.size() != texts.size() || texts.empty()) return false;
  std::size_t k = 0;
  for (const auto& entry : map) {
    // The size test above keeps `k` within `texts`, since both sides have the same number of
    // entries.
    if (entry.first.data() != texts[k++]) return false;
  }
  return true;
}

namespace {

// The columns of a batch once its items are checked: the key when the batch
// supplies keys, the writable fields but `excluded_column`, the timestamps.
Result<BulkInsertPlan, ZantoriaError> plan_bulk_columns(const ModelDefinition& model, bool with_key,
                                                        std::optional<std::string_view> excluded_column) {
  const std::string_view pk = model.primary_key_name();
  const std::vector<const FieldDef*> writable = model.writable_fields();
  BulkInsertPlan plan;
  // `field` is null for the timestamp columns, which are no entries of the model's field list
  // here. A column with neither a field nor the timestamp flag keeps its hint unset.
  auto add = [&](std::string_view name, const FieldDef* field, std::string placeholder, bool timestamp) {
    BulkInsertColumn& column = plan.columns.emplace_back();
    column.name = name;
    column.field = field;
    column.placeholder = std::move(placeholder);
    column.timestamp = timestamp;
    if (timestamp) {
      column.hint = CastHint::Timestamp;
    } else if (field != nullptr) {
      column.hint = cast_hint_for_field_type(field->field_type);
    }
  };
  // The key is added by hand because the loop below walks writable fields only. Its field may be
  // null when the model declares none under that name, so later code tests `field` before using
  // it.
  if (with_key) add(pk, model.field_by_name(pk), std::string(placeholder_with_cast(model, pk)), false);
  for (const FieldDef* f : writable) {
    if (excluded_column && f->name == *excluded_column) continue;
    add(f->name, f, std::string(placeholder_with_cast(model, f->name)), false);
  }
  if (model.auto_timestamps_enabled) {
    add("created_at", nullptr, timestamp_placeholder(model), true);
    add("updated_at", nullptr, timestamp_placeholder(model), true);
  }
  // Quoting waits until the columns are complete, so a bad name is reported in statement order,
  // and a bad column name before a bad table name. `column_list` follows the order of `columns`,
  // which the row builders also follow.
  for (BulkInsertColumn& c : plan.columns) {
    QV_TRY_ASSIGN(c.quoted, quote_identifier(c.name, model.dialect));
    if (!plan.column_list.empty()) plan.column_list += ", ";
    plan.column_list += c.quoted;
  }
  QV_TRY_ASSIGN(plan.table, quote_identifier(model.table, model.dialect));
  return plan;
}

}  // namespace

Result<BulkInsertPlan, ZantoriaError> plan_bulk_insert(const ModelDefinition& model, const core::Value* items,
                                                       std::size_t count,
                                                       std::optional<std::string_view> excluded_column) {
  if (count == 0) return Err(ZantoriaError::query_build("bulk insert requires at least one item"));
  const std::string_view pk = model.primary_key_name();
  // Item by item: the object test, its keys, then its agreement with item 0,
  // so the error names the first fault met in that order.
  bool with_key = false;
  // The key checks read the key texts only, and items of one shape mostly
  // share them (the binding makes each key text once): a set of the very
  // texts already accepted is accepted again without the field lookups.
  std::vector<const char*> accepted;
  // Checks shape only, not field values: those are checked when bulk_row_value reads them. An
  // empty item never matches `accepted`, so it takes the full key check each time.
  for (std::size_t i = 0; i < count; ++i) {
    const core::ValueMap* map = items[i].as_object();
    if (map == nullptr) return Err(ZantoriaError::query_build("bulk insert items must be objects"));
    if (!same_key_texts(*map, accepted)) {
      QV_TRY(check_record_keys(model, *map, excluded_column, "bulk insert"));
      // Only the latest accepted key set is remembered, so a batch alternating between two shapes
      // is checked in full at every item. The pointers borrow from the items' own keys, which are
      // not changed during the loop.
      accepted.clear();
      for (const auto& entry : *map) accepted.push_back(entry.first.data());
    }
    if (i == 0) {
      // Item 0 sets the rule for the batch. With items {"id": 1}, {"id": 2}, {"id": null}, the
      // error names item 2 as the one that omits the key.
      with_key = supplies_key(*map, pk);
    } else if (supplies_key(*map, pk) != with_key) {
      return Err(key_disagreement(pk, with_key, i));
    }
  }
  return plan_bulk_columns(model, with_key, excluded_column);
}

Result<BulkInsertPlan, ZantoriaError> plan_bulk_insert(const ModelDefinition& model, const BulkRecords& records,
                                                       std::optional<std::string_view> excluded_column) {
  if (records.size() == 0) return Err(ZantoriaError::query_build("bulk insert requires at least one item"));
  const std::string_view pk = model.primary_key_name();
  // Each shape's place of the key among its keys (-1: none), and whether its
  // keys were checked: an item of a checked shape has the same keys.
  const auto& shapes = records.shapes();
  // Finding the key once per shape spares a name search for each item. If a shape repeats a key,
  // its last place wins, as in flat_insert_cells.
  std::vector<std::ptrdiff_t> key_at(shapes.size(), -1);
  std::vector<bool> checked(shapes.size(), false);
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    for (std::size_t k = 0; k < shapes[s].size(); ++k) {
      if (shapes[s][k] == pk) key_at[s] = static_cast<std::ptrdiff_t>(k);
    }
  }
  // A text cell counts as a supplied key even when the text is empty. is_text is asked first, so
  // value_at is reached only for cells that are not text.
  auto supplies = [&](const BulkRecords::Item& item) {
    const std::ptrdiff_t k = key_at[item.shape];
    if (k < 0) return false;
    const std::size_t c = item.first + static_cast<std::size_t>(k);
    return records.is_text(c) || !records.value_at(c).is_null();
  };
  bool with_key = false;
  const auto& items = records.items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A shape is checked when its first item comes up, not in the pass above, so the error that is
    // returned is still the first one in list order.
    if (!checked[items[i].shape]) {
      // The keys as the records form holds them: one map, in byte order.
      core::ValueMap keys;
      // The check looks at key names, so null values stand in for the real ones.
      for (const std::string& k : shapes[items[i].shape]) keys.insert(core::SharedText(k), core::Value());
      QV_TRY(check_record_keys(model, keys, excluded_column, "bulk insert"));
      checked[items[i].shape] = true;
    }
    if (i == 0) {
      with_key = supplies(items[i]);
    } else if (supplies(items[i]) != with_key) {
      return Err(key_disagreement(pk, with_key, i));
    }
  }
  return plan_bulk_columns(model, with_key, excluded_column);
}

Result<std::vector<InsertCell>, ZantoriaError> flat_insert_cells(const ModelDefinition& model,
                                                                 const BulkInsertPlan& plan,
                                                                 const BulkRecords& records) {
  const std::size_t width = plan.columns.size();
  const std::size_t count = records.size();
  // Resolves names to positions once per shape and column, so the loop over items does only index
  // arithmetic.
  const auto& shapes = records.shapes();
  // Each shape's place of each column among its keys, -1 none.
  std::vector<std::ptrdiff_t> slot(shapes.size() * width, -1);
  // The table is laid out shape by shape: with 3 columns, shape 1 and column 2 meet at 1 * 3 + 2 =
  // 5. Timestamp columns stay at -1 even if a shape has a key of that name.
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    for (std::size_t c = 0; c < width; ++c) {
      if (plan.columns[c].timestamp) continue;
      for (std::size_t k = 0; k < shapes[s].size(); ++k) {
        if (shapes[s][k] == plan.columns[c].name) slot[s * width + c] = static_cast<std::ptrdiff_t>(k);
      }
    }
  }
  // Worked out once per column so that a text is wrapped in a Value only where its field has a
  // check to run.
  std::vector<bool> checked(width);
  for (std::size_t c = 0; c < width; ++c) {
    const BulkInsertColumn& col = plan.columns[c];
    checked[c] = col.field != nullptr && field_values_checked(model.dialect, *col.field);
  }
  std::vector<InsertCell> out(count * width);
  const auto& items = records.items();
  for (std::size_t i = 0; i < count; ++i) {
    const BulkRecords::Item& item = items[i];
    for (std::size_t c = 0; c < width; ++c) {
      const BulkInsertColumn& col = plan.columns[c];
      // The cell stays empty, which leaves the time for the caller to fill in. This test must come
      // before the one for an absent key, which reads `col.field`, null for a timestamp.
      if (col.timestamp) continue;
      const std::ptrdiff_t k = slot[item.shape * width + c];
      // `col.field` is set here: a key column is in the plan only when every item supplies the
      // key, and timestamps were skipped above.
      if (k < 0) {
        // bulk_row_value's answer for an absent field.
        if (col.field->required) return Err(ZantoriaError::query_build("missing required field: " + col.field->name));
        continue;
      }
      const std::size_t at = item.first + static_cast<std::size_t>(k);
      InsertCell& cell = out[i * width + c];
      cell.cell = at;
      if (records.is_text(at)) {
        const std::string_view text = records.text_at(at);
        if (checked[c]) QV_TRY(check_field_value(model.dialect, *col.field, core::Value(text)));
        // Points at the batch's own text, not at the Value built for the check, which is gone by
        // now.
        cell.text = text.data();
        cell.size = text.size();
      } else {
        const core::Value& v = records.value_at(at);
        if (checked[c]) QV_TRY(check_field_value(model.dialect, *col.field, v));
        cell.value = &v;
      }
    }
  }
  return out;
}

// The result may point into `item` or at `now`, so it must be used before either changes; a second
// timestamp column overwrites `now`.
Result<const core::Value*, ZantoriaError> bulk_row_value(const ModelDefinition& model, const BulkInsertColumn& column,
                                                         const core::ValueMap& item, core::Value& now) {
  if (column.timestamp) {
    now = now_timestamp_value();
    return &now;
  }
  // Absent and null differ: an absent optional field returns a null pointer and becomes the
  // literal NULL, while an explicit null returns a Value and is bound to a placeholder.
  const core::Value* v = item.get(column.name);
  if (v == nullptr) {
    // Only a field can be absent: a key column exists because every item
    // supplies it.
    if (column.field->required) return Err(ZantoriaError::query_build("missing required field: " + column.field->name));
    return v;
  }
  if (column.field != nullptr) QV_TRY(check_field_value(model.dialect, *column.field, *v));
  return v;
}

// Packs rows greedily in list order. Each row is rendered into scratch buffers first, since its
// parameter count and size must be known before choosing between the current statement and a new
// one. An error in a later row discards the statements already built.
Result<std::vector<WriteStatement>, ZantoriaError> build_bulk_insert_batches(
    const ModelDefinition& model, const core::Value* items, std::size_t count,
    std::optional<std::string_view> excluded_column, std::size_t max_params, std::size_t max_bytes,
    std::size_t max_rows) {
  QV_TRY_ASSIGN(BulkInsertPlan plan, plan_bulk_insert(model, items, count, excluded_column));
  const std::string head = "INSERT INTO " + plan.table + " (" + plan.column_list + ") VALUES ";

  std::vector<WriteStatement> out;
  std::size_t rows_in_statement = 0;
  std::size_t statement_bytes = 0;
  // The largest size_t means no byte limit; rows are then not sized at all, and `statement_bytes`
  // stays at the length of the head.
  const bool counts_bytes = max_bytes != static_cast<std::size_t>(-1);
  std::string group;
  std::vector<core::Value> values;
  std::vector<std::optional<CastHint>> hints;
  core::Value now;
  for (std::size_t row = 0; row < count; ++row) {
    // as_object cannot give null here, because the plan above has already refused any item that is
    // not an object.
    const core::ValueMap& item = *items[row].as_object();
    group = "(";
    values.clear();
    hints.clear();
    for (std::size_t c = 0; c < plan.columns.size(); ++c) {
      if (c) group += ", ";
      const BulkInsertColumn& col = plan.columns[c];
      QV_TRY_ASSIGN(const core::Value* v, bulk_row_value(model, col, item, now));
      if (v == nullptr) {
        // A literal NULL uses up no parameter, so a row may bind fewer values than it has columns;
        // the limit is tested against what is bound.
        group += "NULL";
        continue;
      }
      group += col.placeholder;
      // Copied at once because `v` may point at `now`, which the next timestamp column reuses.
      values.push_back(*v);
      hints.push_back(col.hint);
    }
    group += ')';
    std::size_t row_bytes = 0;
    if (counts_bytes) {
      // The + 2 pays for the ", " between rows, and the rest is this row's share of the NULL
      // bitmap, rounded up.
      row_bytes = group.size() + 2 + values.size() / 8 + 1;
      for (const core::Value& v : values) row_bytes += value_bytes(v);
    }
    // With `max_params` 5 and rows binding 2 values, rows 0 and 1 share a statement (4 values) and
    // row 2 would make 6, so it opens the next. Requiring a row already present lets an oversized
    // row stand alone instead of opening an empty statement before it.
    if (out.empty() || (rows_in_statement > 0 && (out.back().params.size() + values.size() > max_params ||
                                                  statement_bytes + row_bytes > max_bytes ||
                                                  rows_in_statement >= max_rows))) {
      out.emplace_back();
      out.back().sql = head;
      rows_in_statement = 0;
      statement_bytes = head.size();
    }
    statement_bytes += row_bytes;
    WriteStatement& st = out.back();
    if (rows_in_statement++ > 0) st.sql += ", ";
    st.sql += group;
    for (std::size_t k = 0; k < values.size(); ++k) {
      st.params.push_back(std::move(values[k]));
      st.hints.push_back(hints[k]);
    }
  }
  return out;
}

Result<WriteStatement, ZantoriaError> build_bulk_insert_sql(const ModelDefinition& model, const core::Value* items,
                                                            std::size_t count,
                                                            std::optional<std::string_view> excluded_column) {
  // With no limit on parameters, bytes or rows, the loop never starts a second statement, and an
  // empty batch has already failed in the plan, so there is exactly one to take.
  QV_TRY_ASSIGN(auto statements,
                build_bulk_insert_batches(model, items, count, excluded_column, static_cast<std::size_t>(-1)));
  return std::move(statements.front());
}

// Both forms share one IN list, and the parameters must follow the text: the times in SET come
// first, the keys of WHERE last. Two keys on a soft-delete model with automatic timestamps bind 4
// values: time, time, key, key.
Result<WriteStatement, ZantoriaError> build_bulk_delete_sql(const ModelDefinition& model, const core::Value* keys,
                                                            std::size_t count) {
  if (count == 0) return Err(ZantoriaError::query_build("bulk delete requires at least one id"));
  const std::string_view pk = model.primary_key_name();
  QV_TRY_ASSIGN(std::string key, quote_identifier(pk, model.dialect));
  const std::string placeholder = std::string(placeholder_with_cast(model, pk));
  std::string in;
  // Room for every placeholder with a separator: 3 keys at "?" reserve 9 characters and use 7.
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
    // The IS NULL test keeps the first deletion's time on rows already marked, and leaves those
    // rows out of the affected count.
    out.sql += " WHERE " + key + " IN (" + in + ") AND " + mark + " IS NULL";
  }
  const FieldDef* key_field = model.field_by_name(pk);
  for (std::size_t i = 0; i < count; ++i) {
    out.params.push_back(keys[i]);
    // A key the model declares no field for is bound without a hint, but still gets an entry, so
    // `hints` stays as long as `params`.
    out.hints.push_back(key_field ? cast_hint_for_field_type(key_field->field_type) : std::nullopt);
  }
  return out;
}

Result<SelectStatement, ZantoriaError> build_count_sql(const ModelDefinition& model, const core::Value* filter,
                                                       bool include_deleted,
                                                       const classification::ReadContext& caller) {
  // Without a filter the list stays empty, and the soft-delete condition may still be added below.
  std::vector<FilterCondition> conditions;
  if (filter != nullptr) {
    QV_TRY_ASSIGN(conditions, build_where_clause(*filter, model, caller));
  }
  std::optional<std::string_view> soft_delete;
  if (!include_deleted) {
    if (const FieldDef* sd = model.soft_delete_field()) soft_delete = sd->name;
  }
  // Both sources of conditions are joined here; when neither gives one the result is empty and the
  // count covers the whole table.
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
