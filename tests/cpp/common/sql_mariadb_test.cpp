// The MariaDB backend: its URLs, TLS, row counts, errors, statement cache
// and transaction state, against the test server of scripts/services.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/sql/backend.hpp"
#include "common/sql/connection.hpp"
#include "common/sql/dialect.hpp"
#include "common/sql/pool.hpp"
#include "common/sql/url.hpp"
#include "mariadb_env.hpp"

namespace quorvel::common::sql {
namespace {

// Column 0 of the first row of `sql` as text; "<no row>" or the error.
std::string query_text(Connection& c, const std::string& sql, int column = 0) {
  auto stmt = c.prepare(sql);
  if (!stmt) return "<error> " + stmt.error().message;
  auto row = stmt->step();
  if (!row) return "<error> " + row.error().message;
  if (!*row) return "<no row>";
  return std::string(stmt->row().text(column));
}

std::int64_t session_status(Connection& c, const std::string& name) {
  return std::stoll(query_text(c, "SHOW SESSION STATUS LIKE '" + name + "'", 1));
}

struct UrlParts {
  std::string host;
  std::string port;
  std::string database;
};

// Host, port and database of the test server's URL.
UrlParts parts_of(const std::string& url) {
  auto parsed = parse_mariadb_url(url);
  EXPECT_TRUE(parsed) << parsed.error().message;
  return {parsed->host, std::to_string(parsed->port), parsed->database};
}

TEST(MariadbUrl, ReadsEveryPartAndKey) {
  auto o = parse_mariadb_url(
      "mariadb://u%3Ax:p%40ss@db.example:3307/app%20db?ssl-mode=verify_ca&sslca=%2Fca.pem&ssl-cert=c.pem&sslkey=k.pem"
      "&charset=latin1&collation=latin1_bin&time-zone=%2B02:00&statement-cache-capacity=5");
  ASSERT_TRUE(o) << o.error().message;
  EXPECT_EQ(o->user, "u:x");
  EXPECT_EQ(o->password, "p@ss");
  EXPECT_EQ(o->host, "db.example");
  EXPECT_EQ(o->port, 3307u);
  EXPECT_EQ(o->database, "app db");
  EXPECT_EQ(o->ssl_mode, SslMode::VerifyCa);
  EXPECT_EQ(o->ssl_ca, "/ca.pem");
  EXPECT_EQ(o->ssl_cert, "c.pem");
  EXPECT_EQ(o->ssl_key, "k.pem");
  EXPECT_EQ(o->charset, "latin1");
  EXPECT_EQ(o->collation, "latin1_bin");
  EXPECT_EQ(o->time_zone, "+02:00");
  EXPECT_EQ(o->statement_cache_capacity, 5u);

  struct Case {
    const char* url;
    std::string host;
    unsigned port;
    SslMode mode;
    std::string socket;
  } const cases[] = {
      {"mysql://h", "h", 3306, SslMode::Preferred, ""},
      {"MySQL://u@[::1]:3310/", "::1", 3310, SslMode::Preferred, ""},
      {"mysql://u:p@/db?socket=%2Frun%2Fm.sock&sslmode=DISABLED", "localhost", 3306, SslMode::Disabled, "/run/m.sock"},
      {"mysql://u:a@b@h:1/db?ssl-mode=Verify-Identity", "h", 1, SslMode::VerifyIdentity, ""},
      {"mysql://h?ssl-mode=REQUIRED&timezone=UTC", "h", 3306, SslMode::Required, ""},
  };
  for (const Case& c : cases) {
    auto p = parse_mariadb_url(c.url);
    ASSERT_TRUE(p) << c.url << ": " << p.error().message;
    EXPECT_EQ(p->host, c.host) << c.url;
    EXPECT_EQ(p->port, c.port) << c.url;
    EXPECT_EQ(p->ssl_mode, c.mode) << c.url;
    EXPECT_EQ(p->socket, c.socket) << c.url;
  }
  // The last "@" ends the user information; the first ":" ends the user.
  EXPECT_EQ(parse_mariadb_url("mysql://u:a@b@h/db")->password, "a@b");
}

TEST(MariadbUrl, RefusesWhatItCannotUseAndQuotesNoValue) {
  struct Case {
    const char* url;
    std::string message;
  } const cases[] = {
      {"mysql://u:Hunter2Pw@h/db?sslmode=maybe",
       "invalid MariaDB URL: ssl-mode must be DISABLED, PREFERRED, REQUIRED, VERIFY_CA or VERIFY_IDENTITY"},
      {"mysql://u:Hunter2Pw@h/db?password=Hunter2Pw",
       "unknown key \"password\" in MariaDB URL (expected ssl-mode, ssl-ca, ssl-cert, ssl-key, socket, charset, "
       "collation, timezone or statement-cache-capacity)"},
      {"mysql://u:Hunter2Pw@h:99999/db", "invalid MariaDB URL: the port must be a number 1-65535"},
      {"mysql://u:Hunter2Pw@h:x/db", "invalid MariaDB URL: the port must be a number 1-65535"},
      {"mysql://u:Hunter2Pw%zz@h/db", "invalid MariaDB URL: broken percent-encoding in the password"},
      {"mysql://u:Hunter2Pw@h/db?statement-cache-capacity=-1",
       "invalid MariaDB URL: statement-cache-capacity must be a count"},
      {"mysql://u:Hunter2Pw@h/db?statement_cache=maybe",
       "invalid statement_cache value in database URL (expected on or off)"},
  };
  for (const Case& c : cases) {
    auto p = parse_mariadb_url(c.url);
    ASSERT_FALSE(p) << c.url;
    EXPECT_EQ(p.error().message, c.message) << c.url;
    // Connection::open reads the same URL the same way.
    auto conn = Connection::open(c.url);
    ASSERT_FALSE(conn) << c.url;
    EXPECT_EQ(conn.error().message, c.message) << c.url;
  }
  EXPECT_EQ(parse_mariadb_url("mysql://h/db?statement_cache=off")->statement_cache_capacity, 0u);
}

TEST(MariadbUrl, PoolsOfTheStoresStillRefuseMariadb) {
  // Code written for PostgreSQL and SQLite alone asks for those only.
  auto t = parse_connect_url("mysql://root:hunter2@db/app");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, "unsupported database URL scheme: mysql");
  auto with = parse_connect_url("mariadb://root:hunter2@db/app", UrlSchemes::WithMariadb);
  ASSERT_TRUE(with) << with.error().message;
  EXPECT_EQ(with->backend, Backend::Mariadb);
  EXPECT_EQ(with->mariadb.password, "hunter2");
}

TEST(MariadbConnection, AnEncodedPasswordConnectsAndSslModeDecidesTheLink) {
  QV_REQUIRE_MARIADB(base);
  QV_REQUIRE_TLS_CA(ca);
  auto admin = Connection::open(base);
  ASSERT_TRUE(admin) << admin.error().message;
  const std::string user = "qv_u_" + testing::random_suffix();
  ASSERT_TRUE(admin->exec("CREATE USER '" + user + "'@'%' IDENTIFIED BY 'p@ss'"));
  const UrlParts p = parts_of(base);
  ASSERT_TRUE(admin->exec("GRANT SELECT ON `" + p.database + "`.* TO '" + user + "'@'%'"));
  const std::string url = "mariadb://" + user + ":p%40ss@" + p.host + ":" + p.port + "/" + p.database;

  struct Case {
    std::string query;
    bool encrypted;
  } const cases[] = {
      {"?ssl-mode=VERIFY_CA&ssl-ca=" + ca, true},
      {"?ssl-mode=VERIFY_IDENTITY&ssl-ca=" + ca, true},
      {"?ssl-mode=REQUIRED", true},
      {"?ssl-mode=PREFERRED", true},
      {"?ssl-mode=DISABLED", false},
  };
  for (const Case& c : cases) {
    auto conn = Connection::open(url + c.query);
    ASSERT_TRUE(conn) << c.query << ": " << conn.error().message;
    EXPECT_EQ(query_text(*conn, "SELECT CURRENT_USER()"), user + "@%") << c.query;
    const std::string cipher = query_text(*conn, "SHOW STATUS LIKE 'Ssl_cipher'", 1);
    EXPECT_EQ(!cipher.empty(), c.encrypted) << c.query << ": \"" << cipher << "\"";
    EXPECT_EQ(query_text(*conn, "SELECT @@character_set_client"), "utf8mb4") << c.query;
  }
  // A CA that did not sign the server's certificate: verification fails.
  auto untrusted = Connection::open(url + "?ssl-mode=VERIFY_CA&ssl-ca=/etc/ssl/certs/ca-certificates.crt");
  EXPECT_FALSE(untrusted);
  (void)admin->exec("DROP USER '" + user + "'@'%'");
}

TEST(MariadbConnection, SessionKeysOfTheUrlTakeEffect) {
  QV_REQUIRE_MARIADB(base);
  const char sep = base.find('?') == std::string::npos ? '?' : '&';
  auto conn = Connection::open(base + sep + "time-zone=%2B03:00&collation=utf8mb4_bin");
  ASSERT_TRUE(conn) << conn.error().message;
  EXPECT_EQ(query_text(*conn, "SELECT @@session.time_zone"), "+03:00");
  EXPECT_EQ(query_text(*conn, "SELECT @@collation_connection"), "utf8mb4_bin");
  auto refused = Connection::open(base + sep + "time-zone=Nowhere%2FAtAll");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, 1298);  // unknown or incorrect time zone
}

