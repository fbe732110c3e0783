// OvexActionType, OvexActionOutcome, OvexResourceLimits,
// OvexResourceConsumption and OvexTracker.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "bridge/call.hpp"
#include "convert/json_scalar.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "ovex/chain/tulm_chain.hpp"
#include "ovex/evidence_classes.hpp"
#include "ovex/key_classes.hpp"
#include "ovex/trust_classes.hpp"

namespace quorvel::python {
namespace {

using ovex::ActionType;
using ovex::OvexError;
using ovex::canonical::JsonValue;
using ovex::records::ActionOutcome;
using ovex::records::ResourceConsumption;
using ovex::records::ResourceLimits;
using ovex::tracker::ActionTracker;
using ovex::tracker::TrackedRecord;

// The tracker's work is signing and short critical sections, which never
// wait: driven on the calling thread's loop with the interpreter lock
// released (a thread that cannot drive its loop waits on the shared OVEX
// runtime instead), so that concurrent callers sign side by side and no
// call pays a hop to another thread. The tracker is held for the call, so
// Ctrl-C may leave an operation to finish by itself.
constexpr bridge::Policy kTrackerCalls{bridge::here(ProcessRuntime::Ovex), bridge::Interrupted::leave};

// ---------------------------------------------------------------------------
// OvexActionType

template <ActionType T>
PyObject* action_type_make(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // T is the index, so the entries have to follow the codes of ActionType. A new action type needs
  // an entry here and a row in kActionTypeMethods.
  static constexpr const char* kNames[] = {"OvexActionType.llm_call()",         "OvexActionType.tool_call()",
                                           "OvexActionType.data_access()",      "OvexActionType.sub_agent_spawn()",
                                           "OvexActionType.user_interaction()", "OvexActionType.policy_decision()"};
  // Carries the full method name into parse, which the shared kNoArgs of the method table could
  // not do.
  const frame::Signature sig{kNames[static_cast<std::size_t>(T)], {}, 0};
  frame::Args<> a;
  if (!a.parse(sig, args, nargs, kwnames)) return nullptr;
  return PyOvexActionType::create(T);
}

// summary_dict uses the same display_text for its "action_type" entry, so str(action_type) can be
// compared with that entry directly.
PyObject* action_type_str(PyObject* self) {
  return frame::read_shared<PyOvexActionType>(self, [](ActionType t) { return frame::str(ovex::display_text(t)); });
}
// Puts the class name before the text that str() gives.
PyObject* action_type_repr(PyObject* self) {
  return frame::read_shared<PyOvexActionType>(
      self, [](ActionType t) { return frame::str("OvexActionType." + std::string(ovex::display_text(t))); });
}

// For the method table only; action_type_make parses with a signature of its own.
constexpr frame::Signature kNoArgs{"()", {}, 0};

PyMethodDef kActionTypeMethods[] = {
    frame::static_method<&action_type_make<ActionType::LlmCall>>("llm_call", kNoArgs, ""),
    frame::static_method<&action_type_make<ActionType::ToolCall>>("tool_call", kNoArgs, ""),
    frame::static_method<&action_type_make<ActionType::DataAccess>>("data_access", kNoArgs, ""),
    frame::static_method<&action_type_make<ActionType::SubAgentSpawn>>("sub_agent_spawn", kNoArgs, ""),
    frame::static_method<&action_type_make<ActionType::UserInteraction>>("user_interaction", kNoArgs, ""),
    frame::static_method<&action_type_make<ActionType::PolicyDecision>>("policy_decision", kNoArgs, ""),
    frame::end_of_methods(),
};
// Action types compare by value, and hash() on one raises TypeError, so they cannot serve as dict
// keys. To group by action type, Python code can use str() of the value as the key.
PyType_Slot kActionTypeSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&action_type_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&action_type_str>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyOvexActionType>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexActionOutcome

constexpr frame::Signature kSuccessSig{"OvexActionOutcome.success()", {}, 0};
// Failure and partial each take one text, but under different names, so a keyword call must use
// reason= for one and detail= for the other. That is why there are two parameter tables.
constexpr frame::Param kReasonParams[] = {{"reason"}};
constexpr frame::Signature kFailureSig{"OvexActionOutcome.failure()", kReasonParams, 1};
constexpr frame::Param kDetailParams[] = {{"detail"}};
constexpr frame::Signature kPartialSig{"OvexActionOutcome.partial()", kDetailParams, 1};

PyObject* outcome_success(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kSuccessSig, args, nargs, kwnames)) return nullptr;
  // Relies on a value-initialized ActionOutcome meaning success. A change to the initial kind in
  // that struct would change what this method returns.
  return PyOvexActionOutcome::create(ActionOutcome{});
}
template <ActionOutcome::Kind K>
PyObject* outcome_with_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  // K is known at compile time. A kind other than Failure would get the signature of partial(),
  // which is right for the two kinds instantiated below; a third one would need its own case.
  if (!a.parse(K == ActionOutcome::Kind::Failure ? kFailureSig : kPartialSig, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  if (!frame::arg_str(a[0], a.name(0), text)) return nullptr;
  // The view is copied into a string owned by the outcome. The text is not trimmed or checked, so
  // an empty one is kept.
  return PyOvexActionOutcome::create(ActionOutcome{K, std::string(text)});
}
// The same text appears as the "outcome" entry of the dict returned by record_action.
PyObject* outcome_str(PyObject* self) {
  return frame::read_shared<PyOvexActionOutcome>(self,
                                                 [](const ActionOutcome& o) { return frame::str(ovex::records::display_text(o)); });
}
PyObject* outcome_repr(PyObject* self) {
  return frame::read_shared<PyOvexActionOutcome>(
      self, [](const ActionOutcome& o) { return frame::str("OvexActionOutcome(" + ovex::records::display_text(o) + ")"); });
}

PyMethodDef kOutcomeMethods[] = {
    frame::static_method<&outcome_success>("success", kSuccessSig, "A successful outcome."),
    frame::static_method<&outcome_with_text<ActionOutcome::Kind::Failure>>(
        "failure", kFailureSig, "A failed outcome carrying `reason` unchanged (an empty text is allowed)."),
    frame::static_method<&outcome_with_text<ActionOutcome::Kind::Partial>>(
        "partial", kPartialSig, "A partial outcome carrying `detail` unchanged (an empty text is allowed)."),
    frame::end_of_methods(),
};
// Equality without a hash, as for the action types.
PyType_Slot kOutcomeSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&outcome_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&outcome_str>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyOvexActionOutcome>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexResourceLimits

constexpr frame::Param kLimitParams[] = {{"max_llm_calls", false, "50"},
                                         {"max_tool_calls", false, "20"},
                                         {"max_total_tokens", false, "100000"},
                                         {"max_execution_secs", false, "300"}};
// limits_new does not read the default texts in kLimitParams; the real defaults are the initial
// values in ResourceLimits. The two have to be kept equal, or the shown signature would state
// wrong numbers.
constexpr frame::Signature kLimitsNewSig{"OvexResourceLimits.__new__()", kLimitParams, 4};
constexpr frame::Param kLevelParams[] = {{"level"}};
constexpr frame::Signature kForLevelSig{"OvexResourceLimits.for_level()", kLevelParams, 1};

// Runs parallel to kLimitParams: entry i is the field that parameter i sets. limits_new and the
// getters limits_field<0> to limits_field<3> depend on this order, so a swap here would silently
// exchange two limits.
constexpr std::uint64_t ResourceLimits::*kLimitFields[] = {
    &ResourceLimits::max_llm_calls, &ResourceLimits::max_tool_calls, &ResourceLimits::max_total_tokens,
    &ResourceLimits::max_execution_secs};

PyObject* limits_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kLimitsNewSig, args, nargs, kwnames)) return nullptr;
  ResourceLimits limits;
  // An omitted argument is null and leaves the field at its default. With only max_tool_calls=5
  // given, i = 1 writes 5 to the second field and the other three stay as they were. An explicit
  // None is not null and reaches arg_u64.
  for (std::size_t i = 0; i < 4; ++i) {
    if (a[i] != nullptr && !frame::arg_u64(a[i], a.name(i), limits.*kLimitFields[i])) return nullptr;
  }
  return PyOvexResourceLimits::create_in(type, limits);
}

