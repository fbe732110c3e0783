// One changed byte in any signed member of a delegation, a constraint
// envelope or a trust block must fail verification with its own error.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ovex/chain/delegation_chain.hpp"
#include "ovex/chain/tulm_chain.hpp"
#include "ovex/delegation/signing.hpp"
#include "ovex/envelope/constraint_envelope.hpp"

namespace quorvel::ovex {
namespace {

using records::UtcDateTime;

KeyPair signer_keys() {
  common::ed25519::Seed seed{};
  seed.fill(42);
  return *KeyPair::from_seed(seed);
}

void flip(std::string& text) { text[0] = static_cast<char>(text[0] ^ 1); }

const std::string kEquation = "signature error: Verification equation was not satisfied";

records::ReasoningTrace sample_trace() {
  return {"grant", "audited", records::ConfidentialityLevel::Public, {"deny"}, {}, std::nullopt, 5000,
          *UtcDateTime::from_civil(2025, 3, 1)};
}

TEST(SignedMembers, DelegationRecord) {
  const KeyPair keys = signer_keys();
  records::DelegationRecord base;
  base.delegation_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
  base.delegator = "org";
  base.delegate = "alice";
  base.capabilities = {records::Capability::LlmCall, records::Capability::ToolCall};
  base.constraints.allowed_tools = std::vector<std::string>{"search"};
  base.scope = {"ops", {"read"}, 100};
  base.created_at = *UtcDateTime::from_civil(2025, 3, 1, 12);
  base.expires_at = *UtcDateTime::from_civil(2999, 1, 1);
  base.dimension_scope = std::set<records::ConstraintDimension>{records::ConstraintDimension::Financial};
  base.signing_payload_version = records::SigningPayloadVersion::V2Complete;
  base.delegator_public_key = keys.public_key();
  base.reasoning_trace = sample_trace();
  base.reasoning_trace_hash = *base.reasoning_trace->hash();
  std::string reasoning(delegation::kReasoningTag);
  reasoning.append(reinterpret_cast<const char*>(base.reasoning_trace_hash->data()), 32);
  base.reasoning_signature = *keys.sign(reasoning);
  base.signature = *keys.sign(*delegation::signing_payload(base));

  using R = records::DelegationRecord;
  const std::vector<std::pair<std::string, std::function<void(R&)>>> members = {
      {"delegation_id", [](R& r) { flip(r.delegation_id); }},
      {"delegator", [](R& r) { flip(r.delegator); }},
      {"delegate", [](R& r) { flip(r.delegate); }},
      {"capabilities", [](R& r) { r.capabilities[1] = records::Capability::FileRead; }},
      {"created_at", [](R& r) { r.created_at.nanos ^= 1; }},
      {"expires_at", [](R& r) { r.expires_at->seconds ^= 1; }},
      {"parent_delegation_id", [](R& r) { r.parent_delegation_id = "x"; }},
      {"dimension_scope", [](R& r) { r.dimension_scope->insert(records::ConstraintDimension::Temporal); }},
      {"constraints flag", [](R& r) { r.constraints.allow_network = true; }},
      {"constraints tokens", [](R& r) { r.constraints.max_context_tokens ^= 1; }},
      {"allowed_tools", [](R& r) { flip((*r.constraints.allowed_tools)[0]); }},
      {"resource_limits", [](R& r) { r.resource_limits.max_tool_calls ^= 1; }},
      {"scope domain", [](R& r) { flip(r.scope.domain); }},
      {"scope budget", [](R& r) { *r.scope.max_financial_cents ^= 1; }},
      {"reasoning_trace_hash", [](R& r) { (*r.reasoning_trace_hash)[0] ^= 1; }},
      {"multi_sig presence", [](R& r) { r.multi_sig_policy = records::RawMultiSigPolicy{1, {r.delegator_public_key.value()}}; }},
      {"signature", [](R& r) { r.signature.bytes[0] ^= 1; }},
  };
  ASSERT_TRUE(delegation::verify_standalone(base));
  for (const auto& [name, change] : members) {
    R r = base;
    change(r);
    auto standalone = delegation::verify_standalone(r);
    ASSERT_FALSE(standalone) << name;
    EXPECT_EQ(standalone.error(), OvexError(OvexError::SignatureVerification{kEquation})) << name;

    chain::DelegationChain owner(signer_keys());
    owner.accept(r);
    auto validated = chain::validate_delegation_chain(owner);
    ASSERT_FALSE(validated) << name;
    EXPECT_EQ(validated.error().message(), "chain integrity violation: delegation " + r.delegation_id +
                                               " has invalid signature (delegator key)")
        << name;
  }
  // The reasoning trace is bound through its hash: an edit there fails the binding.
  R edited = base;
  flip(edited.reasoning_trace->rationale);
  EXPECT_EQ(delegation::verify_standalone(edited).error(),
            OvexError(OvexError::SignatureVerification{"reasoning trace content does not match its signed hash"}));
}

TEST(SignedMembers, ConstraintEnvelope) {
  using namespace envelope;
  const KeyPair keys = signer_keys();
  ConstraintEnvelope base;
  base.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
  base.version = "1";
  base.issued_at = *UtcDateTime::from_civil(2025, 3, 1, 12);
  base.expires_at = *UtcDateTime::from_civil(2025, 3, 2);
  base.issuer = "org";
  base.subject = {SubjectType::Agent, "agent-1", "Agent One"};
  base.dimensions.operational = OperationalConstraints{{"read"}, {}, {{"cpu", 2}}, 4u, {}};
  base.dimensions.temporal = TemporalConstraints{std::nullopt, 60u, {}, {}, 5u, 60.0, 30.0};
  base.chain_ref = "chain";
  base.context = "ctx";
  base.reasoning_trace = sample_trace();
  base.gradient_thresholds = GradientThresholds{0.2, 0.5, 0.9, std::nullopt};
  base.posture_ceiling = PostureLevel::Supervised;
  base.signed_by = "signer";
  base.signed_at = base.issued_at;
  const Signature sig = *keys.sign(*base.signing_payload());
  base.signature = std::vector<std::uint8_t>(sig.bytes.begin(), sig.bytes.end());
  ASSERT_TRUE(base.verify_signature(keys.public_key()));

  using E = ConstraintEnvelope;
  struct Member {
    std::string name;
    std::function<void(E&)> change;
    bool covered;
  };
  const std::vector<Member> members = {
      {"envelope_id", [](E& e) { e.envelope_id[0] = '4'; }, true},
      {"version", [](E& e) { flip(e.version); }, true},
      {"issued_at", [](E& e) { e.issued_at.nanos ^= 1; }, true},
      {"expires_at", [](E& e) { e.expires_at.reset(); }, true},
      {"issuer", [](E& e) { flip(e.issuer); }, true},
      {"subject id", [](E& e) { flip(e.subject.id); }, true},
      {"subject name", [](E& e) { flip(*e.subject.name); }, true},
      {"subject type", [](E& e) { e.subject.subject_type = SubjectType::Workflow; }, true},
      {"operational", [](E& e) { flip(e.dimensions.operational->allowed_operations[0]); }, true},
      {"resource limit", [](E& e) { e.dimensions.operational->resource_limits["cpu"] ^= 1; }, true},
      {"circuit window", [](E& e) { *e.dimensions.temporal->circuit_window_seconds += 1e-9; }, true},
      {"new dimension", [](E& e) { e.dimensions.communication = CommunicationConstraints{}; }, true},
      {"chain_ref", [](E& e) { flip(*e.chain_ref); }, true},
      {"context", [](E& e) { flip(*e.context); }, true},
      {"reasoning_trace", [](E& e) { flip(e.reasoning_trace->rationale); }, true},
      {"gradient_thresholds", [](E& e) { e.gradient_thresholds->hold = 0.95; }, true},
      {"posture_ceiling", [](E& e) { e.posture_ceiling = PostureLevel::Delegated; }, true},
      {"signature", [](E& e) { (*e.signature)[0] ^= 1; }, true},
      {"signed_by", [](E& e) { flip(*e.signed_by); }, false},
      {"signed_at", [](E& e) { e.signed_at.reset(); }, false},
  };
  for (const auto& m : members) {
    E e = base;
    m.change(e);
    auto r = e.verify_signature(keys.public_key());
    if (!m.covered) {
      EXPECT_TRUE(r) << m.name;
      continue;
    }
    ASSERT_FALSE(r) << m.name;
    EXPECT_EQ(r.error(), OvexError(OvexError::SignatureVerification{kEquation})) << m.name;
  }
}

TEST(SignedMembers, TrustBlock) {
  using namespace chain;
  TulmChain owner(signer_keys());
  GenesisBlock genesis;
  genesis.org_id = "org";
  genesis.created_at = *UtcDateTime::from_civil(2025, 1, 1);
  owner.set_genesis(genesis);
  ASSERT_TRUE(owner.sign_genesis());
  const TrustPosture posture = posture_for_level(TrustLevel::Supervised);
  auto issued = owner.issue_trust("agent-1", posture, posture.constraints, *UtcDateTime::from_civil(2999, 1, 1),
                                  sample_trace());
  ASSERT_TRUE(issued);
  const TrustBlock base = *issued;
  const PublicKey key = signer_keys().public_key();
  ASSERT_TRUE(verify_block(base, key));

  const std::string payload = "chain integrity violation: payload hash mismatch";
  const std::string posture_text = "chain integrity violation: posture rerozaation hash mismatch";
  const std::string signature = "signature verification failed: " + kEquation;
  using B = TrustBlock;
  const std::vector<std::tuple<std::string, std::function<void(B&)>, std::string>> members = {
      {"block_id", [](B& b) { flip(b.block_id); }, payload},
      {"parent_hash", [](B& b) { b.parent_hash[31] ^= 1; }, payload},
      {"agent_id", [](B& b) { flip(b.agent_id); }, payload},
      {"trust_level", [](B& b) { b.trust_level = TrustLevel::Full; }, payload},
      {"constraints", [](B& b) { b.constraints.allow_filesystem = true; }, payload},
      {"issued_by", [](B& b) { flip(b.issued_by); }, payload},
      {"issued_at", [](B& b) { b.issued_at.nanos ^= 1; }, payload},
      {"payload_hash", [](B& b) { b.payload_hash[0] ^= 1; }, payload},
      {"posture level", [](B& b) { b.posture.level = TrustLevel::Full; }, posture_text},
      {"posture capabilities", [](B& b) { b.posture.capabilities.pop_back(); }, posture_text},
      {"posture limits", [](B& b) { b.posture.resource_limits.max_total_tokens ^= 1; }, posture_text},
      {"expires_at", [](B& b) { b.expires_at->seconds ^= 1; }, posture_text},
      {"posture_hash", [](B& b) { (*b.posture_hash)[5] ^= 1; }, posture_text},
      {"signature", [](B& b) { b.signature.bytes[0] ^= 1; }, signature},
      {"reasoning_trace", [](B& b) { flip(b.reasoning_trace->decision); },
       "chain integrity violation: reasoning trace hash mismatch"},
      {"reasoning_trace_hash", [](B& b) { (*b.reasoning_trace_hash)[0] ^= 1; },
       "chain integrity violation: reasoning trace hash mismatch"},
      {"reasoning_signature", [](B& b) { b.reasoning_signature->bytes[0] ^= 1; }, signature},
  };
  for (const auto& [name, change, error] : members) {
    B b = base;
    change(b);
    auto r = verify_block(b, key);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), error) << name;
  }
}

}  // namespace
}  // namespace quorvel::ovex
