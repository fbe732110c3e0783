// How the agent framework's objects wait: every object runs its work on the
// one process runtime of the area (ProcessRuntime::Tamrix), and each
// operation started there counts itself while it runs, so that tests can
// see that nothing is left behind once the callers are gone (an operation
// a Ctrl-C left finishes by itself).
//
// Thread safety: any thread, with or without the interpreter lock.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "bridge/call.hpp"
#include "common/async/timeout.hpp"

#include "bridge/process_runtimes.hpp"
#include "frame/frame.hpp"
#include "tamrix/error/agent_error.hpp"

namespace quorvel::python::tamrix_area {

// Held by an operation for as long as it runs on the area's runtime.
class RowTask {
 public:
  RowTask() noexcept;
  ~RowTask();
  RowTask(const RowTask&) = delete;
  RowTask& operator=(const RowTask&) = delete;
};

// The operations running now.
std::size_t tasks_on_row() noexcept;

// What Ctrl-C cancels: one run, ended through the asio cancellation slot
// of the strand it runs on, so the cancellation never races the run's own
// steps. A Ctrl-C policy of cancel hands `[stop] { stop->cancel(); }` to
// bridge::call and the operation stoppable(op, stop).
class RunStop : public std::enable_shared_from_this<RunStop> {
 public:
  // Any thread. Before the run starts it never starts; while it runs it
  // gets a terminal cancellation; after it ended, nothing.
  void cancel() {
    std::lock_guard lock(mutex_);
    requested_ = true;
    if (strand_) {
      boost::asio::post(*strand_, [self = shared_from_this()] {
        self->signal_.emit(boost::asio::cancellation_type::terminal);
      });
    }
  }

  // `op`'s outcome; nullopt when cancel() came first or `op` ended by it
  // (what it threw then is dropped: the caller is already gone).
  template <class T>
  static boost::asio::awaitable<std::optional<T>> guard(std::shared_ptr<RunStop> self, boost::asio::awaitable<T> op) {
    auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
    {
      std::lock_guard lock(self->mutex_);
      if (self->requested_) co_return std::nullopt;
      self->strand_.emplace(strand);
    }
    auto done = co_await boost::asio::co_spawn(strand, common::async::caught(std::move(op)),
                                               boost::asio::bind_cancellation_slot(self->signal_.slot(),
                                                                                   boost::asio::use_awaitable));
    bool stopped = false;
    {
      std::lock_guard lock(self->mutex_);
      self->strand_.reset();
      stopped = self->requested_;
    }
    if (done.thrown) {
      if (stopped) co_return std::nullopt;
      std::rethrow_exception(done.thrown);
    }
    co_return std::move(*done.value);
  }

 private:
  std::mutex mutex_;
  bool requested_ = false;
  std::optional<boost::asio::strand<boost::asio::any_io_executor>> strand_;
  boost::asio::cancellation_signal signal_;  // emitted on strand_ only
};

namespace calls_detail {
template <class T>
boost::asio::awaitable<std::optional<T>> never_stopped(boost::asio::awaitable<T> op) {
  co_return co_await std::move(op);
}
}  // namespace calls_detail

// `op` for bridge::call with a Ctrl-C policy of cancel: guarded by `stop` on
// the main thread, the one thread whose waits run the signal handlers and so
// the only one whose `cancel` is ever called; elsewhere bare, saving the
// strand and the extra task. Needs the interpreter lock.
template <class T>
boost::asio::awaitable<std::optional<T>> stoppable(boost::asio::awaitable<T> op, const std::shared_ptr<RunStop>& stop) {
  if (_PyOS_IsMainThread() != 0) return RunStop::guard(stop, std::move(op));
  return calls_detail::never_stopped(std::move(op));
}

// A run a Ctrl-C cancels (its policy's Interrupted::cancel), through
// bridge::call: the run's outcome, or nullopt with a Python error set (the
// interrupt, a runtime that could not be had). Needs the interpreter lock.
template <class T>
std::optional<T> call_stoppable(const bridge::Policy& policy, boost::asio::awaitable<T> op) {
  auto stop = std::make_shared<RunStop>();
  auto outcome = bridge::call(policy, stoppable(std::move(op), stop), [stop] { stop->cancel(); });
  if (!outcome) return std::nullopt;
  if (!*outcome) {
    // Only a Ctrl-C stops a run, and the call then raised it already.
    if (!PyErr_Occurred()) frame::raise(PyExc_RuntimeError, "the run was cancelled");
    return std::nullopt;
  }
  return std::move(**outcome);
}

// A failed component operation as Python sees it: RuntimeError with the
// fixed prefix naming the call ("memory store failed: ") and the error's
// text. Needs the interpreter lock.
template <const char* Prefix>
void raise_failed(const tamrix::AgentError& e) {
  frame::raise(PyExc_RuntimeError, Prefix + e.to_string());
}

}  // namespace quorvel::python::tamrix_area
