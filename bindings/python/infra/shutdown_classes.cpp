// ShutdownToken (a cancellation flag for a worker's own background loops)
// and EventLoopWatchdog (a stall observer on the shared "infra" runtime).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/call.hpp"
#include "common/async/cancellation_token.hpp"
#include "common/async/event_loop_watchdog.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"
#include "infra/infra.hpp"

namespace quorvel::python {

// The watchdog's task slot and its settings. The mutex serialises start,
// stop, is_running and the final abort; it is poisoned when an exception
// leaves a section that held it, since the slot may then be half-updated.
class WatchdogState {
 public:
  // Stores the four settings exactly as given, with no check of one against another. The getters
  // therefore report the caller's own numbers even where to_duration() caps the value handed to
  // the watchdog.
  WatchdogState(std::uint64_t check_ms, std::uint64_t warn_ms, std::uint64_t error_ms, std::uint64_t grace_ms)
      : check_ms_(check_ms), warn_ms_(warn_ms), error_ms_(error_ms), grace_ms_(grace_ms) {}
  // The object owns a mutex and a running task, so it can be neither copied nor moved. That is why
  // the Python class below holds it through a unique_ptr.
  WatchdogState(const WatchdogState&) = delete;
  WatchdogState& operator=(const WatchdogState&) = delete;
  // Dropping the object aborts a task it still holds.
  ~WatchdogState() {
    // Taking the mutex lets a section that is still running finish before the task is aborted. The
    // guard is released at the end of this body, before the members, the mutex among them, are
    // destroyed.
    std::lock_guard lock(mu_);
    dog_.stop();
  }

  // Runs `f(dog)` under the mutex; false with RuntimeError "watchdog lock
  // poisoned: ..." set when an earlier section failed.
  template <class F>
  bool with_lock(F f) {
    // std::mutex is not recursive, so `f` must not call with_lock() again on the same object. The
    // guard sits outside the try block, so the handler below still holds the mutex when it sets
    // the flag.
    std::lock_guard lock(mu_);
    // Nothing resets the flag. After one failure each later start(), stop() and is_running() on
    // this object raises, while the destructor skips the check and still stops the task.
    if (poisoned_) {
      frame::raise(PyExc_RuntimeError, "watchdog lock poisoned: poisoned lock: another task failed inside");
      return false;
    }
    try {
      // A false from `f` is passed on as an ordinary failure and does not poison the lock; only an
      // exception does. `f` must have set a Python error before it returns false, because callers
      // turn false into a null result.
      return f(dog_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // The initialisers are positional, so check, warn, error and grace must stay in the order of
  // WatchdogConfig's fields. It reads only const members and can run with or without the mutex
  // held; start() calls it from inside with_lock().
  common::async::WatchdogConfig config() const noexcept {
    return {to_duration(check_ms_), to_duration(warn_ms_), to_duration(error_ms_), to_duration(grace_ms_)};
  }

  // These getters read members that are const after construction. They need no mutex and keep
  // working on a poisoned object.
  std::uint64_t check_ms() const noexcept { return check_ms_; }
  std::uint64_t warn_ms() const noexcept { return warn_ms_; }
  std::uint64_t error_ms() const noexcept { return error_ms_; }
  std::uint64_t grace_ms() const noexcept { return grace_ms_; }

 private:
  // Milliseconds past what nanoseconds can hold saturate.
  static std::chrono::nanoseconds to_duration(std::uint64_t ms) noexcept {
    // With 64-bit nanoseconds the limit is 9223372036854 ms, the whole milliseconds in
    // 9223372036854775807 ns. An input of 9223372036855 is therefore lowered by one.
    constexpr auto kMaxMs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds::max()).count());
    // The cap is applied before the cast, so the value fits std::int64_t and the implicit
    // conversion from milliseconds to nanoseconds cannot overflow.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kMaxMs)));
  }

  // Guards poisoned_ and dog_. The four settings are const and stay outside its protection.
  std::mutex mu_;
  bool poisoned_ = false;
  common::async::EventLoopWatchdog dog_;
  const std::uint64_t check_ms_, warn_ms_, error_ms_, grace_ms_;
};

// Describes the Python class to frame::Class: the C++ value each object carries, and the spec used
// to build the type. spec() is only declared here because the tables it returns are defined
// further down.
struct ShutdownTokenClass {
  using Value = common::async::CancellationToken;
  static constexpr const char* kName = "ShutdownToken";
  static frame::ClassSpec spec();
};
// The value is a pointer because WatchdogState cannot be moved. watchdog_new() always fills it,
// and the methods dereference it without a null check.
struct EventLoopWatchdogClass {
  using Value = std::unique_ptr<WatchdogState>;
  static constexpr const char* kName = "EventLoopWatchdog";
  static frame::ClassSpec spec();
};
using PyShutdownToken = frame::Class<ShutdownTokenClass>;
using PyEventLoopWatchdog = frame::Class<EventLoopWatchdogClass>;

namespace {

// ---------------------------------------------------------------------------
// ShutdownToken

constexpr frame::Signature kTokenNewSig{"ShutdownToken.__new__()", {}, 0};
// Both method signatures take no parameters, so their wrappers use MethodCall without an argument
// count.
constexpr frame::Signature kCancelSig{"ShutdownToken.cancel()", {}, 0};
constexpr frame::Signature kIsCancelledSig{"ShutdownToken.is_cancelled()", {}, 0};

// Each construction makes its own default-built CancellationToken, so two ShutdownToken objects do
// not share a flag. `type` is the class Python asked for and is passed on to create_in().
PyObject* token_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kTokenNewSig, args, nargs, kwnames)) return nullptr;
  return PyShutdownToken::create_in(type, common::async::CancellationToken());
}

