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
// Those threads start when work arrives and no started one is free, up to
// one per connection (at most 32), and stay until the pool goes.
//
// Connections are opened on demand up to max_connections. open() connects
// once to check the URL and the server and keeps that connection, plus
// enough more to make min_connections; idle ones beyond min_connections
// close after idle_timeout. A connection older than max_lifetime is closed
// instead of handed out, and one that sat idle is tested (a ping)
// before it is handed out. Callers waiting for a connection are served in
// the order they asked. "sqlite::memory:" is one in-memory database of the
// pool's own, which its connections (up to max_connections, retired as any
// others) open together in a shared cache; a connection the pool keeps
// unlent holds it until close(). There SQLite locks by table: a statement
// that meets a table another connection is writing waits for it as for any
// other lock (busy timeout), never failing at once.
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
// The io_context a run() completes on may go at any time: the pool's threads
// hand completions back through common/async/outside_completion.hpp, so an
// io_context destroyed first destroys the waiting coroutines itself, and the
// results that then come back (a lent connection included) are released on
// the pool's thread.
// statement() runs one statement and reads its result. On PostgreSQL and
// MariaDB it never leaves the awaiting coroutine's thread: it takes an idle
// connection there, sends the statement with the driver in non-blocking
// mode (libpq; libmariadb's _start/_cont calls) and waits for the answer on
// the connection's socket with the awaiting coroutine's executor, so a
// statement costs its round trips and no thread hop (only a caller that
// must wait for a connection, or for a new one to be opened, waits on the
// pool's threads; on MariaDB a statement not yet prepared on the connection
// is prepared there, blocking, once). On SQLite, whose calls block, it runs
// as run() does.
//
// In a process forked after the pool was opened, every run() and acquire()
// fails at once with an error naming the fork, and destroying the pool
// leaves the parent's threads and connections alone.
//
// A thread that waits for the answer anyway (the caller of a blocking
// facade) may run the work itself: while a CallerRunsHere lives on it,
// run() and statement() on SQLite take a connection on that thread
// (acquire(), its waits and timeout included), call the function there and
// give the connection back, with no hop to the pool's threads and back.
// Its Yield hears before and after each such call, so what the thread was
// serving (a runtime it drives) can be served by another meanwhile.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/async/outside_completion.hpp"
#include "common/result.hpp"
#include "common/sql/connection.hpp"
#include "common/sql/error.hpp"

namespace quorvel::common::sql {

struct PoolOptions {
  std::uint32_t max_connections = 10;  // at least 1
  // Connections open() makes and the pool keeps through idle_timeout; zero:
  // every connection but open()'s first is made on demand. At most
  // max_connections.
  std::uint32_t min_connections = 0;
  std::chrono::milliseconds acquire_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(600)};
  std::chrono::milliseconds max_lifetime{std::chrono::seconds(1800)};
  bool test_before_acquire = true;
  std::chrono::milliseconds sqlite_busy_timeout{5000};
  // Accept mysql:// and mariadb:// URLs too. Off for the stores' pools,
  // whose statements are written for PostgreSQL and SQLite alone.
  bool mariadb = false;
  // Runs on every new connection before its first use (session settings,
  // e.g. "SET NAMES utf8mb4"), on the thread that opens it. A failure
  // discards that connection: open() fails with the error, acquire() tries
  // a new connection until acquire_timeout and then fails with the last
  // such error. Must not touch the pool.
  std::function<Result<void, SqlError>(Connection&)> after_connect = {};
  // Told of every acquire() (run() included) once it ends: how long it
  // waited and whether it got a connection. Runs on the acquiring thread,
  // outside the pool's locks; must not block or touch the pool. For metrics.
  std::function<void(std::chrono::nanoseconds waited, bool acquired)> on_acquire = {};
};

// Marks the current thread, while it lives, as one whose pooled SQLite
// work runs in place (see above). Scopes nest; the innermost counts.
// Set it only around work started for this thread's own caller: whatever
// runs under it blocks this thread.
class CallerRunsHere {
 public:
  // Told around the blocking part of each call run in place; may be null.
  struct Yield {
    virtual void blocking_begins() noexcept = 0;
    virtual void blocking_ends() noexcept = 0;

   protected:
    ~Yield() = default;
  };

  explicit CallerRunsHere(Yield* yield) noexcept;
  ~CallerRunsHere();
  CallerRunsHere(const CallerRunsHere&) = delete;
  CallerRunsHere& operator=(const CallerRunsHere&) = delete;

  // The innermost scope of this thread; nullptr when none.
  static CallerRunsHere* current() noexcept;
  Yield* yield() const noexcept { return yield_; }

 private:
  Yield* yield_;
  CallerRunsHere* outer_;
};

// A consistent snapshot of a pool's connections and its bounds.
struct PoolStats {
  std::uint32_t open = 0;  // in use, idle, or being opened
  std::uint32_t idle = 0;
  std::uint32_t waiting = 0;  // acquire() calls in line for a connection
  std::uint32_t max_connections = 0;
  std::uint32_t min_connections = 0;
};