PyObject* limits_for_level(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kForLevelSig, args, nargs, kwnames)) return nullptr;
  std::uint8_t byte = 0;
  // There are two steps with separate failures: first the argument must convert to a byte, then
  // the byte must be a known trust level. A level of 7 passes the first and is turned away by the
  // second with a ValueError.
  if (!arg_level_byte(a[0], a.name(0), byte)) return nullptr;
  const auto level = trust_level_or_raise(byte);
  if (!level) return nullptr;
  // The numbers are taken from the posture the core assigns to the level, so no second table of
  // limits has to be kept here.
  return PyOvexResourceLimits::create(ovex::chain::posture_for_level(*level).resource_limits);
}

template <std::size_t I>
PyObject* limits_field(PyObject* self) {
  return frame::read_shared<PyOvexResourceLimits>(
      self, [](const ResourceLimits& l) { return PyLong_FromUnsignedLongLong(l.*kLimitFields[I]); });
}
// Uses shortened names, not the constructor's parameter names: the limits 50, 20, 100000 and 300
// print as "OvexResourceLimits(llm=50, tool=20, tokens=100000, secs=300)".
PyObject* limits_repr(PyObject* self) {
  return frame::read_shared<PyOvexResourceLimits>(self, [](const ResourceLimits& l) {
    return frame::str("OvexResourceLimits(llm=" + std::to_string(l.max_llm_calls) +
                      ", tool=" + std::to_string(l.max_tool_calls) + ", tokens=" + std::to_string(l.max_total_tokens) +
                      ", secs=" + std::to_string(l.max_execution_secs) + ")");
  });
}

