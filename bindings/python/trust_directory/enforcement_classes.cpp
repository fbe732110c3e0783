/*
 * Gives Python a strict enforcer over a copied constraint envelope, along with the small value
 * types that go into a check or describe its outcome. Constructors read their arguments into a
 * plain C++ value, stop at the first failure with a Python exception set, and only then create the
 * object, so a half-read value is never wrapped. StrictEnforcer carries state between calls: both
 * check methods go through run_check to the same session, and reset_session clears it. The other
 * types are filled once and afterwards read through getters and repr. Verdicts cross the boundary
 * as words.
 */
#include "trust_directory/enforcement_classes.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "common/float_text.hpp"
#include "core/value/json.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "ovex/records/spellings.hpp"
#include "trust_directory/constraint_envelope_class.hpp"
#include "trust_directory/envelope_values.hpp"
#include "trust_directory/trust_directory_frame.hpp"

namespace quorvel::python {

// Only action is required. The order is the positional order seen from Python and must match the
// slot numbers in read_check_args; it puts resource_path before channel, the reverse of the
// EnforcementContext constructor.
const frame::Param kCheckParams[4] = {
    {"action"}, {"resource_path", false}, {"channel", false}, {"estimated_cost", false}};

// Reads the four slots in order and stops at the first that fails, so later arguments stay unread.
// action is a view that owns no text: it must be used while the call's arguments are alive.
// Omitted arguments need no test here, as the optional readers are handed their slots either way.
bool read_check_args(PyObject* const* slots, std::string_view& action, zavov_odade::EnforcementContext& context) {
  return frame::arg_str(slots[0], kCheckParams[0].name, action) &&
         frame::arg_optional_str(slots[1], kCheckParams[1].name, context.resource_path) &&
         frame::arg_optional_str(slots[2], kCheckParams[2].name, context.channel) &&
         arg_optional_float(slots[3], kCheckParams[3].name, context.estimated_cost);
}

PyObject* verdict_str(zavov_odade::EnforcementVerdict verdict) { return frame::str(ovex::records::word(verdict)); }

namespace {

using common::time::UtcDateTime;
using zavov_odade::CheckRecord;
using zavov_odade::EnforcementContext;
using zavov_odade::EnforcementVerdict;
using zavov_odade::VerdictDetail;

using PyStrict = frame::Class<StrictEnforcerClass>;
using PyDetail = frame::Class<VerdictDetailClass>;
using PyContext = frame::Class<EnforcementContextClass>;
using PyCheckRecord = frame::Class<CheckRecordClass>;
using PyActionResult = frame::Class<ActionResultClass>;
using PyHeld = frame::Class<HeldBehaviorClass>;
using PyPosture = frame::Class<PostureTransitionRequestClass>;

// Lower-case words, not Python's True and False, so the repr of an ActionResult reads
// success=true.
const char* word_of(bool b) { return b ? "true" : "false"; }
std::string verdict_word(EnforcementVerdict v) { return std::string(ovex::records::word(v)); }

// Tells a missing value from an empty string: the first gives None, the second Some(...) around
// the quoted text.
std::string optional_text_form(const std::optional<std::string>& v) {
  return v ? "Some(" + frame::debug_quoted(*v) + ")" : std::string("None");
}
std::string optional_float_form(const std::optional<double>& v) {
  return v ? "Some(" + common::debug_float(*v) + ")" : std::string("None");
}

// The text builder is a template argument rather than a run-time one because a repr slot takes a
// function of self alone; each pair of class and builder thus becomes its own plain function.
template <class Py, std::string (*Repr)(const typename Py::Value&)>
PyObject* repr(PyObject* self) {
  return frame::read_shared<Py>(self, [](const typename Py::Value& r) { return frame::str(Repr(r)); });
}

// Expands to a braced list, so it serves only as an array initialiser. The zero entry ends the
// list for CPython and must stay last. This form names no constructor; the next one adds
// Py_tp_new.
#define QV_REPR_SLOTS(Py, fn) \
  {{Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&repr<Py, &fn>>)}, {0, nullptr}}
#define QV_NEW_REPR_SLOTS(Py, make, fn)                                              \
  {{Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&make>)},             \
   {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&repr<Py, &fn>>)}, \
   {0, nullptr}}

// ---------------------------------------------------------------------------
// StrictEnforcer

