// The tenant a generated node works for, read from a run's workflow inputs,
// and the gate that refuses unscoped runs on multi-tenant models.
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"
#include "zantoria/nodes/crud/tenant_gate.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;

// The tenant column is also declared as an ordinary text field: `doc()` is tenanted on "tenant_id"
// through multi_tenant(), while `doc(false, "org_id")` gets a field "org_id" and names it through
// multi_tenant_on(). Each step consumes the definition and hands back the next, hence the
// reassignments.
ModelDefinition doc(bool allow_unscoped = false, std::optional<std::string> column = std::nullopt) {
  auto m = ModelDefinition::create("Doc", "docs").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field(column.value_or("tenant_id"), FieldType::text()).value();
  m = column ? std::move(m).multi_tenant_on(*column).value() : std::move(m).multi_tenant();
  return allow_unscoped ? std::move(m).allow_unscoped_nodes() : m;
}

TEST(CrudTenantContext, ReadFromTheReservedInputs) {
  auto sink = common::log::CaptureSink::install();
  // The two lengths straddle the limit: a 63-character column name is accepted as given, one of 64
  // is refused.
  const std::string name63(63, 'c'), name64(64, 'c');
  struct Case {
    ValueMap inputs;
    std::optional<TenantContext> want;
    std::size_t warnings;
  };
  // Only a text tenant id makes a context, so 7 and null give none even with a bypass beside them,
  // while the empty string counts as a tenant. A malformed text column falls back to "tenant_id"
  // with one warning; a column that isn't text falls back silently. Bypass needs a real boolean:
  // the text "true" leaves it false.
  const std::vector<Case> cases = {
      {{}, std::nullopt, 0},
      {{{"__tenant_id__", Value(7)}}, std::nullopt, 0},
      {{{"__tenant_id__", Value()}, {"__tenant_bypass__", Value(true)}}, std::nullopt, 0},
      {{{"__tenant_id__", Value("")}}, TenantContext{"", "tenant_id", false}, 0},
      {{{"__tenant_id__", Value("A")}, {"__tenant_column__", Value("org_id")}}, TenantContext{"A", "org_id", false}, 0},
      {{{"__tenant_id__", Value("A")}, {"__tenant_column__", Value(name63)}}, TenantContext{"A", name63, false}, 0},
      {{{"__tenant_id__", Value("A")}, {"__tenant_column__", Value(name64)}}, TenantContext{"A", "tenant_id", false}, 1},
      {{{"__tenant_id__", Value("A")}, {"__tenant_column__", Value("org id")}}, TenantContext{"A", "tenant_id", false}, 1},
      {{{"__tenant_id__", Value("A")}, {"__tenant_column__", Value("a;b")}}, TenantContext{"A", "tenant_id", false}, 1},
      {{{"__tenant_id__", Value("A")}, {"__tenant_column__", Value(7)}}, TenantContext{"A", "tenant_id", false}, 0},
      {{{"__tenant_id__", Value("A")}, {"__tenant_bypass__", Value(true)}}, TenantContext{"A", "tenant_id", true}, 0},
      {{{"__tenant_id__", Value("A")}, {"__tenant_bypass__", Value("true")}}, TenantContext{"A", "tenant_id", false}, 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The sink is shared by all cases, so without clearing it the counts would include the
    // warnings of earlier ones.
    sink->clear();
    EXPECT_EQ(TenantContext::from_workflow_inputs(cases[i].inputs), cases[i].want) << i;
    const auto warned = sink->find(crud::kRefusedColumnMessage);
    // This has to be an ASSERT: past it, a warning exists only in the rows that expect one, and
    // those all carry a text column, so the lookup below can be dereferenced.
    ASSERT_EQ(warned.size(), cases[i].warnings) << i;
    if (!warned.empty()) {
      EXPECT_EQ(warned[0].target, "quorvel_zantoria::tenancy");
      EXPECT_EQ(warned[0].fields[0].key, "rejected_column");
      // The log carries a fingerprint of the refused name, not the name itself; the second field
      // is the column used in its place.
      EXPECT_EQ(warned[0].fields[0].value, identifier_fingerprint(cases[i].inputs.get("__tenant_column__")->as_string()->view()));
      EXPECT_EQ(warned[0].fields[1].value, "tenant_id");
    }
  }
}

// Here a column must match the model's, not merely be well formed: "tenant_id" would pass as an
// identifier but is refused because the model uses "org_id". "org id" fails on both counts and
// still warns once.
TEST(CrudTenantContext, ANodeScopeIsAlwaysOnTheModelsOwnColumn) {
  auto sink = common::log::CaptureSink::install();
  const auto m = doc(false, "org_id");
  struct Case {
    Value requested;
    std::size_t warnings;
  };
  for (const Case& c : std::vector<Case>{{Value(), 0}, {Value("org_id"), 0}, {Value("tenant_id"), 1},
                                         {Value("org id"), 1}, {Value(3), 0}}) {
    sink->clear();
    ValueMap in{{"__tenant_id__", Value("A")}};
    // A null `requested` stands for an input map without the column key.
    if (!c.requested.is_null()) in.insert("__tenant_column__", c.requested);
    auto ctx = crud::node_tenant_context(in, m);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->column_name, "org_id");
    EXPECT_EQ(sink->find(crud::kRefusedColumnMessage).size(), c.warnings);
  }
}

