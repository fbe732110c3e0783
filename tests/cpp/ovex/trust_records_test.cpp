/*
 * Pins down the exact JSON that trust records and ledger entries are written as. Small builders
 * make records with fixed contents, and each test changes just the members it is about, so an
 * expected text can be traced back to a builder plus those edits. Records take two paths: to_text
 * writes the record types' members in a set order, checked against literal strings, while
 * to_json_value gives a tree that is searched by key and whose keys come back sorted. The ledger
 * tests then send lists of entries through ledger_export_text. The tests share no changing state,
 * just two constant strings that hold the default constraints and limits.
 */
#include "ovex/records/trust_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::ovex::records {
namespace {

// The result of from_civil is dereferenced unchecked, so nanos must stay a valid fraction of a
// second. With the default 0 the moment is written as 2025-03-01T12:00:00Z, without a fraction.
UtcDateTime at(std::uint32_t nanos = 0) { return *UtcDateTime::from_civil(2025, 3, 1, 12, 0, 0, nanos); }

// Counts digits, not bytes: a 32-byte key or digest needs 64 and a 64-byte signature needs 128.
std::string hex_zeros(std::size_t n) { return std::string(n, '0'); }

// Keeps the object's own iteration order, so a test can compare that order as well as the names.
// The value must be an object, since as_object is dereferenced without a check.
std::vector<std::string> keys_of(const JsonValue& v) {
  std::vector<std::string> out;
  for (const auto& [k, c] : *v.as_object()) out.push_back(k);
  return out;
}

// Canonical text sorts object keys, so strings compared with this helper list members
// alphabetically, unlike those compared with to_text. On failure the test is marked failed and an
// empty string comes back, which lets the caller's comparison go on without touching a missing
// value.
std::string text_of(const JsonValue& v) {
  auto t = canonical::canonicalize(v);
  EXPECT_TRUE(t);
  return t ? *t : std::string();
}

// Leaves the optional members unset and the signature, limits, constraints and payload version at
// their defaults. The expected texts rely on those defaults, so changing one in the record type
// shows up in the tests.
DelegationRecord plain_delegation() {
  DelegationRecord d;
  d.delegation_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
  d.delegator = "agent-a";
  d.delegate = "agent-b";
  d.capabilities = {Capability::LlmCall, Capability::TrustManagement};
  // The absent third value is the financial limit; it is written as a null max_financial_cents,
  // not dropped.
  d.scope = {"finance", {"read"}, std::nullopt};
  d.created_at = at();
  return d;
}

// The trust level is set twice because posture and block each carry one and both are written.
// Hashes and signature stay zero, and the expiry and timestamp stay absent.
TrustBlock plain_block() {
  TrustBlock b;
  b.block_id = "00000000-0000-0000-0000-000000000001";
  b.agent_id = "agent-a";
  b.posture.level = TrustLevel::Supervised;
  b.posture.capabilities = {Capability::ToolCall};
  b.trust_level = TrustLevel::Supervised;
  b.issued_by = "org";
  b.issued_at = at();
  return b;
}

// The to_text form of untouched constraints. The delegation, genesis and ledger tests all splice
// it in, so a new member or another default in ConstraintDimensions has to be matched here.
const std::string kPlainConstraints =
    R"({"allow_network":false,"allow_filesystem":false,"allow_code_execution":false,"allow_state_mutation":false,)"
    R"("allow_delegation":false,"max_context_tokens":0,"allowed_tools":null,"reasoning_required":false})";
// The to_text form of untouched limits, found both directly in a delegation and inside a block's
// posture.
const std::string kDefaultLimits =
    R"({"max_llm_calls":50,"max_tool_calls":20,"max_total_tokens":100000,"max_execution_secs":300})";

// Absence has two forms here. The expiry and the parent id are written as null and count among the
// thirteen members, while an absent delegator key, multi-signature policy, bundle or dimension
// scope leaves no member at all.
TEST(TrustRecords, DelegationWithoutOptionalMaterialHasItsThirteenMembersInOrder) {
  const DelegationRecord d = plain_delegation();
  auto text = to_text(d);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"delegation_id":"3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c","delegator":"agent-a",)"
                   R"("delegate":"agent-b","capabilities":["LlmCall","TrustManagement"],"constraints":)" +
                       kPlainConstraints + R"(,"resource_limits":)" + kDefaultLimits +
                       R"(,"scope":{"domain":"finance","operations":["read"],"max_financial_cents":null},)"
                       R"("created_at":"2025-03-01T12:00:00Z","expires_at":null,"revoked":false,"signature":")" +
                       hex_zeros(128) +
                       R"(","parent_delegation_id":null,"signing_payload_version":"v1-legacy"})");
  const JsonValue v = to_json_value(d);
  EXPECT_EQ(v.as_object()->size(), 13u);
  EXPECT_TRUE(v.as_object()->at("expires_at").is_null());
  EXPECT_TRUE(v.as_object()->at("parent_delegation_id").is_null());
}

