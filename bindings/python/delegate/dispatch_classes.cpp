/*
 * Exposes an idempotent dispatch engine to Python as two classes, the engine and the outcome it
 * returns. A dispatch parses its arguments, hands the engine a closure that calls the Python
 * action and turns its return into JSON, then wraps the result in an outcome object. The engine
 * decides whether that closure runs; this code supplies the Python call, the way to wait for a
 * contended lock and the error path. A failure travels as an empty tag while the real exception
 * stays set in the interpreter, so nothing may clear it on the way out.
 */
#include "delegate/dispatch_classes.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "delegate/delegate_errors.hpp"
#include "delegate/json_values.hpp"
#include "delegate/spine_classes.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {
namespace {

using ovex::canonical::JsonValue;

// The action failed; its Python exception (or ours) is set.
struct ActionFailed {};

// A contended cache lock is waited for without the interpreter lock, so the
// holder never waits for this thread; the locked step touches no Python
// object.
struct WaitWithoutInterpreter {
  template <class Step>
  void operator()(Step&& step) const {
    // The guard has to be a named local: its destructor takes the interpreter lock back at the end
    // of the scope, after the step. An unnamed temporary would end before the step ran.
    frame::GilRelease released;
    step();
  }
};

constexpr frame::Signature kNewSig{"DelegateDispatchEngine.__new__()", {}, 0};
// The order here fixes the indexes in engine_dispatch: call[0] is the key and call[1] the action.
constexpr frame::Param kDispatchParams[] = {{"key"}, {"action"}};
constexpr frame::Signature kDispatchSig{"DelegateDispatchEngine.dispatch()", kDispatchParams, 2};

PyObject* engine_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  // Each Python engine gets a cache of its own, so the same key on two engines runs two actions.
  return DelegateDispatchEngineClass::create_in(type, std::make_shared<delegate::DispatchEngine>());
}

// The action's return as JSON, or its failure with the Python error set.
Result<JsonValue, ActionFailed> run_action(PyObject* action) {
  // The call returns a new reference; the Ref owns it and drops it on every path out, including a
  // failed conversion.
  frame::Ref returned = frame::Ref::steal(PyObject_CallNoArgs(action));
  if (!returned) {
    // An exception the action raised is left as it is. The fallback only fills the gap when the
    // call failed with none set, since ActionFailed promises that one is.
    if (PyErr_Occurred() == nullptr) raise_delegate(frame::ExceptionId::DelegateError, "dispatched action failed");
    return Err(ActionFailed{});
  }
  JsonValue value;
  // A return that cannot become JSON counts as a failed action although the action ran to its end,
  // so its side effects may happen again on the next dispatch of the key.
  if (!py_to_json_value(returned.get(), value)) return Err(ActionFailed{});
  return value;
}

PyObject* engine_dispatch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<DelegateDispatchEngineClass, 2> call;
  if (!call.begin(kDispatchSig, self, args, nargs, kwnames)) return nullptr;
  // The key's text belongs to the str the caller passed, alive for the call.
  std::string_view key;
  // The key is checked before the engine is touched, so a key of the wrong type never reaches the
  // action.
  if (!frame::arg_str(call[0], call.name(0), key)) return nullptr;
  PyObject* action = call[1];
  // This local shared_ptr keeps the cache alive until the dispatch ends, whatever the action does
  // to the Python references to the engine.
  const std::shared_ptr<delegate::DispatchEngine> engine = call.value();
  // The closure captures a borrowed pointer, which is enough because the caller's arguments
  // outlive the call and the closure is used only inside it.
  auto outcome = engine->dispatch(key, [action] { return run_action(action); }, WaitWithoutInterpreter{});
  // The error value carries no detail: run_action has already set the Python exception, and
  // returning nullptr passes it on.
  if (!outcome) return nullptr;
  return DelegateDispatchOutcomeClass::create(std::move(*outcome));
}

// A new object from the stored value each read: json.loads of its text.
PyObject* json_value_to_py(const JsonValue& value) {
  std::string text;
  if (auto written = ovex::canonical::write_utf8_codec_json(value, text); !written) {
    // This path is reached while reading a stored outcome, so it fails that read alone and leaves
    // the outcome as it was.
    return raise_delegate(frame::ExceptionId::DelegateError, "serialize failed: " + written.error().message());
  }
  return json_loads_text(text);
}

PyObject* engine_repr(PyObject*) { return frame::str("DelegateDispatchEngine()"); }

