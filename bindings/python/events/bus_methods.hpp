// The methods the Python event-bus classes share: `Py` is the binding class,
// whose value holds `bus` (a shared_ptr to the engine bus); each runs its bus
// operation as the class's policy `Calls` says (bridge/call.hpp), once
// usable_here(value) allows it (false: the exception is set). Need the
// interpreter lock; nullptr / -1 means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <string>
#include <string_view>

#include "events/events.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::bus_methods {

// f(value) under a shared borrow of `self`, for the slots without arguments.
template <class Py, class F>
PyObject* with_bus(PyObject* self, F f) {
  frame::SharedBorrow b;
  if (!b.take(Py::of(self)->borrow)) return nullptr;
  return f(Py::of(self)->value);
}

// The full names of one bus class's methods ("NatsEventBus.publish()", ...),
// with the parameters every bus shares.
struct BusSignatures {
  static constexpr frame::Param kEventParam[] = {{"event"}};
  static constexpr frame::Param kSubscribeParams[] = {{"topic"}, {"callback"}};
  static constexpr frame::Param kIdParam[] = {{"subscription_id"}};

  frame::Signature publish, subscribe, unsubscribe, subscription_count;

  static constexpr BusSignatures named(const char* publish_name, const char* subscribe_name,
                                       const char* unsubscribe_name, const char* count_name) {
    return {{publish_name, kEventParam, 1},
            {subscribe_name, kSubscribeParams, 2},
            {unsubscribe_name, kIdParam, 1},
            {count_name, {}, 0}};
  }
};

// The methods of bus class `Py`, whose subscriptions are `Handler`s made
// from the Python callables; `S` names them.
template <class Py, class Handler, const BusSignatures& S, const bridge::Policy& Calls>
struct Methods {
  static PyObject* publish(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::MethodCall<Py, 1> call;
    if (!call.begin(S.publish, self, args, nargs, kwnames)) return nullptr;
    frame::SharedBorrow event_borrow;
    auto* event = PyDomainEvent::extract(call[0], "event", event_borrow);
    if (event == nullptr) return nullptr;
    auto bus = call.value().bus;
    if (!usable_here(call.value())) return nullptr;
    auto published = bridge::call(Calls, bus->publish(event->value));
    if (!published) return nullptr;
    if (!*published) return raise_bus_error(published->error()), nullptr;
    return frame::none();
  }

  // The handler takes its reference to the callback; gives the subscription id.
  static PyObject* subscribe(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::MethodCall<Py, 2> call;
    if (!call.begin(S.subscribe, self, args, nargs, kwnames)) return nullptr;
    std::string_view topic;
    if (!frame::arg_str(call[0], "topic", topic)) return nullptr;
    std::shared_ptr<core::DomainEventHandler> handler = std::make_shared<Handler>(call[1]);
    auto bus = call.value().bus;
    if (!usable_here(call.value())) return nullptr;
    auto id = bridge::call(Calls, bus->subscribe(std::string(topic), std::move(handler)));
    if (!id) return nullptr;
    if (!*id) return raise_bus_error(id->error()), nullptr;
    return frame::str(**id);
  }

  static PyObject* unsubscribe(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::MethodCall<Py, 1> call;
    if (!call.begin(S.unsubscribe, self, args, nargs, kwnames)) return nullptr;
    std::string id;
    if (!arg_uuid(call[0], "subscription_id", id)) return nullptr;
    auto bus = call.value().bus;
    if (!usable_here(call.value())) return nullptr;
    auto removed = bridge::call(Calls, bus->unsubscribe(std::move(id)));
    if (!removed) return nullptr;
    if (!*removed) return raise_bus_error(removed->error()), nullptr;
    return frame::none();
  }

  static PyObject* subscription_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::MethodCall<Py> call;
    if (!call.begin(S.subscription_count, self, args, nargs, kwnames)) return nullptr;
    return PyLong_FromSize_t(call.value().bus->subscription_count());
  }
};

// For the length slot.
template <class Py>
Py_ssize_t length(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(Py::of(self)->borrow)) return -1;
  return static_cast<Py_ssize_t>(Py::of(self)->value.bus->subscription_count());
}

}  // namespace quorvel::python::bus_methods
