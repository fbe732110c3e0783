// How the classes of core_types run an engine operation: on the shared
// core runtime, through bridge/blocking_call.hpp, which also turns the
// outcome into Python (outcome_to_py); one call of an in-memory store runs
// on the calling thread instead.
//
// Needs the interpreter lock; gives it up only around the wait.
#pragma once

#include <utility>

#include "bridge/blocking_call.hpp"
#include "bridge/direct_call.hpp"
#include "bridge/process_runtimes.hpp"

namespace quorvel::python {

// Runs `make(engine)` (an awaitable of T) for the engine the object `self`
// of class Py holds, read under a shared borrow, to completion on the shared
// core runtime; nullopt with the error set when the object is borrowed
// exclusively or that runtime cannot be made.
template <class Py, class Make>
auto run_on_shared_core(PyObject* self, Make make) {
  return run_on_held<Py>(self, process_runtime(ProcessRuntime::Core), std::move(make));
}

// The same for a method whose prologue (frame::MethodCall) already holds the
// shared borrow of its object for the call.
template <class Call, class Make>
auto run_on_shared_core(const Call& call, Make make) {
  return run_with(process_runtime(ProcessRuntime::Core), call.value(), std::move(make));
}

// The same for one call of an in-memory store, whose operations never wait:
// run in place on the calling thread (bridge/direct_call.hpp), the shared
// core runtime only where a runtime's thread calls.
template <class Py, class Make>
auto run_core_store_call(PyObject* self, Make make)
    -> decltype(run_direct_with(ProcessRuntime::Core, Py::of(self)->value, std::move(make))) {
  frame::SharedBorrow b;
  if (!b.take(Py::of(self)->borrow)) return std::nullopt;
  return run_direct_with(ProcessRuntime::Core, Py::of(self)->value, std::move(make));
}

template <class Call, class Make>
auto run_core_store_call(const Call& call, Make make) {
  return run_direct_with(ProcessRuntime::Core, call.value(), std::move(make));
}

}  // namespace quorvel::python
