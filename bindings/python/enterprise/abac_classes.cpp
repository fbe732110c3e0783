// AbacPolicy, AbacEvaluator and AccessDecision.
#include "enterprise/abac_classes.hpp"

#include <array>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/convert.hpp"
#include "convert/sequence_args.hpp"
#include "enterprise/enterprise_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::enterprise_bindings {
namespace {

using abac::AbacOperator;

// Every spelling a condition method accepts, exact and case-sensitive.
struct OperatorSpelling {
  std::string_view text;
  AbacOperator op;
};
constexpr std::array<OperatorSpelling, 31> kOperatorSpellings = {{
    {"equals", AbacOperator::Equals},
    {"eq", AbacOperator::Equals},
    {"==", AbacOperator::Equals},
    {"not_equals", AbacOperator::NotEquals},
    {"ne", AbacOperator::NotEquals},
    {"!=", AbacOperator::NotEquals},
    {"contains", AbacOperator::Contains},
    {"not_contains", AbacOperator::NotContains},
    {"starts_with", AbacOperator::StartsWith},
    {"ends_with", AbacOperator::EndsWith},
    {"greater_than", AbacOperator::GreaterThan},
    {"gt", AbacOperator::GreaterThan},
    {">", AbacOperator::GreaterThan},
    {"greater_than_or_equal", AbacOperator::GreaterThanOrEqual},
    {"gte", AbacOperator::GreaterThanOrEqual},
    {">=", AbacOperator::GreaterThanOrEqual},
    {"less_than", AbacOperator::LessThan},
    {"lt", AbacOperator::LessThan},
    {"<", AbacOperator::LessThan},
    {"less_than_or_equal", AbacOperator::LessThanOrEqual},
    {"lte", AbacOperator::LessThanOrEqual},
    {"<=", AbacOperator::LessThanOrEqual},
    {"in", AbacOperator::InList},
    {"in_list", AbacOperator::InList},
    {"not_in", AbacOperator::NotInList},
    {"not_in_list", AbacOperator::NotInList},
    {"regex", AbacOperator::RegexMatch},
    {"regex_match", AbacOperator::RegexMatch},
    {"between", AbacOperator::Between},
    {"is_null", AbacOperator::IsNull},
    {"is_not_null", AbacOperator::IsNotNull},
}};

bool parse_operator(std::string_view text, AbacOperator& out) {
  for (const OperatorSpelling& s : kOperatorSpellings) {
    if (s.text == text) {
      out = s.op;
      return true;
    }
  }
  frame::raise(PyExc_ValueError, "unknown ABAC operator: " + quoted(text));
  return false;
}

// ---------------------------------------------------------------------------
// AbacPolicy

constexpr frame::Param kPolicyNewParams[] = {{"id"}, {"effect"}};
constexpr frame::Signature kPolicyNewSig{"AbacPolicy.__new__()", kPolicyNewParams, 2};
constexpr frame::Param kDescriptionParams[] = {{"description"}};
constexpr frame::Signature kWithDescriptionSig{"AbacPolicy.with_description()", kDescriptionParams, 1};
constexpr frame::Param kActionParams[] = {{"action"}};
constexpr frame::Signature kWithActionSig{"AbacPolicy.with_action()", kActionParams, 1};
constexpr frame::Param kConditionParams[] = {{"attribute"}, {"operator"}, {"value"}};
constexpr frame::Signature kSubjectConditionSig{"AbacPolicy.with_subject_condition()", kConditionParams, 3};
constexpr frame::Signature kResourceConditionSig{"AbacPolicy.with_resource_condition()", kConditionParams, 3};
constexpr frame::Signature kEnvironmentConditionSig{"AbacPolicy.with_environment_condition()", kConditionParams, 3};
constexpr frame::Signature kIsConstrainedSig{"AbacPolicy.is_constrained()", {}, 0};

PyObject* policy_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kPolicyNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view id, effect;
  if (!frame::arg_str(a[0], a.name(0), id) || !frame::arg_str(a[1], a.name(1), effect)) return nullptr;
  abac::AbacPolicy policy;
  if (effect == "allow") {
    policy.effect = abac::AbacEffect::Allow;
  } else if (effect == "deny") {
    policy.effect = abac::AbacEffect::Deny;
  } else {
    frame::raise(PyExc_ValueError, "effect must be 'allow' or 'deny', got " + quoted(effect));
    return nullptr;
  }
  policy.id = std::string(id);
  return PyAbacPolicy::create_in(type, std::move(policy));
}

