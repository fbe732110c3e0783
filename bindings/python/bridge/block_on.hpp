// The async bridge: drives one operation to completion for a blocking
// caller, from any kind of thread.
//
// The caller must NOT hold the interpreter lock (wrap the call in
// frame::GilRelease); Python callables the operation invokes take it
// themselves. The operation is an asio awaitable; its result is returned
// unchanged and an exception escaping it is rethrown on the caller.
//
//   block_on           no current runtime: wait on the calling thread while
//                      the object's runtime runs the operation;
//                      a worker of a runtime: block in place, that is spawn
//                      on the current runtime and keep running its handlers
//                      on this thread until done, so its other tasks go on;
//                      a thread driving its own io_context: a side thread
//                      waits on the object's runtime and is joined;
//                      a callback thread: wait there, running the queued
//                      calls of its own pool meanwhile (a nested run may
//                      need them, and the pool is bounded).
//   block_on_spawned   the side thread whenever a runtime's io_context is
//                      current; a callback thread waits as above.
//
// Both throw frame::CallError, the operation dropped unstarted, when `rt`
// was made before a fork of this process: its workers do not exist here.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "bridge/async_runtime.hpp"
#include "bridge/callback_pool.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

// How an operation is started: `start(launch)` calls `launch()` once, on a
// thread of the runtime that runs the operation, with whatever the
// operation's first step must see installed around it (a caller's
// thread-local context). PlainStart installs nothing.
struct PlainStart {
  template <class Launch>
  void operator()(Launch&& launch) const {
    launch();
  }
};

