// VordaConfig, Preset and HttpMethod.
#include "vorda/config_classes.hpp"

#include <cstdint>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/sequence_args.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::platform {

namespace {

using vorda::HttpMethod;
using vorda::Preset;
using vorda::VordaConfig;

// Runs f on the record inside the Python object while a shared borrow is held; a refused borrow
// gives nullptr with the error set. The borrow ends when b goes out of scope, after f has
// returned, so f must hand back a new Python object and keep no reference into the record.
template <class Py, class F>
PyObject* read(PyObject* self, F f) {
  frame::SharedBorrow b;
  if (!b.take(Py::of(self)->borrow)) return nullptr;
  return f(Py::of(self)->value);
}

// The optional is tested, not its contents, so a present but empty string still comes back as a
// str and not as None.
PyObject* optional_text(const std::optional<std::string>& s) { return s ? frame::str(*s) : frame::none(); }

// VordaConfig -----------------------------------------------------------------

constexpr frame::Param kConfigParams[] = {
    {"host", false, "\"0.0.0.0\""},
    {"port", false, "3000"},
    {"api_port", false},
    {"cli_name", false},
    {"enable_api", false, "True"},
    {"enable_cli", false, "True"},
    {"enable_mcp", false, "True"},
    {"mcp_allowed_origins", false},
    {"mcp_allowed_hosts", false},
    {"graceful_shutdown_timeout_secs", false, "30"},
    {"enable_auth", false},
    {"enable_monitoring", false, "False"},
    {"max_workers", false},
    {"enable_builtin_root_route", false, "True"},
    {"max_response_fanout", false},
    {"mcp_max_response_fanout", false},
    {"event_bus_capacity", false},
    {"mcp_allow_absent_origin", false, "False"},
};
// Taken from the array itself, so the signature, the Args slots and the converter keep the same
// count when a parameter is added.
constexpr std::size_t kConfigParamCount = std::size(kConfigParams);
// The default strings in kConfigParams are not read by the conversion: an omitted argument leaves
// the member of a default-constructed VordaConfig as it is. A default changed there has to be
// changed in these strings and in kConfigDoc too.
constexpr frame::Signature kConfigSig{"VordaConfig.__new__()", kConfigParams, kConfigParamCount};

// Indexes into the parsed arguments, in exactly the order of kConfigParams: kHost is 0,
// kShutdownSecs is 9, kAllowAbsentOrigin is 17. A parameter inserted in one list must be inserted
// at the same place in the other, or values reach the wrong member.
enum ConfigArg : std::size_t {
  kHost,
  kPort,
  kApiPort,
  kCliName,
  kEnableApi,
  kEnableCli,
  kEnableMcp,
  kOrigins,
  kHosts,
  kShutdownSecs,
  kEnableAuth,
  kEnableMonitoring,
  kMaxWorkers,
  kRootRoute,
  kFanout,
  kMcpFanout,
  kBusCapacity,
  kAllowAbsentOrigin,
};

// Converts a sequence of str into a set, so duplicates collapse and the given order is lost: ["b",
// "a", "b"] becomes {"a", "b"}. The result replaces out as a whole, and a failed conversion leaves
// out untouched.
bool text_set(PyObject* o, const char* param, std::set<std::string>& out) {
  std::vector<std::string> items;
  if (!arg_str_list(o, param, items)) return false;
  out = std::set<std::string>(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  return true;
}

// Goes through a 64-bit local because arg_u64 fills that type; out is written only after the
// conversion succeeded.
bool size_arg(PyObject* o, const char* param, std::size_t& out) {
  std::uint64_t v = 0;
  if (!frame::arg_u64(o, param, v)) return false;
  out = static_cast<std::size_t>(v);
  return true;
}

// Every given argument converted in parameter order; the first failure
// stops the construction with that argument's error.
bool convert_config_args(const frame::Args<kConfigParamCount>& a, VordaConfig& c,
                         std::optional<std::size_t> (&bounds)[3]) {
  using frame::given;
  // An omitted flag counts as success and keeps its default. The test is for nullptr and not
  // given(), so an explicit None is passed on to arg_flag.
  auto flag = [&](std::size_t i, bool& out) { return a[i] == nullptr || frame::arg_flag(a[i], a.name(i), out); };
  std::string_view text;
  // Two kinds of test are used below. Parameters with a default text are compared with nullptr, so
  // None goes to the converter; those without one use given(), so None means the same as leaving
  // the argument out.
  if (a[kHost] != nullptr) {
    if (!frame::arg_str(a[kHost], a.name(kHost), text)) return false;
    c.host = std::string(text);
  }
  if (a[kPort] != nullptr && !frame::arg_u16(a[kPort], a.name(kPort), c.port)) return false;
  // Writes the same member as port and must come after it, so api_port wins: port=3000 with
  // api_port=8080 leaves 8080. Both are converted, so a bad port still fails when api_port is
  // present.
  if (given(a[kApiPort]) && !frame::arg_u16(a[kApiPort], a.name(kApiPort), c.port)) return false;
  if (given(a[kCliName])) {
    if (!frame::arg_str(a[kCliName], a.name(kCliName), text)) return false;
    c.cli_name = std::string(text);
  }
  if (!flag(kEnableApi, c.enable_api) || !flag(kEnableCli, c.enable_cli) || !flag(kEnableMcp, c.enable_mcp)) {
    return false;
  }
  if (given(a[kOrigins]) && !text_set(a[kOrigins], a.name(kOrigins), c.mcp_allowed_origins)) return false;
  if (given(a[kHosts]) && !text_set(a[kHosts], a.name(kHosts), c.mcp_allowed_hosts)) return false;
  if (a[kShutdownSecs] != nullptr &&
      !frame::arg_u64(a[kShutdownSecs], a.name(kShutdownSecs), c.graceful_shutdown_timeout_secs)) {
    return false;
  }
  // The member is an optional with three states, so the bool is converted into a local first and
  // the optional is filled only on success. Left empty, it reads back as None.
  if (given(a[kEnableAuth])) {
    bool on = false;
    if (!frame::arg_bool(a[kEnableAuth], a.name(kEnableAuth), on)) return false;
    c.enable_auth = on;
  }
  if (!flag(kEnableMonitoring, c.enable_monitoring)) return false;
  if (given(a[kMaxWorkers])) {
    std::size_t n = 0;
    if (!size_arg(a[kMaxWorkers], a.name(kMaxWorkers), n)) return false;
    c.max_workers = n;
  }
  if (!flag(kRootRoute, c.enable_builtin_root_route)) return false;
  // bounds: [event bus, MCP fanout, response fanout], the order they are checked in.
  const std::size_t sized[] = {kFanout, kMcpFanout, kBusCapacity};
  // Position in bounds for the entry of sized at the same index: kFanout goes to 2, kMcpFanout to
  // 1, kBusCapacity to 0. Conversion thus runs in parameter order while the later zero check runs
  // in the order of bounds.
  const int slot[] = {2, 1, 0};
  for (std::size_t k = 0; k < 3; ++k) {
    if (!given(a[sized[k]])) continue;
    std::size_t n = 0;
    if (!size_arg(a[sized[k]], a.name(sized[k]), n)) return false;
    bounds[slot[k]] = n;
  }
  // Last in parameter order, so a bad value here is reported before a zero bound, which config_new
  // checks only after the whole conversion.
  return flag(kAllowAbsentOrigin, c.mcp_allow_absent_origin);
}

PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<kConfigParamCount> a;
  if (!a.parse(kConfigSig, args, nargs, kwnames)) return nullptr;
  VordaConfig c;
  std::optional<std::size_t> bounds[3];
  if (!convert_config_args(a, c, bounds)) return nullptr;
  // Indexed like bounds, so message k must describe the bound that convert_config_args stores in
  // slot k.
  static constexpr const char* kZero[] = {
      "event_bus_capacity must be at least 1 (a zero-capacity broadcast channel cannot be constructed)",
      "mcp_max_response_fanout must be at least 1 (a zero ceiling would reject every non-empty MCP tool result)",
      "max_response_fanout must be at least 1 (a zero ceiling would reject every non-empty handler response)",
  };
  // The first zero in slot order decides the error. With max_response_fanout=0 and
  // event_bus_capacity=0, slots 2 and 0 both hold zero and the message is the one for
  // event_bus_capacity.
  for (std::size_t k = 0; k < 3; ++k) {
    if (bounds[k] && *bounds[k] == 0) {
      frame::raise(PyExc_ValueError, kZero[k]);
      return nullptr;
    }
  }
  // An empty slot leaves the member at VordaConfig's own default, which is why the bounds are kept
  // as optionals and not as plain numbers.
  if (bounds[0]) c.event_bus_capacity = *bounds[0];
  if (bounds[1]) c.mcp_max_response_fanout = *bounds[1];
  if (bounds[2]) c.max_response_fanout = *bounds[2];
  return PyVordaConfig::create_in(type, std::move(c));
}

// Builds a new list on each call, so a caller that changes it does not change the configuration.
// Byte order puts "B" before "a".
PyObject* text_list(const std::set<std::string>& items) {
  // std::set orders by byte-wise comparison, the order the getters promise.
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (const auto& s : items) {
    PyObject* item = frame::str(s);
    // The list still has empty slots here; the Ref releases it together with the items already
    // stored, and list deallocation accepts null slots.
    if (item == nullptr) return nullptr;
    // Takes over the reference to item, so item must not be released here. The list was created
    // with the size of the set, so i stays within it.
    PyList_SET_ITEM(list.get(), i++, item);
  }
  return list.release();
}

// One conversion for the 16-bit port, the 64-bit timeout and the size_t bounds; each widens to 64
// bits without loss.
PyObject* unsigned_int(std::uint64_t v) { return PyLong_FromUnsignedLongLong(v); }

// The member pointer is a template argument, so each field gets a plain function of its own, which
// the getter table can take by address.
template <auto Field>
PyObject* get_flag(PyObject* self) {
  return read<PyVordaConfig>(self, [](const VordaConfig& c) { return frame::boolean(c.*Field); });
}
// For unsigned members that always hold a value; max_workers is an optional and has its own getter
// below.
template <auto Field>
PyObject* get_count(PyObject* self) {
  return read<PyVordaConfig>(self, [](const VordaConfig& c) { return unsigned_int(c.*Field); });
}
template <auto Field>
PyObject* get_texts(PyObject* self) {
  return read<PyVordaConfig>(self, [](const VordaConfig& c) { return text_list(c.*Field); });
}

PyObject* get_host(PyObject* self) {
  return read<PyVordaConfig>(self, [](const VordaConfig& c) { return frame::str(c.host); });
}
PyObject* get_cli_name(PyObject* self) {
  return read<PyVordaConfig>(self, [](const VordaConfig& c) { return optional_text(c.cli_name); });
}
// Tests whether the optional is filled before reading it, so a forced False comes back as False
// and is not confused with None.
PyObject* get_enable_auth(PyObject* self) {
  return read<PyVordaConfig>(self, [](const VordaConfig& c) {
    return c.enable_auth ? frame::boolean(*c.enable_auth) : frame::none();
  });
}
PyObject* get_max_workers(PyObject* self) {
  return read<PyVordaConfig>(
      self, [](const VordaConfig& c) { return c.max_workers ? unsigned_int(*c.max_workers) : frame::none(); });
}

constexpr frame::Signature kNoArgs{"VordaConfig.bind_address()", {}, 0};

PyObject* bind_address(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVordaConfig> call;
  if (!call.begin(kNoArgs, self, args, nargs, kwnames)) return nullptr;
  const VordaConfig& c = call.value();
  return frame::str(c.host + ":" + std::to_string(c.port));
}

// Lower-case words for the repr, unlike Python's own True and False.
const char* words(bool b) { return b ? "true" : "false"; }

// Shows the host, the port and the three channel flags; the other settings are left out and have
// to be read through their getters.
PyObject* config_repr(PyObject* self) {
  return read<PyVordaConfig>(self, [](const VordaConfig& c) {
    std::string s = "VordaConfig(host=";
    frame::append_debug_quoted(s, c.host);
    s += ", port=" + std::to_string(c.port) + ", enable_api=" + words(c.enable_api) +
         ", enable_cli=" + words(c.enable_cli) + ", enable_mcp=" + words(c.enable_mcp) + ")";
    return frame::str(s);
  });
}

PyMethodDef kConfigMethods[] = {
    frame::method<&bind_address>("bind_address", kNoArgs,
                                 "Returns the bind address as \"host:port\" (the host as stored, unbracketed)."),
    frame::end_of_methods(),
};

// CPython keeps pointers into this table for the life of the type, so it has static storage and
// must end with the sentinel entry. The same holds for the method tables.
PyGetSetDef kConfigGetSets[] = {
    frame::getter<&get_host>("host", "The bind host."),
    frame::getter<&get_count<&VordaConfig::port>>("port", "The bind port."),
    frame::getter<&get_cli_name>("cli_name", "The CLI application name, or None."),
    frame::getter<&get_flag<&VordaConfig::enable_api>>("enable_api", "Whether the HTTP API channel is on."),
    frame::getter<&get_flag<&VordaConfig::enable_cli>>("enable_cli", "Whether the CLI channel is on."),
    frame::getter<&get_flag<&VordaConfig::enable_mcp>>("enable_mcp", "Whether the MCP channel is on."),
    frame::getter<&get_texts<&VordaConfig::mcp_allowed_origins>>("mcp_allowed_origins",
                                                                 "Origins the MCP transport admits, sorted."),
    frame::getter<&get_texts<&VordaConfig::mcp_allowed_hosts>>("mcp_allowed_hosts",
                                                               "Host headers the MCP transport admits, sorted."),
    frame::getter<&get_flag<&VordaConfig::mcp_allow_absent_origin>>(
        "mcp_allow_absent_origin", "Whether an MCP request without an Origin header is admitted."),
    frame::getter<&get_count<&VordaConfig::graceful_shutdown_timeout_secs>>(
        "graceful_shutdown_timeout_secs", "Seconds the server drains in-flight requests on shutdown."),
    frame::getter<&get_enable_auth>("enable_auth", "True or False when forced, None to follow what is installed."),
    frame::getter<&get_flag<&VordaConfig::enable_monitoring>>("enable_monitoring",
                                                              "Whether GET /metrics is served."),
    frame::getter<&get_max_workers>("max_workers", "Cap on concurrent handler invocations, or None."),
    frame::getter<&get_flag<&VordaConfig::enable_builtin_root_route>>(
        "enable_builtin_root_route", "Whether the built-in GET / discovery route is mounted."),
    frame::getter<&get_count<&VordaConfig::max_response_fanout>>(
        "max_response_fanout", "Per-level ceiling on array length and key count of a handler response."),
    frame::getter<&get_count<&VordaConfig::mcp_max_response_fanout>>(
        "mcp_max_response_fanout", "The same ceiling for MCP tools/call results."),
    frame::getter<&get_count<&VordaConfig::event_bus_capacity>>("event_bus_capacity",
                                                                "Capacity of the platform event bus."),
    frame::end_of_getsets(),
};

PyType_Slot kConfigSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr},
};

