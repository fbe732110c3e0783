/*
 * Wraps a server record for Python: its name, transport address, authentication settings and
 * registries, and a blocking run over standard input and output. Methods that read the record take
 * a shared borrow and methods that change it an exclusive one, before they touch it. with_auth
 * turns a settings dict into a list of checkers, which authenticate later tries in order.
 * serve_stdio hands the shared record to the server core through HeldServer and races the run
 * against a timer that serves as the stop signal.
 */
#include "vorda/mcp_server_class.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "bridge/call.hpp"
#include "common/quote.hpp"
#include "convert/sequence_args.hpp"
#include "frame/method_call.hpp"
#include "mcp/server/server_core.hpp"
#include "mcp/server/stdio_server.hpp"
#include "vorda/mcp_authenticator_class.hpp"

namespace quorvel::python::platform {

namespace {

namespace asio = boost::asio;
using frame::Ref;
using vorda::McpServerTransport;

// Takes no borrow itself, so a caller must hold the right one before it uses the reference, and
// must not keep the reference after the borrow ends.
McpServerState& state_of(PyObject* self) { return *PyMcpServer::of(self)->value; }
vorda::McpServer& server_of(PyObject* self) { return *state_of(self).server; }

// Copies the text, because the view points into the Python str; out is left as it was when the
// conversion fails.
bool text_arg(PyObject* o, const char* param, std::string& out) {
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  out.assign(text);
  return true;
}

// The switch has no default, so a compiler can warn when a new transport is not handled; Stdio
// breaks out to the shared return at the end.
const char* transport_name(McpServerTransport t) {
  switch (t) {
    case McpServerTransport::Sse:
      return "sse";
    case McpServerTransport::Http:
      return "http";
    case McpServerTransport::Stdio:
      break;
  }
  return "stdio";
}

// A transport name parsed; false with ValueError set.
bool parse_transport(PyObject* o, const char* param, McpServerTransport& out) {
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  auto parsed = vorda::mcp_server_transport_from_str(text);
  if (!parsed) {
    frame::raise(PyExc_ValueError, parsed.error().to_string());
    return false;
  }
  // Written on success alone, so a caller's default or current value survives a refused name.
  out = *parsed;
  return true;
}

constexpr frame::Param kNewParams[] = {{"name"}, {"version"}, {"transport", false, "None"}};
constexpr frame::Signature kNewSig{"McpServer.__new__()", kNewParams, 3};

// Without a transport argument the server starts as stdio. Both texts and the transport are
// converted before anything is built, so a bad argument leaves nothing behind.
PyObject* server_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::string name, version;
  McpServerTransport transport = McpServerTransport::Stdio;
  if (!text_arg(a[0], a.name(0), name) || !text_arg(a[1], a.name(1), version)) return nullptr;
  if (frame::given(a[2]) && !parse_transport(a[2], a.name(2), transport)) return nullptr;
  auto state = std::make_unique<McpServerState>();
  // The record is shared and not owned outright, because HeldServer keeps a second reference to it
  // while serve_stdio runs.
  state->server = std::make_shared<vorda::McpServer>(std::move(name), std::move(version), transport);
  return PyMcpServer::create_in(type, std::move(state));
}

PyObject* server_name(PyObject* self) {
  // The borrow has to come before the record is read, and it lasts until b is destroyed at the end
  // of the method. If it cannot be taken, the method returns nullptr without reading anything.
  frame::SharedBorrow b;
  if (!b.take(PyMcpServer::of(self)->borrow)) return nullptr;
  return frame::str(server_of(self).name);
}

PyObject* server_version(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyMcpServer::of(self)->borrow)) return nullptr;
  return frame::str(server_of(self).version);
}

PyObject* server_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyMcpServer::of(self)->borrow)) return nullptr;
  const vorda::McpServer& s = server_of(self);
  // The registries appear as counts and not as contents, which keeps the text short however many
  // entries are registered.
  return frame::str("McpServer(name=" + common::quoted(s.name) + ", tools=" + std::to_string(s.tools.size()) +
                    ", resources=" + std::to_string(s.resources.size()) + ", prompts=" +
                    std::to_string(s.prompts.size()) + ", transport=" + common::quoted(transport_name(s.transport)) +
                    ")");
}

