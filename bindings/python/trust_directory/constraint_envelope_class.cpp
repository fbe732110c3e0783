// ConstraintEnvelope: its constructor, setters, comparison and
// intersection, the two static readers, the getters (one per field, one
// dict per dimension), the JSON document, the hash and the repr.
//
// Setters take the exclusive borrow before they convert their argument, so
// a setter on a borrowed object fails on the borrow whatever it was given;
// a refused argument leaves the field as it was. Setters never touch the
// signer fields.
#include "trust_directory/constraint_envelope_class.hpp"

#include <string>
#include <utility>

#include "convert/sequence_args.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "trust_directory/envelope_values.hpp"
#include "trust_directory/trust_directory_frame.hpp"
#include "zavov_odade/envelope.hpp"

namespace quorvel::python {
namespace {

using tamrix::ConstraintEnvelope;
using tamrix::TextList;
using zavov_odade::TrustDirectoryEnvelope;

// ---------------------------------------------------------------------------
// Construction and the setters.

constexpr frame::Signature kNewSig{"ConstraintEnvelope.__new__()", {}, 0};

// kNewSig declares no parameters, so parse refuses whatever the caller passes. CPython hands the
// same arguments to __new__ and __init__, so a Python subclass whose __init__ takes arguments must
// override __new__ as well.
PyObject* envelope_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  // `type` is the class being instantiated, which may be a Python subclass, so it is passed on
  // instead of assuming the base class. The envelope starts from the member defaults of
  // ConstraintEnvelope; no field is filled in here.
  return PyConstraintEnvelope::create_in(type, ConstraintEnvelope{});
}

// One setter: `Sig` names the method and its one parameter; `Set` converts
// the argument into the envelope and returns false with an error set.
template <const frame::Signature& Sig, bool (*Set)(PyObject*, const char*, ConstraintEnvelope&)>
PyObject* setter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The 1 is the number of argument slots and has to agree with the count in `Sig`, which is 1 for
  // each setter signature below. The exclusive borrow belongs to `call`, so it lasts through the
  // conversion and ends on each return path.
  frame::MutatingCall<PyConstraintEnvelope, 1> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  // `Set` gets the live envelope and not a scratch copy, so there is nothing to roll back here. A
  // new converter must finish checking its argument before it writes the field, or a refused
  // argument would leave a half-changed envelope.
  if (!Set(call[0], call.name(0), call.value())) return nullptr;
  return frame::none();
}

// The plain converters below share one shape: pick the field, and let the conversion helper check
// the argument and set the error, naming `p`. A list replaces the whole field; nothing is appended
// to the earlier content.
bool set_blocked_actions(PyObject* o, const char* p, ConstraintEnvelope& e) {
  return arg_str_list(o, p, e.operational.blocked_actions);
}
// Uses the optional converter because this field has a state the blocked lists lack: None takes
// the allowlist away, which permits all actions. Switching it to arg_str_list would leave Python
// no way back to that state.
bool set_allowed_actions(PyObject* o, const char* p, ConstraintEnvelope& e) {
  return arg_optional_text_list(o, p, e.operational.allowed_actions);
}
bool set_blocked_paths(PyObject* o, const char* p, ConstraintEnvelope& e) {
  return arg_str_list(o, p, e.data_access.blocked_paths);
}
bool set_blocked_patterns(PyObject* o, const char* p, ConstraintEnvelope& e) {
  return arg_str_list(o, p, e.data_access.blocked_patterns);
}
// The three numeric limits of this class go through arg_optional_float, where None stands for
// unlimited. That state is separate from 0.0, so a limit of zero is stored as a number and reads
// back as 0.0, not as None.
bool set_max_cost_per_session(PyObject* o, const char* p, ConstraintEnvelope& e) {
  return arg_optional_float(o, p, e.financial.max_cost_per_session);
}
bool set_max_cost_per_action(PyObject* o, const char* p, ConstraintEnvelope& e) {
  return arg_optional_float(o, p, e.financial.max_cost_per_action);
}
// A flag has no None state, so this field and requires_review use arg_flag, and their getters
// return a plain bool.
bool set_budget_tracking(PyObject* o, const char* p, ConstraintEnvelope& e) {
  return frame::arg_flag(o, p, e.financial.budget_tracking);
}
bool set_max_session_hours(PyObject* o, const char* p, ConstraintEnvelope& e) {
  return arg_optional_float(o, p, e.temporal.max_session_hours);
}
bool set_requires_review(PyObject* o, const char* p, ConstraintEnvelope& e) {
  return frame::arg_flag(o, p, e.communication.requires_review);
}
bool set_blocked_channels(PyObject* o, const char* p, ConstraintEnvelope& e) {
  return arg_str_list(o, p, e.communication.blocked_channels);
}

