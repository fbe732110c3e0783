// PolicyEngine: the class, its policy and context dict readers and the
// writers of policies and decisions.
#include "enterprise/policy_engine_class.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "convert/convert.hpp"
#include "convert/sequence_args.hpp"
#include "enterprise/enterprise_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::enterprise_bindings {
namespace {

using quorvel::enterprise::EnterpriseError;
using policy::CombinationStrategy;
using policy::EvaluationContext;
using policy::Policy;
using policy::PolicyDecision;
using policy::PolicyEngine;

// ---------------------------------------------------------------------------
// Dict lookups

// The entry `key` of `dict`, or empty when absent; false when the lookup
// itself raised. A key holding None counts as present. The entry is held:
// converting it may run Python code that changes the dict.
bool find(PyObject* dict, const char* key, frame::Ref& out) {
  // PyUnicode_FromString returns a new reference for each lookup; steal takes it over, so the Ref
  // releases it on every return path.
  frame::Ref k = frame::Ref::steal(PyUnicode_FromString(key));
  if (!k) return false;
  out = frame::Ref::borrow(PyDict_GetItemWithError(dict, k.get()));
  // Null stands both for an absent key and for a lookup that raised, and the pending exception
  // decides: absent gives true with `out` empty, an error gives false. An exception already
  // pending on entry would make an absent key look like a failure.
  return out || PyErr_Occurred() == nullptr;
}

void raise_key_error(std::string_view message) { frame::raise(PyExc_KeyError, message); }

// A required entry: KeyError `missing` when absent.
bool require(PyObject* dict, const char* key, std::string_view missing, frame::Ref& out) {
  if (!find(dict, key, out)) return false;
  if (!out) {
    raise_key_error(missing);
    return false;
  }
  return true;
}

bool required_text(PyObject* dict, const char* key, std::string_view missing, std::string& out) {
  // `item` holds the entry for the whole function, because `text` is only a view; the copy into
  // `out` is made before the Ref lets go. The key also serves as the parameter name given to
  // arg_str, which entry_text in enterprise_args.cpp does without.
  frame::Ref item;
  std::string_view text;
  if (!require(dict, key, missing, item) || !frame::arg_str(item.get(), key, text)) return false;
  out = std::string(text);
  return true;
}

// An optional str entry; `present` tells whether it was there.
bool optional_text(PyObject* dict, const char* key, std::string& out, bool& present) {
  frame::Ref item;
  if (!find(dict, key, item)) return false;
  // Set as soon as the lookup succeeds and before the type check, so callers test the return value
  // first and `present` second. With the key absent, `out` keeps its old content. A None entry is
  // present and goes on to arg_str like any other value.
  present = static_cast<bool>(item);
  if (!present) return true;
  std::string_view text;
  if (!frame::arg_str(item.get(), key, text)) return false;
  out = std::string(text);
  return true;
}

// ---------------------------------------------------------------------------
// Reading a policy dict

bool read_rule(PyObject* o, policy::PolicyRule& out) {
  // Reads "type" first, since it decides which other keys are required, then fills a local rule of
  // that kind and moves it into the variant only when it is complete. Keys the kind does not use
  // are ignored, so an rbac rule may carry an "expression" without effect.
  if (!PyDict_Check(o)) {
    frame::raise(PyExc_TypeError, "each rule must be a dict");
    return false;
  }
  std::string type;
  if (!required_text(o, "type", "rule dict missing 'type'", type)) return false;
  if (type == "rbac") {
    policy::RbacRule rule;
    // The || chain stops at the first failure, so no further Python call is made with an exception
    // pending. With several keys missing, the error names the first in the order role, resource,
    // action.
    if (!required_text(o, "role", "rbac rule missing 'role'", rule.role) ||
        !required_text(o, "resource", "rbac rule missing 'resource'", rule.resource) ||
        !required_text(o, "action", "rbac rule missing 'action'", rule.action)) {
      return false;
    }
    out = std::move(rule);
    return true;
  }
  if (type == "abac") {
    policy::AbacRule rule;
    frame::Ref value;
    // "value" may be any Python object that py_to_value can convert, so it is fetched with require
    // and not required_text. The Ref keeps the object alive while the conversion runs.
    if (!required_text(o, "attribute", "abac rule missing 'attribute'", rule.attribute) ||
        !require(o, "value", "abac rule missing 'value'", value) || !py_to_value(value.get(), rule.value) ||
        !required_text(o, "resource", "abac rule missing 'resource'", rule.resource)) {
      return false;
    }
    out = std::move(rule);
    return true;
  }
  if (type == "custom") {
    policy::CustomRule rule;
    if (!required_text(o, "expression", "custom rule missing 'expression'", rule.expression)) return false;
    out = std::move(rule);
    return true;
  }
  // The comparisons above are exact, so "RBAC" also ends here and is shown in quotes in the
  // message.
  frame::raise(PyExc_ValueError, "rule type must be 'rbac', 'abac', or 'custom', got " + quoted(type));
  return false;
}

// The strategies a policy dict can name. read_policy finds a "combine" text by searching this
// list, so a new strategy has to be added here, and to the error message there, before a dict can
// select it.
constexpr CombinationStrategy kStrategies[] = {CombinationStrategy::AllMustPass, CombinationStrategy::AnyMustPass,
                                               CombinationStrategy::MajorityPass};

// Builds the policy in a local and moves it to `out` as the last step, so a bad entry anywhere
// leaves `out` untouched. Only the keys read here count: the "created_at" and "updated_at" that
// policy_to_py writes are ignored, which lets a dict from get_policy be passed back in.
bool read_policy(PyObject* o, Policy& out) {
  if (!PyDict_Check(o)) {
    frame::raise(PyExc_TypeError, "policy must be a dict");
    return false;
  }
  std::string id, name;
  if (!required_text(o, "id", "policy dict missing 'id'", id) ||
      !required_text(o, "name", "policy dict missing 'name'", name)) {
    return false;
  }
  // make supplies the starting values; the optional keys below overwrite them only when present,
  // so a dict without "version" or "combine" keeps what make chose.
  Policy p = Policy::make(std::move(id), std::move(name));
  bool present = false;
  // One buffer serves three keys although it is moved from in between: optional_text assigns it
  // anew whenever it reports the key as present, and it is not read otherwise.
  std::string text;
  if (!optional_text(o, "version", text, present)) return false;
  if (present) p.version = std::move(text);
  if (!optional_text(o, "description", text, present)) return false;
  if (present) p.description = std::move(text);
  if (!optional_text(o, "combine", text, present)) return false;
  if (present) {
    bool known = false;
    // Matching goes through combination_spelling, the function policy_to_py writes with, so a
    // written "combine" text reads back as the same strategy. For example, "any_must_pass" selects
    // AnyMustPass, while "any" matches nothing and raises the ValueError below.
    for (CombinationStrategy s : kStrategies) {
      if (policy::combination_spelling(s) == text) {
        p.combination = s;
        known = true;
      }
    }
    if (!known) {
      frame::raise(PyExc_ValueError,
                   "combine must be 'all_must_pass', 'any_must_pass', or 'majority_pass', got " + quoted(text));
      return false;
    }
  }
  frame::Ref rules;
  if (!find(o, "rules", rules)) return false;
  if (rules) {
    // A tuple or another sequence is refused. The loop below uses the PyList macros, which do no
    // type check of their own and would misread any other object.
    if (!PyList_Check(rules.get())) {
      frame::raise(PyExc_TypeError, "rules must be a list");
      return false;
    }
    // By index, re-reading the length: a rule's conversion may run Python
    // code that changes the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rules.get()); ++i) {
      // The list gives out a borrowed reference. Code run by read_rule could remove the item from
      // the list, so the Ref keeps the dict alive until its rule is read.
      frame::Ref item = frame::Ref::borrow(PyList_GET_ITEM(rules.get(), i));
      policy::PolicyRule rule;
      if (!read_rule(item.get(), rule)) return false;
      p.rules.push_back(std::move(rule));
    }
  }
  out = std::move(p);
  return true;
}

