#include "tamrix/planning/message_outbox.hpp"

#include <mutex>

namespace quorvel::tamrix::planning {

void MessageOutbox::send(TransportEnvelope envelope) {
  std::unique_lock lock(mu_);
  envelopes_.push_back(std::move(envelope));
}

std::vector<TransportEnvelope> MessageOutbox::pending_for(std::string_view agent_id) {
  std::vector<TransportEnvelope> delivered;
  std::vector<TransportEnvelope> remaining;
  std::unique_lock lock(mu_);
  remaining.reserve(envelopes_.size());
  for (TransportEnvelope& e : envelopes_) {
    if (e.receiver == agent_id) delivered.push_back(std::move(e));
    else remaining.push_back(std::move(e));
  }
  envelopes_ = std::move(remaining);
  return delivered;
}

}  // namespace quorvel::tamrix::planning
