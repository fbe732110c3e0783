#include "common/sql/pool.hpp"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

#include "common/sql/backend.hpp"
#include "common/sql/url.hpp"

namespace quorvel::common::sql {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A connection that sat idle this long is tested before it is handed out;
// one just given back is trusted, so busy pools pay no extra round trip.
constexpr auto kTestAfterIdle = std::chrono::seconds(1);

constexpr std::string_view kForkedAway =
    "connection pool was created before os.fork(); its worker threads and connections belong to the parent "
    "process: create the object again in the child";

struct Slot {
  Connection conn;
  SteadyClock::time_point opened;
  SteadyClock::time_point last_used;
};

}  // namespace

struct Pool::State {
  // Brings a connection back outside any transaction: true when it is there
  // and may be lent again. A transaction left open is rolled back; a state
  // that is still not idle afterwards, or that the backend cannot tell,
  // means the connection must be closed.
  static bool settle(Connection& conn) noexcept {
    detail::ConnectionImpl& impl = impl_of(conn);
    auto state = impl.transaction_state();
    if (state == detail::TransactionState::InTransaction) {
      (void)impl.exec("ROLLBACK");
      state = impl.transaction_state();
    }
    return state == detail::TransactionState::Idle;
  }

  static Lease lend(Pool* pool, std::unique_ptr<Slot> slot) {
#ifndef NDEBUG
    assert(impl_of(slot->conn).transaction_state() == detail::TransactionState::Idle);
#endif
    return Lease(pool, slot.release());
  }

  ConnectTarget target;
  PoolOptions options;

  mutable std::mutex mu;
  std::condition_variable slot_freed;
  std::vector<std::unique_ptr<Slot>> idle;  // most recently used last
  std::uint32_t open = 0;

  std::mutex jobs_mu;
  std::condition_variable jobs_ready;
  std::deque<std::unique_ptr<Job>> jobs;
  bool stopping = false;
  std::vector<std::thread> threads;
  // The process whose threads and connections these are. A forked child
  // has neither threads nor a connection of its own to use.
  pid_t owner = ::getpid();

  bool forked_away() const noexcept { return ::getpid() != owner; }

  Result<Connection, SqlError> connect() const {
    if (target.backend == Backend::Postgres) {
      return Connection::open_postgres(target.location, PostgresOptions{.statement_cache = target.statement_cache});
    }
    SqliteOptions so;
    so.busy_timeout = options.sqlite_busy_timeout;
    so.statement_cache = target.statement_cache;
    return Connection::open_sqlite(target.location, so);
  }

  bool expired(const Slot& slot, SteadyClock::time_point now) const {
    if (target.in_memory) return false;  // closing it would lose the database
    return now - slot.last_used >= options.idle_timeout || now - slot.opened >= options.max_lifetime;
  }
};

Result<std::shared_ptr<Pool>, SqlError> Pool::open(std::string_view url, const PoolOptions& options) {
  QV_TRY_ASSIGN(ConnectTarget target, parse_connect_url(url));
  auto state = std::make_unique<State>();
  state->options = options;
  if (state->options.max_connections == 0) state->options.max_connections = 1;
  if (target.in_memory) state->options.max_connections = 1;
  state->target = std::move(target);

  QV_TRY_ASSIGN(Connection first, state->connect());
  const auto now = SteadyClock::now();
  state->idle.push_back(std::make_unique<Slot>(Slot{std::move(first), now, now}));
  state->open = 1;

  std::shared_ptr<Pool> pool(new Pool(std::move(state)));
  const auto threads = std::clamp<std::uint32_t>(pool->state_->options.max_connections, 1, 32);
  for (std::uint32_t i = 0; i < threads; ++i) {
    pool->state_->threads.emplace_back([s = pool->state_.get()] {
      for (;;) {
        std::unique_ptr<Job> job;
        {
          std::unique_lock lock(s->jobs_mu);
          s->jobs_ready.wait(lock, [s] { return s->stopping || !s->jobs.empty(); });
          if (s->jobs.empty()) return;  // stopping and drained
          job = std::move(s->jobs.front());
          s->jobs.pop_front();
        }
        job->run();
      }
    });
  }
  return pool;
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

Backend Pool::backend() const noexcept { return state_->target.backend; }
const PoolOptions& Pool::options() const noexcept { return state_->options; }

std::uint32_t Pool::open_connections() const {
  std::lock_guard lock(state_->mu);
  return state_->open;
}

void Pool::submit(std::unique_ptr<Job> job) {
  if (state_->forked_away()) {
    job->run();  // no thread would take it; acquire() fails it at once
    return;
  }
  {
    std::lock_guard lock(state_->jobs_mu);
    state_->jobs.push_back(std::move(job));
  }
  state_->jobs_ready.notify_one();
}

Result<Pool::Lease, SqlError> Pool::acquire() {
  State& s = *state_;
  if (s.forked_away()) return Err(SqlError{0, std::string(kForkedAway)});
  const auto deadline = SteadyClock::now() + s.options.acquire_timeout;
  std::unique_lock lock(s.mu);
  for (;;) {
    while (!s.idle.empty()) {
      std::unique_ptr<Slot> slot = std::move(s.idle.back());
      s.idle.pop_back();
      const auto now = SteadyClock::now();
      bool keep = !s.expired(*slot, now) && slot->conn.is_usable();
      if (keep && s.options.test_before_acquire && now - slot->last_used >= kTestAfterIdle) {
        lock.unlock();
        keep = slot->conn.exec("").ok();
        lock.lock();
      }
      if (keep) return State::lend(this, std::move(slot));
      --s.open;
      lock.unlock();
      slot.reset();  // closes outside the lock
      lock.lock();
    }
    if (s.open < s.options.max_connections) {
      ++s.open;
      lock.unlock();
      auto conn = s.connect();
      if (!conn) {
        lock.lock();
        --s.open;
        s.slot_freed.notify_one();
        return Err(std::move(conn).error());
      }
      const auto now = SteadyClock::now();
      return State::lend(this, std::make_unique<Slot>(Slot{std::move(conn).value(), now, now}));
    }
    if (s.slot_freed.wait_until(lock, deadline) == std::cv_status::timeout && s.idle.empty() &&
        s.open >= s.options.max_connections) {
      return Err(SqlError{0, "pool timed out while waiting for an open connection"});
    }
  }
}

void Pool::give_back(void* raw) noexcept {
  std::unique_ptr<Slot> slot(static_cast<Slot*>(raw));
  State& s = *state_;
  const bool usable = slot->conn.is_usable() && State::settle(slot->conn);
  if (usable) slot->last_used = SteadyClock::now();
  {
    std::lock_guard lock(s.mu);
    if (usable) {
      s.idle.push_back(std::move(slot));
    } else {
      --s.open;
    }
  }
  s.slot_freed.notify_one();
  // A broken connection closes here, outside the lock.
}

Pool::Lease::~Lease() {
  if (slot_ != nullptr) pool_->give_back(slot_);
}

Connection& Pool::Lease::operator*() const noexcept { return static_cast<Slot*>(slot_)->conn; }

}  // namespace quorvel::common::sql
