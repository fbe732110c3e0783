// ErrorHandlerConfig, CsrfConfig, AuditMiddlewareConfig, MetricsConfig,
// EnterpriseSecurityHeadersConfig and EnterpriseMiddlewareConfig.
#include "vorda/enterprise_classes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/validation/argument_validation.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "vorda/auth_classes.hpp"
#include "vorda/middleware/config/security_headers.hpp"

namespace quorvel::python::platform {

namespace {

using frame::Ref;
using vorda::AuditMiddlewareConfig;
using vorda::CsrfConfig;
using vorda::EnterpriseMiddlewareConfig;
using vorda::EnterpriseSecurityHeadersConfig;
using vorda::ErrorHandlerConfig;
using vorda::MetricsConfig;

// Spells flags in lowercase for the reprs below, so a Python True prints as enabled=true and the
// repr text is not a Python expression that could be evaluated.
const char* words(bool b) { return b ? "true" : "false"; }

// A null pointer stands for an omitted argument: the function succeeds and leaves `out` alone, so
// the caller's default survives. An explicit None is not null and goes on to arg_flag like other
// objects.
bool flag_arg(PyObject* o, const char* param, bool& out) { return o == nullptr || frame::arg_flag(o, param, out); }

// A static constructor with no arguments: a new object over `make()`.
template <class Py, const frame::Signature& Sig, auto Make>
PyObject* made(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Sig is bound by reference as a template argument, which needs an object with static storage;
  // that is why the signatures passed here are constants at namespace scope. Make takes no
  // arguments and returns the value by itself, so a new preset needs a function and a signature
  // but no wrapper of its own.
  frame::Args<0> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  return Py::create(Make());
}

// The member pointer is a template argument, so each flag gets its own plain function and the
// getter tables need no closure data to tell the fields apart.
template <class Py, auto Field>
PyObject* flag_get(PyObject* self) {
  // The value is read inside the callback that read_shared runs, and what leaves it is a new
  // Python result, not a reference into the object.
  return frame::read_shared<Py>(self, [](const typename Py::Value& v) { return frame::boolean(v.*Field); });
}

// ErrorHandlerConfig --------------------------------------------------------------

constexpr frame::Param kErrorParams[] = {{"include_request_id", false, "True"}, {"include_stack_trace", false, "False"}};
// The count has to match both the length of kErrorParams and the size of the Args that parses it,
// and the order fixes what a[0] and a[1] mean in error_new. The quoted "True" and "False" are
// text: the value used on omission is the member default of ErrorHandlerConfig, so the two must be
// changed together.
constexpr frame::Signature kErrorNew{"ErrorHandlerConfig.__new__()", kErrorParams, 2};

// Starts from a default ErrorHandlerConfig and overwrites just the flags that were passed. The
// struct is a local until the last line, so a refused argument never leaves a half-filled Python
// object behind.
PyObject* error_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kErrorNew, args, nargs, kwnames)) return nullptr;
  ErrorHandlerConfig c;
  if (!flag_arg(a[0], a.name(0), c.include_request_id) || !flag_arg(a[1], a.name(1), c.include_stack_trace)) {
    return nullptr;
  }
  // Passes on the type that tp_new was called for, whereas the static constructors go through
  // create(), which takes no type.
  return PyErrorHandlerConfig::create_in(type, std::move(c));
}

// Production is simply the default-constructed struct, so changing a member default there changes
// both this preset and the no-argument constructor.
ErrorHandlerConfig error_production() { return ErrorHandlerConfig{}; }
ErrorHandlerConfig error_development() {
  ErrorHandlerConfig c;
  // The one difference from production(); the request id setting is inherited from the defaults.
  c.include_stack_trace = true;
  return c;
}
constexpr frame::Signature kErrorProductionSig{"ErrorHandlerConfig.production()", {}, 0};
constexpr frame::Signature kErrorDevelopmentSig{"ErrorHandlerConfig.development()", {}, 0};

// Positional order is error, then code, although error_format writes them to the dict the other
// way round. The `false` on request_id marks it optional.
constexpr frame::Param kFormatParams[] = {{"error"}, {"code"}, {"request_id", false}};
constexpr frame::Signature kFormatSig{"ErrorHandlerConfig.format_error()", kFormatParams, 3};

