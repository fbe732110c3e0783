#include "ml/ensemble/kit/kit.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::ml::ensemble::kit {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(EnsembleKit, ClassesAreTruncatedLabelsInBitPatternOrder) {
  const std::vector<double> labels{-2, 1, -1, 0, 1, -2};
  const ClassList classes = ClassList::of_labels(labels);
  EXPECT_EQ(classes.values(), (std::vector<double>{0, 1, -1, -2}));
  EXPECT_EQ(classes.index_of(-1.0), std::optional<std::size_t>(2));
  EXPECT_EQ(classes.index_of(0.5), std::nullopt);
  // 0.5 and 1.5 are the classes the member trees predict: 0 and 1.
  EXPECT_EQ(ClassList::of_labels(std::vector<double>{0.5, 1.5, 1.5}).values(), (std::vector<double>{0, 1}));
  // -0.5 truncates to +0.0, one class with 0.0; -0.0 itself is its own pattern.
  const ClassList zeros = ClassList::of_labels(std::vector<double>{-0.5, 0.0});
  EXPECT_EQ(zeros.size(), 1u);
  EXPECT_EQ(zeros.index_of(-0.0), std::nullopt);
  // Saturation: beyond the 64-bit range labels meet at its ends.
  const ClassList huge = ClassList::of_labels(std::vector<double>{1e300, 1e301, -1e300});
  EXPECT_EQ(huge.values(), (std::vector<double>{0x1p63, -0x1p63}));
  EXPECT_EQ(truncated_label(kNaN), 0.0);
  EXPECT_EQ(truncated_label(-1.7), -1.0);
}

TEST(EnsembleKit, ArgmaxLetsTheLaterIndexWinTiesAndNaN) {
  struct Case {
    std::vector<double> values;
    std::size_t want;
  };
  const std::vector<Case> cases{
      {{0.5, 0.5}, 1}, {{0.7, 0.3}, 0}, {{0.2, 0.8, 0.8}, 2}, {{0.9, kNaN}, 1}, {{kNaN, 0.1}, 1}, {{}, 0}, {{3}, 0}};
  for (const Case& c : cases) EXPECT_EQ(later_wins_argmax(c.values), c.want);
}

TEST(EnsembleKit, AccuracyCountsCloseMatchesOverTheTargets) {
  EXPECT_EQ(accuracy(std::vector<double>{1, 2, 3}, std::vector<double>{1, 2.5, 3 + 1e-11}), 2.0 / 3.0);
  // Pairs up to the shorter list, divided by the length of y.
  EXPECT_EQ(accuracy(std::vector<double>{1, 2, 3}, std::vector<double>{1, 2}), 1.0);
  EXPECT_EQ(accuracy(std::vector<double>{1}, std::vector<double>{1, 2}), 0.5);
  EXPECT_TRUE(std::isnan(accuracy(std::vector<double>{1}, std::vector<double>{})));
}

TEST(EnsembleKit, CountsRoundHalfAwayAndSaturate) {
  EXPECT_EQ(rounded_count(2.5), 3u);
  EXPECT_EQ(rounded_count(0.4), 0u);
  EXPECT_EQ(rounded_count(10.0), 10u);
  EXPECT_EQ(rounded_count(-3.0), 0u);
  EXPECT_EQ(rounded_count(kNaN), 0u);
  EXPECT_EQ(rounded_count(1e30), std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(sqrt_columns(10), 4u);
  EXPECT_EQ(sqrt_columns(16), 4u);
  EXPECT_EQ(sqrt_columns(9), 3u);
  EXPECT_EQ(sqrt_columns(1), 1u);
  EXPECT_EQ(sqrt_columns(0), 0u);
}

TEST(EnsembleKit, MemberSeedsAreTheFirstOutputsOfTheForks) {
  const auto seeds = member_seeds(42, 3);
  MlRng master = make_rng(42);
  for (std::size_t i = 0; i < 3; ++i) {
    MlRng child = fork_rng(master);
    EXPECT_EQ(seeds[i], child.next_u64()) << i;
  }
  EXPECT_EQ(member_seeds(42, 5), member_seeds(42, 5));
  EXPECT_NE(member_seeds(std::nullopt, 2), member_seeds(std::nullopt, 2));
  EXPECT_TRUE(member_seeds(1, 0).empty());
}

TEST(EnsembleKit, RowDrawsUseWholeOutputsWhateverTheBound) {
  // For a small bound MlRng::below takes 32-bit words; the row draw takes
  // 64-bit outputs v until the low half of v * n is within the zone, and
  // gives the high half.
  MlRng a(7), b(7);
  const std::uint64_t zone = (std::uint64_t{5} << 61) - 1;
  for (int draw = 0; draw < 50; ++draw) {
    unsigned __int128 p = 0;
    do {
      p = static_cast<unsigned __int128>(b.next_u64()) * 5;
    } while (static_cast<std::uint64_t>(p) > zone);
    EXPECT_EQ(draw_row(a, 5), static_cast<std::uint64_t>(p >> 64)) << draw;
  }
  EXPECT_EQ(a, b);
  MlRng c(9);
  for (int i = 0; i < 1000; ++i) EXPECT_LT(draw_row(c, 3), 3u);
  EXPECT_EQ(draw_row(c, 1), 0u);
}

TEST(EnsembleKit, MembersComeBackInMemberOrderUnderAnyArena) {
  const auto square = [](std::size_t i) { return std::to_string(i * i); };
  std::vector<std::string> want;
  for (std::size_t i = 0; i < 200; ++i) want.push_back(square(i));
  EXPECT_EQ(run_members<std::string>(200, square), want);
  for (int threads : {1, 8}) {
    tbb::task_arena arena(threads);
    std::vector<std::string> got;
    std::atomic<int> most_inside{0};
    std::mutex ran_on_mutex;
    std::set<std::thread::id> ran_on;
    arena.execute([&] {
      got = run_members<std::string>(200, [&](std::size_t i) {
        most_inside = std::max(most_inside.load(), tbb::this_task_arena::max_concurrency());
        std::lock_guard lock(ran_on_mutex);
        ran_on.insert(std::this_thread::get_id());
        return square(i);
      });
    });
    EXPECT_EQ(got, want) << threads;
    // Never more threads than the caller's arena allows, in either build.
    EXPECT_LE(ran_on.size(), static_cast<std::size_t>(threads));
#if !defined(__SANITIZE_THREAD__)
    // The members ran in the caller's arena; the ThreadSanitizer build runs
    // pool pieces on plain threads outside any arena instead.
    EXPECT_EQ(most_inside.load(), threads);
#endif
  }
  EXPECT_TRUE(run_members<int>(0, [](std::size_t) { return 1; }).empty());
}

}  // namespace
}  // namespace quorvel::ml::ensemble::kit
