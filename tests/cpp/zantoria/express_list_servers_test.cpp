// List and count on the test PostgreSQL and MariaDB: the bare listing's
// largest LIMIT, ordering by a native PostgreSQL time column (by its value,
// not its text), filters, soft-deleted rows and tenants.
#include <gtest/gtest.h>

#include "../common/mariadb_env.hpp"
#include "../common/postgres_env.hpp"
#include "express_test_util.hpp"
#include "zantoria/express/express.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using express::FilterCondition;
using express::ListQuery;
using DC = DataClassification;

// Runs one list and count scenario against each test server named by the parameter. SetUp stores a
// fresh database URL in fresh_, and an empty URL means the server is not configured, so a test
// body must ask require_server before it connects. The body registers a soft-deleting,
// multi-tenant model, creates three rows for one tenant and one for another, and then uses the ids
// it got back to check ordering, paging, deletion and counts.
class ServerList : public ::testing::TestWithParam<std::string> {
 protected:
  std::string fresh_url() {
    if (GetParam() == "postgres") {
      const std::string base = quorvel::testing::postgres_base_url();
      // An empty base is passed on unchanged, because require_server reads emptiness as "not
      // configured".
      return base.empty() ? base : quorvel::testing::fresh_schema_url(base);
    }
    const std::string base = quorvel::testing::env_or_empty("QUORVEL_TEST_MYSQL_URL");
    return base.empty() ? base : quorvel::testing::fresh_mariadb_url(base);
  }
  bool require_server() {
    if (!fresh_.empty()) return true;
    // In CI a missing URL is recorded as a failure as well, so the skip that follows cannot hide a
    // lost server there.
    if (quorvel::testing::in_ci()) ADD_FAILURE() << GetParam() << " test server URL is not set in CI";
    return false;
  }
  void SetUp() override { fresh_ = fresh_url(); }
  std::string fresh_;
};

template <class T>
T must(Result<T, ZantoriaError> r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return std::move(*r);
}

TEST_P(ServerList, PagingOrderingFiltersAndTenants) {
  if (!require_server()) GTEST_SKIP() << GetParam() << " test server not configured";
  boost::asio::io_context io;
  auto ex = testing::connect_express(io, fresh_);
  ASSERT_TRUE(ex);
  auto m = ModelDefinition::create("Event", "events").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("org", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("at", FieldType::timestamp(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("score", FieldType::integer(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).soft_delete().pg_type_mode(PgTypeMode::Native);
  m = std::move(m).multi_tenant_on("org").value();
  // Nothing in this test creates the table by hand, so registration has to come before the first
  // create.
  ASSERT_TRUE(testing::run_on(io, ex->register_model(std::move(m))));
  // As instants 01:00Z, 00:30Z and 07:00Z on 2026-01-02: descending by
  // value 2, 0, 1, by text 2, 1, 0.
  const char* times[] = {"2026-01-01T23:00:00-02:00", "2026-01-02T00:30:00+00:00", "2026-01-02T09:00:00+02:00"};
  std::vector<Value> ids;
  for (int i = 0; i < 3; ++i) {
    auto made = must(testing::run_on(
        io, ex->create("Event", ValueMap{{"at", Value(times[i])}, {"score", Value(i)}}, {.tenant_id = "acme"})));
    // Ids are kept in loop order: ids[i] is the row with times[i] and score i, which the checks
    // below rely on.
    ids.push_back(*made.get("id"));
  }
  must(testing::run_on(io, ex->create("Event", ValueMap{{"at", Value(times[0])}}, {.tenant_id = "beta"})));

  auto all = must(testing::run_on(io, ex->list("Event", ListQuery{}, {.tenant_id = "acme"})));
  EXPECT_EQ(all.size(), 3u);
  ListQuery by_time;
  by_time.order_by = "at";
  by_time.order_dir = "DESC";
  auto ordered = must(testing::run_on(io, ex->list("Event", by_time, {.tenant_id = "acme"})));
  ASSERT_EQ(ordered.size(), 3u);
  // The order by instant is checked on PostgreSQL only. MariaDB still runs the ordered query and
  // must return three rows.
  if (GetParam() == "postgres") {
    EXPECT_EQ(*ordered[0].get("id"), ids[2]);
    EXPECT_EQ(*ordered[1].get("id"), ids[0]);
    EXPECT_EQ(*ordered[2].get("id"), ids[1]);
  }
  ListQuery page;
  page.order_by = "score";
  page.limit = 1;
  page.offset = 1;
  // Scores 0, 1 and 2 pass the filter and sort ascending; offset 1 skips score 0 and limit 1 keeps
  // score 1, which is ids[1].
  page.filters = std::vector<FilterCondition>{FilterCondition::gte("score", Value(0))};
  auto one = must(testing::run_on(io, ex->list("Event", page, {.tenant_id = "acme"})));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(*one[0].get("id"), ids[1]);

  // The delete only marks the row: the plain count drops from 3 to 2, while include_deleted still
  // finds 3.
  EXPECT_TRUE(must(testing::run_on(io, ex->delete_("Event", ids[0], {.tenant_id = "acme"}))));
  EXPECT_EQ(must(testing::run_on(io, ex->count("Event", std::nullopt, {.tenant_id = "acme"}))), 2);
  EXPECT_EQ(must(testing::run_on(io, ex->count("Event", std::nullopt, {.tenant_id = "acme", .include_deleted = true}))),
            3);
  EXPECT_EQ(must(testing::run_on(io, ex->count("Event", std::nullopt, {.tenant_id = "beta"}))), 1);
  testing::close_express(io, *ex);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerList, ::testing::Values("postgres", "mariadb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorvel::zantoria
