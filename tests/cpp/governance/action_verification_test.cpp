/*
 * Tests how the governance engine turns an action, a role address and a context into a verdict,
 * for one role or for each role level above it. The fixture gives a small organisation two role
 * envelopes and records each held action through a listener, so tests can check both the returned
 * verdict and what was held. Together the cases pin the order of the checks: action text,
 * non-finite context, disabled mode, address syntax, the state of the role, and then its envelope.
 * They also separate errors, where no verdict exists, from blocked verdicts. The last test covers
 * the envelope cache behind these decisions.
 */
#include "governance/decision/action_verification.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "common/log.hpp"

namespace quorvel::governance {
namespace {

using namespace ovex::envelope;

RoleConfig role(std::string id) {
  RoleConfig r;
  r.id = std::move(id);
  r.name = r.id;
  return r;
}

// cto heads D1 (D1-R1) with dev1 at D1-R1-R2 and lead1's team at
// D1-R1-T1-R1; a vacant boss heads D2 (D2-R1) and suspends w (D2-R1-R2).
OrgDefinition definition() {
  DepartmentConfig d1;
  d1.id = "d1";
  d1.name = "Eng";
  d1.head_role_id = "cto";
  d1.roles = {role("cto"), role("dev1")};
  d1.teams = {TeamConfig{"t1", "T", "lead1", {role("lead1"), role("m1")}}};
  DepartmentConfig d2;
  d2.id = "d2";
  d2.name = "Ops";
  d2.head_role_id = "boss";
  RoleConfig boss = role("boss");
  // The two flags give D2 two different refusals: the head's own address is refused as vacant,
  // while `w`, who is not vacant, is refused as suspended.
  boss.is_vacant = true;
  boss.auto_suspend_on_vacancy = true;
  d2.roles = {boss, role("w")};
  return {"o", "Org", {d1, d2}};
}

// With the default `approval`, "wire" is held even where it is on the allow-list, while an allowed
// "read" is approved outright. `OperationalConstraints` is filled by position, with the allow-list
// first and the approval list last, so a change to its field order would alter the meaning here.
RoleEnvelope envelope_at(std::string_view address, std::vector<std::string> allowed,
                         std::vector<std::string> approval = {"wire"}) {
  RoleEnvelope r;
  r.role_address = *Address::parse(address);
  r.set_by = *Address::parse("D1-R1");
  r.version = 1;
  r.envelope.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
  r.envelope.dimensions.operational = OperationalConstraints{std::move(allowed), {}, {}, std::nullopt, std::move(approval)};
  return r;
}

// The head may "read" and "wire" but the lead only "wire", which gives the chain tests two levels
// that disagree. The checks are `EXPECT` because the `ASSERT` macros contain a `return` that a
// constructor does not accept.
struct Fixture {
  GovernanceEngine engine = std::move(*GovernanceEngine::create(definition()));
  std::shared_ptr<std::vector<HeldAction>> held = std::make_shared<std::vector<HeldAction>>();
  Fixture() {
    EXPECT_TRUE(engine.set_role_envelope(envelope_at("D1-R1", {"read", "wire"})));
    EXPECT_TRUE(engine.set_role_envelope(envelope_at("D1-R1-T1-R1", {"wire"})));
    // The listener captures its own copy of the shared pointer, so it does not refer back to the
    // fixture object.
    auto sink = held;
    engine.set_held_action_listener(
        std::make_shared<HeldActionListener>([sink](const HeldAction& a) { sink->push_back(a); }));
  }
};

TEST(ActionVerification, RefusedActionTextsAreErrorsBeforeAnyOtherCheck) {
  Fixture f;
  // The 640 and 641 character rows sit on either side of the length limit. Some literals are split
  // before "b" because a hex escape takes in as many hex digits as follow, and "b" is one.
  const struct {
    std::string action;
    const char* message;  // null: accepted
  } cases[] = {
      {"", "action refused: empty"},
      {std::string(641, 'a'), "action refused: exceeds maximum length"},
      {std::string(640, 'a'), nullptr},
      {"a\tb", "action refused: contains a line-breaking or control character"},
      {"a\nb", "action refused: contains a line-breaking or control character"},
      {"a\xC2\x85" "b", "action refused: contains a line-breaking or control character"},
      {"a\xE2\x80\xA8" "b", "action refused: contains a line-breaking or control character"},
      {"a\xC2\xA0" "b", nullptr},
  };
  for (const auto& c : cases) {
    // An unparseable address and a NaN context would decide later: the text is checked first.
    auto v = f.engine.verify_action(c.message ? "not an address" : "D1-R1", c.action, {});
    if (c.message) {
      ASSERT_FALSE(v) << c.action;
      EXPECT_EQ(v.error().message(), c.message);
      // The address is valid here and the context holds a NaN, which would normally give a blocked
      // verdict. Getting an error with the text message shows that the chain call also checks the
      // action first.
      auto chain = f.engine.verify_action_chain("D1-R1", c.action, {{"x", NAN}});
      ASSERT_FALSE(chain);
      EXPECT_EQ(chain.error().message(), c.message);
    } else {
      // Accepted means only that a verdict comes back. The zone is left unchecked, since these
      // texts are not on the head's allow-list.
      ASSERT_TRUE(v) << v.error().message();
    }
  }
}

TEST(ActionVerification, EarlyVerdictsAndEnforcementModes) {
  Fixture f;
  // Both keys non-finite: the first in key order is named, in every mode.
  for (EnforcementMode mode : {EnforcementMode::Enforce, EnforcementMode::Audit, EnforcementMode::Disabled}) {
    f.engine.set_enforcement_mode(mode);
    // A non-finite value yields a blocked verdict and not an error, and it comes before the mode
    // is considered, so even `Disabled` does not let it through. The keys are passed as b, a to
    // show that the choice follows key order and not the order given.
    auto v = f.engine.verify_action("D1-R1", "x", {{"b", NAN}, {"a", NAN}});
    ASSERT_TRUE(v);
    EXPECT_EQ(v->zone, GradientZone::Blocked);
    EXPECT_EQ(v->reason, "action 'x' blocked — non-finite context value for key 'a'");
    EXPECT_EQ(v->details, (std::map<std::string, std::string>{{"failure", "non_finite_context"}, {"key", "a"}}));
  }
  f.engine.set_enforcement_mode(EnforcementMode::Disabled);
  // Disabled mode answers before the address is parsed, so the malformed text is simply echoed in
  // `role_address`. The same call under `Enforce` below gives an error.
  auto off = f.engine.verify_action("no such address", "x", {});
  ASSERT_TRUE(off);
  EXPECT_EQ(off->zone, GradientZone::AutoApproved);
  EXPECT_EQ(off->reason, "action 'x' allowed — governance disabled");
  EXPECT_EQ(off->role_address, "no such address");
  EXPECT_EQ(off->details.at("enforcement_mode"), "disabled");

  f.engine.set_enforcement_mode(EnforcementMode::Enforce);
  EXPECT_FALSE(f.engine.verify_action("no such address", "x", {}));
  // Organisation refusals stay blocked in audit mode too.
  for (EnforcementMode mode : {EnforcementMode::Enforce, EnforcementMode::Audit}) {
    f.engine.set_enforcement_mode(mode);
    // These addresses all parse, D7-R1 included, so each case gives a blocked verdict with a
    // `failure` detail instead of an error.
    const struct {
      const char* address;
      const char* reason;
      const char* failure;
    } cases[] = {
        {"D2-R1-R2", "action 'read' blocked — role at address 'D2-R1-R2' is suspended due to vacant parent with "
                     "auto_suspend_on_vacancy", "suspended_role"},
        {"D7-R1", "action 'read' blocked — no role found at address 'D7-R1'", "role_not_found"},
        {"D2-R1", "action 'read' blocked — role at address 'D2-R1' is vacant with no acting designation",
         "vacant_role"},
    };
    for (const auto& c : cases) {
      auto v = f.engine.verify_action(c.address, "read", {});
      ASSERT_TRUE(v);
      EXPECT_EQ(v->zone, GradientZone::Blocked);
      EXPECT_EQ(v->reason, c.reason);
      EXPECT_EQ(v->details.at("failure"), c.failure);
      // `original_zone` is the detail audit mode adds when it rewrites a verdict. Its absence
      // shows that the refusal was returned untouched.
      EXPECT_FALSE(v->details.contains("original_zone"));
    }
  }
  // The listener hears of held actions only; none of the blocked or disabled results above reached
  // it.
  EXPECT_TRUE(f.held->empty());
}

TEST(ActionVerification, VacantRoleUnderADesignation) {
  Fixture f;
  const UtcDateTime now = *UtcDateTime::from_civil(2024, 5, 1, 12);
  // Pins the clock so that the expiry can be tested at the exact instant and one second later.
  f.engine.set_clock([now] { return now; });
  VacancyDesignation d;
  d.role_address = *Address::parse("D2-R1");
  d.acting_occupant = "w";
  d.expires_at = now;  // expiring exactly now is still usable
  ASSERT_TRUE(f.engine.set_vacancy_designation(d));
  // Usable, but no envelope is stored on its chain: fail-closed.
  auto capture = common::log::CaptureSink::install();
  auto v = f.engine.verify_action("D2-R1", "read", {});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->reason, "action 'read' blocked — failed to compute effective envelope for role 'D2-R1'");
  EXPECT_EQ(v->details.at("error"), "failed to compute effective envelope");
  const auto warnings = capture->find("failed to compute the effective envelope; blocking fail-closed. A "
                                      "WideningViolation here means two envelopes in the chain compose to an empty "
                                      "allow-list rather than that anyone attempted to widen — the message names "
                                      "both offending lists");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "quorvel_governance::engine");
  // The blocked result also triggers one cache invalidation, visible here through its log event.
  EXPECT_EQ(capture->find("envelope_cache.invalidate_on_held_blocked").size(), 1u);

