/*
 * Answers whether a user may perform an action on a resource, and can explain the answer. The
 * user's direct permissions are tried first, then walk_roles goes breadth-first through the user's
 * roles and their ancestors; the search stops at the first permission that matches and whose
 * conditions hold. Roles live in the evaluator's map and are handled by address during a walk, so
 * the map must not change meanwhile. Cycles do not trap a walk, since each role is queued once;
 * validate_hierarchy reports them separately. The rest builds ready-made roles and policies on the
 * same types.
 */
#include "enterprise/rbac/rbac.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "common/quote.hpp"

namespace quorvel::enterprise::rbac {

using core::Value;
using core::ValueMap;

namespace {

bool condition_holds(const PermissionCondition& c, const ValueMap& attributes) {
  const Value* actual = attributes.get(c.attribute);
  // Tested before the operator, so NotEquals also needs the attribute to be present: "region not
  // eu" fails for a user without a region.
  if (actual == nullptr) return false;
  switch (c.op) {
    case ConditionOperator::Equals: return *actual == c.value;
    case ConditionOperator::NotEquals: return !(*actual == c.value);
    // Here the condition's value is the list and the attribute the item looked for. A value that
    // is no array, or an empty array, fails.
    case ConditionOperator::In: {
      const core::Array* items = c.value.as_array();
      if (items == nullptr) return false;
      return std::any_of(items->begin(), items->end(), [&](const Value& item) { return item == *actual; });
    }
    case ConditionOperator::StartsWith: {
      const auto* text = actual->as_string();
      const auto* prefix = c.value.as_string();
      // Both sides must be strings; an empty prefix then accepts any string attribute.
      return text != nullptr && prefix != nullptr && text->view().starts_with(prefix->view());
    }
  }
  return false;
}

// The one ordering behind insert and find, which must agree or the binary search misses entries.
// The action counts only between equal resources: ("a", "write") sorts before ("b", "read").
bool key_less(const Permission& p, std::string_view resource, std::string_view action) noexcept {
  if (p.resource != resource) return std::string_view(p.resource) < resource;
  return std::string_view(p.action) < action;
}

// Visits the roles reachable from `start` breadth-first, each once;
// `visit(role)` returns true to stop. Unknown names contribute nothing (and
// have no parents), so only known roles are queued and marked, by address.
template <class Visit>
void walk_roles(const RbacEvaluator& evaluator, const std::vector<std::string>& start, Visit&& visit) {
  // Every role ever queued stays in `queue`; a short queue is searched,
  // a long one indexed by `seen`, filled once the queue outgrows the scan.
  constexpr std::size_t kScan = 32;
  // Both the work list and the record of what was reached: entries are not removed, so a role met
  // again through a cycle or a diamond is found here and not queued twice.
  std::vector<const Role*> queue;
  std::unordered_set<const Role*> seen;
  auto enqueue = [&](std::string_view name) {
    const Role* role = evaluator.find_role(name);
    if (role == nullptr) return;
    if (queue.size() <= kScan) {
      if (std::find(queue.begin(), queue.end(), role) != queue.end()) return;
    } else {
      // First reached with 33 roles queued; all of them are copied in at once. From then on each
      // queued role is also inserted here, so the set and the queue hold the same roles.
      if (seen.empty()) seen.insert(queue.begin(), queue.end());
      if (!seen.insert(role).second) return;
    }
    queue.push_back(role);
  };
  for (const std::string& name : start) enqueue(name);
  // Walks by index because enqueue can reallocate the queue. `role` refers to the Role in the
  // evaluator, not to a queue slot, so it stays valid while parents are added.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const Role& role = *queue[head];
    if (visit(role)) return;
    for (const std::string& parent : role.inherits) enqueue(parent);
  }
}

// A null `role` means a direct permission. With role "viewer" and the pair ("docs", "read") the
// note is "role 'viewer' permission docs.read matched but conditions failed".
std::string failure_note(const Permission& p, const std::string* role) {
  std::string out = role == nullptr ? "direct permission " : "role '" + *role + "' permission ";
  out += p.resource;
  out += '.';
  out += p.action;
  out += " matched but conditions failed";
  return out;
}

// The id is spliced into resource patterns such as "app:<id>:*", so ':' and '*' must stay out or
// an id could change what the pattern covers. The explicit ranges do not depend on the locale and
// refuse non-ASCII bytes.
Result<void, std::string> validate_app_id(std::string_view app_id) {
  if (app_id.empty()) return Err(std::string("app_id must not be empty"));
  for (const char c : app_id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) {
      return Err("app_id " + common::quoted(app_id) +
                 " contains invalid characters; only alphanumeric, dashes, and underscores are allowed");
    }
  }
  return {};
}

// The condition is a second lock beside the resource pattern: a user without the application_id
// attribute is refused even when the resource matches.
Permission app_permission(std::string resource, std::string action, std::string_view app_id) {
  return Permission{std::move(resource), std::move(action),
                    std::vector<PermissionCondition>{{"application_id", ConditionOperator::Equals, Value(app_id)}}};
}

