// The database object on SQLite and its pure rules: pool sizing from the
// environment, pool settings, the primary pool's error, the set-up hooks,
// statements, DDL batches and checkout metrics.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <random>
#include <thread>

#include "common/log.hpp"
#include "connection_test_util.hpp"
#include "zantoria/connection/config.hpp"
#include "zantoria/connection/hooks.hpp"
#include "zantoria/connection/zantoria.hpp"

namespace quorvel::zantoria {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::run_on;

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

TEST(ParseU32Setting, AcceptsOnlyAnOptionalPlusAndDigits) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::uint32_t>>> cases = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},      {"+", std::nullopt},  {"0", 0u},
      {"20", 20u},                  {"+20", 20u},            {" 20", std::nullopt}, {"20 ", std::nullopt},
      {"-5", std::nullopt},         {"twenty", std::nullopt}, {"8.0", std::nullopt}, {"4294967295", kU32Max},
      {"4294967296", std::nullopt}, {"99999999999999999999", std::nullopt},         {"++1", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    std::optional<std::string_view> view;
    if (text) view = *text;
    EXPECT_EQ(parse_u32_setting(view), want) << (text ? *text : "<absent>");
  }
}

TEST(PoolSizeResolve, AutoTakesThePositiveEnvironmentValueElseTheDialectDefault) {
  struct Case {
    std::optional<std::string> env;
    std::uint32_t sqlite;
    std::uint32_t other;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 5, 10}, {"0", 5, 10},      {" 20", 5, 10},        {"20 ", 5, 10}, {"-5", 5, 10},
      {"twenty", 5, 10},     {"4294967296", 5, 10}, {"+20", 20, 20}, {"3", 3, 3},
  };
  for (const auto& c : cases) {
    EnvGuard env("ZANTORIA_MAX_CONNECTIONS", c.env);
    const std::string label = c.env ? *c.env : "<unset>";
    EXPECT_EQ(PoolSize::automatic().resolve(DatabaseDialect::Sqlite).value(), c.sqlite) << label;
    EXPECT_EQ(PoolSize::automatic().resolve(DatabaseDialect::Postgres).value(), c.other) << label;
    EXPECT_EQ(PoolSize::automatic().resolve(DatabaseDialect::MySql).value(), c.other) << label;
  }
}

TEST(PoolSizeResolve, FixedAndPerWorkerIgnoreTheEnvironmentVariable) {
  EnvGuard max("ZANTORIA_MAX_CONNECTIONS", "50");
  EnvGuard web("WEB_CONCURRENCY", "4");
  EnvGuard uv("UVICORN_WORKERS", std::nullopt);
  EnvGuard w("WORKERS", std::nullopt);
  EXPECT_EQ(PoolSize::fixed(8).resolve(DatabaseDialect::Postgres).value(), 8u);
  EXPECT_EQ(PoolSize::per_worker(3).resolve(DatabaseDialect::Postgres).value(), 12u);
  EXPECT_EQ(PoolSize::per_worker(0).resolve(DatabaseDialect::Postgres).value(), 1u);
  {
    EnvGuard two("WEB_CONCURRENCY", "2");
    EXPECT_EQ(PoolSize::per_worker(kU32Max).resolve(DatabaseDialect::Postgres).value(), kU32Max);
    EXPECT_EQ(PoolSize::per_worker(kU32Max / 2 + 1).resolve(DatabaseDialect::Postgres).value(), kU32Max);
  }
}

TEST(PoolSizeResolve, FixedZeroIsRefused) {
  auto r = PoolSize::fixed(0).resolve(DatabaseDialect::Sqlite);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "configuration error: pool_size Fixed(0) is invalid: a pool needs at least one connection");
}

TEST(PinSharedMemoryDatabase, OnlyTheExactInMemoryUrlWithAutoMigrationIsPinned) {
  struct Case {
    std::string url;
    bool auto_migrate;
    bool pinned;
  };
  const std::vector<Case> cases = {
      {"sqlite::memory:", true, true},          {"sqlite::memory:", false, false},
      {"SQLITE::memory:", true, false},         {"sqlite::memory:?cache=shared", true, false},
      {"sqlite:///tmp/app.db", true, false},    {" sqlite::memory:", true, false},
  };
  for (const auto& c : cases) {
    ZantoriaConfig config = ZantoriaConfig::for_url(c.url);
    config.auto_migrate = c.auto_migrate;
    config.pool_size = PoolSize::per_worker(7);
    config.min_connections = 4;
    pin_shared_memory_database(config);
    EXPECT_EQ(config.pool_size, c.pinned ? PoolSize::fixed(1) : PoolSize::per_worker(7)) << c.url;
    EXPECT_EQ(config.min_connections, c.pinned ? 1u : 4u) << c.url;
  }
}