PyMethodDef kLimitsMethods[] = {
    frame::static_method<&limits_for_level>(
        "for_level", kForLevelSig,
        "Creates resource limits appropriate for a given trust level (0-4): level 0 allows nothing, level 2 "
        "equals the constructor's defaults, level 4 is unlimited (2**64 - 1 everywhere).\n\nRaises:\n    "
        "ValueError: a level of 5 to 255."),
    frame::end_of_methods(),
};
// The numbers 0 to 3 are positions in kLimitFields. The compiler cannot notice a name paired with
// the wrong position, because the four fields have the same type.
PyGetSetDef kLimitsGetSets[] = {
    frame::getter<&limits_field<0>>("max_llm_calls", "Allowed LLM calls."),
    frame::getter<&limits_field<1>>("max_tool_calls", "Allowed tool calls."),
    frame::getter<&limits_field<2>>("max_total_tokens", "Allowed tokens in total."),
    frame::getter<&limits_field<3>>("max_execution_secs", "Allowed execution time in seconds."),
    frame::end_of_getsets(),
};
PyType_Slot kLimitsSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&limits_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&limits_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexResourceConsumption

constexpr frame::Param kConsumptionParams[] = {{"tokens_used", false, "0"},
                                               {"api_calls_made", false, "0"},
                                               {"duration_ms", false, "0"},
                                               {"estimated_cost_microdollars", false}};
// The cost has no default text because leaving it out means "not known", which is kept distinct
// from a cost of 0.
constexpr frame::Signature kConsumptionNewSig{"OvexResourceConsumption.__new__()", kConsumptionParams, 4};

PyObject* consumption_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kConsumptionNewSig, args, nargs, kwnames)) return nullptr;
  ResourceConsumption c;
  // api_calls_made goes through the 32-bit converter while the other two counts use the 64-bit
  // one. Conversion stops at the first failure, and omitted counts keep their initial values.
  if ((a[0] != nullptr && !frame::arg_u64(a[0], a.name(0), c.tokens_used)) ||
      (a[1] != nullptr && !frame::arg_u32(a[1], a.name(1), c.api_calls_made)) ||
      (a[2] != nullptr && !frame::arg_u64(a[2], a.name(2), c.duration_ms))) {
    return nullptr;
  }
  // given() treats None like an omitted argument here, unlike the three counts above, where None
  // goes to the converter. The value is converted into a local first, so the optional is set only
  // after success; an explicit 0 is stored as a present 0.
  if (frame::given(a[3])) {
    std::uint64_t cost = 0;
    if (!frame::arg_u64(a[3], a.name(3), cost)) return nullptr;
    c.estimated_cost_microdollars = cost;
  }
  return PyOvexResourceConsumption::create_in(type, c);
}

