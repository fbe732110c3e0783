// Roles and permissions: the pattern rules, conditions, the breadth-first
// check and its explanation, the hierarchy check, the presets and the
// application roles; deep chains walked without recursion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "enterprise/rbac/rbac.hpp"

namespace quorvel::enterprise::rbac {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;

// Builds small sets of roles and users by hand and checks what Permission and RbacEvaluator grant
// them. perm(), role() and user() shorten the set-up; a test fills its own evaluator and then asks
// check(), explain() or validate_hierarchy(). Roles refer to each other by name only, so a name
// may lead to a missing role, back to itself or to a role replaced later. check() decides from one
// merged set of permissions while explain() goes role by role, and the tests pin where their
// answers differ.
Permission perm(std::string resource, std::string action, std::vector<PermissionCondition> conditions = {}) {
  Permission p{std::move(resource), std::move(action), std::nullopt};
  // An empty list leaves the conditions unset, so a permission made without conditions has no list
  // at all rather than an empty one.
  if (!conditions.empty()) p.conditions = std::move(conditions);
  return p;
}

// The permissions pass through the set's insert, so of two with the same resource and action only
// the first is kept. The description stays empty.
Role role(std::string name, std::vector<Permission> permissions, std::vector<std::string> inherits = {}) {
  Role r{std::move(name), "", {}, std::move(inherits)};
  for (auto& p : permissions) r.permissions.insert(std::move(p));
  return r;
}

// Direct permissions start empty; a test that needs them inserts them afterwards.
User user(std::vector<std::string> roles, ValueMap attributes = {}) {
  return User{"u1", std::move(roles), {}, std::move(attributes)};
}

TEST(RbacPermission, ResourceAndActionPatterns) {
  struct Case {
    const char* pattern;
    const char* resource;
    bool matches;
  };
  // A trailing ":*" demands the text before it, the colon and at least one more character:
  // "docs:*" takes "docs:1" and "docs:a:b" but not "docs:" or "docs". Only a lone "*" matches
  // everything, the empty resource included. A star elsewhere is an ordinary character, so "docs*"
  // and "**" match only themselves.
  const std::vector<Case> cases = {
      {"*", "anything", true},     {"*", "", true},           {"docs:*", "docs:1", true},
      {"docs:*", "docs:*", true},  {"docs:*", "docs:a:b", true}, {"docs:*", "docs:", false},
      {"docs:*", "docs", false},   {"docs:*", "docsx:1", false}, {":*", ":a", true},
      {":*", ":", false},          {":*", "a:", false},       {"docs*", "docs1", false},
      {"docs*", "docs*", true},    {"**", "x", false},        {"**", "**", true},
      {"", "", true},              {"", "x", false},          {"Docs", "docs", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(perm(c.pattern, "read").matches(c.resource, "read"), c.matches) << c.pattern << " " << c.resource;
  }
  EXPECT_TRUE(perm("*", "read").matches("x", "read"));
  EXPECT_FALSE(perm("*", "read").matches("x", "READ"));
  // A star is special in the permission, not in the request: asking for the action "*" does not
  // match a permission for "read".
  EXPECT_FALSE(perm("*", "read").matches("x", "*"));
  EXPECT_TRUE(Permission::wildcard("x").matches("x", "delete"));
  EXPECT_TRUE(Permission::global_wildcard().matches("", ""));
}

TEST(RbacPermission, ConditionsReadAttributesWithValueEquality) {
  using O = ConditionOperator;
  struct Case {
    O op;
    Value expected;
    ValueMap attributes;
    bool holds;
  };
  // Equality is strict about kind, so the integer 3 does not equal the float 3.0. A missing
  // attribute fails the condition even for NotEquals, so absence does not count as being
  // different. In needs an array to search, and a plain string equal to the attribute does not
  // hold. StartsWith fails on an attribute that isn't a string.
  const std::vector<Case> cases = {
      {O::Equals, Value(3), {{"a", Value(3)}}, true},
      {O::Equals, Value(3), {{"a", Value(3.0)}}, false},
      {O::Equals, Value(3), {}, false},
      {O::NotEquals, Value(3), {{"a", Value(4)}}, true},
      {O::NotEquals, Value(3), {}, false},
      {O::In, Value(Array{Value("x"), Value("y")}), {{"a", Value("y")}}, true},
      {O::In, Value("y"), {{"a", Value("y")}}, false},
      {O::StartsWith, Value("eng"), {{"a", Value("engineering")}}, true},
      {O::StartsWith, Value("eng"), {{"a", Value(1)}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(perm("*", "*", {{"a", c.op, c.expected}}).conditions_hold(c.attributes), c.holds)
        << static_cast<int>(c.op) << " " << c.expected.to_text();
  }
  // An empty list is as unconditional as none.
  Permission empty = perm("*", "*");
  // Set directly, because perm() would turn an empty list into no list.
  empty.conditions = std::vector<PermissionCondition>{};
  EXPECT_TRUE(empty.conditions_hold({}));
}

TEST(RbacPermission, ASetKeepsTheFirstOfEachPair) {
  PermissionSet set;
  EXPECT_TRUE(set.insert(perm("b", "read")));
  EXPECT_TRUE(set.insert(perm("a", "write", {{"x", ConditionOperator::Equals, Value(1)}})));
  // Refused although its conditions differ from those of the entry above: resource and action
  // alone identify a permission in the set.
  EXPECT_FALSE(set.insert(perm("a", "write")));
  EXPECT_TRUE(set.insert(perm("a", "read")));
  ASSERT_EQ(set.size(), 3u);
  std::vector<std::string> order;
  for (const Permission& p : set) order.push_back(p.resource + "." + p.action);
  // Iteration is ordered by resource and then action, whatever the order of insertion, which began
  // with "b".
  EXPECT_EQ(order, (std::vector<std::string>{"a.read", "a.write", "b.read"}));
  ASSERT_NE(set.find("a", "write"), nullptr);
  // The kept entry still has its condition. The refused one had none, so this shows that the first
  // was neither replaced nor merged.
  EXPECT_TRUE(set.find("a", "write")->conditions.has_value());
}

TEST(RbacEvaluator, PresetsGrantThroughInheritance) {
  const RbacPolicy policy = RbacPolicy::read_write_readonly();
  ASSERT_EQ(policy.roles.size(), 3u);
  EXPECT_EQ(policy.roles[0].name, "viewer");
  EXPECT_EQ(policy.roles[1].description, "Read and write access");
  EXPECT_EQ(policy.roles[2].description, "Full administrative access");
  // The reference reaches into `policy`, which must outlive it.
  const RbacEvaluator& e = *policy.evaluator;
  EXPECT_TRUE(e.check(user({"user"}), "docs:1", "read"));
  EXPECT_TRUE(e.check(user({"user"}), "docs:1", "write"));
  EXPECT_FALSE(e.check(user({"user"}), "docs:1", "delete"));
  EXPECT_TRUE(e.check(user({"admin"}), "docs:1", "delete"));
  // A role name the evaluator doesn't know grants nothing and is not an error.
  EXPECT_FALSE(e.check(user({"ghost"}), "docs:1", "read"));
  EXPECT_FALSE(e.check(user({}), "docs:1", "read"));
  // Even the name "admin" means nothing to an evaluator with no roles added; the rights come from
  // the role's permissions.
  EXPECT_FALSE(RbacEvaluator().check(user({"admin"}), "x", "read"));
  const RbacPolicy admin = RbacPolicy::admin_all();
  ASSERT_EQ(admin.roles.size(), 1u);
  EXPECT_TRUE(admin.evaluator->check(user({"admin"}), "x", "anything"));
  EXPECT_TRUE(admin.evaluator->validate_hierarchy());
}

TEST(RbacEvaluator, DirectPermissionsComeFirstAndCarryConditions) {
  RbacEvaluator e;
  User u = user({});
  u.direct_permissions.insert(perm("docs:*", "read", {{"team", ConditionOperator::Equals, Value("a")}}));
  // Resource and action match, but the user has no "team" attribute yet, so the condition fails.
  EXPECT_FALSE(e.check(u, "docs:1", "read"));
  u.attributes.insert("team", Value("a"));
  EXPECT_TRUE(e.check(u, "docs:1", "read"));
  const Explanation x = e.explain(u, "docs:1", "read", {});
  EXPECT_TRUE(x.allowed);
  // No role source means that the grant came from the user's own permissions and not from a role.
  EXPECT_EQ(x.role_source, std::nullopt);
  ASSERT_TRUE(x.matching_permission);
  EXPECT_EQ(x.matching_permission->resource, "docs:*");
}

TEST(RbacEvaluator, TheFirstGatheredRoleOfAPairDecidesACheck) {
  // A (first) holds docs.read under a failing condition, B unconditionally:
  // the merged set keeps A's, so check denies; explain walks role by role
  // and allows through B, noting A's failure on the way.
  RbacEvaluator e;
  e.add_role(role("A", {perm("docs", "read", {{"x", ConditionOperator::Equals, Value(1)}})}));
  e.add_role(role("B", {perm("docs", "read")}));
  // The order matters: A's conditional docs.read enters the merged set first, and B's
  // unconditional one is then turned away as a duplicate pair.
  const User u = user({"A", "B"});
  EXPECT_FALSE(e.check(u, "docs", "read"));
  Explanation x = e.explain(u, "docs", "read", {});
  EXPECT_TRUE(x.allowed);
  EXPECT_EQ(x.role_source, "B");
  // Once access is allowed the failure notes are left empty, even though A's condition failed
  // before B was reached.
  EXPECT_TRUE(x.condition_failures.empty());

  // Denied: every note in search order, the context laid over attributes.
  RbacEvaluator f;
  f.add_role(role("A", {perm("docs", "read", {{"x", ConditionOperator::Equals, Value(1)}})}));
  User v = user({"A"}, {{"x", Value(2)}});
  // This permission covers every resource and action, but no attribute or context here supplies
  // "y", so it fails each time and leaves the first note.
  v.direct_permissions.insert(perm("*", "*", {{"y", ConditionOperator::Equals, Value(1)}}));
  x = f.explain(v, "docs", "read", {});
  EXPECT_FALSE(x.allowed);
  EXPECT_EQ(x.matching_permission, std::nullopt);
  EXPECT_EQ(x.condition_failures,
            (std::vector<std::string>{"direct permission *.* matched but conditions failed",
                                      "role 'A' permission docs.read matched but conditions failed"}));
  // The context's x = 1 hides the attribute x = 2, so A's condition holds.
  x = f.explain(v, "docs", "read", {{"x", Value(1)}});
  EXPECT_TRUE(x.allowed);
  EXPECT_EQ(x.role_source, "A");
  EXPECT_FALSE(f.check(v, "docs", "read"));  // check reads no context
}

TEST(RbacEvaluator, ALaterRoleOfTheSameNameReplacesTheEarlier) {
  RbacEvaluator e;
  e.add_role(role("r", {perm("*", "read")}));
  e.add_role(role("r", {perm("*", "write")}));
  EXPECT_EQ(e.size(), 1u);
  // The later definition takes the earlier one's place entirely; merging the two would still have
  // allowed "read".
  EXPECT_FALSE(e.check(user({"r"}), "x", "read"));
  EXPECT_TRUE(e.check(user({"r"}), "x", "write"));
}

TEST(RbacEvaluator, CyclesAreFoundAndDiamondsPass) {
  RbacEvaluator cycle;
  cycle.add_role(role("A", {}, {"B"}));
  cycle.add_role(role("B", {perm("*", "read")}, {"A"}));
  // A grants nothing itself; the permission is found through B, although B leads back to A.
  EXPECT_TRUE(cycle.check(user({"A"}), "x", "read"));
  // A denial has to exhaust the reachable roles, so it ends only if the walk doesn't visit A and B
  // again and again.
  EXPECT_FALSE(cycle.check(user({"A"}), "x", "write"));
  auto r = cycle.validate_hierarchy();
  ASSERT_FALSE(r);
  const std::string text = r.error().to_string();
  // Either role lies on the cycle and may be the one named, so the test does not depend on where
  // the search begins.
  EXPECT_TRUE(text == "Circular role inheritance: cycle detected involving role 'A'" ||
              text == "Circular role inheritance: cycle detected involving role 'B'")
      << text;

  RbacEvaluator self;
  self.add_role(role("S", {}, {"S"}));
  EXPECT_EQ(self.validate_hierarchy().error().to_string(), "Circular role inheritance: cycle detected involving role 'S'");

  RbacEvaluator diamond;
  // D is reached through both B and C. Meeting a finished role a second time is not a cycle, and
  // the parent "missing", which was never added, is not an error either.
  diamond.add_role(role("A", {}, {"B", "C", "missing"}));
  diamond.add_role(role("B", {}, {"D"}));
  diamond.add_role(role("C", {}, {"D"}));
  diamond.add_role(role("D", {perm("*", "read")}));
  EXPECT_TRUE(diamond.validate_hierarchy());
  EXPECT_TRUE(diamond.check(user({"A"}), "x", "read"));
}

TEST(RbacEvaluator, AHundredThousandDeepChainNeedsNoStack) {
  constexpr int kDepth = 100'000;
  RbacEvaluator e;
  for (int i = 0; i < kDepth; ++i) {
    std::vector<std::string> parent;
    // The last role gets no parent, so the chain r0, r1, ... ends at r99999.
    if (i + 1 < kDepth) parent.push_back("r" + std::to_string(i + 1));
    // Only the last role carries a permission, so a grant to r0 proves that the walk went the full
    // length.
    e.add_role(role("r" + std::to_string(i), i + 1 == kDepth ? std::vector<Permission>{perm("*", "read")}
                                                             : std::vector<Permission>{},
                    parent));
  }
  EXPECT_TRUE(e.check(user({"r0"}), "x", "read"));
  EXPECT_FALSE(e.check(user({"r0"}), "x", "write"));
  EXPECT_TRUE(e.validate_hierarchy());
  // The source is the role that holds the permission, not the one assigned to the user.
  EXPECT_EQ(e.explain(user({"r0"}), "x", "read", {}).role_source, "r99999");
  // Closing the chain into a ring is found, however deep.
  e.add_role(role("r99999", {}, {"r0"}));
  EXPECT_FALSE(e.validate_hierarchy());
}

TEST(RbacEvaluator, AContextIsLaidOverTheUsersAttributes) {
  RbacEvaluator e;
  e.add_role(role("r", {perm("docs", "read", {{"application_id", ConditionOperator::Equals, Value("a")}})}));
  const User own = user({"r"}, {{"application_id", Value("a")}});
  EXPECT_TRUE(e.check(own, "docs", "read", {}));
  // On an equal name the context wins, both ways.
  EXPECT_FALSE(e.check(own, "docs", "read", ValueMap{{"application_id", Value("b")}}));
  // The reverse case: the user's "b" would fail the condition, and the context's "a" makes it
  // hold.
  EXPECT_TRUE(e.check(user({"r"}, {{"application_id", Value("b")}}), "docs", "read",
                      ValueMap{{"application_id", Value("a")}}));
  // The context may also supply an attribute the user lacks altogether; the next line shows the
  // same user refused without it.
  EXPECT_TRUE(e.check(user({"r"}), "docs", "read", ValueMap{{"application_id", Value("a")}}));
  EXPECT_FALSE(e.check(user({"r"}), "docs", "read"));
  // The user's own map is left as it was.
  EXPECT_EQ(own.attributes.get("application_id")->as_string()->view(), "a");
}

TEST(RbacAppRoles, AdminAndOperatorRolesCheckTheApplication) {
  auto admin = app_admin_role("crm");
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->name, "app_admin:crm");
  EXPECT_EQ(admin->description, "Full access to application crm");
  EXPECT_TRUE(admin->inherits.empty());
  RbacEvaluator e;
  e.add_role(*admin);
  // Holding the role is not enough: its permissions also require the user's application_id to
  // equal the application, so the user needs both.
  const User with = user({"app_admin:crm"}, {{"application_id", Value("crm")}});
  EXPECT_TRUE(e.check(with, "app:crm:contacts", "delete"));
  EXPECT_TRUE(e.check(with, "app:crm:contacts", "read"));
  // The application's own name, with nothing after it, is not covered; a further part after
  // "app:crm:" is needed.
  EXPECT_FALSE(e.check(with, "app:crm", "read"));
  // The colon after the name keeps crm from reaching into crm2, which merely begins with the same
  // letters.
  EXPECT_FALSE(e.check(with, "app:crm2:contacts", "read"));
  EXPECT_FALSE(e.check(user({"app_admin:crm"}), "app:crm:contacts", "read"));
  EXPECT_FALSE(e.check(user({"app_admin:crm"}, {{"application_id", Value("crm2")}}), "app:crm:contacts", "read"));

  auto op = app_operator_role("crm");
  ASSERT_TRUE(op);
  EXPECT_EQ(op->name, "app_operator:crm");
  EXPECT_EQ(op->description, "Invoke and list access to application crm agents");
  // One permission each for invoke and list, so "delete" below is refused although resource and
  // attribute both fit.
  ASSERT_EQ(op->permissions.size(), 2u);
  e.add_role(*op);
  const User oper = user({"app_operator:crm"}, {{"application_id", Value("crm")}});
  EXPECT_TRUE(e.check(oper, "app:crm:agents", "invoke"));
  EXPECT_TRUE(e.check(oper, "app:crm:agents", "list"));
  EXPECT_FALSE(e.check(oper, "app:crm:agents", "delete"));

  struct Bad {
    std::string id;
    std::string message;
  };
  // The id becomes part of role names and resource patterns separated by colons, so "a:b" is
  // refused along with the empty id. In the message a quote and a backslash are escaped, while the
  // accented letter is printed as it is and yet refused: only ASCII letters and digits pass as
  // alphanumeric.
  for (const Bad& b : std::vector<Bad>{
           {"", "app_id must not be empty"},
           {"my app", "app_id \"my app\" contains invalid characters; only alphanumeric, dashes, and underscores are "
                      "allowed"},
           {"a\"b\\", "app_id \"a\\\"b\\\\\" contains invalid characters; only alphanumeric, dashes, and underscores "
                      "are allowed"},
           {"caf\xc3\xa9", "app_id \"caf\xc3\xa9\" contains invalid characters; only alphanumeric, dashes, and "
                           "underscores are allowed"},
           {"a:b", "app_id \"a:b\" contains invalid characters; only alphanumeric, dashes, and underscores are "
                   "allowed"}}) {
    auto a = app_admin_role(b.id);
    ASSERT_FALSE(a) << b.id;
    EXPECT_EQ(a.error(), b.message);
    // Both role builders must refuse an id with the same text.
    auto o = app_operator_role(b.id);
    ASSERT_FALSE(o) << b.id;
    EXPECT_EQ(o.error(), b.message);
  }
  // One id that joins upper and lower case, a dash, an underscore and digits, so that the check
  // isn't narrower than its message says.
  EXPECT_TRUE(app_admin_role("A-z_09"));
}

}  // namespace
}  // namespace quorvel::enterprise::rbac
