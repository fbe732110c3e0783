#include "governance/access/knowledge_share.hpp"

#include <gtest/gtest.h>

#include "access_fixture.hpp"

namespace quorvel::governance {
namespace {

using namespace access_test;
using CL = ClassificationLevel;
using TP = TrustPostureLevel;

TEST(KnowledgeShare, ScopesReportTheFirstFailureInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::set<std::string> types;
    std::set<CL> classes;
    std::optional<CL> min_clearance;
    std::optional<TP> min_authority;
    std::optional<std::string> item_path;
    std::optional<std::string> item_type;
    CL raw_clearance;
    TP posture;
    const char* expected;  // "" for no failure
  };
  const std::vector<Case> cases = {
      {"no scopes", {}, {}, {}, {}, {}, {}, {}, CL::Public, TP::PseudoAgent, ""},
      {"path equal", {"docs"}, {}, {}, {}, {}, "docs", {}, CL::Public, TP::PseudoAgent, ""},
      {"path below", {"docs"}, {}, {}, {}, {}, "docs/a/b", {}, CL::Public, TP::PseudoAgent, ""},
      {"path sibling", {"docs"}, {}, {}, {}, {}, "docs2/a", {}, CL::Public, TP::PseudoAgent, "ksp_path_scope"},
      {"path climbs", {"docs"}, {}, {}, {}, {}, "docs/../x", {}, CL::Public, TP::PseudoAgent, "ksp_path_scope"},
      {"path only dots", {".."}, {}, {}, {}, {}, "..", {}, CL::Public, TP::PseudoAgent, "ksp_path_scope"},
      {"no path", {"docs"}, {}, {}, {}, {}, {}, {}, CL::Public, TP::PseudoAgent, "ksp_path_scope"},
      {"slash entry below", {"docs/"}, {}, {}, {}, {}, "docs/a", {}, CL::Public, TP::PseudoAgent, ""},
      {"slash entry itself", {"docs/"}, {}, {}, {}, {}, "docs", {}, CL::Public, TP::PseudoAgent, "ksp_path_scope"},
      {"empty entry", {""}, {}, {}, {}, {}, "docs", {}, CL::Public, TP::PseudoAgent, "ksp_path_scope"},
      {"second entry", {"x", "docs"}, {}, {}, {}, {}, "docs/a", {}, CL::Public, TP::PseudoAgent, ""},
      {"type without one", {}, {"memo"}, {}, {}, {}, {}, {}, CL::Public, TP::PseudoAgent, "ksp_type_scope"},
      {"type other case", {}, {"memo"}, {}, {}, {}, {}, "Memo", CL::Public, TP::PseudoAgent, "ksp_type_scope"},
      {"type listed", {}, {"memo"}, {}, {}, {}, {}, "memo", CL::Public, TP::PseudoAgent, ""},
      {"path before type", {"docs"}, {"memo"}, {}, {}, {}, {}, {}, CL::Public, TP::PseudoAgent, "ksp_path_scope"},
      {"class not listed", {}, {}, {CL::Secret}, {}, {}, {}, {}, CL::Public, TP::PseudoAgent,
       "ksp_classification_scope"},
      {"raw clearance passes though the posture caps it", {}, {}, {}, CL::Secret, {}, {}, {}, CL::Secret,
       TP::Supervised, ""},
      {"raw clearance below", {}, {}, {}, CL::Secret, {}, {}, {}, CL::Confidential, TP::Delegated,
       "ksp_min_clearance"},
      {"posture below", {}, {}, {}, {}, TP::SharedPlanning, {}, {}, CL::Public, TP::Supervised, "ksp_min_authority"},
      {"posture equal", {}, {}, {}, {}, TP::SharedPlanning, {}, {}, CL::Public, TP::SharedPlanning, ""},
  };
  for (const Case& c : cases) {
    KnowledgeSharePolicy p = policy("k", "D3-R1", "D1-R1");
    p.shared_paths = c.paths;
    p.shared_types = c.types;
    p.shared_classifications = c.classes;
    p.min_clearance = c.min_clearance;
    p.min_authority_level = c.min_authority;
    const KnowledgeItem k = item("D3-R1-R2", CL::Restricted, c.item_path, c.item_type);
    const auto failure = scope_failure(p, k, c.raw_clearance, c.posture);
    EXPECT_EQ(failure.value_or(""), std::string_view(c.expected)) << c.name;
  }
}

TEST(KnowledgeShare, DirectionCoversUnitsOnOneLine) {
  struct Case {
    const char* source;
    const char* target;
    const char* owner;
    const char* role;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"D3-R1", "D1-R1-T1-R1", "D3-R1-R2", "D1-R1-T1-R1-R2", true},  // both within their units
      {"D3-R1", "D1-R1", "D3-R1-R2", "D1-R1-T1-R1-R2", true},        // role below the target unit
      {"D3-R1-R2", "D1-R1", "D3-R1-R3", "D1-R1-R2", true},           // unit below the owner's containment unit
      {"D3-R1", "D1-R1", "D1-R1-R2", "D3-R1-R2", false},             // the reverse direction
      {"D3-R1", "D2-R1", "D3-R1-R2", "D1-R1-R2", false},             // role outside the target
      {"D1-R1-T1-R1", "D3-R1", "D1-R1-R2", "D3-R1-R2", true},        // the owner's unit D1-R1 is above the source
  };
  for (const Case& c : cases) {
    const KnowledgeSharePolicy p = policy("k", c.source, c.target);
    EXPECT_EQ(direction_matches(p, at(c.role), at(c.owner)), c.expected)
        << c.source << " -> " << c.target << " owner " << c.owner << " role " << c.role;
  }
}