  // One second past the expiry the refusal comes from the designation check, so the missing
  // envelope is no longer the reason. The wording also differs from that of a role that never had
  // a designation.
  f.engine.set_clock([now] { return now.plus(std::chrono::seconds(1)); });
  auto expired = f.engine.verify_action("D2-R1", "read", {});
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->reason, "action 'read' blocked — role at address 'D2-R1' is vacant and designation has expired");
  EXPECT_EQ(expired->details.at("designation_status"), "expired");
}

TEST(ActionVerification, HeldActionsAreStoredAndAuditModeAllows) {
  Fixture f;
  // The trailing space makes the declared source unacceptable. The action is still held, with a
  // fixed marker in place of the text, so a bad declaration can be told apart from none at all,
  // which stays `nullopt` below.
  auto v = f.engine.verify_action("D1-R1", "wire", {{"amount", 5.0}}, std::nullopt, std::string_view("ledger "));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->zone, GradientZone::Held);
  ASSERT_EQ(f.held->size(), 1u);
  EXPECT_EQ(f.held->at(0).data_source, "//rejected-declaration");
  EXPECT_EQ(f.held->at(0).action, "wire");
  EXPECT_EQ(f.held->at(0).context.at("amount"), 5.0);
  EXPECT_EQ(f.held->at(0).original_verdict, *v);

  ASSERT_TRUE(f.engine.verify_action("D1-R1", "wire", {}, std::nullopt, std::string_view("ledger")));
  ASSERT_TRUE(f.engine.verify_action("D1-R1", "wire", {}));
  ASSERT_EQ(f.held->size(), 3u);
  EXPECT_EQ(f.held->at(1).data_source, "ledger");
  EXPECT_EQ(f.held->at(2).data_source, std::nullopt);

  f.engine.set_enforcement_mode(EnforcementMode::Audit);
  // Audit mode changes the verdict handed back, but the hold is recorded as before, which is why
  // the count goes from 3 to 4.
  auto audit = f.engine.verify_action("D1-R1", "wire", {});
  ASSERT_TRUE(audit);
  EXPECT_EQ(audit->zone, GradientZone::AutoApproved);
  EXPECT_EQ(audit->reason, "action 'wire' allowed (audit mode) — original verdict: held");
  EXPECT_EQ(audit->details.at("original_zone"), "held");
  EXPECT_EQ(audit->details.at("enforcement_mode"), "audit");
  EXPECT_EQ(f.held->size(), 4u);  // still held for review
  auto allowed = f.engine.verify_action("D1-R1", "read", {});
  // Audit mode records the original zone even when the verdict was already an approval.
  EXPECT_EQ(allowed->details.at("original_zone"), "auto_approved");
}