// Restates defaults and lower limits as text; nothing here is evaluated, so it has to follow
// changes to the checks in config_new.
constexpr const char* kConfigDoc =
    "Configuration for a Vorda server.\n\n"
    "Args:\n"
    "    host: Bind host (default \"0.0.0.0\").\n"
    "    port: Bind port (default 3000).\n"
    "    api_port: Replaces port when given.\n"
    "    cli_name: Name of the CLI application.\n"
    "    enable_api: Serve the HTTP API channel.\n"
    "    enable_cli: Serve the CLI channel.\n"
    "    enable_mcp: Serve the MCP channel over SSE/HTTP.\n"
    "    mcp_allowed_origins: Origins the MCP transport admits (empty: none; [\"*\"]: any).\n"
    "    mcp_allowed_hosts: Host headers the MCP transport admits (empty: no Host check).\n"
    "    graceful_shutdown_timeout_secs: Seconds to drain in-flight requests on shutdown (default 30).\n"
    "    enable_auth: Force authentication on or off; None follows what is installed.\n"
    "    enable_monitoring: Serve GET /metrics and the per-request metrics layer.\n"
    "    max_workers: Cap on concurrently executing handler invocations.\n"
    "    enable_builtin_root_route: Mount the built-in GET / discovery route.\n"
    "    max_response_fanout: Per-level ceiling of a handler response (default 65536, at least 1).\n"
    "    mcp_max_response_fanout: The same ceiling for MCP tool results (default 8192, at least 1).\n"
    "    event_bus_capacity: Capacity of the platform event bus (default 256, at least 1).\n"
    "    mcp_allow_absent_origin: Admit MCP requests that carry no Origin header.";

