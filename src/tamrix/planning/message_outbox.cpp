/*
 * Holds sent envelopes in one list under a lock until a call takes them out, and writes a single
 * envelope as JSON. Taking moves envelopes to the caller, so a second call does not see them
 * again.
 */
#include "tamrix/planning/message_outbox.hpp"

#include <mutex>

#include "core/value/json_writer.hpp"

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
  // Envelopes are moved out of the list one by one, so the lock must stay held until `remaining`
  // replaces it; another caller would otherwise meet moved-from entries.
  for (TransportEnvelope& e : envelopes_) {
    if (e.receiver == agent_id) delivered.push_back(std::move(e));
    else remaining.push_back(std::move(e));
  }
  envelopes_ = std::move(remaining);
  return delivered;
}

std::vector<TransportEnvelope> MessageOutbox::drain_all() {
  std::vector<TransportEnvelope> all;
  std::unique_lock lock(mu_);
  // Swapping with an empty vector empties the outbox without moving single envelopes.
  all.swap(envelopes_);
  return all;
}

std::string envelope_json(const TransportEnvelope& e) {
  namespace json = core::json;
  std::string out;
  out.reserve(256);
  out += "{\"message_id\":";
  json::write_string(out, e.message_id);
  out += ",\"from\":";
  json::write_string(out, e.sender);
  out += ",\"to\":";
  json::write_string(out, e.receiver);
  out += ",\"correlation_id\":";
  // The member is written as null, not left out, when there is no id.
  if (e.correlation_id) json::write_string(out, *e.correlation_id);
  else out += "null";
  out += ",\"payload\":";
  write_payload_json(out, e.payload);
  out += ",\"sent_at\":";
  json::write_string(out, e.sent_at.to_rfc3339());
  out += '}';
  return out;
}

}  // namespace quorvel::tamrix::planning
