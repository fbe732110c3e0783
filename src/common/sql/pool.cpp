#include "common/sql/pool.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/process/fork_generation.hpp"
#include "common/sql/backend.hpp"
#include "common/sql/url.hpp"

namespace quorvel::common::sql {

namespace {

using SteadyClock = std::chrono::steady_clock;
using detail::TransactionState;

// A connection that sat idle this long is tested before it is handed out;
// one just given back is trusted, so busy pools pay no extra round trip.
constexpr auto kTestAfterIdle = std::chrono::seconds(1);

// Pause between new connections whose after_connect hook failed, doubling up
// to the cap: a hook that fails for a while (a server starting up) is not
// hammered, and one that recovers is seen soon.
constexpr auto kHookRetryFirst = std::chrono::milliseconds(5);
constexpr auto kHookRetryCap = std::chrono::milliseconds(200);

constexpr std::string_view kForkedAway =
    "connection pool was created before os.fork(); its worker threads and connections belong to the parent "
    "process: create the object again in the child";
constexpr std::string_view kClosed = "connection pool is closed";
constexpr std::string_view kTimedOut = "pool timed out while waiting for an open connection";
constexpr std::string_view kHookLeftTransaction = "after_connect hook left the connection inside a transaction";

// Why a new connection is not there: the driver's error, or the after_connect
// hook's (the connection itself opened, and is closed again).
struct ConnectFailure {
  SqlError error;
  bool by_hook = false;
};

UrlSchemes schemes_of(const PoolOptions& options) {
  return options.mariadb ? UrlSchemes::WithMariadb : UrlSchemes::PostgresAndSqlite;
}

struct Slot {
  Connection conn;
  SteadyClock::time_point opened;
  SteadyClock::time_point last_used;
};

// One caller of acquire() waiting in line. Whoever serves it sets one of the
// three outcomes under the pool's lock and takes it out of the line.
struct Waiter {
  std::condition_variable wake;
  std::unique_ptr<Slot> handed;  // an idle connection, passed on directly
  bool may_open = false;         // a free place, already counted in `open`
  bool closed = false;
  bool served() const noexcept { return handed != nullptr || may_open || closed; }
};

// "sqlite::memory:" names a database of the pool's own. Each SQLite
// connection to ":memory:" would see a database of its own, so the pool's
// connections open one named in-memory database in a shared cache instead;
// the name is unique to the pool (process id and a count), so two pools
// never share one.
std::string pool_memory_database_name() {
  static std::atomic<std::uint64_t> next{0};
  return "file:quorvel-memory-" + std::to_string(::getpid()) + "-" + std::to_string(++next) +
         "?mode=memory&cache=shared";
}

}  // namespace

struct Pool::State {
  Backend backend = Backend::Sqlite;
  bool in_memory = false;
  // An in-memory database lives while a connection to it is open: the pool
  // keeps this one, never lent, so the lent ones may come and go.
  std::optional<Connection> keeper;
  PoolOptions options;

  mutable std::mutex mu;
  // What new connections open with; replaced whole, copied under `mu`.
  std::shared_ptr<const ConnectTarget> target;
  std::vector<std::unique_ptr<Slot>> idle;  // most recently used last
  // Connections counted against max_connections: idle, lent, or being
  // opened by a caller that holds a place for it.
  std::uint32_t open = 0;
  std::deque<Waiter*> waiters;  // first come, first served
  bool is_closed = false;
  std::condition_variable all_back;  // close() waits on it

  std::mutex jobs_mu;
  std::condition_variable jobs_ready;
  std::deque<std::unique_ptr<Job>> jobs;
  bool stopping = false;
  std::vector<std::thread> threads;
  std::size_t busy_threads = 0;  // inside a job's work()
  std::size_t thread_cap = 1;
  // The fork generation whose threads and connections these are. A forked
  // child has neither threads nor a connection of its own to use.
  std::uint64_t owner_forks = common::fork_generation();

  bool forked_away() const noexcept { return common::fork_generation() != owner_forks; }

  std::shared_ptr<const ConnectTarget> current_target() const {
    std::lock_guard lock(mu);
    return target;
  }

