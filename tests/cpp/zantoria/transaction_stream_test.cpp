// Transactions and row streams on SQLite (a database file per test).
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "common/async/run_blocking.hpp"
#include "common/async/runtime_mark.hpp"
#include "common/log.hpp"
#include "common/sql/connection.hpp"
#include "connection_test_util.hpp"
#include "zantoria/connection/zantoria.hpp"

namespace quorvel::zantoria {
namespace {

namespace asio = boost::asio;
using core::Value;
using core::ValueMap;
using testing::run_on;

template <class T>
T must(Result<T, ZantoriaError> r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return std::move(*r);
}

class SqliteEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("zt_engine_" + std::to_string(rd()) + ".db");
    auto db = run_on(io_, Zantoria::connect(config()));
    ASSERT_TRUE(db) << db.error().to_string();
    db_ = std::move(*db);
    exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, tenant_id TEXT, deleted_at TEXT)");
  }
  void TearDown() override {
    if (db_) common::async::run_blocking(io_, db_->close());
    db_.reset();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    std::filesystem::remove(path_.string() + "-wal", ec);
    std::filesystem::remove(path_.string() + "-shm", ec);
  }
  ZantoriaConfig config() const {
    auto cfg = ZantoriaConfig::for_url("sqlite://" + path_.string());
    cfg.test_mode = true;
    cfg.pool_size = PoolSize::fixed(pool_size_);
    cfg.connect_timeout_secs = 1;
    return cfg;
  }
  template <class T>
  T run(asio::awaitable<T> aw) {
    return run_on(io_, std::move(aw));
  }
  void exec(const std::string& sql) {
    auto r = run(db_->execute_raw_params(sql, {}));
    ASSERT_TRUE(r) << sql << ": " << r.error().to_string();
  }
  std::int64_t count(const std::string& sql = "SELECT COUNT(*) AS n FROM t") {
    auto r = run(db_->execute_raw_params(sql, {}));
    EXPECT_TRUE(r);
    return r && !r->empty() ? *r->front().get("n")->as_integer() : -1;
  }
  void fill(int n) {
    exec("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(n) +
         ") INSERT INTO t (id, name) SELECT x, 'r' || x FROM c");
  }

  std::uint32_t pool_size_ = 2;
  asio::io_context io_;
  std::filesystem::path path_;
  std::shared_ptr<Zantoria> db_;
};

// One pooled connection: a second transaction on the same file would wait for
// the first one's write lock, so tests that need the pool's one connection
// held or handed back use this instead of two open transactions.
class SqliteEngineOneConnection : public SqliteEngine {
 protected:
  SqliteEngineOneConnection() { pool_size_ = 1; }
};

ModelDefinition order_model() {
  auto m = must(ModelDefinition::create("Order", "t"));
  m = must(std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()));
  m = must(std::move(m).field("name", FieldType::text(), FieldOptions().nullable()));
  m = must(std::move(m).field("tenant_id", FieldType::text(), FieldOptions().nullable()));
  m = must(std::move(m).field("deleted_at", FieldType::timestamp(), FieldOptions().nullable().soft_delete()));
  return std::move(m).multi_tenant();
}

TEST_F(SqliteEngine, CommitRollbackAndTheFinishedState) {
  auto tx = must(run(db_->begin_transaction()));
  EXPECT_EQ(must(run(tx.execute_raw("INSERT INTO t (id, name) VALUES (1, 'a')"))), 1u);
  ASSERT_TRUE(run(tx.commit()));
  EXPECT_TRUE(tx.finished());
  const std::string finished = "transaction already committed or rolled back";
  EXPECT_EQ(run(tx.commit()).error().to_string(), finished);
  EXPECT_EQ(run(tx.rollback()).error().to_string(), finished);
  EXPECT_EQ(run(tx.execute_raw("SELECT 1")).error().to_string(), finished);
  EXPECT_EQ(count(), 1);

  auto tx2 = must(run(db_->begin_transaction()));
  must(run(tx2.execute_raw("INSERT INTO t (id, name) VALUES (2, 'b')")));
  ASSERT_TRUE(run(tx2.rollback()));
  EXPECT_EQ(run(tx2.commit()).error().to_string(), finished);
  EXPECT_EQ(count(), 1);
}

