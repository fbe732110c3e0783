// McpTransport, McpClient and the transport functions. The client's
// operations differ only in what they start and how their result becomes
// Python, so each is a pair of lambdas handed to one runner; the awaitable
// forms hand the same runner to asyncio.to_thread.
#include "mcp/client_classes.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/call.hpp"
#include "bridge/process_runtimes.hpp"
#include "bridge/to_thread.hpp"
#include "common/log.hpp"
#include "common/redact/url_mask.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "mcp/canonical_classes.hpp"
#include "mcp/json_payload.hpp"
#include "mcp/transport/http_transport.hpp"
#include "mcp/transport/stdio_transport.hpp"

namespace quorvel::python::mcp_area {
namespace {

using mcp::McpError;
using Kind = TransportSlot::Kind;

// Both warnings about `trusted` log under this one target; successful checked calls in these
// functions log nothing themselves.
constexpr std::string_view kTarget = "quorvel_mcp::client::transport";

// The wait ends with the operation: it uses the client, and the per-request
// time-out bounds it.
bridge::Policy client_calls(AsyncRuntime& runtime) { return {bridge::on(runtime), bridge::Interrupted::finish}; }

// Returns nullptr typed as PyObject* so a caller can write `return raise_mcp(...)`. The three
// transport functions use it; a failed client operation is turned into an exception by
// outcome_to_py instead.
PyObject* raise_mcp(const McpError& error) {
  frame::raise(PyExc_RuntimeError, error.to_string());
  return nullptr;
}

// Null means a Python exception is already set, so callers return nullptr at once and must not
// raise another one over it.
AsyncRuntime* client_runtime() { return bridge::background_runtime(ProcessRuntime::McpClient); }

// The slot's mutex for a scope; leaving the scope by an exception poisons it.
class SlotLock {
 public:
  // Member order matters: the mutex is taken before the count of exceptions in flight is read. The
  // count is a baseline, so a lock taken while some earlier exception is already unwinding does
  // not by itself look like a failure.
  explicit SlotLock(TransportSlot& slot) : slot_(slot), lock_(slot.mu), uncaught_(std::uncaught_exceptions()) {}
  ~SlotLock() {
    // The destructor body runs before lock_ is destroyed, so the flag is written while the mutex
    // is still held. With a baseline of 0, an exception thrown inside the scope makes the count 1
    // and 1 > 0 poisons the slot; an ordinary return leaves 0 > 0, which does not.
    if (std::uncaught_exceptions() > uncaught_) slot_.poisoned = true;
  }
  SlotLock(const SlotLock&) = delete;
  SlotLock& operator=(const SlotLock&) = delete;