  // Opens a connection with the URL of this moment and runs the hook on it.
  Result<Connection, ConnectFailure> connect() const {
    const std::shared_ptr<const ConnectTarget> t = current_target();
    Result<Connection, SqlError> conn = open_target(*t, options.sqlite_busy_timeout);
    if (!conn) return Err(ConnectFailure{std::move(conn).error(), false});
    if (!options.after_connect) return std::move(conn).value();
    if (auto hooked = options.after_connect(*conn); !hooked) return Err(ConnectFailure{std::move(hooked).error(), true});
    if (!settle(*conn)) return Err(ConnectFailure{SqlError{0, std::string(kHookLeftTransaction)}, true});
    return std::move(conn).value();
  }

  // Brings a connection back outside any transaction: true when it is there
  // and may be lent again. A transaction left open is rolled back; a state
  // that is still not idle afterwards, or that the backend cannot tell,
  // means the connection must be closed.
  static bool settle(Connection& conn) noexcept {
    detail::ConnectionImpl& impl = impl_of(conn);
    TransactionState state = impl.transaction_state();
    if (state == TransactionState::InTransaction) {
      (void)impl.exec("ROLLBACK");
      state = impl.transaction_state();
    }
    return state == TransactionState::Idle;
  }

  bool expired(const Slot& slot, SteadyClock::time_point now) const {
    if (now - slot.opened >= options.max_lifetime) return true;
    return open > options.min_connections && now - slot.last_used >= options.idle_timeout;
  }

  // Gives up one counted place (a connection closed, or one that failed to
  // open): the first waiter, if any, gets it to open a connection of its own.
  void release_place_locked() {
    if (!waiters.empty()) {
      Waiter* w = waiters.front();
      waiters.pop_front();
      w->may_open = true;
      w->wake.notify_one();
    } else {
      --open;
    }
    all_back.notify_all();
  }

  Lease lend(Pool* pool, std::unique_ptr<Slot> slot) {
#ifndef NDEBUG
    assert(impl_of(slot->conn).transaction_state() == TransactionState::Idle);
#endif
    return Lease(pool, slot.release());
  }

