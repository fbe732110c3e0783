/*
 * Converts an ASGI http scope and its gathered request messages into C++ values, runs them through
 * a router, and converts the response messages back into Python dicts. Construction takes the core
 * out of a Vorda, copies its WebSocket routes by path and builds the router, all kept in one
 * shared AsgiEngineState. Dispatch does its Python work before and after the bridge call, because
 * that call runs with the interpreter lock released. The readers signal failure by returning false
 * with a Python exception set, which the entry points turn into nullptr.
 */
#include "vorda/asgi_engine.hpp"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/call.hpp"
#include "common/ascii.hpp"
#include "common/quote.hpp"
#include "frame/method_call.hpp"
#include "vorda/asgi/asgi_dispatch.hpp"
#include "vorda/vorda_class.hpp"
#include "vorda/vorda_methods.hpp"

namespace quorvel::python::platform {

namespace {

using frame::Ref;
namespace asgi = vorda::asgi;

// The item, nullptr when missing or None.
PyObject* item(PyObject* dict, const char* key) {
  // The reference is borrowed from the dict, so callers must not release it or wrap it in a
  // stealing Ref.
  PyObject* v = PyDict_GetItemString(dict, key);
  return v == Py_None ? nullptr : v;
}

// Copies by the object's own length, so zero bytes inside the data survive and `out` no longer
// depends on the Python object. A str is refused with ValueError, not encoded.
bool read_bytes(PyObject* v, std::string& out) {
  if (PyBytes_Check(v)) {
    out.assign(PyBytes_AS_STRING(v), static_cast<std::size_t>(PyBytes_GET_SIZE(v)));
    return true;
  }
  if (PyByteArray_Check(v)) {
    out.assign(PyByteArray_AS_STRING(v), static_cast<std::size_t>(PyByteArray_GET_SIZE(v)));
    return true;
  }
  frame::raise(PyExc_ValueError, std::string("expected ASGI bytes/bytearray, got ") + Py_TYPE(v)->tp_name);
  return false;
}

// "client" / "server": (host, port); read and checked, not passed on.
bool read_address(PyObject* dict, const char* key) {
  PyObject* v = item(dict, key);
  if (v == nullptr) return true;
  // PySequence_GetItem returns a new reference, hence the stealing Ref, and takes a tuple or a
  // list alike. A sequence that is too short fails here with its IndexError.
  Ref host = Ref::steal(PySequence_GetItem(v, 0));
  if (!host) return false;
  std::string_view text;
  if (!frame::arg_str(host.get(), key, text)) return false;
  Ref port = Ref::steal(PySequence_GetItem(v, 1));
  if (!port) return false;
  // ASGI allows a None port, as for a unix socket server. Any other port must fit 16 bits: 65535
  // passes, 65536 is refused.
  if (port.get() == Py_None) return true;
  std::uint16_t number = 0;
  return frame::arg_u16(port.get(), key, number);
}

// A scope of just {"method": "GET"} comes out with type "http", path "/", http_version "1.1", no
// headers and raw_path unset. A failure part-way leaves the scope partly filled, and
// engine_dispatch then drops it.
bool read_scope(PyObject* dict, asgi::AsgiScope& scope) {
  if (!read_asgi_text(dict, "type", "http", scope.type)) return false;
  // Tested apart from the texts below, because read_asgi_text would quietly put "" for a missing
  // or None method. A method that is present but empty passes this test.
  if (item(dict, "method") == nullptr) {
    frame::raise(PyExc_ValueError, "ASGI http scope is missing required key 'method'");
    return false;
  }
  // These two are read for their type check alone: a non-str value raises, a valid one is dropped
  // on return.
  std::string scheme, root_path;
  if (!read_asgi_text(dict, "method", "", scope.method) || !read_asgi_text(dict, "path", "/", scope.path) ||
      !read_asgi_text(dict, "http_version", "1.1", scope.http_version) ||
      !read_asgi_text(dict, "scheme", "http", scheme) || !read_asgi_text(dict, "root_path", "", root_path)) {
    return false;
  }
  if (PyObject* v = item(dict, "raw_path")) {
    // The optional is engaged before reading, so a raw_path of b"" stays distinct from an absent
    // one.
    scope.raw_path.emplace();
    if (!read_bytes(v, *scope.raw_path)) return false;
  }
  if (PyObject* v = item(dict, "query_string"); v != nullptr && !read_bytes(v, scope.query_string)) return false;
  if (!read_asgi_headers(dict, scope.headers) || !read_address(dict, "client") || !read_address(dict, "server")) {
    return false;
  }
  // Checked last, so a scope without a method says so whatever its type.
  if (!common::iequals(scope.type, "http")) {
    frame::raise(PyExc_ValueError, "VordaAsgiEngine.dispatch handles only 'http' scopes, got " +
                                       common::quoted(scope.type) +
                                       " (lifespan / websocket scopes are handled by the Python wrapper)");
    return false;
  }
  return true;
}

// Keeps the list's order. The caller must have checked that `list` is a list, since the PyList
// macros used here do no checking; engine_dispatch does so with arg_list.
bool read_messages(PyObject* list, std::vector<asgi::AsgiMessage>& out) {
  const Py_ssize_t n = PyList_GET_SIZE(list);
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* m = PyList_GET_ITEM(list, i);
    if (!PyDict_Check(m)) {
      frame::raise(PyExc_ValueError, "each ASGI request message must be a dict");
      return false;
    }
    std::string type;
    // A missing type becomes "", which matches neither known type and so ends in the ValueError
    // below.
    if (!read_asgi_text(m, "type", "", type)) return false;
    // A disconnect carries no body to read, and it does not end the loop: messages after it are
    // still converted.
    if (type == "http.disconnect") {
      out.push_back(asgi::AsgiMessage::disconnect());
      continue;
    }
    if (type != "http.request") {
      frame::raise(PyExc_ValueError,
                   "unexpected ASGI request message type " + common::quoted(type) + " (expected 'http.request')");
      return false;
    }
    // Starts from an empty body and more_body false, so absent or None keys keep those values:
    // {"type": "http.request"} alone is a complete, empty request.
    auto& message = out.emplace_back(asgi::AsgiMessage::request({}, false));
    if (PyObject* v = item(m, "body"); v != nullptr && !read_bytes(v, message.body)) return false;
    if (PyObject* v = item(m, "more_body"); v != nullptr && !frame::arg_flag(v, "more_body", message.more_body)) {
      return false;
    }
  }
  return true;
}

Ref bytes(const std::string& s) {
  return Ref::steal(PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// Returns a new reference, or nullptr with the Python error set. The setters and PyList_Append
// take references of their own, so the Refs drop theirs on each path, and an early return frees
// the half-built list.
PyObject* to_python(const std::vector<asgi::AsgiMessage>& messages) {
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const auto& m : messages) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    Ref type = Ref::steal(frame::str(asgi::type_name(m.type)));
    if (!type || PyDict_SetItemString(dict.get(), "type", type.get()) != 0) return nullptr;
    if (m.type == asgi::AsgiMessage::Type::ResponseStart) {
      Ref status = Ref::steal(PyLong_FromLong(m.status));
      Ref headers = Ref::steal(PyList_New(0));
      if (!status || !headers || PyDict_SetItemString(dict.get(), "status", status.get()) != 0) return nullptr;
      // Headers stay a list of (name, value) tuples of bytes, not a dict, so order and repeated
      // names such as two set-cookie entries are preserved.
      for (const auto& [name, value] : m.headers) {
        Ref n = bytes(name), v = bytes(value);
        if (!n || !v) return nullptr;
        Ref pair = Ref::steal(PyTuple_Pack(2, n.get(), v.get()));
        if (!pair || PyList_Append(headers.get(), pair.get()) != 0) return nullptr;
      }
      if (PyDict_SetItemString(dict.get(), "headers", headers.get()) != 0) return nullptr;
    } else {
      // Anything other than a response start is written as a body message, with more_body given
      // explicitly even when false.
      Ref body = bytes(m.body);
      if (!body || PyDict_SetItemString(dict.get(), "body", body.get()) != 0 ||
          PyDict_SetItemString(dict.get(), "more_body", m.more_body ? Py_True : Py_False) != 0) {
        return nullptr;
      }
    }
    if (PyList_Append(list.get(), dict.get()) != 0) return nullptr;
  }
  return list.release();
}

constexpr frame::Param kNewParams[] = {{"vorda"}};
constexpr frame::Signature kNewSig{"VordaAsgiEngine.__new__()", kNewParams, 1};

// The checks that leave the Vorda untouched, argument parsing and type extraction, come before the
// core is taken. `borrow` must live as long as `obj` is used, so it stays in scope to the end.
PyObject* engine_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow borrow;
  auto* obj = PyVorda::extract(a[0], a.name(0), borrow);
  if (obj == nullptr) return nullptr;
  VordaObject& object = *obj->value;
  // From here the Vorda is consumed. A later failure, such as the router not building, does not
  // put the core back, so a retry with the same object is refused.
  std::optional<vorda::Vorda> core = take_core(
      object, "Vorda.start() (or an ASGI-app construction) has already been called; this Vorda instance is consumed.");
  if (!core) return nullptr;
  auto state = std::make_shared<AsgiEngineState>(GuardedRuntime(object.runtime.handle()));
  // Copied into the state because `core` dies on return. With two routes on "/ws", the second
  // overwrites the first.
  for (const auto& route : core->ws_routes) state->ws_routes.insert_or_assign(route.path, route);
  auto router = core->router();
  if (!router) {
    frame::raise(PyExc_RuntimeError, "failed to build ASGI router from Vorda: " + router.error().to_string());
    return nullptr;
  }
  state->router = std::make_shared<const vorda::Router>(std::move(router).value());
  return PyVordaAsgiEngine::create_in(type, std::move(state));
}

