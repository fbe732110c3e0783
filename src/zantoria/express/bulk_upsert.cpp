// Bulk upsert: one guarded insert-or-update per record, in list order, on one
// transaction of one pooled connection (the pool's threads run it). On
// SQLite consecutive records of one shape run one prepared statement, each
// bound from its record in place (sqlite_batch.hpp). The
// affected-row count cannot tell an unchanged row from one the conflict
// guard refused (MariaDB counts both 0), so on a multi-tenant model a write
// that changed nothing is looked up by key under the caller's tenant inside
// the same transaction: found, the record is done; not found, it belongs to
// another tenant and the whole batch rolls back.
#include "common/redact/driver_error.hpp"
#include "zantoria/express/bulk_writes.hpp"
#include "zantoria/express/create.hpp"
#include "zantoria/express/express_frame.hpp"
#include "zantoria/express/express_log.hpp"
#include "zantoria/express/insert_statement.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/express/sqlite_batch.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/express/tenant_scope.hpp"
#include "zantoria/express/upsert_run.hpp"
#include "zantoria/express/upsert_statement.hpp"
#include "zantoria/nodes/crud/record_id.hpp"
#include "zantoria/statement/parameter_binding.hpp"

namespace quorvel::zantoria {

namespace sql = common::sql;
using core::Value;
using core::ValueMap;

namespace {

constexpr std::string_view kOperation = "bulk_upsert";

using Outcome = Result<void, ZantoriaError>;

// Only the primary key may be named as the conflict target.
Outcome check_conflict_columns(const ModelDefinition& model,
                               const std::optional<std::vector<std::string>>& conflict_columns) {
  const std::string_view pk = model.primary_key_name();
  for (const std::string& column : conflict_columns.value_or(std::vector<std::string>{})) {
    if (column == pk) continue;
    return Err(ZantoriaError::query_build("bulk_upsert conflict_columns currently accept only the primary key (" +
                                          std::string(pk) + "); non-PK conflict targets are not yet supported"));
  }
  return {};
}

Result<sql::Statement, ZantoriaError> bound_statement(sql::Connection& conn, const ModelDefinition& model,
                                                      const express::WriteStatement& st) {
  SqlArguments args(model.dialect);
  express::bind_values_with_hints(args, st.params, st.hints);
  auto stmt = prepare_bound(conn, express::render_placeholders(st.sql, model.dialect), args);
  if (!stmt) return Err(ZantoriaError::database(std::move(stmt).error()));
  return std::move(*stmt);
}

ZantoriaError guard_refused(const ModelDefinition& model, const Value* key) {
  return ZantoriaError(ZantoriaError::NotFound{
      "bulk upsert on model '" + model.name + "': the conflict guard refused the write for primary key " +
      event_payload::format_record_id_for_event(model.fields, key) +
      " \xE2\x80\x94 no row with that primary key is visible under this tenant's scope, so nothing was created or "
      "updated. The whole batch is rolled back."});
}

// The batch on the pool's threads: every statement on one transaction of
// `conn`, committed only when every record landed.
struct BulkUpsertJob {
  std::shared_ptr<const ModelDefinition> model;
  std::shared_ptr<const std::vector<ValueMap>> records;
  std::optional<std::string> guard;
  std::optional<std::string> tenant_id;  // multi-tenant models only

  Result<Outcome, sql::SqlError> operator()(sql::Connection& conn) const { return Outcome(run(conn)); }

