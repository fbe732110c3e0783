/*
 * Exposes the MCP core's elicitation system to Python as one class, whose methods convert their
 * arguments, call the shared core object and turn its result into a Python value or exception. A
 * callable given to the constructor or to bind_transport is wrapped as the core's send transport.
 * request_input is the one method that blocks: it hands the wait to the bridge, and the transport
 * takes the interpreter lock again for each send. provide_input or cancel_request, given the
 * request's id, ends that wait, so one of them has to run during it, for example inside the send
 * callback.
 */
#include "mcp/elicitation_classes.hpp"

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/call.hpp"
#include "frame/class_helpers.hpp"
#include "frame/exceptions.hpp"
#include "frame/method_call.hpp"
#include "mcp/json_payload.hpp"

namespace quorvel::python::mcp_area {
namespace {

using mcp::McpError;

// A request waits on the caller's own loop, so its send callback runs on
// the creating thread; a wait from inside a callback relays through the MCP
// client's runtime. Ctrl-C leaves the request, which still ends by its own
// deadline or answer: the call holds the system.
constexpr bridge::Policy kRequests{bridge::here(ProcessRuntime::McpClient), bridge::Interrupted::leave};

// Passed to payload_from_py for both the schema and the content, so a refusal reads the same from
// either method.
constexpr std::string_view kNotJson = "not JSON-serializable: ";

// The send transport made of a Python callable: the request's JSON text as
// its one argument, its result ignored, an exception it raises the
// transport error "python send callback: <Class: message>".
Result<void, McpError> send_to_python(const frame::SharedRef& callable, const mcp::JsonRpcRequest& request) {
  // Serializing the request needs no Python object, so it is done before the lock is taken.
  const std::string text = request.to_json();
  // Declared ahead of the two references, so it is destroyed after them and their counts drop
  // while the lock is still held.
  frame::GilAcquire gil;
  frame::Ref arg = frame::Ref::steal(frame::str(text));
  // If the string could not be made, arg is empty, the call is skipped and out stays empty too, so
  // the one check below covers both failures.
  frame::Ref out = arg ? frame::Ref::steal(PyObject_CallOneArg(callable.get(), arg.get())) : frame::Ref();
  if (!out) return Err(McpError::transport("python send callback: " + frame::take_error_text(true)));
  return {};
}

// Wraps a finished result as the awaitable a transport has to return. The parameter is taken by
// value so that it lives in the coroutine's own frame; a reference could dangle by the time the
// core awaits it.
boost::asio::awaitable<Result<void, McpError>> settled(Result<void, McpError> sent) { co_return sent; }

// Makes a core transport from a callable that require_callable has already accepted. The lambda
// owns a counted reference, so the callable lives as long as the transport does, even after Python
// has dropped its own.
mcp::ElicitationTransport python_send_transport(PyObject* callable) {
  // The call happens as the awaitable is made; the core awaits it at once.
  return [callable = frame::SharedRef(callable)](mcp::JsonRpcRequest request) {
    return settled(send_to_python(callable, request));
  };
}

// Runs before a transport is built or bound, so a bad argument leaves the system as it was. The
// error is a ValueError, not the TypeError that Python itself raises when such an object is
// called.
bool require_callable(PyObject* send) {
  if (PyCallable_Check(send)) return true;
  frame::raise(PyExc_ValueError, "send callback must be callable");
  return false;
}

// Tries the four elicitation outcomes in turn, each with its own exception class. Other core
// errors, such as a failed send, reach the last branch and become a RuntimeError with the core's
// own text. An exception is set whichever branch runs.
PyObject* raise_elicitation(const McpError& error) {
  using Kinds = mcp::McpErrorKinds;
  if (const auto* e = error.get<Kinds::RequestCancelled>()) {
    frame::raise(frame::exception(frame::ExceptionId::ElicitationCancelledError),
                 "elicitation cancelled (request_id=" + e->request_id + "): " + e->reason);
  } else if (const auto* e = error.get<Kinds::SchemaValidation>()) {
    frame::raise(frame::exception(frame::ExceptionId::ElicitationSchemaValidationError),
                 "schema validation failed (request_id=" + e->request_id + "): " + e->message);
  } else if (const auto* e = error.get<Kinds::ElicitationTimeout>()) {
    frame::raise(frame::exception(frame::ExceptionId::ElicitationTimeoutError),
                 "elicitation timed out (request_id=" + e->request_id + ")");
  } else if (const auto* e = error.get<Kinds::TransportRebound>()) {
    frame::raise(frame::exception(frame::ExceptionId::ElicitationTransportReboundError),
                 "elicitation transport rebound; " + std::to_string(e->pending_count) + " pending request(s) failed");
  } else {
    frame::raise(PyExc_RuntimeError, error.to_string());
  }
  return nullptr;
}

// Seconds as a wait: zero for zero, below zero and NaN; the longest wait
// there is for what does not fit.
std::chrono::nanoseconds wait_of(double seconds) {
  // Written as a negated test because comparisons with NaN are false: testing seconds <= 0 would
  // let NaN pass, and the next check would then make it the longest wait instead of zero.
  if (!(seconds > 0)) return std::chrono::nanoseconds::zero();
  const double ns = seconds * 1e9;
  // Converting a double outside the integer's range is undefined, so the limit is tested before
  // the cast. 1.5 seconds gives 1.5e9 and is cast; 1e10 seconds gives 1e19, above the 64-bit
  // maximum of about 9.22e18, and becomes the longest wait.
  if (!(ns < static_cast<double>(std::chrono::nanoseconds::max().count()))) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

// In these tables a parameter's position is the index the functions below use, as in a[0] or
// call[2], so reordering a table means changing its function too.
constexpr frame::Param kNewParams[] = {{"send", false}};
constexpr frame::Signature kNewSig{"ElicitationSystem.__new__()", kNewParams, 1};
constexpr frame::Param kBindParams[] = {{"send"}};
constexpr frame::Signature kBindSig{"ElicitationSystem.bind_transport()", kBindParams, 1};
// The text "30.0" does not set the value: system_request_input starts from its own 30.0 when the
// argument is omitted, so the two must be changed together.
constexpr frame::Param kRequestParams[] = {{"prompt"}, {"schema", false}, {"timeout_secs", false, "30.0"}};
constexpr frame::Signature kRequestSig{"ElicitationSystem.request_input()", kRequestParams, 3};
constexpr frame::Param kProvideParams[] = {{"request_id"}, {"content"}};
constexpr frame::Signature kProvideSig{"ElicitationSystem.provide_input()", kProvideParams, 2};
// As with the timeout, the default shown here is repeated as a literal in system_cancel_request.
constexpr frame::Param kCancelParams[] = {{"request_id"}, {"reason", false, "\"cancelled\""}};
constexpr frame::Signature kCancelSig{"ElicitationSystem.cancel_request()", kCancelParams, 2};
constexpr frame::Signature kBoundSig{"ElicitationSystem.is_transport_bound()", {}, 0};
constexpr frame::Signature kPendingSig{"ElicitationSystem.pending_count()", {}, 0};
constexpr frame::Signature kUnbindSig{"ElicitationSystem.unbind_transport()", {}, 0};

PyObject* system_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::optional<mcp::ElicitationTransport> transport;
  // An omitted send and an explicit None both skip this block, leaving the optional empty and the
  // system without a transport.
  if (frame::given(a[0])) {
    if (!require_callable(a[0])) return nullptr;
    transport = python_send_transport(a[0]);
  }
  // The empty braces make a fresh BoundThread for the handle, which ties the new object to the
  // thread running this constructor.
  return PyElicitationSystem::create_in(
      type, ElicitationHandle{std::make_shared<mcp::ElicitationSystem>(std::move(transport)), {}});
}

PyObject* system_bind_transport(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyElicitationSystem, 1> call;
  // begin has to come first, as it fills call[0]; the callable is then checked before the old
  // transport is touched.
  if (!call.begin(kBindSig, self, args, nargs, kwnames) || !require_callable(call[0])) return nullptr;
  call.value().system->bind_transport(python_send_transport(call[0]));
  return frame::none();
}

// Python arguments become core values before the wait starts, because the lock is released during
// it. The outcome is turned back into a Python object or exception once the wait is over.
PyObject* system_request_input(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyElicitationSystem, 3> call;
  std::string prompt;
  if (!call.begin(kRequestSig, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), prompt)) {
    return nullptr;
  }
  std::optional<core::Value> schema;
  if (frame::given(call[1])) {
    core::Value converted;
    if (!payload_from_py(call[1], kNotJson, converted)) return nullptr;
    schema = std::move(converted);
  }
  double seconds = 30.0;
  // Only an omitted argument keeps the default. An explicit None goes to arg_f64 like any other
  // object, unlike schema, where None means no schema.
  if (call[2] != nullptr && !frame::arg_f64(call[2], call.name(2), seconds)) return nullptr;
  const std::chrono::nanoseconds timeout = wait_of(seconds);
  // The shared pointer is passed rather than a plain reference, so the request keeps its own hold
  // on the system while Python code runs.
  auto outcome = bridge::call_holding(
      kRequests, call.value().system,
      [&prompt, &schema, timeout](mcp::ElicitationSystem& system) {
        // Moves the two locals out through the captured references, so this may run just once and
        // neither prompt nor schema may be read afterwards.
        return system.request_input(std::move(prompt), std::move(schema), timeout);
      });
  return outcome_to_py(std::move(outcome), [](core::Value answer) { return payload_to_py(answer); },
                       [](const McpError& e) { raise_elicitation(e); });
}

// The id is checked before the content is converted, so with both wrong the caller sees the error
// for the id. The result tells whether a pending request took the content.
PyObject* system_provide_input(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyElicitationSystem, 2> call;
  std::string_view id;
  core::Value content;
  if (!call.begin(kProvideSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id) ||
      !payload_from_py(call[1], kNotJson, content)) {
    return nullptr;
  }
  return frame::boolean(call.value().system->provide_input(id, std::move(content)));
}

PyObject* system_cancel_request(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyElicitationSystem, 2> call;
  std::string_view id;
  // The view owns no text. The default is a literal with static lifetime, and a given reason has
  // to stay alive until cancel_request below has returned.
  std::string_view reason = "cancelled";
  if (!call.begin(kCancelSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id) ||
      (call[1] != nullptr && !frame::arg_str(call[1], call.name(1), reason))) {
    return nullptr;
  }
  return frame::boolean(call.value().system->cancel_request(id, reason));
}

PyObject* system_is_transport_bound(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyElicitationSystem> call;
  if (!call.begin(kBoundSig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(call.value().system->has_transport());
}

PyObject* system_pending_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyElicitationSystem> call;
  if (!call.begin(kPendingSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.value().system->pending_count());
}

// The order matters: the core must drop its transport first, since draining earlier would not find
// the callable that this call lets go.
PyObject* system_unbind_transport(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyElicitationSystem> call;
  if (!call.begin(kUnbindSig, self, args, nargs, kwnames)) return nullptr;
  call.value().system->unbind_transport();
  // The callable let go without the lock is released now.
  frame::maybe_drain_pending_releases();
  return frame::none();
}

// Python scans this table up to its closing entry and keeps pointers into it, so that entry stays
// last and the table needs static lifetime.
PyMethodDef kMethods[] = {
    frame::method<&system_bind_transport>(
        "bind_transport", kBindSig,
        "Install (or replace) the transport send-callback.\n\nPending requests fail with "
        "ElicitationTransportReboundError.\n\nRaises:\n    ValueError: `send` is not callable (nothing changes)."),
    frame::method<&system_request_input>(
        "request_input", kRequestSig,
        "Send an elicitation/create request and block until it is resolved.\n\nReturns the client's answer, checked "
        "against `schema` when one is given.\n\nRaises:\n    ElicitationCancelledError, "
        "ElicitationSchemaValidationError, ElicitationTimeoutError, ElicitationTransportReboundError: the four "
        "outcomes other than an answer.\n    RuntimeError: no transport is bound or the send callback failed."),
    frame::method<&system_provide_input>(
        "provide_input", kProvideSig,
        "Resolve a pending request with `content`.\n\nReturns False for an unknown or already resolved request."),
    frame::method<&system_cancel_request>(
        "cancel_request", kCancelSig,
        "Cancel a pending request with `reason`.\n\nReturns False for an unknown or already resolved request."),
    frame::method<&system_is_transport_bound>("is_transport_bound", kBoundSig,
                                              "Returns True if a transport send-callback is currently installed."),
    frame::method<&system_pending_count>("pending_count", kPendingSig,
                                         "Returns the number of currently pending requests."),
    frame::method<&system_unbind_transport>(
        "unbind_transport", kUnbindSig,
        "Remove the transport send-callback; pending requests fail with ElicitationTransportReboundError."),
    frame::end_of_methods(),
};

// Python's own constructor slot receives a tuple and a dict, while system_new takes an argument
// array with keyword names; the trampoline stands between the two forms. The zero entry ends the
// list.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&system_new>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec ElicitationSystemClass::spec() {
  // Built on the first call and kept in a static, so the pointer put in the spec stays good.
  static const char* doc = frame::class_doc(
      "ElicitationSystem", kNewSig,
      "Server-to-client MCP elicitation/create system.\n\nIts methods are synchronous from Python's perspective: "
      "request_input waits on the calling thread while the underlying futures are driven there.\n\n`send` is a "
      "callable invoked with a serialized JSON-RPC request string whenever the system dispatches an "
      "elicitation/create; it returns None on success or raises to mark the send as failed. None constructs the "
      "system without a bound transport, to be bound later with bind_transport().");
  return {"quorvel._quorvel.ElicitationSystem", doc, kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python::mcp_area
