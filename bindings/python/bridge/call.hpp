// The one way a binding method runs an engine operation for its Python
// caller: bridge::call(policy, operation).
//
// A class states its policy once, next to its type (before its methods):
//
//   // Every method: one store call, which never waits.
//   constexpr bridge::Policy kCalls{bridge::here(ProcessRuntime::Core), bridge::Interrupted::leave};
//
// where the operation runs:
//   here(relay)     the calling thread's own loop (thread_loop.hpp), driven
//                   right there; a thread that cannot drive its loop (a
//                   runtime's worker or callback thread, or one already
//                   driving it) waits on the process runtime `relay` instead;
//   on(runtime)     the named process runtime (process_runtimes.hpp), the
//                   calling thread waiting as block_on.hpp's table of thread
//                   kinds says (a worker of a runtime blocks in place);
//   spawned_on(rt)  the same, but never in place: an operation whose tasks go
//                   on on that runtime after the call returns;
// (each also takes an AsyncRuntime&, a runtime an object holds: the engine
// runtime a Runtime was made with, the database runtime a database object
// was made on);
// and what Ctrl-C does (interrupt.hpp; the main thread runs the signal
// handlers every kSignalPoll while it waits):
//   leave           the wait ends at once; the operation owns what it uses
//                   and finishes by itself;
//   cancel          `cancel()` (given with the call), then the wait ends once
//                   the operation ended or kCancelGrace passed;
//   finish          (`cancel()` when given, then) the wait goes on until the
//                   operation ended: it uses the caller's frame or object.
// Either way the handler's exception reaches the caller (PythonErrorSet).
// Once the lock is back, the references the operation let go meanwhile are
// released (frame's pending-release pool).
//
// An object with background work (a watchdog, a bus's delivery tasks) runs it
// on a process runtime too (background_runtime); no object owns worker
// threads of its own.
//
// Every call needs the interpreter lock and gives it up for the whole wait
// (WaitGilRelease: a wait that ends during interpreter shutdown parks). It
// returns the operation's result; nullopt when the runtime could not be had
// (RuntimeError set, the operation dropped unstarted). An exception escaping
// the operation is rethrown here, with the lock held.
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
#include "bridge/interrupt.hpp"
#include "bridge/process_runtimes.hpp"
#include "bridge/thread_loop.hpp"
#include "common/result.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::bridge {

struct Where {
  enum class Kind : unsigned char { ThreadLoop, Runtime, RuntimeSpawned };
  Kind kind;
  // Runtime kinds: where it runs; ThreadLoop: the relay.
  ProcessRuntime runtime;
  // Instead of `runtime`: the runtime an object owns (see above).
  AsyncRuntime* own = nullptr;
};

constexpr Where here(ProcessRuntime relay) noexcept { return Where{Where::Kind::ThreadLoop, relay}; }
constexpr Where on(ProcessRuntime runtime) noexcept { return Where{Where::Kind::Runtime, runtime}; }
constexpr Where spawned_on(ProcessRuntime runtime) noexcept { return Where{Where::Kind::RuntimeSpawned, runtime}; }
// The same with a runtime an object holds: the engine runtime a Runtime was
// made with, or the runtime a database object's connection lives on.
constexpr Where here(AsyncRuntime& relay) noexcept { return Where{Where::Kind::ThreadLoop, {}, &relay}; }
constexpr Where on(AsyncRuntime& runtime) noexcept { return Where{Where::Kind::Runtime, {}, &runtime}; }
constexpr Where spawned_on(AsyncRuntime& runtime) noexcept {
  return Where{Where::Kind::RuntimeSpawned, {}, &runtime};
}

enum class Interrupted : unsigned char { leave, cancel, finish };

struct Policy {
  Where where;
  Interrupted on_interrupt;
};

