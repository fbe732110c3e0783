// TaskWorker, TaskHeartbeat and TaskReaper over SqlxTaskQueue: handling and
// retrying tasks, and, on a real PostgreSQL, the reliability of many worker
// processes sharing one queue and of reaping a worker killed mid-task.
#include "stores/task_queue/task_worker.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../common/postgres_env.hpp"
#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/async/on_strand.hpp"
#include "common/async/run_blocking.hpp"
#include "common/sql/pool.hpp"
#include "stores/task_queue/sql_task_queue.hpp"
#include "stores/task_queue/task_heartbeat.hpp"
#include "stores/task_queue/task_reaper.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::stores {
namespace {

namespace asio = boost::asio;
namespace sql = common::sql;
using namespace core;
using common::async::CancellationToken;
using common::async::run_blocking;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Builds a task from its id and a fixed hash; the other fields keep their defaults, so a test that
// needs a retry policy sets it before submitting.
WorkflowTask task(std::string id) {
  WorkflowTask t;
  t.task_id = std::move(id);
  t.workflow_hash = "0123456789abcdef";
  return t;
}

std::string temp_sqlite_url(const char* tag) { return quorvel::testing::temp_sqlite_url(tag); }

// The first column of the first row of `query`, read as an integer.
Result<std::int64_t, sql::SqlError> count(sql::Connection& c, std::string_view query) {
  // A failed prepare, step or reset returns its error to the caller; -1 stands only for a query
  // that gave no row.
  QV_TRY_ASSIGN(auto stmt, c.prepare(query));
  QV_TRY_ASSIGN(bool has_row, stmt.step());
  const std::int64_t n = has_row ? stmt.row().int64(0) : -1;
  // Stepping onto a row leaves the statement open on its result, so it is reset before the
  // connection is used for something else.
  if (has_row) QV_TRY(stmt.reset());
  return n;
}

// Reads on the calling thread without an io_context. A missing lease and a failed query both give
// -1, which no COUNT can equal, so a broken read shows up as a mismatch in the caller's check.
std::int64_t count_now(const std::shared_ptr<sql::Pool>& pool, std::string_view query) {
  auto lease = pool->acquire();
  if (!lease) return -1;
  auto n = count(**lease, query);
  return n ? *n : -1;
}

// Running is the starting value. A caller that finds it afterwards knows the watcher never came to
// a decision, which is as much a failure as TimedOut.
enum class Watch { Running, Reached, TimedOut };

// Cancels `stop` once `query` counts `target` rows, or after `limit`;
// `outcome` tells which.
asio::awaitable<void> stop_when(std::shared_ptr<sql::Pool> pool, std::string query, std::int64_t target,
                                CancellationToken stop, std::chrono::milliseconds limit, Watch* outcome) {
  auto& clock = common::async::system_clock();
  const auto deadline = clock.deadline_after(limit);
  for (;;) {
    // The lambda borrows `query`, which is a by-value parameter and so lives in the coroutine
    // frame across the suspension.
    auto n = co_await pool->run([&](sql::Connection& c) { return count(c, query); });
    // The match is exact, so the query has to settle on the target rather than run past it. A
    // failed count is treated as not there yet and tried again at the next poll.
    if (n && *n == target) {
      *outcome = Watch::Reached;
      break;
    }
    // The deadline is checked after the count, so at least one count is made however short the
    // limit, and a target met on the last poll still counts as Reached.
    if (clock.steady_now() >= deadline) {
      *outcome = Watch::TimedOut;
      break;
    }
    co_await clock.sleep_for(milliseconds(20));
  }
  // Both ways out of the loop cancel the token. The workers sharing it would otherwise keep
  // polling after a timeout, and the caller's run of the io_context would not return.
  stop.cancel();
}

// Runs what was spawned on `io` until it is all done.
void run_all(boost::asio::io_context& io) {
  io.restart();  // run_blocking may have left it stopped
  // Returns only when the context has no work left, so each spawned loop needs a stop that will be
  // cancelled.
  io.run();
}

// Records which worker handled a task, then gives it a run id.
TaskHandler recording_handler(std::shared_ptr<sql::Pool> pool, std::string worker_id) {
  // The pool and the id are captured by value because the handler outlives this call. The task is
  // a parameter of the coroutine, so the references taken below stay valid while the insert is
  // awaited.
  return [pool, worker_id](WorkflowTask t) -> asio::awaitable<TaskOutcome> {
    // The row is written before the outcome is returned, so a task handled twice leaves two rows
    // in qv_done even if the queue accepts only one completion. The reliability tests detect
    // duplicates this way.
    auto done = co_await pool->run([&](sql::Connection& c) -> Result<std::uint64_t, sql::SqlError> {
      QV_TRY_ASSIGN(auto stmt, c.prepare("INSERT INTO qv_done (task_id, worker_id) VALUES ($1, $2)"));
      QV_TRY(stmt.bind_text(1, t.task_id));
      QV_TRY(stmt.bind_text(2, worker_id));
      return stmt.run();
    });
    // A failed insert is reported as a failed task, so a task is not completed without its record.
    if (!done) co_return Err(std::string("recording failed: ") + done.error().message);
    // Task "t7" gets "run-t7", the form that the SQL check on run_id rebuilds from the task id.
    co_return "run-" + t.task_id;
  };
}

// Sets the three timings and limits that the tests vary. The reaper option keeps its default
// unless a test assigns it afterwards.
TaskWorkerOptions worker_options(std::size_t concurrency, milliseconds poll, milliseconds heartbeat) {
  TaskWorkerOptions o;
  o.concurrency = concurrency;
  o.poll_interval = poll;
  o.heartbeat_interval = heartbeat;
  return o;
}

TaskReaperOptions reaper_options(milliseconds interval, std::uint64_t dead_after_secs) {
  TaskReaperOptions o;
  o.interval = interval;
  o.dead_after_secs = dead_after_secs;
  return o;
}

// Returns void because ASSERT_TRUE needs it. A failure leaves only this helper, so the caller goes
// on unless the failure is checked further up.
void exec(sql::Connection& c, std::string_view text) {
  auto done = c.exec(text);
  ASSERT_TRUE(done) << done.error().message << "\n" << text;
}

// ---------------------------------------------------------------------------
// In one process, on SQLite

TEST(TaskWorker, CompletesFailsAndRetriesThroughTheHandler) {
  boost::asio::io_context io;
  auto pool = sql::Pool::open(temp_sqlite_url("worker")).value();
  auto queue = std::make_shared<SqlxTaskQueue>(pool, "w1");
  ASSERT_TRUE(run_blocking(io, queue->initialize()));
  // Each id selects one path through the handler: success at once, one failure then success,
  // failure until the retries run out, and an exception.
  for (const char* id : {"ok", "flaky", "broken", "throws"}) {
    WorkflowTask t = task(id);
    // One retry, with no wait, and only for errors containing "transient". A task therefore gets
    // at most two attempts.
    t.retry_policy = RetryPolicy{1, Backoff::fixed(RetryDuration::zero()), RetryFilter::on_substring("transient")};
    ASSERT_TRUE(run_blocking(io, queue->submit(t)));
  }
  std::atomic<int> flaky_calls{0};
  TaskWorker worker(
      queue,
      [&](WorkflowTask t) -> asio::awaitable<TaskOutcome> {
        // The id is compared first, so only calls for "flaky" move the counter. The first sees 0
        // and fails; the retry sees 1 and falls through to success.
        if (t.task_id == "flaky" && flaky_calls++ == 0) co_return Err(std::string("transient glitch"));
        // Matches the retry filter on both attempts, so it is the retry limit that ends this task,
        // not the filter.
        if (t.task_id == "broken") co_return Err(std::string("transient, but twice"));
        if (t.task_id == "throws") throw std::runtime_error("kaput");
        co_return "run-" + t.task_id + "-" + std::to_string(t.attempt);
      },
      worker_options(2, milliseconds(5), milliseconds(20)));

  CancellationToken stop;
  Watch watch = Watch::Running;
  // The watcher shares the io_context with the worker and holds a copy of the same token. It waits
  // for four tasks in a final state, so a task between its first failure and its retry does not
  // end the run early.
  asio::co_spawn(io, stop_when(pool, "SELECT COUNT(*) FROM _quorvel_tasks WHERE status IN ('completed', 'failed')", 4,
                               stop, seconds(20), &watch),
                 asio::detached);
  // Drives the worker and the watcher together, and returns once the watcher has cancelled the
  // token and the worker has wound down.
  auto ran = run_blocking(io, worker.run(stop));
  ASSERT_TRUE(ran) << ran.error().to_string();
  ASSERT_EQ(watch, Watch::Reached);

  auto status = [&](const char* id) { return run_blocking(io, queue->status(id)).value()->status; };
  // The suffix is the attempt number, which starts at 1. "flaky" succeeds on its second attempt
  // and so ends in -2.
  EXPECT_EQ(status("ok"), TaskStatus::completed("run-ok-1"));
  EXPECT_EQ(status("flaky"), TaskStatus::completed("run-flaky-2"));
  EXPECT_EQ(status("broken"), TaskStatus::failed("transient, but twice"));
  // The exception text is turned into an error that lacks "transient", so the filter refuses a
  // retry and the task fails after one attempt.
  EXPECT_EQ(status("throws"), TaskStatus::failed("task handler raised: kaput"));
  // Completions are counted per task here, but failures per attempt, so the two add up to six for
  // four tasks.
  EXPECT_EQ(worker.completed(), 2u);
  EXPECT_EQ(worker.failed(), 4u);  // flaky once, broken twice, throws once
  EXPECT_EQ(worker.in_flight(), 0);
  // The test does not register w1 itself. The row comes from running the worker and is still there
  // after it has stopped.
  EXPECT_EQ(count_now(pool, "SELECT COUNT(*) FROM _quorvel_workers WHERE worker_id = 'w1'"), 1);
}

TEST(TaskHeartbeat, BeatsOnTheClockWithTheTaskCount) {
  boost::asio::io_context io;
  // The start time reads 08:05:09 UTC. The queue and the heartbeat share this clock, so the stamp
  // written to the table can be checked to the second.
  common::async::ManualClock clock{std::chrono::system_clock::time_point(seconds(1769846709))};
  auto pool = sql::Pool::open(temp_sqlite_url("beat")).value();
  auto queue = std::make_shared<SqlxTaskQueue>(pool, "w1", 1800, clock);
  ASSERT_TRUE(run_blocking(io, queue->initialize()));
  ASSERT_TRUE(run_blocking(io, queue->register_worker()));

  std::int64_t held = 3;
  // The count comes from a callback, so changing `held` between beats shows that it is read at
  // each beat and not once at construction.
  TaskHeartbeat heartbeat(queue, seconds(5), [&] { return held; }, clock);
  CancellationToken stop;
  bool finished = false;
  asio::co_spawn(io, heartbeat.run(stop), [&](std::exception_ptr) { finished = true; });
  // Runs the context until `done` holds (the heartbeat's statement goes to
  // the pool's threads and comes back), or for at most `limit`.
  auto settle = [&](const std::function<bool()>& done, milliseconds limit = seconds(5)) {
    // The limit is measured on the real clock, because the manual clock stands still while the
    // pool's threads work.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
      // A context that ran out of handlers is stopped, and run_for would then return at once
      // without picking up later work.
      if (io.stopped()) io.restart();
      // Short slices let `done` be checked again about every millisecond.
      io.run_for(milliseconds(1));
    }
  };
  // The predicate never holds, so the full 50 ms are spent. That also lets the heartbeat begin its
  // wait before the clock moves; a wait begun after the advance would be due five seconds later.
  settle([] { return false; }, milliseconds(50));  // nothing due: the interval has not passed
  EXPECT_EQ(heartbeat.sent(), 0u);
  clock.advance(seconds(5));
  settle([&] { return heartbeat.sent() == 1; });
  EXPECT_EQ(heartbeat.sent(), 1u);
  EXPECT_EQ(count_now(pool, "SELECT task_count FROM _quorvel_workers"), 3);
  held = 7;
  clock.advance(seconds(5));
  settle([&] { return heartbeat.sent() == 2; });
  EXPECT_EQ(heartbeat.sent(), 2u);
  EXPECT_EQ(count_now(pool, "SELECT task_count FROM _quorvel_workers"), 7);
  auto lease = pool->acquire().value();
  auto stmt = lease->prepare("SELECT last_heartbeat FROM _quorvel_workers").value();
  ASSERT_TRUE(stmt.step().value());
  // Two advances of 5 s from 08:05:09 give 08:05:19, so the second beat rewrote the stamp as well
  // as the count.
  EXPECT_EQ(stmt.row().text(0), "2026-01-31T08:05:19Z");
  (void)stmt.reset();

