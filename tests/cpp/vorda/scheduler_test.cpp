/*
 * Tests the task scheduler on a hand-moved clock, and the registry that starts, stops and polls
 * background services. In the scheduler tests a Harness supplies the io_context, clock, event bus
 * and log capture; time passes only through step(), which advances the clock and then runs
 * whatever became ready. Runs are observed through a shared counter, the announcements on the bus
 * and the captured log. The registry tests use scripted services that write their calls to a
 * shared journal, so the order of starts, stops and cancellations can be compared as one list.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../common/async_test_util.hpp"
#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "vorda/events/event_bus.hpp"
#include "vorda/scheduler/scheduler.hpp"
#include "vorda/server/background_service.hpp"

namespace quorvel::vorda {
namespace {

namespace asio = boost::asio;
using common::async::ManualClock;
using common::async::testing::drain;
using namespace std::chrono_literals;

// "type:task" or "type:task:error" for each announcement read so far.
std::vector<std::string> read_all(EventReceiver& rx) {
  // Empties the receiver without waiting, so a second call sees only what was announced in
  // between. Other kinds of event are skipped, but a custom event must carry a string "task",
  // since that lookup is used unchecked; "error" may be absent.
  std::vector<std::string> out;
  while (auto event = rx.try_recv()) {
    const auto* custom = std::get_if<VordaEvent::Custom>(&event->kind);
    if (custom == nullptr) continue;
    std::string line = custom->event_type + ":" + std::string(*custom->payload.as_object()->get("task")->as_string());
    if (const auto* error = custom->payload.as_object()->get("error")) line += ":" + std::string(*error->as_string());
    out.push_back(std::move(line));
  }
  return out;
}

// Member order matters: rx subscribes to bus in its initializer, so bus must come first, and io,
// declared first, is destroyed last. The receiver exists before a scheduler is built, so no
// announcement is missed.
struct Harness {
  asio::io_context io;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  EventBus bus = EventBus::make(64).value();
  EventReceiver rx = bus.subscribe();
  std::shared_ptr<common::log::CaptureSink> logs = common::log::CaptureSink::install();
  std::shared_ptr<int> runs = std::make_shared<int>(0);

  // Makes a handler that counts its runs, can last for a while on the manual clock and can end in
  // an error. It holds its own shared pointers to the counter and clock rather than a reference to
  // the harness.
  ScheduledTaskHandler counting(std::optional<std::string> failure = std::nullopt,
                                std::chrono::milliseconds takes = 0ms) {
    return std::make_shared<const std::function<asio::awaitable<Result<void, VordaError>>()>>(
        [runs = runs, clock = clock, failure, takes]() -> asio::awaitable<Result<void, VordaError>> {
          // Counted before the wait, so a run still in progress is already in the total.
          ++*runs;
          // Only a later step() can end this wait; real time plays no part.
          if (takes > 0ms) co_await clock->sleep_for(takes);
          if (failure) co_return Err(VordaError::internal(*failure));
          co_return Result<void, VordaError>{};
        });
  }
  // The clock moves first, so the drain finds the woken sleepers ready and runs them until they
  // wait again.
  void step(std::chrono::milliseconds d) {
    clock->advance(d);
    drain(io);
  }
};

TEST(VordaSchedulerTest, FirstRunIsOneIntervalAfterStartAndEachRunIsAnnounced) {
  Harness h;
  VordaScheduler scheduler({{"sweep", 1s, h.counting()}}, h.bus, h.clock);
  EXPECT_EQ(scheduler.name(), "vorda-scheduler");
  EXPECT_FALSE(scheduler.is_healthy());
  ASSERT_TRUE(scheduler.start(h.io.get_executor()));
  EXPECT_TRUE(scheduler.is_healthy());
  // Lets the spawned loop run up to its first wait before the clock moves.
  drain(h.io);
  EXPECT_EQ(*h.runs, 0);
  EXPECT_TRUE(read_all(h.rx).empty());
  // The pair 999 ms and 1 ms pins the first run to exactly one interval: nothing just before it,
  // one run on it.
  h.step(999ms);
  EXPECT_EQ(*h.runs, 0);
  h.step(1ms);
  EXPECT_EQ(*h.runs, 1);
  h.step(1s);
  EXPECT_EQ(*h.runs, 2);
  EXPECT_EQ(read_all(h.rx), (std::vector<std::string>{"scheduled_task.fired:sweep", "scheduled_task.fired:sweep"}));
  EXPECT_TRUE(scheduler.stop());
}

// Missed ticks are neither dropped nor merged, and runs of the task do not overlap. With a 1 s
// interval and 2.5 s of work, runs start at 1 s, 3.5 s and 6 s, serving the ticks of 1 s, 2 s and
// 3 s.
TEST(VordaSchedulerTest, ASlowRunGetsItsMissedTicksBackToBack) {
  Harness h;
  VordaScheduler scheduler({{"slow", 1s, h.counting(std::nullopt, 2500ms)}}, h.bus, h.clock);
  ASSERT_TRUE(scheduler.start(h.io.get_executor()));
  drain(h.io);
  h.step(1s);  // run 1 starts at 1 s, ends at 3.5 s
  EXPECT_EQ(*h.runs, 1);
  h.step(2500ms);  // ticks of 2 s and 3 s are overdue: run 2 starts at once
  EXPECT_EQ(*h.runs, 2);
  h.step(2500ms);  // 6 s: run 3 (tick 3 s) at once
  // The ticks of 4 s, 5 s and 6 s are due by now too, but they wait until run 3 ends, so the count
  // is 3 and not more.
  EXPECT_EQ(*h.runs, 3);
  EXPECT_TRUE(scheduler.stop());
}

TEST(VordaSchedulerTest, AFailingRunIsAnnouncedLoggedAndTheTaskGoesOn) {
  Harness h;
  VordaScheduler scheduler({{"flaky", 1s, h.counting("disk full")}}, h.bus, h.clock);
  ASSERT_TRUE(scheduler.start(h.io.get_executor()));
  drain(h.io);
  h.step(1s);
  // The fired announcement comes even for a run that fails, and the failure follows as a second
  // event with the error's full text, including the prefix its kind adds.
  EXPECT_EQ(read_all(h.rx), (std::vector<std::string>{"scheduled_task.fired:flaky",
                                                       "scheduled_task.failed:flaky:internal error: disk full"}));
  const auto warned = h.logs->find("scheduled task failed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, common::log::Level::Warn);
  EXPECT_EQ(warned[0].target, "quorvel_vorda::scheduler");
  ASSERT_EQ(warned[0].fields.size(), 2u);
  EXPECT_EQ(warned[0].fields[0].key, "task");
  EXPECT_EQ(warned[0].fields[0].value, "flaky");
  EXPECT_EQ(warned[0].fields[1].value, "internal error: disk full");
  h.step(1s);
  // The second tick still ran, so a failure does not end the loop.
  EXPECT_EQ(*h.runs, 2);
  EXPECT_TRUE(scheduler.stop());
}

TEST(VordaSchedulerTest, AThrowingHandlerCountsAsAFailedRun) {
  Harness h;
  auto throwing = std::make_shared<const std::function<asio::awaitable<Result<void, VordaError>>()>>(
      []() -> asio::awaitable<Result<void, VordaError>> {
        throw std::runtime_error("boom");
        // Never reached, but it makes the lambda a coroutine. Without it the lambda would be a
        // plain function that throws when called, instead of a coroutine whose exception comes out
        // when it is awaited.
        co_return Result<void, VordaError>{};
      });
  VordaScheduler scheduler({{"t", 1s, throwing}}, h.bus, h.clock);
  ASSERT_TRUE(scheduler.start(h.io.get_executor()));
  drain(h.io);
  h.step(1s);
  h.step(1s);
  // One warning for each of the two ticks: the exception was caught per run and the loop lived on.
  EXPECT_EQ(h.logs->find("scheduled task failed").size(), 2u);
  EXPECT_TRUE(scheduler.stop());
}

TEST(VordaSchedulerTest, StopEndsAWaitingLoopAtItsNextTickWithoutARun) {
  Harness h;
  VordaScheduler scheduler({{"sweep", 1s, h.counting()}}, h.bus, h.clock);
  ASSERT_TRUE(scheduler.start(h.io.get_executor()));
  drain(h.io);
  h.step(1s);
  ASSERT_EQ(*h.runs, 1);
  // The loop is asleep at this point, waiting for the tick at 2 s. Stopping changes the health
  // answer at once, while the loop itself notices only when it wakes.
  ASSERT_TRUE(scheduler.stop());
  EXPECT_FALSE(scheduler.is_healthy());
  h.step(1s);
  // A further jump over several intervals shows that no run was merely delayed.
  h.step(5s);
  EXPECT_EQ(*h.runs, 1);
  EXPECT_EQ(h.clock->sleepers(), 0u);  // the loop ended
}

TEST(VordaSchedulerTest, WithoutASenderNothingIsPublishedAndFailuresAreStillLogged) {
  Harness h;
  // The scheduler gets no bus, so the harness receiver stays empty although the task ran and
  // failed. The log is then the only trace of the failure.
  VordaScheduler scheduler({{"quiet", 1s, h.counting("nope")}}, std::nullopt, h.clock);
  ASSERT_TRUE(scheduler.start(h.io.get_executor()));
  drain(h.io);
  h.step(1s);
  EXPECT_EQ(*h.runs, 1);
  EXPECT_TRUE(read_all(h.rx).empty());
  EXPECT_EQ(h.logs->find("scheduled task failed").size(), 1u);
  EXPECT_TRUE(scheduler.stop());
}

TEST(VordaSchedulerTest, TasksWithoutAPositiveIntervalAreLeftOutAndTheOthersRun) {
  Harness h;
  // Three unusable intervals beside one good one. Zero and negative are warned about, while a
  // missing interval is left out silently, so two warnings are due below and not three.
  VordaScheduler scheduler({{"zero", 0s, h.counting()},
                            {"none", std::nullopt, h.counting()},
                            {"negative", -1s, h.counting()},
                            {"ok", 2s, h.counting()}},
                           h.bus, h.clock);
  ASSERT_TRUE(scheduler.start(h.io.get_executor()));
  drain(h.io);
  const auto warned = h.logs->find("scheduled task has no positive interval; it never runs");
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[0].fields[0].value, "zero");
  EXPECT_EQ(warned[1].fields[0].value, "negative");
  h.step(2s);
  // Only "ok" fired after its 2 s, and the unusable tasks did not stop the scheduler from
  // starting.
  EXPECT_EQ(read_all(h.rx), (std::vector<std::string>{"scheduled_task.fired:ok"}));
  EXPECT_TRUE(scheduler.stop());
}

// The scheduler is never started here, so the names come from the task list alone. A repeated name
// is not replaced, and a task without an interval is still listed and counted.
TEST(VordaSchedulerTest, NamesComeInTheOrderAddedWithRepeatsKept) {
  Harness h;
  VordaScheduler scheduler({{"a", 1s, h.counting()}}, h.bus, h.clock);
  scheduler.add_task({"b", 2s, h.counting(), 4});
  scheduler.add_task({"a", std::nullopt, h.counting()});
  EXPECT_EQ(scheduler.task_count(), 3u);
  EXPECT_EQ(scheduler.task_names(), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_FALSE(scheduler.is_healthy());
}

TEST(VordaSchedulerTest, TasksAddedAfterStartRunFromTheNextStart) {
  Harness h;
  VordaScheduler scheduler({}, h.bus, h.clock);
  // Starting with no tasks at all succeeds.
  ASSERT_TRUE(scheduler.start(h.io.get_executor()));
  scheduler.add_task({"late", 1s, h.counting()});
  drain(h.io);
  h.step(1s);
  // The late task's interval has passed, but the running scheduler took its tasks at start and has
  // no loop for it.
  EXPECT_EQ(*h.runs, 0);
  ASSERT_TRUE(scheduler.stop());
  // A stopped scheduler can be started again, and intervals count from the new start: the clock
  // stands at 1 s, so the run comes at 2 s.
  ASSERT_TRUE(scheduler.start(h.io.get_executor()));
  drain(h.io);
  h.step(1s);
  EXPECT_EQ(*h.runs, 1);
  EXPECT_TRUE(scheduler.stop());
}

// A service whose start and stop answers are set by the test; it records
// the order of calls in a shared journal.
class ScriptedService final : public BackgroundService {
 public:
  // The defaults describe a service that starts, stops and reports healthy; a test switches on
  // just the failure it needs.
  ScriptedService(std::string name, std::shared_ptr<std::vector<std::string>> journal, bool start_fails = false,
                  bool stop_fails = false, bool healthy = true)
      : name_(std::move(name)), journal_(std::move(journal)), start_fails_(start_fails), stop_fails_(stop_fails),
        healthy_(healthy) {}
  std::string name() const override { return name_; }
  Result<BackgroundTask, VordaError> start(const asio::any_io_executor& executor) override {
    // Written before the failure check, so a start that fails still shows in the journal.
    journal_->push_back("start " + name_);
    if (start_fails_) return Err(VordaError::config("no port"));
    auto journal = journal_;
    auto name = name_;
    // The lambda captures nothing and takes its data as parameters, because a coroutine copies
    // by-value parameters into its frame. Captures would live in the temporary closure, which is
    // gone once this statement ends, while the coroutine is still waiting.
    return BackgroundTask::spawn(executor, [](std::shared_ptr<std::vector<std::string>> journal,
                                              std::string name) -> asio::awaitable<void> {
      // Long enough that in these tests only cancellation ends the wait.
      asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(24));
      boost::system::error_code ec;
      // Cancellation arrives as an error code instead of an exception, so the coroutine goes on to
      // its journal entry.
      co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      journal->push_back("cancelled " + name);
    }(journal, name));
  }
  Result<void, VordaError> stop() override {
    // Only records the call and does not end the task; a "cancelled" entry therefore proves that
    // the registry cancelled it.
    journal_->push_back("stop " + name_);
    if (stop_fails_) return Err(VordaError::internal("stuck " + name_));
    return {};
  }
  bool is_healthy() const override { return healthy_; }

 private:
  std::string name_;
  std::shared_ptr<std::vector<std::string>> journal_;
  bool start_fails_, stop_fails_, healthy_;
};

TEST(BackgroundServiceRegistryTest, StartsAndStopsInRegistrationOrderAndCancelsTheTasks) {
  asio::io_context io;
  auto logs = common::log::CaptureSink::install();
  auto journal = std::make_shared<std::vector<std::string>>();
  BackgroundServiceRegistry registry;
  registry.add(std::make_shared<ScriptedService>("a", journal));
  registry.add(std::make_shared<ScriptedService>("b", journal));
  ASSERT_EQ(logs->find("background service registered").size(), 2u);
  ASSERT_TRUE(registry.start_all(io.get_executor()));
  ASSERT_TRUE(registry.start_all(io.get_executor()));  // nothing started twice
  // Lets both tasks reach their timers, so the cancellation below has a wait to interrupt.
  drain(io);
  ASSERT_TRUE(registry.stop_all());
  drain(io);
  // Both stops come before either cancellation entry because a cancelled task can write its entry
  // only when the io_context runs again, in the drain after stop_all.
  EXPECT_EQ(*journal, (std::vector<std::string>{"start a", "start b", "stop a", "stop b", "cancelled a", "cancelled b"}));
  EXPECT_EQ(logs->find("background service started").size(), 2u);
  EXPECT_EQ(logs->find("background service stopped").size(), 2u);
  // Stopped again: no handles left, so nothing is logged as stopped.
  ASSERT_TRUE(registry.stop_all());
  EXPECT_EQ(logs->find("background service stopped").size(), 2u);
}

TEST(BackgroundServiceRegistryTest, AFailedStartNamesTheServiceAndLeavesTheRestUnstarted) {
  asio::io_context io;
  auto journal = std::make_shared<std::vector<std::string>>();
  BackgroundServiceRegistry registry;
  registry.add(std::make_shared<ScriptedService>("a", journal));
  registry.add(std::make_shared<ScriptedService>("x", journal, /*start_fails=*/true));
  registry.add(std::make_shared<ScriptedService>("c", journal));
  auto started = registry.start_all(io.get_executor());
  ASSERT_FALSE(started);
  // The service's own error is wrapped in an internal error that names the service, with the
  // original text kept at the end.
  EXPECT_EQ(started.error().to_string(),
            "internal error: background service 'x' failed to start: configuration error: no port");
  // Service "c" was never asked to start, while "a" had already started and is left for stop_all
  // to end.
  EXPECT_EQ(*journal, (std::vector<std::string>{"start a", "start x"}));
  (void)registry.stop_all();
  // Runs the cancelled task of "a" to its end before the io_context goes away.
  drain(io);
}

