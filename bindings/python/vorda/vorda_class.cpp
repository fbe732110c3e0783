// Vorda: construction, config, repr and the Python-handler registrations.
#include "vorda/vorda_class.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "frame/method_call.hpp"
#include "vorda/auth_classes.hpp"
#include "vorda/config_classes.hpp"
#include "vorda/handler_meta_classes.hpp"
#include "vorda/vorda_methods.hpp"

namespace quorvel::python::platform {

namespace {

constexpr frame::Param kNewParams[] = {{"config", false}, {"preset", false}, {"state", false}};
constexpr frame::Signature kNewSig{"Vorda.__new__()", kNewParams, 3};

PyObject* vorda_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::optional<vorda::VordaConfig> config;
  std::optional<vorda::Preset> preset;
  if (frame::given(a[0])) {
    frame::SharedBorrow b;
    auto* c = PyVordaConfig::extract(a[0], a.name(0), b);
    if (c == nullptr) return nullptr;
    config = c->value;
  }
  if (frame::given(a[1])) {
    frame::SharedBorrow b;
    auto* p = PyPreset::extract(a[1], a.name(1), b);
    if (p == nullptr) return nullptr;
    preset = p->value;
  }
  std::unique_ptr<VordaObject> object = VordaObject::create(std::move(config), preset, a[2]);
  if (!object) return nullptr;
  return PyVorda::create_in(type, std::move(object));
}

VordaObject& object_of(PyObject* self) { return *PyVorda::of(self)->value; }

PyObject* vorda_config(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyVorda::of(self)->borrow)) return nullptr;
  std::optional<vorda::VordaConfig> copy;
  if (!with_inner_mut_borrow(object_of(self), [&](vorda::Vorda& core) { copy = core.config; })) return nullptr;
  return PyVordaConfig::create(std::move(*copy));
}

PyObject* vorda_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyVorda::of(self)->borrow)) return nullptr;
  VordaObject& object = object_of(self);
  std::string text;
  {
    std::lock_guard lock(object.inner.mu);
    if (!object.inner.value) {
      text = "Vorda(<consumed by start()>)";
    } else {
      const vorda::Vorda& core = *object.inner.value;
      text = "Vorda(handlers=" + std::to_string(core.handlers.size()) + ", bind=" + core.config.host + ":" +
             std::to_string(core.config.port) + ")";
    }
  }
  return frame::str(text);
}

// handler, register and register_handler share one parameter row; each
// names itself in the parser's messages.
constexpr frame::Param kHandlerParams[] = {
    {"name"}, {"func"}, {"params", false}, {"description", false}, {"guard", false}};
constexpr frame::Signature kHandlerSig{"Vorda.handler()", kHandlerParams, 5};
constexpr frame::Signature kRegisterSig{"Vorda.register()", kHandlerParams, 5};
constexpr frame::Signature kRegisterHandlerSig{"Vorda.register_handler()", kHandlerParams, 5};

template <const frame::Signature& Sig>
PyObject* register_handler(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVorda, 5> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  std::optional<std::vector<vorda::HandlerParam>> params;
  if (!extract_handler_params(call[2], params)) return nullptr;
  std::optional<std::string> description;
  if (frame::given(call[3])) {
    std::string_view text;
    if (!frame::arg_str(call[3], call.name(3), text)) return nullptr;
    description = std::string(text);
  }
  std::optional<vorda::AuthGuard> guard;
  if (!extract_guard(call[4], call.name(4), guard)) return nullptr;
  if (!register_python_handler(*call.value(), std::string(name), call[1], std::move(params), std::move(description),
                               std::move(guard))) {
    return nullptr;
  }
  return frame::none();
}

constexpr const char* kHandlerDoc =
    "Register a Python handler, served as POST /api/{name}, as a CLI command and as an MCP tool.\n\n"
    "The handler is called with one dict of the request's inputs; its result is answered as JSON.\n\n"
    "Args:\n"
    "    name: The handler name.\n"
    "    func: The callable.\n"
    "    params: Optional list of HandlerParam.\n"
    "    description: Optional description.\n"
    "    guard: Optional AuthGuard the caller's claims must meet.";