TEST(DetectWorkerCount, TakesTheFirstPositiveOfThreeVariables) {
  struct Case {
    std::optional<std::string> web, uvicorn, workers;
    std::uint32_t want;
  };
  const std::vector<Case> cases = {
      {"4", "9", "7", 4},
      {"0", "3", std::nullopt, 3},
      {"abc", std::nullopt, "2", 2},
      {"+8", std::nullopt, std::nullopt, 8},
      {"-8", std::nullopt, std::nullopt, 1},
      {" 8", std::nullopt, std::nullopt, 1},
      {"8.0", std::nullopt, std::nullopt, 1},
      {"4294967296", std::nullopt, std::nullopt, 1},
      {std::nullopt, std::nullopt, "4294967295", kU32Max},
      {std::nullopt, std::nullopt, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    EnvGuard a("WEB_CONCURRENCY", c.web);
    EnvGuard b("UVICORN_WORKERS", c.uvicorn);
    EnvGuard d("WORKERS", c.workers);
    EXPECT_EQ(detect_worker_count(), c.want) << c.web.value_or("-") << "/" << c.uvicorn.value_or("-") << "/"
                                             << c.workers.value_or("-");
  }
}

TEST(PoolSettings, LightweightAndReplicaFollowThePrimaryMaximum) {
  struct Case {
    std::uint32_t max, min;
    std::uint32_t light, replica, replica_min;
  };
  const std::vector<Case> cases = {
      {10, 1, 2, 5, 1}, {12, 1, 3, 6, 1}, {3, 1, 2, 2, 1}, {10, 8, 2, 5, 5}, {1, 0, 2, 2, 0},
  };
  for (const auto& c : cases) {
    auto cfg = ZantoriaConfig::for_url("postgres://h/d");
    cfg.min_connections = c.min;
    const auto light = lightweight_pool_settings(cfg, c.max);
    const auto replica = replica_pool_settings(cfg, c.max);
    EXPECT_EQ(light.max_connections, c.light) << c.max;
    EXPECT_EQ(light.min_connections, 1u);
    EXPECT_EQ(replica.max_connections, c.replica) << c.max;
    EXPECT_EQ(replica.min_connections, c.replica_min) << c.max << "/" << c.min;
  }
}

TEST(PoolSettings, InMemorySqliteKeepsConnectionsAndSkipsTheTest) {
  using std::chrono::seconds;
  struct Case {
    std::string url;
    DatabaseDialect dialect;
    bool in_memory;
  };
  const std::vector<Case> cases = {
      {"sqlite::memory:", DatabaseDialect::Sqlite, true},
      {"sqlite:///tmp/x.db?mode=memory&cache=shared", DatabaseDialect::Sqlite, true},
      {"SQLITE::MEMORY:", DatabaseDialect::Sqlite, false},
      {"sqlite:///tmp/x.db", DatabaseDialect::Sqlite, false},
      // The rule is SQLite's: a PostgreSQL URL mentioning it keeps its limits.
      {"postgres://h/d?application_name=mode=memory", DatabaseDialect::Postgres, false},
  };
  for (const auto& c : cases) {
    auto cfg = ZantoriaConfig::for_url(c.url);
    const auto s = primary_pool_settings(cfg, c.dialect, 5);
    if (c.in_memory) {
      EXPECT_FALSE(s.max_lifetime) << c.url;
      EXPECT_FALSE(s.idle_timeout) << c.url;
      EXPECT_FALSE(s.test_before_acquire) << c.url;
    } else {
      EXPECT_EQ(s.max_lifetime, seconds(1800)) << c.url;
      EXPECT_EQ(s.idle_timeout, seconds(600)) << c.url;
      EXPECT_TRUE(s.test_before_acquire) << c.url;
    }
  }
  auto cfg = ZantoriaConfig::for_url("postgres://h/d");
  cfg.idle_timeout_secs = 5;
  cfg.max_lifetime_secs = 7;
  const auto s = primary_pool_settings(cfg, DatabaseDialect::Postgres, 4);
  EXPECT_EQ(s.idle_timeout, seconds(5));
  EXPECT_EQ(s.max_lifetime, seconds(7));
  // "never" must not overflow the pool's nanosecond arithmetic.
  const auto o = to_pool_options(primary_pool_settings(ZantoriaConfig::for_url("sqlite::memory:"),
                                                       DatabaseDialect::Sqlite, 5));
  EXPECT_GT(std::chrono::duration_cast<std::chrono::nanoseconds>(o.max_lifetime).count(), 0);
}

TEST(PrimaryPoolError, MasksThePasswordOfEveryUrl) {
  common::sql::SqlError e(0, "could not connect to postgres://admin:hunter2@db.internal:5432/app: refused");
  const std::string text = primary_pool_error(e).to_string();
  EXPECT_EQ(text.rfind("configuration error: failed to create primary connection pool: ", 0), 0u) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_NE(text.find("db.internal"), std::string::npos) << text;
}

std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // nothing listens there any more
  return ntohs(addr.sin_port);
}

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("qv_zconn_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

TEST(ZantoriaConnect, RefusedServerGivesAMaskedConfigErrorAndLeavesNothingOpen) {
  asio::io_context io;
  const std::string url = "postgres://u:s3cret@127.0.0.1:" + std::to_string(closed_port()) + "/d";
  auto cfg = ZantoriaConfig::for_url(url);
  cfg.connect_timeout_secs = 2;
  auto db = run_on(io, Zantoria::connect(cfg));
  ASSERT_FALSE(db);
  const std::string text = db.error().to_string();
  EXPECT_EQ(text.rfind("configuration error: failed to create primary connection pool: ", 0), 0u) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

TEST(ZantoriaConnect, RefusesBeforeOpeningAnything) {
  TempDir dir;
  const std::string file = dir.file("never.db");
  struct Case {
    std::string url;
    PoolSize size;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"sqlite://" + file, PoolSize::fixed(0), "configuration error: pool_size Fixed(0) is invalid"},
      {"oracle://u:pw@h/d", PoolSize::automatic(), "configuration error: unrecognized database URL scheme"},
  };
  for (const auto& c : cases) {
    auto cfg = ZantoriaConfig::for_url(c.url);
    cfg.pool_size = c.size;
    auto db = Zantoria::connect_blocking(cfg);
    ASSERT_FALSE(db) << c.url;
    EXPECT_EQ(db.error().to_string().rfind(c.error_start, 0), 0u) << db.error().to_string();
    EXPECT_FALSE(fs::exists(file)) << "the database file was created";
  }
}

// A provider handing out a fixed answer, counting its calls.
class FixedProvider : public CredentialProvider {
 public:
  explicit FixedProvider(Result<std::optional<std::string>, ZantoriaError> answer) : answer_(std::move(answer)) {}
  Result<std::optional<std::string>, ZantoriaError> resolve() override {
    ++calls;
    return answer_;
  }
  int calls = 0;

 private:
  Result<std::optional<std::string>, ZantoriaError> answer_;
};

TEST(ZantoriaConnect, CredentialProviderDsnOpensThePools) {
  asio::io_context io;
  TempDir dir;
  const std::string real = dir.file("real.db");
  {
    // The configured URL names a directory that does not exist: only the
    // DSN can be opened.
    auto cfg = ZantoriaConfig::for_url("sqlite://" + dir.file("missing/dir/x.db"));
    auto provider = std::make_shared<FixedProvider>(std::optional<std::string>("sqlite://" + real));
    cfg.credential_provider = provider;
    auto db = Zantoria::connect_blocking(cfg);
    ASSERT_TRUE(db) << db.error().to_string();
    EXPECT_EQ(provider->calls, 1);
    ASSERT_TRUE(run_on(io, (*db)->execute_statement("CREATE TABLE t (x INTEGER)")));
  }
  EXPECT_TRUE(fs::exists(real));
  {
    // No DSN: the configured URL.
    auto cfg = ZantoriaConfig::for_url("sqlite://" + real);
    cfg.credential_provider = std::make_shared<FixedProvider>(std::optional<std::string>());
    auto db = Zantoria::connect_blocking(cfg);
    ASSERT_TRUE(db) << db.error().to_string();
    auto rows = run_on(io, (*db)->execute_raw("SELECT count(*) AS n FROM t"));
    ASSERT_TRUE(rows) << rows.error().to_string();
  }
  {
    // The provider's error comes back unchanged.
    auto cfg = ZantoriaConfig::for_url("sqlite://" + real);
    cfg.credential_provider =
        std::make_shared<FixedProvider>(Err(ZantoriaError::config("credential provider callback failed")));
    auto db = Zantoria::connect_blocking(cfg);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().to_string(), "configuration error: credential provider callback failed");
  }
  {
    // A DSN of another dialect is refused without being echoed.
    auto cfg = ZantoriaConfig::for_url("sqlite://" + real);
    cfg.credential_provider =
        std::make_shared<FixedProvider>(std::optional<std::string>("postgres://u:topsecret@h/d"));
    auto db = Zantoria::connect_blocking(cfg);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().to_string().find("topsecret"), std::string::npos) << db.error().to_string();
    EXPECT_NE(db.error().to_string().find("(value redacted)"), std::string::npos);
  }
}

class SqliteDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cfg = ZantoriaConfig::for_url("sqlite://" + dir_.file("app.db"));
    auto db = run_on(io_, Zantoria::connect(cfg));
    ASSERT_TRUE(db) << db.error().to_string();
    db_ = std::move(*db);
  }
  template <class T>
  T run(asio::awaitable<T> aw) {
    return run_on(io_, std::move(aw));
  }
  std::vector<RowMap> rows(const std::string& sql, std::vector<core::Value> params = {}) {
    auto r = run(db_->execute_raw_params(sql, std::move(params)));
    if (!r) ADD_FAILURE() << sql << ": " << r.error().to_string();
    return r ? std::move(*r) : std::vector<RowMap>{};
  }

  asio::io_context io_;  // outlives the pools
  TempDir dir_;
  std::shared_ptr<Zantoria> db_;
};

TEST_F(SqliteDb, PrimaryConnectionsGetThePragmas) {
  EXPECT_EQ(db_->dialect(), DatabaseDialect::Sqlite);
  EXPECT_EQ(db_->primary_max_connections(), 5u);
  EXPECT_FALSE(db_->lightweight_pool()) << "SQLite has no lightweight pool";
  auto mode = rows("PRAGMA journal_mode");
  ASSERT_EQ(mode.size(), 1u);
  EXPECT_EQ(*mode[0].get("journal_mode"), core::Value("wal"));
  auto fk = rows("PRAGMA foreign_keys");
  ASSERT_EQ(fk.size(), 1u);
  EXPECT_EQ(*fk[0].get("foreign_keys"), core::Value(1));
  // The wait for another connection's lock is the SQL layer's, 5 s: a write
  // waits out another connection's transaction.
  {
    auto other = common::sql::Connection::open("sqlite://" + dir_.file("app.db"));
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("CREATE TABLE held (x); BEGIN IMMEDIATE; INSERT INTO held VALUES (1);"));
    std::thread commit_later([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_TRUE(other->exec("COMMIT"));
    });
    auto wrote = run(db_->execute_raw_params_affected("INSERT INTO held VALUES (2)", {}));
    commit_later.join();
    ASSERT_TRUE(wrote) << wrote.error().to_string();
    EXPECT_EQ(rows("SELECT count(*) AS n FROM held")[0].begin()->second, core::Value(2));
  }
  auto sync = rows("PRAGMA synchronous");
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(sync[0].begin()->second, core::Value(1)) << "NORMAL";

  ASSERT_TRUE(run(db_->execute_statement("CREATE TABLE p (id INTEGER PRIMARY KEY)")));
  ASSERT_TRUE(run(db_->execute_statement("CREATE TABLE c (id INTEGER, p INTEGER REFERENCES p(id))")));
  auto bad = run(db_->execute_raw_params_affected("INSERT INTO c VALUES (?, ?)", {core::Value(1), core::Value(99)}));
  ASSERT_FALSE(bad) << "a foreign-key violation must fail";
  EXPECT_EQ(bad.error().kind(), ZantoriaError::Kind::Database);
}