 private:
  TransportSlot& slot_;
  std::lock_guard<std::mutex> lock_;
  int uncaught_;
};

// Builds the slot on the heap because its std::mutex can be neither copied nor moved, while the
// owning unique_ptr can be moved into the Python object. No lock is needed here: until create
// returns, no other thread can reach the slot.
PyObject* new_transport(Kind kind, std::string url, std::shared_ptr<mcp::ClientTransport> transport) {
  auto slot = std::make_unique<TransportSlot>();
  slot->kind = kind;
  slot->url = std::move(url);
  slot->transport = std::move(transport);
  return PyMcpTransport::create(std::move(slot));
}

// ---------------------------------------------------------------------------
// McpTransport

PyObject* transport_repr(PyObject* self) {
  // The repr reads the slot under its mutex because another thread may be constructing a client
  // from the same transport and emptying it.
  TransportSlot& slot = *PyMcpTransport::of(self)->value;
  std::string text;
  {
    SlotLock lock(slot);
    // The poisoned test comes first and hides the other states: a slot that is both poisoned and
    // empty prints as poisoned, not consumed. client_new tests in the same order.
    if (slot.poisoned) {
      text = "McpTransport(kind='poisoned')";
    } else if (!slot.transport) {
      // Only the pointer tells a consumed slot; kind and url keep their old values after a client
      // has taken the transport, so they must not be used to judge it.
      text = "McpTransport(kind='consumed')";
    } else if (slot.kind == Kind::Stdio) {
      text = "McpTransport(kind='stdio')";
    } else if (slot.kind == Kind::Http) {
      // The slot keeps the URL as the transport gave it, so masking has to happen here, where it
      // becomes visible text.
      text = "McpTransport(kind='http', endpoint='" + common::redact::mask_url_secrets(slot.url) + "')";
    } else {
      text = "McpTransport(kind='sse', base='" + common::redact::mask_url_secrets(slot.url) + "')";
    }
  }
  // The Python string is made after the scope above has released the mutex, so only C++ string
  // work happens under the lock.
  return frame::str(text);
}

// CPython reads the slots up to the entry with id 0. The casts are needed because PyType_Slot
// stores every function as a void pointer.
PyType_Slot kTransportSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&transport_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// The transport functions

constexpr frame::Param kStdioParams[] = {{"command"}, {"args", false}};
// The trailing 2 is the length of the parameter array and matches frame::Args<2> in the function;
// adding a parameter means changing the array, this count and the Args size together.
constexpr frame::Signature kStdioSig{"stdio_transport()", kStdioParams, 2};
// url_and_trust reads this list and kSseParams by position, so the URL must stay first and
// `trusted` second in both, though the URL's name differs.
constexpr frame::Param kHttpParams[] = {{"url"}, {"trusted", false, "False"}};
constexpr frame::Signature kHttpSig{"http_transport()", kHttpParams, 2};
constexpr frame::Param kSseParams[] = {{"base_url"}, {"trusted", false, "False"}};
constexpr frame::Signature kSseSig{"sse_transport()", kSseParams, 2};

PyObject* stdio_transport(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kStdioSig, args, nargs, kwnames)) return nullptr;
  std::string command;
  std::vector<std::string> argv;
  // `args` left out or given as None leaves argv empty, and the child gets no arguments. The tests
  // short-circuit, so the exception of the first bad argument is the one Python sees.
  if (!frame::arg_text(a[0], a.name(0), command) || (frame::given(a[1]) && !arg_str_list(a[1], a.name(1), argv))) {
    return nullptr;
  }
  // The runtime is asked for only after the arguments have been converted, so a bad argument
  // raises without reaching it.
  AsyncRuntime* runtime = client_runtime();
  if (runtime == nullptr) return nullptr;
  // The validator reads the file system and the start forks: both without
  // the interpreter lock. The pipes are the client runtime's.
  auto opened = bridge::call_released(
      [&] { return mcp::StdioTransport::open(runtime->io().get_executor(), command, std::move(argv)); });
  // Raising needs the interpreter lock, so the error is carried out of the released section as a
  // value and becomes an exception only here.
  if (!opened) return raise_mcp(opened.error());
  // The URL is left empty for a stdio transport; transport_repr does not print one for this kind.
  return new_transport(Kind::Stdio, {}, std::move(opened).value());
}

bool url_and_trust(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   std::string& url, bool& trusted) {
  frame::Args<2> a;
  // Succeeds only if parsing and both conversions do. When `trusted` is omitted its variable is
  // not written, so callers must initialise it to false. Only omission is tested here, unlike the
  // frame::given test used for `args` and `timeout_ms`, so an explicit None goes on to arg_bool.
  return a.parse(sig, args, nargs, kwnames) && frame::arg_text(a[0], a.name(0), url) &&
         (a[1] == nullptr || frame::arg_bool(a[1], a.name(1), trusted));
}

PyObject* http_transport(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string url;
  bool trusted = false;
  if (!url_and_trust(kHttpSig, args, nargs, kwnames, url, trusted)) return nullptr;
  AsyncRuntime* runtime = client_runtime();
  if (runtime == nullptr) return nullptr;
  // The two branches differ in the factory: create yields a transport directly, while
  // create_checked can yield an error that has to be raised. The warning is logged before the
  // transport exists, with the URL masked.
  if (trusted) {
    common::log::warn(kTarget, "mcp.http_transport.trusted: SSRF validation bypassed by caller",
                      {{"url", common::redact::mask_url_secrets(url)}});
    auto transport = mcp::HttpTransport::create(runtime->io(), url);
    // The endpoint is copied out in its own statement because C++ does not fix the order in which
    // arguments are evaluated: calling url() beside std::move(transport) could read through a
    // pointer that has already been emptied.
    std::string endpoint = transport->url();
    return new_transport(Kind::Http, std::move(endpoint), std::move(transport));
  }
  auto checked = mcp::HttpTransport::create_checked(runtime->io(), url);
  if (!checked) return raise_mcp(checked.error());
  // Read before the move below, for the same reason as in the trusted branch, and only after the
  // error test, since a failed result holds no transport.
  std::string endpoint = (*checked)->url();
  return new_transport(Kind::Http, std::move(endpoint), std::move(checked).value());
}