  Outcome run(sql::Connection& conn) const {
    const ModelDefinition& m = *model;
    const auto attempted = static_cast<std::uint64_t>(records->size());
    auto begun = conn.begin();
    if (!begun) return Err(ZantoriaError::database(std::move(begun).error()));
    sql::Transaction tx = std::move(*begun);  // rolls back unless committed
    std::optional<std::string_view> guard_column;
    if (guard) guard_column = *guard;
    // SQLite: records of one shape share one statement text, prepared once
    // and bound from each record in place.
    std::optional<express::SqliteBatch> batch;
    if (m.dialect == DatabaseDialect::Sqlite) batch.emplace(conn, m.dialect);
    const ValueMap* shaped = nullptr;  // the record `built` was made from
    std::optional<express::UpsertStatement> built;
    express::BatchStatement text;
    for (const ValueMap& record : *records) {
      Result<std::uint64_t, sql::SqlError> changed = 0;
      if (batch && shaped != nullptr && express::same_upsert_shape(*shaped, record, m.primary_key_name())) {
        QV_TRY(express::check_upsert_values(m, built->columns, record));
        changed = batch->run(text, built->columns, record);
      } else {
        QV_TRY_ASSIGN(built, express::build_upsert_sql(m, record, guard_column, std::nullopt));
        const express::WriteStatement& st = built->statement;
        if (batch) {
          shaped = &record;
          text.sql = st.sql;
          changed = batch->run(text, built->columns, record);
        } else {
          SqlArguments args(m.dialect);
          express::bind_values_with_hints(args, st.params, st.hints);
          changed = express::run_upsert(conn, m, express::render_placeholders(st.sql, m.dialect), args,
                                        record.get(m.primary_key_name()));
        }
      }
      if (!changed) {
        const std::string text = bulk::first_error_text(common::redact::redact_db_error_message(changed.error()));
        express::warn_bulk_upsert_row_failed(kOperation, m.name, attempted, attempted, text);
        return Err(ZantoriaError::database(std::move(changed).error()));
      }
      if (*changed == 0 && m.multi_tenant_enabled) QV_TRY(verify_owned(conn, record, attempted));
    }
    if (auto committed = tx.commit(); !committed) return Err(ZantoriaError::database(std::move(committed).error()));
    return {};
  }

  // The record's row, soft-deleted or not, under the caller's tenant (the
  // tenant column quoted and cast like any other): found, the write was an
  // unchanged row of this tenant; not found, the guard refused a foreign key.
  Outcome verify_owned(sql::Connection& conn, const ValueMap& record, std::uint64_t attempted) const {
    const ModelDefinition& m = *model;
    const Value* key = record.get(m.primary_key_name());
    bool found = false;
    if (key != nullptr && !key->is_null()) {
      QV_TRY_ASSIGN(auto select, express::build_select_by_pk_sql(m, *key, true));
      QV_TRY_ASSIGN(auto scoped, express::append_tenant_predicate(m, std::move(select), tenant_id));
      express::WriteStatement st{std::move(scoped.sql), std::move(scoped.params), {}};
      QV_TRY_ASSIGN(sql::Statement stmt, bound_statement(conn, m, st));
      auto row = stmt.step();
      if (!row) return Err(ZantoriaError::database(std::move(row).error()));
      found = *row;
      (void)stmt.reset();
    }
    if (found) return {};
    express::warn_bulk_upsert_guard_refused(kOperation, m.name, attempted, 1);
    return Err(guard_refused(m, key));
  }
};

// A flat batch on SQLite with nothing merged into its records: each one
// bound from its cells. Records of one shape whose key is given (or absent,
// or null) alike share the statement the first of them got from
// build_upsert_sql; the others get the checks that builder makes.
struct FlatUpsertJob {
  std::shared_ptr<const ModelDefinition> model;
  std::shared_ptr<const express::BulkRecords> records;
  std::optional<std::string> guard;

  Result<Outcome, sql::SqlError> operator()(sql::Connection& conn) const { return Outcome(run(conn)); }

  // The record as a map, for the builder.
  ValueMap record_at(const express::BulkRecords::Item& item) const {
    const std::vector<std::string>& keys = records->shapes()[item.shape];
    ValueMap out;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const std::size_t at = item.first + k;
      out.insert(keys[k], records->is_text(at) ? Value(records->text_at(at)) : records->value_at(at));
    }
    return out;
  }

