// Read by key on the test PostgreSQL and MariaDB: tenants, soft delete and
// the query cache on each server, native PostgreSQL key casts, and reads
// routed to the healthy read replica.
#include <gtest/gtest.h>

#include "../common/mariadb_env.hpp"
#include "../common/postgres_env.hpp"
#include "express_test_util.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/express/express_frame.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using DC = DataClassification;
using Found = std::optional<ValueMap>;

// Reads single rows by key through an express object connected with a query cache. The
// parameterised test creates rows through express and then changes them with raw SQL, so the name
// that comes back tells a cached answer from a fresh one. Two further tests need PostgreSQL: one
// reads by a native uuid key, the other gives the replica a different row to see which pool
// answers. This model serves the parameterised and the replica test; its tenant column is org, and
// it has soft delete.
ModelDefinition tenant_users() {
  auto m = ModelDefinition::create("User", "users").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("org", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).multi_tenant_on("org").value();
  return std::move(m).soft_delete();
}

// Unwraps the result, then the optional row, then the name value, and gives each way of failing
// its own text. A mismatch in a comparison then shows whether the read failed, found no row or
// found a row without a usable name.
std::string name_of(const Result<Found, ZantoriaError>& r) {
  if (!r) return "error: " + r.error().to_string();
  if (!*r) return "<none>";
  const Value* name = (*r)->get("name");
  return name && name->as_string() ? name->as_string()->str() : "<no name>";
}

using ServerRead = testing::ServerParamTest;

TEST_P(ServerRead, TenantsSoftDeleteAndTheCache) {
  if (!require_server()) GTEST_SKIP() << GetParam() << " test server not configured";
  boost::asio::io_context io;
  auto ex = testing::connect_cached_express(io, fresh_);
  ASSERT_TRUE(ex);
  ASSERT_TRUE(testing::run_on(io, ex->register_model(tenant_users())));
  // Raw statements go around the model calls, which lets the test change a stored row while a
  // cached answer stays in place.
  auto raw = [&](std::string sql, std::vector<Value> params) {
    auto r = testing::run_on(io, ex->handle()->execute_raw_params(std::move(sql), std::move(params)));
    ASSERT_TRUE(r) << r.error().to_string();
  };
  for (auto [id, org, name] : {std::tuple{42, "acme", "ada"}, std::tuple{43, "beta", "bob"}, std::tuple{44, "acme", "x"}}) {
    auto made =
        testing::run_on(io, ex->create("User", ValueMap{{"id", Value(id)}, {"name", Value(name)}}, {.tenant_id = org}));
    ASSERT_TRUE(made) << made.error().to_string();
  }
  // Marks row 44 as deleted before it is first read, so no earlier answer for it can be cached.
  raw("UPDATE users SET deleted_at = ? WHERE id = 44", {Value("2026-01-01 00:00:00")});

  EXPECT_EQ(name_of(testing::run_on(io, ex->read("User", Value(42), {.tenant_id = "acme"}))), "ada");
  // The key is text for an integer column, and "+42" must reach the same row as the number 42.
  EXPECT_EQ(name_of(testing::run_on(io, ex->read("User", Value("+42"), {.tenant_id = "acme"}))), "ada");
  EXPECT_EQ(name_of(testing::run_on(io, ex->read("User", Value(43), {.tenant_id = "acme"}))), "<none>");
  EXPECT_EQ(name_of(testing::run_on(io, ex->read("User", Value(44), {.tenant_id = "acme"}))), "<none>");
  // The same key and tenant just gave no row. That answer must not be reused here, because
  // include_deleted asks a different question.
  EXPECT_EQ(name_of(testing::run_on(io, ex->read("User", Value(44), {.tenant_id = "acme", .include_deleted = true}))),
            "x");
  // The tenant is used with its spaces, so neither the stored row nor the cached answer for "acme"
  // may be returned.
  EXPECT_EQ(name_of(testing::run_on(io, ex->read("User", Value(42), {.tenant_id = " acme "}))), "<none>");
  // Leaving out the tenant is an error and not an empty result, even for a key that was just read
  // with one.
  EXPECT_EQ(testing::run_on(io, ex->read("User", Value(42))).error().kind(), ZantoriaError::Kind::TenantRequired);

  // The repeat is a hit (the row changed underneath and it still reads the
  // old name); the write's invalidation drops it.
  raw("UPDATE users SET name = ? WHERE id = 42", {Value("ada2")});
  EXPECT_EQ(name_of(testing::run_on(io, ex->read("User", Value(42), {.tenant_id = "acme"}))), "ada");
  // Called by hand because the raw update above did not go through a model write. It is given the
  // model and the tenant whose cached reads are to be dropped.
  express::invalidate_after_write(*ex, *ex->find_model("User").value(), std::string("acme"));
  EXPECT_EQ(name_of(testing::run_on(io, ex->read("User", Value(42), {.tenant_id = "acme"}))), "ada2");
  testing::close_express(io, *ex);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerRead, ::testing::Values("postgres", "mariadb"),
                         [](const auto& info) { return info.param; });

