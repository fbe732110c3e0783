// The upsert statement builder per dialect (keys, columns, the conflict
// clause and its guard, the guard/merge check) and the upsert operation's
// edges on SQLite: soft-deleted rows, keys the database cannot generate,
// refused keys that are never echoed, the event and the cache.
#include <gtest/gtest.h>

#include "express_test_util.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/express/upsert_statement.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using D = DatabaseDialect;
using DC = DataClassification;

// users: id, name, tenant_id; multi-tenant, timestamps.
ModelDefinition users_model(D dialect) {
  auto m = ModelDefinition::create("User", "users").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("tenant_id", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).multi_tenant().auto_timestamps();
  m.dialect = dialect;
  return m;
}

// T: id, title (required), doc (Json), uid (Uuid), classification_level;
// soft delete, row-classified.
ModelDefinition typed_model(D dialect, PgTypeMode mode) {
  auto m = ModelDefinition::create("T", "things").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("title", FieldType::text(), FieldOptions().required()).value();
  m = std::move(m).field("doc", FieldType::json(), FieldOptions().nullable()).value();
  m = std::move(m).field("uid", FieldType::uuid(), FieldOptions().nullable()).value();
  m = std::move(m).field("classification_level", FieldType::integer(), FieldOptions().nullable()).value();
  m = std::move(m).soft_delete().row_classified().auto_timestamps().pg_type_mode(mode);
  m.dialect = dialect;
  return m;
}

ModelDefinition key_only_model(D dialect) {
  auto m = ModelDefinition::create("K", "keys").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("note", FieldType::text(), FieldOptions().nullable()).value();
  m.dialect = dialect;
  return m;
}

TEST(UpsertBuilder, TenantGuardedStatementPerDialect) {
  const ValueMap record{{"id", Value(7)}, {"name", Value("x")}, {"tenant_id", Value("a")}};
  struct Case {
    D dialect;
    const char* sql;
  };
  const Case cases[] = {
      {D::Postgres,
       "INSERT INTO \"users\" (\"id\", \"name\", \"tenant_id\", \"created_at\", \"updated_at\") VALUES (?, ?, ?, "
       "?::TIMESTAMPTZ, ?::TIMESTAMPTZ) ON CONFLICT(\"id\") DO UPDATE SET \"name\" = excluded.\"name\", "
       "\"updated_at\" = excluded.\"updated_at\" WHERE \"users\".\"tenant_id\" = excluded.\"tenant_id\""},
      {D::Sqlite,
       "INSERT INTO \"users\" (\"id\", \"name\", \"tenant_id\", \"created_at\", \"updated_at\") VALUES (?, ?, ?, ?, "
       "?) ON CONFLICT(\"id\") DO UPDATE SET \"name\" = excluded.\"name\", \"updated_at\" = excluded.\"updated_at\" "
       "WHERE \"users\".\"tenant_id\" = excluded.\"tenant_id\""},
      {D::MySql,
       "INSERT INTO `users` (`id`, `name`, `tenant_id`, `created_at`, `updated_at`) VALUES (?, ?, ?, ?, ?) ON "
       "DUPLICATE KEY UPDATE `name` = IF(`id` = VALUES(`id`) AND `tenant_id` = VALUES(`tenant_id`), VALUES(`name`), "
       "`name`), `updated_at` = IF(`id` = VALUES(`id`) AND `tenant_id` = VALUES(`tenant_id`), VALUES(`updated_at`), "
       "`updated_at`)"},
  };
  for (const Case& c : cases) {
    auto built = express::build_upsert_sql(users_model(c.dialect), record, "tenant_id", std::nullopt);
    ASSERT_TRUE(built) << built.error().to_string();
    EXPECT_EQ(built->statement.sql, c.sql);
    ASSERT_EQ(built->statement.params.size(), 5u);
    EXPECT_EQ(built->statement.params[0], Value(7));
    EXPECT_EQ(built->statement.params[2], Value("a"));
    ASSERT_EQ(built->statement.hints.size(), 5u);
    EXPECT_EQ(built->statement.hints[0], CastHint::Int8);
    EXPECT_EQ(built->statement.hints[3], CastHint::Timestamp);
    EXPECT_EQ(built->guard.column, std::optional<std::string>("tenant_id"));
  }
  // The tenant column is never assigned, guard or not named the same.
  auto other_guard = express::build_upsert_sql(users_model(D::Sqlite), record, "name", std::nullopt);
  ASSERT_TRUE(other_guard) << other_guard.error().to_string();
  EXPECT_NE(other_guard->statement.sql.find("DO UPDATE SET \"updated_at\" = excluded.\"updated_at\" WHERE"),
            std::string::npos)
      << other_guard->statement.sql;
}