TEST_F(SqliteEngine, RawTextAndNumberedParameters) {
  auto tx = must(run(db_->begin_transaction()));
  // execute_raw sends the "?" as it is: SQLite sees one unbound parameter (NULL).
  auto raw = run(tx.execute_raw("INSERT INTO t (id, name) VALUES (5, ?)"));
  ASSERT_TRUE(raw) << raw.error().to_string();
  auto rows = must(run(tx.execute_raw_params("SELECT id, name FROM t WHERE id = ?", {Value(5)})));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].get("name")->is_null());
  ASSERT_TRUE(run(tx.rollback()));
}

TEST_F(SqliteEngine, TenantInsertsAndReads) {
  const auto model = order_model();
  auto tx = must(run(db_->begin_transaction_with_tenant("")));
  EXPECT_EQ(tx.tenant_id(), std::optional<std::string>(""));
  auto refused = run(tx.insert(model, ValueMap{{"id", Value(1)}, {"name", Value("x")}}, std::string("  ")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "tenant required: model Order is multi-tenant but no tenant_id was provided");
  EXPECT_EQ(must(run(tx.insert(model, ValueMap{{"id", Value(1)}, {"name", Value("x")}, {"tenant_id", Value("t9")}},
                               std::string("t1")))),
            1u);
  auto mine = must(run(tx.read(model, Value(1), std::string("t1"))));
  ASSERT_TRUE(mine);
  EXPECT_EQ(*mine->get("tenant_id"), Value("t1"));
  EXPECT_FALSE(must(run(tx.read(model, Value(1), std::string("t2")))));
  must(run(tx.execute_raw("UPDATE t SET deleted_at = 'now' WHERE id = 1")));
  EXPECT_FALSE(must(run(tx.read(model, Value(1), std::string("t1")))));

  auto classified = must(ModelDefinition(order_model())
                              .field("classification_level", FieldType::integer(), FieldOptions().nullable()));
  classified = std::move(classified).row_classified();
  auto rc = run(tx.insert(classified, ValueMap{{"id", Value(2)}}, std::string("t1")));
  ASSERT_FALSE(rc);
  EXPECT_EQ(rc.error().kind(), ZantoriaError::Kind::RowClassificationRequired) << rc.error().to_string();
  ASSERT_TRUE(run(tx.commit()));
}

TEST_F(SqliteEngine, TenantUpserts) {
  const auto model = order_model();
  auto tx = must(run(db_->begin_transaction()));
  auto refused = run(tx.upsert(model, ValueMap{{"id", Value(3)}, {"name", Value("x")}}, std::string(" ")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "tenant required: model Order is multi-tenant but no tenant_id was provided");
  // Inserted, then updated in place; the record's own tenant is overwritten.
  EXPECT_EQ(must(run(tx.upsert(model, ValueMap{{"id", Value(3)}, {"name", Value("x")}, {"tenant_id", Value("t9")}},
                               std::string("t1")))),
            1u);
  EXPECT_EQ(must(run(tx.upsert(model, ValueMap{{"id", Value(3)}, {"name", Value("y")}}, std::string("t1")))), 1u);
  // Another tenant's key is never overwritten, and the refusal says so.
  auto foreign = run(tx.upsert(model, ValueMap{{"id", Value(3)}, {"name", Value("z")}}, std::string("t2")));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind(), ZantoriaError::Kind::NotFound);
  EXPECT_EQ(foreign.error().to_string(),
            "not found: failed to read back upserted record with pk=3 \xE2\x80\x94 no row with that primary key is "
            "visible under this tenant's scope, so the conflict guard refused the write and nothing was created or "
            "updated");
  auto mine = must(run(tx.read(model, Value(3), std::string("t1"))));
  ASSERT_TRUE(mine);
  EXPECT_EQ(*mine->get("name"), Value("y"));
  EXPECT_EQ(*mine->get("tenant_id"), Value("t1"));
  ASSERT_TRUE(run(tx.commit()));
  EXPECT_EQ(count(), 1);
}

constexpr std::string_view kDroppedWarning =
    "ZantoriaTransaction dropped without commit or rollback -- implicit rollback will occur";
constexpr std::string_view kSchedulingWarning =
    "ZantoriaTransaction (raw) dropped without commit or rollback -- scheduling ROLLBACK";

// The messages the transaction target logged, in order.
std::vector<std::string> transaction_events(const common::log::CaptureSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.events()) {
    if (e.target == "quorvel_zantoria::transaction") out.push_back(std::string(common::log::level_name(e.level)) + " " + e.message);
  }
  return out;
}

