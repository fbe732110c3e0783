// ComplianceManager with its custom-check bridge and report dicts,
// SecurityClassification and EnterpriseContext.
#include "enterprise/compliance_classes.hpp"

#include <array>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "enterprise/enterprise_args.hpp"
#include "enterprise/rbac_classes.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::enterprise_bindings {
namespace {

using compliance::ComplianceContext;
using compliance::ComplianceFramework;
using compliance::ComplianceManager;
using compliance::RuleCheckResult;
using compliance::RuleStatus;

// ---------------------------------------------------------------------------
// The custom-check bridge

// The sixteen flags as a new dict, in their declaration order.
PyObject* context_to_py(const ComplianceContext& ctx) {
  DictWriter d;
  // Index i ties keys()[i] to flag(i), so both must keep the same order: a mismatch would hand a
  // check the right names with the wrong values.
  const auto& keys = ComplianceContext::keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The key is copied into a temporary std::string because the C call needs a null-terminated
    // text; the temporary lives until set returns.
    d.set(std::string(keys[i]).c_str(), frame::boolean(*ctx.flag(i)));
  }
  return d.done();
}

// result[key] when it is a str; any lookup failure is swallowed.
std::optional<std::string> text_entry(PyObject* result, const char* key) {
  // If the key text can't be made, k is null, no lookup happens, and the pending error is cleared
  // with the other failures below.
  frame::Ref k = frame::Ref::steal(PyUnicode_FromString(key));
  // PyObject_GetItem takes any object with a subscript, not just a dict. A check that returns None
  // gets a TypeError here, which ends as nullopt and later as a fail status.
  frame::Ref item = frame::Ref::steal(k ? PyObject_GetItem(result, k.get()) : nullptr);
  // A missing entry and one of the wrong type end alike. In the second case no error is pending
  // and PyErr_Clear does nothing.
  if (!item || !PyUnicode_Check(item.get())) {
    PyErr_Clear();
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  // The UTF-8 buffer belongs to the str, so the text is copied into a std::string before item lets
  // go of its reference. A str with a lone surrogate can't be encoded and counts as absent.
  const char* utf8 = PyUnicode_AsUTF8AndSize(item.get(), &size);
  if (utf8 == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(utf8, static_cast<std::size_t>(size));
}

// Turns whatever a check returned into a result without failing on its shape. The status must
// match exactly: "pass" gives Pass, "warning" gives Warning, while "PASS", "ok", 1 or no status at
// all give Fail.
RuleCheckResult read_check_result(PyObject* result) {
  const std::optional<std::string> status = text_entry(result, "status");
  RuleCheckResult out;
  // The default also replaces details that are present but not a str, such as a number or None.
  out.details = text_entry(result, "details").value_or("Custom check executed");
  if (status && *status == "pass") {
    // A pass returns before the recommendation is read, so one supplied alongside "pass" is
    // dropped.
    out.status = RuleStatus::Pass;
    return out;
  }
  // The null test on status comes first, so a missing status is never dereferenced and falls to
  // Fail.
  out.status = status && *status == "warning" ? RuleStatus::Warning : RuleStatus::Fail;
  out.recommendation = text_entry(result, "recommendation").value_or("Review configuration");
  return out;
}

// Builds the fail result for a check that gave no answer to read. With the text "boom" the details
// become "Custom check raised an exception: boom".
RuleCheckResult raised(std::string text) {
  return {RuleStatus::Fail, "Custom check raised an exception: " + std::move(text),
          std::string("Fix the custom compliance check function")};
}

// Runs `fn(context)` for a rule: takes the interpreter lock itself, and
// never lets an error out (a rule check must not throw).
RuleCheckResult run_python_check(PyObject* fn, const ComplianceContext& ctx) noexcept {
  // The lock is taken outside the try block so that it is still held when the references inside
  // unwind and when the handlers call PyErr_Clear. Moving it into the block would run both without
  // the lock.
  frame::GilAcquire gil;
  try {
    frame::Ref arg = frame::Ref::steal(context_to_py(ctx));
    // If the context dict could not be built, fn isn't called; result stays null and that error is
    // reported on the next line like one raised by the check itself.
    frame::Ref result = frame::Ref::steal(arg ? PyObject_CallOneArg(fn, arg.get()) : nullptr);
    if (!result) return raised(frame::take_error_text(true));
    // The texts are copied out of the answer while result still holds its reference, so the
    // returned value depends on no Python object.
    return read_check_result(result.get());
  } catch (const std::exception& e) {
    PyErr_Clear();
    return raised(e.what());
  } catch (...) {
    PyErr_Clear();
    return raised("unknown error");
  }
}

// ---------------------------------------------------------------------------
// Report dicts

PyObject* finding_to_py(const compliance::RuleFinding& f) {
  // The recommendation goes through optional_str because a finding may have none, as after a
  // passing custom check; the key is set either way, so callers can read it without testing for
  // it.
  return DictWriter()
      .set("rule_id", frame::str(f.rule_id))
      .set("rule_name", frame::str(f.rule_name))
      .set("status", frame::str(compliance::rule_status_name(f.status)))
      .set("details", frame::str(f.details))
      .set("recommendation", frame::optional_str(f.recommendation))
      .set("severity", frame::str(compliance::severity_name(f.severity)))
      .done();
}

// Findings are nested as a list of dicts made by finding_to_py. Both status fields use
// rule_status_name, so the overall status and the single findings share one vocabulary.
PyObject* report_to_py(const compliance::FrameworkReport& r) {
  return DictWriter()
      .set("framework", frame::str(r.framework.name()))
      .set("timestamp", frame::str(r.timestamp.to_rfc3339_offset()))
      .set("overall_status", frame::str(compliance::rule_status_name(r.overall_status)))
      .set("pass_count", PyLong_FromUnsignedLongLong(r.pass_count))
      .set("fail_count", PyLong_FromUnsignedLongLong(r.fail_count))
      .set("warning_count", PyLong_FromUnsignedLongLong(r.warning_count))
      .set("findings", frame::list_of(r.findings, [](const compliance::RuleFinding& f) { return finding_to_py(f); }))
      .done();
}

// ---------------------------------------------------------------------------
// ComplianceManager

constexpr frame::Signature kManagerNewSig{"ComplianceManager.__new__()", {}, 0};
// Shared by add_framework and evaluate, so renaming the parameter changes the keyword for both.
constexpr frame::Param kFrameworkParams[] = {{"framework"}};
constexpr frame::Signature kAddFrameworkSig{"ComplianceManager.add_framework()", kFrameworkParams, 1};
constexpr frame::Signature kEvaluateSig{"ComplianceManager.evaluate()", kFrameworkParams, 1};
// The order here fixes the indexes in manager_add_rule: call[0] is the framework, call[1] the rule
// id, call[2] the name and call[3] the callable. The count 4 has to agree with the signature and
// with the MutatingCall there.
constexpr frame::Param kAddRuleParams[] = {{"framework"}, {"rule_id"}, {"name"}, {"check_fn"}};
constexpr frame::Signature kAddRuleSig{"ComplianceManager.add_rule()", kAddRuleParams, 4};
constexpr frame::Param kSetContextParams[] = {{"context"}};
constexpr frame::Signature kSetContextSig{"ComplianceManager.set_context()", kSetContextParams, 1};
constexpr frame::Signature kEvaluateAllSig{"ComplianceManager.evaluate_all()", {}, 0};
constexpr frame::Signature kListFrameworksSig{"ComplianceManager.list_frameworks()", {}, 0};
constexpr frame::Signature kRuleCountSig{"ComplianceManager.rule_count()", {}, 0};

// Fails only when the argument can't be read as text; the exception is then set and out stays
// empty. Once the text is read there is no refusal here, so an unfamiliar name goes on as a
// framework of its own. After true, out holds a value and callers may dereference it.
bool framework_arg(PyObject* o, const char* param, std::optional<ComplianceFramework>& out) {
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  out = ComplianceFramework::from_text(text);
  return true;
}

// Takes no arguments, so any given is refused by parse. The object is made in the requested type,
// which lets a Python subclass get an instance of itself.
PyObject* manager_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kManagerNewSig, args, nargs, kwnames)) return nullptr;
  return PyComplianceManager::create_in(type, ComplianceManager());
}

