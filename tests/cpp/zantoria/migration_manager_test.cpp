// Schema diff and the migration manager against live databases: SQLite
// temp files, and a fresh schema (PostgreSQL) or database (MariaDB) on the
// test servers per test.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>

#include "common/async/clock.hpp"
#include "connection_test_util.hpp"
#include "server_test_util.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/migration/manager.hpp"
#include "zantoria/migration/naming.hpp"

namespace quorvel::zantoria::migration {
namespace {

namespace asio = boost::asio;
using core::Value;
using zantoria::testing::run_on;
using zantoria::testing::Server;
using zantoria::testing::server_name;

// 2024-01-02 03:04:05 UTC
const common::async::SystemTime kNow{std::chrono::seconds(1704164645)};

// Fixture for the tests that run once per database. SetUp asks the base class for a url and opens
// db_ on it. When pick_url leaves url_ empty, it returns early and db_ stays null, so nothing may
// use the helpers in that state. The helpers hide two kinds of difference between the servers: how
// names are quoted and typed, and whether a failed migration takes its DDL back. Tests pass db_
// and clock_ to a MigrationManager, then look at the database through rows, table_exists and
// tracking_rows, not through the manager's word alone.
class MigrationDb : public testing::ServerTest {
 protected:
  void SetUp() override {
    pick_url("/tmp/qv_zmigrate_");
    if (url_.empty()) return;
    db_ = connect();
    ASSERT_TRUE(db_);
  }
  void TearDown() override {
    // The fixture's handle goes first, so that it no longer holds the SQLite file when the next
    // line deletes it.
    db_.reset();
    remove_sqlite_file();
  }

  // Opens a further connection to the same database on each call. GoogleTest's ASSERT macros need
  // a void function, so a failure is recorded with ADD_FAILURE and null is returned; callers have
  // to check the pointer themselves.
  std::shared_ptr<Zantoria> connect(bool native = false) {
    auto cfg = ZantoriaConfig::for_url(url_);
    if (native) cfg.pg_type_mode = "native";
    auto db = run_on(io_, Zantoria::connect(cfg));
    if (!db) {
      ADD_FAILURE() << db.error().to_string();
      return nullptr;
    }
    return std::move(*db);
  }

  // Runs SQL with bound parameters. A failed statement is recorded as a test failure and gives an
  // empty vector, so callers assert on the size before they index into the result.
  std::vector<RowMap> rows(const std::string& sql, std::vector<Value> params = {}) {
    auto r = run(db_->execute_raw_params(sql, std::move(params)));
    if (!r) ADD_FAILURE() << sql << ": " << r.error().to_string();
    return r ? std::move(*r) : std::vector<RowMap>{};
  }
  // ASSERT_TRUE leaves only this helper, not the test that called it: after a failed statement the
  // test is marked failed but carries on.
  void exec(const std::string& sql) {
    auto r = run(db_->execute_statement(sql));
    ASSERT_TRUE(r) << sql << ": " << r.error().to_string();
  }
  // The result has two layers: an error if the lookup itself failed, and an empty optional if the
  // table is absent. Both return false here, but an error also records a failure, so
  // EXPECT_FALSE(table_exists(...)) cannot pass just because the lookup broke.
  bool table_exists(const std::string& table) {
    auto live = run(introspect_table(*db_, table));
    if (!live) ADD_FAILURE() << live.error().to_string();
    return live && live->has_value();
  }
  // Gives -1 when the count cannot be read, for example because the tracking table does not exist.
  // A check against 0 therefore also proves that the table is there.
  std::int64_t tracking_rows() {
    auto r = rows("SELECT COUNT(*) AS n FROM _quorvel_migrations");
    return r.empty() ? -1 : *r[0].get("n")->as_integer();
  }
  char q() const { return GetParam() == Server::Mariadb ? '`' : '"'; }
  std::string quote(std::string_view name) const { return q() + std::string(name) + q(); }
  // Whether a failed apply or rollback undoes the DDL it already ran. MariaDB commits implicitly
  // at each DDL statement, so there the earlier statements stay.
  bool transactional() const { return GetParam() != Server::Mariadb; }
  // The live type an Integer field matches.
  std::string integer_type() const { return GetParam() == Server::Sqlite ? "INTEGER" : "BIGINT"; }

