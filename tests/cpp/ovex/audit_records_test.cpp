/*
 * Pins the exact JSON text, bounds, error order and signatures of reasoning traces, audit anchors
 * and evidence records. Small builders give fixed values, so the expected texts can be written out
 * literally, and the tests then change one part at a time. Two text forms are compared throughout:
 * to_text keeps a fixed, unsorted member order and writes non-ASCII text raw, while hash() and
 * signing_payload() use canonical text with sorted keys and escapes. Anchors must pass through
 * signed_anchor before verify() can accept them, and later changes show which members the
 * signature covers.
 */
#include "ovex/records/audit.hpp"
#include "ovex/records/reasoning_trace.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/hash.hpp"

namespace quorvel::ovex::records {
namespace {

// The fraction is printed only when there is one: at() ends in "12:00:00Z", while at(250'000'000)
// ends in "12:00:00.250Z". The result is dereferenced unchecked, so nanos must be a value that
// from_civil accepts.
UtcDateTime at(std::uint32_t nanos = 0) { return *UtcDateTime::from_civil(2025, 3, 1, 12, 0, 0, nanos); }

// Keys come out in the object's own iteration order, so a comparison checks order as well as
// presence. The value must hold an object, because as_object() is dereferenced without a check.
std::vector<std::string> keys_of(const JsonValue& v) {
  std::vector<std::string> out;
  for (const auto& [k, c] : *v.as_object()) out.push_back(k);
  return out;
}

// --- reasoning traces ---------------------------------------------------------

ReasoningTrace plain_trace() {
  // Members not named here keep their defaults; confidentiality is one of them and is written as
  // "Public", which is why the short form has five members although four are set.
  return ReasoningTrace{.decision = "grant", .rationale = "audited", .confidence_bps = 9000, .timestamp = at()};
}

TEST(ReasoningTrace, WithoutListsOrMethodologyHasFiveMembersInOrder) {
  const ReasoningTrace t = plain_trace();
  EXPECT_EQ(*to_text(t), R"({"decision":"grant","rationale":"audited","confidentiality":"Public",)"
                         R"("confidence_bps":9000,"timestamp":"2025-03-01T12:00:00Z"})");
  // Fills the three members that the plain trace leaves out. The first evidence entry has no
  // summary and the second has one, so the expected text shows that an absent summary is dropped
  // and not written as null.
  ReasoningTrace full = t;
  full.confidentiality = ConfidentialityLevel::TopSecret;
  full.alternatives_considered = {"deny"};
  full.evidence = {{"log", "l-1", std::nullopt}, {"doc", "d-2", "summary"}};
  full.methodology = "review";
  EXPECT_EQ(*to_text(full), R"({"decision":"grant","rationale":"audited","confidentiality":"TopSecret",)"
                            R"("alternatives_considered":["deny"],"evidence":[{"evidence_type":"log","reference":"l-1"},)"
                            R"({"evidence_type":"doc","reference":"d-2","summary":"summary"}],"methodology":"review",)"
                            R"("confidence_bps":9000,"timestamp":"2025-03-01T12:00:00Z"})");
  // Five members from the plain trace plus alternatives_considered, evidence and methodology.
  EXPECT_EQ(to_json_value(full).as_object()->size(), 8u);
}

TEST(ReasoningTrace, ValidationBoundsInTheirOrder) {
  // Sits exactly on three limits at once (10000 basis points, 50 alternatives, 100 references) and
  // must still pass. One more step in a case below is then enough to fail, e.g. a single push_back
  // gives 51 alternatives.
  ReasoningTrace at_limits = plain_trace();
  at_limits.confidence_bps = 10000;
  at_limits.alternatives_considered.assign(50, "a");
  at_limits.evidence.assign(100, EvidenceReference{"t", "r", std::nullopt});
  EXPECT_TRUE(at_limits.validate());

  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*mutate)(ReasoningTrace&);
    const char* message;
  };
  const Case cases[] = {
      {"confidence", [](ReasoningTrace& t) { t.confidence_bps = 10001; },
       "invalid reasoning trace: confidence_bps 10001 exceeds maximum 10000"},
      {"alternatives", [](ReasoningTrace& t) { t.alternatives_considered.push_back("b"); },
       "invalid reasoning trace: too many alternatives: 51 (max 50)"},
      {"evidence", [](ReasoningTrace& t) { t.evidence.push_back({"t", "r", std::nullopt}); },
       "invalid reasoning trace: too many evidence references: 101 (max 100)"},
      // Every later bound is broken too: the first check wins.
      {"empty rationale",
       [](ReasoningTrace& t) {
         // Rationale and confidence are both bad here and the message names the rationale, which
         // puts that check ahead of the confidence one. The next case does the same for decision
         // and rationale.
         t.rationale.clear();
         t.confidence_bps = 10001;
       },
       "invalid reasoning trace: rationale must not be empty"},
      {"empty decision before rationale",
       [](ReasoningTrace& t) {
         t.decision.clear();
         t.rationale.clear();
       },
       "invalid reasoning trace: decision must not be empty"},
      {"text not UTF-8", [](ReasoningTrace& t) { t.methodology = "\xFF"; },
       "invalid reasoning trace: serialization failed: json text: invalid UTF-8 in string"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that one mutation does not leak into the next and change
    // which check fails first.
    ReasoningTrace t = at_limits;
    c.mutate(t);
    auto r = t.validate();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), OvexError::Kind::InvalidReasoning) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
}

