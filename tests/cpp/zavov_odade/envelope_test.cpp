// The constraint envelope's JSON form, hash, signature check and the
// recovery of an interrupted pair replacement.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "common/hash.hpp"
#include "ovex/keys.hpp"
#include "support/temp_dir.hpp"
#include "zavov_odade/envelope.hpp"

namespace quorvel::zavov_odade {
namespace {

namespace fs = std::filesystem;
using common::time::UtcDateTime;
using ovex::records::TextLayout;
using tamrix::TextList;

// Takes a constraint envelope through its JSON text, the hash over its five dimensions, its
// signature, and the recovery of staged files on disk. full() supplies a value with many fields
// away from their defaults, and signature_of() signs an envelope's hash with one fixed key, so the
// signature and recovery tests share a signer. The JSON tests go from text to value and back, and
// the hash tests alter copies and compare digests. The PendingPair fixture publishes an old pair
// first; its tests then stage files under a .pending suffix, run recover() and look at what is
// left. error_text() makes a failed result readable in the test output.
std::string error_text(const auto& r) { return r ? std::string("ok") : r.error().message(); }

// The five dimension keys are required even when their objects are empty, while signed_by and
// signed_at may be left out. The text has no spaces because with() further down searches it for
// the exact form "temporal":{}.
const char* const kEmptyDimensions =
    R"({"operational":{},"data_access":{},"financial":{},"temporal":{},"communication":{}})";

// Compared byte for byte, so member order, two-space indentation and the missing final newline all
// count. An absent optional member is written as null, while an empty list is written as [], which
// keeps "no allow list" apart from "an allow list with nothing in it".
const char* const kWrittenBack = R"({
  "operational": {
    "allowed_actions": null,
    "blocked_actions": []
  },
  "data_access": {
    "read_paths": null,
    "write_paths": null,
    "blocked_paths": [],
    "blocked_patterns": []
  },
  "financial": {
    "max_cost_per_session": null,
    "max_cost_per_action": null,
    "budget_tracking": false
  },
  "temporal": {
    "max_session_hours": null,
    "allowed_hours": null,
    "cooldown_minutes": null
  },
  "communication": {
    "allowed_channels": null,
    "blocked_channels": [],
    "requires_review": false
  },
  "signed_by": null,
  "signed_at": null
})";

// The values are picked to break a careless round trip. allowed_actions is present but empty and
// must not turn into an absent list; 500.0 is a whole number that must stay a floating-point one;
// the window {22, 6} starts later than it ends; the largest 64-bit count would lose digits if it
// passed through a double; and 120'000'000 nanoseconds must come out as .120. write_paths and
// blocked_paths keep their defaults.
ConstraintEnvelope full() {
  ConstraintEnvelope e;
  e.operational.allowed_actions = TextList{};
  e.operational.blocked_actions = {"rm", "deploy"};
  e.data_access.read_paths = TextList{"/src"};
  e.data_access.blocked_patterns = {"*.key"};
  e.financial.max_cost_per_session = 500.0;
  e.financial.max_cost_per_action = 1.5;
  e.financial.budget_tracking = true;
  e.temporal.max_session_hours = 8;
  e.temporal.allowed_hours = std::vector<tamrix::HourWindow>{{9, 17}, {22, 6}};
  e.temporal.cooldown_minutes = std::numeric_limits<std::uint64_t>::max();
  e.communication.allowed_channels = TextList{"slack"};
  e.communication.blocked_channels = {"fax"};
  e.communication.requires_review = true;
  e.signed_by = "authority";
  e.signed_at = *UtcDateTime::from_civil(2025, 3, 1, 12, 0, 0, 120'000'000);
  return e;
}

// The short form and the fully written form must read as the same value, so a missing optional
// member and an explicit null mean the same to the reader.
TEST(EnvelopeJson, EmptyDimensionsReadAsDefaultsAndWriteEveryMember) {
  auto e = read_envelope_json(kEmptyDimensions);
  ASSERT_TRUE(e) << error_text(e);
  EXPECT_EQ(*e, ConstraintEnvelope{});
  EXPECT_EQ(*write_envelope_json(*e), kWrittenBack);
  EXPECT_EQ(*read_envelope_json(kWrittenBack), *e);
}