// ---------------------------------------------------------------------------
// Reading a context dict

// A dict of engine values under `key` of `dict`, when present.
bool optional_value_map(PyObject* dict, const char* key, const char* not_a_dict, core::ValueMap& out) {
  // An absent key returns true and leaves `out` as it is. None counts as present and is no dict,
  // so it raises the TypeError with the text in `not_a_dict`.
  frame::Ref item;
  if (!find(dict, key, item)) return false;
  if (!item) return true;
  if (!PyDict_Check(item.get())) {
    frame::raise(PyExc_TypeError, not_a_dict);
    return false;
  }
  return py_dict_to_value_map(item.get(), out);
}

// Reads the user first, then resource and action, because EvaluationContext::make needs all three;
// "environment" is filled in afterwards. {"user": {"user_id": "u"}, "resource": "users", "action":
// "write"} is enough: roles, attributes and environment may be absent. `out` is assigned only when
// everything has been read.
bool read_context(PyObject* o, EvaluationContext& out) {
  if (!PyDict_Check(o)) {
    frame::raise(PyExc_TypeError, "context must be a dict");
    return false;
  }
  frame::Ref user;
  if (!require(o, "user", "context missing 'user'", user)) return false;
  if (!PyDict_Check(user.get())) {
    frame::raise(PyExc_TypeError, "context['user'] must be a dict");
    return false;
  }
  policy::ContextUser who;
  // "user_id" is looked up in the nested user dict, not in the context, and so are "roles" and
  // "attributes" below.
  if (!required_text(user.get(), "user_id", "user dict missing 'user_id'", who.user_id)) return false;
  frame::Ref roles;
  if (!find(user.get(), "roles", roles)) return false;
  // An absent "roles" leaves the list as ContextUser starts it; a present one goes through
  // arg_str_list, and its failure ends the read.
  if (roles && !arg_str_list(roles.get(), "roles", who.roles)) return false;
  if (!optional_value_map(user.get(), "attributes", "user['attributes'] must be a dict", who.attributes)) return false;
  std::string resource, action;
  if (!required_text(o, "resource", "context missing 'resource'", resource) ||
      !required_text(o, "action", "context missing 'action'", action)) {
    return false;
  }
  EvaluationContext ctx = EvaluationContext::make(std::move(who), std::move(resource), std::move(action));
  if (!optional_value_map(o, "environment", "context['environment'] must be a dict", ctx.environment)) return false;
  out = std::move(ctx);
  return true;
}

