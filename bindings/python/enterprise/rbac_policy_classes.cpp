// RbacPolicy and its two single-use builders.
//
// A builder step converts its arguments before it takes the state, so a
// wrong argument leaves the builder open and unchanged; the step then moves
// the whole state into the object it returns.
#include <string>
#include <utility>

#include "enterprise/rbac_classes.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::enterprise_bindings {
namespace {

// One text for role(), add_role() and build(), so a used-up builder answers alike whichever of
// them is called.
constexpr const char* kPolicyBuilderConsumed = "RbacPolicyBuilder already consumed";
constexpr const char* kRoleBuilderConsumed = "RoleBuilder already consumed";

// The state of a builder slot, taken out; nullopt (RuntimeError set) when
// consumed.
template <class T>
std::optional<T> take_state(std::optional<T>& slot, const char* consumed) {
  // An empty slot means an earlier step has already taken the state. The slot is then left as it
  // is, and the caller returns nullptr on the nullopt.
  if (!slot) {
    frame::raise(PyExc_RuntimeError, consumed);
    return std::nullopt;
  }
  std::optional<T> out = std::move(slot);
  // Needed after the move: a moved-from optional still counts as holding a value. Without the
  // reset, a second build() would pass the test above and work on what the move left behind.
  slot.reset();
  return out;
}

const char* builder_state(bool active) { return active ? "active" : "consumed"; }

// ---------------------------------------------------------------------------
// RbacPolicy

constexpr frame::Signature kBuilderSig{"RbacPolicy.builder()", {}, 0};
// This signature and the next are template arguments of policy_preset, which takes them by
// reference, so they must stay constants with static storage and cannot become locals.
constexpr frame::Signature kReadWriteSig{"RbacPolicy.read_write_readonly()", {}, 0};
constexpr frame::Signature kAdminAllSig{"RbacPolicy.admin_all()", {}, 0};
constexpr frame::Signature kEvaluatorSig{"RbacPolicy.evaluator()", {}, 0};

PyObject* policy_builder(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kBuilderSig, args, nargs, kwnames)) return nullptr;
  // An empty vector and not an empty optional: the first is an open builder with no roles yet, the
  // second a consumed one.
  return PyRbacPolicyBuilder::create(std::vector<rbac::Role>{});
}

// One body for both presets. The method table takes a bare function that cannot carry data, so the
// signature and the factory are fixed at compile time. The factory runs on each call, and each
// call wraps its own result.
template <const frame::Signature& Sig, rbac::RbacPolicy (*Preset)()>
PyObject* policy_preset(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  return PyRbacPolicy::create(Preset());
}

PyObject* policy_evaluator(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRbacPolicy> call;
  if (!call.begin(kEvaluatorSig, self, args, nargs, kwnames)) return nullptr;
  // A fresh registry each time: roles added to one evaluator reach neither
  // the policy nor another evaluator.
  rbac::RbacEvaluator evaluator;
  // Roles are bound as const, so each is copied into the new registry and the policy keeps its
  // list. The order of the list is kept, since it decides which of two roles with one name stays.
  for (const rbac::Role& role : call.value().roles) evaluator.add_role(role);
  return new_rbac_evaluator(std::move(evaluator));
}

PyObject* policy_repr(PyObject* self) {
  return frame::read_shared<PyRbacPolicy>(self, [](const rbac::RbacPolicy& p) {
    // Counts what the policy's evaluator holds, not the entries of `roles`; the two can differ
    // when a name was added twice.
    return frame::str("RbacPolicy(roles=" + std::to_string(p.evaluator->size()) + ")");
  });
}

// The static entries need no RbacPolicy to be called on, as their handlers ignore the first
// argument; evaluator() reads its policy and so is an ordinary method.
PyMethodDef kPolicyMethods[] = {
    frame::static_method<&policy_builder>("builder", kBuilderSig, "Creates a new RbacPolicyBuilder."),
    frame::static_method<&policy_preset<kReadWriteSig, &rbac::RbacPolicy::read_write_readonly>>(
        "read_write_readonly", kReadWriteSig,
        "Preset: three-tier hierarchy (admin, user, viewer).\n\n\"viewer\" may read every resource; \"user\" may "
        "write and inherits \"viewer\"; \"admin\" may do everything."),
    frame::static_method<&policy_preset<kAdminAllSig, &rbac::RbacPolicy::admin_all>>(
        "admin_all", kAdminAllSig, "Preset: single \"admin\" role with global wildcard permission."),
    frame::method<&policy_evaluator>(
        "evaluator", kEvaluatorSig,
        "Returns an RbacEvaluator from this policy.\n\nEach call builds a new evaluator from copies of the policy's "
        "roles (a later role of the same name replacing an earlier one); roles added to it change neither the "
        "policy nor other evaluators."),
    frame::end_of_methods(),
};

