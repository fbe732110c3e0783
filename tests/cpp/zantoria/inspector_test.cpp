// The schema inspector, the schema cache and the health check against live
// databases: a SQLite temp file, and a fresh schema (PostgreSQL) or
// database (MariaDB) on the test servers per test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "common/async/clock.hpp"
#include "connection_test_util.hpp"
#include "server_test_util.hpp"
#include "watchers_test_util.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"
#include "zantoria/inspector/health.hpp"
#include "zantoria/inspector/inspector.hpp"
#include "zantoria/inspector/schema_cache.hpp"
#include "zantoria/reservoir/reservoir.hpp"

namespace quorvel::zantoria {
namespace {

namespace asio = boost::asio;
using core::Value;
using zantoria::testing::run_on;
using zantoria::testing::Server;
using zantoria::testing::server_name;

TEST(ParseIndexColumns, SplitsTheFirstParenthesisedList) {
  struct Case {
    std::string_view definition;
    std::vector<std::string> columns;
  };
  const Case cases[] = {
      {"(a, , b )", {"a", "b"}},
      {"CREATE UNIQUE INDEX i ON public.t USING btree (email, tenant_id)", {"email", "tenant_id"}},
      {"CREATE INDEX i ON t USING btree (lower(name))", {"lower(name"}},
      {"no parentheses at all", {}},
      {"only (an opening one", {}},
      {"a) closing first (b", {}},
      {"(\xC2\xA0x\xE2\x80\x83, y)", {"x", "y"}},  // Unicode blanks trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(inspector::parse_index_columns(c.definition), c.columns) << c.definition;
}

class InspectorDb : public testing::ServerTest {
 protected:
  void SetUp() override {
    pick_url("/tmp/qv_zinspect_");
    if (url_.empty()) return;
    auto db = run_on(io_, Zantoria::connect(ZantoriaConfig::for_url(url_)));
    ASSERT_TRUE(db) << db.error().to_string();
    db_ = std::move(*db);
  }
  void TearDown() override {
    if (db_) close_db();
    db_.reset();
    remove_sqlite_file();
  }

  void close_db() { run(zantoria::testing::done_of(db_->close())); }
  void exec(const std::string& sql) {
    auto r = run(db_->execute_statement(sql));
    ASSERT_TRUE(r) << sql << ": " << r.error().to_string();
  }
  std::int64_t count_of(const std::string& table) {
    auto n = run(ZantoriaInspector::row_count(db_, table));
    EXPECT_TRUE(n) << n.error().to_string();
    return n ? *n : -1;
  }
  Server server() const { return GetParam(); }

  std::shared_ptr<Zantoria> db_;
};

TEST_P(InspectorDb, RefusedNamesShowTheirFingerprintAndSendNothing) {
  // A closed database fails every statement with a database error, so only
  // a check made before any statement can give the configuration error.
  close_db();
  const std::string bad = "a;b";
  const std::string expected =
      "configuration error: invalid table name for inspection (" + identifier_fingerprint(bad) + ")";
  EXPECT_EQ(expected, "configuration error: invalid table name for inspection (len=3+h=50750ee9)");
  auto info = run(ZantoriaInspector::table_info(db_, bad));
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().to_string(), expected);
  auto idx = run(ZantoriaInspector::indexes(db_, bad));
  ASSERT_FALSE(idx);
  EXPECT_EQ(idx.error().to_string(), expected);
  auto n = run(ZantoriaInspector::row_count(db_, bad));
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().to_string(), expected);
  auto rows = run(ZantoriaInspector::sample(db_, bad, 5));
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().to_string(), expected);
  // The same call with a valid name does reach the (closed) database.
  auto valid = run(ZantoriaInspector::row_count(db_, "users"));
  ASSERT_FALSE(valid);
  EXPECT_NE(valid.error().kind(), ZantoriaError::Kind::Config);
}