PyObject* sse_transport(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string url;
  bool trusted = false;
  if (!url_and_trust(kSseSig, args, nargs, kwnames, url, trusted)) return nullptr;
  AsyncRuntime* runtime = client_runtime();
  if (runtime == nullptr) return nullptr;
  if (trusted) {
    // Only a warning: the SSE transport checks its URL whatever the caller says.
    common::log::warn(kTarget, "mcp.sse_transport.trusted: SSRF validation bypassed by caller",
                      {{"url", common::redact::mask_url_secrets(url)}});
  }
  // Both values of `trusted` reach this same call, so a refused URL raises RuntimeError even with
  // trusted=True.
  auto made = mcp::SseTransport::create(runtime->io(), url);
  if (!made) return raise_mcp(made.error());
  // The base is taken from the transport rather than from the `url` argument, so the repr shows
  // what the transport really holds.
  std::string base = (*made)->base_url();
  return new_transport(Kind::Sse, std::move(base), std::move(made).value());
}

// CPython function objects keep a pointer to their PyMethodDef, so this array must live as long as
// the module does. It has no end marker because add_client_classes walks it with a range loop; a
// new function needs only an entry here.
PyMethodDef kFunctions[] = {
    frame::function<&stdio_transport>(
        "stdio_transport", kStdioSig,
        "Spawn an MCP server as a subprocess and speak JSON-RPC over its stdin/stdout.\n\n`command` is a bare "
        "launcher name (python, python3, uv, uvx, node, npx, deno, bun, docker), found on PATH, or an absolute "
        "path in a system directory; `args` is a sequence of str passed verbatim.\n\nRaises:\n    RuntimeError: "
        "the command was refused or the child could not be started."),
    frame::function<&http_transport>(
        "http_transport", kHttpSig,
        "An MCP transport posting each JSON-RPC message to an HTTP endpoint.\n\nThe URL must be http(s) to a "
        "public host; `trusted=True` skips that check (with a warning).\n\nRaises:\n    RuntimeError: the URL was "
        "refused."),
    frame::function<&sse_transport>(
        "sse_transport", kSseSig,
        "An MCP transport to a Server-Sent Events endpoint; messages go to `base_url` + \"/message\".\n\nThe URL "
        "is always checked; `trusted` only logs a warning.\n\nRaises:\n    RuntimeError: the URL was refused."),
};

// ---------------------------------------------------------------------------
// McpClient

constexpr frame::Param kClientNewParams[] = {{"transport"}, {"timeout_ms", false}};
// `timeout_ms` is optional, and None counts as left out: client_new then keeps its default of
// 30000.
constexpr frame::Signature kClientNewSig{"McpClient.__new__()", kClientNewParams, 2};

// Converts milliseconds to nanoseconds without overflow. The limit is the largest signed 64-bit
// value divided by 1,000,000, which is 9,223,372,036,854 ms. 30000 ms becomes 30,000,000,000 ns,
// while anything above the limit becomes the longest duration the type can hold.
std::chrono::nanoseconds timeout_of(std::uint64_t timeout_ms) {
  constexpr std::uint64_t kMaxMs = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1'000'000U;
  if (timeout_ms > kMaxMs) return std::chrono::nanoseconds::max();
  // The cast cannot change the value, because the test above has bounded it; the implicit
  // conversion to nanoseconds then multiplies by 1,000,000 and still fits.
  return std::chrono::milliseconds(static_cast<std::int64_t>(timeout_ms));
}

