/*
 * Checks the runtime's counters along three paths: the getters, the Prometheus text and the calls
 * mirrored into an optional recorder. Each test builds its own recorder slot and a RuntimeMetrics
 * on top of it, applies operations and compares the results exactly. A table of operations pairs
 * each recording call with its getter, its metric name and the recorder calls it must cause, and
 * two tests walk that table. The remaining tests pin the rendered text, the duration total with
 * its wraparound, and exact totals under concurrent updates.
 */
#include "core/runtime/runtime_metrics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/metrics/recorder.hpp"

namespace quorvel::core {
namespace {

namespace metrics = common::metrics;

// Keeps every mirrored call in order.
class FakeRecorder : public metrics::MetricsRecorder {
 public:
  // One mirrored call. Only the number of labels is kept, and counter amounts are widened to
  // double so that both kinds share a field. Equality on doubles is exact, which works because the
  // expected values, such as 0.25 and 3.0, have exact binary forms.
  struct Call {
    std::string kind;  // "counter" or "histogram"
    std::string name;
    std::size_t labels;
    double amount;
    bool operator==(const Call&) const = default;
  };

  void increment_counter(std::string_view name, std::span<const metrics::Label> labels,
                         std::uint64_t amount) noexcept override {
    // The concurrency test calls this from eight threads at once, so the list must not be touched
    // without the lock.
    std::lock_guard lock(mu_);
    calls_.push_back({"counter", std::string(name), labels.size(), static_cast<double>(amount)});
  }
  void record_histogram(std::string_view name, std::span<const metrics::Label> labels,
                        double seconds) noexcept override {
    std::lock_guard lock(mu_);
    calls_.push_back({"histogram", std::string(name), labels.size(), seconds});
  }
  // Hands over the calls so far and leaves the list empty, in one step under the lock, so a second
  // take() returns only what came after the first.
  std::vector<Call> take() {
    std::lock_guard lock(mu_);
    return std::exchange(calls_, {});
  }