// Equality after the round trip would not notice a writer and a reader that changed together, so
// the substrings below also pin the written text itself.
TEST(EnvelopeJson, EveryFieldSurvivesBothLayouts) {
  const ConstraintEnvelope e = full();
  for (TextLayout layout : {TextLayout::Indented, TextLayout::Compact}) {
    auto text = write_envelope_json(e, layout);
    ASSERT_TRUE(text);
    auto back = read_envelope_json(*text);
    ASSERT_TRUE(back) << error_text(back) << "\n" << *text;
    EXPECT_EQ(*back, e);
  }
  const std::string compact = *write_envelope_json(e, TextLayout::Compact);
  // rfind with position 0 can match at the very start and nowhere else, so this is a prefix test:
  // operational is the first member, and the empty allow list is written as [].
  EXPECT_EQ(compact.rfind(R"({"operational":{"allowed_actions":[],"blocked_actions":["rm","deploy"]},)", 0), 0u);
  EXPECT_NE(compact.find(R"("max_cost_per_session":500.0,"max_cost_per_action":1.5)"), std::string::npos);
  // A window is written as a two-element array, not as an object, and 2^64 - 1 is printed with all
  // its digits.
  EXPECT_NE(compact.find(R"("allowed_hours":[[9,17],[22,6]],"cooldown_minutes":18446744073709551615)"),
            std::string::npos);
  // The closing brace inside the searched text shows that the two signing members come last.
  EXPECT_NE(compact.find(R"("signed_by":"authority","signed_at":"2025-03-01T12:00:00.120Z"})"), std::string::npos);
  // No layout is passed here, so this also fixes the indented layout as the default, with nested
  // array elements each on their own line.
  EXPECT_NE(write_envelope_json(e)->find("\"allowed_hours\": [\n      [\n        9,\n        17\n      ],"),
            std::string::npos);
}

TEST(EnvelopeJson, ReadsTheArrayFormsOffsetsIntegersAndSkipsUnknownMembers) {
  // The outer array holds the five dimensions, then signer and time, in member order. Each
  // dimension may be an array or an object, and an inner array may stop early: [5] sets
  // max_cost_per_session and leaves the rest at their defaults. The unknown member "extra" is
  // skipped. The window [30,40] is accepted, so reading does not limit the numbers to hours of a
  // day.
  auto e = read_envelope_json(
      R"([[null,["x"]],{"blocked_paths":["/etc"],"extra":1},[5],{"allowed_hours":[[30,40]]},[["a"]],"me",)"
      R"("2025-03-01T13:00:00+01:00"])");
  ASSERT_TRUE(e) << error_text(e);
  EXPECT_EQ(e->operational.blocked_actions, TextList{"x"});
  EXPECT_EQ(e->data_access.blocked_paths, TextList{"/etc"});
  ASSERT_TRUE(e->financial.max_cost_per_session);
  EXPECT_EQ(*e->financial.max_cost_per_session, 5.0);
  EXPECT_EQ(e->temporal.allowed_hours, (std::vector<tamrix::HourWindow>{{30, 40}}));
  EXPECT_EQ(e->communication.allowed_channels, TextList{"a"});
  // 13:00 at offset +01:00 is 12:00 UTC, so the offset is applied on reading and not kept.
  EXPECT_EQ(e->signed_at, UtcDateTime::from_civil(2025, 3, 1, 12));
  auto five = read_envelope_json(
      R"({"operational":{},"data_access":{},"financial":{"max_cost_per_action":5},"temporal":{},"communication":{},"x":{}})");
  ASSERT_TRUE(five);
  EXPECT_EQ(five->financial.max_cost_per_action, 5.0);
  // The integer 5 in the input is written back as 5.0: the value survives, the original spelling
  // does not.
  EXPECT_NE(write_envelope_json(*five)->find("\"max_cost_per_action\": 5.0,"), std::string::npos);
}