// Builds a fresh dict on each call and does not change the config. With request ids included,
// error "boom", code "INTERNAL" and request_id "r1" give {"code": "INTERNAL", "error": "boom",
// "request_id": "r1"}; with the flag off, the same call gives the first two keys.
PyObject* error_format(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyErrorHandlerConfig, 3> call;
  if (!call.begin(kFormatSig, self, args, nargs, kwnames)) return nullptr;
  // These views own no text, so they may be used during this call, while the argument objects are
  // alive, but must not be stored.
  std::string_view error, code, request_id;
  if (!frame::arg_str(call[0], call.name(0), error) || !frame::arg_str(call[1], call.name(1), code)) return nullptr;
  // None counts as not given here, so passing request_id=None is the same as leaving it out. When
  // an id is given it is still converted, and can still be refused, even if the config then leaves
  // it out of the dict.
  const bool with_id = frame::given(call[2]);
  if (with_id && !frame::arg_str(call[2], call.name(2), request_id)) return nullptr;
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  // PyDict_SetItemString takes its own reference to the value instead of stealing one, so the
  // local Ref must drop ours when the lambda ends. A failed string conversion and a failed
  // insertion both come back as false.
  auto put = [&](const char* key, std::string_view text) {
    Ref value = Ref::steal(frame::str(text));
    return value && PyDict_SetItemString(dict.get(), key, value.get()) == 0;
  };
  // Python dicts keep insertion order, so this order is what callers see when they iterate over or
  // serialise the result.
  if (!put("code", code) || !put("error", error)) return nullptr;
  // Three conditions in order: an id was given, the config includes ids, and the insertion failed.
  // The first two decide whether to insert at all; just the third is an error, and the Ref then
  // frees the partly filled dict.
  if (with_id && call.value().include_request_id && !put("request_id", request_id)) return nullptr;
  return dict.release();
}

// The attribute's text when it is a str; nullopt otherwise (a failing
// lookup included, its error cleared).
std::optional<std::string> str_attribute(PyObject* o, const char* name) {
  // The lookup can run Python code, for example a property on a metaclass, so it may fail with an
  // arbitrary exception and not just a missing attribute.
  Ref attr = Ref::steal(PyObject_GetAttrString(o, name));
  if (!attr) {
    // The caller goes on to try another attribute or raises its own error. Leaving this exception
    // pending would make a later successful return invalid for the interpreter.
    PyErr_Clear();
    return std::nullopt;
  }
  if (!PyUnicode_Check(attr.get())) return std::nullopt;
  Py_ssize_t n = 0;
  // The returned buffer belongs to the str object, so its text has to be copied before `attr` goes
  // out of scope. A str holding a lone surrogate has no UTF-8 form and yields null here, which is
  // treated like a missing attribute.
  const char* u = PyUnicode_AsUTF8AndSize(attr.get(), &n);
  if (u == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  // Uses the reported length, not a terminating zero, so a name with an embedded NUL is not cut
  // short.
  return std::string(u, static_cast<std::size_t>(n));
}

// Checks byte by byte: "NOT_FOUND" and "E_42" pass, "Not-Found" fails at its second character, and
// non-ASCII text fails because its UTF-8 bytes lie outside all three ranges. A leading digit or
// underscore is allowed. Empty text returns true, so the caller has to refuse it separately.
bool upper_snake(std::string_view code) {
  for (char ch : code) {
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
  }
  return true;
}

constexpr frame::Param kRegisterParams[] = {{"exception_class"}, {"status"}, {"code"}};
constexpr frame::Signature kRegisterSig{"ErrorHandlerConfig.register_exception()", kRegisterParams, 3};

// Resolves the class to a name, checks all three arguments and appends one override as the very
// last step, so a refused call leaves the list as it was. It uses MutatingCall, where format_error
// uses MethodCall, because it changes the wrapped value.
PyObject* error_register(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyErrorHandlerConfig, 3> call;
  if (!call.begin(kRegisterSig, self, args, nargs, kwnames)) return nullptr;
  std::uint16_t status = 0;
  std::string code;
  // Status and code are converted before the class is looked at, so a wrongly typed status is
  // reported first even when the class is wrong too. Their contents are checked further down,
  // after the name.
  if (!frame::arg_u16(call[1], call.name(1), status) || !frame::arg_text(call[2], call.name(2), code)) return nullptr;
  PyObject* given = call[0];
  std::string name;
  // A string is stored as given, with no lookup of a class by that name. This lets a caller name a
  // class without importing it, but a misspelt name is accepted.
  if (PyUnicode_Check(given)) {
    if (!frame::arg_text(given, call.name(0), name)) return nullptr;
  } else if (!PyType_Check(given)) {
    frame::raise(PyExc_ValueError,
                 "register_exception: exception_class must be a string class name or a Python exception type");
    return nullptr;
  } else if (auto qualname = str_attribute(given, "__qualname__")) {
    // The qualified name includes enclosing classes but not the module: a class Missing nested in
    // Store is stored as "Store.Missing". A caller who registers by string has to use the same
    // form to name the same class.
    name = std::move(*qualname);
  } else if (auto plain = str_attribute(given, "__name__")) {
    // Reached when __qualname__ gave no usable text. It holds the last part alone, so the nested
    // class above would be stored as "Missing".
    name = std::move(*plain);
  } else {
    frame::raise(PyExc_ValueError, "register_exception: could not read the class name from the supplied type");
    return nullptr;
  }
  // Covers both routes: an empty string passed directly, and a type whose name attribute is an
  // empty str. An empty __qualname__ still counts as found, so it ends here and does not fall back
  // to __name__.
  if (name.empty()) {
    frame::raise(PyExc_ValueError, "register_exception: exception_class name must be non-empty");
    return nullptr;
  }
  // The 16-bit conversion already limits the value to 0..65535; this narrows it to three digits.
  // 99 and 1000 are refused, 100 and 999 pass.
  if (status < 100 || status > 999) {
    frame::raise(PyExc_ValueError, "register_exception: status " + std::to_string(status) +
                                       " is not a valid HTTP status code (must be in 100..=999)");
    return nullptr;
  }
  // Must stand apart from the character check, because upper_snake accepts empty text.
  if (code.empty()) {
    frame::raise(PyExc_ValueError, "register_exception: code must be non-empty");
    return nullptr;
  }
  if (!upper_snake(code)) {
    frame::raise(PyExc_ValueError, "register_exception: code " + code +
                                       " must be ASCII upper-snake (only A-Z, 0-9, and underscore are allowed)");
    return nullptr;
  }
  // The braces fill name, code and status in that order. Entries are appended in call order and
  // duplicates are kept. That order matters, since the method's help text promises that the first
  // match wins: the more specific registration has to be made first.
  call.value().status_overrides.push_back({std::move(name), std::move(code), status});
  return frame::none();
}

// Shows the two flags and leaves out the registered overrides, so two configs with equal reprs can
// still answer exceptions differently.
PyObject* error_repr(PyObject* self) {
  return frame::read_shared<PyErrorHandlerConfig>(self, [](const ErrorHandlerConfig& c) {
    return frame::str(std::string("ErrorHandlerConfig(include_request_id=") + words(c.include_request_id) +
                      ", include_stack_trace=" + words(c.include_stack_trace) + ")");
  });
}

// CPython keeps pointers into method tables for the life of the type, so the table has static
// storage. It is read up to its terminating entry, so new methods go above end_of_methods().
PyMethodDef kErrorMethods[] = {
    frame::static_method<&made<PyErrorHandlerConfig, kErrorProductionSig, &error_production>>(
        "production", kErrorProductionSig, "Creates a production-safe config (request ID, no stack traces)."),
    frame::static_method<&made<PyErrorHandlerConfig, kErrorDevelopmentSig, &error_development>>(
        "development", kErrorDevelopmentSig, "Creates a development config (request ID + stack traces)."),
    frame::method<&error_format>("format_error", kFormatSig,
                                 "The error body as a dict: \"code\", \"error\" and, when request ids are "
                                 "included and one is given, \"request_id\"."),
    frame::method<&error_register>("register_exception", kRegisterSig,
                                   "Answer a handler's raise of exception_class (a class or its qualified name) "
                                   "with `status` (100..=999) and `code` (A-Z, 0-9, _); the first match wins."),
    frame::end_of_methods(),
};

// Exposes the two flags; the overrides added by register_exception have no getter here.
PyGetSetDef kErrorGetSets[] = {
    frame::getter<&flag_get<PyErrorHandlerConfig, &ErrorHandlerConfig::include_request_id>>(
        "include_request_id", "Whether error responses carry the request id."),
    frame::getter<&flag_get<PyErrorHandlerConfig, &ErrorHandlerConfig::include_stack_trace>>(
        "include_stack_trace", "Whether stack traces are included (carried; the error layer does not read it)."),
    frame::end_of_getsets(),
};

// Slots carry their functions as void*, hence the casts, and the zero entry ends the list. There
// is no tp_init, so construction is complete once error_new returns. Methods and getters are not
// slots here: spec() hands them over separately.
PyType_Slot kErrorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&error_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&error_repr>)},
    {0, nullptr},
};

