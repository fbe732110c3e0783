// MessageOutbox: the in-memory outbox of protocol messages (delegations,
// escalations, clarifications, completions, status reports) travelling
// between the agents of a governed orchestration. Senders append; each
// agent collects what is addressed to it with pending_for, and drain_all
// takes everything; each message goes to exactly one call. It has no bound.
//
//   MessageOutbox box;
//   box.send(m1_to_a); box.send(m2_to_b); box.send(m3_to_a);
//   box.pending_for(a)   // [m1, m3]; [m2] stays
//   box.pending_for(a)   // []
//
// Thread safety: every member may be called from any thread at once; the
// list sits behind one reader-writer lock, taken for writing by send and
// for the whole partition of pending_for or take of drain_all.
#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/time/utc_date_time.hpp"
#include "tamrix/planning/transport_payload.hpp"

namespace quorvel::tamrix::planning {

// One protocol message. Ids are 36-character lower-case UUID texts.
struct TransportEnvelope {
  std::string message_id;
  std::string sender;
  std::string receiver;
  std::optional<std::string> correlation_id;
  common::time::UtcDateTime sent_at;
  TransportPayload payload;
};

// {"message_id":..,"from":..,"to":..,"correlation_id":.. or null,
// "payload":{"<Kind>":{..}},"sent_at":"..Z"} without whitespace.
std::string envelope_json(const TransportEnvelope& envelope);

class MessageOutbox {
 public:
  // Appends `envelope` after those sent before it.
  void send(TransportEnvelope envelope);
  // Removes every envelope whose receiver equals `agent_id` and gives them
  // in the order sent; the others stay, in their order. Never fails.
  std::vector<TransportEnvelope> pending_for(std::string_view agent_id);
  // Removes and gives every envelope, in the order sent.
  std::vector<TransportEnvelope> drain_all();

 private:
  mutable std::shared_mutex mu_;
  std::vector<TransportEnvelope> envelopes_;
};

}  // namespace quorvel::tamrix::planning
