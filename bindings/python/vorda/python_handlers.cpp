// The Python handler, router-handler and tool function objects: each call
// is one job on a callback pool, awaited by the request's coroutine.
#include "vorda/python_handlers.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "bridge/async_runtime.hpp"
#include "bridge/callback_pool.hpp"
#include "bridge/claimed_outcome.hpp"
#include "bridge/interpreter_exit.hpp"
#include "common/log.hpp"
#include "convert/convert.hpp"
#include "core/value/json.hpp"

namespace quorvel::python::platform {

namespace {

namespace asio = boost::asio;
using frame::Ref;
using vorda::VordaError;
using CallResult = Result<core::Value, VordaError>;

constexpr const char* kLogTarget = "_quorvel::vorda";

// One Python call queued on a callback pool. Whoever claims it first (the
// pool thread with the outcome, or the cancellation hook) resumes the
// waiting coroutine; the other's outcome is dropped.
template <class Body>
class PythonCall final : public CallbackJob {
 public:
  template <class Handler>
  PythonCall(Handler&& handler, Body body) : body_(std::move(body)), outcome_(std::forward<Handler>(handler)) {}

  void run() noexcept override {
    if (claimed()) return;  // the request gave up before the call started
    try {
      finish(run_body());
    } catch (const std::exception& e) {
      finish(Err(VordaError::internal(std::string("Python handler call failed: ") + e.what())));
    }
  }
  void abandon() noexcept override {
    finish(Err(VordaError::internal("the runtime shut down before the Python handler ran")));
  }
  bool calls_python() const noexcept override { return true; }

  void finish(CallResult result) noexcept { outcome_.finish(std::move(result)); }
  bool claimed() const noexcept { return outcome_.claimed(); }

 private:
  CallResult run_body() {
    // Taking the lock while the interpreter exits would end this thread
    // inside native frames; answer without Python instead.
    if (!enter_python_callback()) return Err(VordaError::internal("Python interpreter is shutting down"));
    struct Leave {
      ~Leave() { leave_python_callback(); }
    } leave;
    frame::GilAcquire gil;
    CallResult out = body_();
    // Every Python reference the body held goes while the lock is held.
    body_.release_python();
    return out;
  }

  Body body_;
  ClaimedOutcome<CallResult> outcome_;
};

template <class Body>
struct CancelCall {
  std::weak_ptr<PythonCall<Body>> call;
  void operator()(asio::cancellation_type type) const {
    if (type == asio::cancellation_type::none) return;
    if (auto c = call.lock()) {
      c->finish(Err(VordaError::invalid_input("request cancelled before the Python handler answered")));
    }
  }
};

// `body()` on the callback pool of the awaiting thread, or on the awaiting
// thread itself when that is a Python caller's own loop.
template <class Body>
asio::awaitable<CallResult> on_callback_thread(Body body) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(CallResult)>(
      [](auto handler, Body body) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto call = std::make_shared<PythonCall<Body>>(std::move(handler), std::move(body));
        // A Python caller driving its own loop (a blocking call from Python)
        // is no server worker: it makes the call itself, with no hop.
        if (current_runtime().flavour == RuntimeFlavour::CurrentThread) {
          call->run();
          return;
        }
        if (slot.is_connected()) slot.template emplace<CancelCall<Body>>(std::weak_ptr<PythonCall<Body>>(call));
        if (!callback_pool_for_current_thread().submit(call)) {
          call->finish(Err(VordaError::internal("no thread could be started for the Python handler")));
        }
      },
      asio::use_awaitable, std::move(body));
}

}  // namespace

std::string exception_text(PyObject* exc) {
  Ref s = Ref::steal(PyObject_Str(exc));
  if (s) {
    Py_ssize_t n = 0;
    if (const char* u = PyUnicode_AsUTF8AndSize(s.get(), &n)) return std::string(u, static_cast<std::size_t>(n));
  }
  PyErr_WriteUnraisable(exc);
  return "<unprintable " + frame::type_name(exc) + " object>";
}

namespace {

// The __qualname__ of the exception's type when it reads as a str.
std::optional<std::string> raised_qualname(PyObject* exc) {
  Ref name = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(exc)), "__qualname__"));
  if (!name || !PyUnicode_Check(name.get())) {
    PyErr_Clear();
    return std::nullopt;
  }
  Py_ssize_t n = 0;
  const char* u = PyUnicode_AsUTF8AndSize(name.get(), &n);
  if (u == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(u, static_cast<std::size_t>(n));
}

