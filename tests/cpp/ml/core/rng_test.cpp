#include "ml/core/rng.hpp"

#include <cstring>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "ml/core/fit_opts.hpp"

namespace quorvel::ml {
namespace {

TEST(MlRng, Seed42GivesItsKnownStream) {
  MlRng rng = make_rng(42);
  EXPECT_EQ(rng.next_u64(), 12578764544318200737ULL);
  EXPECT_EQ(rng.next_u64(), 17529487244874322312ULL);

  // A 64-bit draw at read index 63 takes its high half from the next refill.
  MlRng straddle = make_rng(42);
  for (int i = 0; i < 63; ++i) straddle.next_u32();
  EXPECT_EQ(straddle.next_u64(), 5280412388188699146ULL);
  // ... and then reads on from index 1 of the new buffer.
  MlRng words = make_rng(42);
  std::vector<std::uint32_t> w(66);
  for (auto& v : w) v = words.next_u32();
  MlRng after = straddle;
  EXPECT_EQ(after.next_u32(), w[65]);
  EXPECT_EQ(5280412388188699146ULL, (std::uint64_t{w[64]} << 32) | w[63]);

  // The first 64-bit draw reads words 0 and 1, low half first.
  EXPECT_EQ(12578764544318200737ULL, (std::uint64_t{w[1]} << 32) | w[0]);
}

TEST(MlRng, SameSeedSameStreamForksDiffer) {
  MlRng a = make_rng(42);
  MlRng b = make_rng(42);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(a.next_u64(), b.next_u64());

  MlRng parent = make_rng(7);
  const MlRng untouched = parent;
  MlRng first = fork_rng(parent);
  MlRng second = fork_rng(parent);
  EXPECT_NE(first.next_u64(), second.next_u64());
  EXPECT_FALSE(parent == untouched);
  // A fork is the generator seeded by the parent's next 64-bit draw.
  MlRng replay = untouched;
  MlRng expected(replay.next_u64());
  MlRng again = make_rng(7);
  MlRng forked = fork_rng(again);
  EXPECT_EQ(forked.next_u64(), expected.next_u64());

  // Unseeded generators differ (equal with probability 2^-64).
  EXPECT_NE(make_rng(std::nullopt).next_u64(), make_rng(std::nullopt).next_u64());
}

TEST(ShuffledIndices, KnownShuffleAndEveryCount) {
  MlRng rng = make_rng(42);
  EXPECT_EQ(shuffled_indices(rng, 10, 10), (std::vector<std::size_t>{0, 3, 5, 7, 9, 4, 8, 1, 6, 2}));

  MlRng more = make_rng(3);
  auto all = shuffled_indices(more, 5, 10);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::size_t>{0, 1, 2, 3, 4}));

  // k = 0 gives nothing but draws as a full shuffle of five does.
  MlRng none = make_rng(11);
  MlRng full = make_rng(11);
  EXPECT_TRUE(shuffled_indices(none, 5, 0).empty());
  const auto whole = shuffled_indices(full, 5, 5);
  EXPECT_EQ(none, full);
  MlRng part = make_rng(11);
  const auto first_two = shuffled_indices(part, 5, 2);
  EXPECT_EQ(first_two, (std::vector<std::size_t>{whole[0], whole[1]}));
  EXPECT_EQ(part, full);

  // n of 0 or 1 draws nothing.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}}) {
    MlRng g = make_rng(5);
    const MlRng fresh = g;
    EXPECT_EQ(shuffled_indices(g, n, 3).size(), n);
    EXPECT_EQ(g, fresh);
  }
}

TEST(MlRng, BoundedDrawsStayInRangeAndRejectByTheZone) {
  MlRng rng = make_rng(1);
  for (std::uint64_t range : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{1000},
                              std::uint64_t{0xffff'ffff}, std::uint64_t{0x1'0000'0000}, ~std::uint64_t{0}}) {
    for (int i = 0; i < 200; ++i) ASSERT_LT(rng.below(range), range) << range;
  }
  // Ranges up to 2^32 - 1 draw 32 bits, above that 64; a draw whose low
  // product half passes the zone is thrown away. Range 1: zone 2^31 - 1.
  // Range 2^32: zone 2^63 - 1, the low half of v * 2^32 is v << 32.
  MlRng a = make_rng(9);
  MlRng b = a;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(a.below(1), 0u);
    std::uint32_t v;
    do v = b.next_u32();
    while (v > 0x7fff'ffffU);
    const std::uint64_t got = a.below(std::uint64_t{1} << 32);
    std::uint64_t w;
    do w = b.next_u64();
    while ((w << 32) > 0x7fff'ffff'ffff'ffffULL);
    ASSERT_EQ(got, w >> 32);
    ASSERT_EQ(a, b);
  }
}

// The reference prints lines "u32 V", "u64 V" or "shuffle N K: I ..."; the
// same calls are made here in the same order and every value compared.
// The reference's output for `args` ("SEED COUNT [ROUNDS]").
void run_reference(const std::string& args, std::string& out) {
  const std::string command = std::string(QUORVEL_PYTHON_EXECUTABLE) + " " + QUORVEL_RNG_REFERENCE + " " + args;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr) << command;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ASSERT_EQ(::pclose(pipe), 0) << command;
}

void replay_reference(std::uint64_t seed, int count) {
  std::string out;
  run_reference(std::to_string(seed) + " " + std::to_string(count), out);
  if (::testing::Test::HasFatalFailure()) return;

  MlRng rng = make_rng(seed);
  std::istringstream lines(out);
  std::string line;
  int compared = 0;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string what;
    in >> what;
    if (what == "u32") {
      std::uint64_t v;
      in >> v;
      ASSERT_EQ(rng.next_u32(), v) << "line " << compared << " of seed " << seed;
    } else if (what == "u64") {
      std::uint64_t v;
      in >> v;
      ASSERT_EQ(rng.next_u64(), v) << "line " << compared << " of seed " << seed;
    } else {
      ASSERT_EQ(what, "shuffle") << line;
      std::size_t size, keep;
      char colon;
      in >> size >> keep >> colon;
      std::vector<std::size_t> expected;
      for (std::size_t i; in >> i;) expected.push_back(i);
      ASSERT_EQ(shuffled_indices(rng, size, keep), expected) << "line " << compared << " of seed " << seed;
    }
    ++compared;
  }
  EXPECT_EQ(compared, count);
}

