// Robustness of the trust record readers of parsed values: full records are
// written, mutated (type swaps, huge and negative integers, removed and
// unknown keys, truncated arrays, objects turned into arrays, deep nesting,
// cut and changed texts) and read again. Every read either fails with a
// message or gives a record whose written value reads back and is written
// again byte for byte. Run under AddressSanitizer and UBSan with the rest of
// the ovex suite.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ovex/envelope/constraint_envelope.hpp"
#include "ovex/lineage/lineage_chain.hpp"
#include "ovex/records/audit.hpp"
#include "ovex/records/record_value_reader.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::ovex::records {
namespace {

using envelope::ConstraintEnvelope;

// Dereferences the result of from_civil directly, so hour and nanos must form a valid instant. The
// records here use hours 0 to 23 of a single day.
UtcDateTime at(int hour, std::uint32_t nanos = 0) { return *UtcDateTime::from_civil(2025, 3, 1, hour, 0, 0, nanos); }

const std::string kUuid = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";

// 128 hex digits make the 64 bytes of a signature, each of them 0xcc here. The dereference relies
// on that exact length.
Signature signature() { return *Signature::from_hex(std::string(128, 'c')); }

PublicKey key(std::uint8_t b) {
  PublicKey k{};
  k.fill(b);
  return k;
}

ReasoningTrace trace() {
  // The accented letter sends text beyond ASCII through the writers, and 65535 is the largest
  // confidence a u16 member can hold.
  return ReasoningTrace{"grant", "audited \u00e9", ConfidentialityLevel::Secret, {"deny"},
                        {EvidenceReference{"doc", "ref", std::nullopt}}, "review", 65535, at(11, 1)};
}

DelegationRecord delegation() {
  DelegationRecord d;
  d.delegation_id = kUuid;
  d.delegator = "org";
  d.delegate = "agent";
  d.capabilities = {Capability::Delegation, Capability::LlmCall};
  d.constraints = ConstraintDimensions{true, true, false, false, true, 1, std::vector<std::string>{"t"}, true};
  // The largest u64 lies past the signed 64-bit range, so a tree or writer that passed it through
  // a signed integer would change it.
  d.scope = DelegationScope{"d", {"a"}, std::numeric_limits<std::uint64_t>::max()};
  d.created_at = at(1, 500'000'000);
  d.expires_at = at(2);
  d.signature = signature();
  d.parent_delegation_id = kUuid;
  d.delegator_public_key = key(9);
  d.reasoning_trace = trace();
  d.reasoning_trace_hash = key(1);
  d.reasoning_signature = signature();
  // Threshold 2 with two different keys satisfies the policy rules the reader applies. A policy
  // that broke them would make the unmutated document unreadable and stop fuzz at its first
  // checks.
  d.multi_sig_policy = RawMultiSigPolicy{2, {key(1), key(2)}};
  d.multi_sig_bundle = MultiSigBundle{key(3), {MultiSigEntry{key(1), signature()}}};
  d.dimension_scope = std::set<ConstraintDimension>{ConstraintDimension::Financial, ConstraintDimension::Communication};
  d.signing_payload_version = SigningPayloadVersion::V3Complete;
  return d;
}

ConstraintEnvelope envelope_record() {
  using namespace envelope;
  ConstraintEnvelope e;
  e.envelope_id = kUuid;
  e.version = "2";
  e.issued_at = at(3);
  e.issuer = "org";
  e.subject = {SubjectType::Delegation, "d", std::nullopt};
  e.dimensions.financial = FinancialConstraints{1, 2, "weekly", 3, {"EUR"}, true, TransactionValueConstraint{4, 5}};
  // The limits are given with "z" before "a", while the written object has its keys in order.
  e.dimensions.operational = OperationalConstraints{{"a"}, {"b"}, {{"z", 1}, {"a", 2}}, 7u, {"c"}};
  e.dimensions.temporal =
      TemporalConstraints{OperatingHours{"Europe/Paris", {TimeWindow{{{"Tue"}}, "08:00", "18:00"}}}, 10u,
                          {RateLimit{"x", 1, 2}}, {}, 3u, 0.5, 1.25};
  e.dimensions.data_access = DataAccessConstraints{{DataClassification::Confidential, DataClassification::TopSecret},
                                                   PiiHandling::Pseudonymized, {"s"}, {}, std::nullopt};
  e.dimensions.communication = CommunicationConstraints{{}, {"fax"}, {"r"}, {}, false, std::nullopt, {"f"}};
  e.reasoning_trace = trace();
  e.signed_at = at(4, 1000);
  // 0 and 255 are the two ends of what a signature byte may hold.
  e.signature = std::vector<std::uint8_t>{0, 255, 7};
  // The reader refuses an auto_approve above flag and thresholds above 1.0, so these values have
  // to stay ordered and inside that range for the full record to read.
  e.gradient_thresholds = GradientThresholds{0.1, 0.2, 0.3, 0.4};
  e.posture_ceiling = PostureLevel::Delegated;
  return e;
}

AuditAnchor anchor() {
  AuditAnchor a;
  // The metadata array mixes a negative integer, a fraction and a text, so free-form values of
  // several kinds must survive the round trip.
  a.event = AuditEvent{"e", at(5), "agent", "act", "res", AuditOutcome::Blocked, std::nullopt, "p", 2.5,
                       {{"k", JsonValue(JsonValue::Array{JsonValue(-1), JsonValue(0.25), JsonValue("v")})}}};
  a.reasoning_trace_hash = "h";
  a.signer_public_key = "ab";
  a.signature = signature();
  return a;
}

// Fills each part of the chain with at least one record, because mutate can change only nodes that
// are present in the written document.
lineage::TrustLineageChain chain() {
  lineage::TrustLineageChain c;
  c.agent_id = "agent";
  c.genesis.org_id = "org";
  c.genesis.public_key_hex = "ab";
  c.genesis.created_at = at(0);
  c.genesis.capabilities = {Capability::TrustManagement};
  c.genesis.metadata = {{"m", "n"}};
  c.genesis.signer_public_key = "ab";
  c.genesis.signature = signature();
  c.delegations = {delegation()};
  c.envelope = envelope_record();
  CapabilityRerozaation grant;
  grant.agent_id = "agent";
  grant.capabilities = {"x"};
  grant.constraints = {{"c", JsonValue(JsonValue::Object{{"d", JsonValue(true)}})}};
  grant.issuer = "org";
  grant.valid_from = at(0);
  grant.valid_until = at(23);
  grant.signer_public_key = "ab";
  grant.signature = signature();
  c.rerozaations = {grant};
  c.audit_anchors = {anchor()};
  return c;
}

std::string canonical_text(const JsonValue& v) {
  // A failure becomes text in angle brackets instead of stopping the test. That text is not JSON,
  // so the parse-back step in check still reports it.
  auto text = canonical::canonicalize(v);
  return text ? *text : "<" + text.error().message() + ">";
}

// What is wrong with how R's reader handles `input`, or "".
template <class R>
std::string check(const JsonValue& input) {
  // A refusal is a correct outcome as long as it carries a message. The steps below apply only to
  // input that was read.
  auto record = from_json_value<R>(input);
  if (!record) return record.error().empty() ? "an error without a message" : "";
  const JsonValue first = to_value(*record);
  auto again = from_json_value<R>(first);
  if (!again) return "the written value did not read back: " + again.error() + "\n" + canonical_text(first);
  // Record types without operator== skip this step and are compared only by their written text.
  if constexpr (std::equality_comparable<R>) {
    if (!(*again == *record)) return "the written value read back as another record:\n" + canonical_text(first);
  }
  const JsonValue second = to_value(*again);
  if (canonical_text(second) != canonical_text(first)) return "write -> read -> write changed:\n" + canonical_text(first);
  // The key-ordered text is the tree's rendering.
  std::string rendered;
  if (!canonical::write_utf8_json(first, rendered)) return "the written value was not rendered";
  // Two routes lead to the key-ordered text, through the value tree and straight from the record,
  // and they must agree byte for byte.
  auto direct = to_key_ordered_text(*record);
  if (!direct || *direct != rendered) return "the key-ordered text differs from the tree's:\n" + rendered;
  // The written text parses back to the same value.
  auto parsed = canonical::parse_json(canonical_text(first));
  if (!parsed || !(*parsed == first)) return "the written text did not parse back:\n" + canonical_text(first);
  return {};
}

std::vector<JsonValue*> nodes_of(JsonValue& root) {
  std::vector<JsonValue*> out{&root};
  // Walks by index because push_back may reallocate `out` during the loop, which would invalidate
  // iterators. {"a":[1,2]} yields four nodes: the root, the array, 1 and 2.
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (auto* a = out[i]->as_array()) {
      for (auto& e : *a) out.push_back(&e);
    } else if (auto* o = out[i]->as_object()) {
      for (auto& [k, e] : *o) out.push_back(&e);
    }
  }
  return out;
}

