/*
 * Exercises how a constraint envelope is read from JSON, written back, validated, signed,
 * intersected with another envelope and printed as debug text. Most tests start from one of three
 * fixtures: a minimal JSON text edited by substring replacement, a fully populated envelope, or a
 * bare one to which a test adds just the fields it needs. Reader failures are matched by a
 * fragment of the message, while several intersection and signature failures are compared in full,
 * so the wording and the order of checks are part of what is pinned. Intersection keeps the
 * tighter of two values and refuses when a combined list would read as unrestricted. The closing
 * tests cover the circuit breaker and blackout window helpers on their own.
 */
#include "ovex/envelope/constraint_envelope.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quorvel::ovex::envelope {
namespace {

// Already in lower-case hyphenated form, the form the reader normalizes other spellings to, so
// tests can compare a parsed id directly with this constant.
const std::string kId = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
// The smallest text the reader accepts in object form: six keys, with an empty dimensions object.
// Other tests cut and splice this exact spelling, so changing the spacing, the key order or the
// literal values here breaks their searches.
const std::string kRequiredOnly = R"({"envelope_id":")" + kId +
                                  R"(","version":"1","issued_at":"2024-05-01T12:00:00Z","issuer":"org",)"
                                  R"("subject":{"subject_type":"Agent","id":"a1"},"dimensions":{}})";

// Builds a time on one fixed UTC day. The conversion result is dereferenced without a check, so
// callers must pass an hour that exists; nanos adds a fraction, for example 250'000'000 for a
// quarter of a second.
UtcDateTime at(int hour, std::uint32_t nanos = 0) { return *UtcDateTime::from_civil(2024, 5, 1, hour, 0, 0, nanos); }

// Sets every optional top-level field, so that none of the keys omitted when absent is missing
// from the written text. The result also serves signing and self-intersection, which is why its
// thresholds and circuit breaker values are valid ones.
ConstraintEnvelope full_envelope() {
  ConstraintEnvelope e;
  e.envelope_id = kId;
  e.version = "1";
  e.issued_at = at(12);
  e.expires_at = at(18);
  e.issuer = "org";
  e.subject = {SubjectType::Workflow, "wf-1", "nightly"};
  // Aggregate initialization goes by position: transaction limit, cumulative limit, period,
  // approval threshold, currencies, spending flag, transaction value. Reordering the struct's two
  // leading amounts would still compile and quietly swap 1000 and 5000.
  e.dimensions.financial = FinancialConstraints{1000, 5000, "daily", 300, {"USD", "EUR"}, true,
                                                TransactionValueConstraint{900, 0}};
  e.dimensions.operational =
      OperationalConstraints{{"read", "write"}, {"delete"}, {{"cpu", 4}, {"mem", 8}}, 3u, {"write"}};
  // The last three positions are the circuit breaker: 5 failures, a 60.0 second window and a 30.5
  // second cooldown. The fractional cooldown makes the round trip show that seconds are not cut to
  // whole numbers.
  e.dimensions.temporal = TemporalConstraints{OperatingHours{"UTC", {TimeWindow{{{"Mon"}}, "09:00", "17:00"}}},
                                              3600u,
                                              {RateLimit{"read", 10, 60}},
                                              {TimeWindow{std::nullopt, "00:00", "01:00"}},
                                              5u,
                                              60.0,
                                              30.5};
  e.dimensions.data_access = DataAccessConstraints{{DataClassification::Public, DataClassification::Secret},
                                                   PiiHandling::Encrypted,
                                                   {"db1"},
                                                   {"db9"},
                                                   30u};
  e.dimensions.communication =
      CommunicationConstraints{{"email", "sms"}, {"fax"}, {"ops"}, {"all"}, true, 4096u, {"pii"}};
  e.chain_ref = "chain-1";
  e.context = "ctx";
  e.reasoning_trace = ReasoningTrace{"grant", "audited", records::ConfidentialityLevel::Secret, {"deny"}, {},
                                     "review", 9000, at(11)};
  e.signed_by = "signer";
  // A quarter second past noon, which the writer must render with three fractional digits as
  // 12:00:00.250Z.
  e.signed_at = at(12, 250'000'000);
  // Sixty-four equal bytes have the length of a signature but were not produced by a key, so this
  // fixture suits reading and writing, not verification. Tests that verify replace it first.
  e.signature = std::vector<std::uint8_t>(64, 7);
  // Positions are auto_approve, flag, hold and confidence_threshold. The first three must not
  // decrease, and all four must lie between 0 and 1, or reading the written text back would be
  // refused.
  e.gradient_thresholds = GradientThresholds{0.2, 0.5, 0.9, 0.75};
  e.posture_ceiling = PostureLevel::SharedPlanning;
  return e;
}

// Gives a fixed marker for success, so a case that expected an error fails on the text comparison
// and prints what happened, instead of asking a successful result for its error.
std::string error_text(const Result<ConstraintEnvelope, OvexError>& r) {
  return r ? std::string("<ok>") : r.error().message();
}

// Pins the key order as well as the content. The same envelope then returns by two routes, through
// text and through a JSON value, and both must compare equal to the original.
TEST(ConstraintEnvelopeJson, FullEnvelopeWritesInTableOrderAndReadsBackEqual) {
  const ConstraintEnvelope e = full_envelope();
  auto text = write_constraint_envelope(e);
  ASSERT_TRUE(text);
  const std::vector<std::string> keys = {"envelope_id", "version",        "issued_at",           "expires_at",
                                         "issuer",      "subject",        "dimensions",          "chain_ref",
                                         "context",     "reasoning_trace", "signed_by",          "signed_at",
                                         "signature",   "gradient_thresholds", "posture_ceiling"};
  // Each search starts where the previous key was found, so a key written too early is not found
  // again and the assertion names it. Checking mere presence would let a reordering pass.
  std::size_t pos = 0;
  for (const auto& k : keys) {
    const std::size_t at_key = text->find("\"" + k + "\":", pos);
    ASSERT_NE(at_key, std::string::npos) << k;
    pos = at_key;
  }
  EXPECT_NE(text->find(R"("signed_at":"2024-05-01T12:00:00.250Z")"), std::string::npos);
  EXPECT_NE(text->find(R"("posture_ceiling":"shared_planning")"), std::string::npos);
  EXPECT_NE(text->find(R"("circuit_cooldown_seconds":30.5)"), std::string::npos);
  // Resource limits sit in a sorted map, so cpu comes before mem in the text and the output does
  // not depend on insertion order.
  EXPECT_NE(text->find(R"("resource_limits":{"cpu":4,"mem":8})"), std::string::npos);
  auto back = read_constraint_envelope(*text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, e);
  auto from_value = constraint_envelope_from_value(to_json_value(e));
  ASSERT_TRUE(from_value) << from_value.error().message();
  EXPECT_EQ(*from_value, e);
  // Reading from a value must be as strict as reading from text: one additional top-level key is
  // enough to refuse an otherwise complete envelope.
  JsonValue extra = to_json_value(e);
  extra.set("extra", 1);
  EXPECT_NE(error_text(constraint_envelope_from_value(extra)).find("unknown field `extra`"), std::string::npos);
}

