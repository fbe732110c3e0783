// The record of one running layer-3 agent: who it is, what it was made
// from, its lifecycle state and the envelope it runs within.
//
//   AgentInstance a = AgentInstance::from_spec("spec-7", "researcher", envelope);
//   a.state.kind   // AgentState::Kind::Pending
//
// A plain value; the constructors are thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/time/utc_date_time.hpp"
#include "tamrix/envelope/constraint_envelope.hpp"
#include "tamrix/l3/agent_state.hpp"

namespace quorvel::tamrix::l3 {

struct AgentInstance {
  std::string instance_id;  // 36-character lowercase UUID text
  std::string agent_card_name;
  std::string spec_id;
  AgentState state;
  std::optional<std::string> parent_instance_id;  // as instance_id
  // Opaque text carried from a stored form to the next; nothing sets or
  // reads it otherwise.
  std::optional<std::string> envelope;
  ConstraintEnvelope active_envelope;
  // The delegation depth still allowed below this instance; none means no
  // depth limit.
  std::optional<std::uint64_t> effective_max_depth;
  common::time::UtcDateTime created_at;

  // A fresh random version-4 id, no agent definition id, Pending, the
  // default active envelope (no limits, empty lists, switches off), created
  // now; no parent, no envelope text, no depth limit.
  static AgentInstance create(std::string agent_card_name);
  // The same with the id of the agent definition it runs and a copy of
  // `envelope` as the active envelope.
  static AgentInstance from_spec(std::string spec_id, std::string agent_card_name, const ConstraintEnvelope& envelope);

  friend bool operator==(const AgentInstance&, const AgentInstance&) = default;
};

}  // namespace quorvel::tamrix::l3