// The entry and the gate each read the workflow inputs, and each reading
// warns about a refused column: one node invocation warns twice. A column
// the gate does not see (no tenant id) warns in neither.
TEST(CrudTenantGate, ARefusedColumnWarnsInTheEntryAndInTheGate) {
  auto sink = common::log::CaptureSink::install();
  const auto m = doc();
  struct Case {
    ValueMap inputs;
    bool ok;
    std::size_t warnings;
  };
  // The last row has no tenant id, so the run is refused and its bad column is never reported.
  const std::vector<Case> cases = {
      {{{"__tenant_id__", Value("A")}, {"__tenant_column__", Value("org id")}}, true, 2},
      {{{"__tenant_id__", Value("A")}, {"__tenant_column__", Value(std::string(64, 'c'))}}, true, 2},
      {{{"__tenant_id__", Value("A")}, {"__tenant_column__", Value("tenant_id")}}, true, 0},
      {{{"__tenant_column__", Value("org id")}}, false, 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    sink->clear();
    auto r = crud::enter_node(m, "Read", cases[i].inputs, crud::RunCallContext{});
    EXPECT_EQ(static_cast<bool>(r), cases[i].ok) << i;
    const auto warned = sink->find(crud::kRefusedColumnMessage);
    ASSERT_EQ(warned.size(), cases[i].warnings) << i;
    for (const auto& w : warned) {
      EXPECT_EQ(w.target, "quorvel_zantoria::tenancy");
      EXPECT_EQ(w.fields[1].value, "tenant_id");
    }
  }
}

TEST(CrudTenantGate, RefusesOnlyUnscopedMultiTenantRuns) {
  const std::string refused =
      "unscoped node refused: `BulkDelete` applies no tenant predicate and model Doc is multi-tenant; supply "
      "`__tenant_id__` in the WORKFLOW inputs, or declare `allow_unscoped_nodes()` on the model for a deliberate "
      "cross-tenant operation";
  auto plain = ModelDefinition::create("Plain", "plain").value();
  plain = std::move(plain).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  struct Case {
    ModelDefinition model;
    ValueMap inputs;
    bool ok;
  };
  // The gate wants a text tenant id: 42 is refused like an absent one, and so is a bypass flag
  // alone, but "" passes. The last two rows pass with no inputs, one by the model's opt-out and
  // one because its model has no tenant.
  const std::vector<Case> cases = {
      {doc(), {}, false},
      {doc(), {{"__tenant_id__", Value(42)}}, false},
      {doc(), {{"__tenant_bypass__", Value(true)}}, false},
      {doc(), {{"__tenant_id__", Value("")}}, true},
      {doc(true), {}, true},
      {plain, {}, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto r = crud::require_node_tenant_scope(cases[i].model, "BulkDelete", cases[i].inputs);
    EXPECT_EQ(static_cast<bool>(r), cases[i].ok) << i;
    if (!r) {
      EXPECT_EQ(r.error().to_string(), refused);
      EXPECT_EQ(r.error().get<ZantoriaError::UnscopedNodeRefused>()->missing_input, "__tenant_id__");
    }
  }
}

// Grants every bypass it is asked about; the returned text is what marks the grant.
class Grant : public tenancy::BypassAuthority {
 public:
  std::optional<std::string> grant(const TenantContext&) const override { return "ok"; }
};

TEST(CrudTenantGate, AGrantedBypassDropsTheScopeAndStillPassesTheGate) {
  const auto m = doc();
  const ValueMap in{{"__tenant_id__", Value("A")}, {"__tenant_bypass__", Value(true)}};
  // A default call context grants nothing, so the requested bypass is ignored and the run stays
  // scoped to "A".
  auto denied = crud::enter_node(m, "Read", in, crud::RunCallContext{});
  ASSERT_TRUE(denied);
  // Two layers are checked: the outer result says the gate let the run in, the inner optional
  // holds the tenant scope.
  ASSERT_TRUE(*denied);
  EXPECT_EQ((*denied)->tenant_id, "A");
  crud::RunCallContext granting;
  granting.bypass.authority = std::make_shared<Grant>();
  auto granted = crud::enter_node(m, "Read", in, granting);
  ASSERT_TRUE(granted);
  // Success with an empty scope: the run was admitted on its tenant id, then the grant removed the
  // scope.
  EXPECT_FALSE(*granted);
}

}  // namespace
}  // namespace quorvel::zantoria
