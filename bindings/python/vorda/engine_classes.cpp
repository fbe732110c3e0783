// VordaEngineBuilder's setters and build, and VordaEngine's construction,
// getters and handler.
#include "vorda/engine_classes.hpp"

#include <string_view>
#include <utility>

#include "common/log.hpp"
#include "common/validation/argument_validation.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "vorda/config_classes.hpp"
#include "vorda/enterprise_classes.hpp"
#include "vorda/event_bus_class.hpp"
#include "vorda/middleware_class.hpp"
#include "vorda/prepared_classes.hpp"
#include "vorda/python_handlers.hpp"
#include "vorda/vorda_class.hpp"

namespace quorvel::python::platform {

namespace {

using frame::Ref;

constexpr const char* kTarget = "_quorvel::vorda";
// builder_build compares the builder's address with this text, character for character, to decide
// whether a starting configuration is needed.
constexpr std::string_view kDefaultBind = "0.0.0.0:3000";

constexpr const char* kAsyncLifespanTracker = "https://github.com/quorvel/quorvel/issues?q=async+lifespan";

// ValueError with the first rule the address breaks.
bool valid_bind_address(std::string_view addr) {
  // The validator's message becomes the exception text unchanged. The callers run this check
  // before they store or use the address.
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
  // Written only after the name was recognised. set_preset passes the builder's own field as out,
  // so an unknown name leaves the earlier preset in place.
  out = *preset;
  return true;
}

// VordaEngineBuilder ---------------------------------------------------------

constexpr frame::Signature kBuilderNew{"VordaEngineBuilder.__new__()", {}, 0};

PyObject* builder_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kBuilderNew, args, nargs, kwnames)) return nullptr;
  // Starts from a default BuilderState, the same start that VordaEngine.builder() gives.
  return PyVordaEngineBuilder::create_in(type, BuilderState{});
}

// One setter: the exclusive borrow, then `set(state, argument)` converts
// and stores, or leaves the state alone and raises.
template <const frame::Signature& Sig, bool (*Set)(BuilderState&, PyObject*, const char*)>
PyObject* setter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Signature and Set are template arguments, so each instantiation is a plain function that fits
  // a method table entry. The setters return None, not the builder, so calls cannot be chained.
  frame::MutatingCall<PyVordaEngineBuilder, 1> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  if (!Set(call.value(), call[0], call.name(0))) return nullptr;
  return frame::none();
}

// The && order matters: preset_from sees the text only once arg_str has filled it.
bool set_preset(BuilderState& state, PyObject* o, const char* param) {
  std::string_view text;
  return frame::arg_str(o, param, text) && preset_from(text, state.preset);
}

// Both checks come before the first write, so a refused address changes neither field. The flag
// records that bind() was called even when the address equals the default, which the text alone
// could not show.
bool set_bind(BuilderState& state, PyObject* o, const char* param) {
  std::string_view addr;
  if (!frame::arg_str(o, param, addr) || !valid_bind_address(addr)) return false;
  state.bind_addr = std::string(addr);
  state.bind_explicit = true;
  return true;
}

bool set_config(BuilderState& state, PyObject* o, const char* param) {
  // Declared before extract and alive until return: the pointer to the VordaConfig is used for the
  // copy while this borrow still holds.
  frame::SharedBorrow b;
  auto* config = PyVordaConfig::extract(o, param, b);
  if (config == nullptr) return false;
  state.config = config->value;
  return true;
}

// Stores a copy in the optional; a filled optional is what gives this override priority over the
// middleware stack and the preset in builder_build.
bool set_enterprise(BuilderState& state, PyObject* o, const char* param) {
  return frame::copy_instance<PyEnterpriseMiddlewareConfig>(o, param, state.enterprise);
}
bool set_middleware(BuilderState& state, PyObject* o, const char* param) {
  return frame::copy_instance<PyMiddlewareConfig>(o, param, state.middleware);
}

// Takes a reference to the callback and replaces one set earlier. Nothing is converted, so the
// parameter name is unused; it is there to match the shape that setter expects.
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
  // Zero is refused here but accepted by set_graceful_timeout below, where it is a valid setting
  // meaning no wait.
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
  // Filling the optional separates a chosen 0 from no choice at all: builder_build tests whether a
  // value is present, so 0 is applied and an unset timeout keeps the configuration's own.
  state.graceful_shutdown_timeout_secs = secs;
  return true;
}

