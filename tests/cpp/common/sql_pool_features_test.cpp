// The pool's bounds, its line of waiters, the after-connect hook, the
// replaceable URL, close() and the acquire observer.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/sql/pool.hpp"
#include "sql_pool_backends.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::common::sql {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::PoolBackendTest;

// Waits until `done` holds; a hang here is the fault the caller tests for.
template <class Pred>
void wait_for(Pred done) {
  for (int i = 0; i < 200000 && !done(); ++i) std::this_thread::sleep_for(50us);
  ASSERT_TRUE(done());
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

Result<std::string, SqlError> one_text(Connection& c, std::string_view sql) {
  QV_TRY_ASSIGN(auto stmt, c.prepare(sql));
  QV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return Err(SqlError(0, "no row"));
  std::string out(stmt.row().text(0));
  QV_TRY(stmt.reset());
  return out;
}

class PoolFeatures : public PoolBackendTest {
 protected:
  // A per-connection setting the hook makes, and how to read it back.
  std::string_view set_session() const {
    return is_postgres() ? "SET application_name = 'qv_hooked'" : "PRAGMA foreign_keys = ON";
  }
  std::string_view read_session() const {
    return is_postgres() ? "SHOW application_name" : "PRAGMA foreign_keys";
  }
  std::string_view session_made() const { return is_postgres() ? "qv_hooked" : "1"; }
};

TEST_P(PoolFeatures, MinimumConnectionsOpenAtStartAndOutliveIdleTimeout) {
  {
    auto pool = Pool::open(url(), PoolOptions{.max_connections = 5, .min_connections = 3});
    ASSERT_TRUE(pool) << pool.error().message;
    const PoolStats stats = (*pool)->stats();
    EXPECT_EQ(stats.open, 3u);
    EXPECT_EQ(stats.idle, 3u);
    EXPECT_EQ(stats.waiting, 0u);
    EXPECT_EQ(stats.max_connections, 5u);
    EXPECT_EQ(stats.min_connections, 3u);
  }
  {
    // None asked for: only the connection that checked the URL.
    auto pool = Pool::open(url(), PoolOptions{.max_connections = 5});
    ASSERT_TRUE(pool);
    EXPECT_EQ((*pool)->open_connections(), 1u);
    EXPECT_EQ((*pool)->stats().min_connections, 0u);
  }
  auto pool = Pool::open(url(), PoolOptions{.max_connections = 4,
                                            .min_connections = 2,
                                            .idle_timeout = 0ms,
                                            .test_before_acquire = false});
  ASSERT_TRUE(pool);
  {
    std::vector<Pool::Lease> leases;
    for (int i = 0; i < 4; ++i) {
      auto lease = (*pool)->acquire();
      ASSERT_TRUE(lease) << lease.error().message;
      leases.push_back(std::move(*lease));
    }
    const PoolStats busy = (*pool)->stats();
    EXPECT_EQ(busy.open, 4u);
    EXPECT_EQ(busy.idle, 0u);
  }
  EXPECT_EQ((*pool)->idle_connections(), 4u);
  // Every idle connection is past its idle timeout: those beyond the
  // minimum close, the minimum's stay and serve.
  {
    auto lease = (*pool)->acquire();
    ASSERT_TRUE(lease);
    const PoolStats stats = (*pool)->stats();
    EXPECT_EQ(stats.open, 2u);
    EXPECT_EQ(stats.idle, 1u);
  }
  EXPECT_EQ((*pool)->open_connections(), 2u);
}

TEST_P(PoolFeatures, WaitersAreServedInArrivalOrder) {
  auto pool = Pool::open(url(), PoolOptions{.max_connections = 1});
  ASSERT_TRUE(pool);
  std::optional<Pool::Lease> held;
  {
    auto lease = (*pool)->acquire();
    ASSERT_TRUE(lease);
    held.emplace(std::move(*lease));
  }
  constexpr int kWaiters = 6;
  std::mutex order_mu;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&, i] {
      auto lease = (*pool)->acquire();
      ASSERT_TRUE(lease) << lease.error().message;
      std::lock_guard lock(order_mu);
      order.push_back(i);
    });
    // The next one asks only once this one stands in line.
    wait_for([&] { return (*pool)->stats().waiting == static_cast<std::uint32_t>(i + 1); });
  }
  // The holder gives its connection back and asks again at once: it goes to
  // the end of the line instead of taking the connection it just returned.
  held.reset();
  {
    auto again = (*pool)->acquire();
    ASSERT_TRUE(again) << again.error().message;
    std::lock_guard lock(order_mu);
    order.push_back(kWaiters);
  }
  for (auto& t : waiters) t.join();
  std::vector<int> expected;
  for (int i = 0; i <= kWaiters; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
}

