// The method bodies the Python event-bus classes share, after each method's
// prologue (frame/method_call.hpp) has parsed its arguments and taken the
// shared borrow: `Py` is the binding class, whose value `d` holds `bus` (a
// shared_ptr to the engine bus) and `runtime` (a GuardedRuntime). Each runs
// the bus operation with run_bus_operation. Need the interpreter lock;
// nullptr / -1 means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <string>
#include <string_view>

#include "events/events.hpp"

namespace quorvel::python::bus_methods {

// f(value) under a shared borrow of `self`, for the slots without arguments.
template <class Py, class F>
PyObject* with_bus(PyObject* self, F f) {
  frame::SharedBorrow b;
  if (!b.take(Py::of(self)->borrow)) return nullptr;
  return f(Py::of(self)->value);
}

template <class Py>
PyObject* publish(const typename Py::Value& d, PyObject* event_arg) {
  frame::SharedBorrow event_borrow;
  auto* event = PyDomainEvent::extract(event_arg, "event", event_borrow);
  if (event == nullptr) return nullptr;
  auto bus = d.bus;
  auto published = run_bus_operation(d.runtime, bus->publish(event->value));
  if (!published) return raise_bus_error(published.error()), nullptr;
  return frame::none();
}

// Subscribes a new `Handler` made from `callback` (the handler takes its
// reference) to `topic`; gives the subscription id.
template <class Py, class Handler>
PyObject* subscribe(const typename Py::Value& d, PyObject* topic_arg, PyObject* callback) {
  std::string_view topic;
  if (!frame::arg_str(topic_arg, "topic", topic)) return nullptr;
  std::shared_ptr<core::DomainEventHandler> handler = std::make_shared<Handler>(callback);
  auto bus = d.bus;
  auto id = run_bus_operation(d.runtime, bus->subscribe(std::string(topic), std::move(handler)));
  if (!id) return raise_bus_error(id.error()), nullptr;
  return frame::str(*id);
}

template <class Py>
PyObject* unsubscribe(const typename Py::Value& d, PyObject* id_arg) {
  std::string id;
  if (!arg_uuid(id_arg, "subscription_id", id)) return nullptr;
  auto bus = d.bus;
  auto removed = run_bus_operation(d.runtime, bus->unsubscribe(std::move(id)));
  if (!removed) return raise_bus_error(removed.error()), nullptr;
  return frame::none();
}

template <class Py>
PyObject* subscription_count(const typename Py::Value& d) {
  return PyLong_FromSize_t(d.bus->subscription_count());
}

// For the length slot.
template <class Py>
Py_ssize_t length(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(Py::of(self)->borrow)) return -1;
  return static_cast<Py_ssize_t>(Py::of(self)->value.bus->subscription_count());
}

}  // namespace quorvel::python::bus_methods