// Absent optional fields are written in two ways. Those among the first nine keys, such as
// expires_at, chain_ref and context, appear as null, while the six from reasoning_trace to
// posture_ceiling are left out. The whole text is compared, so moving a field from one group to
// the other fails here.
TEST(ConstraintEnvelopeJson, RequiredKeysOnlyReadAndWriteTheNullAndOmittedForms) {
  auto e = read_constraint_envelope(kRequiredOnly);
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_FALSE(e->expires_at || e->chain_ref || e->reasoning_trace || e->signature || e->gradient_thresholds ||
               e->posture_ceiling);
  auto text = write_constraint_envelope(*e);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"envelope_id":")" + kId +
                       R"(","version":"1","issued_at":"2024-05-01T12:00:00Z","expires_at":null,"issuer":"org",)"
                       R"("subject":{"subject_type":"Agent","id":"a1","name":null},"dimensions":{"financial":null,)"
                       R"("operational":null,"temporal":null,"data_access":null,"communication":null},)"
                       R"("chain_ref":null,"context":null})");
}

TEST(ConstraintEnvelopeJson, ReaderCases) {
  // Replaces the first occurrence in a fresh copy of the minimal text, so cases do not affect each
  // other. The searched text must exist: otherwise find returns npos and replace throws
  // std::out_of_range, ending the test instead of running the case.
  auto with = [](const std::string& from, const std::string& to) {
    std::string t = kRequiredOnly;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: reads
  };
  const std::string uuid_upper = "3F2B8C1E-9A4D-4E7F-B2C6-1D0E5A7F9B3C";
  // Strictness differs by level. The envelope, the dimension records and the transaction value
  // reject unknown keys, but subject, dimensions and the thresholds object skip them; the
  // confidence case carries an extra "x" and still reports the confidence. In array form, optional
  // tail positions may be missing: financial reads with 6 of its 7 elements but not 5, temporal
  // with 4 of 7 but not 3. Integer limits are exact, so 4294967295 fits a u32 and 4294967296 does
  // not.
  const std::vector<Case> cases = {
      {"extra top-level key", with(R"("dimensions":{})", R"("dimensions":{},"extra":1)"),
       "unknown field `extra`, expected one of `envelope_id`, `version`, `issued_at`, `expires_at`, `issuer`, "
       "`subject`, `dimensions`, `chain_ref`, `context`, `reasoning_trace`, `signed_by`, `signed_at`, `signature`, "
       "`gradient_thresholds`, `posture_ceiling`"},
      {"extra key in subject is skipped", with(R"("id":"a1")", R"("id":"a1","extra":[1,{}])"), ""},
      {"extra key in dimensions is skipped", with(R"("dimensions":{})", R"("dimensions":{"extra":true})"), ""},
      {"extra key in a dimension record", with(R"("dimensions":{})", R"("dimensions":{"data_access":{"x":1}})"),
       "unknown field `x`, expected one of `data_classifications`, `pii_handling`, `allowed_data_sources`, "
       "`denied_data_sources`, `max_data_retention_days`"},
      {"missing issuer", with(R"("issuer":"org",)", ""), "missing field `issuer`"},
      {"duplicate version", with(R"("version":"1",)", R"("version":"1","version":"2",)"),
       "duplicate field `version`"},
      {"null subject", with(R"({"subject_type":"Agent","id":"a1"})", "null"),
       "invalid type: null, expected struct Subject"},
      {"upper-case id reads", with(kId, uuid_upper), ""},
      {"unparsable id", with(kId, "nope"), "UUID parsing failed: "},
      {"id not a string", with("\"" + kId + "\"", "7"), "expected a formatted UUID string"},
      {"offset time", with("12:00:00Z", "12:00:00+02:00"), ""},
      {"bad time", with("12:00:00Z", "12:00"), "premature end of input"},
      {"unknown subject type", with("Agent", "agent"), "unknown variant `agent`"},
      {"posture alias", with(R"("dimensions":{})", R"("dimensions":{},"posture_ceiling":"tool")"), ""},
      {"signature as hex text", with(R"("dimensions":{})", R"("dimensions":{},"signature":"00ff")"),
       "invalid type"},
      {"signature byte above 255", with(R"("dimensions":{})", R"("dimensions":{},"signature":[1,256])"),
       "invalid value: integer `256`, expected u8"},
      {"negative signature byte", with(R"("dimensions":{})", R"("dimensions":{},"signature":[-1])"),
       "invalid value: integer `-1`, expected u8"},
      {"empty signature", with(R"("dimensions":{})", R"("dimensions":{},"signature":[])"), ""},
      {"thresholds out of order", with(R"("dimensions":{})", R"("dimensions":{},"gradient_thresholds":{"auto_approve":0.6,"flag":0.5,"hold":0.9}})"),
       "delegation constraint violation: auto_approve (0.6) must be <= flag (0.5)"},
      {"threshold above one", with(R"("dimensions":{})", R"("dimensions":{},"gradient_thresholds":[0.1,0.2,1.5])"),
       "delegation constraint violation: gradient threshold 'hold' exceeds 1.0: 1.5"},
      {"confidence of 2", with(R"("dimensions":{})", R"("dimensions":{},"gradient_thresholds":{"auto_approve":0,"flag":0,"hold":0,"confidence_threshold":2,"x":1})"),
       "delegation constraint violation: confidence_threshold (2) must be in [0.0, 1.0]"},
      {"thresholds of two numbers", with(R"("dimensions":{})", R"("dimensions":{},"gradient_thresholds":[0.1,0.2])"),
       "invalid length 2, expected struct GradientThresholdsUnchecked with 4 elements"},
      {"integer field given a fraction",
       with(R"("dimensions":{})", R"("dimensions":{"temporal":{"operating_hours":null,"max_duration_seconds":1.5,"rate_limits":[],"blackout_periods":[]}})"),
       "invalid type: floating point `1.5`"},
      {"u32 at its top", with(R"("dimensions":{})", R"("dimensions":{"communication":[[],[],[],[],false,4294967295,[]]})"), ""},
      {"u32 past its top", with(R"("dimensions":{})", R"("dimensions":{"communication":[[],[],[],[],false,4294967296,[]]})"),
       "invalid value: integer `4294967296`, expected u32"},
      {"negative u32", with(R"("dimensions":{})", R"("dimensions":{"communication":[[],[],[],[],false,-1,[]]})"),
       "invalid value: integer `-1`"},
      {"financial array of 6 reads", with(R"("dimensions":{})", R"("dimensions":{"financial":[1,2,null,0,[],true]})"), ""},
      {"financial array of 5", with(R"("dimensions":{})", R"("dimensions":{"financial":[1,2,null,0,[]]})"),
       "invalid length 5, expected struct FinancialConstraints with 7 elements"},
      {"transaction value with a third key",
       with(R"("dimensions":{})", R"("dimensions":{"financial":[1,2,null,0,[],true,{"max_cents":1,"approval_threshold_cents":0,"z":0}]})"),
       "unknown field `z`, expected `max_cents` or `approval_threshold_cents`"},
      {"temporal array of 4 reads", with(R"("dimensions":{})", R"("dimensions":{"temporal":[null,null,[["op",1,2]],[]]})"), ""},
      {"temporal array of 3", with(R"("dimensions":{})", R"("dimensions":{"temporal":[null,null,[]]})"),
       "invalid length 3, expected struct TemporalConstraints with 7 elements"},
      {"operating hours without keys", with(R"("dimensions":{})", R"("dimensions":{"temporal":[{},null,[],[]]})"),
       "missing field `timezone`"},
      {"unknown classification", with(R"("dimensions":{})", R"("dimensions":{"data_access":[["Public"],"none",[],[],null]})"),
       "unknown variant `Public`, expected one of `public`, `restricted`, `confidential`, `secret`, `top_secret`"},
      {"not an object", "true", "invalid type: boolean `true`, expected struct ConstraintEnvelope"},
  };
  for (const auto& c : cases) {
    auto r = read_constraint_envelope(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << error_text(r);
    } else {
      // Only a fragment has to match, which leaves room for a position or other detail around the
      // message. The fragment must therefore be specific enough not to occur in a different error.
      EXPECT_NE(error_text(r).find(c.error), std::string::npos) << c.name << ": " << error_text(r);
    }
  }
}