// These names are the keywords Python callers may use, and call.name(0) passes them to the
// converters for error notes. kActions and kLimit each serve two signatures, so renaming one
// changes the keyword of both methods.
constexpr frame::Param kActions[] = {{"actions"}};
constexpr frame::Param kPaths[] = {{"paths"}};
constexpr frame::Param kPatterns[] = {{"patterns"}};
constexpr frame::Param kLimit[] = {{"limit"}};
constexpr frame::Param kEnabled[] = {{"enabled"}};
constexpr frame::Param kHours[] = {{"hours"}};
constexpr frame::Param kRequired[] = {{"required"}};
constexpr frame::Param kChannels[] = {{"channels"}};
// The signatures are template arguments of `setter` by reference, so they must be objects with
// static storage; a local or a temporary would not compile. The text is written by hand and has to
// follow the method name given in kMethods.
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
// Reading: a shared borrow for the call, new objects every time.

template <const frame::Signature& Sig, PyObject* (*Get)(const ConstraintEnvelope&)>
PyObject* reader(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // No slot count is given because the readers take no arguments. Several reads may hold the
  // shared borrow together, while a setter running on the same object keeps them out until it is
  // done.
  frame::MethodCall<PyConstraintEnvelope> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  // `Get` sees a const envelope and returns a new reference, or nullptr with an exception set,
  // which is passed straight to Python. The result holds no view into the envelope, so it stays
  // valid after the borrow ends.
  return Get(call.value());
}

// These functions take the bare envelope instead of Python arguments, which lets them serve twice:
// as the body of a `reader` method and as the value source for the dimension dicts further down.
PyObject* get_blocked_actions(const ConstraintEnvelope& e) { return text_list(e.operational.blocked_actions); }
// The optional variant keeps an absent allowlist visible as None. Turning it into an empty list
// would make an unrestricted envelope look like one that allows no action.
PyObject* get_allowed_actions(const ConstraintEnvelope& e) {
  return optional_text_list(e.operational.allowed_actions);
}
PyObject* get_blocked_paths(const ConstraintEnvelope& e) { return text_list(e.data_access.blocked_paths); }
PyObject* get_blocked_patterns(const ConstraintEnvelope& e) { return text_list(e.data_access.blocked_patterns); }
// No setter in this class reaches read_paths or write_paths. On an envelope made with the
// constructor and changed only through the setters, both getters keep returning the default state.
PyObject* get_read_paths(const ConstraintEnvelope& e) { return optional_text_list(e.data_access.read_paths); }
PyObject* get_write_paths(const ConstraintEnvelope& e) { return optional_text_list(e.data_access.write_paths); }
PyObject* get_max_cost_per_session(const ConstraintEnvelope& e) {
  return optional_float(e.financial.max_cost_per_session);
}
PyObject* get_max_cost_per_action(const ConstraintEnvelope& e) {
  return optional_float(e.financial.max_cost_per_action);
}
PyObject* get_budget_tracking(const ConstraintEnvelope& e) { return frame::boolean(e.financial.budget_tracking); }
PyObject* get_max_session_hours(const ConstraintEnvelope& e) { return optional_float(e.temporal.max_session_hours); }
// The windows come back as (start_hour, end_hour) pairs in UTC, or None when every hour is
// allowed. As with cooldown_minutes and allowed_channels, there is a getter here but no setter.
PyObject* get_allowed_hours(const ConstraintEnvelope& e) { return hour_windows(e.temporal.allowed_hours); }
// The cooldown is an unsigned 64-bit integer and not a float like the session limit, so it needs
// its own helper and arrives in Python as an int.
PyObject* get_cooldown_minutes(const ConstraintEnvelope& e) { return optional_u64(e.temporal.cooldown_minutes); }
PyObject* get_allowed_channels(const ConstraintEnvelope& e) {
  return optional_text_list(e.communication.allowed_channels);
}
PyObject* get_blocked_channels(const ConstraintEnvelope& e) { return text_list(e.communication.blocked_channels); }
PyObject* get_requires_review(const ConstraintEnvelope& e) { return frame::boolean(e.communication.requires_review); }
// The signer's name and the time of signing are tested one by one, so each getter answers for its
// own field alone. Neither checks a signature; they only report what is stored.
PyObject* get_signed_by(const ConstraintEnvelope& e) { return e.signed_by ? frame::str(*e.signed_by) : frame::none(); }
PyObject* get_signed_at(const ConstraintEnvelope& e) { return e.signed_at ? instant_text(*e.signed_at) : frame::none(); }