TEST_P(InspectorDb, TablesColumnsCountsAndSamples) {
  const bool my = server() == Server::Mariadb;
  const std::string key = my ? "BIGINT AUTO_INCREMENT" : server() == Server::Postgres ? "BIGSERIAL" : "INTEGER";
  exec("CREATE TABLE users (id " + key +
       " PRIMARY KEY, email VARCHAR(100) NOT NULL, score INTEGER DEFAULT 0, note TEXT)");
  exec("CREATE TABLE pair (a INTEGER NOT NULL, b INTEGER NOT NULL, PRIMARY KEY (a, b))");

  auto tables = run(ZantoriaInspector::tables(db_));
  ASSERT_TRUE(tables) << tables.error().to_string();
  auto sorted = *tables;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"pair", "users"}));

  auto info = run(ZantoriaInspector::table_info(db_, "users"));
  ASSERT_TRUE(info) << info.error().to_string();
  EXPECT_EQ(info->name, "users");
  ASSERT_EQ(info->columns.size(), 4u);
  std::vector<std::string> names;
  for (const auto& c : info->columns) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "email", "score", "note"}));
  EXPECT_TRUE(info->columns[0].is_primary_key);
  // SQLite reports notnull 0 for an INTEGER PRIMARY KEY column.
  EXPECT_EQ(info->columns[0].is_nullable, server() == Server::Sqlite);
  EXPECT_FALSE(info->columns[1].is_primary_key);
  EXPECT_FALSE(info->columns[1].is_nullable);
  EXPECT_TRUE(info->columns[3].is_nullable);
  EXPECT_EQ(info->columns[2].default_value, std::optional<std::string>("0"));
  // MariaDB reports a nullable column without a default as the text NULL.
  EXPECT_EQ(info->columns[3].default_value, my ? std::optional<std::string>("NULL") : std::nullopt);
  EXPECT_EQ(info->row_count, std::optional<std::int64_t>(0));
  if (server() == Server::Postgres) {
    EXPECT_EQ(info->columns[1].data_type, "character varying");
  }

  auto pair = run(ZantoriaInspector::table_info(db_, "pair"));
  ASSERT_TRUE(pair) << pair.error().to_string();
  ASSERT_EQ(pair->columns.size(), 2u);
  EXPECT_TRUE(pair->columns[0].is_primary_key);
  EXPECT_TRUE(pair->columns[1].is_primary_key);

  auto missing = run(ZantoriaInspector::table_info(db_, "nowhere"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "not found: table \"nowhere\" does not exist or has no columns");

  exec("INSERT INTO users (email, score) VALUES ('a@x', 1), ('b@x', 2), ('c@x', 3)");
  EXPECT_EQ(count_of("users"), 3);
  EXPECT_EQ(count_of("pair"), 0);
  auto none = run(ZantoriaInspector::sample(db_, "users", 0));
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_TRUE(none->empty());
  auto two = run(ZantoriaInspector::sample(db_, "users", 2));
  ASSERT_TRUE(two) << two.error().to_string();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_TRUE((*two)[0].get("email") != nullptr);
  // A limit past what the servers' signed 64-bit LIMIT holds means all rows.
  for (std::uint64_t limit : {std::uint64_t{1} << 63, ~std::uint64_t{0}}) {
    auto all = run(ZantoriaInspector::sample(db_, "users", limit));
    ASSERT_TRUE(all) << limit << ": " << all.error().to_string();
    EXPECT_EQ(all->size(), 3u);
  }

  if (server() == Server::Postgres) {
    EXPECT_EQ(info->columns[0].default_value, std::optional<std::string>("nextval('users_id_seq'::regclass)"));
  }
}