  std::shared_ptr<Zantoria> db_;
  // Stands at kNow, and no test moves it. That is why generated versions can be compared with the
  // fixed prefix 20240102_030405 and applied_at with a fixed time.
  common::async::ManualClock clock_{kNow};
};

// The model most tests share. Without the flag it needs two statements, the table and the index on
// email. With it, a required and a nullable column come on top, the two cases that differ when a
// column is added to a table that already has rows.
ModelDefinition users(bool with_flag = false) {
  auto m = ModelDefinition::create("User", "users").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("email", FieldType::text(), FieldOptions().required().unique().index()).value();
  if (with_flag) {
    m = std::move(m).field("flag", FieldType::boolean()).value();
    m = std::move(m).field("note", FieldType::text(), FieldOptions().nullable()).value();
  }
  return m;
}

// Takes one migration through its whole life: generate, apply, compare again, list, refuse a
// second apply, roll back, refuse a second rollback, apply again. Each step relies on the state
// the one before it left, so the order matters.
TEST_P(MigrationDb, GenerateApplyListRollback) {
  ASSERT_TRUE(db_->register_model(users()));
  MigrationManager manager(clock_);
  auto m = run(manager.generate_migration(db_->models(), db_));
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->version, "20240102_030405_create_users");
  EXPECT_EQ(m->description, "1 new table(s)");
  // The table and its index. UNIQUE is part of the CREATE TABLE text and adds no statement of its
  // own.
  ASSERT_EQ(m->up_sql.size(), 2u);
  // MariaDB cannot index a TEXT column without a prefix length, hence the (255) on that server
  // alone.
  EXPECT_EQ(m->up_sql[1], "CREATE INDEX IF NOT EXISTS " + quote("idx_users_email") + " ON " + quote("users") + " (" +
                              quote("email") + (GetParam() == Server::Mariadb ? "(255)" : "") + ")");
  // One reverse statement is enough for two forward ones, because dropping the table takes its
  // index along.
  EXPECT_EQ(m->down_sql, std::vector<std::string>{"DROP TABLE IF EXISTS " + quote("users")});
  // The checksum covers up_sql alone; down_sql does not enter into it.
  EXPECT_EQ(m->checksum, checksum(m->up_sql));
  // A generated migration has no time yet. The value shows up once the migration is read back from
  // the tracking table, as checked further down.
  EXPECT_FALSE(m->applied_at);

  auto applied = run(manager.apply(*m, db_));
  ASSERT_TRUE(applied) << applied.error().to_string();
  EXPECT_TRUE(table_exists("users"));
  // Rows without a key get one, as in a table the model creates.
  exec("INSERT INTO " + quote("users") + " (" + quote("email") + ") VALUES ('a@example.com')");
  exec("INSERT INTO " + quote("users") + " (" + quote("email") + ") VALUES ('b@example.com')");
  // The rows come sorted by key, so the strict comparison below shows that the two generated keys
  // differ.
  auto keys = rows("SELECT " + quote("id") + " AS id FROM " + quote("users") + " ORDER BY " + quote("id"));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_LT(*keys[0].get("id")->as_integer(), *keys[1].get("id")->as_integer());
  // The table is usable, and equal to what the model says: nothing pending.
  auto st = run(manager.status(db_->models(), db_));
  ASSERT_TRUE(st) << st.error().to_string();
  EXPECT_EQ(st->applied_count, 1u);
  EXPECT_EQ(st->last_applied_version, m->version);
  EXPECT_FALSE(st->has_pending);
  EXPECT_EQ(st->pending_count, 0u);
  // Finding nothing to do is reported as an error, not as an empty migration, so a caller has to
  // tell this message from a real failure.
  auto none = run(manager.generate_migration(db_->models(), db_));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "migration failed: no schema differences found — nothing to migrate");

