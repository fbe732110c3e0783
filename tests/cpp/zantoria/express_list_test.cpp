// List and count through the express object: the statements as they are
// sent per dialect (tenant predicate first, paging always bound), and the
// operations on SQLite (paging, ordering, soft-deleted rows, tenants,
// refusals).
#include <gtest/gtest.h>

#include <limits>

#include "connection_test_util.hpp"
#include "express_test_util.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/express/list.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using express::FilterCondition;
using express::ListQuery;
using DC = DataClassification;

// Checks listing and counting at two levels. The statement tests call list_statement and
// count_statement directly and compare SQL text and bound values, with no connection open. The
// SqliteList fixture opens an in-memory database, registers the models built by people and
// tenanted, seeds rows with raw SQL and drives each call on its own io_context. The id lists
// expected there follow from the seed rows, so a changed seed row means new expected values. This
// constant is the limit bound when a query sets none.
constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

// users: id, name, age, deleted_at (soft delete); multi-tenant on org when
// asked.
ModelDefinition people(DatabaseDialect dialect, bool tenant_org = false) {
  auto m = ModelDefinition::create("User", "users").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  // The org field goes in right after id and is declared before multi_tenant_on names it below.
  if (tenant_org) m = std::move(m).field("org", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("age", FieldType::integer(), FieldOptions().nullable().classification(DC::Public)).value();
  // The soft-delete mark on this field is what brings the "deleted_at" IS NULL predicate into the
  // expected statements. As a declared field the column is in the select list too.
  m = std::move(m).field("deleted_at", FieldType::timestamp(),
                         FieldOptions().nullable().soft_delete().classification(DC::Public)).value();
  if (tenant_org) m = std::move(m).multi_tenant_on("org").value();
  // The dialect is set by hand because the statement tests have no connection to take it from.
  // Native mode matters for PostgreSQL alone here: its expected text casts the timestamp to text,
  // the other two select the plain column.
  m.dialect = dialect;
  m.pg_type_mode_setting = PgTypeMode::Native;
  return m;
}

// t: id, tenant_id, name; multi-tenant on tenant_id.
ModelDefinition tenanted() {
  auto m = ModelDefinition::create("T", "t").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("tenant_id", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  // No column is named, and the expected statements show tenant_id being used. This model has no
  // soft-delete field, so its statements carry no deleted_at predicate.
  return std::move(m).multi_tenant();
}

TEST(ExpressListStatements, ListPerDialect) {
  ListQuery q;
  q.filters = std::vector<FilterCondition>{FilterCondition::gte("age", Value(18))};
  q.order_by = "name";
  // Lower case on purpose: the statement must come out with DESC.
  q.order_dir = "desc";
  q.limit = 10;
  // The clauses keep one order in each dialect: filters, soft-delete predicate, ORDER BY, then
  // paging. What differs is the quoting, the placeholders and the PostgreSQL cast.
  const std::pair<DatabaseDialect, std::string> cases[] = {
      {DatabaseDialect::Sqlite,
       "SELECT \"id\", \"name\", \"age\", \"deleted_at\" FROM \"users\" WHERE \"age\" >= ? AND \"deleted_at\" IS NULL "
       "ORDER BY \"name\" DESC LIMIT ? OFFSET ?"},
      {DatabaseDialect::MySql,
       "SELECT `id`, `name`, `age`, `deleted_at` FROM `users` WHERE `age` >= ? AND `deleted_at` IS NULL ORDER BY "
       "`name` DESC LIMIT ? OFFSET ?"},
      {DatabaseDialect::Postgres,
       "SELECT \"id\", \"name\", \"age\", \"deleted_at\"::text AS \"deleted_at\" FROM \"users\" WHERE \"age\" >= $1 "
       "AND \"deleted_at\" IS NULL ORDER BY \"name\" DESC LIMIT $2 OFFSET $3"},
  };
  for (const auto& [dialect, text] : cases) {
    auto st = express::list_statement(people(dialect), "User", q, false, std::nullopt, {});
    ASSERT_TRUE(st) << st.error().to_string();
    EXPECT_EQ(st->sql, text);
    // The offset was never set and is still bound, as 0. The bound values are the same for each
    // dialect, so PostgreSQL's $1, $2 and $3 stand for 18, 10 and 0.
    EXPECT_EQ(st->params, (std::vector<Value>{Value(18), Value(std::int64_t{10}), Value(std::int64_t{0})}));
  }
  // A bare listing still pages: the largest limit and offset 0.
  auto bare = express::list_statement(people(DatabaseDialect::Sqlite), "User", ListQuery{}, false, std::nullopt, {});
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->sql.ends_with(" WHERE \"deleted_at\" IS NULL LIMIT ? OFFSET ?")) << bare->sql;
  // The IS NULL test binds nothing, so the two paging values are the whole list.
  EXPECT_EQ(bare->params, (std::vector<Value>{Value(kNoLimit), Value(std::int64_t{0})}));
}

TEST(ExpressListStatements, TenantPredicateComesFirst) {
  const auto t = tenanted();
  auto plain = express::list_statement(t, "T", ListQuery{}, false, std::string("acme"), {});
  ASSERT_TRUE(plain) << plain.error().to_string();
  EXPECT_EQ(plain->sql, "SELECT \"id\", \"tenant_id\", \"name\" FROM \"t\" WHERE \"tenant_id\" = ? LIMIT ? OFFSET ?");
  // The tenant's value must be first because its placeholder is first; the paging values follow
  // it.
  EXPECT_EQ(plain->params.front(), Value("acme"));
  ListQuery ordered;
  ordered.order_by = "name";
  auto by_name = express::list_statement(t, "T", ordered, false, std::string("acme"), {});
  ASSERT_TRUE(by_name);
  // With order_by set and no direction, the statement spells out ASC.
  EXPECT_NE(by_name->sql.find("FROM \"t\" WHERE \"tenant_id\" = ? ORDER BY \"name\" ASC LIMIT"), std::string::npos);
  auto counted = express::count_statement(t, "T", std::nullopt, false, std::string("acme"), {});
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->sql, "SELECT COUNT(*) as count FROM \"t\" WHERE \"tenant_id\" = ?");
  // A count has no paging, so the tenant is the only value bound.
  EXPECT_EQ(counted->params, std::vector<Value>{Value("acme")});

  auto org = express::count_statement(people(DatabaseDialect::Sqlite, true), "User",
                                      std::vector<FilterCondition>{FilterCondition::eq("name", Value("x"))}, false,
                                      std::string("acme"), {});
  ASSERT_TRUE(org);
  EXPECT_EQ(org->sql,
            "SELECT COUNT(*) as count FROM \"users\" WHERE \"org\" = ? AND \"name\" = ? AND \"deleted_at\" IS NULL");
  // Values follow the placeholders: tenant, then filter. The soft-delete predicate comes last and
  // binds nothing.
  EXPECT_EQ(org->params, (std::vector<Value>{Value("acme"), Value("x")}));

  // The tenant pair's column is checked whenever a tenant is given.
  auto bad = tenanted();
  // Assigned straight to the member, after the builder has run, so the name with a space first
  // meets a check when the statement is built.
  bad.tenant_column = "tenant id";
  auto refused = express::list_statement(bad, "T", ListQuery{}, false, std::string("acme"), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ZantoriaError::Kind::InvalidIdentifier);
}