// Uses MutatingCall because the manager changes; the methods that only read it use MethodCall. The
// argument is converted before add_framework runs, so a bad one leaves the manager as it was.
PyObject* manager_add_framework(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyComplianceManager, 1> call;
  if (!call.begin(kAddFrameworkSig, self, args, nargs, kwnames)) return nullptr;
  std::optional<ComplianceFramework> framework;
  if (!framework_arg(call[0], call.name(0), framework)) return nullptr;
  call.value().add_framework(std::move(*framework));
  return frame::none();
}

// Custom checks run inside this call, while the borrow of the manager is still held. A check
// function that calls back into the same manager therefore meets that borrow.
PyObject* manager_evaluate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyComplianceManager, 1> call;
  if (!call.begin(kEvaluateSig, self, args, nargs, kwnames)) return nullptr;
  std::optional<ComplianceFramework> framework;
  if (!framework_arg(call[0], call.name(0), framework)) return nullptr;
  return report_to_py(call.value().evaluate(*framework));
}

PyObject* manager_add_rule(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyComplianceManager, 4> call;
  if (!call.begin(kAddRuleSig, self, args, nargs, kwnames)) return nullptr;
  std::optional<ComplianceFramework> framework;
  std::string_view rule_id, name;
  // The tests stop at the first failure, so the exception already set is the one the caller sees
  // and no later conversion runs on top of it.
  if (!framework_arg(call[0], call.name(0), framework) || !frame::arg_str(call[1], call.name(1), rule_id) ||
      !frame::arg_str(call[2], call.name(2), name)) {
    return nullptr;
  }
  // One reference for the rule however often the manager copies it; it
  // goes with the last copy.
  auto fn = std::make_shared<frame::SharedRef>(call[3]);
  // The rule outlives this call, so the id and name are copied out of the views, which refer to
  // text held by the arguments.
  compliance::ComplianceRule rule;
  rule.id = std::string(rule_id);
  rule.name = std::string(name);
  rule.description = "Custom rule: " + std::string(name);
  // The last use of framework, which may be left moved-from.
  rule.framework = std::move(*framework);
  // Whether fn can be called is not tested when the rule is added: with 5 as check_fn, add_rule
  // succeeds and each evaluation reports a fail finding carrying the TypeError text. The context
  // is passed in at evaluation, so a rule works with the flags of that moment.
  rule.check = [fn](const ComplianceContext& ctx) { return run_python_check(fn->get(), ctx); };
  // add_rule has no severity parameter, so every rule added from Python gets Medium.
  rule.severity = compliance::Severity::Medium;
  call.value().add_rule(std::move(rule));
  return frame::none();
}

