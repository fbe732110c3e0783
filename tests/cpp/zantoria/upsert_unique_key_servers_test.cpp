// Upserts decide between insert and update by the primary key alone, on
// SQLite, the test PostgreSQL and the test MariaDB, through the express
// object and the generated Upsert and BulkUpsert nodes. A record whose key
// is new (or absent) but whose unique email is another row's must fail with
// the database's duplicate-key error and write nothing: MariaDB's ON
// DUPLICATE KEY UPDATE fires on every unique index, and used to rewrite the
// row that held the email instead.
#include <gtest/gtest.h>

#include "bulk_node_harness.hpp"
#include "express_test_util.hpp"
#include "zantoria/express/express.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using testing::obj;
using DC = DataClassification;

ModelDefinition account_model() {
  auto m = ModelDefinition::create("Account", "accounts").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("email", FieldType::text(), FieldOptions().required().unique().classification(DC::Public))
          .value();
  m = std::move(m).field("role", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  return m;
}

ValueMap account(std::optional<int> id, const char* email, const char* role) {
  ValueMap out;
  if (id) out.insert("id", Value(*id));
  out.insert("email", Value(email));
  out.insert("role", Value(role));
  return out;
}

// What each database says of a duplicate key.
std::string duplicate_text(const std::string& backend) {
  if (backend == "sqlite") return "UNIQUE constraint failed";
  if (backend == "postgres") return "duplicate key value violates unique constraint";
  return "Duplicate entry";
}

// The table as "id:email:role" lines in key order.
std::string table_text(const std::vector<RowMap>& rows) {
  std::string out;
  for (const RowMap& r : rows) {
    out += r.get("id")->to_text() + ":" + r.get("email")->to_text() + ":" + r.get("role")->to_text() + "\n";
  }
  return out;
}

constexpr const char* kSelectAll = "SELECT id, email, role FROM accounts ORDER BY id";
const std::string kSeeded = "1:\"admin@x\":\"admin\"\n2:\"other@x\":\"user\"\n";

// The records that clash on email with another row, each as one upsert and
// as the last item of a bulk upsert after a record that would land alone.
struct Clash {
  const char* what;
  std::optional<int> id;
  const char* email;
};
constexpr Clash kClashes[] = {
    {"a new key with row 1's email", 3, "admin@x"},
    {"row 2's own key with row 1's email", 2, "admin@x"},
    {"no key with row 1's email", std::nullopt, "admin@x"},
};

class UpsertUniqueKeyExpress : public testing::BackendExpressTest {
 protected:
  void SetUp() override {
    start({account_model()});
    if (!ex_) return;
    // Keys made by the database, so the next one it makes is new (a
    // PostgreSQL sequence does not move for keys given).
    for (const ValueMap& a : {account(std::nullopt, "admin@x", "admin"), account(std::nullopt, "other@x", "user")}) {
      auto made = run(ex_->upsert("Account", a));
      ASSERT_TRUE(made) << made.error().to_string();
    }
    ASSERT_EQ(table_text(rows(kSelectAll)), kSeeded);
  }
};

TEST_P(UpsertUniqueKeyExpress, AClashOnAnotherUniqueColumnFailsAndWritesNothing) {
  for (const Clash& c : kClashes) {
    auto single = run(ex_->upsert("Account", account(c.id, c.email, "guest")));
    ASSERT_FALSE(single) << c.what << ": succeeded";
    EXPECT_EQ(single.error().kind(), ZantoriaError::Kind::Database) << c.what << ": " << single.error().to_string();
    EXPECT_NE(single.error().to_string().find(duplicate_text(GetParam())), std::string::npos)
        << c.what << ": " << single.error().to_string();
    EXPECT_EQ(table_text(rows(kSelectAll)), kSeeded) << c.what;

    auto bulk = run(ex_->bulk_upsert("Account", {account(4, "fresh@x", "new"), account(c.id, c.email, "guest")},
                                     std::nullopt));
    ASSERT_FALSE(bulk) << c.what << ": bulk succeeded";
    EXPECT_NE(bulk.error().to_string().find(duplicate_text(GetParam())), std::string::npos)
        << c.what << ": " << bulk.error().to_string();
    EXPECT_EQ(table_text(rows(kSelectAll)), kSeeded) << c.what;
  }

  // The row that holds the key is still updated, its own email included.
  auto updated = run(ex_->upsert("Account", account(1, "admin@x", "root")));
  ASSERT_TRUE(updated) << updated.error().to_string();
  EXPECT_EQ(*updated->get("role"), Value("root"));
  auto unchanged = run(ex_->upsert("Account", account(1, "admin@x", "root")));
  ASSERT_TRUE(unchanged) << unchanged.error().to_string();
  auto bulk = run(ex_->bulk_upsert("Account", {account(2, "second@x", "boss"), account(5, "new@x", "new")},
                                   std::nullopt));
  ASSERT_TRUE(bulk) << bulk.error().to_string();
  EXPECT_EQ(table_text(rows(kSelectAll)),
            "1:\"admin@x\":\"root\"\n2:\"second@x\":\"boss\"\n5:\"new@x\":\"new\"\n");
}

INSTANTIATE_TEST_SUITE_P(Databases, UpsertUniqueKeyExpress, ::testing::Values("sqlite", "postgres", "mariadb"),
                         [](const auto& info) { return info.param; });

class UpsertUniqueKeyNodes : public ::testing::TestWithParam<std::string> {};

TEST_P(UpsertUniqueKeyNodes, AClashOnAnotherUniqueColumnFailsAndWritesNothing) {
  quorvel::testing::TempDir dir;
  const std::string url = testing::fresh_database_url(GetParam(), dir);
  if (url.empty()) {
    if (quorvel::testing::in_ci()) FAIL() << GetParam() << " test server URL is not set in CI";
    GTEST_SKIP() << GetParam() << " test server not configured (source scripts/services.sh)";
  }
  testing::CrudHarness h;
  ASSERT_TRUE(h.open(url));
  testing::add_bulk_model(h, account_model());
  h.ok("UpsertAccount", account(std::nullopt, "admin@x", "admin"));
  h.ok("UpsertAccount", account(std::nullopt, "other@x", "user"));
  ASSERT_EQ(table_text(h.rows(kSelectAll)), kSeeded);

  for (const Clash& c : kClashes) {
    const std::string single = h.fails("UpsertAccount", account(c.id, c.email, "guest"));
    EXPECT_NE(single.find(duplicate_text(GetParam())), std::string::npos) << c.what << ": " << single;
    EXPECT_EQ(table_text(h.rows(kSelectAll)), kSeeded) << c.what;

    ValueMap in;
    in.insert("items", Value(core::Array{Value(account(4, "fresh@x", "new")), Value(account(c.id, c.email, "guest"))}));
    const std::string bulk = h.fails("BulkUpsertAccount", std::move(in));
    EXPECT_NE(bulk.find(duplicate_text(GetParam())), std::string::npos) << c.what << ": " << bulk;
    EXPECT_EQ(table_text(h.rows(kSelectAll)), kSeeded) << c.what;
  }

  auto updated = h.ok("UpsertAccount", account(1, "admin@x", "root"));
  EXPECT_EQ(*updated.get("created"), Value(false));
  ValueMap in;
  in.insert("items", Value(core::Array{Value(account(2, "second@x", "boss")), Value(account(5, "new@x", "new"))}));
  auto bulk = h.ok("BulkUpsertAccount", std::move(in));
  EXPECT_EQ(*bulk.get("created_count"), Value(1));
  EXPECT_EQ(*bulk.get("updated_count"), Value(1));
  EXPECT_EQ(table_text(h.rows(kSelectAll)),
            "1:\"admin@x\":\"root\"\n2:\"second@x\":\"boss\"\n5:\"new@x\":\"new\"\n");
}

INSTANTIATE_TEST_SUITE_P(Databases, UpsertUniqueKeyNodes, ::testing::Values("sqlite", "postgres", "mariadb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorvel::zantoria