// The dimension dicts: keys always present, in the JSON document's order.
PyObject* get_operational(const ConstraintEnvelope& e) {
  // Each dict value comes from the getter of that single field, so
  // get_operational()["allowed_actions"] and get_allowed_actions() cannot disagree on how a value
  // is converted. A new field needs its getter first and then a line in the dict.
  return DictWriter()
      .set("allowed_actions", get_allowed_actions(e))
      .set("blocked_actions", get_blocked_actions(e))
      .done();
}
PyObject* get_data_access(const ConstraintEnvelope& e) {
  // An unrestricted path list still gets its key, with None as the value. Callers can index
  // "read_paths" without testing for it, and must tell None from a list.
  return DictWriter()
      .set("read_paths", get_read_paths(e))
      .set("write_paths", get_write_paths(e))
      .set("blocked_paths", get_blocked_paths(e))
      .set("blocked_patterns", get_blocked_patterns(e))
      .done();
}
PyObject* get_financial(const ConstraintEnvelope& e) {
  // With a session limit of 50 and nothing else set by the caller, max_cost_per_session is 50.0,
  // while the other two keys are still there with their default values.
  return DictWriter()
      .set("max_cost_per_session", get_max_cost_per_session(e))
      .set("max_cost_per_action", get_max_cost_per_action(e))
      .set("budget_tracking", get_budget_tracking(e))
      .done();
}
PyObject* get_temporal(const ConstraintEnvelope& e) {
  // The three values have different Python shapes: a float or None, a list of windows or None, and
  // an int or None.
  return DictWriter()
      .set("max_session_hours", get_max_session_hours(e))
      .set("allowed_hours", get_allowed_hours(e))
      .set("cooldown_minutes", get_cooldown_minutes(e))
      .done();
}
PyObject* get_communication(const ConstraintEnvelope& e) {
  return DictWriter()
      .set("allowed_channels", get_allowed_channels(e))
      .set("blocked_channels", get_blocked_channels(e))
      .set("requires_review", get_requires_review(e))
      .done();
}

PyObject* to_json(const ConstraintEnvelope& e) {
  // Writing the document can fail, so the result is tested before it is read; the failure becomes
  // the Python exception that trust_error_to_pyerr selects. The signed fields are read through the
  // same shared borrow as the rest, so the text shows one consistent state.
  auto text = envelope_to_pretty_json(e);
  if (!text) return trust_error_to_pyerr(text.error());
  return frame::str(*text);
}
// The qualified name matters: inside this namespace a bare envelope_hash would find this wrapper
// and not the library function. As the signer fields stay out of the hash, two envelopes that
// differ only in signer give the same text.
PyObject* envelope_hash(const ConstraintEnvelope& e) { return frame::str(zavov_odade::envelope_hash(e)); }

