/*
 * Checks two decisions: whether a role may read a knowledge item, and which envelope results from
 * a chain of role envelopes. The access check takes the compiled organisation, a clearance lookup
 * and a trust posture, and reports the step at which it allowed or denied. The envelope
 * computation intersects the chain, can narrow the result by a task envelope, and stamps it with
 * the time from the clock it is given. Helpers supply a fixed organisation, items, clearances and
 * a constant clock, so the expected texts can be compared exactly.
 */
#include "delegate/trust_gate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "governance/model/org_definition.hpp"

namespace quorvel::delegate {
namespace {

using common::time::UtcDateTime;
using governance::Address;
using governance::ClassificationLevel;
using governance::DepartmentConfig;
using governance::OrgDefinition;
using governance::RoleConfig;
using governance::RoleEnvelope;
using governance::TaskEnvelope;
using governance::VettingStatus;
using ovex::envelope::ConstraintEnvelope;
using ovex::envelope::FinancialConstraints;

// The id is copied before it is moved into the name. With the two assignments swapped, the id
// would be read from a moved-from string.
RoleConfig role(std::string id) {
  RoleConfig r;
  r.id = id;
  r.name = std::move(id);
  return r;
}

// acme: "a" heads D1 (D1-R1) with "b" beside it at D1-R2; "c" heads D2.
CompiledOrg acme() {
  DepartmentConfig d1;
  d1.id = "d1";
  d1.name = "Eng";
  d1.head_role_id = "a";
  d1.roles = {role("a"), role("b")};
  DepartmentConfig d2;
  d2.id = "d2";
  d2.name = "Ops";
  d2.head_role_id = "c";
  d2.roles = {role("c")};
  return std::move(*governance::compile_org(OrgDefinition{"acme", "Acme", {d1, d2}}));
}

// The owner is the address of role "a". That gives "a" the same_unit path, while "c" in the other
// department finds no path even with enough clearance.
KnowledgeItem item(ClassificationLevel level, std::string org = "acme") {
  KnowledgeItem k;
  k.id = "k1";
  k.owner_address = *Address::parse("D1-R1");
  k.classification = level;
  k.org_id = std::move(org);
  return k;
}

// Active vetting and a Confidential maximum are just enough for the confidential item most rows
// use, so a row that changes one thing shows the effect of that thing.
RoleClearance cleared(std::string role_id, ClassificationLevel level = ClassificationLevel::Confidential) {
  RoleClearance c;
  c.role_id = std::move(role_id);
  c.max_clearance = level;
  c.vetting_status = VettingStatus::Active;
  return c;
}

// Puts the step and path, or the error message, into one string. A grant without an access path
// would show up as "?" and fail the comparison.
std::string outcome(const Result<KnowledgeAccessDecision, DelegateTrustError>& r) {
  return r ? "allowed at step " + std::to_string(r->step_reached) + " by " + r->access_path.value_or("?")
           : r.error().message();
}

TEST(CheckVirnAccess, GrantsAndDenialsOfTheFiveStepCheck) {
  const CompiledOrg org = acme();
  // The confidential item needs a clearance, whereas the public one is allowed at step 1 without
  // it. The first row pairs a public item with a foreign organisation to show that the
  // organisation check comes earlier still.
  const auto confidential = item(ClassificationLevel::Confidential);
  struct Case {
    std::string role_id;
    KnowledgeItem item;
    ClearanceLookup clearances;
    std::string outcome;
  };
  const std::string denied_at_2 = "VIRN access denied at step 2: access denied";
  const Case cases[] = {
      {"a", item(ClassificationLevel::Public, "other"), clearances_by_role({}),
       "VIRN access denied at step 0: org mismatch: role org 'acme' != knowledge org 'other'"},
      {"zz", confidential, clearances_by_role({}),
       "VIRN access denied at step 0: role not found in compiled org: 'zz'"},
      {"a", item(ClassificationLevel::Public), clearances_by_role({}), "allowed at step 1 by 1: public"},
      {"a", confidential, clearances_by_role({}), denied_at_2},
      {"a", confidential, ClearanceLookup(), denied_at_2},
      {"a", confidential, clearances_by_role({{"a", cleared("a")}}), "allowed at step 3 by 3a: same_unit"},
      {"a", confidential, clearances_by_role({{"A", cleared("A")}}), denied_at_2},  // keys are case-sensitive
      {"a", confidential, clearances_by_role({{"a", cleared("a", ClassificationLevel::Restricted)}}), denied_at_2},
      // A clearance filed under another role's id lends nothing.
      {"a", confidential, clearances_by_role({{"a", cleared("b", ClassificationLevel::TopSecret)}}), denied_at_2},
      {"a", confidential, [](std::string_view) { return std::optional<RoleClearance>(cleared("b")); }, denied_at_2},
      {"c", confidential, clearances_by_role({{"c", cleared("c")}}),
       "VIRN access denied at step 4: no access path found — default deny"},
  };
  for (const Case& c : cases) {
    // The posture stays at Delegated for the whole table, which leaves confidential clearance
    // usable. The call after the loop changes only the posture, so its denial must come from
    // there.
    auto r = check_virn_access(c.role_id, c.item, TrustPostureLevel::Delegated, org, c.clearances, {}, {});
    EXPECT_EQ(outcome(r), c.outcome) << c.role_id;
    if (!r) {
      EXPECT_EQ(r.error().kind(), DelegateTrustError::Kind::AccessDenied);
    }
  }
  // The posture caps the clearance: supervised reads restricted at most.
  auto capped = check_virn_access("a", confidential, TrustPostureLevel::Supervised, org,
                                  clearances_by_role({{"a", cleared("a")}}), {}, {});
  EXPECT_EQ(outcome(capped), denied_at_2);
}

ConstraintEnvelope spending(std::uint64_t max_transaction_cents) {
  ConstraintEnvelope e;
  e.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
  e.dimensions.financial =
      FinancialConstraints{max_transaction_cents, max_transaction_cents * 10, std::nullopt, 0, {}, true, std::nullopt};
  return e;
}

// The setter is D1-R1 for each envelope, so entries in a chain differ only in cap, role address
// and version.
RoleEnvelope role_envelope(std::uint64_t cap, std::string_view address, std::uint64_t version) {
  RoleEnvelope r;
  r.role_address = *Address::parse(address);
  r.set_by = *Address::parse("D1-R1");
  r.envelope = spending(cap);
  r.version = version;
  return r;
}

// A constant time lets the test compare the computed_at stamp for equality.
UtcDateTime fixed_clock() { return *UtcDateTime::from_civil(2024, 5, 1, 12); }

TEST(EffectiveMultiRoleEnvelope, IntersectsTheChainAndRefusesEmptyOrWideningInput) {
  // The caps are 500 and 200, and intersecting them keeps the smaller, so 200 is the limit that
  // the task envelopes below are measured against.
  const std::vector<RoleEnvelope> chain = {role_envelope(500, "D1-R1", 1), role_envelope(200, "D1-R1-R2", 2)};
  auto snap = effective_multi_role_envelope(chain, std::nullopt, fixed_clock);
  ASSERT_TRUE(snap) << snap.error().message();
  EXPECT_EQ(snap->envelope.dimensions.financial->max_transaction_cents, 200u);
  // The snapshot keeps both links that went in, not just the one that set the limit.
  EXPECT_EQ(snap->chain.size(), 2u);
  EXPECT_EQ(snap->computed_at, fixed_clock());

  auto empty = effective_multi_role_envelope({}, std::nullopt, fixed_clock);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), DelegateTrustError::Kind::EffectiveEnvelope);
  EXPECT_EQ(empty.error().message(),
            "effective envelope computation failed: missing ancestor envelope: empty envelope chain — cannot compute "
            "effective envelope");

  TaskEnvelope task;
  task.task_id = "t1";
  task.role_address = *Address::parse("D1-R1-R2");
  task.created_by = *Address::parse("D1-R1");
  // The task expires at the very instant the clock returns, and the 100 expected below shows that
  // it still narrows the result at that moment.
  task.expires_at = fixed_clock();
  task.envelope = spending(100);
  auto narrowed = effective_multi_role_envelope(chain, task, fixed_clock);
  ASSERT_TRUE(narrowed) << narrowed.error().message();
  EXPECT_EQ(narrowed->envelope.dimensions.financial->max_transaction_cents, 100u);

  // 300 would fit under the first link's 500 but not under the intersected 200, so the error shows
  // that a task is held against the whole chain. It is refused and not cut down to 200.
  task.envelope = spending(300);
  auto widening = effective_multi_role_envelope(chain, task, fixed_clock);
  ASSERT_FALSE(widening);
  EXPECT_EQ(widening.error().message(),
            "effective envelope computation failed: monotonic tightening violation: task envelope widens role "
            "envelope: financial widening: max_transaction_cents: child 300 > parent 200");
}

}  // namespace
}  // namespace quorvel::delegate
