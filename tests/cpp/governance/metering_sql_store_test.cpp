// SqlxDedupStore and the durable engine on SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <thread>
#include <vector>

#include "../common/postgres_env.hpp"
#include "../support/temp_dir.hpp"
#include "common/async/run_blocking.hpp"
#include "governance/metering/metering_engine.hpp"
#include "governance/metering/sql_dedup_store.hpp"

namespace quorvel::governance::metering {
namespace {

using common::time::UtcDateTime;

UsageEvent event(std::string_view id, std::int64_t quantity = 1500) {
  return UsageEvent::make("t", id, "llm.tokens", quantity, "tokens",
                          UtcDateTime::parse_rfc3339("2026-01-15T10:30:00Z").value(), {})
      .value();
}

const PeriodBucket kHour = PeriodBucket::from_label("2026-01-15T10", Granularity::Hour);

template <class T>
T run(boost::asio::awaitable<T> op) {
  boost::asio::io_context io;
  return common::async::run_blocking(io, std::move(op));
}

std::int64_t count_rows(const std::string& url, std::string_view sql) {
  auto conn = common::sql::Connection::open(url);
  EXPECT_TRUE(conn.ok());
  auto stmt = conn->prepare(sql);
  EXPECT_TRUE(stmt.ok());
  EXPECT_TRUE(stmt->step().value());
  return stmt->row().int64(0);
}

TEST(SqlxDedupStore, SqliteSurvivesReopenAndKeepsOneSchema) {
  testing::TempDir dir;
  const std::string url = "sqlite://" + dir.file("usage.db") + "?mode=rwc";
  {
    auto store = SqlxDedupStore::connect(url, 1);
    ASSERT_TRUE(store.ok()) << store.error();
    EXPECT_FALSE((*store)->is_postgres());
    DurableMeteringEngine engine(Granularity::Hour, *store);
    EXPECT_EQ(run(engine.record(event("e1"))).value(), RecordOutcome::Counted);
    EXPECT_EQ(run(engine.record(event("e1"))).value(), RecordOutcome::Duplicate);
    EXPECT_EQ(run(engine.record(event("e1", 1501))).value(), RecordOutcome::Counted);
    EXPECT_EQ(engine.rollup("t", kHour), (std::vector<RollupRow>{{"llm.tokens", 3001, "tokens"}}));
  }
  auto again = SqlxDedupStore::connect(url, 2);
  ASSERT_TRUE(again.ok()) << again.error();
  DurableMeteringEngine engine(Granularity::Hour, *again);
  EXPECT_EQ(run(engine.record(event("e1"))).value(), RecordOutcome::Duplicate);
  EXPECT_TRUE(engine.rollup("t", kHour).empty());
  const std::string plain = "sqlite://" + dir.file("usage.db");
  EXPECT_EQ(count_rows(plain, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name LIKE "
                              "'_quorvel_metering_%'"),
            2);
  EXPECT_EQ(count_rows(plain, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_quorvel_metering_dedup_period'"),
            1);
  EXPECT_EQ(count_rows(plain, "SELECT count(*) FROM _quorvel_metering_dedup"), 2);
}

TEST(SqlxDedupStore, RefusesWhatItCannotServe) {
  EXPECT_EQ(SqlxDedupStore::connect("sqlite::memory:", 0).error(), "max_connections must be at least 1");
  // The store pools keep MariaDB off: the URL fails at connect, and its
  // password never shows.
  auto maria = SqlxDedupStore::connect("mysql://user:s3cretpw@127.0.0.1:1/db", 1);
  ASSERT_FALSE(maria.ok());
  EXPECT_EQ(maria.error().find("s3cretpw"), std::string::npos) << maria.error();
  auto pg = SqlxDedupStore::connect("postgres://user:s3cretpw@127.0.0.1:1/db?connect_timeout=2", 1);
  ASSERT_FALSE(pg.ok());
  EXPECT_EQ(pg.error().find("s3cretpw"), std::string::npos) << pg.error();
}

TEST(SqlxDedupStore, SqlFailureIsRedactedAndCountsNothing) {
  testing::TempDir dir;
  const std::string url = "sqlite://" + dir.file("usage.db") + "?mode=rwc";
  auto store = SqlxDedupStore::connect(url, 1);
  ASSERT_TRUE(store.ok()) << store.error();
  DurableMeteringEngine engine(Granularity::Hour, *store);
  {
    auto conn = common::sql::Connection::open(url);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec("DROP TABLE _quorvel_metering_dedup").ok());
  }
  auto failed = run(engine.record(event("e1")));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), MeteringError::Kind::DedupStoreFailure);
  EXPECT_TRUE(failed.error().message().starts_with("metering dedup store failure: ")) << failed.error().message();
  EXPECT_TRUE(engine.rollup("t", kHour).empty());
}

TEST(SqlxDedupStore, PostgresConcurrentRecordsCountOnce) {
  QV_REQUIRE_POSTGRES(base);
  const std::string url = testing::fresh_schema_url(base);
  auto store = SqlxDedupStore::connect(url, 4);
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_TRUE((*store)->is_postgres());
  DurableMeteringEngine engine(Granularity::Hour, *store);
  std::atomic<int> counted{0}, duplicate{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      boost::asio::io_context io;
      for (int i = 0; i < 1000; ++i) {
        auto out = common::async::run_blocking(io, engine.record(event(std::to_string(i), 1)));
        if (!out) {
          ++failed;
        } else if (*out == RecordOutcome::Counted) {
          ++counted;
        } else {
          ++duplicate;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(counted.load(), 1000);
  EXPECT_EQ(duplicate.load(), 7000);
  EXPECT_EQ(engine.rollup("t", kHour), (std::vector<RollupRow>{{"llm.tokens", 1000, "tokens"}}));
  // Reconnecting keeps the rows and the schema as they are.
  auto again = SqlxDedupStore::connect(url, 1);
  ASSERT_TRUE(again.ok()) << again.error();
  DurableMeteringEngine fresh(Granularity::Hour, *again);
  EXPECT_EQ(run(fresh.record(event("0", 1))).value(), RecordOutcome::Duplicate);
}

}  // namespace
}  // namespace quorvel::governance::metering
