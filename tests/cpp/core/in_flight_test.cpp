/*
 * Exercises the registry of runs in flight. register_run stores an entry built from a run's
 * handles under its run id and refuses a second entry while that id is held, and a RunGuard frees
 * the slot when it is released or destroyed. The generation ties a guard to the one registration
 * it may free, and the guard's terminal flag decides whether freeing the slot also logs and counts
 * the run as abandoned. Log text, counters and the effect on the handles are the evidence the
 * tests compare.
 */
#include "core/runtime/in_flight.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "common/metrics/recorder.hpp"
#include "core/runtime/runtime_metrics.hpp"

namespace quorvel::core {
namespace {

namespace asio = boost::asio;
namespace log = common::log;
namespace metrics = common::metrics;
using common::async::AsyncError;

// Looked up word for word in the captured log, so the wording logged by the runtime and this copy
// have to change together.
constexpr std::string_view kRefused =
    "REFUSED a run whose run_id is already in flight. A derived run_id addresses exactly one execution: two "
    "concurrent runs under it cannot both be cancelled, drained, or signalled. Usual cause: two concurrent "
    "execute_with_idempotency_key calls under one key, or resuming a run that is still running";
// The tests expect one hit for a run without a terminal record and none for a run with one. If the
// wording drifted, the second check would still pass, and only the first would show the mismatch.
constexpr std::string_view kAbandoned =
    "run ended without a terminal record: its future was dropped or a panic unwound through it before the terminal "
    "transition. No durable record could be written, so the execution store still reports this run as Running. "
    "Usual causes: racing the run future in a select! (use Runtime::cancel or ExecuteOpts::time_limit instead — "
    "both DO record), or a nested run inside a node body whose outer node was cancelled or timed out.";

// Keeps counter names in order of arrival, so a test can see which counter RuntimeMetrics passed
// on to an installed recorder. Histogram values are discarded because no test here reads them.
class CountingRecorder : public metrics::MetricsRecorder {
 public:
  void increment_counter(std::string_view name, std::span<const metrics::Label>, std::uint64_t amount) noexcept override {
    std::lock_guard lock(mu_);
    // The name arrives as a view, so it is copied into an owned string. The method is noexcept, so
    // a failed allocation here would end the process.
    names_.emplace_back(name);
    amounts_ += amount;
  }
  void record_histogram(std::string_view, std::span<const metrics::Label>, double) noexcept override {}
  // Returns a copy taken under the lock, so callers can compare it without holding mu_ and a later
  // increment does not change what they hold.
  std::vector<std::string> names() {
    std::lock_guard lock(mu_);
    return names_;
  }

 private:
  // Guards names_ and amounts_.
  std::mutex mu_;
  std::vector<std::string> names_;
  std::uint64_t amounts_ = 0;
};

class InFlightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_stderr_level(log::Level::Error);
    // metrics_ was already built over slot_ at this point, yet the abandoned counter still has to
    // reach this recorder. A failed install is fatal, so the test body does not run without it.
    ASSERT_TRUE(slot_.install(recorder_));
  }

  // Moves the state sender out of handles into the entry and leaves the receiver and the cancel
  // token usable, so a test can watch a run from outside. One RunHandles therefore serves for one
  // entry. The default argument is evaluated on each call, giving every entry its own RunResults.
  static InFlightEntry entry_for(RunHandles& handles, std::uint64_t generation,
                                 std::shared_ptr<RunResults> results = std::make_shared<RunResults>()) {
    return InFlightEntry::take_from(handles, std::move(results), generation);
  }

  // The flag is created here and not handed back, so its value is fixed for the guard's lifetime.
  // A test that needs to keep hold of the flag builds its RunGuard directly.
  RunGuard guard(std::string run_id, std::uint64_t generation, bool terminal) {
    return RunGuard(std::move(run_id), registry_, std::make_shared<std::atomic<bool>>(terminal), metrics_, generation,
                    clock_.steady_now());
  }

  std::shared_ptr<CountingRecorder> recorder_ = std::make_shared<CountingRecorder>();
  // Must stay declared before metrics_, whose initialiser uses it: members are initialised in
  // declaration order.
  metrics::RecorderSlot slot_;
  std::shared_ptr<RuntimeMetrics> metrics_ = std::make_shared<RuntimeMetrics>(slot_);
  std::shared_ptr<InFlightRuns> registry_ = std::make_shared<InFlightRuns>(4);
  common::async::ManualClock clock_;
};

