// The one call frame of the database objects: a core operation run to
// completion with the interpreter lock released, where the object's policy
// says.
//
// call_on_runtime reads the calling thread's reservoir binding, caller
// clearance and tenant-bypass authority, takes a reference to the object's
// runtime, releases the interpreter lock and runs the operation through
// bridge::call under database_calls (a plain thread waits while the
// runtime runs it, a runtime worker blocks in place, a callback thread
// keeps serving its pool, a thread inside a current-thread runtime waits on
// a side thread). The blocking objects (ZantoriaExpressSync) and the
// awaitables that run on their executor thread use database_calls_here
// instead: the operation runs on the calling thread's own loop, so a
// PostgreSQL statement costs its round trip and no thread hop, and a
// SQLite statement runs on that thread itself (common/sql/pool.hpp,
// CallerRunsHere), on a connection leased there.
// The captured values are installed around the operation's first step on
// whichever thread takes it, so the framework never reads a pooled
// worker's own. With the lock back, the result is converted, or the error
// raised through zantoria_err_to_py with the method's name.
//
// `make` must give an operation that owns its arguments: on the main thread
// a Ctrl-C ends the wait and leaves the operation to finish by itself (on
// the runtime, or on the calling thread's loop handed to a thread of its
// own), holding the core object until it does.
//
// Everything here needs the interpreter lock; nullptr / nullopt means a
// Python exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "bridge/async_runtime.hpp"
#include "bridge/call.hpp"
#include "bridge/process_runtimes.hpp"
#include "common/result.hpp"
#include "common/sql/pool.hpp"
#include "frame/frame.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express_sync/caller_context.hpp"
#include "zantoria/error/zantoria_error.hpp"

namespace quorvel::python {

// The policy of every database object that keeps a runtime (the express
// object, the database object and what is built over them: migrations,
// schema cache, pool monitor, the provenance store): its operations run on
// that runtime (the database runtime, ProcessRuntime::Database), where its
// pools' watchers live; on Ctrl-C the wait ends and the operation, owning
// its arguments and holding the object, finishes there.
inline bridge::Policy database_calls(AsyncRuntime& runtime) {
  return {bridge::on(runtime), bridge::Interrupted::leave};
}

// The policy of a database object's connect: on the database runtime even
// from a worker of another runtime (the pools' watchers and the tasks it
// starts belong there, and go on after the call); on Ctrl-C the connect
// runs to its end, so what it opened is let go whole, not half-made.
inline bridge::Policy database_connects(AsyncRuntime& runtime) {
  return {bridge::spawned_on(runtime), bridge::Interrupted::finish};
}

// What a database object's constructor connected: the database runtime's
// handle and the connected core object.
template <class T>
struct Connected {
  GuardedRuntime runtime;
  T value;
};

// `op`, a constructor's connect, run on the database runtime
// (ProcessRuntime::Database) under database_connects, whatever the calling
// thread is: the pools' watchers it starts belong there. nullopt with the
// error set when the runtime could not be had, or with RuntimeError
// `failed(error)` when the connect was refused; nothing stays open then.
template <class T, class Failed>
std::optional<Connected<T>> connect_on_database_runtime(
    boost::asio::awaitable<Result<T, ::quorvel::zantoria::ZantoriaError>> op, Failed failed) {
  auto runtime = process_runtime_guard(ProcessRuntime::Database);
  if (!runtime) return std::nullopt;
  auto connected = bridge::call(database_connects(**runtime), std::move(op));
  if (!connected) return std::nullopt;
  if (!*connected) {
    frame::raise(PyExc_RuntimeError, failed(connected->error()));
    return std::nullopt;
  }
  return Connected<T>{std::move(*runtime), std::move(**connected)};
}

// The policy of the blocking database calls: on the calling thread's loop;
// a thread that cannot drive its loop (a runtime's worker, a callback
// thread, a call made from inside a drive) has it relayed through
// `relay`. Ctrl-C as database_calls.
inline bridge::Policy database_calls_here(AsyncRuntime& relay) {
  return {bridge::here(relay), bridge::Interrupted::leave};
}
// The same for an object that owns no runtime: the durable stores' process
// runtime relays, as it does for the pooled SQL stores.
inline bridge::Policy database_calls_here() {
  return {bridge::here(ProcessRuntime::Durable), bridge::Interrupted::leave};
}

namespace runtime_call_detail {

template <class Held, class T>
boost::asio::awaitable<T> holding(std::shared_ptr<Held> held, boost::asio::awaitable<T> op) {
  T out = co_await std::move(op);
  held.reset();  // before the waiting thread wakes, so the handle is unshared again
  co_return out;
}

// Starts the operation with `caller` installed around its first step, on
// the thread that takes it. When that is the calling thread driving its own
// loop (`caller_thread`), its SQLite statements run there too: the thread
// waits for the answer anyway, and its loop serves nobody else meanwhile.
struct InCallerContext {
  ::quorvel::zantoria::express_sync::CallerContext caller;
  std::optional<std::thread::id> caller_thread;