TEST(KnowledgeShare, PoliciesAreWalkedInOrder) {
  Fixture f;
  const OrgNode& m1 = *f.engine.compiled_org().node_by_role_id("m1");
  const Address owner = at("D3-R1-R2");
  const KnowledgeItem k = item("D3-R1-R2", CL::Confidential, "docs/a");
  const auto run = [&](const std::vector<KnowledgeSharePolicy>& ps) {
    return GovernanceEngine::evaluate_policies(m1, owner, k, ps, f.now, CL::Secret, TP::Delegated);
  };
  KnowledgeSharePolicy grant = policy("g", "D3-R1", "D1-R1");
  KnowledgeSharePolicy typed = policy("t", "D3-R1", "D1-R1");
  typed.shared_types = {"memo"};
  KnowledgeSharePolicy pathed = policy("p", "D3-R1", "D1-R1");
  pathed.shared_paths = {"other"};

  auto granted = run({typed, grant});
  ASSERT_TRUE(granted);
  EXPECT_TRUE(granted->allowed);
  EXPECT_EQ(granted->reason, "knowledge share policy 'g' grants access");
  EXPECT_EQ(granted->access_path, "3d: ksp");
  EXPECT_EQ(granted->step_reached, 3);
  EXPECT_EQ(granted->audit_details, (std::map<std::string, std::string>{{"ksp_id", "g"}, {"step", "3d: ksp"}}));

  auto denied = run({typed, pathed});
  ASSERT_TRUE(denied);
  EXPECT_FALSE(denied->allowed);
  EXPECT_EQ(denied->reason, "knowledge share policy 't' denies access (scope: ksp_type_scope)");
  EXPECT_EQ(denied->audit_details.at("failure"), "ksp_type_scope");
  EXPECT_FALSE(denied->access_path);

  // Left out: inactive, expired a second ago, before its window, below the
  // item's classification, the other direction.
  KnowledgeSharePolicy inactive = grant;
  inactive.is_active = false;
  KnowledgeSharePolicy expired = grant;
  expired.expires_at = f.now.plus(std::chrono::seconds(-1));
  KnowledgeSharePolicy early = grant;
  early.conditions = KspConditions{KspTimeWindow{f.now.plus(std::chrono::seconds(1)), std::nullopt}};
  KnowledgeSharePolicy low = grant;
  low.max_classification = CL::Restricted;
  KnowledgeSharePolicy reverse = policy("r", "D1-R1", "D3-R1");
  for (const auto& p : {inactive, expired, early, low, reverse}) EXPECT_FALSE(run({p})) << p.id;

  // The bounds themselves are inside.
  KnowledgeSharePolicy at_bounds = grant;
  at_bounds.expires_at = f.now;
  at_bounds.conditions = KspConditions{KspTimeWindow{f.now, f.now}};
  EXPECT_TRUE(run({at_bounds}) && run({at_bounds})->allowed);
}

TEST(KnowledgeShare, CreationNeedsANodeUnderBothUnits) {
  Fixture f;
  EXPECT_EQ(f.engine.create_ksp(policy("k", "D7-R1", "D1-R1")).error().message(),
            "role not found: 'no nodes found under source address 'D7-R1''");
  EXPECT_EQ(f.engine.create_ksp(policy("k", "D1-R1", "D1-R1-T2-R1")).error().message(),
            "role not found: 'no nodes found under target address 'D1-R1-T2-R1''");
  EXPECT_FALSE(f.engine.create_ksp(policy("k", "D1-R1-R9", "D1-R1")));
  KnowledgeSharePolicy inert = policy("k", "D3-R1", "D1-R1-T1-R1");
  inert.is_active = false;
  ASSERT_TRUE(f.engine.create_ksp(inert));  // stored unchanged
  ASSERT_TRUE(f.engine.create_ksp(policy("k2", "D3-R1", "D1-R1-T1-R1")));
  f.clear("m1", CL::Secret);
  auto d = f.engine.check_access("m1", item("D3-R1-R2"), TP::Delegated);
  EXPECT_TRUE(d.allowed);
  EXPECT_EQ(d.reason, "knowledge share policy 'k2' grants access");
}

}  // namespace
}  // namespace quorvel::governance