  // The clock is not advanced again, so only the cancellation can end the pause that the heartbeat
  // is in.
  stop.cancel();
  settle([&] { return finished; });
  EXPECT_TRUE(finished);
  EXPECT_EQ(heartbeat.failed(), 0u);
}

// A clock whose sleeps note whether they run on a strand.
class StrandProbeClock final : public common::async::Clock {
 public:
  // Time comes from the real clock, so the short pauses do elapse by themselves.
  common::async::SteadyTime steady_now() const override { return common::async::system_clock().steady_now(); }
  common::async::SystemTime system_now() const override { return common::async::system_clock().system_now(); }
  asio::awaitable<void> sleep_until(common::async::SteadyTime deadline) override {
    // The executor is that of the awaiting coroutine, so this looks at where the pause runs its
    // sleep, not at where the test spawned it.
    const bool on_strand = common::async::is_strand(co_await asio::this_coro::executor);
    (on_strand ? on_strand_ : off_strand_).fetch_add(1);
    // The count is made before the sleep, which lets the test see that a pause has begun while it
    // is still waiting.
    co_await common::async::system_clock().sleep_until(deadline);
  }
  int on_strand() const { return on_strand_.load(); }
  int off_strand() const { return off_strand_.load(); }

 private:
  // Atomic because sleeps start on any of the four threads running the context.
  std::atomic<int> on_strand_{0};
  std::atomic<int> off_strand_{0};
};