// A file not yet in write-ahead logging while another connection writes to
// it: the primary pool's journal-mode switch waits for that writer instead
// of failing the connect at once.
TEST(SqliteHooks, ConnectWaitsForAWriterBeforeSwitchingToWal) {
  TempDir dir;
  const std::string path = dir.file("busy.db");
  auto writer = common::sql::Connection::open("sqlite://" + path);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->exec("CREATE TABLE t (x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"));
  std::thread commit_later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(writer->exec("COMMIT"));
  });
  asio::io_context io;
  auto db = run_on(io, Zantoria::connect(ZantoriaConfig::for_url("sqlite://" + path)));
  commit_later.join();
  ASSERT_TRUE(db) << db.error().to_string();
  auto mode = run_on(io, (*db)->execute_raw("PRAGMA journal_mode"));
  ASSERT_TRUE(mode) << mode.error().to_string();
  EXPECT_EQ(*(*mode)[0].get("journal_mode"), core::Value("wal"));
  auto n = run_on(io, (*db)->execute_raw("SELECT count(*) AS n FROM t"));
  ASSERT_TRUE(n) << n.error().to_string();
  EXPECT_EQ(*(*n)[0].get("n"), core::Value(1));
}

TEST(SqliteHooks, InMemoryDatabaseConnectsWithTheSameHook) {
  asio::io_context io;
  auto db = run_on(io, Zantoria::connect(ZantoriaConfig::for_url("sqlite::memory:")));
  ASSERT_TRUE(db) << db.error().to_string();
  auto fk = run_on(io, (*db)->execute_raw("PRAGMA foreign_keys"));
  ASSERT_TRUE(fk);
  ASSERT_EQ(fk->size(), 1u);
  EXPECT_EQ(*(*fk)[0].get("foreign_keys"), core::Value(1));
  // The journal-mode statement answers "memory" there and still succeeds.
  auto mode = run_on(io, (*db)->execute_raw("PRAGMA journal_mode"));
  ASSERT_TRUE(mode);
  EXPECT_EQ(*(*mode)[0].get("journal_mode"), core::Value("memory"));
}