// Four members join the thirteen, giving 17: the delegator key, the policy, the bundle and the
// dimension scope. The payload version was already there and only changes its value.
TEST(TrustRecords, DelegationOptionalMaterialIsWrittenWhenPresent) {
  DelegationRecord d = plain_delegation();
  d.delegator_public_key = PublicKey{};
  (*d.delegator_public_key)[31] = 255;
  // Threshold 2 with a single signer is written as given: serializing does not judge whether a
  // policy can be met.
  d.multi_sig_policy = RawMultiSigPolicy{2, {PublicKey{}}};
  d.multi_sig_bundle = MultiSigBundle{Digest{}, {MultiSigEntry{}}};
  d.dimension_scope = std::set{ConstraintDimension::Communication, ConstraintDimension::Financial};
  d.signing_payload_version = SigningPayloadVersion::V3Complete;
  const JsonValue v = to_json_value(d);
  const auto& o = *v.as_object();
  EXPECT_EQ(o.size(), 17u);
  // The delegator key is an array of 32 numbers, while keys inside the policy and the bundle are
  // hex strings. One record thus holds two encodings of the same type, and a reader must not mix
  // them up. The 255 at index 31 shows that the last byte keeps its place.
  const auto& key = *o.at("delegator_public_key").as_array();
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(*key[31].as_unsigned(), 255u);
  EXPECT_EQ(text_of(o.at("multi_sig_policy")), R"({"authorized_signers":[")" + hex_zeros(64) + R"("],"threshold":2})");
  EXPECT_EQ(text_of(o.at("multi_sig_bundle")), R"({"payload_hash":")" + hex_zeros(64) +
                                                    R"(","signatures":[{"signature":")" + hex_zeros(128) +
                                                    R"(","signer_public_key":")" + hex_zeros(64) + R"("}]})");
  // Dimension order, not insertion or name order.
  EXPECT_EQ(text_of(o.at("dimension_scope")), R"(["financial","communication"])");
  EXPECT_EQ(*o.at("signing_payload_version").as_string(), "v3-complete");
  // A set that is present but empty is written as an empty array; only an absent one leaves the
  // member out.
  d.dimension_scope = std::set<ConstraintDimension>{};
  EXPECT_EQ(text_of(to_json_value(d).as_object()->at("dimension_scope")), "[]");
}

