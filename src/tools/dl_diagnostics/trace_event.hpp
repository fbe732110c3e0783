// The trace event record of the agent framework, as the diagnostics sessions
// make it: enough to correlate a session with the surrounding agent or
// workflow trace through its run and agent identifiers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/value/value.hpp"

namespace quorvel::tools {

enum class TraceEventType : std::uint8_t {
  AgentRunStart,
  AgentRunEnd,
  AgentStep,
  ToolCallStart,
  ToolCallEnd,
  LlmCallStart,
  LlmCallEnd,
  JudgeVerdict,
  LoopSuspected,
  BudgetExceeded,
  Error,
};

// "AgentRunStart", "AgentRunEnd", "AgentStep", ... as the enumerators read.
std::string_view trace_event_type_name(TraceEventType type) noexcept;

struct TraceEvent {
  std::string event_id;  // random version-4 UUID, 36 hyphenated lowercase characters
  std::chrono::system_clock::time_point time;
  std::string run_id;
  std::string agent_id;
  TraceEventType type = TraceEventType::AgentStep;
  std::optional<core::Value> payload;

  // A new event with a fresh identifier, stamped now.
  static TraceEvent make(std::string run_id, std::string agent_id, TraceEventType type,
                         std::optional<core::Value> payload);
};

}  // namespace quorvel::tools
