// RbacEvaluator: the role registry and its checks, and the combined
// role-then-attribute decision.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "convert/convert.hpp"
#include "convert/sequence_args.hpp"
#include "enterprise/abac_classes.hpp"
#include "enterprise/enterprise_args.hpp"
#include "enterprise/rbac_classes.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::enterprise_bindings {
namespace {

// The registry; nullptr with RuntimeError set when the slot is empty.
const rbac::RbacEvaluator* rbac_state(const PyRbacEvaluator::Obj& evaluator) {
  // Callers ask for the registry after converting their arguments, so a wrong argument is reported
  // before an empty slot. The pointer leads into the Python object's own slot and holds only while
  // the caller's borrow of that object lasts.
  if (!evaluator.value) {
    frame::raise(PyExc_RuntimeError, "RbacEvaluator is in an invalid state");
    return nullptr;
  }
  return &*evaluator.value;
}

// The user, resource and action every check takes first.
struct CheckArgs {
  // Held as long as the CheckArgs lives, because `user` points into the borrowed Python object and
  // not at a copy. A CheckArgs must therefore stay in scope until the check has returned.
  frame::SharedBorrow user_borrow;
  // Stays null until read_user succeeds; the methods dereference it only after a read that
  // returned true.
  const rbac::User* user = nullptr;
  // Views own no text, so neither may be kept beyond the call whose arguments they were read from.
  std::string_view resource;
  std::string_view action;

  // Separate from read() because check_app_permission has `app_id` between the user and the
  // resource and must read its arguments in that order.
  bool read_user(PyObject* arg, const char* param) {
    const auto* obj = PyUser::extract(arg, param, user_borrow);
    if (obj != nullptr) user = &obj->value;
    return obj != nullptr;
  }
  bool read(PyObject* user_arg, const char* user_param, PyObject* resource_arg, const char* resource_param,
            PyObject* action_arg, const char* action_param) {
    // The && chain converts from left to right and stops at the first failure, so the exception
    // left set is that of the first bad argument.
    return read_user(user_arg, user_param) && frame::arg_str(resource_arg, resource_param, resource) &&
           frame::arg_str(action_arg, action_param, action);
  }
};

// Whole microseconds since `start`, with the fraction cut off: 1999 ns gives 1, and 999 ns gives
// 0.
std::uint64_t micros_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The result is unsigned, so a negative count must not reach the cast: -1 would turn into
  // 18446744073709551615.
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

// The false marks `roles` as optional, which is why evaluator_new asks frame::given before it
// reads the value.
constexpr frame::Param kNewParams[] = {{"roles", false}};
// The last number of a signature is its parameter count. It has to agree with the table before it
// and with the size given to the frame::Args, MethodCall or MutatingCall that parses it.
constexpr frame::Signature kNewSig{"RbacEvaluator.__new__()", kNewParams, 1};
constexpr frame::Param kAddRoleParams[] = {{"role"}};
constexpr frame::Signature kAddRoleSig{"RbacEvaluator.add_role()", kAddRoleParams, 1};
// Shared by check() and explain(). The position in the table is the index used with call[i] and
// call.name(i), so reordering the entries means changing the handlers too.
constexpr frame::Param kCheckParams[] = {{"user"}, {"resource"}, {"action"}};
constexpr frame::Signature kCheckSig{"RbacEvaluator.check()", kCheckParams, 3};
constexpr frame::Param kContextParams[] = {{"user"}, {"resource"}, {"action"}, {"context"}};
constexpr frame::Signature kCheckContextSig{"RbacEvaluator.check_with_context()", kContextParams, 4};
constexpr frame::Param kAppParams[] = {{"user"}, {"app_id"}, {"resource"}, {"action"}};
constexpr frame::Signature kCheckAppSig{"RbacEvaluator.check_app_permission()", kAppParams, 4};
constexpr frame::Signature kExplainSig{"RbacEvaluator.explain()", kCheckParams, 3};
constexpr frame::Param kCombinedParams[] = {{"user"}, {"resource"}, {"action"}, {"abac_evaluator"}, {"context"}};
constexpr frame::Signature kCombinedSig{"RbacEvaluator.evaluate_combined()", kCombinedParams, 5};
constexpr frame::Signature kRoleCountSig{"RbacEvaluator.role_count()", {}, 0};
constexpr frame::Signature kValidateSig{"RbacEvaluator.validate_hierarchy()", {}, 0};

// Builds the registry as a local and wraps it last, so a failed conversion returns before there is
// any Python object to undo.
PyObject* evaluator_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  rbac::RbacEvaluator evaluator;
  if (frame::given(a[0])) {
    std::vector<rbac::Role> roles;
    // The whole sequence is converted before the first role is registered; one wrong element fails
    // the constructor.
    if (!arg_record_list<PyRole>(a[0], a.name(0), roles)) return nullptr;
    // Registration follows the order of the sequence, which decides which of two roles with one
    // name stays. The vector is a local, so its elements can be moved out.
    for (rbac::Role& role : roles) evaluator.add_role(std::move(role));
  }
  return PyRbacEvaluator::create_in(type, std::move(evaluator));
}