TEST(ReasoningTrace, SerializedSizeLimitIsInclusive) {
  ReasoningTrace t = plain_trace();
  // The base size already counts the JSON punctuation and the old rationale. An 'x' needs no
  // escape, so appending the difference adds one byte per character and lands exactly on the
  // limit.
  const std::size_t base = to_text(t)->size();
  t.rationale.append(kMaxTraceTextBytes - base, 'x');
  ASSERT_EQ(to_text(t)->size(), kMaxTraceTextBytes);
  EXPECT_TRUE(t.validate());
  // Non-ASCII counts in bytes, as written raw.
  t.rationale.back() = '\xC3';
  t.rationale += '\xA9';
  auto r = t.validate();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid reasoning trace: serialized size 10241 bytes exceeds 10KB limit");
}

TEST(ReasoningTrace, HashIsSha256OfTheCanonicalText) {
  ReasoningTrace t = plain_trace();
  // A non-ASCII value makes the canonical text differ from to_text in its escapes as well as in
  // key order, so hashing the wrong form would give another digest.
  t.methodology = "caf\xC3\xA9";
  auto h = t.hash();
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, common::sha256(R"({"confidence_bps":9000,"confidentiality":"Public","decision":"grant",)"
                               R"("methodology":"caf\u00e9","rationale":"audited","timestamp":"2025-03-01T12:00:00Z"})"));
  // hash() does not validate, but keeps the digest bounds.
  t.alternatives_considered.assign(501, "a");
  // validate() would already refuse more than 50 alternatives. The error here comes from the limit
  // of 500 children in one container, which applies even when validate() was not called.
  auto over = t.hash();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "resource limit exceeded: digest_container_children (limit: 500, used: 501)");
}

// --- audit anchors ------------------------------------------------------------

KeyPair test_key() {
  common::ed25519::Seed seed{};
  // A fixed seed gives the same key pair on each call. The 32 bytes run from 5 to 31 * 3 + 5 = 98,
  // so the cast loses nothing.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 3 + 5);
  return *KeyPair::from_seed(seed);
}

// Leaves prev_hash, parent_anchor_id, duration_ms and metadata unset, so tests can show how absent
// members are written.
AuditEvent plain_event() {
  AuditEvent e;
  e.event_id = "ev-1";
  e.timestamp = at(250'000'000);
  e.actor = "agent-a";
  e.action = "read";
  e.resource = "db/users";
  e.outcome = AuditOutcome::Held;
  return e;
}

// Signs with the fixed test key. The public key has to be set before signing_payload() is called,
// because it is part of the signed text; set afterwards, it would make verify() fail. Anything the
// caller wants covered must already be in the anchor passed in.
AuditAnchor signed_anchor(AuditAnchor a = {.event = plain_event()}) {
  const KeyPair key = test_key();
  a.signer_public_key = key.public_key_hex();
  a.signature = *key.sign(*a.signing_payload());
  return a;
}