TEST_P(PoolFeatures, HookRunsOncePerNewConnectionBeforeItsFirstUse) {
  std::atomic<int> hooked{0};
  PoolOptions options{.max_connections = 3};
  options.after_connect = [&](Connection& c) -> Result<void, SqlError> {
    ++hooked;
    return c.exec(set_session());
  };
  auto pool = Pool::open(url(), options);
  ASSERT_TRUE(pool) << pool.error().message;
  for (int round = 0; round < 2; ++round) {
    std::vector<Pool::Lease> leases;
    for (int i = 0; i < 3; ++i) {
      auto lease = (*pool)->acquire();
      ASSERT_TRUE(lease) << lease.error().message;
      auto made = one_text(**lease, read_session());
      ASSERT_TRUE(made) << made.error().message;
      EXPECT_EQ(*made, session_made());
      leases.push_back(std::move(*lease));
    }
  }
  EXPECT_EQ(hooked.load(), 3);
  EXPECT_EQ((*pool)->open_connections(), 3u);
}

TEST_P(PoolFeatures, FailingHookDiscardsTheConnection) {
  // At open the error comes back at once.
  PoolOptions refusing;
  refusing.after_connect = [](Connection&) -> Result<void, SqlError> { return Err(SqlError(0, "hook refused")); };
  auto refused = Pool::open(url(), refusing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "hook refused");

  // Later, acquire keeps trying new connections until its timeout.
  std::atomic<int> calls{0};
  PoolOptions options{.max_connections = 2, .acquire_timeout = 200ms};
  options.after_connect = [&](Connection&) -> Result<void, SqlError> {
    if (calls++ == 0) return {};
    return Err(SqlError(0, "hook refused"));
  };
  auto pool = Pool::open(url(), options);
  ASSERT_TRUE(pool) << pool.error().message;
  auto first = (*pool)->acquire();
  ASSERT_TRUE(first);
  auto second = (*pool)->acquire();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "hook refused");
  EXPECT_GT(calls.load(), 2) << "the acquire gave up after one try";
  EXPECT_EQ((*pool)->open_connections(), 1u);

  // A hook that fails for a while and then succeeds yields a connection.
  std::atomic<int> attempts{0};
  PoolOptions recovering{.acquire_timeout = 30s};
  recovering.after_connect = [&](Connection&) -> Result<void, SqlError> {
    const int n = attempts++;
    if (n == 0 || n > 3) return {};
    return Err(SqlError(0, "not yet"));
  };
  auto flaky = Pool::open(url(), recovering);
  ASSERT_TRUE(flaky);
  auto held = (*flaky)->acquire();
  ASSERT_TRUE(held);
  auto got = (*flaky)->acquire();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(attempts.load(), 5);
}

TEST_P(PoolFeatures, CloseFailsWaitersAtOnceAndWaitsForTheLentConnection) {
  auto pool = Pool::open(url(), PoolOptions{.max_connections = 1, .acquire_timeout = 60s});
  ASSERT_TRUE(pool);
  std::optional<Pool::Lease> held;
  {
    auto lease = (*pool)->acquire();
    ASSERT_TRUE(lease);
    held.emplace(std::move(*lease));
  }
  std::optional<Result<Pool::Lease, SqlError>> waited;
  std::thread waiter([&] { waited.emplace((*pool)->acquire()); });
  wait_for([&] { return (*pool)->stats().waiting == 1; });

  std::atomic<bool> close_returned{false};
  std::thread closer([&] {
    (*pool)->close();
    close_returned = true;
  });
  waiter.join();
  ASSERT_FALSE(*waited);
  EXPECT_EQ(waited->error().message, "connection pool is closed");
  EXPECT_TRUE((*pool)->closed());

  auto late = (*pool)->acquire();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "connection pool is closed");
  {
    asio::io_context io;
    bool called = false;
    std::optional<Result<int, SqlError>> ran;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          ran = co_await (*pool)->run([&](Connection&) -> Result<int, SqlError> {
            called = true;
            return 1;
          });
        },
        asio::detached);
    io.run();
    ASSERT_TRUE(ran);
    ASSERT_FALSE(*ran);
    EXPECT_EQ(ran->error().message, "connection pool is closed");
    EXPECT_FALSE(called);
  }
  // The lent connection still works, and close() waits for it.
  ASSERT_TRUE((*held)->exec("SELECT 1"));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(close_returned.load());
  held.reset();
  closer.join();
  EXPECT_TRUE(close_returned.load());
  EXPECT_EQ((*pool)->open_connections(), 0u);
  (*pool)->close();  // again: nothing left to wait for
}

