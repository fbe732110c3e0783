// count_by, sum_by and aggregate through the express object on SQLite, the
// test PostgreSQL and the test MariaDB: empty tables, NULL groups, the
// numeric kinds of the results, soft-deleted rows, filters, tenants, and
// every output masked by the rule of the field it was computed from.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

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

// Event: native PostgreSQL columns (TIMESTAMPTZ, JSONB, UUID there; the
// other servers ignore the mode).
ModelDefinition event_model() {
  auto m = ModelDefinition::create("Event", "events").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("at", FieldType::timestamp(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("doc", FieldType::json(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("uid", FieldType::uuid(), FieldOptions().classification(DC::Public)).value();
  return std::move(m).pg_type_mode(PgTypeMode::Native);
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

class AggregatesOnServers : public testing::BackendExpressTest {
 protected:
  void SetUp() override { start({order_model(), card_model(), event_model()}); }
  template <class T>
  T must(Result<T, ZantoriaError> r) {
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return r ? std::move(*r) : T{};
  }
  void order(const char* tenant, Value category, int qty, double amount) {
    must(run(ex_->create("Order",
                         ValueMap{{"category", std::move(category)}, {"qty", Value(qty)}, {"amount", Value(amount)}},
                         {.tenant_id = tenant})));
  }
};

TEST_P(AggregatesOnServers, EmptyTable) {
  EXPECT_TRUE(must(run(ex_->aggregate("Order", express::AggregateQuery::count_by("category"), std::nullopt,
                                      {.tenant_id = "a"})))
                  .empty());
  EXPECT_TRUE(must(run(ex_->aggregate("Order", express::AggregateQuery::sum_by("qty", "category"), std::nullopt,
                                      {.tenant_id = "a"})))
                  .empty());
  auto whole = must(run(ex_->aggregate(
      "Order", express::AggregateQuery::aggregate({{AggregateOp::Count, "*", {}}, {AggregateOp::Avg, "qty", {}}}, {}),
      std::nullopt, {.tenant_id = "a"})));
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

  auto counts = by(must(run(ex_->aggregate("Order", express::AggregateQuery::count_by("category"), std::nullopt,
                                           {.tenant_id = "a"}))),
                   "category");
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_EQ(counts[0], (ValueMap{{"category", Value()}, {"count", Value(1)}}));  // one NULL group
  EXPECT_EQ(counts[1], (ValueMap{{"category", Value("book")}, {"count", Value(2)}}));
  EXPECT_EQ(counts[2], (ValueMap{{"category", Value("pen")}, {"count", Value(1)}}));

  // Integer sums stay integers, float sums are doubles.
  auto qty = by(must(run(ex_->aggregate("Order", express::AggregateQuery::sum_by("qty", "category"), std::nullopt,
                                        {.tenant_id = "a"}))),
                "category");
  ASSERT_EQ(qty.size(), 3u);
  EXPECT_EQ(*qty[1].get("sum"), Value(5));
  auto amount = by(must(run(ex_->aggregate("Order", express::AggregateQuery::sum_by("amount", "category"), std::nullopt,
                                           {.tenant_id = "a"}))),
                   "category");
  ASSERT_EQ(amount.size(), 3u);
  EXPECT_EQ(*amount[1].get("sum"), Value(3.75));

  const std::vector<FilterCondition> big{FilterCondition::gte("qty", Value(3))};
  auto filtered =
      by(must(run(ex_->aggregate("Order",
                                 express::AggregateQuery::aggregate({{AggregateOp::Count, "*", std::string("n")},
                                                                     {AggregateOp::Avg, "qty", {}},
                                                                     {AggregateOp::Min, "amount", {}},
                                                                     {AggregateOp::Max, "qty", std::string("top")}},
                                                                    {"category"}),
                                 big, {.tenant_id = "a"}))),
         "category");
  ASSERT_EQ(filtered.size(), 3u);
  EXPECT_EQ(filtered[1], (ValueMap{{"category", Value("book")}, {"n", Value(1)}, {"avg_qty", Value(3.0)},
                                   {"min_amount", Value(2.25)}, {"top", Value(3)}}));

  // Tenant b sees its own row only; the tenant is required and used as given.
  auto b = must(
      run(ex_->aggregate("Order", express::AggregateQuery::count_by("category"), std::nullopt, {.tenant_id = "b"})));
  EXPECT_EQ(b, (std::vector<ValueMap>{ValueMap{{"category", Value("book")}, {"count", Value(1)}}}));
  EXPECT_TRUE(must(run(ex_->aggregate("Order", express::AggregateQuery::count_by("category"), std::nullopt,
                                      {.tenant_id = " b "})))
                  .empty());
  auto none = run(ex_->aggregate("Order", express::AggregateQuery::count_by("category")));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "tenant required: model Order is multi-tenant but no tenant_id was provided");
  auto blank = run(
      ex_->aggregate("Order", express::AggregateQuery::sum_by("qty", "category"), std::nullopt, {.tenant_id = "  "}));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().kind(), ZantoriaError::Kind::TenantRequired);
  auto untenanted =
      run(ex_->aggregate("Order", express::AggregateQuery::aggregate({{AggregateOp::Count, "*", {}}}, {})));
  ASSERT_FALSE(untenanted);
  EXPECT_EQ(untenanted.error().kind(), ZantoriaError::Kind::TenantRequired);
  auto unknown = run(ex_->aggregate("Nope", express::AggregateQuery::count_by("x")));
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
  auto by_number = must(run(ex_->aggregate("Card", express::AggregateQuery::count_by("number"))));
  EXPECT_EQ(by_number, (std::vector<ValueMap>{ValueMap{{"number", Value(4111111111111234)}, {"count", Value(3)}}}));
  // Group columns without a classification: fail-closed, each by its strategy.
  EXPECT_EQ(must(run(ex_->aggregate("Card", express::AggregateQuery::count_by("nick"))))[0],
            (ValueMap{{"nick", Value("bo")}, {"count", Value(3)}}));
  EXPECT_EQ(must(run(ex_->aggregate("Card", express::AggregateQuery::count_by("note"))))[0],
            (ValueMap{{"note", Value("[REDACTED]")}, {"count", Value(3)}}));
  EXPECT_EQ(must(run(ex_->aggregate("Card", express::AggregateQuery::count_by("pan"))))[0],
            (ValueMap{{"pan", Value("************0004")}, {"count", Value(3)}}));

  // A sum over the exempt column is masked, and so is an aggregate aliased
  // with a Public field's name.
  auto sums = by(must(run(ex_->aggregate("Card", express::AggregateQuery::sum_by("number", "region")))), "region");
  ASSERT_EQ(sums.size(), 2u);
  EXPECT_EQ(sums[0], (ValueMap{{"region", Value("north")}, {"sum", Value("************2468")}}));
  auto aliased = must(run(ex_->aggregate(
      "Card", express::AggregateQuery::aggregate({{AggregateOp::Max, "number", std::string("region")}}, {}))));
  ASSERT_EQ(aliased.size(), 1u);
  EXPECT_EQ(aliased[0], (ValueMap{{"region", Value("************1234")}}));

  // At a clearance above PII the outputs show their values.
  CallerClearanceGuard cleared(DC::HighlyConfidential);
  auto shown = must(run(ex_->aggregate(
      "Card", express::AggregateQuery::aggregate({{AggregateOp::Max, "number", std::string("region")}}, {}))));
  EXPECT_EQ(shown[0], (ValueMap{{"region", Value(4111111111111234)}}));
}

TEST_P(AggregatesOnServers, NativeColumnsGroupAndCompareAsText) {
  for (const char* uid : {"0b6f6a8e-2f7e-4d6a-9a43-3f0c7c1b9e11", "ffffffff-2f7e-4d6a-9a43-3f0c7c1b9e11"}) {
    must(run(ex_->create("Event", ValueMap{{"at", Value("2026-01-02T03:04:05+00:00")}, {"doc", Value("{\"a\": 1}")},
                                           {"uid", Value(uid)}})));
  }
  auto groups = must(run(ex_->aggregate("Event", express::AggregateQuery::count_by("at"))));
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_TRUE(groups[0].get("at")->as_string()) << groups[0].get("at")->to_text();
  EXPECT_TRUE(groups[0].get("at")->as_string()->view().starts_with("2026-01-02")) << groups[0].get("at")->to_text();
  EXPECT_EQ(*groups[0].get("count"), Value(2));
  auto extremes = must(run(ex_->aggregate(
      "Event", express::AggregateQuery::aggregate(
                   {{AggregateOp::Min, "at", {}}, {AggregateOp::Max, "uid", {}}, {AggregateOp::Max, "doc", {}}}, {}))));
  ASSERT_EQ(extremes.size(), 1u);
  EXPECT_EQ(*extremes[0].get("max_uid"), Value("ffffffff-2f7e-4d6a-9a43-3f0c7c1b9e11"));
  ASSERT_TRUE(extremes[0].get("min_at")->as_string()) << extremes[0].get("min_at")->to_text();
  EXPECT_TRUE(extremes[0].get("min_at")->as_string()->view().starts_with("2026-01-02"));
  ASSERT_TRUE(extremes[0].get("max_doc")->as_string());
  EXPECT_NE(extremes[0].get("max_doc")->as_string()->view().find("\"a\""), std::string_view::npos);
}

INSTANTIATE_TEST_SUITE_P(Databases, AggregatesOnServers, ::testing::Values("sqlite", "postgres", "mariadb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorvel::zantoria
