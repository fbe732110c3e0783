// The trust records read from parsed JSON values: the record documents are
// written from full records, edited, and read back; each case names the
// message the reader must give (or "" to read).
#include "ovex/records/record_value_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "ovex/delegation/multi_sig.hpp"
#include "ovex/envelope/constraint_envelope.hpp"
#include "ovex/lineage/lineage_chain.hpp"
#include "ovex/records/audit.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::ovex::records {
namespace {

using envelope::ConstraintEnvelope;

// The hyphenated lower-case form, which is also the form a read record holds. Tests that give the
// same id in braces compare against this constant.
const std::string kUuid = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
// Half lower-case and half upper-case digits, 128 in all, so reading it covers both cases. It
// decodes to 32 bytes of 0xaa followed by 32 bytes of 0xbb, which the writer test relies on.
const std::string kSignatureHex = std::string(64, 'a') + std::string(64, 'B');
// The literal is split after \xA7 because a hex escape takes in every hex digit that follows it.
// Joined, the 3 of "3.3" would become part of the escape. The two escaped bytes are the section
// sign in UTF-8.
const std::string kUnsupportedTail = "; active tokens are [\"ovex-v1\"] (OVEX-08 v1.1 \xC2\xA7" "3.3)";

UtcDateTime at(int hour, std::uint32_t nanos = 0) { return *UtcDateTime::from_civil(2025, 3, 1, hour, 0, 0, nanos); }

// A text that does not parse marks the test as failed but still returns a null value, so the
// remaining cases of a table are built and run.
JsonValue parse(std::string_view text) {
  auto v = canonical::parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : JsonValue();
}

// `doc` with the member at `path` (object keys, or array positions as
// digits) set to the JSON `text`, or removed when `text` is empty.
JsonValue edit(JsonValue doc, const std::vector<std::string>& path, std::string_view text) {
  // The document is taken by value, so callers can derive many edited copies from one original.
  // {"delegations", "1", "signature"} walks to the second delegation and then sets or removes its
  // signature.
  JsonValue* at = &doc;
  // Stops one short of the end, because the last component names the member to change. A path
  // therefore needs at least one component.
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (auto* a = at->as_array()) {
      // Each step but the last must already exist. Array positions are not bounds-checked here,
      // and a scalar in the middle of a path has no object to step into.
      at = &(*a)[std::stoul(path[i])];
    } else {
      at = &at->as_object()->at(path[i]);
    }
  }
  if (auto* a = at->as_array()) {
    if (text.empty()) {
      // Removing an element moves the later ones down, so positions used in a following edit refer
      // to the shortened array.
      a->erase(a->begin() + static_cast<std::ptrdiff_t>(std::stoul(path.back())));
    } else {
      (*a)[std::stoul(path.back())] = parse(text);
    }
  } else if (text.empty()) {
    at->as_object()->erase(path.back());
  } else {
    // Also adds a key that was not there, which is how the cases put unknown members such as
    // "tenant" or "zzz" into a record.
    at->set(path.back(), parse(text));
  }
  return doc;
}

// The array form of a record: its members' written values in table order,
// null for one the writer leaves out, the first `keep` of them.
template <class R>
JsonValue array_form(const R& record, std::size_t keep) {
  JsonValue::Array out;
  const JsonValue tree = to_value(record);
  // Only the outermost record becomes an array. Records nested inside it keep the object form in
  // which to_value wrote them.
  const auto& members = *tree.as_object();
  // The comma fold visits the record's field table from left to right, so the elements follow the
  // table and not the key order of the tree. Once `keep` elements are out, the remaining fields
  // add nothing, and a `keep` beyond the table's length gives all of them. A left-out member still
  // takes its place as null, otherwise later elements would shift to the wrong member.
  std::apply(
      [&](const auto&... f) {
        ((out.size() < keep ? (void)out.push_back(members.find(f.name) != members.end() ? members.find(f.name)->second : JsonValue())
                            : (void)0),
         ...);
      },
      record_fields(std::type_identity<R>{}).fields);
  return JsonValue(std::move(out));
}

template <class T>
std::string error_of(const JsonValue& v) {
  // An empty text stands for a successful read, the same convention as the error member of Case.
  auto r = from_json_value<T>(v);
  return r ? "" : r.error();
}

// A case's expected text: exact, or a prefix when it ends in "...", or a
// suffix when it starts with "...".
void expect_message(const std::string& actual, const std::string& expected, const std::string& what) {
  // The length test makes a bare "..." an exact text. "UUID parsing failed: ..." accepts whatever
  // follows the colon and space, which keeps the cases independent of the detail after it. A
  // successful read gives "", which can match neither a prefix nor a suffix.
  if (expected.size() > 3 && expected.ends_with("...")) {
    EXPECT_TRUE(actual.starts_with(expected.substr(0, expected.size() - 3))) << what << ": " << actual;
  } else if (expected.size() > 3 && expected.starts_with("...")) {
    EXPECT_TRUE(!actual.empty() && actual.ends_with(expected.substr(3))) << what << ": " << actual;
  } else {
    EXPECT_EQ(actual, expected) << what;
  }
}

// One row of a table: a label for failure output, the value to read and the message expected, in
// the forms expect_message understands.
struct Case {
  std::string what;
  JsonValue input;
  std::string error;  // "" reads
};

template <class T>
void run_cases(const std::vector<Case>& cases) {
  // Uses the non-fatal checks of expect_message, so one wrong message does not hide the rows after
  // it. T may also be an optional, a vector or an enumeration, not just a record.
  for (const Case& c : cases) expect_message(error_of<T>(c.input), c.error, c.what);
}

std::string hex_key(int i) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Sixty-two zeros and two digits make the 64 digits of a 32-byte key whose last byte is i. 0xab
  // gives a key ending in "ab". Values from 0 to 255 give different keys, and beyond that they
  // repeat.
  return std::string(62, '0') + kDigits[(i >> 4) & 0xf] + kDigits[i & 0xf];
}

// Builds the JSON text of an array of consecutive keys: first 0 and count 2 give the keys ending
// in "00" and "01". As the keys differ, a policy made from the list does not run into the
// duplicate-signer rule.
std::string key_list(int first, int count) {
  std::string out = "[";
  for (int i = first; i < first + count; ++i) out += (i > first ? ",\"" : "\"") + hex_key(i) + "\"";
  return out + "]";
}

ReasoningTrace trace() {
  // The half second makes the written timestamp carry a fraction, so reading back equal also
  // covers fractions of a second.
  return ReasoningTrace{"grant", "audited", ConfidentialityLevel::TopSecret, {"deny"},
                        {EvidenceReference{"doc", "ref-1", "summary"}}, "review", 9000, at(11, 500'000'000)};
}

// Sets every optional member of the record itself, so its written form has all twenty members and
// any of them can be edited or removed by a case. Only the scope's ceiling is left absent.
DelegationRecord full_delegation() {
  DelegationRecord d;
  d.delegation_id = kUuid;
  d.delegator = "org-a";
  d.delegate = "agent-b";
  d.capabilities = {Capability::LlmCall, Capability::ToolCall};
  d.constraints = ConstraintDimensions{true, false, false, false, true, 8000, std::vector<std::string>{"search"}, true};
  d.resource_limits = ResourceLimits{};
  // The same operation appears twice on purpose: operations are a list, and a reader that merged
  // duplicates would fail the equality test.
  d.scope = DelegationScope{"billing", {"read", "read"}, std::nullopt};
  d.created_at = at(12);
  d.expires_at = at(18);
  d.signature = *Signature::from_hex(kSignatureHex);
  d.parent_delegation_id = kUuid;
  d.delegator_public_key = PublicKey{};
  d.delegator_public_key->fill(7);
  d.reasoning_trace = trace();
  d.reasoning_trace_hash = Digest{};
  d.reasoning_signature = d.signature;
  // One signer and threshold 1 is the smallest policy that the reader accepts.
  d.multi_sig_policy = RawMultiSigPolicy{1, {PublicKey{}}};
  d.multi_sig_bundle = MultiSigBundle{Digest{}, {MultiSigEntry{PublicKey{}, d.signature}}};
  d.dimension_scope = std::set<ConstraintDimension>{ConstraintDimension::Temporal};
  d.signing_payload_version = SigningPayloadVersion::V2Complete;
  return d;
}