TEST_F(SqliteDb, StatementsRowsAndAffectedCounts) {
  ASSERT_TRUE(run(db_->execute_statement("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, score REAL, raw BLOB)")));
  auto ins = run(db_->execute_raw_params_affected(
      "INSERT INTO t (name, score, raw) VALUES (?, ?, ?), (?, ?, ?)",
      {core::Value("a"), core::Value(1.5), core::Value::bytes(std::string("\0\1", 2)), core::Value("b?"),
       core::Value(), core::Value()}));
  ASSERT_TRUE(ins) << ins.error().to_string();
  EXPECT_EQ(*ins, 2u);
  auto none = run(db_->execute_raw_params_affected("UPDATE t SET name = 'z' WHERE id = ?", {core::Value(99)}));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);

  auto got = rows("SELECT id, name, score, raw, 'x?' AS q FROM t WHERE name <> ? ORDER BY id", {core::Value("zzz")});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(*got[0].get("id"), core::Value(1));
  EXPECT_EQ(*got[0].get("name"), core::Value("a"));
  EXPECT_EQ(*got[0].get("score"), core::Value(1.5));
  EXPECT_EQ(*got[0].get("raw"), core::Value::bytes(std::string("\0\1", 2)));
  EXPECT_EQ(*got[0].get("q"), core::Value("x?"));
  EXPECT_TRUE(got[1].get("score")->is_null());
  EXPECT_EQ(*got[1].get("name"), core::Value("b?"));

  EXPECT_TRUE(rows("SELECT * FROM t WHERE id < 0").empty());
  auto dup = rows("SELECT 1 AS a, 2 AS a");
  ASSERT_EQ(dup.size(), 1u);
  EXPECT_EQ(dup[0].size(), 1u);
  EXPECT_EQ(*dup[0].get("a"), core::Value(2));

  // Without a lightweight pool the lightweight call is the raw one.
  auto light = run(db_->execute_lightweight("SELECT name FROM t WHERE id = ?", {core::Value(2)}));
  ASSERT_TRUE(light);
  ASSERT_EQ(light->size(), 1u);
  EXPECT_EQ(*(*light)[0].get("name"), core::Value("b?"));

  // A failing statement is a database error.
  auto bad = run(db_->execute_raw("SELECT * FROM no_such_table"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ZantoriaError::Kind::Database);
}

