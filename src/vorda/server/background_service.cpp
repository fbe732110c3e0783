/*
 * Runs a service's coroutine so that it can be cancelled from another thread, and starts and stops
 * an ordered list of services. spawn ties the coroutine to a strand and a cancellation signal held
 * in shared state, and cancel posts to that strand. In the registry, a stored handle is what marks
 * a service as started: start_all fills it and stop_all clears it, so a stopped service can be
 * started again.
 */
#include "vorda/server/background_service.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <exception>
#include <utility>

#include "common/log.hpp"

namespace quorvel::vorda {

namespace asio = boost::asio;

namespace {
constexpr std::string_view kTarget = "quorvel_vorda::background";
}  // namespace

// The signal lives on the task's strand: the coroutine installs its slot
// handler there, so emitting from the same strand never races it.
struct BackgroundTask::State {
  explicit State(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;
};

BackgroundTask BackgroundTask::spawn(const asio::any_io_executor& executor, asio::awaitable<void> task) {
  auto state = std::make_shared<State>(executor);
  // The completion handler keeps the signal alive for as long as the task
  // may look at its slot, whether or not anyone keeps the handle.
  asio::co_spawn(state->strand, std::move(task),
                 asio::bind_cancellation_slot(state->signal.slot(), [state](const std::exception_ptr&) {}));
  return BackgroundTask(std::move(state));
}

void BackgroundTask::cancel() const {
  // A handle that was moved from has no state, and cancelling it does nothing.
  if (!state_) return;
  // The posted lambda holds its own reference to the state, since stop_all drops the handle right
  // after this call. cancel returns before the signal is emitted, so the task may still be running
  // by then.
  asio::post(state_->strand, [state = state_] { state->signal.emit(asio::cancellation_type::terminal); });
}

void BackgroundServiceRegistry::add(std::shared_ptr<BackgroundService> service) {
  // The name is read before the next line moves the service away.
  common::log::info(kTarget, "background service registered", {{"service_name", service->name()}});
  entries_.push_back(Entry{std::move(service), std::nullopt});
}

Result<void, VordaError> BackgroundServiceRegistry::start_all(const asio::any_io_executor& executor) {
  for (Entry& entry : entries_) {
    // This makes a retry possible: if the second of three services fails, the first keeps its
    // handle, and the next call skips it and tries the second again.
    if (entry.task) continue;
    auto started = entry.service->start(executor);
    if (!started) {
      return Err(VordaError::internal("background service '" + entry.service->name() +
                                      "' failed to start: " + started.error().to_string()));
    }
    entry.task = std::move(started).value();
    common::log::info(kTarget, "background service started", {{"service_name", entry.service->name()}});
  }
  return {};
}

Result<void, VordaError> BackgroundServiceRegistry::stop_all() {
  std::optional<VordaError> kept;
  for (Entry& entry : entries_) {
    // stop is called on services that were never started too, and a failure does not keep the
    // later ones from being stopped.
    if (auto stopped = entry.service->stop(); !stopped) {
      common::log::warn(kTarget, "background service stop failed",
                        {{"service_name", entry.service->name()}, {"error", stopped.error().to_string()}});
      kept = std::move(stopped).error();
    }
    if (entry.task) {
      // Cancelled even when stop failed, so the task is still asked to end.
      entry.task->cancel();
      entry.task.reset();
      common::log::info(kTarget, "background service stopped", {{"service_name", entry.service->name()}});
    }
  }
  if (kept) return Err(std::move(*kept));
  return {};
}

std::map<std::string, bool> BackgroundServiceRegistry::health_check() const {
  std::map<std::string, bool> out;
  for (const Entry& entry : entries_) out[entry.service->name()] = entry.service->is_healthy();
  return out;
}

}  // namespace quorvel::vorda
