// The distributed locks: the in-memory lock on a ManualClock, acquire()'s
// polling on a ManualClock, the SQL lock on SQLite (refused) and on a real
// PostgreSQL (a fresh schema per test), including many contenders doing
// read-modify-write under the lease.
#include <gtest/gtest.h>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../common/async_test_util.hpp"
#include "../../common/postgres_env.hpp"
#include "common/async/clock.hpp"
#include "common/async/run_blocking.hpp"
#include "common/sql/pool.hpp"
#include "stores/lock/distributed_lock.hpp"
#include "stores/lock/in_memory_distributed_lock.hpp"
#include "stores/lock/sqlx_distributed_lock.hpp"

namespace quorvel::stores {
namespace {

namespace sql = common::sql;
using namespace std::chrono_literals;
using common::async::ManualClock;
using common::async::run_blocking;
using common::async::SteadyTime;
using common::async::testing::drain;
using common::async::testing::start;
using Kind = DistributedLockError::Kind;

// The outcome of try_acquire; an error fails the test and counts as none.
std::optional<Lease> lease_or_none(Result<std::optional<Lease>, DistributedLockError> r) {
  // Separates "held by someone else", a successful result with no lease, from a real error. Both
  // return nullopt, but the error also marks the test as failed, so an EXPECT_FALSE on the result
  // cannot hide it.
  if (!r) {
    ADD_FAILURE() << r.error().to_string();
    return std::nullopt;
  }
  return std::move(r).value();
}

// ---------------------------------------------------------------- in memory

class InMemoryLockTest : public ::testing::Test {
 protected:
  // Drives one lock coroutine to its end on the calling thread, so the tests read as plain
  // sequential code.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return run_blocking(io_, std::move(task));
  }
  std::optional<Lease> try_acquire(std::string key, std::chrono::nanoseconds ttl) {
    return lease_or_none(run(lock_.try_acquire(std::move(key), ttl)));
  }

  // Order matters: lock_ is built from clock_ and reads it on each call, so the clock has to be
  // constructed before it and destroyed after it.
  ManualClock clock_;
  boost::asio::io_context io_;
  InMemoryDistributedLock lock_{clock_};
};

// The counter belongs to the lock object and not to the key: "a" draws 1 and "b" draws 2, though
// neither key was held before.
TEST_F(InMemoryLockTest, FencesCountAcquisitionsAcrossKeysAndHoldersAreFreshUuids) {
  auto a = try_acquire("a", 10s);
  auto b = try_acquire("b", 10s);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->fence(), 1u);
  EXPECT_EQ(b->fence(), 2u);
  EXPECT_EQ(a->key(), "a");
  // A UUID in text form has 32 hex digits and 4 hyphens. Index 14 follows 8 digits, a hyphen, 4
  // digits and another hyphen, which is where the version digit stands.
  EXPECT_EQ(a->holder().size(), 36u);
  EXPECT_EQ(a->holder()[14], '4');  // version 4
  EXPECT_NE(a->holder(), b->holder());

  // A second lock object has its own counter.
  InMemoryDistributedLock other(clock_);
  auto c = lease_or_none(run(other.try_acquire("a", 10s)));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->fence(), 1u);
}

// A lease covers the time from its start up to, but not including, expires_at. One nanosecond
// before the 10 s mark the key is refused; at the mark it can be taken.
TEST_F(InMemoryLockTest, HeldUntilTheTtlEndsThenTakenOverAndTheOldLeaseIsStale) {
  auto first = try_acquire("k", 10s);
  ASSERT_TRUE(first);
  clock_.advance(10s - 1ns);
  EXPECT_FALSE(try_acquire("k", 10s)) << "held until expires_at";
  clock_.advance(1ns);
  auto second = try_acquire("k", 10s);
  ASSERT_TRUE(second) << "expired exactly at expires_at";
  EXPECT_GT(second->fence(), first->fence());
  EXPECT_NE(second->holder(), first->holder());

  // Once the key has a new holder, the old lease can neither extend nor release it. The error
  // carries the old lease's fence, 1, not the current one.
  auto extended = run(lock_.extend(*first, 10s));
  ASSERT_FALSE(extended);
  EXPECT_EQ(extended.error().kind(), Kind::LeaseStale);
  EXPECT_EQ(extended.error().to_string(), "lease for key 'k' is stale (fence 1 no longer current)");
  auto released = run(lock_.release(*first));
  ASSERT_FALSE(released);
  EXPECT_EQ(released.error().to_string(), "lease for key 'k' is stale (fence 1 no longer current)");

  // The taker's lease is untouched by those refusals.
  EXPECT_TRUE(run(lock_.release(*second)));
}