TEST(UpsertBuilder, KeyAloneNullKeyAndExcludedColumn) {
  const ValueMap only_key{{"id", Value(7)}};
  for (D d : {D::Postgres, D::Sqlite}) {
    auto built = express::build_upsert_sql(key_only_model(d), only_key, std::nullopt, std::nullopt);
    ASSERT_TRUE(built) << built.error().to_string();
    EXPECT_EQ(built->statement.sql, "INSERT INTO \"keys\" (\"id\") VALUES (?) ON CONFLICT(\"id\") DO NOTHING");
  }
  auto mysql = express::build_upsert_sql(key_only_model(D::MySql), only_key, std::nullopt, std::nullopt);
  ASSERT_TRUE(mysql) << mysql.error().to_string();
  EXPECT_EQ(mysql->statement.sql, "INSERT INTO `keys` (`id`) VALUES (?) ON DUPLICATE KEY UPDATE `id` = `id`");

  // A null key is left to the database; the conflict target stays the key.
  auto generated = express::build_upsert_sql(key_only_model(D::Postgres),
                                             ValueMap{{"id", Value(nullptr)}, {"note", Value("n")}}, std::nullopt,
                                             std::nullopt);
  ASSERT_TRUE(generated) << generated->statement.sql;
  EXPECT_EQ(generated->statement.sql,
            "INSERT INTO \"keys\" (\"note\") VALUES (?) ON CONFLICT(\"id\") DO UPDATE SET \"note\" = excluded.\"note\"");
  EXPECT_EQ(generated->statement.params, std::vector<Value>{Value("n")});
  // On MySQL, whose clause would fire on any other unique key, a record
  // without a key is a plain INSERT.
  auto mysql_generated = express::build_upsert_sql(key_only_model(D::MySql),
                                                   ValueMap{{"id", Value(nullptr)}, {"note", Value("n")}},
                                                   std::nullopt, std::nullopt);
  ASSERT_TRUE(mysql_generated) << mysql_generated.error().to_string();
  EXPECT_EQ(mysql_generated->statement.sql, "INSERT INTO `keys` (`note`) VALUES (?)");

  // The excluded column is accepted and neither inserted nor assigned.
  auto excluded = express::build_upsert_sql(key_only_model(D::Sqlite), ValueMap{{"id", Value(1)}, {"note", Value("n")}},
                                            std::nullopt, "note");
  ASSERT_TRUE(excluded) << excluded.error().to_string();
  EXPECT_EQ(excluded->statement.sql, "INSERT INTO \"keys\" (\"id\") VALUES (?) ON CONFLICT(\"id\") DO NOTHING");
}

TEST(UpsertBuilder, CastPlaceholdersByTypeMode) {
  const ValueMap record{{"id", Value(1)}, {"title", Value("t")}, {"doc", Value("{}")},
                        {"uid", Value("0b6f6a8e-2f7e-4d6a-9a43-3f0c7c1b9e11")}, {"classification_level", Value(2)}};
  auto native = express::build_upsert_sql(typed_model(D::Postgres, PgTypeMode::Native), record, std::nullopt,
                                          std::nullopt);
  ASSERT_TRUE(native) << native.error().to_string();
  EXPECT_NE(native->statement.sql.find("VALUES (?, ?, ?::JSONB, ?::UUID, ?, ?::TIMESTAMPTZ, ?::TIMESTAMPTZ)"),
            std::string::npos)
      << native->statement.sql;
  auto compat = express::build_upsert_sql(typed_model(D::Postgres, PgTypeMode::AnyCompat), record, std::nullopt,
                                          std::nullopt);
  ASSERT_TRUE(compat) << compat.error().to_string();
  EXPECT_NE(compat->statement.sql.find("VALUES (?, ?, ?, ?, ?, ?::TIMESTAMPTZ, ?::TIMESTAMPTZ)"), std::string::npos)
      << compat->statement.sql;
  // The classification column is inserted but never assigned.
  EXPECT_NE(compat->statement.sql.find("\"classification_level\", \"created_at\""), std::string::npos);
  EXPECT_EQ(compat->statement.sql.find("\"classification_level\" = excluded"), std::string::npos)
      << compat->statement.sql;
}

