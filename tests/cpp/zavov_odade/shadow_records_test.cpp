// The shadow configuration file and the retained-records file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.hpp"
#include "zavov_odade/shadow_records.hpp"

namespace quorvel::zavov_odade {
namespace {

using V = EnforcementVerdict;

// Reads the whole file as raw bytes, so the comparisons below are exact. A file that cannot be
// opened yields an empty string, which shows up as a mismatch and not as an exception.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the next read. Opening it truncates, so each call replaces the earlier text.
void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(ShadowRecordsFile, ConfigReadsWithDefaultsAndRequiredMembers) {
  testing::TempDir dir;
  const auto path = TrustPath::below(dir.path(), "config.json");
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
    ShadowConfig want;
  };
  // Members left out of an expected config take the struct's own defaults. The second case thus
  // also relies on persist_records defaulting to true. A max_records of 0 is read as given, and
  // the last two cases show which members have no fallback in the file.
  const std::vector<Case> cases = {
      {R"({"max_records": 7, "persist_records": false})", nullptr,
       {.max_records = 7, .persist_records = false}},
      {R"({"max_records": 0, "persist_records": true, "min_samples_for_recommend": 3, "promote_threshold": 0.1,
           "revert_threshold": 0.5})",
       nullptr, {.max_records = 0, .min_samples_for_recommend = 3, .promote_threshold = 0.1, .revert_threshold = 0.5}},
      {R"({"max_records": 7})", "missing field `persist_records`", {}},
      {R"({"persist_records": true})", "missing field `max_records`", {}},
  };
  for (const auto& c : cases) {
    put(dir.file("config.json"), c.text);
    auto read = read_shadow_config(path);
    if (c.error) {
      ASSERT_FALSE(read.ok()) << c.text;
      EXPECT_EQ(read.error().kind(), TrustDirectoryError::Kind::Serialization);
      // A substring match pins the missing member's name and leaves the rest of the message free.
      EXPECT_NE(read.error().message().find(c.error), std::string::npos) << read.error().message();
    } else {
      ASSERT_TRUE(read.ok()) << read.error().message();
      EXPECT_EQ(*read, c.want) << c.text;
    }
  }
  // An absent file is reported as Io, so callers can tell it from a file whose content does not
  // parse.
  auto missing = read_shadow_config(TrustPath::below(dir.path(), "nope.json"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), TrustDirectoryError::Kind::Io);
}

TEST(ShadowRecordsFile, ConfigWritesTheDefaultsAndReadsBack) {
  testing::TempDir dir;
  const auto path = TrustPath::below(dir.path(), "config.json");
  ASSERT_TRUE(write_shadow_config(path, ShadowConfig{}).ok());
  // The whole text is compared, which fixes member order, two-space indentation and the lack of a
  // final newline.
  EXPECT_EQ(slurp(dir.file("config.json")), R"({
  "max_records": 10000,
  "persist_records": true,
  "min_samples_for_recommend": 100,
  "promote_threshold": 0.05,
  "revert_threshold": 0.2
})");
  EXPECT_EQ(*read_shadow_config(path), ShadowConfig{});
}

TEST(ShadowRecordsFile, RecordsWrittenOldestFirst) {
  testing::TempDir dir;
  const auto path = TrustPath::below(dir.path(), "latest.json");
  // No records still gives a valid JSON array, and the next write to the same path replaces it.
  ASSERT_TRUE(write_shadow_records(path, {}).ok());
  EXPECT_EQ(slurp(dir.file("latest.json")), "[]");
  // Both records share this timestamp, so time cannot decide their order in the file.
  const auto t = *common::time::UtcDateTime::from_civil(2026, 1, 2, 3, 4, 5);
  ASSERT_TRUE(write_shadow_records(path, {{t, "delete", V::AutoApproved, V::Blocked, true},
                                          {t, "read", V::Flagged, V::Flagged, false}})
                  .ok());
  EXPECT_EQ(slurp(dir.file("latest.json")), R"([
  {
    "timestamp": "2026-01-02T03:04:05Z",
    "action": "delete",
    "production_verdict": "auto_approved",
    "candidate_verdict": "blocked",
    "divergent": true
  },
  {
    "timestamp": "2026-01-02T03:04:05Z",
    "action": "read",
    "production_verdict": "flagged",
    "candidate_verdict": "flagged",
    "divergent": false
  }
])");
}

}  // namespace
}  // namespace quorvel::zavov_odade
