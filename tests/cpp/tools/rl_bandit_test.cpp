/*
 * Tests an epsilon-greedy bandit, the JSON file that stores its state, the sealed record that
 * points to such a file, and the lifecycle that joins them through train, evaluate, save and load.
 * Training writes a policy file and returns a record; loading checks the record's digest, reads
 * the file it names and rebuilds the bandit from it. Expected values follow from small
 * environments, fixed clocks and fixed seeds. Failure tests also check that a refused call leaves
 * the policy and seed held before it unchanged. Tests that write files do so under a temporary
 * directory of their own.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "common/hash.hpp"
#include "tools/rl/bandit.hpp"
#include "tools/rl/native_lifecycle.hpp"
#include "tools/rl/policy_artifact.hpp"

namespace quorvel::rl {
namespace {

namespace fs = std::filesystem;
using common::time::UtcDateTime;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reads in binary so that comparisons see the exact bytes. A file that cannot be opened reads as
// an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Owns a directory for one test. The random number and process id in its name keep parallel test
// processes apart, and the destructor removes the whole tree.
struct TempDir {
  fs::path path;
  TempDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("rl-bandit-" + std::to_string(rd()) + std::to_string(::getpid()));
    fs::create_directories(path);
  }
  ~TempDir() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// An environment of `arms` actions whose reward is the action's index; it
// terminates after `end_after` steps (never when 0) and counts its calls.
class CountingEnv final : public Environment {
 public:
  explicit CountingEnv(Space actions, std::uint64_t end_after = 0) : actions_(std::move(actions)), end_after_(end_after) {}
  // The seed is ignored, so all episodes are alike. The step count of the episode starts over
  // here, while resets and steps keep their totals.
  Result<ResetResult, RlError> reset(std::optional<std::uint64_t>) override {
    ++resets;
    steps_in_episode = 0;
    return ResetResult{SpaceValue::discrete(0), {}};
  }
  Result<StepResult, RlError> step(const SpaceValue& action) override {
    ++steps;
    ++steps_in_episode;
    // The action must be discrete, since its index is read without a check. Arm 2 thus pays 2.0 on
    // each step, which the evaluation test relies on for its totals.
    StepResult r{SpaceValue::discrete(0), {}, static_cast<double>(action.as_discrete()->index), false, false};
    r.terminated = end_after_ != 0 && steps_in_episode >= end_after_;
    return r;
  }
  const Space& observation_space() const override { return obs_; }
  const Space& action_space() const override { return actions_; }
  std::optional<std::string> render() const override { return std::nullopt; }

  // Public so that tests can tell whether a refused call touched the environment at all.
  std::uint64_t resets = 0, steps = 0, steps_in_episode = 0;

 private:
  Space actions_;
  Space obs_ = Space::discrete(1);
  std::uint64_t end_after_;
};

// Returns a clock that gives the same instant on each call, which makes created_at, and the digest
// that covers it, predictable. The values are captured by copy because the closure outlives this
// call.
NativeRlLifecycle::Clock fixed_clock(std::int64_t seconds, std::uint32_t nanos = 0) {
  return [=] { return UtcDateTime{seconds, nanos}; };
}

TrainingConfig config(std::uint64_t steps, std::optional<std::uint64_t> seed = 42, core::ValueMap hyper = {}) {
  return TrainingConfig{seed, steps, std::move(hyper)};
}

// Leaves algorithm and epsilon at their defaults, which the JSON test below shows as
// epsilon-greedy-bandit and 0.1. The list lengths are not tied to n_arms, so tests can build
// bodies that do not fit together.
NativeBanditPolicyState body(std::uint64_t n_arms, std::vector<double> values, std::vector<std::uint64_t> counts,
                             std::optional<std::uint64_t> seed = 7) {
  NativeBanditPolicyState s;
  s.n_arms = n_arms;
  s.values = std::move(values);
  s.counts = std::move(counts);
  s.seed = seed;
  return s;
}

// ---------------------------------------------------------------- bandit

TEST(EpsilonGreedyBandit, ConstructionRefusesInOrder) {
  // The row with 0 arms and epsilon 2.0 breaks both rules and fixes the order: arms are checked
  // before epsilon. The last two rows ask for more memory than can be had, and that must come back
  // as an error and not as an exception.
  const struct {
    std::uint64_t arms;
    double epsilon;
    const char* message;
  } cases[] = {
      {0, 0.5, "EpsilonGreedyBandit requires at least 1 arm"},
      {0, 2.0, "EpsilonGreedyBandit requires at least 1 arm"},
      {3, 1.5, "epsilon must be in [0, 1], got 1.5"},
      {3, -0.25, "epsilon must be in [0, 1], got -0.25"},
      {3, kNaN, "epsilon must be in [0, 1], got NaN"},
      {std::numeric_limits<std::uint64_t>::max(), 0.1,
       "EpsilonGreedyBandit cannot allocate 18446744073709551615 arms"},
      {std::uint64_t{1} << 50, 0.1, "EpsilonGreedyBandit cannot allocate 1125899906842624 arms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto seeded = EpsilonGreedyBandit::with_seed(c.arms, c.epsilon, 1);
    ASSERT_FALSE(seeded);
    EXPECT_EQ(seeded.error().kind, RlError::Kind::algorithm);
    EXPECT_EQ(seeded.error().message, c.message);
    auto unseeded = EpsilonGreedyBandit::create(c.arms, c.epsilon);
    ASSERT_FALSE(unseeded);
    EXPECT_EQ(unseeded.error().message, c.message);
  }
  // Both ends of the range are allowed: 0.0 means no exploration, 1.0 means exploration on every
  // pull.
  for (double e : {0.0, 1.0}) EXPECT_TRUE(EpsilonGreedyBandit::create(2, e));
}

TEST(EpsilonGreedyBandit, UpdatesKeepRunningMeansAndGreedyTakesTheHighestTie) {
  auto b = *EpsilonGreedyBandit::with_seed(3, 0.0, 9);
  // The mean of arm 0 goes 1.0, then 0.5, then stays at 0.5 when the third reward equals it.
  for (double r : {1.0, 0.0, 0.5}) b.update(0, r);
  EXPECT_EQ(b.values()[0], 0.5);
  EXPECT_EQ(b.counts()[0], 3u);
  b.update(1, 3.0);
  b.update(2, 3.0);
  // With epsilon 0 no pull is random, so all 50 must give the later of the two arms tied at 3.0.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(b.select_arm(), 2u);
  // A NaN value takes the comparison to the later arm.
  auto n = *EpsilonGreedyBandit::with_seed(3, 0.0, 9);
  n.update(0, 5.0);
  // Arm 2 was not pulled and stands at 0. The NaN wins against 5.0 because it is later, then arm 2
  // wins against the NaN for the same reason, so the result is 2 although arm 0 has the highest
  // number.
  n.update(1, kNaN);
  EXPECT_EQ(n.greedy_arm(), 2u);
  EXPECT_EQ(EpsilonGreedyBandit::with_seed(1, 0.0, 1)->greedy_arm(), 0u);
}

TEST(EpsilonGreedyBandit, SeededExplorationRepeatsAndCoversTheArms) {
  // Epsilon 1.0 makes each pull random, so equal sequences from a and b show that the seed alone
  // decides them.
  auto a = *EpsilonGreedyBandit::with_seed(5, 1.0, 42);
  auto b = *EpsilonGreedyBandit::with_seed(5, 1.0, 42);
  std::vector<int> seen(5, 0);
  for (int i = 0; i < 500; ++i) {
    const auto x = a.select_arm();
    ASSERT_EQ(x, b.select_arm());
    ASSERT_LT(x, 5u);
    ++seen[x];
  }
  // An even spread would be 100 pulls for each arm, so a floor of 50 leaves wide room. The seed is
  // fixed, so this cannot pass on one run and fail on the next.
  for (int s : seen) EXPECT_GT(s, 50);
}

TEST(EpsilonGreedyBandit, RestoringAnArmEqualsReplayingItsUpdates) {
  // Expected values come from a replay and not from the reward itself, because a running mean need
  // not equal a constant reward: with infinities, a step that subtracts infinity from infinity
  // gives NaN. Six rewards of 1e308 would overflow if they were summed first, so that row
  // separates a running mean from a sum divided by its count.
  const struct {
    double reward;
    std::uint64_t count;
  } cases[] = {{0.3, 1}, {0.3, 7}, {-0.0, 1}, {-0.0, 4}, {kInf, 1}, {kInf, 2}, {kInf, 9},
               {-kInf, 3}, {kNaN, 1}, {kNaN, 5}, {1e308, 6}, {-2.5, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.reward) + " x" + std::to_string(c.count));
    auto replayed = *EpsilonGreedyBandit::with_seed(1, 0.0, 1);
    for (std::uint64_t i = 0; i < c.count; ++i) replayed.update(0, c.reward);
    auto restored = *EpsilonGreedyBandit::with_seed(1, 0.0, 1);
    // Sets the arm in one call, with the count and the mean that the loop above reaches one update
    // at a time.
    restored.restore_arm(0, c.count, c.reward);
    EXPECT_EQ(restored.counts()[0], c.count);
    const double want = replayed.values()[0], got = restored.values()[0];
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else {
      EXPECT_EQ(got, want);
      // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign needs its own check.
      EXPECT_EQ(std::signbit(got), std::signbit(want));
    }
  }
}

// ---------------------------------------------------------------- policy file

TEST(NativeBanditPolicyState, WritesKeysInFieldOrderWithTheFloatRules) {
  // NaN has no JSON number and is written as null. Whole values keep their ".0", and a missing
  // seed is written as null instead of being left out.
  EXPECT_EQ(policy_state_json(body(3, {0.5, 1.0, kNaN}, {3, 0, 1}, std::nullopt)),
            R"({"algorithm":"epsilon-greedy-bandit","n_arms":3,"values":[0.5,1.0,null],"counts":[3,0,1],)"
            R"("epsilon":0.1,"seed":null})");
  // The largest 64-bit integer would be rounded if the writer or the reader passed it through a
  // double, so it tests both directions.
  auto s = body(1, {-0.0}, {18446744073709551615u}, 18446744073709551615u);
  s.epsilon = 1.0;
  EXPECT_EQ(policy_state_json(s),
            R"({"algorithm":"epsilon-greedy-bandit","n_arms":1,"values":[-0.0],"counts":[18446744073709551615],)"
            R"("epsilon":1.0,"seed":18446744073709551615})");
  auto back = parse_policy_state(policy_state_json(s));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(NativeBanditPolicyState, ReaderTakesObjectsAndSixElementArrays) {
  // Keys may come in any order, unknown keys are skipped, and seed may be absent or null. The
  // array form is read by position in field order. List lengths are not compared with n_arms here:
  // the first array names 4 arms and carries one value.
  const struct {
    const char* text;
    std::uint64_t n_arms;
    std::optional<std::uint64_t> seed;
  } ok[] = {
      {R"({"seed":5,"counts":[1],"values":[2],"epsilon":0,"n_arms":1,"algorithm":"a","extra":[{}]})", 1, 5},
      {R"({"algorithm":"a","n_arms":2,"values":[],"counts":[],"epsilon":0.5})", 2, std::nullopt},
      {R"({"algorithm":"a","n_arms":2,"values":[],"counts":[],"epsilon":0.5,"seed":null})", 2, std::nullopt},
      {R"(["a",4,[1.5],[2],0.25,9])", 4, 9},
      {R"( ["a",4,[],[],0.25,null] )", 4, std::nullopt},
  };
  for (const auto& c : ok) {
    SCOPED_TRACE(c.text);
    auto s = parse_policy_state(c.text);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->algorithm, "a");
    EXPECT_EQ(s->n_arms, c.n_arms);
    EXPECT_EQ(s->seed, c.seed);
  }
  auto integers = parse_policy_state(R"({"algorithm":"a","n_arms":1,"values":[2],"counts":[1],"epsilon":1})");
  ASSERT_TRUE(integers);
  EXPECT_EQ(integers->values, std::vector<double>{2.0});
  EXPECT_EQ(integers->epsilon, 1.0);

  // Of the six fields seed alone may be missing or null. An array must have exactly six elements,
  // so one that leaves out the seed is refused with length 5. Text after the closing bracket is
  // refused as well.
  const struct {
    const char* text;
    const char* needle;
  } bad[] = {
      {R"({"algorithm":"a","n_arms":1,"values":[],"epsilon":0.1})", "missing field `counts`"},
      {R"({"n_arms":1,"values":[],"counts":[],"epsilon":0.1})", "missing field `algorithm`"},
      {R"({"algorithm":"a","algorithm":"b","n_arms":1,"values":[],"counts":[],"epsilon":0.1})",
       "duplicate field `algorithm`"},
      {R"({"algorithm":"a","n_arms":1,"values":[null],"counts":[],"epsilon":0.1})", "invalid type: null"},
      {R"({"algorithm":"a","n_arms":1,"values":[],"counts":[],"epsilon":null})", "invalid type: null"},
      {R"({"algorithm":"a","n_arms":-1,"values":[],"counts":[],"epsilon":0.1})", "expected u64"},
      {R"({"algorithm":"a","n_arms":1,"values":[],"counts":[1.5],"epsilon":0.1})", "invalid type"},
      {R"(["a",4,[],[],0.25])", "invalid length 5, expected struct NativeBanditPolicyState with 6 elements"},
      {R"(["a",4,[],[],0.25,null,1])", "invalid length 7, expected struct NativeBanditPolicyState with 6 elements"},
      {R"("policy")", "expected struct NativeBanditPolicyState"},
      {R"(["a",4,[],[],0.25,null] x)", "trailing characters"},
      {"", "EOF"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    auto s = parse_policy_state(c.text);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().find(c.needle), std::string::npos) << s.error();
    // Each refusal carries a position, even for empty text; the line is 1 because none of the
    // inputs holds a line break.
    EXPECT_NE(s.error().find("line 1 column"), std::string::npos) << s.error();
  }
}

TEST(WritePolicyState, CreatesParentsReplacesFilesAndNamesFailures) {
  TempDir tmp;
  const fs::path target = tmp.path / "a" / "b" / "policy.json";
  ASSERT_TRUE(write_policy_state(target.string(), body(1, {1.0}, {1})));
  // The second write goes over an existing file with a longer body, and the comparison below must
  // find that body alone.
  ASSERT_TRUE(write_policy_state(target.string(), body(2, {1.0, 2.0}, {1, 1})));
  EXPECT_EQ(read_file(target), policy_state_json(body(2, {1.0, 2.0}, {1, 1})));
  // Nothing but the file is left in its directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator{}), 1);

  // A plain file stands where the parent directory should be, so the step that creates directories
  // fails, and the message names the parent and not the target.
  write_file(tmp.path / "plain", "x");
  auto under_file = write_policy_state((tmp.path / "plain" / "p.json").string(), body(1, {}, {}));
  ASSERT_FALSE(under_file);
  // A result of 0 from rfind with start position 0 means "starts with". The reason after the colon
  // is left open, since its text depends on the system.
  EXPECT_EQ(under_file.error().message.rfind("failed to create artifact dir " + (tmp.path / "plain").string() + ": ", 0),
            0u)
      << under_file.error().message;
  // Here the parent exists but the target is itself a directory, so the failure comes from the
  // later write step and carries the other message.
  fs::create_directories(tmp.path / "dir.json");
  auto onto_dir = write_policy_state((tmp.path / "dir.json").string(), body(1, {}, {}));
  ASSERT_FALSE(onto_dir);
  EXPECT_EQ(onto_dir.error().message.rfind("failed to write artifact " + (tmp.path / "dir.json").string() + ": ", 0),
            0u)
      << onto_dir.error().message;
}

// A child process rewrites one file with two alternating bodies until it is
// killed; whenever it dies, the file holds one whole body.
TEST(WritePolicyState, KillDuringWritesLeavesTheOldOrTheNewFile) {
  TempDir tmp;
  const std::string target = (tmp.path / "policy.json").string();
  // The bodies differ greatly in size, 3 arms against 300, so a cut or mixed file would fail to
  // parse or would equal neither of them.
  const auto a = body(3, {1.0, 2.0, 3.0}, {1, 2, 3});
  auto b = body(300, std::vector<double>(300, 0.125), std::vector<std::uint64_t>(300, 9));
  ASSERT_TRUE(write_policy_state(target, a));
  std::mt19937 rng(7);
  for (int round = 0; round < 12; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child must not leave this loop by returning: it would go on as a second copy of the
      // test and its TempDir would delete the directory the parent still uses. It ends by the
      // signal or by _exit, which skips the exit handlers inherited from the parent.
      for (std::uint64_t i = 0;; ++i) {
        if (!write_policy_state(target, i % 2 ? a : b)) ::_exit(3);
      }
    }
    // Waits between 2 and about 22 milliseconds, so that the kill falls at a different point of
    // the write cycle from round to round.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 20000));
    ::kill(child, SIGKILL);
    // The parent reads the file after waitpid has returned, when the child is gone and can no
    // longer change it.
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that was not ended by a signal left by itself through _exit(3), which means that one
    // of its writes failed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed with " << WEXITSTATUS(status);
    auto read = parse_policy_state(read_file(target));
    ASSERT_TRUE(read) << read.error();
    // Either body is right, since the kill may come before or after a replacement. A round in
    // which the child wrote nothing still passes, because the file from the round before is in
    // place.
    EXPECT_TRUE(*read == a || *read == b);
  }
}

// ---------------------------------------------------------------- artifact ref

PolicyArtifactRef sample_ref() {
  PolicyArtifactRef r;
  r.path = "/tmp/p.json";
  r.created_at = UtcDateTime{1, 500'000'000};
  r.metadata = BanditMetadata{3, 0.1, std::nullopt};
  // Must come last: the digest covers the fields set above, and a change after sealing makes
  // verify fail.
  r.seal();
  return r;
}

TEST(PolicyArtifactRef, CanonicalTextIsByteStable) {
  PolicyArtifactRef r = sample_ref();
  // Keys stand in alphabetical order, with sha between policy_class and tenant_id, so the text can
  // be split around the digest. A missing tenant is written as null, whereas a missing seed is
  // left out of metadata.
  const std::string expected_tail =
      R"(","tenant_id":null,"version":"1"})";
  const std::string head =
      R"({"algorithm":"epsilon-greedy-bandit","created_at":"1970-01-01T00:00:01.500000+00:00",)"
      R"("framework":"quorvel-rl-native","metadata":{"epsilon":0.1,"n_arms":3},"path":"/tmp/p.json",)"
      R"("policy_class":"quorvel_rl::EpsilonGreedyBandit","sha":")";
  EXPECT_EQ(r.to_canonical_json(), head + r.sha + expected_tail);
  // The digest is taken over the same text with 64 zeros in the place of sha. This lets the record
  // contain its own digest, and it ties the digest to each byte of the text: a change in key order
  // or number format would break records already stored.
  EXPECT_EQ(r.sha, common::sha256_hex(head + std::string(64, '0') + expected_tail));
  EXPECT_TRUE(std::regex_match(r.sha, std::regex("[0-9a-f]{64}")));

  // Nanoseconds are cut and not rounded, so 123,456,999 gives .123456. Times before 1970 are
  // written as the epoch itself, without the fraction they carried.
  const struct {
    const char* what;
    UtcDateTime at;
    const char* text;
  } times[] = {
      {"micros truncated", {1'700'000'000, 123'456'999}, "2023-11-14T22:13:20.123456+00:00"},
      {"pre-epoch", {-5, 999'999'999}, "1970-01-01T00:00:00.000000+00:00"},
      {"far past", {-62'135'596'800, 0}, "1970-01-01T00:00:00.000000+00:00"},
  };
  for (const auto& t : times) {
    SCOPED_TRACE(t.what);
    // The record is not sealed again; the digest in it is stale here, and the check looks at the
    // time text alone.
    r.created_at = t.at;
    EXPECT_NE(r.to_canonical_json().find(std::string("\"created_at\":\"") + t.text + "\""), std::string::npos)
        << r.to_canonical_json();
  }

  PolicyArtifactRef odd = sample_ref();
  odd.path = "a\"b\\c/d\x01\ne\xc3\xa9";
  odd.tenant_id = "t\t1";
  odd.metadata = BanditMetadata{4, 1.0, 42};
  const std::string text = odd.to_canonical_json();
  EXPECT_NE(text.find(R"("path":"a\"b\\c/d\u0001\neé")"), std::string::npos) << text;
  // Bytes that are not UTF-8 are replaced when the record is made.
  EXPECT_EQ(PolicyArtifactRef::for_bandit_state(std::nullopt, "p\xff.json", {}, UtcDateTime{}).path,
            "p\xef\xbf\xbd.json");
  EXPECT_NE(text.find(R"("tenant_id":"t\t1")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("metadata":{"epsilon":1.0,"n_arms":4,"seed":42})"), std::string::npos) << text;
  // Infinity has no JSON number either, so it is written as null.
  odd.metadata.epsilon = kInf;
  EXPECT_NE(odd.to_canonical_json().find(R"("metadata":{"epsilon":null,)"), std::string::npos);
}

TEST(PolicyArtifactRef, VerifyCatchesAnyChangedField) {
  const PolicyArtifactRef base = sample_ref();
  EXPECT_TRUE(base.verify());
  // The time moves by 1000 nanoseconds because the text stops at microseconds: from .500000 to
  // .500001 is the smallest step sure to change the digest. An empty tenant differs from a missing
  // one, as "" and null are different text.
  std::vector<std::pair<const char*, std::function<void(PolicyArtifactRef&)>>> edits = {
      {"path", [](PolicyArtifactRef& r) { r.path += "x"; }},
      {"created_at", [](PolicyArtifactRef& r) { r.created_at.nanos += 1000; }},
      {"metadata", [](PolicyArtifactRef& r) { r.metadata.seed = 1; }},
      {"tenant", [](PolicyArtifactRef& r) { r.tenant_id = ""; }},
      {"algorithm", [](PolicyArtifactRef& r) { r.algorithm = "q-learning"; }},
      {"sha", [](PolicyArtifactRef& r) { r.sha[0] = r.sha[0] == 'a' ? 'b' : 'a'; }},
      {"short sha", [](PolicyArtifactRef& r) { r.sha.pop_back(); }},
  };
  for (auto& [what, edit] : edits) {
    SCOPED_TRACE(what);
    PolicyArtifactRef r = base;
    edit(r);
    auto v = r.verify();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind, RlError::Kind::algorithm);
    // For the two sha edits the recomputed digest is still the original one, and the stored value
    // is what differs.
    EXPECT_EQ(v.error().message, "PolicyArtifactRef SHA mismatch: stored=" + r.sha + " recomputed=" + r.fingerprint());
    // Sealing computes the digest afresh from the current fields, so the edited record verifies
    // again.
    r.seal();
    EXPECT_TRUE(r.verify());
  }
  // The digest ignores the stored sha.
  PolicyArtifactRef other = base;
  other.sha = "anything";
  EXPECT_EQ(other.fingerprint(), base.sha);
}

// ---------------------------------------------------------------- lifecycle

TEST(NativeRlLifecycle, TrainWritesAVerifiedFileNamedByAProvisionalDigest) {
  TempDir tmp;
  NativeRlLifecycle life(std::nullopt, fixed_clock(1, 500'000'000));
  CliffWalking env(RlRng::from_seed_u64(0, 8));
  auto ref = life.train(env, tmp.path.string(), config(100));
  ASSERT_TRUE(ref) << ref.error().display();
  const fs::path file(ref->path);
  EXPECT_EQ(file.parent_path(), tmp.path / "native-bandit");
  // The file name is 16 hex digits and the suffix, shorter than the 64 digits of the digest in the
  // record.
  EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex("[0-9a-f]{16}\\.json")));
  EXPECT_TRUE(ref->verify());
  // No hyperparameter was passed, so epsilon is the default 0.1; the 4 is the number of actions of
  // the environment.
  EXPECT_EQ(ref->metadata, (BanditMetadata{4, 0.1, 42}));
  EXPECT_EQ(ref->to_canonical_json().rfind(
                R"({"algorithm":"epsilon-greedy-bandit","created_at":"1970-01-01T00:00:01.500000+00:00",)", 0),
            0u);
  auto stored = parse_policy_state(read_file(file));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->n_arms, 4u);
  std::uint64_t pulls = 0;
  for (auto c : stored->counts) pulls += c;
  // Each training step updates one arm, so the counts add up to total_timesteps.
  EXPECT_EQ(pulls, 100u);
  EXPECT_EQ(stored->seed, std::optional<std::uint64_t>(42));
  ASSERT_TRUE(life.policy());
  EXPECT_EQ(life.policy()->counts(), stored->counts);
  EXPECT_EQ(life.seed(), std::optional<std::uint64_t>(42));

  // The same seed on an equally reset world trains the same bandit.
  NativeRlLifecycle again;
  // This world's own generator starts from 5 instead of 0. Equal results show that its state
  // before train does not matter.
  CliffWalking env2(RlRng::from_seed_u64(5, 8));
  auto ref2 = again.train(env2, tmp.path.string(), config(100));
  ASSERT_TRUE(ref2);
  EXPECT_EQ(again.policy()->values(), life.policy()->values());
  EXPECT_EQ(again.policy()->counts(), life.policy()->counts());
}

TEST(NativeRlLifecycle, TrainFailuresLeaveTheLifecycleAsItWas) {
  TempDir tmp;
  const std::string root = tmp.path.string();
  NativeRlLifecycle life(std::string("t"));
  CountingEnv four(Space::discrete(4));
  // Gives the lifecycle a policy with seed 3, which the refused calls below must leave in place.
  ASSERT_TRUE(life.train(four, root, config(10, 3)));
  const auto values = life.policy()->values();
  const auto counts = life.policy()->counts();

  core::ValueMap wide;
  wide.insert("epsilon", core::Value(1.5));
  core::ValueMap negative_int;
  // An integer is accepted as a number for epsilon, so -1 is refused for its range and not for its
  // type.
  negative_int.insert("epsilon", core::Value(std::int64_t{-1}));
  write_file(tmp.path / "file-root", "x");
  // The resets column tells how far a call got. Rows with 0 are refused before the environment is
  // touched. The row whose root is a file has 1: training has already begun when the directory
  // cannot be created, and even then the old policy must stay.
  const struct {
    const char* what;
    Space space;
    TrainingConfig config;
    std::string root;
    const char* message;
    std::uint64_t resets;
  } cases[] = {
      {"no steps", Space::discrete(4), config(0), root, "TrainingConfig.total_timesteps must be > 0", 0},
      {"box actions", Space{Space::Box{}}, config(5), root, "NativeRlLifecycle requires a Discrete action space", 0},
      {"zero arms", Space::discrete(0), config(5), root, "Discrete action space has zero arms", 0},
      {"epsilon 1.5", Space::discrete(4), config(5, 42, wide), root, "epsilon must be in [0, 1], got 1.5", 0},
      {"epsilon -1", Space::discrete(4), config(5, 42, negative_int), root, "epsilon must be in [0, 1], got -1", 0},
      {"root is a file", Space::discrete(4), config(5), (tmp.path / "file-root").string(),
       "failed to create artifact dir ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new environment for each row keeps its reset count free of earlier rows.
    CountingEnv env(c.space);
    auto r = life.train(env, c.root, c.config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display().rfind(std::string("algorithm error: ") + c.message, 0), 0u) << r.error().display();
    EXPECT_EQ(env.resets, c.resets);
    EXPECT_EQ(life.policy()->values(), values);
    EXPECT_EQ(life.policy()->counts(), counts);
    EXPECT_EQ(life.seed(), std::optional<std::uint64_t>(3));
  }
}

TEST(NativeRlLifecycle, HyperparameterEpsilonTrainsButSaveWritesTheSetting) {
  TempDir tmp;
  NativeRlLifecycle life;
  core::ValueMap h;
  // The 0.3 applies to this training run and goes into the file and the record it makes. The
  // unknown key "other" is ignored.
  h.insert("epsilon", core::Value(0.3));
  h.insert("other", core::Value("x"));
  CountingEnv env(Space::discrete(3));
  auto trained = life.train(env, tmp.path.string(), config(50, std::nullopt, h));
  ASSERT_TRUE(trained);
  EXPECT_EQ(trained->metadata, (BanditMetadata{3, 0.3, std::nullopt}));
  EXPECT_EQ(parse_policy_state(read_file(trained->path))->epsilon, 0.3);
  EXPECT_EQ(trained->to_canonical_json().find("\"seed\""), std::string::npos);
  // Saving takes the lifecycle's own epsilon, still 0.1, and not the 0.3 of the bandit it trained,
  // so the two files differ in this field.
  auto saved = life.save((tmp.path / "saved.json").string());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->metadata.epsilon, 0.1);
  EXPECT_EQ(parse_policy_state(read_file(saved->path))->epsilon, 0.1);
  core::ValueMap one;
  one.insert("epsilon", core::Value(std::int64_t{1}));
  ASSERT_TRUE(life.train(env, tmp.path.string(), config(5, 1, one)));
  EXPECT_EQ(life.policy()->epsilon(), 1.0);
}

TEST(NativeRlLifecycle, EvaluatePlaysTheGreedyArm) {
  NativeRlLifecycle life;
  CountingEnv endless(Space::discrete(3));
  // There is no policy yet either, so this message shows that the episode count is checked first.
  auto none = life.evaluate(endless, 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "algorithm error: n_episodes must be > 0");
  auto fresh = life.evaluate(endless, 2);
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().display(),
            "algorithm error: evaluate() called before train()/load() — no policy in memory");
  // Both refusals came before the environment was reset.
  EXPECT_EQ(endless.resets, 0u);

  TempDir tmp;
  // All arms start at 0 and ties go to the last one, so arm 2 is the greedy choice from the first
  // step. It stays so, because its mean becomes 2 while the others reach at most 1.
  ASSERT_TRUE(life.train(endless, tmp.path.string(), config(200)));
  const auto before = life.policy()->values();
  auto s = life.evaluate(endless, 3);
  ASSERT_TRUE(s);
  // Arm 2 pays 2 per step; the endless episodes stop at the 1000th step.
  EXPECT_EQ(s->episode_reward_mean, 2000.0);
  // The three episodes are identical, so there is no spread.
  EXPECT_EQ(s->episode_reward_std, 0.0);
  EXPECT_EQ(s->episode_length_mean, 1000.0);
  EXPECT_EQ(s->n_episodes, 3u);
  // An episode cut off at the step limit does not count as terminated.
  EXPECT_EQ(s->n_terminated, 0u);
  // Evaluation reads the policy without learning from the rewards it sees.
  EXPECT_EQ(life.policy()->values(), before);

  // Four steps at 2 points each give 8 for an episode, and five episodes need five resets.
  CountingEnv short_episodes(Space::discrete(3), 4);
  auto t = life.evaluate(short_episodes, 5);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->n_terminated, 5u);
  EXPECT_EQ(t->episode_length_mean, 4.0);
  EXPECT_EQ(t->episode_reward_mean, 8.0);
  EXPECT_EQ(short_episodes.resets, 5u);

  // Episode k resets with seed k: a deterministic world evaluates alike twice.
  CliffWalking cliff(RlRng::from_seed_u64(0, 8));
  auto e1 = life.evaluate(cliff, 4);
  // The first evaluation leaves the world and its generator in a new state, so equal means depend
  // on the seeded reset before each episode.
  auto e2 = life.evaluate(cliff, 4);
  ASSERT_TRUE(e1 && e2);
  EXPECT_EQ(e1->episode_reward_mean, e2->episode_reward_mean);
  EXPECT_EQ(e1->episode_length_mean, e2->episode_length_mean);
}

TEST(NativeRlLifecycle, SaveThenLoadRestoresThePolicy) {
  TempDir tmp;
  NativeRlLifecycle a(std::string("tenant-a"));
  auto none = a.save((tmp.path / "x.json").string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "algorithm error: save() called before train()/load() — no policy in memory");
  CliffWalking env(RlRng::from_seed_u64(0, 8));
  ASSERT_TRUE(a.train(env, tmp.path.string(), config(300, 11)));
  // The directory "deep" does not exist yet; save has to create it.
  auto saved = a.save((tmp.path / "deep" / "saved.json").string());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->tenant_id, std::optional<std::string>("tenant-a"));

  NativeRlLifecycle b(std::string("tenant-b"));
  // The streamed text calls load a second time, but that happens only when the first call has
  // failed. The tenants differ, and the load is accepted all the same.
  ASSERT_TRUE(b.load(*saved)) << b.load(*saved).error().display();
  EXPECT_EQ(b.policy()->values(), a.policy()->values());
  EXPECT_EQ(b.policy()->counts(), a.policy()->counts());
  // The seed comes from the loaded file, since b was not trained.
  EXPECT_EQ(b.seed(), std::optional<std::uint64_t>(11));
  auto ea = a.evaluate(env, 3);
  auto eb = b.evaluate(env, 3);
  ASSERT_TRUE(ea && eb);
  EXPECT_EQ(ea->episode_reward_mean, eb->episode_reward_mean);
}

TEST(NativeRlLifecycle, LoadRefusesBadRecordsAndBodiesAndKeepsItsState) {
  TempDir tmp;
  NativeRlLifecycle life;
  CountingEnv env(Space::discrete(2));
  ASSERT_TRUE(life.train(env, tmp.path.string(), config(20, 5)));
  const auto counts = life.policy()->counts();
  const UtcDateTime now{100, 0};
  // Writes the text as it stands and returns a sealed record for it. The record is built from a
  // default state and not from the text, so its metadata need not describe the body; what a load
  // restores comes from the file.
  auto ref_for = [&](const std::string& name, std::string_view text) {
    const fs::path p = tmp.path / name;
    write_file(p, text);
    return PolicyArtifactRef::for_bandit_state(std::nullopt, p.string(), NativeBanditPolicyState{}, now);
  };

  PolicyArtifactRef edited = ref_for("ok.json", policy_state_json(body(2, {1, 2}, {1, 1})));
  // Changed without a new seal, so the digest check must refuse it.
  edited.path += ".other";
  PolicyArtifactRef q_learning = ref_for("ok2.json", policy_state_json(body(2, {1, 2}, {1, 1})));
  q_learning.algorithm = "q-learning";
  // The new seal makes the digest right again; without it the load would stop at the digest and
  // not reach the algorithm check.
  q_learning.seal();
  PolicyArtifactRef missing =
      PolicyArtifactRef::for_bandit_state(std::nullopt, (tmp.path / "none.json").string(), {}, now);
  auto other_body = body(2, {1, 2}, {1, 1});
  other_body.algorithm = "ppo";

  // The rows follow the stages of a load: digest, algorithm of the record, reading, parsing,
  // algorithm of the body, then arms and epsilon. Each record has to pass the stages before the
  // one that its message names. In the row with an arm too many, the third entry is refused
  // because its count is 5.
  const struct {
    const char* what;
    PolicyArtifactRef ref;
    std::string prefix;
  } cases[] = {
      {"edited path", edited, "PolicyArtifactRef SHA mismatch: stored=" + edited.sha + " recomputed="},
      {"record algorithm", q_learning,
       "PolicyArtifactRef.algorithm mismatch: expected epsilon-greedy-bandit, got q-learning"},
      {"missing file", missing, "failed to read artifact " + missing.path + ": "},
      {"garbage", ref_for("g.json", "{not json"), "failed to parse artifact "},
      {"body algorithm", ref_for("b.json", policy_state_json(other_body)),
       "artifact body algorithm mismatch: expected epsilon-greedy-bandit, got ppo"},
      {"arm beyond n_arms", ref_for("c.json", policy_state_json(body(2, {1, 2, 3}, {0, 0, 5}))),
       "arm index 2 out of range for 2-armed bandit"},
      {"zero arms", ref_for("z.json", policy_state_json(body(0, {}, {}))),
       "EpsilonGreedyBandit requires at least 1 arm"},
      {"huge n_arms", ref_for("h.json", policy_state_json(body(std::numeric_limits<std::uint64_t>::max(), {}, {}))),
       "EpsilonGreedyBandit cannot allocate 18446744073709551615 arms"},
      {"epsilon", ref_for("e.json", R"({"algorithm":"epsilon-greedy-bandit","n_arms":1,"values":[],"counts":[],)"
                                    R"("epsilon":2})"),
       "epsilon must be in [0, 1], got 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = life.load(c.ref);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, RlError::Kind::algorithm);
    EXPECT_EQ(r.error().message.rfind(c.prefix, 0), 0u) << r.error().message;
    // Policy, seed and epsilon are compared after each refusal, so a load that changed some of
    // them before failing would show here.
    EXPECT_EQ(life.policy()->counts(), counts);
    EXPECT_EQ(life.seed(), std::optional<std::uint64_t>(5));
    EXPECT_EQ(life.epsilon(), 0.1);
  }

  // Extra entries with count 0 are ignored; a body without a seed has none.
  ASSERT_TRUE(life.load(ref_for("d.json", R"({"algorithm":"epsilon-greedy-bandit","n_arms":2,)"
                                          R"("values":[4.5,9,9],"counts":[1,0,0],"epsilon":0.5})")));
  // Arm 1 has count 0, so its stored 9 is dropped and it starts at 0.0 like an arm that was not
  // pulled.
  EXPECT_EQ(life.policy()->values(), (std::vector<double>{4.5, 0.0}));
  EXPECT_EQ(life.policy()->counts(), (std::vector<std::uint64_t>{1, 0}));
  EXPECT_EQ(life.seed(), std::nullopt);
  // Loading also replaces the lifecycle's own epsilon, which an epsilon passed to train does not.
  EXPECT_EQ(life.epsilon(), 0.5);
}

TEST(NativeRlLifecycle, LoadTimeDoesNotGrowWithCountsOrFuzz) {
  TempDir tmp;
  NativeRlLifecycle life;
  auto ref_for = [&](const std::string& name, std::string_view text) {
    const fs::path p = tmp.path / name;
    write_file(p, text);
    return PolicyArtifactRef::for_bandit_state(std::nullopt, p.string(), {}, UtcDateTime{});
  };
  // This is 2^64 - 2. A load that replayed that many updates would not finish, so each arm has to
  // be set in one step.
  const std::uint64_t near_max = std::numeric_limits<std::uint64_t>::max() - 1;
  const std::string huge_counts = policy_state_json(body(3, {0.5, -1.0, 2.0}, {near_max, near_max, near_max}));
  // Shows that a file of less than 200 bytes can carry such counts; file size gives no bound on
  // the work.
  ASSERT_LT(huge_counts.size(), 200u);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(life.load(ref_for("huge.json", huge_counts)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(life.policy()->counts()[1], near_max);
  EXPECT_EQ(life.policy()->values()[1], -1.0);

  start = std::chrono::steady_clock::now();
  // Ten million arms with one stored value: the time goes into creating the arms, and those
  // without an entry stay at their start values.
  ASSERT_TRUE(life.load(ref_for("wide.json", policy_state_json(body(10'000'000, {1.0}, {3})))));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(life.policy()->n_arms(), 10'000'000u);

  // Mutations of a valid body: each load ends, loaded or refused, in time.
  const std::string seed_text = policy_state_json(body(4, {0.25, 1.0, 2.0, 3.5}, {10, 20, 30, 40}, 99));
  // Signs, exponents, brackets, quotes and the letters of null, so that many edits stay close to
  // valid JSON and get past the first characters of the parser.
  const std::string alphabet = "0123456789-.eE[]{},:\"nul ";
  std::mt19937_64 rng(1234);
  for (int i = 0; i < 400; ++i) {
    std::string text = seed_text;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: text.erase(at, 1); break;
        // Up to 20 nines lengthen a number or pass the 64-bit limit, which itself has 20 digits;
        // inside n_arms they ask for a huge allocation.
        case 2: text.insert(at, std::string(1 + rng() % 20, '9')); break;
        default: text.insert(at, std::to_string(rng())); break;
      }
      // Keeps the text from being empty, as the next round takes a remainder by its size.
      if (text.empty()) text = "[";
    }
    start = std::chrono::steady_clock::now();
    (void)life.load(ref_for("fuzz.json", text));
    // The time includes writing the file. Whether the load succeeded does not matter, and the text
    // is printed so that a slow case can be repeated.
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << text;
  }
}

TEST(NativeRlLifecycle, TwoObjectsTrainOnTwoThreadsAsTheyWouldAlone) {
  TempDir tmp;
  // Each run has its own lifecycle and environment; the output directory is the one thing both
  // threads share, so they also create folders and write files there side by side.
  auto run = [&](std::uint64_t seed) {
    NativeRlLifecycle life;
    CliffWalking env(RlRng::from_seed_u64(0, 8));
    auto r = life.train(env, tmp.path.string(), config(20'000, seed));
    EXPECT_TRUE(r);
    // A failed training would leave no policy to read, so an empty list is returned instead of
    // following a null pointer. The check above is an EXPECT because ASSERT returns without a
    // value, which this lambda does not allow.
    return life.policy() ? life.policy()->counts() : std::vector<std::uint64_t>{};
  };
  // The runs made one after the other are the reference for the threaded ones.
  const auto alone1 = run(1), alone2 = run(2);
  std::vector<std::uint64_t> c1, c2;
  std::thread t1([&] { c1 = run(1); });
  std::thread t2([&] { c2 = run(2); });
  t1.join();
  t2.join();
  EXPECT_EQ(c1, alone1);
  EXPECT_EQ(c2, alone2);
  // If both seeds gave the same counts, a mix-up between the threads could pass unnoticed.
  EXPECT_NE(alone1, alone2);
}

}  // namespace
}  // namespace quorvel::rl
