// Upsert through the express object on SQLite, the test PostgreSQL and the
// test MariaDB: insert, the same tenant's update, a key of another tenant
// refused and left unchanged in every column, an unchanged re-upsert, and
// eight threads racing two tenants over the same keys.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "express_test_util.hpp"
#include "zantoria/express/express.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using DC = DataClassification;

constexpr std::string_view kRefused = "not found: failed to read back upserted record with pk=";

// Note: multi-tenant, row-classified, automatic timestamps.
ModelDefinition note_model() {
  auto m = ModelDefinition::create("Note", "notes").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("body", FieldType::text(), FieldOptions().classification(DC::Public).nullable()).value();
  m = std::move(m).field("tenant_id", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m)
          .field("classification_level", FieldType::integer(), FieldOptions().classification(DC::Public).nullable())
          .value();
  return std::move(m).multi_tenant().row_classified().auto_timestamps();
}

// Plain: single-tenant, no timestamps.
ModelDefinition plain_model() {
  auto m = ModelDefinition::create("Plain", "plains").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("label", FieldType::text(), FieldOptions().classification(DC::Public).nullable()).value();
  return m;
}

// Owned: multi-tenant only, for the race.
ModelDefinition owned_model() {
  auto m = ModelDefinition::create("Owned", "owned").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("writer", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("tenant_id", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  return std::move(m).multi_tenant();
}

express::WriteOptions scope(std::string tenant, DC level) {
  express::WriteOptions s;
  s.tenant_id = std::move(tenant);
  s.classification = level;
  return s;
}

class UpsertOnServers : public testing::BackendExpressTest {
 protected:
  void SetUp() override { start({note_model(), plain_model(), owned_model()}, PoolSize::fixed(8)); }
  // The stored row of note `id`, every column, as text per column (drivers
  // differ in the kinds they give; text compares them all).
  std::map<std::string, std::string> stored_note(int id) {
    auto got = rows("SELECT id, name, body, tenant_id, classification_level, created_at, updated_at FROM notes WHERE "
                    "id = " +
                    std::to_string(id));
    std::map<std::string, std::string> out;
    if (got.size() != 1) {
      ADD_FAILURE() << "note " << id << ": " << got.size() << " rows";
      return out;
    }
    for (const auto& [k, v] : got[0]) out[std::string(k.view())] = v.to_text();
    return out;
  }
  void age_timestamps() {
    rows("UPDATE notes SET created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00'");
  }
};

TEST_P(UpsertOnServers, InsertThenSameTenantUpdateKeepsCreatedAtAndClassification) {
  auto made = run(
      ex_->upsert("Note", ValueMap{{"id", Value(7)}, {"name", Value("x")}, {"body", Value("b")}}, scope("a", DC::PII)));
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(*made->get("name"), Value("x"));
  EXPECT_EQ(*made->get("tenant_id"), Value("a"));
  EXPECT_EQ(*made->get("classification_level"), Value(std::int64_t{3}));
  EXPECT_FALSE(made->get("created_at")->is_null());
  EXPECT_FALSE(made->get("updated_at")->is_null());
  age_timestamps();
  const auto before = stored_note(7);

  // The update branch: a forged tenant and a lower classification in the
  // record are overridden by the scope, the stored level stays, and "body",
  // not supplied, keeps its value.
  auto again = run(ex_->upsert(
      "Note",
      ValueMap{{"id", Value(7)}, {"name", Value("y")}, {"tenant_id", Value("b")}, {"classification_level", Value(0)}},
      scope("a", DC::Internal)));
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*again->get("name"), Value("y"));
  const auto after = stored_note(7);
  EXPECT_EQ(after.at("name"), Value("y").to_text());
  EXPECT_EQ(after.at("body"), before.at("body"));
  EXPECT_EQ(after.at("tenant_id"), Value("a").to_text());
  EXPECT_EQ(after.at("classification_level"), before.at("classification_level"));
  EXPECT_EQ(after.at("created_at"), before.at("created_at"));
  EXPECT_NE(after.at("updated_at"), before.at("updated_at"));
}

TEST_P(UpsertOnServers, KeyOfAnotherTenantIsRefusedAndLeftUnchanged) {
  ASSERT_TRUE(run(ex_->upsert("Note", ValueMap{{"id", Value(7)}, {"name", Value("mine")}, {"body", Value("b")}},
                              scope("a", DC::Internal))));
  age_timestamps();
  const auto before = stored_note(7);
  auto stolen = run(ex_->upsert("Note", ValueMap{{"id", Value(7)}, {"name", Value("theirs")}, {"body", Value(nullptr)}},
                                scope("b", DC::Public)));
  ASSERT_FALSE(stolen);
  EXPECT_EQ(stolen.error().to_string(), std::string(kRefused) + "7");
  EXPECT_EQ(stored_note(7), before);

  // upsert_with_tenant of a row-classified model has no classification.
  auto unclassified = run(ex_->upsert("Note", ValueMap{{"id", Value(8)}, {"name", Value("n")}}, {.tenant_id = "a"}));
  ASSERT_FALSE(unclassified);
  EXPECT_EQ(unclassified.error().to_string(),
            "row classification required: model Note is row-classified but no classification was provided");
  auto no_tenant = run(ex_->upsert("Owned", ValueMap{{"id", Value(1)}, {"writer", Value("w")}}));
  ASSERT_FALSE(no_tenant);
  EXPECT_EQ(no_tenant.error().kind(), ZantoriaError::Kind::TenantRequired) << no_tenant.error().to_string();
  EXPECT_TRUE(rows("SELECT id FROM owned").empty());
}

TEST_P(UpsertOnServers, UnchangedReupsertAndOnlyKeyReadBack) {
  // Only the key and no timestamps: DO NOTHING, or MySQL's self-assignment,
  // which changes no row; the read-back decides and finds the row.
  ASSERT_TRUE(run(ex_->upsert("Plain", ValueMap{{"id", Value(3)}, {"label", Value("l")}})));
  auto only_key = run(ex_->upsert("Plain", ValueMap{{"id", Value(3)}}));
  ASSERT_TRUE(only_key) << only_key.error().to_string();
  EXPECT_EQ(*only_key->get("label"), Value("l"));
  // Same values again: MariaDB reports no changed row, still a success.
  auto same = run(ex_->upsert("Plain", ValueMap{{"id", Value(3)}, {"label", Value("l")}}));
  ASSERT_TRUE(same) << same.error().to_string();
  EXPECT_EQ(*same->get("label"), Value("l"));
  // Owned by the same tenant, unchanged on MariaDB's IF form as well.
  ASSERT_TRUE(run(ex_->upsert("Owned", ValueMap{{"id", Value(4)}, {"writer", Value("w")}}, {.tenant_id = "a"})));
  auto own = run(ex_->upsert("Owned", ValueMap{{"id", Value(4)}, {"writer", Value("w")}}, {.tenant_id = "a"}));
  ASSERT_TRUE(own) << own.error().to_string();
  EXPECT_EQ(*own->get("tenant_id"), Value("a"));

  // A generated key on the insert branch; a tenant id on a single-tenant
  // model is ignored.
  auto generated =
      run(ex_->upsert("Plain", ValueMap{{"id", Value(nullptr)}, {"label", Value("g")}}, {.tenant_id = "z"}));
  ASSERT_TRUE(generated) << generated.error().to_string();
  ASSERT_TRUE(generated->get("id")->as_integer());
  EXPECT_NE(*generated->get("id"), Value(3));
  EXPECT_EQ(*generated->get("label"), Value("g"));
  EXPECT_EQ(rows("SELECT id FROM plains").size(), 2u);
}

// Eight threads upsert the same keys, half under tenant A and half under B.
// Every key ends owned by the tenant whose write created it, each refused
// call failed with the read-back text, and every success was a write that
// landed: the row holds that tenant's latest writer mark.
TEST_P(UpsertOnServers, ConcurrentTenantsNeverTakeEachOthersRows) {
  constexpr int kThreads = 8;
  constexpr int kKeys = 12;
  constexpr int kRounds = 6;
  struct Outcome {
    std::string tenant;
    int key;
    std::string writer;
    bool ok;
    std::string error;
  };
  std::mutex mu;
  std::vector<Outcome> outcomes;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      boost::asio::io_context io;
      const std::string tenant = t % 2 == 0 ? "A" : "B";
      for (int round = 0; round < kRounds; ++round) {
        for (int k = 1; k <= kKeys; ++k) {
          const std::string writer = tenant + "-" + std::to_string(t) + "-" + std::to_string(round);
          auto r = testing::run_on(
              io, ex_->upsert("Owned", ValueMap{{"id", Value(k)}, {"writer", Value(writer)}}, {.tenant_id = tenant}));
          std::lock_guard lock(mu);
          outcomes.push_back({tenant, k, writer, static_cast<bool>(r), r ? "" : r.error().to_string()});
          if (r) {
            EXPECT_EQ(*r->get("tenant_id"), Value(tenant));
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();

  auto stored = rows("SELECT id, writer, tenant_id FROM owned");
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(kKeys));
  std::map<int, std::pair<std::string, std::string>> owner;  // key -> (tenant, writer)
  for (const auto& row : stored) {
    owner[static_cast<int>(*row.get("id")->as_integer())] = {std::string(row.get("tenant_id")->as_string()->view()),
                                                             std::string(row.get("writer")->as_string()->view())};
  }
  std::map<int, int> successes_of_owner;
  for (const Outcome& o : outcomes) {
    const auto& [tenant, writer] = owner.at(o.key);
    if (o.tenant == tenant) {
      EXPECT_TRUE(o.ok) << "key " << o.key << " tenant " << o.tenant << ": " << o.error;
      ++successes_of_owner[o.key];
    } else {
      EXPECT_FALSE(o.ok) << "key " << o.key << " owned by " << tenant << " reported written by " << o.tenant;
      EXPECT_EQ(o.error, std::string(kRefused) + std::to_string(o.key));
    }
    // The stored writer mark is always the owner's.
    EXPECT_EQ(writer.substr(0, 1), tenant);
  }
  for (int k = 1; k <= kKeys; ++k) {
    EXPECT_EQ(successes_of_owner[k], kThreads / 2 * kRounds) << "key " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, UpsertOnServers, ::testing::Values("sqlite", "postgres", "mariadb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorvel::zantoria