TEST(PostgresRead, NativeUuidKeyReadsThroughItsCast) {
  QV_REQUIRE_POSTGRES(base);
  boost::asio::io_context io;
  auto ex = testing::connect_cached_express(io, quorvel::testing::fresh_schema_url(base));
  ASSERT_TRUE(ex);
  auto m = ModelDefinition::create("Doc", "docs").value();
  m = std::move(m).field("id", FieldType::uuid(), FieldOptions().primary_key()).value();
  m = std::move(m).field("tenant_id", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("at", FieldType::timestamp(), FieldOptions().classification(DC::Public)).value();
  // Native mode gives id a real uuid column. PostgreSQL has no equality between uuid and text, so
  // a key bound as text needs a cast.
  m = std::move(m).multi_tenant().pg_type_mode(PgTypeMode::Native);
  ASSERT_TRUE(testing::run_on(io, ex->register_model(std::move(m))));
  const std::string id = "0b6f6a8e-2f7e-4d6a-9a43-3f0c7c1b9e11";
  auto made = testing::run_on(
      io,
      ex->create("Doc", ValueMap{{"id", Value(id)}, {"at", Value("2026-01-02T03:04:05+00:00")}}, {.tenant_id = "t1"}));
  ASSERT_TRUE(made) << made.error().to_string();
  auto got = testing::run_on(io, ex->read("Doc", Value(id), {.tenant_id = "t1"}));
  ASSERT_TRUE(got && *got) << (got ? "none" : got.error().to_string());
  EXPECT_EQ(*(*got)->get("id"), Value(id));
  // Only the date is compared, which leaves the exact text of the time part open.
  EXPECT_TRUE((*got)->get("at")->as_string()->view().starts_with("2026-01-02"));
  auto other = testing::run_on(io, ex->read("Doc", Value(id), {.tenant_id = "t2"}));
  ASSERT_TRUE(other);
  // Another tenant's key gives a successful result with no row, the same as a key that does not
  // exist.
  EXPECT_FALSE(*other);
  // An integer cannot be a key for a uuid column; it is refused as a query build error.
  auto integer = testing::run_on(io, ex->read("Doc", Value(7), {.tenant_id = "t1"}));
  ASSERT_FALSE(integer);
  EXPECT_EQ(integer.error().kind(), ZantoriaError::Kind::QueryBuild);
  testing::close_express(io, *ex);
}

TEST(PostgresRead, ReadsGoToTheHealthyReplica) {
  QV_REQUIRE_POSTGRES(base);
  QV_REQUIRE_POSTGRES_REPLICA(replica);
  boost::asio::io_context io;
  auto ex = testing::connect_cached_express(io, quorvel::testing::fresh_schema_url(base), std::nullopt, replica);
  ASSERT_TRUE(ex);
  ASSERT_TRUE(ex->handle()->replica_pool());
  // Checked before the read, so a missing or unhealthy replica fails here and not later as a
  // puzzling "primary".
  ASSERT_TRUE(ex->handle()->replica_healthy().load());
  ASSERT_TRUE(testing::run_on(io, ex->register_model(tenant_users())));
  auto made = testing::run_on(
      io, ex->create("User", ValueMap{{"id", Value(1)}, {"name", Value("primary")}}, {.tenant_id = "acme"}));
  ASSERT_TRUE(made) << made.error().to_string();
  // The replica database holds its own copy of the table, with another name
  // in the row: what the read returns tells which pool served it.
  auto conn = common::sql::Connection::open(replica);
  ASSERT_TRUE(conn);
  // Plain CREATE TABLE fails if the table exists, so the replica database must start without
  // users. The deleted_at column is needed because the model has soft delete.
  ASSERT_TRUE(conn->exec("CREATE TABLE users (id BIGINT PRIMARY KEY, org TEXT, name TEXT, deleted_at TEXT)"));
  // The id and org match the key and tenant of the read below, and a NULL deleted_at keeps the row
  // live; otherwise the read would find nothing.
  ASSERT_TRUE(conn->exec("INSERT INTO users VALUES (1, 'acme', 'replica', NULL)"));
  EXPECT_EQ(name_of(testing::run_on(io, ex->read("User", Value(1), {.tenant_id = "acme"}))), "replica");
  testing::close_express(io, *ex);
}

}  // namespace
}  // namespace quorvel::zantoria
