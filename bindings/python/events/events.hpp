// The domain-event classes: DomainEvent, InMemoryEventBus and EventBridge,
// and what they share: the text forms of event ids and timestamps, the dict
// a Python event handler receives, and PyEventHandler, which hands events
// to Python callables through the process-wide dispatch thread.
//
// Functions that take or return PyObject* need the interpreter lock unless
// they say otherwise; nullptr / false means a Python exception is set.
#pragma once

#include <Python.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/call.hpp"
#include "bridge/interpreter_exit.hpp"
#include "core/runtime/event_forwarder.hpp"
#include "core/store_api/domain_event_bus.hpp"
#include "frame/frame.hpp"
#include "stores/event_bus/in_process_event_bus.hpp"

namespace quorvel::python {

// ---------------------------------------------------------------------------
// DomainEvent

struct DomainEventClass {
  using Value = core::DomainEvent;  // never changed after construction
  static constexpr const char* kName = "DomainEvent";
  static frame::ClassSpec spec();
};
using PyDomainEvent = frame::Class<DomainEventClass>;

// RFC 3339 with the offset "+00:00" and a fraction only when non-zero, in
// 3, 6 or 9 digits ("2026-01-15T10:30:00.250+00:00").
std::string event_timestamp_text(std::chrono::system_clock::time_point t);

// A UUID argument in any accepted text form, as its lowercase hyphenated
// form; ValueError "invalid UUID: <fault>" otherwise.
bool arg_uuid(PyObject* o, const char* param, std::string& out);

// The dict a Python event handler receives: "id", "event_type", "topic",
// "actor", "schema_version", "correlation_id", "causation_id", "timestamp",
// "payload", "metadata", in this order. Never fails as a whole: an entry
// that cannot be built is left out (its error cleared); nullptr only when
// the dict itself cannot be made.
PyObject* event_to_handler_dict(const core::DomainEvent& event);

// ---------------------------------------------------------------------------
// Python event handlers and the dispatch thread

// One Python subscription inside a bus. offer() only queues (event,
// callable) on the process-wide dispatch queue, without waiting and without
// the interpreter lock; the "quorvel-eventbus-dispatch" thread later calls
// the callable with event_to_handler_dict(event), one call at a time. When
// the queue is full the event is shed and counted. Any object is accepted
// as the callable: one that is not callable fails on every call, logged.
class PyEventHandler final : public core::DomainEventHandler {
 public:
  // Takes a new reference to `callable`; needs the lock. The reference is
  // released with the lock held once the handler and every queued event
  // for it are gone (through the pending-release pool if the last one goes
  // on a thread without the lock).
  explicit PyEventHandler(PyObject* callable);
  // Any thread, with or without the lock; never blocks, never fails. True
  // when this event was queued; false when it was shed (counted) or the
  // dispatch thread could not be started (not counted), so a caller that
  // can have the event sent again knows this one will not be handled.
  bool offer(const core::DomainEvent& event);
  // offer() for a bus that has no use for the answer.
  void handle(const core::DomainEvent& event) override { (void)offer(event); }

 private:
  std::shared_ptr<const frame::SharedRef> callable_;
};

// The dispatch queue's state, for tests: `state` is "idle" before the first
// handler call of the process, then "running" or "disabled".
struct DispatchStats {
  std::string_view state;
  std::size_t capacity = 0;  // 0 while idle or disabled
  std::size_t queued = 0;
  std::uint64_t shed = 0;
};
DispatchStats dispatch_stats() noexcept;

// The capacity the dispatch queue takes from QUORVEL_EVENTBUS_CHANNEL_CAPACITY
// (`value`, null when unset): an unsigned decimal with an optional "+";
// unset, unparsable or 0 gives 1024; above 1048576 gives 1048576 with
// `clamped_from` set to the requested value.
struct DispatchCapacity {
  std::size_t capacity;
  std::optional<std::uint64_t> clamped_from;
};
DispatchCapacity dispatch_capacity(const char* value) noexcept;

// ---------------------------------------------------------------------------
// InMemoryEventBus and EventBridge

// The core bus with inline delivery (its Python handlers only queue); the
// EventBridge objects made from it share it.
struct EventBusData {
  std::shared_ptr<stores::InProcessEventBus> bus;
};

// The bus operations, of InMemoryEventBus and of the EventBridge objects made
// from it, run on the event-bus runtime itself (their tasks may go on there
// after a call returns); they use the bus the caller holds, so Ctrl-C waits
// for their end.
inline constexpr bridge::Policy kBusCalls{bridge::spawned_on(ProcessRuntime::Events), bridge::Interrupted::finish};

// An in-memory bus works in a child of fork() as in its parent.
inline bool usable_here(const EventBusData&) noexcept { return true; }

struct InMemoryEventBusClass {
  using Value = EventBusData;
  static constexpr const char* kName = "InMemoryEventBus";
  static frame::ClassSpec spec();
};
using PyInMemoryEventBus = frame::Class<InMemoryEventBusClass>;

// Routes execution events onto the bus it was made from (kBusCalls).
struct EventBridgeData {
  core::EventBridge bridge;
};

struct EventBridgeClass {
  using Value = EventBridgeData;
  static constexpr const char* kName = "EventBridge";
  static frame::ClassSpec spec();
};
using PyEventBridge = frame::Class<EventBridgeClass>;

// RuntimeError with the bus error's text.
inline void raise_bus_error(const core::EventBusError& error) {
  frame::raise(PyExc_RuntimeError, error.to_string());
}

}  // namespace quorvel::python
