// EventBridge: execution events given as dicts, routed as domain events
// onto the InMemoryEventBus the bridge was made from.
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "events/events.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {

namespace {

using frame::Ref;

// The value under `key`, or ValueError "missing required key: <key>".
bool required(PyObject* dict, const char* key, Ref& out) {
  // Null means that the key is absent. A key that holds None counts as present and goes on to the
  // caller's type check.
  PyObject* value = PyDict_GetItemString(dict, key);  // borrowed; never raises for str keys
  if (value == nullptr) {
    frame::raise(PyExc_ValueError, std::string("missing required key: ") + key);
    return false;
  }
  // Owning a reference keeps the value alive even if that code removes the key from the dict.
  out = Ref::borrow(value);  // converting an __index__ object runs Python code
  return true;
}

// The key doubles as the parameter name given to arg_str. The text is copied into `out` because
// the view must not outlive `value`, which is released on return.
bool text_key(PyObject* dict, const char* key, std::string& out) {
  Ref value;
  std::string_view text;
  if (!required(dict, key, value) || !frame::arg_str(value.get(), key, text)) return false;
  out = text;
  return true;
}

// The same two steps for a number: the key must exist, then arg_u64 must accept its value as an
// unsigned 64-bit integer.
bool count_key(PyObject* dict, const char* key, std::uint64_t& out) {
  Ref value;
  return required(dict, key, value) && frame::arg_u64(value.get(), key, out);
}

// Milliseconds as the engine's duration; beyond its range (some 292 years)
// it saturates.
bool duration_key(PyObject* dict, const char* key, std::chrono::nanoseconds& out) {
  std::uint64_t ms = 0;
  if (!count_key(dict, key, ms)) return false;
  // Integer division gives 9223372036854, the largest count of milliseconds whose nanoseconds
  // still fit in 64 signed bits. So 1500 becomes 1500000000 ns, while 9223372036855 would overflow
  // and becomes the maximum instead.
  constexpr auto kMaxMs = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000);
  // The comparison is made on the unsigned value, before the cast, so a huge input cannot turn
  // negative first.
  out = ms > kMaxMs ? std::chrono::nanoseconds::max()
                    : std::chrono::milliseconds(static_cast<std::int64_t>(ms));
  return true;
}

// Reads the dict into an execution event, its keys in a fixed order so the
// first bad one decides the error.
bool read_execution_event(PyObject* dict, core::ExecutionEvent& out) {
  // Looked up here only to give a missing "type" its own message; text_key below fetches it again
  // and checks that it is text.
  PyObject* type_obj = PyDict_GetItemString(dict, "type");
  if (type_obj == nullptr) {
    frame::raise(PyExc_ValueError, "event dict must have a 'type' key");
    return false;
  }
  std::string type;
  if (!text_key(dict, "type", type)) return false;
  // Names are matched exactly, so "workflowstarted" ends in the unknown-type error.
  if (type == "WorkflowStarted") {
    core::WorkflowStarted e;
    // `e` is filled first and moved into `out` only once its keys are read, so a failure leaves
    // `out` unchanged. Keys that the type does not use are ignored.
    if (!text_key(dict, "run_id", e.run_id) || !count_key(dict, "node_count", e.node_count)) return false;
    out = std::move(e);
  } else if (type == "NodeStarted") {
    core::NodeStarted e;
    if (!text_key(dict, "node_id", e.node_id) || !text_key(dict, "type_name", e.type_name)) return false;
    out = std::move(e);
  } else if (type == "NodeCompleted") {
    core::NodeCompleted e;
    if (!text_key(dict, "node_id", e.node_id) || !text_key(dict, "type_name", e.type_name) ||
        !duration_key(dict, "duration_ms", e.duration)) {
      return false;
    }
    out = std::move(e);
  } else if (type == "NodeFailed") {
    core::NodeFailed e;
    if (!text_key(dict, "node_id", e.node_id) || !text_key(dict, "type_name", e.type_name) ||
        !text_key(dict, "error", e.error)) {
      return false;
    }
    out = std::move(e);
  } else if (type == "WorkflowCompleted") {
    core::WorkflowCompleted e;
    // The || chain stops at the first failure: with run_id missing and duration_ms not a number,
    // the error names run_id.
    if (!text_key(dict, "run_id", e.run_id) || !duration_key(dict, "duration_ms", e.duration) ||
        !count_key(dict, "nodes_executed", e.nodes_executed)) {
      return false;
    }
    out = std::move(e);
  } else {
    frame::raise(PyExc_ValueError, "unknown execution event type: " + type);
    return false;
  }
  return true;
}

