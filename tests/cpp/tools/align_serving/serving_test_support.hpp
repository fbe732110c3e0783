// Running the serving coroutines from a test: on a private io_context (one
// thread, the test's), or on a pool of threads for the concurrent cases.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <utility>

#include "common/async/run_blocking.hpp"

namespace quorvel::testing {

template <class T>
T run_here(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  return common::async::run_blocking(io, std::move(task));
}

template <class T>
T run_on(boost::asio::thread_pool& pool, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(pool, std::move(task), boost::asio::use_future).get();
}

}  // namespace quorvel::testing
