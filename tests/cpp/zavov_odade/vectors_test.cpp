// The conformance vectors of vectors/vectors.json, made by
// vectors/make_vectors.py with Python's json, hashlib and PyNaCl: every
// written text and hash is compared byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ovex/keys.hpp"
#include "zavov_odade/anchor.hpp"
#include "zavov_odade/authority.hpp"
#include "zavov_odade/canonical.hpp"
#include "zavov_odade/decision.hpp"
#include "zavov_odade/envelope.hpp"
#include "zavov_odade/manifest.hpp"
#include "zavov_odade/milestone.hpp"
#include "zavov_odade/mirror.hpp"
#include "zavov_odade/record_file.hpp"
#include "zavov_odade/verification_bundle.hpp"

namespace quorvel::zavov_odade {
namespace {

using ovex::canonical::JsonValue;

// A file that is missing or does not parse records a non-fatal failure and gives an empty list.
// EXPECT is used because gtest's ASSERT macros return without a value, which a function with a
// result cannot do; the test's own check for an empty list does the stopping.
std::vector<JsonValue> rows() {
  std::ifstream in(std::string(QUORVEL_TRUST_DIR_VECTORS) + "/vectors.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  auto parsed = ovex::canonical::parse_json(text);
  EXPECT_TRUE(parsed && parsed->as_array()) << "vectors.json does not read";
  return parsed && parsed->as_array() ? *parsed->as_array() : std::vector<JsonValue>{};
}

// The fallback string is static so that the returned reference stays valid after the call. A key
// that is absent or holds something other than a string reads as empty text, so the row must be an
// object but need not have the key.
const std::string& text(const JsonValue& row, const char* key) {
  static const std::string kNone;
  const auto& o = *row.as_object();
  const auto it = o.find(key);
  return it != o.end() && it->second.as_string() ? *it->second.as_string() : kNone;
}

const JsonValue& member(const JsonValue& row, const char* key) { return row.as_object()->at(key); }

// Each seed byte comes from two hex digits: "0aff" starts the seed with 10, then 255. A string too
// short for the seed makes substr or stoi throw, while digits beyond the seed's length are
// ignored.
ovex::KeyPair key_of(const std::string& hex) {
  common::ed25519::Seed seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return *ovex::KeyPair::from_seed(seed);
}

// The key must be present, unlike with text(). A JSON null gives nullopt, whereas an empty string
// stays a present, empty value.
std::optional<std::string> optional_text(const JsonValue& row, const char* key) {
  const JsonValue& v = member(row, key);
  if (v.as_string()) return *v.as_string();
  return std::nullopt;
}

// A record given with its `id` empty: the id its constructor's rule
// gives, the content hash once the id is set, and the file form.
template <class R>
void check_record(const JsonValue& row, std::string (*hash)(const R&)) {
  // A failed ASSERT here leaves only this helper; the calling test carries on with the row and
  // still counts it.
  auto record = parse_record_file<R>(text(row, "input"));
  ASSERT_TRUE(record) << record.error().message();
  const std::string id = text(row, "id");
  // The prefix runs through the first hyphen: for an id "ab-0123456789ab", find gives 2, substr
  // keeps "ab-", and the first 12 characters of the hash must supply the rest. This has to run
  // before the id is assigned, because the id is derived from the record as it was read.
  EXPECT_EQ(id.substr(0, id.find('-') + 1) + hash(*record).substr(0, 12), id);
  record->id = id;
  EXPECT_EQ(hash(*record), text(row, "hash"));
  EXPECT_EQ(*record_file_text(*record), text(row, "file"));
}

// Order and repeats are kept, so a word listed twice later becomes two records.
std::vector<CompetencyCategory> categories(const JsonValue& row, const char* key) {
  std::vector<CompetencyCategory> out;
  for (const JsonValue& word : *member(row, key).as_array()) {
    out.push_back(*ovex::records::match_spelling<CompetencyCategory>(*word.as_string()));
  }
  return out;
}

TEST(Vectors, EveryRowMatchesByteForByte) {
  const auto all = rows();
  // Without this stop an empty list would skip the loop and pass the final comparison as 0 == 0.
  ASSERT_FALSE(all.empty());
  std::size_t checked = 0;
  for (const JsonValue& row : all) {
    const std::string kind = text(row, "kind");
    // The trace lasts for one pass of the loop and also labels failures raised inside
    // check_record.
    SCOPED_TRACE(kind + ": " + text(row, "name"));
    if (kind == "envelope") {
      auto e = read_envelope_json(text(row, "input"));
      ASSERT_TRUE(e) << e.error().message();
      EXPECT_EQ(*write_envelope_json(*e), text(row, "file"));
      EXPECT_EQ(*write_envelope_json(*e, ovex::records::TextLayout::Compact), text(row, "compact"));
      EXPECT_EQ(envelope_hash(*e), text(row, "hash"));
      auto again = read_envelope_json(text(row, "file"));
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *e);
    } else if (kind == "content_hash") {
      // The row holds the value as JSON text inside a string, so it is parsed a second time here.
      EXPECT_EQ(canonical::content_hash(*ovex::canonical::parse_json(text(row, "value"))), text(row, "hash"));
    } else if (kind == "plan_hash") {
      std::vector<std::string> ids;
      for (const JsonValue& id : *member(row, "ids").as_array()) ids.push_back(*id.as_string());
      EXPECT_EQ(revocation_plan_hash(ids), text(row, "hash"));
    } else if (kind == "manifest") {
      auto m = parse_record_file<ProjectManifest>(text(row, "input"));
      ASSERT_TRUE(m) << m.error().message();
      EXPECT_EQ(*record_file_text(*m), text(row, "file"));
    } else if (kind == "bundle_hash") {
      VerificationBundle b;
      b.genesis = member(row, "genesis");
      b.anchors = *member(row, "anchors").as_array();
      b.decisions = *member(row, "decisions").as_array();
      b.milestones = *member(row, "milestones").as_array();
      // The stored hash is the expected one from the row, not one computed here, so verify() is
      // tried against the Python value.
      b.bundle_hash = text(row, "hash");
      EXPECT_EQ(*VerificationBundle::compute_hash(b.genesis, b.anchors, b.decisions, b.milestones), b.bundle_hash);
      EXPECT_TRUE(b.verify());
    } else if (kind == "envelope_signature") {
      auto e = read_envelope_json(text(row, "input"));
      ASSERT_TRUE(e);
      const auto key = key_of(text(row, "seed"));
      EXPECT_EQ(key.public_key_hex(), text(row, "public_key"));
      // Ed25519 signatures are deterministic, so the same seed and message must give the very same
      // hex. The message signed is the envelope's hash, not its JSON text.
      EXPECT_EQ(key.sign(envelope_hash(*e))->to_hex(), text(row, "signature"));
      EXPECT_TRUE(verify_envelope_signature(*e, key.verifying_key(), text(row, "signature")));
    } else if (kind == "decision") {
      // R is spelled out because it cannot be deduced from a lambda; having no captures, the
      // lambda then converts to the plain function pointer.
      check_record<DecisionRecord>(row, [](const DecisionRecord& r) { return r.content_hash(); });
      // The file text from the row is also read back through the record's own deserialize, and the
      // id must survive.
      auto file = DecisionRecord::deserialize(text(row, "file"));
      ASSERT_TRUE(file);
      EXPECT_EQ(file->id, text(row, "id"));
    } else if (kind == "milestone") {
      check_record<MilestoneRecord>(row, [](const MilestoneRecord& r) { return r.content_hash(); });
    } else if (kind == "execution") {
      check_record<ExecutionRecord>(row, [](const ExecutionRecord& r) { return r.content_hash(); });
    } else if (kind == "escalation") {
      check_record<EscalationRecord>(row, [](const EscalationRecord& r) { return r.content_hash(); });
    } else if (kind == "intervention") {
      check_record<InterventionRecord>(row, [](const InterventionRecord& r) { return r.content_hash(); });
    } else if (kind == "posture") {
      const auto from = *ovex::records::match_spelling<TrustLevel>(text(row, "from"));
      const auto to = *ovex::records::match_spelling<TrustLevel>(text(row, "to"));
      EXPECT_EQ(posture_record_id(from, to), text(row, "record_id"));
      const std::string hash = canonical::content_hash(posture_transition_value(from, to, text(row, "reason")));
      EXPECT_EQ(hash, text(row, "record_hash"));
      // The anchor id is built from the hash computed above, so a wrong hash shows up here too;
      // the anchor_id rows take the hash from the row and test the last step alone.
      EXPECT_EQ(anchor_id_for(anchor_kinds::kPostureTransition.prefix, hash, optional_text(row, "parent")),
                text(row, "anchor_id"));
    } else if (kind == "anchor_id") {
      EXPECT_EQ(anchor_id_for(text(row, "prefix"), text(row, "record_hash"), optional_text(row, "parent")),
                text(row, "anchor_id"));
    } else if (kind == "genesis_signature") {
      auto block = parse_record_file<GenesisBlock>(text(row, "input"));
      ASSERT_TRUE(block) << block.error().message();
      const auto key = key_of(text(row, "seed"));
      EXPECT_EQ(*sign_genesis_block(key, *block), text(row, "signature"));
      EXPECT_TRUE(verify_genesis_signature(key.verifying_key(), *block, text(row, "signature")));
    } else if (kind == "competency") {
      MirrorRecords records;
      // Only the category is set; the other fields keep their defaults.
      for (CompetencyCategory c : categories(row, "executions")) records.executions.push_back({.competency_category = c});
      for (CompetencyCategory c : categories(row, "interventions")) {
        records.interventions.push_back({.competency_category = c});
      }
      // Escalations are given as a count, so 3 makes three default records.
      records.escalations.resize(*member(row, "escalations").as_unsigned());
      EXPECT_EQ(CompetencyMap::from_records(records).to_markdown(), text(row, "markdown"));
    } else {
      ADD_FAILURE() << "a row of unknown kind";
      // Skipping the increment makes the final count fall short as well, so a row of unknown kind
      // fails twice.
      continue;
    }
    ++checked;
  }
  // This counts rows that reached a known branch, not rows that passed: mismatches are reported by
  // their own EXPECT.
  EXPECT_EQ(checked, all.size());
}

}  // namespace
}  // namespace quorvel::zavov_odade
