/*
 * Exercises a health monitor both by direct calls and as a background loop. Direct runs check how
 * component results combine into a report and how the history is bounded. The loop tests run on
 * worker threads but take their time from a manual clock, so an interval passes only when the test
 * advances it. Because of that split, a loop test waits until the loop sleeps on the clock before
 * advancing, then polls in real time for the effect.
 */
#include "vorda/health/health_monitor.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "common/async/runtime_mark.hpp"

namespace quorvel::vorda {
namespace {

namespace asio = boost::asio;
using common::async::ManualClock;
using std::chrono::seconds;

// A check with a scripted answer; counts its calls.
class Scripted : public ComponentCheck {
 public:
  // Fail returns an error and Throw raises an exception; the monitor has to turn either into an
  // unhealthy component.
  enum class Mode { Answer, Fail, Throw };
  Scripted(std::string name, HealthStatus status, Mode mode = Mode::Answer)
      : name_(std::move(name)), status_(std::move(status)), mode_(mode) {}
  std::string name() const override { return name_; }
  Result<ComponentHealth, VordaError> check() override {
    // Counted before the mode is looked at, so failing and throwing runs are included.
    ++calls;
    if (mode_ == Mode::Throw) throw std::runtime_error("probe exploded");
    if (mode_ == Mode::Fail) return Err(VordaError::internal("db down"));
    ComponentHealth h;
    h.name = name_;
    h.status = status_;
    h.check_duration = std::chrono::milliseconds(3);
    return h;
  }
  std::atomic<int> calls{0};