TEST_P(InspectorDb, IndexesByDialect) {
  exec("CREATE TABLE t (a INTEGER, b INTEGER, c VARCHAR(20), UNIQUE (c))");
  exec("CREATE UNIQUE INDEX t_ab ON t (b, a)");
  exec("CREATE INDEX t_c_plain ON t (c)");
  auto found = run(ZantoriaInspector::indexes(db_, "t"));
  ASSERT_TRUE(found) << found.error().to_string();
  auto by_name = [&](std::string_view name) -> const IndexInfo* {
    for (const auto& i : *found)
      if (i.name == name) return &i;
    return nullptr;
  };
  const auto* ab = by_name("t_ab");
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(ab->columns, (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(ab->is_unique);
  EXPECT_EQ(ab->table, "t");
  const auto* plain = by_name("t_c_plain");
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->is_unique);
  EXPECT_EQ(plain->columns, (std::vector<std::string>{"c"}));
  if (server() == Server::Sqlite) {
    // The UNIQUE constraint's automatic index is not listed.
    EXPECT_EQ(found->size(), 2u);
    for (const auto& i : *found) EXPECT_FALSE(i.name.starts_with("sqlite_autoindex_")) << i.name;
  } else {
    EXPECT_EQ(found->size(), 3u);
  }
}

TEST_P(InspectorDb, IndexesAddedByAnotherConnectionAreListed) {
  // This object's connections read the schema while there is no table t.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(run(ZantoriaInspector::indexes(db_, "t")));
  auto other = run(Zantoria::connect(ZantoriaConfig::for_url(url_)));
  ASSERT_TRUE(other) << other.error().to_string();
  ASSERT_TRUE(run((*other)->execute_statement("CREATE TABLE t (a INTEGER, b INTEGER)")));
  ASSERT_TRUE(run((*other)->execute_statement("CREATE UNIQUE INDEX t_ba ON t (b, a)")));
  run(zantoria::testing::done_of((*other)->close()));
  for (int i = 0; i < 4; ++i) {  // whichever pooled connection answers
    auto found = run(ZantoriaInspector::indexes(db_, "t"));
    ASSERT_TRUE(found) << found.error().to_string();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().name, "t_ba");
    EXPECT_EQ(found->front().columns, (std::vector<std::string>{"b", "a"}));
  }
}

