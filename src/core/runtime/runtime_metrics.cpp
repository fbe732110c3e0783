/*
 * Counts what happens to runs and nodes and renders the totals as Prometheus text. Each record
 * method updates the object's own counters first and then passes the event to the recorder in the
 * slot, if there is one, so the totals do not depend on a recorder. Durations come in as
 * microseconds and go out as seconds.
 */
#include "core/runtime/runtime_metrics.hpp"

#include <string_view>

#include "common/metrics/exposition.hpp"

namespace quorvel::core {
namespace {

namespace metrics = common::metrics;

// One constant serves both the recorder and the text output, so a counter has the same name in
// each. Scrapers match on these strings, so a rename reaches them too.
constexpr const char* kStarted = "quorvel_workflow_started_total";
constexpr const char* kCompleted = "quorvel_workflow_completed_total";
constexpr const char* kFailed = "quorvel_workflow_failed_total";
constexpr const char* kNodesExecuted = "quorvel_nodes_executed_total";
constexpr const char* kNodesFailed = "quorvel_nodes_failed_total";
constexpr const char* kDurationTotal = "quorvel_workflow_execution_duration_seconds_total";
constexpr const char* kAbandoned = "quorvel_workflow_abandoned_total";
constexpr const char* kPurgeFailed = "quorvel_checkpoint_purge_failed_total";
constexpr const char* kDlqFailed = "quorvel_dlq_push_failed_total";
// Goes to the recorder only. The text output has kDurationTotal in its place, which in turn is not
// mirrored.
constexpr const char* kDurationHistogram = "quorvel_workflow_execution_duration_seconds";

// Writes one metric with its help and type ahead of the sample. The empty braces pass no labels,
// so each metric has a single sample.
void append_counter(std::string& out, std::string_view name, std::string_view help, std::string_view value) {
  metrics::append_help(out, name, help);
  metrics::append_type(out, name, metrics::MetricKind::Counter);
  metrics::append_sample(out, name, {}, value);
}

}  // namespace

RuntimeMetrics::RuntimeMetrics() : RuntimeMetrics(metrics::global_recorder_slot()) {}

RuntimeMetrics::RuntimeMetrics(const metrics::RecorderSlot& slot) : slot_(slot) {}

void RuntimeMetrics::mirror_counter(const char* name) const noexcept {
  // The slot is read at each event, not once at construction, and null means the event is counted
  // locally only. As this function is noexcept, an exception escaping the recorder would end the
  // process.
  if (auto* recorder = slot_.get()) recorder->increment_counter(name, {}, 1);
}

void RuntimeMetrics::mirror_duration(std::uint64_t duration_us) const noexcept {
  if (auto* recorder = slot_.get()) {
    // The division is done in double to keep fractions: 1,500,000 us becomes 1.5, where integer
    // division would give 1.
    recorder->record_histogram(kDurationHistogram, {}, static_cast<double>(duration_us) / 1'000'000.0);
  }
}

void RuntimeMetrics::record_workflow_start() noexcept {
  workflows_started_.inc();
  mirror_counter(kStarted);
}

void RuntimeMetrics::record_workflow_complete(std::uint64_t duration_us) noexcept {
  workflows_completed_.inc();
  total_execution_us_.add(duration_us);
  mirror_counter(kCompleted);
  mirror_duration(duration_us);
}

// Failed runs add their time to the same total and histogram as completed ones, so an average must
// divide by both counts: 3 s completed and 1 s failed make 4 s over 2 runs.
void RuntimeMetrics::record_workflow_failed(std::uint64_t duration_us) noexcept {
  workflows_failed_.inc();
  total_execution_us_.add(duration_us);
  mirror_counter(kFailed);
  mirror_duration(duration_us);
}

// Takes no duration, so an abandoned run adds nothing to the execution time and counts as neither
// completed nor failed here.
void RuntimeMetrics::record_workflow_abandoned() noexcept {
  workflows_abandoned_.inc();
  mirror_counter(kAbandoned);
}

void RuntimeMetrics::record_node_executed() noexcept {
  nodes_executed_.inc();
  mirror_counter(kNodesExecuted);
}

// Records a batch with one recorder call: 40 nodes cost one call here and 40 through
// record_node_executed(). Both feed the same counter, so a node must be reported through only one
// of them.
void RuntimeMetrics::record_nodes_executed(std::uint64_t count) noexcept {
  if (count == 0) return;
  nodes_executed_.add(count);
  if (auto* recorder = slot_.get()) recorder->increment_counter(kNodesExecuted, {}, count);
}

void RuntimeMetrics::record_node_failed() noexcept {
  nodes_failed_.inc();
  mirror_counter(kNodesFailed);
}

void RuntimeMetrics::record_checkpoint_purge_failed() noexcept {
  checkpoint_purge_failures_.inc();
  mirror_counter(kPurgeFailed);
}

void RuntimeMetrics::record_dlq_push_failed() noexcept {
  dlq_push_failures_.inc();
  mirror_counter(kDlqFailed);
}

// The counters are read one after another while runs may go on, so the text is no single snapshot:
// a run that starts and completes after the first read shows up under completed but not under
// started.
std::string RuntimeMetrics::to_prometheus() const {
  using metrics::format_value;
  std::string out;
  // A starting size that spares regrowth, not a limit.
  out.reserve(2048);
  append_counter(out, kStarted, "Total number of workflow executions started.", format_value(workflows_started()));
  append_counter(out, kCompleted, "Total number of workflow executions completed successfully.",
                 format_value(workflows_completed()));
  append_counter(out, kFailed, "Total number of workflow executions that failed.", format_value(workflows_failed()));
  append_counter(out, kNodesExecuted, "Total number of individual node executions that succeeded.",
                 format_value(nodes_executed()));
  append_counter(out, kNodesFailed, "Total number of individual node executions that failed.",
                 format_value(nodes_failed()));
  // The counter holds whole microseconds and is converted only here, so summing loses no fractions
  // to rounding.
  append_counter(out, kDurationTotal, "Cumulative workflow execution time in seconds.",
                 format_value(static_cast<double>(total_execution_us()) / 1'000'000.0));
  append_counter(out, kAbandoned,
                 "Workflow runs that ended without a terminal record — a dropped run future or a node panic. Each "
                 "one is a durable row stuck at Running.",
                 format_value(workflows_abandoned()));
  append_counter(out, kPurgeFailed,
                 "Cancelled runs whose checkpoint payload could NOT be purged. Non-zero means a killed run's raw inputs "
                 "and node outputs are still on disk, and resumable.",
                 format_value(checkpoint_purge_failures()));
  append_counter(out, kDlqFailed,
                 "Dead-letter pushes that failed. Each one is an unrecoverable run that never reached the retry "
                 "surface.",
                 format_value(dlq_push_failures()));
  return out;
}

}  // namespace quorvel::core
