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
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "bridge/async_runtime.hpp"
#include "bridge/callback_pool.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

namespace bridge_detail {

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
};

template <class T>
boost::asio::awaitable<void> run_into(boost::asio::awaitable<T> op, std::shared_ptr<Completion<T>> c) {
  T v = co_await std::move(op);
  std::lock_guard<std::mutex> lock(c->mu);
  c->value.emplace(std::move(v));
}

template <class T>
std::shared_ptr<Completion<T>> spawn(boost::asio::io_context& io, boost::asio::awaitable<T> op,
                                     CallbackPool* helper = nullptr) {
  auto c = std::make_shared<Completion<T>>();
  c->helper = helper;
  boost::asio::co_spawn(io, run_into(std::move(op), c), [c](std::exception_ptr e) {
    {
      std::lock_guard<std::mutex> lock(c->mu);
      c->error = e;
      c->done = true;
      c->cv.notify_all();
    }
    if (c->helper != nullptr) c->helper->set_and_wake(c->finished);
  });
  return c;
}

// Waits up to `d` for the operation; true once it ended.
template <class T, class Rep, class Period>
bool wait_for(Completion<T>& c, std::chrono::duration<Rep, Period> d) {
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
template <class T>
T wait_on(AsyncRuntime& rt, boost::asio::awaitable<T> op) {
  auto c = spawn(rt.io(), std::move(op));
  std::unique_lock<std::mutex> lock(c->mu);
  c->cv.wait(lock, [&] { return c->done; });
  lock.unlock();
  return take(*c);
}

// On a callback thread: wait while running the pool's queued calls.
template <class T>
T wait_helping(AsyncRuntime& rt, boost::asio::awaitable<T> op) {
  CallbackPool* pool = CallbackPool::current();
  if (pool == nullptr) return wait_on(rt, std::move(op));
  auto c = spawn(rt.io(), std::move(op), pool);
  pool->help_until(c->finished);
  std::lock_guard<std::mutex> lock(c->mu);  // orders the reads after the writer's unlock
  return take(*c);
}

// Block in place on a worker of `io`: keep serving its handlers until done.
template <class T>
T run_in_place(boost::asio::io_context& io, boost::asio::awaitable<T> op) {
  auto c = spawn(io, std::move(op));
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

template <class T>
T on_side_thread(AsyncRuntime& rt, boost::asio::awaitable<T> op) {
  std::optional<T> out;
  std::exception_ptr error;
  std::thread side([&] {
    try {
      out.emplace(wait_on(rt, std::move(op)));
    } catch (...) {
      error = std::current_exception();
    }
  });
  side.join();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

}  // namespace bridge_detail

template <class T>
T block_on(AsyncRuntime& rt, boost::asio::awaitable<T> op) {
  bridge_detail::require_this_process(rt);
  const CurrentRuntime cur = current_runtime();
  switch (cur.flavour) {
    case RuntimeFlavour::None:
      return bridge_detail::wait_on(rt, std::move(op));
    case RuntimeFlavour::MultiThread:
      return bridge_detail::run_in_place(*cur.io, std::move(op));
    case RuntimeFlavour::CallbackThread:
      return bridge_detail::wait_helping(rt, std::move(op));
    case RuntimeFlavour::CurrentThread:
      break;
  }
  return bridge_detail::on_side_thread(rt, std::move(op));
}

template <class T>
T block_on_spawned(AsyncRuntime& rt, boost::asio::awaitable<T> op) {
  bridge_detail::require_this_process(rt);
  switch (current_runtime().flavour) {
    case RuntimeFlavour::None:
      return bridge_detail::wait_on(rt, std::move(op));
    case RuntimeFlavour::CallbackThread:
      return bridge_detail::wait_helping(rt, std::move(op));
    default:
      break;
  }
  return bridge_detail::on_side_thread(rt, std::move(op));
}

}  // namespace quorvel::python