constexpr frame::Param kEnvelopeParam[] = {{"envelope"}};
constexpr frame::Signature kStrictNewSig{"StrictEnforcer.__new__()", kEnvelopeParam, 1};
constexpr frame::Signature kCheckSig{"StrictEnforcer.check()", kCheckParams, 4};
constexpr frame::Signature kCheckDetailedSig{"StrictEnforcer.check_detailed()", kCheckParams, 4};
constexpr frame::Signature kResetSig{"StrictEnforcer.reset_session()", {}, 0};

// The envelope is copied into a local before it is moved into the enforcer, so the Python envelope
// object keeps its contents. create can refuse the envelope, in which case its error becomes the
// Python exception and no object is made.
PyObject* strict_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kStrictNewSig, args, nargs, kwnames)) return nullptr;
  tamrix::ConstraintEnvelope envelope;
  if (!copy_constraint_envelope(a[0], a.name(0), envelope)) return nullptr;
  auto made = zavov_odade::StrictEnforcer::create(std::move(envelope));
  if (!made) return trust_error_to_pyerr(made.error());
  return PyStrict::create_in(type, std::move(made).value());
}

// Common path of check and check_detailed. A failure returns a default VerdictDetail, which by
// itself looks like a real answer, so callers must look at ok before they use the result; when ok
// is false a Python exception is set. The signature passed in is the one that belongs to the
// calling method.
VerdictDetail run_check(PyObject* self, const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames, bool& ok) {
  ok = false;
  // Lives until the return so that the enforcer and the argument slots, from which action borrows
  // its text, stay usable while check_detailed runs.
  frame::MethodCall<PyStrict, 4> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return {};
  std::string_view action;
  EnforcementContext context;
  if (!read_check_args(call.args(), action, context)) return {};
  // Set before the enforcer runs because nothing after this point reports failure: a refusing
  // verdict is a normal result, not an exception.
  ok = true;
  return call.value()->check_detailed(action, context);
}

// Runs the full detailed check and drops the reason. Asking check and then check_detailed about
// one action is therefore two checks against the session, not one.
PyObject* strict_check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bool ok = false;
  const VerdictDetail d = run_check(self, kCheckSig, args, nargs, kwnames, ok);
  return ok ? verdict_str(d.verdict) : nullptr;
}

PyObject* strict_check_detailed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bool ok = false;
  VerdictDetail d = run_check(self, kCheckDetailedSig, args, nargs, kwnames, ok);
  return ok ? wrap_value<VerdictDetailClass>(std::move(d)) : nullptr;
}

PyObject* strict_reset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyStrict> call;
  if (!call.begin(kResetSig, self, args, nargs, kwnames)) return nullptr;
  call.value()->reset_session();
  return frame::none();
}

PyObject* strict_cost(const StrictEnforcerClass::Value& e) { return PyFloat_FromDouble(e->session_cost()); }
// Gives None while the enforcer reports no session start, so callers must handle both None and an
// instant.
PyObject* strict_start(const StrictEnforcerClass::Value& e) {
  const auto start = e->session_start();
  return start ? instant_text(*start) : frame::none();
}
// Rounded for display: a cost of 12.5 shows as session_cost=12.50. The session_cost attribute
// gives the unrounded double.
std::string strict_repr(const StrictEnforcerClass::Value& e) {
  return "StrictEnforcer(session_cost=" + common::fixed_float(e->session_cost(), 2) + ")";
}

