// RuntimeMetrics: the counters a runtime keeps about its runs and node
// executions, rendered as Prometheus text.
//
// A runtime holds one from its construction and shares it with every run;
// one can also be made on its own. Some updates are mirrored into the
// process-wide metrics recorder under the metric name alone (no labels);
// while that recorder's slot is empty the mirror is skipped. The local
// counter is always updated first.
//
// Thread safety: every counter is an atomic; any thread may update or read
// them without a lock. Updates carry no ordering beyond their own counter.
#pragma once

#include <cstdint>
#include <string>

#include "common/metrics/metrics.hpp"
#include "common/metrics/recorder.hpp"

namespace quorvel::core {

class RuntimeMetrics {
 public:
  // Mirrors into the process-wide recorder slot.
  RuntimeMetrics();
  // Mirrors into `slot` instead, which must outlive this object.
  explicit RuntimeMetrics(const common::metrics::RecorderSlot& slot);
  RuntimeMetrics(const RuntimeMetrics&) = delete;
  RuntimeMetrics& operator=(const RuntimeMetrics&) = delete;

  // A run passed registration.
  void record_workflow_start() noexcept;
  // A run returned success after `duration_us` microseconds.
  void record_workflow_complete(std::uint64_t duration_us) noexcept;
  // A run returned an error after registration (timeouts and cancellations too).
  void record_workflow_failed(std::uint64_t duration_us) noexcept;
  // A run's guard was released without a terminal record.
  void record_workflow_abandoned() noexcept;
  void record_node_executed() noexcept;
  // `count` node executions at once: a run adds its own when it ends.
  void record_nodes_executed(std::uint64_t count) noexcept;
  void record_node_failed() noexcept;
  // A cancelled run's checkpoints could not be purged.
  void record_checkpoint_purge_failed() noexcept;
  // A terminal run could not be pushed to the dead-letter queue.
  void record_dlq_push_failed() noexcept;

  std::uint64_t workflows_started() const noexcept { return workflows_started_.value(); }
  std::uint64_t workflows_completed() const noexcept { return workflows_completed_.value(); }
  std::uint64_t workflows_failed() const noexcept { return workflows_failed_.value(); }
  std::uint64_t workflows_abandoned() const noexcept { return workflows_abandoned_.value(); }
  std::uint64_t checkpoint_purge_failures() const noexcept { return checkpoint_purge_failures_.value(); }
  std::uint64_t dlq_push_failures() const noexcept { return dlq_push_failures_.value(); }
  std::uint64_t nodes_executed() const noexcept { return nodes_executed_.value(); }
  std::uint64_t nodes_failed() const noexcept { return nodes_failed_.value(); }
  // Sum of the durations of every completed or failed run, in microseconds.
  std::uint64_t total_execution_us() const noexcept { return total_execution_us_.value(); }

  // The nine counters as Prometheus text: a HELP, a TYPE and a value line
  // for each, in a fixed order. Each counter is read once; the reads are
  // not one snapshot.
  std::string to_prometheus() const;

 private:
  void mirror_counter(const char* name) const noexcept;
  void mirror_duration(std::uint64_t duration_us) const noexcept;

  const common::metrics::RecorderSlot& slot_;
  common::metrics::Counter workflows_started_;
  common::metrics::Counter workflows_completed_;
  common::metrics::Counter workflows_failed_;
  common::metrics::Counter workflows_abandoned_;
  common::metrics::Counter checkpoint_purge_failures_;
  common::metrics::Counter dlq_push_failures_;
  common::metrics::Counter nodes_executed_;
  common::metrics::Counter nodes_failed_;
  common::metrics::Counter total_execution_us_;
};

}  // namespace quorvel::core
