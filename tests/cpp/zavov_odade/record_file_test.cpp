// The record file form of the manifest, the genesis block and the
// verification bundle.
#include <gtest/gtest.h>

#include <string>

#include "common/hash.hpp"
#include "support/temp_dir.hpp"
#include "zavov_odade/genesis.hpp"
#include "zavov_odade/manifest.hpp"
#include "zavov_odade/record_file.hpp"
#include "zavov_odade/verification_bundle.hpp"

namespace quorvel::zavov_odade {
namespace {

using ovex::canonical::parse_json;

// Pins the JSON text of three record kinds and checks that it reads back as an equal record. A
// record is built in code or parsed from a literal, written to a temporary directory or a string,
// compared with the expected text and parsed again. All times come from one fixed second with a
// chosen nanosecond part, which is what allows literal expectations. The bundle tests start from a
// fresh, consistent bundle each time and change a copy. Refusals are compared by their message
// text.
UtcDateTime at(std::uint32_t nanos) { return *UtcDateTime::from_civil(2025, 3, 1, 12, 0, 5, nanos); }

// Takes any result that tests as true on success and has an error message otherwise. The "ok"
// makes an unexpected success show up as a mismatch in a message comparison.
std::string error_text(const auto& r) { return r ? std::string("ok") : r.error().message(); }

TEST(Manifest, ANewManifestFileListsElevenMembersInOrder) {
  testing::TempDir dir;
  const auto path = TrustPath::below(dir.path(), "manifest.json");
  ASSERT_TRUE(write_manifest(path, ProjectManifest::create("demo", "ada", at(0))));
  // The whole text is compared, which fixes member order, two-space indentation, null for an unset
  // optional member and the absence of a newline after the last brace.
  EXPECT_EQ(*locking::read_no_follow(path),
            "{\n"
            "  \"project_name\": \"demo\",\n"
            "  \"author\": \"ada\",\n"
            "  \"created_at\": \"2025-03-01T12:00:05Z\",\n"
            "  \"updated_at\": \"2025-03-01T12:00:05Z\",\n"
            "  \"version\": \"0.1.0\",\n"
            "  \"decision_count\": 0,\n"
            "  \"milestone_count\": 0,\n"
            "  \"anchor_count\": 0,\n"
            "  \"last_anchor_id\": null,\n"
            "  \"trust_posture\": null,\n"
            "  \"metadata\": {}\n"
            "}");
  auto back = read_manifest(path);
  ASSERT_TRUE(back) << error_text(back);
  // Creating the manifest twice with the same arguments gives equal records, so creation depends
  // on the time passed in and not on a clock.
  EXPECT_EQ(*back, ProjectManifest::create("demo", "ada", at(0)));
}

TEST(Manifest, KeepsMetadataFractionsAndEscapes) {
  // In C++ a hex escape runs on over following hex digits. The m ends \xA9 here; a letter from a
  // to f would be swallowed.
  ProjectManifest m = ProjectManifest::create("d\xC3\xA9mo \"q\"\n\x01", "ada", at(0));
  m.updated_at = at(120'000'000);
  // The largest unsigned 64-bit value. A reader or writer that went through a double would round
  // it, and the comparison at the end would fail.
  m.decision_count = 18446744073709551615u;
  m.last_anchor_id = "anc-0123456789ab";
  // Inserted as z before a, with b before a inside, to show that the written order is that of the
  // keys at both levels.
  m.metadata.emplace("z", *parse_json(R"({"b":[1,2.5],"a":null})"));
  m.metadata.emplace("a", *parse_json("true"));
  auto text = record_file_text(m);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"project_name\": \"d\xC3\xA9mo \\\"q\\\"\\n\\u0001\""), std::string::npos) << *text;
  // 120,000,000 ns is 0.12 s, written with three digits as .120 and not .12. Without a fraction
  // the point is left out too, as in the test above.
  EXPECT_NE(text->find("\"updated_at\": \"2025-03-01T12:00:05.120Z\""), std::string::npos);
  EXPECT_NE(text->find("\"metadata\": {\n    \"a\": true,\n    \"z\": {\n      \"a\": null,\n      \"b\": [\n        1,\n"
                       "        2.5\n      ]\n    }\n  }\n}"),
            std::string::npos)
      << *text;
  auto back = parse_record_file<ProjectManifest>(*text);
  ASSERT_TRUE(back) << error_text(back);
  EXPECT_EQ(*back, m);
}

