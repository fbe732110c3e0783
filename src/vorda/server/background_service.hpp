// BackgroundService: a long-running platform service the server starts
// before it serves and stops after, and BackgroundServiceRegistry, the
// ordered list of a platform's services with their task handles.
//
//   registry.add(std::make_shared<VordaScheduler>(tasks, bus));  // logged
//   QV_TRY(registry.start_all(executor));
//   ...
//   (void)registry.stop_all();  // stops and cancels, in registration order
//
// Registration order is start order and stop order; names are not checked
// for uniqueness. Log events (target quorvel_vorda::background): INFO
// "background service registered" / "background service started" /
// "background service stopped" with `service_name`, WARN "background
// service stop failed" with `service_name` and `error`.
//
// Thread safety: a BackgroundService is usable from any thread. The
// registry has none of its own: the platform fills it before serving and
// the serving task alone starts and stops it. A BackgroundTask may be
// cancelled from any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "vorda/error/vorda_error.hpp"

namespace quorvel::vorda {

// The handle of a task a service started: cancelling it delivers terminal
// cancellation to the task at its next await. Copies share the task.
class BackgroundTask {
 public:
  // Starts `task` on a strand of `executor`, detached but cancellable
  // through the handle. An exception that escapes `task` ends it quietly.
  static BackgroundTask spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task);

  // Asks the task to end; a task that already ended ignores it.
  void cancel() const;

 private:
  struct State;
  explicit BackgroundTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class BackgroundService {
 public:
  virtual ~BackgroundService() = default;
  // The name used in log fields and messages.
  virtual std::string name() const = 0;
  // Starts the service's task on `executor` (the serving runtime) and
  // gives its handle; a VordaError when the service cannot start.
  virtual Result<BackgroundTask, VordaError> start(const boost::asio::any_io_executor& executor) = 0;
  // Asks the service to stop; a VordaError when it could not.
  virtual Result<void, VordaError> stop() = 0;
  virtual bool is_healthy() const = 0;
};

class BackgroundServiceRegistry {
 public:
  // Appends `service` without a task handle and logs its registration.
  // Never fails; `service` must not be null.
  void add(std::shared_ptr<BackgroundService> service);

  // Starts, in order, every service not started yet (a second call starts
  // nothing twice). On the first failure stops there and gives Internal
  // "background service '<name>' failed to start: <error text>"; the
  // services before it stay started, those after it are not started.
  Result<void, VordaError> start_all(const boost::asio::any_io_executor& executor);

  // Stops every service in order; a started one also has its task
  // cancelled and its handle released. Gives the last stop failure, or
  // success when every stop succeeded; each failure is logged.
  Result<void, VordaError> stop_all();

  // Service name to its own health answer; a later service of the same
  // name overwrites an earlier one.
  std::map<std::string, bool> health_check() const;

  std::size_t size() const noexcept { return entries_.size(); }

 private:
  struct Entry {
    std::shared_ptr<BackgroundService> service;
    std::optional<BackgroundTask> task;
  };
  std::vector<Entry> entries_;
};

}  // namespace quorvel::vorda
