// Policy records and their JSON form: both document forms, the refusals of
// the reader (with the field they name), times converted to UTC, and the
// builder steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "enterprise/policy/policy_model.hpp"

namespace quorvel::enterprise::policy {
namespace {

using core::Value;

// Feeds JSON texts to Policy::from_json and checks either the policy that comes back or the start
// of the reason it was refused. document() supplies one valid base object around these rules, so a
// case states only what differs from it. Cases that leave out or change a base member write their
// own object, because naming a member twice is itself refused. The last test needs no JSON and
// covers the records as code builds them.
constexpr std::string_view kRules =
    R"([{"type": "rbac", "role": "admin", "resource": "*", "action": "read"},
        {"resource": "docs", "value": 1.0, "attribute": "clearance", "type": "abac", "extra": [1]},
        {"type": "custom", "expression": "user.level >= 3", "role": 5}])";

// `overrides` is appended after the base members, not substituted for them: giving a new name adds
// a member, while giving a name from the base makes a duplicate, which the refusal test relies on.
// It must be member text without a leading comma. `rules` replaces the whole rules value and may
// be something other than an array.
std::string document(std::string_view overrides = "", std::string_view rules = kRules) {
  std::string out = R"({"id": "p1", "version": "2.0", "name": "Docs", "rules": )" + std::string(rules) +
                    R"(, "combination": "any_must_pass", "created_at": "2026-01-01T12:00:00+02:00",
                      "updated_at": "2026-01-01T10:00:00.5Z")";
  // The comma is added only with a member to follow it; an empty override would otherwise leave a
  // trailing comma and invalid JSON.
  if (!overrides.empty()) out += ", " + std::string(overrides);
  return out + "}";
}

TEST(PolicyModel, ReadsTheObjectForm) {
  // An unknown member, here with a nested object as its value, is skipped and not refused.
  auto p = Policy::from_json(document(R"("unknown": {"x": 1})"));
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(p->id, "p1");
  EXPECT_EQ(p->version, "2.0");
  EXPECT_EQ(p->name, "Docs");
  EXPECT_EQ(p->description, std::nullopt);
  EXPECT_EQ(p->combination, CombinationStrategy::AnyMustPass);
  // 12:00 at +02:00 is 10:00 in UTC; the original offset is not kept.
  EXPECT_EQ(p->created_at.to_rfc3339(), "2026-01-01T10:00:00Z");
  EXPECT_EQ(p->updated_at.to_rfc3339(), "2026-01-01T10:00:00.500Z");
  // Stops the test on a wrong count, since the lines below index into the list.
  ASSERT_EQ(p->rules.size(), 3u);
  // std::get throws if the rule holds another alternative, so these reads also check that each
  // type name led to the right kind of rule.
  const auto& rbac = std::get<RbacRule>(p->rules[0]);
  EXPECT_EQ(rbac.role, "admin");
  EXPECT_EQ(rbac.action, "read");
  // This rule names its type after its other known members, so the reader can't depend on the type
  // coming first.
  const auto& abac = std::get<AbacRule>(p->rules[1]);
  EXPECT_EQ(abac.attribute, "clearance");
  EXPECT_EQ(abac.resource, "docs");
  // 1.0 stays a float although it is a whole number; the plain 1 read below equals an integer
  // Value.
  EXPECT_EQ(abac.value.kind(), core::ValueKind::Float);
  // The custom rule carries "role": 5, which an rbac rule would be refused for. Here the member is
  // simply not one of the rule's own.
  EXPECT_EQ(std::get<CustomRule>(p->rules[2]).expression, "user.level >= 3");

  auto one = Policy::from_json(document("", R"([{"type": "abac", "attribute": "a", "value": 1, "resource": "*"}])"));
  ASSERT_TRUE(one);
  EXPECT_EQ(std::get<AbacRule>(one->rules[0]).value, Value(1));
  auto big = Policy::from_json(
      document("", R"([{"type": "abac", "attribute": "a", "value": 18446744073709551615, "resource": "*"}])"));
  ASSERT_TRUE(big);
  // 18446744073709551615 is 2^64 - 1, too large for int64, so it is read as a float rather than
  // refused.
  EXPECT_EQ(std::get<AbacRule>(big->rules[0]).value.kind(), core::ValueKind::Float);

  auto described = Policy::from_json(document(R"("description": "all docs")"));
  ASSERT_TRUE(described);
  EXPECT_EQ(described->description, "all docs");
  auto null_described = Policy::from_json(document(R"("description": null)"));
  ASSERT_TRUE(null_described);
  // An explicit null reads the same as a missing description.
  EXPECT_EQ(null_described->description, std::nullopt);
  auto empty_rules = Policy::from_json(document("", "[]"));
  ASSERT_TRUE(empty_rules);
  EXPECT_TRUE(empty_rules->rules.empty());
  EXPECT_TRUE(Policy::from_json("  \n" + document() + "\n\t "));
}