// CsrfConfig ----------------------------------------------------------------------

constexpr frame::Param kCsrfParams[] = {{"enabled", false, "False"}, {"allowed_origins", false}};
constexpr frame::Signature kCsrfNew{"CsrfConfig.__new__()", kCsrfParams, 2};

// Omitting allowed_origins or passing None leaves the list at its default, while a supplied list
// goes through the same validation as with_origins(). The two arguments are not checked against
// each other, and passing origins does not switch `enabled` on.
PyObject* csrf_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kCsrfNew, args, nargs, kwnames)) return nullptr;
  CsrfConfig c;
  if (!flag_arg(a[0], a.name(0), c.enabled)) return nullptr;
  if (frame::given(a[1]) && !arg_origin_list(a[1], a.name(1), c.allowed_origins)) return nullptr;
  return PyCsrfConfig::create_in(type, std::move(c));
}

constexpr frame::Param kOriginsParams[] = {{"origins"}};
constexpr frame::Signature kWithOriginsSig{"CsrfConfig.with_origins()", kOriginsParams, 1};

// Differs from the constructor in two ways: origins are required, and the result is enabled. The
// argument goes to arg_origin_list without a test for None, because there is no default to fall
// back on.
PyObject* csrf_with_origins(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kWithOriginsSig, args, nargs, kwnames)) return nullptr;
  CsrfConfig c;
  if (!arg_origin_list(a[0], a.name(0), c.allowed_origins)) return nullptr;
  c.enabled = true;
  return PyCsrfConfig::create(std::move(c));
}