  // Reads the row directly to pin the stored format: statements joined by a line holding three
  // dashes, and the time as RFC 3339 text with a numeric offset. Rows already written depend on
  // both.
  auto stored = rows("SELECT up_sql, applied_at FROM _quorvel_migrations");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(*stored[0].get("up_sql"), Value(m->up_sql[0] + "\n---\n" + m->up_sql[1]));
  EXPECT_EQ(*stored[0].get("applied_at"), Value("2024-01-02T03:04:05+00:00"));
  auto listed = run(manager.list_applied(db_));
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].version, m->version);
  EXPECT_EQ((*listed)[0].description, m->description);
  EXPECT_EQ((*listed)[0].checksum, m->checksum);
  // The joined text has to split back into the same two statements, since a rollback has nothing
  // but the stored row to go by.
  EXPECT_EQ((*listed)[0].up_sql, m->up_sql);
  EXPECT_EQ((*listed)[0].down_sql, m->down_sql);
  ASSERT_TRUE((*listed)[0].applied_at);
  EXPECT_EQ((*listed)[0].applied_at->seconds, 1704164645);

  // The CREATE statements say IF NOT EXISTS and would succeed a second time, so the refusal has to
  // come from the tracking row.
  auto twice = run(manager.apply(*m, db_));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().to_string(),
            "migration failed: migration version \"20240102_030405_create_users\" has already been applied");

  // Only the version is handed over; the reverse statements come from the tracking row, not from
  // m.
  auto back = run(manager.rollback(m->version, db_));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_FALSE(table_exists("users"));
  EXPECT_EQ(tracking_rows(), 0);
  // The first rollback deleted the row, so the version is now unknown. The tracking table itself
  // stays, as the count of 0 above shows.
  auto unknown = run(manager.rollback(m->version, db_));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(),
            "migration failed: migration version \"20240102_030405_create_users\" not found in tracking table");
  // Rolled back, the same version applies again.
  ASSERT_TRUE(run(manager.apply(*m, db_)));
  EXPECT_TRUE(table_exists("users"));
}

// Tables made by the model's own DDL show no difference on any dialect:
// the MySQL key types, MariaDB's reported column types (tinyint(1),
// char(36), bigint(20), JSON as longtext) and PostgreSQL's native types.
TEST_P(MigrationDb, TablesFromTheModelShowNoDifference) {
  // The second round, with native column types, applies to PostgreSQL alone; the other servers run
  // the loop once.
  for (bool native : {false, true}) {
    if (native && GetParam() != Server::Postgres) continue;
    // The native round opens its own connection, because the type mode is part of the
    // configuration. It works in the same schema as the first round, so the suffix below keeps the
    // table names apart.
    auto db = native ? connect(true) : db_;
    ASSERT_TRUE(db);
    const std::string suffix = native ? "_n" : "";
    auto all = ModelDefinition::create("All", "all_types" + suffix).value();
    all = std::move(all).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
    all = std::move(all).field("f", FieldType::float_()).value();
    all = std::move(all).field("t", FieldType::text(), FieldOptions().index()).value();
    all = std::move(all).field("b", FieldType::boolean()).value();
    all = std::move(all).field("ts", FieldType::timestamp(), FieldOptions().nullable()).value();
    all = std::move(all).field("j", FieldType::json()).value();
    all = std::move(all).field("u", FieldType::uuid()).value();
    all = std::move(all).field("v", FieldType::vector(3)).value();
    all = std::move(all).field("p", FieldType::provenance(FieldType::integer())).value();
    // A second model, because a text primary key needs a table of its own: all_types already has
    // an integer key.
    auto tag = ModelDefinition::create("Tag", "tags" + suffix).value();
    tag = std::move(tag).field("code", FieldType::text(), FieldOptions().primary_key()).value();
    ASSERT_TRUE(db->register_model(std::move(all)));
    ASSERT_TRUE(db->register_model(std::move(tag)));
    auto created = run(db->create_tables());
    ASSERT_TRUE(created) << created.error().to_string();
    auto diff = run(diff_schema(db->models(), db));
    ASSERT_TRUE(diff) << diff.error().to_string();
    EXPECT_TRUE(diff->new_tables.empty());
    EXPECT_TRUE(diff->new_columns.empty());
    // Reports each column with its live type instead of checking for an empty list, so a failure
    // shows which type the comparison got wrong.
    for (const auto& c : diff->modified_columns) ADD_FAILURE() << c.column << " live " << c.live_type;
    // The diff notes for each table whether it uses native types; generating SQL for added columns
    // later reads this flag.
    EXPECT_EQ(diff->native_types.at("all_types" + suffix), native);
  }
}

