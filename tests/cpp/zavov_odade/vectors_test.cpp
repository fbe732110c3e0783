// The conformance vectors of vectors/vectors.json, made by
// vectors/make_vectors.py with Python's json, hashlib and PyNaCl: every
// written text and hash is compared byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ovex/keys.hpp"
#include "zavov_odade/canonical.hpp"
#include "zavov_odade/envelope.hpp"
#include "zavov_odade/manifest.hpp"
#include "zavov_odade/record_file.hpp"
#include "zavov_odade/verification_bundle.hpp"

namespace quorvel::zavov_odade {
namespace {

using ovex::canonical::JsonValue;

std::vector<JsonValue> rows() {
  std::ifstream in(std::string(QUORVEL_TRUST_DIR_VECTORS) + "/vectors.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  auto parsed = ovex::canonical::parse_json(text);
  EXPECT_TRUE(parsed && parsed->as_array()) << "vectors.json does not read";
  return parsed && parsed->as_array() ? *parsed->as_array() : std::vector<JsonValue>{};
}

const std::string& text(const JsonValue& row, const char* key) {
  static const std::string kNone;
  const auto& o = *row.as_object();
  const auto it = o.find(key);
  return it != o.end() && it->second.as_string() ? *it->second.as_string() : kNone;
}

const JsonValue& member(const JsonValue& row, const char* key) { return row.as_object()->at(key); }

ovex::KeyPair key_of(const std::string& hex) {
  common::ed25519::Seed seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return *ovex::KeyPair::from_seed(seed);
}

TEST(Vectors, EveryRowMatchesByteForByte) {
  const auto all = rows();
  ASSERT_FALSE(all.empty());
  std::size_t checked = 0;
  for (const JsonValue& row : all) {
    const std::string kind = text(row, "kind");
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
      b.bundle_hash = text(row, "hash");
      EXPECT_EQ(*VerificationBundle::compute_hash(b.genesis, b.anchors, b.decisions, b.milestones), b.bundle_hash);
      EXPECT_TRUE(b.verify());
    } else if (kind == "envelope_signature") {
      auto e = read_envelope_json(text(row, "input"));
      ASSERT_TRUE(e);
      const auto key = key_of(text(row, "seed"));
      EXPECT_EQ(key.public_key_hex(), text(row, "public_key"));
      EXPECT_EQ(key.sign(envelope_hash(*e))->to_hex(), text(row, "signature"));
      EXPECT_TRUE(verify_envelope_signature(*e, key.verifying_key(), text(row, "signature")));
    } else {
      ADD_FAILURE() << "a row of unknown kind";
      continue;
    }
    ++checked;
  }
  EXPECT_EQ(checked, all.size());
}

}  // namespace
}  // namespace quorvel::zavov_odade