// Signatures taking an argument of the same name share one array, so the keyword is config= for
// config(), enterprise() and middleware() alike.
constexpr frame::Param kPresetParams[] = {{"preset"}};
constexpr frame::Param kAddrParams[] = {{"addr"}};
constexpr frame::Param kConfigParams[] = {{"config"}};
constexpr frame::Param kCallbackParams[] = {{"callback"}};
constexpr frame::Param kSecsParams[] = {{"secs"}};
// These are passed to setter by reference as template arguments, which requires objects with
// static storage; they cannot be moved into a function as locals.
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
  // Each step can fail and leaves its Python error set, so the early returns add no error of their
  // own.
  Ref inspect = Ref::steal(PyImport_ImportModule("inspect"));
  if (!inspect) return std::nullopt;
  Ref check = Ref::steal(PyObject_GetAttrString(inspect.get(), "iscoroutinefunction"));
  if (!check) return std::nullopt;
  Ref answer = Ref::steal(PyObject_CallOneArg(check.get(), callable));
  if (!answer) return std::nullopt;
  bool out = false;
  // Requires a bool as the answer instead of testing truth, so an unexpected result becomes an
  // error and not a silent yes or no.
  if (!frame::arg_bool(answer.get(), "iscoroutinefunction", out)) return std::nullopt;
  return out;
}

// False with TypeError for a coroutine function in `role`.
bool sync_callback(PyObject* callable, const char* role) {
  // An omitted or None callback passes, since it leaves the stored one alone.
  if (!frame::given(callable)) return true;
  std::optional<bool> coroutine = is_coroutine_function(callable);
  // An empty optional means the inspection itself failed; its exception is already set and must
  // not be replaced by the TypeError below.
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
  // Both callbacks are checked before either is stored. With a plain startup and an async shutdown
  // the call fails and the builder keeps both of its earlier callbacks.
  if (!sync_callback(call[0], "startup") || !sync_callback(call[1], "shutdown")) return nullptr;
  if (frame::given(call[0])) call.value().lifespan_startup = frame::SharedRef(call[0]);
  if (frame::given(call[1])) call.value().lifespan_shutdown = frame::SharedRef(call[1]);
  return frame::none();
}

// "host:port" split at the last colon, the port decimal (an optional
// leading "+", digits only, at most 65535); nullopt for anything else.
std::optional<std::pair<std::string, std::uint16_t>> split_bind(std::string_view bind) {
  // Taking the last colon keeps IPv6 hosts whole: "[::1]:8080" gives host "[::1]" and port 8080.
  // The brackets stay in the host, and ":80" gives an empty host.
  const std::size_t colon = bind.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view digits = bind.substr(colon + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // Refuses "host:" and "host:+", where no digit is left after the optional sign.
  if (digits.empty()) return std::nullopt;
  std::uint32_t port = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(ch - '0');
    // Checked after each digit so that port cannot overflow: before a step it is at most 65535,
    // and after it at most 655359, which fits in 32 bits. For "70000" the value is 7000 after four
    // digits and fails on the fifth.
    if (port > 65535) return std::nullopt;
  }
  return std::pair{std::string(bind.substr(0, colon)), static_cast<std::uint16_t>(port)};
}

// `change(config)` applied to a copy of the core's configuration, which then
// replaces it.
template <class Change>
void change_core_config(VordaObject& record, Change change) {
  // Held across the copy, the change and set_config, so another thread using this mutex cannot
  // slip an update in between and have it overwritten. change runs under the lock and must not
  // take it again.
  std::lock_guard lock(record.inner.mu);
  vorda::VordaConfig config = record.inner.value->config;
  change(config);
  record.inner.value->set_config(std::move(config));
}

// The hook moved out of `slot`, subscribed to the events of `event_type`.
void subscribe_hook(VordaObject& record, frame::SharedRef& slot, const char* event_type) {
  // Declared before the lock, so the local reference is released after the mutex is unlocked.
  // Moving the hook out of the builder means a build uses it up.
  frame::SharedRef hook = std::move(slot);
  if (!hook) return;
  std::lock_guard lock(record.inner.mu);
  subscribe_python_to_type(record.inner.value->event_bus, record.runtime, event_type, hook.get());
}

