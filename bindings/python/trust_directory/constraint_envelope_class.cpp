// ConstraintEnvelope: its constructor, field setters and getters, and the
// tightness comparison. Argument errors of this class are TypeErrors whose
// message begins "argument '<name>': ".
#include "trust_directory/constraint_envelope_class.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/sequence_args.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {
namespace {

using frame::Ref;
using tamrix::ConstraintEnvelope;
using tamrix::TextList;

// Replaces the pending TypeError with "argument '<param>': <its message>";
// other exceptions pass unchanged.
void prefix_type_error(const char* param) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  const std::string inner = frame::take_error_text(/*with_type_name=*/false);
  frame::raise(PyExc_TypeError, std::string("argument '") + param + "': " + inner);
}

void raise_arg(const char* param, std::string_view reason) {
  frame::raise(PyExc_TypeError, std::string("argument '") + param + "': " + std::string(reason));
}

// A sequence of str, never a str itself, in this class's error form.
bool arg_text_list(PyObject* o, const char* param, TextList& out) {
  if (arg_str_list(o, param, out)) return true;
  prefix_type_error(param);
  return false;
}

// None, or anything the float conversion accepts; stored without a range check.
bool arg_optional_number(PyObject* o, const char* param, std::optional<double>& out) {
  if (o == Py_None) {
    out.reset();
    return true;
  }
  const double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) {
    prefix_type_error(param);
    return false;
  }
  out = v;
  return true;
}

bool arg_flag(PyObject* o, const char* param, bool& out) {
  if (!PyBool_Check(o)) {
    raise_arg(param, "'" + frame::type_name(o) + "' object cannot be converted to 'PyBool'");
    return false;
  }
  out = o == Py_True;
  return true;
}

PyObject* text_list(const TextList& list) {
  Ref out = Ref::steal(PyList_New(static_cast<Py_ssize_t>(list.size())));
  if (!out) return nullptr;
  for (std::size_t i = 0; i < list.size(); ++i) {
    PyObject* s = frame::str(list[i]);
    if (s == nullptr) return nullptr;
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), s);
  }
  return out.release();
}

PyObject* optional_text_list(const std::optional<TextList>& list) {
  return list ? text_list(*list) : frame::none();
}

PyObject* optional_number(const std::optional<double>& v) { return v ? PyFloat_FromDouble(*v) : frame::none(); }

// ---------------------------------------------------------------------------
// Construction and the setters: exclusive borrow first, then the argument.

constexpr frame::Signature kNewSig{"ConstraintEnvelope.__new__()", {}, 0};

PyObject* envelope_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  return PyConstraintEnvelope::create_in(type, ConstraintEnvelope{});
}

// One setter: `Sig` names the method and its one parameter; `Set` converts
// the argument into the envelope and returns false with an error set.
template <const frame::Signature& Sig, bool (*Set)(PyObject*, const char*, ConstraintEnvelope&)>
PyObject* setter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyConstraintEnvelope, 1> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  if (!Set(call[0], Sig.params[0].name, call.value())) return nullptr;
  return frame::none();
}

bool set_blocked_actions(PyObject* o, const char* p, ConstraintEnvelope& e) {
  return arg_text_list(o, p, e.operational.blocked_actions);
}
bool set_allowed_actions(PyObject* o, const char* p, ConstraintEnvelope& e) {
  if (o == Py_None) {
    e.operational.allowed_actions.reset();  // no allow-list: every action permitted
    return true;
  }
  TextList list;
  if (!arg_text_list(o, p, list)) return false;
  e.operational.allowed_actions = std::move(list);
  return true;
}
bool set_blocked_paths(PyObject* o, const char* p, ConstraintEnvelope& e) {
  return arg_text_list(o, p, e.data_access.blocked_paths);
}
bool set_blocked_patterns(PyObject* o, const char* p, ConstraintEnvelope& e) {
  return arg_text_list(o, p, e.data_access.blocked_patterns);
}
bool set_max_cost_per_session(PyObject* o, const char* p, ConstraintEnvelope& e) {
  return arg_optional_number(o, p, e.financial.max_cost_per_session);
}
bool set_max_cost_per_action(PyObject* o, const char* p, ConstraintEnvelope& e) {
  return arg_optional_number(o, p, e.financial.max_cost_per_action);
}
bool set_budget_tracking(PyObject* o, const char* p, ConstraintEnvelope& e) {
  return arg_flag(o, p, e.financial.budget_tracking);
}
bool set_max_session_hours(PyObject* o, const char* p, ConstraintEnvelope& e) {
  return arg_optional_number(o, p, e.temporal.max_session_hours);
}
bool set_requires_review(PyObject* o, const char* p, ConstraintEnvelope& e) {
  return arg_flag(o, p, e.communication.requires_review);
}
bool set_blocked_channels(PyObject* o, const char* p, ConstraintEnvelope& e) {
  return arg_text_list(o, p, e.communication.blocked_channels);
}