 private:
  std::string name_;
  HealthStatus status_;
  Mode mode_;
};

// Everything after the first colon is the reason, kept untouched: spaces stay, and "x:y" keeps its
// own colon. The colon is required for the two bad states, so "degraded:" parses with an empty
// reason while "degraded" does not. Case matters.
TEST(HealthStatusText, FormAndParse) {
  EXPECT_EQ(HealthStatus::healthy().to_string(), "healthy");
  EXPECT_EQ(HealthStatus::degraded("slow").to_string(), "degraded:slow");
  EXPECT_EQ(HealthStatus::unhealthy("down").to_string(), "unhealthy:down");
  struct Case {
    std::string_view text;
    std::optional<HealthStatus> parsed;
  };
  const Case cases[] = {
      {"healthy", HealthStatus::healthy()},
      {"degraded:", HealthStatus::degraded("")},
      {"degraded: spaced ", HealthStatus::degraded(" spaced ")},
      {"unhealthy:x:y", HealthStatus::unhealthy("x:y")},
      {"Healthy", std::nullopt},
      {"degraded", std::nullopt},
      {"unhealthy", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = HealthStatus::parse(c.text);
    if (c.parsed) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.parsed);
    } else {
      EXPECT_FALSE(r) << c.text;
    }
  }
  EXPECT_EQ(HealthStatus::parse("Healthy").error().to_string(),
            "invalid input: invalid plugin health string: \"Healthy\", expected 'healthy', 'degraded:reason', or "
            "'unhealthy:reason'");
  // 46 is the length of the fixed text up to and including the opening quote.
  EXPECT_EQ(HealthStatus::parse("a\"b\n").error().to_string().substr(0, 46),
            "invalid input: invalid plugin health string: \"");
  // The rejected text is echoed in escaped form, so a newline in it cannot break the message into
  // two lines.
  EXPECT_NE(HealthStatus::parse("a\"b\n").error().to_string().find(R"("a\"b\n")"), std::string::npos);
}

// Unhealthy outranks degraded, which outranks healthy; among equals the check added first wins. In
// the first case "b" beats the earlier degraded "a" by severity and the later "c" by order. No
// checks at all counts as healthy.
TEST(HealthMonitorRuns, OverallIsTheFirstWorst) {
  struct Case {
    std::vector<HealthStatus> statuses;
    HealthStatus overall;
  };
  const Case cases[] = {
      {{HealthStatus::degraded("a"), HealthStatus::unhealthy("b"), HealthStatus::unhealthy("c")},
       HealthStatus::unhealthy("b")},
      {{HealthStatus::degraded("a"), HealthStatus::healthy(), HealthStatus::degraded("d")},
       HealthStatus::degraded("a")},
      {{HealthStatus::healthy(), HealthStatus::healthy()}, HealthStatus::healthy()},
      {{}, HealthStatus::healthy()},
  };
  for (const auto& c : cases) {
    HealthMonitor monitor;
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      // The names c0, c1 and so on must differ, because the report keys its components by name and
      // the size is compared below.
      monitor.add_check(std::make_unique<Scripted>("c" + std::to_string(i), c.statuses[i]));
    }
    const HealthReport report = monitor.check_now();
    EXPECT_EQ(report.overall, c.overall) << c.overall.to_string();
    EXPECT_EQ(report.components.size(), c.statuses.size());
  }
}

// A returned error contributes its full text, prefix included, while an exception contributes its
// what() text. Both db and cache are unhealthy, so the overall status is that of db, which was
// added first.
TEST(HealthMonitorRuns, FailingAndThrowingChecksAreUnhealthyComponents) {
  ManualClock clock;
  HealthMonitor monitor({}, clock);
  monitor.add_check(std::make_unique<Scripted>("db", HealthStatus::healthy(), Scripted::Mode::Fail));
  monitor.add_check(std::make_unique<Scripted>("cache", HealthStatus::healthy(), Scripted::Mode::Throw));
  monitor.add_check(std::make_unique<Scripted>("dup", HealthStatus::degraded("first")));
  monitor.add_check(std::make_unique<Scripted>("dup", HealthStatus::healthy()));
  for (int run = 0; run < 2; ++run) {  // the lock stays usable after a throw
    const HealthReport report = monitor.check_now();
    const ComponentHealth& db = report.components.at("db");
    EXPECT_EQ(db.status, HealthStatus::unhealthy("internal error: db down"));
    EXPECT_EQ(db.details, "internal error: db down");
    const ComponentHealth& cache = report.components.at("cache");
    EXPECT_EQ(cache.status, HealthStatus::unhealthy("probe exploded"));
    EXPECT_EQ(cache.details, "probe exploded");
    // Both "dup" count; the map keeps the later one.
    EXPECT_EQ(report.components.at("dup").status, HealthStatus::healthy());
    EXPECT_EQ(report.overall, HealthStatus::unhealthy("internal error: db down"));
    // Four checks were added, but the two named "dup" share one entry.
    EXPECT_EQ(report.components.size(), 3u);
  }
}

// Of five runs with room for three, runs 3, 4 and 5 remain, which are uptimes[2] to uptimes[4].
// Moving the clock before each run gives the reports different uptimes, so the uptime can identify
// a report.
TEST(HealthMonitorHistory, BoundedOldestFirst) {
  ManualClock clock;
  HealthMonitor monitor(HealthMonitorConfig{.history_size = 3}, clock);
  std::vector<std::chrono::nanoseconds> uptimes;
  for (int run = 1; run <= 5; ++run) {
    clock.advance(seconds(1));
    uptimes.push_back(monitor.check_now().uptime);
  }
  const auto history = monitor.history();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].uptime, uptimes[2]);
  EXPECT_EQ(history[2].uptime, uptimes[4]);
  EXPECT_EQ(monitor.latest()->uptime, uptimes[4]);
  EXPECT_LT(uptimes[0], uptimes[1]);

  // With a size of zero a run still returns its report, but nothing is stored, so there is no
  // latest one either.
  HealthMonitor none(HealthMonitorConfig{.history_size = 0}, clock);
  EXPECT_EQ(none.check_now().overall, HealthStatus::healthy());
  EXPECT_TRUE(none.history().empty());
  EXPECT_FALSE(none.latest());
}