constexpr frame::Signature kBuildSig{"VordaEngineBuilder.build()", {}, 0};

PyObject* builder_build(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyVordaEngineBuilder> call;
  if (!call.begin(kBuildSig, self, args, nargs, kwnames)) return nullptr;
  // Refers to the builder's own record, not a copy: the moves below take the hooks and lifespan
  // callbacks out of the builder, while the preset, address, timeouts and configurations stay for
  // another build.
  BuilderState& state = call.value();
  const vorda::MiddlewareConfig preset_middleware = vorda::MiddlewareConfig::from_preset(state.preset);
  // A custom stack replaces the preset's stack as a whole; the two are not merged, apart from the
  // enterprise part chosen next.
  vorda::MiddlewareConfig chosen = state.middleware ? *state.middleware : preset_middleware;
  // First match wins: the enterprise() override, then the enterprise part of the chosen stack,
  // then that of the preset. A custom stack without an enterprise part therefore still receives
  // the preset's, if the preset has one.
  std::optional<vorda::EnterpriseMiddlewareConfig> enterprise =
      state.enterprise ? state.enterprise : chosen.enterprise ? chosen.enterprise : preset_middleware.enterprise;

  std::optional<vorda::VordaConfig> starting = state.config;
  // A configuration is made from the address only when config() gave none and the address differs
  // from the default. Otherwise starting may stay empty, and create receives an empty optional.
  if (!starting && state.bind_addr != kDefaultBind) {
    if (auto host_port = split_bind(state.bind_addr)) {
      starting.emplace();
      starting->host = std::move(host_port->first);
      starting->port = host_port->second;
    }
  }
  std::unique_ptr<VordaObject> record = VordaObject::create(std::move(starting), state.preset, nullptr);
  if (!record) return nullptr;
  {
    // Stores the chosen stack before the enterprise part is merged into it further down. The
    // braces end the lock here, because the later step locks the same mutex again.
    std::lock_guard lock(record->middleware_config.mu);
    record->middleware_config.value = std::move(chosen);
  }
  if (state.bind_explicit) {
    if (auto host_port = split_bind(state.bind_addr)) {
      change_core_config(*record, [&](vorda::VordaConfig& c) {
        c.host = std::move(host_port->first);
        c.port = host_port->second;
      });
    }
  }
  // Applied to the finished core configuration, so it overrides the timeout that came with
  // config().
  if (state.graceful_shutdown_timeout_secs) {
    change_core_config(*record, [&](vorda::VordaConfig& c) {
      c.graceful_shutdown_timeout_secs = *state.graceful_shutdown_timeout_secs;
    });
  }
  if (enterprise) {
    std::lock_guard lock(record->middleware_config.mu);
    // Takes the stack stored above, or the preset's if none is there, so that only the enterprise
    // part changes and the rest of the stack is kept.
    vorda::MiddlewareConfig cached = record->middleware_config.value ? std::move(*record->middleware_config.value)
                                                                     : vorda::MiddlewareConfig::from_preset(state.preset);
    cached.enterprise = std::move(enterprise);
    record->middleware_config.value = std::move(cached);
  }
  // Both hooks are subscribed before the startup callback runs, so they are in place for events
  // published during startup.
  subscribe_hook(*record, state.on_request, "handler_called");
  subscribe_hook(*record, state.on_response, "handler_completed");

  // Runs synchronously on the calling thread, after the configuration, middleware and hooks are in
  // place and before a Vorda object exists. The return value is dropped; only an exception
  // matters.
  if (frame::SharedRef startup = std::move(state.lifespan_startup)) {
    common::log::info(kTarget, "vorda.engine.lifespan.startup");
    Ref returned = Ref::steal(PyObject_CallNoArgs(startup.get()));
    if (!returned) {
      // Takes the pending exception out of the interpreter, so that logging and the teardown of
      // the record run without one set. Its text is kept for the RuntimeError, which replaces the
      // original type.
      Ref exc = frame::take_error();
      const std::string error = exception_text(exc.get());
      common::log::warn(kTarget, "lifespan startup callback raised; aborting build", {{"error", error}});
      // The half-built instance is destroyed before the new error is raised, so its cleanup cannot
      // run with that error pending or disturb it.
      record.reset();
      frame::raise(PyExc_RuntimeError, "lifespan startup callback raised: " + error);
      return nullptr;
    }
  }
  if (frame::SharedRef shutdown = std::move(state.lifespan_shutdown)) {
    std::lock_guard lock(record->lifespan_shutdown.mu);
    // Swapping leaves any earlier callback in shutdown, whose scope encloses the lock; it is
    // therefore released after the mutex is unlocked, and Python code run by that release does not
    // run under it.
    std::swap(record->lifespan_shutdown.value, shutdown);
  }
  if (state.shutdown_timeout_secs) record->shutdown_timeout_secs = *state.shutdown_timeout_secs;
  // Ownership of the record passes to the new Python object; until this point an early return
  // destroys it through the unique_ptr.
  return PyVorda::create(std::move(record));
}

