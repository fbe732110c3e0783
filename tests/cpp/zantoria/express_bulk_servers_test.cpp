// The express bulk operations on a SQLite file and the test PostgreSQL and
// MariaDB: bulk create answering with exactly its own rows under concurrent
// writers and splitting a batch above the bound-parameter limit inside one
// transaction; bulk update, delete and upsert with their tenant confinement.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "common/log.hpp"
#include "express_test_util.hpp"
#include "zantoria/express/express.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using DC = DataClassification;
using Records = std::vector<ValueMap>;

class ServerBulkExpress : public testing::BackendExpressTest {
 protected:
  // The condition is spliced into the statement as raw SQL, so a column that needs quoting must
  // come already quoted. An empty answer gives -1, which no expected count equals.
  std::int64_t count(const std::string& table, const std::string& where = "") {
    auto r = rows("SELECT COUNT(*) AS n FROM " + table + (where.empty() ? "" : " WHERE " + where));
    if (r.empty()) return -1;
    // The single column is read by position, and its value may arrive as an integer or as text, so
    // both are accepted.
    const Value& v = r[0].begin()->second;
    return v.as_integer() ? *v.as_integer() : std::stoll(v.to_text());
  }
};

// Starts the express object with the models, or ends a test whose server is
// missing (skipped, or failed in CI).
#define QV_START(...)                       \
  start(__VA_ARGS__);                       \
  if (!ex_ || HasFatalFailure()) return

// widgets: Uuid key, name, Json meta, timestamps; native columns on
// PostgreSQL (MariaDB ignores the mode).
ModelDefinition widget_model() {
  auto m = ModelDefinition::create("Widget", "widgets").value();
  m = std::move(m).field("id", FieldType::uuid(), FieldOptions().primary_key()).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().required().classification(DC::Public)).value();
  m = std::move(m).field("meta", FieldType::json(), FieldOptions().nullable().classification(DC::Public)).value();
  m = std::move(m).auto_timestamps();
  return std::move(m).pg_type_mode(PgTypeMode::Native);
}

// pairs: an Integer key and one text column.
ModelDefinition pair_model() {
  // The required text column is what lets the rollback test below make one row fail with a NULL.
  auto m = ModelDefinition::create("Pair", "pairs").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("v", FieldType::text(), FieldOptions().required().classification(DC::Public)).value();
  return m;
}

TEST_P(ServerBulkExpress, BulkCreateOfNativeColumnsAnswersWithItsTwoRows) {
  // The macro can return from the test body at this point, so nothing below runs without a started
  // express object.
  QV_START({widget_model()});
  // These five older rows make a wrong answer visible: one read from the whole table would hold
  // seven rows instead of two.
  for (int i = 0; i < 5; ++i) {
    const std::string id = "00000000-0000-4000-8000-00000000000" + std::to_string(i);
    auto made = run(ex_->create("Widget", ValueMap{{"id", Value(id)}, {"name", Value("old")}}));
    ASSERT_TRUE(made) << made.error().to_string();
  }
  auto made = run(ex_->bulk_create(
      "Widget", Records{ValueMap{{"id", Value("0b6f6a8e-2f7e-4d6a-9a43-3f0c7c1b9e11")},
                                 {"name", Value("a")},
                                 {"meta", Value("{\"k\": 1}")}},
                        ValueMap{{"id", Value("1c7f6a8e-2f7e-4d6a-9a43-3f0c7c1b9e22")}, {"name", Value("b")}}}));
  ASSERT_TRUE(made) << made.error().to_string();
  ASSERT_EQ(made->size(), 2u);
  EXPECT_EQ(*(*made)[0].get("id"), Value("0b6f6a8e-2f7e-4d6a-9a43-3f0c7c1b9e11"));
  ASSERT_TRUE((*made)[0].get("meta")->as_string());
  // Only the key is looked for, because a native JSON column may give the document back with
  // different spacing.
  EXPECT_NE((*made)[0].get("meta")->as_string()->view().find("\"k\""), std::string_view::npos);
  EXPECT_EQ(*(*made)[1].get("name"), Value("b"));
  // The second item left meta out and must read back as NULL, while created_at, which it also left
  // out, must be filled in.
  EXPECT_EQ(*(*made)[1].get("meta"), Value());
  ASSERT_TRUE((*made)[1].get("created_at")->as_string());
  EXPECT_FALSE((*made)[1].get("created_at")->as_string()->view().empty());
  EXPECT_EQ(count("widgets"), 7);
}