// Everything that can be wrong with the arguments is checked before the slot is touched, so a bad
// `timeout_ms` leaves the transport usable for another attempt. Keep the taking step after the
// conversions.
PyObject* client_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kClientNewSig, args, nargs, kwnames)) return nullptr;
  // Declared at function scope so that the shared borrow covers each later use of `given` and
  // `slot`.
  frame::SharedBorrow borrow;
  auto* given = PyMcpTransport::extract(a[0], a.name(0), borrow);
  if (given == nullptr) return nullptr;
  std::uint64_t timeout_ms = 30000;
  if (frame::given(a[1]) && !frame::arg_u64(a[1], a.name(1), timeout_ms)) return nullptr;
  TransportSlot& slot = *given->value;
  std::shared_ptr<mcp::ClientTransport> taken;
  {
    // The borrow is shared, so two threads may get this far with one transport. The mutex decides
    // between them: the first moves the pointer out, the second finds it null and raises
    // ValueError below.
    SlotLock lock(slot);
    if (slot.poisoned) {
      frame::raise(PyExc_RuntimeError, "McpTransport lock poisoned; cannot construct client");
      // This returns with a Python exception set but no C++ exception in flight, so SlotLock does
      // not count it as a failed scope.
      return nullptr;
    }
    // A moved-from shared_ptr is already null; the reset after it states outright the rule that a
    // null transport means consumed.
    taken = std::move(slot.transport);
    slot.transport.reset();
  }
  // `taken` is a local that no other thread can see, so it can be tested after the mutex has been
  // released.
  if (!taken) {
    frame::raise(PyExc_ValueError,
                 "McpTransport already consumed \xE2\x80\x94 each transport may back only one McpClient");
    return nullptr;
  }
  AsyncRuntime* runtime = client_runtime();
  if (runtime == nullptr) return nullptr;
  mcp::McpClientOptions options;
  options.timeout = timeout_of(timeout_ms);
  auto client = std::make_shared<mcp::McpClient>(std::move(taken), options);
  // The handle refers to the process runtime without owning it. It stores timeout_ms as the caller
  // gave it, not the capped duration, so the repr prints the original number even when timeout_of
  // has limited it.
  return PyMcpClient::create_in(type, McpClientHandle{std::move(client), GuardedRuntime::unowned(*runtime), timeout_ms});
}

// Reads only the handle's own number under a shared borrow; the client is not asked, so a repr
// never waits for a running operation.
PyObject* client_repr(PyObject* self) {
  return frame::read_shared<PyMcpClient>(self, [](const McpClientHandle& h) {
    return frame::str("McpClient(timeout_ms=" + std::to_string(h.timeout_ms) + ")");
  });
}

// One operation: `make(client)` run on the client runtime with the lock
// released, its result made Python by `convert`, an McpError raised as
// RuntimeError with its text.
template <class Make, class Convert>
PyObject* run_operation(const McpClientHandle& h, Make make, Convert convert) {
  // Tested before `make` is handed over, so on an unusable runtime no request is started and the
  // exception already set is passed on.
  if (!usable_in_this_process(*h.runtime)) return nullptr;
  // The client is passed as a shared_ptr, not a bare reference, so the call has a share of it to
  // hold while the operation runs. `make` receives the client by reference and must not touch
  // Python objects, since it runs without the interpreter lock.
  auto outcome = bridge::call_holding(client_calls(*h.runtime), h.client, std::move(make));
  // `convert` builds Python objects, so it belongs here, after the wait, where the interpreter
  // lock is held again.
  return outcome_to_py(std::move(outcome), std::move(convert));
}