constexpr frame::Signature kTransportSig{"McpServer.transport()", {}, 0};

PyObject* server_transport(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kTransportSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow b;
  if (!b.take(PyMcpServer::of(self)->borrow)) return nullptr;
  return frame::str(transport_name(server_of(self).transport));
}

constexpr frame::Param kSetTransportParams[] = {{"transport"}};
constexpr frame::Signature kSetTransportSig{"McpServer.set_transport()", kSetTransportParams, 1};

PyObject* server_set_transport(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kSetTransportSig, args, nargs, kwnames)) return nullptr;
  frame::ExclusiveBorrow b;
  if (!b.take(PyMcpServer::of(self)->borrow)) return nullptr;
  McpServerTransport transport = McpServerTransport::Stdio;
  // Parsed before the first write below, so an unknown name leaves transport, host and port
  // unchanged.
  if (!parse_transport(a[0], a.name(0), transport)) return nullptr;
  vorda::McpServer& s = server_of(self);
  s.transport = transport;
  s.host = "127.0.0.1";
  // Http gets 8080, and both sse and stdio get 3000. An address set earlier is lost even if the
  // transport stays the same, so set_sse_config or set_http_config has to come after
  // set_transport.
  s.port = transport == McpServerTransport::Http ? 8080 : 3000;
  return frame::none();
}

constexpr frame::Param kConfigParams[] = {{"host"}, {"port"}};
constexpr frame::Signature kSseConfigSig{"McpServer.set_sse_config()", kConfigParams, 2};
constexpr frame::Signature kHttpConfigSig{"McpServer.set_http_config()", kConfigParams, 2};

// Both address setters end up here and write the same host and port; they differ in the signature
// they parse with. The current transport is neither checked nor changed, so the last setter called
// wins.
PyObject* set_address(PyObject* self, const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(sig, args, nargs, kwnames)) return nullptr;
  frame::ExclusiveBorrow b;
  if (!b.take(PyMcpServer::of(self)->borrow)) return nullptr;
  std::string host;
  std::uint16_t port = 0;
  // Both values are converted into locals first, so a bad port does not leave a new host paired
  // with the old port.
  if (!text_arg(a[0], a.name(0), host) || !frame::arg_u16(a[1], a.name(1), port)) return nullptr;
  server_of(self).host = std::move(host);
  server_of(self).port = port;
  return frame::none();
}

PyObject* server_set_sse_config(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return set_address(self, kSseConfigSig, args, nargs, kwnames);
}

PyObject* server_set_http_config(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return set_address(self, kHttpConfigSig, args, nargs, kwnames);
}

constexpr frame::Signature kGetConfigSig{"McpServer.get_transport_config()", {}, 0};

PyObject* server_get_transport_config(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kGetConfigSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow b;
  if (!b.take(PyMcpServer::of(self)->borrow)) return nullptr;
  return Py_BuildValue("{s:s#,s:i}", "host", server_of(self).host.data(),
                       static_cast<Py_ssize_t>(server_of(self).host.size()), "port", int{server_of(self).port});
}

// The required `key` of a settings dict; false with ValueError `missing`.
PyObject* required(PyObject* dict, const char* key, const char* missing) {
  // A borrowed reference that the dict keeps alive, so callers must not release it. A null result
  // comes with the exception already set, and they just return.
  PyObject* v = PyDict_GetItemString(dict, key);
  if (v == nullptr) frame::raise(PyExc_ValueError, missing);
  return v;
}