PyObject* manager_set_context(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyComplianceManager, 1> call;
  if (!call.begin(kSetContextSig, self, args, nargs, kwnames)) return nullptr;
  if (!frame::arg_dict(call[0], call.name(0))) return nullptr;
  // Flags are gathered in a fresh context and handed to the manager only after the whole dict has
  // been accepted. An error halfway through returns early and leaves the manager's earlier flags
  // in force.
  ComplianceContext next;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  // PyDict_Next lends key and value without new references and needs pos to start at 0. The dict
  // must not change during the loop, so nothing in the body may run Python code that could touch
  // it.
  while (PyDict_Next(call[0], &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) {
      frame::raise(PyExc_TypeError, "context keys must be strings");
      return nullptr;
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
    // The encoding error, for instance from a lone surrogate, is already set and passes to the
    // caller.
    if (utf8 == nullptr) return nullptr;
    const std::string_view name(utf8, static_cast<std::size_t>(size));
    // The value is checked before the name is looked up, so an unknown key with the value 1 raises
    // TypeError, not ValueError. Only True and False pass; 1 and 0 are refused although they
    // compare equal to them.
    if (!PyBool_Check(value)) {
      frame::raise(PyExc_TypeError, "context value for key " + quoted(name) + " must be a bool");
      return nullptr;
    }
    // The pointer leads into next, so writing through it sets the gathered flag. Null means no
    // flag has that name. Since True is a single object, comparing the value's address with
    // Py_True is enough.
    bool* flag = next.flag(name);
    if (flag == nullptr) {
      frame::raise(PyExc_ValueError, "unknown compliance context key: " + quoted(name));
      return nullptr;
    }
    *flag = value == Py_True;
  }
  // An empty dict never enters the loop and still gets here, which turns every flag off.
  call.value().set_context(next);
  return frame::none();
}

// All frameworks are evaluated, custom checks included, before the first report dict is built.
PyObject* manager_evaluate_all(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyComplianceManager> call;
  if (!call.begin(kEvaluateAllSig, self, args, nargs, kwnames)) return nullptr;
  return frame::list_of(call.value().evaluate_all(),
                        [](const compliance::FrameworkReport& r) { return report_to_py(r); });
}

// The names come from the parsed frameworks, not from the texts once passed to add_framework.
PyObject* manager_list_frameworks(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyComplianceManager> call;
  if (!call.begin(kListFrameworksSig, self, args, nargs, kwnames)) return nullptr;
  return frame::list_of(call.value().list_frameworks(),
                        [](const ComplianceFramework& f) { return frame::str(f.name()); });
}

PyObject* manager_rule_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyComplianceManager> call;
  if (!call.begin(kRuleCountSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.value().rule_count());
}

// Names are joined without quotes: frameworks a and b with three rules give
// "ComplianceManager(frameworks=[a, b], rules=3)", and a new manager gives "frameworks=[]" with
// "rules=0".
PyObject* manager_repr(PyObject* self) {
  return frame::read_shared<PyComplianceManager>(self, [](const ComplianceManager& m) {
    std::string out = "ComplianceManager(frameworks=[";
    bool first = true;
    for (const ComplianceFramework& f : m.list_frameworks()) {
      if (!first) out += ", ";
      out += f.name();
      first = false;
    }
    return frame::str(out + "], rules=" + std::to_string(m.rule_count()) + ")");
  });
}

// Each entry names the signature its function parses with, so the two must be changed together.
// Python reads the table up to the closing entry, which has to stay last.
PyMethodDef kManagerMethods[] = {
    frame::method<&manager_add_framework>(
        "add_framework", kAddFrameworkSig,
        "Register a compliance framework.\n\nFor the standard frameworks the built-in rules are loaded "
        "automatically (supported: \"gdpr\", \"soc2\", \"hipaa\", \"pcidss\", or any custom name). Registering a "
        "framework again resets it to those rules, dropping rules added with add_rule."),
    frame::method<&manager_evaluate>(
        "evaluate", kEvaluateSig,
        "Evaluate compliance for a specific framework.\n\nUses the context previously set by set_context, or "
        "all-disabled. A framework never registered was not assessed: its report says \"not_applicable\" with no "
        "findings and zero counts."),
    frame::method<&manager_add_rule>(
        "add_rule", kAddRuleSig,
        "Add a custom compliance rule backed by a Python callable.\n\n`check_fn` receives a dict of the "
        "compliance context and must return a dict with keys \"status\" (\"pass\", \"fail\", \"warning\"), "
        "\"details\" (str) and optionally \"recommendation\" (str). Any other status, a missing one, another "
        "answer or an exception gives a fail finding. On a framework never registered the framework is "
        "registered holding this rule only."),
    frame::method<&manager_set_context>(
        "set_context", kSetContextSig,
        "Configure system compliance context.\n\n`context` maps flag names to bools; it replaces all sixteen "
        "flags (a flag not given is False). A refused dict changes nothing.\n\nRaises:\n    TypeError: a key "
        "that is not a str or a value that is not a bool.\n    ValueError: an unknown flag name."),
    frame::method<&manager_evaluate_all>("evaluate_all", kEvaluateAllSig,
                                         "Evaluate every registered framework, in registration order."),
    frame::method<&manager_list_frameworks>("list_frameworks", kListFrameworksSig,
                                            "The names of the registered frameworks, in registration order."),
    frame::method<&manager_rule_count>("rule_count", kRuleCountSig,
                                       "The number of rules over all registered frameworks."),
    frame::end_of_methods(),
};

PyType_Slot kManagerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&manager_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&manager_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// SecurityClassification

constexpr std::array<std::string_view, 4> kLevelNames = {"public", "internal", "confidential", "restricted"};

// These are named constants at namespace scope because classification_factory takes its signature
// as a template reference argument, which needs an object with static storage.
constexpr frame::Signature kPublicSig{"SecurityClassification.public()", {}, 0};
constexpr frame::Signature kInternalSig{"SecurityClassification.internal()", {}, 0};
constexpr frame::Signature kConfidentialSig{"SecurityClassification.confidential()", {}, 0};
constexpr frame::Signature kRestrictedSig{"SecurityClassification.restricted()", {}, 0};

// One factory body serves all four levels. Byte is the stored value and also the index into
// kLevelNames, so it must stay within 0 to 3. The unnamed first parameter is the unused self of a
// static method.
template <const frame::Signature& Sig, std::uint8_t Byte>
PyObject* classification_factory(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  return PySecurityClassification::create(Byte);
}

PyObject* classification_level(PyObject* self) {
  // The stored byte counts from 0 and the public level from 1: restricted is stored as 3 and reads
  // as 4.
  return frame::read_shared<PySecurityClassification>(self, [](std::uint8_t b) { return PyLong_FromLong(b + 1); });
}
PyObject* classification_name(PyObject* self) {
  // The index isn't checked, so a new level needs its name in kLevelNames before a factory may
  // create its byte.
  return frame::read_shared<PySecurityClassification>(self, [](std::uint8_t b) { return frame::str(kLevelNames[b]); });
}
// Byte 2 gives "SecurityClassification.confidential", which is the factory's name without the
// call.
PyObject* classification_repr(PyObject* self) {
  return frame::read_shared<PySecurityClassification>(self, [](std::uint8_t b) {
    return frame::str("SecurityClassification." + std::string(kLevelNames[b]));
  });
}

// The signature, the byte and the Python name of each entry must describe the same level; the byte
// has to follow the order of kLevelNames.
PyMethodDef kClassificationMethods[] = {
    frame::static_method<&classification_factory<kPublicSig, 0>>("public", kPublicSig,
                                                                 "Public classification (level 1)."),
    frame::static_method<&classification_factory<kInternalSig, 1>>("internal", kInternalSig,
                                                                   "Internal classification (level 2)."),
    frame::static_method<&classification_factory<kConfidentialSig, 2>>("confidential", kConfidentialSig,
                                                                       "Confidential classification (level 3)."),
    frame::static_method<&classification_factory<kRestrictedSig, 3>>("restricted", kRestrictedSig,
                                                                     "Restricted classification (level 4)."),
    frame::end_of_methods(),
};

PyGetSetDef kClassificationGetSets[] = {
    frame::getter<&classification_level>("level", "The level, 1 (public) to 4 (restricted)."),
    frame::getter<&classification_name>("level_name", "\"public\", \"internal\", \"confidential\" or \"restricted\"."),
    frame::end_of_getsets(),
};

// str() and level_name share one function and so always agree. Equality is by value, and hashing
// is switched off explicitly: hash() raises TypeError, so a classification can't be a dict key or
// a set member.
PyType_Slot kClassificationSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&classification_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&classification_name>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PySecurityClassification>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// EnterpriseContext

constexpr frame::Signature kContextNewSig{"EnterpriseContext.__new__()", {}, 0};
constexpr frame::Param kTenantParams[] = {{"tenant"}};
constexpr frame::Signature kWithTenantSig{"EnterpriseContext.with_tenant()", kTenantParams, 1};
constexpr frame::Param kUserParams[] = {{"user"}};
constexpr frame::Signature kWithUserSig{"EnterpriseContext.with_user()", kUserParams, 1};
constexpr frame::Param kClassificationParams[] = {{"classification"}};
constexpr frame::Signature kWithClassificationSig{"EnterpriseContext.with_classification()", kClassificationParams,
                                                  1};

// The record's own defaults supply the starting state; nothing can be passed here, and fields are
// filled through the with_* methods.
PyObject* context_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kContextNewSig, args, nargs, kwnames)) return nullptr;
  return PyEnterpriseContext::create_in(type, EnterpriseContextRecord{});
}