// Expiry alone does not end a lease; a takeover does. The lease ran out at 1 s, but nobody took
// the key, so extend at 5 s still succeeds and sets the expiry to 5 + 30 = 35 s. At 34 s the key
// is refused, at 35 s it is free.
TEST_F(InMemoryLockTest, ExtendRevivesAnExpiredLeaseNobodyTookAndKeepsItsValues) {
  auto lease = try_acquire("k", 1s);
  ASSERT_TRUE(lease);
  clock_.advance(5s);
  auto extended = run(lock_.extend(*lease, 30s));
  ASSERT_TRUE(extended) << extended.error().to_string();
  // Equality shows that extend keeps the fence and holder, so a caller may go on using the lease
  // it already has.
  EXPECT_EQ(*extended, *lease);
  clock_.advance(29s);
  EXPECT_FALSE(try_acquire("k", 1s)) << "extend counts the new ttl from now";
  clock_.advance(1s);
  EXPECT_TRUE(try_acquire("k", 1s));
}

TEST_F(InMemoryLockTest, ReleaseFreesTheKeyOnceOnly) {
  auto lease = try_acquire("k", 1h);
  ASSERT_TRUE(lease);
  ASSERT_TRUE(run(lock_.release(*lease)));
  // After a release there is no entry to match, which is reported as stale, just like a takeover.
  auto again = run(lock_.release(*lease));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), Kind::LeaseStale);
  auto next = try_acquire("k", 1h);
  ASSERT_TRUE(next) << "released key is free at once";
  // The counter does not start again when a key is released, so a later holder has a higher fence
  // than an earlier one.
  EXPECT_EQ(next->fence(), 2u);
  EXPECT_TRUE(run(lock_.ensure_schema()));
}

TEST_F(InMemoryLockTest, HugeTtlsSaturateInsteadOfWrapping) {
  // Moves the clock one year off zero. Only then does now plus the largest ttl exceed the
  // nanosecond range of about 292 years, which is the sum that must saturate.
  clock_.set_steady(SteadyTime(std::chrono::hours(24 * 365)));
  auto lease = try_acquire("k", std::chrono::nanoseconds::max());
  ASSERT_TRUE(lease);
  // One year plus 200 stays within the 292 years, so the clock itself does not overflow.
  clock_.advance(std::chrono::hours(24 * 365 * 200));
  EXPECT_FALSE(try_acquire("k", 1s)) << "a wrapped expiry would lie in the past";
  EXPECT_TRUE(run(lock_.extend(*lease, std::chrono::nanoseconds::max())));
  // A negative ttl counts as zero: expired at once.
  auto shortlived = try_acquire("n", -5s);
  ASSERT_TRUE(shortlived);
  // Succeeds without moving the clock: a zero ttl puts expires_at at now, and a lease is already
  // expired at that instant.
  EXPECT_TRUE(try_acquire("n", 1s));
}

// ------------------------------------------------------------ acquire pacing

// A lock whose key is always held; it records when each attempt was made.
class AlwaysHeldLock final : public DistributedLock {
 public:
  // The clock goes to the base class, whose acquire() sleeps on it; the tests then control the
  // polling by advancing it.
  explicit AlwaysHeldLock(common::async::Clock& clock) : DistributedLock(clock) {}
  Task<std::optional<Lease>> try_acquire(std::string, std::chrono::nanoseconds) override {
    attempts.push_back(clock().steady_now());
    // An empty optional means "held, try again". An error result would be a different outcome from
    // a busy key.
    co_return std::optional<Lease>();
  }
  // The remaining overrides only make the class concrete; acquire() is tested here without a lease
  // ever being granted.
  Task<Lease> extend(Lease lease, std::chrono::nanoseconds) override { co_return std::move(lease); }
  Task<void> release(Lease) override { co_return Result<void, DistributedLockError>{}; }
  Task<void> ensure_schema() override { co_return Result<void, DistributedLockError>{}; }