// Input may be spelled in several ways, but the object holds one form and the writer emits that
// one. Text written back can therefore differ from the text that was read while meaning the same.
TEST(ConstraintEnvelopeJson, ValuesReadAsTheirNormalForms) {
  std::string t = kRequiredOnly;
  // A braced, upper-case id must come back as the plain lower-case one.
  t.replace(t.find(kId), kId.size(), "{3F2B8C1E-9A4D-4E7F-B2C6-1D0E5A7F9B3C}");
  // The 9 is the length of the replaced time text. Noon at +02:00 is 10:00 in UTC, and the single
  // microsecond must survive the shift, giving 10:00:00.000001Z.
  t.replace(t.find("12:00:00Z"), 9, "12:00:00.000001+02:00");
  // The 15 is the length of the replaced dimensions text. The new text repeats the key mem inside
  // resource_limits and gives the circuit window as the integer 30.
  t.replace(t.find(R"("dimensions":{})"), 15,
            R"("dimensions":{"operational":{"allowed_operations":[],"denied_operations":[],)"
            R"("resource_limits":{"mem":2,"cpu":1,"mem":4},"max_concurrent_operations":null,"require_approval_for":[]},)"
            R"("temporal":{"operating_hours":null,"max_duration_seconds":null,"rate_limits":[],"blackout_periods":[],)"
            R"("circuit_window_seconds":30}},"posture_ceiling":"autonomous")");
  auto e = read_constraint_envelope(t);
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->envelope_id, kId);
  EXPECT_EQ(e->issued_at.to_rfc3339(), "2024-05-01T10:00:00.000001Z");
  // A repeated key inside this map is not an error, unlike a repeated envelope field: the later
  // value wins, so mem ends as 4 and not 2.
  EXPECT_EQ(e->dimensions.operational->resource_limits, (std::map<std::string, std::uint64_t>{{"cpu", 1}, {"mem", 4}}));
  // An integer literal is accepted for a floating-point field, so 30 reads as 30.0. The reverse
  // does not hold: an integer field given 1.5 is refused. One circuit field without the other two
  // also reads, so completeness is not checked here.
  EXPECT_EQ(e->dimensions.temporal->circuit_window_seconds, 30.0);
  // The spelling autonomous is an alias: it reads as ContinuousInsight and is written back as
  // continuous_insight.
  EXPECT_EQ(e->posture_ceiling, PostureLevel::ContinuousInsight);
  auto text = write_constraint_envelope(*e);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("resource_limits":{"cpu":1,"mem":4})"), std::string::npos);
  EXPECT_NE(text->find(R"("posture_ceiling":"continuous_insight")"), std::string::npos);
  EXPECT_NE(text->find(R"("issued_at":"2024-05-01T10:00:00.000001Z")"), std::string::npos);
}