TEST(EnvelopeJson, RefusesWhatTheFormForbids) {
  // Swaps one dimension's empty object for the given body and leaves the other four valid, so a
  // refusal must come from that body. For example, with("temporal", "null") turns "temporal":{}
  // into "temporal":null. The dimension has to be one of the five names, since replace() throws
  // when find() finds nothing.
  const auto with = [](const char* dimension, const char* body) {
    std::string t = kEmptyDimensions;
    const std::string key = std::string("\"") + dimension + "\":{}";
    t.replace(t.find(key), key.size(), std::string("\"") + dimension + "\":" + body);
    return t;
  };
  // The second row lacks both operational and temporal, and the first in member order is the one
  // named. Null is refused for members that are not optional, such as blocked_actions. A window
  // needs exactly two numbers: [1] is too short and [1,2,3] too long, while 300 is out of range
  // although 30 and 40 are accepted above. The outer array must have all seven elements, unlike
  // the inner ones.
  const struct {
    std::string text;
    std::string says;
  } refused[] = {
      {R"({"operational":{},"data_access":{},"financial":{},"communication":{}})", "missing field `temporal`"},
      {R"({"data_access":{},"financial":{},"communication":{}})", "missing field `operational`"},
      {with("temporal", "null"), "invalid type: null"},
      {with("operational", R"({"blocked_actions":null})"), "invalid type: null"},
      {with("temporal", R"({"cooldown_minutes":1.5})"), "invalid type"},
      {with("temporal", R"({"cooldown_minutes":-1})"), "invalid value"},
      {with("temporal", R"({"allowed_hours":[[1,2,3]]})"), "trailing characters"},
      {with("temporal", R"({"allowed_hours":[[1]]})"), "invalid length 1"},
      {with("temporal", R"({"allowed_hours":[[300,1]]})"), "invalid value: integer `300`"},
      {with("communication", R"({"requires_review":null})"), "invalid type: null"},
      {with("operational", R"({"blocked_actions":[],"blocked_actions":[]})"), "duplicate field `blocked_actions`"},
      {std::string(kEmptyDimensions) + "x", "trailing characters"},
      {R"([{},{},{},{},{}])", "invalid length 5, expected struct ConstraintEnvelope with 7 elements"},
      {with("financial", R"({"budget_tracking":1})"), "invalid type"},
  };
  for (const auto& c : refused) {
    const std::string got = error_text(read_envelope_json(c.text));
    // The prefix "serialization error: " is 21 characters long, counting the space at its end.
    EXPECT_EQ(got.substr(0, 21), "serialization error: ") << c.text;
    EXPECT_NE(got.find(c.says), std::string::npos) << got;
    EXPECT_NE(got.find(" at line "), std::string::npos) << got;
  }
}

// The envelope sits inside a larger object here, so the function must consume exactly its value:
// reading too little or too much would make the next key fail.
TEST(EnvelopeJson, DeserializeReadsOneEnvelopeAtTheReadersPosition) {
  const std::string text = std::string(R"({"envelope":)") + kEmptyDimensions + R"(,"after":1})";
  core::json::Reader r(text);
  ASSERT_TRUE(r.begin_object());
  // The key has to be read first; that leaves the reader at the start of the envelope's value,
  // which is where deserialize_envelope expects it.
  auto key = r.next_key();
  ASSERT_TRUE(key && *key == std::optional<std::string>("envelope"));
  auto e = deserialize_envelope(r);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, ConstraintEnvelope{});
  auto next = r.next_key();
  ASSERT_TRUE(next && *next == std::optional<std::string>("after"));
}

// The signature is made over this hash, so the signing members have to stay out of it: setting
// them afterwards must not change what was signed.
TEST(EnvelopeHash, CoversTheFiveDimensionsOnly) {
  ConstraintEnvelope a = full();
  const std::string h = envelope_hash(a);
  // A SHA-256 digest has 32 bytes, written as 64 hex characters.
  EXPECT_EQ(h.size(), 64u);
  ConstraintEnvelope signer = a;
  signer.signed_by = "someone else";
  signer.signed_at.reset();
  EXPECT_EQ(envelope_hash(signer), h);
  ConstraintEnvelope swapped = a;
  // The order of a list is part of the hash, so the same two actions the other way round give
  // another digest.
  std::swap(swapped.operational.blocked_actions[0], swapped.operational.blocked_actions[1]);
  EXPECT_NE(envelope_hash(swapped), h);
  ConstraintEnvelope nan = a, absent = a;
  // JSON has no NaN, so it is written as null and therefore hashes like an absent limit. The two
  // envelopes differ in memory and still share a hash.
  nan.financial.max_cost_per_action = std::numeric_limits<double>::quiet_NaN();
  absent.financial.max_cost_per_action.reset();
  EXPECT_EQ(envelope_hash(nan), envelope_hash(absent));
  EXPECT_NE(write_envelope_json(nan)->find("\"max_cost_per_action\": null"), std::string::npos);
  // full() already holds an empty allow list, so empty_allow is an unchanged copy; resetting the
  // list in the other must change the digest, as [] and null differ in the text.
  ConstraintEnvelope empty_allow = a, no_allow = a;
  no_allow.operational.allowed_actions.reset();
  EXPECT_NE(envelope_hash(empty_allow), envelope_hash(no_allow));
}

