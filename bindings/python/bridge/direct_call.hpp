// Store calls without a relay: a binding method that runs one store
// operation drives it on the calling thread, on an io_context of that
// thread's own, with the interpreter lock released, instead of handing it
// to an area's runtime and waiting for a worker there to run it and wake
// the caller. An operation that never waits (the in-memory stores, the
// local SQLite checkpoint file, whose driver calls are synchronous) runs
// start to end in place; one that waits (a pooled SQL statement, a timer)
// is woken on this thread by whatever completes it (the pool posts its
// result here), so a call costs at most one hand-over each way.
//
// Everything else is as run_blocking (blocking_call.hpp) does it: on the
// main thread the wait runs the Python signal handlers every kSignalPoll,
// and a handler that raises ends the wait as `on_interrupt` says; an
// operation that may be left and has not ended goes on, with the rest of
// that thread's io_context, on a thread of its own until it ends.
//
// Threads that belong to a runtime (its workers, callback threads, threads
// driving an io_context) and a call made while this thread's io_context is
// already being driven keep the relay: those waits must go on serving what
// they serve.
//
// Callers: the in-memory stores of core_types, the durable stores,
// SqlxTaskQueue, the locks, and the schema step of their constructors.
//
// Needs the interpreter lock; gives it up only around the wait.
#pragma once

#include <Python.h>
#include <pthread.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "bridge/async_runtime.hpp"
#include "bridge/block_on.hpp"
#include "bridge/blocking_call.hpp"
#include "bridge/process_runtimes.hpp"
#include "common/result.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

namespace direct_detail {

// Counts the forks this process came through (bumped in each child); read
// instead of asking for the process id, which is a system call.
inline std::atomic<std::uint64_t>& fork_generation() {
  static std::atomic<std::uint64_t> generation{0};
  [[maybe_unused]] static const bool watching = pthread_atfork(nullptr, nullptr, [] {
    fork_generation().fetch_add(1, std::memory_order_relaxed);
  }) == 0;
  return generation;
}

// The calling thread's io_context. One made before a fork is left alone in
// the child (its reactor's descriptors are the parent's) and a fresh one is
// made.
struct ThreadLoop {
  std::shared_ptr<boost::asio::io_context> io;
  std::uint64_t generation = 0;
  bool driving = false;
};

inline ThreadLoop& thread_loop() {
  thread_local ThreadLoop loop;
  const std::uint64_t generation = fork_generation().load(std::memory_order_relaxed);
  if (!loop.io || loop.generation != generation) {
    if (loop.io) static_cast<void>(new std::shared_ptr<boost::asio::io_context>(std::move(loop.io)));
    loop.io = std::make_shared<boost::asio::io_context>(1);
    loop.generation = generation;
  }
  return loop;
}

template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;  // written and read on the driving thread only
};

template <class T>
boost::asio::awaitable<void> run_into(boost::asio::awaitable<T> op, std::shared_ptr<Outcome<T>> out) {
  out->value.emplace(co_await std::move(op));
}

// Runs `io`'s handlers until `out` is done or `until` has passed.
template <class T>
void drive_until(boost::asio::io_context& io, const Outcome<T>& out, std::chrono::steady_clock::time_point until) {
  while (!out.done && std::chrono::steady_clock::now() < until) {
    if (io.stopped()) io.restart();
    io.run_one_until(until);
  }
}

template <class T>
void drive(boost::asio::io_context& io, const Outcome<T>& out) {
  while (!out.done) {
    if (io.stopped()) io.restart();
    io.run_one();
  }
}

// The thread's io_context goes to a thread of its own, which runs it until
// the operation left on it ends; the calling thread makes a new one.
inline void hand_off(ThreadLoop& loop) {
  std::shared_ptr<boost::asio::io_context> io = std::move(loop.io);
  try {
    std::thread([io] {
      io->restart();
      io->run();
    }).detach();
  } catch (...) {
    // No thread: the operation stays parked, and the io_context with it.
    static_cast<void>(new std::shared_ptr<boost::asio::io_context>(std::move(io)));
  }
}

