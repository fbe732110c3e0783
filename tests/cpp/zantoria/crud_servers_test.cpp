// The generated CRUD nodes on the test PostgreSQL and MariaDB: the key a
// create learns per dialect, native casts, soft deletion with server time
// types, and many concurrent workflow runs of two tenants over one
// multi-tenant model.
#include <gtest/gtest.h>


#include "../common/mariadb_env.hpp"
#include "../common/postgres_env.hpp"
#include "crud_node_harness.hpp"

namespace quorvel::zantoria {
namespace {

namespace asio = boost::asio;
using core::Value;
using core::ValueMap;
using testing::doc_model;
using testing::obj;
using DC = DataClassification;

// No caller supplies the integer key, so every create relies on the database to assign it. Soft
// deletion makes DeleteNote mark a row instead of removing it, which the last steps of round_trip
// depend on.
ModelDefinition note_model() {
  auto m = ModelDefinition::create("Note", "notes").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("title", FieldType::text(), FieldOptions().required().classification(DC::Public)).value();
  m = std::move(m).field("done", FieldType::boolean(), FieldOptions().classification(DC::Public)).value();
  return std::move(m).soft_delete().auto_timestamps();
}

// Create, read, update and soft delete of one row, on any server.
void round_trip(testing::CrudHarness& h) {
  h.add_model(note_model());
  auto made = h.ok("CreateNote", {{"title", Value("one")}, {"done", Value(true)}});
  // A failed ASSERT returns from this helper only, not from the test that called it, so a caller
  // that adds steps after round_trip would still run them.
  ASSERT_NE(made.get("id"), nullptr);
  const Value id = *made.get("id");
  ASSERT_NE(id.as_integer(), nullptr);
  EXPECT_EQ(*made.get("record")->as_object()->get("done"), Value(true));
  auto second = h.ok("CreateNote", {{"title", Value("two")}});
  // The second key is compared with the first rather than with a fixed number. The two are
  // consecutive because nothing else inserts into the table between the creates.
  EXPECT_EQ(*second.get("id")->as_integer(), *id.as_integer() + 1);

  // With an id and no fields object, the top-level title is itself the patch.
  EXPECT_EQ(*h.ok("UpdateNote", {{"id", id}, {"title", Value("uno")}}).get("updated_count"), Value(1));
  auto read = h.ok("ReadNote", {{"id", id}});
  EXPECT_EQ(*read.get("record")->as_object()->get("title"), Value("uno"));
  auto del = h.ok("DeleteNote", {{"id", id}});
  EXPECT_EQ(*del.get("deleted_count"), Value(1));
  EXPECT_EQ(*del.get("soft_deleted"), Value(true));
  // The row is still in the table but already marked, so a second delete counts 0. The two reads
  // after it tell a hidden row from a removed one.
  EXPECT_EQ(*h.ok("DeleteNote", {{"id", id}}).get("deleted_count"), Value(0));
  EXPECT_EQ(*h.ok("ReadNote", {{"id", id}}).get("found"), Value(false));
  EXPECT_EQ(*h.ok("ReadNote", {{"id", id}, {"include_deleted", Value(true)}}).get("found"), Value(true));
}

TEST(CrudPostgres, RoundTripWithReturningAndSoftDeleteTimes) {
  QV_REQUIRE_POSTGRES(base);
  testing::CrudHarness h;
  ASSERT_TRUE(h.open(quorvel::testing::fresh_schema_url(base)));
  round_trip(h);
}

TEST(CrudPostgres, NativeUuidKeysTravelAsText) {
  QV_REQUIRE_POSTGRES(base);
  testing::CrudHarness h;
  ASSERT_TRUE(h.open(quorvel::testing::fresh_schema_url(base)));
  auto m = ModelDefinition::create("Asset", "assets").value();
  m = std::move(m).field("id", FieldType::uuid(), FieldOptions().primary_key()).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).pg_type_mode(PgTypeMode::Native);
  // Creates the assets table, so it has to come before the ALTER TABLE below.
  h.add_model(std::move(m));
  // The database assigns the key: RETURNING reads it cast to text.
  h.rows("ALTER TABLE assets ALTER COLUMN id SET DEFAULT gen_random_uuid()");
  auto made = h.ok("CreateAsset", {{"name", Value("a")}});
  ASSERT_NE(made.get("id"), nullptr);
  ASSERT_NE(made.get("id")->as_string(), nullptr);
  // A UUID in text form has 32 hexadecimal digits and 4 hyphens, 36 characters.
  EXPECT_EQ(made.get("id")->as_string()->size(), 36u);
  // Passes the text key back in, so the read and the delete below also cover matching text against
  // the native uuid column.
  auto read = h.ok("ReadAsset", {{"id", *made.get("id")}});
  EXPECT_EQ(*read.get("found"), Value(true));
  EXPECT_EQ(*read.get("record")->as_object()->get("id"), *made.get("id"));
  EXPECT_EQ(*h.ok("DeleteAsset", {{"id", *made.get("id")}}).get("deleted_count"), Value(1));
}

TEST(CrudMariadb, RoundTripWithLastInsertIdAndSoftDeleteTimes) {
  QV_REQUIRE_MARIADB(base);
  testing::CrudHarness h;
  ASSERT_TRUE(h.open(quorvel::testing::fresh_mariadb_url(base)));
  round_trip(h);
}

// The inputs of one node run: the tenant (none when empty) and one more
// input. Built outside the coroutine below, which must hold no braced lists.
ValueMap run_inputs(const std::string& tenant, std::string_view key, Value value) {
  ValueMap m;
  // An empty tenant leaves the key out altogether. Inserting an empty string instead would name a
  // tenant, and the unscoped read in tenant_run would no longer be unscoped.
  if (!tenant.empty()) m.insert(std::string_view("__tenant_id__"), Value(tenant));
  m.insert(key, std::move(value));
  return m;
}

ValueMap with(ValueMap m, std::string_view key, Value value) {
  m.insert(key, std::move(value));
  return m;
}

// A failed run, a missing node "n" and a missing key all give false. A check that expects found to
// be false or a count to be 0 therefore cannot pass merely because the run failed.
bool output_is(const core::Runtime::RunResult& r, std::string_view key, const Value& want) {
  if (!r) return false;
  auto it = r->results.find("n");
  if (it == r->results.end()) return false;
  const Value* got = it->second.get(key);
  return got != nullptr && *got == want;
}

// One tenant's work: create, read it back, try the other tenant's row by
// key (read, update, delete), update by an empty filter, try an unscoped
// read, delete its own row.
asio::awaitable<void> tenant_run(testing::CrudHarness& h, std::string tenant, Value foreign_id, int index,
                                 std::vector<std::string>& problems) {
  // Problems are collected as text such as "A#0: own row not found" and judged by the test after
  // all runs end. The vector needs no lock because the runs share one io_context driven by one
  // thread.
  auto check = [&problems, &tenant, index](bool ok, const std::string& what) {
    if (!ok) problems.push_back(tenant + "#" + std::to_string(index) + ": " + what);
  };
  // Awaits the runtime directly: h.ok would drive io to get its result, and this coroutine is
  // already running on io.
  auto made = co_await h.runtime().execute(h.single("CreateDoc"),
                                           run_inputs(tenant, "title", Value("run" + std::to_string(index))));
  if (!made) {
    check(false, "create failed: " + testing::CrudHarness::failure_text(made.error()));
    co_return;
  }
  const Value id = *made->results["n"].get("id");
  auto own = co_await h.runtime().execute(h.single("ReadDoc"), run_inputs(tenant, "id", id));
  check(output_is(own, "found", Value(true)), "own row not found");
  auto other = co_await h.runtime().execute(h.single("ReadDoc"), run_inputs(tenant, "id", foreign_id));
  check(output_is(other, "found", Value(false)), "saw the other tenant's row");
  auto poke = co_await h.runtime().execute(h.single("UpdateDoc"),
                                           with(run_inputs(tenant, "id", foreign_id), "status", Value("stolen")));
  check(output_is(poke, "updated_count", Value(0)), "changed the other tenant's row");
  // The filter matches all rows the tenant has at that moment, including those of its other
  // concurrent runs, so the count varies and only success is checked. This also writes the status
  // that the test later reads from the seed rows.
  auto mark = co_await h.runtime().execute(
      h.single("UpdateDoc"), with(run_inputs(tenant, "filter", Value(ValueMap())), "status", Value("by " + tenant)));
  check(static_cast<bool>(mark), "update by empty filter failed");
  auto drop = co_await h.runtime().execute(h.single("DeleteDoc"), run_inputs(tenant, "id", foreign_id));
  check(output_is(drop, "deleted_count", Value(0)), "deleted the other tenant's row");
  // A scoped read that finds nothing still succeeds with found false, so the check is on the run's
  // failure, not its output.
  auto refused = co_await h.runtime().execute(h.single("ReadDoc"), run_inputs("", "id", id));
  check(!refused, "an unscoped read ran");
  // Leaves only the two seeds in the table, which the final row count needs.
  auto gone = co_await h.runtime().execute(h.single("DeleteDoc"), run_inputs(tenant, "id", id));
  check(output_is(gone, "deleted_count", Value(1)), "own row not deleted");
}

TEST(CrudPostgres, ConcurrentRunsOfTwoTenantsStayApart) {
  QV_REQUIRE_POSTGRES(base);
  auto* recorder = testing::recording_recorder();
  ASSERT_NE(recorder, nullptr);
  testing::CrudHarness h;
  // Sixteen runs share four connections, so they have to take turns.
  ASSERT_TRUE(h.open(quorvel::testing::fresh_schema_url(base), 4));
  h.add_model(doc_model());
  // Tenant A's seed is created first, so ordering by id at the end puts it at index 0.
  const Value seed_a = *h.ok("CreateDoc", {{"__tenant_id__", Value("A")}, {"title", Value("seed")}}).get("id");
  const Value seed_b = *h.ok("CreateDoc", {{"__tenant_id__", Value("B")}, {"title", Value("seed")}}).get("id");

  const std::string acquires = "quorvel_pool_acquire_wait_seconds";
  // Taken after the setup and the seeds, whose own acquires must not count. The sixteen runs
  // should then add 16 * 7 = 112.
  const std::size_t before = recorder->observations(acquires).size();
  std::vector<std::string> problems;
  constexpr int kRuns = 16;
  h.run_concurrently(kRuns, [&](int i) {
    // Even indexes run as A and odd ones as B, eight each, and each is handed the other tenant's
    // seed: run 0 is A with seed_b.
    const bool a = i % 2 == 0;
    return tenant_run(h, a ? "A" : "B", a ? seed_b : seed_a, i, problems);
  });
  // The streamed message is evaluated only on failure, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(problems.empty()) << problems.front();
  // Seven runs reach the database per tenant run; the refused read takes no
  // connection.
  EXPECT_EQ(recorder->observations(acquires).size() - before, static_cast<std::size_t>(kRuns) * 7);

  // Raw SQL names no tenant and so sees both seeds. A status of "stolen", or the other tenant's
  // mark, would show a write that crossed over.
  auto seeds = h.rows("SELECT tenant_id, status FROM docs ORDER BY id");
  ASSERT_EQ(seeds.size(), 2u);
  EXPECT_EQ(*seeds[0].get("status"), Value("by A"));
  EXPECT_EQ(*seeds[1].get("status"), Value("by B"));
}

}  // namespace
}  // namespace quorvel::zantoria
