#include "common/async/event_loop_watchdog.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>

#include "common/async/clock.hpp"
#include "common/log.hpp"

namespace quorvel::common::async {

namespace asio = boost::asio;
using std::chrono::nanoseconds;

struct WatchdogHandle::State {
  explicit State(asio::any_io_executor ex) : executor(std::move(ex)) {}
  // A strand of the watched runtime: the task and the abort that cancels it
  // never run at the same time, whatever the number of workers.
  asio::any_io_executor executor;
  asio::cancellation_signal signal;  // touched on the strand only
  std::atomic<bool> finished{false};
};

namespace {

std::string whole_ms(nanoseconds d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

asio::awaitable<void> watch(WatchdogConfig config, Clock& clock) {
  const auto started_at = clock.steady_now();
  common::log::info(kWatchdogTarget, "fabric.watchdog.started",
                    {{"check_interval_ms", whole_ms(config.check_interval)},
                     {"warn_threshold_ms", whole_ms(config.warn_threshold)},
                     {"error_threshold_ms", whole_ms(config.error_threshold)},
                     {"startup_grace_ms", whole_ms(config.startup_grace)}});
  // A zero interval would make every sleep complete at once and the loop
  // would hold a worker for good.
  const nanoseconds interval = std::max(config.check_interval, kMinCheckInterval);
  for (;;) {
    const auto last_tick = clock.steady_now();
    co_await clock.sleep_for(interval);
    // The clock returns early rather than throwing when cancelled.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;

    const auto now = clock.steady_now();
    const nanoseconds elapsed = now > last_tick ? nanoseconds(now - last_tick) : nanoseconds::zero();
    const nanoseconds lag = elapsed > interval ? elapsed - interval : nanoseconds::zero();
    if (nanoseconds(now - started_at) < config.startup_grace) continue;

    const WatchdogFinding finding = judge_lag(config, lag);
    if (finding == WatchdogFinding::None) continue;
    common::log::Fields fields{{"delta_ms", whole_ms(lag)},
                               {"expected_ms", whole_ms(interval)},
                               {"actual_ms", whole_ms(elapsed)}};
    if (finding == WatchdogFinding::LoopFreeze) {
      common::log::error(kWatchdogTarget, "fabric.watchdog.loop_freeze", std::move(fields));
    } else {
      common::log::warn(kWatchdogTarget, "fabric.watchdog.loop_slip", std::move(fields));
    }
  }
}

}  // namespace

WatchdogFinding judge_lag(const WatchdogConfig& config, nanoseconds lag) noexcept {
  if (lag >= config.error_threshold) return WatchdogFinding::LoopFreeze;
  if (lag >= config.warn_threshold) return WatchdogFinding::LoopSlip;
  return WatchdogFinding::None;
}

void WatchdogHandle::abort() const {
  if (state_->finished.load(std::memory_order_acquire)) return;
  asio::post(state_->executor, [state = state_] { state->signal.emit(asio::cancellation_type::terminal); });
}

bool WatchdogHandle::is_finished() const noexcept { return state_->finished.load(std::memory_order_acquire); }

WatchdogHandle spawn_event_loop_watchdog(asio::any_io_executor executor, WatchdogConfig config,
                                         Clock& clock) {
  auto state = std::make_shared<WatchdogHandle::State>(asio::make_strand(executor));
  // The frame holds the state, so the task is marked finished also when its
  // runtime goes away and destroys the frame unrun.
  struct FinishOnExit {
    std::shared_ptr<WatchdogHandle::State> state;
    ~FinishOnExit() { state->finished.store(true, std::memory_order_release); }
  };
  auto task = [](WatchdogConfig cfg, Clock& c,
                 std::shared_ptr<WatchdogHandle::State> s) -> asio::awaitable<void> {
    FinishOnExit on_exit{std::move(s)};
    // The task checks for cancellation itself. Left on, an abort that lands
    // before the task ever suspends makes co_spawn's own final hop throw
    // into the runtime's run loop.
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await watch(cfg, c);
  };
  asio::co_spawn(state->executor, task(config, clock, state),
                 asio::bind_cancellation_slot(state->signal.slot(), [](const std::exception_ptr&) {}));
  return WatchdogHandle(std::move(state));
}

void EventLoopWatchdog::start(asio::any_io_executor executor, WatchdogConfig config, Clock& clock) {
  if (handle_) return;
  handle_.emplace(spawn_event_loop_watchdog(std::move(executor), config, clock));
}

void EventLoopWatchdog::stop() {
  if (handle_) handle_->abort();
  handle_.reset();
}

bool EventLoopWatchdog::is_running() const noexcept { return handle_ && !handle_->is_finished(); }

}  // namespace quorvel::common::async