// Starts `op` on `io`; its outcome lands in the result.
template <class T>
std::shared_ptr<Outcome<T>> start(boost::asio::io_context& io, boost::asio::awaitable<T> op) {
  auto out = std::make_shared<Outcome<T>>();
  io.restart();
  boost::asio::co_spawn(io, run_into(std::move(op), out), [out](std::exception_ptr e) {
    out->error = e;
    out->done = true;
  });
  return out;
}

template <class T>
T take(Outcome<T>& out) {
  if (out.error) std::rethrow_exception(out.error);
  return std::move(*out.value);
}

class DrivingScope {
 public:
  explicit DrivingScope(ThreadLoop& loop) noexcept : loop_(loop) { loop_.driving = true; }
  DrivingScope(const DrivingScope&) = delete;
  DrivingScope& operator=(const DrivingScope&) = delete;
  ~DrivingScope() { loop_.driving = false; }

 private:
  ThreadLoop& loop_;
};

}  // namespace direct_detail

// Runs `op` to completion as described above; `fallback` is the area's
// runtime, used only where the relay is kept. nullopt means a Python
// exception is set (the runtime could not be had).
template <class T>
std::optional<T> run_direct(ProcessRuntime fallback, boost::asio::awaitable<T> op,
                            const OnInterrupt& on_interrupt = {}) {
  using namespace direct_detail;
  ThreadLoop& loop = thread_loop();
  if (loop.driving || current_runtime().flavour != RuntimeFlavour::None) {
    return run_blocking(process_runtime(fallback), std::move(op), on_interrupt);
  }
  DrivingScope driving(loop);
  boost::asio::io_context& io = *loop.io;
  auto out = start(io, std::move(op));
  const bool watch = _PyOS_IsMainThread() != 0;
  for (bool first = true;; first = false) {
    {
      WaitGilRelease release;
      CurrentThreadRuntimeScope scope(io);
      // An operation that never waits ends within the handlers ready now.
      if (first) io.poll();
      if (!out->done) {
        if (watch) {
          drive_until(io, *out, std::chrono::steady_clock::now() + kSignalPoll);
        } else {
          drive(io, *out);
        }
      }
    }
    if (out->done) break;
    if (PyErr_CheckSignals() == 0) continue;
    // A handler raised; its exception is what the caller gets.
    if (on_interrupt.cancel) on_interrupt.cancel();
    {
      WaitGilRelease release;
      CurrentThreadRuntimeScope scope(io);
      if (!on_interrupt.may_leave) {
        drive(io, *out);
      } else if (on_interrupt.cancel) {
        drive_until(io, *out, std::chrono::steady_clock::now() + kCancelGrace);
      }
    }
    if (!out->done) hand_off(loop);
    throw frame::PythonErrorSet{};
  }
  return take(*out);
}

// The same for a blocking step made with the interpreter lock already
// released (a constructor's opening work, inside call_released): `op` runs
// to its end on the calling thread, with no signal handlers run meanwhile.
// Where the relay is kept, Err is the text of the fallback runtime's
// failure.
template <class T>
Result<T, std::string> run_direct_released(ProcessRuntime fallback, boost::asio::awaitable<T> op) {
  using namespace direct_detail;
  ThreadLoop& loop = thread_loop();
  if (loop.driving || current_runtime().flavour != RuntimeFlavour::None) {
    auto rt = process_runtime(fallback);
    if (!rt) return Err(std::move(rt).error());
    return block_on(**rt, std::move(op));
  }
  DrivingScope driving(loop);
  boost::asio::io_context& io = *loop.io;
  CurrentThreadRuntimeScope scope(io);
  auto out = start(io, std::move(op));
  drive(io, *out);
  return take(*out);
}

// run_with (blocking_call.hpp) on the direct path: `make(*engine)` runs with
// a reference on `engine` held until it ends, and may be left to finish when
// interrupted.
template <class Engine, class Make>
auto run_direct_with(ProcessRuntime fallback, const std::shared_ptr<Engine>& engine, Make make)
    -> std::optional<typename decltype(make(*engine))::value_type> {
  auto op = make(*engine);
  return run_direct(fallback, blocking_detail::holding(engine, std::move(op)), OnInterrupt{{}, true});
}

}  // namespace quorvel::python