TEST_F(SqliteEngineOneConnection, ReleasedTransactionRollsBackAndWarns) {
  auto sink = common::log::CaptureSink::install();
  {
    auto tx = must(run(db_->begin_transaction()));
    must(run(tx.execute_raw("INSERT INTO t (id, name) VALUES (1, 'lost')")));
  }
  // Released on a thread outside any runtime: no ROLLBACK is sent from
  // here, the pool's give-back rolls the connection back.
  EXPECT_EQ(transaction_events(*sink),
            (std::vector<std::string>{"warn " + std::string(kDroppedWarning),
                                      "error " + std::string(kDroppedOutsideRuntimeMessage)}));
  EXPECT_EQ(count(), 0);
  // The released transaction's connection, the pool's only one, comes back
  // usable: a new transaction on it writes and commits.
  auto a = must(run(db_->begin_transaction()));
  must(run(a.execute_raw("INSERT INTO t (id, name) VALUES (2, 'kept')")));
  ASSERT_TRUE(run(a.commit()));
  EXPECT_EQ(count(), 1);
}

TEST_F(SqliteEngineOneConnection, ReleasedInsideARuntimeSchedulesTheRollback) {
  auto sink = common::log::CaptureSink::install();
  {
    common::async::RuntimeMark mark(io_, common::async::RuntimeFlavour::CurrentThread);
    auto tx = must(run(db_->begin_transaction()));
    must(run(tx.execute_raw("INSERT INTO t (id, name) VALUES (1, 'lost')")));
  }
  EXPECT_EQ(transaction_events(*sink), (std::vector<std::string>{"warn " + std::string(kDroppedWarning),
                                                                 "warn " + std::string(kSchedulingWarning)}));
  // The rollback is the runtime's task: nothing has run it yet, so the one
  // connection is still out.
  EXPECT_EQ(db_->pool()->stats().idle, 0u);
  for (int i = 0; i < 500 && db_->pool()->stats().idle == 0; ++i) {
    io_.restart();
    io_.run_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // run_for ends at once when idle
  }
  ASSERT_EQ(db_->pool()->stats().idle, 1u);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(transaction_events(*sink).size(), 2u);  // the ROLLBACK succeeded: no error logged
  auto a = must(run(db_->begin_transaction()));
  must(run(a.execute_raw("INSERT INTO t (id, name) VALUES (2, 'kept')")));
  ASSERT_TRUE(run(a.commit()));
  EXPECT_EQ(count(), 1);
}

TEST_F(SqliteEngine, CommittedOrSpentTransactionReleasesSilently) {
  auto sink = common::log::CaptureSink::install();
  {
    auto tx = must(run(db_->begin_transaction()));
    must(run(tx.execute_raw("INSERT INTO t (id, name) VALUES (1, 'kept')")));
    ASSERT_TRUE(run(tx.commit()));
  }
  EXPECT_TRUE(transaction_events(*sink).empty());
  EXPECT_EQ(count(), 1);
}