class Pool {
 public:
  // Opens the pool and its first connections (see above), so a malformed
  // URL or an unreachable server fails here (blocking the calling thread).
  // Errors are the driver's, e.g. "unsupported database URL scheme: mysql",
  // or the after_connect hook's.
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

  // Takes a connection, blocking up to acquire_timeout; callers that have
  // to wait are served first come, first served. Fails with "pool timed out
  // while waiting for an open connection", with the driver's error when a
  // new connection cannot be opened, with the after_connect hook's error
  // when it failed until the timeout, or with "connection pool is closed".
  // For threads of the caller's own; coroutines use run().
  Result<Lease, SqlError> acquire();

  // Runs `f(Connection&)` on a pooled connection on the pool's threads and
  // completes with its result on the awaiting coroutine's executor. `f`
  // returns Result<T, SqlError>; when no connection can be had, the result
  // is that error and `f` is not called.
  template <class F>
  auto run(F f) -> boost::asio::awaitable<std::invoke_result_t<F&, Connection&>>;

  // Runs the one statement `sql` on a pooled connection: `bind(Statement&)`
  // binds its parameters (Result<void, SqlError>), the statement runs, and
  // `read(Statement&)` steps through its rows, or run()s it, and gives the
  // result (Result<T, SqlError>). The connection is held for that statement
  // alone. Any failure (no connection, binding, the statement) is the
  // result's error, and `read` is not called. See the top of this file for
  // where it runs; a coroutine cancelled while its statement is in flight
  // leaves the connection closed, never lent again.
  template <class Bind, class Read>
  auto statement(std::string sql, Bind bind, Read read)
      -> boost::asio::awaitable<std::invoke_result_t<Read&, Statement&>>;
  // statement() for a caller that waits for the answer on its own thread
  // anyway (a blocking call on SQLite): a connection taken there (acquire(),
  // its waits and timeout included), the statement prepared, bound and read
  // there, and the connection given back before it returns. No runtime, no
  // hop to the pool's threads; the calling thread blocks for all of it.
  template <class Bind, class Read>
  auto statement_here(std::string_view sql, Bind& bind, Read& read) -> std::invoke_result_t<Read&, Statement&>;

  // An idle connection that may be lent right away without a round trip
  // (no caller waiting before this one, not due for a test, not expired);
  // none otherwise. With acquire_on_threads() and run_nonblocking(), a
  // coroutine holds a PostgreSQL connection for several statements without
  // a hop to the pool's threads.
  std::optional<Lease> try_acquire_now();
  // acquire() on the pool's threads, completing on the caller's executor.
  boost::asio::awaitable<Result<Lease, SqlError>> acquire_on_threads();

  // Runs `stmt`, prepared on `conn` and bound, without blocking, for a
  // caller that holds `conn` (a Lease kept across awaits): on PostgreSQL and
  // MariaDB it sends with the driver in non-blocking mode and waits on the connection's
  // socket with the awaiting coroutine's executor, as statement() does;
  // once it succeeds, stmt.step() and stmt.run() read the result that came
  // with no further round trip. The caller makes sure nothing else uses
  // `conn` meanwhile. Backends whose calls block fail at once ("statement
  // cannot run without blocking"); run those on threads. When the wait
  // fails or the awaiting coroutine is abandoned, the statement stays in
  // flight: left_mid_statement(conn) is then true, and the connection must
  // not run anything more; give it back and the pool closes it. An error
  // from the server leaves the connection ready for the next statement.
  static boost::asio::awaitable<Result<void, SqlError>> run_nonblocking(Connection& conn, Statement& stmt);
  // Whether `conn` is still busy with a statement whose result was not read
  // (or cannot tell, its link broken): it must not be used again.
  static bool left_mid_statement(Connection& conn) noexcept;

  // Number of connections open right now (in use, idle or being opened).
  std::uint32_t open_connections() const;
  // Number of open connections nobody holds.
  std::uint32_t idle_connections() const;
  PoolStats stats() const;

  // Points connections opened from now on at `url` (a new password, another
  // host); connections already open stay as they are until they close. A
  // connection opens with the old URL or the new one as a whole, never a
  // mix. The URL must name the same backend, and a pool serving
  // "sqlite::memory:" keeps it; otherwise, or when the URL does not parse,
  // this fails and the current URL stays.
  Result<void, SqlError> set_connect_url(std::string_view url);

  // Closes the pool: every acquire() from now on, and every one waiting,
  // fails at once with "connection pool is closed" (run() completes with
  // that error without calling its function); then waits until every
  // connection handed out has come back, and closes them all. Safe to call
  // more than once and from several threads; never from a thread that
  // holds one of the pool's connections, which would wait for itself.
  void close();
  bool closed() const;

 private:
  // A call handed to the pool's threads: work() runs the function on a
  // connection, complete() hands its result to the caller's executor. The
  // thread counts as free again between the two, so a caller that submits
  // from its completion does not make the pool start another thread.
  struct Job {
    virtual ~Job() = default;
    virtual void work() = 0;
    virtual void complete() = 0;
  };
  template <class F, class Handler>
  struct RunJob;
  // run()'s work on the calling thread (see CallerRunsHere).
  template <class F>
  auto run_here(F& f, CallerRunsHere& here) -> std::invoke_result_t<F&, Connection&>;
  bool runs_here() const noexcept { return backend() == Backend::Sqlite && CallerRunsHere::current() != nullptr; }
  template <class Handler>
  struct AcquireJob;
  struct State;


