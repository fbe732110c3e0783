// The attribute evaluator: applicability, both strategies with their reason
// texts, every operator with its edge cases, the tolerance equality and the
// bounded RE2 pattern cache.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/value/json.hpp"
#include "enterprise/abac/abac_evaluator.hpp"

namespace quorvel::enterprise::abac {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;

// A text that does not parse marks the test as failed but does not stop it; the caller goes on
// with a Null value.
Value json(std::string_view text) {
  auto v = core::json::read(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Value();
}

// With no action and no conditions a policy applies to nothing, so a test that wants a match has
// to pass at least one of them. Resource and environment conditions are set afterwards by the test
// that needs them.
AbacPolicy policy(std::string id, AbacEffect effect, std::optional<std::string> action,
                  std::vector<AbacCondition> subject = {}) {
  AbacPolicy p;
  p.id = std::move(id);
  p.effect = effect;
  p.action = std::move(action);
  p.subject_conditions = std::move(subject);
  return p;
}

// Maps left out are empty, so a condition that reads them sees an absent attribute, which is not
// the same as one that is present and Null.
AbacDecision decide(const std::vector<AbacPolicy>& policies, AbacStrategy strategy, const ValueMap& subject = {},
                    std::string_view action = "read", const ValueMap& resource = {}, const ValueMap& env = {}) {
  return evaluate(policies, strategy, {.subject = subject, .resource = resource, .action = action, .environment = env});
}

TEST(AbacEvaluator, OperatorSpellingsRoundTripInOrder) {
  const std::vector<std::string_view> expected = {
      "equals",    "not_equals",         "contains",    "not_contains", "starts_with", "ends_with",
      "greater_than", "greater_than_or_equal", "less_than", "less_than_or_equal", "in_list", "not_in_list",
      "regex_match", "between",           "is_null",     "is_not_null"};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The position in the list is used as the enum's numeric value. An operator added in the
    // middle of the enum shifts the later ones, so this list has to change in step with it.
    const auto op = static_cast<AbacOperator>(i);
    EXPECT_EQ(operator_spelling(op), expected[i]);
    EXPECT_EQ(operator_from_spelling(expected[i]), op);
  }
  // Short forms, other capitals and the empty text give no operator at all; there is no fallback
  // to a default one.
  EXPECT_EQ(operator_from_spelling("eq"), std::nullopt);
  EXPECT_EQ(operator_from_spelling("Equals"), std::nullopt);
  EXPECT_EQ(operator_from_spelling(""), std::nullopt);
}

TEST(AbacEvaluator, AnEmptyListDeniesByDefault) {
  for (auto strategy : {AbacStrategy::FirstApplicable, AbacStrategy::DenyOverride}) {
    const AbacDecision d = decide({}, strategy);
    EXPECT_FALSE(d.allowed());
    EXPECT_EQ(d.outcome.kind, AbacOutcome::Kind::DefaultDeny);
    EXPECT_EQ(d.reason, "no applicable ABAC policy found, denied by default");
    // The empty policy and effect tell a default denial apart from a denial by a policy, since
    // both answer false to allowed().
    EXPECT_EQ(d.matched_policy, std::nullopt);
    EXPECT_EQ(d.effect, std::nullopt);
  }
}

TEST(AbacEvaluator, ActionsMatchExactlyOrByStar) {
  const std::vector<AbacPolicy> read{policy("r", AbacEffect::Allow, "read")};
  EXPECT_TRUE(decide(read, AbacStrategy::FirstApplicable, {}, "read").allowed());
  EXPECT_FALSE(decide(read, AbacStrategy::FirstApplicable, {}, "READ").allowed());
  EXPECT_FALSE(decide(read, AbacStrategy::FirstApplicable, {}, "write").allowed());
  const std::vector<AbacPolicy> star{policy("p", AbacEffect::Allow, "*")};
  // The star takes the empty action as well, and an action that is itself spelled "*".
  for (std::string_view action : {"read", "delete", "", "*"}) {
    const AbacDecision d = decide(star, AbacStrategy::FirstApplicable, {}, action);
    EXPECT_TRUE(d.allowed()) << action;
    EXPECT_EQ(d.reason, "policy 'p' matched with effect Allow");
    EXPECT_EQ(d.matched_policy, "p");
    EXPECT_EQ(d.effect, AbacEffect::Allow);
  }
}

TEST(AbacEvaluator, APolicyWithNothingToMatchAppliesToNothing) {
  // The empty Allow policy stands first on purpose. If it counted as a match, first-applicable
  // would pick it and allow the request instead of reaching "x".
  std::vector<AbacPolicy> ps{policy("empty", AbacEffect::Allow, std::nullopt), policy("x", AbacEffect::Deny, "*"),
                             policy("empty2", AbacEffect::Deny, std::nullopt)};
  const AbacDecision d = decide(ps, AbacStrategy::FirstApplicable);
  EXPECT_EQ(d.matched_policy, "x");
  EXPECT_EQ(d.outcome, (AbacOutcome{AbacOutcome::Kind::Deny, "denied by ABAC policy 'x'"}));
  EXPECT_EQ(d.reason, "policy 'x' matched with effect Deny");
  // The ids come back in list order, and "x" is left out because its star is an explicit action.
  EXPECT_EQ(AbacEvaluator(ps).unconstrained_policy_ids(), (std::vector<std::string>{"empty", "empty2"}));
  // A condition alone makes a policy apply to every action.
  ps = {policy("c", AbacEffect::Allow, std::nullopt, {{"role", AbacOperator::IsNull, Value()}})};
  EXPECT_TRUE(AbacEvaluator(ps).unconstrained_policy_ids().empty());
  EXPECT_TRUE(decide(ps, AbacStrategy::FirstApplicable, {}, "anything").allowed());
}

TEST(AbacEvaluator, AddedPoliciesGoLastDuplicatesIncluded) {
  AbacEvaluator e({policy("p", AbacEffect::Deny, "write")});
  // The new policy shares its id with the first one but differs in effect and action. A list of
  // three, with Allow at index 1, shows that ids are not used to replace or merge entries.
  e.add_policy(policy("p", AbacEffect::Allow, "read"));
  e.add_policy(policy("empty", AbacEffect::Allow, std::nullopt));
  ASSERT_EQ(e.policies().size(), 3u);
  EXPECT_EQ(e.policies()[1].effect, AbacEffect::Allow);
  // The Deny for "write" does not apply to this request, so the added Allow for "read" decides it.
  EXPECT_TRUE(e.evaluate({{}, {}, "read", {}}).allowed());
  EXPECT_EQ(e.unconstrained_policy_ids(), std::vector<std::string>{"empty"});
}

// An absent attribute fails even the negated operators: NotEquals "x" does not hold just because
// there is nothing to compare. A rule written as "not x" therefore cannot grant access to a
// subject that lacks the attribute.
TEST(AbacEvaluator, AbsentAttributesSatisfyOnlyIsNull) {
  struct Case {
    AbacOperator op;
    Value value;
  };
  for (const Case& c : std::vector<Case>{{AbacOperator::IsNull, Value()},
                                         {AbacOperator::IsNotNull, Value()},
                                         {AbacOperator::NotEquals, Value("x")},
                                         {AbacOperator::NotContains, Value("x")},
                                         {AbacOperator::NotInList, json(R"(["x"])")},
                                         {AbacOperator::Equals, Value()}}) {
    // The Equals row compares with Null and still fails, because absence is settled before values
    // are compared. Null equals Null only when the attribute is really there.
    const std::vector<AbacPolicy> ps{policy("p", AbacEffect::Allow, std::nullopt, {{"role", c.op, c.value}})};
    EXPECT_EQ(decide(ps, AbacStrategy::FirstApplicable).allowed(), c.op == AbacOperator::IsNull)
        << operator_spelling(c.op);
  }
  const std::vector<AbacPolicy> is_null{policy("p", AbacEffect::Allow, std::nullopt,
                                               {{"role", AbacOperator::IsNull, Value()}})};
  // A present attribute whose value is Null satisfies IsNull just as an absent one does.
  EXPECT_TRUE(decide(is_null, AbacStrategy::FirstApplicable, ValueMap{{"role", Value()}}).allowed());
  EXPECT_FALSE(decide(is_null, AbacStrategy::FirstApplicable, ValueMap{{"role", Value("admin")}}).allowed());
  // Lookup is top level only: a dotted name is one key.
  const std::vector<AbacPolicy> dotted{policy("p", AbacEffect::Allow, std::nullopt,
                                              {{"a.b", AbacOperator::Equals, Value(1)}})};
  EXPECT_FALSE(decide(dotted, AbacStrategy::FirstApplicable, ValueMap{{"a", json(R"({"b": 1})")}}).allowed());
  EXPECT_TRUE(decide(dotted, AbacStrategy::FirstApplicable, ValueMap{{"a.b", Value(1)}}).allowed());
}

TEST(AbacEvaluator, ConditionListsReadTheirOwnMaps) {
  // The action and both condition lists have to hold together. The checks below take away one part
  // at a time, and each time the policy stops applying.
  AbacPolicy p = policy("p", AbacEffect::Allow, "read");
  p.resource_conditions = {{"owner", AbacOperator::Equals, Value("ann")}};
  p.environment_conditions = {{"region", AbacOperator::Equals, Value("eu")}};
  const ValueMap resource{{"owner", Value("ann")}};
  const ValueMap env{{"region", Value("eu")}};
  EXPECT_TRUE(decide({p}, AbacStrategy::FirstApplicable, {}, "read", resource, env).allowed());
  // The same attributes in the wrong map do not count.
  EXPECT_FALSE(decide({p}, AbacStrategy::FirstApplicable, ValueMap{{"owner", Value("ann")}, {"region", Value("eu")}},
                      "read", {}, {})
                   .allowed());
  EXPECT_FALSE(decide({p}, AbacStrategy::FirstApplicable, {}, "read", resource, {}).allowed());
}

TEST(AbacEvaluator, StrategiesDecideAsDocumented) {
  const std::vector<AbacPolicy> allow_deny{policy("p1", AbacEffect::Allow, "*"), policy("p2", AbacEffect::Deny, "*")};
  // Deny override has to look past the Allow at the front. "p2" is reported although "p1" matched
  // first, while first-applicable stops at "p1" for the same list.
  AbacDecision d = decide(allow_deny, AbacStrategy::DenyOverride);
  EXPECT_FALSE(d.allowed());
  EXPECT_EQ(d.matched_policy, "p2");
  EXPECT_EQ(d.effect, AbacEffect::Deny);
  EXPECT_EQ(d.reason, "deny override: policy 'p2' denied access");
  EXPECT_EQ(d.outcome.deny_text, "denied by ABAC policy 'p2'");

  d = decide(allow_deny, AbacStrategy::FirstApplicable);
  EXPECT_TRUE(d.allowed());
  EXPECT_EQ(d.matched_policy, "p1");
  EXPECT_EQ(d.reason, "policy 'p1' matched with effect Allow");

  // "skip" is a Deny for another action, so it must not count as a denial here. Of the two Allows
  // that remain, the earlier one, "p1", is reported.
  const std::vector<AbacPolicy> allows{policy("skip", AbacEffect::Deny, "write"), policy("p1", AbacEffect::Allow, "*"),
                                       policy("p3", AbacEffect::Allow, "*")};
  d = decide(allows, AbacStrategy::DenyOverride);
  EXPECT_TRUE(d.allowed());
  EXPECT_EQ(d.matched_policy, "p1");
  EXPECT_EQ(d.effect, AbacEffect::Allow);
  EXPECT_EQ(d.reason, "allowed: no deny policies matched");
  // The same list through the class must give the same policy as the free function.
  EXPECT_EQ(AbacEvaluator(allows, AbacStrategy::DenyOverride).evaluate({{}, {}, "read", {}}).matched_policy, "p1");
}

TEST(AbacEvaluator, ValuesEqualWithinToleranceNotByValueEquality) {
  struct Case {
    Value actual;
    Value expected;
    bool equal;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Numbers that differ by 0.00000000001 are equal and those that differ by 0.0000001 are not,
  // whichever side holds the integer. Kinds do not mix otherwise: true is not 1 and "1" is not 1.
  // Arrays, objects and bytes are unequal even to an identical copy. The last pair is 2^53 + 1 and
  // 2^53; as doubles both would become 2^53 and look equal.
  const std::vector<Case> cases = {
      {Value(3), Value(3.0), true},
      {Value(3), Value(3.00000000001), true},
      {Value(3.00000000001), Value(3), true},
      {Value(3), Value(3.0000001), false},
      {Value(0.1), Value(0.10000000001), true},
      {Value(3), Value(3), true},
      {Value(3), Value(4), false},
      {Value(nan), Value(nan), false},
      {Value(nan), Value(1), false},
      {Value(), Value(), true},
      {Value(), Value(false), false},
      {Value(true), Value(true), true},
      {Value(true), Value(1), false},
      {Value("a"), Value("a"), true},
      {Value("a"), Value("A"), false},
      {Value("1"), Value(1), false},
      {json("[1]"), json("[1]"), false},
      {json(R"({"a": 1})"), json(R"({"a": 1})"), false},
      {Value::bytes("x"), Value::bytes("x"), false},
      // Exact integers beyond a double's precision still compare exactly.
      {Value(std::int64_t{9007199254740993}), Value(std::int64_t{9007199254740992}), false},
  };
  for (const Case& c : cases) {
    // The two values are printed on failure because the rows carry no names.
    EXPECT_EQ(abac_values_equal(c.actual, c.expected), c.equal) << c.actual.to_text() << " vs " << c.expected.to_text();
  }
}

// Calls the operator check directly with a value that is present, so a JSON null here means a Null
// attribute and not a missing one.
TEST(AbacEvaluator, OperatorTable) {
  struct Case {
    AbacOperator op;
    const char* actual;
    const char* expected;
    bool holds;
  };
  using O = AbacOperator;
  // Operands of the wrong kind make a positive operator false and its negated partner true: 5 does
  // not contain 5, so NotContains holds, and NotInList holds against the plain text "abc".
  // Membership uses the tolerant equality, which is why 2 is found in [1.0, 2.0] but [1] is not
  // found in [[1]]. Between needs exactly two numeric bounds, low then high, and includes both: 10
  // lies in [1, 10], while [10, 1] holds nothing.
  const std::vector<Case> cases = {
      {O::Equals, "3", "3.00000000001", true},
      {O::Equals, "[1]", "[1]", false},
      {O::NotEquals, "[1]", "[1]", true},
      {O::NotEquals, "\"a\"", "\"a\"", false},
      {O::Contains, "\"engineering\"", "\"gin\"", true},
      {O::Contains, "\"engineering\"", "\"\"", true},
      {O::Contains, "[\"a\", \"b\"]", "\"b\"", true},
      {O::Contains, "[1, 2]", "2.0", true},
      {O::Contains, "5", "5", false},
      {O::Contains, "\"5\"", "5", false},
      {O::NotContains, "5", "5", true},
      {O::NotContains, "\"abc\"", "1", true},
      {O::NotContains, "\"abc\"", "\"b\"", false},
      {O::NotContains, "[\"a\"]", "\"b\"", true},
      {O::NotContains, "[\"a\"]", "\"a\"", false},
      {O::StartsWith, "\"admin\"", "\"adm\"", true},
      {O::StartsWith, "\"admin\"", "\"min\"", false},
      {O::StartsWith, "5", "\"5\"", false},
      {O::EndsWith, "\"admin\"", "\"min\"", true},
      {O::EndsWith, "\"admin\"", "1", false},
      {O::GreaterThan, "10", "5", true},
      {O::GreaterThan, "\"10\"", "5", false},
      {O::GreaterThan, "5.5", "5", true},
      {O::GreaterThan, "5", "5", false},
      {O::GreaterThanOrEqual, "5", "5.0", true},
      {O::GreaterThanOrEqual, "9223372036854775807", "9223372036854775806", true},
      {O::LessThan, "4", "4.5", true},
      {O::LessThan, "null", "1", false},
      {O::LessThanOrEqual, "4", "4", true},
      {O::LessThanOrEqual, "5", "4", false},
      {O::InList, "\"b\"", "[\"a\", \"b\"]", true},
      {O::InList, "2", "[1.0, 2.0]", true},
      {O::InList, "\"b\"", "\"b\"", false},
      {O::InList, "[1]", "[[1]]", false},
      {O::NotInList, "\"b\"", "\"abc\"", true},
      {O::NotInList, "\"b\"", "[\"a\"]", true},
      {O::NotInList, "\"a\"", "[\"a\"]", false},
      {O::RegexMatch, "\"admin\"", "\"^adm\"", true},
      {O::RegexMatch, "\"admin\"", "\"min\"", true},
      {O::RegexMatch, "\"admin\"", "\"^min\"", false},
      {O::RegexMatch, "\"admin\"", "\"(\"", false},
      {O::RegexMatch, "\"admin\"", "5", false},
      {O::RegexMatch, "5", "\"5\"", false},
      {O::Between, "1", "[1, 10]", true},
      {O::Between, "10", "[1, 10]", true},
      {O::Between, "10.5", "[1, 10]", false},
      {O::Between, "0.5", "[0, 1.0]", true},
      {O::Between, "5", "[1, 5, 10]", false},
      {O::Between, "5", "[10, 1]", false},
      {O::Between, "5", "[\"1\", 10]", false},
      {O::Between, "\"5\"", "[1, 10]", false},
      {O::Between, "5", "5", false},
      {O::IsNull, "null", "1", true},
      {O::IsNull, "0", "null", false},
      {O::IsNotNull, "0", "null", true},
      {O::IsNotNull, "null", "null", false},
  };
  for (const Case& c : cases) {
    // Both sides are parsed from JSON text, so "5" with quotes inside the literal is a string and
    // 5 without them is a number.
    EXPECT_EQ(evaluate_condition(c.op, json(c.actual), json(c.expected)), c.holds)
        << operator_spelling(c.op) << " " << c.actual << " " << c.expected;
  }
  // A NaN anywhere is unordered.
  const Value nan(std::numeric_limits<double>::quiet_NaN());
  for (O op : {O::GreaterThan, O::GreaterThanOrEqual, O::LessThan, O::LessThanOrEqual}) {
    EXPECT_FALSE(evaluate_condition(op, nan, Value(1))) << operator_spelling(op);
    EXPECT_FALSE(evaluate_condition(op, Value(1), nan)) << operator_spelling(op);
  }
  EXPECT_FALSE(evaluate_condition(O::Between, nan, json("[1, 10]")));
  // A NaN as upper bound must make the range fail, not leave it open at the top.
  EXPECT_FALSE(evaluate_condition(O::Between, Value(5), Value(Array{Value(1), nan})));
}

TEST(AbacEvaluator, ABadPatternStaysANonMatch) {
  // The repeats send the same bad pattern through after it has already been refused once, so the
  // answer must not depend on whether it was seen before.
  for (int i = 0; i < 3; ++i) {
    // Text and pattern are the same two characters, so falling back to a plain text search would
    // match here and be caught.
    EXPECT_FALSE(evaluate_condition(AbacOperator::RegexMatch, Value("(("), Value("((")));
    // A lone 0xFF byte is not valid UTF-8, so this pattern is refused for its encoding and not for
    // its syntax.
    EXPECT_FALSE(evaluate_condition(AbacOperator::RegexMatch, Value("x"), Value("\xff")));
  }
  // A pattern past the memory budget does not compile, so it never matches,
  // though RE2's default 8 MiB would take it and match this text.
  const std::string letters(300, 'a');
  EXPECT_FALSE(evaluate_condition(AbacOperator::RegexMatch, Value(letters), Value("(\\pL|\\pN){300}")));
  // The same 300 repeats over a two-letter choice compile and match, so it is the size of the
  // large character classes, not the repeat count, that goes past the budget.
  EXPECT_TRUE(evaluate_condition(AbacOperator::RegexMatch, Value(letters), Value("(a|b){300}")));
}

// The current resident size of this process, in bytes.
std::size_t resident_bytes() {
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    // Both numbers must be read for the second to mean anything; otherwise the result falls back
    // to 0.
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

TEST(AbacEvaluatorSecurity, DistinctPatternsKeepTheCacheBounded) {
  // The text carries the number 000000, so among the generated patterns only the one for i == 0
  // matches. Each of the others must be compiled and then fail.
  const Value text("pattern-000000-tail");
  // An ASSERT that fails inside the lambda leaves only the lambda, and the test then goes on with
  // the size checks.
  auto run = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      char pattern[48];
      // Six zero-padded digits keep the patterns equally long and distinct up to 99,999. Each
      // takes 29 characters and a terminator, well within the 48 bytes.
      std::snprintf(pattern, sizeof pattern, "^pattern-%06d-(tail|head)+$", i);
      const bool matched = evaluate_condition(AbacOperator::RegexMatch, text, Value(pattern));
      ASSERT_EQ(matched, i == 0) << pattern;
    }
  };
  run(0, 4'000);
  // Equality, not just an upper limit, shows that the cache is full at this point, so the second
  // run has to evict for each new pattern.
  EXPECT_EQ(regex_cache_size(), kRegexCacheCapacity);
  // The baseline is taken with the cache already full. Growth after it then comes from patterns
  // that were kept when they should have gone, not from the first filling.
  const std::size_t before = resident_bytes();
  run(4'000, 100'000);
  EXPECT_EQ(regex_cache_size(), kRegexCacheCapacity);
  // 96,000 more patterns kept would be well past this; a bounded cache
  // holds what it held. (A sanitizer's quarantine of freed blocks grows
  // the resident size by itself, so there only the bound is checked.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  const std::size_t after = resident_bytes();
  // The allowance is 32 MiB, or 33,554,432 bytes. Spread over the 96,000 further patterns that is
  // about 350 bytes each, less than a compiled pattern would need if all were kept.
  EXPECT_LT(after, before + (std::size_t{32} << 20)) << before << " -> " << after;
#else
  (void)before;
#endif
}

TEST(AbacEvaluatorSecurity, NestedQuantifiersRunInLinearTime) {
  // A backtracking engine takes exponential time here; RE2 does not.
  const std::string text = std::string(50'000, 'a') + "!";
  // The final "!" is what makes this hard: the run of letters never reaches the end of the text,
  // so a backtracking engine would try every way of splitting it. Adding "!" to the pattern below
  // makes the same text match.
  EXPECT_FALSE(evaluate_condition(AbacOperator::RegexMatch, Value(text), Value("(a+)+$")));
  EXPECT_TRUE(evaluate_condition(AbacOperator::RegexMatch, Value(text), Value("(a+)+!$")));
}

TEST(AbacEvaluatorConcurrency, ThreadsShareOnePolicyListAndThePatternCache) {
  // Eight threads over one list whose patterns overlap and churn the cache.
  std::vector<AbacPolicy> ps;
  // Policies 0, 7, 14, 21, 28 and 35 share the pattern for user 0. Neighbours in such a group are
  // seven apart, an odd step, so their effects alternate and each of the seven users meets at
  // least one Deny.
  for (int i = 0; i < 40; ++i) {
    ps.push_back(policy("p" + std::to_string(i), i % 2 == 0 ? AbacEffect::Allow : AbacEffect::Deny, "read",
                        {{"name", AbacOperator::RegexMatch, Value("^u" + std::to_string(i % 7) + "-")}}));
  }
  // The expected reasons are worked out on one thread before the others start and are only read
  // afterwards. Each reason names a policy from that user's own group, so a result mixed up
  // between users would show.
  std::vector<std::string> expected;
  for (int u = 0; u < 7; ++u) {
    expected.push_back(decide(ps, AbacStrategy::DenyOverride, ValueMap{{"name", Value("u" + std::to_string(u) + "-x")}})
                           .reason);
  }
  // Each thread counts in its own slot, so the counters need no lock, and the check is made once
  // the threads have finished.
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes it while earlier threads are
    // running. The rest is captured by reference and outlives the threads, which are joined before
    // the test ends.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // The starting user is shifted by the thread number, so threads mostly ask about different
        // users at the same round. Thread 3 at round 5, for instance, asks about user 1.
        const int u = (t + round) % 7;
        const ValueMap subject{{"name", Value("u" + std::to_string(u) + "-x")}};
        if (decide(ps, AbacStrategy::DenyOverride, subject).reason != expected[u]) ++wrong[t];
        // Distinct patterns of this thread, to make the cache evict.
        (void)evaluate_condition(AbacOperator::RegexMatch, Value("x"),
                                 Value("t" + std::to_string(t) + "-" + std::to_string(round)));
      }
    });
  }
  // Joining comes before the counters are read; otherwise a thread could still be writing its
  // slot.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace quorvel::enterprise::abac
