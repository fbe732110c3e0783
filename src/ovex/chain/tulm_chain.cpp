/*
 * Builds and verifies a chain of owner-signed trust blocks and maps trust levels to limits and
 * capabilities. A chain needs a genesis and its hash, from sign_genesis or from_parts, before
 * issue_trust can add a block. Each block names its predecessor's payload hash (the genesis hash
 * for the first), and a separately signed head commits to the block count and the last hash, so
 * every issue replaces it. check recomputes the hashes from the stored fields and tests links,
 * signatures and head; verify runs it and records success in verified_.
 */
#include "ovex/chain/tulm_chain.hpp"

#include <array>
#include <chrono>
#include <limits>
#include <map>

#include "common/hash.hpp"
#include "common/uuid.hpp"
#include "common/worker_pool.hpp"
#include "ovex/canonical.hpp"
#include "ovex/delegation/signing.hpp"

namespace quorvel::ovex::chain {

namespace {

using records::Capability;
using delegation::kReasoningTag;

std::string_view bytes_of(const Digest& d) { return {reinterpret_cast<const char*>(d.data()), d.size()}; }

OvexError integrity(std::string text) { return OvexError::ChainIntegrity{std::move(text)}; }

Result<Digest, OvexError> canonical_sha256(Result<std::string, OvexError> text) {
  if (!text) return Err(std::move(text).error());
  return common::sha256(*text);
}

// Hex digits of a digest without a text of their own.
std::string_view hex_of(const Digest& d, std::array<char, 64>& out) {
  common::hex_encode_to(out.data(), d);
  return {out.data(), out.size()};
}

// The lowest trust level each capability needs, in capability order.
constexpr TrustLevel kMinimumLevel[] = {
    TrustLevel::Restricted, TrustLevel::Supervised, TrustLevel::Supervised, TrustLevel::Autonomous,
    TrustLevel::Autonomous, TrustLevel::Supervised, TrustLevel::Supervised, TrustLevel::Autonomous,
    TrustLevel::Full,       TrustLevel::Full};

std::string describe_block(const TrustBlock& b, std::size_t index) {
  return "block " + std::to_string(index) + " (" + b.block_id + ", agent " + b.agent_id + ", issued " +
         b.issued_at.to_display_utc() + ")";
}

}  // namespace

// The level's numeric value picks the row, so it must be 0 to 4 and the rows must keep the order
// of TrustLevel.
TrustPosture posture_for_level(TrustLevel level) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Row {
    bool tools_restricted;
    std::uint64_t context, llm, tool, tokens, secs;
    bool network, state, filesystem, delegation, code;
  };
  static constexpr Row kRows[] = {
      {true, 0, 0, 0, 0, 0, false, false, false, false, false},
      {true, 4096, 5, 0, 8192, 30, false, false, false, false, false},
      {false, 16384, 50, 20, 100000, 300, true, true, false, false, false},
      {false, 65536, 500, 200, 1000000, 3600, true, true, true, true, false},
      {false, 131072, kMax, kMax, kMax, kMax, true, true, true, true, true},
  };
  const Row& row = kRows[static_cast<std::size_t>(level)];
  TrustPosture p;
  p.level = level;
  p.constraints.allow_network = row.network;
  p.constraints.allow_filesystem = row.filesystem;
  p.constraints.allow_code_execution = row.code;
  p.constraints.allow_state_mutation = row.state;
  p.constraints.allow_delegation = row.delegation;
  p.constraints.max_context_tokens = row.context;
  if (row.tools_restricted) p.constraints.allowed_tools = std::vector<std::string>{};
  // Filled by position: reordering the fields of this aggregate would silently swap the limits.
  p.resource_limits = {row.llm, row.tool, row.tokens, row.secs};
  p.capabilities = capabilities_for_level(level);
  return p;
}

TrustLevel minimum_level(Capability capability) noexcept { return kMinimumLevel[static_cast<std::size_t>(capability)]; }

std::vector<Capability> capabilities_for_level(TrustLevel level) {
  std::vector<Capability> granted;
  if (level == TrustLevel::Untrusted) return granted;
  // The capability's numeric value is its index in the table. With the levels rising from
  // Restricted to Full, Supervised is granted entries 0, 1, 2, 5 and 6, and Restricted entry 0
  // alone.
  for (std::size_t c = 0; c < std::size(kMinimumLevel); ++c) {
    if (kMinimumLevel[c] <= level) granted.push_back(static_cast<Capability>(c));
  }
  return granted;
}

