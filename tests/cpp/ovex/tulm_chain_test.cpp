/*
 * Builds owner-signed chains from a fixed key and checks that they verify, then damages copies of
 * them and compares the refusal with the exact error text expected. The helpers make a good chain
 * and put altered blocks back under the old genesis and head signatures, so a change has to be
 * caught by the chain's own checks. Later tests pin the order in which faults are reported,
 * compare block hashes and digest bounds with a slower computation over the JSON tree, and run the
 * check on one thread, on the pool and from many callers. Changing an error message, a hashed
 * field or the check order will show up here.
 */
#include "ovex/chain/tulm_chain.hpp"

#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/hash.hpp"
#include "ovex/canonical.hpp"

namespace quorvel::ovex::chain {
namespace {

using records::Capability;

// The seed is constant, so repeated calls give the same key pair. That lets a chain rebuilt from
// parts hold the key that signed the blocks it was given.
KeyPair owner_keys() {
  common::ed25519::Seed seed{};
  seed.fill(9);
  return *KeyPair::from_seed(seed);
}

GenesisBlock genesis_record() {
  GenesisBlock g;
  g.org_id = "org-1";
  g.public_key_hex = owner_keys().public_key_hex();
  g.created_at = *UtcDateTime::from_civil(2025, 1, 1);
  g.capabilities = {Capability::LlmCall};
  return g;
}

// Block i is issued to "agent-i" and carries the constraints of its own posture. The checks are
// EXPECT and not ASSERT because ASSERT can only be used in a function returning void.
TulmChain signed_chain(std::size_t blocks) {
  TulmChain c(owner_keys());
  c.set_genesis(genesis_record());
  EXPECT_TRUE(c.sign_genesis());
  for (std::size_t i = 0; i < blocks; ++i) {
    const TrustPosture p = posture_for_level(TrustLevel::Supervised);
    EXPECT_TRUE(c.issue_trust("agent-" + std::to_string(i), p, p.constraints));
  }
  return c;
}

// Swaps in other blocks without signing anything again. The head signature stays the one made for
// c's full list, so a list that differs in length or last block no longer fits it.
TulmChain with_blocks(const TulmChain& c, std::vector<TrustBlock> blocks) {
  return TulmChain::from_parts(owner_keys(), c.genesis(), c.genesis_hash(), c.genesis_signature(), std::move(blocks),
                               c.head_signature());
}

// Takes the chain by value because verify() records its outcome in the chain. The caller's copy
// keeps its state, and const chains can be passed. An empty string means the chain verified.
std::string verify_text(TulmChain c) {
  auto r = c.verify();
  return r ? std::string() : r.error().message();
}

TEST(TrustPostureForLevel, LevelsGrantTheirTable) {
  const TrustPosture two = posture_for_level(TrustLevel::Supervised);
  EXPECT_EQ(two.capabilities, (std::vector<Capability>{Capability::LlmCall, Capability::ToolCall,
                                                      Capability::ExternalApiCall, Capability::DatabaseRead,
                                                      Capability::DatabaseWrite}));
  EXPECT_TRUE(two.constraints.allow_network && two.constraints.allow_state_mutation);
  EXPECT_FALSE(two.constraints.allow_filesystem || two.constraints.allow_delegation);
  // Unset and empty are different values here: Supervised leaves the tool list unset, while
  // Restricted below must hold a list with nothing in it. An unset optional compares unequal to an
  // empty vector, so mixing them up fails one of the two checks.
  EXPECT_FALSE(two.constraints.allowed_tools.has_value());
  EXPECT_EQ(two.resource_limits, (records::ResourceLimits{50, 20, 100000, 300}));
  EXPECT_TRUE(posture_for_level(TrustLevel::Untrusted).capabilities.empty());
  EXPECT_EQ(posture_for_level(TrustLevel::Restricted).capabilities, std::vector<Capability>{Capability::LlmCall});
  EXPECT_EQ(posture_for_level(TrustLevel::Restricted).constraints.allowed_tools, std::vector<std::string>{});
  EXPECT_EQ(posture_for_level(TrustLevel::Autonomous).capabilities.size(), 8u);
  const TrustPosture full = posture_for_level(TrustLevel::Full);
  EXPECT_EQ(full.capabilities.size(), 10u);
  EXPECT_TRUE(full.constraints.allow_code_execution);
  EXPECT_EQ(full.resource_limits.max_llm_calls, UINT64_MAX);
  EXPECT_EQ(full.constraints.max_context_tokens, 131072u);
}

// Pins the digest that the head signature covers to fixed values. If its layout changed, head
// signatures already stored would stop matching.
TEST(TulmChain, HeadDigestMatchesHashlib) {
  Digest h{};
  for (std::size_t i = 0; i < 32; ++i) h[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(canonical::encode_hex(head_digest(3, h)),
            "88ed39011fbac378a22f154c8a551ae80366cf67f0608f2ebe37f66144e96160");
  h.fill(0xff);
  // The eight bytes of this count all differ, so a swapped byte order or a count cut to 32 bits
  // would change the digest.
  EXPECT_EQ(canonical::encode_hex(head_digest(0x0102030405060708, h)),
            "896e3e968a6e7016de11f1fb025f1a4e1a3b6895340eb4d3eb7a46722c735e7b");
}

TEST(TulmChain, IssueAndVerify) {
  // Without a genesis block the three operations fail in their own ways: signing names the missing
  // genesis, while issuing and verifying report an empty chain.
  TulmChain empty(owner_keys());
  EXPECT_EQ(empty.sign_genesis().error().message(), "invalid genesis block: no genesis block set");
  EXPECT_EQ(empty.issue_trust("a", posture_for_level(TrustLevel::Full), {}).error().kind(),
            OvexError::Kind::EmptyChain);
  EXPECT_EQ(verify_text(empty), "chain is empty");

  TulmChain c = signed_chain(0);
  ASSERT_TRUE(c.verify());  // no blocks: count 0 and the genesis hash
  EXPECT_TRUE(c.verified());
  records::ReasoningTrace trace{"grant", "audited", records::ConfidentialityLevel::Public, {}, {}, std::nullopt,
                                9000, *UtcDateTime::from_civil(2025, 1, 2)};
  auto b = c.issue_trust("agent-x", posture_for_level(TrustLevel::Autonomous), {}, std::nullopt, trace);
  ASSERT_TRUE(b) << b.error().message();
  // Issuing a block drops the verified state gained above, since that result did not cover the new
  // block. It returns only after the next successful verify().
  EXPECT_FALSE(c.verified());
  // Links run through hashes: the first block points at the genesis hash, and a later one at the
  // payload hash of the block before it. The issuer is taken from the genesis org_id and not
  // passed in.
  EXPECT_EQ(b->parent_hash, *c.genesis_hash());
  EXPECT_EQ(b->issued_by, "org-1");
  EXPECT_EQ(b->trust_level, TrustLevel::Autonomous);
  EXPECT_TRUE(b->reasoning_signature.has_value());
  auto second = c.issue_trust("agent-y", posture_for_level(TrustLevel::Restricted), {});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->parent_hash, b->payload_hash);
  auto ok = c.verify();
  EXPECT_TRUE(ok) << ok.error().message();
  EXPECT_TRUE(c.verified());
  // A trace is validated when the block is issued, so one without a rationale is refused there and
  // not left for verify() to find.
  trace.rationale.clear();
  EXPECT_EQ(c.issue_trust("z", posture_for_level(TrustLevel::Full), {}, std::nullopt, trace).error().message(),
            "invalid reasoning trace: rationale must not be empty");
}

TEST(TulmChain, TamperingIsDetected) {
  const TulmChain c = signed_chain(3);
  // The untouched chain must pass first; otherwise the refusals below would prove nothing about
  // the changes made.
  ASSERT_EQ(verify_text(c), "");
  struct Case {
    std::string name;
    std::function<void(std::vector<TrustBlock>&)> change;
    std::string error;
  };
  // The cases show which check covers which field. Limits and expiry fall under the posture hash,
  // the agent id under the payload hash. A flipped signature bit leaves both hashes right and
  // fails at the signature. These blocks carry no reasoning, so setting the hash alone makes one
  // part of three. With the last block popped, the two left are still intact and linked, and only
  // the head commitment, made for three blocks, gives the cut away.
  const std::vector<Case> cases = {
      {"posture field", [](auto& b) { b[0].posture.resource_limits.max_llm_calls = 51; },
       "chain integrity violation: block 0 posture rerozaation hash mismatch"},
      {"expiry", [](auto& b) { b[1].expires_at = UtcDateTime{}; },
       "chain integrity violation: block 1 posture rerozaation hash mismatch"},
      {"agent id", [](auto& b) { b[2].agent_id = "mallory"; }, "chain integrity violation: block 2 payload hash mismatch"},
      {"no posture hash", [](auto& b) { b[0].posture_hash.reset(); },
       "chain integrity violation: block 0 missing posture rerozaation — unrerozaed (pre-F5) block rejected; re-issue "
       "required"},
      {"signature", [](auto& b) { b[1].signature.bytes[5] ^= 1; },
       "signature verification failed: signature error: Verification equation was not satisfied"},
      {"half a reasoning triple", [](auto& b) { b[0].reasoning_trace_hash = Digest{}; },
       "chain integrity violation: block 0 incomplete reasoning binding (trace/hash/signature must be all-present or "
       "all-absent)"},
      {"last block removed", [](auto& b) { b.pop_back(); },
       "chain integrity violation: chain head commitment mismatch (truncation or rollback detected)"},
  };
  for (const auto& k : cases) {
    // A fresh copy for each case keeps one change from showing up in the next.
    std::vector<TrustBlock> blocks = c.blocks();
    k.change(blocks);
    EXPECT_EQ(verify_text(with_blocks(c, blocks)), k.error) << k.name;
  }
  // Intact blocks are not enough: with no head signature a cut at the end could not be noticed, so
  // its absence is an error in itself.
  TulmChain no_head = TulmChain::from_parts(owner_keys(), c.genesis(), c.genesis_hash(), c.genesis_signature(),
                                            c.blocks(), std::nullopt);
  EXPECT_EQ(verify_text(no_head), "chain integrity violation: missing chain head commitment");
  GenesisBlock edited = *c.genesis();
  // The stored hash and signature still belong to "org-1", so recomputing the genesis hash exposes
  // the edit.
  edited.org_id = "org-2";
  EXPECT_EQ(verify_text(TulmChain::from_parts(owner_keys(), edited, c.genesis_hash(), c.genesis_signature(),
                                              c.blocks(), c.head_signature())),
            "chain integrity violation: genesis block hash mismatch");
}

TEST(TulmChain, BreaksAreExplained) {
  const TulmChain c = signed_chain(3);
  std::vector<TrustBlock> blocks = c.blocks();
  // The former block 2 moves to index 1, and its parent hash names the block just erased. As no
  // stored block has that hash, the text must speak of removal and not of a fork.
  blocks.erase(blocks.begin() + 1);
  const std::string removed = verify_text(with_blocks(c, blocks));
  EXPECT_EQ(removed, "chain integrity violation: block 1 parent hash mismatch — block 1 (" + blocks[1].block_id +
                         ") declares a parent that is not the block before it and is not present anywhere in the "
                         "stored chain. That is a REMOVED or REPLACED block — truncation or tampering — NOT a fork, "
                         "and it is not resolvable by choosing a branch. Restore the store from a backup taken before "
                         "the break");

  // Two writers issued against block 0 at once: both branches are owner-signed.
  TulmChain other = with_blocks(c, {c.blocks()[0]});
  auto rival = other.issue_trust("agent-r", posture_for_level(TrustLevel::Full), {});
  ASSERT_TRUE(rival);
  // The rival was issued on a chain holding only block 0, so it shares its parent with block 1. At
  // index 2 its parent should have been block 1, and the walk stops there with two children of
  // block 0 to report.
  std::vector<TrustBlock> forked = {c.blocks()[0], c.blocks()[1], *rival};
  const std::string text = verify_text(with_blocks(c, forked));
  EXPECT_EQ(text.find("chain integrity violation: block 2 parent hash mismatch — the chain is FORKED 2 ways. block 1 (" +
                      forked[1].block_id + ", agent agent-1, issued "),
            0u)
      << text;
  // The searches stop at "issued " and resume at " UTC)", which leaves the issue times themselves
  // unchecked.
  EXPECT_NE(text.find("; block 2 (" + rival->block_id + ", agent agent-r, issued "), std::string::npos);
  EXPECT_NE(text.find(" UTC) — ALL descend from block 0, so the stored chain"), std::string::npos);
  EXPECT_NE(text.find("<one of: " + forked[1].block_id + ", " + rival->block_id +
                      ">`. The branches you do not keep are ARCHIVED, not deleted"),
            std::string::npos);

  // A fork straight after the genesis names it as the ancestor.
  TulmChain fresh = with_blocks(c, {});
  auto first = fresh.issue_trust("agent-f", posture_for_level(TrustLevel::Full), {});
  // Here the block at index 1 and block 0 both have the genesis hash as parent.
  const std::string from_genesis = verify_text(with_blocks(c, {c.blocks()[0], *first}));
  EXPECT_NE(from_genesis.find("block 1 parent hash mismatch — the chain is FORKED 2 ways."), std::string::npos);
  EXPECT_NE(from_genesis.find("ALL descend from the genesis block,"), std::string::npos);
}

// A block's digest bounds are decided before its hashes, and when several
// are broken the one reported is the one the walk over the block's JSON
// form meets first (members visited from the last key back, a container's
// own size before its members); the tree walk itself is the oracle here.
TEST(TulmChain, DigestBoundsReportTheFirstLimitMet) {
  const TulmChain c = signed_chain(1);
  const TrustBlock good = c.blocks()[0];
  const PublicKey key = owner_keys().public_key();
  ASSERT_TRUE(verify_block(good, key));
  const auto children = [](std::size_t used) {
    return "resource limit exceeded: digest_container_children (limit: 500, used: " + std::to_string(used) + ")";
  };
  const auto tools = [](std::size_t n, std::string name = "t") { return std::vector<std::string>(n, name); };
  const auto trace_with = [](std::size_t alternatives) {
    records::ReasoningTrace t{"grant", "audited", records::ConfidentialityLevel::Public, {}, {}, std::nullopt,
                              9000, *UtcDateTime::from_civil(2025, 1, 2)};
    t.alternatives_considered.assign(alternatives, "other");
    return t;
  };
  // One byte over the string limit, so it breaks the bound by itself wherever the walk meets it.
  const std::string huge(10'000'001, 'x');
  struct Case {
    std::string name;
    std::function<void(TrustBlock&)> change;
    std::string error;
  };
  // Where two containers are too large, their sizes differ, so the "used" number tells which was
  // met first. The order shown is time stamp, reasoning trace, posture, issuer, constraints, agent
  // id, and inside the posture its constraints come before its capabilities.
  const std::vector<Case> cases = {
      {"posture capabilities past 500", [](auto& b) { b.posture.capabilities.assign(501, Capability::LlmCall); },
       children(501)},
      {"block tools past 500", [&](auto& b) { b.constraints.allowed_tools = tools(600); }, children(600)},
      {"posture tools before posture capabilities",
       [&](auto& b) {
         b.posture.constraints.allowed_tools = tools(502);
         b.posture.capabilities.assign(501, Capability::LlmCall);
       },
       children(502)},
      {"posture before the block's constraints",
       [&](auto& b) {
         b.posture.capabilities.assign(501, Capability::LlmCall);
         b.constraints.allowed_tools = tools(503);
       },
       children(501)},
      {"time stamp before the posture",
       [](auto& b) {
         b.rfc3161_timestamp = records::Rfc3161Timestamp{std::vector<std::uint8_t>(504, 1), "https://tsa", true};
         b.posture.capabilities.assign(501, Capability::LlmCall);
       },
       children(504)},
      {"time stamp before the reasoning trace",
       [&](auto& b) {
         b.rfc3161_timestamp = records::Rfc3161Timestamp{std::vector<std::uint8_t>(504, 1), "https://tsa", true};
         b.reasoning_trace = trace_with(505);
       },
       children(504)},
      {"reasoning trace before the posture",
       [&](auto& b) {
         b.reasoning_trace = trace_with(505);
         b.posture.capabilities.assign(501, Capability::LlmCall);
       },
       children(505)},
      {"a long issuer before the block's constraints",
       [&](auto& b) {
         // The limit is on a running total: 10000576 is the 10000001 bytes of the issuer plus 575
         // bytes of strings counted before it. Lengthening a string visited earlier changes the
         // expected number.
         b.issued_by = huge;
         b.constraints.allowed_tools = tools(501);
       },
       "resource limit exceeded: digest_string_bytes (limit: 10000000, used: 10000576)"},
      {"the block's constraints before a long agent id",
       [&](auto& b) {
         b.agent_id = huge;
         b.constraints.allowed_tools = tools(501);
       },
       children(501)},
      {"strings adding up past the bound",
       [&](auto& b) {
         // No single string is over the limit. The tools add 9998000 bytes, the agent id 3000 and
         // the other strings 780, giving 10001780. The total crosses the limit only at the agent
         // id, which is visited last.
         b.constraints.allowed_tools = tools(2, std::string(4'999'000, 'y'));
         b.agent_id = std::string(3'000, 'a');
       },
       "resource limit exceeded: digest_string_bytes (limit: 10000000, used: 10001780)"},
      {"bounds before a missing posture hash",
       [](auto& b) {
         b.posture_hash.reset();
         b.posture.capabilities.assign(501, Capability::LlmCall);
       },
       children(501)},
      {"500 of each is within bounds",
       [&](auto& b) {
         // 500 is the largest size accepted. Past the bounds, the altered capabilities then fail
         // the posture hash. The text has no block number because verify_block sees a single block
         // and not its place in a chain.
         b.posture.capabilities.assign(500, Capability::LlmCall);
         b.constraints.allowed_tools = tools(500);
       },
       "chain integrity violation: posture rerozaation hash mismatch"},
      {"text that is not UTF-8 in the posture",
       [](auto& b) { b.posture.constraints.allowed_tools = std::vector<std::string>{"\xff"}; },
       "serialization error: canonical write_ascii_json: invalid UTF-8 in string"},
      {"text that is not UTF-8 in the payload", [](auto& b) { b.agent_id = "a\xc3"; },
       "serialization error: canonical write_ascii_json: invalid UTF-8 in string"},
  };
  for (const auto& k : cases) {
    TrustBlock b = good;
    k.change(b);
    auto r = verify_block(b, key);
    ASSERT_FALSE(r) << k.name;
    EXPECT_EQ(r.error().message(), k.error) << k.name;
    // The walk over the tree, where the bounds were first decided.
    auto tree = canonical::check_digest_bounds(records::to_json_value(b));
    if (k.error.starts_with("resource limit exceeded")) {
      EXPECT_EQ(tree.error().message(), k.error) << k.name;
    } else {
      // The remaining faults are not about size, so the tree walk must accept these blocks,
      // including those with invalid UTF-8.
      EXPECT_TRUE(tree) << k.name;
    }
  }
}

// The hashes a block carries are SHA-256 of the canonical text of its JSON
// form's members, whatever the texts hold.
TEST(TulmChain, BlockHashesAreThoseOfTheCanonicalTree) {
  const auto tree_hash = [](const canonical::JsonValue& v) {
    return common::sha256(*canonical::canonicalize(v));
  };
  const auto posture_tree = [&](const TrustBlock& b) {
    canonical::JsonValue v = canonical::JsonValue::object();
    v.set("posture", records::to_json_value(b.posture));
    // A missing expiry is hashed as an explicit null and not left out; the missing posture hash
    // below is treated the same way.
    v.set("expires_at", b.expires_at ? canonical::JsonValue(b.expires_at->to_rfc3339_offset()) : canonical::JsonValue());
    return tree_hash(v);
  };
  // The posture and the expiry enter the payload only through posture_hash. A change to either
  // therefore leaves the payload hash as it was until posture_hash is updated too.
  const auto payload_tree = [&](const TrustBlock& b) {
    canonical::JsonValue v = canonical::JsonValue::object();
    v.set("block_id", b.block_id);
    v.set("parent_hash", canonical::encode_hex(b.parent_hash));
    v.set("agent_id", b.agent_id);
    v.set("trust_level", std::string(records::word(b.trust_level)));
    v.set("constraints", records::to_json_value(b.constraints));
    v.set("issued_by", b.issued_by);
    v.set("issued_at", b.issued_at.to_rfc3339_offset());
    v.set("posture_hash", b.posture_hash ? canonical::JsonValue(canonical::encode_hex(*b.posture_hash))
                                         : canonical::JsonValue());
    return tree_hash(v);
  };
  const TrustBlock base = signed_chain(1).blocks()[0];
  // Only the two hash functions run on these blocks, never verification, so they need not be
  // signed again or make sense as a whole. The agent id mixes quotes, a backslash, control
  // characters and UTF-8 sequences of two to four bytes. The spaces in that literal also end the
  // hex escapes.
  const std::vector<std::function<void(TrustBlock&)>> variants = {
      [](auto&) {},
      [](auto& b) { b.agent_id = "agent \"q\" \\ \x7f \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \n\t\x01"; },
      [](auto& b) {
        b.constraints.allowed_tools = std::vector<std::string>{};
        // The names are out of order on purpose: sorting them on one side only would give
        // different hashes.
        b.posture.constraints.allowed_tools = std::vector<std::string>{"z", "\xe2\x80\xa8", "a"};
      },
      [](auto& b) {
        b.expires_at = *UtcDateTime::from_civil(2030, 6, 1, 12, 30, 0, 500'000);
        b.issued_at = *UtcDateTime::from_civil(-5, 2, 3);
        b.posture_hash.reset();
      },
      [](auto& b) {
        b.posture = posture_for_level(TrustLevel::Full);
        b.trust_level = TrustLevel::Untrusted;
        b.constraints.reasoning_required = true;
        // The largest 64-bit value has no exact double form, so a number routed through floating
        // point would change the hash.
        b.constraints.max_context_tokens = UINT64_MAX;
      },
  };
  for (std::size_t i = 0; i < variants.size(); ++i) {
    TrustBlock b = base;
    variants[i](b);
    auto posture = posture_hash(b.posture, b.expires_at);
    ASSERT_TRUE(posture) << i;
    EXPECT_EQ(*posture, posture_tree(b)) << i;
    auto payload = payload_hash(b);
    ASSERT_TRUE(payload) << i;
    EXPECT_EQ(*payload, payload_tree(b)) << i;
  }
}


// The blocks are checked at once on the worker pool; the fault reported is
// still the first in chain order, with the walk's own text, on one thread
// or many, and from many callers checking one chain at once.
TEST(TulmChain, ParallelCheckReportsTheFirstFaultInChainOrder) {
  // The chain is long enough to span several batches of the check; one of the cases puts its
  // faults on both sides of the edge between blocks 511 and 512.
  const TulmChain c = signed_chain(1000);
  ASSERT_EQ(verify_text(c), "");
  struct Case {
    std::string name;
    std::function<void(std::vector<TrustBlock>&)> change;
    std::string error;
  };
  const std::string payload_617 = "chain integrity violation: block 617 payload hash mismatch";
  const std::vector<Case> cases = {
      {"block 617 alone", [](auto& b) { b[617].agent_id = "mallory"; }, payload_617},
      {"617, then 900 and the last",
       [](auto& b) {
         b[617].agent_id = "mallory";
         b[900].posture.resource_limits.max_llm_calls = 1;
         b[999].signature.bytes[0] ^= 1;
       },
       payload_617},
      {"in the next batch's first block and this batch's last",
       [](auto& b) {
         b[512].agent_id = "mallory";
         b[511].signature.bytes[3] ^= 1;
       },
       "signature verification failed: signature error: Verification equation was not satisfied"},
      {"a broken link at 617 before a bad block 618",
       [](auto& b) {
         // The payload hash covers the parent hash, so this one change breaks both. The link error
         // is expected, which means the link is tested before the payload hash is recomputed. The
         // expected text ends before the block id, hence the prefix comparison in the loop.
         b[617].parent_hash[0] ^= 1;
         b[618].agent_id = "mallory";
       },
       "chain integrity violation: block 617 parent hash mismatch — block 617 ("},
      {"the first block", [](auto& b) { b[0].agent_id = "mallory"; },
       "chain integrity violation: block 0 payload hash mismatch"},
  };
  for (const auto& k : cases) {
    std::vector<TrustBlock> blocks = c.blocks();
    k.change(blocks);
    const TulmChain tampered = with_blocks(c, blocks);
    // check() works on a const chain, unlike verify(), which also sets the verified state. That is
    // what lets the callers further down share one chain.
    auto many = tampered.check();
    ASSERT_FALSE(many) << k.name;
    EXPECT_EQ(many.error().message().substr(0, k.error.size()), k.error) << k.name;
    // One thread walks the blocks in order, as verification always did.
    std::string alone;
    // An arena of one slot keeps the parallel work on the calling thread, giving a sequential
    // result. The whole messages are compared, including the part the prefix check skips.
    tbb::task_arena one(1);
    one.execute([&] { alone = tampered.check().error().message(); });
    EXPECT_EQ(alone, many.error().message()) << k.name;
  }

  std::vector<TrustBlock> blocks = c.blocks();
  blocks[617].agent_id = "mallory";
  const TulmChain tampered = with_blocks(c, blocks);
  // Sized up front so that each thread writes only its own elements and nothing is reallocated
  // while they run.
  std::vector<std::string> answers(16), clean(16);
  std::vector<std::thread> callers;
  for (std::size_t t = 0; t < answers.size(); ++t) {
    // The index is captured by value because the loop goes on changing t while the threads run.
    callers.emplace_back([&, t] {
      auto r = tampered.check();
      answers[t] = r ? std::string() : r.error().message();
      clean[t] = c.check() ? "ok" : "refused";
    });
  }
  // The results are read only after the join. Sixteen matching answers show that concurrent checks
  // of a bad chain and a good one do not disturb each other.
  for (auto& th : callers) th.join();
  EXPECT_EQ(std::count(answers.begin(), answers.end(), payload_617), 16);
  EXPECT_EQ(std::count(clean.begin(), clean.end(), "ok"), 16);
}

}  // namespace
}  // namespace quorvel::ovex::chain
