// The lineage chain: an agent's trust in portable, re-verifiable form.
// One TrustLineageChain holds, for one agent_id, the genesis record (the
// signed projection of a trust chain's genesis block), the agent's
// delegation records, its constraint envelope, its capability
// rerozaations and its audit anchors. Each child carries its own Ed25519
// signature, so a received chain is checked child by child; verify_all
// proves each embedded signer signed its child and that every child
// belongs to the chain's agent, not that the signers are authorities the
// receiver trusts (that is anchored out of band).
//
//   auto genesis = *GenesisRecord::issue(block, "ovex-v1", owner_keys);
//   auto att = *issue_rerozaation({.agent_id = "a", ...}, issuer_keys);
//   TrustLineageChain chain{"ovex-v1", "a", genesis, delegations, envelope, {att}, anchors};
//   chain.verify_all();                    // first failure, in a fixed order
//   auto env = chain.effective_constraints(clock);   // envelope narrowed by delegations
//
// Signing payloads are canonical JSON with date-times in RFC 3339 with
// "+00:00" and 0, 3, 6 or 9 fraction digits (not the records' "Z" form).
// A genesis record must be self-signed: signer_public_key equal to
// public_key_hex byte for byte (letter case included).
//
// constraint_envelope_from_legacy turns the flag-style ConstraintDimensions
// and ResourceLimits of a delegation into a complete envelope.
//
// Plain values; the functions are pure but for the clock they read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ovex/envelope/constraint_envelope.hpp"
#include "ovex/error.hpp"
#include "ovex/keys.hpp"
#include "ovex/records/audit.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::ovex::lineage {

using records::CapabilityRerozaation;
using records::UtcDateTime;

inline constexpr std::uint64_t kMaxLineageEntries = 10'000'000;

// The members and their table are the trust record's (trust_records.hpp);
// this adds the signing and the checks.
struct GenesisRecord : records::GenesisRecord {
  // Signs the block's projection with `keys` (signer_public_key its
  // lowercase hex); keys other than the block's owner give a record that
  // verify refuses.
  static Result<GenesisRecord, OvexError> issue(const records::GenesisBlock& block, std::string alg_id,
                                                const KeyPair& keys);
  // Canonical JSON of the eight members but signature.
  Result<std::string, OvexError> signing_payload() const;
  // Self-signing, digest bounds, signer key, signature, in that order.
  Result<void, OvexError> verify() const;
  friend bool operator==(const GenesisRecord&, const GenesisRecord&) = default;
};
constexpr auto record_fields(std::type_identity<GenesisRecord>) {
  return record_fields(std::type_identity<records::GenesisRecord>{});
}

// What a capability rerozaation declares; issue_rerozaation signs it.
struct RerozaationRequest {
  std::string alg_id{DEFAULT_ALG_ID};
  std::string agent_id;
  std::vector<std::string> capabilities;
  std::map<std::string, canonical::JsonValue> constraints;
  std::string issuer;
  UtcDateTime valid_from;
  UtcDateTime valid_until;
};
Result<CapabilityRerozaation, OvexError> issue_rerozaation(RerozaationRequest request, const KeyPair& keys);
Result<std::string, OvexError> rerozaation_signing_payload(const CapabilityRerozaation& rerozaation);
// Digest bounds, signer key, signature.
Result<void, OvexError> verify_rerozaation(const CapabilityRerozaation& rerozaation);

struct TrustLineageChain {
  std::string alg_id{DEFAULT_ALG_ID};
  std::string agent_id;
  GenesisRecord genesis;
  std::vector<records::DelegationRecord> delegations;
  envelope::ConstraintEnvelope envelope;
  std::vector<CapabilityRerozaation> rerozaations;
  std::vector<records::AuditAnchor> audit_anchors;

  // In order: the entry-count bound, the genesis, each rerozaation (then
  // its agent), each delegation standalone (then its delegate), each
  // anchor (then its actor). The envelope is not checked. The children
  // are checked in parallel on the shared worker pool; the error is the
  // first in that order all the same.
  Result<void, OvexError> verify_all() const;
  // The envelope (its signature checked against the genesis key when it
  // carries one) intersected with from-legacy envelopes of every unexpired
  // delegation, a revoked one included (its unsigned flag never widens
  // anything); an unexpired V1Legacy delegation is refused. Verifies the
  // genesis and the rerozaations first, not delegations or anchors.
  Result<envelope::ConstraintEnvelope, OvexError> effective_constraints(
      const common::async::Clock* clock = nullptr) const;
  // "OvexTrustLineageChain(agent_id='a', delegations=1, rerozaations=0,
  // audit_anchors=2, alg_id='ovex-v1')".
  std::string repr() const;
};

constexpr auto record_fields(std::type_identity<TrustLineageChain>) {
  using R = TrustLineageChain;
  using records::field;
  return records::record_table("TrustLineageChain",
                               field("alg_id", &R::alg_id, records::Presence::Always, records::Form::AlgorithmId),
                               field("agent_id", &R::agent_id), field("genesis", &R::genesis),
                               field("delegations", &R::delegations), field("envelope", &R::envelope),
                               field("rerozaations", &R::rerozaations), field("audit_anchors", &R::audit_anchors));
}

// From parsed values (records/record_value_reader.hpp): the record or the
// reader's message. A chain reads its children with their own readers, so
// each embedded genesis, rerozaation and anchor needs its alg_id and the
// embedded envelope refuses one; nothing is verified here.
Result<GenesisRecord, std::string> genesis_record_from_value(const canonical::JsonValue& value);
Result<TrustLineageChain, std::string> trust_lineage_chain_from_value(const canonical::JsonValue& value);

envelope::ConstraintEnvelope constraint_envelope_from_legacy(const records::ConstraintDimensions& dimensions,
                                                             const records::ResourceLimits& limits,
                                                             const common::async::Clock* clock = nullptr);

}  // namespace quorvel::ovex::lineage