// ---------------------------------------------------------------------------
// Writing

PyObject* rule_to_py(const policy::PolicyRule& rule) {
  // The inverse of read_rule: the same "type" texts and key names, so a key renamed in one has to
  // be renamed in the other for get_policy's dict to stay readable.
  DictWriter d;
  if (const auto* r = std::get_if<policy::RbacRule>(&rule)) {
    d.set("type", frame::str("rbac")).set("role", frame::str(r->role)).set("resource", frame::str(r->resource));
    d.set("action", frame::str(r->action));
  } else if (const auto* a = std::get_if<policy::AbacRule>(&rule)) {
    d.set("type", frame::str("abac")).set("attribute", frame::str(a->attribute)).set("value", value_to_py(a->value));
    d.set("resource", frame::str(a->resource));
  } else {
    // The last branch takes whatever is neither rbac nor abac to be a CustomRule. std::get throws
    // when the variant holds something else, so a further rule kind needs its own branch before
    // this one.
    d.set("type", frame::str("custom")).set("expression", frame::str(std::get<policy::CustomRule>(rule).expression));
  }
  return d.done();
}

// Writes the dict get_policy returns, with the key names read_policy expects.
PyObject* policy_to_py(const Policy& p) {
  DictWriter d;
  d.set("id", frame::str(p.id)).set("version", frame::str(p.version)).set("name", frame::str(p.name));
  // Left out when there is none: read_policy treats a present None as a value to convert to text,
  // not as an absent key.
  if (p.description) d.set("description", frame::str(*p.description));
  d.set("combine", frame::str(policy::combination_spelling(p.combination)));
  d.set("rules", frame::list_of(p.rules, [](const policy::PolicyRule& r) { return rule_to_py(r); }));
  d.set("created_at", frame::str(p.created_at.to_rfc3339_offset()));
  d.set("updated_at", frame::str(p.updated_at.to_rfc3339_offset()));
  return d.done();
}

// Turns a decision into the answer of evaluate and evaluate_all: the str "allow", or a dict that
// has a "deny" key. A request nothing evaluated also gets "deny", so a caller that looks only for
// that key treats it as refused; "no_decision" sets it apart from a denial by a rule.
PyObject* decision_to_py(const PolicyDecision& decision) {
  using Why = policy::NoDecisionReason::Kind;
  switch (decision.kind) {
    case PolicyDecision::Kind::Allow:
      return frame::str("allow");
    case PolicyDecision::Kind::Deny:
      return DictWriter().set("deny", frame::str(decision.reason)).done();
    case PolicyDecision::Kind::NoDecision:
      break;
  }
  // Reached for NoDecision alone, since the other two kinds return inside the switch;
  // `no_decision` is read for no other kind.
  const policy::NoDecisionReason& why = decision.no_decision;
  std::string text;
  // Starts as the code for NoPoliciesConfigured, which is why that case sets only the text; the
  // other cases replace it.
  const char* code = "no_policies_configured";
  switch (why.kind) {
    case Why::NoPoliciesConfigured:
      text = "no policies configured";
      break;
    case Why::PolicyNotFound:
      text = "policy not found: " + why.policy_id;
      code = "policy_not_found";
      break;
    // For a policy "p1" the answer is {"deny": "policy has no rules, so it evaluated nothing: p1",
    // "no_decision": "policy_has_no_rules"}.
    case Why::PolicyHasNoRules:
      text = "policy has no rules, so it evaluated nothing: " + why.policy_id;
      code = "policy_has_no_rules";
      break;
  }
  return DictWriter().set("deny", frame::str(text)).set("no_decision", frame::str(code)).done();
}

