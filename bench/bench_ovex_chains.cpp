// The trust protocol's chains and envelopes, for bench_ovex_chains.py, which
// sets the chains beside python3-nacl and hashlib:
//   BM_ValidateDelegationChain  validate_delegation_chain of a 100-record
//       chain (each record the delegate of the one before, signed by the
//       root key);
//   BM_VerifyTrustChain  TulmChain::verify of 1,000 blocks;
//   BM_IntersectEnvelopes  ConstraintEnvelope::intersect of two envelopes
//       with all five dimensions and thresholds (goal at most 2 us);
//   BM_VerifyStrict, BM_SodiumVerify  one verify_strict of a 64-byte message
//       beside libsodium's crypto_sign_verify_detached of the same bytes.
// The chains are checked on the shared worker pool, so their times are
// wall-clock times.
// With QUORVEL_BENCH_OVEX_DUMP set, the program first writes the bytes the
// chains verify (keys, signatures, pre-images, hash inputs) to that file as
// JSON, so the peer verifies the same signatures over the same bytes.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ovex/canonical.hpp"
#include "ovex/chain/delegation_chain.hpp"
#include "ovex/chain/tulm_chain.hpp"
#include "ovex/delegation/signing.hpp"
#include "ovex/envelope/constraint_envelope.hpp"