class MariadbTable : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_MARIADB(base);
    url_ = testing::fresh_mariadb_url(base);
    auto conn = Connection::open(url_);
    ASSERT_TRUE(conn) << conn.error().message;
    conn_.emplace(std::move(conn).value());
    ASSERT_TRUE(conn_->exec("CREATE TABLE t (id INT PRIMARY KEY, v INT); INSERT INTO t VALUES (1, 5), (2, 6)"));
  }
  std::uint64_t run(const std::string& sql) {
    auto stmt = conn_->prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().message;
    auto n = stmt->run();
    EXPECT_TRUE(n) << n.error().message;
    return n ? *n : 999;
  }
  std::string url_;
  std::optional<Connection> conn_;
};

TEST_F(MariadbTable, AWriteThatChangesNothingCountsNoRow) {
  // With the found-rows flag the server would count the matched row: a
  // compare-and-set would take a no-op for success.
  EXPECT_EQ(run("UPDATE t SET v = v WHERE id = 1"), 0u);
  EXPECT_EQ(run("UPDATE t SET v = 5 WHERE id = 1"), 0u);
  EXPECT_EQ(run("UPDATE t SET v = 7 WHERE id = 1"), 1u);
  EXPECT_EQ(run("UPDATE t SET v = v + 1"), 2u);
  EXPECT_EQ(run("DELETE FROM t WHERE id = 3"), 0u);
  EXPECT_EQ(run("INSERT INTO t VALUES (3, 0)"), 1u);
}

