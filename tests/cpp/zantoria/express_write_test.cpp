// Delete, restore and update by key through the express object: the
// statements as they are sent per dialect, and the operations on SQLite
// (row states, tenant confinement, refusals, events, cache invalidation).
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "connection_test_util.hpp"
#include "express_test_util.hpp"
#include "zantoria/express/delete.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/express/tenant_scope.hpp"
#include "zantoria/express/update.hpp"
#include "zantoria/express/write_statements.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using DC = DataClassification;
using testing::RecordingSink;

// User on users: id (Integer key), org (tenant), name, age, deleted_at
// (soft delete), automatic timestamps; multi-tenant on org.
ModelDefinition tenant_users(DatabaseDialect dialect, bool soft_delete = true) {
  // The dialect is set directly on the finished model, so statements for each dialect can be built
  // without a server. With soft_delete false there is no deleted_at column, and a delete removes
  // the row. age is nullable, which lets the fixtures insert rows without it.
  auto m = ModelDefinition::create("User", "users").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("org", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("age", FieldType::integer(), FieldOptions().nullable().classification(DC::Public)).value();
  if (soft_delete) m = std::move(m).soft_delete();
  m = std::move(std::move(m).auto_timestamps()).multi_tenant_on("org").value();
  m.dialect = dialect;
  return m;
}

// The model of the update example: id (Uuid key), name, age, tenant_id.
ModelDefinition uuid_users(PgTypeMode mode) {
  // multi_tenant() takes no column name; the expected statements show tenant_id as the tenant
  // column. The mode decides whether the key placeholder gets a UUID cast.
  auto m = ModelDefinition::create("User", "users").value();
  m = std::move(m).field("id", FieldType::uuid(), FieldOptions().primary_key()).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("age", FieldType::integer(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("tenant_id", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).multi_tenant().auto_timestamps();
  m.dialect = DatabaseDialect::Postgres;
  m.pg_type_mode_setting = mode;
  return m;
}

// Checks the length only, not the format. "2026-01-01T00:00:00" has 19 characters, so 20 asks for
// at least a zone or a fraction after the seconds. Markers such as 'before' or 'c' are too short
// to pass.
bool is_time_text(const Value& v) { return v.as_string() != nullptr && v.as_string()->view().size() >= 20; }

// Compares the full text, since the order of the conditions fixes the order of the bound values.
// PostgreSQL numbers its placeholders and casts the times; the other two use a bare question mark.
TEST(ExpressWriteStatements, DeleteAndRestoreAsSentPerDialect) {
  struct Case {
    DatabaseDialect dialect;
    bool soft_delete;
    bool restore;
    std::string text;
  };
  // Delete sets the time and asks for IS NULL, while restore sets NULL and asks for IS NOT NULL.
  // That condition is what makes a repeated call match nothing. The last case has no soft-delete
  // column and becomes a real DELETE.
  const Case cases[] = {
      {DatabaseDialect::Postgres, true, false,
       "UPDATE \"users\" SET \"deleted_at\" = $1::TIMESTAMPTZ, \"updated_at\" = $2::TIMESTAMPTZ WHERE \"id\" = $3 AND "
       "\"deleted_at\" IS NULL AND \"org\" = $4"},
      {DatabaseDialect::MySql, true, false,
       "UPDATE `users` SET `deleted_at` = ?, `updated_at` = ? WHERE `id` = ? AND `deleted_at` IS NULL AND `org` = ?"},
      {DatabaseDialect::Sqlite, true, true,
       "UPDATE \"users\" SET \"deleted_at\" = NULL, \"updated_at\" = ? WHERE \"id\" = ? AND \"deleted_at\" IS NOT "
       "NULL AND \"org\" = ?"},
      {DatabaseDialect::Postgres, false, false, "DELETE FROM \"users\" WHERE \"id\" = $1 AND \"org\" = $2"},
  };
  for (const auto& c : cases) {
    auto st = express::keyed_change_statement(tenant_users(c.dialect, c.soft_delete), Value(std::int64_t{42}),
                                              std::string("acme"), c.restore);
    ASSERT_TRUE(st) << st.error().to_string();
    EXPECT_EQ(st->sql, c.text);
    // Hints are matched to parameters by position, so the two lists must have the same length.
    ASSERT_EQ(st->params.size(), st->hints.size());
    const std::size_t n = st->params.size();
    // Key and tenant are bound last in every form. A soft delete has n = 4, with the key at 2 and
    // the tenant at 3; a restore has n = 3; the plain DELETE has n = 2, so the loop over the times
    // does not run at all.
    EXPECT_EQ(st->params[n - 2], Value(std::int64_t{42})) << c.text;
    EXPECT_EQ(st->params[n - 1], Value("acme")) << c.text;
    for (std::size_t i = 0; i + 2 < n; ++i) EXPECT_TRUE(is_time_text(st->params[i])) << c.text;
  }
  // Restore needs a soft-delete column, before any name is looked at.
  auto plain = tenant_users(DatabaseDialect::Sqlite, false);
  // The model now has two faults, no soft-delete column and an invalid table name. The error text
  // shows which check comes first.
  plain.table = "bad table";
  auto refused = express::keyed_change_statement(plain, Value(std::int64_t{1}), std::string("acme"), true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "query build error: restore requires a soft-delete column; model has none");
  // Every name is checked: table, and the tenant column.
  auto bad_delete = express::keyed_change_statement(plain, Value(std::int64_t{1}), std::string("acme"), false);
  // The same model with restore off passes the soft-delete check, so now the table name is what
  // gets refused.
  ASSERT_FALSE(bad_delete);
  EXPECT_EQ(bad_delete.error().kind(), ZantoriaError::Kind::InvalidIdentifier);
  auto bad_tenant = tenant_users(DatabaseDialect::Sqlite);
  // Written straight into the member after the model was built, so the statement builder has to
  // check the name itself.
  bad_tenant.tenant_column = "org; DROP TABLE users";
  auto refused_tenant = express::keyed_change_statement(bad_tenant, Value(std::int64_t{1}), std::string("a"), false);
  ASSERT_FALSE(refused_tenant);
  EXPECT_EQ(refused_tenant.error().kind(), ZantoriaError::Kind::InvalidIdentifier);
}

// Checks text, parameters and hints of one planned update together, because each placeholder
// number relies on the order of the other two.
TEST(ExpressWriteStatements, UpdateByKeyAsSent) {
  // Installed before the plan is made; otherwise the log record about the dropped tenant column
  // would be missed.
  auto sink = common::log::CaptureSink::install();
  const Value id("0b6f6a8e-2f7e-4d6a-9a43-3f0c7c1b9e11");
  // The patch is written as name, tenant_id, age, but the statement sets age before name, and
  // tenant_id not at all. The expected order does not follow the order of writing.
  const ValueMap patch{{"name", Value("Ann")}, {"tenant_id", Value("other")}, {"age", Value(31)}};
  auto planned = express::keyed_update(uuid_users(PgTypeMode::Native), id, patch, std::string("acme"), {});
  ASSERT_TRUE(planned) << planned.error().to_string();
  const express::UpdateStatement* native = &planned->statement;
  EXPECT_EQ(planned->changed.names, (std::vector<std::string>{"age", "name"}));
  // Both changed fields are Public, so they are named and none is merely counted.
  EXPECT_EQ(planned->changed.classified_count, 0u);
  EXPECT_EQ(native->sql,
            "UPDATE \"users\" SET \"age\" = $1, \"name\" = $2, \"updated_at\" = $3::TIMESTAMPTZ WHERE \"id\" = "
            "$4::UUID AND \"tenant_id\" = $5");
  // In order: age, name, the update time, the key, the tenant. The time was not in the patch; the
  // automatic timestamps add it.
  ASSERT_EQ(native->params.size(), 5u);
  EXPECT_EQ(native->params[0], Value(31));
  EXPECT_EQ(native->params[1], Value("Ann"));
  EXPECT_TRUE(is_time_text(native->params[2]));
  EXPECT_EQ(native->params[3], id);
  EXPECT_EQ(native->params[4], Value("acme"));
  EXPECT_EQ(native->hints[0], CastHint::Int8);
  EXPECT_EQ(native->hints[1], CastHint::Text);
  // The key carries no hint in native mode; its type comes from the ::UUID cast in the statement
  // text.
  EXPECT_EQ(native->hints[3], std::nullopt);
  const auto stripped = sink->find(express::kStrippedTenantKey);
  // Exactly one record, at debug level: dropping the tenant column is reported but does not fail
  // the update. The check stands before the second plan, which uses the same patch.
  ASSERT_EQ(stripped.size(), 1u);
  EXPECT_EQ(stripped[0].level, common::log::Level::Debug);

  // The only difference in this mode is the key, sent as a plain $4 without the UUID cast. The
  // time cast stays.
  auto compat = express::keyed_update(uuid_users(PgTypeMode::AnyCompat), id, patch, std::string("acme"), {});
  ASSERT_TRUE(compat);
  EXPECT_EQ(compat->statement.sql,
            "UPDATE \"users\" SET \"age\" = $1, \"name\" = $2, \"updated_at\" = $3::TIMESTAMPTZ WHERE \"id\" = $4 AND "
            "\"tenant_id\" = $5");
}

// A soft-deleted row is never matched, so an update reported as not found
// has written nothing.
TEST(ExpressWriteStatements, KeyedUpdateMatchesOnlyALiveRow) {
  struct Case {
    DatabaseDialect dialect;
    bool soft_delete;
    std::string where;
  };
  // The tail of the statement is enough here. PostgreSQL starts at $3 because name and the update
  // time take $1 and $2. Unlike the delete statement, the tenant condition comes before the
  // soft-delete one.
  const Case cases[] = {
      {DatabaseDialect::Postgres, true, " WHERE \"id\" = $3 AND \"org\" = $4 AND \"deleted_at\" IS NULL"},
      {DatabaseDialect::MySql, true, " WHERE `id` = ? AND `org` = ? AND `deleted_at` IS NULL"},
      {DatabaseDialect::Sqlite, true, " WHERE \"id\" = ? AND \"org\" = ? AND \"deleted_at\" IS NULL"},
      {DatabaseDialect::Sqlite, false, " WHERE \"id\" = ? AND \"org\" = ?"},
  };
  for (const auto& c : cases) {
    auto planned = express::keyed_update(tenant_users(c.dialect, c.soft_delete), Value(std::int64_t{42}),
                                         ValueMap{{"name", Value("Ann")}}, std::string("acme"), {});
    ASSERT_TRUE(planned) << planned.error().to_string();
    const std::string& sql = planned->statement.sql;
    // Stops the test on a shorter statement; the subtraction below would wrap and substr would
    // throw.
    ASSERT_GE(sql.size(), c.where.size()) << sql;
    EXPECT_EQ(sql.substr(sql.size() - c.where.size()), c.where) << sql;
    // The soft-delete condition binds nothing: key and tenant stay last.
    const auto& params = planned->statement.params;
    // name, update time, key, tenant: four values with or without the soft-delete column.
    ASSERT_EQ(params.size(), 4u);
    EXPECT_EQ(params[2], Value(std::int64_t{42}));
    EXPECT_EQ(params[3], Value("acme"));
  }
}

// The second argument is the column that confines the WHERE clause; the model decides which column
// is stripped from the SET list. The two must name the same column or both be absent, and the
// agreed column is returned.
TEST(ExpressWriteStatements, StripColumnAgreesWithTheGuard) {
  auto multi = tenant_users(DatabaseDialect::Sqlite);
  auto single = testing::user_model();
  auto ok = express::apply_tenant_predicate(multi, std::string("org"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, std::optional<std::string>("org"));
  auto none = express::apply_tenant_predicate(single, std::nullopt);
  ASSERT_TRUE(none);
  // The call succeeds and the optional inside is empty: a model without a tenant has nothing to
  // strip.
  EXPECT_FALSE(*none);
  // The three ways to disagree, in the order of the texts below: two different columns, a strip
  // without a WHERE condition, and a condition without a strip. The loop pairs them by index, so
  // keep both arrays in step.
  const std::pair<const ModelDefinition*, std::optional<std::string>> refused[] = {
      {&multi, std::string("team")}, {&multi, std::nullopt}, {&single, std::string("org")}};
  const std::string texts[] = {
      "query build error: update predicate/strip disagreement on model User: the WHERE clause confines this "
      "statement to \"team\" but the SET-list strip protects \"org\" \u2014 the patch could re-assign \"team\", "
      "moving the written rows out of the scope that selected them",
      "query build error: update predicate/strip disagreement on model User: the SET-list strip protects \"org\" but "
      "NO tenant conjunct confines the statement \u2014 the patch would apply to every row in the table, not only "
      "the caller's",
      "query build error: update predicate/strip disagreement on model User: the WHERE clause confines this "
      "statement to \"org\" but NOTHING is stripped from the SET list \u2014 a caller-supplied patch could re-assign "
      "\"org\" and hand the row to another tenant"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto r = express::apply_tenant_predicate(*refused[i].first, refused[i].second);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), texts[i]);
  }
}

// The summary is what update events carry, so a field name appears in it only when the field may
// be shown; the rest are reduced to a number.
TEST(ExpressWriteStatements, ChangedFieldSummaryAndHintedBinding) {
  auto m = ModelDefinition::create("Person", "people").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("nick", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("email", FieldType::text(), FieldOptions().classification(DC::PII)).value();
  m = std::move(m).field("note", FieldType::text()).value();  // no classification: not Public
  auto summary = express::summarize_changed_fields(m, {"email", "ghost", "nick"});
  EXPECT_EQ(summary.names, std::vector<std::string>{"nick"});
  // email is PII and ghost is not a field of the model. Both are counted without being named, so
  // an unknown name cannot slip through in clear.
  EXPECT_EQ(summary.classified_count, 2u);
  auto unclassified = express::summarize_changed_fields(m, {"id", "note"});
  // Neither id nor note declares a classification, yet the primary key is named while note is only
  // counted.
  EXPECT_EQ(unclassified.names, std::vector<std::string>{"id"});
  EXPECT_EQ(unclassified.classified_count, 1u);
  // A deployment override decides over the declared level.
  m.fields[2].effective_classification = DC::Public;
  EXPECT_EQ(express::summarize_changed_fields(m, {"email"}).names, std::vector<std::string>{"email"});

  SqlArguments args(DatabaseDialect::Postgres);
  // Two hints for three values. The first turns 2.5 into the integer 2, the second gives the null
  // a Bool type, and the third value has no hint and is bound unchanged as 2.5.
  express::bind_values_with_hints(args, {Value(2.5), Value(), Value(2.5)}, {CastHint::Int8, CastHint::Bool});
  ASSERT_EQ(args.params().size(), 3u);
  EXPECT_EQ(args.params()[0], SqlParam(std::int64_t{2}));
  EXPECT_EQ(args.params()[1], SqlParam(NullParam{common::sql::ParamType::Bool}));
  EXPECT_EQ(args.params()[2], SqlParam(2.5));  // no hint past the list
}

// The SQLite express fixture with the query cache on and the events
// recorded.
class SqliteWrites : public testing::SqliteExpressTest {
 protected:
  // Replaces the base set-up without calling it, because the cache has to be switched on before
  // connecting and the sink handed over when the handle is wrapped.
  void SetUp() override {
    ZantoriaConfig config = ZantoriaExpress::config_for("sqlite::memory:", true);
    config.test_mode = true;
    config.enable_query_cache = true;
    auto db = testing::run_on(io_, Zantoria::connect(std::move(config)));
    ASSERT_TRUE(db) << db.error().to_string();
    // sink_ is created by its member initializer, so it already exists here; the tests read the
    // recorded events from it.
    ex_ = ZantoriaExpress::wrap(std::move(*db), sink_);
  }
  // As a NULL column and a missing row both give a null value, tests that care about the row
  // itself use COUNT(*) instead.
  Value cell(std::string sql) {
    auto r = rows(std::move(sql));
    return r.empty() ? Value() : r[0].begin()->second;
  }
  // Runs io_ for 30 ms so that events still waiting to be published arrive first. The list is
  // never cleared, so an expected size is the total since the start of the test.
  std::vector<core::DomainEvent> events() {
    io_.run_for(std::chrono::milliseconds(30));
    return sink_->events();
  }
  void exec(std::string sql) { rows(std::move(sql)); }

  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

// Drives one row through delete, repeated delete, restore and repeated restore, then checks that
// the events match the real changes only.
TEST_F(SqliteWrites, SoftDeleteAndRestoreCycle) {
  add(tenant_users(DatabaseDialect::Sqlite));
  // 'before' is a marker: any rewrite of updated_at shows as a different value.
  exec("INSERT INTO users (id, org, name, created_at, updated_at) VALUES (42, 'acme', 'ann', 'c', 'before')");
  auto first = run(ex_->delete_("User", Value(std::int64_t{42}), {.tenant_id = "acme"}));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(*first);
  // Kept for the comparison after the second delete.
  const Value stamped = cell("SELECT deleted_at FROM users WHERE id = 42");
  ASSERT_TRUE(is_time_text(stamped));
  // A soft delete counts as a change of the row, so the update time moves along with deleted_at.
  EXPECT_NE(cell("SELECT updated_at FROM users WHERE id = 42"), Value("before"));

  // A second delete matches nothing and leaves deleted_at as it was.
  auto second = run(ex_->delete_("User", Value("42"), {.tenant_id = "acme"}));
  ASSERT_TRUE(second);
  // The key was given as the text "42" this time, which an Integer key accepts as long as it
  // parses; the result is false because the row is already deleted.
  EXPECT_FALSE(*second);
  EXPECT_EQ(cell("SELECT deleted_at FROM users WHERE id = 42"), stamped);

  auto restored = run(ex_->restore("User", Value(std::int64_t{42}), {.tenant_id = "acme"}));
  ASSERT_TRUE(restored) << restored.error().to_string();
  EXPECT_TRUE(*restored);
  EXPECT_TRUE(cell("SELECT deleted_at FROM users WHERE id = 42").is_null());
  // The row is live again, so there is nothing to restore. The next call uses key 7, which never
  // existed, and gets the same answer: false, not an error.
  auto again = run(ex_->restore("User", Value(std::int64_t{42}), {.tenant_id = "acme"}));
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  auto never = run(ex_->restore("User", Value(std::int64_t{7}), {.tenant_id = "acme"}));
  ASSERT_TRUE(never);
  EXPECT_FALSE(*never);

  // One event per change, none for the calls that changed nothing.
  auto evs = events();
  // Five calls, two changes: the first delete and the first restore.
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0].event_type, "zantoria.User.delete");
  EXPECT_EQ(evs[1].event_type, "zantoria.User.restore");
  const ValueMap& payload = *evs[1].payload.as_object();
  EXPECT_EQ(payload.size(), 3u);
  EXPECT_EQ(*payload.get("operation"), Value("restore"));
  // The key was passed as an integer but the event carries it as text, so a consumer sees one form
  // for each key type.
  EXPECT_EQ(*payload.get("record_id"), Value("42"));
}

// Without a soft-delete column a delete really removes the row. Later parts go through the
// refusals, each of which must leave beta's row in place.
TEST_F(SqliteWrites, HardDeleteTenantsAndRefusals) {
  add(tenant_users(DatabaseDialect::Sqlite, false));
  exec("INSERT INTO users (id, org, name, created_at, updated_at) VALUES (1, 'acme', 'a', 'c', 'u'), "
       "(2, 'beta', 'b', 'c', 'u')");
  // Another tenant's key: false, and the row stays.
  auto other = run(ex_->delete_("User", Value(std::int64_t{2}), {.tenant_id = "acme"}));
  ASSERT_TRUE(other);
  // False is also the answer for a key that does not exist, so the caller does not learn that
  // another tenant owns this one.
  EXPECT_FALSE(*other);
  EXPECT_EQ(cell("SELECT COUNT(*) FROM users WHERE id = 2"), Value(std::int64_t{1}));
  auto own = run(ex_->delete_("User", Value(std::int64_t{1}), {.tenant_id = "acme"}));
  ASSERT_TRUE(own);
  EXPECT_TRUE(*own);
  // One row left out of two, which is beta's.
  EXPECT_EQ(cell("SELECT COUNT(*) FROM users"), Value(std::int64_t{1}));
  auto twice = run(ex_->delete_("User", Value(std::int64_t{1}), {.tenant_id = "acme"}));
  ASSERT_TRUE(twice);
  EXPECT_FALSE(*twice);

  const std::string tenant_required = "tenant required: model User is multi-tenant but no tenant_id was provided";
  // A missing tenant is an error, not false: without it the statement would have no tenant
  // condition for a multi-tenant model.
  auto none = run(ex_->delete_("User", Value(std::int64_t{2})));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), tenant_required);
  // A tenant made only of white space counts as missing. The second value is the ideographic
  // space, so the check has to know Unicode blanks and not just ASCII ones.
  for (const char* blank_tenant : {" \t ", "\u3000"}) {
    auto blank = run(ex_->delete_("User", Value(std::int64_t{2}), {.tenant_id = blank_tenant}));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().to_string(), tenant_required);
  }
  // A text key must parse as a whole; "4 2" is refused and not cut down to 4.
  auto bad_key = run(ex_->delete_("User", Value("4 2"), {.tenant_id = "beta"}));
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().to_string(),
            "query build error: primary key 'id' expects Integer but received string '4 2' which cannot be parsed as "
            "i64 (model: 'User')");
  // Restore without a soft-delete column fails whatever the key.
  for (const Value& key : {Value(std::int64_t{2}), Value(std::int64_t{999})}) {
    auto r = run(ex_->restore("User", key, {.tenant_id = "beta"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "query build error: restore requires a soft-delete column; model has none");
  }
  // No tenant is given here either, but the unknown model is reported first; whether a tenant is
  // needed can only be known from a registered model.
  auto missing = run(ex_->delete_("Nope", Value(std::int64_t{1})));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "not found: model not registered: Nope");
  // None of the refused calls touched beta's row, and the single event below belongs to acme's one
  // successful delete.
  EXPECT_EQ(cell("SELECT COUNT(*) FROM users"), Value(std::int64_t{1}));
  EXPECT_EQ(events().size(), 1u);
}

