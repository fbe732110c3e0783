// Fuzzing the record readers (envelope, manifest, decision, anchor,
// delegate, the revocation write-ahead record, constraint template and shadow
// configuration): whatever the text, a reader
// fails with a Serialization error or gives a record whose file form reads
// back as the same record and is written again byte for byte. Valid files
// are mutated (changed, dropped or repeated bytes, members replaced by
// random JSON, truncation); run it under scripts/sanitize.sh for ASan and
// UBSan.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "support/random_json.hpp"
#include "zavov_odade/anchor.hpp"
#include "zavov_odade/constraint_templates.hpp"
#include "zavov_odade/decision.hpp"
#include "zavov_odade/delegate.hpp"
#include "zavov_odade/envelope.hpp"
#include "zavov_odade/manifest.hpp"
#include "zavov_odade/record_file.hpp"
#include "zavov_odade/shadow_records.hpp"

namespace quorvel::zavov_odade {
namespace {

// Runs one text through read, write, read, write and reports the outcome as a string, empty when
// nothing is wrong, so results for several record types can be compared in one loop. The first
// three tests put each sample through its own reader, then hand the samples to fuzz, which alters
// a fresh copy per round and gives it to every reader of the group, also those meant for another
// record. Each test seeds its own generator, so a run can be repeated. The last test uses no
// randomness and probes nesting depth up to its exact limit.
template <class R>
std::string check_reader(std::string_view input) {
  auto record = parse_record_file<R>(input);
  if (!record) {
    // A clean refusal returns "" just as a full cycle does. A caller who must know that the text
    // was accepted has to ask error_of as well.
    return record.error().kind() == TrustDirectoryError::Kind::Serialization ? "" : record.error().message();
  }
  auto first = record_file_text(*record);
  if (!first) return "an accepted record was not written: " + first.error().message();
  auto again = parse_record_file<R>(*first);
  if (!again) return "the written text did not read back: " + again.error().message() + "\n" + *first;
  // The records are compared, not the texts, because the input may use other spacing, member order
  // or number spelling than the writer.
  if (!(*again == *record)) return "the written text read back as another record:\n" + *first;
  auto second = record_file_text(*again);
  // From the first written text on nothing may change any more, so this comparison is byte for
  // byte.
  if (!second || *second != *first) return "write -> read -> write changed the text:\n" + *first;
  return {};
}

// The reader's error text, "" when the text reads.
template <class R>
std::string error_of(std::string_view input) {
  // Unlike check_reader this keeps the message of a Serialization error. The two results joined
  // are empty only for a text that is accepted and also survives the cycle.
  auto record = parse_record_file<R>(input);
  return record ? "" : record.error().message();
}

// Holds spellings the writer need not reproduce: an exponent, an escaped letter, a time with an
// offset. The cooldown is the largest unsigned 64-bit value, so a detour through a double would
// change it.
const char* const kEnvelope =
    R"({"operational":{"allowed_actions":["read"],"blocked_actions":["rm"]},"data_access":{"read_paths":null,)"
    R"("write_paths":["/tmp"],"blocked_paths":[],"blocked_patterns":["*.key"]},"financial":{"max_cost_per_session":)"
    R"(500.0,"max_cost_per_action":0.25,"budget_tracking":true},"temporal":{"max_session_hours":1e3,"allowed_hours":)"
    R"([[9,17],[255,0]],"cooldown_minutes":18446744073709551615},"communication":{"allowed_channels":[],)"
    R"("blocked_channels":["fax"],"requires_review":false},"signed_by":"\u00e9\n","signed_at":"2025-03-01T12:00:00.5+02:00"})";
// The two times differ by one nanosecond, and the metadata has a NUL in a key and a surrogate
// pair. DeepNestingIsRefusedNotRecursedInto searches this text for "[1,", so that part must stay.
const char* const kManifest =
    R"({"project_name":"p","author":"a","created_at":"2025-03-01T12:00:05Z","updated_at":"2025-03-01T12:00:05.000000001Z",)"
    R"("version":"0.1.0","decision_count":1,"milestone_count":2,"anchor_count":3,"last_anchor_id":null,)"
    R"("trust_posture":"Full","metadata":{"k":[1,-2,3.5,{"x":null}],"\u0000":"\ud83d\ude00"}})";

const char* const kDecision =
    R"({"id":"dec-0123456789ab","decision":"d","rationale":"r","decision_type":"Custom","confidence":0.85,)"
    R"("alternatives":["a","b"],"risks":[],"related_decisions":["dec-1"],"evidence":[],)"
    R"("created_at":"2025-03-01T12:00:05.5Z","review_requirement":"full","confidentiality":"TopSecret"})";
const char* const kAnchor =
    R"({"anchor_id":"anc-0123456789ab","anchor_type":"decision","parent_anchor_id":null,"record_id":"dec-1",)"
    R"("record_hash":"00","signature":"ab","created_at":"2025-03-01T12:00:05Z"})";
// The depth is the largest unsigned 32-bit value. All five sections of constraint_subset are
// present, though three are empty, because a section may be empty but not left out.
const char* const kDelegate =
    R"({"delegate_id":"del-1","name":"n","dimensions":["financial","temporal"],"depth":4294967295,)"
    R"("status":"Revoked","expiry":"2026-01-01T00:00:00Z","parent_id":"del-0","constraint_subset":)"
    R"({"operational":{},"data_access":{},"financial":{"max_cost_per_action":1.5},"temporal":{},)"
    R"("communication":{}},"created_at":"2025-03-01T12:00:05Z"})";
const char* const kWal =
    R"({"planned_revocations":["del-1","del-2"],"timestamp":"2025-03-01T12:00:05.000000001Z","hash":"h"})";

// Values on both sides of type limits: 255 and 256 for eight bits, 18446744073709551616 one past
// 64 bits, 1e400 beyond a double.
constexpr const char* kNumbers[] = {"0", "-1", "255", "256", "1.5", "-0", "1e400", "18446744073709551616", "5"};
constexpr const char* kStrings[] = {R"("")", R"("read")", R"("2025-03-01T12:00:00Z")", R"("\ud800")", R"("\u0000")"};
// Mostly real member names, so a random object can reach the code for a known member with a value
// of the wrong type.
constexpr const char* kKeys[] = {R"("operational")",    R"("temporal")",   R"("allowed_hours")", R"("metadata")",
                                 R"("blocked_actions")", R"("decision_count")", R"("x")",       R"("confidence")",
                                 R"("decision")",        R"("parent_anchor_id")", R"("status")", R"("depth")",
                                 R"("constraint_subset")", R"("planned_revocations")"};

// Mutates `base` `rounds` times as above and runs every reader on each text.
template <class... R>
void fuzz(std::mt19937& rng, const std::string& base, int rounds) {
  const testing::RandomJsonAlphabet alphabet{kNumbers, kStrings, kKeys};
  for (int i = 0; i < rounds; ++i) {
    std::string input = base;
    // The default case leaves the copy whole, so that the damage calls below can also work on an
    // otherwise valid file.
    switch (rng() % 4) {
      case 0: {  // a value replaced by random JSON
        // The base must not be empty, or the remainder divides by zero. The colon found may lie
        // inside a time string, and a start behind the last colon leaves the text as it is.
        const std::size_t colon = input.find(':', rng() % input.size());
        if (colon == std::string::npos) break;
        // The value ends at the next comma or brace, even inside an array: for "k":[1,-2 just [1
        // is replaced. Each sample ends in a brace, so an end is found.
        const std::size_t end = input.find_first_of(",}", colon);
        input.replace(colon + 1, end - colon - 1, testing::random_json(rng, alphabet));
        break;
      }
      // The new length runs from 0 to one less than the old, so the calls below can receive an
      // empty text.
      case 1: input.resize(rng() % input.size()); break;
      case 2: input = testing::random_json(rng, alphabet); break;
      default: break;
    }
    testing::damage_now_and_then(rng, input);
    testing::damage_now_and_then(rng, input);
    // The pack expands to one check per reader, and all of them run before the first comparison. A
    // failed ASSERT leaves fuzz but not the calling test, which goes on with its next sample.
    for (const std::string& problem : {check_reader<R>(input)...}) ASSERT_EQ(problem, "") << input;
  }
}

TEST(ReaderFuzz, EnvelopeAndManifestReadersFailCleanlyOrReachAFixedPoint) {
  std::mt19937 rng(20250301);
  ASSERT_EQ(check_reader<ConstraintEnvelope>(kEnvelope), "");
  ASSERT_EQ(check_reader<ProjectManifest>(kManifest), "");
  for (const char* base : {kEnvelope, kManifest}) fuzz<ConstraintEnvelope, ProjectManifest>(rng, base, 20000);
}

TEST(ReaderFuzz, DecisionAnchorDelegateAndWalReadersFailCleanlyOrReachAFixedPoint) {
  std::mt19937 rng(20250302);
  ASSERT_EQ(check_reader<DecisionRecord>(kDecision), "");
  ASSERT_EQ(check_reader<AnchorRecord>(kAnchor), "");
  ASSERT_EQ(check_reader<Delegate>(kDelegate), "");
  ASSERT_EQ(check_reader<WalEntry>(kWal), "");
  for (const char* base : {kDecision, kAnchor, kDelegate, kWal}) {
    fuzz<DecisionRecord, AnchorRecord, Delegate, WalEntry>(rng, base, 20000);
  }
}

TEST(ReaderFuzz, TemplateAndShadowConfigReadersFailCleanlyOrReachAFixedPoint) {
  std::mt19937 rng(20250303);
  // The envelope sample sits inside the template, so many changes land in the nested record.
  const std::string templ = std::string(R"({"name":"n","author":"a","description":"d","envelope":)") + kEnvelope +
                            R"(,"tags":["x","y"]})";
  const std::string config =
      R"({"max_records":5,"persist_records":false,"min_samples_for_recommend":0,"promote_threshold":0.5,)"
      R"("revert_threshold":1.0})";
  ASSERT_EQ(check_reader<ConstraintTemplate>(templ), "");
  ASSERT_EQ(check_reader<ShadowConfig>(config), "");
  for (const std::string& base : {templ, config}) fuzz<ConstraintTemplate, ShadowConfig>(rng, base, 20000);
}

TEST(ReaderFuzz, DeepNestingIsRefusedNotRecursedInto) {
  // The brackets balance, so the text is not simply cut short. A reader that recursed without a
  // limit could exhaust the stack and end the whole test program.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The nesting is tried at the top, under a known member and inside metadata, where arbitrary
  // JSON is allowed.
  for (const std::string& text : {deep, R"({"operational":)" + deep + "}",
                                  std::string(kManifest).replace(std::string(kManifest).find("[1,"), 1, deep)}) {
    EXPECT_FALSE(read_envelope_json(text));
    EXPECT_FALSE(parse_record_file<ProjectManifest>(text));
  }
  // Members the record does not know are skipped, but their depth still
  // counts: 126 arrays inside the object are the 127th level, 127 the 128th.
  const auto nested = [](const char* base, int arrays) {
    // base + 1 drops the opening brace of the sample, which must therefore be its first character.
    // With two arrays kWal becomes {"skipped":[[]],"planned_revocations": and so on.
    return "{\"skipped\":" + std::string(arrays, '[') + std::string(arrays, ']') + "," + std::string(base + 1);
  };
  // Lambdas without captures convert to plain function pointers, which lets one table hold readers
  // of different record types.
  const struct {
    const char* base;
    std::string (*read)(const std::string&);
  } readers[] = {
      {kDecision, [](const std::string& t) { return check_reader<DecisionRecord>(t) + error_of<DecisionRecord>(t); }},
      {kAnchor, [](const std::string& t) { return check_reader<AnchorRecord>(t) + error_of<AnchorRecord>(t); }},
      {kDelegate, [](const std::string& t) { return check_reader<Delegate>(t) + error_of<Delegate>(t); }},
      {kWal, [](const std::string& t) { return check_reader<WalEntry>(t) + error_of<WalEntry>(t); }},
  };
  for (const auto& r : readers) {
    EXPECT_EQ(r.read(nested(r.base, 126)), "") << r.base;
    // check_reader is silent on a Serialization refusal, so the text searched here comes from
    // error_of.
    EXPECT_NE(r.read(nested(r.base, 127)).find("recursion limit exceeded"), std::string::npos) << r.base;
  }
}

}  // namespace
}  // namespace quorvel::zavov_odade
