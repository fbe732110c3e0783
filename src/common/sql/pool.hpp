// Pool: a shared set of connections to one database, chosen by URL, and
// the way asynchronous code runs blocking driver calls.
//
//   QV_TRY_ASSIGN(auto pool, sql::Pool::open("postgres://u:pw@db/app"));
//   auto n = co_await pool->run([](sql::Connection& c) -> Result<std::uint64_t, sql::SqlError> {
//     QV_TRY_ASSIGN(auto stmt, c.prepare("DELETE FROM t WHERE id = $1"));
//     QV_TRY(stmt.bind_text(1, id));
//     return stmt.run();
//   });
//
// run() hands the function to the pool's own worker threads, which take a
// connection (waiting for one when all are in use), call the function, give
// the connection back, and complete the awaitable on the awaiting
// coroutine's executor; so no driver call ever blocks an io_context thread.
//
// Connections are opened on demand up to max_connections; none is kept
// open for its own sake. A connection idle longer than idle_timeout or
// older than max_lifetime is closed instead of handed out, and one that sat
// idle is tested (an empty query) before it is handed out. "sqlite::memory:"
// is served by exactly one connection that lives as long as the pool, since
// each SQLite connection to ":memory:" would see a database of its own.
//
// A connection comes back to the pool as it was lent: outside any
// transaction. One given back inside a transaction (a BEGIN without its
// COMMIT, a failed COMMIT) is rolled back first; when the rollback fails or
// the backend cannot tell the connection's state (a result still being
// read, a broken link), the connection is closed, never lent again.
//
// Thread safety: a Pool is safe to share between threads (hold it by
// shared_ptr). A Connection handed to a function belongs to that call only.
// The pool must outlive every run() it started; its destructor finishes the
// queued calls, then joins its threads (never destroy it from inside run()).
// The io_context a run() completes on must in turn outlive the pool's
// threads' post() to it, which still signals it after queueing: destroy the
// pool first, or keep that io_context for as long as the pool.
// In a process forked after the pool was opened, every run() and acquire()
// fails at once with an error naming the fork, and destroying the pool
// leaves the parent's threads and connections alone.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/result.hpp"
#include "common/sql/connection.hpp"
#include "common/sql/error.hpp"

namespace quorvel::common::sql {

struct PoolOptions {
  std::uint32_t max_connections = 10;  // at least 1
  std::chrono::milliseconds acquire_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(600)};
  std::chrono::milliseconds max_lifetime{std::chrono::seconds(1800)};
  bool test_before_acquire = true;
  std::chrono::milliseconds sqlite_busy_timeout{5000};
};

class Pool {
 public:
  // Opens the pool and its first connection, so a malformed URL or an
  // unreachable server fails here (blocking the calling thread). Errors are
  // the driver's, e.g. "unsupported database URL scheme: mysql".
  static Result<std::shared_ptr<Pool>, SqlError> open(std::string_view url, const PoolOptions& options = {});

  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  Backend backend() const noexcept;
  std::string_view backend_name() const noexcept { return sql::backend_name(backend()); }
  const PoolOptions& options() const noexcept;

  // A connection taken from the pool; gives it back when destroyed. A
  // connection the backend reports broken, or left in a transaction that
  // cannot be rolled back, is closed instead.
  class Lease {
   public:
    Lease(Lease&& other) noexcept : pool_(other.pool_), slot_(other.slot_) { other.slot_ = nullptr; }
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() const noexcept;
    Connection* operator->() const noexcept { return &**this; }

   private:
    friend class Pool;
    Lease(Pool* pool, void* slot) : pool_(pool), slot_(slot) {}
    Pool* pool_;
    void* slot_;
  };

  // Takes a connection, blocking up to acquire_timeout. Fails with "pool
  // timed out while waiting for an open connection", or with the driver's
  // error when a new connection cannot be opened. For threads of the
  // caller's own; coroutines use run().
  Result<Lease, SqlError> acquire();

  // Runs `f(Connection&)` on a pooled connection on the pool's threads and
  // completes with its result on the awaiting coroutine's executor. `f`
  // returns Result<T, SqlError>; when no connection can be had, the result
  // is that error and `f` is not called.
  template <class F>
  auto run(F f) -> boost::asio::awaitable<std::invoke_result_t<F&, Connection&>>;

  // Number of connections open right now (in use or idle).
  std::uint32_t open_connections() const;

 private:
  struct Job {
    virtual ~Job() = default;
    virtual void run() = 0;
  };
  template <class Fn>
  struct JobOf final : Job {
    explicit JobOf(Fn fn) : fn(std::move(fn)) {}
    void run() override { fn(); }
    Fn fn;
  };
  struct State;

  explicit Pool(std::unique_ptr<State> state);
  static detail::ConnectionImpl& impl_of(Connection& conn) noexcept { return *conn.impl_; }
  void submit(std::unique_ptr<Job> job);
  void give_back(void* slot) noexcept;

  std::unique_ptr<State> state_;
};

template <class F>
auto Pool::run(F f) -> boost::asio::awaitable<std::invoke_result_t<F&, Connection&>> {
  using R = std::invoke_result_t<F&, Connection&>;
  auto init = [this](auto handler, F fn) {
    auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    auto job = [this, fn = std::move(fn), handler = std::move(handler), work = std::move(work)]() mutable {
      R result = [&]() -> R {
        auto lease = acquire();
        if (!lease) return Err(std::move(lease).error());
        return fn(**lease);
      }();
      // The guard travels with the completion: once posted, this thread must
      // not touch the caller's io_context, which may be gone by then.
      auto ex = work.get_executor();
      boost::asio::post(ex, [handler = std::move(handler), result = std::move(result),
                             work = std::move(work)]() mutable { std::move(handler)(std::move(result)); });
    };
    submit(std::make_unique<JobOf<decltype(job)>>(std::move(job)));
  };
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(R)>(
      std::move(init), boost::asio::use_awaitable, std::move(f));
}

}  // namespace quorvel::common::sql