// `levels` counts the arrays, so 1 gives [] and 3 gives [[[]]]. Where a record accepts such a
// value, for example as metadata, check also parses its text back, so a depth the parser refuses
// would show up as a failure.
JsonValue deep_array(int levels) {
  JsonValue v = JsonValue::array();
  for (int i = 1; i < levels; ++i) v = JsonValue(JsonValue::Array{std::move(v)});
  return v;
}

std::vector<JsonValue> replacements() {
  // Thirty-two numbers of 255 have the shape of a key written as a byte array. The other entries
  // include values just past u8, u16 and u32 (256, 65536, 4294967296) and a text of signature
  // length that is not hex.
  JsonValue::Array bytes32(32, JsonValue(255));
  return {JsonValue(),
          JsonValue(true),
          JsonValue(0),
          JsonValue(-1),
          JsonValue(256),
          JsonValue(65536),
          JsonValue(std::uint64_t{4294967296}),
          JsonValue(std::numeric_limits<std::uint64_t>::max()),
          JsonValue(std::numeric_limits<std::int64_t>::min()),
          JsonValue(1.0),
          JsonValue(0.5),
          JsonValue(1e21),
          JsonValue(-0.0),
          JsonValue(""),
          JsonValue("x"),
          JsonValue("ovex-v2"),
          JsonValue("2025-03-01T12:00:00+02:00"),
          JsonValue("{" + kUuid + "}"),
          JsonValue(std::string(64, 'F')),
          JsonValue(std::string(128, 'g')),
          JsonValue::array(),
          JsonValue::object(),
          JsonValue(JsonValue::Array{JsonValue(1), JsonValue("a"), JsonValue()}),
          JsonValue(JsonValue::Object{{"tool", JsonValue()}}),
          JsonValue(JsonValue::Object{{"Agent", JsonValue(1)}}),
          JsonValue(std::move(bytes32)),
          deep_array(120)};
}