TEST(AuditEvent, OptionalMembersAreOmitted) {
  AuditEvent e = plain_event();
  // The three optional members are missing, but metadata stays even when it is empty.
  EXPECT_EQ(keys_of(to_json_value(e)), (std::vector<std::string>{"action", "actor", "event_id", "metadata",
                                                                 "outcome", "resource", "timestamp"}));
  EXPECT_EQ(*to_text(e), R"({"event_id":"ev-1","timestamp":"2025-03-01T12:00:00.250Z","actor":"agent-a",)"
                         R"("action":"read","resource":"db/users","outcome":"held","metadata":{}})");
  e.prev_hash = "p";
  e.parent_anchor_id = "a-0";
  e.duration_ms = 12;  // a float on the wire, so a whole number keeps ".0"
  // Given as b then a, written as a then b: metadata is sorted by key even in to_text, whose outer
  // members are not. The integer 1 stays "1", unlike the duration.
  e.metadata = {{"b", JsonValue(1)}, {"a", JsonValue::array()}};
  EXPECT_EQ(*to_text(e), R"({"event_id":"ev-1","timestamp":"2025-03-01T12:00:00.250Z","actor":"agent-a",)"
                         R"("action":"read","resource":"db/users","outcome":"held","prev_hash":"p",)"
                         R"("parent_anchor_id":"a-0","duration_ms":12.0,"metadata":{"a":[],"b":1}})");
}

TEST(AuditAnchor, SigningInputHoldsTheSignedMembersOnly) {
  AuditAnchor a = signed_anchor();
  const std::string event = R"({"action":"read","actor":"agent-a","event_id":"ev-1","metadata":{},"outcome":"held",)"
                            R"("resource":"db/users","timestamp":"2025-03-01T12:00:00.250Z"})";
  // An absent reasoning_trace_hash is signed as null, while an absent subject_hash does not appear
  // at all. Changing either convention would change the signed bytes and break existing
  // signatures.
  EXPECT_EQ(*a.signing_payload(), R"({"alg_id":"ovex-v1","event":)" + event +
                                      R"(,"reasoning_trace_hash":null,"signer_public_key":")" + a.signer_public_key +
                                      R"("})");
  a.subject_hash = "s";
  a.schema_version = "2";
  EXPECT_NE(a.signing_payload()->find(R"("subject_hash":"s")"), std::string::npos);
  // schema_version is set but stays out of the signed text, so it can change without a new
  // signature, as the next test confirms.
  EXPECT_EQ(a.signing_payload()->find("schema_version"), std::string::npos);
  EXPECT_EQ(to_json_value(a).as_object()->size(), 7u);
}

TEST(AuditAnchor, VerifyAcceptsTheSignedAnchorAndAnUnsignedSchemaChange) {
  AuditAnchor a = signed_anchor(AuditAnchor{.event = plain_event(), .reasoning_trace_hash = "h", .subject_hash = "s"});
  EXPECT_TRUE(a.verify());
  a.schema_version = "9";
  EXPECT_TRUE(a.verify());
}

// A 32-byte text that is no curve point; found, not assumed.
std::string non_point_key_hex() {
  // Tries keys that differ only in their first byte and returns the first one that from_bytes
  // refuses. The bound of 255 also ends the loop, since an 8-bit counter would wrap before
  // reaching 256.
  PublicKey k{};
  for (std::uint8_t y = 2; y < 255; ++y) {
    k[0] = y;
    if (!VerifyingKey::from_bytes(k)) return canonical::encode_hex(k);
  }
  ADD_FAILURE() << "no non-point found";
  return {};
}

