// The stores' blocking work (opening a pool, walking a directory) runs on a
// small thread pool of its own, so no io_context thread waits on a disk or a
// connect. Internal to store/.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <string>

#include "common/result.hpp"

namespace quorvel::ovex::store::detail {

boost::asio::thread_pool& blocking_pool();

// Runs `f` on the blocking pool and resumes on the caller's executor with
// its result, or with the text of an exception that ended it (the task
// could not be joined). The coroutine hops itself, with no coroutine lambda.
template <class F>
auto run_blocking_work(F f) -> boost::asio::awaitable<Result<decltype(f()), std::string>> {
  namespace asio = boost::asio;
  const asio::any_io_executor home = co_await asio::this_coro::executor;
  co_await asio::post(asio::bind_executor(blocking_pool().get_executor(), asio::use_awaitable));
  Result<decltype(f()), std::string> result = Err(std::string("task panicked"));
  try {
    result = f();
  } catch (const std::exception& e) {
    result = Err(std::string(e.what()));
  } catch (...) {
  }
  co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
  co_return result;
}

}  // namespace quorvel::ovex::store::detail