 private:
  std::mutex mu_;
  std::vector<Call> calls_;
};

// The complete expected rendering, in order: a HELP, a TYPE and a value line for each counter.
// Adjacent literals are joined, so a HELP text split over two source lines is still one output
// line; only "\n" ends a line.
const char* const kFreshText =
    "# HELP quorvel_workflow_started_total Total number of workflow executions started.\n"
    "# TYPE quorvel_workflow_started_total counter\n"
    "quorvel_workflow_started_total 0\n"
    "# HELP quorvel_workflow_completed_total Total number of workflow executions completed successfully.\n"
    "# TYPE quorvel_workflow_completed_total counter\n"
    "quorvel_workflow_completed_total 0\n"
    "# HELP quorvel_workflow_failed_total Total number of workflow executions that failed.\n"
    "# TYPE quorvel_workflow_failed_total counter\n"
    "quorvel_workflow_failed_total 0\n"
    "# HELP quorvel_nodes_executed_total Total number of individual node executions that succeeded.\n"
    "# TYPE quorvel_nodes_executed_total counter\n"
    "quorvel_nodes_executed_total 0\n"
    "# HELP quorvel_nodes_failed_total Total number of individual node executions that failed.\n"
    "# TYPE quorvel_nodes_failed_total counter\n"
    "quorvel_nodes_failed_total 0\n"
    "# HELP quorvel_workflow_execution_duration_seconds_total Cumulative workflow execution time in seconds.\n"
    "# TYPE quorvel_workflow_execution_duration_seconds_total counter\n"
    "quorvel_workflow_execution_duration_seconds_total 0\n"
    "# HELP quorvel_workflow_abandoned_total Workflow runs that ended without a terminal record — a dropped run "
    "future or a node panic. Each one is a durable row stuck at Running.\n"
    "# TYPE quorvel_workflow_abandoned_total counter\n"
    "quorvel_workflow_abandoned_total 0\n"
    "# HELP quorvel_checkpoint_purge_failed_total Cancelled runs whose checkpoint payload could NOT be purged. "
    "Non-zero means a killed run's raw inputs and node outputs are still on disk, and resumable.\n"
    "# TYPE quorvel_checkpoint_purge_failed_total counter\n"
    "quorvel_checkpoint_purge_failed_total 0\n"
    "# HELP quorvel_dlq_push_failed_total Dead-letter pushes that failed. Each one is an unrecoverable run that "
    "never reached the retry surface.\n"
    "# TYPE quorvel_dlq_push_failed_total counter\n"
    "quorvel_dlq_push_failed_total 0\n";

// The value line of `name`, e.g. "quorvel_nodes_failed_total 3".
std::string value_line(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The added space makes the name match in full: without it, a name would also match a longer
    // one that begins with it. HELP and TYPE lines start with "#", so they never match.
    if (line.starts_with(name + " ")) return line;
  }
  // Returning a readable marker makes a failed comparison show which metric was not rendered.
  return "<missing " + name + ">";
}

TEST(RuntimeMetrics, FreshMetricsRenderNineZeroCounters) {
  // Nothing is installed in this slot, so the counters work on their own. It is declared before
  // the metrics built on it and is therefore destroyed after them.
  metrics::RecorderSlot empty;
  RuntimeMetrics m(empty);
  const std::string text = m.to_prometheus();
  EXPECT_TRUE(text.starts_with(
      "# HELP quorvel_workflow_started_total Total number of workflow executions started.\n"));
  // Nine counters of three lines each make 27 newlines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 27);
  EXPECT_EQ(text, kFreshText);
}

TEST(RuntimeMetrics, DurationTotalIsWrittenInShortestSeconds) {
  metrics::RecorderSlot empty;
  RuntimeMetrics m(empty);
  const std::string name = "quorvel_workflow_execution_duration_seconds_total";
  // Durations go in as microseconds and come out as seconds: 1,500,000 is written as 1.5.
  m.record_workflow_complete(1'500'000);
  EXPECT_EQ(value_line(m.to_prometheus(), name), name + " 1.5");
  // Failed runs add to the same total as completed ones. 1,500,000 + 500,000 = 2,000,000, written
  // as "2" with no decimal point or trailing zeros.
  m.record_workflow_failed(500'000);
  EXPECT_EQ(m.total_execution_us(), 2'000'000u);
  EXPECT_EQ(value_line(m.to_prometheus(), name), name + " 2");
  // A single microsecond must survive next to whole seconds, so the text needs at least seven
  // significant digits here.
  m.record_workflow_complete(1);
  EXPECT_EQ(value_line(m.to_prometheus(), name), name + " 2.000001");
}

TEST(RuntimeMetrics, DurationTotalWrapsAroundAtTwoToThe64) {
  metrics::RecorderSlot empty;
  RuntimeMetrics m(empty);
  // The sum is 2^64 - 1 + 2 = 2^64 + 1, which leaves 1 modulo 2^64. The total wraps instead of
  // saturating, and the text shows that one microsecond.
  m.record_workflow_complete(UINT64_MAX);
  m.record_workflow_failed(2);
  EXPECT_EQ(m.total_execution_us(), 1u);
  EXPECT_EQ(value_line(m.to_prometheus(), "quorvel_workflow_execution_duration_seconds_total"),
            "quorvel_workflow_execution_duration_seconds_total 0.000001");
}

// One row of the table: how to trigger an update, how to read its counter back, and what a single
// application must send to a recorder, in order.
struct Operation {
  const char* name;
  std::function<void(RuntimeMetrics&)> apply;
  std::function<std::uint64_t(const RuntimeMetrics&)> counter;
  const char* prometheus_name;
  std::vector<FakeRecorder::Call> mirrored;
};

std::vector<Operation> operations() {
  using C = FakeRecorder::Call;
  // The recorder gets individual durations under this name, without the "_total" that the
  // cumulative counter carries in the text.
  const char* hist = "quorvel_workflow_execution_duration_seconds";
  // Two rows carry a duration and so expect two calls, the counter first and then the histogram in
  // seconds: 250,000 us becomes 0.25 and 3,000,000 us becomes 3.0. A new recording method needs a
  // row here to be covered by both table tests.
  return {
      {"start", [](RuntimeMetrics& m) { m.record_workflow_start(); },
       [](const RuntimeMetrics& m) { return m.workflows_started(); }, "quorvel_workflow_started_total",
       {C{"counter", "quorvel_workflow_started_total", 0, 1}}},
      {"complete", [](RuntimeMetrics& m) { m.record_workflow_complete(250'000); },
       [](const RuntimeMetrics& m) { return m.workflows_completed(); }, "quorvel_workflow_completed_total",
       {C{"counter", "quorvel_workflow_completed_total", 0, 1}, C{"histogram", hist, 0, 0.25}}},
      {"failed", [](RuntimeMetrics& m) { m.record_workflow_failed(3'000'000); },
       [](const RuntimeMetrics& m) { return m.workflows_failed(); }, "quorvel_workflow_failed_total",
       {C{"counter", "quorvel_workflow_failed_total", 0, 1}, C{"histogram", hist, 0, 3.0}}},
      {"abandoned", [](RuntimeMetrics& m) { m.record_workflow_abandoned(); },
       [](const RuntimeMetrics& m) { return m.workflows_abandoned(); }, "quorvel_workflow_abandoned_total",
       {C{"counter", "quorvel_workflow_abandoned_total", 0, 1}}},
      {"node executed", [](RuntimeMetrics& m) { m.record_node_executed(); },
       [](const RuntimeMetrics& m) { return m.nodes_executed(); }, "quorvel_nodes_executed_total",
       {C{"counter", "quorvel_nodes_executed_total", 0, 1}}},
      {"node failed", [](RuntimeMetrics& m) { m.record_node_failed(); },
       [](const RuntimeMetrics& m) { return m.nodes_failed(); }, "quorvel_nodes_failed_total",
       {C{"counter", "quorvel_nodes_failed_total", 0, 1}}},
      {"purge failed", [](RuntimeMetrics& m) { m.record_checkpoint_purge_failed(); },
       [](const RuntimeMetrics& m) { return m.checkpoint_purge_failures(); }, "quorvel_checkpoint_purge_failed_total",
       {C{"counter", "quorvel_checkpoint_purge_failed_total", 0, 1}}},
      {"dlq failed", [](RuntimeMetrics& m) { m.record_dlq_push_failed(); },
       [](const RuntimeMetrics& m) { return m.dlq_push_failures(); }, "quorvel_dlq_push_failed_total",
       {C{"counter", "quorvel_dlq_push_failed_total", 0, 1}}},
  };
}

// Each operation moves exactly its own counter, with or without a recorder.
TEST(RuntimeMetrics, EachOperationUpdatesOnlyItsCounter) {
  const auto ops = operations();
  for (bool with_recorder : {false, true}) {
    for (const Operation& op : ops) {
      SCOPED_TRACE(std::string(op.name) + (with_recorder ? " with recorder" : " without recorder"));
      // A new slot and new metrics for each operation, so counts from the previous row cannot
      // carry over.
      metrics::RecorderSlot slot;
      if (with_recorder) {
        ASSERT_TRUE(slot.install(std::make_shared<FakeRecorder>()));
      }
      RuntimeMetrics m(slot);
      // Applied twice so that a counter which is merely set to 1 would be noticed.
      op.apply(m);
      op.apply(m);
      for (const Operation& other : ops) {
        // Rows are told apart by address, which works because both loops walk the same vector.
        // Checking each other row for 0 catches an operation that moves a counter not its own.
        EXPECT_EQ(other.counter(m), &other == &op ? 2u : 0u) << other.name;
        EXPECT_EQ(value_line(m.to_prometheus(), other.prometheus_name),
                  std::string(other.prometheus_name) + (&other == &op ? " 2" : " 0"));
      }
    }
  }
}

TEST(RuntimeMetrics, MirrorsIntoInstalledRecorderByNameAlone) {
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.name);
    auto recorder = std::make_shared<FakeRecorder>();
    metrics::RecorderSlot slot;
    // Built while the slot is still empty: the recorder installed afterwards must be picked up by
    // this existing object.
    RuntimeMetrics m(slot);
    op.apply(m);  // before installation: local only, nothing mirrored
    ASSERT_TRUE(slot.install(recorder));
    op.apply(m);
    // The local counter has both applications, but the recorder only the second. Calls made before
    // the installation are not replayed.
    EXPECT_EQ(op.counter(m), 2u);
    EXPECT_EQ(recorder->take(), op.mirrored);
  }
}

TEST(RuntimeMetrics, ConcurrentUpdatesAreExact) {
  auto recorder = std::make_shared<FakeRecorder>();
  metrics::RecorderSlot slot;
  ASSERT_TRUE(slot.install(recorder));
  RuntimeMetrics m(slot);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&m] {
      for (int i = 0; i < kPerThread; ++i) {
        m.record_workflow_start();
        // Three microseconds per call, so that the duration total differs from the call counts and
        // a lost addition shows up in it.
        m.record_workflow_complete(3);
        m.record_node_executed();
      }
    });
  }
  // Joining comes before the reads, so all updates are finished and visible when the totals are
  // compared.
  for (auto& th : threads) th.join();
  // 8 threads x 5000 rounds = 40,000 of each operation, which makes a duration total of 120,000
  // us.
  constexpr std::uint64_t total = std::uint64_t{kThreads} * kPerThread;
  EXPECT_EQ(m.workflows_started(), total);
  EXPECT_EQ(m.workflows_completed(), total);
  EXPECT_EQ(m.nodes_executed(), total);
  EXPECT_EQ(m.total_execution_us(), 3 * total);
  // Each round mirrors four calls: one for the start, a counter and a histogram for the
  // completion, and one for the node. That makes 160,000 in all.
  EXPECT_EQ(recorder->take().size(), 4 * total);
}

}  // namespace
}  // namespace quorvel::core
