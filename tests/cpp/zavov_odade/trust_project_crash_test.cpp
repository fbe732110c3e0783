// Creation under SIGKILL and between processes: the target is absent or a
// complete project, and two creators of one target make one project.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "fixture_process.hpp"
#include "project_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::zavov_odade {
namespace {

using namespace project_test;

// A complete project: it opens with its envelope under the authority key
// it left for the operator, and its files agree with one another.
void expect_complete(const fs::path& dir, const std::string& context) {
  auto opened = TrustProject::load(dir, authority_of(dir));
  ASSERT_TRUE(opened) << opened.error().message() << context;
  EXPECT_TRUE(opened->envelope && opened->enforcer && opened->genesis_bound) << context;
  EXPECT_EQ(read_text(dir / "keys" / "public.key"), opened->genesis.public_key_hex) << context;
  EXPECT_EQ(mode_of(dir / "keys"), 0700u) << context;
  EXPECT_EQ(opened->manifest.project_name, "crash") << context;
}

TEST(TrustProjectCrash, CreationKilledAtRandomMomentsLeavesNothingOrACompleteProject) {
  testing::TempDir tmp;
  const fs::path target = tmp.file("p");
  // How long one creation takes here, so the kills spread over all of it.
  auto started = std::chrono::steady_clock::now();
  const pid_t probe = start_fixture({"create", target.string()}, "ready");
  ASSERT_EQ(WEXITSTATUS(wait_for(probe)), 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  expect_complete(target, " (probe)");
  fs::remove_all(target);

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> wait_us(0, std::max<long>(span.count() * 2, 1000));
  int absent = 0;
  int complete = 0;
  for (int round = 0; round < 500; ++round) {
    const std::string context = " in round " + std::to_string(round) + " (seed " + std::to_string(seed) + ")";
    const pid_t pid = start_fixture({"create", target.string()}, "ready");
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(wait_us(rng)));
    ::kill(pid, SIGKILL);
    const int status = wait_for(pid);
    ASSERT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0) << "status " << status << context;
    if (!fs::exists(target)) {
      ++absent;
      continue;
    }
    ++complete;
    expect_complete(target, context);
    if (::testing::Test::HasFailure()) return;
    fs::remove_all(target);
  }
  // A leftover staging folder is all an interrupted creation leaves.
  for (const auto& e : fs::directory_iterator(tmp.path())) EXPECT_EQ(e.path().filename(), ".p.creating");
  // The kills landed on both sides of the commit.
  EXPECT_GT(absent, 10) << "seed " << seed;
  EXPECT_GT(complete, 10) << "seed " << seed;
}

TEST(TrustProjectCrash, TwoCreatorsOfOneTargetMakeOneProjectAndOneRefusal) {
  for (int round = 0; round < 20; ++round) {
    testing::TempDir tmp;
    const fs::path target = tmp.file("p");
    const pid_t a = start_fixture({"create", target.string()}, "ready");
    const pid_t b = start_fixture({"create", target.string()}, "ready");
    const int sa = wait_for(a);
    const int sb = wait_for(b);
    ASSERT_TRUE(WIFEXITED(sa) && WIFEXITED(sb));
    const int codes[] = {WEXITSTATUS(sa), WEXITSTATUS(sb)};
    EXPECT_TRUE((codes[0] == 0 && codes[1] == 3) || (codes[0] == 3 && codes[1] == 0))
        << "exit codes " << codes[0] << " and " << codes[1] << " in round " << round;
    expect_complete(target, " in round " + std::to_string(round));
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(tmp.path())) entries += e.path() != target;
    EXPECT_EQ(entries, 0u) << "round " << round;
  }
}

}  // namespace
}  // namespace quorvel::zavov_odade
