// Vorda.start (run, serve) and Vorda.shutdown: the core handed to the
// server on the object's runtime until a shutdown, then the lifespan
// shutdown callback on a bounded thread of its own.
#include <Python.h>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "bridge/call.hpp"
#include "bridge/interpreter_exit.hpp"
#include "common/async/oneshot.hpp"
#include "common/log.hpp"
#include "frame/method_call.hpp"
#include "vorda/server/serve.hpp"
#include "vorda/vorda_class.hpp"
#include "vorda/vorda_methods.hpp"

namespace quorvel::python::platform {

namespace {

namespace asio = boost::asio;
namespace log = common::log;
using frame::Ref;
using Trigger = common::async::OneShotSender<std::monostate>;
using TriggerEnd = common::async::OneShotReceiver<std::monostate>;

constexpr const char* kTarget = "_quorvel::vorda";
constexpr const char* kConsumed = "Vorda.start() has already been called; this Vorda instance is consumed.";

// Set before the trigger fires on Ctrl-C, so the wait names its cause.
struct StopCause {
  std::atomic<bool> sigint{false};
};

asio::awaitable<void> shutdown_wait(TriggerEnd end, std::shared_ptr<StopCause> cause) {
  // A dropped sender ends the wait as a sent value does.
  (void)co_await end.recv();
  log::info(kTarget, cause->sigint.load() ? "vorda.shutdown.sigint" : "vorda.shutdown.programmatic");
}

asio::awaitable<Result<void, vorda::VordaError>> serve_core(vorda::Vorda core, TriggerEnd end,
                                                            std::shared_ptr<StopCause> cause) {
  asio::awaitable<void> wait = shutdown_wait(std::move(end), std::move(cause));
  co_return co_await vorda::server::serve(std::move(core), std::move(wait));
}

// Takes the sending end out of the slot and fires it; false when the slot
// was empty.
bool fire_trigger(ShutdownTrigger& trigger) {
  std::unique_lock lock(trigger.mu);
  std::optional<Trigger> sender(std::move(trigger.sender));
  trigger.sender.reset();
  lock.unlock();
  if (!sender) return false;
  (void)sender->send(std::monostate{});
  return true;
}

// The one message of the callback thread: whether it came, and the
// exception the callback raised (released under the lock by the reader, or
// by the pending-release pool when nobody reads it any more).
struct DispatchChannel {
  std::mutex mu;
  std::condition_variable cv;
  bool sent = false;
  bool gone = false;  // the thread ended without sending
  frame::SharedRef raised;
};

struct Dispatch {
  enum class Kind { none, raised, timed_out } kind = Kind::none;
  Ref exception;
};

std::string timeout_text(std::uint64_t secs) {
  return "lifespan shutdown callback exceeded graceful_shutdown_timeout_secs=" + std::to_string(secs) +
         "; the callback continues to run in a detached background thread.";
}

// The pending exception as a value, logged as the callback's raise.
Ref take_callback_raise() {
  Ref exc = frame::take_error();
  log::warn(kTarget, "lifespan shutdown callback raised; continuing",
            {{"error", exc ? exception_text(exc.get()) : std::string("<no exception set>")}});
  return exc;
}

void callback_thread(frame::SharedRef callback, std::shared_ptr<DispatchChannel> channel) {
  set_current_thread_name("quorvel-vorda-shutdown-cb");
  struct Gone {
    std::shared_ptr<DispatchChannel> channel;
    ~Gone() {
      {
        std::lock_guard lock(channel->mu);
        if (!channel->sent) channel->gone = true;
      }
      channel->cv.notify_all();
    }
  } gone{channel};
  if (!enter_python_callback()) return;  // the interpreter is going: no message
  struct Leave {
    ~Leave() { leave_python_callback(); }
  } leave;
  frame::GilAcquire gil;
  Ref result = Ref::steal(PyObject_CallNoArgs(callback.get()));
  frame::SharedRef raised;
  if (!result) {
    Ref exc = frame::take_error();
    raised = frame::SharedRef(exc.get());
  }
  result = Ref();
  callback.reset();
  {
    std::lock_guard lock(channel->mu);
    channel->raised = std::move(raised);
    channel->sent = true;
  }
  channel->cv.notify_all();
}

// The lifespan shutdown dispatch; the lock held on entry and exit.
Dispatch run_lifespan_shutdown(VordaObject& object) {
  std::lock_guard slot_lock(object.lifespan_shutdown.mu);
  frame::SharedRef callback = std::move(object.lifespan_shutdown.value);
  object.lifespan_shutdown.value.reset();
  if (!callback) return {};
  const std::uint64_t secs = object.shutdown_timeout_secs;
  log::info(kTarget, "vorda.engine.lifespan.shutdown.start", {{"timeout_secs", std::to_string(secs)}});
  auto channel = std::make_shared<DispatchChannel>();
  try {
    std::thread(callback_thread, callback, channel).detach();
  } catch (const std::system_error&) {
    // No thread to bound it: the callback runs here, unbounded.
    Ref result = Ref::steal(PyObject_CallNoArgs(callback.get()));
    if (result) return {};
    return {Dispatch::Kind::raised, take_callback_raise()};
  }
  callback.reset();
  bool sent = false;
  bool gone = false;
  frame::SharedRef raised;
  {
    WaitGilRelease release;
    std::unique_lock lock(channel->mu);
    const auto settled = [&] { return channel->sent || channel->gone; };
    // A bound past the clock's range is no bound.
    constexpr std::uint64_t kMaxSecs = std::uint64_t{1} << 32;
    if (secs >= kMaxSecs) {
      channel->cv.wait(lock, settled);
    } else {
      channel->cv.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(secs), settled);
    }
    sent = channel->sent;
    gone = channel->gone;
    if (sent) raised = std::move(channel->raised);
  }
  if (sent && !raised) {
    log::info(kTarget, "vorda.engine.lifespan.shutdown.ok");
    return {};
  }
  if (sent) {
    Ref exc = Ref::borrow(raised.get());
    log::warn(kTarget, "lifespan shutdown callback raised; continuing", {{"error", exception_text(exc.get())}});
    return {Dispatch::Kind::raised, std::move(exc)};
  }
  if (gone) {
    log::warn(kTarget, "vorda.engine.lifespan.shutdown: worker thread disconnected before result");
    return {};
  }
  log::warn(kTarget,
            "vorda.engine.lifespan.shutdown.timeout: callback exceeded graceful_shutdown_timeout_secs; detaching "
            "worker and continuing",
            {{"timeout_secs", std::to_string(secs)}});
  PyErr_SetString(PyExc_TimeoutError, timeout_text(secs).c_str());
  return {Dispatch::Kind::timed_out, frame::take_error()};
}

// Raises `exc` itself (normalised, its traceback kept).
PyObject* raise_object(Ref exc) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exc.get()));
  Py_INCREF(type);
  PyObject* tb = PyException_GetTraceback(exc.get());
  PyErr_Restore(type, exc.release(), tb);
  return nullptr;
}

