/*
 * Checks the decisions of GovernanceEngine about who may read a knowledge item, down to the exact
 * reason, step number and audit details. A decision passes through numbered steps: preconditions
 * (0), the public shortcut (1), the clearance gate (2), the access paths and operation controls
 * (3), and default deny (4). Each test arranges a Fixture with clearances, policies, bridges or
 * envelopes, then calls check_access and compares the result. The fixture's fail switches make
 * store reads fail, to show that such failures deny. The last tests cover bridge verification
 * between departments and checks that run beside policy writes.
 */
#include "governance/access/access_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "access_fixture.hpp"

namespace quorvel::governance {
namespace {

using namespace access_test;
using namespace ovex::envelope;
using CL = ClassificationLevel;
using TP = TrustPostureLevel;
using Details = std::map<std::string, std::string>;

// Builds an envelope for the role at the given address. Only the operational and temporal limits
// and allow_bridge vary; the id, version and setter are fixed, so envelopes for different
// addresses share them.
RoleEnvelope envelope_at(std::string_view address, OperationalConstraints ops = {},
                         std::optional<TemporalConstraints> temporal = std::nullopt, bool allow_bridge = false) {
  RoleEnvelope r;
  r.role_address = at(address);
  r.set_by = at("D1-R1");
  r.version = 1;
  r.allow_bridge = allow_bridge;
  r.envelope.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
  r.envelope.dimensions.operational = std::move(ops);
  r.envelope.dimensions.temporal = std::move(temporal);
  return r;
}

TEST(AccessCheck, PreconditionsAndTheClearanceGate) {
  Fixture f;
  f.clear("cto", CL::TopSecret);
  const KnowledgeItem restricted = item("D1-R1-R2");
  // A role can be named by its id or by its address: "cto" sits at D1-R1, and both spellings must
  // give equal decisions in every field.
  EXPECT_EQ(f.engine.check_access("D1-R1", restricted, TP::Delegated),
            f.engine.check_access("cto", restricted, TP::Delegated));
  EXPECT_TRUE(f.engine.check_access("D1-R1", restricted, TP::Delegated).allowed);

  // The item is public, yet the answer is a denial at step 0: the organization is compared before
  // the public shortcut is considered.
  KnowledgeItem foreign = item("D1-R1", CL::Public);
  foreign.org_id = "other";
  auto mismatch = f.engine.check_access("cto", foreign, TP::Delegated);
  EXPECT_FALSE(mismatch.allowed);
  EXPECT_EQ(mismatch.step_reached, 0);
  EXPECT_EQ(mismatch.reason, "org mismatch: role org 'o' != knowledge org 'other'");
  EXPECT_EQ(mismatch.audit_details, (Details{{"failure", "org_mismatch"}, {"step", "0: preconditions"}}));

  auto pub = f.engine.check_access("dev1", item("D3-R1-R2", CL::Public), TP::PseudoAgent);  // no clearance needed
  EXPECT_TRUE(pub.allowed);
  EXPECT_EQ(pub.step_reached, 1);
  EXPECT_EQ(pub.access_path, "1: public");
  EXPECT_EQ(pub.audit_details, (Details{{"classification", "PUBLIC"}, {"step", "1: public_shortcut"}}));
  EXPECT_EQ(pub.to_json(),
            "{\"allowed\":true,\"reason\":\"public knowledge is accessible org-wide\",\"step_reached\":1,"
            "\"access_path\":\"1: public\",\"audit_details\":{\"classification\":\"PUBLIC\",\"step\":\"1: "
            "public_shortcut\"}}");
  // The quote in the role name shows that to_json escapes text taken from the caller. An unknown
  // role leaves the access path null and the audit details empty.
  EXPECT_EQ(f.engine.check_access("x\"", restricted, TP::Delegated).to_json(),
            "{\"allowed\":false,\"reason\":\"role not found: 'x\\\"' — default deny\",\"step_reached\":0,"
            "\"access_path\":null,\"audit_details\":{}}");

  const Details gate{{"failure", "insufficient_clearance"}, {"step", "2: clearance"}};
  // The posture caps the clearance. The same role read the same item under Delegated above, but as
  // PseudoAgent its TopSecret no longer suffices.
  auto capped = f.engine.check_access("cto", restricted, TP::PseudoAgent);
  EXPECT_EQ(capped.step_reached, 2);
  EXPECT_EQ(capped.reason, "access denied");
  EXPECT_EQ(capped.audit_details, gate);
  f.clear("cto", CL::TopSecret, VettingStatus::Suspended);
  auto suspended = f.engine.check_access("cto", restricted, TP::Delegated);
  // Compares whole decisions, not just the reason, so neither the text nor the audit details tell
  // which check failed. The missing clearance below must look the same.
  EXPECT_EQ(suspended, capped);  // the same bare denial
  auto none = f.engine.check_access("dev1", restricted, TP::Delegated);  // no clearance at all
  EXPECT_EQ(none, capped);
}

TEST(AccessCheck, TheGateRefusesOnAnyOfItsThreeChecksAlike) {
  // Every combination of vetting, level and compartments: one denial text,
  // granted only when all three pass.
  for (int mask = 0; mask < 8; ++mask) {
    // A new fixture for each mask, so that no clearance carries over from the round before.
    Fixture f;
    // Each bit spoils one check. Mask 5, for example, is 1 + 4: the vetting is expired and the
    // compartment "b" is missing, while the level is good.
    const bool bad_vetting = mask & 1, bad_level = mask & 2, bad_compartments = mask & 4;
    f.clear("cto", bad_level ? CL::Confidential : CL::TopSecret,
            bad_vetting ? VettingStatus::Expired : VettingStatus::Active,
            bad_compartments ? std::set<std::string>{"a"} : std::set<std::string>{"a", "b"});
    KnowledgeItem k = item("D1-R1-R2", CL::Secret);
    k.compartments = {"a", "b"};
    auto d = f.engine.check_access("cto", k, TP::Delegated);
    EXPECT_EQ(d.allowed, mask == 0) << mask;
    if (mask != 0) {
      EXPECT_EQ(d.step_reached, 2) << mask;
      EXPECT_EQ(d.reason, "access denied") << mask;
      EXPECT_EQ(d.audit_details.at("failure"), "insufficient_clearance") << mask;
    }
  }
  Fixture f;
  f.clear("cto", CL::TopSecret, VettingStatus::Active, {"x"});
  KnowledgeItem k = item("D1-R1-R2", CL::Confidential);
  k.compartments = {"a"};  // ignored below secret
  EXPECT_TRUE(f.engine.check_access("cto", k, TP::Delegated).allowed);
  // The same item raised to Secret is now refused, because its compartment "a" is not among the
  // role's {"x"}. Compartments count from Secret upward.
  k.classification = CL::Secret;
  EXPECT_EQ(f.engine.check_access("cto", k, TP::Delegated).step_reached, 2);
  k.compartments.clear();  // a secret item without compartments
  EXPECT_TRUE(f.engine.check_access("cto", k, TP::Delegated).allowed);
  // The level still counts below Secret: Restricted ranks under Confidential, so the gate refuses
  // even though the item has no compartments.
  f.clear("cto", CL::Restricted);
  EXPECT_EQ(f.engine.check_access("cto", item("D1-R1-R2", CL::Confidential), TP::Delegated).step_reached, 2);
}

// Covers the first three paths of step 3, one row each, and then the default denial when none of
// them fits.
TEST(AccessCheck, SubPathsGrantInOrder) {
  Fixture f;
  // High clearances for all three roles keep step 2 out of the way, so the outcome depends on the
  // path alone.
  for (const char* r : {"cto", "dev1", "m1"}) f.clear(r, CL::TopSecret);
  struct Case {
    const char* role;
    const char* owner;
    const char* reason;
    const char* path;
    Details details;
  };
  // The addresses decide the path. dev1 shares the unit D1-R1 with the owner; the owner address
  // D1-R1-T1-R1-R2 begins with cto's D1-R1, which makes it downward; and m1, in team T1 of
  // department D1, reads an item owned in that department outside the team.
  const std::vector<Case> cases = {
      {"dev1", "D1-R1", "same organizational unit", "3a: same_unit",
       {{"owner_unit", "D1-R1"}, {"role_unit", "D1-R1"}, {"step", "3a: same_unit"}}},
      {"cto", "D1-R1-T1-R1-R2", "downward visibility (supervisor)", "3b: downward",
       {{"owner_address", "D1-R1-T1-R1-R2"}, {"role_address", "D1-R1"}, {"step", "3b: downward"}}},
      {"m1", "D1-R1-R2", "team inherits department knowledge", "3c: t_inherits_d", {{"step", "3c: t_inherits_d"}}},
  };
  for (const Case& c : cases) {
    auto d = f.engine.check_access(c.role, item(c.owner), TP::Delegated);
    EXPECT_TRUE(d.allowed) << c.role;
    EXPECT_EQ(d.step_reached, 3);
    EXPECT_EQ(d.reason, c.reason);
    EXPECT_EQ(d.access_path, c.path);
    EXPECT_EQ(d.audit_details, c.details);
  }
  // Upward is no path: dev1 reading its head's team member.
  auto up = f.engine.check_access("m1", item("D1-R1"), TP::Delegated);
  // m1 does reach an item of its department's head, through the inheritance path 3c. The refused
  // case is the next one, dev1 reading from inside the team.
  EXPECT_EQ(up.reason, "team inherits department knowledge");
  auto none = f.engine.check_access("dev1", item("D1-R1-T1-R1-R2"), TP::Delegated);
  EXPECT_FALSE(none.allowed);
  EXPECT_EQ(none.step_reached, 4);
  EXPECT_EQ(none.reason, "no access path found — default deny");
  EXPECT_EQ(none.audit_details, (Details{{"knowledge_id", "k1"}, {"role_id", "dev1"}, {"step", "4: default_deny"}}));
}

TEST(AccessCheck, APolicyScopeDenialEndsTheCheckBeforeBridges) {
  Fixture f;
  f.clear("m1", CL::Secret);
  // This bridge joins m1 and s2 in both directions and would grant m1's reads below. It is there
  // to show that a policy's refusal is final and does not fall through to step 3e.
  ASSERT_TRUE(f.engine.create_bridge(bridge("b", "D1-R1-T1-R1-R2", "D3-R1-R2", true)));
  KnowledgeSharePolicy docs = policy("k", "D3-R1", "D1-R1");
  docs.shared_paths = {"docs"};
  ASSERT_TRUE(f.engine.create_ksp(docs));
  // The shared path covers itself and whatever lies beneath it.
  for (const char* path : {"docs", "docs/a/b"}) {
    auto d = f.engine.check_access("m1", item("D3-R1-R2", CL::Restricted, path), TP::Delegated);
    EXPECT_EQ(d.reason, "knowledge share policy 'k' grants access") << path;
  }
  // "docs2/a" only shares its first letters with "docs", and "docs/../x" starts inside it but
  // leads out again. Both must count as outside the scope.
  for (const char* path : {"docs2/a", "docs/../x"}) {
    auto d = f.engine.check_access("m1", item("D3-R1-R2", CL::Restricted, path), TP::Delegated);
    EXPECT_FALSE(d.allowed) << path;
    EXPECT_EQ(d.step_reached, 3);
    EXPECT_EQ(d.reason, "knowledge share policy 'k' denies access (scope: ksp_path_scope)");
    EXPECT_EQ(d.audit_details,
              (Details{{"failure", "ksp_path_scope"}, {"ksp_id", "k"}, {"step", "3d: ksp"}}));
  }
  // An item the policy does not cover in its direction reaches the bridge.
  auto bridged = f.engine.check_access("s2", item("D1-R1-T1-R1-R2"), TP::Delegated);
  // The bridge already exists, but the clearance gate comes before the paths, so s2 is stopped at
  // step 2 until it is cleared.
  EXPECT_EQ(bridged.step_reached, 2);  // s2 has no clearance yet
  f.clear("s2", CL::Secret);
  bridged = f.engine.check_access("s2", item("D1-R1-T1-R1-R2"), TP::Delegated);
  EXPECT_EQ(bridged.reason, "bilateral bridge 'b' grants access");
  EXPECT_EQ(bridged.access_path, "3e: bridge");
  EXPECT_EQ(bridged.audit_details, (Details{{"bridge_id", "b"}, {"direction", "bilateral"}, {"step", "3e: bridge"}}));
}

// Each row changes one property of a working bridge, so a denial can be traced to that property.
TEST(AccessCheck, BridgesGrantOnlyWhenUsableAndInDirection) {
  const UtcDateTime t = *UtcDateTime::from_civil(2024, 5, 1, 12);
  struct Case {
    const char* name;
    VirnBridge bridge;
    const char* expected;  // reason
  };
  // m1 is at the A end of this one-way bridge, which lets A read B. The backward variant swaps the
  // ends, so the same read would run from B to A.
  VirnBridge uni = bridge("u", "D1-R1-T1-R1-R2", "D3-R1-R2", false);
  VirnBridge backward = bridge("u", "D3-R1-R2", "D1-R1-T1-R1-R2", false);
  VirnBridge expired = uni;
  // Together with the next variant this pins the boundary: an expiry one nanosecond before t is
  // denied, while an expiry at t itself is still granted.
  expired.expires_at = t.plus(std::chrono::nanoseconds(-1));
  VirnBridge expires_now = uni;
  expires_now.expires_at = t;
  VirnBridge used = uni;
  used.one_time_use = true;
  used.used_at = t;
  // A missed review date alone is not the case tested here; suspend_on_overdue is set with it, and
  // the two together disable the bridge.
  VirnBridge overdue = uni;
  overdue.suspend_on_overdue = true;
  overdue.next_review_at = t.plus(std::chrono::seconds(-1));
  VirnBridge inactive = uni;
  inactive.active = false;
  VirnBridge low = uni;
  // The bridge has its own ceiling. The item is Restricted, so a ceiling of Public shuts it out
  // whatever clearance m1 holds.
  low.max_classification = CL::Public;
  // A list that is present but empty lets no path through.
  VirnBridge no_paths = uni;
  no_paths.read_paths = std::vector<std::string>{};
  VirnBridge docs = uni;
  docs.read_paths = std::vector<std::string>{"docs/*"};
  const char* granted = "unilateral bridge 'u' grants access (A->B)";
  const char* denied = "no access path found — default deny";
  const std::vector<Case> cases = {
      {"A reads B", uni, granted},           {"B reads A", backward, denied},
      {"expired", expired, denied},          {"expiring at the clock", expires_now, granted},
      {"used once", used, denied},           {"overdue", overdue, denied},
      {"inactive", inactive, denied},        {"below the item", low, denied},
      {"empty read paths", no_paths, denied}, {"path outside", docs, denied},
  };
  // A separate fixture for each row, because the bridges all share the id 'u' and must not meet in
  // one store.
  for (const Case& c : cases) {
    Fixture f;
    f.clear("m1", CL::Secret);
    ASSERT_TRUE(f.engine.create_bridge(c.bridge));
    auto d = f.engine.check_access("m1", item("D3-R1-R2", CL::Restricted, "other/a"), TP::Delegated);
    EXPECT_EQ(d.reason, c.expected) << c.name;
    if (d.allowed) EXPECT_EQ(d.audit_details.at("direction"), "unilateral_a_to_b");
  }
  Fixture f;
  f.clear("m1", CL::Secret);
  ASSERT_TRUE(f.engine.create_bridge(docs));
  EXPECT_EQ(f.engine.check_access("m1", item("D3-R1-R2", CL::Restricted, "docs/a"), TP::Delegated).reason, granted);
  EXPECT_EQ(f.engine.check_access("m1", item("D3-R1-R2", CL::Restricted), TP::Delegated).reason, denied);
}

TEST(AccessCheck, VacancyAndSuspensionPreconditions) {
  Fixture f;
  f.clear("s2", CL::Secret);
  // w was given no clearance, yet the reason is its suspension: step 0 answers before the gate is
  // reached.
  auto suspended = f.engine.check_access("w", item("D2-R1"), TP::Delegated);
  EXPECT_EQ(suspended.reason,
            "role 'w' is suspended due to vacant parent with auto_suspend_on_vacancy — access denied");
  EXPECT_EQ(suspended.audit_details, (Details{{"failure", "suspended_role"}, {"step", "0: preconditions"}}));

  auto vacant = f.engine.check_access("vac", item("D3-R1"), TP::Delegated);
  EXPECT_EQ(vacant.reason, "vacant role cannot access knowledge: 'vac' (role is vacant with no acting designation)");
  EXPECT_EQ(vacant.audit_details.at("failure"), "vacant_role");

  VacancyDesignation d;
  d.role_address = at("D3-R1-R3");
  d.acting_occupant = "s2";
  d.designated_by = "sh";
  d.designated_at = f.now;
  d.expires_at = f.now.plus(std::chrono::seconds(-1));
  ASSERT_TRUE(f.engine.set_vacancy_designation(d));
  // The designation expired one second before the clock. Passing a time one hour back, when it
  // would still have been valid, changes nothing, so expiry is measured against the engine's clock
  // and not the caller's time.
  for (auto when : {std::optional<UtcDateTime>{}, std::optional<UtcDateTime>(f.now.plus(std::chrono::hours(-1)))}) {
    auto expired = f.engine.check_access("vac", item("D3-R1"), TP::Delegated, when);
    EXPECT_EQ(expired.reason, "vacant role cannot access knowledge: 'vac' (designation has expired)");
    EXPECT_EQ(expired.audit_details.at("failure"), "vacant_role_expired_designation");
  }
  d.expires_at = f.now;  // an expiry equal to the clock still holds
  ASSERT_TRUE(f.engine.set_vacancy_designation(d));
  // The reason for reaching step 4 is the occupant: s2's Secret clearance passes the gate, but no
  // path leads from its place to D1-R1.
  auto acting = f.engine.check_access("vac", item("D1-R1"), TP::Delegated);
  EXPECT_EQ(acting.step_reached, 4);
  EXPECT_EQ(acting.audit_details.at("role_id"), "s2");  // evaluated as the occupant
  // Acting works as well when the vacant role is named by its address.
  EXPECT_TRUE(f.engine.check_access("D3-R1-R3", item("D3-R1"), TP::Delegated).allowed);

  f.fail->designations = true;  // a failed lookup counts as no designation
  // The designation set above is still valid, so only the failed read explains this result. The
  // failure is "vacant_role", not the expired variant.
  EXPECT_EQ(f.engine.check_access("vac", item("D3-R1"), TP::Delegated).audit_details.at("failure"), "vacant_role");

  // The core alone knows no designations.
  const MemoryClearanceStore clearances;
  // evaluate_access takes its data as arguments instead of reading the stores. The policies and
  // bridges are empty here, and both times are the fixture's clock.
  const AccessInputs in{f.engine.compiled_org(), clearances, {}, {}, f.now, f.now};
  auto core = GovernanceEngine::evaluate_access("vac", item("D3-R1"), TP::Delegated, in);
  EXPECT_EQ(core.reason,
            "vacant role cannot access knowledge: 'vac' (role 'vac' is vacant with no acting designation)");
  // Here the suspended role is reported under the vacant-role wording, unlike the answer
  // check_access gave for w at the start of this test.
  core = GovernanceEngine::evaluate_access("w", item("D2-R1"), TP::Delegated, in);
  EXPECT_EQ(core.reason,
            "vacant role cannot access knowledge: 'w' (role 'w' is suspended due to vacant parent with "
            "auto_suspend_on_vacancy)");
  // The audit details name the failure for an unknown role, while check_access leaves them empty
  // in that case.
  EXPECT_EQ(GovernanceEngine::evaluate_access("nobody", item("D3-R1"), TP::Delegated, in).audit_details.at("failure"),
            "role_not_found");
}

// Allows one "memo" operation in 600 seconds, with a breaker that opens after a single failure
// within 60 seconds and then holds for 30. The smallest limits let the test reach both controls in
// three calls.
TemporalConstraints limited_memo() {
  TemporalConstraints t;
  t.rate_limits = {{"memo", 1, 600}};
  t.circuit_failure_threshold = 1;
  t.circuit_window_seconds = 60;
  t.circuit_cooldown_seconds = 30;
  return t;
}

TEST(AccessCheck, BreakerAndRateLimitFollowAGrantWithAnOperation) {
  Fixture f;
  f.clear("m1", CL::Secret);
  ASSERT_TRUE(f.engine.set_role_envelope(envelope_at("D1-R1-T1-R1-R2", {}, limited_memo())));
  // Both items belong to m1's own unit, so the access path always grants and only the operation
  // controls can refuse. They differ in the operation type: memo is subject to the controls,
  // untyped is not.
  const KnowledgeItem memo = item("D1-R1-T1-R1", CL::Restricted, std::nullopt, "memo");
  const KnowledgeItem untyped = item("D1-R1-T1-R1");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(f.engine.check_access("m1", untyped, TP::Delegated).allowed);
  EXPECT_TRUE(f.engine.check_access("m1", memo, TP::Delegated).allowed);  // the untyped reads were never counted

  // The second memo read finds one invocation in the window, which already meets the maximum of 1.
  // This refusal in turn counts as the breaker's one allowed failure.
  auto limited = f.engine.check_access("m1", memo, TP::Delegated);
  EXPECT_FALSE(limited.allowed);
  EXPECT_EQ(limited.step_reached, 3);
  EXPECT_EQ(limited.reason,
            "rate limit exceeded — rate limit exceeded for operation 'memo': 1 invocations in the last 600 seconds "
            "meets or exceeds max_count 1");
  EXPECT_EQ(limited.audit_details,
            (Details{{"failure", "rate_limit_exceeded"}, {"operation", "memo"}, {"step", "3f: rate_limit"}}));

  // The rate limit is still exhausted, but the breaker's reason is reported: it is asked first,
  // although its step is labelled 3g and the rate limit's 3f.
  auto held = f.engine.check_access("m1", memo, TP::Delegated);  // the failure tripped the breaker
  EXPECT_EQ(held.reason,
            "circuit breaker holding — circuit breaker OPEN — holding through the 30.000s cooldown before admitting a "
            "probe");
  EXPECT_EQ(held.audit_details,
            (Details{{"failure", "circuit_breaker_open"}, {"operation", "memo"}, {"step", "3g: circuit_breaker"}}));
  EXPECT_TRUE(f.engine.check_access("m1", untyped, TP::Delegated).allowed);  // untouched by the breaker
  // A denial before the controls never reaches them.
  EXPECT_EQ(f.engine.check_access("m1", item("D3-R1", CL::Restricted, std::nullopt, "memo"), TP::Delegated).step_reached,
            4);
}

// One row for each way a check can fail. Every row must end in a denial at the stated step,
// without an access path.
TEST(AccessCheck, EveryFailureDenies) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> arrange;
    const char* role;
    KnowledgeItem item;
    std::uint8_t step;
    const char* reason_start;
  };
  // Without the row's arrangement m1 could read this item through its own unit, so those rows show
  // that the failure alone causes the denial.
  const KnowledgeItem same_unit_memo = item("D1-R1-T1-R1", CL::Restricted, std::nullopt, "memo");
  const KnowledgeItem cross = item("D3-R1-R2", CL::Restricted, "docs2/a");
  // In the last row, chain_reads_left = 1 lets one envelope read succeed and fails the next. The
  // breaker uses up the good one, so the error appears at the rate limit.
  const std::vector<Case> cases = {
      {"unknown role", [](Fixture&) {}, "x", same_unit_memo, 0, "role not found: 'x' — default deny"},
      {"policies unreadable", [](Fixture& f) { f.fail->list_ksps = true; }, "m1", same_unit_memo, 0,
       "failed to load KSPs from store — default deny"},
      {"bridges unreadable", [](Fixture& f) { f.fail->list_bridges = true; }, "m1", same_unit_memo, 0,
       "failed to load bridges from store — default deny"},
      {"vacant, designation expired",
       [](Fixture& f) {
         VacancyDesignation d{at("D3-R1-R3"), "s2", "sh", f.now, f.now.plus(std::chrono::seconds(-1))};
         ASSERT_TRUE(f.engine.set_vacancy_designation(d));
       },
       "vac", item("D3-R1"), 0, "vacant role cannot access knowledge: 'vac' (designation has expired)"},
      {"suspended role", [](Fixture&) {}, "w", item("D2-R1"), 0, "role 'w' is suspended"},
      {"expired policy",
       [](Fixture& f) {
         // An expired policy is passed over, not treated as a refusal, so the result is the
         // default denial at step 4. The live policy in the "scope denial" row refuses at step 3
         // instead.
         KnowledgeSharePolicy p = policy("k", "D3-R1", "D1-R1");
         p.expires_at = f.now.plus(std::chrono::seconds(-1));
         ASSERT_TRUE(f.engine.create_ksp(p));
       },
       "m1", cross, 4, "no access path found — default deny"},
      {"unapproved bridge",
       [](Fixture& f) { ASSERT_TRUE(f.engine.request_bridge(bridge("b", "D1-R1-R2", "D1-R1-T1-R1-R2", true))); },
       "dev1", item("D1-R1-T1-R1-R2"), 4, "no access path found — default deny"},
      {"scope denial",
       [](Fixture& f) {
         KnowledgeSharePolicy p = policy("k", "D3-R1", "D1-R1");
         p.shared_paths = {"docs"};
         ASSERT_TRUE(f.engine.create_ksp(p));
         // The bridge would grant this read if it were asked, so the row also shows that the
         // policy's refusal ends the check.
         ASSERT_TRUE(f.engine.create_bridge(bridge("b", "D1-R1-T1-R1-R2", "D3-R1-R2", true)));
       },
       "m1", cross, 3, "knowledge share policy 'k' denies access (scope: ksp_path_scope)"},
      {"envelope that cannot be composed",  // the breaker resolves it first and holds
       [](Fixture& f) {
         // The envelope at m1's address and the one above it at D1-R1-T1-R1 hold different values,
         // "x" and "y", in the same field and cannot be combined. Only m1's own carries the
         // breaker and rate limits.
         ASSERT_TRUE(f.engine.set_role_envelope(envelope_at("D1-R1-T1-R1-R2", {{"x"}, {}, {}, {}, {}}, limited_memo())));
         ASSERT_TRUE(f.engine.set_role_envelope(envelope_at("D1-R1-T1-R1", {{"y"}, {}, {}, {}, {}})));
       },
       "m1", same_unit_memo, 3, "circuit breaker holding — circuit-breaker config/resolution failed (fail-closed)"},
      {"envelope unreadable at the rate limit", [](Fixture& f) { f.fail->chain_reads_left = 1; }, "m1", same_unit_memo,
       3, "rate-limit enforcement failed for 'm1' (envelope resolution failed (ancestor envelope fetch failed: "},
  };
  for (const Case& c : cases) {
    Fixture f;
    // These clearances keep step 2 from being the cause of a denial. The roles w and vac need
    // none, as their rows end at step 0.
    for (const char* r : {"m1", "s2", "dev1"}) f.clear(r, CL::Secret);
    // An ASSERT that fails inside arrange returns only from the lambda; the checks below still run
    // for that row.
    c.arrange(f);
    auto d = f.engine.check_access(c.role, c.item, TP::Delegated);
    EXPECT_FALSE(d.allowed) << c.name;
    EXPECT_EQ(d.step_reached, c.step) << c.name;
    // Only the start is compared, because some rows give just the fixed opening of a longer
    // reason.
    EXPECT_TRUE(d.reason.starts_with(c.reason_start)) << c.name << ": " << d.reason;
    EXPECT_FALSE(d.access_path) << c.name;
  }
}

