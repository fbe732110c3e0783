// VordaEngineBuilder's setters and VordaEngine's construction and handler.
#include "vorda/engine_classes.hpp"

#include <string_view>
#include <utility>

#include "common/validation/argument_validation.hpp"
#include "frame/method_call.hpp"
#include "vorda/config_classes.hpp"
#include "vorda/prepared_classes.hpp"

namespace quorvel::python::platform {

namespace {

using frame::Ref;

constexpr const char* kAsyncLifespanTracker = "https://github.com/quorvel/quorvel/issues?q=async+lifespan";

// ValueError with the first rule the address breaks.
bool valid_bind_address(std::string_view addr) {
  if (auto valid = common::validation::validate_bind_address(addr); !valid) {
    frame::raise(PyExc_ValueError, valid.error().message);
    return false;
  }
  return true;
}

// One of the five names, exactly; ValueError otherwise.
bool preset_from(std::string_view text, vorda::Preset& out) {
  std::optional<vorda::Preset> preset = vorda::parse_preset(text);
  if (!preset) {
    frame::raise(PyExc_ValueError,
                 "preset must be one of: none, lightweight, standard, saas, enterprise; got " + std::string(text));
    return false;
  }
  out = *preset;
  return true;
}

// VordaEngineBuilder ---------------------------------------------------------

constexpr frame::Signature kBuilderNew{"VordaEngineBuilder.__new__()", {}, 0};

PyObject* builder_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kBuilderNew, args, nargs, kwnames)) return nullptr;
  return PyVordaEngineBuilder::create_in(type, BuilderState{});
}

// One setter: the exclusive borrow, then `set(state, argument)` converts
// and stores, or leaves the state alone and raises.
template <const frame::Signature& Sig, bool (*Set)(BuilderState&, PyObject*, const char*)>
PyObject* setter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyVordaEngineBuilder, 1> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  if (!Set(call.value(), call[0], call.name(0))) return nullptr;
  return frame::none();
}

bool set_preset(BuilderState& state, PyObject* o, const char* param) {
  std::string_view text;
  return frame::arg_str(o, param, text) && preset_from(text, state.preset);
}

bool set_bind(BuilderState& state, PyObject* o, const char* param) {
  std::string_view addr;
  if (!frame::arg_str(o, param, addr) || !valid_bind_address(addr)) return false;
  state.bind_addr = std::string(addr);
  state.bind_explicit = true;
  return true;
}

bool set_config(BuilderState& state, PyObject* o, const char* param) {
  frame::SharedBorrow b;
  auto* config = PyVordaConfig::extract(o, param, b);
  if (config == nullptr) return false;
  state.config = config->value;
  return true;
}

// The middleware classes arrive with the middleware area; until then no
// object is one.
bool set_enterprise(BuilderState&, PyObject* o, const char* param) {
  frame::raise_not_instance(o, "EnterpriseMiddlewareConfig", param);
  return false;
}
bool set_middleware(BuilderState&, PyObject* o, const char* param) {
  frame::raise_not_instance(o, "MiddlewareConfig", param);
  return false;
}

bool set_on_request(BuilderState& state, PyObject* o, const char*) {
  state.on_request = frame::SharedRef(o);
  return true;
}
bool set_on_response(BuilderState& state, PyObject* o, const char*) {
  state.on_response = frame::SharedRef(o);
  return true;
}

bool set_shutdown_timeout(BuilderState& state, PyObject* o, const char* param) {
  std::uint64_t secs = 0;
  if (!frame::arg_u64(o, param, secs)) return false;
  if (secs == 0) {
    frame::raise(PyExc_ValueError, "shutdown_timeout_secs must be > 0; pass at least 1 second");
    return false;
  }
  state.shutdown_timeout_secs = secs;
  return true;
}

bool set_graceful_timeout(BuilderState& state, PyObject* o, const char* param) {
  std::uint64_t secs = 0;
  if (!frame::arg_u64(o, param, secs)) return false;
  state.graceful_shutdown_timeout_secs = secs;
  return true;
}