TEST(UpsertBuilder, Refusals) {
  const std::string g63(63, 'g');
  const std::string g64(64, 'g');
  EXPECT_TRUE(express::build_upsert_sql(key_only_model(D::Sqlite), ValueMap{{"id", Value(1)}}, g63, std::nullopt));
  struct Case {
    ModelDefinition model;
    ValueMap record;
    std::optional<std::string> guard;
    std::string error;
  };
  const std::string fp = identifier_fingerprint("secret_col");
  const Case cases[] = {
      {users_model(D::Postgres), ValueMap{{"id", Value(1)}}, std::nullopt,
       "query build error: multi_tenant model User upserted with no conflict guard"},
      {key_only_model(D::Sqlite), ValueMap{{"id", Value(1)}}, g64,
       "query build error: tenant guard column for model K is not a valid SQL identifier of at most 63 bytes (got 64 "
       "bytes, must match [a-zA-Z_][a-zA-Z0-9_]*). It is interpolated as an identifier, so it is rejected rather than "
       "escaped."},
      {key_only_model(D::Sqlite), ValueMap{{"id", Value(1)}}, std::string("a b"),
       "query build error: tenant guard column for model K is not a valid SQL identifier of at most 63 bytes (got 3 "
       "bytes"},
      {typed_model(D::Sqlite, PgTypeMode::AnyCompat), ValueMap{{"deleted_at", Value("x")}, {"title", Value("t")}},
       std::nullopt, "query build error: column 'deleted_at' is not writable (primary key, auto-managed, or soft-delete)"},
      {typed_model(D::Sqlite, PgTypeMode::AnyCompat), ValueMap{{"created_at", Value("x")}, {"title", Value("t")}},
       std::nullopt, "query build error: column 'created_at' is not writable"},
      {key_only_model(D::Sqlite), ValueMap{{"secret_col", Value(1)}}, std::nullopt,
       "query build error: unknown column in upsert fields (" + fp + ")"},
      // A single-tenant model has no tenant column to accept.
      {key_only_model(D::Sqlite), ValueMap{{"tenant_id", Value("a")}}, std::nullopt,
       "query build error: unknown column in upsert fields (" + identifier_fingerprint("tenant_id") + ")"},
      // Required even when the row already exists.
      {typed_model(D::Sqlite, PgTypeMode::AnyCompat), ValueMap{{"id", Value(1)}}, std::nullopt,
       "query build error: missing required field: title"},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> guard;
    if (c.guard) guard = *c.guard;
    auto built = express::build_upsert_sql(c.model, c.record, guard, std::nullopt);
    ASSERT_FALSE(built) << built->statement.sql;
    EXPECT_EQ(built.error().to_string().rfind(c.error, 0), 0u) << built.error().to_string();
    EXPECT_EQ(built.error().to_string().find("secret_col"), std::string::npos);
  }
}

TEST(UpsertBuilder, ConflictClauseChecksNamesInOrder) {
  struct Case {
    std::string table, pk;
    std::vector<std::string> columns;
    std::optional<std::string> guard;
    const char* label;
  };
  const Case cases[] = {
      {"bad table", "bad pk", {"bad col"}, std::string("bad guard"), "table"},
      {"t", "bad pk", {"bad col"}, std::string("bad guard"), "pk"},
      {"t", "id", {"ok", "bad col"}, std::string("bad guard"), "update_columns"},
      {"t", "id", {"ok"}, std::string("t.x = t.x OR 1"), "tenant_column"},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> guard;
    if (c.guard) guard = *c.guard;
    auto clause = express::build_conflict_clause(D::Postgres, c.table, c.pk, c.columns, guard);
    ASSERT_FALSE(clause) << *clause;
    EXPECT_EQ(clause.error().kind(), ZantoriaError::Kind::InvalidIdentifier);
    EXPECT_EQ(clause.error().to_string(),
              std::string("invalid SQL identifier: upsert conflict clause argument `") + c.label +
                  "` is not usable as a SQL identifier: invalid SQL identifier: SQL identifier contains invalid "
                  "characters (must match [a-zA-Z_][a-zA-Z0-9_]*)");
  }
}

