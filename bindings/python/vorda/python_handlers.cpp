// The Python handler, router-handler, endpoint and tool function objects:
// each call is one job on a callback pool, awaited by the request's
// coroutine.
#include "vorda/python_handlers.hpp"

#include <optional>
#include <string>
#include <utility>

#include "common/log.hpp"
#include "convert/convert.hpp"
#include "core/value/json.hpp"
#include "bridge/python_call.hpp"

namespace quorvel::python::platform {

namespace asio = boost::asio;
using frame::Ref;
using vorda::VordaError;
using CallResult = Result<core::Value, VordaError>;

namespace {
constexpr const char* kLogTarget = "_quorvel::vorda";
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

// callable(argument) with the lock held, the result converted by `convert`;
// a result that does not convert reads `result_prefix` and the error.
template <class Convert>
CallResult call_with(PyObject* callable, Ref argument, const char* raise_prefix, const ExceptionOverrides* overrides,
                     Convert convert, const char* result_prefix) {
  PyObject* argv[] = {argument.get()};
  Ref result = Ref::steal(PyObject_Vectorcall(callable, argv, 1, nullptr));
  argument = Ref();
  if (!result) return Err(raised(raise_prefix, overrides));
  core::Value value;
  if (!convert(result.get(), value)) {
    return Err(VordaError::invalid_input(result_prefix + frame::take_error_text(true)));
  }
  return value;
}

// What every handler-like call answers when it cannot be made.
struct HandlerCallOutcomes {
  using Result = CallResult;
  static Result unavailable(std::string why) { return Err(VordaError::internal("Python handler: " + why)); }
  static Result cancelled() {
    return Err(VordaError::invalid_input("request cancelled before the Python handler answered"));
  }
};

// A handler's call: the inputs as one dict; a router handler has no
// overrides, an endpoint its own words too.
struct HandlerBody : HandlerCallOutcomes {
  SharedCallable callable;
  SharedOverrides overrides;  // null: a router handler or an endpoint
  core::ValueMap inputs;
  const char* raise_prefix = "Python handler raised: ";
  const char* result_prefix = "failed to convert handler result: ";

  CallResult operator()() const {
    Ref args = Ref::steal(value_map_to_py_dict(inputs));
    if (!args) return Err(VordaError::invalid_input("failed to convert inputs: " + frame::take_error_text(true)));
    return call_with(
        callable->get(), std::move(args), raise_prefix, overrides.get(),
        [](PyObject* r, core::Value& v) { return py_to_value(r, v); }, result_prefix);
  }
  void release_python() noexcept { callable.reset(); }
};

// A tool's call: the JSON arguments as Python values.
struct ToolBody : HandlerCallOutcomes {
  SharedCallable callable;
  core::Value arguments;

  CallResult operator()() const {
    Ref args = Ref::steal(value_to_py(arguments));
    if (!args) return Err(VordaError::invalid_input("failed to convert tool args: " + frame::take_error_text(true)));
    return call_with(
        callable->get(), std::move(args), "Python tool handler raised: ", nullptr,
        [](PyObject* r, core::Value& v) { return py_to_json(r, v); }, "failed to convert handler result: ");
  }
  void release_python() noexcept { callable.reset(); }
};

}  // namespace

asio::awaitable<CallResult> PythonHandler::call(core::ValueMap inputs) const {
  return python_call(HandlerBody{{}, callable_, overrides_, std::move(inputs)});
}

asio::awaitable<CallResult> PythonRouterHandler::call(core::ValueMap inputs) const {
  return python_call(HandlerBody{{}, callable_, nullptr, std::move(inputs)});
}

asio::awaitable<CallResult> PythonEndpointHandler::call(core::ValueMap inputs) const {
  return python_call(HandlerBody{{}, callable_, nullptr, std::move(inputs), "handler error: ",
                                 "failed to convert result: "});
}

asio::awaitable<CallResult> PythonToolHandler::call(core::Value arguments) const {
  return python_call(ToolBody{{}, callable_, std::move(arguments)});
}

vorda::ScheduledTaskHandler noop_task_body() {
  static const vorda::ScheduledTaskHandler kBody = std::make_shared<
      const std::function<asio::awaitable<Result<void, VordaError>>()>>(
      []() -> asio::awaitable<Result<void, VordaError>> { co_return Result<void, VordaError>{}; });
  return kBody;
}

}  // namespace quorvel::python::platform