// Converts the stored strings into new Python objects on each read, so changing the returned list
// has no effect on the config.
PyObject* csrf_origins(PyObject* self) {
  return frame::read_shared<PyCsrfConfig>(self, [](const CsrfConfig& c) {
    return frame::list_of(c.allowed_origins, [](const std::string& t) { return frame::str(t); });
  });
}

PyObject* csrf_repr(PyObject* self) {
  return frame::read_shared<PyCsrfConfig>(self, [](const CsrfConfig& c) {
    std::string s = std::string("CsrfConfig(enabled=") + words(c.enabled) + ", allowed_origins=[";
    for (std::size_t i = 0; i < c.allowed_origins.size(); ++i) {
      // The separator goes before each item but the first, so no trailing comma has to be removed:
      // no origins print as [], and two origins A and B print as ["A", "B"].
      if (i > 0) s += ", ";
      frame::append_debug_quoted(s, c.allowed_origins[i]);
    }
    return frame::str(s + "])");
  });
}

PyMethodDef kCsrfMethods[] = {
    frame::static_method<&csrf_with_origins>("with_origins", kWithOriginsSig,
                                             "An enabled CSRF config admitting exactly these origins."),
    frame::end_of_methods(),
};

PyGetSetDef kCsrfGetSets[] = {
    frame::getter<&flag_get<PyCsrfConfig, &CsrfConfig::enabled>>("enabled", "Whether CSRF protection is on."),
    frame::getter<&csrf_origins>("allowed_origins", "The origins state-changing requests may come from."),
    frame::end_of_getsets(),
};

PyType_Slot kCsrfSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&csrf_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&csrf_repr>)},
    {0, nullptr},
};

// AuditMiddlewareConfig -----------------------------------------------------------

constexpr frame::Param kAuditParams[] = {
    {"enabled", false, "False"}, {"log_reads", false, "False"}, {"log_writes", false, "False"}};
constexpr frame::Signature kAuditNew{"AuditMiddlewareConfig.__new__()", kAuditParams, 3};

// Each flag is independent: log_reads=True alone leaves `enabled` at its default. The presets
// below set `enabled` together with the logging flags.
PyObject* audit_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kAuditNew, args, nargs, kwnames)) return nullptr;
  AuditMiddlewareConfig c;
  if (!flag_arg(a[0], a.name(0), c.enabled) || !flag_arg(a[1], a.name(1), c.log_reads) ||
      !flag_arg(a[2], a.name(2), c.log_writes)) {
    return nullptr;
  }
  return PyAuditMiddlewareConfig::create_in(type, c);
}

// The values are positional: enabled, log_reads, log_writes. Reordering those members in the
// struct would still compile and would silently change what both presets mean.
AuditMiddlewareConfig audit_writes_only() { return {true, false, true}; }
AuditMiddlewareConfig audit_all() { return {true, true, true}; }
constexpr frame::Signature kWritesOnlySig{"AuditMiddlewareConfig.writes_only()", {}, 0};
constexpr frame::Signature kAllSig{"AuditMiddlewareConfig.all()", {}, 0};

PyObject* audit_repr(PyObject* self) {
  return frame::read_shared<PyAuditMiddlewareConfig>(self, [](const AuditMiddlewareConfig& c) {
    return frame::str(std::string("AuditMiddlewareConfig(enabled=") + words(c.enabled) +
                      ", log_reads=" + words(c.log_reads) + ", log_writes=" + words(c.log_writes) + ")");
  });
}

PyMethodDef kAuditMethods[] = {
    frame::static_method<&made<PyAuditMiddlewareConfig, kWritesOnlySig, &audit_writes_only>>(
        "writes_only", kWritesOnlySig, "Audit state-changing requests only."),
    frame::static_method<&made<PyAuditMiddlewareConfig, kAllSig, &audit_all>>("all", kAllSig,
                                                                             "Audit every request."),
    frame::end_of_methods(),
};

PyGetSetDef kAuditGetSets[] = {
    frame::getter<&flag_get<PyAuditMiddlewareConfig, &AuditMiddlewareConfig::enabled>>("enabled",
                                                                                      "Whether auditing is on."),
    frame::getter<&flag_get<PyAuditMiddlewareConfig, &AuditMiddlewareConfig::log_reads>>(
        "log_reads", "Whether GET, HEAD and OPTIONS requests are audited."),
    frame::getter<&flag_get<PyAuditMiddlewareConfig, &AuditMiddlewareConfig::log_writes>>(
        "log_writes", "Whether other requests are audited."),
    frame::end_of_getsets(),
};

PyType_Slot kAuditSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&audit_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&audit_repr>)},
    {0, nullptr},
};

// MetricsConfig -------------------------------------------------------------------

constexpr frame::Param kMetricsParams[] = {
    {"enabled", false, "False"}, {"endpoint", false, "\"/metrics\""}, {"allow_unauthenticated", false, "False"}};
