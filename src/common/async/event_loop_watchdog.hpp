// EventLoopWatchdog: notices stalls of the asynchronous runtime it runs on.
//
// A task on the watched runtime sleeps for check_interval again and again
// and measures how late each wake-up is. After startup_grace, a lag at or
// above error_threshold is logged as ERROR "fabric.watchdog.loop_freeze",
// else one at or above warn_threshold as WARN "fabric.watchdog.loop_slip"
// (target quorvel_core::watchdog, fields delta_ms, expected_ms, actual_ms).
// It only observes: it changes nothing but the log. A late wake-up is judged
// on its own, so one long stall gives one event. A check interval below
// kMinCheckInterval (zero among them) is taken as kMinCheckInterval, so the
// task never spins on a worker; lag and expected_ms then count from it.
//
// Thread safety: WatchdogHandle may be used from any thread;
// EventLoopWatchdog needs external synchronisation like any value.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace quorvel::common::async {

class Clock;
Clock& system_clock();

inline constexpr std::string_view kWatchdogTarget = "quorvel_core::watchdog";
inline constexpr std::chrono::nanoseconds kMinCheckInterval = std::chrono::milliseconds(1);

struct WatchdogConfig {
  std::chrono::nanoseconds check_interval = std::chrono::milliseconds(100);
  std::chrono::nanoseconds warn_threshold = std::chrono::milliseconds(500);
  std::chrono::nanoseconds error_threshold = std::chrono::milliseconds(2000);
  std::chrono::nanoseconds startup_grace = std::chrono::milliseconds(30000);
};

enum class WatchdogFinding : std::uint8_t { None, LoopSlip, LoopFreeze };

// What a wake-up `lag` late amounts to (the freeze test first, so a warning
// threshold at or above the error threshold never gives a slip).
WatchdogFinding judge_lag(const WatchdogConfig& config, std::chrono::nanoseconds lag) noexcept;

// The running watchdog task.
class WatchdogHandle {
 public:
  // Stops the task at its next sleep; logs nothing. Harmless once finished.
  void abort() const;
  // True once aborted and stopped, or once its runtime has gone.
  bool is_finished() const noexcept;

  struct State;
  explicit WatchdogHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// Starts the watchdog as a detached task on `executor`, the runtime to
// watch; logs INFO "fabric.watchdog.started" with the four durations in
// whole milliseconds when it first runs. `clock` must outlive the task.
WatchdogHandle spawn_event_loop_watchdog(boost::asio::any_io_executor executor, WatchdogConfig config,
                                         Clock& clock = system_clock());

// At most one watchdog task at a time.
class EventLoopWatchdog {
 public:
  // Starts a task unless one is held already (then does nothing).
  void start(boost::asio::any_io_executor executor, WatchdogConfig config,
             Clock& clock = system_clock());
  // Aborts and forgets the task; harmless when none was started.
  void stop();
  // A task is held and has not finished.
  bool is_running() const noexcept;
  // A task is held, finished or not (start() does nothing until stop()).
  bool is_held() const noexcept { return handle_.has_value(); }

 private:
  std::optional<WatchdogHandle> handle_;
};

}  // namespace quorvel::common::async
