/*
 * Builds agent instance records: create hands over to from_spec with no spec id and a default
 * envelope, and from_spec stamps a random id and the current time.
 */
#include "tamrix/l3/agent_instance.hpp"

#include <chrono>
#include <utility>

#include "common/uuid.hpp"

namespace quorvel::tamrix::l3 {

AgentInstance AgentInstance::create(std::string agent_card_name) {
  return from_spec({}, std::move(agent_card_name), ConstraintEnvelope{});
}

AgentInstance AgentInstance::from_spec(std::string spec_id, std::string agent_card_name,
                                       const ConstraintEnvelope& envelope) {
  // Fields not assigned below keep their member defaults, which is what leaves the state Pending.
  AgentInstance a;
  a.instance_id = common::uuid_v4();
  a.spec_id = std::move(spec_id);
  a.agent_card_name = std::move(agent_card_name);
  a.active_envelope = envelope;
  a.created_at = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  return a;
}

}  // namespace quorvel::tamrix::l3