// "/metrics" in kMetricsParams is display text, like the other defaults; metrics_new takes the
// real one from the MetricsConfig member, so both places have to agree.
constexpr frame::Signature kMetricsNew{"MetricsConfig.__new__()", kMetricsParams, 3};

PyObject* metrics_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kMetricsNew, args, nargs, kwnames)) return nullptr;
  MetricsConfig c;
  // The endpoint is tested for null directly, not with frame::given, so an explicit None is handed
  // to arg_text and does not count as omitted. The conditions run left to right and stop at the
  // first refused argument.
  if (!flag_arg(a[0], a.name(0), c.enabled) || (a[1] != nullptr && !frame::arg_text(a[1], a.name(1), c.endpoint)) ||
      !flag_arg(a[2], a.name(2), c.allow_unauthenticated)) {
    return nullptr;
  }
  return PyMetricsConfig::create_in(type, std::move(c));
}

constexpr frame::Param kEndpointParams[] = {{"endpoint"}};
constexpr frame::Signature kEnabledAtSig{"MetricsConfig.enabled_at()", kEndpointParams, 1};

// Sets the endpoint and `enabled` and leaves allow_unauthenticated at its default. A caller who
// wants the route outside the authentication stack has to use the constructor.
PyObject* metrics_enabled_at(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kEnabledAtSig, args, nargs, kwnames)) return nullptr;
  MetricsConfig c;
  if (!frame::arg_text(a[0], a.name(0), c.endpoint)) return nullptr;
  c.enabled = true;
  return PyMetricsConfig::create(std::move(c));
}

PyObject* metrics_endpoint(PyObject* self) {
  return frame::read_shared<PyMetricsConfig>(self, [](const MetricsConfig& c) { return frame::str(c.endpoint); });
}

// The endpoint is printed without quotes, as in MetricsConfig(enabled=true, endpoint=/metrics),
// and allow_unauthenticated is not shown.
PyObject* metrics_repr(PyObject* self) {
  return frame::read_shared<PyMetricsConfig>(self, [](const MetricsConfig& c) {
    return frame::str(std::string("MetricsConfig(enabled=") + words(c.enabled) + ", endpoint=" + c.endpoint + ")");
  });
}

PyMethodDef kMetricsMethods[] = {
    frame::static_method<&metrics_enabled_at>("enabled_at", kEnabledAtSig,
                                              "Metrics on, served at `endpoint` inside the authentication stack."),
    frame::end_of_methods(),
};

PyGetSetDef kMetricsGetSets[] = {
    frame::getter<&flag_get<PyMetricsConfig, &MetricsConfig::enabled>>("enabled", "Whether metrics are recorded."),
    frame::getter<&metrics_endpoint>("endpoint", "The path of the metrics route."),
    frame::getter<&flag_get<PyMetricsConfig, &MetricsConfig::allow_unauthenticated>>(
        "allow_unauthenticated", "Whether the metrics route is served outside the authentication stack."),
    frame::end_of_getsets(),
};

PyType_Slot kMetricsSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&metrics_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&metrics_repr>)},
    {0, nullptr},
};

// EnterpriseSecurityHeadersConfig -------------------------------------------------

constexpr frame::Param kHeadersParams[] = {
    {"csp", false, "..."},
    {"hsts", false, "True"},
    {"hsts_max_age", false, "31536000"},
    {"hsts_include_subdomains", false, "True"},
    {"hsts_preload", false, "False"},
    {"x_content_type_options", false, "True"},
    {"x_frame_options", false, "..."},
    {"referrer_policy", false},
    {"permissions_policy", false},
};
// Indexes 0 to 8 in headers_new follow this parameter order, so a parameter inserted in the middle
// shifts the ones after it. The "..." for csp and x_frame_options signals a default that is not
// None, since None has a meaning of its own for both.
constexpr frame::Signature kHeadersNew{"EnterpriseSecurityHeadersConfig.__new__()", kHeadersParams, 9};

// Omitted keeps the default text, None sends no header, a str is verbatim.
bool header_text(PyObject* o, const char* param, std::optional<std::string>& out) {
  if (o == nullptr) return true;
  if (o == Py_None) {
    // An emptied optional is different from an empty string: "" is stored as a present value, and
    // None as no value.
    out.reset();
    return true;
  }
  // Converted into a local first, so a refused value leaves the default in `out` intact.
  std::string text;
  if (!frame::arg_text(o, param, text)) return false;
  out = std::move(text);
  return true;
}

// Three kinds of argument meet here. csp and x_frame_options go through header_text because
// omission and None mean different things for them; referrer_policy and permissions_policy use the
// plain optional conversion; the flags and max-age keep their member defaults when omitted.
// hsts_max_age accepts what fits in 64 unsigned bits, with no further range check here.
PyObject* headers_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<9> a;
  if (!a.parse(kHeadersNew, args, nargs, kwnames)) return nullptr;
  EnterpriseSecurityHeadersConfig c;
  if (!header_text(a[0], a.name(0), c.csp) || !flag_arg(a[1], a.name(1), c.hsts) ||
      (a[2] != nullptr && !frame::arg_u64(a[2], a.name(2), c.hsts_max_age)) ||
      !flag_arg(a[3], a.name(3), c.hsts_include_subdomains) || !flag_arg(a[4], a.name(4), c.hsts_preload) ||
      !flag_arg(a[5], a.name(5), c.x_content_type_options) || !header_text(a[6], a.name(6), c.x_frame_options) ||
      !frame::arg_optional_str(a[7], a.name(7), c.referrer_policy) ||
      !frame::arg_optional_str(a[8], a.name(8), c.permissions_policy)) {
    return nullptr;
  }
  return PyEnterpriseSecurityHeadersConfig::create_in(type, std::move(c));
}

