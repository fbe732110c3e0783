/*
 * Checks the readable explanations of access decisions, envelopes and addresses. An access trace
 * is rendered as one text and then split at its step headings into numbered steps with a result
 * each, while the engine reaches its decision separately, so the tests compare the two side by
 * side. The fixture supplies the organisation, the engine and switches that make individual store
 * reads fail; a switch stays on until the end of its test, so the order of the checks matters.
 * Expected texts are compared to the character, including indentation and line ends.
 */
#include "governance/access/explanations.hpp"

#include <gtest/gtest.h>

#include "access_fixture.hpp"
#include "common/hash.hpp"
#include "governance/envelope/envelope_health.hpp"

namespace quorvel::governance {
namespace {

using namespace access_test;
using namespace ovex::envelope;
using CL = ClassificationLevel;
using TP = TrustPostureLevel;

// Turns steps into tuples so that a whole list can be compared at once, with results as text to
// keep failure messages readable.
std::vector<std::tuple<int, std::string, std::string, std::string>> flat(const std::vector<ExplainStep>& steps) {
  std::vector<std::tuple<int, std::string, std::string, std::string>> out;
  for (const ExplainStep& s : steps) out.emplace_back(s.step, s.name, s.detail, std::string(step_result_text(s.result)));
  return out;
}

// A shorter form, such as "0 pass", for traces whose details are long or checked elsewhere.
std::vector<std::string> results(const std::vector<ExplainStep>& steps) {
  std::vector<std::string> out;
  for (const ExplainStep& s : steps) out.push_back(std::to_string(s.step) + " " + std::string(step_result_text(s.result)));
  return out;
}

// Constrains just the first operations list and leaves the remaining dimensions unset. The
// envelope id is the same on each call, so tests must tell envelopes apart by address, version or
// operations.
RoleEnvelope envelope_at(std::string_view address, std::vector<std::string> ops, std::uint64_t version = 1) {
  RoleEnvelope r;
  r.role_address = at(address);
  r.set_by = at("D1-R1");
  r.version = version;
  r.envelope.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
  r.envelope.dimensions.operational = OperationalConstraints{std::move(ops), {}, {}, std::nullopt, {}};
  return r;
}

TEST(Explanations, APublicItemIsTwoSteps) {
  Fixture f;
  // A public item is settled at step 1, so the clearance and containment steps must not appear in
  // the list at all.
  auto e = f.engine.explain_access("cto", item("D1-R1", CL::Public), TP::Delegated);
  EXPECT_TRUE(e.decision.allowed);
  EXPECT_EQ(e.decision.step_reached, 1);
  // Taking the type from flat keeps the long tuple type out of the test. The details keep their
  // indentation because they are cut straight from the trace.
  const decltype(flat(e.steps)) expected = {
      {0, "Preconditions", "  Role found: cto at D1-R1\n  Org match: o\n  Vacancy: not vacant\n  PASS\n", "pass"},
      {1, "Public Shortcut", "  Item classification: Public\n  PASS: Public items are accessible org-wide\n", "allow"}};
  EXPECT_EQ(flat(e.steps), expected);

  // An unknown role yields one made-up step in place of a trace. Its detail is the bare message,
  // whereas the decision adds "default deny".
  auto unknown = f.engine.explain_access("x", item("D1-R1", CL::Public), TP::Delegated);
  EXPECT_EQ(unknown.decision.reason, "role not found: 'x' — default deny");
  EXPECT_TRUE(unknown.decision.audit_details.empty());
  EXPECT_EQ(flat(unknown.steps), (decltype(flat(e.steps)){{0, "preconditions", "role not found: 'x'", "deny"}}));

  // The item is public and was readable a moment ago, so the denial shows that unreadable bridge
  // data stops the evaluation before the public shortcut.
  f.fail->list_bridges = true;
  auto unreadable = f.engine.explain_access("cto", item("D1-R1", CL::Public), TP::Delegated);
  EXPECT_EQ(unreadable.decision.reason, "failed to load bridges from store — default deny");
  EXPECT_EQ(flat(unreadable.steps),
            (decltype(flat(e.steps)){{0, "store_load", "failed to load bridges from store", "deny"}}));
  // The bridge failure is still switched on, so getting the KSP message shows that the KSP failure
  // is reported first.
  f.fail->list_ksps = true;
  EXPECT_EQ(f.engine.explain_access("cto", item("D1-R1"), TP::Delegated).steps.at(0).detail,
            "failed to load KSPs from store");
}

TEST(Explanations, AWalkThroughEveryStep) {
  Fixture f;
  f.clear("m1", CL::Secret);
  // Source and target are the right way round for this role and item, so being inactive is the one
  // thing that keeps the policy from granting access.
  KnowledgeSharePolicy inactive = policy("i", "D3-R1", "D1-R1");
  inactive.is_active = false;
  // The second policy is active but runs in the opposite direction, which covers the other way of
  // not matching.
  const std::vector<KnowledgeSharePolicy> policies = {inactive, policy("r", "D1-R1", "D3-R1")};
  // A bilateral bridge over exactly the right pair; clearing its active flag below makes it
  // unusable.
  VirnBridge off = bridge("x", "D1-R1-T1-R1-R2", "D3-R1-R2", true);
  off.active = false;
  // The unilateral bridge leads from the item's side (A) to the role's side (B), while the access
  // needed here is B to A. Together with the inactive bridge, no bridge is left to grant access.
  std::vector<VirnBridge> bridges = {bridge("u", "D3-R1-R2", "D1-R1-T1-R1-R2", false), off};
  MemoryClearanceStore clearances;
  ASSERT_TRUE(clearances.save_clearance(RoleClearance{"m1", CL::Secret, {}, VettingStatus::Active, {}, false}));
  const KnowledgeItem k = item("D3-R1-R2");
  // The renderer is handed its inputs directly, with a fixed time, so the text does not change
  // between runs.
  const AccessInputs in{f.engine.compiled_org(), clearances, policies, bridges, f.now, f.now};
  const std::string trace = render_access_trace("m1", k, TP::Delegated, in);
  // Compared in full because each line shows which value was used. The effective clearance is the
  // lower of the role's clearance and the posture's ceiling, min(Secret, Top Secret) = Secret,
  // which covers Restricted; the denial therefore comes from containment and not from clearance.
  EXPECT_EQ(trace,
            "=== Access Decision Trace ===\n"
            "Role: m1\n"
            "Knowledge Item: k1 (classification: Restricted)\n"
            "Posture: Delegated\n"
            "\n"
            "--- Step 0: Preconditions ---\n"
            "  Role found: m1 at D1-R1-T1-R1-R2\n"
            "  Org match: o\n"
            "  Vacancy: not vacant\n"
            "  PASS\n"
            "\n"
            "--- Step 1: Public Shortcut ---\n"
            "  Item classification: Restricted\n"
            "  SKIP: Item is not Public, proceeding to clearance check\n"
            "\n"
            "--- Step 2: Classification + Clearance Gate ---\n"
            "  Posture ceiling: Delegated -> Top Secret\n"
            "  Role clearance: Secret (vetting: Active)\n"
            "  Effective clearance: min(Secret, Top Secret) = Secret\n"
            "  Clearance sufficient: Secret >= Restricted\n"
            "  PASS\n"
            "\n"
            "--- Step 3: Containment Gate ---\n"
            "  Checking 5 sub-paths:\n"
            "\n"
            "  3a: Same Unit Check\n"
            "    Role containment unit: D1-R1-T1-R1\n"
            "    Item containment unit: D3-R1\n"
            "    No match\n"
            "\n"
            "  3b: Downward Visibility Check\n"
            "    Role address: D1-R1-T1-R1-R2\n"
            "    Item owner: D3-R1-R2\n"
            "    No match: role is not an ancestor of item owner\n"
            "\n"
            "  3c: Team-Inherits-Department Check\n"
            "    No match\n"
            "\n"
            "  3d: Knowledge Share Policy (KSP) Check\n"
            "    Evaluating 2 KSP(s)\n"
            "    KSP 'i': inactive, skipped\n"
            "    KSP 'r': source=D1-R1, target=D3-R1, pair_matches=false\n"
            "    No matching KSP found\n"
            "\n"
            "  3e: Bridge Check\n"
            "    Evaluating 2 bridge(s)\n"
            "    Bridge 'u': unilateral (A->B), role_a=D3-R1-R2, role_b=D1-R1-T1-R1-R2\n"
            "    FAIL: Unilateral bridge 'u' does not grant B->A access (wrong direction)\n"
            "    Bridge 'x': not usable (inactive / unapproved / expired / one-time-used / review-overdue), skipped\n"
            "    No matching bridge found\n"
            "\n"
            "  All 5 sub-paths exhausted\n"
            "\n"
            "--- Step 4: Default DENY ---\n"
            "  No access path found. Access denied.\n"
            "\n"
            "DECISION: DENY (step 4 - default deny)");
  const auto steps = split_trace_steps(trace);
  // The result is read from the text of each step. Step 3 counts as pass because it holds neither
  // the upper-case word SKIP nor the DECISION line; the lower-case "skipped" does not count. The
  // final step gets deny from the DECISION line.
  EXPECT_EQ(results(steps), (std::vector<std::string>{"0 pass", "1 skip", "2 pass", "3 pass", "4 deny"}));
  EXPECT_EQ(steps.at(3).name, "Containment Gate");
  EXPECT_TRUE(steps.at(3).detail.ends_with("  All 5 sub-paths exhausted\n"));
  // An identifier holding SKIP turns the step into a skip.
  bridges[0].id = "SKIPPER";
  // The inputs are built again after the id change, so the check does not rely on whether the
  // earlier ones share the list or copied it.
  const AccessInputs skip_in{f.engine.compiled_org(), clearances, policies, bridges, f.now, f.now};
  EXPECT_EQ(results(split_trace_steps(render_access_trace("m1", k, TP::Delegated, skip_in))).at(3), "3 skip");
}

TEST(Explanations, TraceEndings) {
  Fixture f;
  MemoryClearanceStore clearances;
  // The role holds compartment "a" and no others, so an item asking for more must name just the
  // missing ones.
  ASSERT_TRUE(clearances.save_clearance(RoleClearance{"m1", CL::Secret, {"a"}, VettingStatus::Active, {}, false}));
  KnowledgeSharePolicy scoped = policy("k", "D3-R1", "D1-R1");
  // Narrows the policy to one type that the plain test item does not have, so the unit pair
  // matches while the scope refuses.
  scoped.shared_types = {"memo"};
  VirnBridge pathed = bridge("p", "D1-R1-T1-R1-R2", "D3-R1-R2", true);
  // The bridge joins the right pair but covers just paths below docs/, so an item at "x/y" falls
  // outside it.
  pathed.read_paths = std::vector<std::string>{"docs/*"};
  VirnBridge low = bridge("l", "D1-R1-T1-R1-R2", "D3-R1-R2", true, CL::Public);
  // Returns the last line before the decision together with the decision itself. The inner search
  // finds the blank line in front of DECISION; stepping back one character and searching again
  // finds the newline before the last line, and the text after that is kept. For
  // "A\nB\n\nDECISION: X" the result is "B\n\nDECISION: X".
  const auto ending = [&](std::vector<KnowledgeSharePolicy> ps, std::vector<VirnBridge> bs, KnowledgeItem k,
                          TP posture = TP::Delegated, std::string_view role = "m1") {
    const AccessInputs in{f.engine.compiled_org(), clearances, ps, bs, f.now, f.now};
    const std::string trace = render_access_trace(role, k, posture, in);
    const std::size_t cut = trace.rfind("\n", trace.rfind("\n\nDECISION:") - 1);
    return trace.substr(cut + 1);
  };
  KnowledgeItem compartmented = item("D3-R1-R2", CL::Secret);
  // The quote inside the second name checks that it is escaped in the printed list. The item's
  // Secret level equals the clearance, so the level check passes and the compartments decide.
  compartmented.compartments = {"a", "b\"q", "c"};
  EXPECT_EQ(ending({}, {}, compartmented),
            "  FAIL: Missing compartments: [\"b\\\"q\", \"c\"]\n\nDECISION: DENY (step 2 - missing compartments)");
  // The role's clearance is Secret, but this posture lowers the effective clearance to Public.
  EXPECT_EQ(ending({}, {}, item("D3-R1-R2"), TP::PseudoAgent),
            "  FAIL: Effective clearance Public < item classification Restricted\n\nDECISION: DENY (step 2 - "
            "insufficient clearance)");
  // "dev1" exists in the organisation but has no entry in the store, which is reported differently
  // from a clearance that is too low.
  EXPECT_EQ(ending({}, {}, item("D3-R1-R2"), TP::Delegated, "dev1"),
            "  FAIL: No clearance and item is not Public\n\nDECISION: DENY (step 2 - no clearance)");
  // A policy that matches the pair but refuses by scope ends the walk: bridges are not tried
  // afterwards, as they could otherwise undo the refusal.
  EXPECT_EQ(ending({scoped}, {}, item("D3-R1-R2")),
            "    KSP 'k' matched the unit pair but its narrowing scope denied this share (ksp_type_scope) — bridge "
            "fallback suppressed\n\nDECISION: DENY (step 3d - KSP scope; bridge suppressed)");
  EXPECT_EQ(ending({policy("g", "D3-R1", "D1-R1")}, {}, item("D3-R1-R2")),
            "    PASS: KSP 'g' grants access (source->target direction)\n\nDECISION: ALLOW (step 3d - KSP)");
  // The first two bridges are skipped, for path and for ceiling, and the third still grants
  // access, so a skipped bridge does not end the search. The third also lists the item's side
  // first, which shows that a bilateral bridge works both ways round.
  const std::string bridged = ending({}, {pathed, low, bridge("z", "D3-R1-R2", "D1-R1-T1-R1-R2", true)},
                                     item("D3-R1-R2", CL::Restricted, "x/y"));
  EXPECT_EQ(bridged, "    PASS: Bilateral bridge 'z' grants access\n\nDECISION: ALLOW (step 3e - bridge)");
  const std::vector<VirnBridge> skipped = {pathed, low};
  const AccessInputs in{f.engine.compiled_org(), clearances, {}, skipped, f.now, f.now};
  const std::string trace = render_access_trace("m1", item("D3-R1-R2", CL::Restricted, "x/y"), TP::Delegated, in);
  EXPECT_NE(trace.find("    Bridge 'p': path scope (read_paths) excludes item path Some(\"x/y\"), skipped\n"),
            std::string::npos);
  EXPECT_NE(trace.find("    Bridge 'l': item classification Restricted exceeds bridge ceiling Public, skipped\n"),
            std::string::npos);
  // An item without a path can't satisfy a path scope, so the bridge is skipped here as well and
  // the path prints as None.
  EXPECT_NE(render_access_trace("m1", item("D3-R1-R2"), TP::Delegated, in).find("excludes item path None, skipped"),
            std::string::npos);
  KnowledgeItem foreign = item("D3-R1-R2");
  // Changes just the organisation, which is enough to stop at step 0, before clearance is looked
  // at.
  foreign.org_id = "p";
  EXPECT_EQ(ending({}, {}, foreign),
            "  FAIL: Org mismatch - role org 'o' != knowledge org 'p'\n\nDECISION: DENY (step 0 - org mismatch)");
  EXPECT_EQ(ending({}, {}, item("D3-R1-R2"), TP::Delegated, "vac"),
            "  FAIL: Role 'vac' is vacant\n\nDECISION: DENY (step 0 - vacant role)");
  EXPECT_EQ(ending({}, {}, item("D3-R1-R2"), TP::Delegated, "nobody"),
            "  FAIL: Role 'nobody' not found in compiled org\n\nDECISION: DENY (step 0 - role not found)");
}

TEST(Explanations, TheTraceAndTheDecisionAreComputedApart) {
  Fixture f;
  f.clear("w", CL::Secret);  // suspended, not vacant
  // The trace walks to an allow while the decision denies the suspended role. The decision is the
  // authority on access; the steps explain the walk and must not be used to grant anything.
  auto suspended = f.engine.explain_access("w", item("D2-R1"), TP::Delegated);
  EXPECT_EQ(results(suspended.steps), (std::vector<std::string>{"0 pass", "1 skip", "2 pass", "3 allow"}));
  EXPECT_FALSE(suspended.decision.allowed);
  EXPECT_EQ(suspended.decision.audit_details.at("failure"), "vacant_role");
  f.clear("m1", CL::Secret, VettingStatus::Revoked);
  // The role is given by address instead of by name and still resolves. The trace shows the
  // vetting status as Revoked and goes on, whereas the decision stops at step 2.
  auto revoked = f.engine.explain_access("D1-R1-T1-R1-R2", item("D1-R1-T1-R1"), TP::Delegated);
  EXPECT_EQ(results(revoked.steps), (std::vector<std::string>{"0 pass", "1 skip", "2 pass", "3 allow"}));
  EXPECT_NE(revoked.steps.at(2).detail.find("(vetting: Revoked)"), std::string::npos);
  EXPECT_EQ(revoked.decision.step_reached, 2);
  EXPECT_FALSE(revoked.decision.allowed);
}

TEST(Explanations, SplittingATrace) {
  // Packs the irregular cases into one text: a line before the first heading, additional spaces
  // and trailing words in a heading, mixed line ends, a step number that is not a number, and a
  // DECISION line in the middle.
  const auto steps = split_trace_steps(
      "dropped\n--- Step 7:  Named --- tail\r\nbody\r\n\n--- Step x: Odd ---\nSKIP here\r\nDECISION:\n--- Step 2: "
      "Open ---\nlast");
  // Lines are joined by newlines with none added at the end, so "body" followed by a blank line
  // gives "body\n". The unreadable number becomes 0. The DECISION line sets the result, overriding
  // SKIP, but stays out of the detail; without ALLOW in it the result is deny.
  EXPECT_EQ(flat(steps), (decltype(flat(steps)){{7, "Named", "body\n", "pass"},
                                                {0, "Odd", "SKIP here", "deny"},
                                                {2, "Open", "last", "pass"}}));
  // With no blank line before the next heading the detail has no trailing newline, and a heading
  // without a body still makes a step.
  EXPECT_EQ(flat(split_trace_steps("--- Step 1: A ---\nSKIP\n--- Step 2: B ---\n")),
            (decltype(flat(steps)){{1, "A", "SKIP", "skip"}, {2, "B", "", "pass"}}));
  EXPECT_TRUE(split_trace_steps("").empty());
}

TEST(Explanations, EnvelopeChains) {
  Fixture f;
  // The address is accepted with spaces and in lower case. The title repeats it as typed, while
  // the chain shows the normalised form.
  EXPECT_EQ(*f.engine.explain_envelope(" d1 - r1 "),
            "=== Envelope Explanation for  d1 - r1  ===\n\nAncestor Chain (root to target):\n\n[R] cto D1-R1 (no "
            "envelope)\n\nEffective Envelope: NONE (no envelopes in chain)");
  // A well-formed address that names nobody and a malformed one fail differently; just the latter
  // is an address error.
  EXPECT_EQ(f.engine.explain_envelope("D9-R9").error().message(), "role not found: 'D9-R9'");
  EXPECT_EQ(f.engine.explain_envelope("D1-").error().kind(), VirnError::Kind::Address);

  const RoleEnvelope top = envelope_at("D1-R1", {"read", "write"}, 3);
  ASSERT_TRUE(f.engine.set_role_envelope(top));
  // The summary and the hash are computed with the library's own functions, so the test fixes
  // where they appear in the report and not how they are worded.
  const std::string summary = summarize_envelope(top.envelope);
  // The hash covers one envelope because the lower role in the chain has none of its own.
  const auto hash = chain_version_hash(std::vector<RoleEnvelope>{top});
  const std::string report = *f.engine.explain_envelope("D1-R1-T1-R1");
  // Each level of the chain is indented by two more spaces. The target has no envelope, yet an
  // effective one is still shown, inherited from the role above.
  const std::string head =
      "=== Envelope Explanation for D1-R1-T1-R1 ===\n\nAncestor Chain (root to target):\n\n[R] cto D1-R1 (version 3)\n"
      "  Constraints: " + summary + "\n  [R] lead1 D1-R1-T1-R1 (no envelope)\n\nEffective Envelope:\n  Constraints: ";
  ASSERT_TRUE(report.starts_with(head)) << report;
  const std::string hex = common::hex_encode(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()));
  // The time of computation changes from run to run, so the check stops at its label and then
  // looks only for the UTC ending.
  EXPECT_NE(report.find("\n  Version Hash: " + hex + "\n  Computed At: "), std::string::npos) << report;
  EXPECT_TRUE(report.ends_with(" UTC"));