// The heartbeat, the reaper and the claim loops pause through this race; on
// a plain executor of an io_context driven by several threads it still runs
// on a strand, stopped early or not.
TEST(TaskHeartbeat, PausesRaceOnAStrandFromAPlainExecutorOfSeveralThreads) {
  asio::io_context io;
  StrandProbeClock clock;
  constexpr int kPauses = 400;
  std::atomic<int> ended{0};
  // One token per pause, so that each long pause is stopped on its own.
  std::vector<CancellationToken> stops(kPauses);
  for (int i = 0; i < kPauses; ++i) {
    // Even indexes sleep 1 ms and end by the timer; odd ones sleep 60 s and in practice end by
    // their stop. Both are spawned on the bare io_context executor, so a strand can only come from
    // the pause itself.
    asio::co_spawn(io, pause_unless_stopped(clock, milliseconds(i % 2 == 0 ? 1 : 60000), stops[i]),
                   [&ended](std::exception_ptr) { ended.fetch_add(1); });
  }
  std::vector<std::thread> threads;
  // The threads start after the spawning, so run() finds work at once and does not return early.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&io] { io.run(); });
  // The long pauses end by their stop, cancelled from this thread.
  while (clock.on_strand() + clock.off_strand() < kPauses) std::this_thread::sleep_for(milliseconds(1));
  // Reached only after all 400 sleeps were counted, so each stop meets a pause that has entered
  // its sleep. The step of two picks the 200 long ones.
  for (int i = 1; i < kPauses; i += 2) stops[i].cancel();
  // The threads leave run() when no pause is left, so a stop that went unnoticed would hold the
  // join for up to a minute.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ended.load(), kPauses);
  EXPECT_EQ(clock.on_strand(), kPauses);
  EXPECT_EQ(clock.off_strand(), 0);
}