  std::vector<SteadyTime> attempts;
};

// Builds the expected times. A fresh ManualClock starts its steady time at zero, so at(50ms) is 50
// ms into the test.
SteadyTime at(std::chrono::nanoseconds since_start) { return SteadyTime(since_start); }

// With a wait of 120 ms the attempts fall at 0, 50 and 100 ms. Only 20 ms are left then, so the
// last sleep is cut short and a final attempt is made at 120 ms before the timeout is reported.
TEST(LockAcquire, PollsEvery50msAndShortensTheLastSleepToTheDeadline) {
  ManualClock clock;
  boost::asio::io_context io;
  AlwaysHeldLock lock(clock);
  // Launches acquire without waiting for it; out stays empty until the coroutine has finished.
  auto out = start(io, lock.acquire("k", 1s, 120ms));
  drain(io);
  ASSERT_EQ(lock.attempts.size(), 1u) << "the first attempt is made at once";
  EXPECT_EQ(clock.sleepers(), 1u) << "waiting sleeps on the clock, it does not spin";

  // Each step is drained before the next. An attempt records the clock when it runs, so advancing
  // twice before draining would lose the 50 ms reading.
  clock.advance(50ms);
  drain(io);
  clock.advance(50ms);
  drain(io);
  ASSERT_EQ(lock.attempts.size(), 3u);
  // At 119 ms the shortened sleep is still one millisecond from its end, so there is neither a new
  // attempt nor a result.
  clock.advance(19ms);
  drain(io);
  EXPECT_EQ(lock.attempts.size(), 3u);
  EXPECT_FALSE(out->has_value());
  clock.advance(1ms);
  drain(io);

  ASSERT_TRUE(out->has_value());
  // The first star reaches the optional filled at completion, the second the Result inside it.
  ASSERT_FALSE(**out);
  EXPECT_EQ((**out).error().kind(), Kind::AcquireTimeout);
  EXPECT_EQ((**out).error().to_string(), "lock acquire timed out for key 'k' after 120ms");
  EXPECT_EQ(lock.attempts, (std::vector<SteadyTime>{at(0ms), at(50ms), at(100ms), at(120ms)}));
  EXPECT_EQ(clock.sleepers(), 0u);
}

// Nobody advances the clock here, so a sleep inside acquire would never end. That run_blocking
// returns shows that a zero wait does not sleep after its one attempt.
TEST(LockAcquire, ZeroWaitMakesExactlyOneAttempt) {
  ManualClock clock;
  boost::asio::io_context io;
  AlwaysHeldLock lock(clock);
  auto failed = run_blocking(io, lock.acquire("k", 1s, 0ns));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "lock acquire timed out for key 'k' after 0ns");
  EXPECT_EQ(lock.attempts.size(), 1u);
  // A negative wait is a zero wait.
  auto negative = run_blocking(io, lock.acquire("k", 1s, -3s));
  ASSERT_FALSE(negative);
  // The message shows 0ns and not -3s, so the wait is clamped before it is used for the text as
  // well as for the deadline.
  EXPECT_EQ(negative.error().to_string(), "lock acquire timed out for key 'k' after 0ns");
  EXPECT_EQ(lock.attempts.size(), 2u);
}

TEST(LockAcquire, CancelledWaitEndsWithoutAnotherAttempt) {
  ManualClock clock;
  boost::asio::io_context io;
  AlwaysHeldLock lock(clock);
  boost::asio::cancellation_signal cancel;
  auto out = start(io, lock.acquire("k", 1s, std::chrono::nanoseconds::max()), cancel.slot());
  drain(io);
  // The coroutine has to be asleep before the signal is sent, as this test is about interrupting
  // the wait between two polls.
  ASSERT_EQ(clock.sleepers(), 1u);
  cancel.emit(boost::asio::cancellation_type::terminal);
  drain(io);
  ASSERT_TRUE(out->has_value());
  ASSERT_FALSE(**out);
  // Cancellation has no kind of its own: callers see AcquireTimeout, even though the wait had
  // practically no limit.
  EXPECT_EQ((**out).error().kind(), Kind::AcquireTimeout);
  EXPECT_EQ(lock.attempts.size(), 1u);
}

