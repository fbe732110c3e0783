/*
 * Checks that a blocking SQL call returns the same rows and errors on whichever kind of thread it
 * is made. Calls run on the plain test thread or are posted to a MarkedRuntime, whose threads
 * carry a runtime flavour, and the route taken is read as the difference between two snapshots of
 * the route counters. Further tests look at the SQL fingerprint and the log events, and force
 * failures in the bridge route. The Postgres tests need a server and cover progress during a
 * blocked call and the placeholder limit.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../common/postgres_env.hpp"
#include "common/async/runtime_mark.hpp"
#include "common/log.hpp"
#include "connection_tasks_util.hpp"
#include "support/temp_dir.hpp"
#include "zantoria/connection/raw_blocking.hpp"

namespace quorvel::zantoria {
namespace {

using namespace std::chrono_literals;
using testing::field_of;

TEST(SqlFingerprint, VerbLengthAndDigest) {
  // The first two entries differ only in case: verb and length agree while the digest differs, so
  // the verb is upper-cased but the digest follows the text as written. Blank text has no verb yet
  // keeps its length, 3 for three spaces.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"select 1", "sql=SELECT+len=8+h=8f2971b9"},
      {"SELECT 1", "sql=SELECT+len=8+h=26d8ca3f"},
      {"", "sql=<empty>+len=0+h=23c53def"},
      {"   ", "sql=<empty>+len=3+h=79802c09"},
  };
  for (const auto& [sql, want] : cases) EXPECT_EQ(sql_fingerprint(sql), want) << "[" << sql << "]";
  // Leading whitespace is skipped before the verb is taken. "sql=SELECT+" is 11 bytes long; the
  // accented letter below takes two bytes, hence 12 there.
  EXPECT_EQ(sql_fingerprint("\nselect x").substr(0, 11), "sql=SELECT+");
  // Non-ASCII letters of the first word stay as they are; a no-break space ends it.
  EXPECT_EQ(sql_fingerprint("s\xc3\xa9lect\xc2\xa0x").substr(0, 12), "sql=S\xc3\xa9LECT+");
}

std::string temp_sqlite_url() { return quorvel::testing::temp_sqlite_url("raw"); }

// Gives null when the connection fails, so callers must check the result before using it. EXPECT
// is used because ASSERT only works in functions returning void.
std::shared_ptr<Zantoria> sqlite_db() {
  auto cfg = ZantoriaConfig::for_url(temp_sqlite_url());
  cfg.pool_size = PoolSize::fixed(4);
  cfg.test_mode = true;
  auto db = Zantoria::connect_blocking(std::move(cfg));
  EXPECT_TRUE(db);
  return db ? *db : nullptr;
}

// A runtime of `threads` threads, each marked with the flavour that count
// stands for.
class MarkedRuntime {
 public:
  // `as` overrides the flavour derived from the thread count, which allows a single thread marked
  // as multi-thread.
  explicit MarkedRuntime(int threads, std::optional<common::async::RuntimeFlavour> as = std::nullopt)
      : guard_(boost::asio::make_work_guard(io_)) {
    const auto flavour = as ? *as
                            : threads == 1 ? common::async::RuntimeFlavour::CurrentThread
                                           : common::async::RuntimeFlavour::MultiThread;
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this, flavour] {
        // The mark is made on the worker thread itself and must outlive run(), so that handlers
        // find it in place.
        common::async::RuntimeMark mark(io_, flavour);
        io_.run();
      });
    }
  }
  ~MarkedRuntime() {
    // The guard must go first: while it is held, run() does not return even without work, and the
    // joins would wait for ever.
    guard_.reset();
    for (auto& t : threads_) t.join();
  }
  // Runs f on a runtime thread and blocks the caller until its value is back, so f may borrow the
  // caller's locals. Calling it from the runtime's only thread would deadlock. f must return a
  // value, which is why lambdas with nothing to report return 0.
  template <class F>
  auto on_runtime(F f) {
    std::promise<decltype(f())> p;
    boost::asio::post(io_, [&] { p.set_value(f()); });
    return p.get_future().get();
  }
  boost::asio::io_context& io() { return io_; }

 private:
  // Declared before guard_, which is built from it; members are initialised in declaration order.
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

TEST(RawBlocking, EveryRouteGivesTheSameRowsAndErrors) {
  auto db = sqlite_db();
  ASSERT_TRUE(db);
  const std::vector<core::Value> params{core::Value(std::int64_t{41})};
  // The result has two levels: the outer one tells whether the call could be carried out, the
  // inner one holds the rows or the database error. The bound 41 plus 1 must come back as 42.
  auto check = [&](const RawBlockingResult& r) {
    ASSERT_TRUE(r);
    ASSERT_TRUE(*r) << (*r).error().to_string();
    ASSERT_EQ((*r)->size(), 1u);
    const core::Value* v = (*r)->front().get("v");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, core::Value(std::int64_t{42}));
  };
  auto bad = [&](const RawBlockingResult& r) {
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_NE((*r).error().to_string().find("no such table"), std::string::npos) << (*r).error().to_string();
  };

  auto before = raw_blocking_route_counts();
  check(execute_raw_blocking(*db, "SELECT ? + 1 AS v", params));
  bad(execute_raw_blocking(*db, "SELECT * FROM missing_table", {}));
  auto after = raw_blocking_route_counts();
  // The test thread carries no runtime mark, so both calls take the transient route; the failing
  // statement counts as well.
  EXPECT_EQ(after.transient - before.transient, 2u);
  EXPECT_EQ(after.bridge, before.bridge);

  {
    // One thread is marked as current-thread, and calls made on it must go over the bridge.
    MarkedRuntime one(1);
    before = raw_blocking_route_counts();
    one.on_runtime([&] {
      check(execute_lightweight_blocking(*db, "SELECT ? + 1 AS v", params));
      bad(execute_raw_blocking(*db, "SELECT * FROM missing_table", {}));
      return 0;
    });
    after = raw_blocking_route_counts();
    EXPECT_EQ(after.bridge - before.bridge, 2u);
    EXPECT_EQ(after.transient, before.transient);
  }
  {
    // Two threads are marked as multi-thread, where the calls run in place. The counters are read
    // again first, so only the calls of this block are compared.
    MarkedRuntime several(2);
    before = raw_blocking_route_counts();
    several.on_runtime([&] {
      check(execute_raw_blocking(*db, "SELECT ? + 1 AS v", params));
      bad(execute_lightweight_blocking(*db, "SELECT * FROM missing_table", {}));
      return 0;
    });
    after = raw_blocking_route_counts();
    EXPECT_EQ(after.in_place - before.in_place, 2u);
    EXPECT_EQ(after.bridge, before.bridge);
    EXPECT_EQ(after.transient, before.transient);
  }
}

TEST(RawBlocking, EventsCarryTheFingerprintNeverTheText) {
  auto sink = common::log::CaptureSink::install();
  auto db = sqlite_db();
  ASSERT_TRUE(db);
  // The secret is a literal in the SQL text, while the later failing call hides its value in a
  // parameter, so both ways of leaking are covered.
  auto r = execute_raw_blocking(*db, "SELECT 'secret-value' AS s WHERE ? = 1", {core::Value(std::int64_t{1})});
  ASSERT_TRUE(r && *r);
  auto start = sink->find("zantoria.execute_raw_blocking.start");
  auto ok = sink->find("zantoria.execute_raw_blocking.ok");
  ASSERT_EQ(start.size(), 1u);
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(field_of(start[0], "sql_fingerprint"), sql_fingerprint("SELECT 'secret-value' AS s WHERE ? = 1"));
  EXPECT_EQ(field_of(start[0], "param_count"), "1");
  EXPECT_EQ(field_of(ok[0], "rows_returned"), "1");
  EXPECT_NE(field_of(ok[0], "latency_us"), "<absent>");
  auto failed = execute_lightweight_blocking(*db, "SELECT * FROM missing_table WHERE x = ?", {core::Value("hidden")});
  ASSERT_TRUE(failed && !*failed);
  auto err = sink->find("zantoria.execute_lightweight_blocking.error");
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(err[0].level, common::log::Level::Error);
  // Goes through every event captured so far, including those from opening the database, and not
  // just the ones checked above.
  for (const auto& e : sink->events()) {
    const std::string text = e.to_string();
    EXPECT_EQ(text.find("secret-value"), std::string::npos) << text;
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
  }
  // Start comes before its end.
  auto events = sink->events();
  std::size_t i_start = 0, i_ok = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].message == "zantoria.execute_raw_blocking.start") i_start = i;
    if (events[i].message == "zantoria.execute_raw_blocking.ok") i_ok = i;
  }
  EXPECT_LT(i_start, i_ok);
}

TEST(RawBlocking, BridgeFaultsBecomeInternalErrorsNotAborts) {
  auto db = sqlite_db();
  ASSERT_TRUE(db);
  // A single thread marked as current-thread forces the bridge route, the one both faults act on.
  MarkedRuntime one(1);
  raw_blocking_faults::refuse_next_bridge_thread();
  auto refused = one.on_runtime([&] { return execute_raw_blocking(*db, "SELECT 1 AS v", {}); });
  // Bridge failures appear in the outer result, since no statement outcome exists to put in the
  // inner one.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "OS thread spawn must succeed for blocking bridge");
  raw_blocking_faults::lose_next_bridge_result();
  auto lost = one.on_runtime([&] { return execute_raw_blocking(*db, "SELECT 1 AS v", {}); });
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message, "blocking-bridge thread must deliver a result");
  // The next call is served again.
  auto fine = one.on_runtime([&] { return execute_raw_blocking(*db, "SELECT 1 AS v", {}); });
  ASSERT_TRUE(fine && *fine);
}

// On a multi-thread runtime the blocked worker is lent out: a ticker task
// keeps ticking while the statement sleeps on the server.
TEST(RawBlockingPostgres, TickerKeepsTickingDuringAnInPlaceCall) {
  QV_REQUIRE_POSTGRES(url);
  auto cfg = ZantoriaConfig::for_url(url);
  cfg.pool_size = PoolSize::fixed(2);
  cfg.test_mode = true;
  auto db = Zantoria::connect_blocking(std::move(cfg));
  ASSERT_TRUE(db) << db.error().to_string();
  // The runtime's only worker makes the call.
  MarkedRuntime rt(1, common::async::RuntimeFlavour::MultiThread);
  std::atomic<int> ticks{0};
  std::atomic<bool> stop{false};
  boost::asio::co_spawn(
      rt.io(),
      [&]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer t(co_await boost::asio::this_coro::executor);
        for (;;) {
          // The flag is read once per round, so the ticker ends at the first wake-up after it is
          // set.
          if (stop.load()) co_return;
          t.expires_after(10ms);
          co_await t.async_wait(boost::asio::use_awaitable);
          ++ticks;
        }
      },
      boost::asio::detached);
  auto before = raw_blocking_route_counts();
  int ticks_during = 0;
  auto r = rt.on_runtime([&] {
    // Both readings are taken on the worker around the call, so ticks from before or after it do
    // not count.
    const int at_start = ticks.load();
    // IS NULL turns the void result of pg_sleep into an ordinary boolean column.
    auto res = execute_raw_blocking(**db, "SELECT pg_sleep(0.2) IS NULL AS slept", {});
    ticks_during = ticks.load() - at_start;
    return res;
  });
  // Without this the ticker would rearm its timer for ever, and the join in the runtime's
  // destructor would never finish.
  stop = true;
  ASSERT_TRUE(r && *r) << (r && !*r ? (*r).error().to_string() : "");
  EXPECT_EQ(raw_blocking_route_counts().in_place - before.in_place, 1u);
  // 200 ms of sleep leaves room for about 20 ticks of 10 ms. Asking for 3 tolerates a slow
  // machine, yet a worker that was not lent out would give 0.
  EXPECT_GE(ticks_during, 3);
}

TEST(RawBlockingPostgres, PlaceholderLimitFailsBeforeAnyRoute) {
  QV_REQUIRE_POSTGRES(url);
  auto cfg = ZantoriaConfig::for_url(url);
  cfg.test_mode = true;
  cfg.pool_size = PoolSize::fixed(1);
  auto db = Zantoria::connect_blocking(std::move(cfg));
  ASSERT_TRUE(db) << db.error().to_string();
  auto sink = common::log::CaptureSink::install();
  std::string sql = "SELECT 1 WHERE 1 IN (?";
  // One placeholder is already in the text and the loop adds 65535, for 65536 in total, one above
  // the limit.
  for (int i = 1; i < 65536; ++i) sql += ",?";
  sql += ")";
  auto before = raw_blocking_route_counts();
  auto r = execute_raw_blocking(**db, sql, {});
  ASSERT_TRUE(r);
  // The refusal is an inner error, like one from the database. It depends on the SQL text alone,
  // as no parameters are passed.
  ASSERT_FALSE(*r);
  EXPECT_EQ((*r).error().to_string(),
            "query build error: SQL exceeds Postgres `?` placeholder limit (count=65536, max=65535)");
  auto after = raw_blocking_route_counts();
  EXPECT_EQ(after.transient, before.transient);
  // The start event is logged before the limit is checked, and the refusal then returns without an
  // error event or a counted route.
  EXPECT_EQ(sink->find("zantoria.execute_raw_blocking.start").size(), 1u);
  EXPECT_TRUE(sink->find("zantoria.execute_raw_blocking.error").empty());
}

}  // namespace
}  // namespace quorvel::zantoria
