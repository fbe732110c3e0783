// InMemoryEventBus: publish and subscribe by exact topic inside the process.
//
// The core bus delivers inline: its only handlers are PyEventHandlers, which
// just queue for the dispatch thread, so publishing never waits on Python
// and the only place events are shed is the one counted dispatch queue.
#include <string>
#include <utility>

#include "events/bus_methods.hpp"
#include "events/events.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {

namespace {

template <class F>
PyObject* with_bus(PyObject* self, F f) {
  return bus_methods::with_bus<PyInMemoryEventBus>(self, std::move(f));
}

constexpr frame::Signature kNewSig{"InMemoryEventBus.__new__()", {}, 0};

PyObject* bus_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  stores::InProcessEventBusOptions options;
  options.deliver_inline = true;
  return PyInMemoryEventBus::create_in(type, EventBusData{std::make_shared<stores::InProcessEventBus>(options)});
}

constexpr auto kBusSigs = bus_methods::BusSignatures::named(
    "InMemoryEventBus.publish()", "InMemoryEventBus.subscribe()", "InMemoryEventBus.unsubscribe()", "InMemoryEventBus.subscription_count()");
using BusMethods = bus_methods::Methods<PyInMemoryEventBus, PyEventHandler, kBusSigs, kBusCalls>;

constexpr frame::Signature kShutdownSig{"InMemoryEventBus.shutdown()", {}, 0};

// Dropping the subscriptions queues their callables' releases, made once
// the call has the lock back.
PyObject* bus_shutdown(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyInMemoryEventBus> call;
  if (!call.begin(kShutdownSig, self, args, nargs, kwnames)) return nullptr;
  auto done = bridge::call(kBusCalls, call.value().bus->shutdown());
  if (!done) return nullptr;
  if (!*done) return raise_bus_error(done->error()), nullptr;
  return frame::none();
}

constexpr frame::Signature kIsShutdownSig{"InMemoryEventBus.is_shutdown()", {}, 0};

PyObject* bus_is_shutdown(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyInMemoryEventBus> call;
  if (!call.begin(kIsShutdownSig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(call.value().bus->is_shutdown());
}

PyObject* bus_repr(PyObject* self) {
  return with_bus(self, [](const EventBusData& d) {
    return frame::str("InMemoryEventBus(subscriptions=" + std::to_string(d.bus->subscription_count()) +
                      ", shutdown=" + (d.bus->is_shutdown() ? "true" : "false") + ")");
  });
}

PyMethodDef kMethods[] = {
    frame::method<&BusMethods::publish>("publish", kBusSigs.publish,
                                        "Publish an event to the bus.\n\nAll subscribers whose topic matches the "
                                        "event's topic will be notified.\n\nArgs:\n    event: A DomainEvent to "
                                        "publish.\n\nRaises:\n    RuntimeError: If the bus has been shut down."),
    frame::method<&BusMethods::subscribe>(
        "subscribe", kBusSigs.subscribe,
        "Subscribe a Python callback to events on the given topic.\n\nThe callback receives a single dict argument "
        "with the event's fields: \"id\", \"event_type\", \"topic\", \"actor\", \"schema_version\", "
        "\"correlation_id\", \"causation_id\", \"timestamp\", \"payload\", \"metadata\"."),
    frame::method<&BusMethods::unsubscribe>(
        "unsubscribe", kBusSigs.unsubscribe,
        "Unsubscribe a handler by its subscription ID.\n\nArgs:\n    subscription_id: The UUID string returned by "
        "subscribe().\n\nRaises:\n    ValueError: If the subscription_id is not a valid UUID.\n    RuntimeError: If "
        "the subscription was not found."),
    frame::method<&BusMethods::subscription_count>("subscription_count", kBusSigs.subscription_count,
                                                   "Returns the number of active subscriptions."),
    frame::method<&bus_shutdown>("shutdown", kShutdownSig,
                                 "Shut down the bus, preventing further publish and subscribe operations."),
    frame::method<&bus_is_shutdown>("is_shutdown", kIsShutdownSig, "Returns True if the bus has been shut down."),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&bus_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&bus_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&frame::len_trampoline<&bus_methods::length<PyInMemoryEventBus>>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec InMemoryEventBusClass::spec() {
  return {"builtins.InMemoryEventBus",
          frame::class_doc("InMemoryEventBus", kNewSig,
                           "An in-memory event bus for publishing and subscribing to domain events.\n\nSubscriptions "
                           "use exact topic matching. Handler dispatch is fully concurrent: each handler is started as "
                           "its own asynchronous task.\n\nExample:\n\n```python\nbus = InMemoryEventBus()\n\ndef "
                           "handler(event):\n    print(event[\"event_type\"])\n\nsub_id = bus.subscribe(\"orders\", "
                           "handler)\nbus.publish(DomainEvent(\"order.created\", \"orders\", \"api\", {\"id\": "
                           "1}))\nbus.unsubscribe(sub_id)\n```"),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python
