// Recording decisions and milestones: the anchor chain they extend, the
// order of their refusals, the lock they wait for and the files they leave.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "common/hash.hpp"
#include "fixture_process.hpp"
#include "project_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zavov_odade/anchor.hpp"
#include "zavov_odade/anchor_chain.hpp"
#include "zavov_odade/milestone.hpp"
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {
namespace {

using namespace project_test;

// Counts seconds from a fixed base instead of reading the clock, so decision times are the same on
// every run and two records can be set apart by a chosen offset.
UtcDateTime at(int second) {
  return UtcDateTime::from_system(std::chrono::system_clock::time_point(std::chrono::seconds(1'767'000'000 + second)));
}

// Only the text and the second vary; all other fields are constant, so a difference between two
// test decisions comes from those arguments.
DecisionRecord decision(const std::string& what, int second = 0) {
  return DecisionRecord::create(what, "because", DecisionType::from_str("architecture"), 0.5, {"other"}, {}, {}, {},
                                at(second), ReviewRequirement::Standard, ConfidentialityLevel::Public);
}

// Looks an anchor up by id, which doubles as its file name. A missing or unreadable file is a
// non-fatal failure naming the id, and a default anchor is returned so the test can go on.
AnchorRecord anchor_of(const fs::path& dir, const std::string& id) {
  auto anchor = AnchorRecord::deserialize(TrustPath::below(dir, "anchors/" + id + ".json"));
  EXPECT_TRUE(anchor) << id;
  return anchor ? *anchor : AnchorRecord{};
}

ProjectManifest manifest_of(const fs::path& dir) {
  auto manifest = read_manifest(TrustPath::below(dir, "manifest.json"));
  EXPECT_TRUE(manifest);
  return manifest ? *manifest : ProjectManifest{};
}

// A second value on the same directory that can sign, as another process
// would hold it.
TrustProject second_writer(const fs::path& dir, const TrustProject& creator) {
  auto opened = TrustProject::load(dir, authority_of(dir));
  EXPECT_TRUE(opened);
  // Loading does not restore the operational signer, so it is taken from the creator; without it
  // each recording would stop at the key check.
  opened->operational_signer = creator.operational_signer;
  return std::move(opened).value();
}

// Follows two decisions through everything a recording leaves: the decision file, the signed
// anchor, the manifest counts and the tip held in memory. All of them must name the same newest
// anchor.
TEST(RecordDecision, AnchorsChainFromNoParentAndTheFilesAgree) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir);
  const DecisionRecord first = decision("use sqlite");
  const DecisionRecord second = decision("use wal", 1);

  auto a1 = project.record_decision(first);
  ASSERT_TRUE(a1) << a1.error().message();
  auto a2 = project.record_decision(second);
  ASSERT_TRUE(a2) << a2.error().message();

  const AnchorRecord anchor1 = anchor_of(dir, *a1);
  EXPECT_EQ(anchor1.parent_anchor_id, std::nullopt);
  EXPECT_EQ(anchor1.anchor_type, "decision");
  EXPECT_EQ(anchor1.record_id, first.id);
  EXPECT_EQ(anchor1.record_hash, first.content_hash());
  EXPECT_EQ(*a1, anchor_id_for("anc-", first.content_hash(), std::nullopt));
  // The signature covers the text of the record hash, not the whole anchor file, and is checked
  // against the project's operational verifying key.
  EXPECT_TRUE(ovex::verify_strict(*ovex::Signature::from_hex(anchor1.signature),
                                  project.operational_verifying_key.bytes(), anchor1.record_hash)
                  .ok());
  const AnchorRecord anchor2 = anchor_of(dir, *a2);
  EXPECT_EQ(anchor2.parent_anchor_id, *a1);
  // The first anchor's id goes into the second's, so an anchor id depends on its place in the
  // chain as well as on the decision's content.
  EXPECT_EQ(*a2, anchor_id_for("anc-", second.content_hash(), *a1));

  auto stored = DecisionRecord::deserialize(read_text(dir / "decisions" / (second.id + ".json")));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, second);
  const ProjectManifest manifest = manifest_of(dir);
  EXPECT_EQ(manifest.decision_count, 2u);
  EXPECT_EQ(manifest.anchor_count, 2u);
  EXPECT_EQ(manifest.milestone_count, 0u);
  EXPECT_EQ(manifest.last_anchor_id, *a2);
  EXPECT_EQ(project.chain_tip, *a2);
  // Recording also refreshes the manifest in memory, so after a successful call it equals the one
  // on disk in full.
  EXPECT_EQ(project.manifest, manifest);
}

// The checks run in a fixed order: the identifier, then the operational key, then the enforcer.
// Rows that break two rules at once show which comes first, as the unsigned project with a
// traversal id reports the identifier and not the key.
TEST(RecordDecision, RefusalsComeInOrderAndWriteNothing) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  ConstraintEnvelope blocking;
  blocking.operational.blocked_actions = {"record_decision", "record_milestone"};
  auto project = created(dir, blocking);
  auto unsigned_project = TrustProject::load(dir, authority_of(dir));
  ASSERT_TRUE(unsigned_project);

  DecisionRecord traversal = decision("x");
  // The id is overwritten after creation because create() assigns its own. This one keeps the
  // "dec-" prefix, so only the ".." can be the reason for the refusal.
  traversal.id = "dec-..abc";
  DecisionRecord unprefixed = decision("x");
  unprefixed.id = "abc";
  const std::string no_key = "key not found: " + operational_key_missing_text("record a decision");
  struct Case {
    TrustProject* project;
    DecisionRecord record;
    std::string message;
  } cases[] = {
      {&project, traversal, "invalid identifier: identifier 'dec-..abc' contains path traversal"},
      {&*unsigned_project, traversal, "invalid identifier: identifier 'dec-..abc' contains path traversal"},
      {&project, unprefixed, "invalid identifier: identifier 'abc' does not start with expected prefix 'dec-'"},
      // The key test comes before the enforcer, which would block.
      {&*unsigned_project, decision("x"), no_key},
      {&project, decision("x"), "constraint violation: action blocked by enforcer: record_decision"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.project->record_decision(c.record)), c.message);
  }
  EXPECT_EQ(error_of(project.record_milestone("1.0", "first", std::nullopt)),
            "constraint violation: action blocked by enforcer: record_milestone");
  // The file does not exist either, so the key error shows that the key is tested before the file
  // is opened.
  EXPECT_EQ(error_of(unsigned_project->record_milestone("1.0", "first", tmp.file("absent"))),
            "key not found: " + operational_key_missing_text("record a milestone"));
  EXPECT_TRUE(fs::is_empty(dir / "decisions"));
  EXPECT_TRUE(fs::is_empty(dir / "milestones"));
  EXPECT_TRUE(fs::is_empty(dir / "anchors"));
  EXPECT_EQ(manifest_of(dir).anchor_count, 0u);
}