// The record returned by the handshake is moved into a new Python object; the handle itself is
// const and keeps nothing from the result.
PyObject* do_initialize(const McpClientHandle& h) {
  return run_operation(
      h, [](mcp::McpClient& c) { return c.initialize(); },
      [](mcp::ServerInfo info) { return PyMcpCanonicalServerInfo::create(std::move(info)); });
}
PyObject* do_list_tools(const McpClientHandle& h) {
  return run_operation(
      h, [](mcp::McpClient& c) { return c.list_tools(); },
      [](std::vector<mcp::McpToolInfo> tools) { return frame::list_of_new<PyMcpCanonicalToolInfo>(std::move(tools)); });
}
PyObject* do_list_resources(const McpClientHandle& h) {
  return run_operation(
      h, [](mcp::McpClient& c) { return c.list_resources(); },
      [](std::vector<mcp::McpResourceInfo> resources) {
        return frame::list_of_new<PyMcpCanonicalResourceInfo>(std::move(resources));
      });
}
// A ping yields no value, so its converter takes no parameter and success is simply None.
PyObject* do_ping(const McpClientHandle& h) {
  return run_operation(
      h, [](mcp::McpClient& c) { return c.ping(); }, [] { return frame::none(); });
}
// Takes name and arguments by value and moves them into the closure, which moves them on into the
// client. The closure is therefore good for one run only, which is why it must be `mutable`; a
// caller that may run again has to pass fresh copies.
PyObject* do_call_tool(const McpClientHandle& h, std::string name, core::Value arguments) {
  return run_operation(
      h,
      [name = std::move(name), arguments = std::move(arguments)](mcp::McpClient& c) mutable {
        return c.call_tool(std::move(name), std::move(arguments));
      },
      [](core::Value result) { return payload_to_py(result); });
}
PyObject* do_read_resource(const McpClientHandle& h, std::string uri) {
  return run_operation(
      h, [uri = std::move(uri)](mcp::McpClient& c) mutable { return c.read_resource(std::move(uri)); },
      [](core::Value result) { return payload_to_py(result); });
}

// The awaitable of `run`, holding its own copy of the handle.
PyObject* awaitable(const McpClientHandle& h, std::function<PyObject*(const McpClientHandle&)> run) {
  // The handle is captured by value, so the Python client object may be collected before the
  // worker thread gets to run. `run` blocks that worker thread for the whole exchange while the
  // event loop stays free, and its exceptions surface at the await.
  return bridge::to_thread([h, run = std::move(run)]() -> PyObject* { return run(h); });
}

// One wrapper serves the four operations without arguments in both forms, chosen at compile time.
// Sig is a pointer to the signature, which works as a template argument because the constants
// below have static storage.
template <PyObject* (*Run)(const McpClientHandle&), bool Async, const frame::Signature* Sig>
PyObject* no_argument_operation(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMcpClient> call;
  if (!call.begin(*Sig, self, args, nargs, kwnames)) return nullptr;
  if constexpr (Async) {
    return awaitable(call.value(), Run);
  } else {
    // The local copy holds its own share of the client for the whole blocking call, during which
    // other Python threads may run.
    const McpClientHandle h = call.value();
    return Run(h);
  }
}

// Each method has its own signature constant because the signature carries the method's name; the
// _async forms would otherwise report errors under the name of the synchronous one.
constexpr frame::Signature kInitializeSig{"McpClient.initialize()", {}, 0};
constexpr frame::Signature kListToolsSig{"McpClient.list_tools()", {}, 0};
constexpr frame::Signature kListResourcesSig{"McpClient.list_resources()", {}, 0};
constexpr frame::Signature kPingSig{"McpClient.ping()", {}, 0};
constexpr frame::Signature kCloseSig{"McpClient.close()", {}, 0};
constexpr frame::Signature kInitializeAsyncSig{"McpClient.initialize_async()", {}, 0};
constexpr frame::Signature kListToolsAsyncSig{"McpClient.list_tools_async()", {}, 0};
constexpr frame::Signature kListResourcesAsyncSig{"McpClient.list_resources_async()", {}, 0};
// The synchronous and _async signatures share this list, so both accept the same arguments and
// tool_call_args can serve both by position.
constexpr frame::Param kCallToolParams[] = {{"name"}, {"arguments", false}};
constexpr frame::Signature kCallToolSig{"McpClient.call_tool()", kCallToolParams, 2};
constexpr frame::Signature kCallToolAsyncSig{"McpClient.call_tool_async()", kCallToolParams, 2};
constexpr frame::Param kReadResourceParams[] = {{"uri"}};
constexpr frame::Signature kReadResourceSig{"McpClient.read_resource()", kReadResourceParams, 1};
constexpr frame::Signature kReadResourceAsyncSig{"McpClient.read_resource_async()", kReadResourceParams, 1};

// Only checks that it was called properly. The client's state is not changed, so calling it twice
// is harmless and operations still work afterwards.
PyObject* client_close(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMcpClient> call;
  if (!call.begin(kCloseSig, self, args, nargs, kwnames)) return nullptr;
  return frame::none();
}