// Turns one entry of the "methods" list into its own checker, holding either API keys or a JWT
// secret but never both. out is assigned at the very end, so a failed entry leaves it null.
bool read_method(PyObject* m, std::shared_ptr<const vorda::McpAuthenticator>& out) {
  if (!PyDict_Check(m)) {
    frame::raise(PyExc_ValueError, "each auth method must be a dict");
    return false;
  }
  PyObject* t = required(m, "type", "auth method missing required field: 'type'");
  std::string type;
  if (t == nullptr || !text_arg(t, "type", type)) return false;
  // Each checker is built enabled, because the switch for the whole server is
  // McpAuthSettings::enabled, which authenticate tests before it reaches any checker.
  vorda::McpAuthenticatorOptions options{.enabled = true};
  if (type == "api_key") {
    PyObject* keys = required(m, "keys", "api_key method missing required field: 'keys'");
    options.api_keys.emplace();
    if (keys == nullptr || !arg_str_list(keys, "keys", *options.api_keys)) return false;
  } else if (type == "jwt") {
    PyObject* secret = required(m, "secret", "jwt method missing required field: 'secret'");
    options.jwt_secret.emplace();
    if (secret == nullptr || !text_arg(secret, "secret", *options.jwt_secret)) return false;
    // The two optional fields share one loop; each pair joins a key with a pointer to its field in
    // options, which outlives the loop. An absent key leaves the field unset, while a present one
    // has to convert to text.
    for (auto [key, slot] : {std::pair{"issuer", &options.jwt_issuer}, std::pair{"audience", &options.jwt_audience}}) {
      if (PyObject* v = PyDict_GetItemString(m, key)) {
        slot->emplace();
        if (!text_arg(v, key, **slot)) return false;
      }
    }
  } else {
    frame::raise(PyExc_ValueError,
                 "unknown auth method type: " + common::quoted(type) + ", expected 'api_key' or 'jwt'");
    return false;
  }
  out = std::make_shared<const vorda::McpAuthenticator>(std::move(options));
  return true;
}

constexpr frame::Param kWithAuthParams[] = {{"config"}};
constexpr frame::Signature kWithAuthSig{"McpServer.with_auth()", kWithAuthParams, 1};

// Builds the complete settings in a local and installs them in one move at the end. An error in
// any field or entry returns before that, so the earlier settings stay in force; on success they
// are replaced, not merged.
PyObject* server_with_auth(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kWithAuthSig, args, nargs, kwnames)) return nullptr;
  frame::ExclusiveBorrow b;
  if (!b.take(PyMcpServer::of(self)->borrow)) return nullptr;
  if (!frame::arg_dict(a[0], a.name(0))) return nullptr;
  McpAuthSettings settings;
  PyObject* enabled = required(a[0], "enabled", "auth config missing required field: 'enabled'");
  if (enabled == nullptr || !frame::arg_flag(enabled, "enabled", settings.enabled)) return nullptr;
  PyObject* methods = required(a[0], "methods", "auth config missing required field: 'methods'");
  if (methods == nullptr) return nullptr;
  // Going through the iterator protocol accepts a list, a tuple or any other iterable; a value
  // that is not iterable fails here with Python's own exception.
  Ref it = Ref::steal(PyObject_GetIter(methods));
  if (!it) return nullptr;
  while (Ref m = Ref::steal(PyIter_Next(it.get()))) {
    // The new slot is added first and filled by read_method. If that fails, the null slot goes
    // away with the local settings and never reaches authenticate.
    if (!read_method(m.get(), settings.methods.emplace_back())) return nullptr;
  }
  // PyIter_Next returns null both at the end and when the iterator raised, so this test is what
  // tells a finished list from a broken one.
  if (PyErr_Occurred()) return nullptr;
  state_of(self).auth = std::move(settings);
  return frame::none();
}

constexpr frame::Signature kDisableAuthSig{"McpServer.disable_auth()", {}, 0};

PyObject* server_disable_auth(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kDisableAuthSig, args, nargs, kwnames)) return nullptr;
  frame::ExclusiveBorrow b;
  if (!b.take(PyMcpServer::of(self)->borrow)) return nullptr;
  auto& auth = state_of(self).auth;
  // Settings are created when with_auth was never called, so that there is a flag to clear.
  // Methods already configured are kept, but with_auth, the way to turn checking on again, brings
  // its own list.
  if (!auth) auth.emplace();
  auth->enabled = false;
  return frame::none();
}

constexpr frame::Param kAuthenticateParams[] = {{"auth_header", false, "None"}};
constexpr frame::Signature kAuthenticateSig{"McpServer.authenticate()", kAuthenticateParams, 1};

