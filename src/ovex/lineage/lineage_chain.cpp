/*
 * Turns an agent's trust into signed records and checks such records again. Issuing and verifying
 * build their payload from the same unsigned projections, so both sides canonicalize the same
 * members; the signature stays out of them because it cannot cover itself. verify_all gives the
 * genesis and all child records one index space and checks them in parallel. effective_constraints
 * makes its own sequential check of the genesis and the rerozaations, then folds the unexpired
 * delegations into the envelope by intersection, after constraint_envelope_from_legacy has given
 * each one the envelope's shape.
 */
#include "ovex/lineage/lineage_chain.hpp"

#include "common/async/clock.hpp"
#include "common/uuid.hpp"
#include "common/worker_pool.hpp"
#include "ovex/delegation/signing.hpp"
#include "ovex/records/record_value_reader.hpp"

namespace quorvel::ovex::lineage {

namespace {

using canonical::JsonValue;

OvexError signature_error(std::string text) { return OvexError::SignatureVerification{std::move(text)}; }

// The text becomes part of the signed bytes, so a change of date form here would make signatures
// already issued fail to verify.
JsonValue time_text(const UtcDateTime& t) { return JsonValue(t.to_rfc3339_offset()); }

// These names and values are what the genesis signature covers. Adding, dropping or renaming a
// member changes the payload, and records signed before the change no longer verify.
JsonValue genesis_unsigned(const GenesisRecord& g) {
  JsonValue::Object meta;
  for (const auto& [k, v] : g.metadata) meta.emplace(k, v);
  JsonValue::Object m;
  m.emplace("alg_id", g.alg_id);
  m.emplace("org_id", g.org_id);
  m.emplace("public_key_hex", g.public_key_hex);
  m.emplace("created_at", time_text(g.created_at));
  m.emplace("capabilities", records::to_value(g.capabilities));
  m.emplace("constraints", records::to_json_value(g.constraints));
  m.emplace("metadata", JsonValue(std::move(meta)));
  m.emplace("signer_public_key", g.signer_public_key);
  return JsonValue(std::move(m));
}

// The signer's key is itself a member, so replacing it in a record changes the payload as well as
// the key that the signature is checked with.
JsonValue rerozaation_unsigned(const CapabilityRerozaation& a) {
  JsonValue::Array caps;
  for (const auto& c : a.capabilities) caps.emplace_back(c);
  JsonValue::Object constraints;
  for (const auto& [k, v] : a.constraints) constraints.emplace(k, v);
  JsonValue::Object m;
  m.emplace("alg_id", a.alg_id);
  m.emplace("agent_id", a.agent_id);
  m.emplace("capabilities", JsonValue(std::move(caps)));
  m.emplace("constraints", JsonValue(std::move(constraints)));
  m.emplace("issuer", a.issuer);
  m.emplace("valid_from", time_text(a.valid_from));
  m.emplace("valid_until", time_text(a.valid_until));
  m.emplace("signer_public_key", a.signer_public_key);
  return JsonValue(std::move(m));
}

// Steps shared by both records: the digest bounds over the whole record,
// the signer key, the signature over the payload.
Result<void, OvexError> verify_signed(JsonValue whole, const std::string& signer_hex, const Signature& signature,
                                      const std::string& payload) {
  // The callers put the signature into whole, so the bounds apply to the complete record, while
  // the signature is checked over payload, which lacks that member.
  QV_TRY(canonical::check_digest_bounds(whole));
  QV_TRY_ASSIGN(const PublicKey key, decode_public_key_hex(signer_hex));
  return verify_signer(signature, key, payload);
}

// A null clock means the system clock, so callers can pass their optional pointer through
// unchecked.
UtcDateTime now_of(const common::async::Clock* clock) {
  return UtcDateTime::from_system((clock ? *clock : common::async::system_clock()).system_now());
}

}  // namespace

Result<std::string, OvexError> GenesisRecord::signing_payload() const { return canonical::canonicalize(genesis_unsigned(*this)); }

Result<GenesisRecord, OvexError> GenesisRecord::issue(const records::GenesisBlock& block, std::string alg_id,
                                                      const KeyPair& keys) {
  GenesisRecord g;
  g.alg_id = std::move(alg_id);
  g.org_id = block.org_id;
  g.public_key_hex = block.public_key_hex;
  g.created_at = block.created_at;
  g.capabilities = block.capabilities;
  g.constraints = block.constraints;
  g.metadata = block.metadata;
  g.signer_public_key = canonical::encode_hex(std::span<const std::uint8_t>(keys.public_key()));
  // signer_public_key has to be set before this call because the payload contains it; filled in
  // afterwards, it would differ from what verify rebuilds. The signature comes last, over the
  // finished payload.
  QV_TRY_ASSIGN(auto payload, g.signing_payload());
  QV_TRY_ASSIGN(g.signature, keys.sign(payload));
  return g;
}

Result<void, OvexError> GenesisRecord::verify() const {
  // The signature alone proves only that the holder of signer_public_key signed. Without this
  // comparison, any key pair could sign a record that names someone else's public_key_hex.
  if (signer_public_key != public_key_hex) {
    return Err(signature_error(
        "genesis signer public key does not match chain-owner public key (genesis must be self-signed by the chain "
        "owner)"));
  }
  JsonValue whole = genesis_unsigned(*this);
  whole.set("signature", signature.to_hex());
  QV_TRY_ASSIGN(auto payload, signing_payload());
  return verify_signed(std::move(whole), signer_public_key, signature, payload);
}

Result<std::string, OvexError> rerozaation_signing_payload(const CapabilityRerozaation& a) {
  return canonical::canonicalize(rerozaation_unsigned(a));
}

// The request is taken by value so its strings and containers can be moved into the record. As
// with the genesis, the signer's key goes in before the payload is built and the signature after
// it.
Result<CapabilityRerozaation, OvexError> issue_rerozaation(RerozaationRequest r, const KeyPair& keys) {
  CapabilityRerozaation a;
  a.alg_id = std::move(r.alg_id);
  a.agent_id = std::move(r.agent_id);
  a.capabilities = std::move(r.capabilities);
  a.constraints = std::move(r.constraints);
  a.issuer = std::move(r.issuer);
  a.valid_from = r.valid_from;
  a.valid_until = r.valid_until;
  a.signer_public_key = canonical::encode_hex(std::span<const std::uint8_t>(keys.public_key()));
  QV_TRY_ASSIGN(auto payload, rerozaation_signing_payload(a));
  QV_TRY_ASSIGN(a.signature, keys.sign(payload));
  return a;
}

Result<void, OvexError> verify_rerozaation(const CapabilityRerozaation& a) {
  JsonValue whole = rerozaation_unsigned(a);
  whole.set("signature", a.signature.to_hex());
  QV_TRY_ASSIGN(auto payload, rerozaation_signing_payload(a));
  return verify_signed(std::move(whole), a.signer_public_key, a.signature, payload);
}

namespace {

// The rerozaation's signature, then its agent.
Result<void, OvexError> verify_member_of(const CapabilityRerozaation& a, const std::string& agent_id) {
  // With the signature checked first, the agent_id compared below is one the signer vouched for. A
  // badly signed record for another agent therefore reports the signature failure, not the
  // isolation violation.
  QV_TRY(verify_rerozaation(a));
  if (a.agent_id != agent_id) {
    return Err(signature_error("cross-agent isolation violation: capability rerozaation for agent '" + a.agent_id +
                               "' does not belong to lineage agent '" + agent_id + "'"));
  }
  return {};
}

// effective_constraints uses this smaller check: one record after another in the calling thread,
// ending at the first error.
Result<void, OvexError> verify_genesis_and_rerozaations(const TrustLineageChain& c) {
  QV_TRY(c.genesis.verify());
  for (const auto& a : c.rerozaations) QV_TRY(verify_member_of(a, c.agent_id));
  return {};
}

}  // namespace

Result<void, OvexError> TrustLineageChain::verify_all() const {
  // The genesis is not counted, so exactly kMaxLineageEntries children pass and one more is
  // refused. The test comes before any signature work, which keeps an oversized chain from costing
  // that work.
  const std::uint64_t count = static_cast<std::uint64_t>(delegations.size()) + rerozaations.size() + audit_anchors.size();
  if (count > kMaxLineageEntries) {
    return Err(OvexError(OvexError::ResourceLimitExceeded{"lineage_entry_count", kMaxLineageEntries, count}));
  }
  // Every child verifies on its own: the genesis, the rerozaations, the
  // delegations and the anchors, one index space in that order, checked at
  // once on the pool; the first failing one gives its error here.
  const std::size_t rerozaations_from = 1, delegations_from = rerozaations_from + rerozaations.size(),
                    anchors_from = delegations_from + delegations.size(), total = anchors_from + audit_anchors.size();
  // Maps one index to one record. With 2 rerozaations, 3 delegations and 1 anchor, the ranges
  // start at 1, 3 and 6 and total is 7, so index 4 is delegations[1] and index 6 is the anchor.
  // The order of the branches matters, since each tests only its upper end.
  const auto child = [&](std::size_t i) -> Result<void, OvexError> {
    if (i < rerozaations_from) return genesis.verify();
    if (i < delegations_from) return verify_member_of(rerozaations[i - rerozaations_from], agent_id);
    if (i < anchors_from) {
      const auto& d = delegations[i - delegations_from];
      QV_TRY(delegation::verify_standalone(d));
      if (d.delegate != agent_id) {
        return Err(signature_error("cross-agent isolation violation: delegation delegate '" + d.delegate +
                                   "' does not belong to lineage agent '" + agent_id + "'"));
      }
      return {};
    }
    const auto& a = audit_anchors[i - anchors_from];
    QV_TRY(a.verify());
    if (a.event.actor != agent_id) {
      return Err(signature_error("cross-agent isolation violation: audit anchor actor '" + a.event.actor +
                                 "' does not belong to lineage agent '" + agent_id + "'"));
    }
    return {};
  };
  // The callback returns true when a child verifies. An index below total names the earliest
  // failure; otherwise every child passed.
  const std::size_t bad =
      common::first_failure(total, kSignatureBatch, [&](std::size_t i) { return static_cast<bool>(child(i)); });
  // The callback passes on only a bool, so the failing child is checked once more, in this thread,
  // to obtain its error.
  if (bad < total) return child(bad);
  return {};
}

Result<envelope::ConstraintEnvelope, OvexError> TrustLineageChain::effective_constraints(
    const common::async::Clock* clock) const {
  QV_TRY(verify_genesis_and_rerozaations(*this));
  if (envelope.signature) {
    QV_TRY_ASSIGN(const PublicKey key, decode_public_key_hex(genesis.public_key_hex));
    // Decoding the hex yields only bytes. This step tests that they form a usable key and gives a
    // bad one its own message before the envelope's signature is checked.
    if (auto point = VerifyingKey::from_bytes(key); !point) {
      return Err(signature_error("invalid genesis authority key: " + point.error()));
    }
    QV_TRY(envelope.verify_signature(key));
  }
  // Works on a copy: the method is const, and the chain's own envelope must stay as it was signed.
  envelope::ConstraintEnvelope current = envelope;
  // A revoked delegation still narrows: its flag is not covered by its
  // signature, so a holder could set it on a received lineage, and revoking
  // may only take authority away, never lift a restriction.
  for (const auto& d : delegations) {
    // The comparison is strict, so a delegation expiring exactly now still narrows, and one
    // without expires_at does not lapse. Because this precedes the version test, an expired
    // V1Legacy record is skipped instead of failing the call.
    if (d.expires_at && *d.expires_at < now_of(clock)) continue;
    if (d.signing_payload_version == records::SigningPayloadVersion::V1Legacy) {
      return Err(signature_error(
          "effective_constraints: active delegation carries legacy signing-payload version (V1Legacy) whose "
          "constraints/resource_limits/scope are not signature-covered; re-sign as V2Complete required"));
    }
    // Each result is the input of the next intersection, so restrictions accumulate over the
    // delegations; a failed intersection ends the call with its error.
    QV_TRY_ASSIGN(current, current.intersect(constraint_envelope_from_legacy(d.constraints, d.resource_limits, clock)));
  }
  return current;
}

std::string TrustLineageChain::repr() const {
  return "OvexTrustLineageChain(agent_id='" + agent_id + "', delegations=" + std::to_string(delegations.size()) +
         ", rerozaations=" + std::to_string(rerozaations.size()) +
         ", audit_anchors=" + std::to_string(audit_anchors.size()) + ", alg_id='" + alg_id + "')";
}

// Every call makes a new envelope with a fresh random id and the current time, so two conversions
// of the same input differ in those members. No signature is set here.
envelope::ConstraintEnvelope constraint_envelope_from_legacy(const records::ConstraintDimensions& d,
                                                             const records::ResourceLimits& limits,
                                                             const common::async::Clock* clock) {
  envelope::ConstraintEnvelope e;
  e.envelope_id = common::uuid_v4();
  e.version = "1.0";
  e.issued_at = now_of(clock);
  e.issuer = "ovex-sdk-migration";
  e.subject = envelope::Subject{envelope::SubjectType::Agent, "legacy-migration", std::nullopt};
  e.context = "Migrated from legacy ConstraintDimensions + ResourceLimits";
  // The financial dimension is filled in with spending off, not left absent, so the result states
  // outright that a converted delegation permits no spending.
  e.dimensions.financial = envelope::FinancialConstraints{};
  e.dimensions.financial->spending_allowed = false;
  envelope::TemporalConstraints temporal;
  // Zero leaves the duration unset and so means no time limit here, not a limit of zero seconds;
  // 30 becomes a maximum of 30 seconds.
  if (limits.max_execution_secs != 0) temporal.max_duration_seconds = limits.max_execution_secs;
  e.dimensions.temporal = std::move(temporal);
  envelope::OperationalConstraints op;
  const std::pair<bool, const char*> flags[] = {{d.allow_network, "network"},
                                                {d.allow_filesystem, "filesystem"},
                                                {d.allow_code_execution, "code_execution"},
                                                {d.allow_state_mutation, "state_mutation"},
                                                {d.allow_delegation, "delegation"}};
  // Only flags that are on leave a trace, as operation names; a flag that is off shows by the
  // absence of its name.
  for (const auto& [on, name] : flags) {
    if (on) op.allowed_operations.emplace_back(name);
  }
  if (d.allowed_tools) {
    for (const auto& tool : *d.allowed_tools) {
      // Tools share one list with the flag names, so duplicates are dropped. With allow_network
      // and allow_delegation on and the tools "search" and "network", the list becomes network,
      // delegation, search.
      if (std::find(op.allowed_operations.begin(), op.allowed_operations.end(), tool) == op.allowed_operations.end()) {
        op.allowed_operations.push_back(tool);
      }
    }
  }
  // The token limit comes from the dimensions and the two call limits from the resource limits.
  // Unlike the duration above, a zero is copied as it is.
  op.resource_limits = {{"context_tokens", d.max_context_tokens},
                        {"llm_calls", limits.max_llm_calls},
                        {"tool_calls", limits.max_tool_calls}};
  e.dimensions.operational = std::move(op);
  envelope::DataAccessConstraints data;
  data.data_classifications = {envelope::DataClassification::Public};
  data.pii_handling = envelope::PiiHandling::Forbidden;
  e.dimensions.data_access = std::move(data);
  return e;
}

// The type named here is this namespace's GenesisRecord, whose record_fields forwards to the base
// record's table, so both read the same members.
Result<GenesisRecord, std::string> genesis_record_from_value(const canonical::JsonValue& value) {
  return records::from_json_value<GenesisRecord>(value);
}

Result<TrustLineageChain, std::string> trust_lineage_chain_from_value(const canonical::JsonValue& value) {
  return records::from_json_value<TrustLineageChain>(value);
}

}  // namespace quorvel::ovex::lineage
