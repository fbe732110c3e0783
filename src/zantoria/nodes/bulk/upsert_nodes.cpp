// The upsert nodes: insert a record or, when a row with its primary key
// exists, update it, and tell which happened from an existence check made
// before the write (the write's row count only tells whether it landed:
// MySQL counts a row whose values did not change as 0). On SQLite the bulk
// node binds each keyed record in place into one prepared statement per
// shape (sqlite_batch.hpp). Under a tenant the
// conflict clause leaves another tenant's row alone, and a write that the
// tenant's scope cannot read back is refused, never reported as done.
#include "common/log.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/express/upsert_run.hpp"
#include "zantoria/nodes/bulk/bulk_node_types.hpp"
#include "zantoria/nodes/crud/record_id.hpp"

namespace quorvel::zantoria::bulk {

namespace sql = common::sql;
using core::NodeError;
using core::Value;
using core::ValueMap;

namespace {

// What one upsert leaves behind: the key written or generated, the row read back through it, and
// whether a row was visible before the write.
struct UpsertResult {
  // Empty only when no scope is set and the read-back finds nothing; under a scope upsert_on turns
  // that case into an error.
  std::optional<ValueMap> row;
  Value key;
  bool existed = false;
};

// The row of `key`, soft-deleted included, as the scope sees it.
Result<std::optional<ValueMap>, NodeError> read_key(sql::Connection& conn, const ModelDefinition& m, const Value& key,
                                                    const std::optional<TenantContext>& scope,
                                                    std::string_view context) {
  auto select = express::build_select_by_pk_sql(m, key, true);
  if (!select) return Err(crud::builder_failure(select.error()));
  auto scoped = crud::apply_scope(crud::ScopeKind::Statement,
                                  crud::NodeStatement{std::move(select->sql), std::move(select->params), {}}, scope, m);
  if (!scoped) return Err(std::move(scoped).error());
  auto row = crud::fetch_model_row_on(conn, crud::bind_statement(*scoped, m.dialect), m);
  if (!row) return Err(crud::driver_failure(context, row.error()));
  // No row is a valid answer here and not an error; each caller decides what it means.
  return std::move(*row);
}

// A null key counts as not supplied, so the database generates one and it has to be fetched back.
// Every choice between the keyed and the generated path goes through this test.
bool supplies_key(const ValueMap& record, std::string_view pk) {
  const Value* v = record.get(pk);
  return v != nullptr && !v->is_null();
}

Result<UpsertResult, NodeError> upsert_on(sql::Connection& conn, const ModelDefinition& m, const ValueMap& record,
                                          const std::optional<TenantContext>& scope) {
  UpsertResult out;
  // Must come before the write: afterwards the row exists either way, and created could no longer
  // be told from updated.
  auto existed = existence_check(conn, m, record, scope);
  if (!existed) return Err(std::move(existed).error());
  out.existed = *existed;
  auto statement = upsert_statement(m, record, scope);
  if (!statement) return Err(std::move(statement).error());
  crud::log_statement("executing upsert", statement->sql);
  const std::string_view pk = m.primary_key_name();
  if (supplies_key(record, pk)) {
    const crud::BoundStatement bound = crud::bind_statement(*statement, m.dialect);
    // Only a driver error is looked at; the row count is left alone, since the read-back below
    // decides whether the write landed.
    auto ran = express::run_upsert(conn, m, bound.sql, bound.args, record.get(pk));
    if (!ran) return Err(crud::driver_failure("upsert failed", ran.error()));
    out.key = *record.get(pk);
  } else {
    // Postgres hands a generated key back through RETURNING. It is appended after the scope has
    // rewritten the text, so the rewrite sees a plain upsert; the other dialects send the text
    // without it.
    if (m.dialect == DatabaseDialect::Postgres) {
      auto returning = express::select_expression(m, pk);
      if (!returning) return Err(crud::builder_failure(returning.error()));
      statement->sql += " RETURNING " + *returning;
    }
    auto key = crud::insert_returning_id(conn, crud::bind_statement(*statement, m.dialect), m, record);
    if (!key) return Err(std::move(key).error());
    out.key = std::move(*key);
  }
  // Read through the key just written or generated, under the same scope, so the record is this
  // upsert's row and not some newer one.
  auto row = read_key(conn, m, out.key, scope, "failed to fetch upserted row");
  if (!row) return Err(std::move(row).error());
  // Under a scope, a missing row means the conflict guard held back the write to a key this tenant
  // cannot see. Without a scope there is no such guard to blame, and the empty row goes on to the
  // node.
  if (!*row && scope) {
    return Err(NodeError::execution_failed(
        "upsert on model '" + m.name + "': the tenant-scoped read-back matched no row for primary key " +
        event_payload::format_record_id_for_event(m.fields, &out.key) +
        ". No row with that primary key is visible under this tenant's scope, so the conflict guard refused the "
        "write and nothing was created or updated. Refusing to report success for a write that did not land."));
  }
  out.row = std::move(*row);
  return out;
}

// The tallies of one run. Together they can be less than the number of items, as a record that
// left no readable row is in neither.
struct BulkUpsertRun {
  std::int64_t created = 0;
  std::int64_t updated = 0;
  std::vector<ValueMap> rows;
};

Result<BulkUpsertRun, NodeError> bulk_upsert_on(sql::Connection& conn, const ModelDefinition& m,
                                                const core::Array& items, const std::optional<TenantContext>& scope) {
  // One transaction spans all items: a return before the commit below drops the writes of the
  // items already done.
  auto tx = conn.begin();
  if (!tx) return Err(crud::driver_failure("bulk upsert begin failed", tx.error()));
  const std::string_view pk = m.primary_key_name();
  BulkUpsertRun run;
  std::vector<Value> keys;
  // SQLite: consecutive keyed records of one shape share one statement
  // text, prepared once and bound from each record in place.
  std::optional<express::SqliteBatch> batch;
  // The batch exists only for SQLite, and its presence is what later marks a keyed record as
  // batchable.
  if (m.dialect == DatabaseDialect::Sqlite) batch.emplace(conn, m.dialect);
  // Points into `items`, which outlives the loop. Null until the first batched record, which
  // therefore always builds a text.
  const ValueMap* shaped = nullptr;  // the record `built` was made from
  express::UpsertStatement built;
  express::BatchStatement text;
  for (const Value& item : items) {
    const ValueMap* element = item.as_object();
    if (element == nullptr) return Err(NodeError::invalid_input("items", "array of objects", "non-object item"));
    // Checked on the run's own transaction, so it sees earlier items: a new key 7 listed twice
    // counts once as created and once as updated.
    auto existed = existence_check(conn, m, *element, scope);
    if (!existed) return Err(std::move(existed).error());
    Value key;
    bool counted = true;
    // A record without a key stays out of the batch, since its generated key has to come back from
    // a statement of its own.
    const bool batched = batch && supplies_key(*element, pk);
    if (batched) {
      // The shape is compared with the record the text was built from. On a match the text is kept
      // and only the values are checked, a check the build would otherwise make. Shapes A, A, B, A
      // build three texts, as only the latest is remembered here.
      if (shaped != nullptr && express::same_upsert_shape(*shaped, *element, pk)) {
        if (auto checked = express::check_upsert_values(m, built.columns, *element); !checked) {
          return Err(crud::builder_failure(checked.error()));
        }
      } else {
        // Sets `text` and `built` together; they must stay a pair, because the run below binds the
        // record through `built.columns` into `text`. `shaped` moves on only once both are made.
        QV_TRY_ASSIGN(text, sqlite_upsert_text(m, *element, scope, built));
        shaped = element;
      }
    }
    std::optional<crud::NodeStatement> statement;
    if (!batched) {
      auto made = upsert_statement(m, *element, scope);
      if (!made) return Err(std::move(made).error());
      statement = std::move(*made);
    }
    if (supplies_key(*element, pk)) {
      // Copied, not moved: the record is still bound from `items`, and the key is needed for the
      // verifying read and the final read-back.
      key = *element->get(pk);
      Result<std::uint64_t, sql::SqlError> changed = 0;
      if (!batched) {
        const crud::BoundStatement bound = crud::bind_statement(*statement, m.dialect);
        changed = express::run_upsert(conn, m, bound.sql, bound.args, &key);
      } else {
        changed = batch->run(text, built.columns, *element);
      }
      if (!changed) return Err(crud::driver_failure("bulk upsert item failed", changed.error()));
      if (*changed == 0) {
        // Nothing changed: the row may stand as written (MySQL counts an
        // unchanged row as 0), or the conflict guard refused the write.
        auto row = read_key(conn, m, key, scope, "upsert verification read failed");
        if (!row) return Err(std::move(row).error());
        // Under a scope a vanished row is a refused write, and the error ends the run, undoing the
        // earlier items with it.
        if (!*row && scope) {
          return Err(NodeError::execution_failed(
              "bulk upsert on model '" + m.name + "': the conflict guard refused the write for primary key " +
              event_payload::format_record_id_for_event(m.fields, &key) +
              ". No row with that primary key is visible under this tenant's scope, so nothing was created or "
              "updated. Refusing to report success for a write that did not land."));
        }
        // Without a scope the run goes on: the item is warned about and left out of both counts,
        // while the other items still commit.
        if (!*row) {
          common::log::warn(kBulkTarget,
                            "bulk upsert item affected no rows and no row with its primary key is readable; counted "
                            "as neither created nor updated",
                            {{"model", m.name}, {"record_id", event_payload::format_record_id_for_event(m.fields, &key)}});
          counted = false;
        }
      }
    } else {
      if (m.dialect == DatabaseDialect::Postgres) {
        auto returning = express::select_expression(m, pk);
        if (!returning) return Err(crud::builder_failure(returning.error()));
        statement->sql += " RETURNING " + *returning;
      }
      auto made = crud::insert_returning_id(conn, crud::bind_statement(*statement, m.dialect), m, *element);
      if (!made) {
        // ExecutionFailed gets the bulk prefix and keeps its source; other kinds pass through
        // unchanged, so callers can still tell them apart. `failed` points into the error held by
        // `made`, so it is used before anything is moved out.
        const auto* failed = made.error().get<NodeError::ExecutionFailed>();
        return Err(failed ? NodeError::execution_failed("bulk upsert item failed: " + failed->message, failed->source)
                          : std::move(made).error());
      }
      key = std::move(*made);
    }
    // Skips both the count and the key, so an item that did not land is not looked for in the
    // read-back either.
    if (!counted) continue;
    (*existed ? run.updated : run.created) += 1;
    keys.push_back(std::move(key));
  }
  if (auto committed = tx->commit(); !committed) {
    return Err(crud::driver_failure("bulk upsert commit failed", committed.error()));
  }
  // Read once for the whole run, not per item. The rows come newest key first, not in item order,
  // and may be fewer than the counts: two items with key 7 in one slice give one row, and
  // soft-deleted rows are left out.
  auto rows = read_back_by_keys(conn, m, keys, scope, "failed to fetch bulk upserted rows");
  if (!rows) return Err(std::move(rows).error());
  run.rows = std::move(*rows);
  return run;
}

std::vector<core::ParamDef> upsert_inputs(const ModelDefinition& model) {
  // The key comes first, ahead of the writable fields, so a caller may name the row to update.
  std::vector<core::ParamDef> inputs{crud::param(model.primary_key_name(), crud::key_param_type(model))};
  for (core::ParamDef& p : crud::write_input_params(model)) inputs.push_back(std::move(p));
  return inputs;
}

}  // namespace

UpsertNode::UpsertNode(CrudTarget target)
    : CrudNode("Upsert", target, upsert_inputs(*target.model),
               {crud::param("record", core::ParamType::Kind::Object),
                crud::param("created", core::ParamType::Kind::Boolean)}) {}

boost::asio::awaitable<NodeOutcome> UpsertNode::body(std::optional<TenantContext> scope, ValueMap inputs) const {
  // The node's inputs are themselves the record, so they are moved into the job whole. `scope` is
  // borrowed from this coroutine's frame, which lives until the await ends.
  auto job = [model = shared_model(), record = std::move(inputs),
              &scope](sql::Connection& conn) -> Result<Result<UpsertResult, NodeError>, sql::SqlError> {
    return Result<Result<UpsertResult, NodeError>, sql::SqlError>(upsert_on(conn, *model, record, scope));
  };
  auto ran = co_await crud::on_pool(db()->pool(), std::move(job));
  if (!ran) co_return Err(crud::driver_failure("failed to acquire connection", ran.error()));
  // The outer error, handled above, is about getting a connection; this inner one comes from
  // upsert_on and already has its final text.
  if (!*ran) co_return Err(std::move(*ran).error());
  UpsertResult& result = **ran;
  ValueMap out;
  // A null record appears only without a scope, when the row could not be read back.
  out.insert("record", result.row ? crud::record_for(*result.row, model(), scope) : Value());
  out.insert("created", Value(!result.existed));
  co_return out;
}

BulkUpsertNode::BulkUpsertNode(CrudTarget target)
    : CrudNode("BulkUpsert", target,
               {crud::param("items", core::ParamType::array(core::ParamType::Kind::Object), true)},
               {crud::param("created_count", core::ParamType::Kind::Integer),
                crud::param("updated_count", core::ParamType::Kind::Integer),
                crud::param("records", core::ParamType::array(core::ParamType::Kind::Object))}) {}

boost::asio::awaitable<NodeOutcome> BulkUpsertNode::body(std::optional<TenantContext> scope, ValueMap inputs) const {
  const ModelDefinition& m = model();
  auto items = items_input(inputs);
  if (!items) co_return Err(std::move(items).error());
  // The items are copied into the job; the array in `inputs` stays where it is and is used again
  // for its size after the await.
  auto job = [model = shared_model(), items = Value(**items),
              &scope](sql::Connection& conn) -> Result<Result<BulkUpsertRun, NodeError>, sql::SqlError> {
    return Result<Result<BulkUpsertRun, NodeError>, sql::SqlError>(
        bulk_upsert_on(conn, *model, *items.as_array(), scope));
  };
  auto ran = co_await crud::on_pool(db()->pool(), std::move(job));
  if (!ran) co_return Err(crud::driver_failure("bulk upsert begin failed", ran.error()));
  if (!*ran) co_return Err(std::move(*ran).error());
  BulkUpsertRun& run = **ran;
  const auto attempted = static_cast<std::int64_t>((*items)->size());
  // What is missing from the sum are records that left no readable row. Five items with 2 created,
  // 2 updated and 1 such record give `failed` 1, which logs the partial-failure event.
  const std::int64_t succeeded = run.created + run.updated;
  (void)log_bulk_outcome("bulk_upsert", m.name, attempted, succeeded, attempted - succeeded, std::nullopt);
  ValueMap out;
  out.insert("created_count", Value(run.created));
  out.insert("updated_count", Value(run.updated));
  // The rows are moved out of the run, so this must remain their last use; the counts were taken
  // before.
  out.insert("records", records_of(std::move(run.rows), m, scope));
  co_return out;
}

}  // namespace quorvel::zantoria::bulk
