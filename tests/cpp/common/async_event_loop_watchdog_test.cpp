#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "common/async/event_loop_watchdog.hpp"
#include "common/log.hpp"

namespace quorvel::common::async {
namespace {

using namespace std::chrono_literals;
using common::log::Level;

// The watchdog on a manual clock: time moves only when the test says.
class WatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override { sink_ = common::log::CaptureSink::install(); }

  // Runs what is ready; the context stops whenever it runs out of work.
  void poll() {
    if (io_.stopped()) io_.restart();
    io_.poll();
  }
  // Moves time by `d` and lets the woken watchdog run.
  void tick(std::chrono::nanoseconds d) {
    clock_.advance(d);
    poll();
  }
  // Regular 100 ms wake-ups until `total` has passed since the start.
  void steady_until(std::chrono::nanoseconds total) {
    while (clock_.steady_now().time_since_epoch() < total) tick(100ms);
  }
  std::vector<common::log::Event> events() const {
    std::vector<common::log::Event> out;
    for (auto& e : sink_->events())
      if (e.target == kWatchdogTarget) out.push_back(e);
    return out;
  }
  static std::string fields(const common::log::Event& e) {
    std::string out;
    for (const auto& f : e.fields) out += f.key + "=" + f.value + " ";
    return out;
  }

  boost::asio::io_context io_;
  ManualClock clock_;
  std::shared_ptr<common::log::CaptureSink> sink_;
};

struct LagCase {
  const char* name;
  std::chrono::milliseconds wake_after;  // since the sleep began
  const char* message;                   // nullptr: nothing logged
  Level level;
  const char* fields;
};

class WatchdogLag : public WatchdogTest, public ::testing::WithParamInterface<LagCase> {};

TEST_P(WatchdogLag, LateWakeUpAfterTheGraceIsJudgedOnItsOwn) {
  const LagCase& c = GetParam();
  auto handle = spawn_event_loop_watchdog(io_.get_executor(), WatchdogConfig{}, clock_);
  poll();
  steady_until(30s);
  ASSERT_EQ(events().size(), 1u);  // only "started"
  tick(c.wake_after);
  tick(100ms);  // back on time: nothing more
  const auto got = events();
  if (c.message == nullptr) {
    EXPECT_EQ(got.size(), 1u);
  } else {
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].message, c.message);
    EXPECT_EQ(got[1].level, c.level);
    EXPECT_EQ(fields(got[1]), c.fields);
  }
  handle.abort();
  poll();
  EXPECT_TRUE(handle.is_finished());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WatchdogLag,
    ::testing::Values(
        LagCase{"slip", 1000ms, "fabric.watchdog.loop_slip", Level::Warn,
                "delta_ms=900 expected_ms=100 actual_ms=1000 "},
        LagCase{"freeze", 3000ms, "fabric.watchdog.loop_freeze", Level::Error,
                "delta_ms=2900 expected_ms=100 actual_ms=3000 "},
        LagCase{"below_warn", 550ms, nullptr, Level::Warn, ""},
        LagCase{"exactly_warn", 600ms, "fabric.watchdog.loop_slip", Level::Warn,
                "delta_ms=500 expected_ms=100 actual_ms=600 "},
        LagCase{"exactly_error", 2100ms, "fabric.watchdog.loop_freeze", Level::Error,
                "delta_ms=2000 expected_ms=100 actual_ms=2100 "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WatchdogTest, StartedEventCarriesTheConfigAndGraceIsSilent) {
  const WatchdogConfig config{250ms, 1500us, 3s, 1s};
  auto handle = spawn_event_loop_watchdog(io_.get_executor(), config, clock_);
  poll();
  tick(900ms);  // a stall inside the grace
  tick(250ms);  // past the grace, on time
  tick(2250ms);  // lag 2000 ms: a slip, its own lateness only
  const auto got = events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, "fabric.watchdog.started");
  EXPECT_EQ(got[0].level, Level::Info);
  EXPECT_EQ(fields(got[0]), "check_interval_ms=250 warn_threshold_ms=1 error_threshold_ms=3000 startup_grace_ms=1000 ");
  EXPECT_EQ(got[1].message, "fabric.watchdog.loop_slip");
  EXPECT_EQ(fields(got[1]), "delta_ms=2000 expected_ms=250 actual_ms=2250 ");
  handle.abort();
  poll();
}

