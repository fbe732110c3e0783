// The blocking bridge: runs one asynchronous database operation to
// completion for a synchronous caller and hands back its result unchanged.
//
//   auto rt = PrivateRuntime::build();                 // once per blocking object
//   auto row = run_blocking(**rt, express->create("User", record));
//
// Where the operation runs is decided at each call from the calling
// thread's runtime mark (common/async/runtime_mark.hpp):
//   - no runtime: on the blocking object's private current-thread runtime,
//     driven by the calling thread. Of several threads calling at once one
//     drives at a time; the others wait for their own operation, which the
//     driver runs, or for their turn to drive;
//   - a worker of a multi-thread runtime: on that runtime; the worker
//     blocks in place (a stand-in keeps the runtime's other tasks going);
//   - the driver of a current-thread runtime (the private one included):
//     refused at once with Config "a blocking database call cannot run on
//     a thread that drives a current-thread runtime; use the asynchronous
//     operation". Blocking there would stop the only thread that could
//     finish the work.
//
// The operation's first step always runs with the caller's reservoir
// binding, clearance and tenancy bypass installed, whichever thread runs
// it: the express frame reads them there, and a driver thread's own
// values must never stand in for the caller's.
//
// No retry, time limit or logging of its own. An exception escaping the
// operation is rethrown to the caller after its thread's mark is restored.
//
// Several threads on one private runtime take turns driving it, so their
// work shares one thread at a time. A caller whose operation is taken by
// its own thread runs the operation's SQLite statements in place
// (common/sql/pool.hpp, CallerRunsHere): no hop to a pool thread and back.
// While such a statement blocks (its lock waits included), the thread gives
// up driving, so another caller's operation (the commit of the transaction
// it waits for, say) goes on; it takes its turn back before going on.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "common/async/runtime_mark.hpp"
#include "common/result.hpp"
#include "common/sql/pool.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express_sync/caller_context.hpp"

namespace quorvel::zantoria::express_sync {

inline constexpr const char* kCurrentThreadRefusal =
    "a blocking database call cannot run on a thread that drives a current-thread runtime; use the asynchronous "
    "operation";

// A blocking object's own current-thread runtime: an io_context that runs
// only on a thread inside a blocking call on it, never on a thread of its
// own. Shared by the object and every transaction it began; tasks still
// spawned on it when the last holder lets go are dropped unrun.
class PrivateRuntime {
 public:
  // Config "failed to create runtime: <reason>" when it cannot be built.
  static Result<std::shared_ptr<PrivateRuntime>, ZantoriaError> build();
  ~PrivateRuntime();
  PrivateRuntime(const PrivateRuntime&) = delete;
  PrivateRuntime& operator=(const PrivateRuntime&) = delete;

  boost::asio::io_context& io() noexcept { return io_; }
  // Private runtimes alive in the process (diagnostics and tests).
  static std::size_t live_count() noexcept;

  // Drives the runtime on the calling thread until `done` is set, or waits
  // for it while another thread drives and takes over when that one stops.
  // `done` is set (under notify()) by a handler run on this runtime.
  void drive_until(const std::atomic<bool>& done);
  // Wakes the threads waiting in drive_until.
  void notify();
  // What the driving thread tells while it blocks in work run in place.
  common::sql::CallerRunsHere::Yield& driver_yield() noexcept { return yield_; }

 private:
  // Gives the turn away for the blocking part and takes it back after.
  struct DriverYield final : common::sql::CallerRunsHere::Yield {
    explicit DriverYield(PrivateRuntime& rt) : rt(rt) {}
    void blocking_begins() noexcept override;
    void blocking_ends() noexcept override;
    PrivateRuntime& rt;
  };

  PrivateRuntime();

  boost::asio::io_context io_{1};
  // Keeps run_one() waiting for work instead of returning on an idle runtime.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::mutex mu_;
  std::condition_variable turn_;
  bool driving_ = false;
  DriverYield yield_{*this};
};

namespace detail {

enum class Route { Private, MultiThread, Refused };
// The route for the calling thread; for MultiThread also its io_context.
Route choose_route(boost::asio::io_context*& multi_thread_io) noexcept;

// Waits (blocking in place when the thread is a multi-thread worker) until
// `done` is set by the operation running on the multi-thread runtime.
void wait_on_multi_thread(const std::atomic<bool>& done);

template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  std::atomic<bool> done{false};
};

template <class T>
boost::asio::awaitable<void> store_outcome(boost::asio::awaitable<T> op, std::shared_ptr<Outcome<T>> out) {
  T result = co_await std::move(op);
  out->value.emplace(std::move(result));
}

}  // namespace detail