// The zone depends on the first segment of the two addresses: equal ones are approved without a
// bridge check, different ones are blocked.
TEST(AccessCheck, BridgeAccessThroughTheCommonAncestor) {
  Fixture f;
  auto same = f.engine.verify_bridge_access("D1-R1", "D1-R1-T1-R1", "a");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->zone, GradientZone::AutoApproved);
  EXPECT_EQ(same->reason, "action 'a' — same department, no bridge check required");
  EXPECT_EQ(same->details, (Details{{"bridge_check", "skipped_same_department"}}));
  EXPECT_EQ(same->action, "a");
  EXPECT_EQ(same->role_address, "D1-R1");
  // With this switch set, envelope reads fail. The approvals that follow show that none is needed
  // within one department.
  f.fail->role_envelopes = true;  // the same department reads no envelope
  EXPECT_EQ(f.engine.verify_bridge_access("D1-R1-R9", "D1-R1", "a")->zone, GradientZone::AutoApproved);
  auto broken = f.engine.verify_bridge_access("D1-R1-T1-R1", "D1-R1-R2", "a");
  EXPECT_EQ(broken->zone, GradientZone::AutoApproved);  // also the same first segment

  // A malformed address is an error of the call itself, while two well-formed addresses in
  // different departments give a successful result whose zone is Blocked.
  EXPECT_EQ(f.engine.verify_bridge_access("D1-", "D1-R1", "a").error().kind(), VirnError::Kind::Address);
  auto apart = f.engine.verify_bridge_access("D1-R1", "D3-R1", "a");
  EXPECT_EQ(apart->zone, GradientZone::Blocked);
  EXPECT_EQ(apart->reason,
            "action 'a' blocked — no common ancestor between 'D1-R1' and 'D3-R1', cross-department bridge requires "
            "root admin");
  EXPECT_EQ(apart->details, (Details{{"bridge_check", "blocked"}, {"failure", "no_common_ancestor"}}));
  EXPECT_EQ(f.engine.verify_bridge_access("D1-R1", "D9-R1", "a")->details.at("failure"), "no_common_ancestor");
  // Every compiled address begins with its top department, so two first
  // segments that differ never share an ancestor, whatever envelope allows.
  f.fail->role_envelopes = false;
  // The strongest case for a bridge: envelopes can be read again and the one at D1-R1 allows
  // bridges. The result must still be blocked for want of a common ancestor.
  ASSERT_TRUE(f.engine.set_role_envelope(envelope_at("D1-R1", {}, std::nullopt, true)));
  EXPECT_EQ(f.engine.verify_bridge_access("D1-R1-R2", "D3-R1-R2", "a")->details.at("failure"), "no_common_ancestor");
}

}  // namespace
}  // namespace quorvel::governance

