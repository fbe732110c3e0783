/*
 * Checks how compile_org turns nested departments, teams and roles into a flat map of nodes keyed
 * by positional address, and which definitions it refuses. The builders at the top make small
 * definitions, error_of reduces a compile to its message or "<ok>", and nested makes chains deep
 * enough to hit the limits. Lookups by role id work on the compiled result, with or without its
 * role_keys index.
 */
#include "governance/engine/compiled_org.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "governance/model/org_model.hpp"

namespace quorvel::governance {
namespace {

RoleConfig role(std::string id, std::optional<std::string> reports_to = std::nullopt) {
  RoleConfig r;
  r.id = id;
  r.name = "name-" + id;
  r.reports_to_role_id = std::move(reports_to);
  return r;
}

DepartmentConfig department(std::string head, std::vector<RoleConfig> roles) {
  DepartmentConfig d;
  // Has to run before head is moved away two lines down.
  d.id = "dept-" + head;
  d.name = "D";
  d.head_role_id = std::move(head);
  d.roles = std::move(roles);
  return d;
}

OrgDefinition org(std::vector<DepartmentConfig> departments) { return {"o", "Org", std::move(departments)}; }

std::string error_of(const OrgDefinition& def) {
  auto r = compile_org(def);
  return r ? "<ok>" : r.error().message();
}

TEST(CompileOrg, PositionalAddressesOfThePartsExample) {
  // cto is listed second yet becomes R1, as the department's head; the other roles take R2 and R3
  // in list order.
  DepartmentConfig d = department("cto", {role("dev1"), role("cto"), role("dev2")});
  d.teams = {TeamConfig{"t", "T", "lead1", {role("lead1"), role("m1"), role("m2")}}};
  d.departments = {department("qa1", {role("qa1"), role("q1")})};
  auto compiled = compile_org(org({d}));
  ASSERT_TRUE(compiled) << compiled.error().message();
  std::map<std::string, std::string> where;
  for (const auto& [key, node] : compiled->nodes) where[node.node_id] = key;
  EXPECT_EQ(where, (std::map<std::string, std::string>{{"cto", "D1-R1"},
                                                       {"dev1", "D1-R1-R2"},
                                                       {"dev2", "D1-R1-R3"},
                                                       {"lead1", "D1-R1-T1-R1"},
                                                       {"m1", "D1-R1-T1-R1-R2"},
                                                       {"m2", "D1-R1-T1-R1-R3"},
                                                       {"qa1", "D1-R1-D1-R1"},
                                                       {"q1", "D1-R1-D1-R1-R2"}}));
  std::vector<std::string> children;
  for (const Address& a : compiled->nodes.at("D1-R1").children) children.push_back(a.render());
  // Children come as the roles first, then team heads, then heads of nested departments.
  EXPECT_EQ(children, (std::vector<std::string>{"D1-R1-R2", "D1-R1-R3", "D1-R1-T1-R1", "D1-R1-D1-R1"}));
  EXPECT_EQ(compiled->nodes.at("D1-R1-T1-R1").children.size(), 2u);
  EXPECT_EQ(compiled->node_by_role_id("qa1")->address.render(), "D1-R1-D1-R1");
  EXPECT_EQ(compiled->node_by_role_id("cto")->name, "name-cto");
  EXPECT_EQ(compiled->node_by_role_id("nobody"), nullptr);
  // The id index agrees with the node map; an organisation put together
  // without it still finds its roles through role_index.
  for (const auto& [id, key] : compiled->role_keys) EXPECT_EQ(compiled->nodes.at(key).node_id, id);
  EXPECT_EQ(compiled->role_keys.size(), compiled->role_index.size());
  CompiledOrg by_hand = *compiled;
  by_hand.role_keys.clear();
  EXPECT_EQ(by_hand.node_by_role_id("qa1")->address.render(), "D1-R1-D1-R1");
  EXPECT_EQ(by_hand.node_by_role_id("nobody"), nullptr);

  std::vector<DepartmentConfig> many;
  for (int i = 0; i < 10; ++i) many.push_back(department("h" + std::to_string(i), {}));
  auto ten = compile_org(org(many));
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->nodes.begin()->first, "D1-R1");
  // The keys compare as text: D10-R1 comes before D2-R1, and D1-R1 before both because a dash
  // sorts below the digit 0.
  EXPECT_EQ(std::next(ten->nodes.begin())->first, "D10-R1");  // byte order
  EXPECT_FALSE(ten->nodes.at("D10-R1").config);               // a head no roles list holds
  EXPECT_EQ(ten->nodes.at("D10-R1").name, "h9");
  EXPECT_TRUE(compile_org(org({}))->nodes.empty());
}

// Builds a single chain: nested(3) is h0 holding h1 holding h2, and the roles go to the innermost
// one. d can point into the tree because each departments vector gets just one push_back, made
// before the address of its element is taken.
DepartmentConfig nested(int levels, std::vector<RoleConfig> deepest_roles = {}) {
  DepartmentConfig top = department("h0", {});
  DepartmentConfig* d = &top;
  for (int i = 1; i < levels; ++i) {
    d->departments.push_back(department("h" + std::to_string(i), {}));
    d = &d->departments.back();
  }
  d->roles = std::move(deepest_roles);
  return top;
}

TEST(CompileOrg, RefusalsInPassOrder) {
  EXPECT_EQ(error_of(org({department("a", {role("x")}), department("b", {role("x")})})), "duplicate role ID: 'x'");
  // h heads the department but no roles list defines it, so it cannot be reported to.
  EXPECT_EQ(error_of(org({department("h", {role("x", "h")})})),
            "dangling reference: role 'x' references non-existent role 'h'");
  EXPECT_EQ(error_of(org({department("h", {role("a", "b"), role("b", "a")})})),
            "cycle detected in reporting chain: [\"a\", \"b\", \"a\"]");
  EXPECT_EQ(error_of(org({department("h", {role("s", "s")})})), "cycle detected in reporting chain: [\"s\", \"s\"]");
  // Each level adds a D and an R, so 25 levels make depth 50, the maximum; one plain role below
  // makes 51, and a 26th level makes 52.
  EXPECT_EQ(error_of(org({nested(25, {role("plain")})})), "depth limit exceeded: depth 51 exceeds maximum 50");
  EXPECT_EQ(error_of(org({nested(25)})), "<ok>");
  EXPECT_EQ(error_of(org({nested(26)})), "depth limit exceeded: depth 52 exceeds maximum 50");
  std::vector<RoleConfig> crowd{role("cto")};
  // The head is not its own child: these 501 roles give cto 500 children, exactly the maximum, and
  // one more tips it over.
  for (int i = 0; i < 500; ++i) crowd.push_back(role("r" + std::to_string(i)));
  EXPECT_EQ(error_of(org({department("cto", crowd)})), "<ok>");
  crowd.push_back(role("one-more"));
  EXPECT_EQ(error_of(org({department("cto", crowd)})), "children limit exceeded: parent 'cto' has 501 children (max 500)");
  // A head id placed as a role elsewhere would take over its index entry.
  EXPECT_EQ(error_of(org({department("a", {role("x")}), department("x", {})})), "duplicate role ID: 'x'");
  EXPECT_EQ(error_of(org({department("same", {}), department("same", {})})), "duplicate role ID: 'same'");
}

TEST(CompileOrg, DeepDefinitionsFailAtTheAddressLimitWithoutRecursion) {
  const std::string grammar =
      "grammar violation during compilation: segment must be a type character (D/T/R) followed by a positive "
      "integer, got: 'address has 102 segments, maximum is 100'";
  // 51 levels need 102 segments, above the 100 an address can hold, so this fails with the address
  // error instead of the depth error that 26 levels give.
  EXPECT_EQ(error_of(org({nested(51)})), grammar);
  {
    // Moved in, never copied: a copy of a tree this deep recurses once a level.
    std::vector<DepartmentConfig> departments;
    departments.push_back(nested(10000));
    OrgDefinition deep = org(std::move(departments));
    // The message still says 102, not 20000: compiling stops at the first address that is too
    // long, at level 51.
    EXPECT_EQ(error_of(deep), grammar);
  }  // released here, iteratively
}

TEST(CompileOrg, VacancySuspendsTheSubtreeBelow) {
  RoleConfig boss = role("boss");
  boss.is_vacant = true;
  boss.auto_suspend_on_vacancy = true;
  DepartmentConfig d = department("boss", {boss, role("a")});
  d.teams = {TeamConfig{"t", "T", "lead", {role("lead"), role("m")}}};
  auto compiled = compile_org(org({d}));
  ASSERT_TRUE(compiled);
  // The vacant role itself stays unsuspended; the mark goes to everything below it, through the
  // team head lead down to m.
  EXPECT_FALSE(compiled->node_by_role_id("boss")->suspended);
  for (const char* id : {"a", "lead", "m"}) EXPECT_TRUE(compiled->node_by_role_id(id)->suspended) << id;
  // Vacancy alone suspends nobody; auto_suspend_on_vacancy has to be set as well.
  d.roles[0].auto_suspend_on_vacancy = false;
  auto plain = compile_org(org({d}));
  for (const char* id : {"a", "lead", "m"}) EXPECT_FALSE(plain->node_by_role_id(id)->suspended) << id;
}

}  // namespace
}  // namespace quorvel::governance
