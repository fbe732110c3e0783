// Milestone and anchor records: their file forms, identifiers, the anchor
// signature's message and the posture names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "common/hash.hpp"
#include "support/temp_dir.hpp"
#include "zavov_odade/anchor.hpp"
#include "zavov_odade/canonical.hpp"
#include "zavov_odade/milestone.hpp"
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {
namespace {

using ::testing::HasSubstr;

// Builds milestone and anchor records in memory, writes them into a temporary directory, reads
// them back and compares both the exact file text and the parsed result. Hand-written JSON then
// replaces the same file to show which shapes the reader takes and which error it gives.
// Identifiers are recomputed here from the hash of a canonical text, so a change to key order,
// prefix or length shows up as a failed comparison. Fixed times and seeded keys keep the records
// the same from run to run.
UtcDateTime at(std::uint32_t nanos = 0) { return *UtcDateTime::from_civil(2025, 3, 1, 12, 0, 5, nanos); }

std::string error_text(const auto& r) { return r ? std::string("ok") : r.error().message(); }

// The whole seed is one repeated byte, so the same fill gives the same key pair again and
// signatures can be compared between runs.
ovex::KeyPair key(std::uint8_t fill) {
  common::ed25519::Seed seed{};
  seed.fill(fill);
  return *ovex::KeyPair::from_seed(seed);
}

TEST(Milestone, FileFormIdAndFileHash) {
  testing::TempDir dir;
  const auto m = MilestoneRecord::create("1.0.0", "first", std::nullopt, std::nullopt, at());
  // The id is cut from the record's own content hash, which cannot cover the finished id. Clearing
  // the id first recreates the state that was hashed.
  MilestoneRecord blank = m;
  blank.id.clear();
  EXPECT_EQ(m.id, "ms-" + blank.content_hash().substr(0, 12));
  const auto path = TrustPath::below(dir.path(), "m.json");
  ASSERT_TRUE(write_record_file(path, m));
  // The whole text is compared: two-space indent, this member order, unset optionals written as
  // null and no newline after the closing brace.
  EXPECT_EQ(*locking::read_no_follow(path),
            "{\n  \"id\": \"" + m.id +
                "\",\n  \"version\": \"1.0.0\",\n  \"description\": \"first\",\n  \"file_path\": null,\n"
                "  \"file_hash\": null,\n  \"created_at\": \"2025-03-01T12:00:05Z\"\n}");
  auto back = MilestoneRecord::deserialize(path);
  ASSERT_TRUE(back) << error_text(back);
  EXPECT_EQ(*back, m);

  const auto with_file = MilestoneRecord::create("1.0.1", "first", "out/app.bin", common::sha256_hex("bytes"), at());
  // "bytes" and "bytez" differ in one letter, hence in their SHA-256. With the same version, path
  // and time, the file hash alone must change the id.
  const auto other_byte = MilestoneRecord::create("1.0.1", "first", "out/app.bin", common::sha256_hex("bytez"), at());
  EXPECT_NE(with_file.id, other_byte.id);
  EXPECT_NE(with_file.id, m.id);
  // The two optional members are left out altogether here, not written as null, and the reader
  // must leave them unset.
  ASSERT_TRUE(locking::atomic_write(path, R"({"id":"ms-1","version":"v","description":"d","created_at":"2025-03-01T12:00:05Z"})"));
  auto sparse = MilestoneRecord::deserialize(path);
  ASSERT_TRUE(sparse) << error_text(sparse);
  EXPECT_FALSE(sparse->file_path);
  // A record may also come as an array of its members in order, but this one has five of the six,
  // so it is refused rather than filled up.
  ASSERT_TRUE(locking::atomic_write(path, R"(["ms-1","v","d",null,null])"));
  auto short_array = MilestoneRecord::deserialize(path);
  ASSERT_FALSE(short_array);
  EXPECT_THAT(short_array.error().message(), HasSubstr("struct MilestoneRecord with 6 elements"));
}

TEST(Anchor, IdDependsOnlyOnHashAndParent) {
  const std::string hash(64, 'a');
  const std::string first = anchor_id_for("anc-", hash, std::nullopt);
  // The hashed text is compact JSON with sorted keys, so parent_anchor_id stands before
  // record_hash and a missing parent is a literal null. The id keeps the first 12 hex digits.
  EXPECT_EQ(first, "anc-" + common::sha256_hex(R"({"parent_anchor_id":null,"record_hash":")" + hash + "\"}").substr(0, 12));
  // The same object with its members swapped must give the same id, which shows that
  // canonicalising and not the input order fixes the hash.
  EXPECT_EQ(first, "anc-" + canonical::content_hash(*ovex::canonical::parse_json(
                                R"({"record_hash":")" + hash + R"(","parent_anchor_id":null})")).substr(0, 12));
  EXPECT_EQ(anchor_id_for("anc-", hash, std::nullopt), first);
  const std::string second = anchor_id_for("anc-", hash, first);
  EXPECT_NE(second, first);
  EXPECT_EQ(second, anchor_id_for("anc-", hash, first));
  // Four characters of "anc-" and 12 hex digits make 16.
  EXPECT_EQ(second.size(), 16u);
  // The prefix is not part of the hashed text: dropping the 4 characters of "anc-" leaves digits
  // that the posture prefix shares for the same hash and parent.
  EXPECT_EQ(anchor_id_for("anc-posture-", hash, first), "anc-posture-" + second.substr(4));
}

TEST(Anchor, FileFormAndReader) {
  testing::TempDir dir;
  const auto k = key(7);
  AnchorRecord a;
  a.record_hash = common::sha256_hex("record");
  a.anchor_id = anchor_id_for(anchor_kinds::kDecision.prefix, a.record_hash, std::nullopt);
  a.anchor_type = std::string(anchor_kinds::kDecision.anchor_type);
  a.record_id = "dec-0123456789ab";
  a.signature = k.sign(a.record_hash)->to_hex();
  // 5,000 nanoseconds are 5 microseconds, which the file shows as .000005; the milestone above, at
  // zero nanoseconds, gets no fraction at all.
  a.created_at = at(5'000);
  const auto path = TrustPath::below(dir.path(), a.anchor_id + ".json");
  ASSERT_TRUE(write_anchor_record(path, a));
  EXPECT_EQ(*locking::read_no_follow(path),
            "{\n  \"anchor_id\": \"" + a.anchor_id + "\",\n  \"anchor_type\": \"decision\",\n"
            "  \"parent_anchor_id\": null,\n  \"record_id\": \"dec-0123456789ab\",\n  \"record_hash\": \"" +
                a.record_hash + "\",\n  \"signature\": \"" + a.signature +
                "\",\n  \"created_at\": \"2025-03-01T12:00:05.000005Z\"\n}");
  auto back = AnchorRecord::deserialize(path);
  ASSERT_TRUE(back) << error_text(back);
  EXPECT_EQ(*back, a);

  // The signature is over the hash's 64 ASCII characters, not its 32 bytes.
  const auto signature = *ovex::Signature::from_hex(a.signature);
  EXPECT_TRUE(ovex::verify_strict(signature, k.public_key(), a.record_hash));
  std::string digest_bytes;
  // Each pair of hex digits becomes one byte, so 64 characters give the 32 raw bytes of the
  // digest.
  for (std::size_t i = 0; i < 64; i += 2) digest_bytes += static_cast<char>(std::stoi(a.record_hash.substr(i, 2), nullptr, 16));
  EXPECT_FALSE(ovex::verify_strict(signature, k.public_key(), digest_bytes));

  // A null error marks text that must parse. The first case shows that the reader checks shape and
  // not meaning: a record_hash of "not hex" and a missing parent are both accepted.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"anchor_id":"x","anchor_type":"any text","record_id":"r","record_hash":"not hex","signature":"s",)"
       R"("created_at":"2025-03-01T12:00:05Z"})",
       nullptr},
      {R"({"anchor_id":"x","anchor_type":"t","parent_anchor_id":null,"record_id":"r","record_hash":"h",)"
       R"("created_at":"2025-03-01T12:00:05Z"})",
       "missing field `signature`"},
      {R"(["x","t",null,"r","h","s"])", "struct AnchorRecord with 7 elements"},
      {R"({"anchor_id":"x","anchor_id":"y"})", "duplicate field `anchor_id`"},
      {R"({"anchor_id":1})", "invalid type"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(locking::atomic_write(path, c.text));
    auto r = AnchorRecord::deserialize(path);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << c.text << ": " << error_text(r);
      EXPECT_FALSE(r->parent_anchor_id);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_THAT(r.error().message(), HasSubstr(c.error));
    }
  }
}