namespace bridge_detail {

// How long a waiting thread polls for the end of a quick operation before
// it sleeps: a crossing that does almost nothing ends within it, and the
// waiter is then not woken through the scheduler. Bounded, so a real
// statement costs the waiter a few microseconds of one core at most.
inline constexpr std::chrono::microseconds kPollBeforeSleep{30};

template <class T>
struct Completion {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;
  // A callback thread helps its pool while it waits; set through the pool.
  CallbackPool* helper = nullptr;
  std::atomic<bool> finished{false};
  // `done`, readable without the mutex by a polling waiter.
  std::atomic<bool> ready{false};
};

template <class T>
void complete(Completion<T>& c, std::exception_ptr e) {
  {
    std::lock_guard<std::mutex> lock(c.mu);
    c.error = std::move(e);
    c.done = true;
    c.ready.store(true, std::memory_order_release);
  }
  c.cv.notify_all();
  if (c.helper != nullptr) c.helper->set_and_wake(c.finished);
}

// The operation reports its end itself, as soon as it has its result: the
// spawn's own completion would first go once more through the scheduler
// when the operation never suspended.
template <class T>
boost::asio::awaitable<void> run_into(boost::asio::awaitable<T> op, std::shared_ptr<Completion<T>> c) {
  std::exception_ptr error;
  try {
    T v = co_await std::move(op);
    std::lock_guard<std::mutex> lock(c->mu);
    c->value.emplace(std::move(v));
  } catch (...) {
    error = std::current_exception();
  }
  complete(*c, std::move(error));
}

template <class T, class Start = PlainStart>
std::shared_ptr<Completion<T>> spawn(boost::asio::io_context& io, boost::asio::awaitable<T> op,
                                     CallbackPool* helper = nullptr, Start start = {}) {
  auto c = std::make_shared<Completion<T>>();
  c->helper = helper;
  if constexpr (std::is_same_v<Start, PlainStart>) {
    boost::asio::co_spawn(io, run_into(std::move(op), c), boost::asio::detached);
  } else {
    // From a handler of `io` the spawn runs the first step inline, so it
    // runs inside what `start` installs; one pass through the scheduler.
    boost::asio::post(io, [&io, c, op = std::move(op), start = std::move(start)]() mutable {
      start([&] { boost::asio::co_spawn(io, run_into(std::move(op), c), boost::asio::detached); });
    });
  }
  return c;
}

// True once the operation ended within kPollBeforeSleep.
template <class T>
bool poll_briefly(const Completion<T>& c) {
  const auto until = std::chrono::steady_clock::now() + kPollBeforeSleep;
  for (unsigned i = 1;; ++i) {
    if (c.ready.load(std::memory_order_acquire)) return true;
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

// poll_briefly, then (when it ended) the mutex taken once, which orders the
// reads after the writer's unlock.
template <class T>
bool polled(Completion<T>& c) {
  if (!poll_briefly(c)) return false;
  std::lock_guard<std::mutex> lock(c.mu);
  return true;
}

// Waits up to `d` for the operation; true once it ended. `poll_first` for the
// first slice of a wait only, so a long wait in slices polls once.
template <class T, class Rep, class Period>
bool wait_for(Completion<T>& c, std::chrono::duration<Rep, Period> d, bool poll_first = false) {
  if (poll_first && polled(c)) return true;
  std::unique_lock<std::mutex> lock(c.mu);
  return c.cv.wait_for(lock, d, [&] { return c.done; });
}

inline void require_this_process(const AsyncRuntime& rt) {
  if (rt.forked_away()) throw frame::CallError(forked_runtime_message("this object's async runtime"));
}

template <class T>
T take(Completion<T>& c) {
  if (c.error) std::rethrow_exception(c.error);
  return std::move(*c.value);
}

// The object's runtime runs the operation; this thread only waits.
template <class T, class Start>
T wait_on(AsyncRuntime& rt, boost::asio::awaitable<T> op, Start start) {
  auto c = spawn(rt.io(), std::move(op), nullptr, std::move(start));
  if (!polled(*c)) {
    std::unique_lock<std::mutex> lock(c->mu);
    c->cv.wait(lock, [&] { return c->done; });
  }
  return take(*c);
}

// On a callback thread: wait while running the pool's queued calls.
template <class T, class Start>
T wait_helping(AsyncRuntime& rt, boost::asio::awaitable<T> op, Start start) {
  CallbackPool* pool = CallbackPool::current();
  if (pool == nullptr) return wait_on(rt, std::move(op), std::move(start));
  auto c = spawn(rt.io(), std::move(op), pool, std::move(start));
  pool->help_until(c->finished);
  std::lock_guard<std::mutex> lock(c->mu);  // orders the reads after the writer's unlock
  return take(*c);
}

// Block in place on a worker of `io`: keep serving its handlers until done.
template <class T, class Start>
T run_in_place(boost::asio::io_context& io, boost::asio::awaitable<T> op, Start start) {
  auto c = spawn(io, std::move(op), nullptr, std::move(start));
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(c->mu);
      if (c->done) break;
    }
    // Bounded, so a completion run by another worker is noticed.
    io.run_one_for(std::chrono::milliseconds(2));
  }
  return take(*c);
}

template <class T, class Start>
T on_side_thread(AsyncRuntime& rt, boost::asio::awaitable<T> op, Start start) {
  std::optional<T> out;
  std::exception_ptr error;
  std::thread side([&] {
    try {
      out.emplace(wait_on(rt, std::move(op), std::move(start)));
    } catch (...) {
      error = std::current_exception();
    }
  });
  side.join();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

}  // namespace bridge_detail

template <class T, class Start = PlainStart>
T block_on(AsyncRuntime& rt, boost::asio::awaitable<T> op, Start start = {}) {
  bridge_detail::require_this_process(rt);
  const CurrentRuntime cur = current_runtime();
  switch (cur.flavour) {
    case RuntimeFlavour::None:
      return bridge_detail::wait_on(rt, std::move(op), std::move(start));
    case RuntimeFlavour::MultiThread:
      return bridge_detail::run_in_place(*cur.io, std::move(op), std::move(start));
    case RuntimeFlavour::CallbackThread:
      return bridge_detail::wait_helping(rt, std::move(op), std::move(start));
    case RuntimeFlavour::CurrentThread:
      break;
  }
  return bridge_detail::on_side_thread(rt, std::move(op), std::move(start));
}

template <class T, class Start = PlainStart>
T block_on_spawned(AsyncRuntime& rt, boost::asio::awaitable<T> op, Start start = {}) {
  bridge_detail::require_this_process(rt);
  switch (current_runtime().flavour) {
    case RuntimeFlavour::None:
      return bridge_detail::wait_on(rt, std::move(op), std::move(start));
    case RuntimeFlavour::CallbackThread:
      return bridge_detail::wait_helping(rt, std::move(op), std::move(start));
    default:
      break;
  }
  return bridge_detail::on_side_thread(rt, std::move(op), std::move(start));
}

}  // namespace quorvel::python