// Field is declared auto because the counts differ in type; the narrower one is widened to
// unsigned long long for the Python int.
template <auto Field>
PyObject* consumption_field(PyObject* self) {
  return frame::read_shared<PyOvexResourceConsumption>(
      self, [](const ResourceConsumption& c) { return PyLong_FromUnsignedLongLong(c.*Field); });
}
// An absent cost reads as None and a stored 0 as the int 0, so callers should test with "is None"
// and not by truth value.
PyObject* consumption_cost(PyObject* self) {
  return frame::read_shared<PyOvexResourceConsumption>(self, [](const ResourceConsumption& c) {
    return c.estimated_cost_microdollars ? PyLong_FromUnsignedLongLong(*c.estimated_cost_microdollars) : frame::none();
  });
}
// The estimated cost is not shown, so two values that differ only in cost print alike.
PyObject* consumption_repr(PyObject* self) {
  return frame::read_shared<PyOvexResourceConsumption>(self, [](const ResourceConsumption& c) {
    return frame::str("OvexResourceConsumption(tokens=" + std::to_string(c.tokens_used) + ", api_calls=" +
                      std::to_string(c.api_calls_made) + ", ms=" + std::to_string(c.duration_ms) + ")");
  });
}

PyGetSetDef kConsumptionGetSets[] = {
    frame::getter<&consumption_field<&ResourceConsumption::tokens_used>>("tokens_used", "Tokens used."),
    frame::getter<&consumption_field<&ResourceConsumption::api_calls_made>>("api_calls_made", "API calls made."),
    frame::getter<&consumption_field<&ResourceConsumption::duration_ms>>("duration_ms", "Duration in milliseconds."),
    frame::getter<&consumption_cost>("estimated_cost_microdollars", "Estimated cost in microdollars, or None."),
    frame::end_of_getsets(),
};
PyType_Slot kConsumptionSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&consumption_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&consumption_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexTracker

constexpr frame::Param kTrackerParams[] = {{"agent_id"}, {"keypair"}};
constexpr frame::Signature kTrackerNewSig{"OvexTracker.__new__()", kTrackerParams, 2};
// The names also serve record_tracked_action, which takes this table to name the offending
// argument in its errors.
constexpr frame::Param kRecordParams[] = {{"action_type"}, {"details"}, {"outcome"}, {"resources"}};
constexpr frame::Signature kRecordActionSig{"OvexTracker.record_action()", kRecordParams, 4};
constexpr frame::Param kLimitsParams[] = {{"limits"}};
constexpr frame::Signature kCheckLimitsSig{"OvexTracker.check_resource_limits()", kLimitsParams, 1};
constexpr frame::Signature kRecordCountSig{"OvexTracker.record_count()", {}, 0};

PyObject* tracker_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kTrackerNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view agent_id;
  if (!frame::arg_str(a[0], a.name(0), agent_id)) return nullptr;
  // Keeps the Python key pair borrowed while `keypair` points into it, through the copy made in
  // the create call below.
  frame::SharedBorrow key_borrow;
  auto* keypair = PyOvexKeyPair::extract(a[1], a.name(1), key_borrow);
  if (keypair == nullptr) return nullptr;
  // A copy of the key pair shares its key object.
  auto tracker = ActionTracker::create(std::string(agent_id), keypair->value);
  if (!tracker) {
    // This error is passed to raise as it is, unlike the OvexError values of the tracker's
    // operations, which go through message().
    frame::raise(PyExc_ValueError, tracker.error());
    return nullptr;
  }
  // The Python object holds the tracker through a shared_ptr. The methods pass that pointer to
  // call_holding, which keeps the tracker alive for a call in progress.
  return PyOvexTracker::create_in(type, std::move(*tracker));
}