TEST_P(MigrationDb, AddedColumnsApplyAndRollBack) {
  // A table made by hand that differs from the model in more than the two missing columns: email
  // has neither the UNIQUE nor the index, and extra is unknown to the model. None of this may show
  // up as a difference.
  exec("CREATE TABLE users (id " + integer_type() + " PRIMARY KEY, email TEXT NOT NULL, extra TEXT)");
  // The row is there on purpose. PostgreSQL refuses to add a NOT NULL column without a default to
  // a table that has rows, so the apply below also tests the default given to flag.
  exec("INSERT INTO users (id, email) VALUES (1, 'a@x')");
  ASSERT_TRUE(db_->register_model(users(true)));
  MigrationManager manager(clock_);
  auto diff = run(diff_schema(db_->models(), db_));
  ASSERT_TRUE(diff) << diff.error().to_string();
  ASSERT_EQ(diff->new_columns.size(), 2u);  // the live "extra" is not reported
  EXPECT_TRUE(diff->modified_columns.empty());
  auto m = run(manager.generate_migration(db_->models(), db_));
  ASSERT_TRUE(m) << m.error().to_string();
  // Each added column contributes add_, its own name and then the table's name, joined by _and_.
  EXPECT_EQ(m->version, "20240102_030405_add_flag_users_and_add_note_users");
  EXPECT_EQ(m->description, "2 new column(s)");
  const std::string flag_type = GetParam() == Server::Postgres ? "BOOLEAN"
                                : GetParam() == Server::Mariadb ? "TINYINT(1)"
                                                                : "INTEGER";
  // The required column gets NOT NULL with a default, while the nullable one gets neither and
  // reads as null in the old row.
  EXPECT_EQ(m->up_sql, (std::vector<std::string>{
                           "ALTER TABLE " + quote("users") + " ADD COLUMN " + quote("flag") + " " + flag_type +
                               " NOT NULL DEFAULT false",
                           "ALTER TABLE " + quote("users") + " ADD COLUMN " + quote("note") + " TEXT"}));
  ASSERT_TRUE(run(manager.apply(*m, db_)));
  auto got = rows("SELECT flag, note FROM users WHERE id = 1");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].get("note")->is_null());
  auto st = run(manager.status(db_->models(), db_));
  ASSERT_TRUE(st);
  // Nothing is pending although email still lacks its UNIQUE and index: the comparison looks at
  // columns and their types, not at constraints.
  EXPECT_FALSE(st->has_pending);

  ASSERT_TRUE(run(manager.rollback(m->version, db_)));
  // The rollback must drop just the two added columns. The names are compared in table order, so
  // extra has to survive in its place.
  auto live = run(introspect_table(*db_, "users"));
  ASSERT_TRUE(live && *live);
  std::vector<std::string> names;
  for (const auto& c : **live) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "email", "extra"}));
  EXPECT_EQ(tracking_rows(), 0);
  // Pending is worked out from the live schema, so the dropped columns count as missing again.
  auto pending = run(manager.has_pending(db_->models(), db_));
  ASSERT_TRUE(pending);
  EXPECT_TRUE(*pending);
}

TEST_P(MigrationDb, ModifiedColumnsOnlyAreCounted) {
  // A column of another type than the model's, per dialect; nullability and
  // key membership alone never count.
  const std::string live_type = GetParam() == Server::Sqlite ? "TEXT" : "INTEGER";
  // Only n is meant to differ. The model makes id a primary key while this table merely declares
  // it NOT NULL, and that must not be reported.
  exec("CREATE TABLE m (id " + integer_type() + " NOT NULL, n " + live_type + ", email TEXT)");
  auto model = ModelDefinition::create("M", "m").value();
  model = std::move(model).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  // SQLite's integer field type is INTEGER and would match an INTEGER column, so there a float
  // field is set against a TEXT column. Elsewhere BIGINT in the model meets INTEGER in the table.
  model = std::move(model).field("n", GetParam() == Server::Sqlite ? FieldType::float_() : FieldType::integer()).value();
  model = std::move(model).field("email", FieldType::text(), FieldOptions().nullable()).value();
  ASSERT_TRUE(db_->register_model(std::move(model)));
  auto diff = run(diff_schema(db_->models(), db_));
  ASSERT_TRUE(diff) << diff.error().to_string();
  ASSERT_EQ(diff->modified_columns.size(), 1u);
  const auto& mc = diff->modified_columns[0];
  EXPECT_EQ(mc.column, "n");
  EXPECT_TRUE(mc.live_nullable);
  EXPECT_FALSE(mc.live_primary_key);
  // Compares the start of the type only, because servers spell it differently: integer on
  // PostgreSQL and a form such as int(11) on MariaDB both begin with int.
  EXPECT_EQ(normalize_type(mc.live_type).substr(0, live_type == "TEXT" ? 4 : 3), live_type == "TEXT" ? "text" : "int");

  MigrationManager manager(clock_);
  // A changed type does count as a difference, so this succeeds, but with no statements. Applying
  // it adds a tracking row and leaves the column as it is.
  auto m = run(manager.generate_migration(db_->models(), db_));
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->version, "20240102_030405_schema_change");
  EXPECT_EQ(m->description, "1 modified column(s)");
  EXPECT_TRUE(m->up_sql.empty());
  // The same digest that checksum gives for an empty list.
  EXPECT_EQ(m->checksum, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  ASSERT_TRUE(run(manager.apply(*m, db_)));
  auto stored = rows("SELECT up_sql, down_sql FROM _quorvel_migrations");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(*stored[0].get("up_sql"), Value(""));
  ASSERT_TRUE(run(manager.rollback(m->version, db_)));
  EXPECT_EQ(tracking_rows(), 0);
}

