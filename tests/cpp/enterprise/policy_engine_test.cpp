// The policy engine: adding, loading, replacing, rolling back and removing
// policies (a failed call changes nothing), the three rule kinds, the three
// combinations with their denial texts, evaluate_all in id order, the
// decisions' rendering and the events; and 16 threads evaluating at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "enterprise/policy/policy_engine.hpp"

namespace quorvel::enterprise::policy {
namespace {

using core::Value;

// The defaults serve tests that care about neither combination nor version. The id matters most,
// because denial texts and errors quote it.
Policy policy(std::string id, std::vector<PolicyRule> rules,
              CombinationStrategy combination = CombinationStrategy::AllMustPass, std::string version = "1.0") {
  Policy p = Policy::make(std::move(id), "name").with_version(std::move(version));
  p.rules = std::move(rules);
  p.combination = combination;
  return p;
}

// The expression is not checked here, so a test can build a policy with a malformed one and see
// the engine refuse it.
PolicyRule custom(std::string expression) { return CustomRule{std::move(expression)}; }
// Constant expressions give rules whose outcome does not depend on the context, so a test can
// count on how many rules pass and in which order.
PolicyRule pass() { return custom("true"); }
PolicyRule fail() { return custom("false"); }

// The clearance is a float on purpose: an abac rule tells 3.0 from the integer 3. Of the two
// roles, "admin" is added second, so a role rule for it has to look past the first.
EvaluationContext context() {
  return EvaluationContext::make(
      ContextUser::make("u1").with_role("viewer").with_role("admin").with_attribute("clearance", Value(3.0)), "docs",
      "read");
}

// Lists the labels of the earlier versions in the engine's order. The current version is not among
// them, and an unknown id gives an empty list.
std::vector<std::string> versions_of(const PolicyEngine& e, std::string_view id) {
  std::vector<std::string> out;
  for (const Policy& p : e.policy_versions(id)) out.push_back(p.version);
  return out;
}

TEST(PolicyEngine, AddRefusesDuplicatesAndBadExpressionsAndStoresNothing) {
  // The sink is installed before the first call, so the events of all the calls below are
  // captured.
  auto sink = common::log::CaptureSink::install();
  PolicyEngine e;
  ASSERT_TRUE(e.add_policy(policy("p1", {pass()})));
  // The second record would deny, so the allow further down proves that the first one was left in
  // place.
  auto again = e.add_policy(policy("p1", {fail()}));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "Policy already exists: p1");
  EXPECT_EQ(e.evaluate("p1", context()), PolicyDecision::allow());

  // The bad expression sits in the second rule, so checking only the first would let the policy
  // in. The error quotes the policy's id and then the parser's own text, which is why the prefix
  // appears twice.
  auto bad = e.add_policy(policy("p", {pass(), custom("a = b")}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), EnterpriseError::Kind::PolicyExpression);
  EXPECT_EQ(bad.error().to_string(),
            "Policy expression error: policy 'p' has invalid expression: Policy expression error: expected '==' but "
            "found single '='");
  EXPECT_EQ(e.get_policy("p"), nullptr);
  EXPECT_EQ(e.list_policies().size(), 1u);

  // Well formed though it cannot evaluate: accepted, then a failed rule.
  ASSERT_TRUE(e.add_policy(policy("n", {custom("false AND NOT 5")})));
  // The left side of the AND is already false, yet the right side is still evaluated: the warning
  // checked next comes from NOT 5. An expression that cannot be evaluated counts as a failed rule
  // and does not surface as an error.
  EXPECT_EQ(e.evaluate("n", context()), PolicyDecision::deny("policy 'n' denied: rule 0 failed (all_must_pass)"));
  const auto warned = sink->find("custom expression evaluation failed, treating as deny");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "quorvel_enterprise::policy::engine");
  EXPECT_EQ(warned[0].fields[0].value, "false AND NOT 5");
  EXPECT_EQ(warned[0].fields[1].value, "Policy expression error: NOT requires a boolean operand");