// The envelope's enumerations are the trust records' and read through their
// spelling tables: every accepted spelling, the {"<spelling>": null} form,
// and the written words for the PII ends the envelope calls Forbidden and
// Allowed.
TEST(ConstraintEnvelopeJson, EnumerationsReadThroughTheSharedSpellings) {
  std::string t = kRequiredOnly;
  // Replaces 22 characters, the length of the original key and value. An enumeration may also be
  // an object whose single key is the spelling and whose value is null.
  t.replace(t.find(R"("subject_type":"Agent")"), 22, R"("subject_type":{"Workflow":null})");
  t.replace(t.find(R"("dimensions":{})"), 15,
            R"("dimensions":{"data_access":{"data_classifications":["top_secret",{"public":null}],)"
            R"("pii_handling":"full_access","allowed_data_sources":[],"denied_data_sources":[],)"
            R"("max_data_retention_days":null}},"posture_ceiling":"tool")");
  auto e = read_constraint_envelope(t);
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->subject.subject_type, SubjectType::Workflow);
  // The list mixes the plain and the object form and keeps its input order, which the written text
  // below repeats.
  EXPECT_EQ(e->dimensions.data_access->data_classifications,
            (std::vector<DataClassification>{DataClassification::TopSecret, DataClassification::Public}));
  EXPECT_EQ(e->dimensions.data_access->pii_handling, PiiHandling::Allowed);
  EXPECT_EQ(e->posture_ceiling, PostureLevel::Supervised);
  auto text = write_constraint_envelope(*e);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("subject_type":"Workflow")"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("data_classifications":["top_secret","public"],"pii_handling":"full_access")"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find(R"("posture_ceiling":"supervised")"), std::string::npos) << *text;
  // The two ends of the PII scale have written words unlike their enumerator names: Allowed is
  // full_access and Forbidden is none. Writing the enumerator name instead would change the stored
  // format.
  e->dimensions.data_access->pii_handling = PiiHandling::Forbidden;
  EXPECT_NE(write_constraint_envelope(*e)->find(R"("pii_handling":"none")"), std::string::npos);

  // The message lists the accepted spellings, aliases included, in table order, so adding or
  // moving a spelling in that table requires a change here too.
  std::string bad = kRequiredOnly;
  bad.replace(bad.find(R"("dimensions":{})"), 15, R"("dimensions":{},"posture_ceiling":"Pseudo")");
  EXPECT_NE(error_text(read_constraint_envelope(bad))
                .find("unknown variant `Pseudo`, expected one of `PseudoAgent`, `pseudo`, `pseudo_agent`, "
                      "`Supervised`, `supervised`, `tool`, `SharedPlanning`, `shared_planning`, "
                      "`ContinuousInsight`, `autonomous`, `continuous_insight`, `Delegated`, `delegated`, "
                      "`delegating`"),
            std::string::npos)
      << error_text(read_constraint_envelope(bad));
}

// An envelope may also be an array with fields in key order. Its first nine positions must be
// present even when null, matching the keys the writer always emits; the six after them may be
// left off.
TEST(ConstraintEnvelopeJson, ArrayFormNeedsItsFirstNinePositions) {
  const std::string nine = R"([")" + kId +
                           R"(","1","2024-05-01T12:00:00Z",null,"org",["Agent","a1",null],[null,null,null,null,null],null,null])";
  auto e = read_constraint_envelope(nine);
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_FALSE(e->reasoning_trace || e->signed_by || e->signed_at || e->signature || e->gradient_thresholds ||
               e->posture_ceiling);
  // Searching from the end finds the final null element, and cutting there leaves eight positions.
  // The message counts 15, the full length, not the minimum of nine.
  const std::string eight = nine.substr(0, nine.rfind(",null]")) + "]";
  EXPECT_NE(error_text(read_constraint_envelope(eight)).find(
                "invalid length 8, expected struct ConstraintEnvelope with 15 elements"),
            std::string::npos)
      << error_text(read_constraint_envelope(eight));
  // Dropping the closing bracket and adding six nulls and a 1 gives 9 + 7 = 16 elements. The nulls
  // fill the optional tail, so the excess is the sixteenth element alone.
  EXPECT_NE(error_text(read_constraint_envelope(nine.substr(0, nine.size() - 1) + ",null,null,null,null,null,null,1]"))
                .find("invalid length 16"),
            std::string::npos);
}

// Each threshold's own range comes before the order between thresholds. With 0.9, 0.2 and 1.5 the
// pair 0.9 and 0.2 is out of order, yet the reported failure is hold above 1.0. Equal neighbours
// pass, as do the bounds 0.0 and 1.0.
TEST(GradientThresholdsValidate, FirstFailureInOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    GradientThresholds t;
    std::string error;  // empty: passes
  };
  const std::vector<Case> cases = {
      {{0.2, 0.2, 0.9, std::nullopt}, ""},
      {{0.0, 0.0, 0.0, 0.0}, ""},
      {{1.0, 1.0, 1.0, 1.0}, ""},
      {{0.5, 0.3, 0.9, std::nullopt}, "auto_approve (0.5) must be <= flag (0.3)"},
      {{0.2, 0.7, 0.5, std::nullopt}, "flag (0.7) must be <= hold (0.5)"},
      {{0.2, 0.5, 0.9, 1.01}, "confidence_threshold (1.01) must be in [0.0, 1.0]"},
      {{0.2, 0.5, 0.9, std::nan("")}, "confidence_threshold is not finite: NaN"},
      {{-0.1, 0.5, 0.9, std::nullopt}, "gradient threshold 'auto_approve' is negative: -0.1"},
      {{0.1, inf, 0.9, std::nullopt}, "gradient threshold 'flag' is not finite: inf"},
      {{0.9, 0.2, 1.5, std::nullopt}, "gradient threshold 'hold' exceeds 1.0: 1.5"},
      {{0.1, 0.2, 1e16, std::nullopt}, "gradient threshold 'hold' exceeds 1.0: 10000000000000000"},
  };
  for (const auto& c : cases) {
    auto r = c.t.validate();
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.error;
      // Compares the whole error object, so its kind must match as well as its text. Numbers in
      // these messages use plain notation: 1e16 appears as 10000000000000000, whereas the debug
      // text keeps the exponent.
      EXPECT_EQ(r.error(), OvexError(OvexError::DelegationConstraintViolation{c.error}));
    }
  }
}

// The payload must depend on what the envelope says and not on who signed it or when. Otherwise
// filling in the signer fields after signing would invalidate the signature just made.
TEST(ConstraintEnvelopeSignature, PayloadExcludesOnlyTheSignerFields) {
  const ConstraintEnvelope e = full_envelope();
  auto base = e.signing_payload();
  ASSERT_TRUE(base);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix. A
  // fixed label ahead of the JSON keeps these bytes distinct from the same JSON signed under
  // another label.
  EXPECT_EQ(base->rfind("OVEX-CONSTRAINT-ENVELOPE-v1:{", 0), 0u);
  EXPECT_EQ(base->find("signed_by"), std::string::npos);
  ConstraintEnvelope unsigned_copy = e;
  unsigned_copy.signed_by.reset();
  unsigned_copy.signed_at.reset();
  // The signature is replaced by a three-byte one rather than removed, which shows that its
  // content and length do not enter the payload and that building the payload does not check them.
  unsigned_copy.signature = std::vector<std::uint8_t>(3, 1);
  EXPECT_EQ(*unsigned_copy.signing_payload(), *base);
  ConstraintEnvelope changed = e;
  changed.context = "other";
  EXPECT_NE(*changed.signing_payload(), *base);
  changed = e;
  // A change of 10 to 11 deep inside a nested list must alter the payload too, so nested limits
  // are covered and not just top-level fields.
  changed.dimensions.temporal->rate_limits[0].max_count = 11;
  EXPECT_NE(*changed.signing_payload(), *base);
}