// Gives each test a newly opened and seeded database, since gtest builds a new fixture object per
// test. Users 1, 2 and 3 are live and user 4 is soft-deleted; tenant acme owns rows 1 and 2 of t,
// and beta owns row 3.
class SqliteList : public ::testing::Test {
 protected:
  void SetUp() override {
    ex_ = testing::connect_express(io_, "sqlite::memory:");
    ASSERT_TRUE(ex_);
    add(people(DatabaseDialect::Sqlite));
    add(tenanted());
    // Raw SQL fixes the ids and can store a row that is already soft-deleted. It needs the tables,
    // so it runs after both models are added.
    exec("INSERT INTO users (id, name, age, deleted_at) VALUES (1, 'ann', 30, NULL), (2, 'bob', 17, NULL), "
         "(3, 'cy', 45, NULL), (4, 'dee', 50, '2026-01-01T00:00:00+00:00')");
    exec("INSERT INTO t (id, tenant_id, name) VALUES (1, 'acme', 'a1'), (2, 'acme', 'a2'), (3, 'beta', 'b1')");
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at a failed connection, and then there is nothing to
    // close.
    if (ex_) testing::close_express(io_, *ex_);
  }
  template <class T>
  T run(boost::asio::awaitable<T> aw) {
    return testing::run_on(io_, std::move(aw));
  }
  void add(ModelDefinition m) {
    auto r = run(ex_->register_model(std::move(m)));
    // A failed assertion returns from this helper only. In SetUp gtest then leaves out the test
    // body, but when the helper is called from a body the next statement still runs. The same
    // holds for exec.
    ASSERT_TRUE(r) << r.error().to_string();
  }
  void exec(std::string sql) {
    auto r = run(ex_->handle()->execute_raw_params(std::move(sql), {}));
    ASSERT_TRUE(r) << r.error().to_string();
  }
  // The ids listed, in order.
  std::vector<std::int64_t> ids(std::string model, ListQuery q, express::ReadOptions options = {}) {
    auto r = run(ex_->list(std::move(model), std::move(q), std::move(options)));
    // ASSERT_TRUE cannot be used in a function that returns a value. On an error this marks the
    // test failed and the list comes back empty, so a test that expects an empty list does not
    // pass by accident.
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    std::vector<std::int64_t> out;
    if (r) {
      for (const auto& row : *r) out.push_back(*row.get("id")->as_integer());
    }
    return out;
  }