// Four callers insert into one table at once: each answer holds exactly
// its own thousand rows.
TEST_P(ServerBulkExpress, ConcurrentBulkCreatesEachGetTheirOwnRows) {
  // Four connections allow the four callers to be inside the database at the same time; with fewer
  // they would wait for each other.
  QV_START({pair_model()}, PoolSize::fixed(4));
  constexpr int kCallers = 4;
  constexpr int kRows = 1000;
  // The slots exist before the threads start and each thread writes only its own, so no lock is
  // needed. The placeholder error makes a slot that was never filled fail the check.
  std::vector<Result<Records, ZantoriaError>> answers(kCallers, Err(ZantoriaError::query_build("not run")));
  std::vector<std::thread> threads;
  for (int c = 0; c < kCallers; ++c) {
    // The caller's number is captured by value because the loop changes it while threads are
    // running. Each thread drives its call on an io_context of its own.
    threads.emplace_back([&, c] {
      boost::asio::io_context io;
      Records items;
      for (int i = 0; i < kRows; ++i) items.push_back(ValueMap{{"v", Value("c" + std::to_string(c))}});
      answers[c] = testing::run_on(io, ex_->bulk_create("Pair", std::move(items)));
    });
  }
  // The answers may be read only after every thread has been joined.
  for (auto& t : threads) t.join();
  std::set<std::int64_t> keys;
  for (int c = 0; c < kCallers; ++c) {
    ASSERT_TRUE(answers[c]) << answers[c].error().to_string();
    ASSERT_EQ(answers[c]->size(), static_cast<std::size_t>(kRows));
    for (const ValueMap& r : *answers[c]) {
      EXPECT_EQ(*r.get("v"), Value("c" + std::to_string(c)));
      ASSERT_TRUE(r.get("id")->as_integer());
      keys.insert(*r.get("id")->as_integer());
    }
  }
  // A set keeps one copy of each key, so 4 × 1000 distinct keys show that no row was handed to two
  // callers.
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kCallers * kRows));
  EXPECT_EQ(count("pairs"), kCallers * kRows);
}