// The signature in an entry must be the one its function hands to MethodCall::begin, as the table
// and the function name it separately.
PyMethodDef kStrictMethods[] = {
    frame::method<&strict_check>("check", kCheckSig, "Check an action and return the verdict name."),
    frame::method<&strict_check_detailed>("check_detailed", kCheckDetailedSig,
                                          "Check an action and return the verdict with its reason."),
    frame::method<&strict_reset>("reset_session", kResetSig, "Reset session state (cost, start time, cooldowns)."),
    frame::end_of_methods(),
};
PyGetSetDef kStrictAttrs[] = {
    frame::getter<&field<PyStrict, &strict_cost>>("session_cost", nullptr),
    frame::getter<&field<PyStrict, &strict_start>>("session_start", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kStrictSlots[] = QV_NEW_REPR_SLOTS(PyStrict, strict_new, strict_repr);

// ---------------------------------------------------------------------------
// VerdictDetail

PyObject* detail_verdict(const VerdictDetail& d) { return verdict_str(d.verdict); }
PyObject* detail_reason(const VerdictDetail& d) { return frame::optional_str(d.reason); }
std::string detail_repr(const VerdictDetail& d) {
  return "VerdictDetail(verdict='" + verdict_word(d.verdict) + "', reason=" + optional_text_form(d.reason) + ")";
}
PyGetSetDef kDetailAttrs[] = {
    frame::getter<&field<PyDetail, &detail_verdict>>("verdict", nullptr),
    frame::getter<&field<PyDetail, &detail_reason>>("reason", nullptr),
    frame::end_of_getsets(),
};
// No constructor slot, unlike the other types here: a VerdictDetail is made by
// StrictEnforcer.check_detailed.
PyType_Slot kDetailSlots[] = QV_REPR_SLOTS(PyDetail, detail_repr);

// ---------------------------------------------------------------------------
// EnforcementContext

constexpr frame::Param kContextParams[] = {
    {"channel", false}, {"resource_path", false}, {"estimated_cost", false}};
constexpr frame::Signature kContextSig{"EnforcementContext.__new__()", kContextParams, 3};

// All three arguments may be left out; such a context prints as "EnforcementContext(channel=None,
// resource_path=None, estimated_cost=None)".
PyObject* context_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kContextSig, args, nargs, kwnames)) return nullptr;
  EnforcementContext c;
  if (!frame::arg_optional_str(a[0], a.name(0), c.channel) ||
      !frame::arg_optional_str(a[1], a.name(1), c.resource_path) ||
      !arg_optional_float(a[2], a.name(2), c.estimated_cost)) {
    return nullptr;
  }
  return PyContext::create_in(type, std::move(c));
}
PyObject* context_channel(const EnforcementContext& c) { return frame::optional_str(c.channel); }
PyObject* context_path(const EnforcementContext& c) { return frame::optional_str(c.resource_path); }
PyObject* context_cost(const EnforcementContext& c) { return optional_float(c.estimated_cost); }
std::string context_repr(const EnforcementContext& c) {
  return "EnforcementContext(channel=" + optional_text_form(c.channel) +
         ", resource_path=" + optional_text_form(c.resource_path) +
         ", estimated_cost=" + optional_float_form(c.estimated_cost) + ")";
}
PyGetSetDef kContextAttrs[] = {
    frame::getter<&field<PyContext, &context_channel>>("channel", nullptr),
    frame::getter<&field<PyContext, &context_path>>("resource_path", nullptr),
    frame::getter<&field<PyContext, &context_cost>>("estimated_cost", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kContextSlots[] = QV_NEW_REPR_SLOTS(PyContext, context_new, context_repr);

// ---------------------------------------------------------------------------
// CheckRecord

constexpr frame::Param kRecordParams[] = {{"action"}, {"verdict"}, {"dimension_triggered", false}};
constexpr frame::Signature kRecordSig{"CheckRecord.__new__()", kRecordParams, 3};

// The verdict is first held as text and turned into the enum only after the three arguments have
// converted, so a wrong type for dimension_triggered is reported ahead of an unknown verdict word.
PyObject* record_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kRecordSig, args, nargs, kwnames)) return nullptr;
  CheckRecord r;
  std::string_view verdict;
  if (!frame::arg_text(a[0], a.name(0), r.action) || !frame::arg_str(a[1], a.name(1), verdict) ||
      !frame::arg_optional_str(a[2], a.name(2), r.dimension_triggered)) {
    return nullptr;
  }
  if (!read_json_enum(verdict, r.verdict)) return nullptr;
  // The time is that of construction, read from the system clock, and cannot be passed in: a
  // record made now for an older check carries the present time.
  r.timestamp = UtcDateTime::from_system(std::chrono::system_clock::now());
  return PyCheckRecord::create_in(type, std::move(r));
}
PyObject* record_action(const CheckRecord& r) { return frame::str(r.action); }
PyObject* record_verdict(const CheckRecord& r) { return verdict_str(r.verdict); }
PyObject* record_dimension(const CheckRecord& r) { return frame::optional_str(r.dimension_triggered); }
PyObject* record_timestamp(const CheckRecord& r) { return instant_text(r.timestamp); }
// Leaves the timestamp out, so two records made at different times from the same arguments print
// alike.
std::string record_repr(const CheckRecord& r) {
  return "CheckRecord(action='" + r.action + "', verdict='" + verdict_word(r.verdict) +
         "', dim=" + optional_text_form(r.dimension_triggered) + ")";
}
PyGetSetDef kRecordAttrs[] = {
    frame::getter<&field<PyCheckRecord, &record_action>>("action", nullptr),
    frame::getter<&field<PyCheckRecord, &record_verdict>>("verdict", nullptr),
    frame::getter<&field<PyCheckRecord, &record_dimension>>("dimension_triggered", nullptr),
    frame::getter<&field<PyCheckRecord, &record_timestamp>>("timestamp", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kRecordSlots[] = QV_NEW_REPR_SLOTS(PyCheckRecord, record_new, record_repr);

// ---------------------------------------------------------------------------
// ActionResult

constexpr frame::Param kResultParams[] = {{"success"}, {"message"}, {"verdict"}, {"details", false}};
constexpr frame::Signature kResultSig{"ActionResult.__new__()", kResultParams, 4};

// details arrives as JSON text and is kept as a parsed value, so malformed text fails at
// construction and not when the attribute is read. It is parsed last: an unknown verdict word is
// reported before bad JSON.
PyObject* result_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kResultSig, args, nargs, kwnames)) return nullptr;
  ActionResultValue r;
  std::string_view verdict;
  std::optional<std::string> details;
  if (!frame::arg_bool(a[0], a.name(0), r.success) || !frame::arg_text(a[1], a.name(1), r.message) ||
      !frame::arg_str(a[2], a.name(2), verdict) || !frame::arg_optional_str(a[3], a.name(3), details)) {
    return nullptr;
  }
  if (!read_json_enum(verdict, r.verdict)) return nullptr;
  // Leaving details out and passing the text null differ: the first leaves the member empty and
  // reads back as None, the second stores a JSON null and reads back as the string null.
  if (details) {
    auto parsed = core::json::read(*details);
    if (!parsed) {
      PyErr_SetString(PyExc_ValueError, parsed.error().to_string().c_str());
      return nullptr;
    }
    r.details = std::move(parsed).value();
  }
  return PyActionResult::create_in(type, std::move(r));
}
PyObject* result_success(const ActionResultValue& r) { return frame::boolean(r.success); }
PyObject* result_message(const ActionResultValue& r) { return frame::str(r.message); }
PyObject* result_verdict(const ActionResultValue& r) { return verdict_str(r.verdict); }
// Writes the stored value out again on each read, so the result is the JSON writer's form and need
// not match the spacing of the text passed in.
PyObject* result_details(const ActionResultValue& r) {
  return r.details ? frame::str(core::json::write(*r.details)) : frame::none();
}
std::string result_repr(const ActionResultValue& r) {
  return std::string("ActionResult(success=") + word_of(r.success) + ", verdict='" + verdict_word(r.verdict) +
         "', message='" + r.message + "')";
}
PyGetSetDef kResultAttrs[] = {
    frame::getter<&field<PyActionResult, &result_success>>("success", nullptr),
    frame::getter<&field<PyActionResult, &result_message>>("message", nullptr),
    frame::getter<&field<PyActionResult, &result_verdict>>("verdict", nullptr),
    frame::getter<&field<PyActionResult, &result_details>>("details", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kResultSlots[] = QV_NEW_REPR_SLOTS(PyActionResult, result_new, result_repr);

// ---------------------------------------------------------------------------
// HeldBehavior and PostureTransitionRequest

constexpr frame::Param kHeldParams[] = {
    {"wait_for_approval", false, "True"}, {"timeout_seconds", false}, {"notify_delegates", false, "True"}};
constexpr frame::Signature kHeldSig{"HeldBehavior.__new__()", kHeldParams, 3};

// An omitted flag leaves its slot null and the member keeps the value h starts with. The "True"
// texts in kHeldParams are not read here, so they and the defaults of HeldBehaviorValue must be
// changed together.
PyObject* held_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kHeldSig, args, nargs, kwnames)) return nullptr;
  HeldBehaviorValue h;
  if ((a[0] != nullptr && !frame::arg_bool(a[0], a.name(0), h.wait_for_approval)) ||
      !arg_optional_u64(a[1], a.name(1), h.timeout_seconds) ||
      (a[2] != nullptr && !frame::arg_bool(a[2], a.name(2), h.notify_delegates))) {
    return nullptr;
  }
  return PyHeld::create_in(type, h);
}
PyObject* held_wait(const HeldBehaviorValue& h) { return frame::boolean(h.wait_for_approval); }
PyObject* held_timeout(const HeldBehaviorValue& h) { return optional_u64(h.timeout_seconds); }
PyObject* held_notify(const HeldBehaviorValue& h) { return frame::boolean(h.notify_delegates); }
// The timeout test asks whether a value is present, not whether it is nonzero: 0 shows as Some(0),
// 30 as Some(30) and a missing one as None.
std::string held_repr(const HeldBehaviorValue& h) {
  const std::string timeout = h.timeout_seconds ? "Some(" + std::to_string(*h.timeout_seconds) + ")" : "None";
  return std::string("HeldBehavior(wait=") + word_of(h.wait_for_approval) + ", timeout=" + timeout +
         ", notify=" + word_of(h.notify_delegates) + ")";
}
PyGetSetDef kHeldAttrs[] = {
    frame::getter<&field<PyHeld, &held_wait>>("wait_for_approval", nullptr),
    frame::getter<&field<PyHeld, &held_timeout>>("timeout_seconds", nullptr),
    frame::getter<&field<PyHeld, &held_notify>>("notify_delegates", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kHeldSlots[] = QV_NEW_REPR_SLOTS(PyHeld, held_new, held_repr);

constexpr frame::Param kPostureParams[] = {{"target_posture"}, {"reason"}};
constexpr frame::Signature kPostureSig{"PostureTransitionRequest.__new__()", kPostureParams, 2};

// Both arguments are required, and the target is kept as plain text: it is not matched here
// against a list of postures. Building the object only describes a request; no enforcer is
// touched.
PyObject* posture_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kPostureSig, args, nargs, kwnames)) return nullptr;
  PostureTransitionValue p;
  if (!frame::arg_text(a[0], a.name(0), p.target_posture) || !frame::arg_text(a[1], a.name(1), p.reason)) {
    return nullptr;
  }
  return PyPosture::create_in(type, std::move(p));
}
PyObject* posture_target(const PostureTransitionValue& p) { return frame::str(p.target_posture); }
PyObject* posture_reason(const PostureTransitionValue& p) { return frame::str(p.reason); }
std::string posture_repr(const PostureTransitionValue& p) {
  return "PostureTransitionRequest(target='" + p.target_posture + "', reason='" + p.reason + "')";
}
PyGetSetDef kPostureAttrs[] = {
    frame::getter<&field<PyPosture, &posture_target>>("target_posture", nullptr),
    frame::getter<&field<PyPosture, &posture_reason>>("reason", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kPostureSlots[] = QV_NEW_REPR_SLOTS(PyPosture, posture_new, posture_repr);

#undef QV_REPR_SLOTS
#undef QV_NEW_REPR_SLOTS

}  // namespace

// class_doc is given the constructor's signature, so the documentation and the arguments
// strict_new parses come from one definition.
frame::ClassSpec StrictEnforcerClass::spec() {
  return {"builtins.StrictEnforcer",
          frame::class_doc("StrictEnforcer", kStrictNewSig,
                           "Constraint enforcer that checks actions against a ConstraintEnvelope."),
          kStrictMethods, kStrictAttrs, kStrictSlots};
}
// Plain documentation text rather than class_doc, as there is no constructor signature to show;
// the null stands where StrictEnforcer passes its method table.
frame::ClassSpec VerdictDetailClass::spec() {
  return {"builtins.VerdictDetail", "Detailed verdict with reason.", nullptr, kDetailAttrs, kDetailSlots};
}
frame::ClassSpec EnforcementContextClass::spec() {
  return {"builtins.EnforcementContext",
          frame::class_doc("EnforcementContext", kContextSig, "Context for an enforcement check."), nullptr,
          kContextAttrs, kContextSlots};
}
frame::ClassSpec CheckRecordClass::spec() {
  return {"builtins.CheckRecord",
          frame::class_doc("CheckRecord", kRecordSig, "A record of a past enforcement check."), nullptr,
          kRecordAttrs, kRecordSlots};
}
frame::ClassSpec ActionResultClass::spec() {
  return {"builtins.ActionResult",
          frame::class_doc("ActionResult", kResultSig, "The outcome of evaluating or executing an action."), nullptr,
          kResultAttrs, kResultSlots};
}
frame::ClassSpec HeldBehaviorClass::spec() {
  return {"builtins.HeldBehavior",
          frame::class_doc("HeldBehavior", kHeldSig, "What happens when an action is held for review."), nullptr,
          kHeldAttrs, kHeldSlots};
}
// The null again marks an absent method table: this type offers a constructor, attributes and a
// repr.
frame::ClassSpec PostureTransitionRequestClass::spec() {
  return {"builtins.PostureTransitionRequest",
          frame::class_doc("PostureTransitionRequest", kPostureSig, "A request to move to another trust posture."),
          nullptr, kPostureAttrs, kPostureSlots};
}

}  // namespace quorvel::python