  // Declared before ex_ so that it is destroyed after it.
  boost::asio::io_context io_;
  std::shared_ptr<ZantoriaExpress> ex_;
};

TEST_F(SqliteList, PagingAndSoftDeletedRows) {
  auto all = run(ex_->list("User", ListQuery{}));
  ASSERT_TRUE(all) << all.error().to_string();
  ASSERT_EQ(all->size(), 3u);  // every live row
  EXPECT_EQ(*(*all)[0].get("name"), Value("ann"));
  // A NULL column is present in the row as a null value, not left out.
  EXPECT_TRUE((*all)[0].get("deleted_at")->is_null());

  ListQuery none;
  // Zero is a real limit that returns no rows; only an unset limit means no limit.
  none.limit = 0;
  EXPECT_TRUE(ids("User", none).empty());
  ListQuery past;
  // There are three live rows, so an offset of 3 starts just past the last one.
  past.offset = 3;
  EXPECT_TRUE(ids("User", past).empty());
  ListQuery page;
  page.order_by = "age";
  page.limit = 2;
  page.offset = 1;
  // Live ages ascending are 17, 30 and 45 for ids 2, 1 and 3; skipping one and taking two gives 1,
  // 3.
  EXPECT_EQ(ids("User", page), (std::vector<std::int64_t>{1, 3}));
  ListQuery deleted;
  deleted.order_by = "id";
  EXPECT_EQ(ids("User", deleted, {.include_deleted = true}), (std::vector<std::int64_t>{1, 2, 3, 4}));

  // Two conditions on one column both hold.
  ListQuery range;
  // Of the live ages only 30 lies between 18 and 40: 17 is too low and 45 too high.
  range.filters = std::vector<FilterCondition>{FilterCondition::gte("age", Value(18)),
                                               FilterCondition::lte("age", Value(40))};
  EXPECT_EQ(ids("User", range), std::vector<std::int64_t>{1});

  auto n = run(ex_->count("User", std::nullopt));
  ASSERT_TRUE(n) << n.error().to_string();
  EXPECT_EQ(*n, 3);
  auto with_deleted = run(ex_->count("User", std::nullopt, {.include_deleted = true}));
  ASSERT_TRUE(with_deleted);
  EXPECT_EQ(*with_deleted, 4);
  // Removes the rows for real, the soft-deleted one included, to check that counting an empty
  // table gives 0 and not an error.
  exec("DELETE FROM users");
  auto empty = run(ex_->count("User", std::nullopt));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0);
}

TEST_F(SqliteList, OrderDirections) {
  // Only the exact word "desc", in either case, sorts descending. A leading space, a longer word,
  // an unknown word or no value falls back to ascending without an error. By name the live rows
  // run ann, bob, cy, so ascending is 1, 2, 3.
  const std::pair<std::optional<std::string>, std::vector<std::int64_t>> cases[] = {
      {"DESC", {3, 2, 1}},      {"Desc", {3, 2, 1}},     {" desc", {1, 2, 3}},
      {"descending", {1, 2, 3}}, {"up", {1, 2, 3}},       {std::nullopt, {1, 2, 3}},
  };
  for (const auto& [dir, expected] : cases) {
    ListQuery q;
    q.order_by = "name";
    q.order_dir = dir;
    EXPECT_EQ(ids("User", q), expected) << dir.value_or("<none>");
  }
}