  void start_thread_locked() {
    threads.emplace_back([this] {
      for (;;) {
        std::unique_ptr<Job> job;
        {
          std::unique_lock lock(jobs_mu);
          jobs_ready.wait(lock, [this] { return stopping || !jobs.empty(); });
          if (jobs.empty()) return;  // stopping and drained
          job = std::move(jobs.front());
          jobs.pop_front();
          ++busy_threads;
        }
        job->work();
        {
          std::lock_guard lock(jobs_mu);
          --busy_threads;
        }
        job->complete();
      }
    });
  }
};

Result<std::shared_ptr<Pool>, SqlError> Pool::open(std::string_view url, const PoolOptions& options) {
  QV_TRY_ASSIGN(ConnectTarget target, parse_connect_url(url, schemes_of(options)));
  auto state = std::make_unique<State>();
  state->options = options;
  if (state->options.max_connections == 0) state->options.max_connections = 1;
  state->options.min_connections = std::min(state->options.min_connections, state->options.max_connections);
  state->backend = target.backend;
  state->in_memory = target.in_memory;
  if (target.in_memory) {
    target.location = pool_memory_database_name();
    auto keeper = open_target(target, state->options.sqlite_busy_timeout);
    if (!keeper) return Err(std::move(keeper).error());
    state->keeper.emplace(std::move(keeper).value());
  }
  state->target = std::make_shared<const ConnectTarget>(std::move(target));
  state->thread_cap = std::clamp<std::uint32_t>(state->options.max_connections, 1, 32);

  const std::uint32_t first = std::max<std::uint32_t>(state->options.min_connections, 1);
  for (std::uint32_t i = 0; i < first; ++i) {
    auto conn = state->connect();
    if (!conn) return Err(std::move(conn).error().error);
    const auto now = SteadyClock::now();
    state->idle.push_back(std::make_unique<Slot>(Slot{std::move(conn).value(), now, now}));
    ++state->open;
  }
  return std::shared_ptr<Pool>(new Pool(std::move(state)));
}

Pool::Pool(std::unique_ptr<State> state) : state_(std::move(state)) {}

Pool::~Pool() {
  if (state_->forked_away()) {
    // The threads do not exist here, and closing a connection would end the
    // parent's session on the socket both share: leave everything as it is.
    (void)state_.release();
    return;
  }
  {
    std::lock_guard lock(state_->jobs_mu);
    state_->stopping = true;
  }
  state_->jobs_ready.notify_all();
  for (auto& t : state_->threads) t.join();
}

Backend Pool::backend() const noexcept { return state_->backend; }
const PoolOptions& Pool::options() const noexcept { return state_->options; }

std::uint32_t Pool::open_connections() const {
  std::lock_guard lock(state_->mu);
  return state_->open;
}

std::uint32_t Pool::idle_connections() const {
  std::lock_guard lock(state_->mu);
  return static_cast<std::uint32_t>(state_->idle.size());
}

PoolStats Pool::stats() const {
  std::lock_guard lock(state_->mu);
  return PoolStats{state_->open, static_cast<std::uint32_t>(state_->idle.size()),
                   static_cast<std::uint32_t>(state_->waiters.size()), state_->options.max_connections,
                   state_->options.min_connections};
}

Result<void, SqlError> Pool::set_connect_url(std::string_view url) {
  QV_TRY_ASSIGN(ConnectTarget target, parse_connect_url(url, schemes_of(state_->options)));
  if (target.backend != state_->backend) {
    return Err(SqlError{0, "the new database URL names " + std::string(sql::backend_name(target.backend)) +
                               ", but this pool serves " + std::string(backend_name())});
  }
  if (target.in_memory != state_->in_memory) {
    return Err(SqlError{0, "a pool serving sqlite::memory: keeps it; it cannot move to or from a file"});
  }
  std::lock_guard lock(state_->mu);
  // The in-memory database is the pool's own, whatever the URL says.
  if (state_->in_memory) target.location = state_->target->location;
  state_->target = std::make_shared<const ConnectTarget>(std::move(target));
  return {};
}

void Pool::submit(std::unique_ptr<Job> job) {
  if (state_->forked_away()) {
    // No thread would take it; acquire() fails it at once.
    job->work();
    job->complete();
    return;
  }
  State& s = *state_;
  {
    std::lock_guard lock(s.jobs_mu);
    s.jobs.push_back(std::move(job));
    // A thread is started only when no started one is free to take the job.
    if (s.jobs.size() > s.threads.size() - s.busy_threads && s.threads.size() < s.thread_cap) {
      s.start_thread_locked();
    }
  }
  s.jobs_ready.notify_one();
}

Result<Pool::Lease, SqlError> Pool::acquire() {
  if (state_->forked_away()) return Err(SqlError{0, std::string(kForkedAway)});
  const auto start = SteadyClock::now();
  auto lease = acquire_connection(start + state_->options.acquire_timeout);
  if (state_->options.on_acquire) state_->options.on_acquire(SteadyClock::now() - start, lease.ok());
  return lease;
}

Result<Pool::Lease, SqlError> Pool::acquire_connection(SteadyClock::time_point deadline) {
  State& s = *state_;
  std::optional<SqlError> hook_error;  // the last after_connect failure
  SteadyClock::duration hook_pause = kHookRetryFirst;
  std::unique_lock lock(s.mu);
  for (;;) {
    if (s.is_closed) return Err(SqlError{0, std::string(kClosed)});
    std::unique_ptr<Slot> slot;
    bool may_open = false;
    // Nobody waits: take what is there. Otherwise join the end of the line.
    if (s.waiters.empty() && !s.idle.empty()) {
      slot = std::move(s.idle.back());
      s.idle.pop_back();
    } else if (s.waiters.empty() && s.open < s.options.max_connections) {
      ++s.open;
      may_open = true;
    } else {
      Waiter me;
      s.waiters.push_back(&me);
      while (!me.served()) {
        if (me.wake.wait_until(lock, deadline) == std::cv_status::timeout) break;
      }
      if (!me.served()) {
        s.waiters.erase(std::find(s.waiters.begin(), s.waiters.end(), &me));
        if (hook_error) return Err(std::move(*hook_error));
        return Err(SqlError{0, std::string(kTimedOut)});
      }
      if (me.closed) return Err(SqlError{0, std::string(kClosed)});
      slot = std::move(me.handed);
      may_open = me.may_open;
    }

    // This caller now owns the slot's place, whether it keeps the connection
    // or closes it; a closed one is replaced by another idle connection, or
    // by a new one in the same place.
    while (slot) {
      const auto now = SteadyClock::now();
      bool keep = !s.expired(*slot, now) && slot->conn.is_usable();
      if (keep && s.options.test_before_acquire && now - slot->last_used >= kTestAfterIdle) {
        lock.unlock();
        keep = impl_of(slot->conn).ping();
        lock.lock();
      }
      if (keep && !s.is_closed) return s.lend(this, std::move(slot));
      lock.unlock();
      slot.reset();  // closes outside the lock
      lock.lock();
      if (s.is_closed) {
        s.release_place_locked();
        return Err(SqlError{0, std::string(kClosed)});
      }
      if (s.idle.empty()) {
        may_open = true;  // the place stays counted for the new connection
      } else {
        --s.open;
        slot = std::move(s.idle.back());
        s.idle.pop_back();
      }
    }

    if (may_open) {
      lock.unlock();
      auto conn = s.connect();
      const auto now = SteadyClock::now();
      lock.lock();
      if (conn && !s.is_closed) return s.lend(this, std::make_unique<Slot>(Slot{std::move(conn).value(), now, now}));
      s.release_place_locked();
      if (s.is_closed) {
        lock.unlock();  // a connection made meanwhile closes outside the lock
        return Err(SqlError{0, std::string(kClosed)});
      }
      // A connect that fails is the server's or the URL's answer, and the
      // caller hears it at once; a failing hook is tried on new connections
      // until the deadline.
      if (!conn.error().by_hook) return Err(std::move(conn).error().error);
      hook_error = std::move(conn).error().error;
      const auto pause = std::min<SteadyClock::duration>(hook_pause, deadline - now);
      if (pause <= SteadyClock::duration::zero()) return Err(std::move(*hook_error));
      hook_pause = std::min<SteadyClock::duration>(hook_pause * 2, kHookRetryCap);
      lock.unlock();
      std::this_thread::sleep_for(pause);
      lock.lock();
    }
  }
}

std::optional<Pool::Lease> Pool::try_acquire_now() {
  State& s = *state_;
  if (s.forked_away()) return std::nullopt;  // acquire() names the fork
  std::unique_ptr<Slot> slot;
  {
    std::lock_guard lock(s.mu);
    if (s.is_closed || !s.waiters.empty() || s.idle.empty()) return std::nullopt;
    const Slot& top = *s.idle.back();
    const auto now = SteadyClock::now();
    if (s.expired(top, now) || (s.options.test_before_acquire && now - top.last_used >= kTestAfterIdle)) {
      return std::nullopt;
    }
    if (!top.conn.is_usable()) return std::nullopt;
    slot = std::move(s.idle.back());
    s.idle.pop_back();
  }
  if (s.options.on_acquire) s.options.on_acquire(std::chrono::nanoseconds::zero(), true);
  return s.lend(this, std::move(slot));
}

boost::asio::awaitable<Result<Pool::Lease, SqlError>> Pool::acquire_on_threads() {
  using R = Result<Lease, SqlError>;
  auto init = [this](auto handler) {
    submit(std::make_unique<AcquireJob<decltype(handler)>>(this, std::move(handler)));
  };
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(R)>(std::move(init),
                                                                                    boost::asio::use_awaitable);
}

namespace {

// The connection's socket watched by the awaiting coroutine's io_context
// for one statement. The socket stays the driver's: it is handed back, not
// closed, however the wait ends.
class WatchedSocket {
 public:
  WatchedSocket(const boost::asio::any_io_executor& ex, int fd) : sd_(ex, fd) {}
  WatchedSocket(const WatchedSocket&) = delete;
  WatchedSocket& operator=(const WatchedSocket&) = delete;
  ~WatchedSocket() {
    try {
      (void)sd_.release();
    } catch (...) {  // nothing to hand back: the driver keeps its socket anyway
    }
  }
  boost::asio::posix::stream_descriptor& get() noexcept { return sd_; }

