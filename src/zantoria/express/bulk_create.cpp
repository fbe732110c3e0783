// Bulk create: the items as multi-row INSERTs on one pooled connection, each
// ending in RETURNING, so the answer is the rows this call stored and never
// the rows other callers put in the same table meanwhile. A batch that binds
// more parameters than one statement may carry (65,535 on PostgreSQL and
// MySQL) is split, and its statements share one transaction, so the caller
// gets all rows or none. On MySQL a statement is also kept within the
// server's max_allowed_packet, read on the connection that runs the batch.
// On SQLite the statements are of a fixed number of rows, so the batches
// of one shape share one compiled statement.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "zantoria/express/bulk_statements.hpp"
#include "zantoria/express/bulk_writes.hpp"
#include "zantoria/express/express_frame.hpp"
#include "zantoria/express/insert_statement.hpp"
#include "zantoria/express/row_values.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/express/write_statements.hpp"
#include "zantoria/statement/parameter_binding.hpp"
#include "zantoria/statement/record_sink.hpp"

namespace quorvel::zantoria {

namespace sql = common::sql;
using core::Value;
using core::ValueMap;

namespace {

using Rows = std::vector<ValueMap>;
using Outcome = Result<Rows, ZantoriaError>;

struct BoundInsert {
  std::string sql;  // rendered for the dialect, RETURNING appended
  SqlArguments args;
  std::size_t bytes = 0;  // bound_bytes() of the statement
};
using BoundInserts = std::shared_ptr<const std::vector<BoundInsert>>;

// SQLite runs statements in process, so nothing is saved by making them
// long: batches of one modest size share one compiled statement (the
// connection's cache hands the same text its compiled form again) instead
// of compiling a statement of thousands of rows for each batch.
std::size_t rows_per_statement(DatabaseDialect dialect) {
  constexpr std::size_t kSqliteRows = 128;
  return dialect == DatabaseDialect::Sqlite ? kSqliteRows : static_cast<std::size_t>(-1);
}

// The items as INSERT ... RETURNING statements under the dialect's
// parameter count and `max_bytes`.
Result<BoundInserts, ZantoriaError> bound_inserts(const ModelDefinition& m, const core::Array& items,
                                                  std::size_t max_bytes) {
  auto built = express::build_bulk_insert_batches(m, items.data(), items.size(), std::nullopt,
                                                  express::max_bound_parameters(m.dialect), max_bytes,
                                                  rows_per_statement(m.dialect));
  if (!built) return Err(std::move(built).error());
  auto returning = express::returning_clause(m);
  if (!returning) return Err(std::move(returning).error());
  auto statements = std::make_shared<std::vector<BoundInsert>>();
  statements->reserve(built->size());
  for (express::WriteStatement& st : *built) {
    BoundInsert bound{express::render_placeholders(st.sql, m.dialect) + *returning, SqlArguments(m.dialect), 0};
    if (m.dialect == DatabaseDialect::MySql) bound.bytes = express::bound_bytes(bound.sql, st.params);
    express::bind_values_with_hints(bound.args, st.params, st.hints);
    statements->push_back(std::move(bound));
  }
  return BoundInserts(std::move(statements));
}

// MySQL refuses a packet over max_allowed_packet (a statement's text, or
// its bound values): the server's bound for this connection, less room
// for the packet's own head.
Result<std::size_t, ZantoriaError> packet_budget(sql::Connection& conn) {
  auto stmt = conn.prepare("SELECT @@max_allowed_packet");
  if (!stmt) return Err(ZantoriaError::database(std::move(stmt).error()));
  auto has = stmt->step();
  if (!has) return Err(ZantoriaError::database(std::move(has).error()));
  std::int64_t packet = *has ? stmt->row().int64(0) : 0;
  (void)stmt->reset();
  constexpr std::int64_t kHeadRoom = 1024;
  return static_cast<std::size_t>(std::max<std::int64_t>(packet - kHeadRoom, kHeadRoom));
}

// Runs on the pool's threads: every statement on `conn`, inside one
// transaction when there are several.
struct BulkInsertJob {
  std::shared_ptr<const ModelDefinition> model;
  BoundInserts statements;
  std::size_t expected_rows = 0;
  std::shared_ptr<const core::Array> items;  // for statements built again under a byte bound
  // When set, the stored rows go straight to it as they come back and the
  // job's list stays empty: what the caller may see needs no masking.
  std::shared_ptr<sql::RowSink> sink;

  Result<Outcome, sql::SqlError> operator()(sql::Connection& conn) const { return Outcome(run(conn)); }

  // The statements as they go on this connection: on MySQL split further
  // when one would be over the server's packet bound.
  Result<BoundInserts, ZantoriaError> sized_for(sql::Connection& conn) const {
    if (model->dialect != DatabaseDialect::MySql) return statements;
    auto budget = packet_budget(conn);
    if (!budget) return Err(std::move(budget).error());
    for (const BoundInsert& st : *statements) {
      if (st.bytes > *budget) return bound_inserts(*model, *items, *budget);
    }
    return statements;
  }