// The fraction has 0, 3, 6 or 9 digits, whichever is the shortest that loses nothing. 250'000'000
// ns needs three and keeps its trailing zero as .250, 1'000 ns needs six, and 1 ns needs all nine.
TEST(TrustRecords, DateTimesUseTheFewestExactFractionDigits) {
  struct Case {
    std::uint32_t nanos;
    const char* text;
  };
  for (const Case& c : {Case{0, "2025-03-01T12:00:00Z"}, Case{250'000'000, "2025-03-01T12:00:00.250Z"},
                        Case{1'000, "2025-03-01T12:00:00.000001Z"}, Case{1, "2025-03-01T12:00:00.000000001Z"}}) {
    DelegationRecord d = plain_delegation();
    d.created_at = at(c.nanos);
    // Sets the optional date as well, to show that it is formatted just like the required one.
    d.expires_at = at(c.nanos);
    const JsonValue v = to_json_value(d);
    EXPECT_EQ(*v.as_object()->at("created_at").as_string(), c.text);
    EXPECT_EQ(*v.as_object()->at("expires_at").as_string(), c.text);
  }
}

TEST(TrustRecords, TrustBlockWritesDigestsAsByteArraysAndItsNullMembers) {
  TrustBlock b = plain_block();
  JsonValue v = to_json_value(b);
  const auto& o = *v.as_object();
  // The value form lists keys alphabetically. The order in which a block's members are written as
  // text is checked in the ledger tests.
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"agent_id", "block_id", "constraints", "expires_at", "issued_at",
                                                  "issued_by", "parent_hash", "payload_hash", "posture",
                                                  "rfc3161_timestamp", "signature", "trust_level"}));
  // One leading zero plus 31 more makes the 32 bytes of a digest; the closing bracket is added at
  // the comparison.
  std::string zeros = "[0";
  for (int i = 0; i < 31; ++i) zeros += ",0";
  EXPECT_EQ(text_of(o.at("parent_hash")), zeros + "]");
  EXPECT_TRUE(o.at("expires_at").is_null());
  EXPECT_TRUE(o.at("rfc3161_timestamp").is_null());
  EXPECT_EQ(*o.at("trust_level").as_string(), "Supervised");

  // The response bytes come out as decimal numbers, 0x30 as 48 and 0x82 as 130. This member was
  // already present as null, so it does not raise the member count.
  b.rfc3161_timestamp = Rfc3161Timestamp{{0x30, 0x82}, "https://tsa.example", true};
  b.reasoning_trace = ReasoningTrace{.decision = "grant", .rationale = "ok", .confidence_bps = 9000,
                                     .timestamp = at()};
  b.reasoning_trace_hash = Digest{};
  b.reasoning_signature = Signature{};
  b.posture_hash = Digest{};
  // Assigning to v replaces the tree that o refers into, so the checks from here on go through v.
  // The twelve members grow by the reasoning trace, its hash, its signature and the posture hash
  // to 16.
  v = to_json_value(b);
  EXPECT_EQ(v.as_object()->size(), 16u);
  EXPECT_EQ(text_of(v.as_object()->at("rfc3161_timestamp")),
            R"({"tsa_response":[48,130],"tsa_url":"https://tsa.example","verified":true})");
  EXPECT_EQ(v.as_object()->at("reasoning_signature"), JsonValue(hex_zeros(128)));
}

// Null and an empty list must stay distinct in the output, because no list at all and a list
// naming no tool are different values of the member.
TEST(TrustRecords, AllowedToolsAbsentAndEmptyDiffer) {
  ConstraintDimensions c;
  EXPECT_TRUE(to_json_value(c).as_object()->at("allowed_tools").is_null());
  c.allowed_tools = std::vector<std::string>{};
  EXPECT_EQ(text_of(to_json_value(c).as_object()->at("allowed_tools")), "[]");
  c.allowed_tools = std::vector<std::string>{"search"};
  // The largest 64-bit value has to appear digit for digit. A detour through a double would round
  // it to 18446744073709551616.
  c.max_context_tokens = UINT64_MAX;
  auto text = to_text(c);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("max_context_tokens":18446744073709551615,"allowed_tools":["search"])"), std::string::npos);
}