// The model has no tenant column to compare with, so the tenant given must neither cause an error
// nor keep the row from matching.
TEST_F(SqliteWrites, SingleTenantModelIgnoresTheTenant) {
  auto m = testing::user_model();
  m = std::move(m).auto_timestamps();
  add(std::move(m));
  exec("INSERT INTO users (id, name, score, created_at, updated_at) VALUES (5, 'e', 1.0, 'c', 'u')");
  auto r = run(ex_->delete_("User", Value(std::int64_t{5}), {.tenant_id = "anyone"}));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(*r);
  EXPECT_EQ(cell("SELECT COUNT(*) FROM users"), Value(std::int64_t{0}));
}

// Each write must drop what earlier reads left in the cache. A plain UPDATE behind the cache makes
// it visible whether an answer came from the cache or from the table.
TEST_F(SqliteWrites, ACachedReadIsGoneAfterADelete) {
  add(tenant_users(DatabaseDialect::Sqlite));
  exec("INSERT INTO users (id, org, name, created_at, updated_at) VALUES (1, 'acme', 'a', 'c', 'u')");
  auto cached = run(ex_->read("User", Value(std::int64_t{1}), {.tenant_id = "acme"}));
  ASSERT_TRUE(cached && *cached) << (cached ? "no row" : cached.error().to_string());
  // The first read has filled one entry; the steps below rely on it.
  EXPECT_EQ(ex_->handle()->query_cache()->size(), 1u);
  // Changed behind the express object's back: the cache still answers.
  exec("UPDATE users SET name = 'behind' WHERE id = 1");
  auto stale = run(ex_->read("User", Value(std::int64_t{1}), {.tenant_id = "acme"}));
  ASSERT_TRUE(stale && *stale);
  // The table already says 'behind'. Seeing 'a' proves that the cache is in use, without which the
  // later checks would pass for no reason.
  EXPECT_EQ(*(*stale)->get("name"), Value("a"));

  // The patch sets age only, so the name in the result cannot come from the patch.
  auto updated = run(ex_->update("User", Value(std::int64_t{1}), ValueMap{{"age", Value(5)}}, {.tenant_id = "acme"}));
  ASSERT_TRUE(updated) << updated.error().to_string();
  EXPECT_EQ(*updated->get("name"), Value("behind"));  // read back from the table, not the cache
  // The update has just read the live row back. If the delete left a cached copy of it, the next
  // read would still find the row.
  ASSERT_TRUE(run(ex_->delete_("User", Value(std::int64_t{1}), {.tenant_id = "acme"})).value());
  auto gone = run(ex_->read("User", Value(std::int64_t{1}), {.tenant_id = "acme"}));
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  // The same key with deleted rows included: the row is still in the table, with its deletion time
  // set.
  auto shown = run(ex_->read("User", Value(std::int64_t{1}), {.tenant_id = "acme", .include_deleted = true}));
  ASSERT_TRUE(shown && *shown);
  EXPECT_TRUE(is_time_text(*(*shown)->get("deleted_at")));
  ASSERT_TRUE(run(ex_->restore("User", Value(std::int64_t{1}), {.tenant_id = "acme"})).value());
  // The earlier read found nothing; after the restore that answer must not be served again.
  auto back = run(ex_->read("User", Value(std::int64_t{1}), {.tenant_id = "acme"}));
  ASSERT_TRUE(back && *back);
  EXPECT_TRUE((*back)->get("deleted_at")->is_null());
}

