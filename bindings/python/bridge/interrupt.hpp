// What a blocking call does when Ctrl-C (a Python signal handler that
// raises) arrives while it waits.
//
// Only the main thread runs the signal handlers; its waits do so every
// kSignalPoll with the interpreter lock taken back. Once a handler raised,
// the wait calls `cancel` (when given), then:
//   may_leave   returns at once (or, having cancelled, once the operation
//               ended or kCancelGrace passed) and leaves the operation to
//               finish by itself; it must own everything it uses;
//   otherwise   goes on waiting until the operation ended.
// Either way frame::PythonErrorSet is thrown, so the handler's exception
// (KeyboardInterrupt) reaches the caller unchanged.
//
#pragma once

#include <chrono>
#include <functional>
#include <utility>

namespace quorvel::python {

// How often a wait on the main thread runs the Python signal handlers.
inline constexpr std::chrono::milliseconds kSignalPoll{100};
// How long an interrupted wait that cancelled its operation lets it wind
// down before leaving it (when it may be left).
inline constexpr std::chrono::milliseconds kCancelGrace{1000};

struct OnInterrupt {
  // Asks the operation to end early; empty when it cannot be cancelled.
  std::function<void()> cancel;
  // The operation owns everything it uses (nothing of the waiting frame), so
  // the wait may return while it finishes in the background.
  bool may_leave = false;
};


}  // namespace quorvel::python