// A copy of the receiver with the field the argument (an instance of Arg)
// sets, both borrowed shared for the call.
template <class Arg, const frame::Signature& Sig, class Set>
PyObject* context_with(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Set set) {
  frame::MethodCall<PyEnterpriseContext, 1> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  // Declared before arg because arg points into the argument object; the borrow must last until
  // set has copied the value.
  frame::SharedBorrow held;
  const auto* arg = Arg::extract(call[0], call.name(0), held);
  if (arg == nullptr) return nullptr;
  // The change is made on this copy, so the receiver and other holders of it keep their values.
  // Fields that set doesn't touch carry over, which is why with_* calls can be chained in any
  // order.
  EnterpriseContextRecord copy = call.value();
  set(copy, arg->value);
  // Uses create without a type, unlike context_new, so the result is a plain EnterpriseContext
  // even when self is an instance of a subclass.
  return PyEnterpriseContext::create(std::move(copy));
}

// The tenant record is copied whole, so a second call replaces the first tenant and later changes
// to the argument don't reach the context.
PyObject* context_with_tenant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return context_with<PyEnterpriseTenantContext, kWithTenantSig>(
      self, args, nargs, kwnames, [](EnterpriseContextRecord& c, const TenantContextRecord& t) { c.tenant = t; });
}
PyObject* context_with_user(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return context_with<PyUser, kWithUserSig>(self, args, nargs, kwnames,
                                            [](EnterpriseContextRecord& c, const rbac::User& u) { c.user = u; });
}
PyObject* context_with_classification(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return context_with<PySecurityClassification, kWithClassificationSig>(
      self, args, nargs, kwnames, [](EnterpriseContextRecord& c, std::uint8_t b) { c.classification = b; });
}