// Preset ---------------------------------------------------------------------

constexpr frame::Param kPresetParams[] = {{"name"}};
constexpr frame::Signature kPresetSig{"Preset.__new__()", kPresetParams, 1};

PyObject* preset_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kPresetSig, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(a[0], a.name(0), name)) return nullptr;
  // An empty result means the name is not a known preset; the ValueError then repeats the name as
  // it was passed.
  std::optional<Preset> preset = vorda::parse_preset(name);
  if (!preset) {
    frame::raise(PyExc_ValueError, "unknown preset: " + std::string(name) +
                                       ", must be one of: none, lightweight, standard, saas, enterprise");
    return nullptr;
  }
  // Uses the type Python passed to the constructor, while preset_static has no such type and uses
  // create.
  return PyPreset::create_in(type, *preset);
}

// Shared by the five static methods, so they all carry the name "Preset()" instead of their own.
constexpr frame::Signature kNoParams{"Preset()", {}, 0};

// The preset is a template argument, which gives each table entry a separate function without a
// run-time parameter. Each call makes a new object, so Preset.saas() is Preset.saas() is false.
template <Preset P>
PyObject* preset_static(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!frame::parse_args(kNoParams, args, nargs, kwnames, nullptr)) return nullptr;
  return PyPreset::create(P);
}