// The one absent member is an optional of the event. It becomes a null in the array form, so the
// members after it keep their positions.
AuditAnchor anchor() {
  AuditAnchor a;
  a.event = AuditEvent{"ev-1", at(12), "agent-a", "read", "db/users", AuditOutcome::Held, "p", std::nullopt, 1.5,
                       {{"k", JsonValue(1)}}};
  a.reasoning_trace_hash = "h";
  a.subject_hash = "s";
  a.schema_version = "2";
  a.signer_public_key = hex_key(1);
  a.signature = *Signature::from_hex(kSignatureHex);
  return a;
}

TEST(RecordValueReader, FullRecordsReadBackEqual) {
  // Reads the same record from its object form and, further down, from its array form. The array
  // lengths 20 and 7 are the full member counts of the two records, so a new member in either
  // table calls for new numbers here.
  const DelegationRecord d = full_delegation();
  EXPECT_EQ(*from_json_value<DelegationRecord>(to_value(d)), d);
  const AuditAnchor a = anchor();
  EXPECT_EQ(*audit_anchor_from_value(to_value(a)), a);
  // The array forms read the same records.
  EXPECT_EQ(*from_json_value<DelegationRecord>(array_form(d, 20)), d);
  EXPECT_EQ(*from_json_value<AuditAnchor>(array_form(a, 7)), a);
}

TEST(RecordValueReader, DelegationRecordCases) {
  const JsonValue doc = to_value(full_delegation());
  // Copy without parent and expiry, so the twelve-element form below holds null in those places
  // and shows that null is accepted there in an array too.
  DelegationRecord plain = full_delegation();
  plain.parent_delegation_id.reset();
  plain.expires_at.reset();
  // Twelve is the shortest array the reader takes. The eight members left off the end all have a
  // default, and with eleven elements a required one is missing.
  const JsonValue twelve = array_form(plain, 12);
  // Shrinking drops members from the end of the table. Growing adds null values, so length 21
  // shows that an extra element is refused even when it is null.
  auto with_length = [&](std::size_t n) {  // longer ones end in nulls
    JsonValue::Array a = *array_form(full_delegation(), 20).as_array();
    a.resize(n);
    return JsonValue(std::move(a));
  };
  // The lengths on either side of the 32 bytes a key needs. The reader words the two errors
  // differently: a short array reports the length it wanted, a long one that it expected fewer
  // elements.
  std::string bytes31 = "[", bytes33 = "[";
  for (int i = 0; i < 31; ++i) bytes31 += std::string(i ? "," : "") + "1";
  for (int i = 0; i < 33; ++i) bytes33 += std::string(i ? "," : "") + "1";
  bytes31 += "]";
  bytes33 += "]";
  // Replaces the closing bracket of the 31-element text with ",256]". That gives exactly 32
  // elements, so the length is right and only the range of the last byte can be at fault.
  std::string with256 = bytes31.substr(0, bytes31.size() - 1) + ",256]";
  // The rows with two faults fix the order of errors. Bad values are met in key order, so
  // capabilities is reported before scope. Missing members are named in table order, so
  // delegation_id comes before signature. An absent member and a null one can also differ: the
  // version may be absent but not null, while expires_at may be either.
  run_cases<DelegationRecord>({
      {"full", doc, ""},
      {"no version", edit(doc, {"signing_payload_version"}, ""), ""},
      {"null version", edit(doc, {"signing_payload_version"}, "null"), "invalid type: null, expected string or map"},
      {"version v4", edit(doc, {"signing_payload_version"}, R"("v4")"),
       "unknown variant `v4`, expected one of `v1-legacy`, `v2-complete`, `v3-complete`"},
      {"alg_id is no member", edit(doc, {"alg_id"}, R"("anything")"), ""},
      {"expires_at null", edit(doc, {"expires_at"}, "null"), ""},
      {"expires_at absent", edit(doc, {"expires_at"}, ""), ""},
      {"expires_at without offset", edit(doc, {"expires_at"}, R"("2025-03-01T12:00:00")"), "premature end of input"},
      {"revoked text", edit(doc, {"revoked"}, R"("false")"), "...expected a boolean"},
      {"key of 31", edit(doc, {"delegator_public_key"}, bytes31), "invalid length 31, expected an array of length 32"},
      {"key of 33", edit(doc, {"delegator_public_key"}, bytes33), "invalid length 33, expected fewer elements in array"},
      {"key byte 256", edit(doc, {"delegator_public_key"}, with256), "invalid value: integer `256`, expected u8"},
      {"key not an array", edit(doc, {"delegator_public_key"}, R"("07")"),
       "invalid type: string \"07\", expected an array of length 32"},
      {"signature of 127", edit(doc, {"signature"}, '"' + kSignatureHex.substr(1) + '"'),
       "expected 128 hex chars, got 127"},
      {"id no uuid", edit(doc, {"delegation_id"}, R"("abc")"), "UUID parsing failed: ..."},
      {"id not a string", edit(doc, {"delegation_id"}, "7"),
       "invalid type: integer `7`, expected a formatted UUID string"},
      {"id and signature missing", edit(edit(doc, {"delegation_id"}, ""), {"signature"}, ""),
       "missing field `delegation_id`"},
      {"bad scope and capabilities", edit(edit(doc, {"scope"}, "1"), {"capabilities"}, "1"),
       "invalid type: integer `1`, expected a sequence"},
      {"reader form of a capability", edit(doc, {"capabilities"}, R"(["llm_call"])"),
       "unknown variant `llm_call`, expected one of `LlmCall`, `ToolCall`, `ExternalApiCall`, `FileRead`, "
       "`FileWrite`, `DatabaseRead`, `DatabaseWrite`, `Delegation`, `CodeExecution`, `TrustManagement`"},
      {"array of 12", twelve, ""},
      {"array of 11", with_length(11), "invalid length 11, expected struct DelegationRecord with 20 elements"},
      {"array of 21", with_length(21), "invalid length 21, expected fewer elements in array"},
      {"a string", parse(R"("record")"), "invalid type: string \"record\", expected struct DelegationRecord"},
      {"trace confidence 70000", edit(doc, {"reasoning_trace", "confidence_bps"}, "70000"),
       "invalid value: integer `70000`, expected u16"},
      {"trace confidence 0.5", edit(doc, {"reasoning_trace", "confidence_bps"}, "0.5"),
       "invalid type: floating point `0.5`, expected u16"},
      {"trace confidence 10000", edit(doc, {"reasoning_trace", "confidence_bps"}, "10000"), ""},
      {"trace alternatives null", edit(doc, {"reasoning_trace", "alternatives_considered"}, "null"),
       "invalid type: null, expected a sequence"},
      {"trace evidence second element a number",
       edit(doc, {"reasoning_trace", "evidence"}, R"([{"evidence_type":"a","reference":"b"},5])"),
       "...expected struct EvidenceReference"},
      {"trace evidence as a two-element array", edit(doc, {"reasoning_trace", "evidence"}, R"([["a","b"]])"), ""},
      {"bundle null", edit(doc, {"multi_sig_bundle"}, "null"), ""},
      {"bundle entry signature of 127",
       edit(doc, {"multi_sig_bundle", "signatures", "0", "signature"}, '"' + kSignatureHex.substr(1) + '"'),
       "expected 128 hex chars, got 127"},
      {"bundle unknown key skipped", edit(doc, {"multi_sig_bundle", "tenant"}, "[1]"), ""},
  });
  // An absent version means the oldest payload form, V1Legacy. The document edited here says
  // V2Complete, so the value can only come from the default.
  EXPECT_EQ(from_json_value<DelegationRecord>(edit(doc, {"signing_payload_version"}, ""))->signing_payload_version,
            SigningPayloadVersion::V1Legacy);
  const DelegationRecord from_twelve = *from_json_value<DelegationRecord>(twelve);
  // The members beyond the twelfth must be empty, not merely readable, although the record the
  // array was made from had them all set.
  EXPECT_FALSE(from_twelve.delegator_public_key || from_twelve.reasoning_trace || from_twelve.multi_sig_policy ||
               from_twelve.dimension_scope);
  EXPECT_EQ(from_twelve.signing_payload_version, SigningPayloadVersion::V1Legacy);
  const auto scoped =
      from_json_value<DelegationRecord>(edit(doc, {"dimension_scope"}, R"(["temporal","financial","temporal"])"));
  ASSERT_TRUE(scoped);
  // The list is given out of order and with "temporal" twice, and is held as a set: the duplicate
  // disappears and Financial comes first by enumerator order.
  EXPECT_EQ(*scoped->dimension_scope,
            (std::set<ConstraintDimension>{ConstraintDimension::Financial, ConstraintDimension::Temporal}));
  EXPECT_EQ(*scoped->dimension_scope->begin(), ConstraintDimension::Financial);
  // A UUID in another form is held in the hyphenated lower-case form.
  EXPECT_EQ(from_json_value<DelegationRecord>(edit(doc, {"delegation_id"}, "\"{3F2B8C1E-9A4D-4E7F-B2C6-1D0E5A7F9B3C}\""))
                ->delegation_id,
            kUuid);
}