// Release does not wake waiters. The polls at 0 and 50 ms are refused, the key is released at 50
// ms, and the waiter gets it at 100 ms.
TEST(LockAcquire, WaiterGetsTheKeyAtTheFirstPollAfterRelease) {
  ManualClock clock;
  boost::asio::io_context io;
  InMemoryDistributedLock lock(clock);
  auto held = lease_or_none(run_blocking(io, lock.try_acquire("k", 1h)));
  ASSERT_TRUE(held);
  auto out = start(io, lock.acquire("k", 1h, 10s));
  drain(io);
  clock.advance(50ms);
  drain(io);
  EXPECT_FALSE(out->has_value());
  ASSERT_TRUE(run_blocking(io, lock.release(*held)));
  EXPECT_FALSE(out->has_value()) << "the waiter is asleep until its next poll";
  clock.advance(50ms);
  drain(io);
  ASSERT_TRUE(out->has_value());
  ASSERT_TRUE(**out);
  // The holder drew fence 1 and the waiter gets 2, so the refused polls in between used up no
  // fence in this lock.
  EXPECT_EQ((**out)->fence(), 2u);
}

// ------------------------------------------------------------- conversions

TEST(LockDurations, FloatSecondsConvertRefuseOrSaturate) {
  // Each row gives either the expected duration or, with want empty, the exact text of the
  // refusal.
  struct Case {
    double secs;
    std::optional<std::chrono::nanoseconds> want;  // nothing: refused
    const char* error = "";
  };
  // 2^64 is the first value refused as too big. The double just below it is 2^64 - 2048, so it
  // still counts as a number of seconds and saturates. 1e10 s is 1e19 ns, also above the limit of
  // about 9.22e18 ns. Negative zero is not treated as negative.
  const double two_to_64 = std::ldexp(1.0, 64);
  const Case cases[] = {
      {0.0, 0ns},
      {-0.0, 0ns},
      {1.5, 1500ms},
      {0.12, 120ms},
      {1e-9, 1ns},
      {-1.0, std::nullopt, "cannot convert float seconds to duration: value is negative"},
      {-std::numeric_limits<double>::infinity(), std::nullopt,
       "cannot convert float seconds to duration: value is negative"},
      {std::nan(""), std::nullopt, "cannot convert float seconds to duration: value is either too big or NaN"},
      {std::numeric_limits<double>::infinity(), std::nullopt,
       "cannot convert float seconds to duration: value is either too big or NaN"},
      {two_to_64, std::nullopt, "cannot convert float seconds to duration: value is either too big or NaN"},
      {1e300, std::nullopt, "cannot convert float seconds to duration: value is either too big or NaN"},
      // Below 2^64 seconds but past the nanosecond range: saturated.
      {std::nextafter(two_to_64, 0.0), std::chrono::nanoseconds::max()},
      {1e10, std::chrono::nanoseconds::max()},
  };
  for (const Case& c : cases) {
    auto got = lock_duration_from_secs(c.secs);
    // ASSERT comes before each dereference, because a Result holds either a value or an error and
    // reading the wrong one would be invalid.
    if (c.want) {
      ASSERT_TRUE(got) << c.secs << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.secs;
    } else {
      ASSERT_FALSE(got) << c.secs;
      EXPECT_EQ(got.error(), c.error) << c.secs;
    }
  }
}