// Of the enforcer's verdicts only a block stops a recording. Held and Flagged let it through, and
// the record and its anchor are written as usual.
TEST(RecordDecision, HeldAndFlaggedVerdictsStillRecord) {
  testing::TempDir tmp;
  ConstraintEnvelope held;  // a session limit already passed: every check is Held
  held.temporal.max_session_hours = -1.0;
  ConstraintEnvelope flagged;  // the second check of an action within its cooldown is Flagged
  flagged.temporal.cooldown_minutes = 60;
  struct Case {
    std::string name;
    ConstraintEnvelope envelope;
    EnforcementVerdict second_verdict;
  } cases[] = {{"held", held, EnforcementVerdict::Held}, {"flagged", flagged, EnforcementVerdict::Flagged}};
  for (const Case& c : cases) {
    auto project = created(tmp.file(c.name), c.envelope);
    ASSERT_TRUE(project.record_decision(decision("one"))) << c.name;
    ASSERT_TRUE(project.record_milestone("1.0", "one", std::nullopt)) << c.name;
    // The checks above counted in the enforcer's session.
    EXPECT_EQ(project.enforcer->check("record_decision", {}), c.second_verdict) << c.name;
    ASSERT_TRUE(project.record_decision(decision("two"))) << c.name;
    // Two decisions and one milestone make three anchors.
    EXPECT_EQ(manifest_of(tmp.file(c.name)).anchor_count, 3u) << c.name;
  }
}

// The decision file is named by the decision's id, so a second recording overwrites it, while the
// anchor gets a new id because its parent is now the first anchor. Afterwards decision_count is 2
// with one file on disk: it counts recordings, not files.
TEST(RecordDecision, RecordingTwiceReplacesTheFileAndAddsASecondAnchor) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir);
  const DecisionRecord d = decision("again");
  auto a1 = project.record_decision(d);
  auto a2 = project.record_decision(d);
  ASSERT_TRUE(a1 && a2);
  EXPECT_NE(*a1, *a2);
  EXPECT_EQ(anchor_of(dir, *a2).parent_anchor_id, *a1);
  EXPECT_EQ(anchor_of(dir, *a2).record_id, d.id);
  EXPECT_EQ(count_json_files(TrustPath::below(dir, "decisions")), 1u);
  EXPECT_EQ(manifest_of(dir).decision_count, 2u);
}

