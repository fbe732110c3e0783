// Delete, restore and update by key on the test PostgreSQL and MariaDB: the
// soft-delete cycle with real time columns, the native PostgreSQL update of
// a Uuid key, and many threads of two tenants updating and soft-deleting
// through one express object with the query cache on.
#include <gtest/gtest.h>

#include <random>
#include <thread>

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

// Each test starts with require_server() and skips when it is false, so connect() runs only with a
// configured server. The parameter is the server name, and the whole suite runs once for each name
// in the Values list at the end.
class ServerWrites : public testing::ServerParamTest {
 protected:
  // An express object with the query cache on.
  std::shared_ptr<ZantoriaExpress> connect(boost::asio::io_context& io, PoolSize size) {
    return testing::connect_cached_express(io, fresh_, size);
  }
};

// For calls that are expected to succeed; tests that want an error keep the Result and look at it
// themselves. EXPECT is used because ASSERT returns from the enclosing function and therefore
// compiles only in a void one.
template <class T>
T must(Result<T, ZantoriaError> r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return std::move(*r);
}

// Account on accounts: id (Integer key), org (tenant), name, deleted_at
// (soft delete), automatic timestamps.
ModelDefinition accounts() {
  // field() and multi_tenant_on() hand back a result that has to be unwrapped, while soft_delete()
  // and auto_timestamps() hand back the model. The tenant column is named explicitly because it is
  // org here, not tenant_id.
  auto m = ModelDefinition::create("Account", "accounts").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("org", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).soft_delete();
  return std::move(std::move(m).auto_timestamps()).multi_tenant_on("org").value();
}

// Reads the table with plain SQL, so soft-deleted rows and rows of either tenant stay visible
// whatever the express object would filter. It takes the first column of the first row, so select
// a single column. A null result can mean a NULL column or no row at all.
Value cell(boost::asio::io_context& io, ZantoriaExpress& ex, std::string sql, std::vector<Value> args = {}) {
  auto rows = must(testing::run_on(io, ex.handle()->execute_raw_params(std::move(sql), std::move(args))));
  return rows.empty() ? Value() : rows[0].begin()->second;
}

// Walks one row through live, deleted, live again, and checks at each step that the returned bool
// says whether a row really changed state.
TEST_P(ServerWrites, SoftDeleteRestoreAndUpdate) {
  if (!require_server()) GTEST_SKIP() << GetParam() << " test server not configured";
  boost::asio::io_context io;
  auto ex = connect(io, PoolSize::fixed(2));
  ASSERT_TRUE(ex);
  ASSERT_TRUE(testing::run_on(io, ex->register_model(accounts())));
  auto made = must(testing::run_on(io, ex->create("Account", ValueMap{{"name", Value("a")}}, {.tenant_id = "acme"})));
  const Value id = *made.get("id");

  EXPECT_TRUE(must(testing::run_on(io, ex->delete_("Account", id, {.tenant_id = "acme"}))));
  const Value stamped = cell(io, *ex, "SELECT deleted_at FROM accounts WHERE id = ?", {id});
  EXPECT_FALSE(stamped.is_null());
  // The row exists but is no longer live, so the second delete matches nothing. Comparing with the
  // first stamp shows that the deletion time is not moved forward.
  EXPECT_FALSE(must(testing::run_on(io, ex->delete_("Account", id, {.tenant_id = "acme"}))));
  EXPECT_EQ(cell(io, *ex, "SELECT deleted_at FROM accounts WHERE id = ?", {id}), stamped);
  // Tried while the row is still deleted, so only the wrong tenant can make it return false. The
  // same call as acme then succeeds.
  EXPECT_FALSE(must(testing::run_on(io, ex->restore("Account", id, {.tenant_id = "beta"}))));
  EXPECT_TRUE(must(testing::run_on(io, ex->restore("Account", id, {.tenant_id = "acme"}))));
  EXPECT_TRUE(cell(io, *ex, "SELECT deleted_at FROM accounts WHERE id = ?", {id}).is_null());
  // Restore matches only deleted rows; the row is live again, so this is false rather than an
  // error.
  EXPECT_FALSE(must(testing::run_on(io, ex->restore("Account", id, {.tenant_id = "acme"}))));

  // The patch also names org, the tenant column. It is left out of the write: name becomes "b"
  // while org stays "acme".
  auto updated = must(testing::run_on(
      io, ex->update("Account", id, ValueMap{{"name", Value("b")}, {"org", Value("beta")}}, {.tenant_id = "acme"})));
  EXPECT_EQ(*updated.get("name"), Value("b"));
  EXPECT_EQ(*updated.get("org"), Value("acme"));
  // Another tenant's key gives the same not-found error as a missing row. The raw read that
  // follows shows that name is still "b", so nothing was written before the error.
  auto foreign = testing::run_on(io, ex->update("Account", id, ValueMap{{"name", Value("x")}}, {.tenant_id = "beta"}));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().to_string(), "not found: record not found after update in model Account");
  EXPECT_EQ(cell(io, *ex, "SELECT name FROM accounts WHERE id = ?", {id}), Value("b"));
  testing::close_express(io, *ex);
}