// Rebuilds the digest by a second route: write, parse, drop the signing members, canonicalize,
// then apply SHA-256. This ties the hash to the canonical form and not to the writer's layout. If
// envelope_hash drifted from it, signatures made over the earlier digest would stop verifying.
TEST(EnvelopeHash, IsTheContentHashOfTheDimensionsValue) {
  const ConstraintEnvelope e = full();
  auto value = *ovex::canonical::parse_json(*write_envelope_json(e));
  value.as_object()->erase("signed_by");
  value.as_object()->erase("signed_at");
  EXPECT_EQ(envelope_hash(e), common::sha256_hex(*ovex::canonical::canonicalize(value)));
}

// Changes a plain list and a list inside an optional in the copy, then compares the source with a
// fresh full(), so storage shared between the two would show.
TEST(EnvelopeJson, ACopyIsDeep) {
  const ConstraintEnvelope e = full();
  ConstraintEnvelope copy = TrustDirectoryEnvelope::clone(e);
  EXPECT_EQ(copy, e);
  copy.operational.blocked_actions.push_back("more");
  copy.data_access.read_paths->clear();
  EXPECT_EQ(e, full());
}

// The RFC 8032 test 1 key.
ovex::KeyPair test_key() {
  common::ed25519::Seed seed{};
  const std::string hex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
  // Two hex characters make one byte: i = 0 takes "9d", which is 157, and the 64 characters fill
  // the 32 bytes of the seed.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return *ovex::KeyPair::from_seed(seed);
}

// Signs the hex text that envelope_hash returns, not the raw digest bytes; the result is 128 hex
// characters.
std::string signature_of(const ConstraintEnvelope& e) { return test_key().sign(envelope_hash(e))->to_hex(); }

TEST(EnvelopeSignature, VerifiesTrimmedTextAndNamesMalformedAndForeignSignatures) {
  const auto key = test_key().verifying_key();
  const ConstraintEnvelope e = full();
  const std::string sig = signature_of(e);
  EXPECT_TRUE(verify_envelope_signature(e, key, sig));
  // A signature file may end in a newline, so surrounding whitespace must not count towards the
  // length.
  EXPECT_TRUE(verify_envelope_signature(e, key, sig + "\n"));
  EXPECT_EQ(error_text(verify_envelope_signature(e, key, sig.substr(1))),
            "OVEX error: constraint envelope signature is malformed: expected 128 hex chars, got 127");
  // With 128 characters the length check passes and the digit check is reached. The bad character
  // is at index 127, yet the message gives 126, where its two-character pair starts.
  EXPECT_EQ(error_text(verify_envelope_signature(e, key, std::string(127, 'a') + "g")),
            "OVEX error: constraint envelope signature is malformed: invalid hex at position 126: invalid digit found "
            "in string");
  // This signature is well formed and made by the right key, but over another envelope's hash, so
  // it gets past the format checks and fails in the verification itself.
  ConstraintEnvelope other = e;
  other.communication.requires_review = false;
  EXPECT_EQ(error_text(verify_envelope_signature(e, key, signature_of(other))),
            "OVEX error: constraint envelope signature verification failed (store tamper?): signature verification "
            "failed: signature error: Verification equation was not satisfied");
}

