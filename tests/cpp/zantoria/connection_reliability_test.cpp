// Raw queries of the database object while the links to the server are cut
// under them: every call gives its rows or a database error that shows no
// password, and once the network is whole again calls succeed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ostream>
#include <thread>

#include "common/async/timeout.hpp"
#include "connection_test_util.hpp"
#include "support/tcp_forwarder.hpp"
#include "zantoria/connection/zantoria.hpp"

namespace quorvel::zantoria {
namespace {

namespace asio = boost::asio;
using core::Value;

// The name becomes the suffix of the generated test name, so it must be unique in its table and
// hold only letters, digits and underscores. url_env is the environment variable that holds the
// server's URL.
struct ServerCase {
  const char* name;
  const char* url_env;
};
// GoogleTest finds this overload through the namespace of the argument and uses it to print the
// parameter; without it, the struct would be shown as raw bytes.
void PrintTo(const ServerCase& s, std::ostream* os) { *os << s.name; }

constexpr ServerCase kServers[] = {
    {"postgres", "QUORVEL_TEST_POSTGRES_URL"},
    {"mariadb", "QUORVEL_TEST_MYSQL_URL"},
};

struct UrlParts {
  std::string password;
  std::string host;
  std::uint16_t port = 0;
};

UrlParts parts_of(const std::string& url) {
  UrlParts p;
  const auto scheme_end = url.find("://") + 3;
  const auto at = url.find('@', scheme_end);
  const std::string user_info = url.substr(scheme_end, at - scheme_end);
  p.password = user_info.substr(user_info.find(':') + 1);
  const auto end = url.find_first_of("/?", at + 1);
  // When the URL has no path or query, end is npos and the length is far too large; substr then
  // stops at the end of the string.
  const std::string hp = url.substr(at + 1, end - at - 1);
  const auto colon = hp.rfind(':');
  p.host = hp.substr(0, colon);
  p.port = static_cast<std::uint16_t>(std::atoi(hp.c_str() + colon + 1));
  return p;
}

std::string through(const std::string& url, std::uint16_t port) {
  const auto at = url.find('@', url.find("://"));
  const auto end = url.find_first_of("/?", at + 1);
  return url.substr(0, at + 1) + "127.0.0.1:" + std::to_string(port) +
         (end == std::string::npos ? std::string() : url.substr(end));
}

class RawQueriesOnAFailingNetwork : public ::testing::TestWithParam<ServerCase> {};

TEST_P(RawQueriesOnAFailingNetwork, EveryCallEndsAndTheDatabaseComesBack) {
  const char* env = std::getenv(GetParam().url_env);
  if (env == nullptr || *env == '\0') {
    const char* ci = std::getenv("CI");
    // In CI a missing server is a failure, because a skip would let the run pass without having
    // tested anything.
    if (ci != nullptr && std::string(ci) == "true") FAIL() << GetParam().url_env << " is not set in CI";
    GTEST_SKIP() << GetParam().url_env << " is not set; source scripts/services.sh and start the server";
  }
  const std::string base = env;
  const UrlParts parts = parts_of(base);
  // An empty password would be found in every string, and each error below would then count as
  // showing it.
  ASSERT_FALSE(parts.password.empty());
  ::quorvel::testing::TcpForwarder forwarder(parts.host, parts.port);
  ASSERT_NE(forwarder.port(), 0);

  asio::io_context io;
  auto cfg = ZantoriaConfig::for_url(through(base, forwarder.port()));
  cfg.connect_timeout_secs = 10;
  // io.run() below must end once the calls have: no periodic tasks on io.
  cfg.enable_pool_monitor = false;
  cfg.leak_detection_threshold_secs = 0;
  auto connected = testing::run_on(io, Zantoria::connect(cfg));
  ASSERT_TRUE(connected) << connected.error().to_string();
  std::shared_ptr<Zantoria> db = *connected;

  constexpr int kTasks = 16;
  // The coroutines run on the thread inside io.run(), while stop is written by the cutter thread,
  // so the flag has to be atomic.
  std::atomic<int> ok{0}, failed{0}, done{0};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<std::string> bad;  // errors of the wrong kind or with the password
  for (int t = 0; t < kTasks; ++t) {
    // Nothing runs yet: the coroutines are queued until io.run(). The loop variable t is captured
    // by value because it is gone by then; the other locals are captured by reference and outlive
    // the run.
    asio::co_spawn(
        io,
        [&, t]() -> asio::awaitable<void> {
          while (!stop.load()) {
            std::vector<Value> params;
            params.emplace_back(t);
            auto r = co_await db->execute_raw_params("SELECT ? + 1 AS n", std::move(params));
            if (r) {
              // Each task sends its own number, so task 3 must read 4. A reply that belongs to
              // another task's query would show up here as a wrong value.
              if (r->size() != 1 || *(*r)[0].get("n") != Value(t + 1)) {
                std::lock_guard lock(mu);
                bad.push_back("wrong row");
              }
              ++ok;
            } else {
              ++failed;
              // Both renderings of the error are searched, as the password must appear in neither.
              const std::string text = r.error().to_string() + r.error().debug_string();
              if (r.error().kind() != ZantoriaError::Kind::Database || text.find(parts.password) != std::string::npos) {
                std::lock_guard lock(mu);
                bad.push_back(text);
              }
            }
          }
          // Reached only when the loop ends normally. If a coroutine were dropped halfway,
          // io.run() could still return, but done would stay below 16.
          ++done;
        },
        asio::detached);
  }
  // Cutting needs its own thread because this one is about to block in io.run(). Five cuts 40 ms
  // apart and a last pause of 40 ms give the tasks about 240 ms of traffic.
  std::thread cutter([&] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      forwarder.drop_links();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    // Each task finishes the call it is in and then leaves its loop, which is what lets io.run()
    // run out of work and return.
    stop = true;
  });
  // An io_context that has run out of work stays stopped, and run() would return at once without
  // this restart.
  io.restart();
  io.run();
  cutter.join();
  // The number of failed calls depends on when the cuts land, so it is recorded and not asserted;
  // even zero is accepted.
  RecordProperty("failed_calls", failed.load());
  RecordProperty("ok_calls", ok.load());
  EXPECT_EQ(done.load(), kTasks);
  EXPECT_GT(ok.load(), 0);
  std::lock_guard lock(mu);
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(bad.empty()) << bad.size() << " bad outcomes, first: " << bad.front();

