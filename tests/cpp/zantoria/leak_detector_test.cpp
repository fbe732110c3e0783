#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "connection_tasks_util.hpp"
#include "watchers_test_util.hpp"
#include "zantoria/leak/leak_detector.hpp"

namespace quorvel::zantoria {
namespace {

using namespace std::chrono_literals;
using testing::TaskRuntime;
using testing::eventually;
using testing::field_of;

constexpr const char* kLeakWarn = "Potential connection leak detected: connection held for 30s (threshold: 30s) at 'a'";
constexpr const char* kTotal = "Total potential connection leaks detected";
constexpr const char* kShutdown = "LeakDetector background task received shutdown signal";

TEST(LeakDetector, IdsCountFromOneAndCheckinForgetsOnlyKnownIds) {
  auto clock = std::make_shared<common::async::ManualClock>();
  LeakDetector d(0s, clock);
  EXPECT_EQ(d.checkout("a"), 1u);
  EXPECT_EQ(d.checkout("b"), 2u);
  d.checkin(99);
  d.checkin(1);
  d.checkin(1);
  EXPECT_EQ(d.open_checkouts(), 1u);
  // A zero threshold makes every open checkout a leak.
  auto leaks = d.check_leaks();
  ASSERT_EQ(leaks.size(), 1u);
  EXPECT_EQ(leaks[0].checkout_id, 2u);
  EXPECT_EQ(leaks[0].location, "b");
}

TEST(LeakDetector, ThresholdIsInclusiveToTheNanosecond) {
  struct Case {
    std::chrono::nanoseconds held;
    bool leak;
  };
  const Case cases[] = {{29900ms, false}, {30s - 1ns, false}, {30s, true}, {30500ms, true}};
  for (const Case& c : cases) {
    auto clock = std::make_shared<common::async::ManualClock>();
    LeakDetector d(30s, clock);
    d.checkout("a");
    clock->advance(c.held);
    auto leaks = d.check_leaks();
    EXPECT_EQ(leaks.size(), c.leak ? 1u : 0u) << c.held.count();
    if (!leaks.empty()) EXPECT_EQ(leaks[0].held, c.held);
  }
}

// Steps the manual clock to `t` after the start and waits until the scan
// task is parked on its timer again.
void step_to(common::async::ManualClock& clock, common::async::SteadyTime start, std::chrono::nanoseconds t) {
  clock.set_steady(start + t);
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
}

TEST(LeakDetectorTask, ReportsEachLeakAtEveryScanWithTheTotal) {
  auto sink = common::log::CaptureSink::install();
  auto clock = std::make_shared<common::async::ManualClock>();
  const auto start = clock->steady_now();
  auto d = std::make_shared<LeakDetector>(30s, clock);
  TaskRuntime rt;
  auto handle = LeakDetectorHandle::spawn(d, rt.io().get_executor());
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));

  // An empty table logs nothing, not even the total.
  step_to(*clock, start, 30s);
  EXPECT_TRUE(sink->find(kTotal).empty());