TEST(RecordValueReader, MultiSignatureMaterial) {
  const JsonValue doc = to_value(full_delegation());
  // The threshold is passed as JSON text, not as a number, so that 1.0 and -1 reach the reader
  // exactly as written. The keys are the text of an array, usually from key_list.
  auto policy = [&](std::string_view threshold, const std::string& keys) {
    return edit(doc, {"multi_sig_policy"},
                R"({"threshold":)" + std::string(threshold) + R"(,"authorized_signers":)" + keys + "}");
  };
  // Upper-cases the whole key, though only its last two digits, "ab", are letters. The cast to
  // unsigned char is needed because toupper is undefined for negative char values.
  const std::string upper = [] {
    std::string k = hex_key(0xab);
    for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
  }();
  std::string g_at_5 = hex_key(1);
  // The key keeps its 64 digits, so the length is right and the character itself must be reported.
  // Positions count from 0.
  g_at_5[5] = 'g';
  // Several rows break two rules at once or sit on a limit. Threshold 0 with 33 keys reports the
  // threshold, so that check comes before the one on the number of signers, while 32 of 32 is
  // still allowed. For hex keys an odd number of digits is an error of its own. 62 digits decode
  // to 31 bytes and are then refused for the length. The short key with a quote has an even length
  // so that its character is examined.
  run_cases<DelegationRecord>({
      {"threshold 0 and 33 keys", policy("0", key_list(0, 33)), "multi-sig error: threshold must be at least 1"},
      {"threshold 3 of 2", policy("3", key_list(0, 2)), "multi-sig error: threshold 3 exceeds number of signers 2"},
      {"33 keys", policy("1", key_list(0, 33)), "multi-sig error: too many signers: 33 (max 32)"},
      {"a key twice", policy("1", "[\"" + hex_key(1) + "\",\"" + hex_key(1) + "\"]"),
       "multi-sig error: duplicate signer in policy"},
      {"32 of 32", policy("32", key_list(0, 32)), ""},
      {"threshold 1.0", policy("1.0", key_list(0, 1)), "invalid type: floating point `1.0`, expected usize"},
      {"threshold -1", policy("-1", key_list(0, 1)), "invalid value: integer `-1`, expected usize"},
      {"policy null", edit(doc, {"multi_sig_policy"}, "null"), ""},
      {"key of 63 digits", policy("1", "[\"" + hex_key(1).substr(1) + "\"]"), "Odd number of digits"},
      {"key of 62 digits", policy("1", "[\"" + hex_key(1).substr(2) + "\"]"), "expected 32 bytes, got 31"},
      {"g at position 5", policy("1", "[\"" + g_at_5 + "\"]"), "Invalid character 'g' at position 5"},
      {"quote in a key", policy("1", R"(["0'"])"), "Invalid character '\\'' at position 1"},
      {"key not a string", policy("1", "[1]"), "invalid type: integer `1`, expected a string"},
      {"upper-case key", policy("1", "[\"" + upper + "\"]"), ""},
  });
  const auto read_upper = from_json_value<DelegationRecord>(policy("1", "[\"" + upper + "\"]"));
  const auto read_lower = from_json_value<DelegationRecord>(policy("1", "[\"" + hex_key(0xab) + "\"]"));
  // The policy holds decoded bytes, so the case of the hex digits leaves no trace and both
  // readings compare equal.
  EXPECT_EQ(read_upper->multi_sig_policy, read_lower->multi_sig_policy);
  // The validated policy itself.
  const auto checked = delegation::MultiSigPolicy::from_json_value(parse(R"({"threshold":1,"authorized_signers":[")" +
                                                                         hex_key(2) + R"("]})"));
  ASSERT_TRUE(checked);
  // There are two layers to open: the outer result says whether reading failed, and the inner one
  // whether a policy was present.
  EXPECT_EQ((*checked)->threshold(), 1u);
  // JSON null is not an error here. The read succeeds and gives no policy.
  EXPECT_FALSE(*delegation::MultiSigPolicy::from_json_value(JsonValue()));
}

TEST(RecordValueReader, EnumerationForms) {
  // The message lists every accepted spelling, aliases included, in table order. Adding or moving
  // an alias changes this text.
  const std::string postures =
      "unknown variant `SUPERVISED`, expected one of `PseudoAgent`, `pseudo`, `pseudo_agent`, `Supervised`, "
      "`supervised`, `tool`, `SharedPlanning`, `shared_planning`, `ContinuousInsight`, `autonomous`, "
      "`continuous_insight`, `Delegated`, `delegated`, `delegating`";
  // A variant may be a plain string or an object with one key whose value is null. The name is
  // checked before its value, so {"zzz":1} reports the unknown variant, while {"tool":1} gets as
  // far as the missing unit. No key or two keys are refused before any name is looked at. Spelling
  // is case-sensitive.
  run_cases<std::optional<PostureLevel>>({
      {"Supervised", parse(R"("Supervised")"), ""},
      {"tool as a unit object", parse(R"({"tool":null})"), ""},
      {"upper case", parse(R"("SUPERVISED")"), postures},
      {"unit with a value", parse(R"({"tool":1})"), "invalid type: integer `1`, expected unit"},
      {"unknown name before its value", parse(R"({"zzz":1})"), "unknown variant `zzz`, expected one of ..."},
      {"empty object", parse("{}"), "invalid value: map, expected map with a single key"},
      {"two keys", parse(R"({"tool":null,"pseudo":null})"), "invalid value: map, expected map with a single key"},
      {"number", parse("3"), "invalid type: integer `3`, expected string or map"},
      {"null", parse("null"), ""},
  });
  for (const char* text : {R"("Supervised")", R"("supervised")", R"("tool")", R"({"tool":null})"}) {
    // Four spellings lead to the same level. The first dereference opens the read result, the
    // second the optional inside it.
    EXPECT_EQ(**from_json_value<std::optional<PostureLevel>>(parse(text)), PostureLevel::Supervised) << text;
  }
  // For an optional enumeration null means absent. The next check shows that a plain enumeration
  // refuses the same null.
  EXPECT_FALSE(*from_json_value<std::optional<PostureLevel>>(JsonValue()));
  EXPECT_EQ(error_of<SubjectType>(JsonValue()), "invalid type: null, expected string or map");
  // The confidentiality level takes only capitalised names and the data classification below only
  // lower-case ones with underscores. The two share words such as Public, so mixing up their
  // tables would show here.
  EXPECT_EQ(error_of<ConfidentialityLevel>(parse(R"("public")")),
            "unknown variant `public`, expected one of `Public`, `Restricted`, `Confidential`, `Secret`, `TopSecret`");
  EXPECT_EQ(error_of<std::vector<DataClassification>>(parse(R"(["Public"])")),
            "unknown variant `Public`, expected one of `public`, `restricted`, `confidential`, `secret`, "
            "`top_secret`");
  EXPECT_EQ(error_of<PiiHandling>(parse(R"("Full_access")")),
            "unknown variant `Full_access`, expected one of `none`, `anonymized`, `pseudonymized`, `encrypted`, "
            "`full_access`");
  // An object that would be valid as a single capability is not accepted in place of the list.
  EXPECT_EQ(error_of<std::vector<Capability>>(parse(R"({"LlmCall":null})")),
            "invalid type: map, expected a sequence");
}

