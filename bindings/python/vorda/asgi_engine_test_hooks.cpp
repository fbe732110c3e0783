// A stand-in of the ASGI engine for the tests and benchmarks, until the
// engine class comes: _vorda_asgi_engine(vorda) consumes a Vorda as the
// engine will (the stored middleware applied, the core taken, the router
// built) and gives an opaque handle keeping the router and the object's
// runtime; _vorda_asgi_dispatch(engine, scope, request_messages) answers
// one ASGI "http" scope through the bridge's dispatch with the interpreter
// lock released, as a list of response message dicts. Refusals:
// RuntimeError "Vorda.start() (or an ASGI-app construction) has already
// been called; this Vorda instance is consumed.", "failed to build ASGI
// router from Vorda: <error>", "ASGI dispatch failed: <error>"; ValueError
// for a scope without "method", bytes that are neither bytes nor
// bytearray, a message that is no dict or of another type.
// Built only with the module's test hooks.
#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/ascii.hpp"
#include "common/quote.hpp"
#include "core/register.hpp"
#include "frame/method_call.hpp"
#include "vorda/asgi/asgi_dispatch.hpp"
#include "vorda/vorda_class.hpp"
#include "vorda/vorda_methods.hpp"

namespace quorvel::python {

namespace {

using frame::Ref;
using platform::PyVorda;
namespace asgi = vorda::asgi;

// One name is used to create, open and destroy the capsule; PyCapsule_GetPointer refuses a capsule
// whose name differs. The capsule keeps this pointer without copying the text, so it must have
// static storage.
constexpr const char* kCapsule = "quorvel.vorda.asgi_engine";

// Owned by the capsule once asgi_engine returns; the router is shared so that a running dispatch
// can outlast the capsule.
struct Engine {
  std::shared_ptr<const vorda::Router> router;
  GuardedRuntime runtime;
};

// The capsule's destructor, run when its last reference goes. It is the one place that frees an
// Engine already handed to Python.
void drop_engine(PyObject* capsule) { delete static_cast<Engine*>(PyCapsule_GetPointer(capsule, kCapsule)); }

constexpr frame::Param kEngineParams[] = {{"vorda"}};
constexpr frame::Signature kEngineSig{"_vorda_asgi_engine()", kEngineParams, 1};

// Failures up to the taking of the core leave it in the Vorda; a router that fails to build comes
// after, and the core is then gone for good. On success the caller gets a new reference to the
// capsule.
PyObject* asgi_engine(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kEngineSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow borrow;
  auto* obj = PyVorda::extract(a[0], a.name(0), borrow);
  if (obj == nullptr) return nullptr;
  platform::VordaObject& object = *obj->value;
  // Must precede the move below, since the middleware has to be in the core before the router is
  // built from it. A consumed Vorda that still has stored middleware is refused here, with a
  // different error from the one below.
  if (!platform::apply_stored_middleware(object)) return nullptr;
  std::optional<vorda::Vorda> core;
  {
    // The lock covers just the hand-over, not the router build. Of two threads racing on one
    // Vorda, the first takes the core and the other finds it empty and gets the RuntimeError.
    std::lock_guard lock(object.inner.mu);
    core = std::move(object.inner.value);
    // Moving from an optional leaves it engaged with a moved-from value. Without the reset a
    // second call would see a value here and build a router from the emptied core.
    object.inner.value.reset();
  }
  if (!core) {
    frame::raise(PyExc_RuntimeError,
                 "Vorda.start() (or an ASGI-app construction) has already been called; this Vorda instance is "
                 "consumed.");
    return nullptr;
  }
  auto router = core->router();
  if (!router) {
    frame::raise(PyExc_RuntimeError, "failed to build ASGI router from Vorda: " + router.error().to_string());
    return nullptr;
  }
  // The unique_ptr owns the Engine until the capsule exists. If PyCapsule_New fails its destructor
  // never runs, so the unique_ptr frees the Engine; on success release() hands over ownership and
  // prevents a double delete.
  auto engine = std::make_unique<Engine>(
      Engine{std::make_shared<const vorda::Router>(std::move(router).value()), GuardedRuntime(object.runtime.handle())});
  PyObject* capsule = PyCapsule_New(engine.get(), kCapsule, drop_engine);
  if (capsule != nullptr) (void)engine.release();
  return capsule;
}

// The dict's item, nullptr when missing or None (a lookup error raised).
PyObject* item(PyObject* dict, const char* key) {
  // A borrowed reference, valid while the dict keeps the entry, so callers do not release it.
  PyObject* v = PyDict_GetItemString(dict, key);
  return v == Py_None ? nullptr : v;
}

// The binding layer's TypeError for anything but a str.
bool read_text(PyObject* v, const char* key, std::string& out) {
  std::string_view text;
  if (!frame::arg_str(v, key, text)) return false;
  out.assign(text);
  return true;
}

// Takes the length from the object rather than from a terminator, so bodies with zero bytes come
// through whole. A str raises ValueError.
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

// The texts are read in table order, so the first faulty one decides the error. A null `absent`
// marks a required key; method is the sole such row, which is why the message below can name it
// outright. Adding another required key means changing that message too.
bool read_scope(PyObject* dict, asgi::AsgiScope& scope) {
  const struct {
    const char* key;
    std::string* out;
    const char* absent;
  } texts[] = {{"type", &scope.type, "http"},
               {"method", &scope.method, nullptr},
               {"path", &scope.path, "/"},
               {"http_version", &scope.http_version, "1.1"}};
  for (const auto& t : texts) {
    PyObject* v = item(dict, t.key);
    if (v == nullptr) {
      if (t.absent == nullptr) {
        frame::raise(PyExc_ValueError, "ASGI http scope is missing required key 'method'");
        return false;
      }
      *t.out = t.absent;
    } else if (!read_text(v, t.key, *t.out)) {
      return false;
    }
  }
  if (PyObject* v = item(dict, "raw_path")) {
    // Engaged even when the bytes turn out empty, which keeps b"" distinct from no raw_path at
    // all.
    scope.raw_path.emplace();
    if (!read_bytes(v, *scope.raw_path)) return false;
  }
  if (PyObject* v = item(dict, "query_string"); v != nullptr && !read_bytes(v, scope.query_string)) return false;
  if (PyObject* v = item(dict, "headers")) {
    Ref it = Ref::steal(PyObject_GetIter(v));
    if (!it) return false;
    while (Ref pair = Ref::steal(PyIter_Next(it.get()))) {
      Ref name = Ref::steal(PySequence_GetItem(pair.get(), 0));
      if (!name) return false;
      Ref value = Ref::steal(PySequence_GetItem(pair.get(), 1));
      if (!value) return false;
      // Appended before the bytes are checked, so a bad value leaves a half-filled entry behind;
      // asgi_dispatch drops the whole scope in that case.
      auto& h = scope.headers.emplace_back();
      if (!read_bytes(name.get(), h.first) || !read_bytes(value.get(), h.second)) return false;
    }
    // The loop also stops when the iterator raises, as PyIter_Next gives null for that too; the
    // pending exception marks the difference from a normal end.
    if (PyErr_Occurred()) return false;
  }
  // Compared without regard to case, so "HTTP" is accepted. Coming last, it lets {"type":
  // "lifespan"} with no method report the missing method first.
  if (!common::iequals(scope.type, "http")) {
    frame::raise(PyExc_ValueError, "VordaAsgiEngine.dispatch handles only 'http' scopes, got " +
                                       common::quoted(scope.type) +
                                       " (lifespan / websocket scopes are handled by the Python wrapper)");
    return false;
  }
  return true;
}

// Relies on asgi_dispatch having checked the list, as the PyList macros do not. Order is kept, and
// a disconnect is recorded without stopping the conversion.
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
    // A missing or None type leaves the string empty, which the test for "http.request" then
    // rejects.
    if (PyObject* v = item(m, "type"); v != nullptr && !read_text(v, "type", type)) return false;
    if (type == "http.disconnect") {
      out.push_back(asgi::AsgiMessage::disconnect());
      continue;
    }
    if (type != "http.request") {
      frame::raise(PyExc_ValueError,
                   "unexpected ASGI request message type " + common::quoted(type) + " (expected 'http.request')");
      return false;
    }
    // The defaults are set first, so a message without body or more_body is an empty, final chunk.
    auto& message = out.emplace_back(asgi::AsgiMessage::request({}, false));
    if (PyObject* v = item(m, "body"); v != nullptr && !read_bytes(v, message.body)) return false;
    if (PyObject* v = item(m, "more_body"); v != nullptr && !frame::arg_bool(v, "more_body", message.more_body)) {
      return false;
    }
  }
  return true;
}