// The fraction of a millisecond is cut off, not rounded: 999,999 ns becomes 0, and 30 s plus
// 999,999 ns becomes 30,000. Negative ttls become 0, and the longest duration becomes
// 9,223,372,036,854.
TEST(LockDurations, TtlTravelsAsWholeMilliseconds) {
  struct Case {
    std::chrono::nanoseconds ttl;
    std::int64_t millis;
  };
  const Case cases[] = {
      {0ns, 0},
      {999'999ns, 0},
      {1ms, 1},
      {1500ms, 1500},
      {30s + 999'999ns, 30'000},
      {-5s, 0},
      {std::chrono::nanoseconds::max(), std::chrono::nanoseconds::max().count() / 1'000'000},
  };
  for (const Case& c : cases) EXPECT_EQ(SqlxDistributedLock::ttl_millis(c.ttl), c.millis) << c.ttl.count();
}

// ------------------------------------------------------------------- SQLite

TEST(SqlxLockOnSqlite, EnsureSchemaRefusesTheBackendAndCreatesNothing) {
  auto pool = sql::Pool::open("sqlite::memory:");
  ASSERT_TRUE(pool) << pool.error().message;
  boost::asio::io_context io;
  SqlxDistributedLock lock(*pool);
  // Two rounds, because the refusal has to repeat and must not leave a state in which a later call
  // seems to succeed.
  for (int round = 0; round < 2; ++round) {
    auto made = run_blocking(io, lock.ensure_schema());
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), Kind::BackendUnsupported);
    EXPECT_EQ(made.error().to_string(),
              "distributed-lock backend unsupported: SqlxDistributedLock supports PostgreSQL only in v1");
  }
  auto lease = (*pool)->acquire();
  ASSERT_TRUE(lease);
  // sqlite_master lists the tables and indexes of the database, so a count of zero means the
  // refusal came before anything was created.
  auto stmt = (*lease)->prepare("SELECT COUNT(*) FROM sqlite_master");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->row().int64(0), 0);
}

// --------------------------------------------------------------- PostgreSQL

class SqlxLockTest : public ::testing::Test {
 protected:
  // Gives each test a schema of its own with the lock table in place. A fatal failure here keeps
  // the test body from running, so the bodies may use lock_ without checking it.
  void SetUp() override {
    QV_REQUIRE_POSTGRES(base);
    url_ = testing::fresh_schema_url(base);
    auto pool = sql::Pool::open(url_);
    ASSERT_TRUE(pool) << pool.error().message;
    pool_ = std::move(pool).value();
    lock_ = std::make_unique<SqlxDistributedLock>(pool_);
    auto made = run(lock_->ensure_schema());
    ASSERT_TRUE(made) << made.error().to_string();
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return run_blocking(io_, std::move(task));
  }
  std::optional<Lease> try_acquire(std::string key, std::chrono::nanoseconds ttl) {
    return lease_or_none(run(lock_->try_acquire(std::move(key), ttl)));
  }
  // Goes around the lock to change rows directly, which lets tests set up states that would
  // otherwise take real waiting.
  void exec(const std::string& text) {
    auto lease = pool_->acquire();
    ASSERT_TRUE(lease);
    auto done = (*lease)->exec(text);
    ASSERT_TRUE(done) << done.error().message;
  }
  // Reads one number from the first row. Queries cast to float8 so that counts and intervals share
  // this helper; small counts are exact in a double. It uses EXPECT because ASSERT cannot be used
  // in a function that returns a value.
  double query_double(const std::string& text) {
    auto lease = pool_->acquire();
    EXPECT_TRUE(lease);
    auto stmt = (*lease)->prepare(text);
    EXPECT_TRUE(stmt) << stmt.error().message;
    auto row = stmt->step();
    EXPECT_TRUE(row && *row);
    return stmt->row().float64(0);
  }
  // Moves a key's expiry into the past, as if its ttl had run out.
  void expire(const std::string& key) {
    // Sets the expiry by the server's now(), because the ttl is counted on the database's clock
    // and no ManualClock can move that. The key is pasted into the SQL text, so it must not
    // contain a quote.
    exec("UPDATE _quorvel_locks SET expires_at = now() - INTERVAL '1 second' WHERE lock_key = '" + key + "'");
  }

  // Kept so that a test can open more pools on the same schema.
  std::string url_;
  boost::asio::io_context io_;
  std::shared_ptr<sql::Pool> pool_;
  std::unique_ptr<SqlxDistributedLock> lock_;
};