  explicit Pool(std::unique_ptr<State> state);
  static detail::ConnectionImpl& impl_of(Connection& conn) noexcept { return *conn.impl_; }
  Result<Lease, SqlError> acquire_connection(std::chrono::steady_clock::time_point deadline);
  void submit(std::unique_ptr<Job> job);
  void give_back(void* slot) noexcept;

  std::unique_ptr<State> state_;
};

template <class F, class Handler>
struct Pool::RunJob final : Pool::Job {
  using R = std::invoke_result_t<F&, Connection&>;

  RunJob(Pool* pool, F fn, Handler handler) : pool(pool), fn(std::move(fn)), done(std::move(handler)) {}

  void work() override {
    auto lease = pool->acquire();
    if (!lease) {
      result.emplace(Err(std::move(lease).error()));
      return;
    }
    result.emplace(fn(**lease));
  }

  void complete() override { done.complete(std::move(*result)); }

  Pool* pool;
  F fn;
  common::async::OutsideCompletion<Handler> done;
  std::optional<R> result;
};

template <class Handler>
struct Pool::AcquireJob final : Pool::Job {
  AcquireJob(Pool* pool, Handler handler) : pool(pool), done(std::move(handler)) {}

  void work() override { result.emplace(pool->acquire()); }

  void complete() override { done.complete(std::move(*result)); }

  Pool* pool;
  common::async::OutsideCompletion<Handler> done;
  std::optional<Result<Lease, SqlError>> result;
};

template <class Bind, class Read>
auto Pool::statement(std::string sql, Bind bind, Read read)
    -> boost::asio::awaitable<std::invoke_result_t<Read&, Statement&>> {
  using R = std::invoke_result_t<Read&, Statement&>;
  if (runs_here()) {
    auto work = [&](Connection& c) -> R {
      QV_TRY_ASSIGN(auto stmt, c.prepare(sql));
      QV_TRY(bind(stmt));
      return read(stmt);
    };
    co_return run_here(work, *CallerRunsHere::current());
  }
  if (backend() == Backend::Sqlite) {
    co_return co_await run([&](Connection& c) -> R {
      QV_TRY_ASSIGN(auto stmt, c.prepare(sql));
      QV_TRY(bind(stmt));
      return read(stmt);
    });
  }
  std::optional<Lease> lease = try_acquire_now();
  if (!lease) {
    auto got = co_await acquire_on_threads();
    if (!got) co_return R(Err(std::move(got).error()));
    lease.emplace(std::move(got).value());
  }
  // Declared after the lease, so it goes first.
  auto stmt = (*lease)->prepare(sql);
  if (!stmt) co_return R(Err(std::move(stmt).error()));
  if (auto bound = bind(*stmt); !bound) co_return R(Err(std::move(bound).error()));
  if (auto ran = co_await run_nonblocking(**lease, *stmt); !ran) co_return R(Err(std::move(ran).error()));
  co_return read(*stmt);
}

template <class Bind, class Read>
auto Pool::statement_here(std::string_view sql, Bind& bind, Read& read) -> std::invoke_result_t<Read&, Statement&> {
  using R = std::invoke_result_t<Read&, Statement&>;
  auto lease = acquire();
  if (!lease) return R(Err(std::move(lease).error()));
  // Declared after the lease, so it goes first.
  auto stmt = (*lease)->prepare(sql);
  if (!stmt) return R(Err(std::move(stmt).error()));
  if (auto bound = bind(*stmt); !bound) return R(Err(std::move(bound).error()));
  return read(*stmt);
}

template <class F>
auto Pool::run_here(F& f, CallerRunsHere& here) -> std::invoke_result_t<F&, Connection&> {
  using R = std::invoke_result_t<F&, Connection&>;
  struct Blocking {
    CallerRunsHere::Yield* yield;
    explicit Blocking(CallerRunsHere::Yield* y) : yield(y) {
      if (yield != nullptr) yield->blocking_begins();
    }
    ~Blocking() {
      if (yield != nullptr) yield->blocking_ends();
    }
  } blocking(here.yield());
  std::optional<R> out;
  {
    auto lease = acquire();
    if (!lease) return R(Err(std::move(lease).error()));
    out.emplace(f(**lease));
  }  // the connection goes back before the thread serves anything again
  return std::move(*out);
}

template <class F>
auto Pool::run(F f) -> boost::asio::awaitable<std::invoke_result_t<F&, Connection&>> {
  using R = std::invoke_result_t<F&, Connection&>;
  if (runs_here()) co_return run_here(f, *CallerRunsHere::current());
  auto init = [this](auto handler, F fn) {
    submit(std::make_unique<RunJob<F, decltype(handler)>>(this, std::move(fn), std::move(handler)));
  };
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(R)>(
      std::move(init), boost::asio::use_awaitable, std::move(f));
}

}  // namespace quorvel::common::sql