PyObject* server_authenticate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kAuthenticateSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow b;
  if (!b.take(PyMcpServer::of(self)->borrow)) return nullptr;
  std::optional<std::string_view> header;
  if (frame::given(a[0])) {
    std::string_view text;
    if (!frame::arg_str(a[0], a.name(0), text)) return nullptr;
    header = text;
  }
  const auto& auth = state_of(self).auth;
  // A server that was never given settings and one whose settings are switched off behave alike:
  // the request passes and the header is not examined.
  if (!auth || !auth->enabled) return mcp_auth_outcome_to_py({});
  // Each method is its own check, tried in the order configured.
  for (const auto& method : auth->methods) {
    // The first method to accept decides the answer, and a refusal just moves on to the next. With
    // an api_key entry followed by a jwt entry, a JWT refused by the first can still be accepted
    // by the second. With an empty list the loop does nothing and the request is refused below.
    if (auto outcome = method->authenticate(header)) return mcp_auth_outcome_to_py(*outcome);
  }
  frame::raise(PyExc_ValueError, "Authentication failed");
  return nullptr;
}

// The server core's view of the record, which the Python object keeps.
class HeldServer final : public quorvel::mcp::McpServerHandler {
 public:
  // Shares ownership, so the record stays alive for as long as the server core holds this handler,
  // whatever happens to the Python object.
  explicit HeldServer(std::shared_ptr<vorda::McpServer> server) : server_(std::move(server)) {}
  quorvel::mcp::ServerInfo server_info() const override { return server_->server_info(); }
  bool has_tools() const override { return server_->has_tools(); }
  bool has_resources() const override { return server_->has_resources(); }
  bool has_prompts() const override { return server_->has_prompts(); }
  quorvel::mcp::McpTask<std::vector<quorvel::mcp::McpToolInfo>> list_tools() override { return server_->list_tools(); }
  // Not a coroutine itself: it returns the record's own task and moves the arguments into that
  // call, so nothing refers back to this frame once it has returned. get_prompt and read_resource
  // work the same way.
  quorvel::mcp::McpTask<core::Value> call_tool(std::string name, core::Value arguments) override {
    return server_->call_tool(std::move(name), std::move(arguments));
  }
  quorvel::mcp::McpTask<std::vector<quorvel::mcp::McpPromptInfo>> list_prompts() override {
    return server_->list_prompts();
  }
  quorvel::mcp::McpTask<core::Value> get_prompt(std::string name, core::Value arguments) override {
    return server_->get_prompt(std::move(name), std::move(arguments));
  }
  quorvel::mcp::McpTask<std::vector<quorvel::mcp::McpResourceInfo>> list_resources() override {
    return server_->list_resources();
  }
  quorvel::mcp::McpTask<core::Value> read_resource(std::string uri) override {
    return server_->read_resource(std::move(uri));
  }

 private:
  std::shared_ptr<vorda::McpServer> server_;
};

// The stdio run, or its end when `stop` fires (Ctrl-C on the main thread).
struct StopSignal {
  // Empty until run_until_stopped has started, because the timer needs the executor of the running
  // coroutine. Whoever fires the signal must allow for null.
  std::shared_ptr<asio::steady_timer> timer;
};

// Races the server run against a timer wait, so that cancelling the timer ends the run. Both
// parameters are shared pointers taken by value, which keeps the server and the signal alive in
// the coroutine frame across each suspension.
asio::awaitable<Result<void, quorvel::mcp::McpError>> run_until_stopped(
    std::shared_ptr<quorvel::mcp::StdioServer> stdio, std::shared_ptr<StopSignal> stop) {
  using namespace asio::experimental::awaitable_operators;
  // The expiry is the largest time point, so the timer does not run out in practice; the wait ends
  // when somebody cancels it.
  stop->timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                     asio::steady_timer::time_point::max());
  auto timer = stop->timer;
  // The timer is a parameter and not a capture, because a coroutine copies its parameters into its
  // frame, while captures stay in the lambda object and may be gone when it resumes.
  auto waited = [](std::shared_ptr<asio::steady_timer> t) -> asio::awaitable<void> {
    boost::system::error_code ec;
    // Cancelling completes the wait with an error. Redirected into ec, it counts as a normal
    // finish; thrown, it would not count as a success for the || operator, which would go on
    // waiting for the server run.
    co_await t->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  };
  // Made beforehand: GCC 12 destroys a temporary of a co_await expression
  // twice.
  auto either = stdio->run() || waited(timer);
  // An awaitable can be moved but not copied, hence the move. When one side finishes, the ||
  // operator cancels the other and waits for it to wind up.
  auto ended = co_await std::move(either);
  // Index 0 is the server run, whose own result, success or error, is passed on. Index 1 is the
  // timer wait, which has no value, so an error is made up for it below.
  if (ended.index() == 0) co_return std::get<0>(std::move(ended));
  co_return Err(quorvel::mcp::McpError::transport("interrupted"));
}

