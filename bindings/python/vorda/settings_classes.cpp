// RateLimitConfig and SessionConfig.
#include "vorda/settings_classes.hpp"

#include <cstdint>
#include <string>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::platform {

namespace {

using vorda::RateLimitConfig;
using vorda::SessionConfig;

// RateLimitConfig ---------------------------------------------------------------

constexpr frame::Param kLimitParams[] = {{"max_requests", false, "1000"}, {"window_secs", false, "60"}};
// The default texts here do not set any value: limit_new leaves an omitted field as
// RateLimitConfig initialises it, so a changed default has to be changed in both places.
constexpr frame::Signature kLimitSig{"RateLimitConfig.__new__()", kLimitParams, 2};

// An omitted argument stays null in `a` and its field keeps the struct's default:
// RateLimitConfig(window_secs=5) converts only a[1]. The first conversion that fails ends the call
// before an object exists.
PyObject* limit_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kLimitSig, args, nargs, kwnames)) return nullptr;
  RateLimitConfig c;
  if ((a[0] != nullptr && !frame::arg_u64(a[0], a.name(0), c.max_requests)) ||
      (a[1] != nullptr && !frame::arg_u64(a[1], a.name(1), c.window_secs))) {
    return nullptr;
  }
  return PyRateLimitConfig::create_in(type, c);
}

// limit_preset takes these two by reference as template arguments, which needs objects of static
// storage duration.
constexpr frame::Signature kStandardSig{"RateLimitConfig.standard()", {}, 0};
constexpr frame::Signature kStrictSig{"RateLimitConfig.strict()", {}, 0};

// A method table entry carries no data of its own, so each preset is a separate instantiation with
// its signature and request count built in. The empty parse still has to be checked, as it is
// where a call with arguments can fail.
template <const frame::Signature& Sig, std::uint64_t Requests>
PyObject* limit_preset(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  // The values go by position, count first and window second; both are integers, so a swap would
  // compile unnoticed.
  return PyRateLimitConfig::create(RateLimitConfig{Requests, 60});
}

// `Field` is a pointer to member known at compile time, so the lambda captures nothing. The
// unsigned conversion keeps counts above the signed 64-bit range from turning negative.
template <auto Field>
PyObject* limit_get(PyObject* self) {
  return frame::read_shared<PyRateLimitConfig>(self,
                                               [](const RateLimitConfig& c) { return PyLong_FromUnsignedLongLong(c.*Field); });
}

// The text reads as a constructor call: strict() gives RateLimitConfig(max_requests=100,
// window_secs=60).
PyObject* limit_repr(PyObject* self) {
  return frame::read_shared<PyRateLimitConfig>(self, [](const RateLimitConfig& c) {
    return frame::str("RateLimitConfig(max_requests=" + std::to_string(c.max_requests) +
                      ", window_secs=" + std::to_string(c.window_secs) + ")");
  });
}

// Python keeps pointers into this table, so it must live as long as the type. The numbers in the
// doc texts repeat the template arguments by hand.
PyMethodDef kLimitMethods[] = {
    frame::static_method<&limit_preset<kStandardSig, 1000>>(
        "standard", kStandardSig, "Creates a standard rate limit (1000 requests per 60 seconds)."),
    frame::static_method<&limit_preset<kStrictSig, 100>>("strict", kStrictSig,
                                                          "Creates a strict rate limit (100 requests per 60 seconds)."),
    frame::end_of_methods(),
};

PyGetSetDef kLimitGetSets[] = {
    frame::getter<&limit_get<&RateLimitConfig::max_requests>>("max_requests", "Requests allowed per window."),
    frame::getter<&limit_get<&RateLimitConfig::window_secs>>("window_secs", "Window length in seconds."),
    frame::end_of_getsets(),
};

PyType_Slot kLimitSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&limit_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&limit_repr>)},
    {0, nullptr},
};

// SessionConfig -------------------------------------------------------------------