TEST_P(InspectorDb, SchemaCacheServesFromMemoryUntilStale) {
  exec("CREATE TABLE users (id INTEGER PRIMARY KEY, email VARCHAR(50))");
  exec("CREATE TABLE other (id INTEGER PRIMARY KEY)");
  auto clock = std::make_shared<common::async::ManualClock>();
  SchemaCache cache(std::chrono::seconds(1), clock);

  auto first = run(cache.get_tables(db_));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->size(), 2u);
  auto cols = run(cache.get_columns(db_, "users"));
  ASSERT_TRUE(cols) << cols.error().to_string();
  EXPECT_EQ(cols->size(), 2u);
  auto other_cols = run(cache.get_columns(db_, "other"));
  ASSERT_TRUE(other_cols);
  auto idx = run(cache.get_indexes(db_, "users"));
  ASSERT_TRUE(idx) << idx.error().to_string();

  // Changes the database makes are invisible while the entries are fresh.
  exec("CREATE TABLE third (id INTEGER)");
  exec("ALTER TABLE users ADD COLUMN extra INTEGER");
  exec("ALTER TABLE other ADD COLUMN extra INTEGER");
  clock->advance(std::chrono::milliseconds(999));
  EXPECT_EQ(run(cache.get_tables(db_))->size(), 2u);
  EXPECT_EQ(run(cache.get_columns(db_, "users"))->size(), 2u);

  // invalidate_table drops that table's entries and the list, no others.
  cache.invalidate_table("users");
  EXPECT_EQ(run(cache.get_tables(db_))->size(), 3u);
  EXPECT_EQ(run(cache.get_columns(db_, "users"))->size(), 3u);
  EXPECT_EQ(run(cache.get_columns(db_, "other"))->size(), 1u);

  // Past the ttl an entry is fetched again and its clock restarts.
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(run(cache.get_columns(db_, "other"))->size(), 2u);
  exec("ALTER TABLE other ADD COLUMN more INTEGER");
  clock->advance(std::chrono::milliseconds(500));
  EXPECT_EQ(run(cache.get_columns(db_, "other"))->size(), 2u);

  // A refused name fails with the inspector's error and stores nothing.
  auto bad = run(cache.get_columns(db_, "a;b"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ZantoriaError::Kind::Config);
  // A missing table keeps the cache's own wording: the name unquoted.
  auto missing = run(cache.get_columns(db_, "nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "not found: table nope does not exist or has no columns");

  cache.invalidate();
  EXPECT_EQ(run(cache.get_columns(db_, "other"))->size(), 3u);
}

TEST_P(InspectorDb, SchemaCacheWithoutTtlNeverExpiresAndZeroTtlAlwaysQueries) {
  exec("CREATE TABLE a (id INTEGER)");
  auto clock = std::make_shared<common::async::ManualClock>();
  SchemaCache forever(std::nullopt, clock);
  SchemaCache never(std::chrono::nanoseconds(0), clock);
  EXPECT_EQ(run(forever.get_tables(db_))->size(), 1u);
  EXPECT_EQ(run(never.get_tables(db_))->size(), 1u);
  exec("CREATE TABLE b (id INTEGER)");
  clock->advance(std::chrono::hours(24 * 365));
  EXPECT_EQ(run(forever.get_tables(db_))->size(), 1u);
  EXPECT_EQ(run(never.get_tables(db_))->size(), 2u);
  // A failed fetch leaves the stale entry where it was.
  close_db();
  EXPECT_FALSE(run(never.get_tables(db_)));
  EXPECT_EQ(run(forever.get_tables(db_))->size(), 1u);
}

ModelDefinition user_model(bool with_missing_field) {
  auto m = ModelDefinition::create("User", "users").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("email", FieldType::text(), FieldOptions().required()).value();
  if (with_missing_field) m = std::move(m).field("nickname", FieldType::text(), FieldOptions().nullable()).value();
  return m;
}

TEST_P(InspectorDb, HealthReportsTablesFieldsAndStrays) {
  ASSERT_TRUE(db_->register_model(user_model(true)));
  auto order = ModelDefinition::create("Order", "orders").value();
  order = std::move(order).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  ASSERT_TRUE(db_->register_model(std::move(order)));
  DebugAgent agent(db_);

  // Nothing created yet: both models' tables are missing.
  auto empty = run(agent.health_check());
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_TRUE(empty->connected);
  EXPECT_TRUE(empty->issues.empty());
  ASSERT_EQ(empty->tables.size(), 2u);
  EXPECT_EQ(empty->tables[0].name, "users");
  EXPECT_FALSE(empty->tables[0].exists);
  EXPECT_EQ(empty->tables[0].row_count, std::nullopt);
  EXPECT_EQ(empty->tables[0].issues,
            std::vector<std::string>{"table 'users' for model 'User' does not exist in the database"});

  // users lacks the model's nickname and has an extra column; orders is
  // missing; a migrations table belongs to no model.
  exec("CREATE TABLE users (id INTEGER PRIMARY KEY, email VARCHAR(50), extra INTEGER)");
  exec("CREATE TABLE _quorvel_migrations (version VARCHAR(255))");
  auto report = run(agent.health_check());
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_TRUE(report->connected);
  ASSERT_EQ(report->tables.size(), 2u);
  EXPECT_TRUE(report->tables[0].exists);
  EXPECT_EQ(report->tables[0].row_count, std::optional<std::int64_t>(0));
  EXPECT_EQ(report->tables[0].issues,
            std::vector<std::string>{"model field 'nickname' not found in database table"});
  EXPECT_FALSE(report->tables[1].exists);
  EXPECT_EQ(report->issues, std::vector<std::string>{
                                "database table '_quorvel_migrations' exists but has no registered model"});
}

TEST_P(InspectorDb, HealthWithoutAConnectionIsOneIssueNotAnError) {
  ASSERT_TRUE(db_->register_model(user_model(false)));
  close_db();
  DebugAgent agent(db_);
  auto report = run(agent.health_check());
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_FALSE(report->connected);
  EXPECT_TRUE(report->tables.empty());
  EXPECT_EQ(report->issues, std::vector<std::string>{"Cannot acquire database connection from pool."});
}

TEST_P(InspectorDb, HealthPassesTheReservoirGateFirst) {
  ASSERT_TRUE(db_->set_reservoir_identity("engine-a"));
  DebugAgent agent(db_);
  auto denied = run(agent.health_check());
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind(), ZantoriaError::Kind::ReservoirDenied);
  reservoir::ThreadBinding bound("engine-a");
  auto allowed = run(agent.health_check());
  ASSERT_TRUE(allowed) << allowed.error().to_string();
  EXPECT_TRUE(allowed->connected);
}

INSTANTIATE_TEST_SUITE_P(Servers, InspectorDb, ::testing::Values(Server::Sqlite, Server::Postgres, Server::Mariadb),
                         server_name);

}  // namespace
}  // namespace quorvel::zantoria
