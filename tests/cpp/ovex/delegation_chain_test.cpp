/*
 * Exercises a delegation chain from issuing through lookup and revocation to validation, comparing
 * error messages as whole strings. Records enter a chain in two ways: delegate_record checks a
 * request and signs the result, while accept stores a record as given, replacing one with the same
 * id. Tests use the second way to plant states that issuing would refuse or could not produce.
 * Keys come from fixed seeds, so a test can rebuild the chain's root key and sign edited records
 * with it, leaving a single fault to be found. Deep and parallel cases then check that validation
 * gives one fixed answer whatever the depth or thread count.
 */
#include "ovex/chain/delegation_chain.hpp"

#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/hash.hpp"
#include "ovex/delegation/multi_sig.hpp"
#include "ovex/delegation/signing.hpp"

namespace quorvel::ovex::chain {
namespace {

using records::SigningPayloadVersion;
using records::UtcDateTime;

// The same fill gives the same pair, so key_from(3) beside a chain built from key_from(3) signs
// exactly as that chain's root does. Different fills stand for unrelated signers.
KeyPair key_from(std::uint8_t fill) {
  common::ed25519::Seed seed{};
  seed.fill(fill);
  return *KeyPair::from_seed(seed);
}

// A negative count gives a time already past, which is how the tests make expired records without
// waiting.
UtcDateTime seconds_from_now(std::int64_t s) {
  return UtcDateTime::from_system(std::chrono::system_clock::now() + std::chrono::seconds(s));
}

// Leaves the resource limits at their defaults, which give max_llm_calls of 50, and sets no
// expiry. Without a parent id the request asks for a root delegation.
DelegationRequest request(std::string delegator, std::string delegate,
                          std::optional<std::string> parent = std::nullopt) {
  DelegationRequest r;
  r.delegator = std::move(delegator);
  r.delegate = std::move(delegate);
  r.capabilities = {Capability::LlmCall};
  r.scope = {"ops", {}, 100};
  r.parent_delegation_id = std::move(parent);
  return r;
}

// Success becomes the empty string, so one string comparison covers both outcomes and a failure
// prints the message that was found.
std::string validation_text(const DelegationChain& chain) {
  auto r = validate_delegation_chain(chain);
  return r ? std::string() : r.error().message();
}

// A record signed by `key` as it stands.
void resign(DelegationRecord& r, const KeyPair& key) { r.signature = *key.sign(*delegation::signing_payload(r)); }

TEST(DelegationChainOps, IssueSubDelegateAndValidate) {
  DelegationChain chain(key_from(1));
  // A chain with no records is valid.
  EXPECT_EQ(validation_text(chain), "");
  auto root = chain.delegate_record(request("org", "alice"));
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(root->signing_payload_version, SigningPayloadVersion::V2Complete);
  // A root record is checked against the chain's own root key, so it embeds none. The child
  // further down does carry its signer's key.
  EXPECT_FALSE(root->delegator_public_key.has_value());
  const KeyPair root_keys = key_from(1);
  DelegationRequest sub = request("alice", "bob", root->delegation_id);
  // The request keeps a pointer, so root_keys has to outlive the delegate_record call. It is built
  // from seed 1 like the chain's key, which makes the child's embedded key the one its parent
  // verifies with.
  sub.signing_key = &root_keys;
  auto child = chain.delegate_record(sub);
  ASSERT_TRUE(child) << child.error().message();
  EXPECT_EQ(child->delegator_public_key, root_keys.public_key());
  // With the key embedded, the record can be verified on its own, without the chain.
  EXPECT_TRUE(delegation::verify_standalone(*child));
  EXPECT_EQ(validation_text(chain), "");

  struct Case {
    std::string name;
    DelegationRequest req;
    std::string error;
  };
  DelegationRequest wider = request("alice", "carol", root->delegation_id);
  // One more than the parent's 50, the smallest step that counts as widening.
  wider.resource_limits.max_llm_calls = 51;
  const std::vector<Case> cases = {
      {"unknown parent", request("alice", "x", "nope"), "delegation not found: nope"},
      {"not the parent's delegate", request("mallory", "x", root->delegation_id),
       "delegation constraint violation: delegator mallory is not the delegate of parent delegation " +
           root->delegation_id + " (expected alice)"},
      {"wider than the parent", wider, "delegation constraint violation: child max_llm_calls (51) exceeds parent (50)"},
  };
  for (const auto& c : cases) {
    // The record count is taken before each refused request, since a refusal must leave the chain
    // as it was and not store a partial record.
    const std::size_t before = chain.records().size();
    auto r = chain.delegate_record(c.req);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
    EXPECT_EQ(chain.records().size(), before) << c.name;
  }

  // From here on dept may not start a root of its own: a request that names no parent is denied
  // rather than issued unanchored.
  chain.set_org_parent("dept", "org");
  EXPECT_EQ(chain.delegate_record(request("dept", "x")).error().message(),
            "delegation not found: org hierarchy requires parent delegation from 'org' for delegator 'dept', but no "
            "parent_delegation_id was provided (fetch failure = DENY)");

  DelegationRequest expiring = request("org", "dave");
  // Issuing does not refuse an expiry already in the past. The expiry takes effect later: nothing
  // can be delegated under the record, it has no effective constraints, lookup by agent leaves it
  // out, and validation of the whole chain fails on it.
  expiring.expires_at = seconds_from_now(-1);
  auto expired = chain.delegate_record(expiring);
  ASSERT_TRUE(expired);
  EXPECT_EQ(chain.delegate_record(request("dave", "eve", expired->delegation_id)).error().message(),
            "delegation expired: " + expired->delegation_id);
  EXPECT_FALSE(chain.effective_constraints(expired->delegation_id).has_value());
  EXPECT_TRUE(chain.effective_constraints(root->delegation_id).has_value());
  EXPECT_EQ(chain.delegations_for("dave").size(), 0u);
  EXPECT_EQ(validation_text(chain), "delegation expired: " + expired->delegation_id);
  // Revoked, the expired record no longer fails validation.
  ASSERT_TRUE(chain.revoke(expired->delegation_id));
  EXPECT_EQ(validation_text(chain), "");
}

// The tree is org to alice, alice to bob and carol, and bob to dave. Revoking the root must return
// each id once, in a fixed order.
TEST(DelegationChainOps, RevokeCascadesOnce) {
  DelegationChain chain(key_from(2));
  auto root = *chain.delegate_record(request("org", "alice"));
  auto c1 = *chain.delegate_record(request("alice", "bob", root.delegation_id));
  auto c2 = *chain.delegate_record(request("alice", "carol", root.delegation_id));
  auto g1 = *chain.delegate_record(request("bob", "dave", c1.delegation_id));
  EXPECT_EQ(chain.delegations_for("bob").size(), 1u);
  auto ids = chain.revoke(root.delegation_id);
  ASSERT_TRUE(ids);
  // Ids are made at issue, so the test cannot know which sibling sorts first. Both arguments are
  // named strings that outlive the pair of references minmax returns.
  const auto& [first, second] = std::minmax(c1.delegation_id, c2.delegation_id);
  std::vector<std::string> expected = {root.delegation_id, first};
  // The cascade goes depth first, with siblings in id order. If bob's record sorts first the
  // result is root, c1, g1, c2, with dave's record ahead of the second sibling. Otherwise it is
  // root, c2, c1, g1.
  if (first == c1.delegation_id) {
    expected.push_back(g1.delegation_id);
    expected.push_back(second);
  } else {
    expected.push_back(second);
    expected.push_back(g1.delegation_id);
  }
  EXPECT_EQ(*ids, expected);
  // Revoking again succeeds with an empty list, whereas an unknown id is an error.
  EXPECT_TRUE(chain.revoke(root.delegation_id)->empty());
  EXPECT_TRUE(chain.delegations_for("bob").empty());
  EXPECT_FALSE(chain.effective_constraints(c1.delegation_id).has_value());
  EXPECT_EQ(chain.revoke("nope").error().message(), "delegation not found: nope");
  EXPECT_EQ(chain.delegate_record(request("alice", "x", root.delegation_id)).error().message(),
            "delegation revoked: " + root.delegation_id);
  // A record that has since come to stand under a revoked one is swept up
  // when that one is revoked again; the descent skips revoked children.
  DelegationRecord late = c2;
  late.delegation_id = "late";
  late.revoked = false;
  late.parent_delegation_id = g1.delegation_id;
  chain.accept(late);
  // The root's children c1 and c2 are revoked already, so the descent stops at them and never
  // reaches the late record under g1.
  EXPECT_TRUE(chain.revoke(root.delegation_id)->empty());
  // g1 was revoked before, so it is not listed again, but its children are still looked at.
  EXPECT_EQ(*chain.revoke(g1.delegation_id), std::vector<std::string>{"late"});
  late.delegation_id = "later";
  late.parent_delegation_id = root.delegation_id;
  chain.accept(late);
  EXPECT_EQ(*chain.revoke(root.delegation_id), std::vector<std::string>{"later"});
}

TEST(DelegationChainOps, RevokeEachSkipsWhatAnEarlierCascadeOrTheFilterLeft) {
  DelegationChain chain(key_from(2));
  auto root = *chain.delegate_record(request("org", "alice"));
  auto child = *chain.delegate_record(request("alice", "bob", root.delegation_id));
  auto grandchild = *chain.delegate_record(request("bob", "carol", child.delegation_id));
  auto kept = *chain.delegate_record(request("org", "dave"));
  // The child comes second: the root's cascade has revoked it by then.
  const std::vector<std::string> ids = {root.delegation_id, child.delegation_id, "unknown", kept.delegation_id};
  // The unknown id is passed over without an error, and the filter turns down the record delegated
  // to dave.
  auto revoked = chain.revoke_each(ids, [&](const DelegationRecord& r) { return r.delegate != "dave"; });
  // The grandchild is listed although it was not asked for, because the root's cascade took it.
  // The child was asked for and cascaded, yet appears once.
  EXPECT_EQ(revoked, (std::vector<std::string>{root.delegation_id, child.delegation_id, grandchild.delegation_id}));
  EXPECT_FALSE(chain.records().at(kept.delegation_id).revoked);
  // The same ids with a filter that accepts everything now yield just the record left active by
  // the first call.
  EXPECT_TRUE(chain.revoke_each(ids, [](const DelegationRecord&) { return true; }) ==
              std::vector<std::string>{kept.delegation_id});
  EXPECT_TRUE(chain.revoke_each({}, [](const DelegationRecord&) { return true; }).empty());
}

TEST(DelegationChainOps, RevokeIssuedByTakesTheIssuersActiveRecordsOnce) {
  DelegationChain chain(key_from(2));
  auto root = *chain.delegate_record(request("org", "alice"));
  auto child = *chain.delegate_record(request("alice", "bob", root.delegation_id));
  auto own = *chain.delegate_record(request("bob", "carol", child.delegation_id));
  auto second_root = *chain.delegate_record(request("bob", "erin"));
  DelegationRecord expired = own;
  // Copies of bob's own record under new ids, so they share its delegator and its parent and
  // differ from it in expiry alone.
  expired.delegation_id = "expired";
  expired.expires_at = seconds_from_now(-3600);
  chain.accept(expired);
  DelegationRecord at_now = own;
  at_now.delegation_id = "at-now";
  at_now.expires_at = seconds_from_now(0);
  chain.accept(at_now);
  const UtcDateTime frozen = *at_now.expires_at;  // the expiry equal to now still counts as active
  int reads = 0;
  // The clock is passed in as a function. Returning the stored expiry makes now equal to it
  // exactly, which the system clock could not guarantee.
  auto ids = chain.revoke_issued_by("bob", [&] {
    ++reads;
    return frozen;
  });
  std::vector<std::string> expected = {own.delegation_id, second_root.delegation_id, "at-now"};
  // Both lists are sorted because the order among bob's own records is not part of what this test
  // fixes.
  std::sort(expected.begin(), expected.end());
  auto got = ids;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(chain.records().at("expired").revoked);
  // Here bob is the delegate, not the delegator, so the record that gave him his authority stays
  // active.
  EXPECT_FALSE(chain.records().at(child.delegation_id).revoked);
  EXPECT_GT(reads, 0);  // read for the records with an expiry
  EXPECT_TRUE(chain.revoke_issued_by("bob", [&] { return frozen; }).empty());
  EXPECT_TRUE(chain.revoke_issued_by("nobody", [&] { return frozen; }).empty());
  // The org's root takes its subtree along, the expired record under it
  // included: expiry plays no part in a cascade, only in the selection.
  auto all = chain.revoke_issued_by("org", [&] { return frozen; });
  // Bob's own record and "at-now" hang under the child too, but the earlier call revoked them, so
  // they are not reported a second time.
  EXPECT_EQ(all, (std::vector<std::string>{root.delegation_id, child.delegation_id, "expired"}));
}

TEST(DelegationChainOps, VisitingAnAgentsDelegationsSeesWhatDelegationsForCopies) {
  DelegationChain chain(key_from(2));
  auto a = *chain.delegate_record(request("org", "alice"));
  auto b = *chain.delegate_record(request("org2", "alice"));
  chain.delegate_record(request("org", "bob"));
  // Of the four records two are made unusable for alice, this one by expiry and org2's by
  // revocation, and a third belongs to bob. Just the first should be visited.
  DelegationRecord expired = a;
  expired.delegation_id = "expired";
  expired.expires_at = seconds_from_now(-1);
  chain.accept(expired);
  ASSERT_TRUE(chain.revoke(b.delegation_id));
  std::vector<std::string> visited;
  chain.visit_delegations_for("alice", [&](const DelegationRecord& r) { visited.push_back(r.delegation_id); });
  std::vector<std::string> copied;
  for (const auto& r : chain.delegations_for("alice")) copied.push_back(r.delegation_id);
  EXPECT_EQ(visited, std::vector<std::string>{a.delegation_id});
  EXPECT_EQ(visited, copied);
  EXPECT_FALSE(is_active(chain.records().at("expired"), seconds_from_now(0)));
  // Passing the record's own expiry as the current time shows that the limit is inclusive: a
  // record is still active at the very instant it expires.
  EXPECT_TRUE(is_active(chain.records().at("expired"), *chain.records().at("expired").expires_at));
  EXPECT_FALSE(is_active(chain.records().at(b.delegation_id), seconds_from_now(0)));
}

TEST(DelegationChainValidation, FaultsAreReported) {
  // root_keys shares seed 3 with the chains below, so re-signing with it gives a signature the
  // chain accepts. The other key is foreign to them.
  const KeyPair root_keys = key_from(3), other = key_from(4);
  // Builds a new chain for each case and returns it with copies of its two records, so one case's
  // edits cannot reach the next.
  auto base_chain = [&] {
    DelegationChain chain(key_from(3));
    auto root = *chain.delegate_record(request("org", "alice"));
    DelegationRecord child = *chain.delegate_record(request("alice", "bob", root.delegation_id));
    return std::tuple{chain, root, child};
  };
  struct Case {
    std::string name;
    // Edits the chain's records (root and child as issued) and returns the expected text.
    std::function<std::string(DelegationChain&, DelegationRecord, DelegationRecord)> edit;
  };
  // The records arrive by value, so an edit counts once accept puts it back. Most cases re-sign
  // after editing, otherwise the stale signature could be reported in place of the fault under
  // test.
  const std::vector<Case> cases = {
      {"flipped root signature",
       [&](DelegationChain& c, DelegationRecord root, DelegationRecord) {
         // Changes one bit of the signature and leaves the signed content alone.
         root.signature.bytes[10] ^= 1;
         c.accept(root);
         return "chain integrity violation: delegation " + root.delegation_id + " has invalid signature";
       }},
      {"root embedding a foreign key",
       [&](DelegationChain& c, DelegationRecord root, DelegationRecord) {
         // Re-signed with the foreign key, the record agrees with the key it carries. What refuses
         // it is that this key is not the chain's root key.
         root.delegator_public_key = other.public_key();
         resign(root, other);
         c.accept(root);
         return "chain integrity violation: delegation " + root.delegation_id +
                " is a ROOT record carrying an embedded delegator public key that is not the chain root key; an "
                "un-anchored root key permits re-homed verification — reject";
       }},
      {"child embedding a key its parent does not verify with",
       [&](DelegationChain& c, DelegationRecord, DelegationRecord child) {
         child.delegator_public_key = other.public_key();
         resign(child, other);
         c.accept(child);
         return "chain integrity violation: delegation " + child.delegation_id +
                " carries a non-root embedded delegator key not anchored to its parent " +
                *child.parent_delegation_id + "'s verifying key (re-homing refused)";
       }},
      {"child embedding a key that is no curve point",
       [&](DelegationChain& c, DelegationRecord, DelegationRecord child) {
         // This key is not the parent's either, so the expected text also shows that decoding the
         // key is reported ahead of anchoring. No new signature is needed.
         child.delegator_public_key = PublicKey{2};
         c.accept(child);
         return "chain integrity violation: delegation " + child.delegation_id + " has invalid delegator public key";
       }},
      {"bad signature under the embedded key",
       [&](DelegationChain& c, DelegationRecord, DelegationRecord child) {
         child.delegator_public_key = root_keys.public_key();
         c.accept(child);  // signed without the key in the pre-image: it still matches
         // The embedded key is the right one and passes anchoring. Changing the signed scope
         // afterwards leaves the signature stale, and the suffix in the message tells which key it
         // was checked under.
         child.scope.domain = "other";
         c.accept(child);
         return "chain integrity violation: delegation " + child.delegation_id +
                " has invalid signature (delegator key)";
       }},
      {"legacy record",
       [&](DelegationChain& c, DelegationRecord, DelegationRecord child) {
         // The signature is correct for the older payload, so the version alone causes the
         // refusal.
         child.signing_payload_version = SigningPayloadVersion::V1Legacy;
         resign(child, root_keys);
         c.accept(child);
         return "chain integrity violation: delegation " + child.delegation_id +
                " carries legacy signing-payload version (V1Legacy) whose constraints/resource_limits/scope are not "
                "signature-covered; re-sign as V2Complete required";
       }},
      {"records naming each other",
       [&](DelegationChain& c, DelegationRecord root, DelegationRecord child) {
         // Root and child now name each other as parent. The root is not re-signed, which shows
         // that cycles are reported before signatures, and the loop is named by its smaller id.
         root.parent_delegation_id = child.delegation_id;
         c.accept(root);
         return "chain integrity violation: cycle detected at delegation " +
                std::min(root.delegation_id, child.delegation_id);
       }},
      {"missing parent",
       [&](DelegationChain& c, DelegationRecord, DelegationRecord child) {
         child.parent_delegation_id = "gone";
         resign(child, root_keys);
         c.accept(child);
         return "chain integrity violation: delegation " + child.delegation_id + " references missing parent gone";
       }},
      {"broken link",
       [&](DelegationChain& c, DelegationRecord, DelegationRecord child) {
         // The parent delegated to alice, so a child issued by mallory does not continue from it.
         child.delegator = "mallory";
         resign(child, root_keys);
         c.accept(child);
         return "chain integrity violation: delegation " + child.delegation_id + " delegator does not match parent " +
                *child.parent_delegation_id + " delegatee (chain link broken)";
       }},
      {"wider child",
       [&](DelegationChain& c, DelegationRecord, DelegationRecord child) {
         child.capabilities.push_back(Capability::FileWrite);
         resign(child, root_keys);
         c.accept(child);
         return "delegation constraint violation: capability file_write not in parent delegation " +
                *child.parent_delegation_id;
       }},
      {"wider child under a revoked parent passes",
       [&](DelegationChain& c, DelegationRecord root, DelegationRecord child) {
         child.capabilities.push_back(Capability::FileWrite);
         resign(child, root_keys);
         c.accept(child);
         // Setting the flag on the record, rather than calling revoke, keeps the cascade from
         // revoking the child as well. The child stays active and wider than its parent, and the
         // comparison is skipped because the parent is revoked.
         root.revoked = true;
         c.accept(root);
         return std::string();
       }},
      {"widened dimension scope",
       [&](DelegationChain& c, DelegationRecord root, DelegationRecord) {
         // Narrowing the parent after the child was issued makes the child the wider one, since a
         // child without a dimension scope covers all dimensions.
         root.dimension_scope = std::set<records::ConstraintDimension>{records::ConstraintDimension::Financial};
         resign(root, root_keys);
         c.accept(root);
         return std::string("delegation constraint violation: child dimension_scope is None (all dimensions) but "
                            "parent restricts to {Financial}; sub-delegation cannot widen dimension_scope");
       }},
      {"multi-signature policy signed V2Complete",
       [&](DelegationChain& c, DelegationRecord root, DelegationRecord) {
         root.multi_sig_policy = records::RawMultiSigPolicy{1, {other.public_key()}};
         resign(root, root_keys);
         c.accept(root);  // no bundle: the version is refused first
         return "chain integrity violation: delegation " + root.delegation_id +
                " carries a multi-sig policy but is not signed V3Complete; its threshold/authorized_signers are not "
                "signature-covered (#1795 HOLE#2) — re-sign as V3Complete required";
       }},
      {"multi-signature policy without a bundle",
       [&](DelegationChain& c, DelegationRecord root, DelegationRecord) {
         root.multi_sig_policy = records::RawMultiSigPolicy{1, {other.public_key()}};
         // With the version that covers the policy, validation gets past the version check and
         // reaches the absent bundle.
         root.signing_payload_version = SigningPayloadVersion::V3Complete;
         resign(root, root_keys);
         c.accept(root);
         return "chain integrity violation: delegation " + root.delegation_id + " has multi-sig policy but no bundle";
       }},
      {"multi-signature threshold not met",
       [&](DelegationChain& c, DelegationRecord root, DelegationRecord) {
         const KeyPair third = key_from(5);
         // Two signatures are required and two signers are authorized, but just one signs below,
         // giving 1 of 2.
         root.multi_sig_policy = records::RawMultiSigPolicy{2, {other.public_key(), third.public_key()}};
         root.signing_payload_version = SigningPayloadVersion::V3Complete;
         resign(root, root_keys);
         // The payload is read after the policy and version are set, since both affect what is
         // signed. The co-signer signs the tag followed by the payload, while the bundle's digest
         // is taken over the payload without the tag.
         const std::string payload = *delegation::signing_payload(root);
         std::string message(delegation::kMultiSigTag);
         message += payload;
         root.multi_sig_bundle = records::MultiSigBundle{common::sha256(payload),
                                                         {{other.public_key(), *other.sign(message)}}};
         c.accept(root);
         return "chain integrity violation: delegation " + root.delegation_id +
                " multi-sig threshold not met: 1 of 2 required";
       }},
      {"expired child",
       [&](DelegationChain& c, DelegationRecord, DelegationRecord child) {
         child.expires_at = seconds_from_now(-1);
         resign(child, root_keys);
         c.accept(child);
         return "delegation expired: " + child.delegation_id;
       }},
  };
  for (const auto& k : cases) {
    auto [chain, root, child] = base_chain();
    // The untouched chain must pass first, so that a later failure can be put down to the edit.
    ASSERT_EQ(validation_text(chain), "");
    const std::string expected = k.edit(chain, root, child);
    EXPECT_EQ(validation_text(chain), expected) << k.name;
  }
}

// Chains far deeper than any call stack: validation's parent walks and the
// revocation cascade keep their work on the heap.
// The records are checked at once on the worker pool; the fault reported is
// the first in id order, on one thread or many, and from many callers
// validating one chain at once.
TEST(DelegationChainValidation, ParallelValidationReportsTheFirstFaultInIdOrder) {
  DelegationChain chain(key_from(3));
  // Six hundred separate roots, enough to spread over several batches, with no parent links that
  // could tie one record's result to another's.
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(chain.delegate_record(request("org", "agent-" + std::to_string(i))));
  ASSERT_EQ(validation_text(chain), "");
  std::vector<DelegationRecord> in_order;
  // The records come out in id order, so an index here is the record's place in the order by which
  // the first fault is chosen.
  for (const auto& [id, r] : chain.records()) in_order.push_back(r);
  // Past the first batch: 270 and 280 in id order, then one in the last batch.
  for (const std::size_t at : {270u, 280u, 590u}) {
    DelegationRecord r = in_order[at];
    r.signature.bytes[7] ^= 1;
    chain.accept(r);
  }
  const std::string expected =
      "chain integrity violation: delegation " + in_order[270].delegation_id + " has invalid signature";
  EXPECT_EQ(validation_text(chain), expected);
  std::string alone;
  // An arena of one slot makes the parallel work inside execute run on the calling thread alone,
  // giving a serial answer to compare with the pooled one.
  tbb::task_arena one(1);
  one.execute([&] { alone = validation_text(chain); });
  EXPECT_EQ(alone, expected);
  std::vector<std::string> answers(16);
  std::vector<std::thread> callers;
  // The vector has its full size beforehand and each thread writes its own element, so no lock is
  // needed. The index is captured by value because the loop goes on changing it.
  for (std::size_t t = 0; t < answers.size(); ++t) callers.emplace_back([&, t] { answers[t] = validation_text(chain); });
  for (auto& th : callers) th.join();
  EXPECT_EQ(std::count(answers.begin(), answers.end(), expected), 16);
}

TEST(DelegationChainDeep, HundredThousandDeep) {
  constexpr int kDepth = 100'000;
  // Pads to six digits, so 7 becomes 000007 and string order matches numeric order. The index must
  // stay below 1,000,000, or the subtraction wraps around.
  auto id_of = [](int i) {
    std::string s = std::to_string(i);
    return std::string(6 - s.size(), '0') + s;
  };
  DelegationChain chain(key_from(6));
  // The records go in through accept unsigned, which avoids 100,000 signings. Each delegate is the
  // next record's delegator, so the links themselves hold.
  for (int i = 0; i < kDepth; ++i) {
    DelegationRecord r;
    r.delegation_id = id_of(i);
    r.delegator = "agent-" + std::to_string(i);
    r.delegate = "agent-" + std::to_string(i + 1);
    if (i > 0) r.parent_delegation_id = id_of(i - 1);
    r.signing_payload_version = SigningPayloadVersion::V2Complete;
    chain.accept(std::move(r));
  }
  // The cycle pass walks the whole depth, then the first record fails its signature.
  EXPECT_EQ(validation_text(chain), "chain integrity violation: delegation 000000 has invalid signature");
  DelegationRecord top = chain.records().at(id_of(0));
  // Hangs the top record under the last one, 099999, closing a loop through the full depth. It is
  // named by its smallest id, and the cycle is reported ahead of the invalid signature.
  top.parent_delegation_id = id_of(kDepth - 1);
  chain.accept(top);
  EXPECT_EQ(validation_text(chain), "chain integrity violation: cycle detected at delegation 000000");
  // Opens the loop again so that the cascade below starts from a true root.
  top.parent_delegation_id.reset();
  chain.accept(top);

  auto ids = chain.revoke(id_of(0));
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), static_cast<std::size_t>(kDepth));
  EXPECT_EQ(ids->front(), id_of(0));
  // The chain has a single line of descent, so the cascade's order runs from the top id to the
  // deepest one.
  EXPECT_EQ(ids->back(), id_of(kDepth - 1));
  EXPECT_TRUE(chain.revoke(id_of(0))->empty());
}

}  // namespace
}  // namespace quorvel::ovex::chain