// The name comes from vorda::preset_name, not from the static method names, so the object made by
// none_preset() need not show that name.
PyObject* preset_repr(PyObject* self) {
  return read<PyPreset>(self, [](Preset p) { return frame::str("Preset." + std::string(vorda::preset_name(p))); });
}

PyMethodDef kPresetMethods[] = {
    frame::static_method<&preset_static<Preset::None>>("none_preset", kNoParams, "No middleware."),
    frame::static_method<&preset_static<Preset::Lightweight>>("lightweight", kNoParams, "Permissive CORS + logging."),
    frame::static_method<&preset_static<Preset::Standard>>("standard", kNoParams,
                                                           "Strict CORS + rate limit + logging + body limit."),
    frame::static_method<&preset_static<Preset::Saas>>("saas", kNoParams, "Standard + security headers."),
    frame::static_method<&preset_static<Preset::Enterprise>>("enterprise", kNoParams, "SaaS + stricter limits."),
    frame::end_of_methods(),
};

PyType_Slot kPresetSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&preset_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&preset_repr>)},
    {0, nullptr},
};

constexpr const char* kPresetDoc =
    "Middleware preset for Vorda servers.\n\n"
    "Presets provide pre-configured middleware stacks:\n"
    "    none: No middleware\n"
    "    lightweight: Permissive CORS + logging\n"
    "    standard: Strict CORS + rate limit + logging + body limit\n"
    "    saas: Standard + security headers\n"
    "    enterprise: SaaS + stricter limits";