constexpr frame::Param kActions[] = {{"actions"}};
constexpr frame::Param kPaths[] = {{"paths"}};
constexpr frame::Param kPatterns[] = {{"patterns"}};
constexpr frame::Param kLimit[] = {{"limit"}};
constexpr frame::Param kEnabled[] = {{"enabled"}};
constexpr frame::Param kHours[] = {{"hours"}};
constexpr frame::Param kRequired[] = {{"required"}};
constexpr frame::Param kChannels[] = {{"channels"}};
constexpr frame::Signature kSetBlockedActions{"ConstraintEnvelope.set_blocked_actions()", kActions, 1};
constexpr frame::Signature kSetAllowedActions{"ConstraintEnvelope.set_allowed_actions()", kActions, 1};
constexpr frame::Signature kSetBlockedPaths{"ConstraintEnvelope.set_blocked_paths()", kPaths, 1};
constexpr frame::Signature kSetBlockedPatterns{"ConstraintEnvelope.set_blocked_patterns()", kPatterns, 1};
constexpr frame::Signature kSetCostPerSession{"ConstraintEnvelope.set_max_cost_per_session()", kLimit, 1};
constexpr frame::Signature kSetCostPerAction{"ConstraintEnvelope.set_max_cost_per_action()", kLimit, 1};
constexpr frame::Signature kSetBudgetTracking{"ConstraintEnvelope.set_budget_tracking()", kEnabled, 1};
constexpr frame::Signature kSetSessionHours{"ConstraintEnvelope.set_max_session_hours()", kHours, 1};
constexpr frame::Signature kSetRequiresReview{"ConstraintEnvelope.set_requires_review()", kRequired, 1};
constexpr frame::Signature kSetBlockedChannels{"ConstraintEnvelope.set_blocked_channels()", kChannels, 1};

// ---------------------------------------------------------------------------
// Reading: a shared borrow for the call.

template <const frame::Signature& Sig, PyObject* (*Get)(const ConstraintEnvelope&)>
PyObject* reader(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyConstraintEnvelope> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  return Get(call.value());
}