// The middle one of three statements fails. The first shows whether the work before it is undone,
// the third that nothing after it runs.
TEST_P(MigrationDb, FailingStatementLeavesNothingWhereTransactional) {
  exec("CREATE TABLE dup (v VARCHAR(40) UNIQUE)");
  exec("INSERT INTO dup (v) VALUES ('secret-value')");
  Migration m;
  m.version = "20240102_030405_three";
  m.description = "three";
  // The second statement copies the only row of dup onto itself and so breaks UNIQUE. It selects
  // the value instead of spelling it out: the error quotes the statement, and a literal there
  // would spoil the check that secret-value does not appear.
  m.up_sql = {"CREATE TABLE first_t (id INTEGER)", "INSERT INTO dup (v) SELECT v FROM dup",
              "CREATE TABLE third_t (id INTEGER)"};
  m.down_sql = {};
  m.checksum = checksum(m.up_sql);
  MigrationManager manager(clock_);
  auto r = run(manager.apply(m, db_));
  ASSERT_FALSE(r);
  const std::string text = r.error().to_string();
  const std::string prefix =
      "migration failed: failed to apply migration \"20240102_030405_three\" at statement \"INSERT INTO dup (v) SELECT v "
      "FROM dup\": ";
  // Only the fixed beginning is compared. What follows is the database's own reason, worded
  // differently on each server, so the next check asks merely that there is one.
  EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
  EXPECT_GT(text.size(), prefix.size());
  // Database errors for a duplicate key tend to quote the value that clashed; stored data must not
  // reach the message that way.
  EXPECT_EQ(text.find("secret-value"), std::string::npos) << text;
  // MariaDB commits DDL as it goes: the first table stays there.
  EXPECT_EQ(table_exists("first_t"), !transactional());
  EXPECT_FALSE(table_exists("third_t"));
  // Reading 0 and not -1 also shows that the tracking table outlives the failed apply, even where
  // the transaction was rolled back.
  EXPECT_EQ(tracking_rows(), 0);
}

TEST_P(MigrationDb, FailingTrackingWriteLeavesNoRow) {
  // A tracking table made beforehand with a check the row will break.
  exec("CREATE TABLE _quorvel_migrations (version VARCHAR(255) PRIMARY KEY, description TEXT NOT NULL CHECK "
       "(description <> 'poison'), checksum TEXT NOT NULL, up_sql TEXT NOT NULL, down_sql TEXT NOT NULL, applied_at "
       "TEXT NOT NULL)");
  Migration m;
  m.version = "v1";
  m.description = "poison";
  // IF NOT EXISTS matters here: on MariaDB the table survives the failed apply, and the same
  // statement has to succeed when the migration is applied again below.
  m.up_sql = {"CREATE TABLE IF NOT EXISTS first_t (id INTEGER)"};
  m.checksum = checksum(m.up_sql);
  MigrationManager manager(clock_);
  auto r = run(manager.apply(m, db_));
  ASSERT_FALSE(r);
  // On MariaDB the table is there although recording failed, which shows that the statements run
  // before the tracking row is written.
  EXPECT_EQ(table_exists("first_t"), !transactional());
  EXPECT_EQ(tracking_rows(), 0);

  // A failing reverse statement keeps the row; where transactional it also
  // undoes the reverse statements before it.
  m.description = "fine";
  // The first reverse statement works and the second fails, so the state of first_t tells whether
  // the first was undone.
  m.down_sql = {"DROP TABLE first_t", "DROP TABLE no_such_table"};
  ASSERT_TRUE(run(manager.apply(m, db_)));
  auto back = run(manager.rollback("v1", db_));
  ASSERT_FALSE(back);
  // rfind with position 0 tests whether the text starts with the prefix; the server's own reason
  // follows it.
  EXPECT_EQ(back.error().to_string().rfind(
                "migration failed: failed to rollback migration \"v1\" at statement \"DROP TABLE no_such_table\": ", 0),
            0u)
      << back.error().to_string();
  EXPECT_EQ(table_exists("first_t"), transactional());
  // The row stays, so v1 still counts as applied after the failed rollback.
  EXPECT_EQ(tracking_rows(), 1);
}