Ref bytes(const std::string& s) { return Ref::steal(PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()))); }

// Gives a new reference, or nullptr with the error set. Containers take their own references to
// what is put in them, so the Refs can release theirs and clean up after an early return.
PyObject* to_python(const std::vector<asgi::AsgiMessage>& messages) {
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const auto& m : messages) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    // The length is passed explicitly, so the type name need not end in a zero byte.
    Ref type = Ref::steal(PyUnicode_FromStringAndSize(asgi::type_name(m.type).data(),
                                                      static_cast<Py_ssize_t>(asgi::type_name(m.type).size())));
    if (!type || PyDict_SetItemString(dict.get(), "type", type.get()) != 0) return nullptr;
    if (m.type == asgi::AsgiMessage::Type::ResponseStart) {
      Ref status = Ref::steal(PyLong_FromLong(m.status));
      Ref headers = Ref::steal(PyList_New(0));
      if (!status || !headers || PyDict_SetItemString(dict.get(), "status", status.get()) != 0) return nullptr;
      for (const auto& [name, value] : m.headers) {
        Ref n = bytes(name), v = bytes(value);
        if (!n || !v) return nullptr;
        // PyTuple_Pack adds its own references to both items, unlike PyTuple_SetItem, which
        // steals; `n` and `v` therefore still release theirs.
        Ref pair = Ref::steal(PyTuple_Pack(2, n.get(), v.get()));
        if (!pair || PyList_Append(headers.get(), pair.get()) != 0) return nullptr;
      }
      if (PyDict_SetItemString(dict.get(), "headers", headers.get()) != 0) return nullptr;
    } else {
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

constexpr frame::Param kDispatchParams[] = {{"engine"}, {"scope"}, {"request_messages"}};
constexpr frame::Signature kDispatchSig{"_vorda_asgi_dispatch()", kDispatchParams, 3};

// Python objects are read before the bridge call and built after it, since the interpreter lock is
// released in between. The engine argument is opened first, so a wrong handle is reported ahead of
// a bad scope.
PyObject* asgi_dispatch(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kDispatchSig, args, nargs, kwnames)) return nullptr;
  // The pointer is borrowed from the capsule. Anything but a capsule of this name gives null with
  // the exception already set, so nothing is raised here.
  auto* engine = static_cast<Engine*>(PyCapsule_GetPointer(a[0], kCapsule));
  if (engine == nullptr) return nullptr;
  if (!frame::arg_dict(a[1], a.name(1)) || !frame::arg_list(a[2], a.name(2))) return nullptr;
  asgi::AsgiScope scope;
  std::vector<asgi::AsgiMessage> messages;
  if (!read_scope(a[1], scope) || !read_messages(a[2], messages)) return nullptr;
  // The capsule may go while the call waits: the call holds its own shares.
  std::shared_ptr<const vorda::Router> router = engine->router;
  GuardedRuntime runtime(engine->runtime.handle());
  auto out = bridge::call(platform::platform_calls(*runtime), asgi::dispatch(router, std::move(scope), std::move(messages)));
  // An empty outer result means the call failed with its error already set; an empty inner one
  // carries the dispatch's error, raised here as a RuntimeError.
  if (!out) return nullptr;
  if (!*out) {
    frame::raise(PyExc_RuntimeError, "ASGI dispatch failed: " + out->error().to_string());
    return nullptr;
  }
  return to_python(**out);
}

// Must remain in static storage and end with the sentinel: the module's functions point into these
// entries.
PyMethodDef kHooks[] = {
    frame::function<&asgi_engine>("_vorda_asgi_engine", kEngineSig, ""),
    frame::function<&asgi_dispatch>("_vorda_asgi_dispatch", kDispatchSig, ""),
    frame::end_of_methods(),
};

}  // namespace

// PyModule_AddFunctions gives 0 on success; on false the Python error is set, for the module's
// initialisation to pass on.
bool add_asgi_engine_test_hooks(PyObject* module) { return PyModule_AddFunctions(module, kHooks) == 0; }

}  // namespace quorvel::python