// Whether the receiver's channel is closed, without waiting: a closed
// channel answers changed() at once, an open one is cancelled here.
bool closed(common::async::WatchReceiver<RunState> rx) {
  asio::io_context io;
  asio::cancellation_signal stop;
  std::optional<bool> result;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto r = co_await rx.changed();
        // Only the Closed error counts as closed. A delivered state change and the error caused by
        // the cancellation below both give false.
        result = !r && r.error() == AsyncError::Closed;
      },
      asio::bind_cancellation_slot(stop.slot(), asio::detached));
  // Runs whatever is ready and does not block. On a closed channel the coroutine finishes here and
  // result is set.
  io.poll();
  if (!result) {
    // The wait is still pending, so the channel is open. Cancelling it lets the coroutine finish,
    // and restart clears any stopped state left by the first poll, without which the second poll
    // would return at once.
    stop.emit(asio::cancellation_type::all);
    io.restart();
    io.poll();
  }
  EXPECT_TRUE(result.has_value());
  return result.value_or(false);
}

TEST_F(InFlightTest, DuplicateRunIdIsRefusedAndFirstSlotKept) {
  // Installed before the refused call, because the warning is logged during register_run.
  auto capture = log::CaptureSink::install();
  RunHandles first;
  RunHandles second;
  auto first_results = std::make_shared<RunResults>();
  ASSERT_TRUE(registry_->register_run("X", entry_for(first, 10, first_results)));

  auto refused = registry_->register_run("X", entry_for(second, 11));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), RuntimeExecutionError::Kind::RunAlreadyActive);
  // The typed accessor returns a pointer, and this fatal check protects the dereference on the
  // next line.
  ASSERT_NE(refused.error().get<RuntimeExecutionError::RunAlreadyActive>(), nullptr);
  EXPECT_EQ(refused.error().get<RuntimeExecutionError::RunAlreadyActive>()->run_id, "X");
  EXPECT_EQ(refused.error().to_string(),
            "run 'X' is already active in this runtime: a run id addresses exactly one in-flight execution");

  const auto warns = capture->find(kRefused);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].level, log::Level::Warn);
  EXPECT_EQ(warns[0].target, "quorvel_core::runtime");
  ASSERT_EQ(warns[0].fields.size(), 1u);
  EXPECT_EQ(warns[0].fields[0].key, "run_id");
  EXPECT_EQ(warns[0].fields[0].value, "X");

  // The slot still holds the first run's handles.
  EXPECT_EQ(registry_->size(), 1u);
  // 10 is the first registration's generation. Seeing 11 here would mean that the refused entry
  // had replaced it.
  EXPECT_EQ(registry_->generation("X"), 10u);
  // Compares pointers, not contents: both RunResults are freshly made, so equal contents would not
  // show which run owns the slot.
  EXPECT_EQ(registry_->results("X"), first_results);
  EXPECT_EQ(registry_->cancel_cause("X"), first.cancel_cause);
  EXPECT_TRUE(registry_->send_state("X", RunState::Paused));
  EXPECT_EQ(first.state_rx.borrow(), RunState::Paused);
  EXPECT_TRUE(registry_->cancel("X", CancelCause::Requested));
  EXPECT_TRUE(first.cancel.is_cancelled());
  EXPECT_FALSE(second.cancel.is_cancelled());
  // The refused entry was dropped: its run state broadcast closed with it.
  EXPECT_TRUE(closed(second.state_rx));
  EXPECT_FALSE(closed(first.state_rx));
}

TEST_F(InFlightTest, RunIdIsReusableOnceItsGuardReleased) {
  RunHandles a;
  ASSERT_TRUE(registry_->register_run("job-1", entry_for(a, 1)));
  // The temporary guard is released by hand and then destroyed at the end of the statement, so its
  // destructor also meets an already released guard. Removing the entry destroys the state sender,
  // which is why the receiver reads as closed below.
  guard("job-1", 1, /*terminal=*/true).release();
  EXPECT_FALSE(registry_->contains("job-1"));
  EXPECT_TRUE(closed(a.state_rx));

  RunHandles b;
  ASSERT_TRUE(registry_->register_run("job-1", entry_for(b, 2)));
  EXPECT_EQ(registry_->generation("job-1"), 2u);
}