// The tool name and its arguments, converted on the calling thread: None or
// left out is an empty object.
bool tool_call_args(const frame::MethodCall<PyMcpClient, 2>& call, std::string& name, core::Value& arguments) {
  if (!frame::arg_text(call[0], call.name(0), name)) return false;
  // `arguments` is overwritten with an empty map here because a default-constructed Value is not
  // relied on to be an object; the server thus receives {} and not some other empty value.
  if (!frame::given(call[1])) {
    arguments = core::Value(core::ValueMap{});
    return true;
  }
  return payload_from_py(call[1], "argument not JSON-serializable: ", arguments);
}

PyObject* client_call_tool(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMcpClient, 2> call;
  std::string name;
  core::Value arguments;
  // begin must come first: tool_call_args reads the arguments it has parsed. A failure in either
  // returns before anything is sent.
  if (!call.begin(kCallToolSig, self, args, nargs, kwnames) || !tool_call_args(call, name, arguments)) return nullptr;
  const McpClientHandle h = call.value();
  return do_call_tool(h, std::move(name), std::move(arguments));
}

PyObject* client_call_tool_async(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMcpClient, 2> call;
  std::string name;
  core::Value arguments;
  // The conversion happens in this call and not in the worker thread, so arguments that are not
  // JSON raise here, before an awaitable exists, and later changes to the caller's dict have no
  // effect.
  if (!call.begin(kCallToolAsyncSig, self, args, nargs, kwnames) || !tool_call_args(call, name, arguments)) {
    return nullptr;
  }
  // Each run starts from the captured copies.
  return awaitable(call.value(), [name = std::move(name), arguments = std::move(arguments)](const McpClientHandle& h) {
    return do_call_tool(h, name, arguments);
  });
}

// The URI is converted to a std::string before the handle is copied, so the released section works
// on C++ data alone.
PyObject* client_read_resource(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMcpClient, 1> call;
  std::string uri;
  if (!call.begin(kReadResourceSig, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), uri)) {
    return nullptr;
  }
  const McpClientHandle h = call.value();
  return do_read_resource(h, std::move(uri));
}

PyObject* client_read_resource_async(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMcpClient, 1> call;
  std::string uri;
  if (!call.begin(kReadResourceAsyncSig, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), uri)) {
    return nullptr;
  }
  // The lambda is not `mutable`, so do_read_resource receives a copy of the URI and the captured
  // one stays intact, as a std::function that may be called again requires.
  return awaitable(call.value(), [uri = std::move(uri)](const McpClientHandle& h) { return do_read_resource(h, uri); });
}