constexpr frame::Signature kPermissiveSig{"EnterpriseSecurityHeadersConfig.permissive()", {}, 0};
constexpr frame::Signature kStrictSig{"EnterpriseSecurityHeadersConfig.strict()", {}, 0};
constexpr frame::Signature kPairsSig{"EnterpriseSecurityHeadersConfig.to_header_pairs()", {}, 0};

// The pairs are computed from the current fields on each call and returned as a new list, so
// editing that list does not alter the config.
PyObject* headers_pairs(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyEnterpriseSecurityHeadersConfig> call;
  if (!call.begin(kPairsSig, self, args, nargs, kwnames)) return nullptr;
  return frame::string_pairs_to_pylist(vorda::enterprise_header_list(call.value()));
}

// Works for the members that are optional strings; one that holds no value reads as None in
// Python, which mirrors what the constructor accepts.
template <auto Field>
PyObject* headers_text(PyObject* self) {
  return frame::read_shared<PyEnterpriseSecurityHeadersConfig>(
      self, [](const EnterpriseSecurityHeadersConfig& c) { return frame::optional_str(c.*Field); });
}

// The unsigned conversion matters: a signed one would show values above 2^63 - 1 as negative.
PyObject* headers_max_age(PyObject* self) {
  return frame::read_shared<PyEnterpriseSecurityHeadersConfig>(
      self, [](const EnterpriseSecurityHeadersConfig& c) { return PyLong_FromUnsignedLongLong(c.hsts_max_age); });
}

// A summary of two of the nine settings, so it cannot be used to compare configs;
// to_header_pairs() shows the resulting headers.
PyObject* headers_repr(PyObject* self) {
  return frame::read_shared<PyEnterpriseSecurityHeadersConfig>(self, [](const EnterpriseSecurityHeadersConfig& c) {
    return frame::str(std::string("EnterpriseSecurityHeadersConfig(hsts=") + words(c.hsts) +
                      ", x_content_type_options=" + words(c.x_content_type_options) + ")");
  });
}

using PyHeaders = PyEnterpriseSecurityHeadersConfig;

// permissive and strict are static functions of the config struct itself, passed straight to
// made<>, so the preset values are changed there and not in this table.
PyMethodDef kHeadersMethods[] = {
    frame::static_method<&made<PyHeaders, kPermissiveSig, &EnterpriseSecurityHeadersConfig::permissive>>(
        "permissive", kPermissiveSig, "Only x-content-type-options: no CSP, HSTS or frame options."),
    frame::static_method<&made<PyHeaders, kStrictSig, &EnterpriseSecurityHeadersConfig::strict>>(
        "strict", kStrictSig, "A locked-down CSP, HSTS with subdomains, nosniff and x-frame-options DENY."),
    frame::method<&headers_pairs>("to_header_pairs", kPairsSig,
                                  "The (header_name, header_value) pairs set on every response, in order."),
    frame::end_of_methods(),
};

PyGetSetDef kHeadersGetSets[] = {
    frame::getter<&headers_text<&EnterpriseSecurityHeadersConfig::csp>>("csp", "The Content-Security-Policy, or None."),
    frame::getter<&flag_get<PyHeaders, &EnterpriseSecurityHeadersConfig::hsts>>(
        "hsts", "Whether Strict-Transport-Security is sent."),
    frame::getter<&headers_max_age>("hsts_max_age", "The HSTS max-age, in seconds."),
    frame::getter<&flag_get<PyHeaders, &EnterpriseSecurityHeadersConfig::hsts_include_subdomains>>(
        "hsts_include_subdomains", "Whether HSTS carries includeSubDomains."),
    frame::getter<&flag_get<PyHeaders, &EnterpriseSecurityHeadersConfig::hsts_preload>>(
        "hsts_preload", "Whether HSTS carries preload."),
    frame::getter<&flag_get<PyHeaders, &EnterpriseSecurityHeadersConfig::x_content_type_options>>(
        "x_content_type_options", "Whether x-content-type-options nosniff is sent."),
    frame::getter<&headers_text<&EnterpriseSecurityHeadersConfig::x_frame_options>>(
        "x_frame_options", "The X-Frame-Options value, or None."),
    frame::getter<&headers_text<&EnterpriseSecurityHeadersConfig::referrer_policy>>(
        "referrer_policy", "The Referrer-Policy value, or None."),
    frame::getter<&headers_text<&EnterpriseSecurityHeadersConfig::permissions_policy>>(
        "permissions_policy", "The Permissions-Policy value, or None."),
    frame::end_of_getsets(),
};