TEST_P(PoolFeatures, ObserverSeesEveryAcquireWithItsWaitAndOutcome) {
  struct Seen {
    std::chrono::nanoseconds waited;
    bool acquired;
  };
  std::mutex mu;
  std::vector<Seen> seen;
  asio::io_context io;  // outlives the pool
  PoolOptions options{.max_connections = 1, .acquire_timeout = 100ms};
  options.on_acquire = [&](std::chrono::nanoseconds waited, bool acquired) {
    std::lock_guard lock(mu);
    seen.push_back({waited, acquired});
  };
  auto pool = Pool::open(url(), options);
  ASSERT_TRUE(pool);
  {
    auto held = (*pool)->acquire();
    ASSERT_TRUE(held);
    auto refused = (*pool)->acquire();
    ASSERT_FALSE(refused);
  }
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto r = co_await (*pool)->run([](Connection& c) { return c.exec("SELECT 1"); });
        EXPECT_TRUE(r);
      },
      asio::detached);
  io.run();
  (*pool)->close();
  EXPECT_FALSE((*pool)->acquire());

  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(seen[0].acquired);
  EXPECT_FALSE(seen[1].acquired);
  EXPECT_GE(seen[1].waited, std::chrono::nanoseconds(100ms));
  EXPECT_TRUE(seen[2].acquired);
  EXPECT_FALSE(seen[3].acquired);
}

TEST_P(PoolFeatures, ThreadsStartOnDemand) {
  const std::size_t before = thread_count();
  asio::io_context io;  // outlives the pool
  auto pool = Pool::open(url(), PoolOptions{.max_connections = 10});
  ASSERT_TRUE(pool);
  EXPECT_EQ(thread_count(), before);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 5; ++i) {
          auto r = co_await (*pool)->run([](Connection& c) { return c.exec("SELECT 1"); });
          EXPECT_TRUE(r);
        }
      },
      asio::detached);
  io.run();
  // One call at a time needs one thread and one connection.
  EXPECT_EQ(thread_count(), before + 1);
  EXPECT_EQ((*pool)->open_connections(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, PoolFeatures, ::testing::ValuesIn(testing::kPoolBackends),
                         testing::backend_param_name);

TEST(SqlitePoolUrl, NewConnectionsOpenWithTheReplacedUrl) {
  testing::TempDir dir;
  const std::string first = dir.file("first.db");
  const std::string second = dir.file("second.db");
  auto pool = Pool::open("sqlite://" + first, PoolOptions{.max_connections = 3});
  ASSERT_TRUE(pool);
  auto old_lease = (*pool)->acquire();
  ASSERT_TRUE(old_lease);
  EXPECT_EQ((*old_lease)->file_path(), first);

  ASSERT_TRUE((*pool)->set_connect_url("sqlite://" + second));
  auto new_lease = (*pool)->acquire();
  ASSERT_TRUE(new_lease);
  EXPECT_EQ((*new_lease)->file_path(), second);
  EXPECT_EQ((*old_lease)->file_path(), first) << "a connection already open stays where it is";

  // Refused: the current URL stays.
  const char* refused[] = {"postgres://u:secret@127.0.0.1:1/db", "sqlite::memory:", "mysql://u@h/db",
                           "sqlite:///x.db?statement_cache=maybe"};
  for (const char* url : refused) {
    SCOPED_TRACE(url);
    auto swapped = (*pool)->set_connect_url(url);
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().message.find("secret"), std::string::npos);
  }
  auto third = (*pool)->acquire();
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)->file_path(), second);
}

TEST(PostgresPoolUrl, ConnectionsOpenWithOneUrlWholeWhileItIsSwapped) {
  QV_REQUIRE_POSTGRES(base);
  const char sep = base.find('?') == std::string::npos ? '?' : '&';
  // Two settings per URL: a connection that mixed the two URLs would show
  // one of each.
  const std::string url_a = base + sep + "application_name=qv_a&options=-cstatement_timeout%3D111000";
  const std::string url_b = base + sep + "application_name=qv_b&options=-cstatement_timeout%3D222000";
  auto pool = Pool::open(url_a, PoolOptions{.max_connections = 4, .max_lifetime = 0ms});
  ASSERT_TRUE(pool) << pool.error().message;
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (int i = 0; !stop; ++i) ASSERT_TRUE((*pool)->set_connect_url(i % 2 == 0 ? url_b : url_a));
  });
  std::atomic<int> seen_a{0};
  std::atomic<int> seen_b{0};
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t) {
    users.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        auto lease = (*pool)->acquire();
        ASSERT_TRUE(lease) << lease.error().message;
        auto name = one_text(**lease, "SHOW application_name");
        auto timeout = one_text(**lease, "SHOW statement_timeout");
        ASSERT_TRUE(name && timeout);
        if (*name == "qv_a") {
          EXPECT_EQ(*timeout, "111s");
          ++seen_a;
        } else {
          EXPECT_EQ(*name, "qv_b");
          EXPECT_EQ(*timeout, "222s");
          ++seen_b;
        }
      }
    });
  }
  for (auto& t : users) t.join();
  stop = true;
  swapper.join();
  EXPECT_EQ(seen_a + seen_b, 60);
}

}  // namespace
}  // namespace quorvel::common::sql
