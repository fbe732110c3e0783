// The trust chain: an append-only, owner-signed record of trust decisions.
// A genesis record names the owning organisation; each trust block grants
// an agent a posture (a trust level with its capabilities, constraints and
// resource limits) and links to its predecessor by hash; a signed head
// commitment over the block count and the last hash makes a removed tail
// (truncation, rollback) as detectable as an edited block.
//
//   TulmChain chain(std::move(owner_keys));
//   chain.set_genesis(genesis);
//   chain.sign_genesis();
//   auto block = chain.issue_trust("agent-7", posture_for_level(TrustLevel::Supervised), constraints);
//   auto ok = chain.verify();   // ChainIntegrity "block 3 payload hash mismatch", ...
//
// Hashes are SHA-256 over canonical JSON (timestamps RFC 3339 with
// "+00:00", digests as 64 hex digits): the genesis hash over the genesis
// record; a block's posture hash over {"posture", "expires_at"}; its payload
// hash over {"block_id", "parent_hash", "agent_id", "trust_level",
// "constraints", "issued_by", "issued_at", "posture_hash"}; the head digest
// over "OVEX-TULMCHAIN-HEAD-v1:", the block count as 8 big-endian bytes and
// the head hash (the last payload hash, or the genesis hash). The owner key
// signs the raw 32-byte genesis hash, each payload hash and the head digest;
// a reasoning signature covers "OVEX-REASONING-v1:" and the trace hash.
//
// When a block does not follow its predecessor, verification explains why:
// several owner-signed branches from one predecessor (concurrent writers, a
// fork to resolve by choosing a branch) or a parent found nowhere (a
// removed or replaced block).
//
// A TulmChain is a plain value owned by one thread at a time (check() may
// run on many at once); the free functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ovex/error.hpp"
#include "ovex/keys.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::ovex::chain {

using records::ConstraintDimensions;
using records::Digest;
using records::GenesisBlock;
using records::ReasoningTrace;
using records::TrustBlock;
using records::TrustLevel;
using records::TrustPosture;
using records::UtcDateTime;

inline constexpr std::string_view kHeadTag = "OVEX-TULMCHAIN-HEAD-v1:";
inline constexpr std::uint64_t kMaxChainBlocks = 10'000'000;

// The lowest level that grants `capability`.
TrustLevel minimum_level(records::Capability capability) noexcept;
// The capabilities `level` grants, in capability order: none at level 0,
// else each whose minimum level is at or below it (llm_call first).
std::vector<records::Capability> capabilities_for_level(TrustLevel level);

// The posture a trust level grants (capabilities, flags and limits rise
// with the level; level 0 grants nothing, level 4 every capability and
// unbounded limits).
TrustPosture posture_for_level(TrustLevel level);

// SHA-256 of the canonical {"posture", "expires_at"}.
Result<Digest, OvexError> posture_hash(const TrustPosture& posture, const std::optional<UtcDateTime>& expires_at);
// SHA-256 of the canonical payload of `block` (its stored posture_hash,
// null when it has none).
Result<Digest, OvexError> payload_hash(const TrustBlock& block);
// SHA-256 of the head tag, `block_count` big-endian and `head_hash`.
Digest head_digest(std::uint64_t block_count, const Digest& head_hash);

// One block against the owner key, in order: the digest bounds; ChainIntegrity
// "missing posture rerozaation — unrerozaed (pre-F5) block rejected;
// re-issue required", "posture rerozaation hash mismatch", "payload hash
// mismatch"; the signature (SignatureVerification); the reasoning triple
// ("reasoning trace hash mismatch", the reasoning signature's own error,
// or "incomplete reasoning binding (trace/hash/signature must be
// all-present or all-absent)").
Result<void, OvexError> verify_block(const TrustBlock& block, const PublicKey& key);

// Why blocks[index] does not follow blocks[index - 1] (or the genesis): the
// first fork found, naming its branches, or a removed or replaced block.
std::string diagnose_chain_break(std::span<const TrustBlock> blocks, const Digest& genesis_hash, std::size_t index);

class TulmChain {
 public:
  explicit TulmChain(KeyPair owner) : owner_(std::move(owner)) {}

  // A chain as a store holds it; verify() decides whether it can be trusted.
  static TulmChain from_parts(KeyPair owner, std::optional<GenesisBlock> genesis, std::optional<Digest> genesis_hash,
                              std::optional<Signature> genesis_signature, std::vector<TrustBlock> blocks,
                              std::optional<Signature> head_signature);

  void set_genesis(GenesisBlock genesis) { genesis_ = std::move(genesis); }
  // Hashes and signs the genesis and commits the empty head. InvalidGenesis
  // "no genesis block set".
  Result<void, OvexError> sign_genesis();
  // Appends a block granting `posture` to `agent_id`, re-signs the head and
  // clears the verified flag. EmptyChain before sign_genesis; the trace's
  // own validation error.
  Result<TrustBlock, OvexError> issue_trust(std::string agent_id, const TrustPosture& posture,
                                            ConstraintDimensions constraints,
                                            std::optional<UtcDateTime> expires_at = std::nullopt,
                                            std::optional<ReasoningTrace> reasoning_trace = std::nullopt);
  // Genesis, every block in order, then the head commitment; sets the
  // verified flag on success. EmptyChain, ResourceLimitExceeded past
  // kMaxChainBlocks, ChainIntegrity "genesis block hash mismatch", "block N
  // parent hash mismatch — <diagnosis>", "block N <block fault>", "missing
  // chain head commitment", "chain head commitment mismatch (truncation or
  // rollback detected)", or a signature's SignatureVerification.
  Result<void, OvexError> verify();
  // verify() without setting the verified flag, so any number of threads
  // may check one chain at once. The blocks are checked in parallel on the
  // shared worker pool; the failure reported is still the first in chain
  // order, with the same text.
  Result<void, OvexError> check() const;

  const KeyPair& owner() const noexcept { return owner_; }
  const std::optional<GenesisBlock>& genesis() const noexcept { return genesis_; }
  const std::optional<Digest>& genesis_hash() const noexcept { return genesis_hash_; }
  const std::optional<Signature>& genesis_signature() const noexcept { return genesis_signature_; }
  const std::vector<TrustBlock>& blocks() const noexcept { return blocks_; }
  const std::optional<Signature>& head_signature() const noexcept { return head_signature_; }
  bool verified() const noexcept { return verified_; }

 private:
  Digest head_hash() const;

  KeyPair owner_;
  std::optional<GenesisBlock> genesis_;
  std::optional<Digest> genesis_hash_;
  std::optional<Signature> genesis_signature_;
  std::vector<TrustBlock> blocks_;
  std::optional<Signature> head_signature_;
  bool verified_ = false;
};

}  // namespace quorvel::ovex::chain