// Verification must return an error unless a signature is present, has 64 bytes and matches both
// the key and the payload. A missing signature is a failure, never a pass, since callers rely on
// the result to enforce the limits.
TEST(ConstraintEnvelopeSignature, VerificationFailsClosed) {
  auto key = KeyPair::generate();
  ASSERT_TRUE(key);
  ConstraintEnvelope e = full_envelope();
  e.signature.reset();
  auto unsigned_result = e.verify_signature(key->public_key());
  ASSERT_FALSE(unsigned_result);
  EXPECT_EQ(unsigned_result.error().message(),
            "signature verification failed: constraint envelope carries no signature; enforcement fails closed");
  // One byte short, so the length is refused with its own message rather than as a failed
  // equation.
  e.signature = std::vector<std::uint8_t>(63, 0);
  EXPECT_EQ(e.verify_signature(key->public_key()).error().message(),
            "signature verification failed: constraint envelope signature is not 64 bytes");

  // The 63-byte signature is still in place while signing. That does no harm because the payload
  // leaves the signature out, so the bytes signed here equal those rebuilt during verification.
  auto sig = key->sign(*e.signing_payload());
  ASSERT_TRUE(sig);
  e.signature = std::vector<std::uint8_t>(sig->bytes.begin(), sig->bytes.end());
  EXPECT_TRUE(e.verify_signature(key->public_key()));
  auto other = KeyPair::generate();
  EXPECT_EQ(e.verify_signature(other->public_key()).error().kind(), OvexError::Kind::SignatureVerification);
  // The signature is genuine but the issuer changed after signing. The rebuilt payload differs, so
  // the check fails at the equation and not at an earlier presence or length test.
  ConstraintEnvelope tampered = e;
  tampered.issuer = "org2";
  EXPECT_EQ(tampered.verify_signature(key->public_key()).error().message(),
            "signature verification failed: signature error: Verification equation was not satisfied");
}

// Leaves the dimensions, thresholds, ceiling and expiry unset, so any such value in an
// intersection comes from what the test added. Both sides share one id, which lets a test see that
// the result receives a new one.
ConstraintEnvelope bare(std::string issuer) {
  ConstraintEnvelope e;
  e.envelope_id = kId;
  e.version = "v";
  e.issued_at = at(1);
  e.issuer = std::move(issuer);
  e.subject = {SubjectType::Agent, "s", std::nullopt};
  return e;
}

// Returns the refusal text or the success marker, so one comparison covers both outcomes.
std::string intersect_error(const ConstraintEnvelope& a, const ConstraintEnvelope& b) {
  auto r = a.intersect(b);
  return r ? std::string("<ok>") : r.error().message();
}

// An absent expiry places no limit: the result takes the other side's hour 5, and once both are
// set the earlier one, hour 3, wins. The issuer joins both names with the intersection sign.
TEST(ConstraintEnvelopeIntersect, HeaderFields) {
  ConstraintEnvelope a = bare("a"), b = bare("b");
  b.expires_at = at(5);
  b.context = "c";
  a.signature = std::vector<std::uint8_t>(64, 1);
  auto r = a.intersect(b);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->issuer, "a\u2229b");
  EXPECT_EQ(r->expires_at, at(5));
  EXPECT_NE(r->envelope_id, kId);
  // Index 14 of a hyphenated UUID holds the version digit, so a 4 there shows that the new id is
  // of the random kind.
  EXPECT_EQ(r->envelope_id[14], '4');
  // One parent had a signature and the other a context, and neither is carried over. A parent's
  // signature covers that parent's own payload, so it could not vouch for the combined envelope.
  EXPECT_FALSE(r->signature || r->context || r->chain_ref);
  a.expires_at = at(3);
  EXPECT_EQ(a.intersect(b)->expires_at, at(3));
}

// An empty allow-list means no restriction. Two non-empty lists without a common entry would
// therefore combine into the widest permission of all, and intersect must return an error instead
// of that empty list.
TEST(ConstraintEnvelopeIntersect, AllowListsAndRefusals) {
  using Strings = std::vector<std::string>;
  auto ops = [](Strings allowed) {
    ConstraintEnvelope e = bare("x");
    e.dimensions.operational = OperationalConstraints{std::move(allowed), {}, {}, std::nullopt, {}};
    return e;
  };
  EXPECT_EQ(intersect_error(ops({"read"}), ops({"write"})),
            "delegation constraint violation: operational allow-lists are disjoint: [\"read\"] vs [\"write\"]. Their "
            "intersection is empty, which is read as 'all allowed' and would widen both parents; refusing rather than "
            "emitting an unrestricted envelope");
  EXPECT_EQ(ops({"read", "write"}).intersect(ops({"write", "admin"}))->dimensions.operational->allowed_operations,
            Strings{"write"});
  // An unrestricted side adds no limit, so the other side's list survives whole. Plain set
  // intersection would give an empty list here and lift the restriction.
  EXPECT_EQ(ops({}).intersect(ops({"write"}))->dimensions.operational->allowed_operations, Strings{"write"});

  // Recipients default to empty, meaning unrestricted, so a test that is only about channels
  // cannot be refused because of recipients.
  auto channels = [](Strings allowed, Strings recipients = {}) {
    ConstraintEnvelope e = bare("x");
    e.dimensions.communication = CommunicationConstraints{std::move(allowed), {}, std::move(recipients), {}, false,
                                                          std::nullopt, {}};
    return e;
  };
  EXPECT_EQ(intersect_error(channels({"email"}), channels({"sms"})),
            "delegation constraint violation: communication allow-lists (allowed_channels) are disjoint: "
            "[\"email\"] vs [\"sms\"]. Their intersection is empty, which would be read as 'no restriction' and widen "
            "both parents; refusing rather than emitting an unrestricted envelope");
  EXPECT_EQ(channels({"email", "sms"}).intersect(channels({"sms"}))->dimensions.communication->allowed_channels,
            Strings{"sms"});
  // Channels are checked before recipients.
  EXPECT_NE(intersect_error(channels({"a"}, {"r1"}), channels({"b"}, {"r2"})).find("(allowed_channels)"),
            std::string::npos);
  // With both channel lists empty the channel check has nothing to refuse, so control reaches the
  // recipients and the message names that list.
  EXPECT_NE(intersect_error(channels({}, {"r1"}), channels({}, {"r2"})).find("(allowed_recipients)"),
            std::string::npos);

  auto money = [](Strings currencies) {
    ConstraintEnvelope e = bare("x");
    e.dimensions.financial = FinancialConstraints{10, 10, std::nullopt, 0, std::move(currencies), true, std::nullopt};
    return e;
  };
  EXPECT_NE(intersect_error(money({"USD"}), money({"EUR"}))
                .find("financial allow-lists (allowed_currencies) are disjoint: [\"USD\"] vs [\"EUR\"]"),
            std::string::npos);
  // Currencies are refused before operations.
  ConstraintEnvelope both_a = money({"USD"}), both_b = money({"EUR"});
  // Both pairs of lists are disjoint now, so whichever check runs first decides the message. This
  // pins financial ahead of operational.
  both_a.dimensions.operational = ops({"r"}).dimensions.operational;
  both_b.dimensions.operational = ops({"w"}).dimensions.operational;
  EXPECT_NE(intersect_error(both_a, both_b).find("allowed_currencies"), std::string::npos);

  auto sources = [](Strings allowed) {
    ConstraintEnvelope e = bare("x");
    e.dimensions.data_access = DataAccessConstraints{{}, PiiHandling::Forbidden, std::move(allowed), {}, std::nullopt};
    return e;
  };
  EXPECT_NE(intersect_error(sources({"a"}), sources({"b"})).find("data_access allow-lists are disjoint: [\"a\"] vs [\"b\"]"),
            std::string::npos);
}