// The type's method descriptors point into this table, so it must have static storage. It is
// handed over as a bare pointer, hence the end marker, which has to stay last.
PyMethodDef kClientMethods[] = {
    frame::method<&no_argument_operation<&do_initialize, false, &kInitializeSig>>("initialize", kInitializeSig,
                                      "Perform the MCP initialize handshake.\n\nReturns the server's "
                                      "McpCanonicalServerInfo.\n\nRaises:\n    RuntimeError: the transport, protocol "
                                      "or handshake failed."),
    frame::method<&no_argument_operation<&do_list_tools, false, &kListToolsSig>>("list_tools", kListToolsSig,
                                      "List all tools exposed by the server.\n\nReturns a list of "
                                      "McpCanonicalToolInfo, in the server's order."),
    frame::method<&client_call_tool>(
        "call_tool", kCallToolSig,
        "Call a tool; `arguments` (None: {}) crosses through json.dumps.\n\nReturns the JSON-RPC result as a Python "
        "object, a result flagged isError included.\n\nRaises:\n    ValueError: the arguments are not JSON.\n    "
        "RuntimeError: a JSON-RPC error, a transport failure or the time-out."),
    frame::method<&no_argument_operation<&do_list_resources, false, &kListResourcesSig>>("list_resources", kListResourcesSig,
                                          "List all resources exposed by the server.\n\nReturns a list of "
                                          "McpCanonicalResourceInfo, in the server's order."),
    frame::method<&client_read_resource>("read_resource", kReadResourceSig,
                                         "Read a resource.\n\nReturns the JSON-RPC result as a Python object."),
    frame::method<&no_argument_operation<&do_ping, false, &kPingSig>>("ping", kPingSig,
                                "Ping the server for liveness.\n\nRaises:\n    RuntimeError: the ping round-trip "
                                "failed."),
    frame::method<&client_close>(
        "close", kCloseSig,
        "Close the client.\n\nReleasing the transport ends a stdio subprocess or an HTTP keep-alive connection; the "
        "client holds the transport through a shared handle, so it is released only when the garbage collector "
        "reclaims the client object. close() is therefore idempotent and cheap, and exists for symmetry with "
        "context-manager-style use."),
    frame::method<&no_argument_operation<&do_initialize, true, &kInitializeAsyncSig>>(
        "initialize_async", kInitializeAsyncSig,
        "Async variant of `initialize()` \xE2\x80\x94 returns a Python awaitable."),
    frame::method<&no_argument_operation<&do_list_tools, true, &kListToolsAsyncSig>>(
        "list_tools_async", kListToolsAsyncSig,
        "Async variant of `list_tools()` \xE2\x80\x94 returns a Python awaitable."),
    frame::method<&client_call_tool_async>(
        "call_tool_async", kCallToolAsyncSig,
        "Async variant of `call_tool()` \xE2\x80\x94 returns a Python awaitable; the arguments are converted now."),
    frame::method<&no_argument_operation<&do_list_resources, true, &kListResourcesAsyncSig>>(
        "list_resources_async", kListResourcesAsyncSig,
        "Async variant of `list_resources()` \xE2\x80\x94 returns a Python awaitable."),
    frame::method<&client_read_resource_async>(
        "read_resource_async", kReadResourceAsyncSig,
        "Async variant of `read_resource()` \xE2\x80\x94 returns a Python awaitable."),
    frame::end_of_methods(),
};

// Construction is done entirely in client_new: there is no init slot, so an instance is either
// complete or was never made.
PyType_Slot kClientSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&client_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&client_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec McpTransportClass::spec() {
  // The null in the third place is the method table: a transport offers Python no methods, only
  // its repr, and is useful solely as an argument to McpClient.
  return {"quorvel._quorvel.McpTransport",
          "Opaque handle to an MCP transport.\n\nMade by stdio_transport (a spawned subprocess), http_transport (an "
          "HTTP POST endpoint) or sse_transport (a Server-Sent Events endpoint). McpClient(transport) consumes it: "
          "the handle then belongs to the client and cannot be reused.\n\n    t = stdio_transport(\"python3\", "
          "[\"server.py\"])\n    McpClient(t).initialize()",
          nullptr, nullptr, kTransportSlots};
}

frame::ClassSpec McpClientClass::spec() {
  // The text is put together once, on the first call, and the static pointer is reused by later
  // ones.
  static const char* doc = frame::class_doc(
      "McpClient", kClientNewSig,
      "MCP client over any transport.\n\nDrive it with initialize(), then list_tools(), call_tool(), "
      "list_resources() and read_resource(); each has a synchronous form and an `_async` form returning a Python "
      "awaitable. `transport` comes from stdio_transport, http_transport or sse_transport and is consumed by the "
      "client; `timeout_ms` is the per-request timeout in milliseconds, default 30000 (30 seconds).\n\n    client "
      "= McpClient(stdio_transport(\"python3\", [\"server.py\"]), timeout_ms=10000)\n    client.initialize()\n    "
      "tools = client.list_tools()\n    out = client.call_tool(\"echo\", {\"text\": \"hi\"})");
  return {"quorvel._quorvel.McpClient", doc, kClientMethods, nullptr, kClientSlots};
}

bool add_client_classes(PyObject* module) {
  // Stops at the first failure with its exception set. Names added before that stay in the module,
  // so the caller should give up on the module as a whole.
  if (!frame::add_class<McpTransportClass>(module) || !frame::add_class<McpClientClass>(module)) return false;
  for (PyMethodDef& def : kFunctions) {
    if (!frame::add_function(module, &def)) return false;
  }
  return true;
}

}  // namespace quorvel::python::mcp_area