TEST(RecordValueReader, AuditRecordCases) {
  const JsonValue doc = to_value(anchor());
  const JsonValue event = doc.as_object()->at("event");
  const JsonValue event_array = array_form(anchor().event, 10);
  // Starts from all ten members, so 9 loses only the metadata and 8 loses the duration as well.
  auto event_of_length = [&](std::size_t n) {
    JsonValue::Array a = *event_array.as_array();
    a.resize(n);
    return JsonValue(std::move(a));
  };
  // Unlike the delegation, the event refuses unknown keys and names all of its members in the
  // message. Metadata may be absent but not null, whereas the duration may be null. In the array
  // form only the last member, metadata, can be left off, so nine elements read and eight do not.
  run_cases<AuditEvent>({
      {"full", event, ""},
      {"tenant", edit(event, {"tenant"}, R"("t")"),
       "unknown field `tenant`, expected one of `event_id`, `timestamp`, `actor`, `action`, `resource`, `outcome`, "
       "`prev_hash`, `parent_anchor_id`, `duration_ms`, `metadata`"},
      {"no metadata", edit(event, {"metadata"}, ""), ""},
      {"metadata null", edit(event, {"metadata"}, "null"), "invalid type: null, expected a map"},
      {"duration text", edit(event, {"duration_ms"}, R"("12")"), "...expected f64"},
      {"duration null", edit(event, {"duration_ms"}, "null"), ""},
      {"outcome HELD", edit(event, {"outcome"}, R"("HELD")"),
       "unknown variant `HELD`, expected one of `success`, `failure`, `held`, `blocked`, `unknown`"},
      {"array of 9", event_of_length(9), ""},
      {"array of 8", event_of_length(8), "invalid length 8, expected struct AuditEvent with 10 elements"},
      {"array of 11", [&] {
         JsonValue::Array a = *event_array.as_array();
         a.push_back(JsonValue());
         return JsonValue(std::move(a));
       }(),
       "invalid length 11, expected fewer elements in array"},
  });
  EXPECT_TRUE(from_json_value<AuditEvent>(edit(event, {"metadata"}, ""))->metadata.empty());
  // The integer 12 is accepted for the floating-point duration. The row above shows that the text
  // "12" is not.
  EXPECT_EQ(from_json_value<AuditEvent>(edit(event, {"duration_ms"}, "12"))->duration_ms, 12.0);
  const JsonValue nested = parse(R"({"a":[1,{"b":null}],"c":-2.5})");
  // Free-form metadata passes through unchanged, nested null and negative fraction included.
  EXPECT_EQ(to_value(from_json_value<AuditEvent>(edit(event, {"metadata"}, R"({"a":[1,{"b":null}],"c":-2.5})"))
                         ->metadata),
            nested);

  // Only three elements are given, yet the message says 5. The number is the position at which the
  // reader first lacks a member it needs, not the length of the array: positions 3 and 4 are
  // passed over.
  JsonValue::Array three = *array_form(anchor(), 3).as_array();
  // An alg_id must be present, must be a string, must not be empty and must match the active token
  // exactly, in that lower-case spelling. A token that is not active is reported with its
  // standing: reserved, reserved-unregistered or unregistered.
  run_cases<AuditAnchor>({
      {"array of 3", JsonValue(three), "invalid length 5, expected struct AuditAnchor with 7 elements"},
      {"alg_id absent", edit(doc, {"alg_id"}, ""), "missing field `alg_id`"},
      {"alg_id empty", edit(doc, {"alg_id"}, R"("")"), "alg_id must be a non-empty string, got empty string"},
      {"alg_id v2", edit(doc, {"alg_id"}, R"("ovex-v2")"),
       "unsupported-algorithm: \"ovex-v2\" is reserved-unregistered" + kUnsupportedTail},
      {"alg_id v1.1", edit(doc, {"alg_id"}, R"("ovex-v1.1")"),
       "unsupported-algorithm: \"ovex-v1.1\" is reserved" + kUnsupportedTail},
      {"alg_id in capitals", edit(doc, {"alg_id"}, R"("OVEX-V1")"),
       "unsupported-algorithm: \"OVEX-V1\" is unregistered" + kUnsupportedTail},
      {"alg_id a number", edit(doc, {"alg_id"}, "1"), "invalid type: integer `1`, expected a string"},
      {"no optional digests", edit(edit(edit(doc, {"reasoning_trace_hash"}, ""), {"subject_hash"}, ""),
                                   {"schema_version"}, ""),
       ""},
  });
}

TEST(RecordValueReader, NestedDelegationRecordCases) {
  const JsonValue doc = to_value(full_delegation());
  const JsonValue limits = doc.as_object()->at("resource_limits");
  // With two members missing, max_tool_calls is named although max_execution_secs sorts before it,
  // which shows that missing members follow the table and not the key order. A negative integer is
  // a wrong value, while 2.0 is a wrong type, even though it is a whole number.
  run_cases<ResourceLimits>({
      {"-1", edit(limits, {"max_llm_calls"}, "-1"), "invalid value: integer `-1`, expected u64"},
      {"2.0", edit(limits, {"max_llm_calls"}, "2.0"), "invalid type: floating point `2.0`, expected u64"},
      {"two missing", edit(edit(limits, {"max_tool_calls"}, ""), {"max_execution_secs"}, ""),
       "missing field `max_tool_calls`"},
      {"tenant skipped", edit(limits, {"tenant"}, "{}"), ""},
      {"null", JsonValue(), "invalid type: null, expected struct ResourceLimits"},
  });
  const JsonValue dims = doc.as_object()->at("constraints");
  // Seven elements leave out only the last member, reasoning_required, which has a default.
  // Removing one more takes away the tool list, and that element has to be there even though it
  // may be null.
  JsonValue::Array seven = *array_form(full_delegation().constraints, 7).as_array();
  JsonValue::Array six = seven;
  six.pop_back();
  run_cases<ConstraintDimensions>({
      {"no reasoning_required", edit(dims, {"reasoning_required"}, ""), ""},
      {"reasoning_required null", edit(dims, {"reasoning_required"}, "null"),
       "invalid type: null, expected a boolean"},
      {"allowed_tools null", edit(dims, {"allowed_tools"}, "null"), ""},
      {"array of 7", JsonValue(seven), ""},
      {"array of 6", JsonValue(six), "invalid length 6, expected struct ConstraintDimensions with 8 elements"},
  });
  // The source record has this flag set to true, so false can only be the default for the missing
  // element.
  EXPECT_FALSE(from_json_value<ConstraintDimensions>(JsonValue(seven))->reasoning_required);
  // The ceiling may be null but not missing in the array form: the third element is needed even
  // when it says nothing.
  run_cases<DelegationScope>({
      {"array, no ceiling", parse(R"(["d",["a"],null])"), ""},
      {"array of 2", parse(R"(["d",["a"]])"), "invalid length 2, expected struct DelegationScope with 3 elements"},
  });
}

