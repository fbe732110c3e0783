// The pool on a network that fails: links reset under running statements, a
// server that turns connections away. Every operation must succeed or fail
// with an error, never hang or crash, and no connection may come out of the
// pool inside a transaction (each lend also asserts it).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/sql/pool.hpp"
#include "postgres_env.hpp"
#include "support/tcp_forwarder.hpp"

namespace quorvel::common::sql {
namespace {

using namespace std::chrono_literals;

// A database server the tests reach through a forwarder: where its URL
// comes from, and a query giving 1 when the session is outside any
// transaction. One line per server kind.
struct ServerCase {
  const char* name;
  const char* url_env;
  const char* outside_transaction_sql;
  const char* first_parameter;
};
void PrintTo(const ServerCase& server, std::ostream* os) { *os << server.name; }

constexpr ServerCase kServers[] = {
    {"postgres", "QUORVEL_TEST_POSTGRES_URL", "SELECT (txid_current_if_assigned() IS NULL)::int", "$1"},
    {"mariadb", "QUORVEL_TEST_MYSQL_URL", "SELECT @@in_transaction = 0", "?"},
};

// The URL with its host and port replaced by the forwarder's.
std::string through(const std::string& url, std::uint16_t port) {
  const auto scheme_end = url.find("://");
  auto host_start = url.find('@', scheme_end);
  host_start = host_start == std::string::npos ? scheme_end + 3 : host_start + 1;
  const auto host_end = url.find_first_of("/?", host_start);
  return url.substr(0, host_start) + "127.0.0.1:" + std::to_string(port) +
         (host_end == std::string::npos ? std::string() : url.substr(host_end));
}

// host and port of a URL "scheme://user:pw@host:port/..."
std::pair<std::string, std::uint16_t> host_port(const std::string& url) {
  const auto scheme_end = url.find("://");
  auto start = url.find('@', scheme_end);
  start = start == std::string::npos ? scheme_end + 3 : start + 1;
  const auto end = url.find_first_of("/?", start);
  const std::string hp = url.substr(start, end - start);
  const auto colon = hp.rfind(':');
  return {hp.substr(0, colon), static_cast<std::uint16_t>(std::atoi(hp.c_str() + colon + 1))};
}

Result<std::int64_t, SqlError> one_int(Connection& c, std::string_view sql) {
  QV_TRY_ASSIGN(auto stmt, c.prepare(sql));
  QV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return Err(SqlError(0, "no row"));
  const std::int64_t v = stmt.row().int64(0);
  QV_TRY(stmt.reset());
  return v;
}

class PoolOnFailingNetwork : public ::testing::TestWithParam<ServerCase> {
 protected:
  void SetUp() override {
    const char* base = std::getenv(GetParam().url_env);
    if (base == nullptr || *base == '\0') {
      if (testing::in_ci()) FAIL() << GetParam().url_env << " is not set in CI";
      GTEST_SKIP() << GetParam().url_env << " is not set; source scripts/services.sh and start the server";
    }
    const auto [host, port] = host_port(base);
    forwarder_.emplace(host, port);
    url_ = through(base, forwarder_->port());
    std::random_device rd;
    table_ = "qv_rel_" + std::to_string(rd()) + std::to_string(rd());
  }

  void TearDown() override {
    if (url_.empty()) return;
    forwarder_->accept();
    auto pool = Pool::open(url_, options(1));
    if (pool) {
      auto lease = (*pool)->acquire();
      if (lease) (void)(*lease)->exec("DROP TABLE IF EXISTS " + table_);
    }
  }

  static PoolOptions options(std::uint32_t max_connections) {
    PoolOptions o{.max_connections = max_connections, .acquire_timeout = 60s};
    o.mariadb = true;
    return o;
  }
  // `text` with "{t}" replaced by the test's table and "{p}" by the first
  // parameter's placeholder.
  std::string sql(std::string_view text) const {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text.substr(i, 3) == "{t}") {
        out += table_;
        i += 2;
      } else if (text.substr(i, 3) == "{p}") {
        out += GetParam().first_parameter;
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  }

  const std::string& url() const { return url_; }
  testing::TcpForwarder& forwarder() { return *forwarder_; }

 private:
  std::optional<testing::TcpForwarder> forwarder_;
  std::string url_;
  std::string table_;
};

TEST_P(PoolOnFailingNetwork, ManyCheckoutsWhileLinksAreDropped) {
  constexpr int kThreads = 32;
  constexpr int kCheckouts = 200;
  constexpr int kTotal = kThreads * kCheckouts;
  constexpr int kDrops = 10;
  auto pool = Pool::open(url(), options(4));
  ASSERT_TRUE(pool) << pool.error().message;
  {
    auto lease = (*pool)->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->exec(sql("CREATE TABLE {t} (v BIGINT)")));
  }

