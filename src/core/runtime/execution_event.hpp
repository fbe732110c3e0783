// ExecutionEvent: the lifecycle events a run announces, and their DomainEvent form.
//
// The run entry emits WorkflowStarted and WorkflowCompleted, the node step
// the three node events. Each event owns its texts; copying an event copies
// them. to_domain_event() is the one conversion used by every road to the
// bus, so an event looks the same however it is routed.
//
// Plain values; as thread-safe as std::string.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/store_api/domain_event_bus.hpp"
#include "core/value/value.hpp"

namespace quorvel::core {

struct WorkflowStarted {
  std::string run_id;
  std::uint64_t node_count = 0;
  friend bool operator==(const WorkflowStarted&, const WorkflowStarted&) = default;
};

struct NodeStarted {
  std::string node_id;
  std::string type_name;
  friend bool operator==(const NodeStarted&, const NodeStarted&) = default;
};

struct NodeCompleted {
  std::string node_id;
  std::string type_name;
  std::chrono::nanoseconds duration{0};
  friend bool operator==(const NodeCompleted&, const NodeCompleted&) = default;
};

struct NodeFailed {
  std::string node_id;
  std::string type_name;
  std::string error;  // display text of the step's failure
  friend bool operator==(const NodeFailed&, const NodeFailed&) = default;
};

struct WorkflowCompleted {
  std::string run_id;
  std::chrono::nanoseconds duration{0};
  std::uint64_t nodes_executed = 0;
  friend bool operator==(const WorkflowCompleted&, const WorkflowCompleted&) = default;
};

// The alternatives' order is part of the event's identity (its index).
using ExecutionEvent = std::variant<WorkflowStarted, NodeStarted, NodeCompleted, NodeFailed, WorkflowCompleted>;

// The actor of every DomainEvent the runtime publishes.
inline constexpr std::string_view kRuntimeActor = "quorvel-runtime";

// "workflow.started", "node.started", "node.completed", "node.failed" or
// "workflow.completed": both the event type and the topic on the bus.
std::string_view event_name(const ExecutionEvent& event) noexcept;

// Whole milliseconds of `d`, the remainder dropped; negative counts as zero.
std::uint64_t duration_ms(std::chrono::nanoseconds d) noexcept;

// The payload object: texts as strings; node_count, nodes_executed and
// duration_ms as integers (clamped to the integer range of Value).
ValueMap event_payload(const ExecutionEvent& event);

// A fresh DomainEvent for `event` (new v4 id, timestamp now, schema version
// 1, no causation id, empty metadata, actor kRuntimeActor). Its
// correlation_id is `correlation_id` when given, else equal to its id.
DomainEvent to_domain_event(const ExecutionEvent& event,
                            std::optional<std::string_view> correlation_id = std::nullopt);

}  // namespace quorvel::core