  // A disjoint child set before its parent: the composition fails in the report, not the call.
  Fixture g;
  ASSERT_TRUE(g.engine.set_role_envelope(envelope_at("D1-R1-T1-R1-R2", {"x"})));
  // Both calls must succeed: setting the upper envelope is not refused because of the one already
  // in place below it.
  ASSERT_TRUE(g.engine.set_role_envelope(envelope_at("D1-R1-T1-R1", {"read"})));
  const std::string broken = *g.engine.explain_envelope("D1-R1-T1-R1-R2");
  EXPECT_NE(broken.find("\n    [R] m1 D1-R1-T1-R1-R2 (version 1)\n      Constraints: "), std::string::npos) << broken;
  // Dereferencing the result above relies on the call succeeding; the conflict between the two
  // operation lists is part of the report text.
  EXPECT_NE(broken.find("\n\nEffective Envelope: ERROR (monotonic tightening violation: "), std::string::npos) << broken;

  // With role envelopes unreadable the call still returns a report. The error stands on the chain
  // line, and the effective envelope reads NONE because nothing could be loaded.
  f.fail->role_envelopes = true;
  const std::string failed = *f.engine.explain_envelope("D1-R1");
  EXPECT_NE(failed.find("[R] cto D1-R1 (error: " + VirnError(injected()).message() + ")"), std::string::npos) << failed;
  EXPECT_TRUE(failed.ends_with("Effective Envelope: NONE (no envelopes in chain)"));
}

TEST(Explanations, DescribingAddresses) {
  Fixture f;
  // The superiors in brackets run from the nearest upwards, lead1 before cto.
  EXPECT_EQ(*f.engine.describe_address("D1-R1-T1-R1-R2"), "[R] m1 ([R] lead1 > [R] cto) (D1-R1-T1-R1-R2)");
  // The top role has no superiors, so the brackets are left out instead of being printed empty.
  EXPECT_EQ(*f.engine.describe_address("D1-R1"), "[R] cto (D1-R1)");
  EXPECT_EQ(*f.engine.describe_address(" d1-r1-r2 "), "[R] dev1 ([R] cto) (D1-R1-R2)");
  // Unlike explain_envelope, an unknown but well-formed address is an ordinary answer here and not
  // an error; a malformed one still fails.
  EXPECT_EQ(*f.engine.describe_address("D9-R9"), "D9-R9 (not found in org)");
  EXPECT_EQ(f.engine.describe_address("x").error().kind(), VirnError::Kind::Address);
}

}  // namespace
}  // namespace quorvel::governance