namespace {

// The canonical texts of a block's two hashed objects, written from its
// fields: the members below are in the byte order of their keys, as the
// canonical form puts them.
Result<std::string, OvexError> posture_text(const TrustPosture& posture, const std::optional<UtcDateTime>& expires_at) {
  // The expiry is hashed here because payload_text has no member for it: it reaches the block's
  // signature only through posture_hash. An absent expiry is written as null, so changing it to a
  // date also changes the hash.
  records::CanonicalTextWriter w;
  w.begin_object();
  w.key("expires_at");
  if (expires_at) {
    w.string(expires_at->to_rfc3339_offset());
  } else {
    w.null();
  }
  w.key("posture");
  records::write_value(w, posture);
  w.end();
  return w.take();
}

Result<std::string, OvexError> payload_text(const TrustBlock& block) {
  std::array<char, 64> hex;
  // A new member must go in at its sorted place, as issued_at stands before issued_by. The posture
  // and expiry enter through posture_hash; the reasoning fields are left out and carry a signature
  // of their own.
  records::CanonicalTextWriter w;
  w.begin_object();
  w.key("agent_id");
  w.string(block.agent_id);
  w.key("block_id");
  w.string(block.block_id);
  w.key("constraints");
  records::write_value(w, block.constraints);
  w.key("issued_at");
  w.string(block.issued_at.to_rfc3339_offset());
  w.key("issued_by");
  w.string(block.issued_by);
  w.key("parent_hash");
  w.string(hex_of(block.parent_hash, hex));
  w.key("posture_hash");
  if (block.posture_hash) {
    w.string(hex_of(*block.posture_hash, hex));
  } else {
    w.null();
  }
  w.key("trust_level");
  w.string(records::word(block.trust_level));
  w.end();
  return w.take();
}

}  // namespace

Result<Digest, OvexError> posture_hash(const TrustPosture& posture, const std::optional<UtcDateTime>& expires_at) {
  return canonical_sha256(posture_text(posture, expires_at));
}

Result<Digest, OvexError> payload_hash(const TrustBlock& block) { return canonical_sha256(payload_text(block)); }

Digest head_digest(std::uint64_t block_count, const Digest& head_hash) {
  std::string message(kHeadTag);
  // Writes the count as eight bytes, highest first: 258 gives six zero bytes, then 01 and 02. The
  // fixed width keeps the hash at the same offset for every count.
  for (int shift = 56; shift >= 0; shift -= 8) message += static_cast<char>((block_count >> shift) & 0xff);
  message += bytes_of(head_hash);
  return common::sha256(message);
}

// Proves the block in itself: posture and expiry match posture_hash, the fields match
// payload_hash, and the key signed that hash. Its place in the chain is left to check, and the
// expiry is only hashed, not compared with the clock.
Result<void, OvexError> verify_block(const TrustBlock& block, const PublicKey& key) {
  // The bounds and both hashes come from the fields; no JSON tree is built.
  QV_TRY(records::check_digest_bounds_of(block));
  if (!block.posture_hash) {
    return Err(integrity("missing posture rerozaation — unrerozaed (pre-F5) block rejected; re-issue required"));
  }
  QV_TRY_ASSIGN(Digest posture, posture_hash(block.posture, block.expires_at));
  if (posture != *block.posture_hash) return Err(integrity("posture rerozaation hash mismatch"));
  QV_TRY_ASSIGN(Digest payload, payload_hash(block));
  if (payload != block.payload_hash) return Err(integrity("payload hash mismatch"));
  QV_TRY(verify_strict(block.signature, key, bytes_of(block.payload_hash)));
  const bool trace = block.reasoning_trace.has_value(), hash = block.reasoning_trace_hash.has_value(),
             signature = block.reasoning_signature.has_value();
  if (!trace && !hash && !signature) return {};
  // Of the eight combinations only none and all three are accepted; past this test the three
  // optionals may be dereferenced.
  if (!(trace && hash && signature)) {
    return Err(integrity("incomplete reasoning binding (trace/hash/signature must be all-present or all-absent)"));
  }
  QV_TRY_ASSIGN(Digest trace_hash, block.reasoning_trace->hash());
  if (trace_hash != *block.reasoning_trace_hash) return Err(integrity("reasoning trace hash mismatch"));
  // The tag sets this message apart from the bare digest the block's main signature covers.
  // issue_trust builds it the same way, and the two must stay in step.
  std::string message(kReasoningTag);
  message += bytes_of(trace_hash);
  return verify_strict(*block.reasoning_signature, key, message);
}

