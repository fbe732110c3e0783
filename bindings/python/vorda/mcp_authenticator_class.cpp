/*
 * Gives Python a bearer check whose settings are frozen at construction and whose one changeable
 * part is an atomic flag. auth_new turns the arguments into options, copies the flag into the
 * state and moves the options into a const checker. auth_authenticate reads the flag first and
 * asks the checker just when it is set; mcp_auth_outcome_to_py then turns the outcome into a dict.
 * Nothing here sets the flag back to true, so a disabled object stays disabled.
 */
#include "vorda/mcp_authenticator_class.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "convert/sequence_args.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::platform {

namespace {

using frame::Ref;

bool optional_text(PyObject* o, const char* param, std::optional<std::string>& out) {
  // None and an omitted argument both leave out empty, while "" is stored as a present, empty
  // text.
  if (!frame::given(o) || o == Py_None) return true;
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  out.emplace(text);
  return true;
}

constexpr frame::Param kNewParams[] = {{"enabled", false, "False"},
                                       {"api_keys", false, "None"},
                                       {"jwt_secret", false, "None"},
                                       {"jwt_issuer", false, "None"},
                                       {"jwt_audience", false, "None"}};
constexpr frame::Signature kNewSig{"McpAuthenticator.__new__()", kNewParams, 5};

PyObject* auth_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  vorda::McpAuthenticatorOptions options;
  if (frame::given(a[0]) && !frame::arg_flag(a[0], a.name(0), options.enabled)) return nullptr;
  if (frame::given(a[1]) && a[1] != Py_None) {
    // An empty list is kept as a present list with no keys, distinct from None, which leaves
    // api_keys unset.
    options.api_keys.emplace();
    if (!arg_str_list(a[1], a.name(1), *options.api_keys)) return nullptr;
  }
  if (!optional_text(a[2], a.name(2), options.jwt_secret) || !optional_text(a[3], a.name(3), options.jwt_issuer) ||
      !optional_text(a[4], a.name(4), options.jwt_audience)) {
    return nullptr;
  }
  // The state lives on the heap because std::atomic can be neither copied nor moved, while a
  // pointer to it can be moved into the Python object.
  auto state = std::make_unique<McpAuthenticatorState>();
  // The flag is copied out before the next line moves options away. From then on this copy is the
  // one that disable changes and the methods read.
  state->enabled.store(options.enabled);
  state->check = std::make_unique<const vorda::McpAuthenticator>(std::move(options));
  return PyMcpAuthenticator::create_in(type, std::move(state));
}

// No borrow is taken, unlike in McpServer: the checker is const and the flag atomic, so no method
// needs to shut out another.
McpAuthenticatorState& state_of(PyObject* self) { return *PyMcpAuthenticator::of(self)->value; }

constexpr frame::Signature kNoArgsSig{"McpAuthenticator.is_enabled()", {}, 0};
constexpr frame::Signature kDisableSig{"McpAuthenticator.disable()", {}, 0};

PyObject* auth_is_enabled(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kNoArgsSig, args, nargs, kwnames)) return nullptr;
  return frame::boolean(state_of(self).enabled.load());
}

PyObject* auth_disable(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kDisableSig, args, nargs, kwnames)) return nullptr;
  state_of(self).enabled.store(false);
  return frame::none();
}

constexpr frame::Param kAuthenticateParams[] = {{"auth_header", false, "None"}};
constexpr frame::Signature kAuthenticateSig{"McpAuthenticator.authenticate()", kAuthenticateParams, 1};

PyObject* auth_authenticate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kAuthenticateSig, args, nargs, kwnames)) return nullptr;
  // Stays empty when no header was passed, which lets the checker tell that case from an empty
  // string.
  std::optional<std::string_view> header;
  if (frame::given(a[0]) && a[0] != Py_None) {
    std::string_view text;
    if (!frame::arg_str(a[0], a.name(0), text)) return nullptr;
    header = text;
  }
  McpAuthenticatorState& state = state_of(self);
  // Disabled passes everything, as the platform's check does.
  if (!state.enabled.load()) return mcp_auth_outcome_to_py({});
  auto outcome = state.check->authenticate(header);
  if (!outcome) {
    frame::raise(PyExc_ValueError, "Authentication failed");
    return nullptr;
  }
  return mcp_auth_outcome_to_py(*outcome);
}

PyObject* auth_repr(PyObject* self) {
  return frame::str(state_of(self).enabled.load() ? "McpAuthenticator(enabled=true)"
                                                   : "McpAuthenticator(enabled=false)");
}

PyMethodDef kMethods[] = {
    frame::method<&auth_is_enabled>("is_enabled", kNoArgsSig, "Returns whether authentication is enabled."),
    frame::method<&auth_disable>("disable", kDisableSig, "Disables authentication."),
    frame::method<&auth_authenticate>(
        "authenticate", kAuthenticateSig,
        "Check an Authorization header value: a dict with \"authenticated\", \"identity\" and \"method\", or "
        "ValueError \"Authentication failed\"."),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&auth_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&auth_repr>)},
    {0, nullptr},
};

// Gives the caller a Ref in both cases, so a null one can only mean that making the str failed.
Ref optional_str(const std::optional<std::string>& s) {
  return s ? Ref::steal(frame::str(*s)) : Ref::borrow(Py_None);
}

}  // namespace

// McpServer.authenticate uses this too, so both classes answer with the same three keys.
// PyDict_SetItemString adds its own reference, so the Refs here release theirs on success and
// failure alike.
PyObject* mcp_auth_outcome_to_py(const vorda::McpAuthOutcome& outcome) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  Ref identity = optional_str(outcome.identity), method = optional_str(outcome.method);
  if (!identity || !method ||
      PyDict_SetItemString(dict.get(), "authenticated", outcome.authenticated ? Py_True : Py_False) != 0 ||
      PyDict_SetItemString(dict.get(), "identity", identity.get()) != 0 ||
      PyDict_SetItemString(dict.get(), "method", method.get()) != 0) {
    return nullptr;
  }
  return dict.release();
}

frame::ClassSpec McpAuthenticatorClass::spec() {
  return {"builtins.McpAuthenticator",
          frame::class_doc("McpAuthenticator", kNewSig,
                           "Authenticates MCP requests from their Authorization header against API keys (tried "
                           "first) and an HS256 JWT secret; when disabled every request passes."),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python::platform
