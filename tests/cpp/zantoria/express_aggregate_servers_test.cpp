// count_by, sum_by and aggregate through the express object on SQLite, the
// test PostgreSQL and the test MariaDB: empty tables, NULL groups, the
// numeric kinds of the results, soft-deleted rows, filters, tenants, and
// every output masked by the rule of the field it was computed from.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "../common/mariadb_env.hpp"
#include "../common/postgres_env.hpp"
#include "../support/temp_dir.hpp"
#include "express_test_util.hpp"
#include "zantoria/express/express.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using DC = DataClassification;
using express::AggregateOp;
using express::FilterCondition;

// Order: category (nullable), qty (Integer), amount (Float), soft delete,
// multi-tenant.
ModelDefinition order_model() {
  auto m = ModelDefinition::create("Order", "orders").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("category", FieldType::text(), FieldOptions().classification(DC::Public).nullable()).value();
  m = std::move(m).field("qty", FieldType::integer(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("amount", FieldType::float_(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("tenant_id", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  return std::move(m).soft_delete().multi_tenant();
}

// Card: single-tenant, fields masked on the aggregate path: number (PII,
// allow_query_reference, LastFour), nick (no classification, strategy
// None), note (no classification, no strategy), pan (no classification,
// LastFour), region (Public).
ModelDefinition card_model() {
  auto m = ModelDefinition::create("Card", "cards").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m)
          .field("number", FieldType::integer(),
                 FieldOptions().classification(DC::PII).allow_query_reference().masking(MaskingStrategy::LastFour))
          .value();
  m = std::move(m).field("nick", FieldType::text(), FieldOptions().masking(MaskingStrategy::None)).value();
  m = std::move(m).field("note", FieldType::text()).value();
  m = std::move(m).field("pan", FieldType::text(), FieldOptions().masking(MaskingStrategy::LastFour)).value();
  m = std::move(m).field("region", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  return m;
}

// Sorted by the text of `key`, NULL first: groups come back in no set order.
std::vector<ValueMap> by(std::vector<ValueMap> rows, const char* key) {
  std::sort(rows.begin(), rows.end(), [key](const ValueMap& a, const ValueMap& b) {
    const Value& x = *a.get(key);
    const Value& y = *b.get(key);
    if (x.is_null() || y.is_null()) return x.is_null() && !y.is_null();
    return x.to_text() < y.to_text();
  });
  return rows;
}

class AggregatesOnServers : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "sqlite") {
      url_ = "sqlite://" + dir_.file("aggregate.db");
    } else if (GetParam() == "postgres") {
      const std::string base = quorvel::testing::postgres_base_url();
      if (!base.empty()) url_ = quorvel::testing::fresh_schema_url(base);
    } else {
      const std::string base = quorvel::testing::env_or_empty("QUORVEL_TEST_MYSQL_URL");
      if (!base.empty()) url_ = quorvel::testing::fresh_mariadb_url(base);
    }
    if (url_.empty()) {
      if (quorvel::testing::in_ci()) FAIL() << GetParam() << " test server URL is not set in CI";
      GTEST_SKIP() << GetParam() << " test server not configured (source scripts/services.sh)";
    }
    ex_ = testing::connect_express(io_, url_);
    ASSERT_TRUE(ex_);
    for (auto m : {order_model(), card_model()}) {
      auto r = run(ex_->register_model(std::move(m)));
      ASSERT_TRUE(r) << r.error().to_string();
    }
  }
  void TearDown() override {
    if (ex_) testing::close_express(io_, *ex_);
  }
  template <class T>
  T run(boost::asio::awaitable<T> aw) {
    return testing::run_on(io_, std::move(aw));
  }
  template <class T>
  T must(Result<T, ZantoriaError> r) {
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return r ? std::move(*r) : T{};
  }
  void order(const char* tenant, Value category, int qty, double amount) {
    must(run(ex_->create_with_tenant(
        "Order", ValueMap{{"category", std::move(category)}, {"qty", Value(qty)}, {"amount", Value(amount)}}, tenant)));
  }

  quorvel::testing::TempDir dir_;
  std::string url_;
  boost::asio::io_context io_;
  std::shared_ptr<ZantoriaExpress> ex_;
};

TEST_P(AggregatesOnServers, EmptyTable) {
  EXPECT_TRUE(must(run(ex_->count_by_with_tenant("Order", "category", "a"))).empty());
  EXPECT_TRUE(must(run(ex_->sum_by_with_tenant("Order", "qty", "category", "a"))).empty());
  auto whole = must(run(ex_->aggregate_with_tenant(
      "Order", {{AggregateOp::Count, "*", {}}, {AggregateOp::Avg, "qty", {}}}, {}, "a")));
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0], (ValueMap{{"count_star", Value(0)}, {"avg_qty", Value()}}));
}