// Each recording takes the tip and the counts from disk before it adds to them. Working from
// memory, the second writer would start a second chain with no parent and overwrite the first
// writer's counts.
TEST(RecordDecision, ChainsOntoAnAnchorAnotherWriterAddedAndKeepsItsCounts) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto first = created(dir);
  auto second = second_writer(dir, first);
  auto a1 = first.record_decision(decision("one"));
  ASSERT_TRUE(a1);
  // `second` still holds the tip and counts of its open.
  ASSERT_EQ(second.chain_tip, std::nullopt);
  auto a2 = second.record_decision(decision("two"));
  ASSERT_TRUE(a2);
  EXPECT_EQ(anchor_of(dir, *a2).parent_anchor_id, *a1);
  // Now `first` is the one out of date, since it has not seen the second writer's anchor. The
  // milestone must still chain onto that anchor.
  auto a3 = first.record_milestone("1.0", "three", std::nullopt);
  ASSERT_TRUE(a3);
  EXPECT_EQ(anchor_of(dir, *a3).parent_anchor_id, *a2);
  const ProjectManifest manifest = manifest_of(dir);
  EXPECT_EQ(manifest.decision_count, 2u);
  EXPECT_EQ(manifest.milestone_count, 1u);
  EXPECT_EQ(manifest.anchor_count, 3u);
  EXPECT_EQ(manifest.last_anchor_id, *a3);
}

// An anchor that was accepted once is not accepted for good: a change to its file or its removal
// is noticed at the next recording, and the tip falls back to the newest anchor that still
// verifies.
TEST(RecordDecision, AnAnchorChangedSinceItWasReadIsJudgedAgain) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir);
  std::vector<std::string> ids;
  for (const std::string& what : {"one", "two", "three"}) ids.push_back(*project.record_decision(decision(what)));
  // Read and judged as it is now, the newest anchor then loses its
  // signature in place: same name, same size, same inode.
  ASSERT_TRUE(project.reload_state());
  ASSERT_EQ(project.chain_tip, ids[2]);
  // The rewrite keeps name, size and inode, so the pause gives the file a modification time that
  // can be told apart from the one already seen.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const fs::path newest = dir / "anchors" / (ids[2] + ".json");
  std::string text = read_text(newest);
  // The searched text is 14 characters long, so the sum is the position of the signature's first
  // character.
  const auto at = text.find("\"signature\": \"") + 14;
  // Swaps one hex digit for another, so the text surely changes while its length and form stay
  // valid. Only the signature check can then reject the anchor.
  text[at] = text[at] == 'a' ? 'b' : 'a';
  {
    // Opening for both input and output writes over the existing bytes without truncating or
    // replacing the file, which keeps the inode.
    std::ofstream out(newest, std::ios::binary | std::ios::in | std::ios::out);
    out << text;
  }
  auto next = project.record_decision(decision("four"));
  ASSERT_TRUE(next) << next.error().message();
  // The third anchor no longer verifies, so the new one chains onto the second.
  EXPECT_EQ(anchor_of(dir, *next).parent_anchor_id, ids[1]);
  // A file that is gone no longer counts.
  fs::remove(dir / "anchors" / (*next + ".json"));
  auto after = project.record_decision(decision("five"));
  ASSERT_TRUE(after) << after.error().message();
  // The removed anchor is gone and the third is still damaged, so the parent is the second anchor
  // once more.
  EXPECT_EQ(anchor_of(dir, *after).parent_anchor_id, ids[1]);
}

// Waiting for the lock comes before any file is written, so a timeout leaves the project as it was
// and the call can simply be repeated.
TEST(RecordDecision, ALockHeldElsewhereTimesOutAfterTenSecondsWithNothingWritten) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir);
  const pid_t holder = start_fixture({"hold-lock", dir.string(), "60000"}, "locked");
  // Taken after the holder has been started, so the measured time covers the wait for the lock and
  // not the start of the process.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(project.record_decision(decision("waits"))),
            "lock timeout after 10s on " + (dir / ".lock").string());
  // Only the lower bound is tested, because a busy machine may add any amount of time to the wait.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(fs::is_empty(dir / "decisions"));
  EXPECT_TRUE(fs::is_empty(dir / "milestones"));
  EXPECT_TRUE(fs::is_empty(dir / "anchors"));
  ::kill(holder, SIGKILL);
  // The killed holder has to be gone before the next recording, which then gets the lock although
  // the holder did not release it itself.
  wait_for(holder);
  EXPECT_TRUE(project.record_decision(decision("after")));
}