namespace {

using namespace quorvel;
using namespace quorvel::ovex;

// The seed is fixed (3, 8, 13 and so on up to 158), so each call returns the same key pair.
// trust_chain relies on that, calling this once for the chain's owner and again for the public key
// in its genesis block.
KeyPair owner_key() {
  common::ed25519::Seed seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(5 * i + 3);
  return *KeyPair::from_seed(seed);
}

std::string hex(std::string_view bytes) { return canonical::encode_hex(bytes); }
std::string hex(std::span<const std::uint8_t> bytes) { return canonical::encode_hex(bytes); }

// Built once and kept, so the records that dump writes are the very ones the benchmark validates,
// and signing 100 records stays out of the timed loop.
const chain::DelegationChain& delegation_chain() {
  static const chain::DelegationChain c = [] {
    chain::DelegationChain out(owner_key());
    std::optional<std::string> parent;
    for (int i = 0; i < 100; ++i) {
      chain::DelegationRequest r;
      r.delegator = "agent-" + std::to_string(i);
      r.delegate = "agent-" + std::to_string(i + 1);
      r.capabilities = {records::Capability::LlmCall, records::Capability::ToolCall};
      r.constraints.allowed_tools = std::vector<std::string>{"search", "fetch"};
      r.scope = {"ops", {"read"}, 1000};
      // Links each record to the one before. On the first pass parent is still empty, making
      // agent-0 to agent-1 the root; the next record, agent-1 to agent-2, then carries the root's
      // id, and so on to agent-100.
      r.parent_delegation_id = parent;
      parent = out.delegate_record(r)->delegation_id;
    }
    return out;
  }();
  return c;
}

const chain::TulmChain& trust_chain() {
  // Same arrangement as delegation_chain: one chain for both the dump and the benchmark.
  static const chain::TulmChain c = [] {
    chain::TulmChain out(owner_key());
    records::GenesisBlock g;
    g.org_id = "org";
    g.public_key_hex = owner_key().public_key_hex();
    g.created_at = *common::time::UtcDateTime::from_civil(2025, 1, 1);
    // The genesis block must be in place before sign_genesis, which signs what was set, and both
    // steps come before the first block is issued.
    out.set_genesis(g);
    (void)out.sign_genesis();
    const auto posture = chain::posture_for_level(records::TrustLevel::Autonomous);
    // Every block gets the same posture and that posture's own constraints, so the blocks differ
    // by agent and by their place in the chain rather than in the size of their content.
    for (int i = 0; i < 1000; ++i) (void)out.issue_trust("agent-" + std::to_string(i), posture, posture.constraints);
    return out;
  }();
  return c;
}

// Fills every dimension so that an intersection has work to do in each. Two envelopes built here
// differ in issuer alone, so their limits and lists are equal and the benchmark measures the
// matching case, not a conflict.
envelope::ConstraintEnvelope full_envelope(std::string issuer) {
  using namespace envelope;
  ConstraintEnvelope e;
  e.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
  e.version = "1";
  e.issuer = std::move(issuer);
  e.subject = {SubjectType::Agent, "agent-1", std::nullopt};
  e.dimensions.financial = FinancialConstraints{1000, 5000, "daily", 300, {"USD", "EUR"}, true,
                                                TransactionValueConstraint{900, 100}};
  e.dimensions.operational =
      OperationalConstraints{{"read", "write", "list"}, {"delete"}, {{"cpu", 4}, {"mem", 8}}, 3u, {"write"}};
  e.dimensions.temporal = TemporalConstraints{OperatingHours{"UTC", {TimeWindow{{{"Mon"}}, "09:00", "17:00"}}},
                                              3600u,
                                              {RateLimit{"read", 10, 60}},
                                              {TimeWindow{std::nullopt, "00:00", "01:00"}},
                                              5u,
                                              60.0,
                                              30.0};
  e.dimensions.data_access = DataAccessConstraints{{DataClassification::Public, DataClassification::Secret},
                                                   PiiHandling::Encrypted,
                                                   {"db1", "db2"},
                                                   {"db9"},
                                                   30u};
  e.dimensions.communication =
      CommunicationConstraints{{"email", "sms"}, {"fax"}, {"ops"}, {"all"}, true, 4096u, {"pii"}};
  e.gradient_thresholds = GradientThresholds{0.2, 0.5, 0.9, 0.7};
  e.posture_ceiling = PostureLevel::SharedPlanning;
  return e;
}

// Writes one canonical JSON object. Rows are plain arrays without field names, so the position of
// each push is part of the format and the reader has to change together with it.
void dump(const char* path) {
  using canonical::JsonValue;
  JsonValue out = JsonValue::object();
  const auto& d = delegation_chain();
  JsonValue delegations = JsonValue::array();
  for (const auto& [id, r] : d.records()) {
    JsonValue row = JsonValue::array();
    row.push(hex(d.root_key()));
    row.push(hex(r.signature.bytes));
    // The signature covers this payload, so the peer needs these exact bytes and not a
    // re-serialised record.
    row.push(hex(*delegation::signing_payload(r)));
    delegations.push(std::move(row));
  }
  out.set("delegations", std::move(delegations));

  const auto& t = trust_chain();
  out.set("owner_key", hex(t.owner().public_key()));
  out.set("genesis_text", *canonical::canonicalize(records::to_json_value(*t.genesis())));
  out.set("genesis_signature", hex(t.genesis_signature()->bytes));
  out.set("head_signature", hex(t.head_signature()->bytes));
  JsonValue blocks = JsonValue::array();
  for (const auto& b : t.blocks()) {
    // The two hash inputs are rebuilt field by field here rather than taken from the chain. Names
    // and value formats must stay in step with what the chain hashes, or the texts would no longer
    // correspond to the hashes stored in the same row.
    JsonValue posture = JsonValue::object();
    posture.set("posture", records::to_json_value(b.posture));
    // The key is set even though it carries no value, since leaving it out would change the
    // canonical text and therefore its hash.
    posture.set("expires_at", JsonValue());
    JsonValue payload = JsonValue::object();
    payload.set("block_id", b.block_id);
    payload.set("parent_hash", hex(b.parent_hash));
    payload.set("agent_id", b.agent_id);
    payload.set("trust_level", std::string(records::word(b.trust_level)));
    payload.set("constraints", records::to_json_value(b.constraints));
    payload.set("issued_by", b.issued_by);
    payload.set("issued_at", b.issued_at.to_rfc3339_offset());
    // Ties the two texts together: the payload contains the hash of the posture, so a changed
    // posture also changes the payload.
    payload.set("posture_hash", hex(*b.posture_hash));
    JsonValue row = JsonValue::array();
    row.push(*canonical::canonicalize(posture));
    row.push(*canonical::canonicalize(payload));
    row.push(hex(b.posture_hash.value()));
    row.push(hex(b.payload_hash));
    row.push(hex(b.parent_hash));
    row.push(hex(b.signature.bytes));
    blocks.push(std::move(row));
  }
  out.set("blocks", std::move(blocks));
  // The temporary stream is closed at the end of this statement, so the file is written out before
  // any benchmark runs. Binary mode keeps the bytes from being translated.
  std::ofstream(path, std::ios::binary) << *canonical::canonicalize(out);
}

void BM_ValidateDelegationChain(benchmark::State& state) {
  // Fetched before the loop because the first call builds the whole chain.
  const auto& c = delegation_chain();
  for (auto _ : state) {
    auto ok = chain::validate_delegation_chain(c);
    if (!ok) state.SkipWithError(ok.error().message().c_str());
    benchmark::DoNotOptimize(ok);
  }
}
// By default the library goes by the main thread's CPU time, which would leave out work done on
// the pool's threads.
BENCHMARK(BM_ValidateDelegationChain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifyTrustChain(benchmark::State& state) {
  // The copy is made before the loop, so it is not part of the measured time.
  chain::TulmChain c = trust_chain();
  for (auto _ : state) {
    auto ok = c.verify();
    if (!ok) state.SkipWithError(ok.error().message().c_str());
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_VerifyTrustChain)->Unit(benchmark::kMillisecond)->UseRealTime();

// One signature over a 64-byte message: ours, and libsodium's own call.
struct OneSignature {
  // Members are initialised in declaration order, and the signature is computed from the key and
  // the message, so both must stay declared above it.
  KeyPair key = owner_key();
  std::string message = std::string(64, 'm');
  Signature signature = *key.sign(message);
};

void BM_VerifyStrict(benchmark::State& state) {
  const OneSignature one;
  for (auto _ : state) {
    auto ok = verify_strict(one.signature, one.key.public_key(), one.message);
    if (!ok) state.SkipWithError("verify failed");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_VerifyStrict)->Unit(benchmark::kMicrosecond);

void BM_SodiumVerify(benchmark::State& state) {
  const OneSignature one;
  // Only a negative result is a failure: sodium_init returns 0 the first time and 1 when the
  // library is already initialised.
  if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
  for (auto _ : state) {
    // Returns 0 for a valid signature and -1 otherwise, the reverse of the truth test used on
    // verify_strict's result.
    const int rc = crypto_sign_verify_detached(one.signature.bytes.data(),
                                               reinterpret_cast<const unsigned char*>(one.message.data()),
                                               one.message.size(), one.key.public_key().data());
    if (rc != 0) state.SkipWithError("verify failed");
    benchmark::DoNotOptimize(rc);
  }
}
BENCHMARK(BM_SodiumVerify)->Unit(benchmark::kMicrosecond);

void BM_IntersectEnvelopes(benchmark::State& state) {
  // Both envelopes are built outside the loop, leaving only the intersection and the release of
  // its result to be timed.
  const auto a = full_envelope("a"), b = full_envelope("b");
  for (auto _ : state) {
    auto r = a.intersect(b);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_IntersectEnvelopes);

}  // namespace

// Written out instead of using BENCHMARK_MAIN so that the dump can run first. Initialize removes
// the flags it knows from argv, so it must precede the check for unrecognised ones, which ends the
// program with code 1 if anything is left over.
int main(int argc, char** argv) {
  // Dumping also builds both static chains, and the benchmarks then reuse them.
  if (const char* path = std::getenv("QUORVEL_BENCH_OVEX_DUMP")) dump(path);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