TEST_F(InFlightTest, GuardOfOlderGenerationLeavesNewerSlotAlone) {
  RunHandles newer;
  ASSERT_TRUE(registry_->register_run("X", entry_for(newer, 8)));

  // Release compares generations before it erases: 7 does not match the slot's 8, so the slot
  // stays. Without that comparison, a late guard of an earlier run would tear down the newer run
  // that reuses its id.
  guard("X", 7, /*terminal=*/true).release();
  EXPECT_TRUE(registry_->contains("X"));
  EXPECT_EQ(registry_->generation("X"), 8u);
  EXPECT_FALSE(closed(newer.state_rx));

  // A guard for an id with no slot changes nothing either.
  guard("Y", 8, /*terminal=*/true).release();
  EXPECT_EQ(registry_->size(), 1u);

  guard("X", 8, /*terminal=*/true).release();
  EXPECT_FALSE(registry_->contains("X"));
  // The guards above all carry a terminal record, so neither the one that freed the slot nor the
  // two that freed nothing is counted.
  EXPECT_EQ(metrics_->workflows_abandoned(), 0u);
}

TEST_F(InFlightTest, ReleaseReportsOnlyRunsWithoutTerminalRecord) {
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal record written" : "no terminal record");
    // A new sink for each round, so the search for the abandoned message sees only that round's
    // log.
    auto capture = log::CaptureSink::install();
    // The metrics and the recorder live through both rounds, so they are compared as differences.
    // The terminal round leaves the count at 0, and the other takes it from 0 to 1.
    const std::uint64_t abandoned_before = metrics_->workflows_abandoned();
    const std::size_t mirrored_before = recorder_->names().size();

    RunHandles handles;
    const std::uint64_t generation = next_run_generation();
    ASSERT_TRUE(registry_->register_run("run-7", entry_for(handles, generation)));
    {
      RunGuard g = guard("run-7", generation, terminal);
      RunGuard moved(std::move(g));  // the moved-from guard must not release
      EXPECT_TRUE(registry_->contains("run-7"));
      moved.release();
      EXPECT_FALSE(registry_->contains("run-7"));
      moved.release();  // a second release, and the destructor, do nothing more
    }

    const auto errors = capture->find(kAbandoned);
    const auto mirrored = recorder_->names();
    if (terminal) {
      EXPECT_EQ(metrics_->workflows_abandoned(), abandoned_before);
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(mirrored.size(), mirrored_before);
    } else {
      EXPECT_EQ(metrics_->workflows_abandoned(), abandoned_before + 1);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].level, log::Level::Error);
      EXPECT_EQ(errors[0].target, "quorvel_core::runtime");
      ASSERT_EQ(errors[0].fields.size(), 1u);
      EXPECT_EQ(errors[0].fields[0].key, "run_id");
      EXPECT_EQ(errors[0].fields[0].value, "run-7");
      // Fatal because back() on an empty vector would be undefined.
      ASSERT_EQ(mirrored.size(), mirrored_before + 1);
      EXPECT_EQ(mirrored.back(), "quorvel_workflow_abandoned_total");
    }
  }
}