// A run on the calling thread's loop; Ctrl-C ends the read that waits.
constexpr bridge::Policy kServeCalls{bridge::here(ProcessRuntime::Platform), bridge::Interrupted::cancel};

constexpr frame::Param kServeParams[] = {{"caller"}};
constexpr frame::Signature kServeSig{"McpServer.serve_stdio()", kServeParams, 1};

// Blocks the calling thread until the run ends. The caller posture is checked before any server
// object is built, so a refused value never touches standard input or output.
PyObject* server_serve_stdio(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kServeSig, args, nargs, kwnames)) return nullptr;
  // Held for the whole run, so set_transport, with_auth and the other methods that need an
  // exclusive borrow cannot change the record while it is being served.
  frame::SharedBorrow b;
  if (!b.take(PyMcpServer::of(self)->borrow)) return nullptr;
  std::string caller;
  if (!text_arg(a[0], a.name(0), caller)) return nullptr;
  // A known posture that Python cannot supply gets its own RuntimeError; a word that is no posture
  // at all falls through to the ValueError below.
  if (caller == "verified") {
    frame::raise(PyExc_RuntimeError,
                 "McpServer.serve_stdio(caller='verified') needs a verified caller identity (CallerIdentity, the "
                 "server core's StdioCaller::Verified posture), which cannot be built from Python; use "
                 "'unauthenticated'.");
    return nullptr;
  }
  if (caller != "unauthenticated") {
    frame::raise(PyExc_ValueError, "McpServer.serve_stdio(caller=" + common::quoted(caller) +
                                       "): unknown caller posture. Expected 'unauthenticated' or 'verified'.");
    return nullptr;
  }
  // Ownership runs in a chain: the stdio server holds the core, the core holds the HeldServer, and
  // that holds the record.
  auto core = std::make_shared<const quorvel::mcp::McpServerCore>(std::make_unique<HeldServer>(state_of(self).server));
  auto stdio = std::make_shared<quorvel::mcp::StdioServer>(core);
  auto stop = std::make_shared<StopSignal>();
  auto outcome = bridge::call(kServeCalls, run_until_stopped(stdio, stop), [stop] {
    // The cancel is posted to the timer's executor because a steady_timer must not be used from
    // two threads at once. The lambda's copy of the pointer keeps the timer alive until the posted
    // call has run. If the coroutine has not made the timer yet, there is nothing to cancel.
    if (auto timer = stop->timer) asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  });
  // There are two layers of failure. An empty outer result means the call itself did not complete,
  // and its Python exception is already set; the inner result is the server's own error, which
  // still has to be raised.
  if (!outcome) return nullptr;
  if (!*outcome) {
    frame::raise(PyExc_RuntimeError, "McpServer.serve_stdio: " + outcome->error().to_string());
    return nullptr;
  }
  return frame::none();
}

