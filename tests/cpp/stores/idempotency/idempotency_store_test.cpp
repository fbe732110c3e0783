// The idempotency stores: in memory, and the SQL store on SQLite and on a
// real PostgreSQL (a fresh schema per test). Time comes from a ManualClock.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../common/postgres_env.hpp"
#include "common/async/clock.hpp"
#include "common/async/run_blocking.hpp"
#include "common/redact/driver_error.hpp"
#include "common/sql/pool.hpp"
#include "core/store_api/idempotency_store.hpp"
#include "stores/idempotency/in_memory_idempotency_store.hpp"
#include "stores/idempotency/idempotency_store_sql.hpp"

namespace quorvel::stores {
namespace {

namespace sql = common::sql;
using common::async::ManualClock;
using common::async::run_blocking;
using common::async::SystemTime;
using core::IdempotencyStoreError;
using core::Value;
using core::ValueMap;

// 2023-11-14T22:13:20Z, half a second in.
SystemTime start_time() { return SystemTime(std::chrono::seconds(1'700'000'000) + std::chrono::milliseconds(500)); }

// The clock reads 1,700,000,000.5 s. The half second is dropped, so a ttl of 0 names the current
// second and 86400 the same time a day later.
TEST(ExpiryTimestamp, AddsWholeSecondsAndSaturates) {
  ManualClock clock(start_time());
  EXPECT_EQ(core::expiry_timestamp(clock, 0), "2023-11-14T22:13:20Z");
  EXPECT_EQ(core::expiry_timestamp(clock, 86400), "2023-11-15T22:13:20Z");
  // 253402300799 is the Unix second of 9999-12-31T23:59:59Z, so this ttl lands on it exactly. One
  // second more, or the largest uint64, is held at that same text, which keeps the year at four
  // digits.
  EXPECT_EQ(core::expiry_timestamp(clock, 253402300799 - 1'700'000'000), "9999-12-31T23:59:59Z");
  EXPECT_EQ(core::expiry_timestamp(clock, 253402300799 - 1'700'000'000 + 1), "9999-12-31T23:59:59Z");
  EXPECT_EQ(core::expiry_timestamp(clock, std::numeric_limits<std::uint64_t>::max()), "9999-12-31T23:59:59Z");
  // A clock before 1970 counts as the epoch itself: -100 + 61 would be 39 seconds before it, yet
  // the expected text is 61 seconds after.
  ManualClock before_epoch(SystemTime(std::chrono::seconds(-100)));
  EXPECT_EQ(core::expiry_timestamp(before_epoch, 61), "1970-01-01T00:01:01Z");
}

// The test parameter. SetUp picks the store from it, and tests branch on it where the backends
// rightly differ.
enum class Db { Memory, Sqlite, Postgres };

std::string db_name(const ::testing::TestParamInfo<Db>& info) {
  switch (info.param) {
    case Db::Memory: return "Memory";
    case Db::Sqlite: return "Sqlite";
    case Db::Postgres: return "Postgres";
  }
  // Reached only by a value outside the three enumerators, since each case returns.
  return "?";
}

// Runs the same test bodies against each backend through the core::IdempotencyStore interface in
// store_. The helpers that look behind the interface need to know the backend: memory_ is set only
// for Db::Memory and pool_ only for the SQL ones, so one of the two is null in every test.
class IdempotencyStoreTest : public ::testing::TestWithParam<Db> {
 protected:
  void SetUp() override {
    if (GetParam() == Db::Memory) {
      // The raw pointer has to be taken before the move, which leaves mem empty. It stays valid as
      // long as store_ owns the object.
      auto mem = std::make_unique<InMemoryIdempotencyStore>(clock_);
      memory_ = mem.get();
      store_ = std::move(mem);
      return;
    }
    std::string url = "sqlite::memory:";
    if (GetParam() == Db::Postgres) {
      // The macro introduces base, from which the next line derives a url to a schema of this
      // test's own, so rows of other tests cannot disturb the counts.
      QV_REQUIRE_POSTGRES(base);
      url = testing::fresh_schema_url(base);
    }
    auto pool = sql::Pool::open(url);
    ASSERT_TRUE(pool) << pool.error().message;
    pool_ = std::move(pool).value();
    auto opened = run(PostgresIdempotencyStore::open(pool_, clock_));
    ASSERT_TRUE(opened) << opened.error().to_string();
    // The store works out its backend from the connection, not from a flag passed in, so the
    // result is checked against the parameter here.
    EXPECT_EQ((*opened)->is_postgres(), GetParam() == Db::Postgres);
    store_ = std::move(opened).value();
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return run_blocking(io_, std::move(task));
  }

  // A failed ASSERT returns from this helper only. The test goes on, already marked as failed.
  void put(std::string key, ValueMap outputs, std::uint64_t ttl, std::string node = "node",
           std::string hash = "hash") {
    auto done = run(store_->put(std::move(key), std::move(node), std::move(hash), std::move(outputs), ttl));
    ASSERT_TRUE(done) << done.error().to_string();
  }
  // A miss and an error both come back as nullopt, but an error also records a failure, so a test
  // that expects nullopt cannot pass because of a broken get.
  std::optional<ValueMap> get(std::string key) {
    auto got = run(store_->get(std::move(key)));
    EXPECT_TRUE(got) << got.error().to_string();
    return got ? *got : std::nullopt;
  }
  std::uint64_t gc() {
    auto n = run(store_->cleanup_expired());
    EXPECT_TRUE(n) << n.error().to_string();
    return n ? *n : 0;
  }
  // Rows (or entries) held, expired ones included.
  std::int64_t held() {
    if (memory_ != nullptr) return static_cast<std::int64_t>(memory_->size());
    // The lease is declared before the statement and so destroyed after it; the statement never
    // outlives its connection.
    auto lease = pool_->acquire();
    auto stmt = (*lease)->prepare("SELECT COUNT(*) FROM _quorvel_idempotency");
    // step() has to run before row() can be read. COUNT(*) yields one row even for an empty table.
    EXPECT_TRUE(stmt && *stmt->step());
    return stmt->row().int64(0);
  }
  // node_id, workflow_hash, created_at, expires_at of the stored record.
  std::vector<std::string> identity(const std::string& key) {
    // Looks the record up directly instead of through get, which drops an expired entry.
    if (memory_ != nullptr) {
      auto r = memory_->record(key);
      if (!r) return {};
      return {r->node_id, r->workflow_hash, r->created_at, r->expires_at};
    }
    auto lease = pool_->acquire();
    auto stmt = (*lease)->prepare(
        "SELECT node_id, workflow_hash, created_at, expires_at FROM _quorvel_idempotency WHERE idempotency_key = $1");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind_text(1, key));
    auto row = stmt->step();
    // An unknown key gives an empty vector, so callers check the size before they index.
    if (!row || !*row) return {};
    std::vector<std::string> out;
    for (int i = 0; i < 4; ++i) out.emplace_back(stmt->row().text(i));
    return out;
  }
  // For the SQL backends only, as pool_ is null for Db::Memory.
  void exec(const std::string& text) {
    auto lease = pool_->acquire();
    ASSERT_TRUE(lease);
    auto done = (*lease)->exec(text);
    ASSERT_TRUE(done) << done.error().message;
  }

  // Declared first and so destroyed last: the stores keep reading this clock, which is how
  // advance() ages their records.
  ManualClock clock_{start_time()};
  boost::asio::io_context io_;
  std::shared_ptr<sql::Pool> pool_;
  InMemoryIdempotencyStore* memory_ = nullptr;
  std::shared_ptr<core::IdempotencyStore> store_;
};

// Expiry is compared in whole seconds. Created at 20.5 with ttl 0, the record expires at second
// 20; at 20.999 it still hits, and at 21.000 it is gone.
TEST_P(IdempotencyStoreTest, ZeroTimeToLiveHitsWithinItsSecond) {
  // An integer, a string and a whole-valued double, so that the round trip must bring back each
  // kind of value equal to what went in.
  const ValueMap out{{"v", Value(1)}, {"s", Value("x")}, {"f", Value(2.0)}};
  put("k", out, 0);
  EXPECT_EQ(get("k"), out);
  clock_.advance(std::chrono::milliseconds(499));  // still 22:13:20
  EXPECT_EQ(get("k"), out);
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(get("k"), std::nullopt);
  // The expired get removes the entry in memory; the row stays until gc.
  EXPECT_EQ(held(), GetParam() == Db::Memory ? 0 : 1);
  EXPECT_EQ(get("missing"), std::nullopt);
}

// Liveness includes the second named by expires_at. After ten seconds the clock reads 30.5, still
// second 30, so neither get nor gc may drop the record; at 31.5 it is expired.
TEST_P(IdempotencyStoreTest, LiveThroughTheSecondItsExpiryNames) {
  put("k", {{"v", Value("x")}}, 10);
  EXPECT_EQ(identity("k"), (std::vector<std::string>{"node", "hash", "2023-11-14T22:13:20Z", "2023-11-14T22:13:30Z"}));
  clock_.advance(std::chrono::seconds(10));  // now == expires_at: live, kept by gc
  EXPECT_TRUE(get("k"));
  EXPECT_EQ(gc(), 0u);
  clock_.advance(std::chrono::seconds(1));
  EXPECT_EQ(get("k"), std::nullopt);
}

TEST_P(IdempotencyStoreTest, GcRemovesOnlyExpiredAndCountsThem) {
  EXPECT_EQ(gc(), 0u);
  put("short", {}, 5);
  put("zero", {}, 0);
  put("long", {{"v", Value(1)}}, 50);
  // The clock now reads 22:13:26.5. "short" expired at :25 and "zero" at :20, while "long" lives
  // until 22:14:10, hence a count of two.
  clock_.advance(std::chrono::seconds(6));
  EXPECT_EQ(gc(), 2u);
  EXPECT_EQ(held(), 1);
  EXPECT_EQ(get("long"), (ValueMap{{"v", Value(1)}}));
  EXPECT_EQ(gc(), 0u);
}

// The second put happens at :28.5 and sets the expiry to :38. The get at :36.5 lies past the first
// expiry of :30, so it hits only if the put restarted the ttl.
TEST_P(IdempotencyStoreTest, PutReplacesAndRestartsExpiry) {
  put("k", {{"v", Value(1)}}, 10, "node-1", "hash-1");
  clock_.advance(std::chrono::seconds(8));
  put("k", {{"v", Value(2)}}, 10, "node-2", "hash-2");
  clock_.advance(std::chrono::seconds(8));
  EXPECT_EQ(get("k"), (ValueMap{{"v", Value(2)}}));
  const auto id = identity("k");
  ASSERT_EQ(id.size(), 4u);
  EXPECT_EQ(id[3], "2023-11-14T22:13:38Z");
  // Outputs and expiry are replaced on every backend, but the identity is not: PostgreSQL keeps
  // node, hash and creation time of the first put, the other two take those of the latest.
  if (GetParam() == Db::Postgres) {
    EXPECT_EQ(id[0], "node-1");  // PostgreSQL keeps the first identity
    EXPECT_EQ(id[1], "hash-1");
    EXPECT_EQ(id[2], "2023-11-14T22:13:20Z");
  } else {
    EXPECT_EQ(id[0], "node-2");
    EXPECT_EQ(id[1], "hash-2");
    EXPECT_EQ(id[2], "2023-11-14T22:13:28Z");
  }
}

// Added without a check, the largest uint64 would wrap 1,700,000,000 round to 1,699,999,999, a
// second before now, and the record would be born expired. Saturation puts the expiry at the end
// of 9999, far beyond the 200 years advanced here.
TEST_P(IdempotencyStoreTest, HugeTimeToLiveNeverExpires) {
  put("k", {{"v", Value(1)}}, std::numeric_limits<std::uint64_t>::max());
  clock_.advance(std::chrono::hours(24 * 365 * 200));
  EXPECT_TRUE(get("k"));
  EXPECT_EQ(gc(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, IdempotencyStoreTest, ::testing::Values(Db::Memory, Db::Sqlite, Db::Postgres),
                         db_name);

// ---------------------------------------------------------------------------
// SQL failures

class SqlIdempotencyFailures : public IdempotencyStoreTest {};

TEST_P(SqlIdempotencyFailures, CreatesItsTableOnceAndAgain) {
  // A second open on the same database finds the table and index there.
  auto again = run(PostgresIdempotencyStore::open(pool_, clock_));
  ASSERT_TRUE(again) << again.error().to_string();
  // Written through the fixture's store and read through the second one, which shows that both use
  // the same table and that the second open kept it usable.
  put("k", {{"v", Value(1)}}, 5);
  EXPECT_TRUE(run((*again)->get("k"))->has_value());
}

TEST_P(SqlIdempotencyFailures, ResultThatIsNotJsonIsASerializationError) {
  // The insert names no columns and so depends on their order in the table. The far expiry keeps
  // the row live, so that get reaches the parsing step.
  exec("INSERT INTO _quorvel_idempotency VALUES ('bad', 'n', 'h', 'not json', '2000-01-01T00:00:00Z', "
       "'9999-01-01T00:00:00Z')");
  // Calls the store directly, because the get helper would report the expected error as a test
  // failure.
  auto got = run(store_->get("bad"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), IdempotencyStoreError::Kind::Serialization);
  EXPECT_EQ(got.error().to_string().rfind("serialization error: ", 0), 0u);
  EXPECT_NE(got.error().to_string().find(" at line 1 column "), std::string::npos) << got.error().to_string();
}

// With the table gone, each operation fails in its SQL statement. Only the start of each message
// is compared, as the rest is the driver's text and differs between backends.
TEST_P(SqlIdempotencyFailures, StatementFailuresNameTheOperation) {
  exec("DROP TABLE _quorvel_idempotency");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"storage error: idempotency get failed: ", run(store_->get("k")).error().to_string()},
      {"storage error: idempotency put failed: ", run(store_->put("k", "n", "h", {}, 1)).error().to_string()},
      {"storage error: idempotency gc failed: ", run(store_->cleanup_expired()).error().to_string()},
  };
  for (const auto& [prefix, text] : cases) EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
}

// Memory is left out: these tests work through pool_, which it does not have.
INSTANTIATE_TEST_SUITE_P(Backends, SqlIdempotencyFailures, ::testing::Values(Db::Sqlite, Db::Postgres), db_name);

// A driver error that echoes a bound value (PostgreSQL's "invalid input
// syntax for type integer: "..."") leaves the store redacted.
TEST(PostgresIdempotencyRedaction, BoundValuesNeverLeaveInErrors) {
  QV_REQUIRE_POSTGRES(base);
  auto pool = sql::Pool::open(testing::fresh_schema_url(base));
  ASSERT_TRUE(pool) << pool.error().message;
  boost::asio::io_context io;
  ManualClock clock(start_time());
  auto store = run_blocking(io, PostgresIdempotencyStore::open(*pool, clock));
  ASSERT_TRUE(store) << store.error().to_string();
  {
    // The block gives the connection back to the pool before the put below asks for one.
    auto lease = (*pool)->acquire();
    ASSERT_TRUE(lease);
    // With node_id an integer column, the text bound by put cannot be converted, and PostgreSQL
    // quotes it in its message. USING is needed because text has no automatic cast to integer.
    ASSERT_TRUE((*lease)->exec("ALTER TABLE _quorvel_idempotency ALTER COLUMN node_id TYPE INTEGER USING 0"));
  }
  auto failed = run_blocking(io, (*store)->put("k1", "secret-node-7", "h", {}, 60));
  ASSERT_FALSE(failed);
  const std::string text = failed.error().to_string();
  // Redaction removes the value but keeps the operation and the server's reason, so the error can
  // still be diagnosed.
  EXPECT_EQ(text.rfind("storage error: idempotency put failed: invalid input syntax for type integer: ", 0), 0u)
      << text;
  EXPECT_EQ(text.find("secret-node-7"), std::string::npos) << text;
  EXPECT_NE(text.find(common::redact::kRedactedMarker), std::string::npos) << text;
}

TEST(PostgresIdempotencyOpen, UnreachableDatabaseFailsDetection) {
  // A pool whose only connection is held elsewhere times out at once.
  sql::PoolOptions options;
  options.max_connections = 1;
  options.acquire_timeout = std::chrono::milliseconds(1);
  auto pool = sql::Pool::open("sqlite::memory:", options);
  ASSERT_TRUE(pool);
  // Has to stay in scope until open has run; releasing it would let detection succeed.
  auto held = (*pool)->acquire();
  ASSERT_TRUE(held);
  boost::asio::io_context io;
  // Detection is the first step of open that needs a connection, so the error names that step.
  auto store = run_blocking(io, PostgresIdempotencyStore::open(*pool));
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().to_string(),
            "storage error: failed to acquire connection for backend detection: pool timed out while waiting for "
            "an open connection");
}

}  // namespace
}  // namespace quorvel::stores