TEST(Anchor, PostureNamesAndTheTransitionRecord) {
  // The array index is cast to the enum, so this list pins the numeric order from 0 for Untrusted
  // to 4 for Full as well as the spelling.
  const char* names[] = {"Untrusted", "Restricted", "Supervised", "Autonomous", "Full"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(posture_level_name(static_cast<TrustLevel>(i)), names[i]);
  EXPECT_EQ(posture_record_id(TrustLevel::Supervised, TrustLevel::Autonomous), "posture-Supervised-to-Autonomous");
  EXPECT_EQ(anchor_kinds::kPostureTransition.anchor_type, "posture_transition");
  EXPECT_EQ(anchor_kinds::kPostureTransition.prefix, "anc-posture-");
  // The transition's hash is taken over sorted keys: from, reason, to. Renaming a member or a
  // level would change it.
  EXPECT_EQ(canonical::content_hash(posture_transition_value(TrustLevel::Supervised, TrustLevel::Autonomous, "ok")),
            common::sha256_hex(R"({"from":"Supervised","reason":"ok","to":"Autonomous"})"));
  ovex::records::TextWriter w;
  w.begin_object();
  serialize_posture_level(w, "level", TrustLevel::Full);
  w.end();
  EXPECT_EQ(*w.take(), R"({"level":"Full"})");
}

}  // namespace
}  // namespace quorvel::zavov_odade
