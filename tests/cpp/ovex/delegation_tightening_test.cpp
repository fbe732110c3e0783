/*
 * Checks that a child delegation can only narrow what its parent grants. One test runs a table of
 * changes to a fitting child and parent pair through check_tightening and compares the first
 * violation reported; an empty text means the child passes. The other two cover the rules for
 * dimension scopes and for scope subsets, where an absent value stands for no restriction. The
 * message texts are part of what is checked, including the values they quote.
 */
#include "ovex/delegation/tightening.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvel::ovex::delegation {
namespace {

using records::Capability;
using D = ConstraintDimension;

// Network is the only permission switched on here; the others keep their defaults, which the table
// relies on being off. The id is fixed because the capability error quotes it.
DelegationRecord parent_record() {
  DelegationRecord p;
  p.delegation_id = "11111111-2222-4333-8444-555555555555";
  p.capabilities = {Capability::LlmCall, Capability::ToolCall};
  p.constraints.allow_network = true;
  p.constraints.max_context_tokens = 1000;
  p.constraints.allowed_tools = std::vector<std::string>{"a", "b"};
  p.resource_limits = {50, 20, 1000, 60};
  p.scope = {"finance", {"read", "write"}, 100};
  return p;
}

// Its limits equal the parent's, so equality is shown to pass and one unit more is a violation.
// allowed_tools is unset here, which would mean all tools and fail against the parent's list, so
// the test loop fills it in before applying a change.
struct Child {
  std::vector<Capability> capabilities{Capability::LlmCall};
  ConstraintDimensions constraints;
  ResourceLimits limits{50, 20, 1000, 60};
  DelegationScope scope{"finance", {"read"}, 50};
};

// Returns an empty text for a pass, so passes and failures share one comparison. It also checks
// the error kind on every failure, which the message alone would not pin.
std::string tightening_text(const Child& c, const DelegationRecord& parent) {
  auto r = check_tightening(c.capabilities, c.constraints, c.limits, c.scope, parent);
  if (r) return "";
  EXPECT_EQ(r.error().kind(), OvexError::Kind::DelegationConstraintViolation);
  return r.error().message();
}

TEST(DelegationTightening, FirstViolationInOrder) {
  struct Case {
    std::string name;
    std::function<void(Child&, DelegationRecord&)> change;
    std::string error;  // empty: passes
  };
  // Where several rules are broken at once, the expected text shows which is checked first:
  // filesystem before delegation, delegation before state mutation, and LLM calls ahead of the
  // other limits. Numeric cases go one past the parent, such as 1001 context tokens against 1000.
  // Capabilities are compared by membership, so ToolCall given twice still passes. Reasoning works
  // the other way round from the permissions: a child may add the requirement but not drop it.
  const std::vector<Case> cases = {
      {"equal grant", [](Child&, DelegationRecord&) {}, ""},
      {"repeated capability", [](Child& c, DelegationRecord&) { c.capabilities = {Capability::ToolCall, Capability::ToolCall}; }, ""},
      {"capability outside", [](Child& c, DelegationRecord&) { c.capabilities.push_back(Capability::DatabaseWrite); },
       "capability database_write not in parent delegation 11111111-2222-4333-8444-555555555555"},
      {"network", [](Child& c, DelegationRecord& p) { p.constraints.allow_network = false; c.constraints.allow_network = true; },
       "child allows network but parent does not"},
      {"filesystem before delegation", [](Child& c, DelegationRecord&) { c.constraints.allow_filesystem = true; c.constraints.allow_delegation = true; },
       "child allows filesystem but parent does not"},
      {"code execution", [](Child& c, DelegationRecord&) { c.constraints.allow_code_execution = true; },
       "child allows code execution but parent does not"},
      {"delegation before state mutation", [](Child& c, DelegationRecord&) { c.constraints.allow_state_mutation = true; c.constraints.allow_delegation = true; },
       "child allows delegation but parent does not"},
      {"state mutation", [](Child& c, DelegationRecord&) { c.constraints.allow_state_mutation = true; },
       "child allows state mutation but parent does not"},
      {"reasoning dropped", [](Child&, DelegationRecord& p) { p.constraints.reasoning_required = true; },
       "child disables reasoning_required but parent requires it"},
      {"reasoning added", [](Child& c, DelegationRecord&) { c.constraints.reasoning_required = true; }, ""},
      {"context tokens", [](Child& c, DelegationRecord&) { c.constraints.max_context_tokens = 1001; },
       "child max_context_tokens (1001) exceeds parent (1000)"},
      {"llm calls named first", [](Child& c, DelegationRecord&) { c.limits = {51, 21, 1001, 61}; },
       "child max_llm_calls (51) exceeds parent (50)"},
      {"tool calls", [](Child& c, DelegationRecord&) { c.limits.max_tool_calls = 21; }, "child max_tool_calls (21) exceeds parent (20)"},
      {"total tokens", [](Child& c, DelegationRecord&) { c.limits.max_total_tokens = 1001; }, "child max_total_tokens (1001) exceeds parent (1000)"},
      {"execution secs", [](Child& c, DelegationRecord&) { c.limits.max_execution_secs = 61; }, "child max_execution_secs (61) exceeds parent (60)"},
      {"all tools under a restriction", [](Child& c, DelegationRecord&) { c.constraints.allowed_tools.reset(); },
       "child allows all tools but parent restricts to [\"a\", \"b\"]"},
      {"tool outside", [](Child& c, DelegationRecord&) { c.constraints.allowed_tools = std::vector<std::string>{"a", "x"}; },
       "child allowed_tool \"x\" not in parent's allowed_tools"},
      {"parent allows every tool", [](Child& c, DelegationRecord& p) { p.constraints.allowed_tools.reset(); c.constraints.allowed_tools = std::vector<std::string>{"x"}; }, ""},
      {"wider scope", [](Child& c, DelegationRecord&) { c.scope.max_financial_cents = 101; },
       "child scope is not a subset of parent scope"},
  };
  for (const auto& c : cases) {
    Child child;
    child.constraints.allowed_tools = std::vector<std::string>{"a"};
    // Built anew for each case, because a change may edit the parent as well as the child.
    DelegationRecord parent = parent_record();
    c.change(child, parent);
    const std::string text = tightening_text(child, parent);
    EXPECT_EQ(text, c.error.empty() ? "" : "delegation constraint violation: " + c.error) << c.name;
  }
}

// No set means all dimensions, so a child without one passes only under a parent without one. An
// empty set names no dimension and fits inside any parent.
TEST(DelegationTightening, DimensionScope) {
  using Set = std::optional<std::set<D>>;
  EXPECT_TRUE(check_dimension_scope_tightening(std::nullopt, std::nullopt));
  EXPECT_TRUE(check_dimension_scope_tightening(Set{{D::Financial}}, std::nullopt));
  EXPECT_TRUE(check_dimension_scope_tightening(Set{std::set<D>{}}, Set{{D::Financial}}));
  EXPECT_EQ(check_dimension_scope_tightening(std::nullopt, Set{{D::Financial, D::DataAccess}}).error().message(),
            "delegation constraint violation: child dimension_scope is None (all dimensions) but parent restricts to "
            "{Financial, DataAccess}; sub-delegation cannot widen dimension_scope");
  // Financial is allowed, so the message lists just the two dimensions that the parent lacks.
  EXPECT_EQ(check_dimension_scope_tightening(Set{{D::Financial, D::Temporal, D::Communication}}, Set{{D::Financial}})
                .error()
                .message(),
            "delegation constraint violation: child dimension_scope contains dimensions not in parent: [Temporal, "
            "Communication]; sub-delegation cannot widen dimension_scope");
}

// A scope fits when its domain is identical, its operations are all among the parent's, and its
// money limit is no higher. The domain is case sensitive: "D" does not match "d".
TEST(DelegationTightening, ScopeSubset) {
  const DelegationScope limited{"d", {"x"}, 100};
  EXPECT_FALSE(is_subset_of({"d", {}, std::nullopt}, limited));  // unlimited is not inside limited
  EXPECT_TRUE(is_subset_of({"d", {}, 50}, limited));
  EXPECT_TRUE(is_subset_of({"d", {"x"}, 100}, limited));
  EXPECT_FALSE(is_subset_of({"d", {"x"}, 101}, limited));
  EXPECT_FALSE(is_subset_of({"D", {}, 50}, limited));
  EXPECT_FALSE(is_subset_of({"d", {"y"}, 50}, limited));
  // An empty operations list in the parent grants none, not all, so a child asking for "x" is
  // refused even though the money limit is unlimited.
  EXPECT_FALSE(is_subset_of({"d", {"x"}, 5}, {"d", {}, std::nullopt}));
  EXPECT_TRUE(is_subset_of({"d", {}, 5}, {"d", {}, std::nullopt}));
  // Two unlimited scopes match; a missing limit is refused only when the parent has one.
  EXPECT_TRUE(is_subset_of({"d", {}, std::nullopt}, {"d", {}, std::nullopt}));
}

}  // namespace
}  // namespace quorvel::ovex::delegation
