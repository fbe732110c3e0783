/*
 * Turns nested departments, teams and roles into a flat map of addressed nodes linked by parent
 * and children. The configured roles are checked first for duplicate ids, unknown reporting
 * targets and reporting cycles; then units are placed one by one, and depth and suspension are
 * worked out over the finished nodes. The tree follows the nesting of units alone, while reporting
 * links are only validated. The first error ends compilation and no partial organization is
 * returned.
 */
#include "governance/engine/compiled_org.hpp"

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace quorvel::governance {

namespace {

using E = CompilationError;

// The roles in collection order: a department's own, then its teams', then
// its sub-departments' the same way, depth first.
std::vector<const RoleConfig*> collect_roles(const OrgDefinition& def) {
  std::vector<const RoleConfig*> roles;
  std::vector<const DepartmentConfig*> stack;
  // Pushed in reverse so that the first department is popped first. An explicit stack replaces
  // recursion, so deep nesting does not use up the call stack.
  for (auto it = def.departments.rbegin(); it != def.departments.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    const DepartmentConfig* d = stack.back();
    stack.pop_back();
    for (const RoleConfig& r : d->roles) roles.push_back(&r);
    for (const TeamConfig& t : d->teams) {
      for (const RoleConfig& r : t.roles) roles.push_back(&r);
    }
    for (auto it = d->departments.rbegin(); it != d->departments.rend(); ++it) stack.push_back(&*it);
  }
  return roles;
}

// A null result is not an error: the node for a head or lead id without a RoleConfig takes the id
// as its name and counts as neither vacant nor external.
const RoleConfig* find_role(const std::vector<RoleConfig>& roles, const std::string& id) {
  for (const RoleConfig& r : roles) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

class Compiler {
 public:
  explicit Compiler(CompiledOrg& out) : out_(out) {}

  // Creates one node at `segments`; its address on success.
  Result<Address, CompilationError> node(std::vector<AddressSegment> segments, const std::string& node_id,
                                         const RoleConfig* config, const std::optional<Address>& parent) {
    auto built = Address::from_segments(std::move(segments));
    if (!built) return Err(E(E::GrammarViolation{std::move(built).error()}));
    const std::string key = built->render();
    auto parsed = Address::parse(key);
    if (!parsed) {
      auto* grammar = std::get_if<AddressError::GrammarViolation>(&parsed.error().detail());
      return Err(E(E::GrammarViolation{grammar ? grammar->error
                                                : AddressGrammarError(AddressGrammarError::MalformedSegment{
                                                      parsed.error().message()})}));
    }
    // Counted before the node is stored, so exactly kMaxOrgNodes nodes are accepted and the next
    // one fails.
    if (++count_ > kMaxOrgNodes) return Err(E(E::NodeLimitExceeded{count_, kMaxOrgNodes}));
    OrgNode n;
    n.address = *parsed;
    n.name = config ? config->name : node_id;
    n.node_id = node_id;
    n.is_vacant = config && config->is_vacant;
    n.is_external = config && config->is_external;
    if (config) n.config = *config;
    n.parent_address = parent;
    // One role id, one node: a second entry would hand this role's
    // envelopes and clearances to another node.
    if (!out_.role_index.emplace(node_id, *parsed).second) return Err(E(E::DuplicateRoleId{node_id}));
    out_.role_keys.emplace(node_id, key);
    out_.nodes.insert_or_assign(key, std::move(n));
    return std::move(*parsed);
  }

  void set_children(const Address& a, std::vector<Address> children) {
    // The lookup result is not tested, so the node at this address must already have been made by
    // node().
    out_.nodes.find(a.render())->second.children = std::move(children);
  }

 private:
  CompiledOrg& out_;
  std::uint64_t count_ = 0;
};

std::vector<AddressSegment> extended(const std::vector<AddressSegment>& base, NodeType type, std::uint32_t seq) {
  std::vector<AddressSegment> s;
  s.reserve(base.size() + 2);
  s = base;
  s.push_back({type, seq});
  // A department or team is addressed through the role that heads it. Top-level department 2 gives
  // the segments Department 2, Role 1, while a plain role adds just its own segment.
  if (type != NodeType::Role) s.push_back({NodeType::Role, 1});
  return s;
}

// A department being compiled: its head is made, its roles and teams
// placed; its sub-departments follow one by one.
struct Frame {
  // Points into the definition being compiled, which must outlive the frame.
  const DepartmentConfig* department;
  Address head;
  std::vector<Address> children;
  std::size_t next_sub = 0;
};

Result<Frame, CompilationError> open_department(Compiler& c, const DepartmentConfig& d, std::uint32_t seq,
                                                const std::vector<AddressSegment>& parent_segments,
                                                const std::optional<Address>& parent) {
  QV_TRY_ASSIGN(Address head, c.node(extended(parent_segments, NodeType::Department, seq), d.head_role_id,
                                     find_role(d.roles, d.head_role_id), parent));
  Frame f{&d, head, {}, 0};
  // Number 1 went to the head through extended(), so the others start at 2. The counter moves only
  // for roles that are placed: in the list a, head, b, role a gets 2 and b gets 3.
  std::uint32_t n = 2;
  for (const RoleConfig& r : d.roles) {
    if (r.id == d.head_role_id) continue;
    QV_TRY_ASSIGN(Address a, c.node(extended(head.segments(), NodeType::Role, n++), r.id, &r, head));
    f.children.push_back(std::move(a));
  }
  std::uint32_t t = 1;
  for (const TeamConfig& team : d.teams) {
    QV_TRY_ASSIGN(Address lead, c.node(extended(head.segments(), NodeType::Team, t++), team.lead_role_id,
                                       find_role(team.roles, team.lead_role_id), head));
    f.children.push_back(lead);
    std::vector<Address> members;
    std::uint32_t m = 2;
    for (const RoleConfig& r : team.roles) {
      if (r.id == team.lead_role_id) continue;
      QV_TRY_ASSIGN(Address a, c.node(extended(lead.segments(), NodeType::Role, m++), r.id, &r, lead));
      members.push_back(std::move(a));
    }
    // A team's children are complete here, so they are checked and stored at once. The
    // department's own count has to wait, because compile_units still adds the heads of its
    // sub-departments.
    if (members.size() > kMaxChildren) {
      return Err(E(E::ChildrenExceeded{team.lead_role_id, members.size(), kMaxChildren}));
    }
    c.set_children(lead, std::move(members));
  }
  return f;
}

Result<void, CompilationError> compile_units(Compiler& c, const OrgDefinition& def) {
  std::vector<Frame> stack;
  for (std::size_t i = 0; i < def.departments.size(); ++i) {
    QV_TRY_ASSIGN(Frame top, open_department(c, def.departments[i], static_cast<std::uint32_t>(i + 1), {},
                                             std::nullopt));
    stack.push_back(std::move(top));
    while (!stack.empty()) {
      Frame& f = stack.back();
      // Takes one sub-department per turn and finishes it, with everything beneath it, before the
      // next. The push may reallocate the stack and leave f dangling, hence the continue right
      // after it.
      if (f.next_sub < f.department->departments.size()) {
        const std::size_t h = f.next_sub++;
        const Address parent = f.head;
        QV_TRY_ASSIGN(Frame sub, open_department(c, f.department->departments[h], static_cast<std::uint32_t>(h + 1),
                                                 parent.segments(), parent));
        stack.push_back(std::move(sub));
        continue;
      }
      if (f.children.size() > kMaxChildren) {
        return Err(E(E::ChildrenExceeded{f.department->head_role_id, f.children.size(), kMaxChildren}));
      }
      // Moved out before the pop, because f refers to the element being removed. The head is then
      // added to the enclosing department's children, after its roles and team leads and in
      // sub-department order.
      Frame done = std::move(f);
      stack.pop_back();
      if (!stack.empty()) stack.back().children.push_back(done.head);
      c.set_children(done.head, std::move(done.children));
    }
  }
  return {};
}

}  // namespace

const OrgNode* CompiledOrg::node_by_role_id(std::string_view role_id) const {
  // The stored key spares rendering the address, which the role_index route below must do. The
  // returned pointer refers into nodes, so it lasts no longer than that node.
  if (auto key = role_keys.find(role_id); key != role_keys.end()) {
    auto node = nodes.find(key->second);
    return node == nodes.end() ? nullptr : &node->second;
  }
  auto it = role_index.find(role_id);
  if (it == role_index.end()) return nullptr;
  auto node = nodes.find(it->second.render());
  return node == nodes.end() ? nullptr : &node->second;
}

Result<CompiledOrg, CompilationError> compile_org(const OrgDefinition& definition) {
  // 1. Role collection.
  const std::vector<const RoleConfig*> roles = collect_roles(definition);
  // Covers only roles with a RoleConfig. A head or lead id that repeats without one is caught
  // later, when node() fills role_index. The views point into the definition's strings.
  std::unordered_set<std::string_view> ids;
  for (const RoleConfig* r : roles) {
    if (!ids.insert(r->id).second) return Err(E(E::DuplicateRoleId{r->id}));
  }
  // 2. Reporting references.
  for (const RoleConfig* r : roles) {
    if (r->reports_to_role_id && !ids.contains(*r->reports_to_role_id)) {
      return Err(E(E::DanglingReference{r->id, *r->reports_to_role_id}));
    }
  }
  // 3. Reporting cycles.
  std::unordered_map<std::string_view, std::string_view> reports_to;
  for (const RoleConfig* r : roles) {
    if (r->reports_to_role_id) reports_to.emplace(r->id, *r->reports_to_role_id);
  }
  for (const RoleConfig* r : roles) {
    // Each role's chain is followed upwards until it ends or meets an id already visited. The path
    // may lead into a cycle from outside, so the report starts at the repeated id: for a to b to c
    // to b, starting at a, it lists b, c, b. A role reporting to itself gives its id twice.
    std::unordered_set<std::string_view> visited{r->id};
    std::vector<std::string_view> path;
    std::string_view current = r->id;
    for (;;) {
      path.push_back(current);
      auto up = reports_to.find(current);
      if (up == reports_to.end()) break;
      const std::string_view next = up->second;
      if (visited.contains(next)) {
        auto first = std::find(path.begin(), path.end(), next);
        std::vector<std::string> cycle(first, path.end());
        cycle.emplace_back(next);
        return Err(E(E::CycleDetected{std::move(cycle)}));
      }
      visited.insert(next);
      current = next;
    }
  }
  // 4. Unit compilation.
  CompiledOrg out;
  out.org_id = definition.org_id;
  out.name = definition.name;
  Compiler compiler(out);
  QV_TRY(compile_units(compiler, definition));
  // 5. Depth.
  for (const auto& [key, node] : out.nodes) {
    if (node.address.depth() > kMaxAddressDepth) {
      return Err(E(E::DepthExceeded{node.address.depth(), kMaxAddressDepth}));
    }
  }
  // 6. Suspension.
  std::vector<std::string> below;
  // Needs the children set during unit compilation. Each vacant role with auto_suspend_on_vacancy
  // has everything below it collected, level by level, but is not added itself. If a vacant
  // department head has a team lead with one member, both the lead and the member are suspended.
  for (const auto& [key, node] : out.nodes) {
    if (!node.is_vacant || !node.config || !node.config->auto_suspend_on_vacancy) continue;
    std::set<std::string> seen;
    std::deque<Address> pending(node.children.begin(), node.children.end());
    while (!pending.empty()) {
      std::string child = pending.front().render();
      pending.pop_front();
      if (!seen.insert(child).second) continue;
      auto it = out.nodes.find(child);
      if (it == out.nodes.end()) continue;
      pending.insert(pending.end(), it->second.children.begin(), it->second.children.end());
      below.push_back(std::move(child));
    }
  }
  // Keys can repeat when one such vacancy lies below another; setting the flag again changes
  // nothing.
  for (const std::string& key : below) out.nodes.find(key)->second.suspended = true;
  return out;
}

std::optional<std::string> CompiledOrg::check_vacancy(std::string_view address_text) const {
  auto it = nodes.find(address_text);
  // Three answers must be kept apart: no value for an unknown address, an empty string for a role
  // that is neither suspended nor vacant, and otherwise the reason.
  if (it == nodes.end()) return std::nullopt;
  const std::string quoted = "role at address '" + std::string(address_text) + "' ";
  // Tested before vacancy, so a role that is both suspended and vacant is reported as suspended.
  if (it->second.suspended) return quoted + "is suspended due to vacant parent with auto_suspend_on_vacancy";
  if (it->second.is_vacant) return quoted + "is vacant with no acting designation";
  return std::string();
}

}  // namespace quorvel::governance