TEST(TaskReaper, TickReturnsTasksOfDeadWorkersAndExpiredReservations) {
  boost::asio::io_context io;
  common::async::ManualClock clock{std::chrono::system_clock::time_point(seconds(1769846709))};
  auto pool = sql::Pool::open(temp_sqlite_url("reap")).value();
  auto dead = std::make_shared<SqlxTaskQueue>(pool, "dead", 1800, clock);
  // Reservations last 30 s here against 1800 s for the other two queues. This worker is not
  // registered, so its task can come back only through the expired reservation.
  auto unregistered = std::make_shared<SqlxTaskQueue>(pool, "unregistered", 30, clock);
  auto alive = std::make_shared<SqlxTaskQueue>(pool, "alive", 1800, clock);
  // All three queues initialize the same database, which works only because initialize accepts
  // tables that already exist.
  for (auto* q : {dead.get(), unregistered.get(), alive.get()}) ASSERT_TRUE(run_blocking(io, q->initialize()));
  ASSERT_TRUE(run_blocking(io, dead->register_worker()));
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(run_blocking(io, dead->submit(task(id))));
  // Two of the three tasks are claimed at the starting time, one by each worker that will be lost.
  ASSERT_TRUE(run_blocking(io, dead->claim("dead")).value());
  ASSERT_TRUE(run_blocking(io, unregistered->claim("unregistered")).value());

  // 61 s is past both the 60 s heartbeat limit and the 30 s reservation but far short of 1800 s.
  // The task held by "dead" is therefore returned because of its stale heartbeat alone.
  clock.advance(seconds(61));
  // Registered after the advance, so its heartbeat is fresh and its claim has to survive the
  // reaping.
  ASSERT_TRUE(run_blocking(io, alive->register_worker()));
  // Takes the last pending task, so the pending count after the tick consists of the returned
  // tasks only.
  ASSERT_TRUE(run_blocking(io, alive->claim("alive")).value());
  TaskReaper reaper(alive, reaper_options(seconds(1), 60), clock);
  auto round = run_blocking(io, reaper.tick());
  ASSERT_TRUE(round) << round.error().to_string();
  EXPECT_EQ(*round, 2u);  // one of the dead worker, one past its 30 s reservation
  EXPECT_EQ(reaper.reclaimed(), 2u);
  EXPECT_EQ(run_blocking(io, alive->pending_count()).value(), 2u);
  // The returned tasks no longer have a holder, so a second round must not count them again.
  EXPECT_EQ(run_blocking(io, reaper.tick()).value(), 0u);
}