// The details as a JSON object: str keys only (the key's TypeError is the
// string conversion's), each value through py_to_json_scalar; the object
// keeps its members sorted by name. A value's str() may run Python code
// that changes the dict: the walk holds its own references and stops as
// iterating a dict does.
bool details_object(PyObject* details, JsonValue& out) {
  // Starts from an object and not from a null value, so an empty dict gives an empty JSON object.
  // After a failure `out` may hold some of the members; the caller must drop it.
  out = JsonValue::object();
  // Remembered before the walk, to be compared after each value has been converted.
  const Py_ssize_t size = PyDict_GET_SIZE(details);
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(details, &pos, &key, &value)) {
    // PyDict_Next hands out borrowed references. If a value's str() removed this entry, key and
    // value could be freed in mid-step. Holding the key matters up to the end of the step, since
    // `text` points into its cached UTF-8 form and is read after the conversion.
    frame::Ref held_key = frame::Ref::borrow(key), held_value = frame::Ref::borrow(value);
    // Checked before the value is converted, so a key such as 1 fails without running the str() of
    // its value.
    if (!PyUnicode_Check(key)) {
      frame::raise_not_instance(key, "str", nullptr);
      return false;
    }
    Py_ssize_t n = 0;
    // Fails for a str that has no UTF-8 form, such as one with a lone surrogate, and leaves
    // Python's own exception set. The length is taken too, because a key may contain a zero
    // character.
    const char* text = PyUnicode_AsUTF8AndSize(key, &n);
    if (text == nullptr) return false;
    JsonValue converted;
    if (!py_to_json_scalar(value, converted)) return false;
    // Has to come after the conversion, which may run Python code, and before the next
    // PyDict_Next, whose position means nothing once the dict has been resized. Only the size is
    // compared: replacing the value of an existing key passes.
    if (PyDict_GET_SIZE(details) != size) {
      frame::raise(PyExc_RuntimeError, "dictionary changed size during iteration");
      return false;
    }
    // The key is copied with its length and the converted value is moved in, so the JSON object
    // keeps no link to the dict.
    out.set(std::string(text, static_cast<std::size_t>(n)), std::move(converted));
  }
  return true;
}

// Inserted in this order.
PyObject* summary_dict(const TrackedRecord& tracked) {
  const auto& r = tracked.evidence;
  static constexpr std::array<const char*, 6> kKeys = {"record_id", "agent_id",  "action_type",
                                                       "outcome",   "timestamp", "tokens_used"};
  // Position i here belongs to kKeys[i], so both lists must be edited together. steal takes over
  // the new reference that each call returns, and the array releases them on every way out.
  frame::Ref values[6] = {
      frame::Ref::steal(frame::str(r.record_id)),
      frame::Ref::steal(frame::str(r.agent_id)),
      frame::Ref::steal(frame::str(ovex::display_text(r.action_type))),
      frame::Ref::steal(frame::str(ovex::records::display_text(r.outcome))),
      frame::Ref::steal(frame::str(r.timestamp.to_rfc3339_offset())),
      frame::Ref::steal(PyLong_FromUnsignedLongLong(r.resource_consumed.tokens_used)),
  };
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    // A null value means that creating it failed with an exception set. PyDict_SetItemString adds
    // a reference of its own, so the ones in `values` still have to be released by the array.
    if (!values[i] || PyDict_SetItemString(dict.get(), kKeys[i], values[i].get()) < 0) return nullptr;
  }
  // Gives the reference up to the caller; without release() the dict would be freed on return.
  return dict.release();
}

// Raises the core's message text unchanged as a ValueError; the tracker's three operations share
// it as their error handler.
void raise_full_text(const OvexError& error) { frame::raise(PyExc_ValueError, error.message()); }

// The bridge runs awaitables; the tracker's own operations are plain calls
// under its locks.
boost::asio::awaitable<Result<TrackedRecord, OvexError>> record(ActionTracker& t, ActionType type, JsonValue details,
                                                                ActionOutcome outcome, ResourceConsumption used) {
  // An asio awaitable starts suspended, so this body runs when the bridge drives it. The arguments
  // taken by value live in the coroutine frame until then, while `t` is a reference and depends on
  // the tracker being held for the call.
  co_return t.record_action(type, std::move(details), std::move(outcome), used);
}
// The limits are copied into the coroutine frame, so they do not depend on the caller's local
// variable once the coroutine exists.
boost::asio::awaitable<Result<void, OvexError>> check_limits(ActionTracker& t, ResourceLimits limits) {
  co_return t.check_resource_limits(limits);
}
boost::asio::awaitable<Result<std::size_t, OvexError>> count(ActionTracker& t) { co_return t.record_count(); }

}  // namespace

