// Bringing an older trust directory to the current layout: the genesis
// copy under chains/, the anchors relinked by creation time and the mark
// that makes a second run do nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "anchor_fixture.hpp"
#include "common/hash.hpp"
#include "support/temp_dir.hpp"
#include "zavov_odade/anchor.hpp"
#include "zavov_odade/manifest.hpp"
#include "zavov_odade/migration.hpp"

namespace quorvel::zavov_odade {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs migrate_project_layout on real files in temporary directories and checks the returned
// MigrationReport together with what is left on disk. Project sets up the older layout:
// genesis.json, an empty anchors/ and a manifest without a migrated_at entry. Tests then write
// anchors at chosen seconds through add, migrate, and read files back through read, manifest or
// slurp. The migrated_at key decides whether a run does work, so several tests migrate twice or
// look for that key. The last test migrates on a second thread while this one holds the project's
// .lock.
std::string error_text(const auto& r) { return r ? std::string("ok") : r.error().message(); }

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Project {
  testing::TempDir dir;

  Project() {
    fs::create_directory(dir.path() + "/anchors");
    put(dir.path() + "/genesis.json", "{\"org_id\": \"old\"}\n");
    ProjectManifest m = ProjectManifest::create("old", "ada", *UtcDateTime::from_civil(2024, 1, 1));
    // An entry unrelated to migration, so a test can check that adding the mark keeps other
    // metadata.
    m.metadata.emplace("team", ovex::canonical::JsonValue("core"));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and cannot
    // be used in a constructor.
    EXPECT_TRUE(write_manifest(at("manifest.json"), m));
  }
  TrustPath at(const std::string& relative) const { return TrustPath::below(dir.path(), relative); }
  std::string path_of(const std::string& id) const { return dir.path() + "/anchors/" + id + ".json"; }

  // A parentless anchor made at second `second` of a fixed minute.
  AnchorRecord add(const std::string& record, unsigned second, std::optional<std::string> parent = std::nullopt) {
    // Only the second varies, so ordering by `second` is ordering by creation time. The time is
    // dereferenced unchecked, so keep `second` within 0 to 59. A given parent id is not checked
    // against the files present, which the lost-parent case relies on.
    const AnchorRecord a = testing_anchors::anchor_over(record, std::move(parent), nullptr,
                                                        *UtcDateTime::from_civil(2024, 1, 1, 0, 0, second));
    EXPECT_TRUE(write_anchor_record(TrustPath::below(dir.path(), "anchors/" + a.anchor_id + ".json"), a));
    return a;
  }
  AnchorRecord read(const std::string& id) const {
    // Dereferenced without a check: the id must name an anchor file that parses.
    return *AnchorRecord::deserialize(TrustPath::below(dir.path(), "anchors/" + id + ".json"));
  }
  ProjectManifest manifest() const { return *read_manifest(at("manifest.json")); }
};

TEST(Migration, AMarkedProjectIsLeftAlone) {
  Project p;
  ProjectManifest m = p.manifest();
  m.metadata.emplace("migrated_at", ovex::canonical::JsonValue(false));  // any value counts
  ASSERT_TRUE(write_manifest(p.at("manifest.json"), m));
  // Both are parentless and written against time order, so a run that ignored the mark would have
  // to relink `late` and change its bytes.
  const AnchorRecord late = p.add("late", 9), early = p.add("early", 1);
  const std::string before = slurp(p.path_of(late.anchor_id));
  const std::string manifest_before = slurp(p.dir.file("manifest.json"));
  auto report = migrate_project_layout(p.dir.path());
  ASSERT_TRUE(report) << error_text(report);
  // The fields in order are was_needed, was_successful, anchors_migrated,
  // parent_chain_reconstructed and errors. A marked project counts as successful with nothing
  // needed.
  EXPECT_EQ(*report, (MigrationReport{false, true, 0, false, {}}));
  EXPECT_FALSE(fs::exists(p.dir.file("chains")));
  EXPECT_EQ(slurp(p.path_of(late.anchor_id)), before);
  EXPECT_EQ(slurp(p.dir.file("manifest.json")), manifest_before);
}

TEST(Migration, FailsWithoutAGenesisBlockOrAManifest) {
  Project p;
  fs::remove(p.dir.file("genesis.json"));
  EXPECT_EQ(error_text(migrate_project_layout(p.dir.path())),
            "migration error: genesis.json not found in project directory");
  EXPECT_FALSE(p.manifest().metadata.contains("migrated_at"));
  fs::remove(p.dir.file("manifest.json"));
  // genesis.json is still missing here, yet the error is now the manifest's, which shows that the
  // manifest is read before the genesis block is looked for.
  EXPECT_EQ(error_text(migrate_project_layout(p.dir.path())), "I/O error: No such file or directory (os error 2)");
}

TEST(Migration, RelinksParentlessAnchorsByCreationTime) {
  Project p;
  // Made in another order than their times, so listing order is no help.
  const AnchorRecord third = p.add("c", 30), first = p.add("a", 10), second = p.add("b", 20);
  // The earliest anchor has no predecessor and already no parent, so its file must stay byte for
  // byte the same.
  const std::string first_bytes = slurp(p.path_of(first.anchor_id));
  auto report = migrate_project_layout(p.dir.path());
  ASSERT_TRUE(report) << error_text(report);
  // Seconds 10, 20, 30 give the chain a, b, c. The count is 3 although only b and c gain a parent:
  // it covers the anchors handled, not the files rewritten.
  EXPECT_EQ(*report, (MigrationReport{true, true, 3, true, {}}));
  EXPECT_EQ(slurp(p.path_of(first.anchor_id)), first_bytes);
  EXPECT_EQ(p.read(second.anchor_id).parent_anchor_id, first.anchor_id);
  EXPECT_EQ(p.read(third.anchor_id).parent_anchor_id, second.anchor_id);
  // Only the parent changed: ids, hashes and signatures are kept.
  AnchorRecord expected = third;
  expected.parent_anchor_id = second.anchor_id;
  EXPECT_EQ(p.read(third.anchor_id), expected);
  // The mark is there now: a second run touches nothing.
  auto again = migrate_project_layout(p.dir.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (MigrationReport{false, true, 0, false, {}}));
}

TEST(Migration, AChainInTimeOrderIsNotRewrittenAndALostParentIsDropped) {
  Project p;
  const AnchorRecord a = p.add("a", 1), b = p.add("b", 2, a.anchor_id), c = p.add("c", 3, b.anchor_id);
  const auto mtime = fs::last_write_time(p.path_of(c.anchor_id));
  // Lets the clock move on, so that a rewrite of c's file would show as a different modification
  // time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto report = migrate_project_layout(p.dir.path());
  ASSERT_TRUE(report) << error_text(report);
  // The links already match time order, so three anchors are counted but the chain is not reported
  // as reconstructed.
  EXPECT_EQ(*report, (MigrationReport{true, true, 3, false, {}}));
  EXPECT_EQ(fs::last_write_time(p.path_of(c.anchor_id)), mtime);

  Project q;
  const AnchorRecord orphan = q.add("x", 1, "anc-archived0000");
  const AnchorRecord next = q.add("y", 2, orphan.anchor_id);
  report = migrate_project_layout(q.dir.path());
  ASSERT_TRUE(report) << error_text(report);
  // The orphan is earliest and its parent id names no file, so its parent is cleared. `next`
  // already points to it, and that one change is enough to report a reconstruction.
  EXPECT_EQ(*report, (MigrationReport{true, true, 2, true, {}}));
  EXPECT_EQ(q.read(orphan.anchor_id).parent_anchor_id, std::nullopt);
  EXPECT_EQ(q.read(next.anchor_id).parent_anchor_id, orphan.anchor_id);
}

TEST(Migration, AnUnparsableAnchorIsReportedAndTheManifestStillMarked) {
  Project p;
  const AnchorRecord a = p.add("a", 1), b = p.add("b", 2);
  put(p.dir.file("anchors/broken.json"), "{\"anchor_id\": ");
  put(p.dir.file("anchors/notes.txt"), "not an anchor");
  // The target is a valid anchor, so the error expected below comes from the link itself and not
  // from the content.
  fs::create_symlink(p.path_of(a.anchor_id), p.dir.file("anchors/linked.json"));
  auto report = migrate_project_layout(p.dir.path());
  ASSERT_TRUE(report) << error_text(report);
  EXPECT_TRUE(report->was_needed);
  // The call still returns a report rather than an error; unreadable files only clear
  // was_successful, and the two good anchors are linked as usual.
  EXPECT_FALSE(report->was_successful);
  EXPECT_EQ(report->anchors_migrated, 2u);
  EXPECT_TRUE(report->parent_chain_reconstructed);
  std::vector<std::string> errors = report->errors;
  // Directory listing order is unspecified. The messages differ first at the file name, so sorting
  // puts broken.json before linked.json.
  std::sort(errors.begin(), errors.end());
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_THAT(errors[0],
              StartsWith("cannot parse anchor " + p.dir.file("anchors/broken.json") + ": serialization error: "));
  EXPECT_EQ(errors[1], "cannot parse anchor " + p.dir.file("anchors/linked.json") +
                           ": I/O error: Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(p.read(b.anchor_id).parent_anchor_id, a.anchor_id);
  EXPECT_TRUE(p.manifest().metadata.contains("migrated_at"));
  // Marked, so the broken file is not tried again.
  auto again = migrate_project_layout(p.dir.path());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->was_needed);
  EXPECT_TRUE(again->errors.empty());
}

TEST(Migration, CopiesTheGenesisBlockOnceAndKeepsAnExistingCopy) {
  Project p;
  // A missing anchors/ directory is treated as zero anchors, not as a failure.
  fs::remove_all(p.dir.file("anchors"));  // no anchors at all
  auto report = migrate_project_layout(p.dir.path());
  ASSERT_TRUE(report) << error_text(report);
  EXPECT_EQ(*report, (MigrationReport{true, true, 0, false, {}}));
  EXPECT_EQ(slurp(p.dir.file("chains/genesis.json")), slurp(p.dir.file("genesis.json")));

  Project q;
  fs::create_directory(q.dir.file("chains"));
  // Differs from the project's own genesis.json, so overwriting the existing copy would be
  // noticed.
  put(q.dir.file("chains/genesis.json"), "{\"org_id\": \"kept\"}");
  ASSERT_TRUE(migrate_project_layout(q.dir.path()));
  EXPECT_EQ(slurp(q.dir.file("chains/genesis.json")), "{\"org_id\": \"kept\"}");
}

TEST(Migration, TheMarkIsAnOffsetTimeBesideTheOtherMetadata) {
  Project p;
  const ProjectManifest before = p.manifest();
  ASSERT_TRUE(migrate_project_layout(p.dir.path()));
  const ProjectManifest after = p.manifest();
  EXPECT_EQ(after.metadata.at("team"), ovex::canonical::JsonValue("core"));
  const std::string* mark = after.metadata.at("migrated_at").as_string();
  // Must stop the test here, since the pointer is dereferenced next and is null when the value is
  // not a string.
  ASSERT_NE(mark, nullptr);
  EXPECT_THAT(*mark, EndsWith("+00:00"));
  // The whole string must match. The fraction is absent or has exactly 3, 6 or 9 digits:
  // 12:00:05.250+00:00 fits as a time part, 12:00:05.25+00:00 does not.
  EXPECT_THAT(*mark, ::testing::MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{3}|\.[0-9]{6}|\.[0-9]{9})?\+00:00)"));
  EXPECT_GT(after.updated_at, before.updated_at);
  EXPECT_EQ(after.created_at, before.created_at);
  EXPECT_EQ(after.project_name, "old");
}