// ---------------------------------------------------------------------------
// Reliability on PostgreSQL

// A child process: `workers` TaskWorkers, each with its own worker id, until
// every task is completed. The exit code says how it went.
int worker_process(const std::string& url, int index, int workers, std::chrono::milliseconds limit) {
  // Failures leave as distinct codes, since the parent sees nothing else: 10 pool, 11 tables, 12
  // queue not emptied in time, 13 a worker's run failed, 14 an exception.
  try {
    boost::asio::io_context io;
    sql::PoolOptions options;
    // One connection per worker and two to spare, 10 for eight workers, because the watcher and
    // the handlers draw on the same pool.
    options.max_connections = static_cast<std::uint32_t>(workers) + 2;
    auto pool = sql::Pool::open(url, options);
    if (!pool) return 10;
    std::vector<std::unique_ptr<TaskWorker>> running;
    for (int w = 0; w < workers; ++w) {
      // Ids look like "p2-w5". The part before the dash names the process, and the parent splits
      // on it to count the processes that took part.
      const std::string id = "p" + std::to_string(index) + "-w" + std::to_string(w);
      auto queue = std::make_shared<SqlxTaskQueue>(*pool, id);
      if (!run_blocking(io, queue->initialize())) return 11;
      running.push_back(std::make_unique<TaskWorker>(
          queue, recording_handler(*pool, id),
          worker_options(1, milliseconds(10), milliseconds(500))));
    }
    CancellationToken stop;
    Watch watch = Watch::Running;
    std::atomic<int> failed_runs{0};
    for (auto& w : running) {
      asio::co_spawn(io, w->run(stop), [&](std::exception_ptr e, Result<void, TaskQueueError> r) {
        // The exception is tested first, so the result is looked at only when the run returned
        // normally.
        if (e || !r) ++failed_runs;
      });
    }
    asio::co_spawn(io,
                   stop_when(*pool, "SELECT COUNT(*) FROM _quorvel_tasks WHERE status <> 'completed'", 0, stop, limit,
                             &watch),
                   asio::detached);
    run_all(io);
    if (watch != Watch::Reached) return 12;
    return failed_runs.load() == 0 ? 0 : 13;
  } catch (...) {
    return 14;
  }
}

// Waits for a child; kills it once `limit` has passed. Gives its exit code,
// or -1 when it did not exit by itself.
int wait_child(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // WNOHANG gives 0 while the child still runs, so the loop can watch its deadline. `status` is
    // read only when the pid itself is returned.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // Blocks until the killed child is collected, so it does not remain as a zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
}