namespace detail {

template <class T>
T run_routed(Route route, boost::asio::io_context* mt_io, PrivateRuntime& runtime, boost::asio::awaitable<T> op) {
  auto out = std::make_shared<Outcome<T>>();
  const bool on_private = route == Route::Private;
  boost::asio::io_context& io = on_private ? runtime.io() : *mt_io;
  PrivateRuntime* wake = on_private ? &runtime : nullptr;
  // co_spawn from inside a handler of `io` runs the operation's first step
  // inline, so it sees the caller's context installed around it; taken by
  // the caller's own thread, that step runs its SQLite work in place.
  boost::asio::post(io, [&io, wake, out, ctx = CallerContext::capture(), op = std::move(op),
                         caller = std::this_thread::get_id()]() mutable {
    CallerContextScope scope(ctx);
    std::optional<common::sql::CallerRunsHere> here;
    if (wake != nullptr && std::this_thread::get_id() == caller) here.emplace(&wake->driver_yield());
    boost::asio::co_spawn(io, store_outcome<T>(std::move(op), out), [out, wake](std::exception_ptr e) {
      out->error = std::move(e);
      out->done.store(true, std::memory_order_release);
      if (wake != nullptr) {
        wake->notify();
      } else {
        out->done.notify_all();
      }
    });
  });
  if (on_private) {
    runtime.drive_until(out->done);
  } else {
    wait_on_multi_thread(out->done);
  }
  if (out->error) std::rethrow_exception(out->error);
  return std::move(*out->value);
}

}  // namespace detail

// Awaits `op` started on the awaiting coroutine's executor with `ctx`
// installed around its first step: for an operation that starts after a
// wait which may resume on another thread of a multi-thread runtime.
template <class T>
boost::asio::awaitable<T> await_with_context(CallerContext ctx, boost::asio::awaitable<T> op) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto out = std::make_shared<detail::Outcome<T>>();
  auto init = [ex, out](auto handler, CallerContext c, boost::asio::awaitable<T> o) {
    boost::asio::post(ex, [ex, out, c = std::move(c), o = std::move(o), handler = std::move(handler)]() mutable {
      CallerContextScope scope(c);
      boost::asio::co_spawn(ex, detail::store_outcome<T>(std::move(o), out), std::move(handler));
    });
  };
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(std::exception_ptr)>(
      init, boost::asio::use_awaitable, std::move(ctx), std::move(op));
  co_return std::move(*out->value);
}

// Runs `op` to completion as described above; T is the operation's result
// (a Result<..., ZantoriaError>), returned as it came.
template <class T>
T run_blocking(PrivateRuntime& runtime, boost::asio::awaitable<T> op) {
  boost::asio::io_context* mt_io = nullptr;
  const detail::Route route = detail::choose_route(mt_io);
  if (route == detail::Route::Refused) return T(Err(ZantoriaError::config(kCurrentThreadRefusal)));
  return detail::run_routed(route, mt_io, runtime, std::move(op));
}

// Runs `op` on the private runtime whatever runtime the calling thread is
// in (a multi-thread worker blocks in place meanwhile): for work whose
// tasks must belong to the private runtime, such as opening the pools.
// Refused like run_blocking on the driver of a current-thread runtime.
template <class T>
T run_on_private(PrivateRuntime& runtime, boost::asio::awaitable<T> op) {
  boost::asio::io_context* mt_io = nullptr;
  const detail::Route route = detail::choose_route(mt_io);
  if (route == detail::Route::Refused) return T(Err(ZantoriaError::config(kCurrentThreadRefusal)));
  if (route == detail::Route::Private) return detail::run_routed(route, nullptr, runtime, std::move(op));
  return common::async::block_in_place([&] {
    common::async::RuntimeMark outside;
    return detail::run_routed(detail::Route::Private, nullptr, runtime, std::move(op));
  });
}

}  // namespace quorvel::zantoria::express_sync