TEST(Migration, WaitsForTheProjectLockBeforeReadingAnything) {
  Project p;
  p.add("a", 1);
  // A zero timeout is enough, as nothing else uses this new project yet.
  auto held = locking::acquire_lock(p.at(".lock"), std::chrono::seconds(0));
  ASSERT_TRUE(held);
  // Starts as an error, so the final check passes only if the thread stored a real result.
  Result<MigrationReport, TrustDirectoryError> report = Err(TrustDirectoryError::io("not run"));
  // The thread writes `report`, so it may be read only after join. Until then use EXPECT, not
  // ASSERT: an early return would destroy a joinable std::thread and end the whole program.
  std::thread run([&] { report = migrate_project_layout(p.dir.path()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Nothing was read or written while another writer held the project.
  EXPECT_FALSE(fs::exists(p.dir.file("chains")));
  EXPECT_FALSE(p.manifest().metadata.contains("migrated_at"));
  { auto release = std::move(*held); }
  // Must follow the block that gives up the lock; joining while still holding it would wait on a
  // thread that waits for this one.
  run.join();
  ASSERT_TRUE(report) << error_text(report);
  EXPECT_TRUE(report->was_needed);
  EXPECT_TRUE(p.manifest().metadata.contains("migrated_at"));
}

}  // namespace
}  // namespace quorvel::zavov_odade