class SqlTaskQueueReliability : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_POSTGRES(base);
    // Each test gets its own schema, which is why the counts below can do without filtering out
    // rows of other tests.
    url_ = testing::fresh_schema_url(base);
  }

  // Creates the tables and submits `n` tasks, then closes the pool, so no
  // thread of ours is running when the test forks.
  void prepare(int n) {
    boost::asio::io_context io;
    sql::PoolOptions options;
    options.max_connections = 8;
    auto pool = sql::Pool::open(url_, options);
    ASSERT_TRUE(pool) << pool.error().message;
    auto queue = std::make_shared<SqlxTaskQueue>(*pool, "submitter");
    ASSERT_TRUE(run_blocking(io, queue->initialize()));
    {
      // The inner scope gives the lease back to the pool before the submissions need its
      // connections.
      auto lease = (*pool)->acquire().value();
      // No unique key on task_id, on purpose for the checks: a second handling has to show as a
      // second row, not as an insert error.
      exec(*lease, "CREATE TABLE qv_done (task_id TEXT NOT NULL, worker_id TEXT NOT NULL)");
    }
    std::atomic<int> submitted{0};
    std::atomic<int> refused{0};
    for (int i = 0; i < n; ++i) {
      // All submissions are spawned before the context runs, so they compete for the pool's eight
      // connections.
      asio::co_spawn(io, queue->submit(task("t" + std::to_string(i))),
                     [&](std::exception_ptr e, Result<void, TaskQueueError> r) { ++(e || !r ? refused : submitted); });
    }
    run_all(io);
    ASSERT_EQ(refused.load(), 0);
    ASSERT_EQ(submitted.load(), n);
  }

  // Opens its own connection for each call and uses no pool, so the parent can query between forks
  // without pool threads. The -1 on failure is also below any target a caller waits for.
  std::int64_t query(std::string_view text) {
    auto c = sql::Connection::open(url_);
    EXPECT_TRUE(c);
    if (!c) return -1;
    auto n = count(*c, text);
    EXPECT_TRUE(n) << n.error().message;
    return n ? *n : -1;
  }

  std::string url_;
};

TEST_F(SqlTaskQueueReliability, FourProcessesOfEightWorkersCompleteEveryTaskOnce) {
  constexpr int kTasks = 5000;
  constexpr int kProcesses = 4;
  constexpr int kWorkers = 8;
  // A fatal failure inside prepare ends only prepare, so it is checked here before forking.
  ASSERT_NO_FATAL_FAILURE(prepare(kTasks));

  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // _exit skips the exit handlers and stream flushing inherited from the parent, and keeps the
    // child from running on into the rest of the test.
    if (pid == 0) _exit(worker_process(url_, p, kWorkers, seconds(90)));
    children.push_back(pid);
  }
  // 120 s is longer than the child's own 90 s limit, so a stuck queue is reported as code 12
  // before the parent has to kill.
  for (pid_t pid : children) EXPECT_EQ(wait_child(pid, seconds(120)), 0) << "worker process " << pid;

  EXPECT_EQ(query("SELECT COUNT(*) FROM _quorvel_tasks WHERE status = 'completed'"), kTasks);
  EXPECT_EQ(query("SELECT COUNT(*) FROM qv_done"), kTasks);
  // The total and the distinct count are needed together: one task handled twice would give 5001
  // rows but still 5000 distinct ids.
  EXPECT_EQ(query("SELECT COUNT(DISTINCT task_id) FROM qv_done"), kTasks);
  // The run id names the task, and the worker that recorded it completed it.
  EXPECT_EQ(query("SELECT COUNT(*) FROM _quorvel_tasks t JOIN qv_done d ON d.task_id = t.task_id "
                  "WHERE t.run_id = 'run-' || t.task_id"),
            kTasks);
  // Only two of the four processes are required, because a process that starts late may find
  // little or nothing left to claim.
  EXPECT_GE(query("SELECT COUNT(DISTINCT split_part(worker_id, '-', 1)) FROM qv_done"), 2);
}

