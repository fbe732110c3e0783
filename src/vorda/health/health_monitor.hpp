// The platform's health model and its continuous health monitor.
//
// HealthStatus is the tri-state status every health answer uses (the
// monitor, plugins, background services); HealthMonitor runs a list of
// ComponentChecks on demand or from a background loop, folds their results
// into one HealthReport and keeps a bounded history of reports.
//
//   HealthMonitor monitor(HealthMonitorConfig{.check_interval_secs = std::chrono::seconds(10)});
//   monitor.add_check(std::make_unique<DatabaseCheck>(pool));
//   HealthReport now = monitor.check_now();
//   QV_TRY(monitor.start());   // on a thread that drives an asio runtime
//
// One run calls the checks in list order while holding the check-list
// lock; the overall status is the worst component status, its reason that
// of the first component (in list order) to reach that level. A check that
// reports an error, or throws, counts as Unhealthy with the error's text
// as reason and details, timed by the monitor. Lock order: check list,
// then history; nothing takes them the other way round.
//
// Thread safety: every method may be called from any thread at once. Runs
// are serialised; two concurrent start() calls spawn one loop. A monitor
// stops its loop when it is destroyed; the runtime start() ran on must
// outlive the loop's last wake-up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "vorda/error/vorda_error.hpp"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace quorvel::vorda {

// Healthy < Degraded < Unhealthy. Text form "healthy", "degraded:<reason>",
// "unhealthy:<reason>" (no blank after the colon).
class HealthStatus {
 public:
  enum class Level : std::uint8_t { Healthy, Degraded, Unhealthy };

  static HealthStatus healthy() { return HealthStatus(Level::Healthy, {}); }
  static HealthStatus degraded(std::string reason) { return HealthStatus(Level::Degraded, std::move(reason)); }
  static HealthStatus unhealthy(std::string reason) { return HealthStatus(Level::Unhealthy, std::move(reason)); }

  // The text form read back, exactly and case-sensitively: "healthy", or a
  // text beginning "degraded:" or "unhealthy:" whose rest (possibly empty,
  // not trimmed) is the reason. Anything else: InvalidInput "invalid plugin
  // health string: <text quoted>, expected 'healthy', 'degraded:reason', or
  // 'unhealthy:reason'".
  static Result<HealthStatus, VordaError> parse(std::string_view text);

  Level level() const noexcept { return level_; }
  // Empty for Healthy.
  const std::string& reason() const noexcept { return reason_; }
  bool is_healthy() const noexcept { return level_ == Level::Healthy; }
  bool is_degraded() const noexcept { return level_ == Level::Degraded; }
  bool is_unhealthy() const noexcept { return level_ == Level::Unhealthy; }
  std::string to_string() const;

  friend bool operator==(const HealthStatus&, const HealthStatus&) = default;

 private:
  HealthStatus(Level level, std::string reason) : level_(level), reason_(std::move(reason)) {}
  Level level_;
  std::string reason_;
};

// The result of one check.
struct ComponentHealth {
  std::string name;
  HealthStatus status = HealthStatus::healthy();
  std::chrono::nanoseconds check_duration{0};
  std::optional<std::string> details;
  common::time::UtcDateTime last_checked;
};

// The result of one run over all checks. Reports are values.
struct HealthReport {
  HealthStatus overall = HealthStatus::healthy();
  // Monotonic time since the monitor was made.
  std::chrono::nanoseconds uptime{0};
  // One entry per distinct component name; a later check of a name replaces an earlier one.
  std::unordered_map<std::string, ComponentHealth> components;
  common::time::UtcDateTime reported_at;
};

struct HealthMonitorConfig {
  // The pause between two background runs; zero is allowed.
  std::chrono::seconds check_interval_secs{30};
  // The most reports the history keeps.
  std::uint64_t history_size = 100;
  // Stored only.
  bool alert_on_degraded = true;
  bool alert_on_unhealthy = true;
};

// One health check. check() runs synchronously (on a runtime worker in the
// background loop) and must not block for long; it reports failure through
// its error result.
class ComponentCheck {
 public:
  virtual ~ComponentCheck() = default;
  virtual std::string name() const = 0;
  virtual Result<ComponentHealth, VordaError> check() = 0;
};

class HealthMonitor {
 public:
  // `clock` gives the monotonic and wall times and the loop's sleeps; it
  // must outlive the monitor and its loop.
  explicit HealthMonitor(HealthMonitorConfig config = {}, common::async::Clock& clock = common::async::system_clock());
  ~HealthMonitor();
  HealthMonitor(const HealthMonitor&) = delete;
  HealthMonitor& operator=(const HealthMonitor&) = delete;

  // Appends a check to the list (after any run in progress).
  void add_check(std::unique_ptr<ComponentCheck> check);

  // One run of every check; the report is appended to the history (which
  // then drops its oldest reports beyond history_size) and returned.
  HealthReport check_now();
  // Copies of the stored reports, oldest first.
  std::vector<HealthReport> history() const;
  // A copy of the newest stored report, or nothing.
  std::optional<HealthReport> latest() const;
  // The number of stored reports.
  std::size_t history_len() const;
  // The configuration the monitor was made with.
  const HealthMonitorConfig& config() const noexcept;
  // True from a start() that spawned (or found) a loop until stop().
  bool is_running() const noexcept;

  // Starts the background loop unless one runs: a run at once, then one
  // after every check_interval_secs. Must be called on a thread that drives
  // an asio runtime (common/async/runtime_mark.hpp); elsewhere it fails
  // with Internal "no asynchronous runtime is running on this thread" and
  // the monitor stays idle, so a later start() on a runtime works.
  Result<void, VordaError> start();
  // The same loop spawned on `io`, from any thread: for a caller that
  // drives no runtime itself but names the one the loop is to run on.
  // Cannot fail; `io` must outlive the loop's last wake-up.
  void start_on(boost::asio::io_context& io);
  // Stops the loop: it does no further run (one in progress finishes and
  // stores its report). Harmless when none runs.
  void stop();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvel::vorda