// None, or the engine's error as `type` with its display text.
PyObject* engine_outcome(const Result<void, EnterpriseError>& result, PyObject* type = PyExc_ValueError) {
  // Success becomes None, the Python result of the changing methods. A failure sets the exception
  // and returns null, as CPython requires the two to go together.
  if (result) return frame::none();
  frame::raise(type, result.error().to_string());
  return nullptr;
}

// ---------------------------------------------------------------------------
// The class

constexpr frame::Signature kNewSig{"PolicyEngine.__new__()", {}, 0};
// The position of a name in these arrays is the index the method reads it by, as in call[0] and
// call.name(0). The array length has to agree with the count in the method's MethodCall or
// MutatingCall template.
constexpr frame::Param kPolicyParams[] = {{"policy"}};
constexpr frame::Signature kAddPolicySig{"PolicyEngine.add_policy()", kPolicyParams, 1};
// Shared by get_policy, policy_versions and remove_policy, so renaming the parameter changes the
// keyword of all three.
constexpr frame::Param kIdParams[] = {{"id"}};
constexpr frame::Signature kGetPolicySig{"PolicyEngine.get_policy()", kIdParams, 1};
constexpr frame::Param kEvaluateParams[] = {{"policy_id"}, {"context"}};
constexpr frame::Signature kEvaluateSig{"PolicyEngine.evaluate()", kEvaluateParams, 2};
constexpr frame::Param kContextParams[] = {{"context"}};
constexpr frame::Signature kEvaluateAllSig{"PolicyEngine.evaluate_all()", kContextParams, 1};
constexpr frame::Param kJsonParams[] = {{"json"}};
constexpr frame::Signature kLoadFromJsonSig{"PolicyEngine.load_from_json()", kJsonParams, 1};
constexpr frame::Param kReloadParams[] = {{"id"}, {"policy"}};
constexpr frame::Signature kReloadSig{"PolicyEngine.reload_policy()", kReloadParams, 2};
constexpr frame::Param kRollbackParams[] = {{"id"}, {"version"}};
constexpr frame::Signature kRollbackSig{"PolicyEngine.rollback_policy()", kRollbackParams, 2};
constexpr frame::Signature kVersionsSig{"PolicyEngine.policy_versions()", kIdParams, 1};
constexpr frame::Signature kRemoveSig{"PolicyEngine.remove_policy()", kIdParams, 1};
constexpr frame::Signature kListSig{"PolicyEngine.list_policies()", {}, 0};

// Parses against an empty signature, then creates the object in `type`, the class Python is
// instantiating, which may be a subclass.
PyObject* engine_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  return PyPolicyEngine::create_in(type, PolicyEngine());
}

// The dict is read completely before the engine is called, so a malformed policy raises without
// the engine having seen it. The methods that change the engine use MutatingCall, those that only
// read it MethodCall.
PyObject* engine_add_policy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyPolicyEngine, 1> call;
  if (!call.begin(kAddPolicySig, self, args, nargs, kwnames)) return nullptr;
  Policy p;
  if (!read_policy(call[0], p)) return nullptr;
  return engine_outcome(call.value().add_policy(std::move(p)));
}

PyObject* engine_get_policy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPolicyEngine, 1> call;
  if (!call.begin(kGetPolicySig, self, args, nargs, kwnames)) return nullptr;
  std::string_view id;
  if (!frame::arg_str(call[0], call.name(0), id)) return nullptr;
  // Null means the id is not registered and becomes None, not an exception. The pointer is turned
  // into a dict of Python objects before `call` ends, so nothing returned to Python refers to it.
  const Policy* p = call.value().get_policy(id);
  return p == nullptr ? frame::none() : policy_to_py(*p);
}

