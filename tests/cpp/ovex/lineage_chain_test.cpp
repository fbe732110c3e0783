/*
 * Checks signed lineage records and the chain that gathers them under one agent. Genesis blocks
 * and rerozaations are issued with key pairs from fixed seeds and then altered, which shows what
 * their signatures cover. The chain tests start from one valid chain, add or damage a part and
 * compare the refusal. The remaining tests follow constraints: how active delegations narrow an
 * envelope, and how flags, tools and limits are turned into one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "ovex/chain/delegation_chain.hpp"
#include "ovex/lineage/lineage_chain.hpp"

namespace quorvel::ovex::lineage {
namespace {

using namespace std::chrono_literals;

// The same fill gives the same pair, so a test can call keys(1) again to get the owner that
// chain_for used. Different fills stand for different signers.
KeyPair keys(std::uint8_t fill) {
  common::ed25519::Seed seed{};
  seed.fill(fill);
  return *KeyPair::from_seed(seed);
}

// The block names the owner's key, which the genesis signer must match. The quarter second in
// created_at makes the fraction visible in the signed text.
records::GenesisBlock block(const KeyPair& owner) {
  records::GenesisBlock b;
  b.org_id = "org-1";
  b.public_key_hex = owner.public_key_hex();
  b.created_at = *UtcDateTime::from_civil(2025, 3, 1, 12, 0, 0, 250'000'000);
  b.capabilities = {records::Capability::LlmCall, records::Capability::FileRead};
  b.metadata = {{"region", "eu"}};
  return b;
}

// Only the agent and the signing key vary. The result carries its signer's public key, which is
// why verify_rerozaation needs nothing but the record.
CapabilityRerozaation rerozaation(std::string agent, const KeyPair& issuer) {
  return *issue_rerozaation({.agent_id = std::move(agent),
                             .capabilities = {"llm_call"},
                             .constraints = {{"max", canonical::JsonValue(3)}},
                             .issuer = "ops",
                             .valid_from = *UtcDateTime::from_civil(2025, 1, 1),
                             .valid_until = *UtcDateTime::from_civil(2026, 1, 1)},
                            issuer);
}

// The owner signs the genesis and another key signs the rerozaation. The chain still verifies,
// because a child is tied to it by agent name and not by a shared signer.
TrustLineageChain chain_for(std::string agent) {
  const KeyPair owner = keys(1);
  TrustLineageChain c;
  c.agent_id = agent;
  c.genesis = *GenesisRecord::issue(block(owner), "ovex-v1", owner);
  c.envelope = constraint_envelope_from_legacy({.allow_network = true, .allow_filesystem = true}, {});
  c.rerozaations = {rerozaation(agent, keys(2))};
  return c;
}

TEST(GenesisRecord, SignsTheBlockProjectionAndMustBeSelfSigned) {
  const KeyPair owner = keys(1);
  auto g = *GenesisRecord::issue(block(owner), "ovex-v1", owner);
  EXPECT_EQ(g.signer_public_key, owner.public_key_hex());
  EXPECT_TRUE(g.verify());
  auto payload = *g.signing_payload();
  EXPECT_NE(payload.find("\"created_at\":\"2025-03-01T12:00:00.250+00:00\""), std::string::npos) << payload;
  // The signature cannot cover itself, so it has to stay out of the payload.
  EXPECT_EQ(payload.find("\"signature\""), std::string::npos);

  const std::string self_signed =
      "signature verification failed: genesis signer public key does not match chain-owner public key (genesis "
      "must be self-signed by the chain owner)";
  // Issuing with a key other than the owner's succeeds; the mismatch is refused only when the
  // record is verified.
  auto foreign = *GenesisRecord::issue(block(owner), "ovex-v1", keys(3));
  EXPECT_EQ(foreign.verify().error().message(), self_signed);
  auto upper = g;
  // The uppercase text stands for the same key bytes but is refused, so the comparison is of text,
  // not of decoded keys. The cast is needed because toupper is undefined for negative char values.
  for (auto& ch : upper.signer_public_key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  upper.public_key_hex = g.public_key_hex;
  EXPECT_EQ(upper.verify().error().message(), self_signed);

  struct Case {
    const char* name;
    void (*edit)(GenesisRecord&);
  };
  // No case touches either public key, so the self-signed check passes and the signature itself
  // must fail. Moving created_at by one nanosecond is enough, so the payload keeps the time at
  // full precision.
  const Case cases[] = {
      {"alg_id", [](GenesisRecord& r) { r.alg_id = "ovex-v1.1"; }},
      {"org_id", [](GenesisRecord& r) { r.org_id = "org-2"; }},
      {"created_at", [](GenesisRecord& r) { r.created_at = r.created_at.plus(1ns); }},
      {"capabilities", [](GenesisRecord& r) { r.capabilities.pop_back(); }},
      {"constraints", [](GenesisRecord& r) { r.constraints.allow_network = true; }},
      {"metadata", [](GenesisRecord& r) { r.metadata["region"] = "us"; }},
      {"signature", [](GenesisRecord& r) { r.signature.bytes[5] ^= 1; }},
  };
  for (const auto& c : cases) {
    auto changed = g;
    c.edit(changed);
    auto verdict = changed.verify();
    ASSERT_FALSE(verdict) << c.name;
    EXPECT_TRUE(verdict.error().message().starts_with("signature verification failed: signature error"))
        << c.name << ": " << verdict.error().message();
  }
}

TEST(CapabilityRerozaation, VerifiesUntilAnySignedMemberChanges) {
  auto a = rerozaation("a", keys(2));
  EXPECT_TRUE(verify_rerozaation(a));
  EXPECT_NE(rerozaation_signing_payload(a)->find("\"valid_from\":\"2025-01-01T00:00:00+00:00\""), std::string::npos);
  auto other = a;
  other.agent_id = "b";
  EXPECT_FALSE(verify_rerozaation(other));
  auto resigned = a;
  // The new key is well formed but did not make this signature, so a signer cannot be swapped
  // without signing again.
  resigned.signer_public_key = keys(3).public_key_hex();
  EXPECT_FALSE(verify_rerozaation(resigned));
  auto widened = a;
  widened.capabilities.push_back("file_write");
  EXPECT_FALSE(verify_rerozaation(widened));
  auto bad_key = a;
  // An odd count of 63 hex digits cannot form whole bytes. The malformed key is reported as a
  // failed verification, not as an error of another kind.
  bad_key.signer_public_key = std::string(63, 'a');
  EXPECT_EQ(verify_rerozaation(bad_key).error().kind(), OvexError::Kind::SignatureVerification);
}

TEST(TrustLineageChain, EveryChildMustBelongToTheChainsAgent) {
  auto c = chain_for("a");
  EXPECT_TRUE(c.verify_all());
  // This rerozaation is validly signed; only its agent is wrong. The first one still belongs to
  // the chain, so each child has to be checked.
  c.rerozaations.push_back(rerozaation("b", keys(2)));
  EXPECT_EQ(c.verify_all().error().message(),
            "signature verification failed: cross-agent isolation violation: capability rerozaation for agent 'b' "
            "does not belong to lineage agent 'a'");
  EXPECT_EQ(c.repr(), "OvexTrustLineageChain(agent_id='a', delegations=0, rerozaations=2, audit_anchors=0, "
                      "alg_id='ovex-v1')");
  // A delegation that verifies on its own but names another delegate.
  c.rerozaations.pop_back();
  chain::DelegationChain delegations(keys(4));
  const KeyPair delegator = keys(5);
  chain::DelegationRequest request;
  request.delegator = "root";
  request.delegate = "b";
  request.capabilities = {records::Capability::LlmCall};
  request.scope = {"ops", {}, 100};
  // The request holds only a pointer, so the delegator's key pair must outlive the call to
  // delegate_record.
  request.signing_key = &delegator;
  auto record = delegations.delegate_record(request);
  ASSERT_TRUE(record) << record.error().message();
  c.delegations = {*record};
  EXPECT_EQ(c.verify_all().error().message(),
            "signature verification failed: cross-agent isolation violation: delegation delegate 'b' does not belong "
            "to lineage agent 'a'");
  c.delegations.clear();
  // The genesis is checked before any rerozaation.
  c.genesis.org_id = "changed";
  EXPECT_TRUE(c.verify_all().error().message().starts_with("signature verification failed: signature error"));
}

TEST(TrustLineageChain, EffectiveConstraintsNarrowByEveryActiveDelegation) {
  // The time is 2025-03-01 12:00:00 UTC. A fixed clock lets the expiries below sit exactly on, or
  // one nanosecond before, the moment of the check.
  common::async::ManualClock clock(common::async::SystemTime{} + 1'740'830'400s);
  const auto now = UtcDateTime::from_system(clock.system_now());
  auto c = chain_for("a");
  // The delegate and the V2Complete version are the same throughout, so the records differ in
  // flags, revocation and expiry alone.
  auto delegation = [&](bool network, bool filesystem) {
    records::DelegationRecord d;
    d.delegation_id = "d";
    d.delegate = "a";
    d.constraints.allow_network = network;
    d.constraints.allow_filesystem = filesystem;
    d.signing_payload_version = records::SigningPayloadVersion::V2Complete;
    return d;
  };
  auto revoked = delegation(false, false);
  revoked.revoked = true;
  auto expired = delegation(false, false);
  expired.expires_at = now.plus(-1ns);
  auto narrowing = delegation(true, false);
  narrowing.expires_at = now;  // still active at its expiry
  c.delegations = {revoked, expired, narrowing};
  auto env = c.effective_constraints(&clock);
  ASSERT_TRUE(env) << env.error().message();
  // The envelope starts with network and filesystem. The active record removes filesystem, while
  // the revoked and expired ones, if counted, would have removed network as well.
  EXPECT_EQ(env->dimensions.operational->allowed_operations, (std::vector<std::string>{"network"}));

  // This record allows both operations and would narrow nothing, so it is refused for its payload
  // version alone.
  auto legacy = delegation(true, true);
  legacy.signing_payload_version = records::SigningPayloadVersion::V1Legacy;
  c.delegations.push_back(legacy);
  EXPECT_EQ(c.effective_constraints(&clock).error().message(),
            "signature verification failed: effective_constraints: active delegation carries legacy signing-payload "
            "version (V1Legacy) whose constraints/resource_limits/scope are not signature-covered; re-sign as "
            "V2Complete required");
  // The unsigned revoked flag lifts nothing: a revoked legacy delegation is
  // refused as an active one is.
  c.delegations.back().revoked = true;
  EXPECT_FALSE(c.effective_constraints(&clock));
  // The legacy record has to go first, or its refusal could hide the envelope's.
  c.delegations.pop_back();
  // A signed envelope is checked against the genesis key.
  c.envelope.signature = std::vector<std::uint8_t>(64, 0);
  EXPECT_EQ(c.effective_constraints(&clock).error().kind(), OvexError::Kind::SignatureVerification);
}

TEST(ConstraintEnvelopeFromLegacy, CarriesFlagsToolsAndLimits) {
  common::async::ManualClock clock(common::async::SystemTime{} + 1'740'830'400s);
  records::ConstraintDimensions dims;
  dims.allow_network = true;
  dims.allowed_tools = std::vector<std::string>{"network", "search"};
  dims.max_context_tokens = 7;
  // A zero is not treated alike for each limit: zero calls stay as a limit of 0, while zero
  // seconds leave the duration unset.
  auto e = constraint_envelope_from_legacy(dims, {.max_llm_calls = 0, .max_tool_calls = 4, .max_execution_secs = 0},
                                           &clock);
  // The network flag and the tool of the same name give a single entry.
  EXPECT_EQ(e.dimensions.operational->allowed_operations, (std::vector<std::string>{"network", "search"}));
  // The token limit comes from the dimensions and the call limits from the second argument; both
  // end up in one map.
  EXPECT_EQ(e.dimensions.operational->resource_limits,
            (std::map<std::string, std::uint64_t>{{"context_tokens", 7}, {"llm_calls", 0}, {"tool_calls", 4}}));
  EXPECT_FALSE(e.dimensions.temporal->max_duration_seconds);
  // Allowing network does not create a communication dimension.
  EXPECT_FALSE(e.dimensions.communication);
  EXPECT_EQ(e.issuer, "ovex-sdk-migration");
  EXPECT_EQ(e.subject.id, "legacy-migration");
  EXPECT_EQ(e.issued_at, UtcDateTime::from_system(clock.system_now()));
  EXPECT_EQ(e.dimensions.data_access->data_classifications,
            (std::vector<envelope::DataClassification>{envelope::DataClassification::Public}));
  auto all = constraint_envelope_from_legacy(
      {.allow_network = true, .allow_filesystem = true, .allow_code_execution = true, .allow_state_mutation = true,
       .allow_delegation = true},
      {.max_execution_secs = 30});
  // The operations keep the order of the flags; sorted, code_execution would come first.
  EXPECT_EQ(all.dimensions.operational->allowed_operations,
            (std::vector<std::string>{"network", "filesystem", "code_execution", "state_mutation", "delegation"}));
  EXPECT_EQ(all.dimensions.temporal->max_duration_seconds, 30u);
}

}  // namespace
}  // namespace quorvel::ovex::lineage