// The run body is a coroutine; destroying it while suspended (its future
// dropped) must still free the slot and report the run.
TEST_F(InFlightTest, DroppedRunFutureFreesSlotAndIsCountedAbandoned) {
  auto capture = log::CaptureSink::install();
  // Held by pointer so that the test can destroy the context, and the suspended coroutine with it,
  // before the fixture goes away.
  auto io = std::make_unique<asio::io_context>();
  bool registered = false;
  bool finished = false;
  asio::co_spawn(
      *io,
      [&]() -> asio::awaitable<void> {
        RunHandles handles;
        const std::uint64_t generation = next_run_generation();
        if (!registry_->register_run("dropped", entry_for(handles, generation))) co_return;
        auto terminal = std::make_shared<std::atomic<bool>>(false);
        // Lives in the coroutine frame, so destroying the frame runs its destructor, which is the
        // only thing that releases the slot here. The flag is still false then, because the store
        // after the wait is not reached.
        RunGuard g("dropped", registry_, terminal, metrics_, generation, clock_.steady_now());
        registered = true;
        // Stands for the level executor; the test never lets it fire.
        asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(24));
        co_await never.async_wait(asio::use_awaitable);
        terminal->store(true);
        finished = true;
      },
      asio::detached);
  // Runs the body up to the timer wait and returns, since poll does not wait for timers that are
  // still pending.
  io->poll();
  ASSERT_TRUE(registered);
  EXPECT_TRUE(registry_->contains("dropped"));

  io.reset();  // destroys the suspended run

  EXPECT_FALSE(finished);
  EXPECT_FALSE(registry_->contains("dropped"));
  EXPECT_EQ(metrics_->workflows_abandoned(), 1u);
  EXPECT_EQ(capture->find(kAbandoned).size(), 1u);
  // Compares the whole list, so a second report of the same run would fail here too.
  EXPECT_EQ(recorder_->names(), std::vector<std::string>{"quorvel_workflow_abandoned_total"});
}

TEST_F(InFlightTest, ControlsReachTheRegisteredRun) {
  RunHandles a;
  RunHandles b;
  ASSERT_TRUE(registry_->register_run("a", entry_for(a, 1)));
  ASSERT_TRUE(registry_->register_run("b", entry_for(b, 2)));

  // The first recorded cause wins, as with RunHandles::cancel_with.
  EXPECT_TRUE(registry_->cancel("a", CancelCause::DrainTimeout));
  // Also true although the recorded cause stays DrainTimeout: the result says that the run was
  // found, not that this cause was taken.
  EXPECT_TRUE(registry_->cancel("a", CancelCause::Requested));
  EXPECT_EQ(a.cancel_cause_value(), CancelCause::DrainTimeout);
  EXPECT_EQ(registry_->cancel_cause("a")->load(), RunHandles::kCauseDrainTimeout);
  EXPECT_FALSE(b.cancel.is_cancelled());
  // Counts the runs reached, so run a is included although it was already cancelled.
  EXPECT_EQ(registry_->cancel_all(CancelCause::Requested), 2u);
  EXPECT_TRUE(b.cancel.is_cancelled());
  EXPECT_EQ(b.cancel_cause_value(), CancelCause::Requested);
  EXPECT_EQ(a.cancel_cause_value(), CancelCause::DrainTimeout);

  // Pause and resume, with a level executor parked on the resume notifier.
  EXPECT_TRUE(registry_->pause("b"));
  EXPECT_TRUE(b.is_paused());
  // Plays the part of an executor that has noted the level at which it stopped. Resume has to
  // clear the mark, which is why paused_at() is empty at the end.
  b.paused_at_level->store(3);
  asio::io_context io;
  bool woken = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await b.resume_notifier->notified();
        woken = true;
      },
      asio::detached);
  // Parks the coroutine on the notifier first. The check that it has not woken shows that the
  // later wake-up comes from resume.
  io.poll();
  ASSERT_FALSE(woken);
  EXPECT_TRUE(registry_->resume("b"));
  io.restart();
  io.poll();
  EXPECT_TRUE(woken);
  EXPECT_FALSE(b.is_paused());
  EXPECT_EQ(b.paused_at(), std::nullopt);

  // Both ids are still listed although both runs were cancelled: cancelling signals a run, and
  // only its guard frees the slot. The ids are sorted so that the test does not depend on the
  // registry's order.
  auto ids = registry_->run_ids();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));

  // Nothing happens for a run that is not in flight.
  EXPECT_FALSE(registry_->contains("c"));
  EXPECT_FALSE(registry_->cancel("c", CancelCause::Requested));
  EXPECT_FALSE(registry_->pause("c"));
  EXPECT_FALSE(registry_->resume("c"));
  EXPECT_FALSE(registry_->send_state("c", RunState::Cancelled));
  EXPECT_EQ(registry_->cancel_cause("c"), nullptr);
  EXPECT_EQ(registry_->results("c"), nullptr);
  EXPECT_EQ(registry_->generation("c"), std::nullopt);
}