TEST_F(MariadbTable, ServerErrorsCarryTheirCodeAndSqlstate) {
  struct Case {
    const char* sql;
    int code;
    const char* sqlstate;
  } const cases[] = {
      {"INSERT INTO t VALUES (1, 0)", 1062, "23000"},
      {"SELECT * FROM missing_table", 1146, "42S02"},
      {"SELEC 1", 1064, "42000"},
      {"INSERT INTO t VALUES (NULL, 0)", 1048, "23000"},
  };
  for (const Case& c : cases) {
    auto stmt = conn_->prepare(c.sql);
    const SqlError e = stmt ? stmt->run().error() : stmt.error();
    EXPECT_EQ(e.code, c.code) << c.sql << ": " << e.message;
    EXPECT_EQ(e.sqlstate, c.sqlstate) << c.sql;
    EXPECT_TRUE(e.from_database) << c.sql;
  }
  // exec() reports the same way, and the connection goes on working.
  auto e = conn_->exec("INSERT INTO t VALUES (2, 0)");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, 1062);
  EXPECT_EQ(e.error().sqlstate, "23000");
  EXPECT_TRUE(conn_->is_usable());
  EXPECT_EQ(run("UPDATE t SET v = 1 WHERE id = 2"), 1u);
}

// A duplicate key of INSERT ... RETURNING arrives after the result's head:
// the cached handle must still run again (it used to block reading rows).
TEST_F(MariadbTable, ARowErrorAfterTheResultHeadLeavesTheHandleUsable) {
  const std::string sql = "INSERT INTO t (id, v) VALUES (?, ?) RETURNING id";
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto stmt = conn_->prepare(sql);
    ASSERT_TRUE(stmt) << stmt.error().message;
    ASSERT_TRUE(stmt->bind_int64(1, 1));
    ASSERT_TRUE(stmt->bind_int64(2, 0));
    auto refused = stmt->step();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, 1062);
  }
  auto stmt = conn_->prepare(sql);
  ASSERT_TRUE(stmt) << stmt.error().message;
  ASSERT_TRUE(stmt->bind_int64(1, 3));
  ASSERT_TRUE(stmt->bind_int64(2, 0));
  auto row = stmt->step();
  ASSERT_TRUE(row) << row.error().message;
  ASSERT_TRUE(*row);
  EXPECT_EQ(stmt->row().int64(0), 3);
  EXPECT_EQ(run("UPDATE t SET v = 9 WHERE id = 3"), 1u);
}