TEST(TrustRecords, GenesisAndRerozaationKeepTheirMemberOrder) {
  // Filled by position, so this line depends on the member order of GenesisBlock. The metadata is
  // given as z then a and must come out sorted, while the block's own members keep their set
  // order.
  GenesisBlock g{"org-1", "ab", at(), {Capability::Delegation}, {}, {{"z", "1"}, {"a", "2"}}};
  auto text = to_text(g);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"org_id":"org-1","public_key_hex":"ab","created_at":"2025-03-01T12:00:00Z",)"
                   R"("capabilities":["Delegation"],"constraints":)" +
                       kPlainConstraints + R"(,"metadata":{"a":"2","z":"1"}})");

  // alg_id is not set here, so the ovex-v1 in the expected text is the type's default. The
  // constraints are free key and value pairs in this record, not the fixed set of fields used by
  // the others.
  CapabilityRerozaation r;
  r.agent_id = "agent-a";
  r.capabilities = {"read"};
  r.constraints = {{"max", JsonValue(3)}};
  r.issuer = "org";
  r.valid_from = at();
  r.valid_until = at(250'000'000);
  r.signer_public_key = hex_zeros(64);
  text = to_text(r);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"alg_id":"ovex-v1","agent_id":"agent-a","capabilities":["read"],"constraints":{"max":3},)"
                   R"("issuer":"org","valid_from":"2025-03-01T12:00:00Z","valid_until":"2025-03-01T12:00:00.250Z",)"
                   R"("signer_public_key":")" +
                       hex_zeros(64) + R"(","signature":")" + hex_zeros(128) + R"("})");
}

// A capability has two spellings. Records carry the one from word, as in LlmCall, so display_text
// must not be used for serialized output. Dimension words are already in lower case with
// underscores.
TEST(TrustRecords, CapabilityWordsAndDisplayTexts) {
  EXPECT_EQ(word(Capability::ExternalApiCall), "ExternalApiCall");
  EXPECT_EQ(display_text(Capability::ExternalApiCall), "external_api_call");
  EXPECT_EQ(display_text(Capability::TrustManagement), "trust_management");
  EXPECT_EQ(word(TrustLevel::Full), "Full");
  EXPECT_EQ(word(ConstraintDimension::DataAccess), "data_access");
}

// The first hash byte is 1, which tells the entry hash apart from an all-zero digest in the
// output. No previous hash is set, so that member is written as null.
LedgerEntry evidence_entry(JsonValue payload) {
  LedgerEntry e;
  e.entry_id = "00000000-0000-0000-0000-000000000002";
  e.sequence = 0;
  e.entry_hash[0] = 1;
  e.content.value = LedgerContent::Evidence{std::move(payload)};
  e.timestamp = at(1'000);
  return e;
}

TEST(LedgerExport, EntriesInMemberOrderWithPayloadKeysSorted) {
  JsonValue payload = JsonValue::object();
  payload.set("zeta", JsonValue(-1));
  payload.set("alpha", JsonValue(1.5));
  payload.set("mid", JsonValue("caf\xC3\xA9 \x7F \"q\" \n\x01\\ \xF0\x9F\x98\x80"));
  std::vector<LedgerEntry> entries{evidence_entry(std::move(payload))};
  auto text = ledger_export_text(entries);
  ASSERT_TRUE(text) << text.error().message();
  std::string hash = "[1";
  for (int i = 0; i < 31; ++i) hash += ",0";
  hash += "]";
  // The entry's members keep their set order, yet the payload, inserted as zeta, alpha, mid, comes
  // out sorted. Ordinary literals sit between the raw ones because a raw literal would not turn
  // \xC3 into a byte.
  EXPECT_EQ(*text, R"([{"entry_id":"00000000-0000-0000-0000-000000000002","sequence":0,"prev_entry_hash":null,)"
                   R"("entry_hash":)" +
                       hash +
                       R"(,"content":{"Evidence":{"alpha":1.5,"mid":"caf)"
                       "\xC3\xA9 \x7F"
                       R"( \"q\" \n\u0001\\ )"
                       "\xF0\x9F\x98\x80"
                       R"(","zeta":-1}},"timestamp":"2025-03-01T12:00:00.000001Z"}])");
  EXPECT_EQ(*ledger_export_text({}), "[]");
}