// Drives an io_context on worker threads for a monitor's loop.
struct Runtime {
  // The work guard keeps io.run() from returning while the context is idle. Members are
  // initialised in declaration order, so io exists before the guard is made from it and before the
  // workers start.
  Runtime() : guard(asio::make_work_guard(io)) {
    for (int i = 0; i < 2; ++i)
      workers.emplace_back([this] {
        // The mark ties this thread to the context for as long as the thread runs it; start()
        // fails on a thread without one, as the first loop test shows.
        common::async::RuntimeMark mark(io, common::async::RuntimeFlavour::MultiThread);
        io.run();
      });
  }
  // stop() makes run() return even with a loop still pending, and the joins must finish before io
  // is destroyed beneath the workers.
  ~Runtime() {
    guard.reset();
    io.stop();
    for (auto& t : workers) t.join();
  }
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::vector<std::thread> workers;
};

// Waits (briefly, in real time) until `done` holds.
template <class F>
bool eventually(F done) {
  // Up to 2000 polls with a sleep of at least 1 ms each, so a condition that never holds fails
  // after two seconds or more instead of hanging.
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// Each loop test ends with no loop asleep on the clock, and declares the
// clock before the runtime: a loop still finishing needs the clock, and a
// clock going with sleepers wakes them on their (live) executors.
TEST(HealthMonitorLoop, StartOutsideRuntimeFailsAndLeavesItStartable) {
  ManualClock clock;
  HealthMonitor monitor(HealthMonitorConfig{.check_interval_secs = seconds(10)}, clock);
  auto start = monitor.start();
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().kind(), VordaError::Kind::Internal);
  monitor.stop();  // harmless when idle

  // Declared after the monitor and therefore destroyed before it, so the workers are joined while
  // the monitor is still alive.
  Runtime rt;
  common::async::RuntimeMark mark(rt.io, common::async::RuntimeFlavour::MultiThread);
  ASSERT_TRUE(monitor.start());
  EXPECT_TRUE(eventually([&] { return monitor.history().size() == 1; }));  // the first run is immediate
  ASSERT_TRUE(monitor.start());                                            // a second start does nothing
  // Waiting for the sleeper makes sure that the advance below finds a loop to wake.
  EXPECT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  clock.advance(seconds(10));
  EXPECT_TRUE(eventually([&] { return monitor.history().size() == 2; }));
  monitor.stop();
  // The clock has not moved since stop(), so the sleeper count can only fall if stopping itself
  // ends the sleep.
  EXPECT_TRUE(eventually([&] { return clock.sleepers() == 0; }));
  clock.advance(seconds(100));
  // Real time for a loop that wrongly survived to show itself; the 100 seconds cover ten
  // intervals.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(monitor.history().size(), 2u);
  ASSERT_TRUE(monitor.start());  // a restart runs at once
  EXPECT_TRUE(eventually([&] { return monitor.history().size() == 3; }));
  monitor.stop();
  EXPECT_TRUE(eventually([&] { return clock.sleepers() == 0; }));
}