// Looks over all the blocks for a fork, wherever it lies, and uses `index` only for the closing
// message, where it must be a valid position. With blocks 1 and 2 both naming block 0's payload
// hash, that hash has the children 1 and 2, and the text reports a fork of 2 ways from block 0.
std::string diagnose_chain_break(std::span<const TrustBlock> blocks, const Digest& genesis_hash, std::size_t index) {
  std::map<Digest, std::vector<std::size_t>> children;
  std::map<Digest, std::size_t> by_payload;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    children[blocks[i].parent_hash].push_back(i);
    by_payload.try_emplace(blocks[i].payload_hash, i);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::vector<std::size_t>& siblings = children[blocks[i].parent_hash];
    if (siblings.size() < 2 || siblings.front() != i) continue;
    std::string ancestor;
    if (blocks[i].parent_hash == genesis_hash) {
      ancestor = "the genesis block";
    } else if (auto it = by_payload.find(blocks[i].parent_hash); it != by_payload.end()) {
      ancestor = "block " + std::to_string(it->second);
    } else {
      // Siblings whose shared parent is neither genesis nor stored are not called a fork, as no
      // common ancestor can be shown.
      continue;
    }
    std::string descriptions, ids;
    for (std::size_t s : siblings) {
      if (!ids.empty()) {
        descriptions += "; ";
        ids += ", ";
      }
      descriptions += describe_block(blocks[s], s);
      ids += blocks[s].block_id;
    }
    return "the chain is FORKED " + std::to_string(siblings.size()) + " ways. " + descriptions +
           " — ALL descend from " + ancestor +
           ", so the stored chain holds several owner-signed branches from one predecessor: the residue of "
           "concurrent writers. This is NOT tampering and NOT a truncation, and it is NOT repairable by "
           "`--repair-head`, which correctly refuses a branch it cannot prove follows on from the committed tip. "
           "Choose which branch to keep, explicitly: `ovex verify-chain --agent-id <id> --resolve-fork --keep-block "
           "<one of: " +
           ids + ">`. The branches you do not keep are ARCHIVED, not deleted";
  }
  return "block " + std::to_string(index) + " (" + blocks[index].block_id +
         ") declares a parent that is not the block before it and is not present anywhere in the stored chain. That "
         "is a REMOVED or REPLACED block — truncation or tampering — NOT a fork, and it is not resolvable by "
         "choosing a branch. Restore the store from a backup taken before the break";
}

TulmChain TulmChain::from_parts(KeyPair owner, std::optional<GenesisBlock> genesis,
                                std::optional<Digest> genesis_hash, std::optional<Signature> genesis_signature,
                                std::vector<TrustBlock> blocks, std::optional<Signature> head_signature) {
  // The parts are stored as given; nothing is checked until verify or check is called.
  TulmChain c(std::move(owner));
  c.genesis_ = std::move(genesis);
  c.genesis_hash_ = genesis_hash;
  c.genesis_signature_ = genesis_signature;
  c.blocks_ = std::move(blocks);
  c.head_signature_ = head_signature;
  return c;
}

// With no blocks this dereferences genesis_hash_, so the caller must know that it is set.
Digest TulmChain::head_hash() const { return blocks_.empty() ? *genesis_hash_ : blocks_.back().payload_hash; }

Result<void, OvexError> TulmChain::sign_genesis() {
  if (!genesis_) return Err(OvexError(OvexError::InvalidGenesis{"no genesis block set"}));
  QV_TRY_ASSIGN(Digest hash, canonical_sha256(records::to_canonical_text(*genesis_)));
  QV_TRY_ASSIGN(Signature genesis_signature, owner_.sign(bytes_of(hash)));
  // The head of a chain with no blocks commits to the count 0 and the genesis hash. All three
  // results are ready before a member is assigned, so a failed signature leaves the old state
  // whole.
  QV_TRY_ASSIGN(Signature head, owner_.sign(bytes_of(head_digest(0, hash))));
  genesis_hash_ = hash;
  genesis_signature_ = genesis_signature;
  head_signature_ = head;
  return {};
}