TEST(RecordValueReader, GenesisRerozaationAndLineage) {
  lineage::GenesisRecord genesis;
  genesis.org_id = "org";
  genesis.public_key_hex = hex_key(3);
  genesis.created_at = at(9);
  genesis.capabilities = {Capability::TrustManagement};
  genesis.metadata = {{"region", "eu"}};
  genesis.signer_public_key = hex_key(3);
  genesis.signature = *Signature::from_hex(kSignatureHex);
  CapabilityRerozaation grant;
  grant.agent_id = "agent-b";
  grant.capabilities = {"read", "free-form"};
  // A constraint value is arbitrary JSON. This one nests a fraction and a null inside an array,
  // and the equality check on the grant further down needs it unchanged.
  grant.constraints = {{"limits", parse(R"({"n":[1,2.5,{"x":null}]})")}};
  grant.issuer = "org";
  grant.valid_from = at(9);
  grant.valid_until = at(10);
  grant.signer_public_key = hex_key(3);
  grant.signature = genesis.signature;

  const JsonValue g = to_value(genesis);
  // The genesis record has no member that may be left off the end, so eight of its nine elements
  // are already too few. Metadata values must be texts, unlike the free-form metadata of an audit
  // event.
  run_cases<lineage::GenesisRecord>({
      {"full", g, ""},
      {"metadata number", edit(g, {"metadata", "region"}, "5"), "...expected a string"},
      {"a string", parse(R"("g")"), "...expected struct GenesisRecord"},
      {"array of 8", [&] {
         JsonValue::Array a = *array_form(genesis, 9).as_array();
         a.pop_back();
         return JsonValue(std::move(a));
       }(),
       "invalid length 8, expected struct GenesisRecord with 9 elements"},
  });
  EXPECT_EQ(*lineage::genesis_record_from_value(g), genesis);
  EXPECT_EQ(*capability_rerozaation_from_value(to_value(grant)), grant);

  lineage::TrustLineageChain chain;
  chain.agent_id = "agent-b";
  chain.genesis = genesis;
  // Two delegations, so that a case can damage the second one and leave the first readable.
  chain.delegations = {full_delegation(), full_delegation()};
  // The envelope gets only its plain members. Its dimensions stay at their defaults and must read
  // back equal like that.
  chain.envelope.envelope_id = kUuid;
  chain.envelope.version = "1";
  chain.envelope.issued_at = at(9);
  chain.envelope.issuer = "org";
  chain.rerozaations = {grant};
  chain.audit_anchors = {anchor()};
  const JsonValue c = to_value(chain);
  const auto read = lineage::trust_lineage_chain_from_value(c);
  ASSERT_TRUE(read) << read.error();
  // The parts are compared one by one, which shows in a failure which of them differs. Genesis and
  // grant were compared on their own above.
  EXPECT_EQ(read->delegations, chain.delegations);
  EXPECT_EQ(read->envelope, chain.envelope);
  EXPECT_EQ(read->audit_anchors, chain.audit_anchors);
  // An error inside a nested record comes up unchanged, without a path to the record it came from.
  // The records differ over alg_id: genesis and grant must have a valid one, while the envelope
  // refuses it as an unknown field.
  run_cases<lineage::TrustLineageChain>({
      {"genesis without alg_id", edit(c, {"genesis", "alg_id"}, ""), "missing field `alg_id`"},
      {"delegations carry no alg_id", c, ""},
      {"second delegation without signature", edit(c, {"delegations", "1", "signature"}, ""),
       "missing field `signature`"},
      {"envelope with alg_id", edit(c, {"envelope", "alg_id"}, R"("ovex-v1")"),
       "unknown field `alg_id`, expected one of `envelope_id`, `version`, `issued_at`, `expires_at`, `issuer`, "
       "`subject`, `dimensions`, `chain_ref`, `context`, `reasoning_trace`, `signed_by`, `signed_at`, `signature`, "
       "`gradient_thresholds`, `posture_ceiling`"},
      {"rerozaation with a bad alg_id", edit(c, {"rerozaations", "0", "alg_id"}, R"("ovex-v2")"),
       "unsupported-algorithm: ..."},
  });
}

// A long list reads its records on the pool: whatever runs first, the
// error given is the lowest bad element's, and the records keep their order.
TEST(RecordValueReader, LongListsReportTheirFirstBadElement) {
  // Builds a readable chain with n delegations. They are alike except for the delegator.
  const auto lineage_of = [](std::size_t n) {
    lineage::TrustLineageChain chain;
    chain.agent_id = "agent-b";
    chain.genesis.public_key_hex = hex_key(3);
    chain.genesis.signer_public_key = hex_key(3);
    chain.genesis.signature = *Signature::from_hex(kSignatureHex);
    chain.envelope.envelope_id = kUuid;
    chain.envelope.version = "1";
    chain.envelope.issuer = "org";
    for (std::size_t i = 0; i < n; ++i) {
      chain.delegations.push_back(full_delegation());
      // The index in the name makes each record different, so comparing the lists also detects
      // records put back in the wrong order.
      chain.delegations.back().delegator = "org-" + std::to_string(i);
    }
    return chain;
  };
  // The two kinds of damage give different messages, so the message alone tells which bad element
  // was reported.
  const std::string missing = "missing field `signature`", number = "invalid type: integer `5`, expected a string";
  // `pool` is the length around which the cases are placed, one below it and exactly on it.
  // `longer` fills three batches and leaves a partial one of 7 elements.
  const std::size_t pool = kRecordsReadOnPool, longer = 3 * kRecordsBatch + 7;
  // The bad elements are listed in no particular order, and `error` must be the message of the one
  // with the lowest index.
  struct ListCase {
    std::size_t length;
    std::vector<std::pair<std::size_t, bool>> bad;  // element, missing signature (else a number as delegator)
    std::string error;
  };
  // The faults are placed where the order of work could matter: at the two ends of a list, on both
  // sides of a batch boundary (kRecordsBatch - 1 and kRecordsBatch), and in different batches.
  // With element 3 and element pool - 2 both bad, the message must be that of element 3, so the
  // expectation needs kRecordsReadOnPool to be more than 5.
  const std::vector<ListCase> cases = {
      {pool - 1, {}, ""},
      {pool, {}, ""},
      {longer, {}, ""},
      {pool - 1, {{pool - 2, true}, {3, false}}, number},
      {pool, {{pool - 1, true}, {3, false}}, number},
      {longer, {{longer - 1, false}, {2 * kRecordsBatch + 1, true}}, missing},
      {longer, {{kRecordsBatch - 1, true}, {kRecordsBatch, false}}, missing},
      {longer, {{0, false}, {1, true}}, number},
      {longer, {{longer - 1, true}}, missing},
  };
  for (const ListCase& c : cases) {
    const lineage::TrustLineageChain chain = lineage_of(c.length);
    JsonValue doc = to_value(chain);
    // `at` is the index of the element here and hides the helper function of the same name.
    for (const auto& [at, drop] : c.bad) {
      // An empty text makes edit remove the signature, and "5" puts a number where the delegator's
      // name belongs. The document is moved through edit, so a long list is not copied for each
      // fault.
      doc = edit(std::move(doc), {"delegations", std::to_string(at), drop ? "signature" : "delegator"}, drop ? "" : "5");
    }
    std::string what = std::to_string(c.length) + " delegations, bad:";
    for (const auto& b : c.bad) what += " " + std::to_string(b.first);
    const auto read = lineage::trust_lineage_chain_from_value(doc);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << what << ": " << read.error();
      // Comparing the whole lists checks the order as well as the contents, since every delegator
      // is different.
      EXPECT_EQ(read->delegations, chain.delegations) << what;
    } else {
      // Fatal, because the next line asks for an error that a successful read does not have.
      ASSERT_FALSE(read) << what;
      EXPECT_EQ(read.error(), c.error) << what;
    }
  }
}