// HttpMethod -----------------------------------------------------------------

constexpr frame::Signature kMethodSig{"HttpMethod()", {}, 0};

// Same pattern as preset_static: one function per HTTP method, no arguments accepted, a new object
// on each call.
template <HttpMethod M>
PyObject* method_static(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!frame::parse_args(kMethodSig, args, nargs, kwnames, nullptr)) return nullptr;
  return PyHttpMethod::create(M);
}

PyObject* method_repr(PyObject* self) {
  return read<PyHttpMethod>(self,
                            [](HttpMethod m) { return frame::str("HttpMethod." + std::string(vorda::method_name(m))); });
}

PyMethodDef kHttpMethodMethods[] = {
    frame::static_method<&method_static<HttpMethod::Get>>("get", kMethodSig, "HTTP GET."),
    frame::static_method<&method_static<HttpMethod::Post>>("post", kMethodSig, "HTTP POST."),
    frame::static_method<&method_static<HttpMethod::Put>>("put", kMethodSig, "HTTP PUT."),
    frame::static_method<&method_static<HttpMethod::Delete>>("delete", kMethodSig, "HTTP DELETE."),
    frame::static_method<&method_static<HttpMethod::Patch>>("patch", kMethodSig, "HTTP PATCH."),
    frame::static_method<&method_static<HttpMethod::Head>>("head", kMethodSig, "HTTP HEAD."),
    frame::static_method<&method_static<HttpMethod::Options>>("options", kMethodSig, "HTTP OPTIONS."),
    frame::end_of_methods(),
};

// There is no Py_tp_new entry here, unlike the other two classes; the static methods above supply
// the objects.
PyType_Slot kHttpMethodSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&method_repr>)},
    {0, nullptr},
};

}  // namespace

// Fixes the parameter name used in error notes to "methods"; the conversion itself is left to
// arg_record_list.
bool extract_http_methods(PyObject* o, std::vector<HttpMethod>& out) {
  return arg_record_list<PyHttpMethod>(o, "methods", out);
}

// The part of the type name before the last dot becomes __module__. The signature given to
// class_doc is the one config_new parses with, so the documented parameters match the accepted
// ones.
frame::ClassSpec VordaConfigClass::spec() {
  return {"builtins.VordaConfig", frame::class_doc("VordaConfig", kConfigSig, kConfigDoc), kConfigMethods,
          kConfigGetSets, kConfigSlots};
}

// The nullptr stands for the getter table: a Preset exposes no attributes of its own, just its
// static methods and repr.
frame::ClassSpec PresetClass::spec() {
  return {"builtins.Preset", frame::class_doc("Preset", kPresetSig, kPresetDoc), kPresetMethods, nullptr,
          kPresetSlots};
}

frame::ClassSpec HttpMethodClass::spec() {
  return {"builtins.HttpMethod", "HTTP method for endpoint registration.", kHttpMethodMethods, nullptr,
          kHttpMethodSlots};
}

}  // namespace quorvel::python::platform
