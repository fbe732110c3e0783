// The read replica: set-up at connect (SQLite refused, an unreachable
// replica degrading to the primary, a healthy one serving reads) and the
// health task's transitions on a manual clock.
#include <gtest/gtest.h>

#include "../common/postgres_env.hpp"
#include "../common/mariadb_env.hpp"
#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "connection_tasks_util.hpp"
#include "connection_test_util.hpp"
#include "support/tcp_forwarder.hpp"
#include "zantoria/connection/zantoria.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using testing::count_of;
using testing::eventually;
using testing::TaskRuntime;
using testing::url_port;
using testing::with_port;
using namespace std::chrono_literals;

constexpr std::string_view kHealthy = "Read replica connected and healthy";
// The whole message is compared, including the dash, so any change to the logged wording has to be
// repeated here.
constexpr std::string_view kUnhealthy = "Read replica became unhealthy \u2014 falling back to primary";
constexpr std::string_view kRecovered = "Read replica recovered \u2014 routing reads to replica";
// A prefix only, because the reason for the failure follows it.
constexpr std::string_view kPoolFailedPrefix = "Failed to create read replica pool, reads will use primary: ";

// A macro because it declares the named variable in the calling test, like the other QV_REQUIRE
// macros used here.
#define QV_REQUIRE_PG_REPLICA(var) \
  QV_REQUIRE_ENV(var, "QUORVEL_TEST_POSTGRES_REPLICA_URL", "services_start_postgres")

TEST(ReadReplica, SqliteReplicaIsIgnored) {
  TaskRuntime rt;
  auto sink = common::log::CaptureSink::install();
  auto cfg = ZantoriaConfig::for_url("sqlite::memory:");
  cfg.read_replica_url = "sqlite::memory:";
  auto db = rt.run(Zantoria::connect(cfg));
  ASSERT_TRUE(db);
  EXPECT_EQ(count_of(*sink, "Replica URL is SQLite \u2014 ignoring (SQLite has no replication)"), 1u);
  EXPECT_FALSE((*db)->replica_pool());
  EXPECT_FALSE((*db)->replica_healthy().load());
  EXPECT_FALSE((*db)->has_replica_health_task());
  // Compares the pool pointers: reads must get the primary's own pool object and not a second pool
  // on the same database.
  EXPECT_EQ((*db)->read_pool(), (*db)->pool());
}

TEST(ReadReplica, UnreachableReplicaDegradesToThePrimary) {
  QV_REQUIRE_POSTGRES(base);
  QV_REQUIRE_PG_REPLICA(replica);
  quorvel::testing::TcpForwarder fwd("127.0.0.1", url_port(replica));
  // Must come before connect, so that the very first attempt to reach the replica is already
  // turned away.
  fwd.refuse();
  TaskRuntime rt;
  auto sink = common::log::CaptureSink::install();
  auto cfg = ZantoriaConfig::for_url(base);
  cfg.read_replica_url = with_port(replica, fwd.port());
  // Keeps the wait for the refused replica short; connect as a whole must still succeed on the
  // primary.
  cfg.connect_timeout_secs = 2;
  auto db = rt.run(Zantoria::connect(cfg));
  ASSERT_TRUE(db) << db.error().to_string();
  std::vector<common::log::Event> failed;
  for (auto& e : sink->events()) {
    if (e.message.rfind(kPoolFailedPrefix, 0) == 0) failed.push_back(e);
  }
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, common::log::Level::Warn);
  const std::string password = replica.substr(replica.find(':', 11) + 1, replica.rfind('@') - replica.find(':', 11) - 1);
  EXPECT_EQ(failed[0].message.find(password), std::string::npos);
  EXPECT_FALSE((*db)->replica_pool());
  EXPECT_FALSE((*db)->has_replica_health_task());
  EXPECT_EQ((*db)->read_pool(), (*db)->pool());
}

