// Model registration under the deployment classification policy, and the
// registered models' tables created on SQLite, PostgreSQL and MariaDB.
#include <gtest/gtest.h>

#include <random>

#include "../common/mariadb_env.hpp"
#include "../common/postgres_env.hpp"
#include "common/log.hpp"
#include "connection_test_util.hpp"
#include "zantoria/classification/masking.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"

namespace quorvel::zantoria {
namespace {

using DC = DataClassification;
using core::Value;
using testing::run_on;

// Matched with starts_with, so text that follows this prefix in a message does not affect the
// count.
constexpr std::string_view kDisengaged = "zantoria.classification.enforcement_disengaged";

// Builds a fresh model on each call, because registration consumes its argument. The policy tests
// rely on the three kinds of field here: id is a key with no declared level, email is declared
// PII, and bio declares nothing. Insertion order matters too, since one test reaches email as
// fields[1].
ModelDefinition account(std::string name = "Account") {
  auto m = ModelDefinition::create(std::move(name), "accounts").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("email", FieldType::text(), FieldOptions().classification(DC::PII)).value();
  m = std::move(m).field("bio", FieldType::text(), FieldOptions().nullable()).value();
  // These two add the columns that the policy cases name as deleted_at and created_at without
  // declaring them above.
  return std::move(m).soft_delete().auto_timestamps();
}

// Counts over everything the sink has captured so far, so results are cumulative: the warning test
// expects 0, then 1, then still 1.
std::size_t disengaged_warnings(const common::log::CaptureSink& sink) {
  std::size_t n = 0;
  for (const auto& e : sink.events()) n += e.message.starts_with(kDisengaged) ? 1 : 0;
  return n;
}

// Runs the policy check on its own, without a registry. A floor is the level below which a policy
// may not go unless its entry acknowledges it.
TEST(ClassificationPolicy, RefusalsAndFloors) {
  const auto m = account();
  struct Case {
    std::string label;
    std::string field;
    // The second member is the acknowledgement: Internal on bio is refused with false and accepted
    // with true.
    PolicyEntry entry;
    std::string error;  // empty: accepted
  };
  // bio declares no level, yet Internal counts as lowering it, because an undeclared ordinary
  // field is treated as HighlyConfidential. email starts at PII, so GDPR raises it and Sensitive
  // lowers it. The key and the auto-managed column have no floor, so even an unacknowledged low
  // level passes.
  const std::vector<Case> cases = {
      {"unknown field", "nickname", {DC::Public, false},
       "deployment classification refused: policy names field " + identifier_fingerprint("nickname")},
      {"lower undeclared field", "bio", {DC::Internal, false}, "DeploymentClassificationLowered"},
      {"lower undeclared field, acknowledged", "bio", {DC::Internal, true}, ""},
      {"raise declared", "email", {DC::GDPR, false}, ""},
      {"lower declared", "email", {DC::Sensitive, false}, "DeploymentClassificationLowered"},
      {"undeclared key has no floor", "id", {DC::Internal, false}, ""},
      {"auto-managed has no floor", "created_at", {DC::Public, false}, ""},
      {"soft-delete floor is public", "deleted_at", {DC::Public, false}, ""},
  };
  for (const auto& c : cases) {
    DeploymentClassificationPolicy policy;
    policy.set("Account", c.field, c.entry);
    policy.set("Elsewhere", "missing", PolicyEntry{DC::Public, false});  // another model's entry is not ours
    auto r = check_classification_policy(m, policy);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.label << ": " << (r ? "" : r.error().to_string());
      // An accepted result holds no error, so the checks on r.error() below must not be reached.
      continue;
    }
    ASSERT_FALSE(r) << c.label;
    // Both renderings are searched, so a case can expect either message text or the name of the
    // error kind.
    const auto text = r.error().to_string() + r.error().debug_string();
    EXPECT_NE(text.find(c.error), std::string::npos) << c.label << ": " << text;
    // The message identifies the unknown field by its fingerprint, so the raw name must not appear
    // in it.
    EXPECT_EQ(r.error().to_string().find("nickname"), std::string::npos);
  }
}

TEST(Registration, ResolvesLevelsModesAndKeepsFailuresOut) {
  ModelRegistry registry;
  DeploymentClassificationPolicy policy;
  policy.set("Account", "id", PolicyEntry{DC::Internal, false});
  policy.set("Account", "email", PolicyEntry{DC::GDPR, false});
  policy.set("Account", "bio", PolicyEntry{DC::Internal, false});  // lowering, not acknowledged
  // The policy is handed over again after each edit, so the test does not depend on whether the
  // registry keeps its own copy.
  registry.set_policy(policy);
  // The length rule is attached so that the checks below can see whether a refused model leaves
  // rules behind as well as a model entry.
  auto refused = registry.register_model(account().rule("email", ValidationRule::min_length(3)),
                                         DatabaseDialect::Postgres, PgTypeMode::AnyCompat);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(registry.models().empty());
  // "a" is shorter than the minimum of 3, so a leaked rule would report one violation. The same
  // input does give one after the successful registration below.
  EXPECT_TRUE(registry.validation_layer().validate("Account", core::ValueMap{{"email", Value("a")}}).empty());

  // Equal to the floor for an undeclared field, so no acknowledgement is needed. This replaces the
  // Internal entry that caused the refusal.
  policy.set("Account", "bio", PolicyEntry{DC::HighlyConfidential, false});
  registry.set_policy(policy);
  auto native = account().pg_type_mode(PgTypeMode::Native).rule("email", ValidationRule::min_length(3));
  // Index 1 is email. The check below expects GDPR from the policy, so registration has to
  // overwrite the Public set here.
  native.fields[1].effective_classification = DC::Public;  // a stale value is never trusted
  auto ok = registry.register_model(std::move(native), DatabaseDialect::Postgres, PgTypeMode::AnyCompat);
  ASSERT_TRUE(ok);
  // One dereference unwraps the result, the other the pointer to the registered model.
  const auto& reg = **ok;
  EXPECT_EQ(reg.dialect, DatabaseDialect::Postgres);
  // The model's own mode wins over the AnyCompat passed in for the connection.
  EXPECT_EQ(reg.pg_type_mode_setting, PgTypeMode::Native);
  EXPECT_EQ(reg.field_by_name("id")->effective_classification, DC::Internal);
  EXPECT_EQ(reg.field_by_name("email")->effective_classification, DC::GDPR);
  // Neither the model nor the policy gives created_at a level, so it stays empty instead of
  // receiving a default.
  EXPECT_EQ(reg.field_by_name("created_at")->effective_classification, std::nullopt);
  EXPECT_EQ(registry.validation_layer().validate("Account", core::ValueMap{{"email", Value("a")}}).size(), 1u);

  auto plain = registry.register_model(account().cross_field(CrossFieldRule{"id", "bio", CrossFieldComparison::Lt, "m"}),
                                       DatabaseDialect::Postgres, PgTypeMode::AnyCompat);
  ASSERT_TRUE(plain);
  // This model names no mode, so it takes the one passed to register_model.
  EXPECT_EQ((*plain)->pg_type_mode_setting, PgTypeMode::AnyCompat);
  EXPECT_EQ(registry.models().size(), 2u);  // the same name twice is two entries
  // Only the second registration carried a cross-field rule, so the two entries under one name
  // still give one rule.
  EXPECT_EQ(registry.cross_field_rules("Account").size(), 1u);
}

TEST(Registration, EnforcementDisengagedWarnsOnlyWhenEverythingTurnsPublic) {
  // Installed before the first registration, so that the initial count of zero covers it.
  auto sink = common::log::CaptureSink::install();
  ModelRegistry registry;
  DeploymentClassificationPolicy policy;
  // PII to Public is a lowering, so the entry must be acknowledged or registration would fail
  // before any warning could be judged.
  policy.set("Account", "email", PolicyEntry{DC::Public, true});
  registry.set_policy(policy);
  ASSERT_TRUE(registry.register_model(account(), DatabaseDialect::Sqlite, PgTypeMode::AnyCompat));
  EXPECT_EQ(disengaged_warnings(*sink), 0u);  // bio is still HighlyConfidential

  // With bio lowered as well, no field stays above Public. The unclassified key and timestamps do
  // not hold the warning back.
  policy.set("Account", "bio", PolicyEntry{DC::Public, true});
  registry.set_policy(policy);
  auto reg = registry.register_model(account(), DatabaseDialect::Sqlite, PgTypeMode::AnyCompat);
  ASSERT_TRUE(reg);
  ASSERT_EQ(disengaged_warnings(*sink), 1u);
  for (const auto& e : sink->events()) {
    if (!e.message.starts_with(kDisengaged)) continue;
    EXPECT_EQ(e.target, "quorvel_zantoria::connection");
    EXPECT_EQ(e.level, common::log::Level::Warn);
    ASSERT_EQ(e.fields.size(), 1u);
    EXPECT_EQ(e.fields[0].value, "Account");
  }
  // Masking honours the resolved levels: nothing is redacted now.
  const Value rec(core::ValueMap{{"email", Value("a@b")}, {"bio", Value("x")}});
  // An Internal reader gets back a record equal to the input, because email and bio both resolved
  // to Public.
  EXPECT_EQ(classification::mask_record((*reg)->name, (*reg)->fields, rec, DC::Internal), rec);

  // This model is Public by its own declaration and has no policy entry, so nothing was disengaged
  // and the count stays at 1.
  auto all_public = ModelDefinition::create("Open", "open").value();
  all_public = std::move(all_public).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  all_public = std::move(all_public).field("v", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  ASSERT_TRUE(registry.register_model(std::move(all_public), DatabaseDialect::Sqlite, PgTypeMode::AnyCompat));
  EXPECT_EQ(disengaged_warnings(*sink), 1u);
}

// The User model of the DDL examples, plus a Text-keyed model with a
// boolean provenance field, created through register_model and
// create_tables, then written without a key and read back.
void create_and_use_tables(Zantoria& db, boost::asio::io_context& io) {
  auto user = ModelDefinition::create("User", "users").value();
  user = std::move(user).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  user = std::move(user).field("email", FieldType::text(), FieldOptions().required().unique().index()).value();
  user = std::move(user).field("deleted_at", FieldType::timestamp(), FieldOptions().nullable()).value();
  auto tag = ModelDefinition::create("Tag", "tags").value();
  tag = std::move(tag).field("code", FieldType::text(), FieldOptions().primary_key()).value();
  // A provenance field brings a companion text column, flag_provenance, which the raw INSERT below
  // fills by name.
  tag = std::move(tag).field("flag", FieldType::provenance(FieldType::boolean()), FieldOptions().index()).value();
  // Both models must be registered before create_tables, which builds the tables of registered
  // models.
  ASSERT_TRUE(db.register_model(std::move(user)));
  ASSERT_TRUE(db.register_model(std::move(tag)));
  auto created = run_on(io, db.create_tables());
  ASSERT_TRUE(created) << created.error().to_string();
  auto again = run_on(io, db.create_tables());  // IF NOT EXISTS throughout
  ASSERT_TRUE(again) << again.error().to_string();
  for (const char* email : {"a@x", "b@x"}) {
    // No id is given, so the insert succeeds only if the table generates its integer key.
    auto ins = run_on(io, db.execute_raw_params("INSERT INTO users (email) VALUES (?)", {Value(email)}));
    ASSERT_TRUE(ins) << ins.error().to_string();
  }
  auto rows = run_on(io, db.execute_raw_params("SELECT id, email FROM users ORDER BY id", {}));
  ASSERT_TRUE(rows) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_NE((*rows)[0].get("id")->as_integer(), nullptr);
  // Rows are ordered by id, so a strict comparison shows that the two generated keys differ.
  EXPECT_LT(*(*rows)[0].get("id")->as_integer(), *(*rows)[1].get("id")->as_integer());
  auto dup = run_on(io, db.execute_raw_params("INSERT INTO users (email) VALUES (?)", {Value("a@x")}));
  EXPECT_FALSE(dup);  // UNIQUE holds
  // code must be supplied because a text key is not generated.
  auto tag_ins = run_on(io, db.execute_raw_params("INSERT INTO tags (code, flag, flag_provenance) VALUES (?, ?, ?)",
                                                  {Value("k1"), Value(true), Value("src")}));
  ASSERT_TRUE(tag_ins) << tag_ins.error().to_string();
}

TEST(ModelTables, SqliteCreatesAndUsesRegisteredTables) {
  std::random_device rd;
  const std::string path = "/tmp/qv_zmodel_" + std::to_string(rd()) + ".db";
  boost::asio::io_context io;
  auto db = run_on(io, Zantoria::connect(ZantoriaConfig::for_url("sqlite://" + path)));
  ASSERT_TRUE(db) << db.error().to_string();
  create_and_use_tables(**db, io);
  // Drops the connection before the database files are deleted.
  db->reset();
  // SQLite may leave these side files next to the database, depending on its journal mode. Results
  // are ignored because some may not exist.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());
}

TEST(ModelTables, PostgresCreatesAndUsesRegisteredTables) {
  QV_REQUIRE_POSTGRES(base);
  boost::asio::io_context io;
  auto cfg = ZantoriaConfig::for_url(quorvel::testing::fresh_schema_url(base));
  // Needed for the type check below: in any_compat mode a timestamp column is created as TEXT.
  cfg.pg_type_mode = "native";
  auto db = run_on(io, Zantoria::connect(cfg));
  ASSERT_TRUE(db) << db.error().to_string();
  create_and_use_tables(**db, io);
  // Restricting the query to current_schema() keeps a users table in another schema from adding a
  // second row.
  auto types = run_on(io, (*db)->execute_raw_params(
                              "SELECT data_type FROM information_schema.columns WHERE table_schema = current_schema() "
                              "AND table_name = 'users' AND column_name = 'deleted_at'",
                              {}));
  ASSERT_TRUE(types && types->size() == 1);
  // The information schema reports TIMESTAMPTZ under this longer name.
  EXPECT_EQ(*(*types)[0].get("data_type"), Value("timestamp with time zone"));
}

// MariaDB accepts IF NOT EXISTS in CREATE INDEX, so the helper's second create_tables call can
// succeed here too.
TEST(ModelTables, MariadbCreatesAndUsesRegisteredTables) {
  QV_REQUIRE_MARIADB(base);
  boost::asio::io_context io;
  auto db = run_on(io, Zantoria::connect(ZantoriaConfig::for_url(quorvel::testing::fresh_mariadb_url(base))));
  ASSERT_TRUE(db) << db.error().to_string();
  create_and_use_tables(**db, io);
}

TEST(ModelTables, RegisterRefusesAnInvalidModel) {
  boost::asio::io_context io;
  auto db = run_on(io, Zantoria::connect(ZantoriaConfig::for_url("sqlite::memory:")));
  ASSERT_TRUE(db);
  auto m = ModelDefinition::create("NoKey", "nokey").value();
  // The builder accepts a model without a key; the refusal comes only at registration, and the
  // model list stays empty.
  m = std::move(m).field("v", FieldType::text()).value();
  auto r = (*db)->register_model(std::move(m));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "model definition error: model must have a primary key field");
  EXPECT_TRUE((*db)->models().empty());
}

}  // namespace
}  // namespace quorvel::zantoria
