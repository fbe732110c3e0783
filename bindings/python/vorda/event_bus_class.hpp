// The platform event bus in Python: the class EventBus (a handle on a
// Vorda's bus and runtime, handed out by Vorda.event_bus(); it has no
// constructor), and the subscriptions Python callables make on it.
//
// A subscription is a delivery task on the Vorda's runtime with its own
// receiver, opened during the call, so it sees only later events. Each
// event becomes the dict of event_to_dict; the events waiting when the
// task wakes go to the callable as one job of the runtime's callback pool
// (one call per event, one hold of the interpreter lock per job), and the
// task waits for the job before the next, so one subscription gets its
// events one at a time and in order, and the lock is held only to build
// the dicts and make the calls. The callable's result is dropped (a coroutine of
// an `async def` is released unawaited). A raise or a lag is logged WARN
// (target _quorvel::vorda) and delivery goes on:
//   every event:   "EventBus subscriber callback raised an error" (error),
//                  "EventBus subscriber lagged behind, skipped events"
//                  (skipped)
//   one type:      "EventBus filtered subscriber callback raised an error",
//                  "EventBus filtered subscriber lagged behind"
// An event whose dict cannot be built is skipped for that subscriber
// without a word. A task ends when every sender of its bus is gone; there
// is no unsubscribe.
//
// repr: "EventBus(subscribers=<n>)", n the receivers of the bus now.
//
// Thread safety: the class takes only shared borrows; the bus and the
// runtime are shared with the Vorda they came from.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <string>

#include "bridge/async_runtime.hpp"
#include "frame/frame.hpp"
#include "vorda/events/event_bus.hpp"

namespace quorvel::python::platform {

struct EventBusHandle {
  vorda::EventBus bus;
  GuardedRuntime runtime;
};

// Starts a delivery task of every event of `bus` to `callback` (a new
// reference is taken; it is not tested for being callable).
void subscribe_python(const vorda::EventBus& bus, const GuardedRuntime& runtime, PyObject* callback);
// The same for the events whose type is `event_type`.
void subscribe_python_to_type(const vorda::EventBus& bus, const GuardedRuntime& runtime, std::string event_type,
                              PyObject* callback);

struct EventBusClass {
  using Value = EventBusHandle;
  static constexpr const char* kName = "EventBus";
  static frame::ClassSpec spec();
  // Made before a fork: its runtime's threads are the parent's.
  static bool leaked_when_dropped(const Value& value) noexcept { return value.runtime.forked_away(); }
};
using PyEventBus = frame::Class<EventBusClass>;

}  // namespace quorvel::python::platform