TEST_F(SqlxLockTest, EnsureSchemaRepeatsAndCreatesTheTableWithTheDatabaseClock) {
  // SetUp has already run it once, so this call finds the table and index in place and still has
  // to succeed.
  ASSERT_TRUE(run(lock_->ensure_schema()));
  // The current_schema() filter is needed because other tests' schemas in the same database may
  // hold a table of the same name.
  EXPECT_EQ(query_double("SELECT COUNT(*)::float8 FROM information_schema.columns WHERE table_name = '_quorvel_locks' "
                         "AND table_schema = current_schema()"),
            4.0);
  EXPECT_EQ(query_double("SELECT COUNT(*)::float8 FROM information_schema.columns WHERE table_name = '_quorvel_locks' "
                         "AND column_name = 'expires_at' AND data_type = 'timestamp with time zone' "
                         "AND table_schema = current_schema()"),
            1.0);
  EXPECT_EQ(query_double("SELECT COUNT(*)::float8 FROM pg_indexes WHERE indexname = 'idx_quorvel_locks_expires_at' "
                         "AND schemaname = current_schema()"),
            1.0);
}

TEST_F(SqlxLockTest, ConcurrentEnsureSchemaRunsAllSucceed) {
  // A fresh schema, so every run races to create the same objects.
  QV_REQUIRE_POSTGRES(base);
  const std::string url = testing::fresh_schema_url(base);
  constexpr int kRuns = 8;
  std::vector<std::thread> threads;
  // Sized in advance, and each thread writes only its own element, so no mutex is needed. The main
  // thread reads them after the joins.
  std::vector<std::string> failures(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    // The index is captured by value, since the loop variable changes while the threads run.
    threads.emplace_back([&, i] {
      // A pool for each thread means separate connections, so the runs really meet in the server.
      // There, CREATE with IF NOT EXISTS can still fail when two sessions create the same name at
      // once.
      auto pool = sql::Pool::open(url);
      if (!pool) {
        failures[i] = pool.error().message;
        return;
      }
      boost::asio::io_context io;
      SqlxDistributedLock lock(*pool);
      auto made = run_blocking(io, lock.ensure_schema());
      if (!made) failures[i] = made.error().to_string();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
}

// Fences come from a database sequence, so gaps are normal and only their order counts. If the
// first lease draws 1, the refused attempt uses 2 and "b" gets 3; the takeover then draws 4 for
// its insert and 5 for the update that wins, which is 3 + 2.
TEST_F(SqlxLockTest, EveryAttemptDrawsAFenceAndATakeoverDrawsTwo) {
  auto first = try_acquire("a", 60s);
  ASSERT_TRUE(first);
  EXPECT_FALSE(try_acquire("a", 60s)) << "held";
  auto other = try_acquire("b", 60s);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->fence(), first->fence() + 2) << "the refused attempt consumed one value";

  expire("a");
  auto taken = try_acquire("a", 60s);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->fence(), other->fence() + 2) << "insert and update each drew one";
  EXPECT_NE(taken->holder(), first->holder());

  auto extended = run(lock_->extend(*first, 60s));
  ASSERT_FALSE(extended);
  EXPECT_EQ(extended.error().to_string(),
            "lease for key 'a' is stale (fence " + std::to_string(first->fence()) + " no longer current)");
  auto released = run(lock_->release(*first));
  ASSERT_FALSE(released);
  EXPECT_EQ(released.error().kind(), Kind::LeaseStale);
}

TEST_F(SqlxLockTest, ExtendUsesTheTtlFromTheDatabaseNowAndRevivesAnUntakenLease) {
  auto lease = try_acquire("k", 1500ms);
  ASSERT_TRUE(lease);
  // No WHERE is needed, as the table holds only this row. The upper bound is the ttl itself,
  // because time passes between the acquire and this query; the lower one leaves half a second for
  // a slow server.
  const double left = query_double("SELECT EXTRACT(EPOCH FROM expires_at - now())::float8 FROM _quorvel_locks");
  EXPECT_GT(left, 1.0);
  EXPECT_LE(left, 1.5);

  // The row is expired but still carries this lease's values, so extend matches it and counts the
  // 90 s from now, not from the old expiry.
  expire("k");
  auto extended = run(lock_->extend(*lease, 90s));
  ASSERT_TRUE(extended) << extended.error().to_string();
  EXPECT_EQ(*extended, *lease);
  const double renewed = query_double("SELECT EXTRACT(EPOCH FROM expires_at - now())::float8 FROM _quorvel_locks");
  EXPECT_GT(renewed, 80.0);
  EXPECT_LE(renewed, 90.0);
  EXPECT_FALSE(try_acquire("k", 1s)) << "held again after extend";

  ASSERT_TRUE(run(lock_->release(*lease)));
  auto twice = run(lock_->release(*lease));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind(), Kind::LeaseStale);
  EXPECT_TRUE(try_acquire("k", 1s)) << "free after release";
}

