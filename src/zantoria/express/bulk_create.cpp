// Bulk create: the items as multi-row INSERTs on one pooled connection, each
// ending in RETURNING, so the answer is the rows this call stored and never
// the rows other callers put in the same table meanwhile. A batch that binds
// more parameters than one statement may carry (65,535 on PostgreSQL and
// MySQL) is split, and its statements share one transaction, so the caller
// gets all rows or none. On MySQL a statement is also kept within the
// server's max_allowed_packet, read on the connection that runs the batch.
// On SQLite the statements are of a fixed number of rows with every value
// a parameter, so one compiled statement serves the whole batch, bound with
// the items' own texts in place; a batch of several statements whose keys
// the table makes is answered by one SELECT of its rowids after them
// (sqlite_batch.hpp says when). On PostgreSQL a batch of
// kCopyFromRows items or more goes through COPY into a staging table and
// one INSERT ... SELECT ... RETURNING (bulk_copy.hpp), in one transaction
// too: the server then parses no statement of thousands of parameters.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "zantoria/express/bulk_copy.hpp"
#include "zantoria/express/bulk_statements.hpp"
#include "zantoria/express/bulk_writes.hpp"
#include "zantoria/express/express_frame.hpp"
#include "zantoria/express/insert_statement.hpp"
#include "zantoria/express/row_values.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/express/sqlite_batch.hpp"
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

// Below this many rows the multi-row INSERTs are quicker: the COPY road
// costs five round trips and the staging table's truncation at commit, a
// few milliseconds whatever the batch (measured on PostgreSQL 15 over
// loopback: 1,024 rows 16 ms against 9 ms, 4,096 rows even, 8,192 rows
// 56 ms against 69 ms).
constexpr std::size_t kCopyFromRows = 4096;

// The items as INSERT ... RETURNING statements under the dialect's
// parameter count and `max_bytes`.
Result<BoundInserts, ZantoriaError> bound_inserts(const ModelDefinition& m, const core::Array& items,
                                                  std::size_t max_bytes) {
  auto built = express::build_bulk_insert_batches(m, items.data(), items.size(), std::nullopt,
                                                  express::max_bound_parameters(m.dialect), max_bytes);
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
  // When set, the batch goes this way instead (PostgreSQL) and `statements`
  // is empty.
  std::shared_ptr<const express::BulkCopy> copy;
  std::string returning;
  // When set, the batch goes this way instead (SQLite) and `statements` is
  // empty.
  std::shared_ptr<const express::SqliteInserts> sqlite;
  // The flat batch the SQLite statements bind from, when they do.
  std::shared_ptr<const express::BulkRecords> flat;

  Result<Outcome, sql::SqlError> operator()(sql::Connection& conn) const {
    if (sink) sink->expect_rows(expected_rows);
    if (copy) return Outcome(run_copy(conn));
    return Outcome(sqlite ? run_sqlite(conn) : run(conn));
  }

  // Reads every row the statement gives: to the sink, or decoded into
  // `rows`. The decoder is made from the first row and kept for every run
  // of statements of the same columns.
  Result<void, ZantoriaError> read_rows(sql::Statement& stmt, Rows& rows,
                                        std::optional<express::RecordDecoder>& decoder) const {
    for (;;) {
      auto has = stmt.step();
      if (!has) return Err(ZantoriaError::database(std::move(has).error()));
      if (!*has) return {};
      const sql::Row row = stmt.row();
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

  Outcome run_copy(sql::Connection& conn) const {
    Outcome out = [&]() -> Outcome {
      auto begun = conn.begin();
      if (!begun) return Err(ZantoriaError::database(std::move(begun).error()));
      sql::Transaction tx(std::move(*begun));
      if (auto made = conn.exec(copy->create_staging); !made) return Err(ZantoriaError::database(std::move(made).error()));
      if (auto copied = conn.copy_in(copy->copy, copy->rows.data()); !copied) {
        return Err(ZantoriaError::database(std::move(copied).error()));
      }
      auto stmt = conn.prepare(copy->insert + returning);
      if (!stmt) return Err(ZantoriaError::database(std::move(stmt).error()));
      Rows rows;
      if (!sink) rows.reserve(expected_rows);
      std::optional<express::RecordDecoder> decoder;
      if (auto read = read_rows(*stmt, rows, decoder); !read) return Err(std::move(read).error());
      if (auto committed = tx.commit(); !committed) return Err(ZantoriaError::database(std::move(committed).error()));
      return rows;
    }();
    // The rolled-back rows would stay in the staging table's pages until
    // the next commit empties it; emptied now, every COPY fills it from its
    // first page, in the items' order. A failure here leaves a table
    // that does not exist (its CREATE rolled back) or a link that is gone.
    if (!out) (void)conn.exec(copy->clear_staging);
    return out;
  }

  // What each SQLite statement returns, read as read_rows reads it.
  struct ReadInto final : express::ReturnedRows {
    const BulkInsertJob& job;
    Rows& rows;
    std::optional<express::RecordDecoder> decoder;
    ReadInto(const BulkInsertJob& j, Rows& r) : job(j), rows(r) {}
    Result<void, sql::SqlError> read(sql::Statement& stmt) override {
      for (;;) {
        QV_TRY_ASSIGN(bool has, stmt.step());
        if (!has) return {};
        const sql::Row row = stmt.row();
        if (!decoder) {
          decoder.emplace(row, *job.model);
          if (job.sink) job.sink->keys(decoder->keys());
        }
        if (job.sink) {
          decoder->emit(row, *job.sink);
        } else {
          rows.push_back(decoder->decode(row));
        }
      }
    }
    // Rows told go to the sink as rows read would; without one they are
    // read, decoded into records.
    bool told(const sql::Statement& names, std::size_t count, const Emit& emit) override {
      if (!job.sink) return false;
      const sql::Row row = names.row();
      decoder.emplace(row, *job.model);
      job.sink->keys(decoder->keys());
      const std::vector<int> columns = decoder->columns();
      for (std::size_t r = 0; r < count; ++r) {
        for (const int c : columns) emit(r, c, *job.sink);
        job.sink->end_row();
      }
      return true;
    }
  };

  Outcome run_sqlite(sql::Connection& conn) const {
    std::optional<sql::Transaction> tx;
    if (sqlite->count > sqlite->rows) {
      auto begun = conn.begin();
      if (!begun) return Err(ZantoriaError::database(std::move(begun).error()));
      tx.emplace(std::move(*begun));
    }
    Rows rows;
    if (!sink) rows.reserve(sqlite->count);
    ReadInto into(*this, rows);
    express::SqliteBatch batch(conn, model->dialect);
    if (auto stored = batch.insert(*sqlite, into); !stored) return Err(ZantoriaError::database(std::move(stored).error()));
    if (tx) {
      if (auto committed = tx->commit(); !committed) return Err(ZantoriaError::database(std::move(committed).error()));
    }
    return rows;
  }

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
      std::optional<express::RecordDecoder> decoder;
      if (auto read = read_rows(*stmt, rows, decoder); !read) return Err(std::move(read).error());
    }
    if (tx) {
      if (auto committed = tx->commit(); !committed) return Err(ZantoriaError::database(std::move(committed).error()));
    }
    return rows;
  }
};