// Runs stopped by the server (KILL QUERY, max_statement_time) before a
// result, after its head, and between two of its rows: the cached handle of
// the same text must run again over TLS, where it used to wait forever in
// SSL_read for rows that never came.
TEST_F(MariadbTable, AnInterruptedStatementRunsAgainOverTls) {
  QV_REQUIRE_TLS_CA(ca);
  const char sep = url_.find('?') == std::string::npos ? '?' : '&';
  auto opened = Connection::open(url_ + sep + "ssl-mode=VERIFY_CA&ssl-ca=" + ca);
  ASSERT_TRUE(opened) << opened.error().message;
  Connection& c = *opened;
  ASSERT_FALSE(query_text(c, "SHOW STATUS LIKE 'Ssl_cipher'", 1).empty());
  const std::string session = query_text(c, "SELECT CONNECTION_ID()");
  auto killer = Connection::open(url_);
  ASSERT_TRUE(killer) << killer.error().message;

  // Each text sleeps `seconds` (per row where it has rows) and gives back
  // `tag`: as the first row's last column, or as the count of rows changed.
  struct Text {
    const char* what;
    const char* sql;
    double seconds;  // the stopped run's sleep
    int first_kill_ms;
    bool writes;
  } const texts[] = {
      {"one row", "SELECT SLEEP(?) AS slept, ? AS tag", 20, 200, false},
      {"between rows", "SELECT id, SLEEP(?) AS slept, ? AS tag FROM t ORDER BY id", 0.5, 700, false},
      {"a write", "UPDATE t SET v = v + 1 + SLEEP(?) * 0 WHERE id = ?", 20, 200, true},
  };
  auto run_text = [&](const Text& t, double seconds, std::int64_t tag) -> Result<std::int64_t, SqlError> {
    QV_TRY_ASSIGN(Statement stmt, c.prepare(t.sql));
    QV_TRY(stmt.bind_double(1, seconds));
    QV_TRY(stmt.bind_int64(2, tag));
    if (t.writes) {
      QV_TRY_ASSIGN(std::uint64_t changed, stmt.run());
      return static_cast<std::int64_t>(changed);
    }
    std::optional<std::int64_t> first;
    for (;;) {
      QV_TRY_ASSIGN(bool row, stmt.step());
      if (!row) break;
      if (!first) first = stmt.row().int64(stmt.row().size() - 1);
    }
    if (!first) return Err(SqlError{0, "no row"});
    return *first;
  };
  struct Stop {
    const char* how;
    bool kill;  // else the session's statement time limit
    int code;
  } const stops[] = {
      {"KILL QUERY", true, 1317},
      {"max_statement_time", false, 1969},
  };
  for (const Text& t : texts) {
    for (const Stop& k : stops) {
      const std::string label = std::string(t.what) + ", " + k.how;
      if (!k.kill) {
        ASSERT_TRUE(c.exec("SET SESSION max_statement_time = 0.3"));
      }
      std::atomic<bool> ended{false};
      std::thread killing([&] {
        if (!k.kill) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(t.first_kill_ms));
        while (!ended.load()) {
          (void)killer->exec("KILL QUERY " + session);
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      });
      auto stopped = run_text(t, t.seconds, 1);
      ended = true;
      killing.join();
      ASSERT_FALSE(stopped) << label << ": the sleep was not stopped";
      EXPECT_EQ(stopped.error().code, k.code) << label << ": " << stopped.error().message;
      if (!k.kill) {
        ASSERT_TRUE(c.exec("SET SESSION max_statement_time = 0"));
      }

      // The same text again, watched: a hang is ended by closing the session.
      std::atomic<bool> finished{false};
      Result<std::int64_t, SqlError> again = Err(SqlError{0, "not run"});
      std::thread rerun([&] {
        again = run_text(t, 0, 2);
        finished = true;
      });
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!finished.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      const bool hung = !finished.load();
      if (hung) (void)killer->exec("KILL " + session);
      rerun.join();
      ASSERT_FALSE(hung) << label << ": the same text hung when run again";
      ASSERT_TRUE(again) << label << ": " << again.error().message;
      // The write's tag is a key: one row changed.
      EXPECT_EQ(*again, t.writes ? 1 : 2) << label;
      EXPECT_EQ(query_text(c, "SELECT 7"), "7") << label;
    }
  }
}