// One mutation of `doc` drawn from `rng`.
JsonValue mutate(const JsonValue& doc, std::mt19937_64& rng, const std::vector<JsonValue>& pool) {
  JsonValue out = doc;
  // One to three changes are made, since the remainder is 0, 1 or 2.
  const int steps = 1 + static_cast<int>(rng() % 3);
  for (int s = 0; s < steps; ++s) {
    // The nodes are collected again for each step, because the step before may have destroyed or
    // moved values that the old pointers led to.
    std::vector<JsonValue*> nodes = nodes_of(out);
    JsonValue& n = *nodes[rng() % nodes.size()];
    switch (rng() % 5) {
      case 0: n = pool[rng() % pool.size()]; break;
      case 1:
        // The emptiness test also keeps the modulo below from dividing by zero.
        if (auto* o = n.as_object(); o && !o->empty()) {
          auto it = o->begin();
          std::advance(it, static_cast<std::ptrdiff_t>(rng() % o->size()));
          o->erase(it);
        }
        break;
      case 2:
        // The new length is always below the old one: an array of three keeps 0, 1 or 2 elements.
        if (auto* a = n.as_array(); a && !a->empty()) a->resize(rng() % a->size());
        break;
      case 3:
        // In byte order "Aaa" comes before the lower-case member names and "zzz" after them, so
        // the unknown key is met early or late.
        if (n.as_object()) n.set(rng() % 2 ? "zzz" : "Aaa", pool[rng() % pool.size()]);
        break;
      case 4:
        if (auto* o = n.as_object()) {  // the object's values as an array, in key order
          JsonValue::Array values;
          // The elements are copied out first, because assigning to `n` destroys the object that
          // holds them.
          for (auto& [k, e] : *o) values.push_back(e);
          n = JsonValue(std::move(values));
        }
        break;
    }
  }
  return out;
}