// The typed status of the first override naming the raised class.
std::optional<VordaError> override_status(PyObject* exc, const ExceptionOverrides& overrides) {
  std::optional<std::string> qualname = raised_qualname(exc);
  if (!qualname) return std::nullopt;
  std::optional<vorda::StatusOverride> match;
  {
    std::lock_guard lock(overrides.mu);
    for (const auto& o : overrides.list) {
      if (o.exception_class == *qualname) {
        match = o;
        break;
      }
    }
  }
  if (!match) return std::nullopt;
  common::log::debug(kLogTarget, "register_exception override matched a handler raise",
                     {{"status", std::to_string(match->status)}});
  core::ValueMap body;
  body.insert("code", core::Value(match->code));
  body.insert("error", core::Value(match->status >= 500 ? "Internal server error" : "Request rejected"));
  return VordaError::typed_status_with_headers({{"x-vorda-error-class", *qualname}}, core::json::write(body),
                                               match->status);
}

// The pending exception of a handler's call as its answer.
VordaError raised(const char* prefix, const ExceptionOverrides* overrides) {
  Ref exc = frame::take_error();
  if (!exc) return VordaError::invalid_input(std::string(prefix) + "<no exception set>");
  if (overrides != nullptr) {
    if (auto typed = override_status(exc.get(), *overrides)) return std::move(*typed);
  }
  return VordaError::invalid_input(prefix + exception_text(exc.get()));
}

// callable(argument) with the lock held, the result converted by `convert`.
template <class Convert>
CallResult call_with(PyObject* callable, Ref argument, const char* raise_prefix, const ExceptionOverrides* overrides,
                     Convert convert) {
  PyObject* argv[] = {argument.get()};
  Ref result = Ref::steal(PyObject_Vectorcall(callable, argv, 1, nullptr));
  argument = Ref();
  if (!result) return Err(raised(raise_prefix, overrides));
  core::Value value;
  if (!convert(result.get(), value)) {
    return Err(VordaError::invalid_input("failed to convert handler result: " + frame::take_error_text(true)));
  }
  return value;
}

// A handler's call: the inputs as one dict.
struct HandlerBody {
  SharedCallable callable;
  SharedOverrides overrides;  // null: a router handler
  core::ValueMap inputs;

  CallResult operator()() const {
    Ref args = Ref::steal(value_map_to_py_dict(inputs));
    if (!args) return Err(VordaError::invalid_input("failed to convert inputs: " + frame::take_error_text(true)));
    return call_with(callable->get(), std::move(args), "Python handler raised: ", overrides.get(),
                     [](PyObject* r, core::Value& v) { return py_to_value(r, v); });
  }
  void release_python() noexcept { callable.reset(); }
};

// A tool's call: the JSON arguments as Python values.
struct ToolBody {
  SharedCallable callable;
  core::Value arguments;

  CallResult operator()() const {
    Ref args = Ref::steal(value_to_py(arguments));
    if (!args) return Err(VordaError::invalid_input("failed to convert tool args: " + frame::take_error_text(true)));
    return call_with(callable->get(), std::move(args), "Python tool handler raised: ", nullptr,
                     [](PyObject* r, core::Value& v) { return py_to_json(r, v); });
  }
  void release_python() noexcept { callable.reset(); }
};

}  // namespace

asio::awaitable<CallResult> PythonHandler::call(core::ValueMap inputs) const {
  return on_callback_thread(HandlerBody{callable_, overrides_, std::move(inputs)});
}

asio::awaitable<CallResult> PythonRouterHandler::call(core::ValueMap inputs) const {
  return on_callback_thread(HandlerBody{callable_, nullptr, std::move(inputs)});
}

asio::awaitable<CallResult> PythonToolHandler::call(core::Value arguments) const {
  return on_callback_thread(ToolBody{callable_, std::move(arguments)});
}

vorda::ScheduledTaskHandler noop_task_body() {
  static const vorda::ScheduledTaskHandler kBody = std::make_shared<
      const std::function<asio::awaitable<Result<void, VordaError>>()>>(
      []() -> asio::awaitable<Result<void, VordaError>> { co_return Result<void, VordaError>{}; });
  return kBody;
}

}  // namespace quorvel::python::platform