TEST_F(SqliteList, Refusals) {
  ListQuery negative;
  negative.offset = -1;
  // Both models give the same message, so a negative offset is refused before the model is looked
  // up.
  for (const char* model : {"User", "Nope"}) {
    auto r = run(ex_->list(model, negative));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "query build error: OFFSET must be non-negative, got -1");
  }
  ListQuery bad_limit;
  bad_limit.limit = -1;
  // The limit is checked the other way round: an unregistered model is reported first, and the bad
  // limit shows only for a model that exists.
  auto missing = run(ex_->list("Nope", bad_limit));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "not found: model not registered: Nope");
  auto limit = run(ex_->list("User", bad_limit));
  ASSERT_FALSE(limit);
  EXPECT_EQ(limit.error().to_string(), "query build error: LIMIT must be non-negative, got -1");

  ListQuery wrong_case;
  // Column names are matched by case: the field is "name", so "Name" is unknown. The message gives
  // its length, 4, and a fingerprint in place of the name itself.
  wrong_case.order_by = "Name";
  auto order = run(ex_->list("User", wrong_case));
  ASSERT_FALSE(order);
  EXPECT_EQ(order.error().to_string(), "query build error: unknown column in ORDER BY (len=4+h=96aea565)");

  auto unknown = run(ex_->count("User", std::vector<FilterCondition>{FilterCondition::eq("nope", Value(1))}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(),
            "invalid filter operator: unknown column (" + identifier_fingerprint("nope") + ")");
}

TEST_F(SqliteList, Tenants) {
  EXPECT_EQ(ids("T", ListQuery{}, {.tenant_id = "acme"}), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(ids("T", ListQuery{}, {.tenant_id = "beta"}), std::vector<std::int64_t>{3});
  // Used exactly as given: with its spaces it names no stored tenant.
  EXPECT_TRUE(ids("T", ListQuery{}, {.tenant_id = " acme "}).empty());
  const std::string tenant_required = "tenant required: model T is multi-tenant but no tenant_id was provided";
  auto bare = run(ex_->list("T", ListQuery{}));
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().to_string(), tenant_required);
  // A tenant of spaces alone counts as not provided, although spaces around a real name are kept.
  auto blank = run(ex_->list("T", ListQuery{}, {.tenant_id = "  "}));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().to_string(), tenant_required);
  auto uncounted = run(ex_->count("T", std::nullopt));
  ASSERT_FALSE(uncounted);
  EXPECT_EQ(uncounted.error().to_string(), tenant_required);

  // A filter on the tenant column cannot widen the listing.
  ListQuery other;
  other.filters = std::vector<FilterCondition>{FilterCondition::eq("tenant_id", Value("beta"))};
  // The tenant predicate and the filter are joined by AND, so a row would need both acme and beta
  // in the same column, and none can.
  EXPECT_TRUE(ids("T", other, {.tenant_id = "acme"}).empty());
  auto acme = run(ex_->count("T", std::nullopt, {.tenant_id = "acme"}));
  ASSERT_TRUE(acme) << acme.error().to_string();
  EXPECT_EQ(*acme, 2);

  // A model that is not multi-tenant lists every row whatever the tenant.
  EXPECT_EQ(ids("User", ListQuery{}, {.tenant_id = "acme"}).size(), 3u);
}

TEST_F(SqliteList, RowsAreMaskedForTheCaller) {
  auto m = ModelDefinition::create("Contact", "contacts").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("email", FieldType::text(), FieldOptions().classification(DC::PII)).value();
  // Must come before the insert, which needs the contacts table.
  add(std::move(m));
  exec("INSERT INTO contacts (id, email) VALUES (1, 'ann@example.com')");
  auto shown = run(ex_->list("Contact", ListQuery{}));
  ASSERT_TRUE(shown) << shown.error().to_string();
  ASSERT_EQ(shown->size(), 1u);
  // Only a difference from the stored address is checked, so the form of the mask may change
  // without breaking this.
  EXPECT_NE(*(*shown)[0].get("email"), Value("ann@example.com"));
  set_caller_clearance(DC::HighlyConfidential);
  auto cleared = run(ex_->list("Contact", ListQuery{}));
  // Reset straight after the listing and before the assertions: a failed ASSERT leaves the test at
  // once, and the raised clearance would otherwise stay set.
  reset_caller_clearance();
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*(*cleared)[0].get("email"), Value("ann@example.com"));
}

}  // namespace
}  // namespace quorvel::zantoria
