// Several writers on one trust directory: processes recording at once, a
// recorder killed at random moments, and repair beside recording.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "fixture_process.hpp"
#include "project_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zavov_odade/anchor.hpp"
#include "zavov_odade/anchor_chain.hpp"

namespace quorvel::zavov_odade {
namespace {

using namespace project_test;

DecisionRecord decision(const std::string& what) {
  return DecisionRecord::create(what, "r", DecisionType::from_str("testing"), std::nullopt, {}, {}, {}, {},
                                UtcDateTime::from_system(std::chrono::system_clock::now()),
                                ReviewRequirement::Quick, ConfidentialityLevel::Public);
}

// Opens a second, independent view of the same directory with its own manifest and tip in memory,
// and gives it the creator's signer so that it can write as well.
TrustProject signing_copy(const fs::path& dir, const TrustProject& creator) {
  auto opened = TrustProject::load(dir, no_authority());
  EXPECT_TRUE(opened) << opened.error().message();
  opened->operational_signer = creator.operational_signer;
  return std::move(opened).value();
}

std::string issues_of(const VerificationReport& report) {
  std::string out;
  for (const VerificationIssue& i : report.issues) out += i.issue_type + ": " + i.description + "\n";
  return out;
}

TEST(TrustProjectWriters, TwoProcessesRecordingAtOnceMakeOneChain) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir);
  const std::string seed = *project.export_operational_key_hex();
  // Both processes are started before this file exists. Making it afterwards releases them
  // together, so that their recording overlaps.
  const std::string gate = tmp.file("go");
  const pid_t a = start_fixture({"record", dir.string(), seed, "500", gate}, "ready");
  const pid_t b = start_fixture({"record", dir.string(), seed, "500", gate}, "ready");
  write_text(gate, "");
  EXPECT_EQ(wait_for(a), 0);
  EXPECT_EQ(wait_for(b), 0);

  auto opened = TrustProject::load(dir, no_authority());
  ASSERT_TRUE(opened) << opened.error().message();
  // Two processes with 500 decisions each. A manifest update lost between them would leave the
  // count below 1000.
  EXPECT_EQ(opened->manifest.decision_count, 1000u);
  EXPECT_EQ(opened->manifest.anchor_count, 1000u);
  EXPECT_EQ(opened->manifest.last_anchor_id, opened->chain_tip);
  auto chain = anchor_chain::derive_tip(TrustPath::below(dir, "anchors"), opened->operational_verifying_key);
  ASSERT_TRUE(chain) << chain.error().message();
  // As long as the number of anchors, so every anchor lies on one line from first to last. Two
  // writers sharing a parent would have made a fork.
  EXPECT_EQ(chain->chain_len, 1000u);
  EXPECT_TRUE(chain->excluded.empty());
  auto report = opened->verify();
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->is_valid) << issues_of(*report);
  EXPECT_TRUE(report->issues.empty()) << issues_of(*report);
  EXPECT_EQ(report->decisions_checked, 1000u);
}

TEST(TrustProjectWriters, ARecorderKilledAtRandomMomentsLeavesOnlyTheKnownLeftovers) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto creator = created(dir);
  const std::string seed = *creator.export_operational_key_hex();
  const std::string gate = tmp.file("go");
  // The gate is open before any recorder starts, so each one begins at once and the random wait
  // alone decides where it is killed.
  write_text(gate, "");
  // A new seed for each run, printed in the failure messages so that the same waits can be used
  // again.
  const unsigned rng_seed = std::random_device{}();
  std::mt19937 rng(rng_seed);
  std::uniform_int_distribution<long> wait_us(0, 15000);
  // A kill can fall between the steps of one recording: a record without its anchor yet, or an
  // anchor the manifest doesn't name yet. Any other finding means a half-written or broken file.
  const std::set<std::string> leftovers = {"missing_anchor", "manifest_tip_mismatch"};
  for (int round = 0; round < 300; ++round) {
    const std::string context = " in round " + std::to_string(round) + " (seed " + std::to_string(rng_seed) + ")";
    // Far more decisions than fit into the wait of at most 15 ms, so the process is still at work
    // when the signal comes.
    const pid_t pid = start_fixture({"record", dir.string(), seed, "1000000", gate}, "ready");
    std::this_thread::sleep_for(std::chrono::microseconds(wait_us(rng)));
    ::kill(pid, SIGKILL);
    const int status = wait_for(pid);
    // Makes sure the kill ended it; a recorder that stopped by itself would make the round
    // meaningless.
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << context;

    auto opened = TrustProject::load(dir, no_authority());
    ASSERT_TRUE(opened) << opened.error().message() << context;
    auto report = opened->verify();
    ASSERT_TRUE(report) << report.error().message() << context;
    for (const VerificationIssue& issue : report->issues) {
      ASSERT_TRUE(leftovers.contains(issue.issue_type)) << issues_of(*report) << context;
    }
    // Every few rounds this process records too, onto the newest signed
    // anchor whatever the manifest says.
    if (round % 10 != 0) continue;
    opened->operational_signer = creator.operational_signer;
    // Copied before recording, because recording moves chain_tip on to the new anchor.
    const std::optional<std::string> newest = opened->chain_tip;
    auto id = opened->record_decision(decision("round " + std::to_string(round)));
    ASSERT_TRUE(id) << id.error().message() << context;
    auto anchor = AnchorRecord::deserialize(TrustPath::below(dir, "anchors/" + *id + ".json"));
    ASSERT_TRUE(anchor) << context;
    EXPECT_EQ(anchor->parent_anchor_id, newest) << context;
  }
}

TEST(TrustProjectWriters, RepairBesideRecordingKeepsTheCountsExact) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto recorder = created(dir);
  auto repairer = signing_copy(dir, recorder);
  // Counts that are wrong from the start, so the repairer writes the
  // manifest on its first rounds at least.
  recorder.manifest.decision_count = 7;
  // Put on disk too, so that the repairer, whose own copy was loaded earlier, meets the wrong
  // count there.
  ASSERT_TRUE(write_manifest(TrustPath::below(dir, "manifest.json"), recorder.manifest));

  std::atomic<bool> done{false};
  std::thread repairs([&] {
    while (!done.load()) {
      auto r = repairer.repair(false);
      // A failed assertion returns from this lambda alone: the thread ends while the main loop
      // keeps recording.
      ASSERT_TRUE(r) << r.error().message();
    }
  });
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(recorder.record_decision(decision("d" + std::to_string(i))));
    // Every fifth round from zero adds a milestone, 30 in 150 rounds.
    if (i % 5 == 0) ASSERT_TRUE(recorder.record_milestone("v" + std::to_string(i), "m", std::nullopt));
  }
  // Has to be set before the join, as the repair loop runs until it sees the flag.
  done = true;
  repairs.join();

  const ProjectManifest manifest = *read_manifest(TrustPath::below(dir, "manifest.json"));
  // Compared with the files themselves: a repair that wrote back a count taken before a concurrent
  // recording would leave the manifest behind.
  EXPECT_EQ(manifest.decision_count, count_json_files(TrustPath::below(dir, "decisions")));
  EXPECT_EQ(manifest.milestone_count, count_json_files(TrustPath::below(dir, "milestones")));
  EXPECT_EQ(manifest.anchor_count, count_json_files(TrustPath::below(dir, "anchors")));
  // 150 decisions and 30 milestones, one anchor each.
  EXPECT_EQ(manifest.anchor_count, 180u);
  auto check = repairer.repair(true);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->issues_found, 0u) << (check->details.empty() ? "" : check->details[0]);
}

}  // namespace
}  // namespace quorvel::zavov_odade