// Twelve new tables give a version too long to keep whole; MariaDB used to
// create every table and then fail to record the migration, so it could be
// neither seen as applied nor rolled back.
TEST_P(MigrationDb, AMigrationOfManyTablesIsRecordedAndRollsBack) {
  std::vector<std::string> tables;
  for (int i = 0; i < 12; ++i) {
    tables.push_back("customer_account_table_" + std::to_string(i));
    auto m = ModelDefinition::create("Account" + std::to_string(i), tables.back()).value();
    m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
    ASSERT_TRUE(db_->register_model(std::move(m)));
  }
  MigrationManager manager(clock_);
  auto m = run(manager.generate_migration(db_->models(), db_));
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_LE(m->version.size(), kMaxGeneratedVersionLength);
  auto applied = run(manager.apply(*m, db_));
  ASSERT_TRUE(applied) << applied.error().to_string();
  auto st = run(manager.status(db_->models(), db_));
  ASSERT_TRUE(st) << st.error().to_string();
  EXPECT_EQ(st->applied_count, 1u);
  // The stored version has to equal the generated one in full. A server that silently shortened it
  // would break this check and the rollback below, which looks the row up by version.
  EXPECT_EQ(st->last_applied_version, m->version);
  EXPECT_FALSE(st->has_pending);
  ASSERT_TRUE(run(manager.rollback(m->version, db_)));
  for (const std::string& t : tables) EXPECT_FALSE(table_exists(t)) << t;
  EXPECT_EQ(tracking_rows(), 0);
}

// A row the tracking table cannot hold is refused before any statement
// runs on MariaDB; the other databases' tracking texts are unbounded.
TEST_P(MigrationDb, AnUnrecordableMigrationRunsNothingOnMariadb) {
  // Each case makes one part of the tracking row too long. The what text doubles as the
  // migration's description and as the label in failure messages.
  struct Case {
    const char* what;
    std::string version;
    std::string padding;  // a comment that makes up_sql long
  };
  // The sizes lie just past or well past MySQL's limits: 256 characters against a VARCHAR(255)
  // key, and 70,000 bytes of padding against the 65,535 bytes a TEXT column can hold.
  const Case cases[] = {
      {"version", std::string(256, 'v'), ""},
      {"up_sql", "v_long_sql", std::string(70000, 'x')},
  };
  MigrationManager manager(clock_);
  for (const Case& c : cases) {
    Migration m;
    m.version = c.version;
    m.description = c.what;
    // The padding sits in an SQL comment, so it makes the statement longer without changing what
    // it does.
    m.up_sql = {"CREATE TABLE made_t (id INTEGER)" + (c.padding.empty() ? "" : " /*" + c.padding + "*/")};
    m.down_sql = {"DROP TABLE made_t"};
    m.checksum = checksum(m.up_sql);
    // With a single statement the stored text has no separators, so its size is that of the
    // statement itself.
    const std::string refusal = c.padding.empty() ? "the version is 256 characters long"
                                                  : "its up_sql is " + std::to_string(m.up_sql[0].size()) + " bytes";
    auto r = run(manager.apply(m, db_));
    if (GetParam() == Server::Mariadb) {
      ASSERT_FALSE(r) << c.what;
      const std::string text = r.error().to_string();
      EXPECT_EQ(text.rfind("migration failed: migration version \"" + c.version + "\" cannot be recorded on MySQL: ", 0),
                0u)
          << text;
      EXPECT_NE(text.find(refusal), std::string::npos) << text;
      EXPECT_TRUE(text.ends_with("; nothing was applied")) << text;
      EXPECT_FALSE(table_exists("made_t")) << c.what;
      // Whether the tracking table already exists at the time of the refusal is left open.
      // Counting rows without this check would record a failure if it does not.
      if (table_exists("_quorvel_migrations")) {
        EXPECT_EQ(tracking_rows(), 0) << c.what;
      }
    } else {
      ASSERT_TRUE(r) << c.what << ": " << r.error().to_string();
      EXPECT_TRUE(table_exists("made_t"));
      // Takes made_t away again, since the next case creates it without IF NOT EXISTS.
      ASSERT_TRUE(run(manager.rollback(c.version, db_)));
    }
  }
}

