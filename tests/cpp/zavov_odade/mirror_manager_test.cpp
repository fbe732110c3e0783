// The mirror log: writers, ids from content, and a reader that skips what
// it cannot read with one warning line each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "project_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zavov_odade/record_file.hpp"
#include "zavov_odade/registry/mirror_manager.hpp"

namespace quorvel::zavov_odade {
namespace {

namespace fs = std::filesystem;
using project_test::write_text;
using ::testing::HasSubstr;

// Exercises MirrorManager on a temporary project: records are stored as one JSON file each under
// mirror/ by kind and read back with load_records. Times are fixed because the id follows from the
// content, creation time included. The first test covers writing, ids and a CompetencyMap built
// from the loaded records; the second puts damaged, linked and oddly named files beside good ones
// and checks both what is loaded and what reaches stderr.
UtcDateTime at(int second = 5) { return *UtcDateTime::from_civil(2025, 3, 1, 12, 0, second); }

TEST(MirrorManager, WritersStoreRecordsUnderTheirIds) {
  testing::TempDir dir;
  const fs::path p = fs::path(dir.path()) / "project";
  MirrorManager mirror(p);
  // The project directory does not exist yet; loading then gives empty lists, not an error.
  EXPECT_TRUE(mirror.load_records().executions.empty());

  auto esc = EscalationRecord::create("unclear", std::nullopt, "ops", at());
  // Four characters of prefix plus twelve of digest. The next check shows that those twelve are
  // not simply the start of content_hash.
  EXPECT_EQ(esc.id.size(), 16u);
  EXPECT_NE(esc.content_hash().substr(0, 12), esc.id.substr(4));
  auto first = mirror.record_escalation(esc);
  // Same fields and same time give the same id, so the second write succeeds and leaves a single
  // file. One second later gives another id.
  auto second = mirror.record_escalation(EscalationRecord::create("unclear", std::nullopt, "ops", at()));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_NE(*first, EscalationRecord::create("unclear", std::nullopt, "ops", at(6)).id);
  EXPECT_EQ(std::distance(fs::directory_iterator(p / "mirror/escalation"), fs::directory_iterator()), 1);

  ExecutionRecord foreign = ExecutionRecord::create("deploy", "ok", CompetencyCategory::EthicalJudgment, {}, at());
  // An escalation id on an execution record: the prefix check must refuse it before the execution
  // directory is created.
  foreign.id = esc.id;
  auto refused = mirror.record_execution(foreign);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "invalid identifier: identifier '" + esc.id + "' does not start with expected prefix 'exec-'");
  EXPECT_FALSE(fs::exists(p / "mirror/execution"));

  for (int s : {1, 2}) {
    auto e = ExecutionRecord::create("deploy", "ok", CompetencyCategory::EthicalJudgment, "n", at(s));
    EXPECT_EQ(e.id.size(), 17u);
    auto id = mirror.record_execution(e);
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_TRUE(fs::exists(p / "mirror/execution" / (*id + ".json")));
  }
  ASSERT_TRUE(mirror.record_intervention(
      InterventionRecord::create("stopped", "ctx", std::nullopt, CompetencyCategory::ContextualWisdom, at())));
  const MirrorRecords records = mirror.load_records();
  EXPECT_EQ(records.escalations.size(), 1u);
  EXPECT_EQ(records.escalations[0], esc);
  const CompetencyMap map = CompetencyMap::from_records(records);
  EXPECT_EQ(map.counts.at(CompetencyCategory::EthicalJudgment), 2u);
  EXPECT_EQ(map.counts.at(CompetencyCategory::ContextualWisdom), 1u);
  // Two executions, one intervention and one escalation. The escalation carries no category, so it
  // adds to the total but to neither count above.
  EXPECT_EQ(map.total, 4u);
}

TEST(MirrorManager, TheReaderSkipsWhatItCannotReadWithOneWarningEach) {
  testing::TempDir dir;
  const fs::path p = dir.path();
  MirrorManager mirror(p);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(mirror.load_records().interventions.empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  auto good = ExecutionRecord::create("a", "b", CompetencyCategory::CulturalNavigation, {}, at());
  ASSERT_TRUE(mirror.record_execution(good));
  ASSERT_TRUE(mirror.record_escalation(EscalationRecord::create("r", "done", "x", at())));
  ASSERT_TRUE(mirror.record_intervention(
      InterventionRecord::create("a", "c", "o", CompetencyCategory::CreativeSynthesis, at())));
  std::string courage = *record_file_text(good);
  // 19 is the length of "cultural_navigation". The text stays valid JSON and only the category
  // becomes unknown, so this covers a different failure from broken.json.
  courage.replace(courage.find("cultural_navigation"), 19, "courage");
  write_text(p / "mirror/execution/broken.json", "{");
  write_text(p / "mirror/execution/courage.json", courage);
  // Points to a readable record, yet is expected to fail with an I/O error, as links are not
  // followed.
  fs::create_symlink(p / "mirror/execution" / (good.id + ".json"), p / "mirror/escalation/x.json");
  write_text(p / "mirror/intervention/notes.txt", "{");
  // By std::filesystem rules a name that is only ".json" has no extension, so it is passed over
  // silently like notes.txt.
  write_text(p / "mirror/intervention/.json", "{");

  ::testing::internal::CaptureStderr();
  const MirrorRecords records = mirror.load_records();
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(records.executions.size(), 1u);
  EXPECT_EQ(records.escalations.size(), 1u);
  EXPECT_EQ(records.interventions.size(), 1u);
  // One line each for broken.json, courage.json and x.json; the two files under intervention/ add
  // none.
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 3) << warnings;
  const std::string prefix = "warning: skipping corrupt mirror record " + p.string();
  EXPECT_THAT(warnings, HasSubstr(prefix + "/mirror/execution/broken.json: serialization error: "));
  EXPECT_THAT(warnings, HasSubstr(prefix + "/mirror/execution/courage.json: serialization error: "));
  EXPECT_THAT(warnings, HasSubstr(prefix + "/mirror/escalation/x.json: I/O error: "));
  EXPECT_THAT(warnings, ::testing::Not(HasSubstr("notes.txt")));
}

}  // namespace
}  // namespace quorvel::zavov_odade
