/*
 * Checks a registry that files workflow definitions under a name and a version string and can also
 * find them by hash. The tests register one-node definitions, then read them back through exact
 * lookup, hash lookup, the sorted version list and the query for the latest version. List and
 * latest are held to the same ordering: numeric first, byte order on ties. Each test makes its own
 * registry, so nothing carries over from one to the next.
 */
#include "core/workflow/versioned_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorvel::core {
namespace {

// Only the node id varies, so a test can tell which registration it got back by comparing with a
// fresh call using the same id. The definition's own version stays "1.0" whatever version it is
// registered under.
WorkflowDefinition definition(const std::string& node_id) {
  WorkflowDefinition d;
  d.version = "1.0";
  d.nodes.push_back({"NoOpNode", node_id, ValueMap{{"k", 1}}});
  return d;
}

// Keeps the order that list_versions gives, so comparing the result with a literal list checks the
// sorting too.
std::vector<std::string> versions_of(const VersionedWorkflowRegistry& r, const std::string& name) {
  std::vector<std::string> out;
  for (const VersionInfo& info : r.list_versions(name)) out.push_back(info.version);
  return out;
}

TEST(VersionedWorkflowRegistry, RegisterStoresUnderExactKeyAndReturnsTheHash) {
  VersionedWorkflowRegistry r;
  const WorkflowDefinition a = definition("a");
  const std::string hash = r.register_definition("wf", "1.0", a);
  EXPECT_EQ(hash, a.definition_hash());
  EXPECT_EQ(hash.size(), 16u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(r.size(), 1u);

  ASSERT_NE(r.lookup("wf", "1.0"), nullptr);
  EXPECT_EQ(*r.lookup("wf", "1.0"), a);
  EXPECT_EQ(r.lookup("wf", "1.0.0"), nullptr);  // versions are not normalised
  EXPECT_EQ(r.lookup("WF", "1.0"), nullptr);
  EXPECT_EQ(r.lookup_hash(hash), (VersionKey{"wf", "1.0"}));
  EXPECT_EQ(r.lookup_hash("0000000000000000"), std::nullopt);

  // The same definition again changes nothing.
  EXPECT_EQ(r.register_definition("wf", "1.0", a), hash);
  EXPECT_EQ(r.size(), 1u);
}

TEST(VersionedWorkflowRegistry, ReplacingKeepsOldHashesAndIndexFollowsLatestRegistration) {
  VersionedWorkflowRegistry r;
  const std::string old_hash = r.register_definition("wf", "1.0", definition("a"));
  const std::string new_hash = r.register_definition("wf", "1.0", definition("b"));
  ASSERT_NE(old_hash, new_hash);
  EXPECT_EQ(r.size(), 1u);
  EXPECT_EQ(*r.lookup("wf", "1.0"), definition("b"));
  // The old hash still leads to the key although its definition has been replaced. Following it
  // through lookup therefore yields definition "b", whose hash is new_hash.
  EXPECT_EQ(r.lookup_hash(old_hash), (VersionKey{"wf", "1.0"}));
  ASSERT_EQ(r.list_versions("wf").size(), 1u);
  EXPECT_EQ(r.list_versions("wf")[0].workflow_hash, new_hash);  // recomputed from what is stored

  // One definition under two names: the hash leads to the later one.
  r.register_definition("other", "2", definition("b"));
  EXPECT_EQ(r.lookup_hash(new_hash), (VersionKey{"other", "2"}));
  EXPECT_EQ(r.size(), 2u);
}

TEST(VersionedWorkflowRegistry, ListsNumericallyThenByTextAndOnlyTheNamedWorkflow) {
  VersionedWorkflowRegistry r;
  for (const char* v : {"1.10.0", "1.0.0-beta", "2", "1.9.0", "1.0.0", "1.0", "x1", "0"}) {
    r.register_definition("wf", v, definition(v));
  }
  // Both names overlap "wf" as text, one longer and one shorter, so matching by prefix would put
  // 0.1 or 9 into the list below.
  r.register_definition("wf-other", "0.1", definition("o"));
  r.register_definition("w", "9", definition("w"));
  // "x1" reads as 0 like "0"; "1.0.0-beta" equals "1.0.0" and follows it by
  // byte order.
  EXPECT_EQ(versions_of(r, "wf"),
            (std::vector<std::string>{"0", "x1", "1.0", "1.0.0", "1.0.0-beta", "1.9.0", "1.10.0", "2"}));
  for (const VersionInfo& info : r.list_versions("wf")) {
    EXPECT_EQ(info.name, "wf");
    EXPECT_EQ(info.workflow_hash, definition(info.version).definition_hash());
    EXPECT_EQ(info.registered_at, "");
  }
  EXPECT_TRUE(r.list_versions("nothing").empty());
  EXPECT_TRUE(r.list_versions("").empty());
}

struct LatestCase {
  const char* label;
  std::vector<const char*> versions;  // registration order
  const char* latest;
};

class VersionedWorkflowRegistryLatest : public ::testing::TestWithParam<LatestCase> {};

// Whatever the registration order, the latest is the same version.
TEST_P(VersionedWorkflowRegistryLatest, IsTheGreatestVersionTiesByText) {
  std::vector<const char*> order = GetParam().versions;
  // The first pass registers in the listed order and the second in reverse, so a registry that
  // favoured the first or last arrival would fail one of them.
  for (int pass = 0; pass < 2; ++pass) {
    VersionedWorkflowRegistry r;
    for (const char* v : order) r.register_definition("wf", v, definition(v));
    const WorkflowDefinition* latest = r.latest("wf");
    ASSERT_NE(latest, nullptr);
    EXPECT_EQ(*latest, definition(GetParam().latest));
    EXPECT_EQ(versions_of(r, "wf").back(), GetParam().latest);
    std::reverse(order.begin(), order.end());
  }
}

// "02" and "+2" both read as 2 and beat 1.99; '0' sorts after '+' in byte order, so "02" wins the
// tie. 18446744073709551616 is 2^64, one more than 64 unsigned bits can hold, so it counts as zero
// and loses to 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionedWorkflowRegistryLatest,
    ::testing::Values(LatestCase{"numeric_not_textual", {"1.9.0", "1.10.0", "1.2"}, "1.10.0"},
                      LatestCase{"longer_wins_over_prefix", {"1.0.0", "1.0"}, "1.0.0"},
                      LatestCase{"equal_versions_by_text", {"1.0.0-beta", "1.0.0", "1.0.0-alpha"}, "1.0.0-beta"},
                      LatestCase{"leading_plus_and_zeros", {"02", "+2", "1.99"}, "02"},
                      LatestCase{"overflow_counts_as_zero", {"18446744073709551616", "1"}, "1"},
                      LatestCase{"single", {"anything"}, "anything"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(VersionedWorkflowRegistry, LatestOfUnknownNameIsNothing) {
  VersionedWorkflowRegistry r;
  EXPECT_EQ(r.latest("wf"), nullptr);
  r.register_definition("wf2", "1", definition("a"));
  EXPECT_EQ(r.latest("wf"), nullptr);
}

}  // namespace
}  // namespace quorvel::core