// The enumeration member name, as the builder's repr shows it.
const char* preset_member(vorda::Preset preset) {
  // Has no default case, so a compiler can warn when a new preset is missing. None breaks out to
  // the final return, which also gives the function a result for any other value. Saas is shown as
  // "SaaS".
  switch (preset) {
    case vorda::Preset::Lightweight:
      return "Lightweight";
    case vorda::Preset::Standard:
      return "Standard";
    case vorda::Preset::Saas:
      return "SaaS";
    case vorda::Preset::Enterprise:
      return "Enterprise";
    case vorda::Preset::None:
      break;
  }
  return "None";
}

const char* words(bool b) { return b ? "true" : "false"; }

PyObject* builder_repr(PyObject* self) {
  // Shows configurations and callbacks only as present or absent, so the repr calls no Python code
  // of theirs and does not print settings.
  return frame::read_shared<PyVordaEngineBuilder>(self, [](const BuilderState& s) {
    std::string out = std::string("VordaEngineBuilder(preset=") + preset_member(s.preset) + ", bind=";
    frame::append_debug_quoted(out, s.bind_addr);
    out += std::string(", config=") + words(s.config.has_value()) + ", enterprise=" + words(s.enterprise.has_value()) +
           ", middleware=" + words(s.middleware.has_value()) + ", on_request=" + words(bool(s.on_request)) +
           ", on_response=" + words(bool(s.on_response)) + ", lifespan_startup=" + words(bool(s.lifespan_startup)) +
           ", lifespan_shutdown=" + words(bool(s.lifespan_shutdown)) + ")";
    return frame::str(out);
  });
}

PyMethodDef kBuilderMethods[] = {
    frame::method<&builder_build>("build", kBuildSig,
                                  "Build the configured Vorda instance, wiring in the preset, the enterprise "
                                  "override, the custom middleware stack, the observation hooks and the lifespan "
                                  "callbacks."),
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
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&builder_repr>)},
    {0, nullptr},
};

// The order promised here rests on builder_build, which calls startup before it returns the
// instance, and on sync_callback, which refuses coroutine functions at registration.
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
  // Literals stand in for omitted arguments and must match the default texts in kEngineParams.
  // Both are views, so the address is copied into the record further down.
  std::string_view preset_text = "none", bind = "0.0.0.0:3000";
  if (a[0] != nullptr && !frame::arg_str(a[0], a.name(0), preset_text)) return nullptr;
  if (a[1] != nullptr && !frame::arg_str(a[1], a.name(1), bind)) return nullptr;
  std::optional<vorda::EnterpriseMiddlewareConfig> enterprise;
  if (frame::given(a[2]) && !frame::copy_instance<PyEnterpriseMiddlewareConfig>(a[2], a.name(2), enterprise)) return nullptr;
  vorda::Preset preset = vorda::Preset::None;
  // Values are checked after the types of all three arguments, the address before the preset: with
  // both wrong, the error is about the address.
  if (!valid_bind_address(bind) || !preset_from(preset_text, preset)) return nullptr;
  // No configuration is passed, so the instance is created from the preset alone; the address is
  // kept in EngineRecord, where bind_addr and the repr read it.
  std::unique_ptr<VordaObject> inner = VordaObject::create(std::nullopt, preset, nullptr);
  if (!inner) return nullptr;
  // Falls back to the preset's enterprise part when none was passed. It may be empty as well, in
  // which case enterprise_config returns None.
  if (!enterprise) enterprise = vorda::MiddlewareConfig::from_preset(preset).enterprise;
  EngineRecord record{std::move(inner), std::string(bind), std::move(enterprise)};
  return PyVordaEngine::create_in(type, std::move(record));
}

