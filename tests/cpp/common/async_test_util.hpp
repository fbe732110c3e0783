// Helpers for driving common/async coroutines step by step in tests.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorvel::common::async::testing {

// Runs every handler that is ready now, on this thread.
inline void drain(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

template <class T>
using Outcome = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
boost::asio::awaitable<void> store(boost::asio::awaitable<T> task, std::shared_ptr<std::optional<Outcome<T>>> out) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    out->emplace();
  } else {
    out->emplace(co_await std::move(task));
  }
}

// Spawns `task` on `io` (nothing runs until the test drains `io`); the
// returned optional is filled when the task completes. Exceptions escape
// from drain(). `slot` lets the test cancel the task.
template <class T>
std::shared_ptr<std::optional<Outcome<T>>> start(boost::asio::io_context& io, boost::asio::awaitable<T> task,
                                                 boost::asio::cancellation_slot slot = {}) {
  auto out = std::make_shared<std::optional<Outcome<T>>>();
  boost::asio::co_spawn(io, store(std::move(task), out),
                        boost::asio::bind_cancellation_slot(slot, [](std::exception_ptr e) {
                          if (e) std::rethrow_exception(e);
                        }));
  return out;
}

}  // namespace quorvel::common::async::testing