TEST(AuditAnchor, VerifyFailuresInTheirOrder) {
  // Shared by the cases where key and signature still parse but no longer fit the payload; the
  // message does not tell which member was changed.
  const std::string equation = "signature verification failed: signature error: Verification equation was not satisfied";
  struct Case {
    const char* name;
    // std::function and not a plain pointer, because one case captures non_point by reference.
    // That string is declared before the table so that it outlives the lambdas.
    std::function<void(AuditAnchor&)> mutate;
    std::string message;
  };
  const std::string non_point = non_point_key_hex();
  const Case cases[] = {
      {"event", [](AuditAnchor& a) { a.event.actor = "agent-b"; }, equation},
      {"alg_id", [](AuditAnchor& a) { a.alg_id = "ovex-v1.1"; }, equation},
      {"trace hash", [](AuditAnchor& a) { a.reasoning_trace_hash = "h2"; }, equation},
      {"subject hash", [](AuditAnchor& a) { a.subject_hash.reset(); }, equation},
      {"signature", [](AuditAnchor& a) { a.signature.bytes[0] ^= 1; }, equation},
      {"other valid key", [](AuditAnchor& a) { a.signer_public_key = KeyPair::generate()->public_key_hex(); },
       equation},
      {"key not a point", [&](AuditAnchor& a) { a.signer_public_key = non_point; },
       "signature verification failed: invalid signer key: signature error: Cannot decompress Edwards point"},
      {"key not hex", [](AuditAnchor& a) { a.signer_public_key = "zz"; },
       "signature verification failed: invalid public key hex: Invalid character 'z' at position 0"},
      // The bounds come first, before the bad key is looked at.
      {"digest bounds",
       [](AuditAnchor& a) {
         a.signer_public_key = "zz";
         JsonValue deep = JsonValue::array();
         // Wraps the value from the inside out: each new array takes the old one and becomes the
         // value for the next round. Sixty rounds go well past the limit of 50, yet the error
         // reports 51, the first depth beyond the limit and not the full depth.
         for (int i = 0; i < 60; ++i) {
           JsonValue outer = JsonValue::array();
           outer.push(std::move(deep));
           deep = std::move(outer);
         }
         a.event.metadata["deep"] = std::move(deep);
       },
       "resource limit exceeded: digest_depth (limit: 50, used: 51)"},
  };
  for (const Case& c : cases) {
    // Signed with both optional hashes set, so that changing one or resetting it alters the
    // payload. The mutation comes after signing and nothing is signed again.
    AuditAnchor a = signed_anchor(AuditAnchor{.event = plain_event(), .reasoning_trace_hash = "h", .subject_hash = "s"});
    c.mutate(a);
    auto r = a.verify();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
}

// --- evidence ---------------------------------------------------------------

EvidenceRecord plain_evidence() {
  EvidenceRecord r;
  r.record_id = "00000000-0000-0000-0000-00000000000a";
  r.agent_id = "agent-a";
  r.action_type = ActionType::ToolCall;
  r.action_details = JsonValue::object();
  r.action_details.set("tool", JsonValue("search"));
  // In order: tokens used, API calls made, duration in milliseconds and estimated cost, as the
  // signed text below shows.
  r.resource_consumed = {12, 1, 30, std::nullopt};
  // 1,000 nanoseconds are one microsecond, which the signing input prints as ".000001".
  r.timestamp = at(1'000);
  return r;
}

TEST(EvidenceRecord, SigningInputOutcomesTimeAndOrigin) {
  // Absent values are not all treated alike here: parent_record_id and the estimated cost are
  // signed as null, while an absent origin is left out. The timestamp ends in "+00:00", not in the
  // "Z" that traces and events use.
  EvidenceRecord r = plain_evidence();
  EXPECT_EQ(*r.signing_payload(),
            R"({"action_details":{"tool":"search"},"action_type":"ToolCall","agent_id":"agent-a","outcome":"Success",)"
            R"("parent_record_id":null,"record_id":"00000000-0000-0000-0000-00000000000a","resource_consumed":)"
            R"({"api_calls_made":1,"duration_ms":30,"estimated_cost_microdollars":null,"tokens_used":12},)"
            R"("timestamp":"2025-03-01T12:00:00.000001+00:00"})");

  struct Case {
    ActionOutcome outcome;
    const char* member;
  };
  // Failure and Partial become an object with one member holding their text, whereas Success is
  // the bare string "Success".
  for (const Case& c : {Case{{ActionOutcome::Kind::Failure, "timeout"}, R"("outcome":{"Failure":"timeout"})"},
                        Case{{ActionOutcome::Kind::Partial, "2 of 3"}, R"("outcome":{"Partial":"2 of 3"})"}}) {
    r.outcome = c.outcome;
    EXPECT_NE(r.signing_payload()->find(c.member), std::string::npos) << c.member;
  }

  r.timestamp = at();
  r.origin = Digest{};
  r.parent_record_id = "p-1";
  // The largest unsigned 64-bit value must be written digit for digit; passing through a double
  // would turn it into 1.8446744073709552e+19.
  r.resource_consumed.estimated_cost_microdollars = 18446744073709551615u;
  const std::string text = *r.signing_payload();
  EXPECT_NE(text.find(R"("origin":"sha256:)" + std::string(64, '0') + "\""), std::string::npos);
  EXPECT_NE(text.find(R"("timestamp":"2025-03-01T12:00:00+00:00")"), std::string::npos);
  EXPECT_NE(text.find(R"("parent_record_id":"p-1")"), std::string::npos);
  EXPECT_NE(text.find(R"("estimated_cost_microdollars":18446744073709551615)"), std::string::npos);
}

TEST(ActionOutcome, DisplaysEachCaseWithItsText) {
  // The display form is separate from the signed one: lower case, quotes left unescaped, and the
  // colon and space kept even when the text is empty.
  const struct {
    ActionOutcome outcome;
    std::string_view text;
  } cases[] = {
      {{ActionOutcome::Kind::Success, ""}, "success"},
      // A success shows no text even when one was left in the record.
      {{ActionOutcome::Kind::Success, "ignored"}, "success"},
      {{ActionOutcome::Kind::Failure, "timeout"}, "failure: timeout"},
      {{ActionOutcome::Kind::Failure, ""}, "failure: "},
      {{ActionOutcome::Kind::Partial, "2 of \"3\""}, "partial: 2 of \"3\""},
      {{ActionOutcome::Kind::Partial, ""}, "partial: "},
  };
  for (const auto& c : cases) EXPECT_EQ(display_text(c.outcome), c.text);
}

TEST(EvidenceRecord, DetailsTooDeepFailAsSerialization) {
  EvidenceRecord r = plain_evidence();
  JsonValue deep = JsonValue::array();
  // 300 levels exceed the canonical depth bound of 256, so building the payload fails and returns
  // an error.
  for (int i = 0; i < 300; ++i) {
    JsonValue outer = JsonValue::array();
    outer.push(std::move(deep));
    deep = std::move(outer);
  }
  r.action_details = std::move(deep);
  auto text = r.signing_payload();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind(), OvexError::Kind::Serialization);
  // The expected message comes from canonicalising to_value(r), so both routes must report a
  // failure in the same words.
  EXPECT_EQ(text.error().message(), canonical::canonicalize(to_value(r)).error().message());
  // A text that is not UTF-8 fails the same way too.
  r.action_details = JsonValue("bad \xff" " byte");
  ASSERT_FALSE(r.signing_payload());
  EXPECT_EQ(r.signing_payload().error().message(), canonical::canonicalize(to_value(r)).error().message());
}

TEST(EvidenceRecord, SigningInputIsTheCanonicalTextOfItsValue) {
  EvidenceRecord r = plain_evidence();
  // Mixes the values where two writers could easily drift apart: a float, a large exponent, a
  // negative number, an accented key, a character beyond 16 bits, the DEL byte, a newline and an
  // empty string.
  r.action_details = *canonical::parse_json(
      "{\"z\":[1.5,1e16,-3,null,true],\"a\":{\"\xc3\xa9\":\"\xf0\x9f\x98\x80\x7f\\n\"},\"m\":\"\"}");
  r.outcome = {ActionOutcome::Kind::Partial, "2 of \"3\""};
  r.parent_record_id = "p-1";
  r.origin = Digest{};
  r.resource_consumed.estimated_cost_microdollars = 7;
  for (const ActionType type : {ActionType::LlmCall, ActionType::ToolCall}) {
    r.action_type = type;
    // signing_payload() must match the general route byte for byte, since a difference would make
    // signatures depend on which one produced the text. A new member therefore has to appear in
    // both.
    EXPECT_EQ(*r.signing_payload(), *canonical::canonicalize(to_value(r)));
  }
}

}  // namespace
}  // namespace quorvel::ovex::records