 private:
  boost::asio::posix::stream_descriptor sd_;
};

// Keeps a connection's sends non-blocking for one statement, then blocking
// again, as the blocking calls (the rollback on give-back among them) expect.
// A connection left mid-statement stays as it is: going back to blocking
// would first wait until its unsent bytes are out, and it is closed on its
// way back to the pool anyway.
class NonBlockingScope {
 public:
  explicit NonBlockingScope(detail::ConnectionImpl& conn) : conn_(conn), on_(conn.set_nonblocking(true)) {}
  NonBlockingScope(const NonBlockingScope&) = delete;
  NonBlockingScope& operator=(const NonBlockingScope&) = delete;
  ~NonBlockingScope() {
    if (on_ && conn_.transaction_state() != detail::TransactionState::Unknown) (void)conn_.set_nonblocking(false);
  }
  bool on() const noexcept { return on_; }

 private:
  detail::ConnectionImpl& conn_;
  bool on_;
};

// Whether the socket is ready now. The reactor reports readiness by its
// changes; the driver may have left bytes it has not read yet, which would
// never be reported again.
bool ready_now(int fd, detail::AsyncWait wait) {
  pollfd p{fd, static_cast<short>(wait == detail::AsyncWait::Readable ? POLLIN : POLLOUT), 0};
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace

boost::asio::awaitable<Result<void, SqlError>> Pool::run_nonblocking(Connection& conn, Statement& stmt) {
  detail::ConnectionImpl& ci = impl_of(conn);
  detail::StatementImpl& si = *stmt.impl_;
  const int fd = ci.async_socket();
  NonBlockingScope nonblocking(ci);
  if (fd < 0 || !nonblocking.on()) {
    // No socket to wait on (a broken link): the blocking run reports why.
    co_return Err(SqlError{0, "connection to the server is not usable"});
  }
  WatchedSocket socket(co_await boost::asio::this_coro::executor, fd);
  Result<detail::AsyncWait, SqlError> next = si.async_start();
  while (next && *next != detail::AsyncWait::Done) {
    if (!ready_now(fd, *next)) {
      const auto kind = *next == detail::AsyncWait::Readable ? boost::asio::posix::stream_descriptor::wait_read
                                                             : boost::asio::posix::stream_descriptor::wait_write;
      auto [ec] = co_await socket.get().async_wait(kind, boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) co_return Err(SqlError{0, "waiting for the database server failed: " + ec.message()});
    }
    next = si.async_resume();
  }
  if (!next) co_return Err(std::move(next).error());
  co_return Result<void, SqlError>{};
}

bool Pool::left_mid_statement(Connection& conn) noexcept {
  return impl_of(conn).transaction_state() == TransactionState::Unknown;
}

void Pool::give_back(void* raw) noexcept {
  std::unique_ptr<Slot> slot(static_cast<Slot*>(raw));
  State& s = *state_;
  const bool reusable = slot->conn.is_usable() && State::settle(slot->conn);
  if (reusable) slot->last_used = SteadyClock::now();
  std::unique_lock lock(s.mu);
  if (!reusable || s.is_closed) {
    s.release_place_locked();
    lock.unlock();
    return;  // the connection closes here, outside the lock
  }
  if (!s.waiters.empty()) {
    Waiter* w = s.waiters.front();
    s.waiters.pop_front();
    w->handed = std::move(slot);
    w->wake.notify_one();
    return;
  }
  s.idle.push_back(std::move(slot));
}

void Pool::close() {
  State& s = *state_;
  if (s.forked_away()) return;
  std::vector<std::unique_ptr<Slot>> idle;
  std::optional<Connection> keeper;  // the in-memory database goes with it
  {
    std::unique_lock lock(s.mu);
    s.is_closed = true;
    for (Waiter* w : s.waiters) {
      w->closed = true;
      w->wake.notify_one();
    }
    s.waiters.clear();
    s.all_back.wait(lock, [&s] { return s.open == s.idle.size(); });
    idle.swap(s.idle);
    keeper.swap(s.keeper);
    s.open = 0;
    s.all_back.notify_all();
  }
  // Closed outside the lock.
}

bool Pool::closed() const {
  std::lock_guard lock(state_->mu);
  return state_->is_closed;
}

namespace {
thread_local CallerRunsHere* t_caller_runs_here = nullptr;
}  // namespace

CallerRunsHere::CallerRunsHere(Yield* yield) noexcept : yield_(yield), outer_(t_caller_runs_here) {
  t_caller_runs_here = this;
}

CallerRunsHere::~CallerRunsHere() { t_caller_runs_here = outer_; }

CallerRunsHere* CallerRunsHere::current() noexcept { return t_caller_runs_here; }

Pool::Lease::~Lease() {
  if (slot_ != nullptr) pool_->give_back(slot_);
}

Connection& Pool::Lease::operator*() const noexcept { return static_cast<Slot*>(slot_)->conn; }

}  // namespace quorvel::common::sql