// The shared body of record_action, with external linkage so that it can be called with another
// tracker. `values` and `params` must hold four entries in the order action type, details,
// outcome, resources. Nothing is recorded until the four have been checked and copied.
PyObject* record_tracked_action(const std::shared_ptr<ActionTracker>& tracker, PyObject* const* values,
                                const frame::Param* params) {
  // Each value is copied out under its borrow, so the wait touches no
  // Python object.
  ActionType type{};
  ActionOutcome outcome;
  ResourceConsumption used;
  {
    // The inner scope ends the borrow as soon as the value is copied. The same is done for the
    // outcome and the resources, so none of these borrows is open when the details are converted.
    frame::SharedBorrow b;
    auto* o = PyOvexActionType::extract(values[0], params[0].name, b);
    if (o == nullptr) return nullptr;
    type = o->value;
  }
  // Only the type is checked at this point, which keeps argument errors in parameter order. The
  // contents are converted further down.
  if (!frame::arg_dict(values[1], params[1].name)) return nullptr;
  {
    frame::SharedBorrow b;
    auto* o = PyOvexActionOutcome::extract(values[2], params[2].name, b);
    if (o == nullptr) return nullptr;
    outcome = o->value;
  }
  {
    frame::SharedBorrow b;
    auto* o = PyOvexResourceConsumption::extract(values[3], params[3].name, b);
    if (o == nullptr) return nullptr;
    used = o->value;
  }
  JsonValue details;
  // Comes last because converting a value may run Python code through str(). By now the other
  // arguments are plain C++ copies that such code cannot change, and a failure returns before the
  // tracker is touched.
  if (!details_object(values[1], details)) return nullptr;
  // The details and the outcome are moved into the coroutine's own parameters, so once it exists
  // it does not need these locals. That matters when Ctrl-C leaves the operation to finish by
  // itself.
  auto done = bridge::call_holding(kTrackerCalls, tracker, [&](ActionTracker& t) {
    return record(t, type, std::move(details), std::move(outcome), used);
  });
  // A success becomes the summary dict, a core error a ValueError with its full text. The record
  // is already made by the time the dict is built, so a failure in summary_dict does not undo it.
  return outcome_to_py(
      std::move(done), [](const TrackedRecord& r) { return summary_dict(r); }, &raise_full_text);
}

namespace {

PyObject* tracker_record_action(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexTracker, 4> call;
  // Asks for borrow_first, while the other two tracker methods keep the default order. Keep this
  // argument when changing the call, since it decides which step begin() takes first.
  if (!call.begin(kRecordActionSig, self, args, nargs, kwnames, frame::Order::borrow_first)) return nullptr;
  return record_tracked_action(call.value(), call.args(), kRecordParams);
}

PyObject* tracker_check_resource_limits(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexTracker, 1> call;
  if (!call.begin(kCheckLimitsSig, self, args, nargs, kwnames)) return nullptr;
  ResourceLimits limits;
  {
    // The limits are copied out and the borrow closed before the call, so the interpreter lock can
    // be released without the operation reading a Python object.
    frame::SharedBorrow b;
    auto* o = PyOvexResourceLimits::extract(call[0], call.name(0), b);
    if (o == nullptr) return nullptr;
    limits = o->value;
  }
  auto done =
      bridge::call_holding(kTrackerCalls, call.value(), [&](ActionTracker& t) { return check_limits(t, limits); });
  // A successful check carries no value, so the handler takes no argument and returns None; an
  // exceeded limit arrives as an error and is raised.
  return outcome_to_py(
      std::move(done), [] { return frame::none(); }, &raise_full_text);
}

PyObject* tracker_record_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexTracker> call;
  if (!call.begin(kRecordCountSig, self, args, nargs, kwnames)) return nullptr;
  // Even this plain read goes through the bridge, so waiting for the tracker's locks happens with
  // the interpreter lock released. It is also why a count can fail when the runtime cannot be
  // acquired.
  auto done = bridge::call_holding(kTrackerCalls, call.value(), [](ActionTracker& t) { return count(t); });
  return outcome_to_py(
      std::move(done), [](std::size_t n) { return PyLong_FromSize_t(n); }, &raise_full_text);
}