// The optional is tested before it is dereferenced. Each read builds a new object, so two reads
// give equal data but not the same object.
PyObject* context_tenant(PyObject* self) {
  return frame::read_shared<PyEnterpriseContext>(self, [](const EnterpriseContextRecord& c) {
    return c.tenant ? PyEnterpriseTenantContext::create(*c.tenant) : frame::none();
  });
}
PyObject* context_user(PyObject* self) {
  return frame::read_shared<PyEnterpriseContext>(
      self, [](const EnterpriseContextRecord& c) { return c.user ? PyUser::create(*c.user) : frame::none(); });
}
// Needs no None branch, since the classification is a plain byte that is present from the start.
// Compare the result with ==, not with "is", as each read makes a new object.
PyObject* context_classification(PyObject* self) {
  return frame::read_shared<PyEnterpriseContext>(
      self, [](const EnterpriseContextRecord& c) { return PySecurityClassification::create(c.classification); });
}

// The tenant appears by its id alone and the user not at all. With no tenant the word None passes
// through the same quoting as an id would. The view into tenant_id stays valid because the record
// is borrowed until the text is built.
PyObject* context_repr(PyObject* self) {
  return frame::read_shared<PyEnterpriseContext>(self, [](const EnterpriseContextRecord& c) {
    return frame::str("EnterpriseContext(tenant=" + quoted(c.tenant ? std::string_view(c.tenant->tenant_id) : "None") +
                      ", classification=" + std::string(kLevelNames[c.classification]) + ")");
  });
}