// Replaces the reclassification table by the enterprise error handler's
// overrides when it has any.
void adopt_error_overrides(VordaObject& object, const vorda::MiddlewareConfig& config) {
  if (!config.enterprise || config.enterprise->error_handler.status_overrides.empty()) return;
  std::lock_guard lock(object.exception_overrides->mu);
  object.exception_overrides->list = config.enterprise->error_handler.status_overrides;
}

// start(), run() and serve(), each naming itself in argument errors.
PyObject* start_serving(const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  frame::MethodCall<PyVorda> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  VordaObject& object = *call.value();
  AsyncRuntime& runtime = *object.runtime;

  // The core is taken before the trigger is touched: a second start while
  // one serves is refused without dropping the running serve's trigger,
  // which would stop it.
  std::optional<vorda::Vorda> core = take_core(object, kConsumed);
  if (!core) return nullptr;
  auto [sender, end] = common::async::make_oneshot<std::monostate>();
  {
    std::lock_guard lock(object.shutdown_trigger->mu);
    object.shutdown_trigger->sender.reset();
    object.shutdown_trigger->sender.emplace(std::move(sender));
  }

  auto cause = std::make_shared<StopCause>();
  std::shared_ptr<ShutdownTrigger> trigger = object.shutdown_trigger;
  // Ctrl-C (seen where Python runs its signal handlers) stops the serve as
  // shutdown() does; the wait goes on until the server has drained.
  auto on_sigint = [cause, trigger] {
    cause->sigint.store(true);
    (void)fire_trigger(*trigger);
  };
  const bridge::Policy policy{bridge::on(runtime), bridge::Interrupted::finish};
  std::optional<Result<void, vorda::VordaError>> outcome;
  Ref interrupt;  // a signal handler's exception other than KeyboardInterrupt
  try {
    outcome = bridge::call(policy, serve_core(std::move(*core), std::move(end), cause), on_sigint);
  } catch (const frame::PythonErrorSet&) {
    if (!PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) interrupt = frame::take_error();
    PyErr_Clear();
    outcome.emplace();  // the server drained after the signal
  }
  if (!outcome) return nullptr;

  Ref start_error;
  if (!*outcome) {
    PyErr_SetString(PyExc_RuntimeError, ("server start failed: " + outcome->error().to_string()).c_str());
    start_error = frame::take_error();
  }
  {
    std::lock_guard lock(object.shutdown_trigger->mu);
    object.shutdown_trigger->sender.reset();
  }
  Dispatch dispatch = run_lifespan_shutdown(object);

  if (start_error) {
    if (dispatch.kind != Dispatch::Kind::none) PyException_SetCause(start_error.get(), dispatch.exception.release());
    return raise_object(std::move(start_error));
  }
  if (dispatch.kind == Dispatch::Kind::timed_out) return raise_object(std::move(dispatch.exception));
  if (interrupt) return raise_object(std::move(interrupt));
  return frame::none();
}

}  // namespace