// One signature for each reader, all with no parameters. Each is bound to its getter only by the
// QV_READER line in kMethods, so a mismatched pair would compile and report errors under the wrong
// method name.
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
constexpr frame::Signature kGetSignedAt{"ConstraintEnvelope.get_signed_at()", {}, 0};
constexpr frame::Signature kGetOperational{"ConstraintEnvelope.get_operational()", {}, 0};
constexpr frame::Signature kGetDataAccess{"ConstraintEnvelope.get_data_access()", {}, 0};
constexpr frame::Signature kGetFinancial{"ConstraintEnvelope.get_financial()", {}, 0};
constexpr frame::Signature kGetTemporal{"ConstraintEnvelope.get_temporal()", {}, 0};
constexpr frame::Signature kGetCommunication{"ConstraintEnvelope.get_communication()", {}, 0};
constexpr frame::Signature kToJson{"ConstraintEnvelope.to_json()", {}, 0};
constexpr frame::Signature kEnvelopeHash{"ConstraintEnvelope.envelope_hash()", {}, 0};

// ---------------------------------------------------------------------------
// Comparison, intersection and the static readers.

constexpr frame::Param kOther[] = {{"other"}};
// Both methods share kOther, so `other` is the keyword for each and also the name that
// other_envelope puts into the error note.
constexpr frame::Signature kTighterSig{"ConstraintEnvelope.is_tighter_than()", kOther, 1};
constexpr frame::Signature kIntersectSig{"ConstraintEnvelope.intersect()", kOther, 1};

// The other envelope, borrowed shared until `holder` goes.
const ConstraintEnvelope* other_envelope(PyObject* o, const char* param, frame::SharedBorrow& holder) {
  // Two failures meet in this test: `o` is not an envelope, or it is one that is being changed
  // just now. Both have already set their exception, and the note is added in one place so that
  // either message names the parameter.
  PyConstraintEnvelope::Obj* other = extract_constraint_envelope(o);
  if (other == nullptr || !holder.take(other->borrow)) {
    frame::add_param_note(param);
    return nullptr;
  }
  // The pointer leads into the Python object and is only good while the caller's `holder` lives.
  // That is why the borrow is an out parameter: a borrow local to this function would end before
  // the caller could read the envelope.
  return &other->value;
}

PyObject* is_tighter_than(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyConstraintEnvelope, 1> call;
  if (!call.begin(kTighterSig, self, args, nargs, kwnames)) return nullptr;
  // Must stay in this scope until the comparison is done, since it guards `*other`. Both borrows
  // are shared, so an envelope may be compared with itself: e.is_tighter_than(e) does not fail on
  // the borrow.
  frame::SharedBorrow other_borrow;
  const ConstraintEnvelope* other = other_envelope(call[0], call.name(0), other_borrow);
  if (other == nullptr) return nullptr;
  // The question is about self, so swapping the two sides changes the answer. Equal limits count
  // as tight enough, because the test is "at least as restrictive" and not "strictly narrower".
  return frame::boolean(call.value().is_tighter_than(*other));
}