// A table of the same name on the primary's schema and on the replica
// database, each holding a row that says where it lives.
class PgReplicaTables : public ::testing::Test {
 protected:
  // replica_ is assigned only after both servers are known to be configured. A set-up that stops
  // earlier leaves it empty, and TearDown relies on that.
  void SetUp() override {
    QV_REQUIRE_POSTGRES(base);
    QV_REQUIRE_PG_REPLICA(replica);
    // The primary gets a new schema, but the replica's database is used as it is. The random
    // suffix keeps the table clear of other runs there.
    primary_ = quorvel::testing::fresh_schema_url(base);
    replica_ = replica;
    table_ = "qv_rep_" + quorvel::testing::random_suffix();
    // Both tables are written directly and with different values, so the row that a read returns
    // tells which server answered it.
    for (auto [url, where] : {std::pair{primary_, "primary"}, std::pair{replica_, "replica"}}) {
      auto conn = common::sql::Connection::open(url);
      ASSERT_TRUE(conn) << conn.error().message;
      ASSERT_TRUE(conn->exec("CREATE TABLE " + table_ + " (v TEXT)").ok());
      ASSERT_TRUE(conn->exec("INSERT INTO " + table_ + " VALUES ('" + where + "')").ok());
    }
  }
  // Only the table on the replica needs dropping by name. The clean-up is best effort: a
  // connection or statement that fails here does not fail the test.
  void TearDown() override {
    if (replica_.empty()) return;
    if (auto conn = common::sql::Connection::open(replica_)) (void)conn->exec("DROP TABLE IF EXISTS " + table_);
  }

  // The values of the table, read on `pool`.
  std::vector<std::string> values_on(TaskRuntime& rt, std::shared_ptr<common::sql::Pool> pool) {
    const std::string sql = "SELECT v FROM " + table_ + " ORDER BY v";
    // The lambda refers to the local sql string, which is fine because rt.run returns only when
    // the pool call has finished.
    auto got = rt.run(pool->run([&sql](common::sql::Connection& c) -> Result<std::vector<std::string>, common::sql::SqlError> {
      QV_TRY_ASSIGN(auto stmt, c.prepare(sql));
      std::vector<std::string> out;
      for (;;) {
        QV_TRY_ASSIGN(bool row, stmt.step());
        if (!row) break;
        out.emplace_back(stmt.row().text(0));
      }
      return out;
    }));
    EXPECT_TRUE(got) << (got ? "" : got.error().message);
    // After a recorded failure the result is an empty list, which differs from every list expected
    // below.
    return got ? *got : std::vector<std::string>{};
  }

  std::string primary_, replica_, table_;
};

TEST_F(PgReplicaTables, HealthyReplicaServesReadsAndNeverWrites) {
  TaskRuntime rt;
  auto sink = common::log::CaptureSink::install();
  auto cfg = ZantoriaConfig::for_url(primary_);
  cfg.read_replica_url = replica_;
  auto db = rt.run(Zantoria::connect(cfg));
  ASSERT_TRUE(db) << db.error().to_string();
  EXPECT_EQ(count_of(*sink, kHealthy), 1u);
  ASSERT_TRUE((*db)->replica_pool());
  // The replica pool has its own limit of 5 connections, apart from the size of the primary pool.
  EXPECT_EQ((*db)->replica_pool()->options().max_connections, 5u);
  EXPECT_TRUE((*db)->replica_healthy().load());
  EXPECT_TRUE((*db)->has_replica_health_task());
  EXPECT_EQ((*db)->read_pool(), (*db)->replica_pool());
  EXPECT_EQ(values_on(rt, (*db)->read_pool()), (std::vector<std::string>{"replica"}));

  auto wrote = rt.run((*db)->execute_raw_params("INSERT INTO " + table_ + " VALUES (?)", {Value("written")}));
  ASSERT_TRUE(wrote) << wrote.error().to_string();
  // The written row must be on the primary, and the next line shows that the replica did not get
  // it. ORDER BY puts "primary" before "written".
  EXPECT_EQ(values_on(rt, (*db)->pool()), (std::vector<std::string>{"primary", "written"}));
  EXPECT_EQ(values_on(rt, (*db)->read_pool()), (std::vector<std::string>{"replica"}));
}