// Starts from a database without a tracking table, then reads rows that the manager did not write
// itself.
TEST_P(MigrationDb, StatusAndListingEdges) {
  MigrationManager manager(clock_);
  // Asking for the status is enough to create the tracking table, as the check below confirms. The
  // inserts further down rely on that.
  auto st = run(manager.status({}, db_));
  ASSERT_TRUE(st) << st.error().to_string();
  EXPECT_EQ(st->applied_count, 0u);
  EXPECT_FALSE(st->last_applied_version);
  EXPECT_FALSE(st->has_pending);
  EXPECT_TRUE(table_exists("_quorvel_migrations"));
  auto none = run(manager.generate_migration({}, db_));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "migration failed: no schema differences found — nothing to migrate");

  // Stored by someone else: a time that is not RFC 3339 lists as absent, a
  // separator inside a statement splits it, blank pieces go.
  rows("INSERT INTO _quorvel_migrations (version, description, checksum, up_sql, down_sql, applied_at) VALUES (?, ?, "
       "?, ?, ?, ?)",
       {Value("b"), Value("d"), Value("c"), Value("S1\n---\n  \n---\nS2"), Value(""), Value("yesterday")});
  // Added second but expected first in the list, so the order of insertion does not decide. Its
  // time carries an offset: 05:04:05.250 at +02:00 is 03:04:05.250 UTC, which reads back as
  // 1704164645 seconds and 250,000,000 nanoseconds.
  rows("INSERT INTO _quorvel_migrations (version, description, checksum, up_sql, down_sql, applied_at) VALUES (?, ?, "
       "?, ?, ?, ?)",
       {Value("a"), Value("d"), Value("c"), Value(""), Value(""), Value("2024-01-02T05:04:05.250+02:00")});
  auto listed = run(manager.list_applied(db_));
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].version, "a");
  ASSERT_TRUE((*listed)[0].applied_at);
  EXPECT_EQ((*listed)[0].applied_at->seconds, 1704164645);
  EXPECT_EQ((*listed)[0].applied_at->nanos, 250000000u);
  // The stored text splits into S1, two spaces and S2; the blank piece is dropped.
  EXPECT_EQ((*listed)[1].up_sql, (std::vector<std::string>{"S1", "S2"}));
  EXPECT_FALSE((*listed)[1].applied_at);
  auto status = run(manager.status({}, db_));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->applied_count, 2u);
  // The last version is named even though its time could not be read.
  EXPECT_EQ(status->last_applied_version, "b");
}

// Runs each TEST_P above once per server; server_name supplies the part of the test name that
// tells them apart.
INSTANTIATE_TEST_SUITE_P(Dialects, MigrationDb, ::testing::Values(Server::Sqlite, Server::Postgres, Server::Mariadb),
                         server_name);

TEST(MigrationDiff, SqliteRefusesAnInvalidTableName) {
  asio::io_context io;
  auto db = run_on(io, Zantoria::connect(ZantoriaConfig::for_url("sqlite::memory:")));
  ASSERT_TRUE(db);
  auto m = ModelDefinition::create("Bad", "ok").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m.table = "a-b";  // past the builder's check, as a hand-made definition may be
  ModelList models{std::make_shared<const ModelDefinition>(std::move(m))};
  auto diff = run_on(io, diff_schema(models, *db));
  ASSERT_FALSE(diff);
  // The message gives the length, 3 for a-b, but not the rejected name itself.
  EXPECT_EQ(diff.error().to_string(), "migration failed: refusing to introspect table with invalid name (len=3+h=b2c40eb0)");
}