  Outcome run(sql::Connection& conn) const {
    const ModelDefinition& m = *model;
    const express::BulkRecords& batch = *records;
    const auto attempted = static_cast<std::uint64_t>(batch.size());
    const std::string_view pk = m.primary_key_name();
    auto begun = conn.begin();
    if (!begun) return Err(ZantoriaError::database(std::move(begun).error()));
    sql::Transaction tx = std::move(*begun);  // rolls back unless committed
    std::optional<std::string_view> guard_column;
    if (guard) guard_column = *guard;
    express::SqliteBatch sqlite(conn, m.dialect);
    // Each shape's place of the key among its keys, -1 none.
    std::vector<std::ptrdiff_t> key_at(batch.shapes().size(), -1);
    for (std::size_t s = 0; s < batch.shapes().size(); ++s) {
      const std::vector<std::string>& keys = batch.shapes()[s];
      for (std::size_t k = 0; k < keys.size(); ++k) {
        if (keys[k] == pk) key_at[s] = static_cast<std::ptrdiff_t>(k);
      }
    }
    std::optional<express::UpsertStatement> built;
    express::BatchStatement text;
    std::uint32_t built_shape = 0;
    bool built_keyed = false;
    std::vector<std::ptrdiff_t> slot;  // each column's place among the shape's keys, -1 none
    std::vector<bool> checked;         // the columns whose values the builder checks
    std::vector<express::InsertCell> cells;
    for (const express::BulkRecords::Item& item : batch.items()) {
      const std::ptrdiff_t k = key_at[item.shape];
      const std::size_t key_cell = item.first + static_cast<std::size_t>(k);
      const bool keyed = k >= 0 && (batch.is_text(key_cell) || !batch.value_at(key_cell).is_null());
      const bool same = built && item.shape == built_shape && keyed == built_keyed;
      if (!same) {
        QV_TRY_ASSIGN(built, express::build_upsert_sql(m, record_at(item), guard_column, std::nullopt));
        text.sql = built->statement.sql;
        built_shape = item.shape;
        built_keyed = keyed;
        const std::vector<std::string>& keys = batch.shapes()[item.shape];
        slot.assign(built->columns.size(), -1);
        checked.assign(built->columns.size(), false);
        for (std::size_t c = 0; c < built->columns.size(); ++c) {
          const express::BulkInsertColumn& col = built->columns[c];
          // The key is no writable field: the builder checks no value of it.
          checked[c] = col.field != nullptr && col.name != pk && express::field_values_checked(m.dialect, *col.field);
          if (col.timestamp) continue;
          for (std::size_t j = 0; j < keys.size(); ++j) {
            if (keys[j] == col.name) slot[c] = static_cast<std::ptrdiff_t>(j);
          }
        }
      }
      cells.assign(built->columns.size(), express::InsertCell{});
      for (std::size_t c = 0; c < built->columns.size(); ++c) {
        if (slot[c] < 0) continue;
        const std::size_t at = item.first + static_cast<std::size_t>(slot[c]);
        if (batch.is_text(at)) {
          const std::string_view t = batch.text_at(at);
          if (same && checked[c]) QV_TRY(express::check_field_value(m.dialect, *built->columns[c].field, Value(t)));
          cells[c].text = t.data();
          cells[c].size = t.size();
        } else {
          const Value& v = batch.value_at(at);
          if (same && checked[c]) QV_TRY(express::check_field_value(m.dialect, *built->columns[c].field, v));
          cells[c].value = &v;
        }
      }
      auto changed = sqlite.run(text, built->columns, cells.data());
      if (!changed) {
        const std::string error = bulk::first_error_text(common::redact::redact_db_error_message(changed.error()));
        express::warn_bulk_upsert_row_failed(kOperation, m.name, attempted, attempted, error);
        return Err(ZantoriaError::database(std::move(changed).error()));
      }
    }
    if (auto committed = tx.commit(); !committed) return Err(ZantoriaError::database(std::move(committed).error()));
    return {};
  }
};

}  // namespace

