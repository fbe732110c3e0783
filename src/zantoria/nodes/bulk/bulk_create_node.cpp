// The bulk create node: the items in multi-row INSERTs of at most
// bulk_create_chunk_size rows, one transaction for the run. Each INSERT
// returns the rows it stored, so the run gives back exactly its own rows
// however many other writers insert into the table at the same time. On
// SQLite each chunk runs statements of a fixed number of rows, one prepared
// statement bound from the items in place (sqlite_batch.hpp), the scope's
// tenant written into the text once and bound the same for every run; a
// chunk whose rows are known from what it bound is answered from that, as
// bulk_create answers.
#include "common/log.hpp"
#include "zantoria/express/bulk_statements.hpp"
#include "zantoria/express/row_values.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/express/sqlite_batch.hpp"
#include "zantoria/nodes/bulk/bulk_node_types.hpp"
#include "zantoria/sql_log_mask/sql_log_mask.hpp"
#include "zantoria/statement/record_sink.hpp"

namespace quorvel::zantoria::bulk {

namespace sql = common::sql;
using core::NodeError;
using core::Value;
using core::ValueMap;

namespace {

std::vector<core::ParamDef> create_inputs() {
  using K = core::ParamType::Kind;
  return {crud::param("items", core::ParamType::array(K::Object)),
          crud::param("records", core::ParamType::array(K::Object))};
}

std::vector<core::ParamDef> create_outputs() {
  using K = core::ParamType::Kind;
  return {crud::param("created_count", K::Integer), crud::param("records", core::ParamType::array(K::Object))};
}

void log_chunk(std::string_view sql_text, std::size_t chunk_size) {
  if (!common::log::enabled(common::log::Level::Debug)) return;
  common::log::debug(kBulkTarget, "executing bulk create chunk",
                     {{"sql", sql_log_mask::mask_password_literals(sql_text).str()},
                      {"chunk_size", std::to_string(chunk_size)}});
}

struct CreateRun {
  const ModelDefinition& model;
  const core::Array& items;
  const std::optional<TenantContext>& scope;
  std::string returning;  // " RETURNING <columns>"
  std::size_t chunk_size;
};

// Every row a statement returns, each model field decoded by its type.
struct ModelRowsInto final : express::ReturnedRows {
  const ModelDefinition& model;
  std::vector<ValueMap>& stored;
  ModelRowsInto(const ModelDefinition& m, std::vector<ValueMap>& out) : model(m), stored(out) {}
  Result<void, sql::SqlError> read(sql::Statement& stmt) override {
    QV_TRY_ASSIGN(std::vector<ValueMap> rows, crud::read_model_rows(stmt, model, sql::Backend::Sqlite));
    for (ValueMap& row : rows) stored.push_back(std::move(row));
    return {};
  }
  // Rows told from what the chunk bound, made the records a read would make.
  bool told(const sql::Statement& names, std::size_t count, const Emit& emit) override {
    const express::RecordDecoder decoder(names.row(), model);
    RecordRows records;
    records.reserve(count);
    const std::vector<std::string_view> keys = decoder.keys();
    records.keys(keys);
    const std::vector<int> columns = decoder.columns();
    for (std::size_t r = 0; r < count; ++r) {
      for (const int c : columns) emit(r, c, records);
      records.end_row();
    }
    for (ValueMap& row : records.take()) stored.push_back(std::move(row));
    return true;
  }
};

// One chunk on SQLite.
Result<void, NodeError> create_chunk_sqlite(sql::Connection& conn, const CreateRun& run, std::size_t at,
                                            std::size_t n, std::vector<ValueMap>& stored) {
  const ModelDefinition& m = run.model;
  std::optional<std::string_view> tenant_column;
  if (run.scope) tenant_column = run.scope->column_name;
  express::SqliteInsertOptions options{run.returning, tenant_column, run.scope ? std::size_t{1} : 0};
  auto planned = express::plan_sqlite_inserts(m, run.items.data() + at, n, std::move(options));
  if (!planned) return Err(crud::builder_failure(planned.error()));
  express::SqliteInserts& inserts = *planned;
  if (run.scope) {
    const std::vector<express::BulkInsertColumn>& columns = inserts.plan.columns;
    QV_TRY(scope_batch_statement(inserts.full, columns, std::min(inserts.rows, n), *run.scope, m, std::nullopt));
    if (!inserts.tail.sql.empty()) {
      QV_TRY(scope_batch_statement(inserts.tail, columns, n % inserts.rows, *run.scope, m, std::nullopt));
    }
  }
  log_chunk(inserts.full.sql, n);
  ModelRowsInto into(m, stored);
  express::SqliteBatch batch(conn, m.dialect);
  if (auto ran = batch.insert(inserts, into); !ran) return Err(crud::driver_failure("bulk create failed", ran.error()));
  return {};
}

// Every chunk on one transaction of `conn`; the rows stored, in item order.
Result<std::vector<ValueMap>, NodeError> create_on(sql::Connection& conn, const CreateRun& run) {
  const ModelDefinition& m = run.model;
  auto tx = conn.begin();
  if (!tx) return Err(crud::driver_failure("bulk create begin failed", tx.error()));
  std::optional<std::string_view> tenant_column;
  if (run.scope) tenant_column = run.scope->column_name;
  std::vector<ValueMap> stored;
  stored.reserve(run.items.size());
  for (std::size_t at = 0; at < run.items.size(); at += run.chunk_size) {
    const std::size_t n = std::min(run.chunk_size, run.items.size() - at);
    if (m.dialect == DatabaseDialect::Sqlite) {
      QV_TRY(create_chunk_sqlite(conn, run, at, n, stored));
      continue;
    }
    auto built = express::build_bulk_insert_sql(m, run.items.data() + at, n, tenant_column);
    if (!built) return Err(crud::builder_failure(built.error()));
    auto scoped = crud::apply_scope(
        crud::ScopeKind::Insert,
        crud::NodeStatement{std::move(built->sql), std::move(built->params), crud::to_cast_hints(built->hints)},
        run.scope, m);
    if (!scoped) return Err(std::move(scoped).error());
    log_chunk(scoped->sql, n);
    scoped->sql += run.returning;
    auto rows = crud::fetch_model_rows_on(conn, crud::bind_statement(*scoped, m.dialect), m);
    if (!rows) return Err(crud::driver_failure("bulk create failed", rows.error()));
    for (ValueMap& row : *rows) stored.push_back(std::move(row));
  }
  if (auto committed = tx->commit(); !committed) {
    return Err(crud::driver_failure("bulk create commit failed", committed.error()));
  }
  return stored;
}

}  // namespace

BulkCreateNode::BulkCreateNode(CrudTarget target) : CrudNode("BulkCreate", target, create_inputs(), create_outputs()) {}

boost::asio::awaitable<NodeOutcome> BulkCreateNode::body(std::optional<TenantContext> scope, ValueMap inputs) const {
  const ModelDefinition& m = model();
  // `records` stands in only when `items` is absent, not when it is ill-typed.
  const Value* items = inputs.get("items");
  if (items == nullptr) items = inputs.get("records");
  if (items == nullptr || items->as_array() == nullptr) co_return Err(NodeError::missing_input("items"));
  const core::Array& list = *items->as_array();
  ValueMap out;
  if (list.empty()) {
    out.insert("created_count", Value(std::int64_t{0}));
    out.insert("records", Value(core::Array()));
    co_return out;
  }
  if (m.row_classified_enabled) {
    co_return Err(crud::builder_failure(ZantoriaError(ZantoriaError::RowClassificationRequired{m.name})));
  }
  auto returning_text = express::returning_clause(m);
  if (!returning_text) co_return Err(crud::builder_failure(returning_text.error()));
  auto job = [model = shared_model(), items = *items, &scope, returning = std::move(*returning_text)](
                 sql::Connection& conn) -> Result<Result<std::vector<ValueMap>, NodeError>, sql::SqlError> {
    const CreateRun run{*model, *items.as_array(), scope, returning, bulk_create_chunk_size(*model)};
    return Result<Result<std::vector<ValueMap>, NodeError>, sql::SqlError>(create_on(conn, run));
  };
  auto ran = co_await crud::on_pool(db()->pool(), std::move(job));
  if (!ran) co_return Err(crud::driver_failure("bulk create begin failed", ran.error()));
  if (!*ran) co_return Err(std::move(*ran).error());
  std::vector<ValueMap> rows = std::move(**ran);
  // Newest key first: the reverse of the order the rows were written in.
  std::reverse(rows.begin(), rows.end());
  const auto attempted = static_cast<std::int64_t>(list.size());
  const auto created = static_cast<std::int64_t>(rows.size());
  (void)log_bulk_outcome("bulk_create", m.name, attempted, created, attempted - created, std::nullopt);
  out.insert("created_count", Value(created));
  out.insert("records", records_of(std::move(rows), m, scope));
  co_return out;
}

}  // namespace quorvel::zantoria::bulk