TEST_F(SqlTaskQueueReliability, KilledWorkersTasksAreReapedAndDoneByOthers) {
  constexpr int kTasks = 40;
  constexpr int kHeld = 4;
  ASSERT_NO_FATAL_FAILURE(prepare(kTasks));

  const pid_t doomed = fork();
  ASSERT_GE(doomed, 0);
  if (doomed == 0) {
    // Claims kHeld tasks and sits on them, heartbeating, until killed.
    int code = 0;
    try {
      boost::asio::io_context io;
      auto pool = sql::Pool::open(url_);
      if (!pool) _exit(10);
      auto queue = std::make_shared<SqlxTaskQueue>(*pool, "doomed");
      if (!run_blocking(io, queue->initialize())) _exit(11);
      TaskWorker worker(
          queue,
          [](WorkflowTask) -> asio::awaitable<TaskOutcome> {
            // The handler suspends instead of blocking, so one thread can hold all four tasks and
            // still send heartbeats.
            co_await common::async::system_clock().sleep_for(std::chrono::hours(1));
            co_return Err(std::string("woke up"));
          },
          worker_options(kHeld, milliseconds(10), milliseconds(100)));
      // Nothing cancels this token, so the worker goes on until the signal ends the process.
      CancellationToken never;
      (void)run_blocking(io, worker.run(never));
    } catch (...) {
      code = 14;
    }
    _exit(code);
  }

  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  // A failed query gives -1, which is below kHeld, so the loop simply polls again.
  while (query("SELECT COUNT(*) FROM _quorvel_tasks WHERE worker_id = 'doomed' AND status = 'running'") < kHeld) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(doomed, SIGKILL);
      waitpid(doomed, nullptr, 0);
      FAIL() << "the doomed worker never held its tasks";
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  // SIGKILL cannot be caught, so the worker gets no chance to return its tasks or remove its row.
  ASSERT_EQ(kill(doomed, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(doomed, &status, 0), doomed);
  // Makes sure that the signal ended the child, rather than an earlier exit with one of its own
  // codes.
  ASSERT_TRUE(WIFSIGNALED(status));
  // The four tasks still belong to the dead worker at this point, so what frees them later is the
  // survivors' reaper.
  ASSERT_EQ(query("SELECT COUNT(*) FROM _quorvel_tasks WHERE worker_id = 'doomed'"), kHeld);

  // The survivors: reservations far off, so only the dead-worker reap can
  // free the held tasks, once the killed worker's heartbeat is 2 s stale.
  boost::asio::io_context io;
  sql::PoolOptions options;
  options.max_connections = 8;
  auto pool = sql::Pool::open(url_, options).value();
  std::vector<std::unique_ptr<TaskWorker>> survivors;
  for (int w = 0; w < 3; ++w) {
    const std::string id = "live-" + std::to_string(w);
    auto queue = std::make_shared<SqlxTaskQueue>(pool, id);
    ASSERT_TRUE(run_blocking(io, queue->initialize()));
    // A beat each 200 ms leaves about ten beats within the 2 s limit, so a live worker is not
    // taken for dead.
    TaskWorkerOptions o = worker_options(2, milliseconds(20), milliseconds(200));
    // Only live-0 reaps, so its counter alone has to account for all the returned tasks.
    if (w == 0) o.reaper = reaper_options(milliseconds(200), 2);
    survivors.push_back(std::make_unique<TaskWorker>(queue, recording_handler(pool, id), o));
  }
  CancellationToken stop;
  Watch watch = Watch::Running;
  for (auto& w : survivors) asio::co_spawn(io, w->run(stop), asio::detached);
  asio::co_spawn(io,
                 stop_when(pool, "SELECT COUNT(*) FROM _quorvel_tasks WHERE status = 'completed'", kTasks, stop,
                           seconds(30), &watch),
                 asio::detached);
  run_all(io);
  ASSERT_EQ(watch, Watch::Reached) << "held tasks were never returned";

  // Exactly four: a larger number would mean that a live worker's task was taken away or a held
  // one was returned twice.
  EXPECT_EQ(survivors[0]->reclaimed(), static_cast<std::uint64_t>(kHeld));
  EXPECT_EQ(query("SELECT COUNT(*) FROM qv_done"), kTasks);
  EXPECT_EQ(query("SELECT COUNT(DISTINCT task_id) FROM qv_done"), kTasks);
  EXPECT_EQ(query("SELECT COUNT(*) FROM qv_done WHERE worker_id NOT LIKE 'live-%'"), 0);
  // Reaping also removes the dead worker's row, not just its hold on the tasks.
  EXPECT_EQ(query("SELECT COUNT(*) FROM _quorvel_workers WHERE worker_id = 'doomed'"), 0);
  // The survivors keep their active rows after stopping. The submitter adds none, since it only
  // initialized the tables and submitted tasks.
  EXPECT_EQ(query("SELECT COUNT(*) FROM _quorvel_workers WHERE status = 'active'"), 3);
}

}  // namespace
}  // namespace quorvel::stores