Role preset_role(std::string name, std::string description, std::string action, std::vector<std::string> inherits) {
  Role r{std::move(name), std::move(description), {}, std::move(inherits)};
  r.permissions.insert(Permission{"*", std::move(action), std::nullopt});
  return r;
}

Role admin_role() { return preset_role("admin", "Full administrative access", "*", {}); }

}  // namespace

bool resource_matches(std::string_view pattern, std::string_view resource) noexcept {
  if (pattern == "*") return true;
  if (pattern.size() >= 2 && pattern.ends_with(":*")) {
    if (resource == pattern) return true;
    // For "docs:*" the base is "docs:". So "docs:1" matches, while "docs" lacks the prefix and
    // "docs:" has nothing after it; both are refused.
    const std::string_view base = pattern.substr(0, pattern.size() - 1);  // keeps the ':'
    return resource.size() > base.size() && resource.starts_with(base);
  }
  return pattern == resource;
}

// Only the resource knows prefix patterns; an action is "*" or compared whole, so "read*" is
// literal.
bool Permission::matches(std::string_view r, std::string_view a) const noexcept {
  return resource_matches(resource, r) && (action == "*" || action == a);
}

bool Permission::conditions_hold(const ValueMap& attributes) const {
  if (!conditions) return true;
  for (const PermissionCondition& c : *conditions) {
    if (!condition_holds(c, attributes)) return false;
  }
  return true;
}

PermissionSet::PermissionSet(std::initializer_list<Permission> permissions) {
  for (const Permission& p : permissions) insert(p);
}

bool PermissionSet::insert(Permission permission) {
  // Finds the first entry not below the new pair, which is either the equal one or the place where
  // inserting keeps the order. Inserting shifts or reallocates the entries, so pointers from find
  // must not be kept across it.
  auto it = std::lower_bound(items_.begin(), items_.end(), permission, [](const Permission& a, const Permission& b) {
    return key_less(a, b.resource, b.action);
  });
  if (it != items_.end() && it->resource == permission.resource && it->action == permission.action) return false;
  items_.insert(it, std::move(permission));
  return true;
}

const Permission* PermissionSet::find(std::string_view resource, std::string_view action) const noexcept {
  // The 0 is a placeholder that the comparison ignores; the searched pair comes from the capture,
  // so no Permission has to be built for a lookup.
  auto it = std::lower_bound(items_.begin(), items_.end(), 0, [&](const Permission& a, int) {
    return key_less(a, resource, action);
  });
  if (it != items_.end() && it->resource == resource && it->action == action) return &*it;
  return nullptr;
}

void RbacEvaluator::add_role(Role role) {
  // Copied first because `role` itself is moved into the map. The map key thus equals the role's
  // name, which validate_hierarchy relies on when it marks roles by either.
  std::string name = role.name;
  roles_.insert_or_assign(std::move(name), std::move(role));
}

const Role* RbacEvaluator::find_role(std::string_view name) const noexcept {
  auto it = roles_.find(name);
  return it == roles_.end() ? nullptr : &it->second;
}

namespace {

ValueMap with_context(const ValueMap& attributes, const ValueMap& context) {
  ValueMap out = attributes;
  // The context goes in second, so its value replaces the user's under an equal name.
  for (const auto& [key, value] : context) out.insert(key, value);
  return out;
}

}  // namespace

bool RbacEvaluator::check(const User& user, std::string_view resource, std::string_view action) const {
  return check_against(user, resource, action, user.attributes);
}

bool RbacEvaluator::check(const User& user, std::string_view resource, std::string_view action,
                          const ValueMap& context) const {
  // With nothing to lay over, the user's map is used directly and the copy is saved.
  if (context.empty()) return check_against(user, resource, action, user.attributes);
  return check_against(user, resource, action, with_context(user.attributes, context));
}

bool RbacEvaluator::check_against(const User& user, std::string_view resource, std::string_view action,
                                  const ValueMap& attributes) const {
  for (const Permission& p : user.direct_permissions) {
    if (p.matches(resource, action) && p.conditions_hold(attributes)) return true;
  }
  // Whether a permission matches depends only on its pair, so of the pairs
  // gathered only matching ones can decide, and of those only the first
  // gathered of each pair.
  std::vector<std::pair<std::string_view, std::string_view>> decided;
  bool allowed = false;
  walk_roles(*this, user.roles, [&](const Role& role) {
    for (const Permission& p : role.permissions) {
      if (!p.matches(resource, action)) continue;
      // The views point into permissions held by the evaluator's roles, so they outlive the walk
      // without copying.
      const std::pair<std::string_view, std::string_view> key(p.resource, p.action);
      // A pair found here had failing conditions, as success would have ended the walk. If a
      // nearer role's ("docs", "read") failed, the same pair on an ancestor is skipped, even with
      // other conditions.
      if (std::find(decided.begin(), decided.end(), key) != decided.end()) continue;
      decided.push_back(key);
      if (p.conditions_hold(attributes)) {
        allowed = true;
        return true;
      }
    }
    return false;
  });
  return allowed;
}