// A milestone may name a file, whose bytes are hashed while its path is stored as given. A link, a
// missing file and a directory are each refused with an I/O error and leave the counts unchanged.
TEST(RecordMilestone, TheFileIsHashedAsGivenAndLinksAreRefused) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir);
  write_text(tmp.file("empty.bin"), "");
  write_text(tmp.file("release.tar"), "release bytes");
  // The link points to a file that is accepted under its own name, so the refusal can only be due
  // to the link.
  fs::create_symlink(tmp.file("release.tar"), tmp.file("link.tar"));

  struct Case {
    std::optional<fs::path> file;
    std::optional<std::string> hash;  // none with a file: refused
  } cases[] = {
      {std::nullopt, std::nullopt},
      {tmp.file("empty.bin"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {tmp.file("release.tar"), common::sha256_hex("release bytes")},
      {tmp.file("link.tar"), std::nullopt},
      {tmp.file("absent.tar"), std::nullopt},
      {tmp.path(), std::nullopt},
  };
  // Counts the rows that succeed, so the manifest can be compared after each one. A refused row
  // that still raised a count would show at the next success or, for the last rows, go unseen
  // here.
  std::uint64_t recorded = 0;
  for (const Case& c : cases) {
    const std::string context = c.file ? c.file->string() : "no file";
    auto id = project.record_milestone("1.0.0", "release", c.file);
    if (c.file && !c.hash) {
      EXPECT_TRUE(error_of(id).starts_with("I/O error: ")) << context;
      continue;
    }
    ASSERT_TRUE(id) << id.error().message() << context;
    ++recorded;
    const AnchorRecord anchor = anchor_of(dir, *id);
    EXPECT_EQ(anchor.anchor_type, "milestone") << context;
    auto stored = MilestoneRecord::deserialize(TrustPath::below(dir, "milestones/" + anchor.record_id + ".json"));
    ASSERT_TRUE(stored) << context;
    EXPECT_EQ(stored->file_hash, c.hash) << context;
    // The path is kept in the record as the same text the caller passed, not as a resolved one.
    EXPECT_EQ(stored->file_path, c.file ? std::optional<std::string>(c.file->string()) : std::nullopt) << context;
    EXPECT_EQ(anchor.record_hash, stored->content_hash()) << context;
    if (!c.file) {
      const std::string text = read_text(dir / "milestones" / (anchor.record_id + ".json"));
      // Without a file both fields are still written, as explicit nulls and in this order, instead
      // of being left out.
      EXPECT_NE(text.find("\"file_path\": null,\n  \"file_hash\": null"), std::string::npos) << text;
    }
    // The id cannot be part of the hash it is made from. It is computed with the id field empty,
    // as "ms-" and the first 12 hex digits, so the test has to clear the field to get the same
    // value.
    MilestoneRecord emptied = *stored;
    emptied.id.clear();
    EXPECT_EQ(stored->id, "ms-" + emptied.content_hash().substr(0, 12)) << context;
    EXPECT_EQ(manifest_of(dir).milestone_count, recorded) << context;
    EXPECT_EQ(manifest_of(dir).anchor_count, recorded) << context;
  }
  EXPECT_EQ(manifest_of(dir).decision_count, 0u);
}

// The path is resolved only for reading. The record keeps "notes.txt", so the stored text alone
// does not say which directory it was read from.
TEST(RecordMilestone, ARelativePathIsReadFromTheWorkingDirectoryAndStoredAsGiven) {
  testing::TempDir tmp;
  auto project = created(tmp.file("p"));
  write_text(tmp.file("notes.txt"), "notes");
  const fs::path was = fs::current_path();
  fs::current_path(tmp.path());
  auto id = project.record_milestone("2.0", "notes", fs::path("notes.txt"));
  // Restored before the ASSERT, which would return early on failure and leave the whole test
  // process in the temporary directory.
  fs::current_path(was);
  ASSERT_TRUE(id) << id.error().message();
  const AnchorRecord anchor = anchor_of(tmp.file("p"), *id);
  const std::string text = read_text(fs::path(tmp.file("p")) / "milestones" / (anchor.record_id + ".json"));
  EXPECT_NE(text.find("\"file_path\": \"notes.txt\""), std::string::npos) << text;
  // Finding the hash of these bytes in the record proves that the file in the working directory
  // was the one read.
  EXPECT_NE(text.find(common::sha256_hex("notes")), std::string::npos);
}

TEST(RecordMilestone, TheSameMilestoneAtAnotherTimeGetsAnotherId) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir);
  auto a1 = project.record_milestone("1.0", "same", std::nullopt);
  // record_milestone takes no time argument, so the pause lets its own clock reading differ
  // between two otherwise equal calls.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto a2 = project.record_milestone("1.0", "same", std::nullopt);
  ASSERT_TRUE(a1 && a2);
  // Compares the record ids behind the anchors. The anchor ids would differ in any case, since the
  // second has the first as its parent.
  EXPECT_NE(anchor_of(dir, *a1).record_id, anchor_of(dir, *a2).record_id);
  EXPECT_EQ(count_json_files(TrustPath::below(dir, "milestones")), 2u);
}

}  // namespace
}  // namespace quorvel::zavov_odade