constexpr frame::Param kDispatchParams[] = {{"scope"}, {"request_messages"}};
constexpr frame::Signature kDispatchSig{"VordaAsgiEngine.dispatch()", kDispatchParams, 2};

// Arguments are fully converted before the engine state is touched, so a bad scope or message
// raises without anything having run.
PyObject* engine_dispatch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kDispatchSig, args, nargs, kwnames)) return nullptr;
  if (!frame::arg_dict(a[0], a.name(0)) || !frame::arg_list(a[1], a.name(1))) return nullptr;
  asgi::AsgiScope scope;
  std::vector<asgi::AsgiMessage> messages;
  if (!read_scope(a[0], scope) || !read_messages(a[1], messages)) return nullptr;
  // The call holds its own shares: the engine may be dropped meanwhile.
  std::shared_ptr<AsgiEngineState> state = PyVordaAsgiEngine::of(self)->value;
  std::shared_ptr<const vorda::Router> router = state->router;
  GuardedRuntime runtime(state->runtime.handle());
  // The scope and messages are moved in as plain C++ values, leaving no Python object for the call
  // to touch while the interpreter lock is released.
  auto out = bridge::call(platform_calls(*runtime), asgi::dispatch(router, std::move(scope), std::move(messages)));
  // The result has two layers. An empty outer one means the bridge call itself failed, and nullptr
  // is returned without raising here, so the error must already be set. An inner failure is the
  // dispatch's own error and becomes a RuntimeError.
  if (!out) return nullptr;
  if (!*out) {
    frame::raise(PyExc_RuntimeError, "ASGI dispatch failed: " + out->error().to_string());
    return nullptr;
  }
  return to_python(**out);
}

