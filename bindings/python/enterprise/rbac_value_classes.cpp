// Permission, Role and User, and the two application-role functions.
#include <string>
#include <utility>

#include "convert/convert.hpp"
#include "enterprise/enterprise_args.hpp"
#include "enterprise/rbac_classes.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::enterprise_bindings {
namespace {

// ---------------------------------------------------------------------------
// Permission

constexpr frame::Param kPermissionNewParams[] = {{"resource"}, {"action"}};
// The trailing number equals the length of the parameter array, and the frame::Args in
// permission_new is sized to the same count, so adding a parameter means changing all three
// together.
constexpr frame::Signature kPermissionNewSig{"Permission.__new__()", kPermissionNewParams, 2};
// With no parameters the list is empty and the count is 0, which goes with the unsized
// frame::Args<> in permission_global_wildcard.
constexpr frame::Signature kGlobalWildcardSig{"Permission.global_wildcard()", {}, 0};
constexpr frame::Param kResourceParams[] = {{"resource"}};
constexpr frame::Signature kWildcardSig{"Permission.wildcard()", kResourceParams, 1};
constexpr frame::Param kMatchesParams[] = {{"resource"}, {"action"}};
constexpr frame::Signature kMatchesSig{"Permission.matches()", kMatchesParams, 2};

// Reads both texts, then builds the value inside an object of `type`, the class Python is
// constructing; the static factories below have no such type and go through create instead. The
// third member, the conditions, starts as std::nullopt, so a permission made through this
// constructor is unconditional.
PyObject* permission_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kPermissionNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view resource, action;
  // The || stops at the first argument that is not usable text, so a bad resource is reported
  // before a bad action. The views point into text owned by the arguments, hence the std::string
  // copies made for the stored value.
  if (!frame::arg_str(a[0], a.name(0), resource) || !frame::arg_str(a[1], a.name(1), action)) return nullptr;
  return PyPermission::create_in(type, rbac::Permission{std::string(resource), std::string(action), std::nullopt});
}

// The first parameter stays unnamed because a static method has no instance to read. The arguments
// are still parsed against the empty signature before the permission is made.
PyObject* permission_global_wildcard(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kGlobalWildcardSig, args, nargs, kwnames)) return nullptr;
  return PyPermission::create(rbac::Permission::global_wildcard());
}

// Takes the resource alone; the action part comes from rbac::Permission::wildcard, so the
// wildcard's spelling is not repeated here.
PyObject* permission_wildcard(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kWildcardSig, args, nargs, kwnames)) return nullptr;
  std::string_view resource;
  if (!frame::arg_str(a[0], a.name(0), resource)) return nullptr;
  return PyPermission::create(rbac::Permission::wildcard(std::string(resource)));
}

// Compares without copying: both views are used for this one call and the arguments outlive it. As
// an example of the rule in the method's doc text, a permission on "app:x:*" matches
// "app:x:agents" but not "app:x:", where nothing follows the colon.
PyObject* permission_matches(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPermission, 2> call;
  if (!call.begin(kMatchesSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view resource, action;
  if (!frame::arg_str(call[0], call.name(0), resource) || !frame::arg_str(call[1], call.name(1), action)) {
    return nullptr;
  }
  // A permission that does not match is an ordinary False; an exception comes only from the call
  // or its arguments.
  return frame::boolean(call.value().matches(resource, action));
}

// Shows resource and action but not the conditions, so two permissions that differ only in their
// conditions print the same text.
PyObject* permission_repr(PyObject* self) {
  return frame::read_shared<PyPermission>(self, [](const rbac::Permission& p) {
    return frame::str("Permission(" + quoted(p.resource) + ", " + quoted(p.action) + ")");
  });
}

// Each entry pairs a function with the same Signature object that the function parses with, so the
// two must be changed together. CPython walks the table to its end marker and keeps pointers into
// it, which is why it has static storage and why new rows go above the last one.
PyMethodDef kPermissionMethods[] = {
    frame::static_method<&permission_global_wildcard>(
        "global_wildcard", kGlobalWildcardSig, "Creates a global wildcard permission (all resources, all actions)."),
    frame::static_method<&permission_wildcard>("wildcard", kWildcardSig,
                                               "Creates a wildcard permission (all actions) for a resource."),
    frame::method<&permission_matches>(
        "matches", kMatchesSig,
        "Check if this permission matches a resource/action pair.\n\nA resource of \"*\" matches every resource; "
        "one ending in \":*\" matches itself and every resource that continues its prefix after the ':' with at "
        "least one more character; any other only the identical text. An action of \"*\" matches every action. "
        "Conditions are not looked at."),
    frame::end_of_methods(),
};

// A slot holds its function as void*, so the casts switch off type checking: the trampoline has to
// suit the slot it is listed under. The {0, nullptr} row ends the array.
PyType_Slot kPermissionSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&permission_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&permission_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// Role

constexpr frame::Param kNameParams[] = {{"name"}};
// Signature of the constructor, which takes the name alone; description, parents and permissions
// are added afterwards through methods that return new roles.
constexpr frame::Signature kRoleNewSig{"Role.__new__()", kNameParams, 1};
constexpr frame::Param kDescriptionParams[] = {{"description"}};
constexpr frame::Signature kRoleDescriptionSig{"Role.with_description()", kDescriptionParams, 1};
constexpr frame::Param kParentParams[] = {{"parent_role"}};
constexpr frame::Signature kRoleInheritsSig{"Role.inherits()", kParentParams, 1};
constexpr frame::Param kPermissionParams[] = {{"permission"}};
constexpr frame::Signature kRolePermissionSig{"Role.with_permission()", kPermissionParams, 1};

// Starts from a default rbac::Role and sets its name, leaving the other members at their defaults.
// The name is stored as given, and an empty str is not turned away here.
PyObject* role_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kRoleNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(a[0], a.name(0), name)) return nullptr;
  rbac::Role role;
  role.name = std::string(name);
  return PyRole::create_in(type, std::move(role));
}