PyMethodDef kMethods[] = {
    frame::method<&register_handler<kHandlerSig>>("handler", kHandlerSig, kHandlerDoc),
    frame::method<&register_handler<kRegisterSig>>("register", kRegisterSig, "Alias of handler()."),
    frame::method<&register_handler<kRegisterHandlerSig>>("register_handler", kRegisterHandlerSig,
                                                          "Alias of handler()."),
    frame::method<&vorda_endpoint>(
        "endpoint", kEndpointSig,
        "Register a route-style endpoint at `path` for the given HttpMethods.\n\n"
        "The callable gets one dict of the request's inputs (query and JSON body) and returns the answer."),
    frame::method<&vorda_handler_extract>("handler_extract", kHandlerExtractSig,
                                          "Register a handler that reads the request itself, served as POST "
                                          "/api/{name}."),
    frame::method<&vorda_endpoint_extract>("endpoint_extract", kEndpointExtractSig,
                                           "Register a handler that reads the request itself at `path` for the "
                                           "given HttpMethods."),
    frame::method<&vorda_register_workflow>("register_workflow", kRegisterWorkflowSig,
                                            "Register a built Workflow under `name` in the platform's workflow "
                                            "registry."),
    frame::method<&vorda_include_router>("include_router", kIncludeRouterSig,
                                         "Register each handler of a VordaRouter under the router's prefix."),
    frame::method<&vorda_mount>("mount", kMountSig,
                                "Mount the router of another, unstarted Vorda under `path`; later registrations "
                                "on it do not reach the mounted routes."),
    frame::method<&vorda_register_websocket>(
        "register_websocket", kRegisterWebsocketSig,
        "Register a WebSocket route at `path` with its callbacks; returns the route's WsBroadcaster."),
    frame::method<&vorda_register_sse>("register_sse", kRegisterSseSig,
                                       "Register a Server-Sent Events route at `path`: each client gets the events "
                                       "of stream_factory(context), at most `capacity` of them queued."),
    frame::method<&vorda_preset>("preset", kVordaPresetSig, "Replace the middleware configuration by a Preset's."),
    frame::method<&vorda_set_middleware>("set_middleware", kSetMiddlewareSig,
                                         "Use a copy of a MiddlewareConfig, applied again when the server starts."),
    frame::method<&vorda_add_middleware>("add_middleware", kAddMiddlewareSig,
                                         "Replace the middleware configuration by a copy of a MiddlewareConfig."),
    frame::method<&vorda_set_monitoring_config>("set_monitoring_config", kSetMonitoringConfigSig,
                                                "Switch monitoring on with a copy of a MonitoringConfig."),
    frame::method<&vorda_set_builtin_root_route>("set_builtin_root_route", kSetBuiltinRootRouteSig,
                                                 "Mount the API channel's built-in GET / discovery route or not."),
    frame::method<&vorda_add_plugin>("add_plugin", kAddPluginSig,
                                     "Register a plugin object with name() and on_register(); on_register() is "
                                     "called once, now."),
    frame::method<&vorda_with_auth>("with_auth", kWithAuthSig,
                                    "Install a VordaAuthPlugin (JWT, RBAC, API key, rate limit) on every route; "
                                    "call before start()."),
    frame::method<&vorda_set_state>("set_state", kSetStateSig,
                                    "Set the application state that handlers registered afterwards receive."),
    frame::method<&vorda_set_dependency_override>("set_dependency_override", kSetDependencyOverrideSig,
                                                  "Resolve the dependable `real` to `fake` from now on."),
    frame::method<&vorda_clear_dependency_override>("clear_dependency_override", kClearDependencyOverrideSig,
                                                    "Remove the override of `real`; True when there was one."),
    frame::method<&vorda_override>("override", kOverrideSig,
                                   "A context manager that overrides `real` with `fake` for a with-block."),
    frame::method<&vorda_emit_event>("emit_event", kEmitEventSig,
                                     "Publish a custom event with an optional dict payload on the event bus."),
    frame::method<&vorda_subscribe>("subscribe", kSubscribeSig,
                                    "Call callback(event_dict) for every later event on the event bus."),
    frame::method<&vorda_on>("on", kOnSig, "Call callback(event_dict) for every later event of type event_type."),
    frame::method<&vorda_event_bus>(
        "event_bus", kEventBusSig,
        "Returns a handle on the platform's EventBus.\n\n"
        "The handle publishes on and subscribes to this platform's event channel, on its runtime.\n\n"
        "Example:\n"
        "    v = Vorda()\n"
        "    v.event_bus().publish(\"my_event\", {\"key\": \"value\"})"),
    frame::method<&vorda_handler_count>("handler_count", kHandlerCountSig, "Returns the number of registered handlers."),
    frame::method<&vorda_extract_handler_count>(
        "extract_handler_count", kExtractHandlerCountSig,
        "Returns the number of handlers registered through handler_extract / endpoint_extract."),
    frame::method<&vorda_endpoint_count>("endpoint_count", kEndpointCountSig,
                                         "Returns the number of registered endpoints."),
    frame::method<&vorda_plugin_count>("plugin_count", kPluginCountSig, "Returns the number of registered plugins."),
    frame::method<&vorda_plugin_names>("plugin_names", kPluginNamesSig, "Returns the names of registered plugins."),
    frame::method<&vorda_custom_router_count>("custom_router_count", kCustomRouterCountSig,
                                              "Returns the number of mounted custom routers."),
    frame::method<&vorda_ws_route_count>("ws_route_count", kWsRouteCountSig,
                                         "Returns the number of registered WebSocket routes."),
    frame::method<&vorda_sse_route_count>("sse_route_count", kSseRouteCountSig,
                                          "Returns the number of registered user-facing SSE routes."),
    frame::method<&vorda_scheduled_task_count>("scheduled_task_count", kScheduledTaskCountSig,
                                               "Returns the number of scheduled tasks."),
    frame::method<&vorda_workflow_count>("workflow_count", kWorkflowCountSig,
                                         "Returns the number of registered workflows."),
    frame::method<&vorda_list_workflows>("list_workflows", kListWorkflowsSig, "List all registered workflow names."),
    frame::method<&vorda_get_registered_handlers>(
        "get_registered_handlers", kGetRegisteredHandlersSig,
        "Returns a list of registered handler metadata dicts.\n\n"
        "One dict per handler, in registration order, with the keys \"name\", \"description\" (None when "
        "absent) and \"param_count\"."),
    frame::method<&vorda_health_check>("health_check", kHealthCheckSig,
                                       "Returns a health check dict without starting the server.\n\n"
                                       "{\"status\": \"ok\", \"handlers\": <handler count>}."),
    frame::method<&vorda_monitoring_config>(
        "monitoring_config", kMonitoringConfigSig,
        "Returns a copy of the MonitoringConfig set by set_monitoring_config, or None when none was set.\n\n"
        "Changing the returned object does not change the stored one."),
    frame::method<&vorda_state>("state", kStateSig,
                                "Returns the bound application-state object, or None.\n\n"
                                "This is the object the next handler_extract call would capture, not the "
                                "snapshots that earlier registrations already captured. It answers after start()."),
    frame::method<&vorda_dependency_overrides>(
        "dependency_overrides", kDependencyOverridesSig,
        "Returns a new dict mapping id(dependable) to its replacement for every active override.\n\n"
        "The dict is a copy: changing it changes nothing. It answers after start()."),
    frame::method<&vorda_clear_dependency_overrides>("clear_dependency_overrides", kClearDependencyOverridesSig,
                                                     "Remove every active dependency override."),
    frame::method<&vorda_start>("start", kStartSig,
                                "Start the HTTP server (blocking).\n\n"
                                "Serves until shutdown() is called from another thread or, on the main thread, "
                                "Ctrl-C; then drains, runs the lifespan shutdown callback and returns None. A "
                                "Vorda starts once."),
    frame::method<&vorda_run>("run", kRunSig, "Alias of start()."),
    frame::method<&vorda_serve>("serve", kServeSig, "Alias of start()."),
    frame::method<&vorda_shutdown>("shutdown", kShutdownSig,
                                   "Signal a programmatic shutdown to a running start(); without one, nothing "
                                   "happens."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&vorda_config>("config", "Returns the server configuration."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&vorda_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&vorda_repr>)},
    {0, nullptr},
};

constexpr const char* kDoc =
    "Multi-channel deployment platform.\n\n"
    "Registers Python handlers and deploys them at once as HTTP API endpoints,\n"
    "CLI commands and MCP tools.";

}  // namespace

frame::ClassSpec VordaClass::spec() {
  return {"builtins.Vorda", frame::class_doc("Vorda", kNewSig, kDoc), kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python::platform
