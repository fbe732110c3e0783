// Running a coroutine to completion from blocking code (tests, bindings),
// and the other way round: blocking work (file steps) run from a coroutine
// on a shared pool of blocking workers, so that no io_context thread waits
// on a disk.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace quorvel::common::async {

namespace detail {

// `f()`, or nothing when an exception ended it.
template <class F>
std::optional<decltype(std::declval<F&>()())> call_or_nothing(F& f) noexcept {
  try {
    return f();
  } catch (...) {
    return std::nullopt;
  }
}

template <class T>
boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}

}  // namespace detail

// Spawns `task` on `io` and runs `io` on the calling thread until the task
// completes; other threads may run `io` at the same time. Restarts `io` if it
// had stopped for lack of work. An exception escaping the task is rethrown
// here. Blocks forever if the task never completes.
//
// The caller may destroy `io` as soon as this returns, while a thread that
// woke the task (a mutex handed over, a value sent) may still be inside its
// post to `io`. A thread idling in the io_context's condition variable is
// signalled after the scheduler's lock is let go, so the poster would touch
// the context after the task could have ended; a thread idling in the
// reactor is woken under the lock. So the context is given its reactor (a
// timer made here does that, for the context's lifetime) before it is run.
template <class T>
T run_blocking(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  { boost::asio::steady_timer gives_io_its_reactor(io); }
  std::atomic<bool> done{false};
  std::exception_ptr error;
  auto finish = [&done, &error](std::exception_ptr e) {
    error = std::move(e);
    done.store(true, std::memory_order_release);
  };
  [[maybe_unused]] std::optional<std::conditional_t<std::is_void_v<T>, char, T>> result;
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(io, std::move(task), finish);
  } else {
    boost::asio::co_spawn(io, detail::store_result(std::move(task), &result), finish);
  }
  while (!done.load(std::memory_order_acquire)) {
    if (io.stopped()) io.restart();
    // Bounded so that a completion run by another thread is noticed.
    io.run_one_for(std::chrono::milliseconds(5));
  }
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The blocking workers, made on first use and never destroyed (a task still
// queued at exit must not be joined from a static destructor).
boost::asio::thread_pool& blocking_pool();

// Runs `f` on a blocking worker and resumes on the caller's executor with
// its result, or with nothing when an exception ended it (the worker gave
// no result). Not cancellable: once queued, `f` runs. Call it from inside
// a coroutine of the caller's runtime; `f` owns what it uses.
template <class F>
auto run_on_blocking_pool(F f) -> boost::asio::awaitable<std::optional<decltype(f())>> {
  namespace asio = boost::asio;
  const asio::any_io_executor home = co_await asio::this_coro::executor;
  co_await asio::post(asio::bind_executor(blocking_pool().get_executor(), asio::use_awaitable));
  std::optional<decltype(f())> result = detail::call_or_nothing(f);
  co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
  co_return result;
}

}  // namespace quorvel::common::async