// Shows the pattern of the Role and User methods that return a changed value: parse the argument
// first, copy the stored value, change the copy and wrap it in a new object. Other Python
// references to `self` therefore keep seeing the old value, and a bad argument fails before
// anything is copied.
PyObject* role_with_description(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRole, 1> call;
  if (!call.begin(kRoleDescriptionSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view description;
  if (!frame::arg_str(call[0], call.name(0), description)) return nullptr;
  // This copies the whole role, permissions and parents included, so a long chain of calls on a
  // large role pays for that copy at each step.
  rbac::Role copy = call.value();
  copy.description = std::string(description);
  return PyRole::create(std::move(copy));
}

// Appends the parent's name as text; no Role object is linked, so the parent may be created later
// or not at all. Role("a").inherits("b").inherits("b") ends with two entries, and its repr says
// inherits=2.
PyObject* role_inherits(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRole, 1> call;
  if (!call.begin(kRoleInheritsSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view parent;
  if (!frame::arg_str(call[0], call.name(0), parent)) return nullptr;
  rbac::Role copy = call.value();
  copy.inherits.emplace_back(parent);
  return PyRole::create(std::move(copy));
}

PyObject* role_with_permission(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRole, 1> call;
  if (!call.begin(kRolePermissionSig, self, args, nargs, kwnames)) return nullptr;
  // Declared before the pointer taken from extract, because the borrow has to last as long as
  // `permission` is read. It ends when the function returns.
  frame::SharedBorrow held;
  // A null result means the argument was not accepted as a Permission and the Python error is set,
  // so the role has not been copied yet.
  const auto* permission = PyPermission::extract(call[0], call.name(0), held);
  if (permission == nullptr) return nullptr;
  rbac::Role copy = call.value();
  // Stores a copy, so the new role does not depend on the argument object staying alive. Adding
  // ("docs", "read") to a role that has this pair leaves the count at 1 and still returns a new
  // Role.
  copy.permissions.insert(permission->value);
  return PyRole::create(std::move(copy));
}

// A getter receives no arguments, so it reads the value through read_shared and needs no
// MethodCall.
PyObject* role_name(PyObject* self) {
  return frame::read_shared<PyRole>(self, [](const rbac::Role& r) { return frame::str(r.name); });
}

// Prints sizes instead of contents, which keeps the text short for large roles. The permissions
// counted are the role's own: a role with two of them and one parent shows permissions=2,
// inherits=1, whatever the parent grants.
PyObject* role_repr(PyObject* self) {
  return frame::read_shared<PyRole>(self, [](const rbac::Role& r) {
    return frame::str("Role(" + quoted(r.name) + ", permissions=" + std::to_string(r.permissions.size()) +
                      ", inherits=" + std::to_string(r.inherits.size()) + ")");
  });
}

PyMethodDef kRoleMethods[] = {
    frame::method<&role_with_description>(
        "with_description", kRoleDescriptionSig,
        "Set a description for this role.\n\nReturns a new Role; this one keeps its old description."),
    frame::method<&role_inherits>(
        "inherits", kRoleInheritsSig,
        "Set this role to inherit from another role.\n\nReturns a new Role with `parent_role` appended to its "
        "parents (earlier parents stay, a repeated name is listed again). The name is not looked up: an evaluator "
        "skips a parent it does not know."),
    frame::method<&role_with_permission>(
        "with_permission", kRolePermissionSig,
        "Add a permission to this role.\n\nReturns a new Role holding a copy of `permission`. A role holds one "
        "permission per resource and action: when it has that pair already, the earlier permission (with its "
        "conditions) stays and the new one is dropped."),
    frame::end_of_methods(),
};

// The name is the one member readable as an attribute, and it has a getter without a setter, in
// keeping with roles being values.
PyGetSetDef kRoleGetSets[] = {
    frame::getter<&role_name>("name", "The role's name, under which evaluators register it."),
    frame::end_of_getsets(),
};

PyType_Slot kRoleSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&role_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&role_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// User

constexpr frame::Param kUserIdParams[] = {{"user_id"}};
// Has the same shape as the Role constructor but its own parameter array, so the keyword here is
// `user_id`, not `name`.
constexpr frame::Signature kUserNewSig{"User.__new__()", kUserIdParams, 1};
constexpr frame::Param kRoleNameParams[] = {{"role_name"}};
constexpr frame::Signature kUserRoleSig{"User.with_role()", kRoleNameParams, 1};
constexpr frame::Param kAttributeParams[] = {{"key"}, {"value"}};
constexpr frame::Signature kUserAttributeSig{"User.with_attribute()", kAttributeParams, 2};
// Reuses the parameter array of Role.with_permission, so renaming that parameter changes the
// keyword of both methods.
constexpr frame::Signature kUserPermissionSig{"User.with_direct_permission()", kPermissionParams, 1};

// Sets the identifier and leaves roles, attributes and direct permissions at their defaults.
PyObject* user_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kUserNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view id;
  if (!frame::arg_str(a[0], a.name(0), id)) return nullptr;
  rbac::User user;
  user.user_id = std::string(id);
  return PyUser::create_in(type, std::move(user));
}

// Records a role by name only. The user holds no Role object, so what the name grants depends on
// the evaluator that later reads it.
PyObject* user_with_role(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyUser, 1> call;
  if (!call.begin(kUserRoleSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view role;
  if (!frame::arg_str(call[0], call.name(0), role)) return nullptr;
  rbac::User copy = call.value();
  // Appends without looking for an equal name, so assigning "admin" twice gives roles=2 in the
  // repr.
  copy.roles.emplace_back(role);
  return PyUser::create(std::move(copy));
}

// Converts the value to its engine form before the user is copied, so a value without such a form
// fails early and `self` is untouched.
PyObject* user_with_attribute(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyUser, 2> call;
  if (!call.begin(kUserAttributeSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view key;
  if (!frame::arg_str(call[0], call.name(0), key)) return nullptr;
  // Filled by py_to_value and then moved into the copy, so the converted data, which may be a
  // large list or dict, is not duplicated on the way.
  core::Value value;
  // The conversion's own error, as every engine-value argument raises it.
  if (!py_to_value(call[1], value)) return nullptr;
  rbac::User copy = call.value();
  // On an equal key the new value replaces the old one. This is the reverse of the insert on
  // direct_permissions below, which keeps the earlier entry.
  copy.attributes.insert(key, std::move(value));
  return PyUser::create(std::move(copy));
}

// Works like role_with_permission, including the borrow on the argument, but adds to the user
// itself, so the permission needs no role to carry it.
PyObject* user_with_direct_permission(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyUser, 1> call;
  if (!call.begin(kUserPermissionSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow held;
  const auto* permission = PyPermission::extract(call[0], call.name(0), held);
  if (permission == nullptr) return nullptr;
  rbac::User copy = call.value();
  // Copies the permission together with its conditions. If the pair of resource and action is
  // there already, this changes nothing, and new conditions for that pair are not merged in.
  copy.direct_permissions.insert(permission->value);
  return PyUser::create(std::move(copy));
}

PyObject* user_id(PyObject* self) {
  return frame::read_shared<PyUser>(self, [](const rbac::User& u) { return frame::str(u.user_id); });
}

// The role count includes repeated names. Attributes and direct permissions are left out, so their
// absence from the text does not mean that the user has none.
PyObject* user_repr(PyObject* self) {
  return frame::read_shared<PyUser>(self, [](const rbac::User& u) {
    return frame::str("User(" + quoted(u.user_id) + ", roles=" + std::to_string(u.roles.size()) + ")");
  });
}

PyMethodDef kUserMethods[] = {
    frame::method<&user_with_role>(
        "with_role", kUserRoleSig,
        "Assign a role to this user.\n\nReturns a new User with `role_name` appended (a repeated name is listed "
        "again). A role name no evaluator knows grants nothing and raises nothing."),
    frame::method<&user_with_attribute>(
        "with_attribute", kUserAttributeSig,
        "Set an attribute on this user.\n\nReturns a new User whose attribute `key` is `value` (None, bool, int, "
        "float, str, bytes, list, dict with str keys, dates, times, UUIDs), replacing an earlier value. Permission "
        "conditions read these attributes; a check's context wins over them on an equal name.\n\nRaises:\n    "
        "TypeError: `value` has no engine-value form."),
    frame::method<&user_with_direct_permission>(
        "with_direct_permission", kUserPermissionSig,
        "Add a direct permission to this user.\n\nReturns a new User holding a copy of `permission`, with the rule "
        "of Role.with_permission: the earlier permission of an equal resource and action stays."),
    frame::end_of_methods(),
};

PyGetSetDef kUserGetSets[] = {
    frame::getter<&user_id>("user_id", "The user's identifier."),
    frame::end_of_getsets(),
};

PyType_Slot kUserSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&user_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&user_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// The application roles

constexpr frame::Param kAppIdParams[] = {{"app_id"}};
// Both functions take the same single parameter but need separate signatures, since each signature
// carries the function's name.
constexpr frame::Signature kAppAdminSig{"app_admin_role()", kAppIdParams, 1};
constexpr frame::Signature kAppOperatorSig{"app_operator_role()", kAppIdParams, 1};

// One body serves both application-role functions. The signature and the function that makes the
// role are template arguments, so each instantiation is a plain function whose address
// frame::function can take at compile time. Passing a Signature by reference this way works
// because the constants have static storage.
template <const frame::Signature& Sig, Result<rbac::Role, std::string> (*Make)(std::string_view)>
PyObject* app_role(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  std::string_view app_id;
  if (!frame::arg_str(a[0], a.name(0), app_id)) return nullptr;
  // Make both checks the id and builds the role, so this wrapper has no character rules of its
  // own. An empty id, for example, comes back as an error and is raised as a ValueError starting
  // with "invalid app_id: ".
  auto role = Make(app_id);
  if (!role) {
    frame::raise(PyExc_ValueError, "invalid app_id: " + role.error());
    return nullptr;
  }
  return PyRole::create(std::move(*role));
}

// A namespace-scope object, not a temporary, because a Python function object keeps a pointer to
// its PyMethodDef for as long as it lives.
PyMethodDef kAppAdminDef = frame::function<&app_role<kAppAdminSig, &rbac::app_admin_role>>(
    "app_admin_role", kAppAdminSig,
    "Create an application admin role with full access to the specified application.\n\nThe role "
    "\"app_admin:<app_id>\" grants every action on \"app:<app_id>:*\" while the check's attribute "
    "\"application_id\" equals `app_id` (RbacEvaluator.check_app_permission supplies it).\n\nRaises:\n    "
    "ValueError: `app_id` is empty or holds a character other than an ASCII letter, a digit, '-' or '_'.");

PyMethodDef kAppOperatorDef = frame::function<&app_role<kAppOperatorSig, &rbac::app_operator_role>>(
    "app_operator_role", kAppOperatorSig,
    "Create an application operator role with invoke and list access.\n\nThe role \"app_operator:<app_id>\" "
    "grants \"invoke\" and \"list\" on \"app:<app_id>:agents\" while the check's attribute \"application_id\" "
    "equals `app_id`.\n\nRaises:\n    ValueError: `app_id` is empty or holds a character other than an ASCII "
    "letter, a digit, '-' or '_'.");

}  // namespace

// These two stand outside the unnamed namespace because the table in register.cpp takes their
// addresses; their form, bool from a module, is the one that table expects.
bool add_app_admin_role(PyObject* module) { return frame::add_function(module, &kAppAdminDef); }
bool add_app_operator_role(PyObject* module) { return frame::add_function(module, &kAppOperatorDef); }

// The nullptr stands where Role and User pass their getter tables: a Permission has no attributes,
// and Python sees its resource and action through the repr.
frame::ClassSpec PermissionClass::spec() {
  return {"builtins.Permission",
          frame::class_doc("Permission", kPermissionNewSig,
                           "A resource/action permission, with wildcard forms.\n\nExample:\n    "
                           "Permission(\"docs\", \"read\"); Permission.wildcard(\"app:x:*\"); "
                           "Permission.global_wildcard()"),
          kPermissionMethods, nullptr, kPermissionSlots};
}

// Hands the static tables above to the frame. The signature used for the class doc is the one
// role_new parses with, so both describe the same constructor.
frame::ClassSpec RoleClass::spec() {
  return {"builtins.Role",
          frame::class_doc("Role", kRoleNewSig,
                           "A named role with permissions and optional inheritance.\n\nA value: every method "
                           "returns a new Role and leaves this one as it was."),
          kRoleMethods, kRoleGetSets, kRoleSlots};
}

// Same layout as the Role spec: name, doc, methods, getters, slots. The order matters, since the
// fields are filled by position.
frame::ClassSpec UserClass::spec() {
  return {"builtins.User",
          frame::class_doc("User", kUserNewSig,
                           "A user with assigned roles, direct permissions and attributes.\n\nA value: every "
                           "method returns a new User and leaves this one as it was."),
          kUserMethods, kUserGetSets, kUserSlots};
}

}  // namespace quorvel::python::enterprise_bindings