PyObject* engine_evaluate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPolicyEngine, 2> call;
  if (!call.begin(kEvaluateSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view id;
  EvaluationContext ctx;
  // The id is checked before the context, so a call with both wrong reports the id. Problems with
  // the arguments raise, while an id the engine does not know comes back as a decision.
  if (!frame::arg_str(call[0], call.name(0), id) || !read_context(call[1], ctx)) return nullptr;
  return decision_to_py(call.value().evaluate(id, ctx));
}

PyObject* engine_evaluate_all(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPolicyEngine, 1> call;
  if (!call.begin(kEvaluateAllSig, self, args, nargs, kwnames)) return nullptr;
  EvaluationContext ctx;
  // The context is converted once, and the engine applies that one copy to its policies; no Python
  // dict is read during the evaluation.
  if (!read_context(call[0], ctx)) return nullptr;
  return decision_to_py(call.value().evaluate_all(ctx));
}

PyObject* engine_load_from_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyPolicyEngine, 1> call;
  if (!call.begin(kLoadFromJsonSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  if (!frame::arg_str(call[0], call.name(0), text)) return nullptr;
  // The text goes to the engine as it is, so read_policy and its key names play no part here.
  // Parse errors and refused policies both come back through engine_outcome as ValueError.
  return engine_outcome(call.value().load_from_json(text));
}

PyObject* engine_reload_policy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyPolicyEngine, 2> call;
  if (!call.begin(kReloadSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view id;
  Policy p;
  if (!frame::arg_str(call[0], call.name(0), id) || !read_policy(call[1], p)) return nullptr;
  // The id is given twice, as argument and inside the dict, and the two must be equal before the
  // engine is called. reload_policy("a", {"id": "b", "name": "n"}) raises "reload_policy id 'a'
  // does not match the policy's id 'b'".
  if (p.id != id) {
    frame::raise(PyExc_ValueError, "reload_policy id '" + std::string(id) + "' does not match the policy's id '" +
                                       p.id + "'");
    return nullptr;
  }
  // `id` was read from the argument and is no view into `p`, so moving `p` in the same call does
  // not disturb it.
  return engine_outcome(call.value().reload_policy(id, std::move(p)));
}

PyObject* engine_rollback_policy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyPolicyEngine, 2> call;
  if (!call.begin(kRollbackSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view id, version;
  // Both arguments must be str, so a version is given as "1.0" and not as the number 1.0.
  if (!frame::arg_str(call[0], call.name(0), id) || !frame::arg_str(call[1], call.name(1), version)) return nullptr;
  return engine_outcome(call.value().rollback_policy(id, version));
}

PyObject* engine_policy_versions(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPolicyEngine, 1> call;
  if (!call.begin(kVersionsSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view id;
  if (!frame::arg_str(call[0], call.name(0), id)) return nullptr;
  // Hands out only the version label of each earlier policy, in the order the engine keeps them;
  // the labels are what rollback_policy takes.
  return frame::list_of(call.value().policy_versions(id), [](const Policy& p) { return frame::str(p.version); });
}

PyObject* engine_remove_policy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyPolicyEngine, 1> call;
  if (!call.begin(kRemoveSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view id;
  if (!frame::arg_str(call[0], call.name(0), id)) return nullptr;
  // The one method that reports an engine error as KeyError, in the manner of a failed dict
  // deletion. Python shows a KeyError's message in quotes when it is converted to text.
  return engine_outcome(call.value().remove_policy(id), PyExc_KeyError);
}

PyObject* engine_list_policies(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPolicyEngine> call;
  if (!call.begin(kListSig, self, args, nargs, kwnames)) return nullptr;
  // The engine lists pointers to its policies; each id is made into a Python str here, so the
  // returned list does not depend on the engine afterwards.
  return frame::list_of(call.value().list_policies(), [](const Policy* p) { return frame::str(p->id); });
}

// Shows the number of current policies and not their ids: an engine with two policies gives
// PolicyEngine(policies=2).
PyObject* engine_repr(PyObject* self) {
  return frame::read_shared<PyPolicyEngine>(self, [](const PolicyEngine& e) {
    return frame::str("PolicyEngine(policies=" + std::to_string(e.list_policies().size()) + ")");
  });
}

// Each entry ties a function to the signature it parses with, so the documented and the accepted
// parameters come from one place. CPython keeps pointers into this table, which is why it has
// static storage, and it finds the end by the closing entry.
PyMethodDef kMethods[] = {
    frame::method<&engine_add_policy>(
        "add_policy", kAddPolicySig,
        "Adds a policy from a Python dict.\n\nKeys: \"id\", \"name\" (required), \"version\" (\"1.0\"), "
        "\"description\", \"combine\" (\"all_must_pass\", \"any_must_pass\" or \"majority_pass\"), \"rules\" (a "
        "list of rule dicts with \"type\" \"rbac\", \"abac\" or \"custom\").\n\nRaises:\n    ValueError: the id "
        "is present already, or a custom expression does not parse; the engine is unchanged."),
    frame::method<&engine_get_policy>("get_policy", kGetPolicySig,
                                      "Returns a policy as a dict, or None if not found.\n\nThe dict is accepted "
                                      "by add_policy and reload_policy."),
    frame::method<&engine_evaluate>(
        "evaluate", kEvaluateSig,
        "Evaluates a single policy against an access context.\n\nReturns \"allow\", {\"deny\": \"reason\"}, or, "
        "when nothing evaluated the request, {\"deny\": \"...\", \"no_decision\": code} (\"policy_not_found\" "
        "for an unregistered id, \"policy_has_no_rules\" for a policy without rules)."),
    frame::method<&engine_evaluate_all>(
        "evaluate_all", kEvaluateAllSig,
        "Evaluates all policies against an access context.\n\nThe policies are visited in ascending id order; the "
        "first decision that is not \"allow\" is the answer.\n\nReturns \"allow\", {\"deny\": \"reason\"}, or, "
        "when nothing evaluated the request, {\"deny\": \"...\", \"no_decision\": code} (\"no_policies_configured\" "
        "on an empty engine, \"policy_has_no_rules\" for a policy without rules)."),
    frame::method<&engine_load_from_json>(
        "load_from_json", kLoadFromJsonSig,
        "Loads a policy from a JSON string and adds it.\n\nThe JSON form names the combination \"combination\" "
        "and carries \"created_at\" and \"updated_at\".\n\nRaises:\n    ValueError: invalid JSON or policy, or "
        "as add_policy."),
    frame::method<&engine_reload_policy>(
        "reload_policy", kReloadSig,
        "Replaces an existing policy with a new version (hot-reload).\n\nThe current version goes to the "
        "history.\n\nRaises:\n    ValueError: the dict's \"id\" is not `id`, `id` is not present, or a custom "
        "expression does not parse; the engine is unchanged."),
    frame::method<&engine_rollback_policy>(
        "rollback_policy", kRollbackSig,
        "Rolls back a policy to a previous version.\n\nThe oldest earlier version of that label becomes current; "
        "the current one goes to the end of the history.\n\nRaises:\n    ValueError: `id` is not present, or no "
        "earlier version has that label."),
    frame::method<&engine_policy_versions>(
        "policy_versions", kVersionsSig,
        "Returns the version history for a policy as a list of version strings.\n\nOldest first, the current "
        "version not included; empty for an unknown id."),
    frame::method<&engine_remove_policy>("remove_policy", kRemoveSig,
                                         "Removes a policy by ID.\n\nIts history goes with it.\n\nRaises:\n    "
                                         "KeyError: \"Policy not found: <id>\"."),
    frame::method<&engine_list_policies>("list_policies", kListSig,
                                         "Lists the ids of the current policies, in ascending order."),
    frame::end_of_methods(),
};

// Construction and repr are the slots the class sets itself. The {0, nullptr} entry ends the
// array, and new slots go before it.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&engine_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&engine_repr>)},
    {0, nullptr},
};

}  // namespace

// Gathers the name, the class text, the method table and the slots for the frame to build the type
// from. CPython splits a type name at its last dot, so the part before it, "builtins", is what the
// class reports as its module.
frame::ClassSpec PolicyEngineClass::spec() {
  return {"builtins.PolicyEngine",
          frame::class_doc(
              "PolicyEngine", kNewSig,
              "Unified policy engine combining RBAC, ABAC, and custom expression rules.\n\nExample:\n    engine = "
              "PolicyEngine()\n    engine.add_policy({\"id\": \"admin-access\", \"name\": \"Admin Access\", "
              "\"rules\": [{\"type\": \"rbac\", \"role\": \"admin\", \"resource\": \"users\", \"action\": "
              "\"write\"}], \"combine\": \"all_must_pass\"})\n    engine.evaluate(\"admin-access\", {\"user\": "
              "{\"user_id\": \"u\", \"roles\": [\"admin\"]}, \"resource\": \"users\", \"action\": \"write\"})  # "
              "\"allow\""),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python::enterprise_bindings