  // The network is whole again: each of a round of calls succeeds.
  for (int i = 0; i < kTasks; ++i) {
    auto r = testing::run_on(io, db->execute_raw_params("SELECT ? + 1 AS n", {Value(i)}));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*(*r)[0].get("n"), Value(i + 1));
  }
}

// outside_transaction_sql must return one row whose column "idle" is 1 when the connection was
// left without a transaction.
struct SleepCase {
  const char* name;
  const char* url_env;
  const char* sleep_sql;
  const char* outside_transaction_sql;
};
void PrintTo(const SleepCase& s, std::ostream* os) { *os << s.name; }

// pg_sleep returns void, so the cast turns it into a text column. The int4 cast makes PostgreSQL's
// boolean a number, so both servers can be compared with Value(1).
constexpr SleepCase kSleepers[] = {
    {"postgres", "QUORVEL_TEST_POSTGRES_URL", "SELECT pg_sleep(5)::text AS slept",
     "SELECT (txid_current_if_assigned() IS NULL)::int4 AS idle"},
    {"mariadb", "QUORVEL_TEST_MYSQL_URL", "SELECT SLEEP(5) AS slept", "SELECT @@in_transaction = 0 AS idle"},
};

class CancelledRawQuery : public ::testing::TestWithParam<SleepCase> {};

TEST_P(CancelledRawQuery, LeavesItsOnlyConnectionFreeAtOnce) {
  const char* env = std::getenv(GetParam().url_env);
  if (env == nullptr || *env == '\0') {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << GetParam().url_env << " is not set in CI";
    GTEST_SKIP() << GetParam().url_env << " is not set; source scripts/services.sh and start the server";
  }
  asio::io_context io;
  auto cfg = ZantoriaConfig::for_url(env);
  // With a single connection, the follow-up query has to use the very one on which the sleep was
  // cancelled.
  cfg.pool_size = PoolSize::fixed(1);
  cfg.min_connections = 1;
  // A statement still running after the race holds the only connection:
  // the next call then fails with the pool's timeout instead of running.
  cfg.connect_timeout_secs = 2;
  cfg.test_mode = true;
  auto connected = testing::run_on(io, Zantoria::connect(cfg));
  ASSERT_TRUE(connected) << connected.error().to_string();
  std::shared_ptr<Zantoria> db = *connected;

  for (int round = 0; round < 2; ++round) {
    // The same text each round: on MariaDB the second round runs the cached
    // statement whose last run the server interrupted.
    const std::string sleep_sql = GetParam().sleep_sql;
    // The sleep would take 5 s and is abandoned after 100 ms. If the server kept running it, about
    // 4.9 s would remain, longer than the 2 s that the next call waits for a connection.
    auto raced =
        testing::run_on(io, common::async::timeout(db->execute_raw(sleep_sql), std::chrono::milliseconds(100)));
    ASSERT_FALSE(raced) << "the sleep won the race";
    // Runs straight after the cancellation, with no pause, so the connection must already be free
    // and outside the interrupted statement's transaction.
    auto next = testing::run_on(io, db->execute_raw(GetParam().outside_transaction_sql));
    ASSERT_TRUE(next) << next.error().to_string();
    ASSERT_EQ(next->size(), 1u);
    EXPECT_EQ(*(*next)[0].get("idle"), Value(1));
  }
  // A statement that is not cancelled is not disturbed by the earlier stops.
  auto one = testing::run_on(io, db->execute_raw("SELECT 1 AS one"));
  ASSERT_TRUE(one) << one.error().to_string();
}

// The generator names the cases after the server, as in "/postgres", in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Servers, CancelledRawQuery, ::testing::ValuesIn(kSleepers),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Servers, RawQueriesOnAFailingNetwork, ::testing::ValuesIn(kServers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::zantoria