  const auto added = sink->find("policy added");
  // Two events for four calls: "p1" and "n" were stored, while the duplicate and the malformed
  // policy logged none. Fields are checked by position, so their order is part of what is tested.
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0].fields.size(), 4u);
  EXPECT_EQ(added[0].fields[3].key, "rule_count");
  EXPECT_EQ(added[0].fields[3].value, "1");
}

TEST(PolicyEngine, LoadFromJsonWrapsTheReader) {
  PolicyEngine e;
  auto bad = e.load_from_json("{");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), EnterpriseError::Kind::PolicyDefinition);
  EXPECT_TRUE(bad.error().to_string().starts_with("Policy definition error: invalid JSON: ")) << bad.error().to_string();
  const std::string doc = R"({"id": "p1", "version": "1.0", "name": "n", "combination": "all_must_pass",
      "rules": [{"type": "abac", "attribute": "clearance", "value": 3, "resource": "*"}],
      "created_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z"})";
  ASSERT_TRUE(e.load_from_json(doc));
  // Loading goes through the same duplicate check as add_policy, so the same document cannot be
  // loaded twice.
  EXPECT_EQ(e.load_from_json(doc).error().to_string(), "Policy already exists: p1");
  // The integer 3 is not the float 3.0 for an abac rule; the expression
  // language compares by number.
  EXPECT_EQ(e.evaluate("p1", context()), PolicyDecision::deny("policy 'p1' denied: rule 0 failed (all_must_pass)"));
  ASSERT_TRUE(e.add_policy(policy("p2", {custom("user.clearance == 3")})));
  EXPECT_EQ(e.evaluate("p2", context()), PolicyDecision::allow());
  EXPECT_EQ(e.load_from_json(R"({"id": "x"})").error().to_string().find("missing field `version`") != std::string::npos,
            true);
}

TEST(PolicyEngine, RuleKinds) {
  struct Case {
    PolicyRule rule;
    bool passes;
  };
  // A "*" stands for any resource or action only when it is the whole text: "doc" does not match
  // "docs", and "adm*" is no pattern for a role. Roles and actions compare by case. An abac rule
  // needs its resource to match as well as its attribute, and an absent attribute does not equal a
  // null value.
  const std::vector<Case> cases = {
      {RbacRule{"admin", "*", "read"}, true},
      {RbacRule{"admin", "*", "Read"}, false},
      {RbacRule{"admin", "docs", "*"}, true},
      {RbacRule{"admin", "doc", "*"}, false},
      {RbacRule{"Admin", "*", "*"}, false},
      {RbacRule{"adm*", "*", "*"}, false},
      {AbacRule{"clearance", Value(3.0), "*"}, true},
      {AbacRule{"clearance", Value(3), "*"}, false},
      {AbacRule{"clearance", Value(3.0), "other"}, false},
      {AbacRule{"missing", Value(), "*"}, false},
      {custom("user.clearance == 3 AND resource == \"docs\""), true},
      {custom("env.region == \"eu\""), false},
  };
  for (const Case& c : cases) {
    // Each rule stands alone in an all_must_pass policy, so the decision mirrors that rule.
    // evaluate_policy takes the policy directly and needs no engine.
    const PolicyDecision d = evaluate_policy(policy("p", {c.rule}), context());
    EXPECT_EQ(d.allowed(), c.passes) << d.to_debug_string();
  }
  const EvaluationContext no_roles = EvaluationContext::make(ContextUser::make("u"), "docs", "read");
  EXPECT_FALSE(evaluate_policy(policy("p", {RbacRule{"admin", "*", "*"}}), no_roles).allowed());
}