Result<TrustBlock, OvexError> TulmChain::issue_trust(std::string agent_id, const TrustPosture& posture,
                                                     ConstraintDimensions constraints,
                                                     std::optional<UtcDateTime> expires_at,
                                                     std::optional<ReasoningTrace> reasoning_trace) {
  if (!genesis_ || !genesis_hash_) return Err(OvexError(OvexError::EmptyChain{}));
  TrustBlock b;
  b.block_id = common::uuid_v4();
  b.parent_hash = head_hash();
  b.agent_id = std::move(agent_id);
  b.posture = posture;
  b.trust_level = posture.level;
  b.constraints = std::move(constraints);
  b.issued_by = genesis_->org_id;
  b.issued_at = UtcDateTime::from_system(std::chrono::system_clock::now());
  b.expires_at = expires_at;
  // The order is fixed: payload_hash reads posture_hash, and the signature covers payload_hash.
  QV_TRY_ASSIGN(b.posture_hash, posture_hash(b.posture, b.expires_at));
  QV_TRY_ASSIGN(b.payload_hash, payload_hash(b));
  QV_TRY_ASSIGN(b.signature, owner_.sign(bytes_of(b.payload_hash)));
  if (reasoning_trace) {
    QV_TRY(reasoning_trace->validate());
    QV_TRY_ASSIGN(Digest trace_hash, reasoning_trace->hash());
    std::string message(kReasoningTag);
    message += bytes_of(trace_hash);
    QV_TRY_ASSIGN(b.reasoning_signature, owner_.sign(message));
    b.reasoning_trace_hash = trace_hash;
    b.reasoning_trace = std::move(reasoning_trace);
  }
  // Counts the block not yet pushed, so the first block gives 1, the size check will see. This is
  // the last step that can return an error; blocks_ and head_signature_ then change together,
  // since either alone would make the head mismatch.
  QV_TRY_ASSIGN(Signature head, owner_.sign(bytes_of(head_digest(blocks_.size() + 1, b.payload_hash))));
  blocks_.push_back(b);
  head_signature_ = head;
  // An earlier verify did not cover the new block.
  verified_ = false;
  return b;
}

Result<void, OvexError> TulmChain::verify() {
  QV_TRY(check());
  verified_ = true;
  return {};
}

Result<void, OvexError> TulmChain::check() const {
  if (!genesis_ || !genesis_hash_ || !genesis_signature_) return Err(OvexError(OvexError::EmptyChain{}));
  if (blocks_.size() > kMaxChainBlocks) {
    return Err(OvexError(OvexError::ResourceLimitExceeded{"chain_block_count", kMaxChainBlocks, blocks_.size()}));
  }
  const PublicKey& key = owner_.public_key();
  QV_TRY(records::check_digest_bounds_of(*genesis_));
  QV_TRY_ASSIGN(Digest genesis_hash, canonical_sha256(records::to_canonical_text(*genesis_)));
  if (genesis_hash != *genesis_hash_) return Err(integrity("genesis block hash mismatch"));
  QV_TRY(verify_strict(*genesis_signature_, key, bytes_of(genesis_hash)));
  // Accepts i up to blocks_.size(), where it gives the last block's hash for the head test. A
  // stored predecessor hash will do, because that block's own check recomputes it.
  const auto parent_of = [&](std::size_t i) -> const Digest& {
    return i == 0 ? genesis_hash : blocks_[i - 1].payload_hash;
  };
  // Each block checks against its stored predecessor alone, so the blocks
  // are checked at once on the pool; the first failing one in chain order
  // then gets its text here, as the walk in order would have given it.
  const std::size_t bad = common::first_failure(blocks_.size(), kSignatureBatch, [&](std::size_t i) {
    return blocks_[i].parent_hash == parent_of(i) && static_cast<bool>(verify_block(blocks_[i], key));
  });
  if (bad < blocks_.size()) {
    const TrustBlock& b = blocks_[bad];
    if (b.parent_hash != parent_of(bad)) {
      return Err(integrity("block " + std::to_string(bad) + " parent hash mismatch — " +
                           diagnose_chain_break(blocks_, genesis_hash, bad)));
    }
    // Fails again on the same data, which is what makes error() readable. A ChainIntegrity text
    // gains the position, so "payload hash mismatch" in block 3 becomes "block 3 payload hash
    // mismatch"; other kinds pass unchanged.
    auto ok = verify_block(b, key);
    if (const auto* inner = ok.error().get<OvexError::ChainIntegrity>()) {
      return Err(integrity("block " + std::to_string(bad) + " " + inner->value));
    }
    return ok;
  }
  const Digest& previous = parent_of(blocks_.size());
  if (!head_signature_) return Err(integrity("missing chain head commitment"));
  // Cutting blocks off the end leaves each remaining one valid, and only this test notices. If 5
  // were signed and 4 remain, the digest is taken over 4 and the fourth block's hash, which the
  // stored head signature does not cover.
  if (!verify_strict(*head_signature_, key, bytes_of(head_digest(blocks_.size(), previous)))) {
    return Err(integrity("chain head commitment mismatch (truncation or rollback detected)"));
  }
  return {};
}

}  // namespace quorvel::ovex::chain