// A call that matched no row has changed nothing, so throwing cached entries away would only cost
// later reads.
TEST_F(SqliteWrites, OnlyAChangeInvalidatesTheCache) {
  add(tenant_users(DatabaseDialect::Sqlite));
  exec("INSERT INTO users (id, org, name, created_at, updated_at) VALUES (1, 'acme', 'a', 'c', 'u')");
  auto& cache = ex_->handle()->query_cache();
  ASSERT_TRUE(cache);
  // The handle's own key goes into the hand-made entry below, so that it belongs to this database
  // and a write through ex_ can reach it.
  const std::string ns = ex_->handle()->cache_key();
  cache->set({ns, "User", "read", "1", std::string("acme")}, Value(ValueMap{{"id", Value(std::int64_t{1})}}));
  // Key 9 does not exist. The cached entry has the same model and tenant, and still must survive.
  auto nothing = run(ex_->delete_("User", Value(std::int64_t{9}), {.tenant_id = "acme"}));
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  EXPECT_EQ(cache->size(), 1u);
  auto deleted = run(ex_->delete_("User", Value(std::int64_t{1}), {.tenant_id = "acme"}));
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(*deleted);
  // Now a row has changed, so the entry is gone.
  EXPECT_EQ(cache->size(), 0u);
}

// Covers the whole path of an update: the stripped tenant column, the write, the read-back, the
// event, and the three ways to match no row.
TEST_F(SqliteWrites, UpdateWritesThePatchAndReadsBack) {
  add(tenant_users(DatabaseDialect::Sqlite));
  // Row 2 belongs to beta and serves as the foreign row later on.
  exec("INSERT INTO users (id, org, name, age, created_at, updated_at) VALUES "
       "(1, 'acme', 'a', 30, 'c', 'before'), (2, 'beta', 'b', 40, 'c', 'before')");
  auto sink = common::log::CaptureSink::install();
  auto r =
      run(ex_->update("User", Value("1"), ValueMap{{"org", Value("beta")}, {"name", Value("Ann")}, {"age", Value(31)}},
                      {.tenant_id = "acme"}));
  // The key is the text "1", and the patch asks to move the row to beta while changing name and
  // age.
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r->get("name"), Value("Ann"));
  EXPECT_EQ(*r->get("age"), Value(std::int64_t{31}));
  EXPECT_EQ(*r->get("org"), Value("acme"));  // the tenant column is never re-assigned
  EXPECT_NE(*r->get("updated_at"), Value("before"));
  // Checked in the table as well, since the returned row alone would not show what was stored.
  EXPECT_EQ(cell("SELECT org FROM users WHERE id = 1"), Value("acme"));
  const auto stripped = sink->find(express::kStrippedTenantKey);
  ASSERT_EQ(stripped.size(), 1u);
  // The record must say which column was dropped. All its fields are searched, so their order does
  // not matter.
  bool column = false;
  for (const auto& f : stripped[0].fields) column |= f.key == "column" && f.value == "org";
  EXPECT_TRUE(column);

  auto evs = events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].event_type, "zantoria.User.update");
  const ValueMap& payload = *evs[0].payload.as_object();
  // The event lists field names, not values. org is absent because it was stripped, and updated_at
  // because the caller did not set it.
  EXPECT_EQ(*payload.get("fields_changed"), Value(core::Array{Value("age"), Value("name")}));
  EXPECT_EQ(*payload.get("classified_fields_changed_count"), Value(std::int64_t{0}));
  EXPECT_EQ(*payload.get("record_id"), Value("1"));

  // Another tenant's key: NotFound, and no column of that row changes.
  const auto before = rows("SELECT * FROM users WHERE id = 2");
  auto other = run(ex_->update("User", Value(std::int64_t{2}), ValueMap{{"name", Value("x")}}, {.tenant_id = "acme"}));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().to_string(), "not found: record not found after update in model User");
  EXPECT_EQ(rows("SELECT * FROM users WHERE id = 2"), before);
  // A missing key ends in the same kind of error as a foreign one.
  auto missing =
      run(ex_->update("User", Value(std::int64_t{77}), ValueMap{{"name", Value("x")}}, {.tenant_id = "acme"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ZantoriaError::Kind::NotFound);

  // A soft-deleted row is not found, and not written either.
  exec("UPDATE users SET deleted_at = '2026-01-01T00:00:00+00:00' WHERE id = 1");
  // Again a copy of the whole row, to show that the failed update leaves even the time columns
  // alone.
  const auto soft_deleted = rows("SELECT * FROM users WHERE id = 1");
  auto deleted =
      run(ex_->update("User", Value(std::int64_t{1}), ValueMap{{"name", Value("z")}}, {.tenant_id = "acme"}));
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().to_string(), "not found: record not found after update in model User");
  EXPECT_EQ(rows("SELECT * FROM users WHERE id = 1"), soft_deleted);
  EXPECT_EQ(events().size(), 1u);  // failed updates publish nothing
}