TEST(MigrationDiff, NoModelsRunNoQuery) {
  asio::io_context io;
  auto db = run_on(io, Zantoria::connect(ZantoriaConfig::for_url("sqlite::memory:")));
  ASSERT_TRUE(db);
  (*db)->pool()->close();  // any statement would fail now
  auto diff = run_on(io, diff_schema({}, *db));
  ASSERT_TRUE(diff) << diff.error().to_string();
  EXPECT_TRUE(diff->empty());
  EXPECT_TRUE(diff->native_types.empty());
  auto m = ModelDefinition::create("A", "a").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  // The counterpart to the check above: with one model the same closed pool makes the diff fail,
  // so the earlier success did come about without a query.
  auto failed = run_on(io, diff_schema({std::make_shared<const ModelDefinition>(std::move(m))}, *db));
  EXPECT_FALSE(failed);  // the closed pool is what a query meets
}

TEST(MigrationDiff, SharedMissingTableListedTwiceAndNativeFlagFromLastModel) {
  asio::io_context io;
  auto db = run_on(io, Zantoria::connect(ZantoriaConfig::for_url("sqlite::memory:")));
  ASSERT_TRUE(db);
  auto a = ModelDefinition::create("A", "shared").value();
  a = std::move(a).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  // A second model on the same table, differing in its name and its type mode.
  auto b = a;
  b.name = "B";
  b.pg_type_mode_setting = PgTypeMode::Native;
  ModelList models{std::make_shared<const ModelDefinition>(a), std::make_shared<const ModelDefinition>(b)};
  auto diff = run_on(io, diff_schema(models, *db));
  ASSERT_TRUE(diff) << diff.error().to_string();
  // The list follows the models, not the distinct tables, so a missing table that two models share
  // appears twice.
  EXPECT_EQ(diff->new_tables, (std::vector<std::string>{"shared", "shared"}));
  // Model a leaves the mode at its default and b, which comes later, asks for native types; the
  // later one decides the flag for the table.
  EXPECT_TRUE(diff->native_types.at("shared"));
}

// Two sessions apply one migration at once: one applies it, the other
// waits for it and finds it applied; the schema changes once.
TEST(MigrationConcurrency, PostgresAppliesOnce) {
  QV_REQUIRE_POSTGRES(base);
  // Both connections use this one url, so they meet in the same schema and see the same tracking
  // table.
  const std::string url = quorvel::testing::fresh_schema_url(base);
  asio::io_context io;
  auto a = run_on(io, Zantoria::connect(ZantoriaConfig::for_url(url)));
  auto b = run_on(io, Zantoria::connect(ZantoriaConfig::for_url(url)));
  ASSERT_TRUE(a && b);
  Migration m;
  m.version = "v1";
  m.description = "d";
  // The sleep keeps the first session inside its transaction while the
  // second arrives.
  m.up_sql = {"CREATE TABLE once_t (id INTEGER)", "SELECT pg_sleep(0.3)", "INSERT INTO once_t VALUES (1)"};
  m.checksum = checksum(m.up_sql);
  MigrationManager manager;
  // Both coroutines append to this vector without a lock. That works because the io_context is run
  // by this thread alone.
  std::vector<Result<void, ZantoriaError>> results;
  for (auto* db : {&*a, &*b}) {
    asio::co_spawn(
        io,
        [&, conn = *db]() -> asio::awaitable<void> { results.push_back(co_await manager.apply(m, conn)); },
        asio::detached);
  }
  // Until both applies answer: the connections' periodic tasks keep io busy.
  while (results.size() < 2) {
    // An io_context left stopped by an earlier run returns from run_one at once without doing
    // work, so without the restart this loop could spin for ever.
    if (io.stopped()) io.restart();
    io.run_one();
  }
  int ok = 0;
  for (auto& r : results) {
    if (r) {
      ++ok;
    } else {
      // The later session must get the plain refusal, not a database error about a table that
      // already exists.
      EXPECT_EQ(r.error().to_string(), "migration failed: migration version \"v1\" has already been applied");
    }
  }
  EXPECT_EQ(ok, 1);
  // One row shows that the INSERT ran once. The count of successes alone would not reveal a
  // statement that ran twice.
  auto n = run_on(io, (*a)->execute_raw("SELECT COUNT(*) AS n FROM once_t"));
  ASSERT_TRUE(n) << n.error().to_string();
  EXPECT_EQ(*(*n)[0].get("n"), Value(1));
}

}  // namespace
}  // namespace quorvel::zantoria::migration