TEST_F(SqliteEngineOneConnection, BeginOnAnExhaustedPoolTimesOut) {
  auto a = must(run(db_->begin_transaction()));
  auto c = run(db_->begin_transaction());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().to_string().rfind("failed to begin transaction: ", 0), 0u) << c.error().to_string();
  ASSERT_TRUE(run(a.rollback()));
}

// A transaction that reads, then writes, while another database object on the
// same file writes in between: a deferred BEGIN would let the other writer in
// and then fail this one's write with "database is locked". Taking the write
// lock at begin makes the other writer wait instead, and both writes land.
TEST_F(SqliteEngine, TransactionThatReadsFirstMakesAnotherWriterWait) {
  exec("INSERT INTO t (id, name) VALUES (1, 'before')");
  // The other writer connects first, then writes once told to.
  std::mutex mu;
  std::condition_variable changed;
  bool go = false;
  bool other_done = false;
  std::optional<std::string> other_failed;
  std::thread writer([&] {
    asio::io_context io;
    auto other = run_on(io, Zantoria::connect(config()));
    {
      std::unique_lock lock(mu);
      changed.wait(lock, [&] { return go; });
    }
    if (other) {
      auto wrote = run_on(io, (*other)->execute_raw_params("INSERT INTO t (id, name) VALUES (2, 'other')", {}));
      if (!wrote) other_failed = wrote.error().to_string();
      common::async::run_blocking(io, (*other)->close());
    } else {
      other_failed = other.error().to_string();
    }
    std::lock_guard lock(mu);
    other_done = true;
    changed.notify_all();
  });

  auto a = must(run(db_->begin_transaction()));
  auto seen = must(run(a.execute_raw_params("SELECT name FROM t WHERE id = ?", {Value(std::int64_t{1})})));
  ASSERT_EQ(seen.size(), 1u);

  // Deterministic part: after its read the transaction already holds the
  // write lock, so a writer that will not wait is refused.
  {
    auto probe = common::sql::Connection::open("sqlite://" + path_.string());
    ASSERT_TRUE(probe) << probe.error().message;
    ASSERT_TRUE(probe->set_busy_timeout(std::chrono::milliseconds(0)));
    auto taken = probe->exec("BEGIN IMMEDIATE");
    EXPECT_FALSE(taken) << "another connection took the write lock inside the open transaction";
    if (taken) (void)probe->exec("ROLLBACK");
  }

  // The other writer blocks on the lock (its busy timeout) until `a`
  // commits. The bounded wait only gives it time to reach the lock before
  // `a` writes; nothing is asserted on how long anything takes.
  {
    std::unique_lock lock(mu);
    go = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return other_done; });
  }
  auto wrote = run(a.execute_raw("UPDATE t SET name = 'a' WHERE id = 1"));
  EXPECT_TRUE(wrote) << wrote.error().to_string();
  auto committed = wrote ? run(a.commit()) : run(a.rollback());
  EXPECT_TRUE(committed) << committed.error().to_string();
  writer.join();
  EXPECT_FALSE(other_failed) << *other_failed;

  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM t WHERE (id = 1 AND name = 'a') OR (id = 2 AND name = 'other')"), 2);
}

TEST_F(SqliteEngine, OffsetChunksAndNoStatementAfterTheEnd) {
  fill(2500);
  auto s = must(run(db_->stream("SELECT id FROM t", {}, 1000)));
  EXPECT_EQ(s.next_chunk_sql(), "SELECT * FROM (SELECT id FROM t) AS _zt_stream_chunk LIMIT 1000 OFFSET 0");
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 3; ++i) sizes.push_back(must(run(s.next_batch())).size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 500}));
  EXPECT_TRUE(s.exhausted());
  // Nothing is sent any more: even a dropped table goes unnoticed.
  exec("DROP TABLE t");
  EXPECT_TRUE(must(run(s.next_batch())).empty());
  ASSERT_TRUE(run(s.close()));
  EXPECT_TRUE(must(run(s.next_batch())).empty());
}