// Reads the agent id directly, without the bridge, so printing a tracker does not need the
// runtime.
PyObject* tracker_repr(PyObject* self) {
  return frame::read_shared<PyOvexTracker>(self, [](const std::shared_ptr<ActionTracker>& t) {
    return frame::str("OvexTracker(agent='" + t->agent_id() + "')");
  });
}

PyMethodDef kTrackerMethods[] = {
    frame::method<&tracker_record_action>(
        "record_action", kRecordActionSig,
        "Records an action and returns the evidence record as a dict: record_id, agent_id, action_type, "
        "outcome, timestamp, tokens_used.\n\n`details` is a dict with str keys; None, bools, ints, floats and "
        "strs keep their JSON kind, anything else is stored as its str().\n\nRaises:\n    TypeError: a details "
        "key that is not a str (nothing is recorded).\n    ValueError: the trust protocol's failure, with its "
        "full text."),
    frame::method<&tracker_check_resource_limits>(
        "check_resource_limits", kCheckLimitsSig,
        "Checks resource limits and raises if any limit is exceeded.\n\nThe totals are compared in the order "
        "llm_calls, tool_calls, total_tokens, execution_secs; a total equal to its limit passes.\n\nRaises:\n    "
        "ValueError: \"resource limit exceeded: <name> (limit: <n>, used: <n>)\"."),
    frame::method<&tracker_record_count>(
        "record_count", kRecordCountSig,
        "Returns the number of evidence records held (at most 10000).\n\nRaises:\n    RuntimeError: the shared "
        "runtime cannot be acquired."),
    frame::end_of_methods(),
};
// There are no comparison or hash entries in this table, in contrast to the small value classes
// above.
PyType_Slot kTrackerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&tracker_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&tracker_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec OvexActionTypeClass::spec() {
  return {"builtins.OvexActionType", "Types of actions tracked by OVEX.", kActionTypeMethods, nullptr,
          kActionTypeSlots};
}

frame::ClassSpec OvexActionOutcomeClass::spec() {
  return {"builtins.OvexActionOutcome", "Outcome of an agent action.", kOutcomeMethods, nullptr, kOutcomeSlots};
}

// The spec is defined here, but the class is added to the module by add_trace_classes.
frame::ClassSpec OvexResourceLimitsClass::spec() {
  return {"builtins.OvexResourceLimits",
          frame::class_doc("OvexResourceLimits", kLimitsNewSig, "Resource limits for an agent."), kLimitsMethods,
          kLimitsGetSets, kLimitsSlots};
}

frame::ClassSpec OvexResourceConsumptionClass::spec() {
  return {"builtins.OvexResourceConsumption",
          frame::class_doc("OvexResourceConsumption", kConsumptionNewSig, "Resources consumed during an agent action."),
          nullptr, kConsumptionGetSets, kConsumptionSlots};
}

// The doc text repeats facts kept by the core, such as the 10000 records and the saturating
// totals. Nothing here enforces them, so the text has to follow if they change.
frame::ClassSpec OvexTrackerClass::spec() {
  return {"builtins.OvexTracker",
          frame::class_doc(
              "OvexTracker", kTrackerNewSig,
              "Evidence tracker for one agent: every recorded action becomes an Ed25519-signed evidence record "
              "(the latest 10000 are kept) and its resources are added to running totals, which saturate at "
              "2**64 - 1.\n\nThe tracker shares the key pair's key, so it keeps signing after the OvexKeyPair "
              "is gone. Its methods release the interpreter lock while the trust protocol works.\n\nRaises:\n    "
              "ValueError: \"agent ID must not be empty\"."),
          kTrackerMethods, nullptr, kTrackerSlots};
}

// Adds four of the five classes specified here: OvexResourceLimits is added by add_trace_classes,
// and adding it here as well would register it twice. The chain stops at the first failure and
// leaves its exception set.
bool add_tracker_classes(PyObject* module) {
  return frame::add_class<OvexActionTypeClass>(module) && frame::add_class<OvexActionOutcomeClass>(module) &&
         frame::add_class<OvexResourceConsumptionClass>(module) && frame::add_class<OvexTrackerClass>(module);
}

}  // namespace quorvel::python