TEST(ActionVerification, ChainVerdictsPerRoleLevel) {
  Fixture f;
  // The chain has one verdict per role on the path, highest first. Department and team segments
  // add none: D1-R1 gives one, D1-R1-T1-R1 two, and D1-R1-T1-R1-R2 three.
  auto one = f.engine.verify_action_chain("D1-R1", "read", {});
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->at(0).zone, GradientZone::AutoApproved);

  // "read" is not on the lead's allow-list: the lead level refuses, the head's allows.
  auto two = f.engine.verify_action_chain("D1-R1-T1-R1", "read", {});
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ(two->at(0).role_address, "D1-R1");
  EXPECT_EQ(two->at(0).zone, GradientZone::AutoApproved);
  EXPECT_EQ(two->at(1).role_address, "D1-R1-T1-R1");
  EXPECT_FALSE(zone_allows(two->at(1).zone));

  // A refusal at the first level does not stop the chain; each level holds on its own.
  const std::size_t held_before = f.held->size();
  // One call can therefore hold the same action more than once: the head and the lead each need
  // approval for "wire", so the listener is called twice.
  auto both = f.engine.verify_action_chain("D1-R1-T1-R1", "wire", {});
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ(both->at(0).zone, GradientZone::Held);
  EXPECT_EQ(both->at(1).zone, GradientZone::Held);
  EXPECT_EQ(f.held->size(), held_before + 2);
  auto deep = f.engine.verify_action_chain("D1-R1-T1-R1-R2", "wire", {});  // no node's own envelope needed
  ASSERT_EQ(deep->size(), 3u);

  // A non-finite context is refused once for the requested address, before the chain is split into
  // levels, so there is one verdict here and not two.
  auto nan = f.engine.verify_action_chain("D1-R1-T1-R1", "read", {{"k", INFINITY}});
  ASSERT_EQ(nan->size(), 1u);
  EXPECT_EQ(nan->at(0).role_address, "D1-R1-T1-R1");
  EXPECT_EQ(nan->at(0).details.at("failure"), "non_finite_context");
  EXPECT_FALSE(f.engine.verify_action_chain("D1-", "read", {}));
}