// Keeps the shared borrow until `f` returns, since `f` works on a reference into the bridge
// object.
template <class F>
PyObject* with_bridge(PyObject* self, F f) {
  frame::SharedBorrow b;
  if (!b.take(PyEventBridge::of(self)->borrow)) return nullptr;
  return f(PyEventBridge::of(self)->value);
}

constexpr frame::Param kNewParams[] = {{"bus"}};
constexpr frame::Signature kNewSig{"EventBridge.__new__()", kNewParams, 1};

PyObject* bridge_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  // Declared before extract because it must hold the borrow while `bus` is used. It ends on
  // return; the new bridge is given value.bus, not the Python bus object.
  frame::SharedBorrow bus_borrow;
  auto* bus = PyInMemoryEventBus::extract(a[0], a.name(0), bus_borrow);
  if (bus == nullptr) return nullptr;
  return PyEventBridge::create_in(type, EventBridgeData{core::EventBridge(bus->value.bus)});
}

constexpr frame::Param kRouteParams[] = {{"event_dict"}};
constexpr frame::Signature kRouteSig{"EventBridge.route_execution_event()", kRouteParams, 1};

PyObject* route_execution_event(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEventBridge, 1> call;
  if (!call.begin(kRouteSig, self, args, nargs, kwnames)) return nullptr;
  if (!frame::arg_dict(call[0], call.name(0))) return nullptr;
  // An own reference for the whole read, since converting a number may run Python code.
  Ref dict = Ref::borrow(call[0]);
  core::ExecutionEvent event;
  if (!read_execution_event(dict.get(), event)) return nullptr;
  const EventBridgeData& d = call.value();
  // The dict has been read in full by now, so a bad key is reported before anything reaches the
  // bus. The result has two layers: an empty outer one means that a Python error is already set,
  // while a failed inner one holds a bus error that still has to be raised.
  auto routed = bridge::call(kBusCalls, d.bridge.route_execution_event(std::move(event)));
  if (!routed) return nullptr;
  // The comma operator raises the error first, then makes null the returned value.
  if (!*routed) return raise_bus_error(routed->error()), nullptr;
  return frame::none();
}

PyObject* bridge_repr(PyObject* self) {
  return with_bridge(self, [](const EventBridgeData& d) {
    return frame::str(frame::debug_string(d.bridge));
  });
}

PyMethodDef kMethods[] = {
    frame::method<&route_execution_event>(
        "route_execution_event", kRouteSig,
        "Route an execution event through the bridge.\n\nThe event dict must have a \"type\" key with one of: "
        "\"WorkflowStarted\", \"NodeStarted\", \"NodeCompleted\", \"NodeFailed\", \"WorkflowCompleted\".\n\nAdditional "
        "required keys depend on the type:\n    - WorkflowStarted: run_id (str), node_count (int)\n    - NodeStarted: "
        "node_id (str), type_name (str)\n    - NodeCompleted: node_id (str), type_name (str), duration_ms (int)\n    - "
        "NodeFailed: node_id (str), type_name (str), error (str)\n    - WorkflowCompleted: run_id (str), duration_ms "
        "(int), nodes_executed (int)\n\nRaises:\n    ValueError: If the event dict is invalid.\n    RuntimeError: If "
        "the bus publish fails."),
    frame::end_of_methods(),
};

// With no Py_tp_str slot, str() falls back to the repr.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&bridge_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&bridge_repr>)},
    {0, nullptr},
};

}  // namespace

// The null stands where DomainEvent passes its getter table: a bridge has no attributes of that
// kind.
frame::ClassSpec EventBridgeClass::spec() {
  return {"builtins.EventBridge",
          frame::class_doc(
              "EventBridge", kNewSig,
              "A bridge that converts ExecutionEvents into DomainEvents and publishes them.\n\nIt connects the "
              "workflow execution lifecycle to the event bus, enabling downstream systems to react to workflow "
              "events.\n\nArgs:\n    bus: An InMemoryEventBus to publish events to.\n\nExample:\n\n```python\nbus = "
              "InMemoryEventBus()\nbridge = EventBridge(bus)\nbridge.route_execution_event({\n    \"type\": "
              "\"WorkflowStarted\",\n    \"run_id\": \"run-1\",\n    \"node_count\": 5,\n})\n```"),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python