// The largest duration is about 9.22e9 seconds, or 292 years, which a PostgreSQL timestamp can
// hold. Finding more than 9.0e9 seconds left shows that the value was neither wrapped nor cut on
// its way there.
TEST_F(SqlxLockTest, HugeTtlIsStoredWithoutOverflow) {
  auto lease = try_acquire("k", std::chrono::nanoseconds::max());
  ASSERT_TRUE(lease);
  EXPECT_GT(query_double("SELECT EXTRACT(EPOCH FROM expires_at - now())::float8 FROM _quorvel_locks"), 9.0e9);
  EXPECT_TRUE(run(lock_->extend(*lease, std::chrono::nanoseconds::max())));
}

TEST_F(SqlxLockTest, WithoutTheSchemaOperationsFailWithARedactedSqlError) {
  QV_REQUIRE_POSTGRES(base);
  auto pool = sql::Pool::open(testing::fresh_schema_url(base));
  ASSERT_TRUE(pool);
  // ensure_schema is left out on purpose, so the first statement meets a missing table.
  SqlxDistributedLock bare(*pool);
  auto tried = run(bare.try_acquire("k", 1s));
  ASSERT_FALSE(tried);
  EXPECT_EQ(tried.error().kind(), Kind::Database);
  const std::string text = tried.error().to_string();
  EXPECT_TRUE(text.starts_with("sql error: ")) << text;
  // The name of the missing table survives redaction, so the message still tells an operator what
  // to create.
  EXPECT_NE(text.find("_quorvel_locks"), std::string::npos) << text;
  // Cuts the password out of the url: it lies between the '@' and the last ':' before it. For
  // "u:pw@h", at is 4 and colon is 1, so substr(2, 2) gives "pw".
  const auto at = base.find('@');
  const auto colon = base.rfind(':', at);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(text.find(base.substr(colon + 1, at - colon - 1)), std::string::npos) << "no password";
}