template <class F>
PyObject* read_outcome(PyObject* self, F f) {
  // The lambda gets a const reference and returns a finished Python object, so nothing that points
  // into the outcome leaves the read.
  return frame::read_shared<DelegateDispatchOutcomeClass>(self, f);
}
PyObject* outcome_value(PyObject* self) {
  return read_outcome(self, [](const delegate::DispatchOutcome& o) { return json_value_to_py(o.value); });
}
PyObject* outcome_disposition(PyObject* self) {
  return read_outcome(self, [](const delegate::DispatchOutcome& o) { return frame::str(o.disposition()); });
}
PyObject* outcome_executed(PyObject* self) {
  return read_outcome(self, [](const delegate::DispatchOutcome& o) { return frame::boolean(o.executed); });
}
PyObject* outcome_repr(PyObject* self) {
  return read_outcome(self, [](const delegate::DispatchOutcome& o) {
    return frame::str("DelegateDispatchOutcome(disposition=\"" + std::string(o.disposition()) + "\")");
  });
}

PyMethodDef kEngineMethods[] = {
    frame::method<&engine_dispatch>(
        "dispatch", kDispatchSig,
        "Dispatch `action` exactly once under the idempotency key `key`.\n\nThe first dispatch for a key calls "
        "`action()` with no arguments, converts its return to JSON and caches it (disposition \"executed\"); a "
        "later dispatch with the same key returns the cached value without calling its action (disposition "
        "\"replayed_cached\"). If the action raises, the exception it raised is re-raised unchanged and the key "
        "is not poisoned: nothing is cached and the next dispatch runs its action. Keys compare exactly (\"K\" "
        "and \"k\" are two keys; \"\" is an ordinary key).\n\nThe action runs without the cache lock held, so it "
        "may dispatch on this engine. Two dispatches of one new key that overlap (two threads, or an action "
        "dispatching its own key) both run their actions: the first value stored wins and both report "
        "\"executed\" with it.\n\nRaises:\n    TypeError: `key` is not a str (the action is not called), or "
        "json.dumps's TypeError for a return with no JSON form.\n    DelegateError: \"value is not "
        "JSON-serializable: <why>\" for a return json.dumps writes as invalid JSON (a float NaN or infinity) "
        "or holding an integer beyond 64 bits (\"number out of range at line L column C\"), which would not "
        "replay exactly.\n    The action's own exception, unchanged."),
    frame::end_of_methods(),
};
PyType_Slot kEngineSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&engine_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&engine_repr>)},
    {0, nullptr},
};

PyGetSetDef kOutcomeGetSets[] = {
    frame::getter<&outcome_value>(
        "value",
        "The action's result (fresh on first dispatch, cached on replay).\n\nThe stored JSON as a new object on "
        "every read (json.loads of its text): two reads give equal but distinct objects, a tuple reads back as a "
        "list and integer dict keys as strings.\n\nRaises:\n    DelegateError: \"serialize failed: <why>\" when "
        "the stored value cannot be written as JSON text."),
    frame::getter<&outcome_disposition>(
        "disposition", "\"executed\" when this dispatch ran the action, \"replayed_cached\" when it returned the "
                       "cached value without running it."),
    frame::getter<&outcome_executed>("executed", "True iff the action ran in this dispatch."),
    frame::end_of_getsets(),
};
// Unlike kEngineSlots this table lists no Py_tp_new; outcomes enter Python through create() in
// engine_dispatch.
PyType_Slot kOutcomeSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&outcome_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec DelegateDispatchEngineDef::spec() {
  // The text is built on the first call and kept in a static, so the pointer placed in the spec
  // stays the same for later calls.
  static const char* const doc = frame::class_doc(
      "DelegateDispatchEngine", kNewSig,
      "The exactly-once idempotent dispatch engine (the dispatch factor).\n\nThe first dispatch under a key runs "
      "its action and caches the result as JSON; every later dispatch under that key replays the cached value "
      "without running its action.\n\nThe cache is never pruned: it grows by one entry per distinct key for the "
      "engine's life, so callers bound the keys they use. Two dispatches of one new key that overlap both run "
      "their actions; the loser reports \"executed\" with the first stored value.\n\nExample:\n    engine = "
      "DelegateDispatchEngine()\n    engine.dispatch(\"k\", lambda: {\"n\": 1}).disposition   # \"executed\"\n"
      "    engine.dispatch(\"k\", lambda: {\"n\": 2}).value         # {\"n\": 1}, replayed_cached");
  return {"builtins.DelegateDispatchEngine", doc, kEngineMethods, nullptr, kEngineSlots};
}

frame::ClassSpec DelegateDispatchOutcomeDef::spec() {
  return {"builtins.DelegateDispatchOutcome",
          "The outcome of a dispatch: the action's result plus whether it executed or replayed a cached "
          "outcome.\n\nMade only by DelegateDispatchEngine.dispatch.",
          nullptr, kOutcomeGetSets, kOutcomeSlots};
}

}  // namespace quorvel::python