// Each pair of values is chosen so that the expected result shows which rule was used. Limits
// generally take the smaller number, waiting times and approval amounts come out as the larger,
// and an absent value yields to the present one.
TEST(ConstraintEnvelopeIntersect, FieldCombinations) {
  ConstraintEnvelope a = bare("a"), b = bare("b");
  // The transaction limit of 0 is a real limit, not a missing one: combined with 500 it stays 0.
  // The nested transaction values 50/0 and 80/30 give 50/30, the lower maximum with the higher
  // approval threshold.
  a.dimensions.financial = FinancialConstraints{0, 700, std::nullopt, 0, {}, true, TransactionValueConstraint{50, 0}};
  b.dimensions.financial = FinancialConstraints{500, 600, "weekly", 500, {"USD"}, false, TransactionValueConstraint{80, 30}};
  a.dimensions.operational = OperationalConstraints{{}, {"x", "x"}, {{"cpu", 4}}, std::nullopt, {}};
  b.dimensions.operational = OperationalConstraints{{}, {"y", "x"}, {{"cpu", 2}, {"mem", 8}}, 7u, {}};
  a.dimensions.temporal = TemporalConstraints{std::nullopt, 10u, {}, {}, 5u, 60.0, 30.0};
  b.dimensions.temporal = TemporalConstraints{OperatingHours{"UTC", {}}, 20u, {}, {}, 3u, 120.0, 10.0};
  a.dimensions.data_access = DataAccessConstraints{{DataClassification::Secret, DataClassification::Public},
                                                   PiiHandling::Allowed, {}, {}, std::nullopt};
  b.dimensions.data_access =
      DataAccessConstraints{{DataClassification::Public, DataClassification::Secret}, PiiHandling::Anonymized, {}, {}, 9u};
  b.dimensions.communication = CommunicationConstraints{{}, {}, {}, {}, true, 10u, {}};
  a.gradient_thresholds = GradientThresholds{0.1, 0.6, 0.8, std::nullopt};
  b.gradient_thresholds = GradientThresholds{0.3, 0.5, 0.9, 0.4};
  a.posture_ceiling = PostureLevel::Delegated;
  b.posture_ceiling = PostureLevel::Supervised;
  auto r = a.intersect(b);
  ASSERT_TRUE(r) << r.error().message();
  const auto& f = *r->dimensions.financial;
  EXPECT_EQ(f.max_transaction_cents, 0u);
  EXPECT_EQ(f.max_cumulative_cents, 600u);
  EXPECT_EQ(f.approval_threshold_cents, 500u);
  EXPECT_EQ(f.cumulative_period, "weekly");
  EXPECT_EQ(f.allowed_currencies, std::vector<std::string>{"USD"});
  EXPECT_FALSE(f.spending_allowed);
  EXPECT_EQ(f.transaction_value, (TransactionValueConstraint{50, 30}));
  const auto& o = *r->dimensions.operational;
  // Denied operations form a union that starts with the left list as it stands, its repeated x
  // included, and appends only what is not yet there: y is added, the right side's x is not.
  EXPECT_EQ(o.denied_operations, (std::vector<std::string>{"x", "x", "y"}));
  // A limit named on both sides takes the smaller value, cpu 2 from 4 and 2, and one named on a
  // single side is kept, so mem 8 carries over.
  EXPECT_EQ(o.resource_limits, (std::map<std::string, std::uint64_t>{{"cpu", 2}, {"mem", 8}}));
  EXPECT_EQ(o.max_concurrent_operations, 7u);
  const auto& t = *r->dimensions.temporal;
  EXPECT_EQ(t.circuit_failure_threshold, 3u);
  // A longer window is the tighter one, because more failures stay in the count. That is why 60
  // and 120 give 120 while the failure threshold takes the smaller of 5 and 3.
  EXPECT_EQ(t.circuit_window_seconds, 120.0);
  EXPECT_EQ(t.circuit_cooldown_seconds, 30.0);
  EXPECT_EQ(t.operating_hours->timezone, "UTC");
  EXPECT_EQ(t.max_duration_seconds, 10u);
  const auto& d = *r->dimensions.data_access;
  // The common classifications keep the left side's order, Secret before Public, although the
  // right side lists them the other way round.
  EXPECT_EQ(d.data_classifications, (std::vector<DataClassification>{DataClassification::Secret, DataClassification::Public}));
  EXPECT_EQ(d.pii_handling, PiiHandling::Anonymized);
  EXPECT_EQ(d.max_data_retention_days, 9u);
  // A dimension present on one side only is taken over unchanged, since the other side sets no
  // limit there.
  EXPECT_EQ(r->dimensions.communication, b.dimensions.communication);
  // The three gates take the smaller value position by position: 0.1 of 0.1 and 0.3, 0.5 of 0.6
  // and 0.5, 0.8 of 0.8 and 0.9. The missing confidence threshold on the left yields to 0.4.
  EXPECT_EQ(r->gradient_thresholds, (GradientThresholds{0.1, 0.5, 0.8, 0.4}));
  EXPECT_EQ(r->posture_ceiling, PostureLevel::Supervised);

  // An empty classification list on either side permits none.
  b.dimensions.data_access->data_classifications.clear();
  // Here an empty list permits nothing, the opposite of an allow-list, so an empty overlap is the
  // strictest outcome and needs no refusal.
  EXPECT_TRUE(a.intersect(b)->dimensions.data_access->data_classifications.empty());
  // An invalid circuit set wins unchanged over a valid one.
  a.dimensions.temporal->circuit_window_seconds = 0.0004;
  EXPECT_EQ(a.intersect(b)->dimensions.temporal->circuit_window_seconds, 0.0004);
  // The defective set is taken whole from either side: the threshold is 5, its own value, and not
  // 3, the smaller of the two. Mixing the fields could produce a valid-looking breaker and hide
  // the defect.
  EXPECT_EQ(b.intersect(a)->dimensions.temporal->circuit_failure_threshold, 5u);
  // The combined thresholds are validated: min(flag) below max-less auto_approve.
  a.gradient_thresholds = GradientThresholds{0.5, 0.9, 0.9, std::nullopt};
  b.gradient_thresholds = GradientThresholds{0.0, 0.2, 0.9, std::nullopt};
  // Taking the smaller value at each position keeps ordered inputs ordered: 0.5 and 0.0 give 0.0,
  // 0.9 and 0.2 give 0.2. Two parents in order therefore cannot produce a result out of order.
  EXPECT_EQ(intersect_error(a, b), "<ok>");  // (0.0, 0.2, 0.9)
  a.dimensions.financial.reset();
  // The left side has no confidence threshold, so 1.5 passes into the result as it is, and
  // validating the combined thresholds turns it into a refusal.
  b.gradient_thresholds->confidence_threshold = 1.5;
  EXPECT_EQ(intersect_error(a, b),
            "delegation constraint violation: confidence_threshold (1.5) must be in [0.0, 1.0]");
}