// Each refusal must come before any write; the checks after the loop confirm that the row and the
// event list are unchanged.
TEST_F(SqliteWrites, UpdateRefusals) {
  add(tenant_users(DatabaseDialect::Sqlite));
  exec("INSERT INTO users (id, org, name, created_at, updated_at) VALUES (1, 'acme', 'a', 'c', 'u')");
  auto sink = common::log::CaptureSink::install();
  struct Case {
    ValueMap patch;
    std::string text;
  };
  // A patch holding only org becomes empty after stripping and gets its own message, distinct from
  // a patch that was empty from the start. The key and deleted_at are refused by name, while an
  // unknown column is described by its length, 4 for "nope", and a tag instead of its text.
  const Case cases[] = {
      {ValueMap{{"org", Value("x")}},
       "query build error: no updatable fields provided: the patch named only tenant-identity or row-classification "
       "columns, neither of which an update may re-assign"},
      {ValueMap{}, "query build error: no fields provided to update"},
      {ValueMap{{"id", Value(2)}}, "query build error: column 'id' is not writable (primary key, auto-managed, or soft-delete)"},
      {ValueMap{{"nope", Value(2)}}, "query build error: unknown column in update fields (len=4+h=05b7b3ca)"},
      {ValueMap{{"deleted_at", Value("x")}},
       "query build error: column 'deleted_at' is not writable (primary key, auto-managed, or soft-delete)"},
  };
  for (const auto& c : cases) {
    auto r = run(ex_->update("User", Value(std::int64_t{1}), c.patch, {.tenant_id = "acme"}));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.text);
  }
  // Only the first case names org, so only that one leaves a log record.
  EXPECT_EQ(sink->find(express::kStrippedTenantKey).size(), 1u);
  // The patch itself is valid; the missing tenant alone stops it.
  auto none = run(ex_->update("User", Value(std::int64_t{1}), ValueMap{{"name", Value("n")}}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), ZantoriaError::Kind::TenantRequired);
  EXPECT_EQ(cell("SELECT name FROM users WHERE id = 1"), Value("a"));
  EXPECT_TRUE(events().empty());

  // No key field and no "id" field (such a model does not register): the
  // WHERE parse refuses the key column before any statement exists.
  auto keyless = ModelDefinition::create("Log", "logs").value();
  // With no key field the update falls back to the column "id", which this model lacks. Hence the
  // len=2 in the error.
  keyless = std::move(keyless).field("line", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  auto r = express::keyed_update(keyless, Value(std::int64_t{1}), ValueMap{{"line", Value("x")}}, std::nullopt, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "invalid filter operator: unknown column (len=2+h=bb0d1dfa)");
}

