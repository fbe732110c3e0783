// Running the serving coroutines from a test: on a private io_context (one
// thread, the test's), or on a pool of threads for the concurrent cases.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <optional>
#include <utility>

#include "common/async/run_blocking.hpp"

namespace quorvel::testing {

template <class T>
T run_here(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  return common::async::run_blocking(io, std::move(task));
}

// A future needs a default value; the serving results have none.
template <class T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> task) {
  co_return co_await std::move(task);
}

// Starts `task` on `pool`; the future holds its result.
template <class T>
std::future<std::optional<T>> spawn(boost::asio::thread_pool& pool, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(pool, as_optional(std::move(task)), boost::asio::use_future);
}

template <class T>
T run_on(boost::asio::thread_pool& pool, boost::asio::awaitable<T> task) {
  return std::move(*spawn(pool, std::move(task)).get());
}

}  // namespace quorvel::testing