TEST_F(MariadbTable, EachTextIsPreparedOnceWhileCached) {
  struct Case {
    const char* key;
    // Server prepares for ten runs of each of three texts, and one more
    // for the status query when it was not kept.
    std::int64_t prepares;
  } const cases[] = {
      {"", 3},                             // all stay cached
      {"statement-cache-capacity=2", 31},  // three texts in turn through a cache of two
      {"statement-cache-capacity=0", 31},  // no cache
  };
  for (const Case& c : cases) {
    const char sep = url_.find('?') == std::string::npos ? '?' : '&';
    auto conn = Connection::open(*c.key != '\0' ? url_ + sep + c.key : url_);
    ASSERT_TRUE(conn) << conn.error().message;
    const std::int64_t before = session_status(*conn, "Com_stmt_prepare");
    for (int i = 0; i < 10; ++i) {
      for (const char* sql : {"SELECT v FROM t WHERE id = ?", "SELECT id FROM t WHERE v = ?", "SELECT COUNT(*) FROM t"}) {
        auto stmt = conn->prepare(sql);
        ASSERT_TRUE(stmt) << stmt.error().message;
        if (stmt->parameter_count() == 1) ASSERT_TRUE(stmt->bind_int64(1, 1));
        ASSERT_TRUE(stmt->step());
      }
    }
    EXPECT_EQ(session_status(*conn, "Com_stmt_prepare") - before, c.prepares) << c.key;
  }
}

TEST_F(MariadbTable, AReusedStatementStartsWithEveryParameterNull) {
  {
    auto stmt = conn_->prepare("SELECT ? IS NULL, ?");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_int64(1, 1));
    ASSERT_TRUE(stmt->bind_text(2, "first"));
    ASSERT_TRUE(stmt->step());
    EXPECT_EQ(stmt->row().int64(0), 0);
  }
  auto again = conn_->prepare("SELECT ? IS NULL, ?");
  ASSERT_TRUE(again);
  auto row = again->step();
  ASSERT_TRUE(row && *row) << (row ? "no row" : row.error().message);
  EXPECT_EQ(again->row().int64(0), 1);
  EXPECT_TRUE(again->row().is_null(1));
}

TEST_F(MariadbTable, TransactionStateFollowsTheServer) {
  QV_REQUIRE_MARIADB(base);
  auto opened = detail::open_mariadb(*parse_mariadb_url(url_));
  ASSERT_TRUE(opened) << opened.error().message;
  detail::ConnectionImpl& c = **opened;
  using detail::TransactionState;
  EXPECT_EQ(c.transaction_state(), TransactionState::Idle);
  ASSERT_TRUE(c.exec("BEGIN"));
  EXPECT_EQ(c.transaction_state(), TransactionState::InTransaction);
  ASSERT_TRUE(c.exec("INSERT INTO t VALUES (9, 9)"));
  ASSERT_TRUE(c.exec("ROLLBACK"));
  EXPECT_EQ(c.transaction_state(), TransactionState::Idle);
  {
    // A statement with rows still to read leaves the link free (its rows
    // are in the client), so the state is still known.
    auto stmt = c.prepare("SELECT id FROM t");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE((*stmt)->step());
    EXPECT_EQ(c.transaction_state(), TransactionState::Idle);
    ASSERT_TRUE(c.exec("START TRANSACTION"));
    EXPECT_EQ(c.transaction_state(), TransactionState::InTransaction);
  }
  // The server ends the session: the state is no longer known.
  auto killer = Connection::open(url_);
  ASSERT_TRUE(killer);
  auto mine = c.prepare("SELECT CONNECTION_ID()");
  ASSERT_TRUE(mine && (*mine)->step());
  const std::int64_t session = (*mine)->column_int64(0);
  ASSERT_TRUE((*mine)->reset());
  ASSERT_TRUE(killer->exec("KILL " + std::to_string(session)));
  EXPECT_FALSE(c.exec("SELECT 1"));
  EXPECT_FALSE(c.is_usable());
  EXPECT_EQ(c.transaction_state(), TransactionState::Unknown);
}