// The SQLite job of a flat batch: its values bound from where it holds them.
Result<BulkInsertJob, ZantoriaError> make_flat_insert_job(const std::shared_ptr<const ModelDefinition>& model,
                                                          std::shared_ptr<const express::BulkRecords> flat,
                                                          std::shared_ptr<sql::RowSink> sink) {
  auto returning = express::returning_clause(*model);
  if (!returning) return Err(std::move(returning).error());
  auto inserts = express::plan_sqlite_inserts(*model, *flat, {std::move(*returning), std::nullopt, 0});
  if (!inserts) return Err(std::move(inserts).error());
  const std::size_t n = flat->size();
  return BulkInsertJob{model,
                       std::make_shared<const std::vector<BoundInsert>>(),
                       n,
                       std::make_shared<const core::Array>(),
                       std::move(sink),
                       nullptr,
                       std::string(),
                       std::make_shared<const express::SqliteInserts>(std::move(*inserts)),
                       std::move(flat)};
}

// The PostgreSQL job of a batch of `n` items gone into `copy`.
Result<BulkInsertJob, ZantoriaError> make_copy_job(const std::shared_ptr<const ModelDefinition>& model,
                                                   express::BulkCopy copy, std::size_t n,
                                                   std::shared_ptr<sql::RowSink> sink) {
  auto returning = express::returning_clause(*model);
  if (!returning) return Err(std::move(returning).error());
  return BulkInsertJob{model,
                       std::make_shared<const std::vector<BoundInsert>>(),
                       n,
                       std::make_shared<const core::Array>(),
                       std::move(sink),
                       std::make_shared<const express::BulkCopy>(std::move(copy)),
                       std::move(*returning),
                       nullptr,
                       nullptr};
}

