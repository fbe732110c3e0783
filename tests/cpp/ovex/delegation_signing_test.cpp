/*
 * Checks the text a delegation record is signed over, the refusals given when a record is verified
 * on its own, and the rules for policies and bundles with several signers. A record starts from
 * one fixed builder, may get its reasoning triple bound, and is signed last, because the V2 and V3
 * texts cover the reasoning hash. Tests then change a copy and compare exact texts or errors, so
 * the order of the checks is pinned as well as their results. Keys come from constant seeds, so
 * repeated runs sign with the same keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/hash.hpp"
#include "ovex/canonical.hpp"
#include "ovex/delegation/multi_sig.hpp"
#include "ovex/delegation/signing.hpp"

namespace quorvel::ovex::delegation {
namespace {

using records::DelegationRecord;
using records::MultiSigBundle;
using records::MultiSigEntry;
using records::SigningPayloadVersion;

// The same fill byte gives the same key pair on each call, so key_from(1) can be repeated to name
// one signer. Tests pass different bytes when they need different signers.
KeyPair key_from(std::uint8_t fill) {
  common::ed25519::Seed seed{};
  seed.fill(fill);
  return *KeyPair::from_seed(seed);
}

// The expected texts below keep the capabilities in the order given here, and show the 250'000'000
// nanoseconds as ".250", so editing a value here breaks those literals. The record has no key,
// signature or reasoning triple yet. A test that wants it to verify must set the covered members
// first and then call sign_with.
DelegationRecord plain_record(SigningPayloadVersion version = SigningPayloadVersion::V2Complete) {
  DelegationRecord d;
  d.delegation_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
  d.delegator = "alice";
  d.delegate = "bob";
  d.capabilities = {records::Capability::LlmCall, records::Capability::FileRead};
  d.scope = {"finance", {"read"}, 100};
  d.created_at = *records::UtcDateTime::from_civil(2025, 3, 1, 12, 0, 0, 250'000'000);
  d.signing_payload_version = version;
  return d;
}

// The signature covers the pre-image as it stands at the call, so a covered member changed
// afterwards makes verification fail. The public key is not part of that text, so embedding it
// first does not alter what is signed. With embed false the record's key stays as it was.
void sign_with(DelegationRecord& d, const KeyPair& key, bool embed = true) {
  if (embed) d.delegator_public_key = key.public_key();
  d.signature = *key.sign(*signing_payload(d));
}

records::ReasoningTrace trace() {
  return {"grant", "audited", records::ConfidentialityLevel::Public, {}, {}, std::nullopt, 5000,
          *records::UtcDateTime::from_civil(2025, 3, 1)};
}

// Fills the triple in the order its parts depend on each other: the trace, the hash of the trace,
// then a signature over the tag followed by the hash's 32 raw bytes, not their hex form. Call it
// before sign_with. Binding later would turn reasoning_trace_hash from null into a digest inside
// the V2 text, and the record's own signature would no longer match.
void bind_reasoning(DelegationRecord& d, const KeyPair& key) {
  d.reasoning_trace = trace();
  d.reasoning_trace_hash = *d.reasoning_trace->hash();
  std::string message(kReasoningTag);
  message.append(reinterpret_cast<const char*>(d.reasoning_trace_hash->data()), 32);
  d.reasoning_signature = *key.sign(message);
}

TEST(DelegationPreimage, CoversWhatItsVersionSays) {
  const DelegationRecord v2 = plain_record();
  auto text = signing_payload(v2);
  ASSERT_TRUE(text);
  // Compared byte for byte: member names are sorted at each level, there is no whitespace, and an
  // absent value such as expires_at is written as null instead of being left out. The resource
  // limits and most constraints are member defaults, so a changed default changes this text and
  // every signature made over it.
  EXPECT_EQ(*text,
            R"({"capabilities":["LlmCall","FileRead"],"constraints":{"allow_code_execution":false,)"
            R"("allow_delegation":false,"allow_filesystem":false,"allow_network":false,"allow_state_mutation":false,)"
            R"("allowed_tools":null,"max_context_tokens":0,"reasoning_required":false},)"
            R"("created_at":"2025-03-01T12:00:00.250+00:00","delegate":"bob",)"
            R"("delegation_id":"3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c","delegator":"alice","expires_at":null,)"
            R"("parent_delegation_id":null,"reasoning_trace_hash":null,"resource_limits":{"max_execution_secs":300,)"
            R"("max_llm_calls":50,"max_tool_calls":20,"max_total_tokens":100000},)"
            R"("scope":{"domain":"finance","max_financial_cents":100,"operations":["read"]},)"
            R"("signing_payload_version":"v2-complete"})");
  // Each entry alters one member that V2 signs and V1 does not. The last one shows that a digest
  // that is present reads differently from a missing one.
  const std::vector<std::function<void(DelegationRecord&)>> covered_by_v2 = {
      [](DelegationRecord& d) { d.constraints.allow_network = true; },
      [](DelegationRecord& d) { d.resource_limits.max_llm_calls = 1; },
      [](DelegationRecord& d) { d.scope.operations.clear(); },
      [](DelegationRecord& d) { d.reasoning_trace_hash = records::Digest{}; },
  };
  for (const auto& change : covered_by_v2) {
    DelegationRecord a = plain_record(), b = plain_record();
    change(b);
    EXPECT_NE(*signing_payload(a), *signing_payload(b));
    // The same pair is moved to V1, where the change no longer shows and both texts are equal.
    // That gap is why verify_standalone refuses V1 records.
    a.signing_payload_version = b.signing_payload_version = SigningPayloadVersion::V1Legacy;
    EXPECT_EQ(*signing_payload(a), *signing_payload(b));
  }
  DelegationRecord v1 = plain_record(SigningPayloadVersion::V1Legacy);
  v1.dimension_scope = std::set<records::ConstraintDimension>{records::ConstraintDimension::Temporal,
                                                              records::ConstraintDimension::Financial};
  // V1 records only that a policy exists, as "multi_sig":true. The threshold and signer do not
  // appear in the text, and neither does the payload version.
  v1.multi_sig_policy = records::RawMultiSigPolicy{1, {key_from(1).public_key()}};
  v1.parent_delegation_id = "p";
  EXPECT_EQ(*signing_payload(v1),
            R"({"capabilities":["LlmCall","FileRead"],"created_at":"2025-03-01T12:00:00.250+00:00","delegate":"bob",)"
            R"("delegation_id":"3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c","delegator":"alice",)"
            R"("dimension_scope":["financial","temporal"],"expires_at":null,"multi_sig":true,)"
            R"("parent_delegation_id":"p"})");
}

TEST(DelegationPreimage, V3AddsTheSortedPolicy) {
  const PublicKey k1 = key_from(1).public_key(), k2 = key_from(2).public_key();
  DelegationRecord a = plain_record(SigningPayloadVersion::V3Complete);
  // No policy is set yet, and V3 has to write the threshold and signers, so it returns an error
  // instead of falling back to a V2 text.
  EXPECT_EQ(signing_payload(a).error().message(),
            "serialization error: V3Complete signing pre-image requires a multi_sig_policy; none supplied");
  a.multi_sig_policy = records::RawMultiSigPolicy{2, {k1, k2}};
  DelegationRecord b = a;
  // The same two signers in the other order must give the same text, or a signature would depend
  // on how the policy's list happened to be built.
  b.multi_sig_policy->authorized_signers = {k2, k1};
  EXPECT_EQ(*signing_payload(a), *signing_payload(b));
  // The order is worked out from the hex text, since which of the two derived keys sorts first
  // cannot be read from their seeds.
  std::vector<std::string> sorted = {canonical::encode_hex(k1), canonical::encode_hex(k2)};
  std::sort(sorted.begin(), sorted.end());
  EXPECT_NE(signing_payload(a)->find(R"("multi_sig_authorized_signers":[")" + sorted[0] + R"(",")" + sorted[1] +
                                     R"("],"multi_sig_threshold":2)"),
            std::string::npos);
  // With the same policy, V2 stays a different text that leaves out the threshold, so a signature
  // made for one version does not fit the other.
  DelegationRecord v2 = a;
  v2.signing_payload_version = SigningPayloadVersion::V2Complete;
  EXPECT_NE(*signing_payload(v2), *signing_payload(a));
  EXPECT_EQ(signing_payload(v2)->find("multi_sig_threshold"), std::string::npos);
}

// Verification stops at the first failure, in this order: version, presence of the key, decoding
// of the key, record signature, trace hash, reasoning signature. The cases follow that order, and
// each starts from a fresh copy of one record that verifies.
TEST(DelegationStandalone, RefusalsInOrder) {
  const KeyPair key = key_from(3);
  DelegationRecord good = plain_record();
  // Must come before sign_with, so that the hash is already in the text being signed.
  bind_reasoning(good, key);
  sign_with(good, key);
  ASSERT_TRUE(verify_standalone(good)) << verify_standalone(good).error().message();
  struct Case {
    std::string name;
    std::function<void(DelegationRecord&)> change;
    std::string error;
  };
  // The legacy case also removes the key, and still gets the version error, which shows the
  // version is looked at first. In the edited trace case the record signature still holds, because
  // it covers the trace's hash and not its words; the mismatch appears when the trace is hashed
  // again. The reasoning signature is outside the signed text too, so flipping a bit in it reaches
  // the last check.
  const std::vector<Case> cases = {
      {"legacy", [](DelegationRecord& d) { d.signing_payload_version = SigningPayloadVersion::V1Legacy; d.delegator_public_key.reset(); },
       "legacy signing-payload version (V1Legacy) rejected — constraints/resource_limits/scope are not "
       "signature-covered; re-sign as V2Complete required"},
      {"no key", [](DelegationRecord& d) { d.delegator_public_key.reset(); },
       "record carries no delegator_public_key; cannot re-verify standalone"},
      {"key off the curve", [](DelegationRecord& d) { d.delegator_public_key->fill(0xff); d.delegator_public_key->at(31) = 0x7f; d.delegator_public_key->at(0) = 0xee; },
       "invalid delegator public key: signature error: Cannot decompress Edwards point"},
      {"flipped signature", [](DelegationRecord& d) { d.signature.bytes[0] ^= 1; },
       "signature error: Verification equation was not satisfied"},
      {"edited scope", [](DelegationRecord& d) { d.scope.domain = "hr"; },
       "signature error: Verification equation was not satisfied"},
      {"edited trace", [](DelegationRecord& d) { d.reasoning_trace->rationale = "changed"; },
       "reasoning trace content does not match its signed hash"},
      {"foreign reasoning signature", [](DelegationRecord& d) { d.reasoning_signature->bytes[3] ^= 1; }, "reasoning signature invalid"},
  };
  for (const auto& c : cases) {
    DelegationRecord d = good;
    c.change(d);
    auto r = verify_standalone(d);
    ASSERT_FALSE(r) << c.name;
    // Compares the whole error value, so a refusal of another kind with the same words would still
    // fail.
    EXPECT_EQ(r.error(), OvexError(OvexError::SignatureVerification{c.error})) << c.name << ": " << r.error().message();
  }
}

// A record's digest bounds come before its signature, and when several are
// broken the one reported is the first the walk over its JSON form meets;
// the tree walk itself is the oracle here.
TEST(DelegationStandalone, DigestBoundsReportTheFirstLimitMet) {
  const KeyPair key = key_from(6);
  DelegationRecord good = plain_record();
  // The cases keep this signature while changing signed members, so each record is also wrongly
  // signed. Getting a limit error back therefore proves the bounds were checked first.
  sign_with(good, key);
  ASSERT_TRUE(verify_standalone(good));
  const auto children = [](std::size_t used) {
    return "resource limit exceeded: digest_container_children (limit: 500, used: " + std::to_string(used) + ")";
  };
  // One byte over the limit of 10,000,000, so this string exceeds it whatever else the record
  // holds.
  const std::string huge(10'000'001, 'x');
  struct Case {
    std::string name;
    std::function<void(DelegationRecord&)> change;
    std::string error;
  };
  // The container sizes 501, 502 and 503 differ so that the number in the message tells which
  // container was met first. In the long string cases the used count is above the string's own
  // 10,000,001 bytes, by 418 for the delegator and 459 for the delegate, so the tally takes in
  // more than that one string. Exactly 500 capabilities pass the bounds and fail only at the
  // signature.
  const std::vector<Case> cases = {
      {"capabilities past 500", [](auto& d) { d.capabilities.assign(501, records::Capability::LlmCall); },
       children(501)},
      {"scope operations past 500", [](auto& d) { d.scope.operations.assign(502, "read"); }, children(502)},
      {"scope before capabilities",
       [](auto& d) {
         // Both lists are too long. The expected 502 means the walk reaches scope before
         // capabilities, although this member is set first.
         d.capabilities.assign(501, records::Capability::LlmCall);
         d.scope.operations.assign(502, "read");
       },
       children(502)},
      {"constraints before capabilities",
       [](auto& d) {
         d.capabilities.assign(501, records::Capability::LlmCall);
         d.constraints.allowed_tools = std::vector<std::string>(503, "t");
       },
       children(503)},
      {"a long delegator before capabilities",
       [&](auto& d) {
         d.delegator = huge;
         d.capabilities.assign(501, records::Capability::LlmCall);
       },
       "resource limit exceeded: digest_string_bytes (limit: 10000000, used: 10000419)"},
      {"a long delegate before capabilities",
       [&](auto& d) {
         d.delegate = huge;
         d.capabilities.assign(501, records::Capability::LlmCall);
       },
       "resource limit exceeded: digest_string_bytes (limit: 10000000, used: 10000460)"},
      {"500 capabilities are within bounds", [](auto& d) { d.capabilities.assign(500, records::Capability::LlmCall); },
       "signature verification failed: signature error: Verification equation was not satisfied"},
  };
  for (const auto& c : cases) {
    DelegationRecord d = good;
    c.change(d);
    auto r = verify_standalone(d);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
    // Runs the bounds check on the record's full JSON tree and expects the same message. The last
    // case has no limit error, so there the tree must pass and the refusal comes from the
    // signature alone.
    auto tree = canonical::check_digest_bounds(records::to_json_value(d));
    if (c.error.starts_with("resource limit exceeded")) {
      EXPECT_EQ(tree.error().message(), c.error) << c.name;
    } else {
      EXPECT_TRUE(tree) << c.name;
    }
  }
}

// The pre-image is the canonical text of the signed members' tree, in every
// version and with whatever the texts hold.
TEST(DelegationPreimage, IsTheCanonicalTextOfItsTree) {
  // Builds the expected text independently, through a generic JSON tree. Members are set in no
  // particular order because canonicalize sorts them. It dereferences the result, so it may only
  // be given records whose texts are valid UTF-8.
  const auto tree_text = [](const DelegationRecord& r) {
    using canonical::JsonValue;
    JsonValue v = JsonValue::object();
    v.set("delegation_id", r.delegation_id);
    v.set("delegator", r.delegator);
    v.set("delegate", r.delegate);
    JsonValue capabilities = JsonValue::array();
    for (auto c : r.capabilities) capabilities.push(std::string(records::word(c)));
    v.set("capabilities", std::move(capabilities));
    v.set("created_at", r.created_at.to_rfc3339_offset());
    // A missing expiry or parent is written as null, while a missing policy or dimension scope
    // below leaves its member out altogether. Mixing the two up would change the signed bytes.
    v.set("expires_at", r.expires_at ? JsonValue(r.expires_at->to_rfc3339_offset()) : JsonValue());
    v.set("parent_delegation_id", r.parent_delegation_id ? JsonValue(*r.parent_delegation_id) : JsonValue());
    if (r.multi_sig_policy) v.set("multi_sig", true);
    if (r.dimension_scope) {
      JsonValue names = JsonValue::array();
      for (auto d : *r.dimension_scope) names.push(std::string(records::word(d)));
      v.set("dimension_scope", std::move(names));
    }
    // V1 ends here. V2 and V3 both add these five members, and V3 then adds two more.
    if (r.signing_payload_version != SigningPayloadVersion::V1Legacy) {
      v.set("signing_payload_version", std::string(records::word(r.signing_payload_version)));
      v.set("constraints", records::to_json_value(r.constraints));
      v.set("resource_limits", records::to_json_value(r.resource_limits));
      v.set("scope", records::to_json_value(r.scope));
      v.set("reasoning_trace_hash", r.reasoning_trace_hash
                                        ? JsonValue("sha256:" + canonical::encode_hex(*r.reasoning_trace_hash))
                                        : JsonValue());
    }
    // The policy is read without a test, so a V3 record given to this helper must carry one.
    if (r.signing_payload_version == SigningPayloadVersion::V3Complete) {
      v.set("multi_sig_threshold", r.multi_sig_policy->threshold);
      std::vector<std::string> signers;
      for (const auto& k : r.multi_sig_policy->authorized_signers) signers.push_back(canonical::encode_hex(k));
      // Sorted as hex strings, to make the result independent of the policy's own order.
      std::sort(signers.begin(), signers.end());
      JsonValue list = JsonValue::array();
      for (auto& s : signers) list.push(std::move(s));
      v.set("multi_sig_authorized_signers", std::move(list));
    }
    return *canonical::canonicalize(v);
  };
  const KeyPair k1 = key_from(7), k2 = key_from(8);
  const std::vector<std::function<void(DelegationRecord&)>> variants = {
      [](auto&) {},
      [](auto& d) { d.signing_payload_version = SigningPayloadVersion::V1Legacy; },
      [](auto& d) {
        d.signing_payload_version = SigningPayloadVersion::V1Legacy;
        // An empty signer list is enough here, since V1 writes only the flag.
        // MultiSigPolicy::create would refuse it, but the raw form holds it as is.
        d.multi_sig_policy = records::RawMultiSigPolicy{1, {}};
        d.dimension_scope = std::set<records::ConstraintDimension>{records::ConstraintDimension::Temporal};
      },
      [](auto& d) {
        // Mixes a quote, a backslash, a DEL byte, a two-byte and a four-byte UTF-8 character and a
        // newline, so that escaping in the direct writer must match the tree's in each of these
        // cases.
        d.delegator = "al\"ice\\ \x7f \xc3\xa9 \xf0\x9f\x98\x80 \n";
        d.delegate = "";
        // One nanosecond past the second, the smallest fraction the time can hold.
        d.expires_at = *records::UtcDateTime::from_civil(2031, 1, 1, 0, 0, 0, 1);
        d.parent_delegation_id = "parent";
        d.reasoning_trace_hash = records::Digest{};
        d.scope.max_financial_cents.reset();
        d.constraints.allowed_tools = std::vector<std::string>{"b", "a"};
        d.capabilities.clear();
      },
      [&](auto& d) {
        d.signing_payload_version = SigningPayloadVersion::V3Complete;
        d.multi_sig_policy = records::RawMultiSigPolicy{2, {k2.public_key(), k1.public_key()}};
        d.dimension_scope = std::set<records::ConstraintDimension>{records::ConstraintDimension::Communication,
                                                                   records::ConstraintDimension::Financial};
      },
  };
  for (std::size_t i = 0; i < variants.size(); ++i) {
    DelegationRecord d = plain_record();
    variants[i](d);
    auto text = signing_payload(d);
    ASSERT_TRUE(text) << i;
    EXPECT_EQ(*text, tree_text(d)) << i;
  }
  DelegationRecord bad = plain_record();
  // The byte 0xff cannot occur in UTF-8. The writer must report it instead of replacing it, or the
  // signed text would differ from what the record holds. The tree helper is not used, as it
  // expects success.
  bad.delegate = "\xff";
  EXPECT_EQ(signing_payload(bad).error().message(),
            "serialization error: canonical write_ascii_json: invalid UTF-8 in string");
}

// A record with no triple passes, and one with only some of its parts is incomplete. The record
// itself is not signed in this test: the check needs just the triple and the key passed in.
TEST(DelegationReasoningBinding, TripleIsAllOrNothing) {
  const KeyPair key = key_from(4);
  DelegationRecord d = plain_record();
  EXPECT_TRUE(check_reasoning_binding(d, key.public_key()));
  d.reasoning_trace_hash = records::Digest{};
  EXPECT_EQ(check_reasoning_binding(d, key.public_key()).error(),
            "incomplete reasoning binding (trace/hash/signature must be all-present or all-absent)");
  DelegationRecord legacy = plain_record(SigningPayloadVersion::V1Legacy);
  EXPECT_TRUE(check_reasoning_binding(legacy, key.public_key()));
  // A full and correctly signed triple is still refused on a V1 record, because the V1 text does
  // not cover the hash and so nothing would tie the triple to the record.
  bind_reasoning(legacy, key);
  // Position 0 means the message starts with these words; the rest of it is left open.
  EXPECT_EQ(check_reasoning_binding(legacy, key.public_key()).error().find("legacy (V1Legacy) record carries a reasoning triple"), 0u);
  DelegationRecord bound = plain_record();
  bind_reasoning(bound, key);
  EXPECT_TRUE(check_reasoning_binding(bound, key.public_key()));
  // The triple was signed with key 4, so checking it against key 5 fails although the hash
  // matches.
  EXPECT_EQ(check_reasoning_binding(bound, key_from(5).public_key()).error(), "reasoning signature invalid");
}

TEST(MultiSigPolicyRules, CreateChecksInOrder) {
  std::vector<PublicKey> keys;
  // Makes 33 keys, one more than the maximum of 32. They differ only in the first byte, which is
  // enough to be distinct for the duplicate check.
  for (int i = 0; i < 33; ++i) {
    PublicKey k{};
    k[0] = static_cast<std::uint8_t>(i);
    keys.push_back(k);
  }
  // Turns success into "<ok>", so a policy accepted by mistake shows as a text mismatch and
  // error() is not read from a successful result.
  auto message = [](const Result<MultiSigPolicy, OvexError>& r) { return r ? std::string("<ok>") : r.error().message(); };
  // An empty signer list gets the threshold message, so a zero threshold is reported before the
  // list is judged.
  EXPECT_EQ(message(MultiSigPolicy::create(0, {})), "multi-sig error: threshold must be at least 1");
  EXPECT_EQ(message(MultiSigPolicy::create(2, keys)), "multi-sig error: too many signers: 33 (max 32)");
  EXPECT_EQ(message(MultiSigPolicy::create(3, {keys[0], keys[1]})), "multi-sig error: threshold 3 exceeds number of signers 2");
  EXPECT_EQ(message(MultiSigPolicy::create(1, {keys[0], keys[1], keys[0]})), "multi-sig error: duplicate signer in policy");
  // Down to 32 signers with a threshold of 32, both bounds are met exactly and must be accepted.
  keys.pop_back();
  EXPECT_EQ(message(MultiSigPolicy::create(32, keys)), "<ok>");
}

TEST(MultiSigBundleVerify, CountsEachAuthorizedSignerOnce) {
  const KeyPair a = key_from(10), b = key_from(11), outsider = key_from(12);
  const std::string payload = "pre-image bytes";
  // Signs the tag followed by the payload, which is the message verify_bundle rebuilds. Leaving
  // out the second argument signs the real payload; passing another text gives a genuine signature
  // over the wrong bytes.
  auto entry = [&](const KeyPair& k, std::string_view signed_payload = {}) {
    std::string message(kMultiSigTag);
    message += signed_payload.empty() ? std::string_view(payload) : signed_payload;
    return MultiSigEntry{k.public_key(), *k.sign(message)};
  };
  const MultiSigPolicy policy = *MultiSigPolicy::create(2, {a.public_key(), b.public_key()});
  // The bundle's hash is over the payload alone, without the tag that the signatures include.
  const records::Digest hash = common::sha256(payload);

  // The outsider's entry is good but not in the policy. It is passed over without an error and
  // does not count, so three entries give a count of 2.
  auto both = verify_bundle(policy, MultiSigBundle{hash, {entry(a), entry(outsider), entry(b)}}, payload);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->valid_count, 2u);
  EXPECT_TRUE(both->threshold_met);
  EXPECT_TRUE(both->missing_signers.empty());

  // Two good entries from one signer count once, which leaves the threshold of 2 unmet and b
  // listed as missing.
  auto twice = verify_bundle(policy, MultiSigBundle{hash, {entry(a), entry(a)}}, payload);
  EXPECT_EQ(twice->valid_count, 1u);
  EXPECT_FALSE(twice->threshold_met);
  EXPECT_EQ(twice->missing_signers, std::vector<PublicKey>{b.public_key()});

  // A signer's first entry is the one considered, even when a later one is good.
  auto bad_first = verify_bundle(policy, MultiSigBundle{hash, {entry(a, "other"), entry(a), entry(b)}}, payload);
  // Only b counts: a's first entry was signed over "other", and its good second entry is not
  // tried.
  EXPECT_EQ(bad_first->valid_count, 1u);

  std::string changed = payload;
  // One flipped bit changes the payload's hash, so the call returns an error and there is no tally
  // at all, unlike a bundle that merely has too few signatures.
  changed[0] ^= 1;
  EXPECT_EQ(verify_bundle(policy, MultiSigBundle{hash, {entry(a), entry(b)}}, changed).error().message(),
            "multi-sig error: payload hash does not match expected value");
}

TEST(MultiSigBundleAdd, SignsOncePerSignerAndLeavesTheBundleAloneOnError) {
  const KeyPair a = key_from(30), b = key_from(31);
  const std::string payload = "approve release 7";
  MultiSigBundle bundle{common::sha256(payload), {}};
  ASSERT_TRUE(add_signature(bundle, a, payload));
  ASSERT_EQ(bundle.signatures.size(), 1u);
  EXPECT_EQ(bundle.signatures[0].signer_public_key, a.public_key());
  // Confirms that add_signature signs the tagged payload, the same form verify_bundle expects.
  EXPECT_TRUE(verify_strict(bundle.signatures[0].signature, a.public_key(), std::string(kMultiSigTag) + payload));

  const MultiSigBundle before = bundle;
  EXPECT_EQ(add_signature(bundle, a, payload).error().message(),
            "multi-sig error: duplicate signature from same signer");
  // Signer b has no entry yet, so this refusal can only come from the payload, whose hash differs
  // from the bundle's.
  EXPECT_EQ(add_signature(bundle, b, "approve release 8").error().message(),
            "multi-sig error: payload hash does not match expected value");
  EXPECT_EQ(bundle, before);

  // The failed attempt left no trace of b, so signing the right payload now works and brings the
  // tally to 2.
  ASSERT_TRUE(add_signature(bundle, b, payload));
  auto tally = verify_bundle(*MultiSigPolicy::create(2, {a.public_key(), b.public_key()}), bundle, payload);
  EXPECT_EQ(tally->valid_count, 2u);
}

TEST(MultiSigPolicyRules, Tightening) {
  std::vector<PublicKey> keys;
  for (int i = 0; i < 4; ++i) keys.push_back(key_from(static_cast<std::uint8_t>(20 + i)).public_key());
  // The parent asks for 2 of 3 signers. A child may raise the threshold to 3 or drop a signer
  // while keeping 2. It may not lower the threshold to 1, even with a listed signer, nor bring in
  // keys[3], which the parent does not list.
  const MultiSigPolicy parent = *MultiSigPolicy::create(2, {keys[0], keys[1], keys[2]});
  EXPECT_TRUE(is_tightening_of(parent, *MultiSigPolicy::create(3, {keys[0], keys[1], keys[2]})));
  EXPECT_TRUE(is_tightening_of(parent, *MultiSigPolicy::create(2, {keys[1], keys[2]})));
  EXPECT_FALSE(is_tightening_of(parent, *MultiSigPolicy::create(1, {keys[0]})));
  EXPECT_FALSE(is_tightening_of(parent, *MultiSigPolicy::create(2, {keys[0], keys[3]})));
}

}  // namespace
}  // namespace quorvel::ovex::delegation