TEST(BackgroundServiceRegistryTest, TwoStopFailuresAreBothLoggedAndTheSecondIsReturned) {
  asio::io_context io;
  auto logs = common::log::CaptureSink::install();
  auto journal = std::make_shared<std::vector<std::string>>();
  BackgroundServiceRegistry registry;
  registry.add(std::make_shared<ScriptedService>("a", journal, false, /*stop_fails=*/true));
  registry.add(std::make_shared<ScriptedService>("b", journal));
  registry.add(std::make_shared<ScriptedService>("c", journal, false, /*stop_fails=*/true));
  ASSERT_TRUE(registry.start_all(io.get_executor()));
  auto stopped = registry.stop_all();
  ASSERT_FALSE(stopped);
  // The error of "a" is replaced by the later one of "c", so a caller sees one failure and has to
  // read the log for the other.
  EXPECT_EQ(stopped.error().to_string(), "internal error: stuck c");
  const auto warned = logs->find("background service stop failed");
  ASSERT_EQ(warned.size(), 2u);
  // In each warning field 0 holds the service name and field 1 the error text.
  EXPECT_EQ(warned[0].fields[0].value, "a");
  EXPECT_EQ(warned[1].fields[1].value, "internal error: stuck c");
  // A failed stop still cancels the task.
  EXPECT_EQ(logs->find("background service stopped").size(), 3u);
  drain(io);
}

TEST(BackgroundServiceRegistryTest, HealthCheckMapsNamesAndALaterNameWins) {
  auto journal = std::make_shared<std::vector<std::string>>();
  BackgroundServiceRegistry registry;
  registry.add(std::make_shared<ScriptedService>("a", journal, false, false, true));
  registry.add(std::make_shared<ScriptedService>("b", journal, false, false, false));
  registry.add(std::make_shared<ScriptedService>("a", journal, false, false, false));
  // The first "a" is healthy and the second is not; both share one key, so the map has two entries
  // and "a" reads false. No service needs to be started for this.
  EXPECT_EQ(registry.health_check(), (std::map<std::string, bool>{{"a", false}, {"b", false}}));
}

}  // namespace
}  // namespace quorvel::vorda