// Intersection with itself should change no limit. Rate limits and blackout periods are
// concatenated without removing duplicates, so each grows from one entry to two.
TEST(ConstraintEnvelopeIntersect, WithItselfDoublesOnlyTheAppendedLists) {
  ConstraintEnvelope e = full_envelope();
  auto r = e.intersect(e);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->issuer, "org\u2229org");
  EXPECT_EQ(r->dimensions.temporal->rate_limits.size(), 2u);
  EXPECT_EQ(r->dimensions.temporal->blackout_periods.size(), 2u);
  // The two doubled lists are copied from the result into the expectation, so the comparison
  // covers the remaining dimension fields without failing on the known difference.
  ConstraintEnvelope expected = e;
  expected.dimensions.temporal->rate_limits = r->dimensions.temporal->rate_limits;
  expected.dimensions.temporal->blackout_periods = r->dimensions.temporal->blackout_periods;
  EXPECT_EQ(r->dimensions, expected.dimensions);
  EXPECT_EQ(r->gradient_thresholds, e.gradient_thresholds);
  // These fields are set on both sides with identical values and are still dropped, so equality
  // between parents is no reason to carry them over.
  EXPECT_FALSE(r->signature || r->signed_by || r->signed_at || r->reasoning_trace);
}

TEST(ConstraintEnvelopeDebug, CompactAndPrettyForms) {
  ConstraintEnvelope e = bare("org");
  // A quote and a newline show that strings are escaped in the debug form, while the id and the
  // times are printed bare.
  e.subject.name = "say \"hi\"\n";
  e.dimensions.operational = OperationalConstraints{{"read"}, {}, {{"cpu", 4}}, std::nullopt, {}};
  // Whole floating-point values keep a decimal, as in 30.0, but a very large one switches to an
  // exponent and prints as 1e16.
  e.dimensions.temporal = TemporalConstraints{std::nullopt, std::nullopt, {}, {}, 5u, 30.0, 1e16};
  e.gradient_thresholds = GradientThresholds{0.25, 0.5, 1.0, std::nullopt};
  e.posture_ceiling = PostureLevel::SharedPlanning;
  // Two bytes are no valid signature length, but debug text prints the bytes as they are and does
  // not validate.
  e.signature = std::vector<std::uint8_t>{1, 255};
  const std::string compact = debug_text(e);
  EXPECT_EQ(compact,
            "ConstraintEnvelope { envelope_id: " + kId +
                ", version: \"v\", issued_at: 2024-05-01T01:00:00Z, expires_at: None, issuer: \"org\", subject: "
                "Subject { subject_type: Agent, id: \"s\", name: Some(\"say \\\"hi\\\"\\n\") }, dimensions: "
                "Dimensions { financial: None, operational: Some(OperationalConstraints { allowed_operations: "
                "[\"read\"], denied_operations: [], resource_limits: {\"cpu\": 4}, max_concurrent_operations: None, "
                "require_approval_for: [] }), temporal: Some(TemporalConstraints { operating_hours: None, "
                "max_duration_seconds: None, rate_limits: [], blackout_periods: [], circuit_failure_threshold: Some(5), "
                "circuit_window_seconds: Some(30.0), circuit_cooldown_seconds: Some(1e16) }), data_access: None, "
                "communication: None }, chain_ref: None, context: None, reasoning_trace: None, signed_by: None, "
                "signed_at: None, signature: Some([1, 255]), gradient_thresholds: Some(GradientThresholds { "
                "auto_approve: 0.25, flag: 0.5, hold: 1.0, confidence_threshold: None }), posture_ceiling: "
                "Some(SharedPlanning) }");
  ConstraintEnvelope small = bare("org");
  // The small value 1e-5 checks the exponent form at the low end, and 0.0 checks that zero keeps
  // its decimal.
  small.gradient_thresholds = GradientThresholds{0.0, 0.5, 1.0, 1e-5};
  const std::string pretty = debug_text(small, true);
  EXPECT_NE(pretty.find("ConstraintEnvelope {\n    envelope_id: " + kId + ",\n    version: \"v\",\n"), std::string::npos)
      << pretty;
  EXPECT_NE(pretty.find("    subject: Subject {\n        subject_type: Agent,\n        id: \"s\",\n        name: None,\n    },\n"),
            std::string::npos)
      << pretty;
  // In the pretty form a present optional opens its own level: the value moves to the next line,
  // is indented four further spaces and gets a trailing comma. Absent ones stay on one line as
  // None.
  EXPECT_NE(pretty.find("    gradient_thresholds: Some(\n        GradientThresholds {\n            auto_approve: 0.0,\n"),
            std::string::npos)
      << pretty;
  EXPECT_NE(pretty.find("            confidence_threshold: Some(\n                1e-5,\n            ),\n        },\n    ),\n"),
            std::string::npos)
      << pretty;
  // The final 28 characters are exactly the last field line and the closing brace, which also
  // shows that no newline follows.
  EXPECT_EQ(pretty.substr(pretty.size() - 28), "    posture_ceiling: None,\n}");
}

}  // namespace
}  // namespace quorvel::ovex::envelope