TEST(UpsertBuilder, GuardMergeAgreement) {
  const auto multi = users_model(D::Sqlite);
  const auto single = key_only_model(D::Sqlite);
  auto agreed = express::check_upsert_guard(multi, "tenant_id");
  ASSERT_TRUE(agreed);
  EXPECT_EQ(*agreed, std::optional<std::string>("tenant_id"));
  auto none = express::check_upsert_guard(single, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  struct Case {
    const ModelDefinition* model;
    std::optional<std::string_view> merged;
    const char* error;
  };
  const Case cases[] = {
      {&multi, "org_id",
       "query build error: upsert guard/merge disagreement on model User: the row carries the tenant under org_id, "
       "but the conflict guard names tenant_id \u2014 the ON CONFLICT clause would guard a column the INSERT does not "
       "authoritatively carry"},
      {&multi, std::nullopt,
       "query build error: upsert guard/merge disagreement on model User: the conflict guard names tenant_id but "
       "nothing was merged under it \u2014 the ON CONFLICT clause would guard a column the INSERT does not carry at "
       "all"},
      {&single, "tenant_id",
       "query build error: upsert guard/merge disagreement on model K: the row carries a tenant under tenant_id but "
       "there is NO conflict guard \u2014 a same-primary-key upsert from another tenant would overwrite this row"},
  };
  for (const Case& c : cases) {
    auto r = express::check_upsert_guard(*c.model, c.merged);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
  }
}

class SqliteUpsert : public testing::SqliteExpressTest {
 protected:
  void SetUp() override {
    SqliteExpressTest::SetUp();
    ASSERT_TRUE(ex_);
    sink_ = std::make_shared<testing::RecordingSink>();
    ex_->set_event_sink(sink_);
  }

  std::shared_ptr<testing::RecordingSink> sink_;
};

TEST_F(SqliteUpsert, SoftDeletedRowIsWrittenAndStaysDeleted) {
  auto m = ModelDefinition::create("Doc", "docs").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("title", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  add(std::move(m).soft_delete());
  ASSERT_TRUE(run(ex_->upsert("Doc", ValueMap{{"id", Value(1)}, {"title", Value("a")}})));
  rows("UPDATE docs SET deleted_at = '2020-01-01T00:00:00+00:00'");
  auto again = run(ex_->upsert("Doc", ValueMap{{"id", Value(1)}, {"title", Value("b")}}));
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*again->get("title"), Value("b"));
  EXPECT_EQ(*again->get("deleted_at"), Value("2020-01-01T00:00:00+00:00"));

  // The write event of each call, keyed by the record's id.
  io_.run();
  io_.restart();
  const auto events = sink_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].event_type, "zantoria.Doc.upsert");
  EXPECT_EQ(events[1].payload,
            Value(ValueMap{{"model", Value("Doc")}, {"operation", Value("upsert")}, {"record_id", Value("1")}}));
}

TEST_F(SqliteUpsert, TextKeyIsNeverGeneratedAndRefusedRecordsWriteNothing) {
  auto m = ModelDefinition::create("Tag", "tags").value();
  m = std::move(m).field("code", FieldType::text(), FieldOptions().primary_key()).value();
  m = std::move(m).field("label", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  add(std::move(m));
  // A row whose rowid the last-insert-id query would name.
  ASSERT_TRUE(run(ex_->upsert("Tag", ValueMap{{"code", Value("a")}, {"label", Value("first")}})));
  auto keyless = run(ex_->upsert("Tag", ValueMap{{"label", Value("second")}}));
  ASSERT_FALSE(keyless) << keyless->begin()->second.to_text();
  EXPECT_EQ(keyless.error().to_string(), "not found: failed to read back upserted record with pk=<missing>");

  auto unknown = run(ex_->upsert("Tag", ValueMap{{"code", Value("b")}, {"password_hash", Value("x")}}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string().find("password_hash"), std::string::npos) << unknown.error().to_string();
  EXPECT_EQ(rows("SELECT code FROM tags").size(), 1u);  // neither the keyless row nor "b"
}

TEST_F(SqliteUpsert, TenantIsRequiredAndMergedOverTheCallersValue) {
  add(users_model(D::Sqlite));
  for (const char* blank : {"", "  \t"}) {
    auto refused = run(ex_->upsert("User", ValueMap{{"id", Value(1)}, {"name", Value("n")}}, {.tenant_id = blank}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "tenant required: model User is multi-tenant but no tenant_id was provided");
  }
  auto made = run(ex_->upsert("User", ValueMap{{"id", Value(1)}, {"name", Value("n")}, {"tenant_id", Value("forged")}},
                              {.tenant_id = " a "}));
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(*made->get("tenant_id"), Value(" a "));  // stored as given, untrimmed
  EXPECT_EQ(rows("SELECT tenant_id FROM users")[0].begin()->second, Value(" a "));
}

TEST(UpsertCache, ReadsAfterAnUpsertSeeTheWrite) {
  boost::asio::io_context io;
  auto ex = testing::connect_cached_express(io, "sqlite::memory:");
  ASSERT_TRUE(ex);
  ASSERT_TRUE(testing::run_on(io, ex->register_model(users_model(D::Sqlite))));
  auto name_read = [&] {
    auto r = testing::run_on(io, ex->read("User", Value(1), {.tenant_id = "a"}));
    EXPECT_TRUE(r && *r) << (r ? "no row" : r.error().to_string());
    return r && *r ? *(*r)->get("name") : Value();
  };
  ASSERT_TRUE(
      testing::run_on(io, ex->upsert("User", ValueMap{{"id", Value(1)}, {"name", Value("old")}}, {.tenant_id = "a"})));
  EXPECT_EQ(name_read(), Value("old"));  // now cached
  ASSERT_GT(ex->handle()->query_cache()->size(), 0u);
  ASSERT_TRUE(
      testing::run_on(io, ex->upsert("User", ValueMap{{"id", Value(1)}, {"name", Value("new")}}, {.tenant_id = "a"})));
  EXPECT_EQ(name_read(), Value("new"));
  testing::close_express(io, *ex);
}

}  // namespace
}  // namespace quorvel::zantoria