TEST(ActionVerification, CheckVacancyAndDeclaredResource) {
  Fixture f;
  const CompiledOrg& org = f.engine.compiled_org();
  // `nullopt` means that no role matched, while an engaged result means one did and carries the
  // refusal text, if there is one. The leading space in the next case shows that addresses are
  // matched exactly, without trimming.
  EXPECT_EQ(org.check_vacancy("D9-R1"), std::nullopt);
  EXPECT_EQ(org.check_vacancy(" D1-R1"), std::nullopt);
  EXPECT_EQ(org.check_vacancy("D1-R1"), std::string());
  EXPECT_EQ(org.check_vacancy("D2-R1"), "role at address 'D2-R1' is vacant with no acting designation");
  EXPECT_EQ(org.check_vacancy("D2-R1-R2"),
            "role at address 'D2-R1-R2' is suspended due to vacant parent with auto_suspend_on_vacancy");
  EXPECT_EQ(declared_resource_for_hold(std::nullopt), std::nullopt);
  // Covers an empty declaration, a leading space, a parent-directory segment, a doubled slash and
  // a percent escape. Each is replaced by the marker and not repaired.
  for (std::string_view bad : {"", " a", "a/../b", "a//b", "%41"}) {
    EXPECT_EQ(declared_resource_for_hold(bad), "//rejected-declaration") << bad;
  }
  EXPECT_EQ(declared_resource_for_hold("db/users"), "db/users");
}

}  // namespace
}  // namespace quorvel::governance

namespace quorvel::governance {
namespace {

// Verification fills the envelope cache; a tightened envelope is seen by the
// next decision, and a value computed across an invalidation is never cached.
TEST(ActionVerification, CachedEnvelopesFollowEnvelopeChanges) {
  Fixture f;
  // A held verdict drops the envelope it has just cached, so this call leaves nothing behind. The
  // two approvals that follow account for the size of 2: one entry for D1-R1 and one for D1-R1-R2.
  ASSERT_EQ(f.engine.verify_action("D1-R1-T1-R1", "wire", {})->zone, GradientZone::Held);
  ASSERT_EQ(f.engine.verify_action("D1-R1", "read", {})->zone, GradientZone::AutoApproved);
  ASSERT_EQ(f.engine.verify_action("D1-R1-R2", "read", {})->zone, GradientZone::AutoApproved);  // inherits the head's
  EXPECT_EQ(f.engine.envelope_cache().size(), 2u);  // the held lead's entry was dropped again
  // The head stops allowing read: its entry and its subtree's are recomputed.
  ASSERT_TRUE(f.engine.set_role_envelope(envelope_at("D1-R1", {"wire"})));
  EXPECT_FALSE(zone_allows(f.engine.verify_action("D1-R1", "read", {})->zone));
  // D1-R1-R2 has no envelope of its own, so its cached value came from the head. Dropping only the
  // head's entry would leave "read" allowed here.
  EXPECT_FALSE(zone_allows(f.engine.verify_action("D1-R1-R2", "read", {})->zone));

  EnvelopeCache cache;
  const UtcDateTime now = *UtcDateTime::from_civil(2024, 5, 1);
  // The generation must be read before the envelope is computed. An invalidation changes it even
  // when the cache is empty, so a later put with the old number is discarded and cannot bring back
  // a value from before the write. The second put passes the current number and is kept.
  const std::uint64_t before = cache.generation();
  cache.invalidate_subtree("D1-R1");  // a write landed while the value was computed
  cache.put_if_unchanged("D1-R1", ConstraintEnvelope{}, now, before);
  EXPECT_EQ(cache.size(), 0u);
  cache.put_if_unchanged("D1-R1", ConstraintEnvelope{}, now, cache.generation());
  EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
}  // namespace quorvel::governance