namespace quorvel::ovex::envelope {
namespace {

// Leaves the other temporal fields unset, so the classification can depend only on these three.
TemporalConstraints circuit(std::optional<std::uint32_t> n, std::optional<double> w, std::optional<double> c) {
  TemporalConstraints t;
  t.circuit_failure_threshold = n;
  t.circuit_window_seconds = w;
  t.circuit_cooldown_seconds = c;
  return t;
}

// Rows with two faults fix the order of the checks. A threshold of 0 with an infinite window is
// NonFinite, not OutOfRange, and a window of -1.0 is OutOfRange although it is also under one
// millisecond. A window of 0.0005 s rounds to 1 ms and passes; 0.0004 s rounds to 0 and does not.
TEST(CircuitBreaker, ClassifiedInOrder) {
  using Kind = CircuitBreakerClass::Kind;
  using D = CircuitBreakerDefect;
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    TemporalConstraints t;
    Kind kind;
    D defect;
  };
  const std::vector<Case> cases = {
      {circuit(std::nullopt, std::nullopt, std::nullopt), Kind::NotConfigured, D::Incomplete},
      {circuit(5, 60.0, 30.0), Kind::Configured, D::Incomplete},
      {circuit(1, 0.0005, 0.0005), Kind::Configured, D::Incomplete},  // rounds half away to 1 ms
      {circuit(std::nullopt, 60.0, std::nullopt), Kind::Defective, D::Incomplete},
      {circuit(5, 60.0, std::nullopt), Kind::Defective, D::Incomplete},
      {circuit(0, inf, 30.0), Kind::Defective, D::NonFinite},
      {circuit(5, 60.0, nan), Kind::Defective, D::NonFinite},
      {circuit(0, 60.0, 30.0), Kind::Defective, D::OutOfRange},
      {circuit(5, -1.0, 30.0), Kind::Defective, D::OutOfRange},
      {circuit(5, 0.0004, 30.0), Kind::Defective, D::BelowOneMillisecond},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const CircuitBreakerClass got = classify_circuit_breaker(cases[i].t);
    EXPECT_EQ(got.kind, cases[i].kind) << i;
    // The defect is compared only for defective rows. The Incomplete given in the other rows
    // merely fills the field and claims nothing.
    if (got.kind == Kind::Defective) EXPECT_EQ(got.defect, cases[i].defect) << i;
  }
  EXPECT_EQ(display_text(D::OutOfRange), "circuit breaker values out of range: threshold must be \u2265 1, window/cooldown > 0");
}

TEST(CircuitBreaker, ComposeAndTightness) {
  const auto absent = circuit(std::nullopt, std::nullopt, std::nullopt);
  const auto loose = circuit(5, 60.0, 30.0), tight = circuit(3, 120.0, 10.0), broken = circuit(5, 0.0004, 30.0);
  // Composes to the smaller failure count and the longer window and cooldown: 3 of 5 and 3, 120 of
  // 60 and 120, 30 of 30 and 10. No field may end looser than in either input.
  EXPECT_EQ(compose_circuit_breakers(loose, tight), (CircuitBreakerFields{3, 120.0, 30.0}));
  // A defective set displaces the valid one in both argument orders, so the fault stays visible to
  // whoever classifies the result later.
  EXPECT_EQ(compose_circuit_breakers(broken, tight), (CircuitBreakerFields{5, 0.0004, 30.0}));
  EXPECT_EQ(compose_circuit_breakers(tight, broken), (CircuitBreakerFields{5, 0.0004, 30.0}));
  EXPECT_EQ(compose_circuit_breakers(absent, tight), (CircuitBreakerFields{3, 120.0, 10.0}));
  EXPECT_EQ(compose_circuit_breakers(absent, absent), CircuitBreakerFields{});

  EXPECT_TRUE(*circuit_breaker_at_least_as_tight(absent, absent));
  // The first argument is the baseline and the second is judged against it. Adding a breaker where
  // the baseline has none is tighter; dropping one, as in the next check, is not.
  EXPECT_TRUE(*circuit_breaker_at_least_as_tight(absent, loose));
  EXPECT_FALSE(*circuit_breaker_at_least_as_tight(loose, absent));
  EXPECT_TRUE(*circuit_breaker_at_least_as_tight(loose, circuit(5, 60.0, 30.0)));
  // All three fields must hold together: 2 is at most 5, 90 is at least 60 and 31 is at least 30.
  // Equal values also pass.
  EXPECT_TRUE(*circuit_breaker_at_least_as_tight(loose, circuit(2, 90.0, 31.0)));
  EXPECT_FALSE(*circuit_breaker_at_least_as_tight(loose, tight));  // cooldown shorter
  // Defective input yields an error rather than false. Both arguments are defective here, and the
  // one reported belongs to the first.
  EXPECT_EQ(circuit_breaker_at_least_as_tight(broken, circuit(1, std::nullopt, 1.0)).error(),
            CircuitBreakerDefect::BelowOneMillisecond);
  EXPECT_EQ(circuit_breaker_at_least_as_tight(loose, circuit(1, std::nullopt, 1.0)).error(),
            CircuitBreakerDefect::Incomplete);
}

// Days compare as a set after trimming and ignoring case, so order and repeats do not matter. The
// start and end are compared without needing to be clock times, as "a" and "b" show.
TEST(BlackoutWindows, EqualityOfDays) {
  const std::vector<std::string> week = {" Monday", "tuesday ", "WEDNESDAY", "thursday", "friday", "saturday", "sunday"};
  // No day list means every day, so it equals a list naming all seven, whatever the case or
  // surrounding spaces.
  EXPECT_TRUE(blackout_windows_equal({std::nullopt, "00:00", "01:00"}, {week, "00:00", "01:00"}));
  EXPECT_FALSE(blackout_windows_equal({std::nullopt, "00:00", "01:00"}, {week, "00:00", "01:01"}));
  EXPECT_TRUE(blackout_windows_equal({{{"Mon", "tue"}}, "a", "b"}, {{{" TUE", "mon", "mon"}}, "a", "b"}));
  // A single named day is narrower than a missing list, so the two differ even with equal times.
  EXPECT_FALSE(blackout_windows_equal({{{"mon"}}, "a", "b"}, {std::nullopt, "a", "b"}));
  EXPECT_FALSE(blackout_windows_equal({{{"mon"}}, "a", "b"}, {{std::vector<std::string>{}}, "a", "b"}));
}

}  // namespace
}  // namespace quorvel::ovex::envelope