PyType_Slot kHeadersSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&headers_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&headers_repr>)},
    {0, nullptr},
};

// EnterpriseMiddlewareConfig ------------------------------------------------------

constexpr frame::Param kEnterpriseParams[] = {{"auth", false},    {"csrf", false},
                                              {"audit", false},   {"metrics", false},
                                              {"security_headers", false}, {"error_handler", false}};
constexpr frame::Signature kEnterpriseNew{"EnterpriseMiddlewareConfig.__new__()", kEnterpriseParams, 6};

// None or omitted keeps the part's default; an instance of Py is copied in.
template <class Py>
bool part_arg(PyObject* o, const char* param, typename Py::Value& out) {
  // The test for None or omission comes first, so copy_instance is reached just for a real object.
  // Because it copies, later changes to the passed object do not reach the aggregate: exceptions
  // must be registered on an ErrorHandlerConfig before it is passed in.
  return !frame::given(o) || frame::copy_instance<Py>(o, param, out);
}

// Each part lands in its own member of a local aggregate, paired with its wrapper class by the
// template argument. If the fourth argument is refused, the three parts already copied are
// discarded with the local and no object is created.
PyObject* enterprise_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<6> a;
  if (!a.parse(kEnterpriseNew, args, nargs, kwnames)) return nullptr;
  EnterpriseMiddlewareConfig c;
  if (!part_arg<PyEntAuthConfig>(a[0], a.name(0), c.auth) || !part_arg<PyCsrfConfig>(a[1], a.name(1), c.csrf) ||
      !part_arg<PyAuditMiddlewareConfig>(a[2], a.name(2), c.audit) ||
      !part_arg<PyMetricsConfig>(a[3], a.name(3), c.metrics) ||
      !part_arg<PyHeaders>(a[4], a.name(4), c.security_headers) ||
      !part_arg<PyErrorHandlerConfig>(a[5], a.name(5), c.error_handler)) {
    return nullptr;
  }
  return PyEnterpriseMiddlewareConfig::create_in(type, std::move(c));
}

constexpr frame::Signature kDevelopmentSig{"EnterpriseMiddlewareConfig.development()", {}, 0};
constexpr frame::Signature kProductionSig{"EnterpriseMiddlewareConfig.production()", {}, 0};

// A part as a new object of its class over a copy.
template <class Py, auto Field>
PyObject* part_get(PyObject* self) {
  // Because the result is a copy, calling register_exception on the object returned by the
  // error_handler getter changes that copy and not this config. To change a part, build it first
  // and construct a new aggregate with it.
  return frame::read_shared<PyEnterpriseMiddlewareConfig>(
      self, [](const EnterpriseMiddlewareConfig& c) { return Py::create(c.*Field); });
}

// Picks one flag from each of four parts; the security headers and error handler settings are not
// reflected.
PyObject* enterprise_repr(PyObject* self) {
  return frame::read_shared<PyEnterpriseMiddlewareConfig>(self, [](const EnterpriseMiddlewareConfig& c) {
    return frame::str(std::string("EnterpriseMiddlewareConfig(auth_required=") + words(c.auth.required) +
                      ", csrf_enabled=" + words(c.csrf.enabled) + ", audit_enabled=" + words(c.audit.enabled) +
                      ", metrics_enabled=" + words(c.metrics.enabled) + ")");
  });
}

using PyEnterprise = PyEnterpriseMiddlewareConfig;

PyMethodDef kEnterpriseMethods[] = {
    frame::static_method<&made<PyEnterprise, kDevelopmentSig, &EnterpriseMiddlewareConfig::development>>(
        "development", kDevelopmentSig,
        "Creates a minimal enterprise config suitable for development: authentication off, no CSRF, no audit, "
        "metrics on, permissive security headers, stack traces in errors."),
    frame::static_method<&made<PyEnterprise, kProductionSig, &EnterpriseMiddlewareConfig::production>>(
        "production", kProductionSig,
        "Creates a production config with all protections enabled: authentication required, writes audited, "
        "metrics on, strict security headers, no stack traces (CSRF stays off until configured)."),
    frame::end_of_methods(),
};

// The template pairs a wrapper class with a member, and create() has to accept that member's type,
// so pairing the wrong two normally fails to compile.
PyGetSetDef kEnterpriseGetSets[] = {
    frame::getter<&part_get<PyEntAuthConfig, &EnterpriseMiddlewareConfig::auth>>("auth", "A copy of the auth part."),
    frame::getter<&part_get<PyCsrfConfig, &EnterpriseMiddlewareConfig::csrf>>("csrf", "A copy of the CSRF part."),
    frame::getter<&part_get<PyAuditMiddlewareConfig, &EnterpriseMiddlewareConfig::audit>>(
        "audit", "A copy of the audit part."),
    frame::getter<&part_get<PyMetricsConfig, &EnterpriseMiddlewareConfig::metrics>>("metrics",
                                                                                   "A copy of the metrics part."),
    frame::getter<&part_get<PyHeaders, &EnterpriseMiddlewareConfig::security_headers>>(
        "security_headers", "A copy of the security headers part."),
    frame::getter<&part_get<PyErrorHandlerConfig, &EnterpriseMiddlewareConfig::error_handler>>(
        "error_handler", "A copy of the error handler part."),
    frame::end_of_getsets(),
};