boost::asio::awaitable<Result<bulk::BulkResult, ZantoriaError>> ZantoriaExpress::bulk_upsert(
    std::string model_name, express::BulkRecords records, std::optional<std::vector<std::string>> conflict_columns,
    express::WriteOptions scope) {
  if (!records.flat()) {
    co_return co_await bulk_upsert(std::move(model_name), std::move(records).records(), std::move(conflict_columns),
                                   std::move(scope));
  }
  if (auto ok = check_reservoir(); !ok) co_return Err(std::move(ok).error());
  auto frame = express::enter(*this, model_name);
  if (!frame) co_return Err(std::move(frame).error());
  const std::shared_ptr<const ModelDefinition> model = frame->model;
  const bool plain = model->dialect == DatabaseDialect::Sqlite && !model->multi_tenant_enabled &&
                     !model->row_classified_enabled && !(scope.validate && validation().has_rules_for(model->name));
  if (!plain) {
    co_return co_await bulk_upsert(std::move(model_name), std::move(records).records(), std::move(conflict_columns),
                                   std::move(scope));
  }
  auto tenant = express::tenant_scope_for_bulk(*model, scope.tenant_id);
  if (!tenant) co_return Err(std::move(tenant).error());
  auto guard = express::check_upsert_guard(*model, std::nullopt);
  if (!guard) co_return Err(std::move(guard).error());
  if (auto targets = check_conflict_columns(*model, conflict_columns); !targets) {
    co_return Err(std::move(targets).error());
  }
  const auto count = static_cast<std::int64_t>(records.size());
  FlatUpsertJob job{model, std::make_shared<const express::BulkRecords>(std::move(records)), std::move(*guard)};
  auto ran = co_await db_->acquire(std::move(job));
  if (!ran) co_return Err(ZantoriaError::database(std::move(ran).error()));
  if (!*ran) co_return Err(std::move(*ran).error());

  express::invalidate_after_write(*this, *model, std::nullopt);
  ValueMap payload = express::bulk_event_payload(model->name, kOperation, "count", count);
  std::string operation(kOperation);
  Value event(std::move(payload));
  co_await express::publish_write_event(*this, model->name, std::move(operation), std::move(event));
  co_return bulk::log_bulk_outcome(kOperation, model->name, count, count, 0, std::nullopt);
}

boost::asio::awaitable<Result<bulk::BulkResult, ZantoriaError>> ZantoriaExpress::bulk_upsert(
    std::string model_name, std::vector<ValueMap> records, std::optional<std::vector<std::string>> conflict_columns,
    express::WriteOptions scope) {
  if (auto ok = check_reservoir(); !ok) co_return Err(std::move(ok).error());
  if (records.empty()) co_return Err(ZantoriaError::query_build("bulk_upsert requires at least one record"));
  auto frame = express::enter(*this, model_name);
  if (!frame) co_return Err(std::move(frame).error());
  const std::shared_ptr<const ModelDefinition> model = frame->model;
  if (model->row_classified_enabled && !scope.classification) {
    co_return Err(ZantoriaError(ZantoriaError::RowClassificationRequired{model->name}));
  }
  auto tenant = express::tenant_scope_for_bulk(*model, scope.tenant_id);
  if (!tenant) co_return Err(std::move(tenant).error());
  std::optional<std::string_view> merged_column;
  if (*tenant) {
    merged_column = (*tenant)->column;
    for (ValueMap& record : records) express::merge_tenant_id(*model, record, (*tenant)->value);
  }
  auto guard = express::check_upsert_guard(*model, merged_column);
  if (!guard) co_return Err(std::move(guard).error());
  if (model->row_classified_enabled) {
    const Value level(static_cast<std::int64_t>(static_cast<int>(*scope.classification)));
    for (ValueMap& record : records) record.insert(model->row_classification_column_name(), level);
  }
  // Asked once for the batch, not for each record.
  const bool checks = scope.validate && validation().has_rules_for(model->name);
  for (std::size_t i = 0; checks && i < records.size(); ++i) {
    if (auto checked = express::run_write_checks(*this, *model, records[i]); !checked) {
      co_return Err(std::move(checked).error());
    }
  }
  if (auto targets = check_conflict_columns(*model, conflict_columns); !targets) {
    co_return Err(std::move(targets).error());
  }

  std::optional<std::string> tenant_id;
  if (*tenant) tenant_id = (*tenant)->value;
  const auto count = static_cast<std::int64_t>(records.size());
  BulkUpsertJob job{model, std::make_shared<const std::vector<ValueMap>>(std::move(records)), std::move(*guard),
                    tenant_id};
  auto ran = co_await db_->acquire(std::move(job));
  if (!ran) co_return Err(ZantoriaError::database(std::move(ran).error()));
  if (!*ran) co_return Err(std::move(*ran).error());

  express::invalidate_after_write(*this, *model, tenant_id);
  ValueMap payload = express::bulk_event_payload(model->name, kOperation, "count", count);
  std::string operation(kOperation);
  Value event(std::move(payload));
  co_await express::publish_write_event(*this, model->name, std::move(operation), std::move(event));
  co_return bulk::log_bulk_outcome(kOperation, model->name, count, count, 0, std::nullopt);
}

}  // namespace quorvel::zantoria