TEST_F(SqliteEngine, KeysetChunks) {
  fill(2500);
  // Inserted in descending key order, so an unordered read would differ.
  auto s = must(run(db_->stream_keyset("SELECT id, name FROM t WHERE id > ?", "id", {Value(0)}, 0)));
  EXPECT_EQ(s.chunk_size(), 1000u);
  EXPECT_EQ(s.next_chunk_sql(), "SELECT * FROM (SELECT id, name FROM t WHERE id > ?) AS _zt_stream_chunk ORDER BY id "
                                "LIMIT 1000");
  auto first = must(run(s.next_batch()));
  ASSERT_EQ(first.size(), 1000u);
  EXPECT_EQ(*first.back().get("id"), Value(1000));
  EXPECT_EQ(s.last_key(), std::optional<Value>(Value(1000)));
  EXPECT_EQ(s.next_chunk_sql(), "SELECT * FROM (SELECT id, name FROM t WHERE id > ?) AS _zt_stream_chunk WHERE id > ? "
                                "ORDER BY id LIMIT 1000");
  auto second = must(run(s.next_batch()));
  EXPECT_EQ(*second.front().get("id"), Value(1001));
  EXPECT_EQ(must(run(s.next_batch())).size(), 500u);
  ASSERT_TRUE(run(s.close()));
}

TEST_F(SqliteEngine, KeysetRefusals) {
  fill(10);
  auto bad = run(db_->stream_keyset("SELECT * FROM t", "id; DROP TABLE t", {}, 5));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ZantoriaError::Kind::InvalidIdentifier);
  // A full chunk without its key would page from the start again.
  auto s = must(run(db_->stream_keyset("SELECT name, NULL AS k FROM t", "k", {}, 5)));
  auto r = run(s.next_batch());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ZantoriaError::Kind::QueryBuild);
  EXPECT_NE(r.error().to_string().find("'k'"), std::string::npos);
  EXPECT_FALSE(run(s.next_batch()));
}

TEST_F(SqliteEngine, StreamBehindTheReservoir) {
  ASSERT_TRUE(db_->set_reservoir_identity("res-a"));
  EXPECT_EQ(db_->set_reservoir_identity("res-b").error().kind(), ZantoriaError::Kind::ReservoirRebindRejected);
  // Unbound: denied, and nothing is checked out (a pool of two stays free).
  for (int i = 0; i < 3; ++i) {
    auto denied = run(db_->stream("SELECT 1", {}, 10));
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().to_string(), "access denied");
  }
  EXPECT_EQ(db_->pool()->stats().idle, db_->pool()->stats().open);
  // The binding counts where the call is made, though the awaitable runs later.
  asio::awaitable<Result<RowStream, ZantoriaError>> pending = [&] {
    reservoir::ThreadBinding bound("res-a");
    return db_->stream("SELECT 1 AS one", {}, 10);
  }();
  auto s = must(run(std::move(pending)));
  EXPECT_EQ(must(run(s.next_batch())).size(), 1u);
  ASSERT_TRUE(run(s.close()));
}

TEST_F(SqliteEngine, QueryCacheBuiltAtConnect) {
  EXPECT_FALSE(db_->cache_backend());
  EXPECT_EQ(db_->cache_key().size(), 18u);
  auto cfg = db_->config();
  cfg.enable_query_cache = true;
  cfg.query_cache_max_entries = 3;
  auto db2 = must(run(Zantoria::connect(cfg)));
  ASSERT_TRUE(db2->cache_backend());
  ASSERT_TRUE(db2->query_cache());
  EXPECT_NE(db2->cache_backend(), db2->query_cache());
  EXPECT_EQ(db2->cache_key(), db_->cache_key());
  common::async::run_blocking(io_, db2->close());
}

}  // namespace
}  // namespace quorvel::zantoria