// The reinforcement-learning mix: "u32 V", "u64 V", "f64 BITS", "b32 N V",
// "b64 N V", on a generator of 8 or 12 rounds.
void replay_rl_reference(std::uint64_t seed, int count, int rounds) {
  std::string out;
  run_reference(std::to_string(seed) + " " + std::to_string(count) + " " + std::to_string(rounds), out);
  if (::testing::Test::HasFatalFailure()) return;

  MlRng rng = MlRng::from_seed_u64(seed, rounds);
  std::istringstream lines(out);
  std::string line;
  int compared = 0;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string what;
    std::uint64_t a = 0, b = 0;
    in >> what >> a >> b;
    if (what == "u32") {
      ASSERT_EQ(rng.next_u32(), a) << "line " << compared;
    } else if (what == "u64") {
      ASSERT_EQ(rng.next_u64(), a) << "line " << compared;
    } else if (what == "f64") {
      const double got = rng.next_f64();
      std::uint64_t bits;
      std::memcpy(&bits, &got, sizeof bits);
      ASSERT_EQ(bits, a) << "line " << compared;
    } else if (what == "b32") {
      ASSERT_EQ(rng.below_u32(static_cast<std::uint32_t>(a)), b) << "line " << compared;
    } else {
      ASSERT_EQ(what, "b64") << line;
      ASSERT_EQ(rng.below_u64(a), b) << "line " << compared;
    }
    ++compared;
  }
  EXPECT_EQ(compared, count);
}

TEST(MlRng, TheRoundCountsMatchThePythonReference) {
  for (int rounds : {8, 12}) {
    for (std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{7}, ~std::uint64_t{0}}) {
      SCOPED_TRACE(testing::Message() << "rounds " << rounds << " seed " << seed);
      replay_rl_reference(seed, 4'000, rounds);
    }
  }
}

TEST(MlRng, TwelveRoundsIsAnotherStreamAndEntropyKeysDiffer) {
  MlRng eight = MlRng::from_seed_u64(5, 8), twelve = MlRng::from_seed_u64(5, 12), plain(5);
  EXPECT_EQ(eight, plain);
  EXPECT_NE(eight.next_u64(), twelve.next_u64());
  auto a = MlRng::from_entropy(12);
  auto b = MlRng::from_entropy(12);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_NE(a->next_u64(), b->next_u64());
  for (int i = 0; i < 1000; ++i) {
    const double u = a->next_f64();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

TEST(MlRng, MatchesThePythonReferenceOverTenThousandDraws) {
  for (std::uint64_t seed : {std::uint64_t{42}, std::uint64_t{0}, ~std::uint64_t{0}}) {
    SCOPED_TRACE(seed);
    replay_reference(seed, 10'000);
  }
}

struct WeightCase {
  const char* what;
  std::vector<double> labels;
  std::vector<double> weights;
};

TEST(BalancedSampleWeights, EveryClassCarriesTheSameTotal) {
  const WeightCase cases[] = {
      {"three to one", {0, 0, 0, 1}, {2.0 / 3, 2.0 / 3, 2.0 / 3, 2.0}},
      {"labels truncate toward zero", {1.2, 1.9}, {1.0, 1.0}},
      {"negative labels truncate toward zero", {-0.5, 0.7, -1.5}, {0.75, 0.75, 1.5}},
      {"NaN falls into class 0", {std::nan(""), 0.0, 5.0}, {0.75, 0.75, 1.5}},
      {"huge labels saturate into one class", {1e300, 9.3e18, 3.0}, {0.75, 0.75, 1.5}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto w = fit_opts::balanced_sample_weights(c.labels);
    ASSERT_EQ(w.size(), c.weights.size());
    for (std::size_t i = 0; i < w.size(); ++i) EXPECT_DOUBLE_EQ(w[i], c.weights[i]) << i;
  }
}

}  // namespace
}  // namespace quorvel::ml