Result<BulkInsertJob, ZantoriaError> make_bulk_insert_job(const std::shared_ptr<const ModelDefinition>& model,
                                                          std::shared_ptr<const core::Array> items,
                                                          std::shared_ptr<sql::RowSink> sink) {
  const std::size_t n = items->size();
  if (model->dialect == DatabaseDialect::Postgres && n >= kCopyFromRows) {
    auto copy = express::build_bulk_copy(*model, items->data(), n);
    if (!copy) return Err(std::move(copy).error());
    if (*copy) return make_copy_job(model, std::move(**copy), n, std::move(sink));
  }
  if (model->dialect == DatabaseDialect::Sqlite) {
    auto returning = express::returning_clause(*model);
    if (!returning) return Err(std::move(returning).error());
    auto inserts = express::plan_sqlite_inserts(*model, items->data(), n, {std::move(*returning), std::nullopt, 0});
    if (!inserts) return Err(std::move(inserts).error());
    return BulkInsertJob{model, std::make_shared<const std::vector<BoundInsert>>(), n, std::move(items),
                         std::move(sink), nullptr, std::string(),
                         std::make_shared<const express::SqliteInserts>(std::move(*inserts)), nullptr};
  }
  auto statements = bound_inserts(*model, *items, static_cast<std::size_t>(-1));
  if (!statements) return Err(std::move(statements).error());
  return BulkInsertJob{model, std::move(*statements), n, std::move(items), std::move(sink), nullptr, std::string(),
                       nullptr, nullptr};
}

}  // namespace

boost::asio::awaitable<Result<std::vector<ValueMap>, ZantoriaError>> ZantoriaExpress::bulk_create(
    std::string model_name, std::vector<ValueMap> items, express::WriteOptions scope,
    std::shared_ptr<sql::RowSink> rows_to) {
  co_return co_await bulk_create(std::move(model_name), express::BulkRecords(std::move(items)), std::move(scope),
                                 std::move(rows_to));
}

boost::asio::awaitable<Result<std::vector<ValueMap>, ZantoriaError>> ZantoriaExpress::bulk_create(
    std::string model_name, express::BulkRecords items, express::WriteOptions scope,
    std::shared_ptr<sql::RowSink> rows_to) {
  auto frame = express::enter(*this, model_name);
  if (!frame) co_return Err(std::move(frame).error());
  const std::shared_ptr<const ModelDefinition> model = frame->model;
  if (auto ok = express::require_write_scope(*model, scope); !ok) co_return Err(std::move(ok).error());

  std::optional<Value> level;
  if (model->row_classified_enabled && scope.classification) {
    level = Value(static_cast<std::int64_t>(static_cast<int>(*scope.classification)));
  }
  // Asked once for the batch, not for each item.
  const bool checks = scope.validate && validation().has_rules_for(model->name);
  const bool merges_tenant = model->multi_tenant_enabled && scope.tenant_id;
  const std::size_t count = items.size();
  // A flat batch with nothing to merge into its items nor to check of them
  // goes to SQLite as it is, and to PostgreSQL's COPY rows straight from
  // its cells; any other is made records first.
  const bool plain = items.flat() && !level && !checks && !merges_tenant;
  std::shared_ptr<const express::BulkRecords> flat;
  std::optional<express::BulkCopy> copied;
  if (plain && model->dialect == DatabaseDialect::Postgres && count >= kCopyFromRows) {
    auto copy = express::build_bulk_copy(*model, items);
    if (!copy) co_return Err(std::move(copy).error());
    copied = std::move(*copy);
  }
  core::Array batch;
  if (plain && model->dialect == DatabaseDialect::Sqlite) {
    flat = std::make_shared<const express::BulkRecords>(std::move(items));
  } else if (!copied) {
    std::vector<ValueMap> records = std::move(items).records();
    batch.reserve(records.size());
    for (ValueMap& item : records) {
      express::merge_tenant_id(*model, item, scope.tenant_id);
      if (level) item.insert(model->row_classification_column_name(), *level);
      batch.push_back(Value(std::move(item)));
    }
    records.clear();
    for (std::size_t i = 0; checks && i < batch.size(); ++i) {
      if (auto checked = express::run_write_checks(*this, *model, *batch[i].as_object()); !checked) {
        co_return Err(std::move(checked).error());
      }
    }
  }
  auto shared_batch = std::make_shared<const core::Array>(std::move(batch));
  // Rows the caller may see as stored go to the sink as they are read;
  // rows to be masked are masked first and then fed.
  const bool masks = express::needs_read_classification(*model);
  std::shared_ptr<sql::RowSink> sink = masks ? nullptr : rows_to;
  auto job = copied ? make_copy_job(model, std::move(*copied), count, std::move(sink))
             : flat ? make_flat_insert_job(model, std::move(flat), std::move(sink))
                    : make_bulk_insert_job(model, shared_batch, std::move(sink));
  if (!job) co_return Err(std::move(job).error());
  auto ran = co_await db_->acquire(std::move(*job));
  if (!ran) co_return Err(ZantoriaError::database(std::move(ran).error()));
  if (!*ran) co_return Err(std::move(*ran).error());
  Rows rows = std::move(**ran);

  express::invalidate_after_write(*this, *model, scope.tenant_id);
  ValueMap payload =
      express::bulk_event_payload(model->name, "bulk_create", "count", static_cast<std::int64_t>(count));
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