  Outcome run(sql::Connection& conn) const {
    auto sized = sized_for(conn);
    if (!sized) return Err(std::move(sized).error());
    const BoundInserts to_run = std::move(*sized);
    std::optional<sql::Transaction> tx;
    if (to_run->size() > 1) {
      auto begun = conn.begin();
      if (!begun) return Err(ZantoriaError::database(std::move(begun).error()));
      tx.emplace(std::move(*begun));
    }
    Rows rows;
    if (!sink) rows.reserve(expected_rows);
    for (const BoundInsert& st : *to_run) {
      auto stmt = prepare_bound(conn, st.sql, st.args);
      if (!stmt) return Err(ZantoriaError::database(std::move(stmt).error()));
      // One decoder per statement: its columns and keys are the same on
      // every row.
      std::optional<express::RecordDecoder> decoder;
      for (;;) {
        auto has = stmt->step();
        if (!has) return Err(ZantoriaError::database(std::move(has).error()));
        if (!*has) break;
        const sql::Row row = stmt->row();
        if (!decoder) {
          decoder.emplace(row, *model);
          if (sink) sink->keys(decoder->keys());
        }
        if (sink) {
          decoder->emit(row, *sink);
        } else {
          rows.push_back(decoder->decode(row));
        }
      }
    }
    if (tx) {
      if (auto committed = tx->commit(); !committed) return Err(ZantoriaError::database(std::move(committed).error()));
    }
    return rows;
  }
};

Result<BulkInsertJob, ZantoriaError> make_bulk_insert_job(const std::shared_ptr<const ModelDefinition>& model,
                                                          std::shared_ptr<const core::Array> items,
                                                          std::shared_ptr<sql::RowSink> sink) {
  auto statements = bound_inserts(*model, *items, static_cast<std::size_t>(-1));
  if (!statements) return Err(std::move(statements).error());
  const std::size_t n = items->size();
  return BulkInsertJob{model, std::move(*statements), n, std::move(items), std::move(sink)};
}

}  // namespace

boost::asio::awaitable<Result<std::vector<ValueMap>, ZantoriaError>> ZantoriaExpress::bulk_create(
    std::string model_name, std::vector<ValueMap> items, express::WriteOptions scope,
    std::shared_ptr<sql::RowSink> rows_to) {
  auto frame = express::enter(*this, model_name);
  if (!frame) co_return Err(std::move(frame).error());
  const std::shared_ptr<const ModelDefinition> model = frame->model;
  if (auto ok = express::require_write_scope(*model, scope); !ok) co_return Err(std::move(ok).error());

  std::optional<Value> level;
  if (model->row_classified_enabled && scope.classification) {
    level = Value(static_cast<std::int64_t>(static_cast<int>(*scope.classification)));
  }
  core::Array batch;
  batch.reserve(items.size());
  for (ValueMap& item : items) {
    express::merge_tenant_id(*model, item, scope.tenant_id);
    if (level) item.insert(model->row_classification_column_name(), *level);
    batch.push_back(Value(std::move(item)));
  }
  items.clear();
  for (std::size_t i = 0; scope.validate && i < batch.size(); ++i) {
    if (auto checked = express::run_write_checks(*this, *model, *batch[i].as_object()); !checked) {
      co_return Err(std::move(checked).error());
    }
  }
  auto shared_batch = std::make_shared<const core::Array>(std::move(batch));
  // Rows the caller may see as stored go to the sink as they are read;
  // rows to be masked are masked first and then fed.
  const bool masks = express::needs_read_classification(*model);
  auto job = make_bulk_insert_job(model, shared_batch, masks ? nullptr : rows_to);
  if (!job) co_return Err(std::move(job).error());
  auto ran = co_await db_->acquire(std::move(*job));
  if (!ran) co_return Err(ZantoriaError::database(std::move(ran).error()));
  if (!*ran) co_return Err(std::move(*ran).error());
  Rows rows = std::move(**ran);

  express::invalidate_after_write(*this, *model, scope.tenant_id);
  ValueMap payload =
      express::bulk_event_payload(model->name, "bulk_create", "count", static_cast<std::int64_t>(shared_batch->size()));
  std::string event_model = model->name;
  std::string operation = "bulk_create";
  co_await express::publish_write_event(*this, std::move(event_model), std::move(operation), Value(std::move(payload)));
  for (ValueMap& row : rows) row = express::mask_decoded_record(*model, std::move(row), frame->caller);
  if (rows_to && masks) {
    RecordFeed feed(*rows_to);
    for (const ValueMap& row : rows) feed.feed(row);
    rows.clear();
  }
  co_return rows;
}

}  // namespace quorvel::zantoria