TEST(PolicyEngine, Combinations) {
  using C = CombinationStrategy;
  struct Case {
    std::vector<PolicyRule> rules;
    C combination;
    PolicyDecision decision;
  };
  // Rules count from 0, and all_must_pass names the first that failed: pass, fail, fail gives rule
  // 1. A majority must be more than half, so 2 of 4 is denied while 2 of 3 is allowed. An
  // expression that fails to evaluate does not stop any_must_pass from reaching the next rule. A
  // policy without rules gives no decision, which is neither an allow nor a deny.
  const std::vector<Case> cases = {
      {{pass(), fail(), fail()}, C::AllMustPass, PolicyDecision::deny("policy 'p' denied: rule 1 failed (all_must_pass)")},
      {{pass(), pass()}, C::AllMustPass, PolicyDecision::allow()},
      {{custom("NOT 5"), pass()}, C::AnyMustPass, PolicyDecision::allow()},
      {{fail(), fail()}, C::AnyMustPass, PolicyDecision::deny("policy 'p' denied: no rules passed (any_must_pass)")},
      {{pass(), pass(), fail(), fail()},
       C::MajorityPass,
       PolicyDecision::deny("policy 'p' denied: 2/4 rules passed (majority_pass requires >50%)")},
      {{pass(), pass(), fail()}, C::MajorityPass, PolicyDecision::allow()},
      {{fail()}, C::MajorityPass, PolicyDecision::deny("policy 'p' denied: 0/1 rules passed (majority_pass requires >50%)")},
      {{}, C::AnyMustPass, PolicyDecision::none({NoDecisionReason::Kind::PolicyHasNoRules, "p"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(evaluate_policy(policy("p", c.rules, c.combination), context()), c.decision)
        << c.decision.to_debug_string();
  }
}

TEST(PolicyEngine, VersionsRollBackAndForth) {
  auto sink = common::log::CaptureSink::install();
  PolicyEngine e;
  ASSERT_TRUE(e.add_policy(policy("p1", {pass()}, CombinationStrategy::AllMustPass, "1.0")));
  // Rollback searches the earlier versions only, so the version in force cannot be rolled back to,
  // even though its label exists.
  EXPECT_EQ(e.rollback_policy("p1", "1.0").error().to_string(), "Policy version not found: policy=p1, version=1.0");
  ASSERT_TRUE(e.reload_policy("p1", policy("p1", {fail()}, CombinationStrategy::AllMustPass, "2.0")));
  EXPECT_EQ(versions_of(e, "p1"), (std::vector<std::string>{"1.0"}));
  EXPECT_EQ(e.get_policy("p1")->version, "2.0");
  // A rollback swaps: 1.0 leaves the history and comes into force, and the replaced 2.0 is
  // appended to the history. This is why the same rollback fails when repeated, while one to 2.0
  // works.
  ASSERT_TRUE(e.rollback_policy("p1", "1.0"));
  EXPECT_EQ(e.get_policy("p1")->version, "1.0");
  EXPECT_EQ(versions_of(e, "p1"), (std::vector<std::string>{"2.0"}));
  EXPECT_EQ(e.rollback_policy("p1", "1.0").error().to_string(), "Policy version not found: policy=p1, version=1.0");
  ASSERT_TRUE(e.rollback_policy("p1", "2.0"));
  EXPECT_EQ(versions_of(e, "p1"), (std::vector<std::string>{"1.0"}));

  // Two earlier versions labelled alike: the older comes back.
  ASSERT_TRUE(e.reload_policy("p1", policy("p1", {pass(), pass()}, CombinationStrategy::AllMustPass, "1.0")));
  // The version in force and the oldest one in the history now both carry the label 1.0. Their
  // rule counts tell them apart: the new one has two rules, the old one has one.
  EXPECT_EQ(versions_of(e, "p1"), (std::vector<std::string>{"1.0", "2.0"}));
  ASSERT_TRUE(e.rollback_policy("p1", "1.0"));
  EXPECT_EQ(e.get_policy("p1")->rules.size(), 1u);
  // The old 1.0 was taken from the front, and the two-rule 1.0 went to the end, behind 2.0.
  EXPECT_EQ(versions_of(e, "p1"), (std::vector<std::string>{"2.0", "1.0"}));

  // A replacement with a bad expression changes nothing.
  auto bad = e.reload_policy("p1", policy("other", {custom("(")}));
  // The text names the replacement's own id, "other", not the id it was to be stored under.
  EXPECT_EQ(bad.error().to_string(),
            "Policy expression error: policy 'other' has invalid expression: Policy expression error: unexpected "
            "character: (");
  // Still two earlier versions: the one in force was not moved to the history before the
  // replacement was refused.
  EXPECT_EQ(versions_of(e, "p1").size(), 2u);
  // Reloading an unknown id is an error; it does not add the policy.
  EXPECT_EQ(e.reload_policy("nope", policy("nope", {})).error().to_string(), "Policy not found: nope");

  const auto rolled = sink->find("policy rolled back");
  // Only the three successful rollbacks are logged. The first went from 2.0 to 1.0, and its third
  // field carries the version that was left.
  ASSERT_EQ(rolled.size(), 3u);
  EXPECT_EQ(rolled[0].fields[1].key, "rollback_to");
  EXPECT_EQ(rolled[0].fields[2].value, "2.0");
  const auto reloaded = sink->find("policy reloaded");
  // The refused replacements logged no such event. For the first reload, the old version 1.0 comes
  // before the new 2.0.
  ASSERT_EQ(reloaded.size(), 2u);
  EXPECT_EQ(reloaded[0].fields[1].value, "1.0");
  EXPECT_EQ(reloaded[0].fields[2].value, "2.0");

  ASSERT_TRUE(e.remove_policy("p1"));
  EXPECT_EQ(e.rollback_policy("p1", "1.0").error().to_string(), "Policy not found: p1");
  EXPECT_EQ(e.remove_policy("p1").error().to_string(), "Policy not found: p1");
  ASSERT_TRUE(e.add_policy(policy("p1", {pass()})));
  // Removal drops the history too, so a policy added again under the same id starts without
  // earlier versions.
  EXPECT_TRUE(e.policy_versions("p1").empty());
  EXPECT_TRUE(e.policy_versions("absent").empty());
}

TEST(PolicyEngine, AReloadedRecordKeepsItsOwnId) {
  PolicyEngine e;
  ASSERT_TRUE(e.add_policy(policy("p1", {pass()})));
  ASSERT_TRUE(e.reload_policy("p1", policy("p2", {fail()})));
  // The lookup uses the id given to reload_policy, while the denial text uses the id inside the
  // record. The two can differ after a reload, and the record's own id does not become a second
  // way to find it.
  EXPECT_EQ(e.evaluate("p1", context()), PolicyDecision::deny("policy 'p2' denied: rule 0 failed (all_must_pass)"));
  EXPECT_EQ(e.evaluate("p2", context()), PolicyDecision::none({NoDecisionReason::Kind::PolicyNotFound, "p2"}));
}

TEST(PolicyEngine, EvaluateAllWalksIdsInByteOrder) {
  auto sink = common::log::CaptureSink::install();
  PolicyEngine e;
  // An empty engine and an unknown id are different reasons for no decision. Neither is an allow,
  // so callers have to tell the three outcomes apart.
  EXPECT_EQ(e.evaluate_all(context()), PolicyDecision::none({NoDecisionReason::Kind::NoPoliciesConfigured, {}}));
  EXPECT_EQ(e.evaluate("x", context()).to_debug_string(), "NoDecision(PolicyNotFound(\"x\"))");
  EXPECT_EQ(sink->find("policy not found during evaluation").size(), 1u);
  ASSERT_TRUE(e.add_policy(policy("b", {fail()})));
  ASSERT_TRUE(e.add_policy(policy("a", {pass()})));
  ASSERT_TRUE(e.add_policy(policy("B", {})));
  ASSERT_TRUE(e.add_policy(policy("c", {fail()})));
  // "B" sorts before "a" and "b": its NoDecision comes first.
  const PolicyDecision d = e.evaluate_all(context());
  // The first result that is not an allow ends the matter: the later deny of "b" does not outrank
  // the missing decision of "B".
  EXPECT_EQ(d, PolicyDecision::none({NoDecisionReason::Kind::PolicyHasNoRules, "B"}));
  EXPECT_EQ(d.to_debug_string(), "NoDecision(PolicyHasNoRules(\"B\"))");
  ASSERT_TRUE(e.remove_policy("B"));
  // "a" allows, so the walk goes on to "b", whose deny is returned; "c" would deny as well, but
  // its text does not appear.
  EXPECT_EQ(e.evaluate_all(context()), PolicyDecision::deny("policy 'b' denied: rule 0 failed (all_must_pass)"));
  // Reasons are quoted in the rendering, and quotes inside them are escaped.
  EXPECT_EQ(PolicyDecision::deny("x \"y\"").to_debug_string(), "Deny(\"x \\\"y\\\"\")");
  EXPECT_EQ(PolicyDecision::allow().to_debug_string(), "Allow");
  EXPECT_EQ(PolicyDecision::none({}).to_debug_string(), "NoDecision(NoPoliciesConfigured)");
  std::vector<std::string> ids;
  for (const Policy* p : e.list_policies()) ids.push_back(p->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(e.remove_policy("b"));
  ASSERT_TRUE(e.remove_policy("c"));
  // With "B", "b" and "c" gone only an allowing policy is left, and only then is the overall
  // result an allow.
  EXPECT_EQ(e.evaluate_all(context()), PolicyDecision::allow());
}

TEST(PolicyEngineConcurrency, SixteenThreadsAgreeWithASequentialRun) {
  PolicyEngine e;
  for (int i = 0; i < 20; ++i) {
    // The remainders vary the rules and combinations so that the outcomes differ between contexts.
    // Policy p10 asks for level 3, role r1 and team t0, and the context for u = 4 has level 4,
    // role r1 and team t0, so it passes all three. The cast below relies on the strategies having
    // the values 0 to 2.
    std::vector<PolicyRule> rules = {custom("user.level >= " + std::to_string(i % 7)),
                                     RbacRule{"r" + std::to_string(i % 3), "*", "*"},
                                     AbacRule{"team", Value("t" + std::to_string(i % 2)), "*"}};
    ASSERT_TRUE(e.add_policy(policy("p" + std::to_string(i), rules, static_cast<CombinationStrategy>(i % 3))));
  }
  std::vector<EvaluationContext> contexts;
  for (int u = 0; u < 12; ++u) {
    contexts.push_back(EvaluationContext::make(ContextUser::make("u")
                                                   .with_role("r" + std::to_string(u % 3))
                                                   .with_attribute("level", Value(u % 8))
                                                   .with_attribute("team", Value("t" + std::to_string(u % 2))),
                                               "docs", "read"));
  }
  // The sequential run finishes before any thread starts. It gives 12 contexts times 21 results,
  // 252 texts, and the threads must collect theirs in the same order to compare equal.
  std::vector<std::string> expected;
  for (const auto& ctx : contexts) {
    expected.push_back(e.evaluate_all(ctx).to_debug_string());
    for (int i = 0; i < 20; ++i) expected.push_back(e.evaluate("p" + std::to_string(i), ctx).to_debug_string());
  }
  // Sized up front with one slot per thread: each thread writes only its own element and the
  // vector never grows, so no lock is needed.
  std::vector<std::vector<std::string>> seen(16);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    // The thread's number is captured by copy because the loop goes on changing t. The rest is
    // captured by reference and outlives the threads, which are joined before the test ends.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        std::vector<std::string> got;
        for (const auto& ctx : contexts) {
          got.push_back(e.evaluate_all(ctx).to_debug_string());
          for (int i = 0; i < 20; ++i) got.push_back(e.evaluate("p" + std::to_string(i), ctx).to_debug_string());
        }
        // The first round is always kept, so a slot is filled even when all rounds agree. Later
        // rounds are kept only when they differ, and a matching round never overwrites a mismatch,
        // so one bad round is still seen at the end.
        if (round == 0 || got != expected) seen[t] = std::move(got);
      }
    });
  }
  // Joining first makes the slots safe to read, and the comparison then runs on the test's own
  // thread.
  for (auto& th : threads) th.join();
  for (const auto& got : seen) EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace quorvel::enterprise::policy
