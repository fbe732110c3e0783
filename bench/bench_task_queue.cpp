// Claim-and-complete throughput of the SQL task queue on PostgreSQL (the
// server in QUORVEL_TEST_POSTGRES_URL, with its own commit settings): a
// TaskWorker whose claim loops share one pool drains pre-submitted tasks
// with a handler that does nothing. Reported per number of loops (1, 8, 16,
// 32) as items_per_second, i.e. tasks claimed and completed per second.
//
// Each run fills a fresh schema with QUORVEL_BENCH_TASKS tasks (default
// 5000) through SqlxTaskQueue::submit, analyzes the table, opens the
// workers' connections, and only then starts the clock; it stops when the
// last task is completed. Every task must end completed exactly once, or the
// run reports an error instead of a figure. bench_task_queue_peers.py runs
// this next to the same workload on plain psycopg and on Celery.
//
// The worker's io_context is run by QUORVEL_BENCH_IO_THREADS threads
// (default: one per four claim loops, at most four): each loop waits for
// its statements on that io_context, so the threads share the sending and
// reading that the peer spreads over its processes.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/async/cancellation_token.hpp"
#include "common/async/run_blocking.hpp"
#include "common/sql/connection.hpp"
#include "common/sql/pool.hpp"
#include "common/uuid.hpp"
#include "stores/task_queue/sql_task_queue.hpp"
#include "stores/task_queue/task_worker.hpp"

namespace {

namespace asio = boost::asio;
namespace sql = quorvel::common::sql;
using namespace quorvel;

constexpr std::int64_t kDefaultTasks = 5000;
// Submissions in flight while filling; the fill is not timed.
constexpr std::int64_t kFillers = 32;

std::uint32_t io_threads(std::uint32_t workers) {
  if (const char* env = std::getenv("QUORVEL_BENCH_IO_THREADS"); env != nullptr && std::atoi(env) > 0) {
    return static_cast<std::uint32_t>(std::atoi(env));
  }
  return std::clamp<std::uint32_t>((workers + 3) / 4, 1, 4);
}

std::int64_t task_count() {
  const char* env = std::getenv("QUORVEL_BENCH_TASKS");
  if (env == nullptr) return kDefaultTasks;
  const long long n = std::atoll(env);
  return n > 0 ? n : kDefaultTasks;
}

// A schema of its own on the server, so every run starts from an empty
// table; dropped on destruction.
class BenchSchema {
 public:
  static std::optional<BenchSchema> create(const std::string& base_url) {
    auto conn = sql::Connection::open(base_url);
    if (!conn) return std::nullopt;
    std::string name = "qv_tqbench_" + common::uuid_v4();
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    name.resize(std::min<std::size_t>(name.size(), 24));
    if (!conn->exec("CREATE SCHEMA " + name) || !conn->exec("SET search_path TO " + name)) return std::nullopt;
    const char sep = base_url.find('?') == std::string::npos ? '?' : '&';
    std::string url = base_url + sep + "options=-csearch_path%3D" + name;
    return BenchSchema(std::move(conn).value(), std::move(name), std::move(url));
  }

  BenchSchema(BenchSchema&& other) noexcept
      : conn_(std::exchange(other.conn_, std::nullopt)), name_(std::move(other.name_)), url_(std::move(other.url_)) {}
  BenchSchema& operator=(BenchSchema&&) = delete;
  ~BenchSchema() {
    if (conn_) (void)conn_->exec("DROP SCHEMA " + name_ + " CASCADE");
  }

  const std::string& url() const noexcept { return url_; }
  // Runs `text` on the schema's own connection, its tables unqualified.
  bool exec(const std::string& text) { return conn_->exec(text).ok(); }
  std::optional<std::int64_t> count(const std::string& query) {
    auto stmt = conn_->prepare(query);
    if (!stmt) return std::nullopt;
    auto has_row = stmt->step();
    if (!has_row || !*has_row) return std::nullopt;
    return stmt->row().int64(0);
  }

 private:
  BenchSchema(sql::Connection conn, std::string name, std::string url)
      : conn_(std::move(conn)), name_(std::move(name)), url_(std::move(url)) {}

