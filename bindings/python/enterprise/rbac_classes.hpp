// The role-based access classes of the enterprise area:
//
//   Permission         resource/action pattern (wildcard, global_wildcard,
//                      matches); conditions only from the application roles
//   Role, User         values: every with_* / inherits call returns a new
//                      object and leaves the receiver as it was
//   RbacPolicy         roles with the evaluator built from them (builder,
//                      read_write_readonly, admin_all, evaluator)
//   RbacPolicyBuilder  single-use builders: each step hands the whole state
//   RoleBuilder        to the object it returns and leaves itself consumed
//                      (RbacPolicyBuilder.add_role alone changes in place)
//   RbacEvaluator      the role registry that answers checks (check,
//                      check_with_context, check_app_permission, explain,
//                      evaluate_combined, add_role, validate_hierarchy)
//   app_admin_role, app_operator_role   the application roles
//
// Checks walk the role hierarchy with work lists (enterprise/rbac), never
// the machine stack, so any depth of inheritance and any cycle answers.
// Every value is copied in and out: a Role handed to an evaluator or a
// builder is cloned, later changes to the Python object do not reach it.
//
// Needs the interpreter lock, which no call gives up; false/nullptr means
// a Python exception is set.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include "enterprise/rbac/rbac.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::enterprise_bindings {

namespace rbac = quorvel::enterprise::rbac;

struct PermissionClass {
  using Value = rbac::Permission;
  static constexpr const char* kName = "Permission";
  static frame::ClassSpec spec();
};
using PyPermission = frame::Class<PermissionClass>;

struct RoleClass {
  using Value = rbac::Role;
  static constexpr const char* kName = "Role";
  static frame::ClassSpec spec();
};
using PyRole = frame::Class<RoleClass>;

struct UserClass {
  using Value = rbac::User;
  static constexpr const char* kName = "User";
  static frame::ClassSpec spec();
};
using PyUser = frame::Class<UserClass>;

// Empty only if an update did not complete; every member then raises
// "RbacEvaluator is in an invalid state".
struct RbacEvaluatorClass {
  using Value = std::optional<rbac::RbacEvaluator>;
  static constexpr const char* kName = "RbacEvaluator";
  static frame::ClassSpec spec();
};
using PyRbacEvaluator = frame::Class<RbacEvaluatorClass>;

struct RbacPolicyClass {
  using Value = rbac::RbacPolicy;
  static constexpr const char* kName = "RbacPolicy";
  static frame::ClassSpec spec();
};
using PyRbacPolicy = frame::Class<RbacPolicyClass>;

// The finished roles, in the order added; empty once consumed.
struct RbacPolicyBuilderClass {
  using Value = std::optional<std::vector<rbac::Role>>;
  static constexpr const char* kName = "RbacPolicyBuilder";
  static frame::ClassSpec spec();
};
using PyRbacPolicyBuilder = frame::Class<RbacPolicyBuilderClass>;

// The role being defined and the parent builder's roles it carries.
struct RoleDraft {
  std::vector<rbac::Role> carried;
  std::string name;
  std::optional<std::string> description;
  std::vector<rbac::Permission> permissions;  // duplicates kept until done()
  std::vector<std::string> parents;
};
struct RoleBuilderClass {
  using Value = std::optional<RoleDraft>;
  static constexpr const char* kName = "RoleBuilder";
  static frame::ClassSpec spec();
};
using PyRoleBuilder = frame::Class<RoleBuilderClass>;

// A new RbacEvaluator holding `evaluator`.
PyObject* new_rbac_evaluator(rbac::RbacEvaluator evaluator);

// The module functions, for the area's registration table.
bool add_app_admin_role(PyObject* module);
bool add_app_operator_role(PyObject* module);

}  // namespace quorvel::python::enterprise_bindings