constexpr frame::Param kPresetParams[] = {{"preset"}};
constexpr frame::Param kAddrParams[] = {{"addr"}};
constexpr frame::Param kConfigParams[] = {{"config"}};
constexpr frame::Param kCallbackParams[] = {{"callback"}};
constexpr frame::Param kSecsParams[] = {{"secs"}};
constexpr frame::Signature kPresetSig{"VordaEngineBuilder.preset()", kPresetParams, 1};
constexpr frame::Signature kBindSig{"VordaEngineBuilder.bind()", kAddrParams, 1};
constexpr frame::Signature kConfigSig{"VordaEngineBuilder.config()", kConfigParams, 1};
constexpr frame::Signature kEnterpriseSig{"VordaEngineBuilder.enterprise()", kConfigParams, 1};
constexpr frame::Signature kMiddlewareSig{"VordaEngineBuilder.middleware()", kConfigParams, 1};
constexpr frame::Signature kOnRequestSig{"VordaEngineBuilder.on_request()", kCallbackParams, 1};
constexpr frame::Signature kOnResponseSig{"VordaEngineBuilder.on_response()", kCallbackParams, 1};
constexpr frame::Signature kShutdownSig{"VordaEngineBuilder.shutdown_timeout_secs()", kSecsParams, 1};
constexpr frame::Signature kGracefulSig{"VordaEngineBuilder.graceful_shutdown_timeout_secs()", kSecsParams, 1};

// inspect.iscoroutinefunction(callable); nullopt with the error set.
std::optional<bool> is_coroutine_function(PyObject* callable) {
  Ref inspect = Ref::steal(PyImport_ImportModule("inspect"));
  if (!inspect) return std::nullopt;
  Ref check = Ref::steal(PyObject_GetAttrString(inspect.get(), "iscoroutinefunction"));
  if (!check) return std::nullopt;
  Ref answer = Ref::steal(PyObject_CallOneArg(check.get(), callable));
  if (!answer) return std::nullopt;
  bool out = false;
  if (!frame::arg_bool(answer.get(), "iscoroutinefunction", out)) return std::nullopt;
  return out;
}

// False with TypeError for a coroutine function in `role`.
bool sync_callback(PyObject* callable, const char* role) {
  if (!frame::given(callable)) return true;
  std::optional<bool> coroutine = is_coroutine_function(callable);
  if (!coroutine) return false;
  if (*coroutine) {
    frame::raise(PyExc_TypeError, std::string("async lifespan ") + role +
                                      " callback is not supported in this binding -- use a sync def function; "
                                      "async support is tracked at " +
                                      kAsyncLifespanTracker);
    return false;
  }
  return true;
}

constexpr frame::Param kLifespanParams[] = {{"startup", false}, {"shutdown", false}};
constexpr frame::Signature kLifespanSig{"VordaEngineBuilder.lifespan()", kLifespanParams, 2};

PyObject* builder_lifespan(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyVordaEngineBuilder, 2> call;
  if (!call.begin(kLifespanSig, self, args, nargs, kwnames)) return nullptr;
  if (!sync_callback(call[0], "startup") || !sync_callback(call[1], "shutdown")) return nullptr;
  if (frame::given(call[0])) call.value().lifespan_startup = frame::SharedRef(call[0]);
  if (frame::given(call[1])) call.value().lifespan_shutdown = frame::SharedRef(call[1]);
  return frame::none();
}

PyMethodDef kBuilderMethods[] = {
    frame::method<&setter<kPresetSig, &set_preset>>(
        "preset", kPresetSig, "Set the middleware preset: none, lightweight, standard, saas or enterprise."),
    frame::method<&setter<kBindSig, &set_bind>>("bind", kBindSig,
                                                "Set the bind address (\"host:port\" or \"[ipv6]:port\")."),
    frame::method<&setter<kConfigSig, &set_config>>("config", kConfigSig, "Use a copy of a VordaConfig."),
    frame::method<&setter<kEnterpriseSig, &set_enterprise>>("enterprise", kEnterpriseSig,
                                                            "Override the enterprise middleware configuration."),
    frame::method<&setter<kMiddlewareSig, &set_middleware>>("middleware", kMiddlewareSig,
                                                            "Use a copy of a custom middleware stack."),
    frame::method<&setter<kOnRequestSig, &set_on_request>>(
        "on_request", kOnRequestSig, "Observe every handler call: called with the \"handler_called\" event dict."),
    frame::method<&setter<kOnResponseSig, &set_on_response>>(
        "on_response", kOnResponseSig,
        "Observe every handler completion: called with the \"handler_completed\" event dict."),
    frame::method<&builder_lifespan>("lifespan", kLifespanSig,
                                     "Set the lifespan callbacks (plain functions; a None argument keeps the one "
                                     "set before)."),
    frame::method<&setter<kShutdownSig, &set_shutdown_timeout>>(
        "shutdown_timeout_secs", kShutdownSig, "Bound the lifespan shutdown callback, in seconds (at least 1)."),
    frame::method<&setter<kGracefulSig, &set_graceful_timeout>>(
        "graceful_shutdown_timeout_secs", kGracefulSig,
        "Bound the drain of in-flight connections at shutdown, in seconds (0: no wait)."),
    frame::end_of_methods(),
};