  std::optional<sql::Connection> conn_;
  std::string name_;
  std::string url_;
};

core::WorkflowTask make_task(std::int64_t i) {
  char id[32];
  std::snprintf(id, sizeof id, "t%08lld", static_cast<long long>(i));
  core::WorkflowTask task;
  task.task_id = id;
  task.workflow_hash = "hash-1";
  task.inputs = core::ValueMap{{"i", core::Value(i)}, {"payload", core::Value(std::string(64, 'x'))}};
  return task;
}

asio::awaitable<void> fill_stride(stores::SqlxTaskQueue& queue, std::int64_t first, std::int64_t total,
                                  std::atomic<std::int64_t>& failures) {
  for (std::int64_t i = first; i < total; i += kFillers) {
    if (!co_await queue.submit(make_task(i))) failures.fetch_add(1);
  }
}

bool fill(const std::string& url, std::int64_t total) {
  auto pool = sql::Pool::open(url, sql::PoolOptions{.max_connections = 16});
  if (!pool) return false;
  auto queue = std::make_shared<stores::SqlxTaskQueue>(*pool, "bench-submitter");
  asio::io_context io;
  if (!common::async::run_blocking(io, queue->initialize())) return false;
  std::atomic<std::int64_t> failures{0};
  io.restart();  // run_blocking may have left it stopped
  for (std::int64_t s = 0; s < kFillers; ++s) {
    asio::co_spawn(io, fill_stride(*queue, s, total, failures), asio::detached);
  }
  io.run();
  return failures.load() == 0;
}

// Opens `n` connections at once, so no claim loop pays for a connect.
bool warm(sql::Pool& pool, std::uint32_t n) {
  asio::io_context io;
  std::atomic<std::uint32_t> ok{0};
  for (std::uint32_t i = 0; i < n; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto r = co_await pool.run([](sql::Connection& c) -> Result<void, sql::SqlError> {
            return c.exec("SELECT pg_sleep(0.05)");
          });
          if (r) ok.fetch_add(1);
        },
        asio::detached);
  }
  io.run();
  return ok.load() == n && pool.open_connections() >= n;
}

void BM_ClaimComplete(benchmark::State& state) {
  const char* base = std::getenv("QUORVEL_TEST_POSTGRES_URL");
  if (base == nullptr) {
    state.SkipWithError("QUORVEL_TEST_POSTGRES_URL is not set");
    return;
  }
  const auto workers = static_cast<std::uint32_t>(state.range(0));
  const std::int64_t total = task_count();
  std::int64_t drained = 0;

  for (auto _ : state) {
    auto schema = BenchSchema::create(base);
    if (!schema) {
      state.SkipWithError("cannot create a schema");
      return;
    }
    // Analyzed, as autovacuum would have it in a queue that has been running.
    if (!fill(schema->url(), total) || !schema->exec("ANALYZE _quorvel_tasks") ||
        schema->count("SELECT COUNT(*) FROM _quorvel_tasks WHERE status = 'pending'") != total) {
      state.SkipWithError("filling the queue failed");
      return;
    }
    // One connection per claim loop, one more for the worker's heartbeat.
    auto pool = sql::Pool::open(schema->url(), sql::PoolOptions{.max_connections = workers + 1});
    if (!pool || !warm(**pool, workers)) {
      state.SkipWithError("cannot open the workers' connections");
      return;
    }
    auto queue = std::make_shared<stores::SqlxTaskQueue>(*pool, "bench-worker");
    asio::io_context io;
    if (!common::async::run_blocking(io, queue->initialize())) {
      state.SkipWithError("initialize failed");
      return;
    }

    stores::TaskWorkerOptions options;
    options.concurrency = workers;
    stores::TaskWorker worker(
        queue, [](core::WorkflowTask task) -> asio::awaitable<stores::TaskOutcome> {
          benchmark::DoNotOptimize(task.inputs);
          co_return std::string("bench-run");
        },
        options);
    common::async::CancellationToken stop;
    std::optional<Result<void, core::TaskQueueError>> ran;

    io.restart();  // run_blocking may have left it stopped
    const auto started = std::chrono::steady_clock::now();
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { ran = co_await worker.run(stop); }, asio::detached);
    // Watched from a thread of its own, so the watching costs the io thread
    // nothing; a millisecond's resolution against a run of seconds.
    std::chrono::steady_clock::time_point finished;
    std::thread watcher([&] {
      while (worker.completed() + worker.failed() < static_cast<std::uint64_t>(total)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      finished = std::chrono::steady_clock::now();
      stop.cancel();
    });
    std::vector<std::thread> runners;
    for (std::uint32_t i = 1; i < io_threads(workers); ++i) runners.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& t : runners) t.join();
    watcher.join();
    state.SetIterationTime(std::chrono::duration<double>(finished - started).count());

    if (!ran || !*ran || worker.failed() != 0 || worker.completed() != static_cast<std::uint64_t>(total) ||
        schema->count("SELECT COUNT(*) FROM _quorvel_tasks WHERE status = 'completed'") != total) {
      state.SkipWithError("not every task was completed exactly once");
      return;
    }
    drained += total;
  }
  state.SetItemsProcessed(drained);
  state.counters["tasks"] = static_cast<double>(total);
  state.counters["io_threads"] = static_cast<double>(io_threads(workers));
}

BENCHMARK(BM_ClaimComplete)
    ->ArgName("workers")
    ->Arg(1)
    ->Arg(8)
    ->Arg(16)
    ->Arg(32)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