PyObject* intersect(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyConstraintEnvelope, 1> call;
  if (!call.begin(kIntersectSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow other_borrow;
  const ConstraintEnvelope* other = other_envelope(call[0], call.name(0), other_borrow);
  if (other == nullptr) return nullptr;
  // intersect_pair returns a fresh value, and neither input is written, which is why two shared
  // borrows are enough. The new Python object is of the base class even when self is an instance
  // of a subclass.
  return wrap_value<ConstraintEnvelopeClass>(TrustDirectoryEnvelope::intersect_pair(call.value(), *other));
}

constexpr frame::Param kText[] = {{"s"}};
constexpr frame::Signature kFromJsonSig{"ConstraintEnvelope.from_json()", kText, 1};
constexpr frame::Param kConstraints[] = {{"constraints"}};
constexpr frame::Signature kFromLegacySig{"ConstraintEnvelope.from_legacy()", kConstraints, 1};

// A static method: the first parameter is unused, there is no object to borrow, and plain Args
// replaces MethodCall.
PyObject* from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFromJsonSig, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  if (!frame::arg_str(a[0], a.name(0), text)) return nullptr;
  // The same reader handles the constraint_envelope_json argument of
  // DelegationManager.add_delegate, so both entry points accept the same documents and report a
  // bad one as ValueError.
  auto envelope = zavov_odade::read_envelope_json(text);
  if (!envelope) return json_error_to_value_error(envelope.error());
  return wrap_value<ConstraintEnvelopeClass>(std::move(envelope).value());
}

PyObject* from_legacy(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFromLegacySig, args, nargs, kwnames)) return nullptr;
  // The sentences are first copied out of the Python list, and a value that does not convert stops
  // the call before any envelope exists. The copy is then moved into the reader, so `constraints`
  // must not be used after that.
  TextList constraints;
  if (!arg_str_list(a[0], a.name(0), constraints)) return nullptr;
  return wrap_value<ConstraintEnvelopeClass>(TrustDirectoryEnvelope::from_legacy(std::move(constraints)));
}

PyObject* envelope_repr(PyObject* self) {
  return frame::read_shared<PyConstraintEnvelope>(self, [](const ConstraintEnvelope& e) {
    // Shows two counts and no content, which keeps the text short for long lists. An envelope with
    // two blocked actions and no blocked paths prints as ConstraintEnvelope(blocked_actions=2,
    // blocked_paths=0).
    return frame::str("ConstraintEnvelope(blocked_actions=" + std::to_string(e.operational.blocked_actions.size()) +
                      ", blocked_paths=" + std::to_string(e.data_access.blocked_paths.size()) + ")");
  });
}

// `#name` makes the Python method name from the C++ function name, so the two are always equal.
// QV_SETTER(set_blocked_paths, kSetBlockedPaths, doc) becomes a method called "set_blocked_paths"
// that runs setter<kSetBlockedPaths, &set_blocked_paths>. Renaming a converter therefore renames
// the public method.
#define QV_SETTER(name, sig, doc) frame::method<&setter<sig, &name>>(#name, sig, doc)
#define QV_READER(name, sig, doc) frame::method<&reader<sig, &name>>(#name, sig, doc)