ConstraintEnvelope full_envelope() {
  using namespace envelope;
  // Sets every optional member of the envelope and all five dimensions, so that each path named by
  // the cases exists and each nested record gets read.
  ConstraintEnvelope e;
  e.envelope_id = kUuid;
  e.version = "1";
  e.issued_at = at(12);
  e.expires_at = at(18);
  e.issuer = "org";
  e.subject = {SubjectType::Workflow, "wf-1", "nightly"};
  e.dimensions.financial =
      FinancialConstraints{1000, 5000, "daily", 300, {"USD"}, true, TransactionValueConstraint{900, 0}};
  e.dimensions.operational = OperationalConstraints{{"read"}, {"delete"}, {{"cpu", 4}}, 3u, {"write"}};
  // One window names its day and the blackout window leaves the days absent, so both forms are
  // read. The cases edit the blackout window by position 0.
  e.dimensions.temporal = TemporalConstraints{OperatingHours{"UTC", {TimeWindow{{{"Mon"}}, "09:00", "17:00"}}},
                                              3600u,
                                              {RateLimit{"read", 10, 60}},
                                              {TimeWindow{std::nullopt, "00:00", "01:00"}},
                                              5u,
                                              60.0,
                                              30.5};
  e.dimensions.data_access =
      DataAccessConstraints{{DataClassification::Public}, PiiHandling::Encrypted, {"db1"}, {"db9"}, 30u};
  e.dimensions.communication = CommunicationConstraints{{"email"}, {"fax"}, {"ops"}, {"all"}, true, 4096u, {"pii"}};
  e.chain_ref = "chain-1";
  e.context = "ctx";
  e.reasoning_trace = trace();
  e.signed_by = "signer";
  e.signed_at = at(12, 250'000'000);
  e.signature = std::vector<std::uint8_t>(64, 7);
  // The values rise from auto_approve through flag to hold and none is above 1.0, as the reader's
  // checks on thresholds demand. The last one is the confidence threshold.
  e.gradient_thresholds = envelope::GradientThresholds{0.2, 0.5, 0.9, 0.75};
  e.posture_ceiling = PostureLevel::SharedPlanning;
  return e;
}