TEST(PolicyModel, ReadsTheArrayForm) {
  // The array form goes by position: id, version, name, description, rules, combination,
  // created_at, updated_at.
  auto p = Policy::from_json(R"(["p1", "1.0", "Docs", null, [], "majority_pass",
                                  "2026-01-01T00:00:00-05:30", "2026-01-01T00:00:00Z"])");
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(p->combination, CombinationStrategy::MajorityPass);
  // A negative offset is added back: 00:00 at -05:30 is 05:30 in UTC.
  EXPECT_EQ(p->created_at.to_rfc3339(), "2026-01-01T05:30:00Z");
  // Seven elements, with the description left out. By position nothing can be skipped, so an
  // absent description must be written as null.
  auto short_form = Policy::from_json(R"(["p1", "1.0", "Docs", [], "majority_pass", "2026-01-01T00:00:00Z",
                                          "2026-01-01T00:00:00Z"])");
  ASSERT_FALSE(short_form);
}

TEST(PolicyModel, RefusalsNameTheProblem) {
  struct Case {
    std::string text;
    // Only the beginning of the reason is compared, so a row may leave out the details that follow
    // it.
    std::string reason_starts;
  };
  // Where several members are missing, as in {"version": "1"}, the first one, id, is reported.
  // Names of rule types and strategies are case-sensitive. The two bad dates fail differently:
  // February 30 is well formed but out of range, while "yesterday" can't be read as a time at all.
  const std::vector<Case> cases = {
      {"not json", "expected"},
      {document(R"("combination": "all_must_pass")"), "duplicate field `combination`"},
      {document(R"("name": "again")"), "duplicate field `name`"},
      {R"({"id": "p1", "version": "1", "name": "n", "rules": [], "created_at": "2026-01-01T00:00:00Z",
          "updated_at": "2026-01-01T00:00:00Z"})",
       "missing field `combination`"},
      {R"({"version": "1"})", "missing field `id`"},
      {document("", R"([{"role": "a", "resource": "*", "action": "*"}])"), "missing field `type`"},
      {document("", R"([{"type": "rbac", "role": "a", "resource": "*"}])"), "missing field `action`"},
      {document("", R"([{"type": "RBAC", "role": "a", "resource": "*", "action": "*"}])"),
       "unknown variant `RBAC`, expected one of `rbac`, `abac`, `custom`"},
      {document("", R"([{"type": "custom", "type": "custom", "expression": "true"}])"), "duplicate field `type`"},
      {document("", R"([{"type": "custom", "expression": "true", "expression": "false"}])"),
       "duplicate field `expression`"},
      {document("", R"([{"type": "rbac", "role": 5, "resource": "*", "action": "*"}])"), "invalid type: integer `5`"},
      {document("", R"([5])"), "invalid type: integer `5`"},
      {document("", R"({"type": "custom"})"), "invalid type"},
      {document("", R"("rules")"), "invalid type"},
      {R"({"id": "p1", "version": "1", "name": "n", "rules": [], "combination": "All_Must_Pass",
          "created_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z"})",
       "unknown variant `All_Must_Pass`"},
      {R"({"id": "p1", "version": "1", "name": "n", "rules": [], "combination": "all_must_pass",
          "created_at": "2026-02-30T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z"})",
       "input is out of range"},
      {R"({"id": "p1", "version": "1", "name": "n", "rules": [], "combination": "all_must_pass",
          "created_at": "yesterday", "updated_at": "2026-01-01T00:00:00Z"})",
       "input contains invalid characters"},
      {document() + " x", "trailing characters"},
      {document(R"("description": 5)"), "invalid type: integer `5`"},
      {R"(["p1", "1.0", "Docs", null, [], "majority_pass", "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z", 9])",
       "invalid length 9"},
  };
  for (const Case& c : cases) {
    auto p = Policy::from_json(c.text);
    ASSERT_FALSE(p) << c.text;
    EXPECT_TRUE(p.error().reason.starts_with(c.reason_starts)) << c.text << "\n -> " << p.error().to_string();
    // The rendered error must also give a position in the text, whichever step refused it.
    EXPECT_NE(p.error().to_string().find(" at line "), std::string::npos);
  }
}

TEST(PolicyModel, BuilderSteps) {
  Policy p = Policy::make("p", "Name").with_version("3").with_description("d");
  EXPECT_EQ(p.version, "3");
  EXPECT_EQ(p.description, "d");
  EXPECT_EQ(p.combination, CombinationStrategy::AllMustPass);
  EXPECT_TRUE(p.rules.empty());
  // Both times must be the same instant, even after the builder steps; two separate clock readings
  // could differ.
  EXPECT_EQ(p.created_at, p.updated_at);
  EXPECT_EQ(Policy::make("q", "n").version, "1.0");
  // Repeating a step has two meanings: roles are appended, duplicates included, while a second
  // attribute of the same name replaces the first.
  ContextUser u = ContextUser::make("u").with_role("a").with_role("a").with_attribute("k", Value(1)).with_attribute(
      "k", Value(2));
  EXPECT_EQ(u.roles, (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(*u.attributes.get("k"), Value(2));
  EvaluationContext ctx = EvaluationContext::make(u, "r", "a").with_environment("e", Value(1));
  EXPECT_EQ(*ctx.environment.get("e"), Value(1));
  EXPECT_EQ(combination_spelling(CombinationStrategy::MajorityPass), "majority_pass");
}

}  // namespace
}  // namespace quorvel::enterprise::policy