PyObject* get_blocked_actions(const ConstraintEnvelope& e) { return text_list(e.operational.blocked_actions); }
PyObject* get_allowed_actions(const ConstraintEnvelope& e) {
  return optional_text_list(e.operational.allowed_actions);
}
PyObject* get_blocked_paths(const ConstraintEnvelope& e) { return text_list(e.data_access.blocked_paths); }
PyObject* get_blocked_patterns(const ConstraintEnvelope& e) { return text_list(e.data_access.blocked_patterns); }
PyObject* get_read_paths(const ConstraintEnvelope& e) { return optional_text_list(e.data_access.read_paths); }
PyObject* get_write_paths(const ConstraintEnvelope& e) { return optional_text_list(e.data_access.write_paths); }
PyObject* get_max_cost_per_session(const ConstraintEnvelope& e) {
  return optional_number(e.financial.max_cost_per_session);
}
PyObject* get_max_cost_per_action(const ConstraintEnvelope& e) {
  return optional_number(e.financial.max_cost_per_action);
}
PyObject* get_budget_tracking(const ConstraintEnvelope& e) { return frame::boolean(e.financial.budget_tracking); }
PyObject* get_max_session_hours(const ConstraintEnvelope& e) { return optional_number(e.temporal.max_session_hours); }
PyObject* get_allowed_hours(const ConstraintEnvelope& e) {
  if (!e.temporal.allowed_hours) return frame::none();
  const auto& hours = *e.temporal.allowed_hours;
  Ref out = Ref::steal(PyList_New(static_cast<Py_ssize_t>(hours.size())));
  if (!out) return nullptr;
  for (std::size_t i = 0; i < hours.size(); ++i) {
    PyObject* pair = Py_BuildValue("(ii)", int{hours[i].first}, int{hours[i].second});
    if (pair == nullptr) return nullptr;
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), pair);
  }
  return out.release();
}
PyObject* get_cooldown_minutes(const ConstraintEnvelope& e) {
  return e.temporal.cooldown_minutes ? PyLong_FromUnsignedLongLong(*e.temporal.cooldown_minutes) : frame::none();
}
PyObject* get_allowed_channels(const ConstraintEnvelope& e) {
  return optional_text_list(e.communication.allowed_channels);
}
PyObject* get_blocked_channels(const ConstraintEnvelope& e) { return text_list(e.communication.blocked_channels); }
PyObject* get_requires_review(const ConstraintEnvelope& e) { return frame::boolean(e.communication.requires_review); }
PyObject* get_signed_by(const ConstraintEnvelope& e) { return e.signed_by ? frame::str(*e.signed_by) : frame::none(); }

constexpr frame::Signature kGetBlockedActions{"ConstraintEnvelope.get_blocked_actions()", {}, 0};
constexpr frame::Signature kGetAllowedActions{"ConstraintEnvelope.get_allowed_actions()", {}, 0};
constexpr frame::Signature kGetBlockedPaths{"ConstraintEnvelope.get_blocked_paths()", {}, 0};
constexpr frame::Signature kGetBlockedPatterns{"ConstraintEnvelope.get_blocked_patterns()", {}, 0};
constexpr frame::Signature kGetReadPaths{"ConstraintEnvelope.get_read_paths()", {}, 0};
constexpr frame::Signature kGetWritePaths{"ConstraintEnvelope.get_write_paths()", {}, 0};
constexpr frame::Signature kGetCostPerSession{"ConstraintEnvelope.get_max_cost_per_session()", {}, 0};
constexpr frame::Signature kGetCostPerAction{"ConstraintEnvelope.get_max_cost_per_action()", {}, 0};
constexpr frame::Signature kGetBudgetTracking{"ConstraintEnvelope.get_budget_tracking()", {}, 0};
constexpr frame::Signature kGetSessionHours{"ConstraintEnvelope.get_max_session_hours()", {}, 0};
constexpr frame::Signature kGetAllowedHours{"ConstraintEnvelope.get_allowed_hours()", {}, 0};
constexpr frame::Signature kGetCooldown{"ConstraintEnvelope.get_cooldown_minutes()", {}, 0};
constexpr frame::Signature kGetAllowedChannels{"ConstraintEnvelope.get_allowed_channels()", {}, 0};
constexpr frame::Signature kGetBlockedChannels{"ConstraintEnvelope.get_blocked_channels()", {}, 0};
constexpr frame::Signature kGetRequiresReview{"ConstraintEnvelope.get_requires_review()", {}, 0};
constexpr frame::Signature kGetSignedBy{"ConstraintEnvelope.get_signed_by()", {}, 0};

constexpr frame::Param kOther[] = {{"other"}};
constexpr frame::Signature kTighterSig{"ConstraintEnvelope.is_tighter_than()", kOther, 1};

PyObject* is_tighter_than(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyConstraintEnvelope, 1> call;
  if (!call.begin(kTighterSig, self, args, nargs, kwnames)) return nullptr;
  PyConstraintEnvelope::Obj* other = extract_constraint_envelope(call[0]);
  if (other == nullptr) {
    prefix_type_error("other");
    return nullptr;
  }
  frame::SharedBorrow other_borrow;
  if (!other_borrow.take(other->borrow)) return nullptr;
  return frame::boolean(call.value().is_tighter_than(other->value));
}