PyObject* token_cancel(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyShutdownToken> call;  // the flag is atomic: setting it needs no exclusive access
  if (!call.begin(kCancelSig, self, args, nargs, kwnames)) return nullptr;
  // Reached only after begin() has accepted the arguments, so a call with bad arguments leaves the
  // flag unset.
  call.value().cancel();
  return frame::none();
}

PyObject* token_is_cancelled(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyShutdownToken> call;
  if (!call.begin(kIsCancelledSig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(call.value().is_cancelled());
}

// A repr slot receives no argument list, so there is no MethodCall to do the work and the shared
// borrow is taken by hand. `b` must stay in scope until the value has been read.
PyObject* token_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyShutdownToken::of(self)->borrow)) return nullptr;
  return frame::str(PyShutdownToken::of(self)->value.is_cancelled() ? "ShutdownToken(cancelled=true)"
                                                                    : "ShutdownToken(cancelled=false)");
}

// CPython keeps pointers into this table for as long as the type exists, hence the static storage.
// The end entry is required, since the table is walked until its terminator.
PyMethodDef kTokenMethods[] = {
    frame::method<&token_cancel>(
        "cancel", kCancelSig,
        "Signals shutdown. Workers polling `is_cancelled()` see True from now on;\nfurther calls have no effect."),
    frame::method<&token_is_cancelled>("is_cancelled", kIsCancelledSig, "True once `cancel()` has been called."),
    frame::end_of_methods(),
};
// str() and repr() share one function and so give the same text. The zero entry ends the list.
PyType_Slot kTokenSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&token_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&token_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&token_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// EventLoopWatchdog

constexpr frame::Param kWatchdogParams[] = {{"check_interval_ms", false, "100"},
                                            {"warn_threshold_ms", false, "500"},
                                            {"error_threshold_ms", false, "2000"},
                                            {"startup_grace_ms", false, "30000"}};