// The closing end_of_methods entry must stay last, as CPython reads the table until its sentinel.
// The table needs static storage because the method objects point into it.
PyMethodDef kMethods[] = {
    frame::method<&engine_dispatch>(
        "dispatch", kDispatchSig,
        "Run one ASGI 'http' connection through the router and return its response messages.\n\n`scope` is the "
        "connection scope and `request_messages` the http.request messages gathered from receive(), the last with "
        "more_body false. The answer is one http.response.start dict, then one or more http.response.body dicts, "
        "to pass to send() in order. Blocks until the whole response is gathered, with the interpreter lock "
        "released."),
    frame::method<&engine_ws_connect>(
        "ws_connect", kWsConnectSig,
        "Open a WebSocket session for a 'websocket' scope: (accepted, session_id, welcome_frames).\n\nOn accepted "
        "false the wrapper closes (rejects the handshake); on true it accepts and sends each welcome frame."),
    frame::method<&engine_ws_receive>("ws_receive", kWsReceiveSig,
                                      "Hand one received text frame to the handler; returns the reply frames to "
                                      "send back with websocket.send."),
    frame::method<&engine_ws_poll>("ws_poll", kWsPollSig,
                                   "The server-initiated frames pending now, without waiting (a lower-level "
                                   "primitive for callers that manage their own threads)."),
    frame::method<&engine_ws_wait_outbound>(
        "ws_wait_outbound", kWsWaitSig,
        "Wait for server-initiated frames and return them, or None once the session's outbound channel has closed "
        "or the session is unknown (occupies the calling thread while it waits)."),
    frame::method<&engine_ws_start_outbound_pump>(
        "ws_start_outbound_pump", kWsPumpSig,
        "Deliver the session's server-initiated frames from a runtime task: each batch as a list of str, then None "
        "once the channel closes, through event_loop.call_soon_threadsafe(callback, batch); the callback is "
        "typically an asyncio.Queue.put_nowait awaited by a drain task."),
    frame::method<&engine_ws_disconnect>("ws_disconnect", kWsDisconnectSig,
                                         "End the session: the handler's on_disconnect runs once with "
                                         "\"disconnected\"; an unknown or closed session is no error."),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&engine_new>)},
    {0, nullptr},
};

}  // namespace