// CPython keeps pointers into this table for as long as the type exists, so it must have static
// storage, and it walks the entries until the closing one, so end_of_methods has to stay last. The
// three binary or static methods skip the macros where their functions already have the full call
// signature.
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
    QV_READER(envelope_hash, kEnvelopeHash,
              "SHA-256 of the canonical JSON of the five dimensions (the signer fields do not enter it)."),
    frame::method<&is_tighter_than>(
        "is_tighter_than", kTighterSig,
        "True when this envelope is at least as restrictive as `other` in every dimension."),
    frame::method<&intersect>("intersect", kIntersectSig,
                              "A new, unsigned envelope no wider than this one and `other` in any dimension."),
    frame::static_method<&from_json>("from_json", kFromJsonSig,
                                     "An envelope read from its JSON text; ValueError when it is not one."),
    QV_READER(to_json, kToJson, "The envelope as pretty-printed JSON (two-space indentation)."),
    frame::static_method<&from_legacy>("from_legacy", kFromLegacySig,
                                       "An unsigned envelope sorted out of flat constraint sentences."),
    QV_READER(get_operational, kGetOperational, "The operational dimension as a dict."),
    QV_READER(get_allowed_actions, kGetAllowedActions, "The operational allowed actions, or None when unrestricted."),
    QV_READER(get_data_access, kGetDataAccess, "The data-access dimension as a dict."),
    QV_READER(get_blocked_paths, kGetBlockedPaths, "The data-access blocked paths."),
    QV_READER(get_blocked_patterns, kGetBlockedPatterns, "The data-access blocked glob patterns."),
    QV_READER(get_read_paths, kGetReadPaths, "The data-access read paths, or None when unrestricted."),
    QV_READER(get_write_paths, kGetWritePaths, "The data-access write paths, or None when unrestricted."),
    QV_READER(get_financial, kGetFinancial, "The financial dimension as a dict."),
    QV_READER(get_max_cost_per_session, kGetCostPerSession, "The financial limit per session, or None."),
    QV_READER(get_max_cost_per_action, kGetCostPerAction, "The financial limit per action, or None."),
    QV_READER(get_budget_tracking, kGetBudgetTracking, "Whether financial budget tracking is on."),
    QV_READER(get_temporal, kGetTemporal, "The temporal dimension as a dict."),
    QV_READER(get_max_session_hours, kGetSessionHours, "The temporal limit of session hours, or None."),
    QV_READER(get_allowed_hours, kGetAllowedHours,
              "The allowed (start_hour, end_hour) windows in UTC, or None when every hour is allowed."),
    QV_READER(get_cooldown_minutes, kGetCooldown, "The cooldown in minutes, or None."),
    QV_READER(get_communication, kGetCommunication, "The communication dimension as a dict."),
    QV_READER(get_allowed_channels, kGetAllowedChannels,
              "The communication allowed channels, or None when unrestricted."),
    QV_READER(get_blocked_channels, kGetBlockedChannels, "The communication blocked channels."),
    QV_READER(get_requires_review, kGetRequiresReview, "Whether communication requires review."),
    QV_READER(get_signed_by, kGetSignedBy, "Who signed the envelope, or None."),
    QV_READER(get_signed_at, kGetSignedAt, "When the envelope was signed (RFC 3339, UTC), or None."),
    frame::end_of_methods(),
};

#undef QV_SETTER
#undef QV_READER

// The zero entry ends the table for CPython and must remain last. There is no tp_init slot, so a
// new object is complete once envelope_new returns.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&envelope_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&envelope_repr>)},
    {0, nullptr},
};

}  // namespace

// Checks the type only. A caller that reads or writes `value` still has to take the borrow from
// the returned object, as other_envelope does.
PyConstraintEnvelope::Obj* extract_constraint_envelope(PyObject* o) {
  if (!PyConstraintEnvelope::check(o)) {
    // The nullptr leaves out the parameter name, because not every caller has one. other_envelope
    // adds the note itself, and adding it here too would show it twice.
    frame::raise_not_instance(o, ConstraintEnvelopeClass::kName, nullptr);
    return nullptr;
  }
  return PyConstraintEnvelope::of(o);
}

bool copy_constraint_envelope(PyObject* o, const char* param, tamrix::ConstraintEnvelope& out) {
  frame::SharedBorrow borrow;
  const ConstraintEnvelope* envelope = other_envelope(o, param, borrow);
  if (envelope == nullptr) return false;
  // The copy is made while `borrow` is held, so no setter can change the envelope halfway through.
  // On failure `out` is not touched, and afterwards the copy no longer follows changes to the
  // Python object.
  out = *envelope;
  return true;
}

frame::ClassSpec ConstraintEnvelopeClass::spec() {
  // CPython takes the part of a type name before the last dot as its module. The part after it
  // should match kName, which the type errors print.
  return {"builtins.ConstraintEnvelope",
          frame::class_doc("ConstraintEnvelope", kNewSig,
                           "A signed container for all five constraint dimensions.\n\n"
                           "Example:\n"
                           "    envelope = ConstraintEnvelope()\n"
                           "    envelope.set_blocked_actions([\"delete_production\", \"force_push\"])\n"
                           "    digest = envelope.envelope_hash()"),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python