PyObject* evaluator_add_role(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // A MutatingCall, where the checks use MethodCall, because this is the one method of the class
  // that changes the registry.
  frame::MutatingCall<PyRbacEvaluator, 1> call;
  if (!call.begin(kAddRoleSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow held;
  const auto* role = PyRole::extract(call[0], call.name(0), held);
  if (role == nullptr) return nullptr;
  // Called for its test alone. Using -> on an empty optional in the next statement would be
  // undefined behaviour, and here the exception is set instead.
  if (rbac_state(*call.object()) == nullptr) return nullptr;
  // `role` is a pointer to const, so the registry receives its own copy and the caller's Role
  // keeps its contents.
  call.value()->add_role(role->value);
  return frame::none();
}

PyObject* evaluator_check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRbacEvaluator, 3> call;
  if (!call.begin(kCheckSig, self, args, nargs, kwnames)) return nullptr;
  CheckArgs c;
  if (!c.read(call[0], call.name(0), call[1], call.name(1), call[2], call.name(2))) return nullptr;
  const rbac::RbacEvaluator* evaluator = rbac_state(*call.object());
  if (evaluator == nullptr) return nullptr;
  return frame::boolean(evaluator->check(*c.user, c.resource, c.action));
}

PyObject* evaluator_check_with_context(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRbacEvaluator, 4> call;
  if (!call.begin(kCheckContextSig, self, args, nargs, kwnames)) return nullptr;
  CheckArgs c;
  // Filled completely before the check runs, so a bad entry raises whatever the roles would have
  // answered. evaluate_combined differs: it converts its context only after the roles have denied.
  core::ValueMap context;
  if (!c.read(call[0], call.name(0), call[1], call.name(1), call[2], call.name(2)) ||
      !arg_attribute_map(call[3], call.name(3), context)) {
    return nullptr;
  }
  const rbac::RbacEvaluator* evaluator = rbac_state(*call.object());
  if (evaluator == nullptr) return nullptr;
  return frame::boolean(evaluator->check(*c.user, c.resource, c.action, context));
}

PyObject* evaluator_check_app_permission(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRbacEvaluator, 4> call;
  if (!call.begin(kCheckAppSig, self, args, nargs, kwnames)) return nullptr;
  CheckArgs c;
  std::string_view app_id;
  // CheckArgs::read cannot serve here, since it expects the resource directly after the user.
  if (!c.read_user(call[0], call.name(0)) || !frame::arg_str(call[1], call.name(1), app_id) ||
      !frame::arg_str(call[2], call.name(2), c.resource) || !frame::arg_str(call[3], call.name(3), c.action)) {
    return nullptr;
  }
  const rbac::RbacEvaluator* evaluator = rbac_state(*call.object());
  if (evaluator == nullptr) return nullptr;
  // A context of one entry: an `app_id` of "billing" gives {"application_id": "billing"}. It goes
  // through the same overload of check as the dict of check_with_context, so both methods treat it
  // alike.
  const core::ValueMap context{{"application_id", core::Value(app_id)}};
  return frame::boolean(evaluator->check(*c.user, c.resource, c.action, context));
}

// Keys without a value are left out and not set to None, so a reader must test for them. An allow
// through permission users:write of role admin gives {"allowed": True, "matching_permission":
// "users:write", "role_source": "admin"}. On each early return `out` drops the half-filled dict.
PyObject* explanation_to_py(const rbac::Explanation& e) {
  frame::Ref out = frame::Ref::steal(PyDict_New());
  if (!out) return nullptr;
  // Takes over the reference to `value`. PyDict_SetItemString adds its own reference and does not
  // steal, so without `held` each entry would leak one.
  const auto set = [&](const char* key, PyObject* value) {
    frame::Ref held = frame::Ref::steal(value);
    // A null `value` means that making it failed with an exception set; the && keeps that null
    // away from the dict call and passes the failure on.
    return held && PyDict_SetItemString(out.get(), key, held.get()) == 0;
  };
  if (!set("allowed", frame::boolean(e.allowed))) return nullptr;
  if (e.matching_permission &&
      !set("matching_permission", frame::str(e.matching_permission->resource + ":" + e.matching_permission->action))) {
    return nullptr;
  }
  if (e.role_source && !set("role_source", frame::str(*e.role_source))) return nullptr;
  if (!e.condition_failures.empty() &&
      !set("condition_failures",
           frame::list_of(e.condition_failures, [](const std::string& text) { return frame::str(text); }))) {
    return nullptr;
  }
  // Gives the reference to the caller; returning out.get() would let the destructor free the dict
  // first.
  return out.release();
}

PyObject* evaluator_explain(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRbacEvaluator, 3> call;
  if (!call.begin(kExplainSig, self, args, nargs, kwnames)) return nullptr;
  CheckArgs c;
  if (!c.read(call[0], call.name(0), call[1], call.name(1), call[2], call.name(2))) return nullptr;
  const rbac::RbacEvaluator* evaluator = rbac_state(*call.object());
  if (evaluator == nullptr) return nullptr;
  // The empty braces are the context, so conditions are judged without extra attributes. A
  // permission that depends on "application_id" can therefore be explained as denied here while
  // check_app_permission allows it.
  return explanation_to_py(evaluator->explain(*c.user, c.resource, c.action, {}));
}

PyObject* evaluator_evaluate_combined(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRbacEvaluator, 5> call;
  if (!call.begin(kCombinedSig, self, args, nargs, kwnames)) return nullptr;
  CheckArgs c;
  if (!c.read(call[0], call.name(0), call[1], call.name(1), call[2], call.name(2))) return nullptr;
  frame::SharedBorrow abac_borrow;
  const auto* abac_obj = PyAbacEvaluator::extract(call[3], call.name(3), abac_borrow);
  // Tests only that `context` is a dict. A wrong type thus raises even when the roles would allow,
  // while a bad entry inside the dict raises only after they deny.
  if (abac_obj == nullptr || !frame::arg_dict(call[4], call.name(4))) return nullptr;

  // Started after the arguments are parsed, so the reported time covers the role check and, after
  // a denial, the conversion of `context` and the attribute evaluation.
  const auto start = std::chrono::steady_clock::now();
  const rbac::RbacEvaluator* evaluator = rbac_state(*call.object());
  if (evaluator == nullptr) return nullptr;
  // The role check sees the user's own attributes only, never `context`,
  // which is not even read when roles allow.
  if (evaluator->check(*c.user, c.resource, c.action)) {
    // The fields in order are the verdict, the reason, the matched rule and the time. The rule is
    // plain "rbac" here, while the attribute path below writes "abac:" and a policy.
    return PyAccessDecision::create({true, "RBAC: allowed", "rbac", micros_since(start)});
  }
  core::ValueMap context;
  if (!py_dict_to_value_map(call[4], context)) return nullptr;
  // Asked for only after a denial, so an attribute evaluator without state goes unnoticed while
  // the roles allow.
  const abac::AbacEvaluator* attributes = abac_state(*abac_obj);
  if (attributes == nullptr) return nullptr;
  // A copy, because the loop below adds to it and the User is only borrowed for reading.
  core::ValueMap subject = c.user->attributes;
  // The context is laid on after the user's attributes are in place; this order decides which
  // value an equal name ends with.
  for (const auto& [key, value] : context) subject.insert(key, value);
  const core::ValueMap resource{{"type", core::Value(c.resource)}};
  // Stays empty: the whole of `context` goes to the subject, so policies find none of it among the
  // environment attributes.
  const core::ValueMap environment;
  abac::AbacDecision decision = attributes->evaluate({subject, resource, c.action, environment});
  // Taken before the texts of the record are put together, so that work is not counted.
  const std::uint64_t elapsed = micros_since(start);

  AccessDecisionRecord out;
  out.allowed = decision.allowed();
  // The parentheses matter: without them the + would bind to the second literal alone and an allow
  // would lose its reason. A denial with reason "x" reads "denied by both RBAC and ABAC: x".
  out.reason = (out.allowed ? "ABAC override: " : "denied by both RBAC and ABAC: ") + decision.reason;
  // Without a matched policy the field stays unset; with policy "p1" it becomes "abac:p1".
  if (decision.matched_policy) out.matched_rule = "abac:" + *decision.matched_policy;
  out.evaluation_time_us = elapsed;
  return PyAccessDecision::create(std::move(out));
}

PyObject* evaluator_role_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRbacEvaluator> call;
  if (!call.begin(kRoleCountSig, self, args, nargs, kwnames)) return nullptr;
  const rbac::RbacEvaluator* evaluator = rbac_state(*call.object());
  if (evaluator == nullptr) return nullptr;
  return PyLong_FromSize_t(evaluator->size());
}