  template <class Launch>
  void operator()(Launch&& launch) const {
    ::quorvel::zantoria::express_sync::CallerContextScope scope(caller);
    std::optional<::quorvel::common::sql::CallerRunsHere> here;
    if (caller_thread && *caller_thread == std::this_thread::get_id()) here.emplace(nullptr);
    launch();
  }
};

}  // namespace runtime_call_detail

// The operation `make(*held)` run to completion as `policy` says, under
// `caller` (captured on the thread that made the call, which need not be
// this one); its Result as it came, or nullopt (Python error set) when it
// could not run. A Ctrl-C ends it with frame::PythonErrorSet thrown.
template <class Held, class Make>
auto run_with_policy_as(const bridge::Policy& policy, const std::shared_ptr<Held>& held,
                        ::quorvel::zantoria::express_sync::CallerContext caller, Make make)
    -> std::optional<typename decltype(make(*held))::value_type> {
  auto op = make(*held);
  auto framed = runtime_call_detail::holding(held, std::move(op));
  std::optional<std::thread::id> here;
  if (bridge::runs_here(policy)) here = std::this_thread::get_id();
  return bridge::call(policy, std::move(framed), {}, runtime_call_detail::InCallerContext{std::move(caller), here});
}

// run_with_policy_as on `runtime` (database_calls).
template <class Held, class Make>
auto run_on_runtime_as(const GuardedRuntime& runtime, const std::shared_ptr<Held>& held,
                       ::quorvel::zantoria::express_sync::CallerContext caller, Make make)
    -> std::optional<typename decltype(make(*held))::value_type> {
  std::shared_ptr<AsyncRuntime> rt = runtime.handle();
  if (!rt) throw frame::CallError("GuardedRuntime dereferenced after its Drop took the runtime");
  return run_with_policy_as(database_calls(*rt), held, std::move(caller), std::move(make));
}

// run_on_runtime_as under the calling thread's own context.
template <class Held, class Make>
auto run_on_runtime(const GuardedRuntime& runtime, const std::shared_ptr<Held>& held, Make make)
    -> std::optional<typename decltype(make(*held))::value_type> {
  return run_on_runtime_as(runtime, held, ::quorvel::zantoria::express_sync::CallerContext::capture(),
                           std::move(make));
}

// run_on_runtime, then `convert(value)` (`convert()` for void) or the error
// raised by zantoria_err_to_py under the method's name `op`.
template <class Held, class Make, class Convert>
PyObject* call_on_runtime(const GuardedRuntime& runtime, const std::shared_ptr<Held>& held, const char* op, Make make,
                          Convert convert) {
  auto outcome = run_on_runtime(runtime, held, std::move(make));
  return outcome_to_py(std::move(outcome), std::move(convert), [op](const ::quorvel::zantoria::ZantoriaError& error) {
    zantoria_err_to_py(op, error);
  });
}

// `held.close()` as an operation of the call frame: closing reports
// nothing, so it never fails; later calls reach the closed pools and report
// what they report.
template <class Held>
boost::asio::awaitable<Result<void, ::quorvel::zantoria::ZantoriaError>> close_quietly(Held& held) {
  co_await held.close();
  co_return Result<void, ::quorvel::zantoria::ZantoriaError>{};
}

}  // namespace quorvel::python