TEST(RecordValueReader, ConstraintEnvelopeCases) {
  const ConstraintEnvelope full = full_envelope();
  const JsonValue doc = to_value(full);
  EXPECT_EQ(*envelope::read_constraint_envelope_value(doc), full);
  const std::vector<std::string> fin = {"dimensions", "financial"};
  // Takes the path by value, so `fin` itself is never changed and calls can be nested: in(in(fin,
  // "transaction_value"), "max_cents") gives a path of four components.
  auto in = [](std::vector<std::string> path, std::string key) {
    path.push_back(std::move(key));
    return path;
  };
  // Replaces the whole thresholds object, so a member not named in the text is really absent.
  auto thresholds = [&](std::string_view members) { return edit(doc, {"gradient_thresholds"}, members); };
  // Fifteen is the full member count. A greater length adds null elements at the end.
  auto of_length = [&](std::size_t n) {
    JsonValue::Array a = *array_form(full, 15).as_array();
    a.resize(n);
    return JsonValue(std::move(a));
  };
  // Unknown keys are refused by the envelope, the financial dimension and the operating hours, but
  // skipped in the subject, the dimensions and the thresholds. Errors surface in key order: "Zeta"
  // sorts before "version" and is reported although the version is bad too, and a bad value is
  // reported before a missing member. An integer too large for u64, such as 10 to the power 21, is
  // held as a floating-point number and refused for its type. Equal thresholds are allowed,
  // because the rule is "at most".
  run_cases<ConstraintEnvelope>({
      {"max_cents 100.0", edit(doc, in(in(fin, "transaction_value"), "max_cents"), "100.0"),
       "invalid type: floating point `100.0`, expected u64"},
      {"max_cents -1", edit(doc, in(in(fin, "transaction_value"), "max_cents"), "-1"),
       "invalid value: integer `-1`, expected u64"},
      {"max_cents true", edit(doc, in(in(fin, "transaction_value"), "max_cents"), "true"),
       "invalid type: boolean `true`, expected u64"},
      {"10**21 cents", edit(doc, in(fin, "max_transaction_cents"), "1000000000000000000000"),
       "invalid type: floating point `1e21`, expected u64"},
      {"u64 max cents", edit(doc, in(fin, "max_transaction_cents"), "18446744073709551615"), ""},
      {"concurrency past u32", edit(doc, {"dimensions", "operational", "max_concurrent_operations"}, "4294967296"),
       "invalid value: integer `4294967296`, expected u32"},
      {"concurrency at u32 max", edit(doc, {"dimensions", "operational", "max_concurrent_operations"}, "4294967295"),
       ""},
      {"integer thresholds", thresholds(R"({"auto_approve":0,"flag":1,"hold":1})"), ""},
      {"auto_approve over flag", thresholds(R"({"auto_approve":0.9,"flag":0.5,"hold":0.95})"),
       "delegation constraint violation: auto_approve (0.9) must be <= flag (0.5)"},
      {"equal thresholds", thresholds(R"({"auto_approve":0.5,"flag":0.5,"hold":0.5})"), ""},
      {"hold 1.2", thresholds(R"({"auto_approve":0.5,"flag":0.5,"hold":1.2})"),
       "delegation constraint violation: gradient threshold 'hold' exceeds 1.0: 1.2"},
      {"confidence 1.5", thresholds(R"({"auto_approve":0,"flag":0,"hold":0,"confidence_threshold":1.5})"),
       "delegation constraint violation: confidence_threshold (1.5) must be in [0.0, 1.0]"},
      {"confidence null", thresholds(R"({"auto_approve":0,"flag":0,"hold":0,"confidence_threshold":null})"), ""},
      {"thresholds null", edit(doc, {"gradient_thresholds"}, "null"), ""},
      {"thresholds as 3", thresholds("[0.1,0.2,0.3]"), ""},
      {"alg_id left in", edit(doc, {"alg_id"}, R"("ovex-v1")"), "unknown field `alg_id`, expected one of ..."},
      {"zzz in subject", edit(doc, {"subject", "zzz"}, "[[[]]]"), ""},
      {"zzz in dimensions", edit(doc, {"dimensions", "zzz"}, "{}"), ""},
      {"zzz in thresholds", edit(doc, {"gradient_thresholds", "zzz"}, R"("x")"), ""},
      {"zzz in financial", edit(doc, in(fin, "zzz"), "1"),
       "unknown field `zzz`, expected one of `max_transaction_cents`, `max_cumulative_cents`, `cumulative_period`, "
       "`approval_threshold_cents`, `allowed_currencies`, `spending_allowed`, `transaction_value`"},
      {"zzz in operating_hours", edit(doc, {"dimensions", "temporal", "operating_hours", "zzz"}, "1"),
       "unknown field `zzz`, expected `timezone` or `windows`"},
      {"dimensions empty", edit(doc, {"dimensions"}, "{}"), ""},
      {"dimensions null", edit(doc, {"dimensions"}, "null"), "invalid type: null, expected struct Dimensions"},
      {"financial missing two", edit(edit(doc, in(fin, "max_transaction_cents"), ""), in(fin, "allowed_currencies"), ""),
       "missing field `max_transaction_cents`"},
      {"bad value before missing", edit(edit(doc, in(fin, "max_transaction_cents"), ""), in(fin, "spending_allowed"),
                                        R"("yes")"),
       "invalid type: string \"yes\", expected a boolean"},
      {"Zeta sorts first", edit(edit(doc, {"version"}, "1"), {"Zeta"}, "1"), "unknown field `Zeta`, expected one of ..."},
      {"expiry fields null", edit(edit(edit(doc, {"expires_at"}, "null"), {"signed_at"}, "null"), {"posture_ceiling"},
                                  "null"),
       ""},
      {"issued_at date only", edit(doc, {"issued_at"}, R"("2025-03-01")"), "premature end of input"},
      {"issued_at number", edit(doc, {"issued_at"}, "5"),
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {"id in capitals", edit(doc, {"envelope_id"}, "\"3F2B8C1E-9A4D-4E7F-B2C6-1D0E5A7F9B3C\""), ""},
      {"id as a URN", edit(doc, {"envelope_id"}, "\"urn:uuid:" + kUuid + "\""), ""},
      {"id abc", edit(doc, {"envelope_id"}, R"("abc")"), "UUID parsing failed: ..."},
      {"signature as hex", edit(doc, {"signature"}, R"("0102")"),
       "invalid type: string \"0102\", expected a sequence"},
      {"signature byte 256", edit(doc, {"signature"}, "[1,256]"), "invalid value: integer `256`, expected u8"},
      {"resource limit 1.5", edit(doc, {"dimensions", "operational", "resource_limits"}, R"({"a":2,"b":1.5})"),
       "invalid type: floating point `1.5`, expected u64"},
      {"no resource limits", edit(doc, {"dimensions", "operational", "resource_limits"}, "{}"), ""},
      {"window days null", edit(doc, {"dimensions", "temporal", "blackout_periods", "0", "day_of_week"}, "null"), ""},
      {"window start no time", edit(doc, {"dimensions", "temporal", "blackout_periods", "0", "start_time"},
                                    R"("whenever")"),
       ""},
      {"window null", edit(doc, {"dimensions", "temporal", "blackout_periods"}, "[null]"),
       "invalid type: null, expected struct TimeWindow"},
      {"array of 9", of_length(9), ""},
      {"array of 8", of_length(8), "invalid length 8, expected struct ConstraintEnvelope with 15 elements"},
      {"array of 16", of_length(16), "invalid length 16, expected fewer elements in array"},
      {"financial []", edit(doc, fin, "[]"), "invalid length 0, expected struct FinancialConstraints with 7 elements"},
      {"subject of 2", edit(doc, {"subject"}, R"(["Agent","a"])"),
       "invalid length 2, expected struct Subject with 3 elements"},
      {"temporal of 4", edit(doc, {"dimensions", "temporal"}, "[null,null,[],[]]"), ""},
      {"posture as unit object", edit(doc, {"posture_ceiling"}, R"({"autonomous":null})"), ""},
  });
  const auto offset = envelope::read_constraint_envelope_value(edit(doc, {"issued_at"}, R"("2025-03-01T12:00:00+02:00")"));
  ASSERT_TRUE(offset);
  // Twelve o'clock at two hours ahead of UTC is ten o'clock UTC, which shows that the offset is
  // applied and not just accepted.
  EXPECT_EQ(offset->issued_at, at(10));
  EXPECT_EQ(envelope::read_constraint_envelope_value(edit(doc, {"signature"}, "[1,2,255]"))->signature,
            (std::vector<std::uint8_t>{1, 2, 255}));
  // Missing dimensions are the same as default ones, so an empty object is a complete value.
  EXPECT_EQ(envelope::read_constraint_envelope_value(edit(doc, {"dimensions"}, "{}"))->dimensions, envelope::Dimensions{});
  const auto short_form = *envelope::read_constraint_envelope_value(of_length(9));
  // The source envelope had all of these set, so their absence shows that members beyond the ninth
  // fall back to being empty.
  EXPECT_FALSE(short_form.reasoning_trace || short_form.signed_by || short_form.signature ||
               short_form.gradient_thresholds || short_form.posture_ceiling);
  // Whole numbers are accepted for the thresholds and become floating-point values, and the
  // confidence threshold that is not given stays absent.
  EXPECT_EQ(envelope::read_constraint_envelope_value(thresholds(R"({"auto_approve":0,"flag":1,"hold":1})"))
                ->gradient_thresholds,
            (envelope::GradientThresholds{0.0, 1.0, 1.0, std::nullopt}));
  // The Serialization form carries the same message.
  EXPECT_EQ(envelope::constraint_envelope_from_value(edit(doc, {"dimensions"}, "null")).error().message(),
            "serialization error: invalid type: null, expected struct Dimensions");
}

std::vector<std::string> keys_of(const JsonValue& v) {
  std::vector<std::string> out;
  // Lists the keys in the object's own order, which is byte order. Comparing the full list catches
  // an extra key as well as a missing one.
  for (const auto& [k, e] : *v.as_object()) out.push_back(k);
  return out;
}

// Returns the text exactly as the UTF-8 writer renders it, so the expectations can fix key order
// and number format.
std::string text_of(const JsonValue& v) {
  std::string out;
  EXPECT_TRUE(canonical::write_utf8_json(v, out));
  return out;
}

TEST(RecordJsonWriter, NullVersusLeftOut) {
  // Clears nine optional members. Seven of them disappear from the output, while expires_at and
  // parent_delegation_id stay as null, which leaves 13 of the 20 keys.
  DelegationRecord d = full_delegation();
  d.reasoning_trace.reset();
  d.multi_sig_policy.reset();
  d.multi_sig_bundle.reset();
  d.delegator_public_key.reset();
  d.reasoning_trace_hash.reset();
  d.reasoning_signature.reset();
  d.dimension_scope.reset();
  d.expires_at.reset();
  d.parent_delegation_id.reset();
  const JsonValue v = to_value(d);
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"capabilities", "constraints", "created_at", "delegate",
                                                  "delegation_id", "delegator", "expires_at", "parent_delegation_id",
                                                  "resource_limits", "revoked", "scope", "signature",
                                                  "signing_payload_version"}));
  EXPECT_TRUE(v.as_object()->at("expires_at").is_null());
  // The same rule one level down: a scope without a ceiling says so with a null.
  EXPECT_TRUE(v.as_object()->at("scope").as_object()->at("max_financial_cents").is_null());

  ConstraintEnvelope e = full_envelope();
  e.dimensions = {};
  e.dimensions.financial = envelope::FinancialConstraints{1, 2, std::nullopt, 0, {}, false, std::nullopt};
  // A temporal dimension that is present but empty must still be written as an object, unlike the
  // three dimensions that are absent.
  e.dimensions.temporal = envelope::TemporalConstraints{};
  // JSON has no NaN, so the flag is written as null, while the absent confidence threshold is left
  // out altogether.
  e.gradient_thresholds = envelope::GradientThresholds{0.1, std::numeric_limits<double>::quiet_NaN(), 0.3, {}};
  e.reasoning_trace->alternatives_considered.clear();
  e.reasoning_trace->evidence.clear();
  e.reasoning_trace->methodology.reset();
  const JsonValue w = to_value(e);
  const auto& dims = *w.as_object()->at("dimensions").as_object();
  // All five dimensions are always written, and an absent one is null, so the number of keys does
  // not depend on which are set.
  EXPECT_EQ(dims.size(), 5u);
  EXPECT_TRUE(dims.at("operational").is_null() && dims.at("data_access").is_null() && dims.at("communication").is_null());
  // Two absent members of one record are treated differently: cumulative_period stays as null and
  // transaction_value is left out. The empty currency list is still written.
  EXPECT_EQ(keys_of(dims.at("financial")),
            (std::vector<std::string>{"allowed_currencies", "approval_threshold_cents", "cumulative_period",
                                      "max_cumulative_cents", "max_transaction_cents", "spending_allowed"}));
  EXPECT_TRUE(dims.at("financial").as_object()->at("cumulative_period").is_null());
  // The two list members are written even though they are empty, and operating_hours and
  // max_duration_seconds appear as null. The other three members are left out.
  EXPECT_EQ(keys_of(dims.at("temporal")), (std::vector<std::string>{"blackout_periods", "max_duration_seconds",
                                                                     "operating_hours", "rate_limits"}));
  EXPECT_EQ(text_of(w.as_object()->at("gradient_thresholds")), R"({"auto_approve":0.1,"flag":null,"hold":0.3})");
  // In the trace it is the other way round: empty lists for alternatives and evidence are left
  // out, together with the absent methodology.
  EXPECT_EQ(keys_of(w.as_object()->at("reasoning_trace")),
            (std::vector<std::string>{"confidence_bps", "confidentiality", "decision", "rationale", "timestamp"}));
}

