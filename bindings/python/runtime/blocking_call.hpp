// How a binding method runs one engine operation for its Python caller: on
// one of the asynchronous runtimes, through the async bridge (block_on.hpp),
// with the interpreter lock released for the whole wait (WaitGilRelease, so
// a wait that ends during interpreter shutdown parks instead of taking the
// lock back); and how the operation's Result becomes a Python value or
// exception.
//
// The bridge picks the wait that suits the calling thread (a callback
// thread keeps serving its own pool meanwhile), so a call made from inside
// a callback node never stalls its run.
//
// Every function needs the interpreter lock and gives it up only around the
// wait. A nullptr / nullopt result means a Python exception is set.
#pragma once

#include <Python.h>

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "common/result.hpp"
#include "frame/frame.hpp"
#include "runtime/async_runtime.hpp"
#include "runtime/block_on.hpp"
#include "runtime/interpreter_exit.hpp"

namespace quorvel::python {

// The runtime an area's getter made, or nullptr with RuntimeError carrying
// the getter's text.
inline AsyncRuntime* runtime_or_raise(const Result<AsyncRuntime*, std::string>& rt) {
  if (rt) return *rt;
  frame::raise(PyExc_RuntimeError, rt.error());
  return nullptr;
}

// Runs `op` to completion on `rt` with the interpreter lock released for the
// wait; an exception escaping `op` is rethrown here, with the lock held.
template <class T>
T wait_released(AsyncRuntime& rt, boost::asio::awaitable<T> op) {
  WaitGilRelease release;
  return block_on(rt, std::move(op));
}

// wait_released for an operation that must run on `rt` itself even when
// called from a worker of another runtime (block_on_spawned, not in place):
// an engine whose tasks go on on its own runtime after the call returns.
template <class T>
T wait_released_spawned(AsyncRuntime& rt, boost::asio::awaitable<T> op) {
  WaitGilRelease release;
  return block_on_spawned(rt, std::move(op));
}

// `f()` with the interpreter lock released, for a blocking call that needs
// no runtime (opening a pool or a file, where the wait is the driver's).
template <class F>
auto call_released(F f) -> decltype(f()) {
  WaitGilRelease release;
  return f();
}

// wait_released on the runtime `rt` names; nullopt (RuntimeError set, `op`
// dropped unstarted) when it could not be had. `op` must own what it uses,
// or the caller must keep it alive until this returns.
template <class T>
std::optional<T> run_blocking(const Result<AsyncRuntime*, std::string>& rt, boost::asio::awaitable<T> op) {
  AsyncRuntime* runtime = runtime_or_raise(rt);
  if (runtime == nullptr) return std::nullopt;
  return wait_released(*runtime, std::move(op));
}

namespace blocking_detail {
// Keeps the engine object alive for as long as its operation runs.
template <class Engine, class T>
boost::asio::awaitable<T> holding([[maybe_unused]] std::shared_ptr<Engine> engine, boost::asio::awaitable<T> op) {
  co_return co_await std::move(op);
}
}  // namespace blocking_detail

// Runs `make(engine)` (an awaitable) as run_blocking does, holding a
// reference on `engine` until the operation ends.
template <class Engine, class Make>
auto run_with(const Result<AsyncRuntime*, std::string>& rt, const std::shared_ptr<Engine>& engine, Make make)
    -> std::optional<typename decltype(make(*engine))::value_type> {
  auto op = make(*engine);
  return run_blocking(rt, blocking_detail::holding(engine, std::move(op)));
}

// run_with for the engine a binding object holds (`Py::Value` is a
// shared_ptr), read under a shared borrow of `self` for the call.
template <class Py, class Make>
auto run_on_held(PyObject* self, const Result<AsyncRuntime*, std::string>& rt, Make make)
    -> decltype(run_with(rt, Py::of(self)->value, std::move(make))) {
  frame::SharedBorrow b;
  if (!b.take(Py::of(self)->borrow)) return std::nullopt;
  return run_with(rt, Py::of(self)->value, std::move(make));
}

// A finished operation as Python: nullptr when it did not run (the error is
// already set); for an Err, `raise_error(error)` raises the area's exception
// and nullptr is returned; otherwise `convert` of the value (`convert()` for
// void).
template <class T, class E, class F, class Raise>
PyObject* outcome_to_py(std::optional<Result<T, E>> outcome, F convert, Raise raise_error) {
  if (!outcome) return nullptr;
  if (!*outcome) {
    raise_error(outcome->error());
    return nullptr;
  }
  if constexpr (std::is_void_v<T>) {
    return convert();
  } else {
    return convert(std::move(**outcome));
  }
}

// The same, raising RuntimeError with the error's own text, nothing added.
template <class T, class E, class F>
PyObject* outcome_to_py(std::optional<Result<T, E>> outcome, F convert) {
  return outcome_to_py(std::move(outcome), std::move(convert),
                       [](const E& error) { frame::raise(PyExc_RuntimeError, error.to_string()); });
}

}  // namespace quorvel::python