TEST(MariadbConnection, NoFailedConnectShowsThePassword) {
  QV_REQUIRE_MARIADB(base);
  const UrlParts p = parts_of(base);
  struct Case {
    std::string url;
    int code;
  } const cases[] = {
      // The right user and server, the wrong password.
      {"mysql://quorvel:Wr0ngSecretPw@" + p.host + ":" + p.port + "/" + p.database, 1045},
      // A user named like the password, so a driver quoting the user would
      // show it.
      {"mysql://Wr0ngSecretPw:Wr0ngSecretPw@" + p.host + ":" + p.port + "/" + p.database, 1045},
      // Nobody listening.
      {"mysql://quorvel:Wr0ngSecretPw@127.0.0.1:1/db", 2002},
  };
  for (const Case& c : cases) {
    auto conn = Connection::open(c.url);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().code, c.code) << conn.error().message;
    EXPECT_EQ(conn.error().message.find("Wr0ngSecretPw"), std::string::npos) << conn.error().message;
    EXPECT_EQ(conn.error().debug_text().find("Wr0ngSecretPw"), std::string::npos);
  }
}

// A connection that sat idle past the test threshold is tested before it
// is lent: a live one is kept (the server's connection id stays the same),
// one the server dropped meanwhile is replaced by a working one.
TEST(MariadbPool, AnIdleConnectionIsPingedKeptWhenAliveReplacedWhenGone) {
  QV_REQUIRE_MARIADB(base);
  PoolOptions o;
  o.mariadb = true;
  o.max_connections = 1;
  auto pool = Pool::open(base, o);
  ASSERT_TRUE(pool) << pool.error().message;
  auto connection_id = [&]() {
    auto lease = (*pool)->acquire();
    EXPECT_TRUE(lease) << lease.error().message;
    return lease ? query_text(**lease, "SELECT CONNECTION_ID()") : std::string("<no lease>");
  };
  const std::string first = connection_id();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(connection_id(), first) << "a live idle connection was closed instead of pinged";

  auto killer = Connection::open(base);
  ASSERT_TRUE(killer) << killer.error().message;
  ASSERT_TRUE(killer->exec("KILL CONNECTION " + first)) << "kill failed";
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string replaced = connection_id();
  EXPECT_NE(replaced, first);
  EXPECT_EQ(replaced.find("<error>"), std::string::npos) << replaced;
}

TEST(SqliteMemoryPools, EachPoolHasItsOwnDatabaseSharedByItsConnections) {
  auto a = Pool::open("sqlite::memory:");
  auto b = Pool::open("sqlite::memory:");
  ASSERT_TRUE(a && b);
  {
    auto lease = (*a)->acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->exec("CREATE TABLE only_in_a (x); INSERT INTO only_in_a VALUES (1)"));
  }
  {
    // The same pool's next lease sees the table ...
    auto lease = (*a)->acquire();
    ASSERT_TRUE(lease);
    EXPECT_EQ(query_text(**lease, "SELECT x FROM only_in_a"), "1");
  }
  // ... the other pool does not.
  auto lease = (*b)->acquire();
  ASSERT_TRUE(lease);
  EXPECT_NE(query_text(**lease, "SELECT x FROM only_in_a").find("no such table"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::common::sql

namespace quorvel::common::sql {
namespace {

TEST(SqlDialect, PlaceholdersAndQuotingFollowTheBackend) {
  struct Case {
    Backend backend;
    const char* placeholders;
    const char* quoted;
  } const cases[] = {
      {Backend::Postgres, "a = $1 AND b = '?' AND c = $2", "\"we\"\"ird`\""},
      {Backend::Sqlite, "a = ? AND b = '?' AND c = ?", "\"we\"\"ird`\""},
      {Backend::Mariadb, "a = ? AND b = '?' AND c = ?", "`we\"ird```"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(placeholders_for(c.backend, "a = ? AND b = '?' AND c = ?"), c.placeholders);
    EXPECT_EQ(quote_identifier(c.backend, "we\"ird`"), c.quoted);
  }
  EXPECT_TRUE(is_already_exists_error("Duplicate entry '1' for key 'PRIMARY'"));
  EXPECT_EQ(backend_name(Backend::Mariadb), "MariaDB");
}

}  // namespace
}  // namespace quorvel::common::sql