TEST_F(InFlightTest, DroppingTheRegistryClosesRemainingBroadcasts) {
  RunHandles handles;
  ASSERT_TRUE(registry_->register_run("left", entry_for(handles, 1)));
  EXPECT_EQ(handles.state_tx, nullptr);  // moved into the entry
  EXPECT_FALSE(closed(handles.state_rx));
  // No guard was made in this test, so the fixture holds the last reference and reset destroys the
  // registry. The entry goes with it, and so does the state sender.
  registry_.reset();
  EXPECT_TRUE(closed(handles.state_rx));
}

// Needs no fixture, because the generation counter belongs to no registry. The step of exactly one
// holds only while no other thread draws a generation between the two calls.
TEST(RunGeneration, TakesConsecutiveValues) {
  const std::uint64_t a = next_run_generation();
  const std::uint64_t b = next_run_generation();
  EXPECT_EQ(b, a + 1);
}

// Sixteen threads first hold 50 private ids each, then make 1500 attempts each on 8 shared ids.
// The private ids show that no registration is lost under load, and the shared ones that an id
// never has two holders at once.
TEST_F(InFlightTest, ConcurrentRegisterAndReleaseKeepOneRunPerId) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 1500;
  constexpr int kSharedIds = 8;
  constexpr int kOwnIds = 50;
  // For each shared id, the number of threads now between a successful register and their release.
  // It may not pass 1.
  std::array<std::atomic<int>, kSharedIds> holders{};
  std::atomic<int> registered{0};
  std::atomic<int> refused{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> wrong_errors{0};
  std::atomic<int> own_ready{0};
  std::atomic<bool> own_checked{false};
  std::atomic<std::size_t> size_with_own{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Ids only this thread uses, held until every thread has registered its own.
      std::vector<RunGuard> own;
      for (int i = 0; i < kOwnIds; ++i) {
        RunHandles h;
        const std::string id = "own-" + std::to_string(t) + "-" + std::to_string(i);
        const std::uint64_t generation = next_run_generation();
        if (!registry_->register_run(id, entry_for(h, generation))) wrong_errors.fetch_add(1);
        own.push_back(guard(id, generation, true));
      }
      // fetch_add returns the old value, so the thread that sees 15 is the last to finish its
      // private ids. No thread drops its private guards before own_checked is set, so all 800
      // slots are occupied when the size is read.
      if (own_ready.fetch_add(1) + 1 == kThreads) {
        size_with_own = registry_->size();
        own_checked = true;
      }

      // Ids every thread contends for.
      for (int i = 0; i < kRounds; ++i) {
        // Threads t and t + 8 walk the slots in step: threads 1 and 9 both begin at slot 1. This
        // makes collisions on one id likely.
        const int slot = (t + i) % kSharedIds;
        const std::string id = "shared-" + std::to_string(slot);
        RunHandles h;
        const std::uint64_t generation = next_run_generation();
        auto r = registry_->register_run(id, entry_for(h, generation));
        if (!r) {
          refused.fetch_add(1);
          if (r.error().kind() != RuntimeExecutionError::Kind::RunAlreadyActive) wrong_errors.fetch_add(1);
          // A refused attempt owns no slot, so it gets no guard and must not touch holders.
          continue;
        }
        registered.fetch_add(1);
        RunGuard g = guard(id, generation, true);
        if (holders[slot].fetch_add(1) != 0) overlaps.fetch_add(1);
        std::this_thread::yield();  // widen the window a second holder would show in
        // Must come before the release. Once the slot is free another thread can register the id
        // and raise the count, and a late decrement would then look like an overlap.
        holders[slot].fetch_sub(1);
        g.release();
      }
      while (!own_checked.load()) std::this_thread::yield();
    });
  }
  for (auto& th : threads) th.join();

  // A lower bound, because other threads may have held shared ids when the size was read.
  EXPECT_GE(size_with_own.load(), std::size_t{kThreads} * kOwnIds);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(wrong_errors.load(), 0);
  // Each round ends as either registered or refused, so the two add up to 16 * 1500 = 24000.
  EXPECT_EQ(registered.load() + refused.load(), kThreads * kRounds);
  EXPECT_GT(registered.load(), 0);
  // The private guards are destroyed as each thread function returns, so after the joins the
  // registry must be empty.
  EXPECT_EQ(registry_->size(), 0u);
  EXPECT_EQ(metrics_->workflows_abandoned(), 0u);
}

}  // namespace
}  // namespace quorvel::core