namespace call_detail {

// The main thread outside any runtime: the one thread whose waits run the
// signal handlers. Needs the interpreter lock.
inline bool watches_signals() {
  return _PyOS_IsMainThread() != 0 && current_runtime().flavour == RuntimeFlavour::None;
}

inline OnInterrupt on_interrupt(Interrupted policy, std::function<void()> cancel) {
  return OnInterrupt{std::move(cancel), policy != Interrupted::finish};
}

// A wait on the main thread: in kSignalPoll slices, running the signal
// handlers between them with the lock held. The completion is shared with
// the operation's handler, so the operation may outlive this frame.
template <class T, class Start>
T wait_watching_signals(AsyncRuntime& rt, boost::asio::awaitable<T> op, const OnInterrupt& on_interrupt,
                        Start start) {
  bridge_detail::require_this_process(rt);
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

// `op` on `rt`, the lock released for the wait; `spawned`: never in place.
template <class T, class Start = PlainStart>
T wait_on(AsyncRuntime& rt, boost::asio::awaitable<T> op, const OnInterrupt& on_interrupt, bool spawned,
          Start start = {}) {
  if (watches_signals()) return wait_watching_signals(rt, std::move(op), on_interrupt, std::move(start));
  WaitGilRelease release;
  if (spawned) return block_on_spawned(rt, std::move(op), std::move(start));
  return block_on(rt, std::move(op), std::move(start));
}

// Keeps the engine object alive for as long as its operation runs, and lets
// go of it before the waiting thread wakes, so the caller finds its handle
// unshared again.
template <class Engine, class T>
boost::asio::awaitable<T> holding(std::shared_ptr<Engine> engine, boost::asio::awaitable<T> op) {
  T out = co_await std::move(op);
  engine.reset();
  co_return out;
}

}  // namespace call_detail

// The process runtime `which`, for an object's background work and the waits
// below; nullptr with RuntimeError (the runtime's failure text) set when it
// could not be made.
inline AsyncRuntime* background_runtime(ProcessRuntime which) {
  auto rt = process_runtime(which);
  if (rt) return *rt;
  frame::raise(PyExc_RuntimeError, rt.error());
  return nullptr;
}

namespace call_detail {
inline AsyncRuntime* runtime_of(const Where& where) {
  return where.own != nullptr ? where.own : background_runtime(where.runtime);
}
}  // namespace call_detail

// True when `call(policy, ...)` from this thread, now, runs on the calling
// thread's loop: for an operation placed differently there (a run that
// takes that loop as its strand).
inline bool runs_here(const Policy& policy) noexcept {
  return policy.where.kind == Where::Kind::ThreadLoop && can_drive_here();
}

// Runs `op` as `policy` says; `cancel` is what Ctrl-C calls (see above).
// `start` installs what the operation's first step must see (a caller's
// thread-local context) on whichever thread takes it: block_on.hpp's Start.
template <class T, class Start = PlainStart>
std::optional<T> call(const Policy& policy, boost::asio::awaitable<T> op, std::function<void()> cancel = {},
                      Start start = {}) {
  const OnInterrupt on_interrupt = call_detail::on_interrupt(policy.on_interrupt, std::move(cancel));
  std::optional<T> out;
  if (runs_here(policy)) {
    out.emplace(drive_here(std::move(op), on_interrupt, std::move(start)));
  } else {
    AsyncRuntime* rt = call_detail::runtime_of(policy.where);
    if (rt == nullptr) return std::nullopt;
    out.emplace(call_detail::wait_on(*rt, std::move(op), on_interrupt,
                                     policy.where.kind == Where::Kind::RuntimeSpawned, std::move(start)));
  }
  // References the operation let go without the lock (a subscription's
  // callable) are released now, with the lock held.
  frame::maybe_drain_pending_releases();
  return out;
}

// `make(*engine)` (an awaitable) run as `call` does, with a reference on
// `engine` held until the operation ends, so a policy of leave is safe.
template <class Engine, class Make>
auto call_holding(const Policy& policy, const std::shared_ptr<Engine>& engine, Make make)
    -> std::optional<typename decltype(make(*engine))::value_type> {
  auto op = make(*engine);
  return call(policy, call_detail::holding(engine, std::move(op)));
}

// call_holding for the engine a binding object holds (`Py::Value` is a
// shared_ptr), read under a shared borrow of `self` for the call.
template <class Py, class Make>
auto call_on_held(const Policy& policy, PyObject* self, Make make)
    -> decltype(call_holding(policy, Py::of(self)->value, std::move(make))) {
  frame::SharedBorrow b;
  if (!b.take(Py::of(self)->borrow)) return std::nullopt;
  return call_holding(policy, Py::of(self)->value, std::move(make));
}

// A step made with the interpreter lock already released (a constructor's
// opening work, inside call_released): `op` runs to its end where `where`
// says, no signal handlers run. Err is the text of a runtime's failure.
template <class T>
Result<T, std::string> call_unlocked(Where where, boost::asio::awaitable<T> op) {
  if (where.kind == Where::Kind::ThreadLoop && can_drive_here()) return drive_here_released(std::move(op));
  AsyncRuntime* rt = where.own;
  if (rt == nullptr) {
    auto made = process_runtime(where.runtime);
    if (!made) return Err(std::move(made).error());
    rt = *made;
  }
  if (where.kind == Where::Kind::RuntimeSpawned) return block_on_spawned(*rt, std::move(op));
  return block_on(*rt, std::move(op));
}

// `f()` with the interpreter lock released, for a blocking call that needs
// no loop (opening a pool or a file, where the wait is the driver's).
template <class F>
auto call_released(F f) -> decltype(f()) {
  WaitGilRelease release;
  return f();
}

}  // namespace quorvel::python::bridge

namespace quorvel::python {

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