PyObject* policy_with_description(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAbacPolicy, 1> call;
  if (!call.begin(kWithDescriptionSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view description;
  if (!frame::arg_str(call[0], call.name(0), description)) return nullptr;
  abac::AbacPolicy copy = call.value();
  copy.description = std::string(description);
  return PyAbacPolicy::create(std::move(copy));
}

PyObject* policy_with_action(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAbacPolicy, 1> call;
  if (!call.begin(kWithActionSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view action;
  if (!frame::arg_str(call[0], call.name(0), action)) return nullptr;
  abac::AbacPolicy copy = call.value();
  copy.action = std::string(action);
  return PyAbacPolicy::create(std::move(copy));
}

using ConditionList = std::vector<abac::AbacCondition> abac::AbacPolicy::*;

template <const frame::Signature& Sig, ConditionList List>
PyObject* policy_with_condition(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAbacPolicy, 3> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  std::string_view attribute, op_text;
  if (!frame::arg_str(call[0], call.name(0), attribute) || !frame::arg_str(call[1], call.name(1), op_text)) {
    return nullptr;
  }
  abac::AbacCondition condition{std::string(attribute), AbacOperator::Equals, core::Value()};
  if (!parse_operator(op_text, condition.op)) return nullptr;
  if (!py_to_value(call[2], condition.value)) return nullptr;
  abac::AbacPolicy copy = call.value();
  (copy.*List).push_back(std::move(condition));
  return PyAbacPolicy::create(std::move(copy));
}

bool constrained(const abac::AbacPolicy& p) {
  return p.action || !p.subject_conditions.empty() || !p.resource_conditions.empty() ||
         !p.environment_conditions.empty();
}

PyObject* policy_is_constrained(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAbacPolicy> call;
  if (!call.begin(kIsConstrainedSig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(constrained(call.value()));
}

PyObject* policy_id(PyObject* self) {
  return frame::read_shared<PyAbacPolicy>(self, [](const abac::AbacPolicy& p) { return frame::str(p.id); });
}

PyObject* policy_repr(PyObject* self) {
  return frame::read_shared<PyAbacPolicy>(self, [](const abac::AbacPolicy& p) {
    return frame::str("AbacPolicy(" + quoted(p.id) +
                      ", effect=" + quoted(p.effect == abac::AbacEffect::Allow ? "allow" : "deny") + ")");
  });
}

constexpr const char* kConditionDoc =
    "\n\nReturns a new policy with (attribute, operator, value) appended; this one is unchanged. The operator is "
    "one of: equals (eq, ==), not_equals (ne, !=), contains, not_contains, starts_with, ends_with, greater_than "
    "(gt, >), greater_than_or_equal (gte, >=), less_than (lt, <), less_than_or_equal (lte, <=), in (in_list), "
    "not_in (not_in_list), regex (regex_match), between, is_null, is_not_null. `value` is None, bool, int, float, "
    "str, bytes, a list (for in, not_in and between) or a dict with str keys.\n\nRaises:\n    ValueError: an "
    "unknown operator.\n    TypeError: a value with no engine-value form (a tuple, a set, another object).";

// The doc of a condition method: its first line, then what they share.
const char* condition_doc(const char* first_line) {
  static std::deque<std::string> texts;  // method tables are built once, while the module loads
  return texts.emplace_back(std::string(first_line) + kConditionDoc).c_str();
}

PyMethodDef kPolicyMethods[] = {
    frame::method<&policy_with_description>("with_description", kWithDescriptionSig,
                                            "Set a description for this policy.\n\nReturns a new policy."),
    frame::method<&policy_with_action>(
        "with_action", kWithActionSig,
        "Set the action this policy applies to.\n\nReturns a new policy; \"*\" matches every action."),
    frame::method<&policy_with_condition<kSubjectConditionSig, &abac::AbacPolicy::subject_conditions>>(
        "with_subject_condition", kSubjectConditionSig, condition_doc("Add a subject attribute condition.")),
    frame::method<&policy_with_condition<kResourceConditionSig, &abac::AbacPolicy::resource_conditions>>(
        "with_resource_condition", kResourceConditionSig, condition_doc("Add a resource attribute condition.")),
    frame::method<&policy_with_condition<kEnvironmentConditionSig, &abac::AbacPolicy::environment_conditions>>(
        "with_environment_condition", kEnvironmentConditionSig,
        condition_doc("Add an environment attribute condition.")),
    frame::method<&policy_is_constrained>(
        "is_constrained", kIsConstrainedSig,
        "Whether this policy declares any constraint at all.\n\nTrue when it has an action or at least one "
        "condition. A policy with neither applies to nothing (it is not a catch-all: that is the action \"*\"), "
        "so an evaluator never matches it; check this before handing a policy assembled from configuration to "
        "AbacEvaluator."),
    frame::end_of_methods(),
};

PyGetSetDef kPolicyGetSets[] = {
    frame::getter<&policy_id>("id", "The policy's identifier, reported as the matched policy id."),
    frame::end_of_getsets(),
};

PyType_Slot kPolicySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&policy_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&policy_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// AbacEvaluator

constexpr frame::Param kEvaluatorNewParams[] = {{"policies"}, {"strategy", false, "\"first_applicable\""}};
constexpr frame::Signature kEvaluatorNewSig{"AbacEvaluator.__new__()", kEvaluatorNewParams, 2};
constexpr frame::Param kEvaluateParams[] = {{"subject"}, {"resource"}, {"action"}, {"environment"}};
constexpr frame::Signature kEvaluateSig{"AbacEvaluator.evaluate()", kEvaluateParams, 4};
constexpr frame::Param kAddPolicyParams[] = {{"policy"}};
constexpr frame::Signature kAddPolicySig{"AbacEvaluator.add_policy()", kAddPolicyParams, 1};
constexpr frame::Signature kUnconstrainedSig{"AbacEvaluator.unconstrained_policy_ids()", {}, 0};
constexpr frame::Signature kPolicyCountSig{"AbacEvaluator.policy_count()", {}, 0};

// The dict evaluate() answers, keys in this order.
PyObject* abac_decision_to_py(const abac::AbacDecision& decision) {
  frame::Ref out = frame::Ref::steal(PyDict_New());
  if (!out) return nullptr;
  const auto set = [&](const char* key, PyObject* value) {
    frame::Ref held = frame::Ref::steal(value);
    return held && PyDict_SetItemString(out.get(), key, held.get()) == 0;
  };
  if (!set("allowed", frame::boolean(decision.allowed())) ||
      !set("matched_policy_id", frame::optional_str(decision.matched_policy)) ||
      !set("reason", frame::str(decision.reason))) {
    return nullptr;
  }
  return out.release();
}

PyObject* evaluator_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kEvaluatorNewSig, args, nargs, kwnames)) return nullptr;
  std::vector<abac::AbacPolicy> policies;
  if (!arg_record_list<PyAbacPolicy>(a[0], a.name(0), policies)) return nullptr;
  abac::AbacStrategy strategy = abac::AbacStrategy::FirstApplicable;
  if (a[1] != nullptr) {
    std::string_view text;
    if (!frame::arg_str(a[1], a.name(1), text)) return nullptr;
    if (text == "deny_override") {
      strategy = abac::AbacStrategy::DenyOverride;
    } else if (text != "first_applicable") {
      frame::raise(PyExc_ValueError, "strategy must be 'first_applicable' or 'deny_override', got " + quoted(text));
      return nullptr;
    }
  }
  return PyAbacEvaluator::create_in(type, abac::AbacEvaluator(std::move(policies), strategy));
}

PyObject* evaluator_evaluate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAbacEvaluator, 4> call;
  if (!call.begin(kEvaluateSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view action;
  if (!frame::arg_dict(call[0], call.name(0)) || !frame::arg_dict(call[1], call.name(1)) ||
      !frame::arg_str(call[2], call.name(2), action) || !frame::arg_dict(call[3], call.name(3))) {
    return nullptr;
  }
  core::ValueMap subject, resource, environment;
  if (!py_dict_to_value_map(call[0], subject) || !py_dict_to_value_map(call[1], resource) ||
      !py_dict_to_value_map(call[3], environment)) {
    return nullptr;
  }
  const abac::AbacEvaluator* evaluator = abac_state(*call.object());
  if (evaluator == nullptr) return nullptr;
  return abac_decision_to_py(evaluator->evaluate({subject, resource, action, environment}));
}

PyObject* evaluator_add_policy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyAbacEvaluator, 1> call;
  if (!call.begin(kAddPolicySig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow held;
  const auto* policy = PyAbacPolicy::extract(call[0], call.name(0), held);
  if (policy == nullptr) return nullptr;
  if (abac_state(*call.object()) == nullptr) return nullptr;
  call.value()->add_policy(policy->value);
  return frame::none();
}

PyObject* evaluator_unconstrained(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAbacEvaluator> call;
  if (!call.begin(kUnconstrainedSig, self, args, nargs, kwnames)) return nullptr;
  const abac::AbacEvaluator* evaluator = abac_state(*call.object());
  if (evaluator == nullptr) return nullptr;
  return frame::list_of(evaluator->unconstrained_policy_ids(), [](const std::string& id) { return frame::str(id); });
}

PyObject* evaluator_policy_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAbacEvaluator> call;
  if (!call.begin(kPolicyCountSig, self, args, nargs, kwnames)) return nullptr;
  const abac::AbacEvaluator* evaluator = abac_state(*call.object());
  if (evaluator == nullptr) return nullptr;
  return PyLong_FromSize_t(evaluator->policies().size());
}

PyObject* evaluator_repr(PyObject* self) {
  return frame::read_shared<PyAbacEvaluator>(self, [](const std::optional<abac::AbacEvaluator>& slot) {
    if (!slot) return frame::str("AbacEvaluator(invalid)");
    return frame::str("AbacEvaluator(policies=" + std::to_string(slot->policies().size()) + ")");
  });
}

PyMethodDef kEvaluatorMethods[] = {
    frame::method<&evaluator_evaluate>(
        "evaluate", kEvaluateSig,
        "Evaluate policies against the given attributes.\n\nReturns {\"allowed\": bool, \"matched_policy_id\": "
        "str or None, \"reason\": str}. With \"first_applicable\" the first policy that applies decides; with "
        "\"deny_override\" any applicable deny wins, else the first applicable allow. When no policy applies "
        "access is denied by default.\n\nRaises:\n    TypeError: `subject`, `resource` or `environment` is not a "
        "dict with str keys, or `action` is not a str."),
    frame::method<&evaluator_add_policy>(
        "add_policy", kAddPolicySig,
        "Add a policy to the evaluator (mutates in place).\n\nA copy of `policy` goes at the end of the list; ids "
        "are not checked for duplicates."),
    frame::method<&evaluator_unconstrained>(
        "unconstrained_policy_ids", kUnconstrainedSig,
        "IDs of policies that declare no constraints and therefore never fire.\n\nA non-empty list is a "
        "misconfiguration: such policies are counted by policy_count() but contribute nothing to any decision."),
    frame::method<&evaluator_policy_count>("policy_count", kPolicyCountSig,
                                           "The number of policies.\n\nUnconstrained ones included."),
    frame::end_of_methods(),
};

PyType_Slot kEvaluatorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&evaluator_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&evaluator_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// AccessDecision

PyObject* decision_allowed(PyObject* self) {
  return frame::read_shared<PyAccessDecision>(self,
                                              [](const AccessDecisionRecord& d) { return frame::boolean(d.allowed); });
}
PyObject* decision_reason(PyObject* self) {
  return frame::read_shared<PyAccessDecision>(self, [](const AccessDecisionRecord& d) { return frame::str(d.reason); });
}
PyObject* decision_matched_rule(PyObject* self) {
  return frame::read_shared<PyAccessDecision>(
      self, [](const AccessDecisionRecord& d) { return frame::optional_str(d.matched_rule); });
}
PyObject* decision_time(PyObject* self) {
  return frame::read_shared<PyAccessDecision>(
      self, [](const AccessDecisionRecord& d) { return PyLong_FromUnsignedLongLong(d.evaluation_time_us); });
}

int decision_bool(PyObject* self) noexcept {
  return frame::guarded<int>(-1, [&]() -> int {
    frame::SharedBorrow b;
    if (!b.take(PyAccessDecision::of(self)->borrow)) return -1;
    return PyAccessDecision::of(self)->value.allowed ? 1 : 0;
  });
}

PyObject* decision_repr(PyObject* self) {
  return frame::read_shared<PyAccessDecision>(self, [](const AccessDecisionRecord& d) {
    return frame::str(std::string("AccessDecision(allowed=") + (d.allowed ? "true" : "false") +
                      ", reason=" + quoted(d.reason) + ")");
  });
}

PyGetSetDef kDecisionGetSets[] = {
    frame::getter<&decision_allowed>("allowed", nullptr),
    frame::getter<&decision_reason>("reason", nullptr),
    frame::getter<&decision_matched_rule>("matched_rule", nullptr),
    frame::getter<&decision_time>("evaluation_time_us", nullptr),
    frame::end_of_getsets(),
};

PyType_Slot kDecisionSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&decision_repr>)},
    {Py_nb_bool, reinterpret_cast<void*>(&decision_bool)},
    {0, nullptr},
};

}  // namespace

