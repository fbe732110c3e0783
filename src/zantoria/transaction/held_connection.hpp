// A pooled connection held across awaits by a transaction or a row stream,
// and the way their statements run on it.
//
// On PostgreSQL and MariaDB a statement runs on the awaiting coroutine's
// thread: sent without blocking and awaited on the connection's socket, so
// it costs its round trip and no thread hop. SQLite's calls block, so they
// run on worker threads and resume on the awaiting coroutine's executor.
// Either way one statement runs at a time on a held connection; a second
// one asked for while such a statement is in flight fails at once.
//
// The holder is shared with the work in flight: a holder released while
// its statement runs leaves the connection with that work, which gives it
// back when it ends. A statement abandoned mid-way (its task cancelled, its
// io_context gone) leaves the connection busy with an unread result: it is
// given back at once (the pool closes it) and every later statement on the
// holder fails. Giving back is the pool's: a connection still inside a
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
#include <string>
#include <utility>

#include "common/async/mutex.hpp"
#include "common/async/outside_completion.hpp"
#include "common/sql/pool.hpp"
#include "zantoria/error/error.hpp"

namespace quorvel::zantoria::detail {

struct HeldConnection {
  std::shared_ptr<common::sql::Pool> pool;  // outlives the lease (declared first)
  std::optional<common::sql::Pool::Lease> lease;
  // Guards the fields below. A worker holds it for its whole driver call;
  // a statement run on the caller's thread holds it only to take and end
  // its turn (busy), never across an await.
  std::mutex mu;
  bool busy = false;             // a statement is in flight on the caller's thread
  bool release_pending = false;  // released while busy: the statement's end gives it back
  bool abandoned = false;        // a statement was left mid-way: no more statements
  // Statements asked for while one runs on the caller's thread wait their
  // turn here in arrival order, as they queue on `mu` on the other backends.
  common::async::AsyncMutex turns;
  // A statement its user runs again (a stream's next chunk), kept prepared
  // under `mu` with its text; declared after the lease, so it goes first,
  // and dropped before the lease is given back.
  std::optional<common::sql::Statement> kept;
  std::string kept_sql;

  common::sql::Connection& conn() { return **lease; }
};

// Whether a held connection's statements go out without blocking.
inline bool nonblocking_backend(common::sql::Backend backend) noexcept {
  return backend == common::sql::Backend::Postgres || backend == common::sql::Backend::Mariadb;
}

// Threads for the blocking driver calls of held connections (and their
// checkouts, which may wait up to the pool's acquire time-out).
boost::asio::thread_pool& worker_pool();

// Drops `held`'s lease on a worker thread, so the give-back (and its
// rollback) never blocks the releasing thread; while a statement is in
// flight on it, that statement's end does so instead. The process's exit
// waits for give-backs still running (10 s at most) before the exit handlers
// registered before the worker threads' first use, OpenSSL's among them.
void release_in_background(std::shared_ptr<HeldConnection> held);

// The error of a statement asked for on a holder whose connection was given
// back after a statement on it was abandoned mid-way.
ZantoriaError abandoned_connection_error();

// Runs `fn` on a worker thread and resumes on the awaiting coroutine's
// executor with its result.
template <class T>
boost::asio::awaitable<T> offload(std::function<T()> fn) {
  auto init = [](auto handler, std::function<T()> f) {
    // Handed back through the io_context's gate: it may be gone by the time
    // the worker is done.
    boost::asio::post(worker_pool(),
                      [f = std::move(f), done = common::async::OutsideCompletion(std::move(handler))]() mutable {
                        done.complete(f());
                      });
  };
  T out = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(T)>(
      init, boost::asio::use_awaitable, std::move(fn));
  co_return out;
}

// One statement on a held connection: `make(conn)` prepares and binds it,
// `read(stmt, conn)` runs or steps it and gives the result. On PostgreSQL
// and MariaDB the statement is sent without blocking from the awaiting
// coroutine's thread (read() then finds the result already in); on SQLite
// both run on a worker. `gone` is the error when the holder has no connection any more.
template <class T>
boost::asio::awaitable<Result<T, ZantoriaError>> run_on_held(
    std::shared_ptr<HeldConnection> held,
    std::function<Result<common::sql::Statement, ZantoriaError>(common::sql::Connection&)> make,
    std::function<Result<T, ZantoriaError>(common::sql::Statement&, common::sql::Connection&)> read,
    ZantoriaError gone) {
  using R = Result<T, ZantoriaError>;
  if (!nonblocking_backend(held->pool->backend())) {
    // g++ 12 destroys a temporary inside a co_await expression twice: every
    // callable handed to an awaited call is built in a local first.
    std::function<R()> work = [held, make = std::move(make), read = std::move(read), gone = std::move(gone)]() -> R {
      std::lock_guard lock(held->mu);
      if (!held->lease) return Err(gone);
      auto stmt = make(held->conn());
      if (!stmt) return Err(std::move(stmt).error());
      return read(*stmt, held->conn());
    };
    auto out = co_await offload<R>(std::move(work));
    co_return out;
  }

  // The turn ends however the coroutine does, its frame destroyed mid-wait
  // included; a statement that did not come to its end leaves the
  // connection mid-result, so it goes back to the pool (which closes it).
  struct Turn {
    std::shared_ptr<HeldConnection> held;
    bool clean = false;
    explicit Turn(std::shared_ptr<HeldConnection> h) : held(std::move(h)) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
      bool release = false;
      {
        std::lock_guard lock(held->mu);
        held->busy = false;
        if (!clean) held->abandoned = true;
        release = held->release_pending || !clean;
        held->release_pending = false;
      }
      if (release) release_in_background(held);
    }
  };
  // Declared before the turn, so the next statement starts only after this
  // one's end has been recorded.
  auto queued = co_await held->turns.lock();
  if (!queued) co_return R(Err(ZantoriaError::query_build("cancelled while waiting for the statement before it on this connection")));
  {
    std::lock_guard lock(held->mu);
    if (held->abandoned) co_return R(Err(abandoned_connection_error()));
    if (!held->lease) co_return R(Err(std::move(gone)));
    if (held->busy) {
      co_return R(Err(ZantoriaError::query_build(
          "another statement is still running on this connection: await it before starting the next")));
    }
    held->busy = true;
  }
  Turn turn{held};
  common::sql::Connection& conn = held->conn();
  // Declared after the turn, so it goes first.
  auto stmt = make(conn);
  if (!stmt) {
    turn.clean = true;
    co_return R(Err(std::move(stmt).error()));
  }
  auto ran = co_await common::sql::Pool::run_nonblocking(conn, *stmt);
  turn.clean = !common::sql::Pool::left_mid_statement(conn);
  if (!ran) co_return R(Err(ZantoriaError::database(std::move(ran).error())));
  co_return read(*stmt, conn);
}

}  // namespace quorvel::zantoria::detail
