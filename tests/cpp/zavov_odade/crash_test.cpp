// Crash safety and cross-process locking: a writer killed at random
// moments never leaves a file that reads half-written, and the envelope
// pair it leaves verifies once recovered; a migration killed at random
// moments and run again ends with one chain and one mark; two processes
// share one .lock.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "anchor_fixture.hpp"
#include "fixture_process.hpp"
#include "common/hash.hpp"
#include "ovex/keys.hpp"
#include "support/temp_dir.hpp"
#include "zavov_odade/anchor.hpp"
#include "zavov_odade/anchor_chain.hpp"
#include "zavov_odade/envelope.hpp"
#include "zavov_odade/manifest.hpp"
#include "zavov_odade/migration.hpp"

namespace quorvel::zavov_odade {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr const char* kSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

ovex::KeyPair seed_key() {
  common::ed25519::Seed seed{};
  const std::string hex = kSeedHex;
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return *ovex::KeyPair::from_seed(seed);
}

TEST(CrashSafety, AWriterKilledAtRandomMomentsLeavesWholeFilesAndAPairThatVerifies) {
  testing::TempDir dir;
  const auto key = seed_key();
  const auto manifest = TrustPath::below(dir.path(), "manifest.json");
  const auto envelope = TrustPath::below(dir.path(), "constraint-envelope.json");
  const auto signature = TrustPath::below(dir.path(), "constraint-envelope.sig");
  ASSERT_TRUE(write_manifest(manifest, ProjectManifest::create("crash", "test")));
  ConstraintEnvelope first;
  ASSERT_TRUE(locking::atomic_write_pair(envelope, *write_envelope_json(first), signature,
                                         key.sign(envelope_hash(first))->to_hex()));

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  // Wide enough that a loaded machine, slow to sync, still lets the writer
  // finish a write in most rounds.
  std::uniform_int_distribution<int> wait_us(0, 5000);
  std::uint64_t last_count = 0;
  int moved = 0;
  for (int round = 0; round < 2000; ++round) {
    const pid_t pid = start_fixture({"write-loop", dir.path(), kSeedHex}, "ready");
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(wait_us(rng)));
    ::kill(pid, SIGKILL);
    const int status = wait_for(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status << " (seed " << seed << ")";

    auto m = read_manifest(manifest);
    ASSERT_TRUE(m) << m.error().message() << " in round " << round << " (seed " << seed << ")";
    ASSERT_GE(m->decision_count, last_count);
    moved += m->decision_count > last_count;
    last_count = m->decision_count;

    ASSERT_TRUE(recover_pending_envelope_pair(envelope, signature, key.verifying_key()));
    ASSERT_FALSE(locking::exists(envelope.with_suffix(".pending")));
    ASSERT_FALSE(locking::exists(signature.with_suffix(".pending")));
    auto e = read_envelope_json(*locking::read_no_follow(envelope));
    ASSERT_TRUE(e) << e.error().message() << " in round " << round << " (seed " << seed << ")";
    auto s = locking::read_no_follow(signature);
    ASSERT_TRUE(s);
    ASSERT_TRUE(verify_envelope_signature(*e, key.verifying_key(), *s))
        << "round " << round << " (seed " << seed << ")";
  }
  // The writer got far enough often enough for the kills to land inside
  // writes. A loaded disk slows its syncs, so a tenth of the rounds is asked
  // for, not a quarter.
  EXPECT_GT(moved, 200) << "seed " << seed;
  // Temporary leftovers are never taken for records.
  EXPECT_EQ(count_json_files(TrustPath::below(dir.path(), "")), 2u);
}

TEST(CrashSafety, AMigrationKilledAtRandomMomentsEndsWithOneChainAndOneMark) {
  const auto key = seed_key();
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  constexpr int kAnchors = 120;
  int interrupted = 0;
  for (int project = 0; project < 8; ++project) {
    testing::TempDir dir;
    fs::create_directory(dir.file("anchors"));
    std::ofstream(dir.file("genesis.json")) << "{}";
    ASSERT_TRUE(write_manifest(TrustPath::below(dir.path(), "manifest.json"), ProjectManifest::create("p", "a")));
    // Parentless anchors whose times are shuffled against their names.
    std::vector<int> seconds(kAnchors);
    for (int i = 0; i < kAnchors; ++i) seconds[i] = i;
    std::shuffle(seconds.begin(), seconds.end(), rng);
    std::vector<std::string> by_time(kAnchors);
    for (int i = 0; i < kAnchors; ++i) {
      const AnchorRecord a = testing_anchors::anchor_over(
          std::to_string(i), std::nullopt, &key, *UtcDateTime::from_civil(2024, 1, 1, 0, seconds[i] / 60, seconds[i] % 60));
      ASSERT_TRUE(write_anchor_record(TrustPath::below(dir.path(), "anchors/" + a.anchor_id + ".json"), a));
      by_time[seconds[i]] = a.anchor_id;
    }
    std::uniform_int_distribution<int> wait_us(0, 40000);
    for (int round = 0; round < 12; ++round) {
      const pid_t pid = start_fixture({"migrate", dir.path()}, "ready");
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(wait_us(rng)));
      ::kill(pid, SIGKILL);
      const int status = wait_for(pid);
      interrupted += WIFSIGNALED(status);
      ASSERT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0) << "status " << status << " (seed " << seed << ")";
    }
    auto last = migrate_project_layout(dir.path());
    ASSERT_TRUE(last) << last.error().message() << " (seed " << seed << ")";
    auto manifest = read_manifest(TrustPath::below(dir.path(), "manifest.json"));
    ASSERT_TRUE(manifest) << manifest.error().message();
    ASSERT_TRUE(manifest->metadata.contains("migrated_at"));
    EXPECT_EQ(manifest->metadata.size(), 1u);
    // Every anchor names the one made before it: one chain, ending at the newest.
    for (int t = 0; t < kAnchors; ++t) {
      auto a = AnchorRecord::deserialize(TrustPath::below(dir.path(), "anchors/" + by_time[t] + ".json"));
      ASSERT_TRUE(a) << a.error().message();
      EXPECT_EQ(a->parent_anchor_id, t == 0 ? std::nullopt : std::optional<std::string>(by_time[t - 1]))
          << "anchor " << t << " (seed " << seed << ")";
    }
    auto chain = anchor_chain::derive_tip(TrustPath::below(dir.path(), "anchors"), key.verifying_key());
    ASSERT_TRUE(chain) << chain.error().message() << " (seed " << seed << ")";
    EXPECT_EQ(chain->tip, by_time.back());
    EXPECT_EQ(chain->chain_len, static_cast<std::size_t>(kAnchors));
    EXPECT_TRUE(chain->excluded.empty());
  }
  // Enough kills landed before the run finished to mean something.
  EXPECT_GT(interrupted, 30) << "seed " << seed;
}

TEST(LockBetweenProcesses, TheSecondWaitsForTheFirstOrTimesOut) {
  testing::TempDir dir;
  const auto lock = TrustPath::below(dir.path(), ".lock");
  for (const bool outlasts : {true, false}) {
    const pid_t pid = start_fixture({"hold-lock", dir.path(), outlasts ? "1500" : "300"}, "locked");
    const auto start = std::chrono::steady_clock::now();
    auto guard = locking::acquire_lock(lock, outlasts ? milliseconds(200) : std::chrono::seconds(10));
    const auto waited = std::chrono::steady_clock::now() - start;
    if (outlasts) {
      ASSERT_FALSE(guard);
      EXPECT_EQ(guard.error().message(), "lock timeout after 0.2s on " + lock.text());
      EXPECT_GE(waited, milliseconds(200));
    } else {
      ASSERT_TRUE(guard) << guard.error().message();
      EXPECT_LT(waited, std::chrono::seconds(5));
    }
    EXPECT_EQ(WEXITSTATUS(wait_for(pid)), 0);
  }
}

}  // namespace
}  // namespace quorvel::zavov_odade