TEST(LedgerExport, TrustBlockContentKeepsBlockAndPostureOrder) {
  LedgerEntry first = evidence_entry(JsonValue(nullptr));
  LedgerEntry second = evidence_entry(JsonValue("x"));
  second.sequence = 1;
  second.prev_entry_hash = Digest{};
  // Replaced at once by a policy decision, so the content has to let go of a held block and write
  // only its latest value.
  second.content.value = plain_block();
  second.content.value = LedgerContent::PolicyDecision{JsonValue(true)};
  LedgerEntry third = first;
  third.content.value = plain_block();
  std::vector<LedgerEntry> entries{first, second, third};
  auto text = ledger_export_text(entries);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("content":{"Evidence":null})"), std::string::npos);
  EXPECT_NE(text->find(R"("content":{"PolicyDecision":true})"), std::string::npos);
  // Sorted keys would put agent_id first, so block_id directly followed by parent_hash proves that
  // the block keeps its own order inside an entry.
  EXPECT_NE(text->find(R"("content":{"TrustBlock":{"block_id":"00000000-0000-0000-0000-000000000001","parent_hash":[)"),
            std::string::npos);
  // The same holds for the posture: sorted, its capabilities would come first instead of last.
  EXPECT_NE(text->find(R"("posture":{"level":"Supervised","constraints":)" + kPlainConstraints +
                       R"(,"resource_limits":)" + kDefaultLimits + R"(,"capabilities":["ToolCall"]},)"
                       R"("trust_level":"Supervised")"),
            std::string::npos);
  EXPECT_NE(text->find(R"("expires_at":null,"payload_hash":[)"), std::string::npos);

  // The value form wraps the block the same way.
  const JsonValue v = to_json_value(third);
  EXPECT_TRUE(v.as_object()->at("prev_entry_hash").is_null());
  EXPECT_EQ(keys_of(v.as_object()->at("content")), std::vector<std::string>{"TrustBlock"});
}

// A block in an entry is held apart from it: copies are deep, equality
// compares the blocks, and an entry whose content was moved away still
// writes (a default block) instead of reading through nothing.
TEST(LedgerContent, HeldTrustBlockKeepsValueSemantics) {
  LedgerEntry entry = evidence_entry(JsonValue(nullptr));
  entry.content.value = plain_block();
  LedgerEntry copy = entry;
  EXPECT_EQ(copy, entry);
  // get returns a reference to the held block, so this writes into the copy's block. Had the copy
  // shared it, the original would now read agent-b too.
  std::get<BoxedTrustBlock>(copy.content.value).get().agent_id = "agent-b";
  EXPECT_EQ(std::get<BoxedTrustBlock>(entry.content.value).get().agent_id, "agent-a");
  EXPECT_NE(copy, entry);
  copy = entry;
  EXPECT_EQ(copy, entry);

  LedgerEntry moved_to = std::move(copy);
  EXPECT_EQ(moved_to, entry);
  // Only the contents are compared with the moved-from entry, because its other members, such as
  // the id string, have no specified value after a move.
  LedgerEntry empty = evidence_entry(JsonValue(nullptr));
  empty.content.value = TrustBlock{};
  // The moved-from state is the point here.
  EXPECT_EQ(copy.content, empty.content);
  auto moved_text = to_text(copy);
  ASSERT_TRUE(moved_text);
  EXPECT_NE(moved_text->find(R"("content":{"TrustBlock":{"block_id":)"), std::string::npos);
  // The block is held indirectly, so an entry with a small evidence payload does not take up the
  // room of a whole block.
  EXPECT_LT(sizeof(LedgerContent), sizeof(TrustBlock));
}

TEST(LedgerExport, TextThatIsNotUtf8FailsAsSerialization) {
  struct Case {
    const char* name;
    LedgerEntry entry;
  };
  // 0xFF occurs nowhere in UTF-8, and the 0xC3 used below opens a two-byte sequence that never
  // ends. One sits in a record member and the other in the payload, and both must fail the whole
  // export with the same message.
  LedgerEntry bad_id = evidence_entry(JsonValue(nullptr));
  bad_id.entry_id = "\xFF";
  LedgerEntry bad_payload = evidence_entry(JsonValue(std::string("\xC3")));
  for (const Case& c : {Case{"record text", bad_id}, Case{"payload text", bad_payload}}) {
    std::vector<LedgerEntry> entries{c.entry};
    auto text = ledger_export_text(entries);
    ASSERT_FALSE(text) << c.name;
    EXPECT_EQ(text.error().message(), "serialization error: json text: invalid UTF-8 in string") << c.name;
  }
}

}  // namespace
}  // namespace quorvel::ovex::records