// Eight threads alternate start and stop 200 times each, with neighbouring threads out of step, so
// starts and stops overlap. What counts is the state afterwards: one tick of the clock must cause
// exactly one run.
TEST(HealthMonitorLoop, StartStopStormLeavesAtMostOneLoop) {
  ManualClock clock;
  Runtime rt;
  HealthMonitor monitor(HealthMonitorConfig{.check_interval_secs = seconds(5), .history_size = 100000}, clock);
  // The monitor owns the check; this pointer only reads the counter and is valid only while the
  // monitor lives.
  auto* probe = new Scripted("p", HealthStatus::healthy());
  monitor.add_check(std::unique_ptr<ComponentCheck>(probe));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread needs its own mark, because start() looks for the runtime of the calling
      // thread.
      common::async::RuntimeMark mark(rt.io, common::async::RuntimeFlavour::MultiThread);
      for (int i = 0; i < 200; ++i) {
        if ((i + t) % 2 == 0) {
          EXPECT_TRUE(monitor.start());
        } else {
          monitor.stop();
        }
      }
    });
  }
  for (auto& t : threads) t.join();

  // One start after the storm: from then on exactly one loop ticks.
  {
    common::async::RuntimeMark mark(rt.io, common::async::RuntimeFlavour::MultiThread);
    ASSERT_TRUE(monitor.start());
  }
  // A loop whose stop raced a later start may still sleep, but it ends at
  // its next wake-up without running the checks again.
  EXPECT_TRUE(eventually([&] { return clock.sleepers() >= 1; }));
  for (int tick = 0; tick < 3; ++tick) {
    const int before = probe->calls.load();
    clock.advance(seconds(5));
    // Waits for the sleeper as well as the run, so that the next tick again has a loop to wake.
    EXPECT_TRUE(eventually([&] { return probe->calls.load() >= before + 1 && clock.sleepers() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The wait above accepts one or more runs; this exact comparison, after a pause, is what
    // catches a second loop.
    EXPECT_EQ(probe->calls.load(), before + 1) << "tick " << tick;
  }
  monitor.stop();
  // Read only after stop(), so the ten intervals that follow must add nothing to it.
  const int after_stop = probe->calls.load();
  clock.advance(seconds(50));
  EXPECT_TRUE(eventually([&] { return clock.sleepers() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(probe->calls.load(), after_stop);
}

// Counts its runs in a counter that outlives the monitor.
class Counting : public ComponentCheck {
 public:
  // The counter is shared so that the test can still read it once the monitor, and this check with
  // it, are gone.
  explicit Counting(std::shared_ptr<std::atomic<int>> runs) : runs_(std::move(runs)) {}
  std::string name() const override { return "counting"; }
  Result<ComponentHealth, VordaError> check() override {
    ++*runs_;
    ComponentHealth h;
    h.name = "counting";
    return h;
  }

 private:
  std::shared_ptr<std::atomic<int>> runs_;
};

// A loop started on a runtime from a thread that drives none, and ended
// by releasing the monitor (on another thread) rather than by stop().
TEST(HealthMonitorLoop, StartOnNamedRuntimeAndEndByRelease) {
  // This thread carries no runtime mark, so the context is passed to start_on explicitly.
  ManualClock clock;
  Runtime rt;
  auto runs = std::make_shared<std::atomic<int>>(0);
  auto monitor = std::make_unique<HealthMonitor>(HealthMonitorConfig{.check_interval_secs = seconds(5)}, clock);
  monitor->add_check(std::make_unique<Counting>(runs));
  EXPECT_FALSE(monitor->is_running());
  monitor->start_on(rt.io);
  monitor->start_on(rt.io);  // running already: no second loop
  EXPECT_TRUE(monitor->is_running());
  // The first run needs no advance; the loop runs at once and then sleeps for the interval.
  EXPECT_TRUE(eventually([&] { return runs->load() == 1 && clock.sleepers() == 1; }));
  EXPECT_EQ(monitor->history_len(), 1u);
  EXPECT_EQ(monitor->config().check_interval_secs, seconds(5));
  clock.advance(seconds(5));
  EXPECT_TRUE(eventually([&] { return runs->load() == 2 && clock.sleepers() == 1; }));

  // The join makes sure the release has finished before the loop's end is checked, and running it
  // elsewhere shows that it is not bound to the thread that started the loop.
  std::thread([&] { monitor.reset(); }).join();
  EXPECT_TRUE(eventually([&] { return clock.sleepers() == 0; }));
  clock.advance(seconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(runs->load(), 2) << "a loop ran on after its monitor was released";
  // Only the test's own reference may remain. A higher count would mean that a check, and whatever
  // holds it, is still alive.
  EXPECT_EQ(runs.use_count(), 1) << "the loop still holds the checks";
}

}  // namespace
}  // namespace quorvel::vorda
