// Role-based access control: permissions as resource/action patterns with
// optional attribute conditions, roles that hold permissions and inherit
// other roles, users with roles, direct permissions and attributes, and the
// access check over a set of roles.
//
//   RbacPolicy policy = RbacPolicy::read_write_readonly();
//   User u{.user_id = "u1", .roles = {"user"}};
//   policy.evaluator->check(u, "docs:1", "read");   // true, through "viewer"
//
// Patterns: resource "*" covers every resource; "x:*" covers "x:*" itself
// and every "x:" + at least one more character; anything else only itself
// (byte comparison; "docs*" is literal). Action "*" covers every action.
// Conditions read the user's attributes (explain() and check() with a
// context lay the context over them, the context winning on a name): a
// missing attribute fails every operator; values compare with Value
// equality (an integer never equals a float).
//
// Permissions of a role or a user form a set keyed by resource and action,
// walked in byte order of (resource, action): adding a permission whose
// pair is held already keeps the earlier one, conditions and all.
//
// Role walks use explicit work lists, never the machine stack, so a chain
// of 100,000 inherited roles is checked and validated safely. Unknown role
// names (a user's or a parent's) contribute nothing.
//
// Thread safety: plain values; an evaluator that is not being changed may
// be read from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "enterprise/error/enterprise_error.hpp"

namespace quorvel::enterprise::rbac {

enum class ConditionOperator : std::uint8_t { Equals, NotEquals, In, StartsWith };

struct PermissionCondition {
  std::string attribute;
  ConditionOperator op = ConditionOperator::Equals;
  core::Value value;
};

struct Permission {
  std::string resource;
  std::string action;
  // Absent and empty both mean unconditional.
  std::optional<std::vector<PermissionCondition>> conditions;

  // Resource and action "*".
  static Permission global_wildcard() { return Permission{"*", "*", std::nullopt}; }
  // Every action on `resource`.
  static Permission wildcard(std::string resource) { return Permission{std::move(resource), "*", std::nullopt}; }

  // The pattern test; conditions are not looked at.
  bool matches(std::string_view resource, std::string_view action) const noexcept;
  // Every condition holds against `attributes`, in order.
  bool conditions_hold(const core::ValueMap& attributes) const;
};

bool resource_matches(std::string_view pattern, std::string_view resource) noexcept;

// An ordered set of permissions keyed by (resource, action).
class PermissionSet {
 public:
  PermissionSet() = default;
  PermissionSet(std::initializer_list<Permission> permissions);

  // False, and the set unchanged, when the pair is held already.
  bool insert(Permission permission);
  const Permission* find(std::string_view resource, std::string_view action) const noexcept;

  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  std::vector<Permission>::const_iterator begin() const noexcept { return items_.begin(); }
  std::vector<Permission>::const_iterator end() const noexcept { return items_.end(); }

 private:
  std::vector<Permission> items_;  // sorted by (resource, action)
};

struct Role {
  std::string name;
  std::string description;
  PermissionSet permissions;
  std::vector<std::string> inherits;  // parent names, in order
};

struct User {
  std::string user_id;
  std::vector<std::string> roles;
  PermissionSet direct_permissions;
  core::ValueMap attributes;
};

struct Explanation {
  bool allowed = false;
  std::optional<Permission> matching_permission;  // only when allowed
  std::optional<std::string> role_source;         // absent for a direct permission
  std::vector<std::string> condition_failures;    // in search order
};

class RbacEvaluator {
 public:
  // Replaces a role registered under the same name.
  void add_role(Role role);
  const Role* find_role(std::string_view name) const noexcept;
  std::size_t size() const noexcept { return roles_.size(); }

  // Whether `user` may perform `action` on `resource`: a direct permission,
  // then the permissions of the user's roles and their ancestors gathered
  // breadth-first (each name once; of two roles holding the same pair the
  // first gathered counts), each with its conditions over the user's
  // attributes.
  bool check(const User& user, std::string_view resource, std::string_view action) const;
  // The same with `context` laid over the user's attributes: on an equal
  // name the context's value is the one conditions see.
  bool check(const User& user, std::string_view resource, std::string_view action,
             const core::ValueMap& context) const;

  // The same search with `context` laid over the user's attributes, noting
  // each matching permission whose conditions fail; role permissions are
  // tried role by role, without merging equal pairs of different roles.
  Explanation explain(const User& user, std::string_view resource, std::string_view action,
                      const core::ValueMap& context) const;

  // CircularRoleInheritance "cycle detected involving role '<name>'" for
  // the first cycle found (which one, when there are several, is not
  // defined); a diamond is no cycle.
  Result<void, EnterpriseError> validate_hierarchy() const;

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  bool check_against(const User& user, std::string_view resource, std::string_view action,
                     const core::ValueMap& attributes) const;

  std::unordered_map<std::string, Role, NameHash, std::equal_to<>> roles_;
};

// Roles in the order they were defined, with an evaluator built from them
// (a later role replacing an earlier one of the same name), shared.
struct RbacPolicy {
  std::vector<Role> roles;
  std::shared_ptr<const RbacEvaluator> evaluator;

  static RbacPolicy from_roles(std::vector<Role> roles);
  // "viewer" (read on "*"), "user" (write on "*", inherits "viewer"),
  // "admin" ("*" on "*").
  static RbacPolicy read_write_readonly();
  // "admin" alone.
  static RbacPolicy admin_all();
};

// "app_admin:<id>": every action on "app:<id>:*"; "app_operator:<id>":
// "invoke" and "list" on "app:<id>:agents"; each permission only while the
// attribute application_id equals the id. An id must be non-empty ASCII
// letters, digits, '-' and '_', else the message: "app_id must not be
// empty" or "app_id \"<id>\" contains invalid characters; only
// alphanumeric, dashes, and underscores are allowed".
Result<Role, std::string> app_admin_role(std::string_view app_id);
Result<Role, std::string> app_operator_role(std::string_view app_id);

}  // namespace quorvel::enterprise::rbac