const abac::AbacEvaluator* abac_state(const PyAbacEvaluator::Obj& evaluator) {
  if (!evaluator.value) {
    frame::raise(PyExc_RuntimeError, "AbacEvaluator is in an invalid state");
    return nullptr;
  }
  return &*evaluator.value;
}

frame::ClassSpec AbacPolicyClass::spec() {
  return {"builtins.AbacPolicy",
          frame::class_doc(
              "AbacPolicy", kPolicyNewSig,
              "An Attribute-Based Access Control (ABAC) policy.\n\nAn immutable value: every builder method "
              "returns a new policy. `effect` is \"allow\" or \"deny\". A policy with no action and no condition "
              "never applies (see is_constrained).\n\nExample:\n    AbacPolicy(\"eng-read\", \"allow\")"
              ".with_action(\"read\").with_subject_condition(\"department\", \"==\", \"eng\")"),
          kPolicyMethods, kPolicyGetSets, kPolicySlots};
}

frame::ClassSpec AbacEvaluatorClass::spec() {
  return {"builtins.AbacEvaluator",
          frame::class_doc("AbacEvaluator", kEvaluatorNewSig,
                           "ABAC policy evaluator.\n\nHolds copies of `policies` in order and a strategy, "
                           "\"first_applicable\" (default) or \"deny_override\". Under \"deny_override\" a "
                           "deny fails closed: its condition that cannot be evaluated (an absent attribute, a "
                           "NaN, a text or bool where a number is compared) holds, so the deny applies, while "
                           "such a condition of an allow does not hold."),
          kEvaluatorMethods, nullptr, kEvaluatorSlots};
}

frame::ClassSpec AccessDecisionClass::spec() {
  return {"builtins.AccessDecision",
          "Result of a combined RBAC+ABAC evaluation: allowed (also the truth value), reason, matched rule "
          "(\"rbac\", \"abac:<policy id>\" or None) and the evaluation time in microseconds.",
          nullptr, kDecisionGetSets, kDecisionSlots};
}

}  // namespace quorvel::python::enterprise_bindings
