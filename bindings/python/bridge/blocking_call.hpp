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
// On the main thread a wait also runs the Python signal handlers every
// kSignalPoll, so Ctrl-C is not held back until the operation ends: when a
// handler raises (KeyboardInterrupt), the wait cancels the operation if it
// can, stops waiting as OnInterrupt allows, and throws frame::PythonErrorSet
// so that exception reaches the caller unchanged.
//
// Every function needs the interpreter lock and gives it up only around the
// wait. A nullptr / nullopt result means a Python exception is set.
#pragma once

#include <Python.h>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "bridge/async_runtime.hpp"
#include "bridge/block_on.hpp"
#include "bridge/interpreter_exit.hpp"
#include "common/result.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

// The runtime an area's getter made, or nullptr with RuntimeError carrying
// the getter's text.
inline AsyncRuntime* runtime_or_raise(const Result<AsyncRuntime*, std::string>& rt) {
  if (rt) return *rt;
  frame::raise(PyExc_RuntimeError, rt.error());
  return nullptr;
}

// How often a wait on the main thread runs the Python signal handlers.
inline constexpr std::chrono::milliseconds kSignalPoll{100};
// How long an interrupted wait that cancelled its operation lets it wind
// down before leaving it (when it may be left).
inline constexpr std::chrono::milliseconds kCancelGrace{1000};

// What a wait does once a signal handler raised.
struct OnInterrupt {
  // Asks the operation to end early; empty when it cannot be cancelled.
  std::function<void()> cancel;
  // The operation owns everything it uses (nothing of the waiting frame), so
  // the wait may return while it finishes in the background. Otherwise the
  // wait goes on until it ends, and then raises.
  bool may_leave = false;
};

namespace blocking_detail {

// The main thread outside any runtime: the one thread whose waits run the
// signal handlers. Needs the interpreter lock.
inline bool watches_signals() {
  return _PyOS_IsMainThread() != 0 && current_runtime().flavour == RuntimeFlavour::None;
}

// wait_released on the main thread: waits in kSignalPoll slices, running the
// signal handlers between them with the lock held.
template <class T, class Start>
T wait_watching_signals(AsyncRuntime& rt, boost::asio::awaitable<T> op, const OnInterrupt& on_interrupt,
                        Start start) {
  bridge_detail::require_this_process(rt);
  // The completion is shared with the operation's handler, so the operation
  // may outlive this frame.
  auto c = bridge_detail::spawn(rt.io(), std::move(op), nullptr, std::move(start));
  for (bool first = true;; first = false) {
    {
      WaitGilRelease release;
      if (bridge_detail::wait_for(*c, kSignalPoll, first)) break;
    }
    if (PyErr_CheckSignals() == 0) continue;
    // A handler raised; its exception is what the caller gets.
    if (on_interrupt.cancel) on_interrupt.cancel();
    {
      WaitGilRelease release;
      if (!on_interrupt.may_leave) {
        bridge_detail::wait_for(*c, std::chrono::hours(24 * 365 * 100));
      } else if (on_interrupt.cancel) {
        bridge_detail::wait_for(*c, kCancelGrace);
      }
    }
    throw frame::PythonErrorSet{};
  }
  return bridge_detail::take(*c);
}

}  // namespace blocking_detail

// Runs `op` to completion on `rt` with the interpreter lock released for the
// wait; an exception escaping `op` is rethrown here, with the lock held. On
// the main thread a signal handler that raises ends the wait as
// `on_interrupt` says (frame::PythonErrorSet is thrown, the exception set).
// `start` is how the operation is started (PlainStart in block_on.hpp).
template <class T, class Start = PlainStart>
T wait_released(AsyncRuntime& rt, boost::asio::awaitable<T> op, const OnInterrupt& on_interrupt = {},
                Start start = {}) {
  if (blocking_detail::watches_signals()) {
    return blocking_detail::wait_watching_signals(rt, std::move(op), on_interrupt, std::move(start));
  }
  WaitGilRelease release;
  return block_on(rt, std::move(op), std::move(start));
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
std::optional<T> run_blocking(const Result<AsyncRuntime*, std::string>& rt, boost::asio::awaitable<T> op,
                              const OnInterrupt& on_interrupt = {}) {
  AsyncRuntime* runtime = runtime_or_raise(rt);
  if (runtime == nullptr) return std::nullopt;
  return wait_released(*runtime, std::move(op), on_interrupt);
}

namespace blocking_detail {
// Keeps the engine object alive for as long as its operation runs.
template <class Engine, class T>
boost::asio::awaitable<T> holding([[maybe_unused]] std::shared_ptr<Engine> engine, boost::asio::awaitable<T> op) {
  co_return co_await std::move(op);
}
}  // namespace blocking_detail

// Runs `make(engine)` (an awaitable) as run_blocking does, holding a
// reference on `engine` until the operation ends. `make` must give an
// operation that owns its arguments: an interrupted wait returns at once and
// leaves it to finish in the background.
template <class Engine, class Make>
auto run_with(const Result<AsyncRuntime*, std::string>& rt, const std::shared_ptr<Engine>& engine, Make make)
    -> std::optional<typename decltype(make(*engine))::value_type> {
  auto op = make(*engine);
  return run_blocking(rt, blocking_detail::holding(engine, std::move(op)), OnInterrupt{{}, true});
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