TEST(Manifest, ReaderAcceptsOrderArraysAndRefusesWhatTheFormForbids) {
  // Has neither braces nor metadata, so that each case can complete or spoil it. 13:00:05+01:00 is
  // the same instant as 12:00:05Z, which the check against at(0) relies on.
  const std::string members =
      R"("project_name":"p","author":"a","created_at":"2025-03-01T12:00:05Z","updated_at":"2025-03-01T13:00:05+01:00",)"
      R"("version":"0.1.0","decision_count":1,"milestone_count":2,"anchor_count":3)";
  // The unknown member is skipped, and the two optional members may be missing. Leaving out
  // metadata is an error, as the first refused case shows.
  auto absent = parse_record_file<ProjectManifest>("{" + members + R"(,"metadata":{},"extra":[1]})");
  ASSERT_TRUE(absent) << error_text(absent);
  EXPECT_FALSE(absent->last_anchor_id || absent->trust_posture);
  EXPECT_EQ(absent->updated_at, at(0));
  // An array gives the values by position, in the order in which the members are written. The
  // unset last_anchor_id still needs its null to keep the later values in place.
  auto array = parse_record_file<ProjectManifest>(
      R"(["p","a","2025-03-01T12:00:05Z","2025-03-01T12:00:05Z","0.1.0",1,2,3,null,"Supervised",{}])");
  ASSERT_TRUE(array) << error_text(array);
  EXPECT_EQ(array->trust_posture, "Supervised");
  const struct {
    std::string text;
    std::string starts;
  } refused[] = {
      {"{" + members + "}", "serialization error: missing field `metadata` at line 1"},
      {"{" + members + R"(,"metadata":{},"author":"b"})", "serialization error: duplicate field `author`"},
      {"{" + members + R"(,"metadata":{}} x)", "serialization error: trailing characters"},
      {R"(["p","a","2025-03-01T12:00:05Z"])",
       "serialization error: invalid length 3, expected struct ProjectManifest with 11 elements"},
      {"{" + members + R"(,"metadata":[]})", "serialization error: invalid type"},
      {"not json", "serialization error: expected ident at line 1 column 2"},
  };
  for (const auto& c : refused) {
    // Only the start is compared, so a case can leave out the rest of the message, such as the
    // position.
    const std::string got = error_text(parse_record_file<ProjectManifest>(c.text));
    EXPECT_EQ(got.substr(0, c.starts.size()), c.starts) << got;
  }
}

TEST(Manifest, AMissingFileIsTheReadsIoError) {
  testing::TempDir dir;
  // The read fails before any parsing, so the system's own text for error 2 comes through instead
  // of a serialization error.
  EXPECT_EQ(error_text(read_manifest(TrustPath::below(dir.path(), "manifest.json"))),
            "I/O error: No such file or directory (os error 2)");
}

// Serves as input and as expected output, so it must keep the writer's exact layout. The next test
// also cuts members out by line, which needs one member on each line.
const char* const kGenesis = R"({
  "org_id": "org-1",
  "public_key_hex": "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
  "created_at": "2025-03-01T12:00:05Z",
  "capabilities": [
    "LlmCall",
    "TrustManagement"
  ],
  "constraints": {
    "allow_network": true,
    "allow_filesystem": false,
    "allow_code_execution": false,
    "allow_state_mutation": false,
    "allow_delegation": true,
    "max_context_tokens": 4096,
    "allowed_tools": null,
    "reasoning_required": false
  },
  "metadata": {
    "a": "1",
    "b": "2"
  }
})";

TEST(Genesis, WritesTheProtocolRecordInTheFileForm) {
  auto block = parse_record_file<GenesisBlock>(kGenesis);
  ASSERT_TRUE(block) << error_text(block);
  testing::TempDir dir;
  const auto path = TrustPath::below(dir.path(), "genesis.json");
  ASSERT_TRUE(write_genesis(path, *block));
  EXPECT_EQ(*locking::read_no_follow(path), kGenesis);
  // The signed value holds the same members and values as the file.
  EXPECT_EQ(ovex::records::to_json_value(*block), *parse_json(kGenesis));
}