#define QV_SETTER(name, sig, doc) frame::method<&setter<sig, &name>>(#name, sig, doc)
#define QV_READER(name, sig, doc) frame::method<&reader<sig, &name>>(#name, sig, doc)

PyMethodDef kMethods[] = {
    QV_SETTER(set_blocked_actions, kSetBlockedActions, "Set the operational blocked actions."),
    QV_READER(get_blocked_actions, kGetBlockedActions, "The operational blocked actions."),
    QV_SETTER(set_allowed_actions, kSetAllowedActions,
              "Set the operational allowed actions; None removes the allowlist (all actions permitted)."),
    QV_SETTER(set_blocked_paths, kSetBlockedPaths, "Set the data-access blocked paths."),
    QV_SETTER(set_blocked_patterns, kSetBlockedPatterns,
              "Set the data-access blocked glob patterns (compiled when an enforcer is built)."),
    QV_SETTER(set_max_cost_per_session, kSetCostPerSession,
              "Set the financial limit per session; None means unlimited."),
    QV_SETTER(set_max_cost_per_action, kSetCostPerAction, "Set the financial limit per action; None means unlimited."),
    QV_SETTER(set_budget_tracking, kSetBudgetTracking, "Turn financial budget tracking on or off."),
    QV_SETTER(set_max_session_hours, kSetSessionHours,
              "Set the temporal limit of session hours; None means unlimited."),
    QV_SETTER(set_requires_review, kSetRequiresReview, "Require review of communication or not."),
    QV_SETTER(set_blocked_channels, kSetBlockedChannels, "Set the communication blocked channels."),
    frame::method<&is_tighter_than>(
        "is_tighter_than", kTighterSig,
        "True when this envelope is at least as restrictive as `other` in every dimension."),
    QV_READER(get_allowed_actions, kGetAllowedActions, "The operational allowed actions, or None when unrestricted."),
    QV_READER(get_blocked_paths, kGetBlockedPaths, "The data-access blocked paths."),
    QV_READER(get_blocked_patterns, kGetBlockedPatterns, "The data-access blocked glob patterns."),
    QV_READER(get_read_paths, kGetReadPaths, "The data-access read paths, or None when unrestricted."),
    QV_READER(get_write_paths, kGetWritePaths, "The data-access write paths, or None when unrestricted."),
    QV_READER(get_max_cost_per_session, kGetCostPerSession, "The financial limit per session, or None."),
    QV_READER(get_max_cost_per_action, kGetCostPerAction, "The financial limit per action, or None."),
    QV_READER(get_budget_tracking, kGetBudgetTracking, "Whether financial budget tracking is on."),
    QV_READER(get_max_session_hours, kGetSessionHours, "The temporal limit of session hours, or None."),
    QV_READER(get_allowed_hours, kGetAllowedHours,
              "The allowed (start_hour, end_hour) windows in UTC, or None when every hour is allowed."),
    QV_READER(get_cooldown_minutes, kGetCooldown, "The cooldown in minutes, or None."),
    QV_READER(get_allowed_channels, kGetAllowedChannels,
              "The communication allowed channels, or None when unrestricted."),
    QV_READER(get_blocked_channels, kGetBlockedChannels, "The communication blocked channels."),
    QV_READER(get_requires_review, kGetRequiresReview, "Whether communication requires review."),
    QV_READER(get_signed_by, kGetSignedBy, "Who signed the envelope, or None."),
    frame::end_of_methods(),
};

#undef QV_SETTER
#undef QV_READER

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&envelope_new>)},
    {0, nullptr},
};

}  // namespace

PyConstraintEnvelope::Obj* extract_constraint_envelope(PyObject* o) {
  if (!PyConstraintEnvelope::check(o)) {
    frame::raise_not_instance(o, ConstraintEnvelopeClass::kName, nullptr);
    return nullptr;
  }
  return PyConstraintEnvelope::of(o);
}

frame::ClassSpec ConstraintEnvelopeClass::spec() {
  return {"builtins.ConstraintEnvelope",
          frame::class_doc("ConstraintEnvelope", kNewSig, "A signed container for all five constraint dimensions."),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python