// The key is passed as text, while native mode makes PostgreSQL compare it as a UUID. The same
// model also runs on MariaDB, where the mode must do no harm.
TEST_P(ServerWrites, UpdateOfANativeUuidKey) {
  if (!require_server()) GTEST_SKIP() << GetParam() << " test server not configured";
  boost::asio::io_context io;
  auto ex = connect(io, PoolSize::fixed(2));
  ASSERT_TRUE(ex);
  auto m = ModelDefinition::create("User", "users").value();
  m = std::move(m).field("id", FieldType::uuid(), FieldOptions().primary_key()).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("age", FieldType::integer(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("tenant_id", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).multi_tenant().auto_timestamps().pg_type_mode(PgTypeMode::Native);
  ASSERT_TRUE(testing::run_on(io, ex->register_model(std::move(m))));
  const Value id("0b6f6a8e-2f7e-4d6a-9a43-3f0c7c1b9e11");
  must(testing::run_on(io, ex->create("User", ValueMap{{"id", id}, {"name", Value("a")}}, {.tenant_id = "acme"})));
  // tenant_id in the patch tries to move the row to "other"; the returned row must still belong to
  // acme, with name and age changed.
  auto r = must(testing::run_on(
      io, ex->update("User", id, ValueMap{{"name", Value("Ann")}, {"tenant_id", Value("other")}, {"age", Value(31)}},
                     {.tenant_id = "acme"})));
  EXPECT_EQ(*r.get("name"), Value("Ann"));
  EXPECT_EQ(*r.get("age"), Value(std::int64_t{31}));
  EXPECT_EQ(*r.get("tenant_id"), Value("acme"));
  EXPECT_EQ(*r.get("id"), id);
  testing::close_express(io, *ex);
}

// Even threads act as acme and odd ones as beta, but all of them draw from the ids of both
// tenants. About half of the calls therefore name a row of the other tenant and must leave it
// alone.
TEST_P(ServerWrites, TwoTenantsWritingFromManyThreads) {
  if (!require_server()) GTEST_SKIP() << GetParam() << " test server not configured";
  boost::asio::io_context setup;
  // As many connections as worker threads, eight of each, so that writes can really overlap on the
  // server.
  auto ex = connect(setup, PoolSize::fixed(8));
  ASSERT_TRUE(ex);
  ASSERT_TRUE(testing::run_on(setup, ex->register_model(accounts())));
  const std::string tenants[] = {"acme", "beta"};
  constexpr int kRows = 30;
  std::vector<Value> ids;
  // Tenants alternate with i, so the 60 rows split evenly: ids 0, 2, 4 and so on belong to acme,
  // the others to beta.
  for (int i = 0; i < kRows * 2; ++i) {
    auto made = must(testing::run_on(
        setup, ex->create("Account", ValueMap{{"name", Value("initial")}}, {.tenant_id = tenants[i % 2]})));
    ids.push_back(*made.get("id"));
  }

  constexpr int kThreads = 8;
  // Counts deletes that returned true, per tenant. Nothing restores a row in this test, so each
  // row may be counted once at most, and the totals can be checked against the table. Four threads
  // share each counter, hence the atomics.
  std::atomic<int> deleted[2] = {0, 0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread drives its calls on its own io_context. The express object and the counters
      // are shared; ids and tenants are only read.
      boost::asio::io_context io;
      const std::string& tenant = tenants[t % 2];
      // Seeding with the thread number repeats each thread's sequence of choices from run to run;
      // only the interleaving varies.
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < 60; ++i) {
        const Value& id = ids[rng() % ids.size()];
        // Out of eight values, 0 reads, 1 and 2 delete, and 3 to 7 update.
        const unsigned pick = rng() % 8;
        if (pick == 0) {
          // Reads fill the cache that the writes must invalidate.
          auto r = testing::run_on(io, ex->read("Account", id, {.tenant_id = tenant}));
          // An empty read is fine, since the row may be deleted or belong to the other tenant. An
          // error, or a row with another org, is a failure.
          if (!r || (*r && *(*r)->get("org") != Value(tenant))) ++failures;
        } else if (pick <= 2) {
          auto r = testing::run_on(io, ex->delete_("Account", id, {.tenant_id = tenant}));
          if (!r) {
            ++failures;
          } else if (*r) {
            ++deleted[t % 2];
          }
        } else {
          // The tenant comes first, as in "acme-0-5", so the check after the join can tell from
          // the name alone which side wrote it.
          const std::string name = tenant + "-" + std::to_string(t) + "-" + std::to_string(i);
          auto r =
              testing::run_on(io, ex->update("Account", id, ValueMap{{"name", Value(name)}}, {.tenant_id = tenant}));
          // Not found is a normal outcome here, for a row of the other tenant or one already
          // deleted. Any other error counts.
          if (!r && r.error().kind() != ZantoriaError::Kind::NotFound) ++failures;
          if (r && *r->get("org") != Value(tenant)) ++failures;
        }
      }
      io.run();
    });
  }
  // The counters and the table are final only after every thread has ended, so all comparisons
  // come after the joins.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);

  for (int k = 0; k < 2; ++k) {
    // No row of one tenant carries a name written by the other's threads.
    auto rows = must(testing::run_on(setup, ex->handle()->execute_raw_params(
                                                "SELECT name FROM accounts WHERE org = ?", {Value(tenants[k])})));
    // Soft deletes keep their rows, so each tenant still has all 30.
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(kRows));
    for (const auto& row : rows) {
      const std::string name = row.begin()->second.as_string()->str();
      EXPECT_TRUE(name == "initial" || name.starts_with(tenants[k] + "-")) << name;
    }
    // If two threads both got true for the same row, the counter would exceed the stamped rows and
    // this comparison would fail. With 12 successful deletes, 18 rows must be live.
    const Value live = cell(setup, *ex, "SELECT COUNT(*) FROM accounts WHERE org = ? AND deleted_at IS NULL",
                            {Value(tenants[k])});
    EXPECT_EQ(*live.as_integer(), kRows - deleted[k].load());
    EXPECT_EQ(must(testing::run_on(setup, ex->count("Account", std::nullopt, {.tenant_id = tenants[k]}))),
              kRows - deleted[k].load());
    // A cached read may lag the table (a read that raced a write can fill
    // the slot after the write's invalidation), so only the listing is
    // compared with the table.
    auto listed = must(testing::run_on(setup, ex->list("Account", {}, {.tenant_id = tenants[k]})));
    EXPECT_EQ(static_cast<std::int64_t>(listed.size()), kRows - deleted[k].load());
    for (const auto& row : listed) EXPECT_EQ(*row.get("org"), Value(tenants[k]));
  }
  testing::close_express(setup, *ex);
}