// The key serves both as the lookup and as the name given to arg_str for its error. Only a missing
// or None entry takes `absent`: a path of "" stays "" and does not become "/".
bool read_asgi_text(PyObject* dict, const char* key, const char* absent, std::string& out) {
  PyObject* v = item(dict, key);
  if (v == nullptr) {
    out = absent;
    return true;
  }
  std::string_view text;
  if (!frame::arg_str(v, key, text)) return false;
  out.assign(text);
  return true;
}

// Appends in iteration order and merges nothing, so [(b"a", b"1"), (b"a", b"2")] gives two
// entries. On failure the last entry may be half filled, so callers must discard `out`.
bool read_asgi_headers(PyObject* dict, std::vector<std::pair<std::string, std::string>>& out) {
  PyObject* v = item(dict, "headers");
  if (v == nullptr) return true;
  Ref it = Ref::steal(PyObject_GetIter(v));
  if (!it) return false;
  while (Ref pair = Ref::steal(PyIter_Next(it.get()))) {
    Ref name = Ref::steal(PySequence_GetItem(pair.get(), 0));
    if (!name) return false;
    Ref value = Ref::steal(PySequence_GetItem(pair.get(), 1));
    if (!value) return false;
    auto& h = out.emplace_back();
    if (!read_bytes(name.get(), h.first) || !read_bytes(value.get(), h.second)) return false;
  }
  // PyIter_Next returns null both at the end and when the iterator raises; only the pending
  // exception tells them apart. Without this test a failing iterator would pass as a shorter
  // header list.
  return PyErr_Occurred() == nullptr;
}

frame::ClassSpec VordaAsgiEngineClass::spec() {
  return {"quorvel._quorvel.VordaAsgiEngine",
          frame::class_doc("VordaAsgiEngine", kNewSig,
                           "The dispatch engine behind the Python ASGI application (quorvel.vorda.asgi.VordaAsgiApp)."
                           "\n\nThe Vorda given is consumed: its inner value is taken, exactly as Vorda.start() "
                           "does, and its router, carrying the full middleware, authentication and governance "
                           "stack, is retained together with the binding's persistent runtime."),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python::platform
