// A pooled connection held across awaits by a transaction or a row stream,
// and the worker threads their blocking driver calls run on.
//
// The holder is shared with the work in flight: a task cancelled while its
// statement runs leaves the connection with that work, which gives it back
// when it ends. Giving back is the pool's: a connection still inside a
// transaction is rolled back first and closed when that fails, so none
// returns to the pool with a transaction open, whoever releases it last.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/sql/pool.hpp"

namespace quorvel::zantoria::detail {

struct HeldConnection {
  std::shared_ptr<common::sql::Pool> pool;  // outlives the lease (declared first)
  std::optional<common::sql::Pool::Lease> lease;
  std::mutex mu;  // one driver call at a time

  common::sql::Connection& conn() { return **lease; }
};

// Threads for the blocking driver calls of held connections (and their
// checkouts, which may wait up to the pool's acquire time-out).
boost::asio::thread_pool& worker_pool();

// Drops `held` on a worker thread, so the give-back (and its rollback)
// never blocks the releasing thread.
void release_in_background(std::shared_ptr<HeldConnection> held);

// Runs `fn` on a worker thread and resumes on the awaiting coroutine's
// executor with its result.
template <class T>
boost::asio::awaitable<T> offload(std::function<T()> fn) {
  auto init = [](auto handler, std::function<T()> f) {
    auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    boost::asio::post(worker_pool(), [f = std::move(f), handler = std::move(handler), work = std::move(work)]() mutable {
      T result = f();
      auto ex = work.get_executor();
      boost::asio::post(ex, [handler = std::move(handler), result = std::move(result),
                             work = std::move(work)]() mutable { std::move(handler)(std::move(result)); });
    });
  };
  T out = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(T)>(
      init, boost::asio::use_awaitable, std::move(fn));
  co_return out;
}

}  // namespace quorvel::zantoria::detail
