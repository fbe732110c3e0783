// The tick counter's intervals against steady_clock: whatever the counter
// is on this machine, its rate as measured turns ticks into the time that
// passed, and an interval read backwards is none.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/async/tick_count.hpp"

namespace quorvel::common::async {
namespace {

using namespace std::chrono_literals;

TEST(TickCount, IntervalsAgreeWithSteadyClock) {
  for (const auto pause : {0ms, 2ms, 30ms}) {
    const auto outer_start = std::chrono::steady_clock::now();
    const std::uint64_t from = ticks_now();
    std::this_thread::sleep_for(pause);
    const std::uint64_t to = ticks_now();
    const auto outer = std::chrono::steady_clock::now() - outer_start;
    const auto inner = ticks_between(from, to);
    // Within what steady_clock saw around it, and at least the pause, both
    // give or take the rate's measuring error (well under 1%).
    EXPECT_LE(inner, outer + outer / 100 + 1us) << pause.count() << " ms";
    EXPECT_GE(inner, pause - pause / 100) << pause.count() << " ms";
    EXPECT_EQ(ticks_between(to, from), 0ns);
    EXPECT_EQ(ticks_between(from, from), 0ns);
  }
}

}  // namespace
}  // namespace quorvel::common::async
