// The bulk and upsert nodes on the test PostgreSQL and MariaDB: RETURNING
// read-back under concurrent writers, the parameter limit of wide rows,
// all-or-nothing updates, MariaDB's changed-rows count in upserts, and the
// tenant guard of the conflict clause per dialect.
#include <gtest/gtest.h>

#include <set>

#include "../common/mariadb_env.hpp"
#include "../common/postgres_env.hpp"
#include "bulk_node_harness.hpp"

namespace quorvel::zantoria {
namespace {

namespace asio = boost::asio;
using core::Value;
using core::ValueMap;
using testing::obj;
using testing::title_of;
using DC = DataClassification;

// Each builder step consumes the model and returns a result, so the model is moved in and the
// unwrapped one assigned back; an invalid field would fail at value(). The timestamps added last
// give the created_at and updated_at columns that the raw SQL below names.
ModelDefinition item_model() {
  auto m = ModelDefinition::create("Item", "items").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("title", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  return std::move(m).auto_timestamps();
}

// New, existing, and existing with its values unchanged (MariaDB counts 0
// changed rows for it): one created, two updated.
void upsert_counts(testing::CrudHarness& h) {
  testing::add_bulk_model(h, item_model());
  h.ok("UpsertItem", {{"id", Value(1)}, {"title", Value("one")}});
  h.ok("UpsertItem", {{"id", Value(2)}, {"title", Value("two")}});
  // The unchanged row must keep its updated_at to count 0 on MariaDB.
  h.rows("UPDATE items SET updated_at = created_at");
  ValueMap in;
  // Item 3 is new, item 1 goes from "one" to "uno", and item 2 repeats the stored "two". The
  // counts must therefore add up to 1 + 2 = 3, the number of items, even where the server reports
  // 0 for item 2.
  in.insert("items", Value(core::Array{obj({{"id", Value(3)}, {"title", Value("three")}}),
                                       obj({{"id", Value(1)}, {"title", Value("uno")}}),
                                       obj({{"id", Value(2)}, {"title", Value("two")}})}));
  auto sink = common::log::CaptureSink::install();
  auto out = h.ok("BulkUpsertItem", std::move(in));
  EXPECT_EQ(*out.get("created_count"), Value(1));
  EXPECT_EQ(*out.get("updated_count"), Value(2));
  EXPECT_EQ(out.get("records")->as_array()->size(), 3u);
  // A changed-rows count of 0 must not be taken for a lost item, so no such event may be logged.
  EXPECT_TRUE(sink->find("zantoria.bulk.partial_failure").empty());

  // No id is given while ids 1 to 3 are already taken by explicit values. The upsert must still
  // insert a row under a generated key and not land on an existing one, hence created is true.
  auto made = h.ok("UpsertItem", {{"title", Value("generated")}});
  EXPECT_EQ(*made.get("created"), Value(true));
  EXPECT_EQ(title_of(*made.get("record")), "generated");
}

// Tenant B upserting tenant A's key changes nothing and fails, singly and
// in bulk.
void cross_tenant_upsert(testing::CrudHarness& h) {
  testing::add_bulk_model(h, testing::doc_model(false));
  // Raw SQL puts the row in place without going through the nodes under test.
  h.rows("INSERT INTO docs (id, tenant_id, title) VALUES (7, 'A', 'mine')");
  const std::string single =
      h.fails("UpsertDoc", {{"__tenant_id__", Value("B")}, {"id", Value(7)}, {"title", Value("theirs")}});
  // rfind with position 0 matches only at the start, so this checks a prefix and leaves the rest
  // of the message free to change.
  EXPECT_EQ(single.rfind("upsert on model 'Doc': the tenant-scoped read-back matched no row for primary key 7. ", 0),
            0u)
      << single;
  ValueMap in;
  // In bulk the tenant is given once beside the items, not inside each item.
  in.insert("__tenant_id__", Value("B"));
  in.insert("items", Value(core::Array{obj({{"id", Value(7)}, {"title", Value("theirs")}})}));
  const std::string bulk = h.fails("BulkUpsertDoc", std::move(in));
  // The two paths notice the refusal differently: the single upsert by a read-back that finds no
  // row, the bulk one by the conflict guard.
  EXPECT_EQ(bulk.rfind("bulk upsert on model 'Doc': the conflict guard refused the write for primary key 7.", 0), 0u)
      << bulk;
  // One row means that no second document was inserted for B; the tenant and title show that A's
  // row was not overwritten.
  auto rows = h.rows("SELECT tenant_id, title FROM docs");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0].get("tenant_id"), Value("A"));
  EXPECT_EQ(*rows[0].get("title"), Value("mine"));
  // The owner can still upsert the same key, which shows that the refusal comes from the tenant
  // and not from the conflict itself. It updates the row, so created is false.
  auto own = h.ok("UpsertDoc", {{"__tenant_id__", Value("A")}, {"id", Value(7)}, {"title", Value("again")}});
  EXPECT_EQ(*own.get("created"), Value(false));
}

// A failure at the second of three items leaves the first unchanged.
void update_all_or_nothing(testing::CrudHarness& h) {
  testing::add_bulk_model(h, item_model());
  h.rows("INSERT INTO items (id, title, created_at, updated_at) VALUES (1, 'a', '2020-01-01 00:00:00', "
         "'2020-01-01 00:00:00'), (2, 'b', '2020-01-01 00:00:00', '2020-01-01 00:00:00')");
  auto item = [](int id, const char* title) {
    return obj({{"filter", obj({{"id", Value(id)}})}, {"fields", obj({{"title", Value(title)}})}});
  };
  ValueMap in;
  // The broken item stands between two good ones, so a change to row 1 that was kept would show up
  // as "changed" below.
  in.insert("items", Value(core::Array{item(1, "changed"), obj({{"filter", obj({{"nope", Value(1)}})},
                                                                 {"fields", obj({{"title", Value("x")}})}}),
                                       item(2, "changed")}));
  EXPECT_NE(h.fails("BulkUpdateItem", std::move(in)).find("unknown column"), std::string::npos);
  // The order matters because the checks find ids 1 and 2 by position.
  auto rows = h.rows("SELECT title FROM items ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(*rows[0].get("title"), Value("a"));
  EXPECT_EQ(*rows[1].get("title"), Value("b"));
}

TEST(BulkPostgres, UpsertCountsAndGeneratedKeys) {
  QV_REQUIRE_POSTGRES(base);
  testing::CrudHarness h;
  // The helpers use fixed ids and count whole tables, so they need a database without rows from an
  // earlier test.
  ASSERT_TRUE(h.open(quorvel::testing::fresh_schema_url(base)));
  upsert_counts(h);
}

TEST(BulkPostgres, CrossTenantUpsertIsRefused) {
  QV_REQUIRE_POSTGRES(base);
  testing::CrudHarness h;
  ASSERT_TRUE(h.open(quorvel::testing::fresh_schema_url(base)));
  cross_tenant_upsert(h);
}

TEST(BulkPostgres, UpdateFailureRollsBackEarlierItems) {
  QV_REQUIRE_POSTGRES(base);
  testing::CrudHarness h;
  ASSERT_TRUE(h.open(quorvel::testing::fresh_schema_url(base)));
  update_all_or_nothing(h);
}

TEST(BulkMariadb, UpsertCountsUnchangedRowsAsUpdated) {
  QV_REQUIRE_MARIADB(base);
  testing::CrudHarness h;
  ASSERT_TRUE(h.open(quorvel::testing::fresh_mariadb_url(base)));
  upsert_counts(h);
}

TEST(BulkMariadb, CrossTenantUpsertIsRefused) {
  QV_REQUIRE_MARIADB(base);
  testing::CrudHarness h;
  ASSERT_TRUE(h.open(quorvel::testing::fresh_mariadb_url(base)));
  cross_tenant_upsert(h);
}

TEST(BulkMariadb, UpdateFailureRollsBackEarlierItemsAndCreateReturnsItsRows) {
  QV_REQUIRE_MARIADB(base);
  testing::CrudHarness h;
  ASSERT_TRUE(h.open(quorvel::testing::fresh_mariadb_url(base)));
  update_all_or_nothing(h);
  ValueMap in;
  in.insert("items", testing::titled_items("m", 1500));
  auto out = h.ok("BulkCreateItem", std::move(in));
  // Only the rows of this call count; the two left by update_all_or_nothing are not included.
  EXPECT_EQ(*out.get("created_count"), Value(1500));
  const auto& records = *out.get("records")->as_array();
  ASSERT_EQ(records.size(), 1500u);
  // Titles are numbered from 0, so "m1499" is the last item given: here the records come back with
  // the newest first.
  EXPECT_EQ(title_of(records[0]), "m1499");
  EXPECT_FALSE(records[0].as_object()->get("created_at")->is_null());
}

// PostgreSQL accepts at most 65,535 bind parameters in a statement. At 80 values a row that allows
// 819 rows (65,520 parameters), so 1000 rows need at least two statements, and created_count must
// be the sum over them.
TEST(BulkPostgres, WideRowsStayUnderTheParameterLimit) {
  QV_REQUIRE_POSTGRES(base);
  testing::CrudHarness h;
  ASSERT_TRUE(h.open(quorvel::testing::fresh_schema_url(base)));
  auto m = ModelDefinition::create("Wide", "wide").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  for (int i = 0; i < 80; ++i) {
    m = std::move(m).field("c" + std::to_string(i), FieldType::text(), FieldOptions().classification(DC::Public))
            .value();
  }
  testing::add_bulk_model(h, std::move(m));
  core::Array items;
  for (int r = 0; r < 1000; ++r) {
    ValueMap row;
    // The names must match the model's c0 to c79. The id is left out, so the 80 values are all
    // that a row supplies.
    for (int i = 0; i < 80; ++i) row.insert("c" + std::to_string(i), Value("v"));
    items.push_back(Value(std::move(row)));
  }
  ValueMap in;
  in.insert("items", Value(std::move(items)));
  // 1000 rows of 80 values would be 80,000 parameters in one statement.
  EXPECT_EQ(*h.ok("BulkCreateWide", std::move(in)).get("created_count"), Value(1000));
}

// Creates 100 rows whose titles carry the run number and checks that exactly those come back.
// Problems are collected as text for the test to report after all runs; the harness and the vector
// are held by reference and must outlive the coroutine.
asio::awaitable<void> create_run(testing::CrudHarness& h, int run, std::vector<std::string>& problems) {
  ValueMap in;
  in.insert("items", testing::titled_items("run" + std::to_string(run) + "-", 100));
  auto result = co_await h.runtime().execute(h.single("BulkCreateItem"), std::move(in));
  if (!result) {
    problems.push_back(testing::CrudHarness::failure_text(result.error()));
    co_return;
  }
  const ValueMap& out = result->results["n"];
  const auto& records = *out.get("records")->as_array();
  std::set<std::string> titles;
  for (const Value& r : records) titles.insert(title_of(r));
  std::set<std::string> expected;
  for (int i = 0; i < 100; ++i) expected.insert("run" + std::to_string(run) + "-" + std::to_string(i));
  // Sets make the check independent of order but hide repeats, so the size is checked too: 101
  // records with one title twice would still give the expected set of 100.
  if (records.size() != 100 || titles != expected) {
    problems.push_back("run " + std::to_string(run) + " got back rows that are not its own");
  }
}

TEST(BulkPostgres, ConcurrentBulkCreatesEachGetTheirOwnRows) {
  QV_REQUIRE_POSTGRES(base);
  testing::CrudHarness h;
  ASSERT_TRUE(h.open(quorvel::testing::fresh_schema_url(base), 8));
  testing::add_bulk_model(h, item_model());
  std::vector<std::string> problems;
  constexpr int kRuns = 8;
  h.run_concurrently(kRuns, [&](int i) { return create_run(h, i, problems); });
  // The message is evaluated only when the expectation fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(problems.empty()) << problems.front();
  auto total = h.rows("SELECT COUNT(*) AS n FROM items");
  // 8 runs of 100 rows each; this number must follow kRuns and the batch size in create_run.
  EXPECT_EQ(*total[0].get("n"), Value(800));
}

}  // namespace
}  // namespace quorvel::zantoria