  const std::uint64_t id = d->checkout("a");
  step_to(*clock, start, 59900ms);  // held 29.9 s: no scan due yet anyway
  step_to(*clock, start, 60s);      // scan at 60 s: held 30 s
  ASSERT_TRUE(eventually([&] { return sink->find(kTotal).size() == 1; }));
  auto warn = sink->find(kLeakWarn);
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].level, common::log::Level::Warn);
  EXPECT_EQ(warn[0].target, "quorvel_zantoria::leak_detector");
  EXPECT_EQ(field_of(warn[0], "checkout_id"), std::to_string(id));
  EXPECT_EQ(field_of(warn[0], "held_secs"), "30");
  EXPECT_EQ(field_of(warn[0], "location"), "a");
  EXPECT_EQ(field_of(warn[0], "threshold_secs"), "30");
  EXPECT_EQ(field_of(sink->find(kTotal)[0], "leak_count"), "1");

  // Still reported at the next scans, with two more leaks beside it.
  d->checkout("b");
  d->checkout("c");
  step_to(*clock, start, 90s);  // b and c held 30 s too
  ASSERT_TRUE(eventually([&] { return sink->find(kTotal).size() == 2; }));
  EXPECT_EQ(field_of(sink->find(kTotal)[1], "leak_count"), "3");
  auto events = sink->events();
  // The three per-leak events of the second scan come before its total.
  std::size_t last_total = 0, per_leak_before = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].message == kTotal) last_total = i;
  }
  for (std::size_t i = 0; i < last_total; ++i) {
    if (events[i].message.rfind("Potential connection leak detected", 0) == 0) ++per_leak_before;
  }
  EXPECT_EQ(per_leak_before, 4u);  // 1 from the first scan, 3 from this one
  EXPECT_EQ(sink->find("Potential connection leak detected: connection held for 60s (threshold: 30s) at 'a'").size(), 1u);

  rt.run(testing::done_of(handle.stop()));
  EXPECT_EQ(sink->find(kShutdown).size(), 1u);
  rt.run(testing::done_of(handle.stop()));  // a second stop returns at once
}

TEST(LeakDetectorTask, StoppedBeforeTheFirstScanLogsOnlyTheShutdown) {
  auto sink = common::log::CaptureSink::install();
  auto clock = std::make_shared<common::async::ManualClock>();
  auto d = std::make_shared<LeakDetector>(30s, clock);
  d->checkout("a");
  TaskRuntime rt;
  auto handle = LeakDetectorHandle::spawn(d, rt.io().get_executor());
  clock->advance(29s);
  rt.run(testing::done_of(handle.stop()));
  auto events = sink->events();
  std::vector<std::string> leak_events;
  for (const auto& e : events) {
    if (e.target == "quorvel_zantoria::leak_detector") leak_events.push_back(e.message);
  }
  ASSERT_EQ(leak_events.size(), 1u);
  EXPECT_EQ(leak_events[0], kShutdown);
  EXPECT_EQ(sink->find(kShutdown)[0].level, common::log::Level::Debug);
}

TEST(LeakDetectorTask, TwoHandlesStopIndependently) {
  auto sink = common::log::CaptureSink::install();
  auto clock = std::make_shared<common::async::ManualClock>();
  auto d1 = std::make_shared<LeakDetector>(0s, clock);
  auto d2 = std::make_shared<LeakDetector>(0s, clock);
  d2->checkout("kept");
  TaskRuntime rt;
  auto h1 = LeakDetectorHandle::spawn(d1, rt.io().get_executor());
  auto h2 = LeakDetectorHandle::spawn(d2, rt.io().get_executor());
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 2; }));
  rt.run(testing::done_of(h1.stop()));
  clock->advance(30s);
  ASSERT_TRUE(eventually([&] { return sink->find(kTotal).size() == 1; }));
  rt.run(testing::done_of(h2.stop()));
  EXPECT_EQ(sink->find(kShutdown).size(), 2u);
}

TEST(LeakDetectorReliability, SixteenThreadsOfCheckoutsWhileScansRun) {
  auto clock = std::make_shared<common::async::ManualClock>();
  LeakDetector d(0s, clock);
  constexpr int kThreads = 16, kEach = 1000;
  std::vector<std::vector<std::uint64_t>> ids(kThreads);
  std::atomic<bool> done{false};
  std::thread scanner([&] {
    while (!done.load()) {
      for (const auto& leak : d.check_leaks()) EXPECT_GE(leak.checkout_id, 1u);
      clock->advance(1s);
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const auto id = d.checkout("worker");
        ids[t].push_back(id);
        d.checkin(id);
      }
    });
  }
  for (auto& th : threads) th.join();
  done = true;
  scanner.join();
  std::vector<std::uint64_t> all;
  for (const auto& v : ids) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i + 1);
  EXPECT_EQ(d.open_checkouts(), 0u);
  EXPECT_TRUE(d.check_leaks().empty());
}

}  // namespace
}  // namespace quorvel::zantoria
