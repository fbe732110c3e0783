// Running a small engine operation on the calling thread.
//
// Handing a run to the runtime's workers and waiting for it costs a few
// thread wake-ups each way, which for a run of a node or two is most of its
// time. Such a run goes instead on an io_context of the calling thread's
// own, driven right here with the interpreter lock released: everything
// the run posts (its strand, its level helpers, the completions of other
// threads' permits and cancellations) lands on that io_context, so it
// behaves as on a pool of one thread. Only runs that never wait on anything
// slow qualify (the caller decides, see small_run in the runtime binding):
// the calling thread is busy until the run and everything it left queued
// have ended.
//
// On the main thread the handlers of Python signals run every kSignalPoll;
// one that raises cancels the operation through `on_interrupt.cancel`, the
// operation is driven to its end (it lives on this thread and cannot be
// left behind) and frame::PythonErrorSet is thrown.
#pragma once

#include <Python.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "bridge/async_runtime.hpp"
#include "bridge/blocking_call.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

namespace run_here_detail {

// The calling thread's io_context, made on first use; null while in use.
std::unique_ptr<boost::asio::io_context>& thread_context() noexcept;

// Takes the thread's io_context for a scope and gives it back, restarted,
// unless the scope ended by an exception (then it may hold handlers of the
// failed run and is dropped).
class ContextLease {
 public:
  ContextLease() : io_(std::move(thread_context())) {
    if (!io_) io_ = std::make_unique<boost::asio::io_context>();
  }
  ContextLease(const ContextLease&) = delete;
  ContextLease& operator=(const ContextLease&) = delete;
  ~ContextLease() {
    if (std::uncaught_exceptions() > 0) return;
    io_->restart();
    thread_context() = std::move(io_);
  }
  boost::asio::io_context& io() noexcept { return *io_; }

 private:
  std::unique_ptr<boost::asio::io_context> io_;
};

// Set while this thread drives a run of its own.
bool& driving() noexcept;

}  // namespace run_here_detail

// True when the calling thread may run an operation itself: a plain Python
// thread, not a runtime's worker or callback thread, not already driving one.
inline bool can_run_here() noexcept {
  return current_runtime().flavour == RuntimeFlavour::None && !run_here_detail::driving();
}

// Runs `op` on the calling thread, the interpreter lock released while it
// runs; needs the lock and can_run_here().
template <class T>
T run_here(boost::asio::awaitable<T> op, const OnInterrupt& on_interrupt = {}) {
  struct Driving {
    Driving() { run_here_detail::driving() = true; }
    ~Driving() { run_here_detail::driving() = false; }
  } driving;
  run_here_detail::ContextLease lease;
  boost::asio::io_context& io = lease.io();
  std::optional<T> value;
  std::exception_ptr error;
  boost::asio::co_spawn(
      io,
      [](boost::asio::awaitable<T> o, std::optional<T>& out) -> boost::asio::awaitable<void> {
        out.emplace(co_await std::move(o));
      }(std::move(op), value),
      [&error](std::exception_ptr e) { error = e; });
  const bool watch = blocking_detail::watches_signals();
  bool interrupted = false;
  for (;;) {
    {
      // Waits issued from inside the run take the side-thread path.
      WaitGilRelease release;
      CurrentThreadRuntimeScope scope(io);
      // Returns once nothing is left to run: the operation and whatever it
      // left queued have ended.
      io.run_for(kSignalPoll);
    }
    if (io.stopped()) break;
    if (watch && !interrupted && PyErr_CheckSignals() != 0) {
      interrupted = true;
      if (on_interrupt.cancel) on_interrupt.cancel();
    }
  }
  if (interrupted) throw frame::PythonErrorSet{};
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

}  // namespace quorvel::python