TEST_P(AggregatesOnServers, GroupsSumsFiltersTenantsAndSoftDelete) {
  order("a", Value("book"), 2, 1.5);
  order("a", Value("book"), 3, 2.25);
  order("a", Value("pen"), 5, 0.5);
  order("a", Value(), 7, 1.0);
  order("b", Value("book"), 100, 100.0);
  // Soft-deleted rows count nowhere.
  order("a", Value("pen"), 1000, 1000.0);
  must(run(ex_->handle()->execute_raw_params("UPDATE orders SET deleted_at = '2020-01-01 00:00:00' WHERE qty = 1000", {})));

  auto counts = by(must(run(ex_->count_by_with_tenant("Order", "category", "a"))), "category");
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_EQ(counts[0], (ValueMap{{"category", Value()}, {"count", Value(1)}}));  // one NULL group
  EXPECT_EQ(counts[1], (ValueMap{{"category", Value("book")}, {"count", Value(2)}}));
  EXPECT_EQ(counts[2], (ValueMap{{"category", Value("pen")}, {"count", Value(1)}}));

  // Integer sums stay integers, float sums are doubles.
  auto qty = by(must(run(ex_->sum_by_with_tenant("Order", "qty", "category", "a"))), "category");
  ASSERT_EQ(qty.size(), 3u);
  EXPECT_EQ(*qty[1].get("sum"), Value(5));
  auto amount = by(must(run(ex_->sum_by_with_tenant("Order", "amount", "category", "a"))), "category");
  ASSERT_EQ(amount.size(), 3u);
  EXPECT_EQ(*amount[1].get("sum"), Value(3.75));

  const std::vector<FilterCondition> big{FilterCondition::gte("qty", Value(3))};
  auto filtered = by(must(run(ex_->aggregate_with_tenant(
                         "Order",
                         {{AggregateOp::Count, "*", std::string("n")}, {AggregateOp::Avg, "qty", {}},
                          {AggregateOp::Min, "amount", {}}, {AggregateOp::Max, "qty", std::string("top")}},
                         {"category"}, "a", big))),
                     "category");
  ASSERT_EQ(filtered.size(), 3u);
  EXPECT_EQ(filtered[1], (ValueMap{{"category", Value("book")}, {"n", Value(1)}, {"avg_qty", Value(3.0)},
                                   {"min_amount", Value(2.25)}, {"top", Value(3)}}));

  // Tenant b sees its own row only; the tenant is required and used as given.
  auto b = must(run(ex_->count_by_with_tenant("Order", "category", "b")));
  EXPECT_EQ(b, (std::vector<ValueMap>{ValueMap{{"category", Value("book")}, {"count", Value(1)}}}));
  EXPECT_TRUE(must(run(ex_->count_by_with_tenant("Order", "category", " b "))).empty());
  auto none = run(ex_->count_by("Order", "category"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "tenant required: model Order is multi-tenant but no tenant_id was provided");
  auto blank = run(ex_->sum_by_with_tenant("Order", "qty", "category", "  "));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().kind(), ZantoriaError::Kind::TenantRequired);
  auto untenanted = run(ex_->aggregate("Order", {{AggregateOp::Count, "*", {}}}, {}));
  ASSERT_FALSE(untenanted);
  EXPECT_EQ(untenanted.error().kind(), ZantoriaError::Kind::TenantRequired);
  auto unknown = run(ex_->count_by("Nope", "x"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "not found: model not registered: Nope");
}

TEST_P(AggregatesOnServers, OutputsAreMaskedByTheirSourceField) {
  for (const char* region : {"north", "north", "south"}) {
    must(run(ex_->create("Card", ValueMap{{"number", Value(4111111111111234)}, {"nick", Value("bo")},
                                          {"note", Value("private")}, {"pan", Value("5500000000000004")},
                                          {"region", Value(region)}})));
  }
  CallerClearanceGuard public_caller(DC::Public);
  // An allow_query_reference group column is shown; "count" keeps its number.
  auto by_number = must(run(ex_->count_by("Card", "number")));
  EXPECT_EQ(by_number, (std::vector<ValueMap>{ValueMap{{"number", Value(4111111111111234)}, {"count", Value(3)}}}));
  // Group columns without a classification: fail-closed, each by its strategy.
  EXPECT_EQ(must(run(ex_->count_by("Card", "nick")))[0], (ValueMap{{"nick", Value("bo")}, {"count", Value(3)}}));
  EXPECT_EQ(must(run(ex_->count_by("Card", "note")))[0],
            (ValueMap{{"note", Value("[REDACTED]")}, {"count", Value(3)}}));
  EXPECT_EQ(must(run(ex_->count_by("Card", "pan")))[0],
            (ValueMap{{"pan", Value("************0004")}, {"count", Value(3)}}));

  // A sum over the exempt column is masked, and so is an aggregate aliased
  // with a Public field's name.
  auto sums = by(must(run(ex_->sum_by("Card", "number", "region"))), "region");
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums[0], (ValueMap{{"region", Value("north")}, {"sum", Value("************2468")}}));
  auto aliased = must(run(ex_->aggregate("Card", {{AggregateOp::Max, "number", std::string("region")}}, {})));
  ASSERT_EQ(aliased.size(), 1u);
  EXPECT_EQ(aliased[0], (ValueMap{{"region", Value("************1234")}}));

  // At a clearance above PII the outputs show their values.
  CallerClearanceGuard cleared(DC::HighlyConfidential);
  auto shown = must(run(ex_->aggregate("Card", {{AggregateOp::Max, "number", std::string("region")}}, {})));
  EXPECT_EQ(shown[0], (ValueMap{{"region", Value(4111111111111234)}}));
}

INSTANTIATE_TEST_SUITE_P(Databases, AggregatesOnServers, ::testing::Values("sqlite", "postgres", "mariadb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorvel::zantoria