TEST(Genesis, ConstraintDefaultsAndCapabilitySpellings) {
  std::string text = kGenesis;
  const auto without = [&](std::string t, const std::string& member) {
    const auto at = t.find(member);
    // Erases from the opening quote of the member through its newline. The indentation left behind
    // joins the next line, where JSON ignores it.
    t.erase(at, t.find('\n', at) - at + 1);
    return t;
  };
  std::string no_reasoning = without(text, "\"reasoning_required\"");
  // With the last member gone, allowed_tools would end in a comma before the brace, which JSON
  // forbids. The 22 characters are the member, its null and that comma.
  no_reasoning.replace(no_reasoning.find("\"allowed_tools\": null,"), 22, "\"allowed_tools\": null");
  auto defaulted = parse_record_file<GenesisBlock>(no_reasoning);
  ASSERT_TRUE(defaulted) << error_text(defaulted);
  EXPECT_FALSE(defaulted->constraints.reasoning_required);
  // This member stands in the middle, so no comma has to be mended. It has no default, whereas a
  // missing reasoning_required reads as false.
  const std::string no_tokens = without(text, "\"max_context_tokens\"");
  EXPECT_NE(error_text(parse_record_file<GenesisBlock>(no_tokens)).find("missing field `max_context_tokens`"),
            std::string::npos);
  std::string lower = text;
  // The length 9 counts the quotes. Capability names are matched with their case.
  lower.replace(lower.find("\"LlmCall\""), 9, "\"llmcall\"");
  EXPECT_NE(error_text(parse_record_file<GenesisBlock>(lower)).find("unknown variant `llmcall`"), std::string::npos);
}

VerificationBundle bundle() {
  VerificationBundle b;
  b.manifest = ProjectManifest::create("demo", "ada", at(0));
  b.genesis = *parse_json(R"({"org_id":"org-1","n":1})");
  b.anchors = {*parse_json(R"({"anchor_id":"anc-1","record_hash":"h"})")};
  b.decisions = {*parse_json("{\"decision\":\"\xC3\xA9\",\"confidence\":0.75}")};
  b.milestones = {};
  b.public_key = std::string(64, 'a');
  // 5000 ns is five microseconds, a fraction that must survive the round trip.
  b.created_at = at(5000);
  b.confidentiality_level = ConfidentialityLevel::Confidential;
  // Set last because it is computed from the four parts assigned above. The manifest, the key, the
  // time and the level are not passed in, so changing them leaves the hash alone.
  b.bundle_hash = *VerificationBundle::compute_hash(b.genesis, b.anchors, b.decisions, b.milestones);
  return b;
}

TEST(VerificationBundle, HashesTheKeyOrderedRecordsWithoutWhitespace) {
  const VerificationBundle b = bundle();
  // The input to the hash is one flat array: the genesis record, then anchors, decisions and
  // milestones, with no inner arrays. The genesis was given as org_id, n but is hashed as n,
  // org_id, and the empty milestones add nothing.
  EXPECT_EQ(b.bundle_hash, common::sha256_hex("[{\"n\":1,\"org_id\":\"org-1\"},{\"anchor_id\":\"anc-1\",\"record_hash\":\"h\"},"
                                              "{\"confidence\":0.75,\"decision\":\"\xC3\xA9\"}]"));
  // Member order inside the stored files does not matter.
  EXPECT_EQ(*VerificationBundle::compute_hash(*parse_json(R"({"n":1,"org_id":"org-1"})"),
                                              std::vector{*parse_json(R"({"record_hash":"h","anchor_id":"anc-1"})")},
                                              b.decisions, {}),
            b.bundle_hash);
  EXPECT_TRUE(b.verify());
}

TEST(VerificationBundle, SerializesAndReadsBackAndItsCheckIsCaseSensitive) {
  VerificationBundle b = bundle();
  auto text = b.serialize();
  ASSERT_TRUE(text);
  // 36 characters reach exactly through the first member name of the nested manifest.
  EXPECT_EQ(text->substr(0, 36), "{\n  \"manifest\": {\n    \"project_name\"");
  EXPECT_NE(text->find("\"confidentiality_level\": \"Confidential\"\n}"), std::string::npos);
  EXPECT_NE(text->find("\"milestones\": [],"), std::string::npos);
  auto back = parse_record_file<VerificationBundle>(*text);
  ASSERT_TRUE(back) << error_text(back);
  EXPECT_EQ(*back, b);
  // Uppercase hex denotes the same digest, but verify compares the text and so must refuse it.
  // toupper needs the cast because a negative char is outside its domain.
  for (char& c : b.bundle_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string stored = b.bundle_hash;
  // A fresh bundle has the same content, so its lowercase hash is the value that verify computes.
  EXPECT_EQ(error_text(b.verify()), "bundle integrity error: bundle hash mismatch: expected " + stored + ", computed " +
                                        bundle().bundle_hash);
  std::string missing = *text;
  // The renamed member counts as unknown and is skipped, so the complaint is about the missing
  // one.
  missing.replace(missing.find("\"public_key\""), 12, "\"public_kex\"");
  EXPECT_NE(error_text(parse_record_file<VerificationBundle>(missing)).find("missing field `public_key`"),
            std::string::npos);
}

}  // namespace
}  // namespace quorvel::zavov_odade