PyMethodDef kContextMethods[] = {
    frame::method<&context_with_tenant>("with_tenant", kWithTenantSig,
                                        "Set the tenant context.\n\nReturns a new context; this one is unchanged."),
    frame::method<&context_with_user>("with_user", kWithUserSig,
                                      "Set the RBAC user.\n\nReturns a new context; this one is unchanged."),
    frame::method<&context_with_classification>(
        "with_classification", kWithClassificationSig,
        "Set the security classification.\n\nReturns a new context; this one is unchanged."),
    frame::end_of_methods(),
};

PyGetSetDef kContextGetSets[] = {
    frame::getter<&context_tenant>("tenant", "A copy of the tenant context, or None."),
    frame::getter<&context_user>("user", "A copy of the user, or None."),
    frame::getter<&context_classification>("classification", "The security classification (internal when made)."),
    frame::end_of_getsets(),
};

PyType_Slot kContextSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&context_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&context_repr>)},
    {0, nullptr},
};

}  // namespace

// The null pointer stands in the place of the property table: the manager offers methods only.
frame::ClassSpec ComplianceManagerClass::spec() {
  return {"builtins.ComplianceManager",
          frame::class_doc("ComplianceManager", kManagerNewSig,
                           "Compliance manager for evaluating regulatory requirements.\n\nNothing is inspected on "
                           "the real system: every answer follows from the context flags given to set_context."
                           "\n\nExample:\n    manager = ComplianceManager()\n    manager.add_framework(\"gdpr\")\n"
                           "    report = manager.evaluate(\"gdpr\")  # overall_status \"fail\", seven findings"),
          kManagerMethods, nullptr, kManagerSlots};
}

// The doc text is given directly, without class_doc and a constructor signature, because the slots
// define no tp_new and instances come from the four static methods.
frame::ClassSpec SecurityClassificationClass::spec() {
  return {"builtins.SecurityClassification",
          "Security classification level for data and operations.\n\nMade by public(), internal(), confidential() "
          "and restricted(). Compares with == and != only; levels are ordered through `level`.",
          kClassificationMethods, kClassificationGetSets, kClassificationSlots};
}

// The signature passed to class_doc is the one context_new parses with, which keeps the documented
// constructor in step with the real one.
frame::ClassSpec EnterpriseContextClass::spec() {
  return {"builtins.EnterpriseContext",
          frame::class_doc("EnterpriseContext", kContextNewSig,
                           "Aggregate enterprise context combining tenant, actor, user, and classification.\n\nAn "
                           "immutable value: no tenant, no user and the internal classification when made; each "
                           "with_* method returns a new context."),
          kContextMethods, kContextGetSets, kContextSlots};
}

}  // namespace quorvel::python::enterprise_bindings