// The error gives the model and the byte count but does not repeat the rejected name, 29 bytes in
// this case. The patch is valid, so the guard column is the only thing to refuse.
TEST(ExpressWriteStatements, RefusedGuardColumnIsNamedByItsLengthOnly) {
  const std::string guard = "tenant\"; DROP TABLE users; --";
  auto r = express::build_update_sql(testing::user_model(), Value(), Value(ValueMap{{"name", Value("n")}}), guard, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "query build error: tenant guard column for model User is not a valid SQL identifier of at most 63 bytes "
            "(got " + std::to_string(guard.size()) +
                " bytes, must match [a-zA-Z_][a-zA-Z0-9_]*). It is interpolated as an identifier, so it is rejected "
                "rather than escaped.");
  // All 64 characters are allowed ones; the name is refused only for being one byte over the limit
  // of 63.
  auto long_guard = express::build_update_sql(testing::user_model(), Value(), Value(ValueMap{{"name", Value("n")}}),
                                              std::string(64, 'g'), {});
  ASSERT_FALSE(long_guard);
  EXPECT_NE(long_guard.error().to_string().find("(got 64 bytes"), std::string::npos);
}

// Two separate rules: validation applies to updates too, and a column is protected for being the
// model's tenant column, not for being called tenant_id.
TEST_F(SqliteWrites, UpdateChecksTheRulesAndIgnoresATenantOfASingleTenantModel) {
  auto m = testing::user_model();
  m = std::move(m).field("tenant_id", FieldType::text(), FieldOptions().nullable().classification(DC::Public)).value();
  // The allowed range is 0 to 10, so the 50.0 below fails and the stored 1.0 must remain.
  m = std::move(m).rule("score", ValidationRule::range(0, 10));
  add(std::move(m));
  exec("INSERT INTO users (id, name, score, tenant_id) VALUES (1, 'a', 1.0, 'old')");
  auto refused = run(ex_->update("User", Value(std::int64_t{1}), ValueMap{{"score", Value(50.0)}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ZantoriaError::Kind::ValidationFailed);
  EXPECT_EQ(cell("SELECT score FROM users WHERE id = 1"), Value(1.0));
  // An ordinary field named tenant_id is written; the tenant given is ignored.
  auto r =
      run(ex_->update("User", Value(std::int64_t{1}), ValueMap{{"tenant_id", Value("new")}}, {.tenant_id = "acme"}));
  ASSERT_TRUE(r) << r.error().to_string();
  // Had the name alone decided, this patch would have been stripped to nothing and refused.
  EXPECT_EQ(*r->get("tenant_id"), Value("new"));
  EXPECT_EQ(cell("SELECT tenant_id FROM users WHERE id = 1"), Value("new"));
}

// Of three patched columns, title is written and shown, body is written but masked in the result,
// and classification_level is not written at all.
TEST_F(SqliteWrites, ScopedUpdateIgnoresTheClassificationAndStripsTheRowLevel) {
  auto m = ModelDefinition::create("Doc", "docs").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("title", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("body", FieldType::text(), FieldOptions().nullable().classification(DC::PII)).value();
  m = std::move(m).field("tenant_id", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("classification_level", FieldType::integer(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).multi_tenant().row_classified();
  add(std::move(m));
  exec("INSERT INTO docs (id, title, tenant_id, classification_level) VALUES (1, 't', 'acme', 1)");
  // Tenant first, then a high classification. The update honours the tenant but not the level, so
  // the returned row is masked as for a Public caller.
  express::WriteOptions scope{std::string("acme"), DC::HighlyConfidential};
  auto r = run(ex_->update(
      "Doc", Value(std::int64_t{1}),
      ValueMap{{"body", Value("secret")}, {"classification_level", Value(0)}, {"title", Value("T")}}, scope));
  ASSERT_TRUE(r) << r.error().to_string();
  // The patch asked for 0; the row keeps 1, because an update may not change the level of a row.
  EXPECT_EQ(cell("SELECT classification_level FROM docs WHERE id = 1"), Value(std::int64_t{1}));
  // The real text is stored; masking affects only the returned row.
  EXPECT_EQ(cell("SELECT body FROM docs WHERE id = 1"), Value("secret"));
  EXPECT_NE(*r->get("body"), Value("secret"));  // masked for a Public caller
  auto evs = events();
  ASSERT_EQ(evs.size(), 1u);
  const ValueMap& payload = *evs[0].payload.as_object();
  // title is Public and named, body is PII and only counted, and the stripped classification_level
  // appears in neither figure.
  EXPECT_EQ(*payload.get("fields_changed"), Value(core::Array{Value("title")}));
  EXPECT_EQ(*payload.get("classified_fields_changed_count"), Value(std::int64_t{1}));
}

}  // namespace
}  // namespace quorvel::zantoria