// A replica that lags (here: a database that never sees the primary's
// writes) must not answer an update's read-back, while a plain read goes
// to it.
TEST(PostgresWrites, UpdateReadsBackFromThePrimary) {
  // The two macros introduce base and replica, the server URLs used below.
  QV_REQUIRE_POSTGRES(base);
  QV_REQUIRE_POSTGRES_REPLICA(replica);
  boost::asio::io_context io;
  auto ex = testing::connect_cached_express(io, quorvel::testing::fresh_schema_url(base), std::nullopt, replica);
  ASSERT_TRUE(ex);
  // Without a replica pool that is marked healthy, reads could go to the primary and the test
  // would prove nothing.
  ASSERT_TRUE(ex->handle()->replica_pool());
  ASSERT_TRUE(ex->handle()->replica_healthy().load());
  ASSERT_TRUE(testing::run_on(io, ex->register_model(accounts())));
  // The key is fixed to 1 so that it matches the row put into the replica by hand.
  auto made = must(testing::run_on(
      io, ex->create("Account", ValueMap{{"id", Value(1)}, {"name", Value("primary")}}, {.tenant_id = "acme"})));
  // A direct connection builds the same table on the replica, where no write of the express object
  // arrives. Key and tenant are equal and deleted_at is NULL, so a read finds the row; only the
  // name tells the two databases apart.
  auto conn = common::sql::Connection::open(replica);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("CREATE TABLE accounts (id BIGINT PRIMARY KEY, org TEXT, name TEXT, deleted_at TEXT, "
                         "created_at TEXT, updated_at TEXT)"));
  ASSERT_TRUE(conn->exec("INSERT INTO accounts VALUES (1, 'acme', 'stale', NULL, NULL, NULL)"));

  auto updated = must(
      testing::run_on(io, ex->update("Account", Value(1), ValueMap{{"name", Value("fresh")}}, {.tenant_id = "acme"})));
  // "stale" here would mean that the read-back had gone to the replica.
  EXPECT_EQ(*updated.get("name"), Value("fresh"));
  // The read-back filled the cache from the primary; without it the
  // replica answers.
  express::invalidate_after_write(*ex, *ex->find_model("Account").value(), std::string("acme"));
  auto read = must(testing::run_on(io, ex->read("Account", Value(1), {.tenant_id = "acme"})));
  ASSERT_TRUE(read);
  // Shows that the replica does serve plain reads, so the "fresh" above was a choice of the
  // primary and not the lack of a usable replica.
  EXPECT_EQ(*read->get("name"), Value("stale"));
  testing::close_express(io, *ex);
}

// The lambda makes the server name the suffix of each test name. GoogleTest accepts only letters,
// digits and underscores there, which a new entry must respect.
INSTANTIATE_TEST_SUITE_P(Servers, ServerWrites, ::testing::Values("postgres", "mariadb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorvel::zantoria