constexpr frame::Param kSessionParams[] = {
    {"cookie_name", false, "\"vorda_session\""}, {"header_name", false, "\"X-Session-Id\""},
    {"set_cookie", false, "True"},               {"http_only", false, "True"},
    {"same_site", false, "\"Lax\""},             {"secure", false, "False"},
};
// session_new reads these parameters by bare index, so reordering the array means renumbering its
// calls too.
constexpr frame::Signature kSessionSig{"SessionConfig.__new__()", kSessionParams, 6};

// Arguments are converted in parameter order and the first failure decides the error; the
// half-filled local config is then dropped.
PyObject* session_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<6> a;
  if (!a.parse(kSessionSig, args, nargs, kwnames)) return nullptr;
  SessionConfig c;
  // Both helpers count an omitted argument as success and leave the field alone, so
  // SessionConfig(secure=True) writes only c.secure before the path is set.
  auto text = [&](std::size_t i, std::string& out) { return a[i] == nullptr || frame::arg_text(a[i], a.name(i), out); };
  auto flag = [&](std::size_t i, bool& out) { return a[i] == nullptr || frame::arg_flag(a[i], a.name(i), out); };
  if (!text(0, c.cookie_name) || !text(1, c.header_name) || !flag(2, c.set_cookie) || !flag(3, c.http_only) ||
      !text(4, c.same_site) || !flag(5, c.secure)) {
    return nullptr;
  }
  // The path is neither a parameter nor a getter, so every config built from Python has this one.
  c.path = "/";
  return PySessionConfig::create_in(type, std::move(c));
}

template <auto Field>
PyObject* session_text(PyObject* self) {
  return frame::read_shared<PySessionConfig>(self, [](const SessionConfig& c) { return frame::str(c.*Field); });
}
template <auto Field>
PyObject* session_flag(PyObject* self) {
  return frame::read_shared<PySessionConfig>(self, [](const SessionConfig& c) { return frame::boolean(c.*Field); });
}

// Unlike the rate limit's repr, this is no constructor call: cookie_name="s" with secure=True
// gives SessionConfig(cookie=s, secure=true), and the other settings are left out.
PyObject* session_repr(PyObject* self) {
  return frame::read_shared<PySessionConfig>(self, [](const SessionConfig& c) {
    return frame::str("SessionConfig(cookie=" + c.cookie_name + ", secure=" + (c.secure ? "true" : "false") + ")");
  });
}

PyGetSetDef kSessionGetSets[] = {
    frame::getter<&session_text<&SessionConfig::cookie_name>>("cookie_name", "The session cookie's name."),
    frame::getter<&session_text<&SessionConfig::header_name>>("header_name",
                                                              "The request header that carries the session id."),
    frame::getter<&session_flag<&SessionConfig::set_cookie>>("set_cookie", "Whether the cookie is set on responses."),
    frame::getter<&session_flag<&SessionConfig::http_only>>("http_only", "Whether the cookie is HttpOnly."),
    frame::getter<&session_text<&SessionConfig::same_site>>("same_site", "The cookie's SameSite attribute."),
    frame::getter<&session_flag<&SessionConfig::secure>>("secure", "Whether the cookie is Secure."),
    frame::end_of_getsets(),
};

PyType_Slot kSessionSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&session_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&session_repr>)},
    {0, nullptr},
};

}  // namespace

// The part before the dot becomes the type's __module__. The doc is built from the same signature
// that limit_new parses with, so the two stay in step.
frame::ClassSpec RateLimitConfigClass::spec() {
  return {"builtins.RateLimitConfig",
          frame::class_doc("RateLimitConfig", kLimitSig,
                           "Configuration for the rate limiting middleware.\n\n"
                           "Example:\n"
                           "    RateLimitConfig(max_requests=100, window_secs=60)\n"
                           "    RateLimitConfig.strict()"),
          kLimitMethods, kLimitGetSets, kLimitSlots};
}

frame::ClassSpec SessionConfigClass::spec() {
  // The null stands where the other class passes its method table; this class offers only getters.
  return {"builtins.SessionConfig",
          frame::class_doc("SessionConfig", kSessionSig,
                           "Configuration for session middleware.\n\n"
                           "Example:\n"
                           "    SessionConfig(cookie_name=\"my_session\", secure=True)"),
          nullptr, kSessionGetSets, kSessionSlots};
}

}  // namespace quorvel::python::platform