// Each test starts from a published pair that verifies under the test key. The staged names are
// the published names with .pending added; recover() passes just the published paths, so the
// function under test has to derive the others.
class PendingPair : public ::testing::Test {
 protected:
  // The stream is a temporary, so the file is flushed and closed at the end of the statement and
  // the next step sees all its bytes.
  void put(const std::string& name, const std::string& bytes) { std::ofstream(dir.file(name)) << bytes; }
  std::string read(const std::string& name) {
    std::ifstream in(dir.file(name));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  Result<void, TrustDirectoryError> recover() {
    return recover_pending_envelope_pair(TrustPath::below(dir.path(), "constraint-envelope.json"),
                                         TrustPath::below(dir.path(), "constraint-envelope.sig"),
                                         test_key().verifying_key());
  }
  // symlink_status looks at the entry itself, so a link counts as present even when its target is
  // gone.
  bool has(const std::string& name) { return fs::exists(fs::symlink_status(dir.file(name))); }

  // old_envelope stays at its defaults, while new_envelope gets one blocked action, so their
  // hashes differ and neither signature fits the other envelope.
  void SetUp() override {
    put("constraint-envelope.json", *write_envelope_json(old_envelope));
    put("constraint-envelope.sig", signature_of(old_envelope));
    new_envelope.operational.blocked_actions = {"new"};
  }

  testing::TempDir dir;
  ConstraintEnvelope old_envelope, new_envelope;
};

// With both copies still staged, neither has been published and the old pair is whole. Recovery
// goes back to it, even though the staged pair would verify as well.
TEST_F(PendingPair, BothStagedAreRemovedAndThePublishedPairKept) {
  put("constraint-envelope.json.pending", *write_envelope_json(new_envelope));
  put("constraint-envelope.sig.pending", signature_of(new_envelope));
  ASSERT_TRUE(recover());
  EXPECT_FALSE(has("constraint-envelope.json.pending") || has("constraint-envelope.sig.pending"));
  EXPECT_EQ(read("constraint-envelope.json"), *write_envelope_json(old_envelope));
  EXPECT_EQ(read("constraint-envelope.sig"), signature_of(old_envelope));
}

// The published pair still matches here, so the staged signature can be dropped without looking at
// what it signs.
TEST_F(PendingPair, ALoneStagedSignatureIsRemoved) {
  put("constraint-envelope.sig.pending", signature_of(new_envelope));
  ASSERT_TRUE(recover());
  EXPECT_FALSE(has("constraint-envelope.sig.pending"));
  EXPECT_EQ(read("constraint-envelope.sig"), signature_of(old_envelope));
}

// This is the state between the two renames: the new signature is published and the old envelope
// is still beside it. The staged envelope is the one that signature covers, so recovery finishes
// the replacement instead of undoing it.
TEST_F(PendingPair, ALoneStagedEnvelopeMovesOnlyWhenThePublishedSignatureIsOverIt) {
  put("constraint-envelope.sig", signature_of(new_envelope) + "\n");
  put("constraint-envelope.json.pending", *write_envelope_json(new_envelope));
  ASSERT_TRUE(recover());
  EXPECT_FALSE(has("constraint-envelope.json.pending"));
  EXPECT_EQ(read("constraint-envelope.json"), *write_envelope_json(new_envelope));
}

TEST_F(PendingPair, ALoneStagedEnvelopeThatDoesNotVerifyIsDiscarded) {
  // The first case stages an envelope that the published signature does not cover, and the second
  // one text that does not parse. In the third the staged text does match the signature, but no
  // published envelope exists, and it is still removed and not moved into place. All three count
  // as a successful recovery.
  const struct {
    const char* name;
    std::string staged;
    bool drop_published;
  } cases[] = {
      {"signed for another", *write_envelope_json(new_envelope), false},
      {"not an envelope", "{", false},
      {"published envelope gone", *write_envelope_json(old_envelope), true},
  };
  for (const auto& c : cases) {
    // Restores the published pair, as an earlier case may have removed the envelope.
    SetUp();
    if (c.drop_published) fs::remove(dir.file("constraint-envelope.json"));
    put("constraint-envelope.json.pending", c.staged);
    ASSERT_TRUE(recover()) << c.name;
    EXPECT_FALSE(has("constraint-envelope.json.pending")) << c.name;
    EXPECT_EQ(has("constraint-envelope.json"), !c.drop_published) << c.name;
    if (!c.drop_published) {
      EXPECT_EQ(read("constraint-envelope.json"), *write_envelope_json(old_envelope)) << c.name;
    }
  }
}

// The link's target holds exactly the envelope that the published signature covers, so a recovery
// that followed the link would accept it. The link must be removed, with both its target and the
// published envelope left as they were.
TEST_F(PendingPair, AStagedEnvelopeThatIsALinkIsNeverFollowed) {
  put("elsewhere.json", *write_envelope_json(new_envelope));
  put("constraint-envelope.sig", signature_of(new_envelope));
  fs::create_symlink(dir.file("elsewhere.json"), dir.file("constraint-envelope.json.pending"));
  ASSERT_TRUE(recover());
  EXPECT_FALSE(has("constraint-envelope.json.pending"));
  EXPECT_EQ(read("constraint-envelope.json"), *write_envelope_json(old_envelope));
  EXPECT_TRUE(has("elsewhere.json"));
}

}  // namespace
}  // namespace quorvel::zavov_odade
