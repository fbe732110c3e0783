/*
 * Builds trace events with a fresh identifier and the current system time, and maps event types to
 * their text names.
 */
#include "tools/dl_diagnostics/trace_event.hpp"

#include <array>
#include <utility>

#include "common/uuid.hpp"

namespace quorvel::tools {

std::string_view trace_event_type_name(TraceEventType type) noexcept {
  // Indexed by the enumerator's value, so the order must match TraceEventType: ToolCallStart is 3
  // and reads kNames[3]. A value past the end gives an empty view.
  static constexpr std::array<std::string_view, 11> kNames = {
      "AgentRunStart", "AgentRunEnd",  "AgentStep",     "ToolCallStart",  "ToolCallEnd", "LlmCallStart",
      "LlmCallEnd",    "JudgeVerdict", "LoopSuspected", "BudgetExceeded", "Error"};
  const auto i = static_cast<std::size_t>(type);
  return i < kNames.size() ? kNames[i] : std::string_view{};
}

TraceEvent TraceEvent::make(std::string run_id, std::string agent_id, TraceEventType type,
                            std::optional<core::Value> payload) {
  return TraceEvent{common::uuid_v4(), std::chrono::system_clock::now(), std::move(run_id), std::move(agent_id), type,
                    std::move(payload)};
}

}  // namespace quorvel::tools