// Contenders spread over several pools (as if several processes) each add
// one to a counter row by reading it, then writing it back, under the lease.
// The row also keeps the last fence seen and refuses a write with a smaller
// one, as a fenced resource would.
TEST_F(SqlxLockTest, ManyContendersLoseNoIncrementAndFencesOnlyRise) {
  exec("CREATE TABLE counter (id INTEGER PRIMARY KEY, value BIGINT NOT NULL, last_fence BIGINT NOT NULL)");
  // last_fence starts at 0 and a write needs a larger fence, so the very first lease can already
  // write.
  exec("INSERT INTO counter VALUES (1, 0, 0)");
  // 32 contenders with 4 rounds each make 128 increments. Each pool and its lock serve 8
  // contenders, picked by index % kPools.
  constexpr int kPools = 4;
  constexpr int kContenders = 32;
  constexpr int kRounds = 4;

  std::vector<std::shared_ptr<sql::Pool>> pools;
  std::vector<std::unique_ptr<SqlxDistributedLock>> locks;
  for (int i = 0; i < kPools; ++i) {
    auto pool = sql::Pool::open(url_);
    ASSERT_TRUE(pool) << pool.error().message;
    pools.push_back(*pool);
    locks.push_back(std::make_unique<SqlxDistributedLock>(*pool));
  }

  // Guards both fences and failures, which contenders touch from several threads.
  std::mutex mu;
  std::vector<std::uint64_t> fences;  // in critical-section order
  std::vector<std::string> failures;
  std::atomic<int> inside{0};
  std::atomic<int> max_inside{0};
  // Problems are collected and checked at the end, because ASSERT expands to a plain return, which
  // a coroutine may not contain.
  auto fail = [&](std::string what) {
    std::lock_guard g(mu);
    failures.push_back(std::move(what));
  };

  // The captures live in the lambda object, not in the coroutine frame, so contender has to
  // outlive every coroutine started from it. It does, as the threads are joined in this scope. The
  // index is a parameter and is copied into the frame.
  auto contender = [&](int index) -> boost::asio::awaitable<void> {
    SqlxDistributedLock& lock = *locks[index % kPools];
    sql::Pool& pool = *pools[index % kPools];
    for (int round = 0; round < kRounds; ++round) {
      // The ttl has to outlast one read and write, or another contender could take over in the
      // middle. The longer wait lets a contender queue behind all the others.
      auto lease = co_await lock.acquire("counter", 60s, 120s);
      if (!lease) {
        fail(lease.error().to_string());
        co_return;
      }
      const int now_inside = ++inside;
      int seen = max_inside.load();
      // Raises max_inside to now_inside unless it is already as high. A failed exchange loads the
      // current value into seen, so the condition is tested afresh each time.
      while (now_inside > seen && !max_inside.compare_exchange_weak(seen, now_inside)) {
      }
      {
        std::lock_guard g(mu);
        fences.push_back(lease->fence());
      }
      // Read and write are separate statements with no transaction around them, so without the
      // lease two contenders could read the same value and one increment would be lost.
      auto value = co_await pool.run([](sql::Connection& c) -> Result<std::int64_t, sql::SqlError> {
        QV_TRY_ASSIGN(auto stmt, c.prepare("SELECT value FROM counter WHERE id = 1"));
        QV_TRY_ASSIGN(bool row, stmt.step());
        if (!row) return Err(sql::SqlError(0, "no counter row"));
        return stmt.row().int64(0);
      });
      if (!value) {
        fail(value.error().message);
        co_return;
      }
      const auto fence = static_cast<std::int64_t>(lease->fence());
      auto written = co_await pool.run([&](sql::Connection& c) -> Result<std::uint64_t, sql::SqlError> {
        // The fence is compared and stored in one statement, so no other write can slip in
        // between. $2 appears twice but is bound once.
        QV_TRY_ASSIGN(auto stmt,
                      c.prepare("UPDATE counter SET value = $1, last_fence = $2 WHERE id = 1 AND last_fence < $2"));
        QV_TRY(stmt.bind_int64(1, *value + 1));
        QV_TRY(stmt.bind_int64(2, fence));
        return stmt.run();
      });
      // One changed row means the write was accepted. Zero means the row had already seen this
      // fence or a newer one.
      if (!written || *written != 1) fail("fenced write refused for fence " + std::to_string(fence));
      // Counted down before the release: afterwards the next holder could enter first and make
      // max_inside read 2.
      --inside;
      auto released = co_await lock.release(std::move(*lease));
      if (!released) fail(released.error().to_string());
    }
  };

  boost::asio::io_context io;
  // All coroutines are queued before a thread calls run(), which would return at once if it found
  // no work.
  for (int i = 0; i < kContenders; ++i) boost::asio::co_spawn(io, contender(i), boost::asio::detached);
  std::vector<std::thread> threads;
  // Four threads share the io_context, so a contender may resume on a different thread after each
  // co_await.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&io] { io.run(); });
  // After the joins nothing else runs, so the results below can be read without the mutex.
  for (auto& t : threads) t.join();

  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(max_inside.load(), 1) << "two contenders held the lease at once";
  ASSERT_EQ(fences.size(), static_cast<std::size_t>(kContenders * kRounds));
  // Strictly rising fences in critical-section order are what lets a resource refuse a late
  // holder.
  for (std::size_t i = 1; i < fences.size(); ++i) EXPECT_LT(fences[i - 1], fences[i]) << "at " << i;
  // The counter reaches 128 only if no increment was lost.
  EXPECT_EQ(query_double("SELECT value::float8 FROM counter WHERE id = 1"), double(kContenders * kRounds));
}

}  // namespace
}  // namespace quorvel::stores