// There is no Py_tp_new entry, unlike in the slots of RbacEvaluator; instances come from
// PyRbacPolicy::create in the presets and in build().
PyType_Slot kPolicySlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&policy_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// RbacPolicyBuilder

constexpr frame::Param kNameParams[] = {{"name"}};
constexpr frame::Signature kRoleSig{"RbacPolicyBuilder.role()", kNameParams, 1};
constexpr frame::Param kRoleParams[] = {{"role"}};
constexpr frame::Signature kAddRoleSig{"RbacPolicyBuilder.add_role()", kRoleParams, 1};
constexpr frame::Signature kBuildSig{"RbacPolicyBuilder.build()", {}, 0};

PyObject* builder_role(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Although role() returns a new object, it also empties this one, so it needs the call type for
  // changes.
  frame::MutatingCall<PyRbacPolicyBuilder, 1> call;
  if (!call.begin(kRoleSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  auto roles = take_state(call.value(), kPolicyBuilderConsumed);
  if (!roles) return nullptr;
  RoleDraft draft;
  // The roles travel inside the draft because nothing links the RoleBuilder back to this builder;
  // done() makes the next builder from them.
  draft.carried = std::move(*roles);
  // Copied, because `name` is a view of the argument's text and the draft outlives this call.
  draft.name = std::string(name);
  return PyRoleBuilder::create(std::move(draft));
}

PyObject* builder_add_role(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyRbacPolicyBuilder, 1> call;
  if (!call.begin(kAddRoleSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow held;
  const auto* role = PyRole::extract(call[0], call.name(0), held);
  if (role == nullptr) return nullptr;
  // take_state is not used here, since the list has to stay in the slot. The test comes after the
  // argument is read, so a wrong type passed to a consumed builder raises the argument's error and
  // not this one.
  if (!call.value()) {
    frame::raise(PyExc_RuntimeError, kPolicyBuilderConsumed);
    return nullptr;
  }
  // Repeated names are appended like others, and the list order is the order in which evaluator()
  // later registers the roles.
  call.value()->push_back(role->value);
  // Returns None and not the builder, so this call cannot be chained: builder.add_role(r).build()
  // fails, and build() has to be called on the builder itself.
  return frame::none();
}

PyObject* builder_build(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyRbacPolicyBuilder> call;
  if (!call.begin(kBuildSig, self, args, nargs, kwnames)) return nullptr;
  // The slot is emptied before the policy is made, so one builder yields at most one policy.
  auto roles = take_state(call.value(), kPolicyBuilderConsumed);
  if (!roles) return nullptr;
  // The list is passed on without a test for emptiness: build() directly after builder() hands
  // from_roles an empty vector.
  return PyRbacPolicy::create(rbac::RbacPolicy::from_roles(std::move(*roles)));
}

PyObject* builder_repr(PyObject* self) {
  return frame::read_shared<PyRbacPolicyBuilder>(self, [](const auto& slot) {
    // Looks only at whether the slot is filled, so printing consumes nothing and works on a
    // consumed builder too.
    return frame::str(std::string("RbacPolicyBuilder(") + builder_state(slot.has_value()) + ")");
  });
}

PyMethodDef kBuilderMethods[] = {
    frame::method<&builder_role>(
        "role", kRoleSig,
        "Start building a new role.\n\nReturns a RoleBuilder that carries this builder's roles; this builder is "
        "consumed, and `done()` on the role builder gives the next one."),
    frame::method<&builder_add_role>(
        "add_role", kAddRoleSig,
        "Add a pre-built Role to the policy.\n\nAppends a copy of `role`; the builder stays usable. Roles are not "
        "checked: unknown parents, cycles and repeated names are accepted (a later role of a name replaces an "
        "earlier one when an evaluator registers them)."),
    frame::method<&builder_build>("build", kBuildSig,
                                  "Build the RbacPolicy from accumulated roles.\n\nThe builder is consumed."),
    frame::end_of_methods(),
};

// Without a Py_tp_new entry here, builders are made by RbacPolicy.builder() at the start of a
// chain and by done() after each role.
PyType_Slot kBuilderSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&builder_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// RoleBuilder

constexpr frame::Param kDescParams[] = {{"desc"}};
// As in the signatures above, the count at the end must match the size of the MutatingCall in the
// handler: 1 here, 2 for permission(), 0 for global_wildcard() and done().
constexpr frame::Signature kDescriptionSig{"RoleBuilder.description()", kDescParams, 1};
constexpr frame::Param kPermissionParams[] = {{"resource"}, {"action"}};
constexpr frame::Signature kPermissionSig{"RoleBuilder.permission()", kPermissionParams, 2};
constexpr frame::Param kResourceParams[] = {{"resource"}};
constexpr frame::Signature kWildcardSig{"RoleBuilder.wildcard_permission()", kResourceParams, 1};
constexpr frame::Signature kGlobalWildcardSig{"RoleBuilder.global_wildcard()", {}, 0};
constexpr frame::Param kRoleNameParams[] = {{"role_name"}};
constexpr frame::Signature kInheritsSig{"RoleBuilder.inherits()", kRoleNameParams, 1};
constexpr frame::Signature kDoneSig{"RoleBuilder.done()", {}, 0};

// The step common to every RoleBuilder method but done(): the draft moved
// out, changed by `change`, and handed to a new RoleBuilder.
template <class Change>
PyObject* next_role_builder(std::optional<RoleDraft>& slot, Change change) {
  // Empties the receiver, so a variable still naming the old RoleBuilder raises on its next step.
  // In r.permission("users", "read") followed by r.done(), the second call fails; done() belongs
  // on the returned object.
  auto draft = take_state(slot, kRoleBuilderConsumed);
  if (!draft) return nullptr;
  // Runs before this function returns, while the handler's arguments are alive. That is why the
  // lambdas below may capture string views by reference, but must copy the text they store.
  change(*draft);
  return PyRoleBuilder::create(std::move(*draft));
}

PyObject* role_builder_description(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyRoleBuilder, 1> call;
  if (!call.begin(kDescriptionSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view desc;
  if (!frame::arg_str(call[0], call.name(0), desc)) return nullptr;
  // Assigns, so the last call counts: description("a").description("b") leaves "b".
  return next_role_builder(call.value(), [&](RoleDraft& d) { d.description = std::string(desc); });
}

PyObject* role_builder_permission(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyRoleBuilder, 2> call;
  if (!call.begin(kPermissionSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view resource, action;
  // The || stops at the first failure, so with two bad arguments the error concerns `resource`.
  if (!frame::arg_str(call[0], call.name(0), resource) || !frame::arg_str(call[1], call.name(1), action)) {
    return nullptr;
  }
  return next_role_builder(call.value(), [&](RoleDraft& d) {
    // The nullopt leaves the permission without conditions. Pairs are collected in call order,
    // repeats included, and are reduced when done() inserts them into the role.
    d.permissions.push_back(rbac::Permission{std::string(resource), std::string(action), std::nullopt});
  });
}

PyObject* role_builder_wildcard(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyRoleBuilder, 1> call;
  if (!call.begin(kWildcardSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view resource;
  if (!frame::arg_str(call[0], call.name(0), resource)) return nullptr;
  // The factory of Permission builds the value, so how a wildcard is written is not repeated here.
  // The entry joins the same list as the plain permissions and adds to them without replacing any.
  return next_role_builder(
      call.value(), [&](RoleDraft& d) { d.permissions.push_back(rbac::Permission::wildcard(std::string(resource))); });
}

PyObject* role_builder_global_wildcard(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyRoleBuilder> call;
  if (!call.begin(kGlobalWildcardSig, self, args, nargs, kwnames)) return nullptr;
  // There is no argument to carry, so the lambda captures nothing; the consumed test and the move
  // are the same as in the other steps.
  return next_role_builder(call.value(),
                           [](RoleDraft& d) { d.permissions.push_back(rbac::Permission::global_wildcard()); });
}

PyObject* role_builder_inherits(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyRoleBuilder, 1> call;
  if (!call.begin(kInheritsSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view parent;
  if (!frame::arg_str(call[0], call.name(0), parent)) return nullptr;
  // Adds a parent with each call: inherits("a").inherits("b") leaves both, in that order. The name
  // is not looked up, so it may belong to a role that is defined later in the chain or not at all.
  return next_role_builder(call.value(), [&](RoleDraft& d) { d.parents.emplace_back(parent); });
}

PyObject* role_builder_done(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyRoleBuilder> call;
  if (!call.begin(kDoneSig, self, args, nargs, kwnames)) return nullptr;
  // Does not go through next_role_builder, because the result is a policy builder and the draft is
  // taken apart instead of handed on.
  auto draft = take_state(call.value(), kRoleBuilderConsumed);
  if (!draft) return nullptr;
  rbac::Role role;
  role.name = std::move(draft->name);
  // A role that was never described gets an empty text, the same as after description("").
  role.description = std::move(draft->description).value_or(std::string());
  // A repeated pair keeps its first entry (builder permissions carry no
  // conditions, so only duplicates go).
  for (rbac::Permission& p : draft->permissions) role.permissions.insert(std::move(p));
  role.inherits = std::move(draft->parents);
  // The finished role goes to the end: a builder holding [viewer] that ran role("user") gives
  // [viewer, user] after done().
  draft->carried.push_back(std::move(role));
  // This is a new object, not the builder role() was called on, which stays consumed. With b =
  // RbacPolicy.builder(), b.role("x").done().build() works, while a later b.build() raises.
  return PyRbacPolicyBuilder::create(std::move(draft->carried));
}

PyObject* role_builder_repr(PyObject* self) {
  return frame::read_shared<PyRoleBuilder>(self, [](const auto& slot) {
    // Shows only the state, not the name or permissions collected so far; like the policy
    // builder's repr it works on a consumed object.
    return frame::str(std::string("RoleBuilder(") + builder_state(slot.has_value()) + ")");
  });
}

// All entries but "done" end in next_role_builder and return a RoleBuilder, so they can be chained
// in any order, and "done" is the way back to a policy builder.
PyMethodDef kRoleBuilderMethods[] = {
    frame::method<&role_builder_description>("description", kDescriptionSig, "Set a description for this role."),
    frame::method<&role_builder_permission>("permission", kPermissionSig, "Add a permission to this role."),
    frame::method<&role_builder_wildcard>("wildcard_permission", kWildcardSig,
                                          "Add a wildcard permission for a resource."),
    frame::method<&role_builder_global_wildcard>("global_wildcard", kGlobalWildcardSig,
                                                 "Add a global wildcard permission."),
    frame::method<&role_builder_inherits>("inherits", kInheritsSig, "Set a role that this role inherits from."),
    frame::method<&role_builder_done>(
        "done", kDoneSig,
        "Finish this role and return to the parent policy builder.\n\nA permission repeated by resource and "
        "action is kept once."),
    frame::end_of_methods(),
};

// No Py_tp_new entry here either: a RoleBuilder starts from role(), which supplies the name and
// the carried roles that done() relies on.
PyType_Slot kRoleBuilderSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&role_builder_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec RbacPolicyClass::spec() {
  // The documentation is a plain text here, where RbacEvaluator builds its own from a constructor
  // signature, because this class has no constructor to describe.
  return {"builtins.RbacPolicy",
          "RBAC policy bundle wrapping an evaluator.\n\nMade by `RbacPolicy.builder()` or by the presets "
          "`read_write_readonly()` and `admin_all()`; it has no constructor.",
          kPolicyMethods, nullptr, kPolicySlots};
}

frame::ClassSpec RbacPolicyBuilderClass::spec() {
  return {"builtins.RbacPolicyBuilder",
          "Fluent RBAC policy builder.\n\nSingle use: `role()` and `build()` consume it, so chain each call on the "
          "object the previous one returned:\n\n    RbacPolicy.builder().role(\"admin\").global_wildcard().done()"
          ".build()\n\nA consumed builder raises RuntimeError.",
          kBuilderMethods, nullptr, kBuilderSlots};
}

frame::ClassSpec RoleBuilderClass::spec() {
  return {"builtins.RoleBuilder",
          "Nested role builder within a RbacPolicyBuilder.\n\nEvery method returns the next RoleBuilder and "
          "consumes this one; `done()` returns to the parent policy builder.",
          kRoleBuilderMethods, nullptr, kRoleBuilderSlots};
}

}  // namespace quorvel::python::enterprise_bindings
