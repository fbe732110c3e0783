#include "vorda/health/health_monitor.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <exception>

#include "common/async/notifier.hpp"
#include "common/async/on_strand.hpp"
#include "common/async/runtime_mark.hpp"
#include "common/quote.hpp"

namespace quorvel::vorda {

namespace asio = boost::asio;
using common::time::UtcDateTime;

Result<HealthStatus, VordaError> HealthStatus::parse(std::string_view text) {
  if (text == "healthy") return healthy();
  if (text.starts_with("degraded:")) return degraded(std::string(text.substr(9)));
  if (text.starts_with("unhealthy:")) return unhealthy(std::string(text.substr(10)));
  return Err(VordaError::invalid_input("invalid plugin health string: " + common::quoted(text) +
                                       ", expected 'healthy', 'degraded:reason', or 'unhealthy:reason'"));
}

std::string HealthStatus::to_string() const {
  switch (level_) {
    case Level::Healthy: return "healthy";
    case Level::Degraded: return "degraded:" + reason_;
    case Level::Unhealthy: return "unhealthy:" + reason_;
  }
  return "healthy";
}

// What the monitor and its background loop share.
struct HealthMonitor::Shared {
  Shared(HealthMonitorConfig c, common::async::Clock& k) : config(c), clock(&k), created(k.steady_now()) {}

  const HealthMonitorConfig config;
  common::async::Clock* const clock;
  const common::async::SteadyTime created;

  std::mutex checks_mu;
  std::vector<std::unique_ptr<ComponentCheck>> checks;
  mutable std::mutex history_mu;
  std::deque<HealthReport> history;

  std::atomic<bool> running{false};
  // Bumped by every start that spawns and every stop: a loop keeps going
  // only while it is the newest one, so a loop whose stop raced a later
  // start never runs beside that start's loop.
  std::atomic<std::uint64_t> generation{0};

  // Wakes the loop from its pause. Owned by the loop's frame; the task
  // slot holds it weakly, so a loop gone with its runtime is never touched.
  // A wake-up rather than an asio cancellation: a cancellation that arrives
  // before the loop first runs would surface as an exception outside it.
  struct LoopControl {
    common::async::Notifier wake;
  };
  struct TaskHandle {
    std::weak_ptr<LoopControl> control;
  };
  std::mutex task_mu;
  std::optional<TaskHandle> task;

  bool active(std::uint64_t mine) const noexcept {
    return running.load(std::memory_order_acquire) && generation.load(std::memory_order_acquire) == mine;
  }

  ComponentHealth run_check(ComponentCheck& check) {
    const auto began = clock->steady_now();
    std::optional<std::string> failure;
    try {
      auto result = check.check();
      if (result) return std::move(result).value();
      failure = result.error().to_string();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "health check failed with an unknown exception";
    }
    ComponentHealth failed;
    try {
      failed.name = check.name();
    } catch (...) {
      failed.name = "unnamed check";
    }
    failed.status = HealthStatus::unhealthy(*failure);
    failed.check_duration = clock->steady_now() - began;
    failed.details = std::move(failure);
    failed.last_checked = UtcDateTime::from_system(clock->system_now());
    return failed;
  }

  // One run; `keep` receives the report when the caller wants it back.
  void run_all(HealthReport* keep) {
    std::lock_guard checks_lock(checks_mu);
    HealthReport report;
    for (const auto& check : checks) {
      ComponentHealth component = run_check(*check);
      const HealthStatus& status = component.status;
      if (!report.overall.is_unhealthy()) {
        if (status.is_unhealthy()) {
          report.overall = status;
        } else if (!report.overall.is_degraded() && status.is_degraded()) {
          report.overall = status;
        }
      }
      std::string name = component.name;
      report.components.insert_or_assign(std::move(name), std::move(component));
    }
    report.uptime = clock->steady_now() - created;
    report.reported_at = UtcDateTime::from_system(clock->system_now());
    std::lock_guard history_lock(history_mu);
    if (keep != nullptr) {
      *keep = report;
      history.push_back(std::move(report));
    } else {
      history.push_back(std::move(report));
    }
    while (history.size() > config.history_size) history.pop_front();
  }
};

namespace {

asio::awaitable<void> background_loop(std::shared_ptr<HealthMonitor::Shared> shared, std::uint64_t generation,
                                      std::shared_ptr<HealthMonitor::Shared::LoopControl> control) {
  using namespace asio::experimental::awaitable_operators;
  try {
    for (;;) {
      if (!shared->active(generation)) co_return;
      shared->run_all(nullptr);
      if (!shared->active(generation)) co_return;
      // The race on a strand: the runtime may have several threads.
      co_await common::async::on_strand(shared->clock->sleep_for(shared->config.check_interval_secs) ||
                                        control->wake.notified());
    }
  } catch (...) {
    // The runtime is going away; the loop ends with it.
  }
}

}  // namespace

HealthMonitor::HealthMonitor(HealthMonitorConfig config, common::async::Clock& clock)
    : shared_(std::make_shared<Shared>(config, clock)) {}

HealthMonitor::~HealthMonitor() { stop(); }

void HealthMonitor::add_check(std::unique_ptr<ComponentCheck> check) {
  std::lock_guard lock(shared_->checks_mu);
  shared_->checks.push_back(std::move(check));
}

HealthReport HealthMonitor::check_now() {
  HealthReport report;
  shared_->run_all(&report);
  return report;
}

std::vector<HealthReport> HealthMonitor::history() const {
  std::lock_guard lock(shared_->history_mu);
  return {shared_->history.begin(), shared_->history.end()};
}

std::optional<HealthReport> HealthMonitor::latest() const {
  std::lock_guard lock(shared_->history_mu);
  if (shared_->history.empty()) return std::nullopt;
  return shared_->history.back();
}

std::size_t HealthMonitor::history_len() const {
  std::lock_guard lock(shared_->history_mu);
  return shared_->history.size();
}

const HealthMonitorConfig& HealthMonitor::config() const noexcept { return shared_->config; }

bool HealthMonitor::is_running() const noexcept { return shared_->running.load(std::memory_order_acquire); }

Result<void, VordaError> HealthMonitor::start() {
  asio::io_context* io = common::async::current_runtime().io;
  if (io == nullptr) {
    // Only a start that would spawn fails: one while a loop runs stays a no-op.
    if (shared_->running.load(std::memory_order_acquire)) return {};
    return Err(VordaError::internal("no asynchronous runtime is running on this thread"));
  }
  start_on(*io);
  return {};
}

void HealthMonitor::start_on(asio::io_context& io) {
  if (shared_->running.exchange(true, std::memory_order_acq_rel)) return;
  auto control = std::make_shared<Shared::LoopControl>();
  std::lock_guard lock(shared_->task_mu);
  const std::uint64_t generation = shared_->generation.fetch_add(1, std::memory_order_acq_rel) + 1;
  asio::co_spawn(io, background_loop(shared_, generation, control), asio::detached);
  // A handle still in the slot belongs to a loop that its generation ends.
  shared_->task = Shared::TaskHandle{control};
}

void HealthMonitor::stop() {
  shared_->running.store(false, std::memory_order_release);
  std::optional<Shared::TaskHandle> task;
  {
    std::lock_guard lock(shared_->task_mu);
    shared_->generation.fetch_add(1, std::memory_order_acq_rel);
    task.swap(shared_->task);
  }
  if (!task) return;
  // A permit is kept when the loop is not pausing yet, so it ends at once either way.
  if (auto control = task->control.lock()) control->wake.notify_one();
}

}  // namespace quorvel::vorda