// 70,000 rows of two columns bind 140,000 parameters, over the 65,535 one
// statement may carry (32,766 on SQLite): several statements, one
// transaction. One connection,
// so the good batch reuses the statements the failed one left behind.
TEST_P(ServerBulkExpress, BulkCreateAboveTheParameterLimitStoresAllOrNone) {
  QV_START({pair_model()}, PoolSize::fixed(1));
  constexpr int kRows = 70'000;
  Records items;
  items.reserve(kRows);
  for (int i = 1; i <= kRows; ++i) items.push_back(ValueMap{{"id", Value(i)}, {"v", Value("v" + std::to_string(i))}});
  Records bad = items;
  // The last item repeats the key of the first, so the clash comes as late as it can, with the
  // most earlier rows to undo.
  bad[kRows - 1] = ValueMap{{"id", Value(1)}, {"v", Value("a key already in the batch")}};
  auto refused = run(ex_->bulk_create("Pair", std::move(bad)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind_name(), "Database") << refused.error().to_string();
  // A count other than zero would mean that part of the refused batch had been committed.
  EXPECT_EQ(count("pairs"), 0);

  auto made = run(ex_->bulk_create("Pair", std::move(items)));
  ASSERT_TRUE(made) << made.error().to_string();
  ASSERT_EQ(made->size(), static_cast<std::size_t>(kRows));
  // The first and last keys show that the answer keeps the order of the items.
  EXPECT_EQ(*made->front().get("id"), Value(std::int64_t{1}));
  EXPECT_EQ(*made->back().get("id"), Value(std::int64_t{kRows}));
  EXPECT_EQ(count("pairs"), kRows);
}

// orgs' docs: multi-tenant on the mixed-case column OrgId, which PostgreSQL
// only finds quoted.
ModelDefinition org_doc_model() {
  auto m = ModelDefinition::create("Doc", "docs").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("OrgId", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("title", FieldType::text(), FieldOptions().nullable().classification(DC::Public)).value();
  m = std::move(m).field("owner", FieldType::text(), FieldOptions().nullable().classification(DC::Public)).value();
  // multi_tenant_on gives a result that has to be unwrapped before the chain goes on. With soft
  // delete, a deleted row stays in the table with deleted_at set, which the delete test counts.
  return std::move(std::move(m).multi_tenant_on("OrgId").value()).soft_delete();
}

// Rows 1-3 of acme, 4-6 of beta; owners u7, u7, u8 in each.
void seed_docs(ZantoriaExpress& ex, boost::asio::io_context& io) {
  // The items carry neither id nor OrgId: the tenant comes from the write options, and the keys
  // follow the order of insertion. Seeding acme before beta is what makes key 4 beta's in the
  // upsert test.
  for (const char* org : {"acme", "beta"}) {
    Records items;
    for (const char* owner : {"u7", "u7", "u8"}) items.push_back(ValueMap{{"owner", Value(owner)}, {"title", Value("t")}});
    auto made = testing::run_on(io, ex.bulk_create("Doc", std::move(items), {.tenant_id = org}));
    ASSERT_TRUE(made) << made.error().to_string();
  }
}

TEST_P(ServerBulkExpress, BulkUpdateAndDeleteStayInsideTheTenant) {
  QV_START({org_doc_model()});
  seed_docs(*ex_, io_);
  using express::FilterCondition;
  // The filter asks for beta while the call is made for acme. Two rows are expected, acme's own u7
  // rows, so the caller's tenant must take the place of the filter's; requiring both at once would
  // match none.
  const std::vector<FilterCondition> other_org_u7{FilterCondition::eq("OrgId", Value("beta")),
                                                  FilterCondition::eq("owner", Value("u7"))};
  auto updated =
      run(ex_->bulk_update("Doc", other_org_u7, ValueMap{{"title", Value("closed")}, {"OrgId", Value("beta")}},
                           {.tenant_id = std::string("acme")}));
  ASSERT_TRUE(updated) << updated.error().to_string();
  EXPECT_EQ(updated->attempted, 2);
  EXPECT_EQ(updated->succeeded, 2);
  // The new values also tried to set OrgId to beta, so this checks that the two closed rows still
  // belong to acme. PostgreSQL folds an unquoted name to lower case, hence the quotes there.
  EXPECT_EQ(count("docs", "title = 'closed' AND " + std::string(GetParam() == "postgres" ? "\"OrgId\"" : "OrgId") +
                              " = 'acme'"),
            2);
  // Unchanged rows count 0 on MariaDB, as the statement reports them.
  auto whole =
      run(ex_->bulk_update("Doc", std::nullopt, ValueMap{{"owner", Value("u9")}}, {.tenant_id = std::string("acme")}));
  ASSERT_TRUE(whole) << whole.error().to_string();
  // Without a filter the update reaches all three of acme's rows and none of beta's. No row held
  // u9 before, so each one really changes.
  EXPECT_EQ(whole->succeeded, 3);
  EXPECT_EQ(count("docs", "owner = 'u9'"), 3);

  auto deleted = run(ex_->bulk_delete(
      "Doc", {FilterCondition::eq("OrgId", Value("beta")), FilterCondition::eq("title", Value("closed"))},
      {.tenant_id = std::string("acme")}));
  ASSERT_TRUE(deleted) << deleted.error().to_string();
  EXPECT_EQ(deleted->succeeded, 2);
  // The two closed rows are still in the table, but being soft-deleted they must no longer match,
  // so a second delete attempts none.
  auto again =
      run(ex_->bulk_delete("Doc", {FilterCondition::eq("title", Value("closed"))}, {.tenant_id = std::string("acme")}));
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(again->attempted, 0);
  EXPECT_EQ(count("docs", "deleted_at IS NOT NULL"), 2);
  // Acme's owners all became u9 above, so the two u7 rows left are beta's, neither updated nor
  // deleted.
  EXPECT_EQ(count("docs", "owner = 'u7' AND deleted_at IS NULL"), 2);  // beta's
}

// A key another tenant owns fails the batch on every server; nothing of it
// stays, the other row is unchanged, and an unchanged re-upsert of the
// caller's own rows (0 rows on MariaDB) completes.
TEST_P(ServerBulkExpress, BulkUpsertRefusesAForeignKeyAndKeepsTheTenantsOwn) {
  QV_START({org_doc_model()});
  seed_docs(*ex_, io_);
  auto log = common::log::CaptureSink::install();
  // Key 90 is new and would be stored on its own; key 4 is beta's. Putting the good item first
  // shows that the refusal also undoes what came before it.
  auto refused = run(ex_->bulk_upsert("Doc",
                                      Records{ValueMap{{"id", Value(90)}, {"title", Value("new")}},
                                              ValueMap{{"id", Value(4)}, {"title", Value("stolen")}}},
                                      std::nullopt, {.tenant_id = "acme"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind_name(), "NotFound") << refused.error().to_string();
  // The message must name the refused key. The escaped bytes are a dash in UTF-8, and the wording
  // after it is left open.
  EXPECT_TRUE(refused.error().to_string().starts_with(
      "not found: bulk upsert on model 'Doc': the conflict guard refused the write for primary key 4 \xE2\x80\x94"))
      << refused.error().to_string();
  EXPECT_EQ(count("docs", "id = 90"), 0);
  EXPECT_EQ(count("docs", "id = 4 AND title = 't'"), 1);
  EXPECT_EQ(log->find("bulk_upsert.partial_failure: an item's primary key is owned by another tenant; the conflict "
                      "guard refused it and the batch is rolled back")
                .size(),
            1u);

  // These values equal the seeded ones, so even the first upsert changes nothing. MariaDB then
  // reports 0 affected rows, which must not be taken for a refusal by the guard.
  const Records own{ValueMap{{"id", Value(1)}, {"title", Value("t")}, {"owner", Value("u7")}},
                    ValueMap{{"id", Value(2)}, {"title", Value("t")}, {"owner", Value("u7")}}};
  auto first = run(ex_->bulk_upsert("Doc", own, std::nullopt, {.tenant_id = "acme"}));
  ASSERT_TRUE(first) << first.error().to_string();
  auto unchanged = run(ex_->bulk_upsert("Doc", own, std::nullopt, {.tenant_id = "acme"}));
  ASSERT_TRUE(unchanged) << unchanged.error().to_string();
  EXPECT_EQ(unchanged->attempted, 2);
  // Both items count as succeeded although no value changed.
  EXPECT_EQ(unchanged->succeeded, 2);
  EXPECT_EQ(count("docs"), 6);
}

TEST_P(ServerBulkExpress, BulkUpsertRollsBackOnAFailedRow) {
  QV_START({pair_model()});
  auto log = common::log::CaptureSink::install();
  // The third item has a NULL for the required column. The expected error kind is the database's
  // own, and the two valid rows before it must vanish with it.
  auto refused = run(ex_->bulk_upsert("Pair", Records{ValueMap{{"id", Value(1)}, {"v", Value("a")}},
                                                      ValueMap{{"id", Value(2)}, {"v", Value("b")}},
                                                      ValueMap{{"id", Value(3)}, {"v", Value()}}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind_name(), "Database") << refused.error().to_string();
  EXPECT_EQ(count("pairs"), 0);
  const auto warned = log->find("bulk_upsert.partial_failure: batch rolled back on first row error");
  // The size is asserted because the entry is indexed just below.
  ASSERT_EQ(warned.size(), 1u);
  for (const auto& f : warned[0].fields) {
    if (f.key != "first_error") continue;
    std::size_t chars = 0;
    // Counts characters, not bytes: UTF-8 continuation bytes have the top bits 10 and are skipped.
    // For C3 A9, the first byte counts and the second does not, giving one character.
    for (unsigned char c : f.value) chars += (c & 0xC0) != 0x80 ? 1 : 0;
    EXPECT_GT(chars, 0u);
    EXPECT_LE(chars, 256u);
  }
  // A key given twice in one upsert is no error: the later item wins, leaving one row with "b".
  auto done = run(ex_->bulk_upsert("Pair", Records{ValueMap{{"id", Value(1)}, {"v", Value("a")}},
                                                   ValueMap{{"id", Value(1)}, {"v", Value("b")}}}));
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(count("pairs", "v = 'b'"), 1);
}

// Every test above runs once for each backend name, which also becomes the test's suffix;
// GoogleTest allows only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Backends, ServerBulkExpress, ::testing::Values("sqlite", "postgres", "mariadb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorvel::zantoria