template <class R>
void fuzz(const R& record, std::uint64_t seed, int rounds) {
  const JsonValue doc = to_value(record);
  ASSERT_EQ(check<R>(doc), "");
  // check also returns "" for a refusal with a message, so this line is what proves that the
  // unmutated record really reads.
  ASSERT_TRUE(from_json_value<R>(doc)) << from_json_value<R>(doc).error();
  const std::vector<JsonValue> pool = replacements();
  // The engine's sequence is fixed by the standard for a given seed, so a reported seed and round
  // can be run again.
  std::mt19937_64 rng(seed);
  int accepted = 0;
  for (int i = 0; i < rounds; ++i) {
    const JsonValue input = mutate(doc, rng, pool);
    const std::string problem = check<R>(input);
    ASSERT_EQ(problem, "") << "round " << i << " of seed " << seed << ":\n" << canonical_text(input);
    // check does not tell a refusal from a good round trip, so the input is read once more to
    // count the accepted ones.
    accepted += from_json_value<R>(input) ? 1 : 0;
  }
  // Mutations that keep the record readable (unknown keys where skipped,
  // nulls where optional) must occur, or the checks above test nothing.
  EXPECT_GT(accepted, 0);
  // The opposite bound: if no mutation were ever refused, the error path would go untested.
  EXPECT_LT(accepted, rounds);
  // Cut and changed texts: whatever still parses is read.
  const std::string text = canonical_text(doc);
  for (int i = 0; i < rounds / 4; ++i) {
    // The length is at most size - 1, so the cut text always lacks its end.
    std::string cut = text.substr(0, rng() % text.size());
    if (i % 2) {
      std::string changed = text;
      // The literal holds eleven characters, and the modulo by 11 leaves out its terminating null.
      changed[rng() % changed.size()] = "0\"[]{},:-e9"[rng() % 11];
      cut = std::move(changed);
    }
    // Texts that no longer parse are passed over, since only the record readers are under test
    // here.
    if (auto parsed = canonical::parse_json(cut)) {
      ASSERT_EQ(check<R>(*parsed), "") << cut;
    }
  }
}

TEST(RecordValueReaderFuzz, MutatedRecordsFailWithAMessageOrRoundTrip) {
  // Each call has its own seed, and a fatal assertion leaves only that call, so the remaining
  // records are still tried.
  fuzz(delegation(), 1, 2000);
  fuzz(envelope_record(), 2, 2000);
  fuzz(anchor(), 3, 1000);
  fuzz(chain(), 4, 800);
  fuzz(chain().genesis, 5, 500);
  fuzz(chain().rerozaations.front(), 6, 500);
  fuzz(trace(), 7, 500);
}

}  // namespace
}  // namespace quorvel::ovex::records