namespace quorvel::governance {
namespace {

using namespace access_test;

// Readers check, explain and export while a writer adds policies: every
// read sees a consistent list and same-unit grants never waver.
TEST(AccessCheck, ConcurrentChecksBesidePolicyWrites) {
  Fixture f;
  f.clear("m1", ClassificationLevel::Secret);
  f.clear("dev1", ClassificationLevel::Secret);
  // The readers do not assert for themselves: they count bad results in wrong, which the main
  // thread checks after joining them. stop ends their loops.
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads start. Everything else
    // is shared by reference, so the threads must be joined before the fixture goes.
    readers.emplace_back([&, t] {
      // Odd readers ask for an item with the type "memo" and even ones for an untyped item, so
      // both kinds run at the same time.
      const KnowledgeItem same = item("D1-R1", ClassificationLevel::Restricted, std::nullopt,
                                         t % 2 ? std::optional<std::string>("memo") : std::nullopt);
      while (!stop) {
        if (!f.engine.check_access("dev1", same, TrustPostureLevel::Delegated).allowed) ++wrong;
        auto shared = f.engine.check_access("m1", item("D3-R1-R2"), TrustPostureLevel::Delegated);
        // Both steps are correct, depending on timing: 4 while the reader sees no policy yet, and
        // 3 once a policy refuses the item by its type.
        if (shared.step_reached != 4 && shared.step_reached != 3) ++wrong;
        if (f.engine.explain_access("m1", item("D3-R1-R2"), TrustPostureLevel::Delegated).steps.size() < 4) ++wrong;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    KnowledgeSharePolicy p = policy("k" + std::to_string(i), "D3-R1", "D1-R1");
    // No item in this test has the type "never", so these policies apply to m1's read but can only
    // refuse it.
    p.shared_types = {"never"};
    ASSERT_TRUE(f.engine.create_ksp(p));
  }
  stop = true;
  // Joining comes before reading wrong, so the count is final.
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong, 0);
  // All 200 policies refuse this item, and the reason names k0, the first one created.
  auto last = f.engine.check_access("m1", item("D3-R1-R2"), TrustPostureLevel::Delegated);
  EXPECT_EQ(last.reason, "knowledge share policy 'k0' denies access (scope: ksp_type_scope)");
}

}  // namespace
}  // namespace quorvel::governance