// Each row pairs a function with the signature it parses by, and the order of the rows has no
// effect. Python keeps pointers into this table, so it has to live as long as the type does.
PyMethodDef kMethods[] = {
    frame::method<&mcp_register_tool>("register_tool", kMcpRegisterToolSig,
                                      "Register a tool: `handler(arguments)` gets the call's JSON arguments and "
                                      "returns its JSON result; `schema` (a dict) defaults to an empty object "
                                      "schema."),
    frame::method<&mcp_register_resource>("register_resource", kMcpRegisterResourceSig,
                                          "Register a resource whose every read gives `content`."),
    frame::method<&mcp_register_dynamic_resource>(
        "register_dynamic_resource", kMcpRegisterDynamicSig,
        "Register a resource whose reads call `handler(uri)`, which must return a str."),
    frame::method<&mcp_read_resource>("read_resource", kMcpReadResourceSig,
                                      "Read a resource: a dict with \"uri\", \"mimeType\" and \"text\"."),
    frame::method<&mcp_remove_resource>("remove_resource", kMcpRemoveResourceSig,
                                        "Remove every resource of `uri`; whether any was removed."),
    frame::method<&mcp_resource_count>("resource_count", kMcpResourceCountSig, "The number of resources."),
    frame::method<&mcp_list_resources>("list_resources", kMcpListResourcesSig,
                                       "The resources, in registration order."),
    frame::method<&mcp_register_prompt>(
        "register_prompt", kMcpRegisterPromptSig,
        "Register a prompt: `handler(arguments)` gets a dict of str and returns a list of {\"role\", \"content\"} "
        "dicts; `arguments` declares its arguments as dicts with \"name\", \"description\" and \"required\"."),
    frame::method<&mcp_get_prompt>("get_prompt", kMcpGetPromptSig,
                                   "Render a prompt: a list of {\"role\", \"content\"} dicts."),
    frame::method<&mcp_remove_prompt>("remove_prompt", kMcpRemovePromptSig,
                                      "Remove every prompt of `name`; whether any was removed."),
    frame::method<&mcp_prompt_count>("prompt_count", kMcpPromptCountSig, "The number of prompts."),
    frame::method<&mcp_list_prompts>("list_prompts", kMcpListPromptsSig, "The prompts, in registration order."),
    frame::method<&mcp_tool_count>("tool_count", kMcpToolCountSig, "The number of tools."),
    frame::method<&server_transport>("transport", kTransportSig, "The configured transport: stdio, sse or http."),
    frame::method<&server_set_transport>("set_transport", kSetTransportSig,
                                         "Set the transport; the host and port go back to its defaults."),
    frame::method<&server_set_sse_config>("set_sse_config", kSseConfigSig, "Set the transport's host and port."),
    frame::method<&server_set_http_config>("set_http_config", kHttpConfigSig, "Set the transport's host and port."),
    frame::method<&server_get_transport_config>("get_transport_config", kGetConfigSig,
                                                "The transport's host and port, as a dict."),
    frame::method<&server_with_auth>(
        "with_auth", kWithAuthSig,
        "Replace the authentication settings: {\"enabled\": bool, \"methods\": [{\"type\": \"api_key\", \"keys\": "
        "[...]} or {\"type\": \"jwt\", \"secret\": ..., \"issuer\": ..., \"audience\": ...}]}."),
    frame::method<&server_disable_auth>("disable_auth", kDisableAuthSig,
                                        "Turn authentication off; the methods stay configured."),
    frame::method<&server_authenticate>(
        "authenticate", kAuthenticateSig,
        "Check an Authorization header value: a dict with \"authenticated\", \"identity\" and \"method\", or "
        "ValueError \"Authentication failed\"."),
    frame::method<&server_serve_stdio>(
        "serve_stdio", kServeSig,
        "Serve the registries to one MCP client over standard input and output until the input ends. `caller` "
        "must be 'unauthenticated'."),
    frame::end_of_methods(),
};

// Name and version are properties without setters, fixed by the constructor. The transport is
// reached through methods instead, because it can change.
PyGetSetDef kGetSets[] = {
    frame::getter<&server_name>("name", "The server name."),
    frame::getter<&server_version>("version", "The server version."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&server_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&server_repr>)},
    {0, nullptr},
};

}  // namespace

// kNewSig serves both the class documentation and the parsing in server_new, so a new constructor
// argument needs to be added in one signature and read there by its position.
frame::ClassSpec McpServerClass::spec() {
  return {"builtins.McpServer",
          frame::class_doc("McpServer", kNewSig,
                           "An MCP server with tools, resources and prompts backed by Python callables, served "
                           "over standard input and output."),
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python::platform