// The count 4 must match the parameter table, the Args<4> in watchdog_new() and its array of
// defaults.
constexpr frame::Signature kWatchdogNewSig{"EventLoopWatchdog.__new__()", kWatchdogParams, 4};
constexpr frame::Signature kStartSig{"EventLoopWatchdog.start()", {}, 0};
constexpr frame::Signature kStopSig{"EventLoopWatchdog.stop()", {}, 0};
constexpr frame::Signature kIsRunningSig{"EventLoopWatchdog.is_running()", {}, 0};

// Builds the state from up to four integers. For example, (50, error_threshold_ms=1000) gives
// check 50, warn 500, error 1000 and grace 30000.
PyObject* watchdog_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kWatchdogNewSig, args, nargs, kwnames)) return nullptr;
  // These numbers are the defaults actually used; the strings in kWatchdogParams only state them
  // in the signature. Change both together, and keep the order, because the loop uses one index
  // for both.
  std::uint64_t ms[4] = {100, 500, 2000, 30000};
  for (int i = 0; i < 4; ++i) {
    // Only an omitted argument, seen as null, keeps its default. Anything passed, None included,
    // goes to arg_u64(), and the first one refused ends the construction.
    if (a[i] != nullptr && !frame::arg_u64(a[i], kWatchdogParams[i].name, ms[i])) return nullptr;
  }
  return PyEventLoopWatchdog::create_in(type, std::make_unique<WatchdogState>(ms[0], ms[1], ms[2], ms[3]));
}

// Follows both the Python object and its unique_ptr. Callers take the shared borrow first.
WatchdogState& watchdog_of(PyObject* self) { return *PyEventLoopWatchdog::of(self)->value; }

// Checking the slot and starting the task happen in one locked section, so two threads calling
// start() together cannot both start a task. A null result comes either from a poisoned lock or
// from a runtime that could not be had.
PyObject* watchdog_start(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEventLoopWatchdog> call;
  if (!call.begin(kStartSig, self, args, nargs, kwnames)) return nullptr;
  WatchdogState& state = *call.value();
  const bool ok = state.with_lock([&](common::async::EventLoopWatchdog& dog) {
    // A held task, finished or not, stays until stop().
    if (dog.is_held()) return true;
    // The runtime is asked for only once a task is really needed, so a repeated start() does not
    // touch it.
    AsyncRuntime* rt = bridge::background_runtime(ProcessRuntime::Infra);
    if (rt == nullptr) return false;
    dog.start(rt->io().get_executor(), state.config());
    return true;
  });
  return ok ? frame::none() : nullptr;
}

PyObject* watchdog_stop(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEventLoopWatchdog> call;
  if (!call.begin(kStopSig, self, args, nargs, kwnames)) return nullptr;
  // The section itself always reports success, so `ok` is false only when the lock was already
  // poisoned.
  const bool ok = call.value()->with_lock([](common::async::EventLoopWatchdog& dog) {
    dog.stop();
    return true;
  });
  return ok ? frame::none() : nullptr;
}

PyObject* watchdog_is_running(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEventLoopWatchdog> call;
  if (!call.begin(kIsRunningSig, self, args, nargs, kwnames)) return nullptr;
  // The answer travels through this variable because the section's own bool means success. A
  // stopped watchdog gives ok true and running false, hence False; a poisoned lock gives ok false,
  // hence an exception.
  bool running = false;
  const bool ok = call.value()->with_lock([&](common::async::EventLoopWatchdog& dog) {
    running = dog.is_running();
    return true;
  });
  return ok ? frame::boolean(running) : nullptr;
}

template <std::uint64_t (WatchdogState::*Field)() const noexcept>
PyObject* watchdog_ms(PyObject* self) {
  // One instantiation per setting, with the accessor fixed at compile time. It holds the object's
  // borrow but not the watchdog mutex, so reading a setting never waits for start() or stop().
  frame::SharedBorrow b;
  if (!b.take(PyEventLoopWatchdog::of(self)->borrow)) return nullptr;
  return PyLong_FromUnsignedLongLong((watchdog_of(self).*Field)());
}

