// The small closed vocabularies of an agent's set-up and of its loop: how it
// runs, what memory it keeps, which tools it may call, and what the decide
// phase chose. Plain values; thread-safe to copy and compare.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/value/value.hpp"

namespace quorvel::tamrix {

// Autonomous: the full think-act-observe-decide loop; SingleShot: one LLM call.
enum class ExecutionMode : std::uint8_t { Autonomous, SingleShot };

// None keeps nothing between calls; Session keeps the session in memory.
enum class MemoryConfigKind : std::uint8_t { None, Session };

enum class AgentNextStep : std::uint8_t { Continue, Done, Escalate };

// None: no tools; Constrained: exactly the named ones (order and repeats
// kept as given, an empty list allowed); Full: every registered tool.
struct ToolAccess {
  enum class Mode : std::uint8_t { None, Constrained, Full };
  Mode mode = Mode::None;
  std::vector<std::string> allowed;
  friend bool operator==(const ToolAccess&, const ToolAccess&) = default;
};

// What the observe phase made of the action results.
struct Observation {
  std::string summary;
  // Absent when there is nothing to change; an empty map still counts.
  std::optional<core::ValueMap> context_updates;
};

// What the decide phase chose, with the final text when done.
struct Decision {
  AgentNextStep next_step = AgentNextStep::Continue;
  std::optional<std::string> response;
};

}  // namespace quorvel::tamrix