PyType_Slot kBuilderSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&builder_new>)},
    {0, nullptr},
};

constexpr const char* kBuilderDoc =
    "Builder for VordaEngine: the middleware stack, observability hooks and lifespan callbacks.\n\n"
    "Hooks only observe: they are called with the event dicts of handler calls and completions,\n"
    "after the event was published. The startup callback runs synchronously, before the server\n"
    "accepts connections; the shutdown callback runs after the server and the background services\n"
    "have stopped. Asynchronous callbacks are refused when they are registered.";

// VordaEngine ----------------------------------------------------------------

constexpr frame::Param kEngineParams[] = {
    {"preset", false, "\"none\""}, {"bind", false, "\"0.0.0.0:3000\""}, {"enterprise", false}};
constexpr frame::Signature kEngineNew{"VordaEngine.__new__()", kEngineParams, 3};

PyObject* engine_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kEngineNew, args, nargs, kwnames)) return nullptr;
  std::string_view preset_text = "none", bind = "0.0.0.0:3000";
  if (a[0] != nullptr && !frame::arg_str(a[0], a.name(0), preset_text)) return nullptr;
  if (a[1] != nullptr && !frame::arg_str(a[1], a.name(1), bind)) return nullptr;
  if (frame::given(a[2])) {
    frame::raise_not_instance(a[2], "EnterpriseMiddlewareConfig", a.name(2));
    return nullptr;
  }
  vorda::Preset preset = vorda::Preset::None;
  if (!valid_bind_address(bind) || !preset_from(preset_text, preset)) return nullptr;
  std::unique_ptr<VordaObject> inner = VordaObject::create(std::nullopt, preset, nullptr);
  if (!inner) return nullptr;
  EngineRecord record{std::move(inner), std::string(bind), vorda::MiddlewareConfig::from_preset(preset).enterprise};
  return PyVordaEngine::create_in(type, std::move(record));
}

constexpr frame::Signature kHandlerSig{"VordaEngine.handler()", kHandlerEntryParams, 5};

PyObject* engine_handler(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyVordaEngine, 5> call;
  if (!call.begin(kHandlerSig, self, args, nargs, kwnames, frame::Order::borrow_first)) return nullptr;
  RouterEntry entry;
  if (!handler_entry_args(call.args(), entry)) return nullptr;
  if (!register_python_handler(*call.value().inner, std::move(entry.name), entry.func->get(), std::move(entry.params),
                               std::move(entry.description), std::move(entry.guard))) {
    return nullptr;
  }
  return frame::none();
}

constexpr frame::Signature kBuilderSig{"VordaEngine.builder()", {}, 0};

PyObject* engine_builder(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kBuilderSig, args, nargs, kwnames)) return nullptr;
  return PyVordaEngineBuilder::create(BuilderState{});
}

PyMethodDef kEngineMethods[] = {
    frame::method<&engine_handler>("handler", kHandlerSig, "Register a Python handler on the underlying Vorda."),
    frame::static_method<&engine_builder>("builder", kBuilderSig,
                                          "A new VordaEngineBuilder, the same as VordaEngineBuilder()."),
    frame::end_of_methods(),
};

PyType_Slot kEngineSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&engine_new>)},
    {0, nullptr},
};

constexpr const char* kEngineDoc =
    "Unified Vorda gateway engine combining workflow handlers with enterprise middleware,\n"
    "K8s probes and OpenAPI generation.\n\n"
    "Its Python surface is bind_addr, enterprise_config, has_enterprise, handler and the static\n"
    "builder. It cannot serve: use Vorda itself, or VordaEngineBuilder.build(), for a served instance.";

}  // namespace

frame::ClassSpec VordaEngineBuilderClass::spec() {
  return {"builtins.VordaEngineBuilder", frame::class_doc("VordaEngineBuilder", kBuilderNew, kBuilderDoc),
          kBuilderMethods, nullptr, kBuilderSlots};
}

frame::ClassSpec VordaEngineClass::spec() {
  return {"builtins.VordaEngine", frame::class_doc("VordaEngine", kEngineNew, kEngineDoc), kEngineMethods, nullptr,
          kEngineSlots};
}

}  // namespace quorvel::python::platform