// The manual clock, recording how long each sleep asks for. A task that asks
// for too many sleeps without time moving is parked for good, so a spinning
// watchdog fails the test instead of hanging it.
class RecordingClock final : public Clock {
 public:
  explicit RecordingClock(ManualClock& inner) : inner_(inner) {}
  SteadyTime steady_now() const override { return inner_.steady_now(); }
  SystemTime system_now() const override { return inner_.system_now(); }
  boost::asio::awaitable<void> sleep_until(SteadyTime deadline) override {
    requested.push_back(deadline - inner_.steady_now());
    if (requested.size() > 50) deadline = SteadyTime::max();
    return inner_.sleep_until(deadline);
  }
  std::vector<std::chrono::nanoseconds> requested;

 private:
  ManualClock& inner_;
};

// Every wake-up is a slip here (warn threshold and grace 0).
TEST_F(WatchdogTest, IntervalBelowOneMillisecondSleepsOneMillisecond) {
  for (const std::chrono::nanoseconds interval : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(250us),
                                                  std::chrono::nanoseconds(-1ms)}) {
    SCOPED_TRACE(interval.count());
    sink_ = common::log::CaptureSink::install();
    RecordingClock clock(clock_);
    auto handle = spawn_event_loop_watchdog(io_.get_executor(), WatchdogConfig{interval, 0ms, 10s, 0ms}, clock);
    poll();
    EXPECT_EQ(clock.requested, std::vector<std::chrono::nanoseconds>{1ms});
    EXPECT_EQ(events().size(), 1u);  // only "started"
    tick(999us);
    EXPECT_EQ(events().size(), 1u);
    tick(1us);
    const auto got = events();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].message, "fabric.watchdog.loop_slip");
    EXPECT_EQ(fields(got[1]), "delta_ms=0 expected_ms=1 actual_ms=1 ");
    EXPECT_EQ(clock.requested.size(), 2u);
    handle.abort();
    poll();
    EXPECT_TRUE(handle.is_finished());
  }
}

// An abort may land on one worker before the task, on another, first sleeps.
// The task then ends without ever suspending; that must end it quietly, not
// throw into the runtime's run loop. The race is not forced, so a fault shows
// only on some runs; the fixed code passes on all.
TEST(WatchdogAbort, AbortRacingTheStartNeverEscapesIntoTheRunLoop) {
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::atomic<int> escaped{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&] {
      for (;;) {
        try {
          io.run();
          return;
        } catch (...) {
          ++escaped;
        }
      }
    });
  }
  // The real clock: a sleep that starts after the abort still ends by its
  // deadline, so every task finishes.
  std::vector<WatchdogHandle> handles;
  for (int i = 0; i < 500; ++i) {
    handles.push_back(spawn_event_loop_watchdog(io.get_executor(), WatchdogConfig{10ms, 1s, 2s, 30s}));
    handles.back().abort();
  }
  // Bounded, so a lost abort fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  const auto unfinished = [&] {
    return std::count_if(handles.begin(), handles.end(), [](const WatchdogHandle& h) { return !h.is_finished(); });
  };
  while (unfinished() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(unfinished(), 0);
  io.stop();
  for (auto& t : workers) t.join();
  EXPECT_EQ(escaped.load(), 0);
}

TEST(WatchdogJudge, WarnAtOrAboveErrorGivesOnlyFreezes) {
  const WatchdogConfig config{100ms, 2s, 1s, 0s};
  EXPECT_EQ(judge_lag(config, 999ms), WatchdogFinding::None);
  EXPECT_EQ(judge_lag(config, 1s), WatchdogFinding::LoopFreeze);
  EXPECT_EQ(judge_lag(config, 5s), WatchdogFinding::LoopFreeze);
}

TEST_F(WatchdogTest, StartStopKeepsAtMostOneTask) {
  EventLoopWatchdog dog;
  dog.stop();  // never started: harmless
  EXPECT_FALSE(dog.is_running());
  dog.start(io_.get_executor(), WatchdogConfig{}, clock_);
  dog.start(io_.get_executor(), WatchdogConfig{}, clock_);
  poll();
  EXPECT_TRUE(dog.is_running());
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(clock_.sleepers(), 1u);

  dog.stop();
  poll();
  EXPECT_FALSE(dog.is_running());
  EXPECT_EQ(clock_.sleepers(), 0u);
  steady_until(40s);
  tick(5s);
  EXPECT_EQ(events().size(), 1u);  // stopped: nothing judged, nothing on stopping

  dog.start(io_.get_executor(), WatchdogConfig{}, clock_);
  poll();
  EXPECT_TRUE(dog.is_running());
  EXPECT_EQ(events().size(), 2u);
  dog.stop();
  poll();
}

}  // namespace
}  // namespace quorvel::common::async