PyObject* evaluator_validate_hierarchy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRbacEvaluator> call;
  if (!call.begin(kValidateSig, self, args, nargs, kwnames)) return nullptr;
  const rbac::RbacEvaluator* evaluator = rbac_state(*call.object());
  if (evaluator == nullptr) return nullptr;
  auto valid = evaluator->validate_hierarchy();
  // Success is reported as None, which Python treats as false, so a caller must rely on the
  // exception and not on the truth of the result.
  if (!valid) {
    frame::raise(PyExc_RuntimeError, "hierarchy validation failed: " + valid.error().to_string());
    return nullptr;
  }
  return frame::none();
}

PyObject* evaluator_repr(PyObject* self) {
  return frame::read_shared<PyRbacEvaluator>(self, [](const std::optional<rbac::RbacEvaluator>& slot) {
    // An empty slot gives a text here and no exception, so the object can still be printed when
    // its other methods raise.
    if (!slot) return frame::str("RbacEvaluator(invalid)");
    return frame::str("RbacEvaluator(roles=" + std::to_string(slot->size()) + ")");
  });
}

// Python reads the table up to the closing entry and keeps pointers into it, so that entry must
// stay last and the table must have static storage.
PyMethodDef kMethods[] = {
    frame::method<&evaluator_add_role>(
        "add_role", kAddRoleSig,
        "Add a role to the evaluator (mutates in place).\n\nA copy of `role` is registered under its name, "
        "replacing a role of the same name. Parents are not looked up and cycles are not refused here: "
        "validate_hierarchy() finds them."),
    frame::method<&evaluator_check>(
        "check", kCheckSig,
        "Check if a user has access to a resource/action.\n\nTrue when a direct permission of the user, or a "
        "permission of one of its roles or their ancestors, matches and its conditions hold over the user's "
        "attributes. A role name the evaluator does not know is skipped; a cycle of inheritance still ends."),
    frame::method<&evaluator_check_with_context>(
        "check_with_context", kCheckContextSig,
        "Check access with additional context attributes.\n\n`context` (a dict with str keys) is laid over the "
        "user's attributes for the conditions: on an equal name the context wins."),
    frame::method<&evaluator_check_app_permission>(
        "check_app_permission", kCheckAppSig,
        "Check if a user has permission within a specific application.\n\nA convenience wrapper around "
        "check_with_context that puts `app_id` into the evaluation context under \"application_id\", which the "
        "roles of app_admin_role and app_operator_role require."),
    frame::method<&evaluator_explain>(
        "explain", kExplainSig,
        "Get a detailed explanation of an access decision.\n\nReturns a dict: \"allowed\"; when allowed, "
        "\"matching_permission\" (\"<resource>:<action>\") and, for a role's permission, \"role_source\"; when "
        "denied and some permission matched without its conditions holding, \"condition_failures\" (one text "
        "each)."),
    frame::method<&evaluator_evaluate_combined>(
        "evaluate_combined", kCombinedSig,
        "Evaluate a combined RBAC+ABAC access decision.\n\nRuns RBAC check first. If RBAC denies, falls back to "
        "ABAC as override: an ABAC allow grants access even though the roles deny it.\n\nArgs:\n    user: The "
        "User.\n    resource: The resource; ABAC sees it as the resource attribute \"type\".\n    action: The "
        "action.\n    abac_evaluator: An AbacEvaluator for fallback evaluation.\n    context: Dict of context "
        "attributes for ABAC evaluation; laid over the user's attributes as the ABAC subject (the context wins), "
        "and never read when RBAC allows.\n\nReturns:\n    An AccessDecision."),
    frame::method<&evaluator_role_count>("role_count", kRoleCountSig,
                                         "The number of registered roles (distinct names)."),
    frame::method<&evaluator_validate_hierarchy>(
        "validate_hierarchy", kValidateSig,
        "Check the role inheritance graph for cycles.\n\nReturns None, or raises RuntimeError \"hierarchy "
        "validation failed: ...\" naming a role on a cycle. A parent that is not registered ends its branch; a "
        "role reached along two paths (a diamond) is no cycle."),
    frame::end_of_methods(),
};

// Construction happens wholly in tp_new, through evaluator_new; the zero entry ends the list.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&evaluator_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&evaluator_repr>)},
    {0, nullptr},
};

}  // namespace

// Outside the unnamed namespace so that RbacPolicy.evaluator() can link to it. The evaluator is
// moved into the optional slot, so the new object starts with a filled one.
PyObject* new_rbac_evaluator(rbac::RbacEvaluator evaluator) { return PyRbacEvaluator::create(std::move(evaluator)); }

frame::ClassSpec RbacEvaluatorClass::spec() {
  // The class doc is made from the same kNewSig that evaluator_new parses with, so a changed
  // parameter shows up in both.
  return {"builtins.RbacEvaluator",
          frame::class_doc("RbacEvaluator", kNewSig,
                           "RBAC (Role-Based Access Control) permission evaluator.\n\nRole-based permission "
                           "evaluator with hierarchical role inheritance and wildcard matching. `roles` is a "
                           "sequence of Role, copied in order; a later role of the same name replaces an earlier "
                           "one."),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python::enterprise_bindings