TEST(ReadReplicaHealth, EachTransitionIsLoggedOnce) {
  QV_REQUIRE_POSTGRES(base);
  QV_REQUIRE_PG_REPLICA(replica);
  // All replica traffic passes through this forwarder, so the test can break and restore the link
  // while the server itself keeps running.
  quorvel::testing::TcpForwarder fwd("127.0.0.1", url_port(replica));
  auto clock = std::make_shared<common::async::ManualClock>();
  TaskRuntime rt;
  auto sink = common::log::CaptureSink::install();
  auto cfg = ZantoriaConfig::for_url(base);
  cfg.read_replica_url = with_port(replica, fwd.port());
  cfg.connect_timeout_secs = 2;
  // Time for the health task moves only when the test advances it, so its 30 s periods take no
  // real waiting.
  cfg.clock = clock;
  // Only the task under test sleeps on this clock.
  cfg.enable_pool_monitor = false;
  // With the pool monitor and leak detection off, a count of one sleeper can only mean the health
  // task.
  cfg.leak_detection_threshold_secs = 0;
  auto made = rt.run(Zantoria::connect(cfg));
  ASSERT_TRUE(made) << made.error().to_string();
  // Moved, not copied: if made kept its own reference, db.reset() at the end would not destroy the
  // object and the health task would live on.
  std::shared_ptr<Zantoria> db = std::move(*made);
  ASSERT_EQ(count_of(*sink, kHealthy), 1u);
  // The clock must not be advanced before the task sleeps on it, or the first tick would pass
  // unnoticed.
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; })) << "the health task waits for its first tick";

  // One probe: move the clock a period on and wait until the task is back
  // on the clock.
  auto probe = [&] {
    clock->advance(30s);
    // A failing ASSERT inside a lambda leaves only the lambda, so the test body goes on and its
    // later checks may fail as well.
    ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));
  };
  auto fail = [&] {
    // New links are refused before the old ones are cut. In the other order, the pool could
    // reconnect in between and the probe would succeed.
    fwd.refuse();
    fwd.drop_links();
  };

  fail();
  probe();
  EXPECT_EQ(count_of(*sink, kUnhealthy), 1u);
  EXPECT_FALSE(db->replica_healthy().load());
  // One failed probe is enough to move reads back to the primary, though the replica pool itself
  // is kept for later recovery.
  EXPECT_EQ(db->read_pool(), db->pool());

  fwd.accept();
  probe();
  EXPECT_EQ(count_of(*sink, kRecovered), 1u);
  EXPECT_EQ(db->read_pool(), db->replica_pool());

  fail();
  probe();
  probe();  // still failing: nothing more
  // The counts run over the whole test: the first outage gave one message and the second adds one,
  // although the second was probed twice.
  EXPECT_EQ(count_of(*sink, kUnhealthy), 2u);
  EXPECT_EQ(count_of(*sink, kRecovered), 1u);
  const auto all = sink->events();
  std::vector<std::string> transitions;
  for (auto& e : all) {
    if (e.message == kUnhealthy || e.message == kRecovered) transitions.push_back(e.message);
  }
  // The counts alone would not show the order; this checks that the changes alternate.
  EXPECT_EQ(transitions, (std::vector<std::string>{std::string(kUnhealthy), std::string(kRecovered),
                                                   std::string(kUnhealthy)}));

  // Gone with the record: no task waits on the clock any more.
  db.reset();
  EXPECT_TRUE(eventually([&] { return clock->sleepers() == 0; }));
  // Another period with the object gone must log nothing. The replica is still refused here, so a
  // task that had survived would have something to run into.
  clock->advance(30s);
  EXPECT_EQ(count_of(*sink, kUnhealthy), 2u);
}

}  // namespace
}  // namespace quorvel::zantoria