TEST(RecordJsonWriter, ValueForms) {
  ConstraintEnvelope e = full_envelope();
  e.dimensions.data_access->data_classifications = {DataClassification::TopSecret};
  // Given with "beta" first and written with "alpha" first. The value of "alpha" is past the
  // signed range and must keep all its digits.
  e.dimensions.operational->resource_limits = {{"beta", 2}, {"alpha", std::numeric_limits<std::uint64_t>::max()}};
  e.dimensions.financial->max_transaction_cents = std::numeric_limits<std::uint64_t>::max();
  const JsonValue w = to_value(e);
  const auto& dims = *w.as_object()->at("dimensions").as_object();
  EXPECT_EQ(text_of(dims.at("data_access").as_object()->at("data_classifications")), R"(["top_secret"])");
  // The same level is spelled "TopSecret" here and "top_secret" in the data classifications above,
  // because each enumeration has its own table of names.
  EXPECT_EQ(*w.as_object()->at("reasoning_trace").as_object()->at("confidentiality").as_string(), "TopSecret");
  EXPECT_EQ(text_of(dims.at("operational").as_object()->at("resource_limits")),
            R"({"alpha":18446744073709551615,"beta":2})");
  // Read through the unsigned accessor, since the largest u64 does not fit a signed integer.
  EXPECT_EQ(*dims.at("financial").as_object()->at("max_transaction_cents").as_unsigned(),
            std::numeric_limits<std::uint64_t>::max());
  // The reader accepts several spellings of a posture, but the writer always uses this one.
  EXPECT_EQ(*w.as_object()->at("posture_ceiling").as_string(), "shared_planning");
  // Instants: no fraction at a whole second, else 3, 6 or 9 digits.
  for (const auto& [nanos, text] : std::vector<std::pair<std::uint32_t, std::string>>{
           {0, "2025-03-01T11:00:00Z"},
           {500'000'000, "2025-03-01T11:00:00.500Z"},
           {1'000, "2025-03-01T11:00:00.000001Z"},
           {1, "2025-03-01T11:00:00.000000001Z"}}) {
    // A new trace for each instant, in which only the timestamp differs. The hour stays at 11 and
    // the nanoseconds alone decide how many digits follow the point.
    ReasoningTrace t = trace();
    t.timestamp = at(11, nanos);
    EXPECT_EQ(*to_value(t).as_object()->at("timestamp").as_string(), text);
  }
  const JsonValue bundle = to_value(full_delegation()).as_object()->at("multi_sig_bundle");
  // Inside the bundle, hashes and keys are hex texts of 64 digits for 32 bytes, unlike the
  // delegator's key, which the reader takes as an array of numbers.
  EXPECT_EQ(bundle.as_object()->at("payload_hash").as_string()->size(), 64u);
  const JsonValue& entry = bundle.as_object()->at("signatures").as_array()->at(0);
  EXPECT_EQ(entry.as_object()->at("signer_public_key").as_string()->size(), 64u);
  // The record was built from a text with half its digits in upper case. The expected text is
  // encoded from the bytes, so the writer must not depend on the spelling it was given.
  EXPECT_EQ(*entry.as_object()->at("signature").as_string(), canonical::encode_hex(std::string(32, '\xaa')) +
                                                                     canonical::encode_hex(std::string(32, '\xbb')));
  EXPECT_EQ(text_of(to_value(full_delegation()).as_object()->at("dimension_scope")), R"(["temporal"])");
  // An audit duration is a float: twelve keeps its point, a NaN is null.
  AuditEvent event = anchor().event;
  event.duration_ms = 12;
  EXPECT_EQ(text_of(to_value(event).as_object()->at("duration_ms")), "12.0");
  event.duration_ms = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(to_value(event).as_object()->at("duration_ms").is_null());
}

// The delegation scope and the financial dimension's transaction value as
// their JSON values write them: keys in byte order, a missing ceiling as
// null, amounts past the signed range unchanged. An absent transaction
// value is left out of the financial dimension, as its record table says.
TEST(RecordJsonWriter, DelegationScopeAndTransactionValue) {
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  // The middle scope has a ceiling of 0, which must stay 0 and not turn into null, since no money
  // allowed and no ceiling set are different statements. It also repeats an operation, which the
  // writer keeps in its place.
  const std::pair<DelegationScope, std::string> scopes[] = {
      {{"finance", {}, std::nullopt}, R"({"domain":"finance","max_financial_cents":null,"operations":[]})"},
      {{"finance", {"pay", "refund", "pay"}, 0}, R"({"domain":"finance","max_financial_cents":0,"operations":["pay","refund","pay"]})"},
      {{"d", {"x"}, kHuge}, R"({"domain":"d","max_financial_cents":18446744073709551615,"operations":["x"]})"},
  };
  for (const auto& [scope, text] : scopes) EXPECT_EQ(text_of(to_value(scope)), text);
  const std::pair<envelope::TransactionValueConstraint, std::string> values[] = {
      {{5000, 1000}, R"({"approval_threshold_cents":1000,"max_cents":5000})"},
      {{kHuge, kHuge - 1}, R"({"approval_threshold_cents":18446744073709551614,"max_cents":18446744073709551615})"},
  };
  for (const auto& [value, text] : values) EXPECT_EQ(text_of(to_value(value)), text);
  // The same transaction value is now written as part of its parent, and has to give the text it
  // gave on its own.
  envelope::FinancialConstraints financial{1, 2, std::nullopt, 0, {}, true, envelope::TransactionValueConstraint{5000, 1000}};
  EXPECT_EQ(text_of(to_value(financial).as_object()->at("transaction_value")),
            R"({"approval_threshold_cents":1000,"max_cents":5000})");
  financial.transaction_value.reset();
  EXPECT_FALSE(to_value(financial).as_object()->contains("transaction_value"));
}

TEST(RecordValueReader, NestingIsBoundedByTheParse) {
  // The one JSON reader refuses the value before any record reader sees it.
  std::string deep = R"({"metadata":)";
  // Two hundred arrays inside the object go past the depth the parser accepts, although the text
  // is otherwise complete JSON with every bracket closed.
  for (int i = 0; i < 200; ++i) deep += "[";
  for (int i = 0; i < 200; ++i) deep += "]";
  deep += "}";
  const auto parsed = canonical::parse_json(deep);
  ASSERT_FALSE(parsed);
  // Searches for the phrase within the message, so that anything the parser adds around it does
  // not matter.
  EXPECT_NE(parsed.error().message().find("recursion limit exceeded"), std::string::npos) << parsed.error().message();
}

}  // namespace
}  // namespace quorvel::ovex::records