// With the default settings the text is EventLoopWatchdog(check=100ms, warn=500ms, error=2000ms,
// grace=30000ms). It leaves out whether a task is running, which would need the mutex.
PyObject* watchdog_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyEventLoopWatchdog::of(self)->borrow)) return nullptr;
  const WatchdogState& s = watchdog_of(self);
  return frame::str("EventLoopWatchdog(check=" + std::to_string(s.check_ms()) + "ms, warn=" +
                    std::to_string(s.warn_ms()) + "ms, error=" + std::to_string(s.error_ms()) + "ms, grace=" +
                    std::to_string(s.grace_ms()) + "ms)");
}

PyMethodDef kWatchdogMethods[] = {
    frame::method<&watchdog_start>("start", kStartSig,
                                   "Starts the watchdog task on the shared \"infra\" runtime.\n\nDoes nothing when a "
                                   "task is already held (until `stop()`)."),
    frame::method<&watchdog_stop>(
        "stop", kStopSig,
        "Aborts the watchdog task, if any, without waiting for it. Safe to call\nwhen never started."),
    frame::method<&watchdog_is_running>("is_running", kIsRunningSig, "True while a started task has not finished."),
    frame::end_of_methods(),
};
// Attribute names repeat the constructor's parameter names, so what was passed as
// warn_threshold_ms is read back under the same name.
PyGetSetDef kWatchdogGetSets[] = {
    frame::getter<&watchdog_ms<&WatchdogState::check_ms>>("check_interval_ms",
                                                          "How often the task wakes, in milliseconds."),
    frame::getter<&watchdog_ms<&WatchdogState::warn_ms>>(
        "warn_threshold_ms", "Lateness that logs \"fabric.watchdog.loop_slip\", in milliseconds."),
    frame::getter<&watchdog_ms<&WatchdogState::error_ms>>(
        "error_threshold_ms", "Lateness that logs \"fabric.watchdog.loop_freeze\", in milliseconds."),
    frame::getter<&watchdog_ms<&WatchdogState::grace_ms>>("startup_grace_ms",
                                                          "Time after the start with nothing logged, in milliseconds."),
    frame::end_of_getsets(),
};
// There is no separate str entry, so str() falls back to the repr text.
PyType_Slot kWatchdogSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&watchdog_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&watchdog_repr>)},
    {0, nullptr},
};

}  // namespace

// The tables are handed over by pointer and have static storage, so the returned spec stays valid
// after the call. The null stands for the attribute table, which this class does not have.
frame::ClassSpec ShutdownTokenClass::spec() {
  return {
      "builtins.ShutdownToken",
      frame::class_doc("ShutdownToken", kTokenNewSig,
                       "Cancellation token for graceful worker shutdown.\n\nHand it to your own background workers; "
                       "they poll `is_cancelled()` and stop\nonce `cancel()` was called. Safe to use from any thread."),
      kTokenMethods, nullptr, kTokenSlots};
}

// Passing the constructor's signature to class_doc() ties the documented parameters to the ones
// watchdog_new() parses.
frame::ClassSpec EventLoopWatchdogClass::spec() {
  return {"builtins.EventLoopWatchdog",
          frame::class_doc(
              "EventLoopWatchdog", kWatchdogNewSig,
              "Observer of asynchronous-runtime stalls.\n\nA background task on the shared "
              "\"infra\" runtime wakes every check interval and\nlogs \"fabric.watchdog.loop_slip\" (warning) or "
              "\"fabric.watchdog.loop_freeze\"\n(error) when a wake-up is late by the thresholds, after the startup "
              "grace.\nIt only observes. An interval below 1 ms is taken as 1 ms."),
          kWatchdogMethods, kWatchdogGetSets, kWatchdogSlots};
}

// Stops at the first failure, in which case the second class is not added. False means the
// module's set-up should fail with the error already set.
bool add_shutdown_classes(PyObject* module) {
  return frame::add_class<ShutdownTokenClass>(module) && frame::add_class<EventLoopWatchdogClass>(module);
}

}  // namespace quorvel::python
