// MiddlewareConfig.
#include "vorda/middleware_class.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "vorda/enterprise_classes.hpp"

namespace quorvel::python::platform {

namespace {

using vorda::MiddlewareConfig;

const char* words(bool b) { return b ? "true" : "false"; }

constexpr frame::Signature kNewSig{"MiddlewareConfig.__new__()", {}, 0};

PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  return PyMiddlewareConfig::create_in(type, MiddlewareConfig{});
}

constexpr frame::Param kPresetParams[] = {{"preset_name"}};
constexpr frame::Signature kFromPresetSig{"MiddlewareConfig.from_preset()", kPresetParams, 1};

PyObject* config_from_preset(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFromPresetSig, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(a[0], a.name(0), name)) return nullptr;
  auto config = MiddlewareConfig::from_preset(name);
  if (!config) {
    frame::raise(PyExc_ValueError, config.error().message);
    return nullptr;
  }
  return PyMiddlewareConfig::create(std::move(config).value());
}

// One builder method: the exclusive borrow, `change(config, argument)`
// (false with the error set, the record untouched), then a copy.
template <const frame::Signature& Sig, std::size_t N, bool (*Change)(MiddlewareConfig&, PyObject*, const char*)>
PyObject* builder(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyMiddlewareConfig, N> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  if (!Change(call.value(), N > 0 ? call[0] : nullptr, N > 0 ? call.name(0) : nullptr)) return nullptr;
  return PyMiddlewareConfig::create(call.value());
}

template <class R>
bool applied(R result) {
  if (result) return true;
  frame::raise(PyExc_ValueError, result.error().message);
  return false;
}

bool change_cors(MiddlewareConfig& c, PyObject* o, const char* param) {
  std::vector<std::string> origins;
  return arg_str_list(o, param, origins) && applied(c.with_cors(std::move(origins)));
}
bool change_rate_limit(MiddlewareConfig& c, PyObject* o, const char* param) {
  std::uint64_t n = 0;
  return frame::arg_u64(o, param, n) && applied(c.with_rate_limit(n));
}
bool change_body_limit(MiddlewareConfig& c, PyObject* o, const char* param) {
  std::uint64_t n = 0;
  return frame::arg_u64(o, param, n) && applied(c.with_body_limit(n));
}
bool change_enterprise(MiddlewareConfig& c, PyObject* o, const char* param) {
  frame::SharedBorrow b;
  auto* given = PyEnterpriseMiddlewareConfig::extract(o, param, b);
  if (given == nullptr) return false;
  c.with_enterprise(given->value);
  return true;
}
bool change_security_headers(MiddlewareConfig& c, PyObject*, const char*) {
  c.enable_security_headers();
  return true;
}
bool change_logging(MiddlewareConfig& c, PyObject*, const char*) {
  c.enable_logging();
  return true;
}

constexpr frame::Param kOriginsParams[] = {{"origins"}};
constexpr frame::Param kRpmParams[] = {{"max_requests_per_minute"}};
constexpr frame::Param kBytesParams[] = {{"max_bytes"}};
constexpr frame::Param kConfigParams[] = {{"config"}};
constexpr frame::Signature kCorsSig{"MiddlewareConfig.with_cors()", kOriginsParams, 1};
constexpr frame::Signature kRateSig{"MiddlewareConfig.with_rate_limit()", kRpmParams, 1};
constexpr frame::Signature kBodySig{"MiddlewareConfig.with_body_limit()", kBytesParams, 1};
constexpr frame::Signature kEnterpriseSig{"MiddlewareConfig.with_enterprise()", kConfigParams, 1};
constexpr frame::Signature kHeadersSig{"MiddlewareConfig.enable_security_headers()", {}, 0};
constexpr frame::Signature kLoggingSig{"MiddlewareConfig.enable_logging()", {}, 0};

template <auto Field>
PyObject* has(PyObject* self) {
  return frame::read_shared<PyMiddlewareConfig>(
      self, [](const MiddlewareConfig& c) { return frame::boolean((c.*Field).has_value()); });
}
PyObject* logging_get(PyObject* self) {
  return frame::read_shared<PyMiddlewareConfig>(self, [](const MiddlewareConfig& c) { return frame::boolean(c.logging); });
}

PyObject* config_repr(PyObject* self) {
  return frame::read_shared<PyMiddlewareConfig>(self, [](const MiddlewareConfig& c) {
    return frame::str(std::string("MiddlewareConfig(cors=") + words(c.cors.has_value()) + ", logging=" +
                      words(c.logging) + ", rate_limit=" + words(c.rate_limit.has_value()) + ", body_limit=" +
                      words(c.body_limit.has_value()) + ", security_headers=" +
                      words(c.security_headers.has_value()) + ")");
  });
}

PyMethodDef kMethods[] = {
    frame::static_method<&config_from_preset>(
        "from_preset", kFromPresetSig,
        "The configuration of a preset: none, lightweight, standard, saas or enterprise (exact names)."),
    frame::method<&builder<kCorsSig, 1, &change_cors>>(
        "with_cors", kCorsSig,
        "Allow these origins (\"*\" alone: any origin); each must be http(s) or \"*\".\n\nReturns:\n    Self (for "
        "chaining)"),
    frame::method<&builder<kRateSig, 1, &change_rate_limit>>(
        "with_rate_limit", kRateSig,
        "Allow at most this many requests per minute (1 to 60000000).\n\nReturns:\n    Self (for chaining)"),
    frame::method<&builder<kBodySig, 1, &change_body_limit>>(
        "with_body_limit", kBodySig,
        "Refuse request bodies larger than max_bytes (1 to 1073741824).\n\nReturns:\n    Self (for chaining)"),
    frame::method<&builder<kEnterpriseSig, 1, &change_enterprise>>(
        "with_enterprise", kEnterpriseSig,
        "Use a copy of an EnterpriseMiddlewareConfig for the enterprise layers.\n\nReturns:\n    Self (for chaining)"),
    frame::method<&builder<kHeadersSig, 0, &change_security_headers>>(
        "enable_security_headers", kHeadersSig,
        "Send the basic security headers on every response.\n\nReturns:\n    Self (for chaining)"),
    frame::method<&builder<kLoggingSig, 0, &change_logging>>(
        "enable_logging", kLoggingSig, "Log requests and responses.\n\nReturns:\n    Self (for chaining)"),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&has<&MiddlewareConfig::cors>>("has_cors", "Whether CORS is configured."),
    frame::getter<&logging_get>("logging", "Whether request logging is on."),
    frame::getter<&has<&MiddlewareConfig::rate_limit>>("has_rate_limit", "Whether a rate limit is configured."),
    frame::getter<&has<&MiddlewareConfig::body_limit>>("has_body_limit", "Whether a body limit is configured."),
    frame::getter<&has<&MiddlewareConfig::security_headers>>("has_security_headers",
                                                             "Whether the security headers are configured."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec MiddlewareConfigClass::spec() {
  return {"builtins.MiddlewareConfig",
          frame::class_doc("MiddlewareConfig", kNewSig,
                           "Fine-grained middleware configuration for Vorda.\n\n"
                           "Example:\n"
                           "    config = MiddlewareConfig()\n"
                           "    config = config.with_cors([\"*\"]).with_rate_limit(100)\n"
                           "    config = config.enable_security_headers()"),
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python::platform