// Uses the parameter list shared for handler registration; the count 5 must agree with the
// MutatingCall in engine_handler.
constexpr frame::Signature kHandlerSig{"VordaEngine.handler()", kHandlerEntryParams, 5};

PyObject* engine_handler(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyVordaEngine, 5> call;
  // Asks for the borrow before the arguments are parsed, so when both would fail, the borrow error
  // is the one raised.
  if (!call.begin(kHandlerSig, self, args, nargs, kwnames, frame::Order::borrow_first)) return nullptr;
  RouterEntry entry;
  if (!handler_entry_args(call.args(), entry)) return nullptr;
  // The name, parameters, description and guard are moved, but func is passed as a plain pointer:
  // entry keeps its reference alive until the registration has returned.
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
  // A static method receives no class, so this always makes a plain VordaEngineBuilder.
  return PyVordaEngineBuilder::create(BuilderState{});
}

PyMethodDef kEngineMethods[] = {
    frame::method<&engine_handler>("handler", kHandlerSig, "Register a Python handler on the underlying Vorda."),
    frame::static_method<&engine_builder>("builder", kBuilderSig,
                                          "A new VordaEngineBuilder, the same as VordaEngineBuilder()."),
    frame::end_of_methods(),
};

PyObject* engine_bind(PyObject* self) {
  return frame::read_shared<PyVordaEngine>(self, [](const EngineRecord& e) { return frame::str(e.bind); });
}
PyObject* engine_enterprise(PyObject* self) {
  // Wraps a copy in a new Python object on each access, so two reads are equal in content but are
  // not the same object.
  return frame::read_shared<PyVordaEngine>(self, [](const EngineRecord& e) -> PyObject* {
    return e.enterprise ? PyEnterpriseMiddlewareConfig::create(*e.enterprise) : frame::none();
  });
}
PyObject* engine_has_enterprise(PyObject* self) {
  return frame::read_shared<PyVordaEngine>(self,
                                           [](const EngineRecord& e) { return frame::boolean(e.enterprise.has_value()); });
}

// Prints the enterprise part as true or false, like the builder's repr; the settings themselves
// are available through enterprise_config.
PyObject* engine_repr(PyObject* self) {
  return frame::read_shared<PyVordaEngine>(self, [](const EngineRecord& e) {
    std::string out = "VordaEngine(bind=";
    frame::append_debug_quoted(out, e.bind);
    return frame::str(out + ", enterprise=" + words(e.enterprise.has_value()) + ")");
  });
}

PyGetSetDef kEngineGetSets[] = {
    frame::getter<&engine_bind>("bind_addr", "Returns the bind address."),
    frame::getter<&engine_enterprise>("enterprise_config", "Returns the enterprise middleware configuration, if any."),
    frame::getter<&engine_has_enterprise>("has_enterprise", "Returns whether enterprise middleware is configured."),
    frame::end_of_getsets(),
};

PyType_Slot kEngineSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&engine_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&engine_repr>)},
    {0, nullptr},
};

constexpr const char* kEngineDoc =
    "Unified Vorda gateway engine combining workflow handlers with enterprise middleware,\n"
    "K8s probes and OpenAPI generation.\n\n"
    "Its Python surface is bind_addr, enterprise_config, has_enterprise, handler and the static\n"
    "builder. It cannot serve: use Vorda itself, or VordaEngineBuilder.build(), for a served instance.";

}  // namespace

// Passes nullptr for the getters: the builder's settings cannot be read back one by one, only seen
// in outline through the repr.
frame::ClassSpec VordaEngineBuilderClass::spec() {
  return {"builtins.VordaEngineBuilder", frame::class_doc("VordaEngineBuilder", kBuilderNew, kBuilderDoc),
          kBuilderMethods, nullptr, kBuilderSlots};
}

// The signature is the one engine_new parses with, so the documented defaults and the accepted
// arguments come from the same table.
frame::ClassSpec VordaEngineClass::spec() {
  return {"builtins.VordaEngine", frame::class_doc("VordaEngine", kEngineNew, kEngineDoc), kEngineMethods,
          kEngineGetSets, kEngineSlots};
}

}  // namespace quorvel::python::platform