Explanation RbacEvaluator::explain(const User& user, std::string_view resource, std::string_view action,
                                   const ValueMap& context) const {
  const ValueMap attributes = with_context(user.attributes, context);
  Explanation out;
  for (const Permission& p : user.direct_permissions) {
    if (!p.matches(resource, action)) continue;
    if (p.conditions_hold(attributes)) {
      out.allowed = true;
      out.matching_permission = p;
      // Notes from earlier permissions are dropped on success, so the list is filled only when
      // access is denied.
      out.condition_failures.clear();
      return out;
    }
    out.condition_failures.push_back(failure_note(p, nullptr));
  }
  walk_roles(*this, user.roles, [&](const Role& role) {
    for (const Permission& p : role.permissions) {
      if (!p.matches(resource, action)) continue;
      if (p.conditions_hold(attributes)) {
        out.allowed = true;
        out.matching_permission = p;
        // The role that holds the permission, which may be an ancestor: with read_write_readonly,
        // a "user" who reads gets "viewer" here.
        out.role_source = role.name;
        out.condition_failures.clear();
        return true;
      }
      out.condition_failures.push_back(failure_note(p, &role.name));
    }
    return false;
  });
  return out;
}

Result<void, EnterpriseError> RbacEvaluator::validate_hierarchy() const {
  // Three colours over every role: on the current path (grey) or done
  // (black); reaching a grey role closes a cycle. Done roles are not walked
  // again, so diamonds cost nothing extra. The path is an explicit stack of
  // (role, next parent to follow).
  enum class Colour : std::uint8_t { Grey, Black };
  // The keys are views of names stored in `roles_`, which stay in place because this method is
  // const and changes nothing.
  std::unordered_map<std::string_view, Colour> colour;
  std::vector<std::pair<const Role*, std::size_t>> path;
  for (const auto& [start_name, start] : roles_) {
    // Roles already coloured are black at this point, since the path is empty between starts.
    // Trying each role as a start also covers hierarchies not connected to one another.
    if (colour.contains(start_name)) continue;
    colour.emplace(start_name, Colour::Grey);
    path.emplace_back(&start, 0);
    while (!path.empty()) {
      // These refer into the last path entry and dangle once emplace_back reallocates, which is
      // why `next` is advanced before the parent is pushed.
      auto& [role, next] = path.back();
      // All parents have been followed without meeting the current path, so the role can be
      // closed.
      if (next == role->inherits.size()) {
        colour[role->name] = Colour::Black;
        path.pop_back();
        continue;
      }
      const std::string& parent_name = role->inherits[next++];
      const Role* parent = find_role(parent_name);
      if (parent == nullptr) continue;
      // An existing colour is left as it is and returned. For a -> b -> a, the second "a" is still
      // grey and closes a cycle; in a diamond the shared ancestor is black on the second visit and
      // is skipped.
      auto [it, fresh] = colour.emplace(parent->name, Colour::Grey);
      if (!fresh) {
        if (it->second == Colour::Grey) {
          return Err(EnterpriseError::circular_role_inheritance("cycle detected involving role '" + parent->name + "'"));
        }
        continue;
      }
      path.emplace_back(parent, 0);
    }
  }
  return {};
}

RbacPolicy RbacPolicy::from_roles(std::vector<Role> roles) {
  auto evaluator = std::make_shared<RbacEvaluator>();
  // Copied here, since the same vector is moved into the returned policy afterwards.
  for (const Role& r : roles) evaluator->add_role(r);
  return RbacPolicy{std::move(roles), std::move(evaluator)};
}

RbacPolicy RbacPolicy::read_write_readonly() {
  // "user" itself grants only "write"; reading comes through the inherited "viewer", so removing
  // that parent would take reading away.
  return from_roles({preset_role("viewer", "Read-only access to all resources", "read", {}),
                     preset_role("user", "Read and write access", "write", {"viewer"}), admin_role()});
}

RbacPolicy RbacPolicy::admin_all() { return from_roles({admin_role()}); }

Result<Role, std::string> app_admin_role(std::string_view app_id) {
  QV_TRY(validate_app_id(app_id));
  const std::string id(app_id);
  Role r{"app_admin:" + id, "Full access to application " + id, {}, {}};
  // For the id "shop" this covers "app:shop:agents" and anything else below "app:shop:", provided
  // the application_id attribute is "shop".
  r.permissions.insert(app_permission("app:" + id + ":*", "*", app_id));
  return r;
}

Result<Role, std::string> app_operator_role(std::string_view app_id) {
  QV_TRY(validate_app_id(app_id));
  const std::string id(app_id);
  Role r{"app_operator:" + id, "Invoke and list access to application " + id + " agents", {}, {}};
  // The resource has no wildcard, so it covers "app:shop:agents" alone and not
  // "app:shop:agents:1". The two actions are separate pairs, so the set keeps both.
  r.permissions.insert(app_permission("app:" + id + ":agents", "invoke", app_id));
  r.permissions.insert(app_permission("app:" + id + ":agents", "list", app_id));
  return r;
}

}  // namespace quorvel::enterprise::rbac
