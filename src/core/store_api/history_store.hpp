// HistoryStore: the history row of each run and the history of its nodes.
//
// Implementations must be safe for concurrent use from several tasks and
// threads. Every operation owns copies of its arguments.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/store_api/records.hpp"
#include "core/store_api/store_error.hpp"
#include "core/value/value.hpp"

namespace quorvel::core {

// Status of one node in the history, in store order (the numbers are stored).
// The engine never writes Skipped.
enum class NodeStatus : std::uint8_t { Running = 0, Completed = 1, Failed = 2, Skipped = 3, Cancelled = 4 };

// "running", "completed", "failed", "skipped", "cancelled".
std::string_view to_string(NodeStatus status) noexcept;
std::optional<NodeStatus> parse_node_status(std::string_view text) noexcept;

struct NodeHistoryEntry {
  std::string node_id;
  std::string node_type;
  NodeStatus status = NodeStatus::Running;
  std::string started_at;
  std::optional<std::string> completed_at;
  std::optional<std::uint64_t> duration_us;
  std::optional<std::string> error;
  std::optional<ValueMap> output;

  friend bool operator==(const NodeHistoryEntry&, const NodeHistoryEntry&) = default;
};

// How many output values the run's redaction policy masked, per key set.
struct ClassificationSummary {
  std::uint64_t first_set_hits = 0;
  std::uint64_t second_set_hits = 0;

  friend bool operator==(const ClassificationSummary&, const ClassificationSummary&) = default;
};

struct WorkflowHistoryRecord {
  std::string run_id;
  std::string workflow_hash;
  std::optional<std::string> workflow_name;
  ExecutionStatus status = ExecutionStatus::Running;
  std::string started_at;
  std::optional<std::string> completed_at;
  std::optional<std::uint64_t> duration_us;
  std::optional<std::string> tenant_id;
  std::optional<std::string> agent_id;
  std::optional<std::string> error;
  std::uint64_t node_count = 0;
  StringMap metadata;
  ClassificationSummary classification;
  std::vector<NodeHistoryEntry> nodes;

  friend bool operator==(const WorkflowHistoryRecord&, const WorkflowHistoryRecord&) = default;
};

class HistoryStore {
 public:
  virtual ~HistoryStore() = default;

  // Stores `record` as the history row of its run id, replacing an earlier one.
  virtual boost::asio::awaitable<Result<void, StoreError>> record(WorkflowHistoryRecord record) = 0;
  // Records `entry` in the node history of `run_id`; a later entry for the same
  // node id replaces the earlier one (a completion replaces its start).
  virtual boost::asio::awaitable<Result<void, StoreError>> append_node(std::string run_id,
                                                                       NodeHistoryEntry entry) = 0;
};

}  // namespace quorvel::core