  std::atomic<int> finished{0};
  std::atomic<int> succeeded{0};
  std::atomic<int> commits_reported{0};
  std::atomic<int> lent_in_transaction{0};
  std::mutex mu;
  std::vector<std::string> unclear;  // failures without a message
  auto failed = [&](const SqlError& e) {
    if (e.message.empty()) {
      std::lock_guard lock(mu);
      unclear.push_back("empty error message");
    }
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCheckouts; ++i) {
        const std::int64_t id = static_cast<std::int64_t>(t) * kCheckouts + i + 1;
        [&] {
          auto lease = (*pool)->acquire();
          if (!lease) return failed(lease.error());
          Connection& c = **lease;
          auto outside = one_int(c, GetParam().outside_transaction_sql);
          if (!outside) return failed(outside.error());
          if (*outside != 1) ++lent_in_transaction;
          switch (id % 3) {
            case 0: {
              auto one = one_int(c, "SELECT 1");
              if (!one) return failed(one.error());
              break;
            }
            case 1: {  // committed
              if (auto r = c.exec("BEGIN"); !r) return failed(r.error());
              auto ins = c.prepare(sql("INSERT INTO {t} (v) VALUES ({p})"));
              if (!ins) return failed(ins.error());
              if (auto b = ins->bind_int64(1, id); !b) return failed(b.error());
              if (auto r = ins->run(); !r) return failed(r.error());
              if (auto r = c.exec("COMMIT"); !r) return failed(r.error());
              ++commits_reported;
              break;
            }
            default: {  // given back inside its transaction
              if (auto r = c.exec("BEGIN"); !r) return failed(r.error());
              auto ins = c.prepare(sql("INSERT INTO {t} (v) VALUES ({p})"));
              if (!ins) return failed(ins.error());
              if (auto b = ins->bind_int64(1, -id); !b) return failed(b.error());
              if (auto r = ins->run(); !r) return failed(r.error());
              break;
            }
          }
          ++succeeded;
        }();
        ++finished;
      }
    });
  }
  // Drops spread over the run by progress, not by time.
  for (int k = 1; k <= kDrops; ++k) {
    while (finished.load() < k * kTotal / (kDrops + 1)) std::this_thread::sleep_for(200us);
    forwarder().drop_links();
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(finished.load(), kTotal);
  EXPECT_EQ(lent_in_transaction.load(), 0);
  EXPECT_TRUE(unclear.empty()) << unclear.size() << " failures without a message";
  EXPECT_GT(succeeded.load(), 0);
  const PoolStats stats = (*pool)->stats();
  EXPECT_LE(stats.open, 4u);
  EXPECT_EQ(stats.idle, stats.open) << "a connection was never given back";
  EXPECT_EQ(stats.waiting, 0u);

  // The pool has recovered, and nothing given back uncommitted was kept.
  // The first statement after the last drop may still meet a dead link.
  Result<std::int64_t, SqlError> kept_uncommitted = Err(SqlError(0, "not read"));
  Result<std::int64_t, SqlError> committed = Err(SqlError(0, "not read"));
  for (int attempt = 0; attempt < 2 && !(kept_uncommitted && committed); ++attempt) {
    auto lease = (*pool)->acquire();
    ASSERT_TRUE(lease) << lease.error().message;
    kept_uncommitted = one_int(**lease, sql("SELECT COUNT(*) FROM {t} WHERE v < 0"));
    committed = one_int(**lease, sql("SELECT COUNT(*) FROM {t} WHERE v > 0"));
  }
  ASSERT_TRUE(kept_uncommitted && committed);
  EXPECT_EQ(*kept_uncommitted, 0);
  // A COMMIT whose answer was lost may have committed all the same.
  EXPECT_GE(*committed, commits_reported.load());
}

TEST_P(PoolOnFailingNetwork, ConnectionWhoseRollbackFailsIsClosedNotLent) {
  auto pool = Pool::open(url(), options(1));
  ASSERT_TRUE(pool) << pool.error().message;
  {
    auto lease = (*pool)->acquire();
    ASSERT_TRUE((*lease)->exec(sql("CREATE TABLE {t} (v BIGINT)")));
    ASSERT_TRUE((*lease)->exec("BEGIN"));
    ASSERT_TRUE((*lease)->exec(sql("INSERT INTO {t} VALUES (1)")));
    // The link goes before the connection comes back: its rollback fails.
    forwarder().drop_links();
  }
  EXPECT_EQ((*pool)->open_connections(), 0u);
  auto lease = (*pool)->acquire();
  ASSERT_TRUE(lease) << lease.error().message;
  auto outside = one_int(**lease, GetParam().outside_transaction_sql);
  ASSERT_TRUE(outside) << outside.error().message;
  EXPECT_EQ(*outside, 1);
  auto rows = one_int(**lease, sql("SELECT COUNT(*) FROM {t}"));
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, 0);
}

TEST_P(PoolOnFailingNetwork, ServerThatRefusesFailsAcquireClearlyThenRecovers) {
  auto pool = Pool::open(url(), options(2));
  ASSERT_TRUE(pool) << pool.error().message;
  forwarder().refuse();
  forwarder().drop_links();
  // The idle connection is dead; the new one is turned away: both fail
  // with the driver's error, not after the acquire timeout.
  for (int i = 0; i < 3; ++i) {
    auto lease = (*pool)->acquire();
    if (!lease) {
      EXPECT_FALSE(lease.error().message.empty());
      EXPECT_NE(lease.error().message, "pool timed out while waiting for an open connection");
      continue;
    }
    auto one = one_int(**lease, "SELECT 1");
    ASSERT_FALSE(one);
    EXPECT_FALSE(one.error().message.empty());
  }
  EXPECT_EQ((*pool)->open_connections(), 0u);
  forwarder().accept();
  auto lease = (*pool)->acquire();
  ASSERT_TRUE(lease) << lease.error().message;
  auto one = one_int(**lease, "SELECT 1");
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ(*one, 1);
}

INSTANTIATE_TEST_SUITE_P(Servers, PoolOnFailingNetwork, ::testing::ValuesIn(kServers),
                         [](const ::testing::TestParamInfo<ServerCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvel::common::sql