PyType_Slot kEnterpriseSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&enterprise_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&enterprise_repr>)},
    {0, nullptr},
};

}  // namespace

// Shared by the constructor and with_origins(), so both accept exactly the same origins. It is all
// or nothing: the origins are collected and checked in a local list, and `out` changes only when
// the whole list is valid.
bool arg_origin_list(PyObject* o, const char* param, std::vector<std::string>& out) {
  std::vector<std::string> origins;
  if (!arg_str_list(o, param, origins)) return false;
  for (const std::string& origin : origins) {
    // Stops at the first bad origin and raises ValueError with the validator's own message, so a
    // list with two bad entries reports the earlier one.
    if (auto valid = common::validation::validate_cors_origin(origin); !valid) {
      frame::raise(PyExc_ValueError, valid.error().message);
      return false;
    }
  }
  // Replaces what `out` held and does not append to it. An empty list skips the loop, so it is
  // accepted and leaves `out` empty.
  out = std::move(origins);
  return true;
}

// The class documentation is built from the same signature that error_new parses with, so names
// and order cannot drift apart. The tables are passed by pointer and must have static storage. In
// a CPython type spec the part of the name before the last dot becomes __module__, here
// "builtins".
frame::ClassSpec ErrorHandlerConfigClass::spec() {
  return {"builtins.ErrorHandlerConfig",
          frame::class_doc("ErrorHandlerConfig", kErrorNew,
                           "Error response formatting configuration.\n\n"
                           "Args:\n"
                           "    include_request_id: error responses carry the request id.\n"
                           "    include_stack_trace: stack traces in error responses (carried, not applied)."),
          kErrorMethods, kErrorGetSets, kErrorSlots};
}

frame::ClassSpec CsrfConfigClass::spec() {
  return {"builtins.CsrfConfig",
          frame::class_doc("CsrfConfig", kCsrfNew,
                           "CSRF protection middleware configuration.\n\n"
                           "State-changing requests (POST, PUT, DELETE, PATCH) are validated against the "
                           "Origin header."),
          kCsrfMethods, kCsrfGetSets, kCsrfSlots};
}

frame::ClassSpec AuditMiddlewareConfigClass::spec() {
  return {"builtins.AuditMiddlewareConfig",
          frame::class_doc("AuditMiddlewareConfig", kAuditNew, "Audit logging middleware configuration."),
          kAuditMethods, kAuditGetSets, kAuditSlots};
}

frame::ClassSpec MetricsConfigClass::spec() {
  return {"builtins.MetricsConfig",
          frame::class_doc("MetricsConfig", kMetricsNew, "Prometheus-compatible metrics endpoint configuration."),
          kMetricsMethods, kMetricsGetSets, kMetricsSlots};
}

// The documentation spells out the None case for csp and x_frame_options because header_text
// treats it differently from omission; keep both in step.
frame::ClassSpec EnterpriseSecurityHeadersConfigClass::spec() {
  return {"builtins.EnterpriseSecurityHeadersConfig",
          frame::class_doc("EnterpriseSecurityHeadersConfig", kHeadersNew,
                           "Configurable security headers of the enterprise middleware.\n\n"
                           "A supplied csp REPLACES the default policy verbatim; csp=None emits no CSP header. "
                           "x_frame_options=None likewise sends no X-Frame-Options."),
          kHeadersMethods, kHeadersGetSets, kHeadersSlots};
}

// The defaults named in this text are the member defaults of the aggregate struct, which part_arg
// leaves in place; no default part object is created from Python's side.
frame::ClassSpec EnterpriseMiddlewareConfigClass::spec() {
  return {"builtins.EnterpriseMiddlewareConfig",
          frame::class_doc("EnterpriseMiddlewareConfig", kEnterpriseNew,
                           "Aggregate configuration for all enterprise middleware layers.\n\n"
                           "Args:\n"
                           "    auth: EntAuthConfig (default EntAuthConfig()).\n"
                           "    csrf: CsrfConfig (default CsrfConfig()).\n"
                           "    audit: AuditMiddlewareConfig (default AuditMiddlewareConfig()).\n"
                           "    metrics: MetricsConfig (default MetricsConfig()).\n"
                           "    security_headers: EnterpriseSecurityHeadersConfig (default "
                           "EnterpriseSecurityHeadersConfig()).\n"
                           "    error_handler: ErrorHandlerConfig (default ErrorHandlerConfig())."),
          kEnterpriseMethods, kEnterpriseGetSets, kEnterpriseSlots};
}

}  // namespace quorvel::python::platform
