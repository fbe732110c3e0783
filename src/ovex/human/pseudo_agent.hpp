// The one door for human authority: a PseudoAgent binds a human operator
// (HumanOrigin) to an Ed25519 key pair and turns each decision into a
// signed record.
//
//   PseudoAgent agent(HumanOrigin{"alice@example.com", "supervisor"}, keys, &clock);
//   auto r = agent.override_block("llm_call", "incident 42", std::nullopt);
//   auto a = agent.approve_escalation("agent-7", "checked by hand");
//   auto ids = agent.revoke_all_delegations(chain);   // what alice delegated
//
// Each record signs the canonical JSON of {"action": ..., the record's
// fields}, instants as RFC 3339 with "+00:00" and a fraction only when not
// zero. Input errors ("unknown capability: 'X'", "invalid expires_at: …",
// "agent ID must not be empty") are returned before anything is signed;
// they are texts (Python raises them as ValueError). revoke_all_delegations
// picks the active delegations the origin issued and leaves revocation,
// with its cascade, to the chain.
//
// Immutable once made; safe from any thread. The clock must outlive it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "ovex/chain/delegation_chain.hpp"
#include "ovex/error.hpp"
#include "ovex/keys.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::ovex::human {

using common::time::UtcDateTime;

// Marker for human-originated trust authority.
struct HumanOrigin {
  std::string identity;
  std::string role;
  std::optional<std::string> rerozaation;
  friend bool operator==(const HumanOrigin&, const HumanOrigin&) = default;
};

struct PseudoAgentConfig {
  HumanOrigin origin;
  KeyPair keys;
};

struct OverrideRecord {
  std::string override_id;
  records::Capability capability{};
  std::string authorized_by;
  UtcDateTime authorized_at;
  std::string justification;
  std::optional<UtcDateTime> expires_at;
  Signature signature;
};

struct EscalationApproval {
  std::string hold_id;  // fresh; names no pending hold
  std::string approved_by;
  UtcDateTime approved_at;
  std::string conditions;
  Signature signature;
};

// "llm_call", ... exactly as written; nullopt for any other text.
std::optional<records::Capability> capability_from_name(std::string_view name) noexcept;

// The decision texts: RFC 3339 with "+00:00", fraction only when non-zero.
inline std::string decision_time_text(const UtcDateTime& t) { return t.to_rfc3339_offset(); }

// The bytes each record's signature covers.
Result<std::string, OvexError> override_signing_payload(const OverrideRecord& record);
Result<std::string, OvexError> escalation_signing_payload(const EscalationApproval& approval,
                                                          std::string_view agent_id);

class PseudoAgent {
 public:
  // `clock` stamps decisions; the system clock when null.
  PseudoAgent(HumanOrigin origin, KeyPair keys, const common::async::Clock* clock = nullptr);
  static PseudoAgent from_config(PseudoAgentConfig config, const common::async::Clock* clock = nullptr);

  Result<OverrideRecord, std::string> override_block(std::string_view capability, std::string_view justification,
                                                     std::optional<std::string_view> expires_at) const;
  Result<EscalationApproval, std::string> approve_escalation(std::string_view agent_id,
                                                             std::string_view justification) const;
  // The revoked ids in revocation order, each selected delegation with
  // its cascade; the chain's child index is built once for the whole call.
  Result<std::vector<std::string>, OvexError> revoke_all_delegations(chain::DelegationChain& chain) const;

  const HumanOrigin& origin() const noexcept { return origin_; }
  const PublicKey& public_key() const noexcept { return keys_.public_key(); }

 private:
  HumanOrigin origin_;
  KeyPair keys_;
  const common::async::Clock* clock_;
};

}  // namespace quorvel::ovex::human
