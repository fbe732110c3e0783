// The blueprint a plan node runs: the layer-3 bindings' agent
// specification record, held here so plans can carry it.
//
// A plain value; safe to share read-only between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/value/value.hpp"
#include "tamrix/envelope/constraint_envelope.hpp"
#include "tamrix/l3/message_envelope.hpp"

namespace quorvel::tamrix::l3 {

struct AgentSpec {
  std::string spec_id;
  std::string name;
  std::string description;
  std::vector<std::string> capabilities;
  std::vector<std::string> tool_ids;
  ConstraintEnvelope envelope;
  // Whole seconds and nanoseconds, so every float of seconds below 2^64
  // that a caller may give is held exactly to the nanosecond.
  std::optional<Ttl> max_lifetime;
  std::optional<std::uint64_t> max_children;
  std::optional<std::uint64_t> max_depth;
  std::vector<std::string> required_context_keys;
  std::vector<std::string> produced_context_keys;
  std::unordered_map<std::string, core::Value> metadata;

  friend bool operator==(const AgentSpec&, const AgentSpec&) = default;
};

}  // namespace quorvel::tamrix::l3