TEST_F(SqliteDb, DdlBatchStopsAtTheFirstFailure) {
  auto sink = common::log::CaptureSink::install();
  const std::vector<std::string> batch = {
      "CREATE TABLE first (id INTEGER)",
      "CREATE TABLE first (id INTEGER)",  // already exists
      "CREATE TABLE third (id INTEGER)",
  };
  auto out = run(db_->execute_ddl_batch(batch));
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_EQ(out->size(), 2u);
  EXPECT_TRUE((*out)[0].success);
  EXPECT_FALSE((*out)[0].error);
  EXPECT_EQ((*out)[0].sql, batch[0]);
  EXPECT_FALSE((*out)[1].success);
  ASSERT_TRUE((*out)[1].error);
  EXPECT_NE((*out)[1].error->find("already exists"), std::string::npos) << *(*out)[1].error;

  auto tables = rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  ASSERT_EQ(tables.size(), 1u) << "the third statement must not run";
  EXPECT_EQ(*tables[0].get("name"), core::Value("first"));

  auto warned = sink->find("DDL statement failed in batch");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, common::log::Level::Warn);
  EXPECT_EQ(warned[0].target, "quorvel_zantoria::connection");
  std::map<std::string, std::string> fields;
  for (const auto& f : warned[0].fields) fields[f.key] = f.value;
  EXPECT_EQ(fields["event"], "zantoria.ddl_batch.statement_failed");
  EXPECT_TRUE(fields.count("duration_ms"));
  EXPECT_EQ(fields["error"], *(*out)[1].error);

  auto empty = run(db_->execute_ddl_batch({}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(SqliteDb, CreateTablesReportsTheFailingStatement) {
  EXPECT_TRUE(run(db_->create_tables({})));
  const std::string failing = "CREATE TABLE a_model (id INTEGER";  // cut short
  auto r = run(db_->create_tables({"CREATE TABLE a_first (id INTEGER)", failing, "CREATE TABLE a_last (x)"}));
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().kind(), ZantoriaError::Kind::DdlFailed);
  const auto& detail = std::get<ZantoriaError::DdlFailed>(r.error().detail());
  EXPECT_EQ(detail.sql, failing);
  EXPECT_EQ(detail.message.rfind("create_tables failed: ", 0), 0u) << detail.message;
  EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE name = 'a_first'").size(), 1u);
  EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE name = 'a_last'").size(), 0u);
}

TEST_F(SqliteDb, CheckoutRecordsItsWaitAndFailures) {
  auto* recorder = testing::recording_recorder();
  ASSERT_NE(recorder, nullptr) << "another recorder was installed in this process";
  const auto waits_before = recorder->observations(observability::kAcquireWaitSeconds).size();
  const auto fails_before = recorder->counter(observability::kAcquireTimeoutsTotal);

  auto ok = run(db_->acquire([](common::sql::Connection& c) -> Result<int, common::sql::SqlError> {
    QV_TRY(c.exec("SELECT 1"));
    return 7;
  }));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);
  auto waits = recorder->observations(observability::kAcquireWaitSeconds);
  ASSERT_EQ(waits.size(), waits_before + 1);
  EXPECT_GE(waits.back(), 0.0);
  EXPECT_EQ(recorder->counter(observability::kAcquireTimeoutsTotal), fails_before);

  // Raw statements and transactions take their connections without this
  // checkout: neither metric moves.
  ASSERT_TRUE(run(db_->execute_raw("SELECT 1")));
  auto tx = run(db_->pool()->run([](common::sql::Connection& c) -> Result<void, common::sql::SqlError> {
    QV_TRY_ASSIGN(auto t, c.begin());
    return t.commit();
  }));
  ASSERT_TRUE(tx);
  EXPECT_EQ(recorder->observations(observability::kAcquireWaitSeconds).size(), waits_before + 1);

  db_->pool()->close();
  bool called = false;
  auto failed = run(db_->acquire([&](common::sql::Connection&) -> Result<int, common::sql::SqlError> {
    called = true;
    return 1;
  }));
  ASSERT_FALSE(failed);
  EXPECT_FALSE(called);
  EXPECT_EQ(recorder->observations(observability::kAcquireWaitSeconds).size(), waits_before + 2);
  EXPECT_EQ(recorder->counter(observability::kAcquireTimeoutsTotal), fails_before + 1);

  auto blocking = db_->acquire_blocking();
  EXPECT_FALSE(blocking);
  EXPECT_EQ(recorder->counter(observability::kAcquireTimeoutsTotal), fails_before + 2);

  // A batch that cannot get a connection is a database error.
  auto batch = run(db_->execute_ddl_batch({"CREATE TABLE x (id INTEGER)"}));
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().kind(), ZantoriaError::Kind::Database);
  EXPECT_EQ(recorder->counter(observability::kAcquireTimeoutsTotal), fails_before + 3);
}

}  // namespace
}  // namespace quorvel::zantoria