bool apply_stored_middleware(VordaObject& object) {
  std::optional<vorda::MiddlewareConfig> stored;
  {
    std::lock_guard lock(object.middleware_config.mu);
    stored = object.middleware_config.value;
  }
  if (!stored) return true;
  adopt_error_overrides(object, *stored);
  return with_inner_mut_borrow(object, [&](vorda::Vorda& core) { core.middleware = std::move(*stored); });
}

std::optional<vorda::Vorda> take_core(VordaObject& object, const char* consumed) {
  if (!apply_stored_middleware(object)) return std::nullopt;
  std::optional<vorda::Vorda> core;
  {
    std::lock_guard lock(object.inner.mu);
    core = std::move(object.inner.value);
    object.inner.value.reset();
  }
  if (!core) frame::raise(PyExc_RuntimeError, consumed);
  return core;
}

PyObject* vorda_start(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return start_serving(kStartSig, self, args, nargs, kwnames);
}
PyObject* vorda_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return start_serving(kRunSig, self, args, nargs, kwnames);
}
PyObject* vorda_serve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return start_serving(kServeSig, self, args, nargs, kwnames);
}

PyObject* vorda_shutdown(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda> call;
  if (!call.begin(kShutdownSig, self, args, nargs, kwnames)) return nullptr;
  ShutdownTrigger& trigger = *call.value()->shutdown_trigger;
  std::lock_guard lock(trigger.mu);
  if (!trigger.sender) return frame::none();
  std::optional<Trigger> sender(std::move(trigger.sender));
  trigger.sender.reset();
  // Logged before the value goes, so the request is always written before
  // the serve's "vorda.shutdown.programmatic".
  log::info(kTarget, "vorda.shutdown.requested");
  (void)sender->send(std::monostate{});
  return frame::none();
}

}  // namespace quorvel::python::platform
