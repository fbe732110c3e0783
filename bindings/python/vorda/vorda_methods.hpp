// The Vorda methods beside the class's own file: serving (start, run,
// serve, shutdown) and the registrations of routes, endpoints, extractor
// handlers, workflows, routers, sub-applications, WebSocket and SSE
// routes. Each is a FASTCALL method of PyVorda.
//
// Shared rules: arguments are read first (the binding layer's TypeError,
// OverflowError or borrow errors); endpoint, register_websocket and
// register_sse borrow the object exclusively ("Already borrowed"), the
// rest shared ("Already mutably borrowed"); a method that changes the core
// raises the guard error (kGuardMessage) once start() took it, with
// nothing changed.
//
// start() blocks the calling thread with the interpreter lock released
// until shutdown() (from any thread) or, on the main thread, Ctrl-C
// ("vorda.shutdown.sigint"; the interrupt is consumed and start() returns
// as after shutdown()) stops the server and it has drained; then the
// lifespan shutdown callback runs on the thread "quorvel-vorda-shutdown-cb"
// within shutdown_timeout_secs. Raises: the guard error (a stored
// middleware configuration and no core), RuntimeError "Vorda.start() has
// already been called; this Vorda instance is consumed." (no core: a
// start that runs or ran; the running one is not disturbed), RuntimeError
// "server start failed: <error>" (its __cause__ the callback's raise or
// timeout), TimeoutError "lifespan shutdown callback exceeded ...".
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <optional>

#include "frame/frame.hpp"
#include "vorda/platform/vorda.hpp"

namespace quorvel::python::platform {

inline constexpr frame::Signature kStartSig{"Vorda.start()", {}, 0};
inline constexpr frame::Signature kRunSig{"Vorda.run()", {}, 0};
inline constexpr frame::Signature kServeSig{"Vorda.serve()", {}, 0};
inline constexpr frame::Signature kShutdownSig{"Vorda.shutdown()", {}, 0};
inline constexpr frame::Param kEndpointParams[] = {{"path"},          {"methods"},       {"func"},
                                             {"params", false}, {"guard", false}, {"json_response", false, "False"}};
inline constexpr frame::Signature kEndpointSig{"Vorda.endpoint()", kEndpointParams, 6};
inline constexpr frame::Param kHandlerExtractParams[] = {{"name"}, {"func"}};
inline constexpr frame::Signature kHandlerExtractSig{"Vorda.handler_extract()", kHandlerExtractParams, 2};
inline constexpr frame::Param kEndpointExtractParams[] = {{"name"}, {"path"}, {"methods"}, {"func"}};
inline constexpr frame::Signature kEndpointExtractSig{"Vorda.endpoint_extract()", kEndpointExtractParams, 4};
inline constexpr frame::Param kRegisterWorkflowParams[] = {{"name"}, {"workflow"}, {"description", false}};
inline constexpr frame::Signature kRegisterWorkflowSig{"Vorda.register_workflow()", kRegisterWorkflowParams, 3};
inline constexpr frame::Param kIncludeRouterParams[] = {{"router"}};
inline constexpr frame::Signature kIncludeRouterSig{"Vorda.include_router()", kIncludeRouterParams, 1};
inline constexpr frame::Param kMountParams[] = {{"path"}, {"subapp"}};
inline constexpr frame::Signature kMountSig{"Vorda.mount()", kMountParams, 2};
inline constexpr frame::Param kRegisterWebsocketParams[] = {{"path"},
                                             {"on_message"},
                                             {"on_connect", false, "None"},
                                             {"on_disconnect", false, "None"},
                                             {"capacity", false, "256"}};
inline constexpr frame::Signature kRegisterWebsocketSig{"Vorda.register_websocket()", kRegisterWebsocketParams, 5};
inline constexpr frame::Param kRegisterSseParams[] = {{"path"}, {"stream_factory"}, {"capacity", false, "16"}};
inline constexpr frame::Signature kRegisterSseSig{"Vorda.register_sse()", kRegisterSseParams, 3};

inline constexpr frame::Param kVordaPresetParams[] = {{"preset"}};
inline constexpr frame::Signature kVordaPresetSig{"Vorda.preset()", kVordaPresetParams, 1};
inline constexpr frame::Param kEnabledParams[] = {{"enabled"}};
inline constexpr frame::Signature kSetBuiltinRootRouteSig{"Vorda.set_builtin_root_route()", kEnabledParams, 1};
inline constexpr frame::Param kMiddlewareParams[] = {{"config"}};
inline constexpr frame::Signature kSetMiddlewareSig{"Vorda.set_middleware()", kMiddlewareParams, 1};
inline constexpr frame::Signature kAddMiddlewareSig{"Vorda.add_middleware()", kMiddlewareParams, 1};
inline constexpr frame::Signature kSetMonitoringConfigSig{"Vorda.set_monitoring_config()", kMiddlewareParams, 1};
inline constexpr frame::Param kPluginParams[] = {{"plugin"}};
inline constexpr frame::Signature kAddPluginSig{"Vorda.add_plugin()", kPluginParams, 1};
inline constexpr frame::Signature kWithAuthSig{"Vorda.with_auth()", kPluginParams, 1};
inline constexpr frame::Param kValueParams[] = {{"value"}};
inline constexpr frame::Signature kSetStateSig{"Vorda.set_state()", kValueParams, 1};
inline constexpr frame::Param kOverrideParams[] = {{"real"}, {"fake"}};
inline constexpr frame::Signature kSetDependencyOverrideSig{"Vorda.set_dependency_override()", kOverrideParams, 2};
inline constexpr frame::Param kRealParams[] = {{"real"}};
inline constexpr frame::Signature kClearDependencyOverrideSig{"Vorda.clear_dependency_override()", kRealParams, 1};
inline constexpr frame::Signature kOverrideSig{"Vorda.override()", kOverrideParams, 2};
inline constexpr frame::Param kEmitEventParams[] = {{"event_type"}, {"payload", false, "None"}};
inline constexpr frame::Signature kEmitEventSig{"Vorda.emit_event()", kEmitEventParams, 2};
inline constexpr frame::Param kSubscribeParams[] = {{"callback"}};
inline constexpr frame::Signature kSubscribeSig{"Vorda.subscribe()", kSubscribeParams, 1};
inline constexpr frame::Param kOnParams[] = {{"event_type"}, {"callback"}};
inline constexpr frame::Signature kOnSig{"Vorda.on()", kOnParams, 2};
inline constexpr frame::Signature kEventBusSig{"Vorda.event_bus()", {}, 0};
inline constexpr frame::Signature kHandlerCountSig{"Vorda.handler_count()", {}, 0};
inline constexpr frame::Signature kExtractHandlerCountSig{"Vorda.extract_handler_count()", {}, 0};
inline constexpr frame::Signature kEndpointCountSig{"Vorda.endpoint_count()", {}, 0};
inline constexpr frame::Signature kPluginCountSig{"Vorda.plugin_count()", {}, 0};
inline constexpr frame::Signature kPluginNamesSig{"Vorda.plugin_names()", {}, 0};
inline constexpr frame::Signature kCustomRouterCountSig{"Vorda.custom_router_count()", {}, 0};
inline constexpr frame::Signature kWsRouteCountSig{"Vorda.ws_route_count()", {}, 0};
inline constexpr frame::Signature kSseRouteCountSig{"Vorda.sse_route_count()", {}, 0};
inline constexpr frame::Signature kScheduledTaskCountSig{"Vorda.scheduled_task_count()", {}, 0};
inline constexpr frame::Signature kWorkflowCountSig{"Vorda.workflow_count()", {}, 0};
inline constexpr frame::Signature kListWorkflowsSig{"Vorda.list_workflows()", {}, 0};
inline constexpr frame::Signature kGetRegisteredHandlersSig{"Vorda.get_registered_handlers()", {}, 0};
inline constexpr frame::Signature kHealthCheckSig{"Vorda.health_check()", {}, 0};
inline constexpr frame::Signature kMonitoringConfigSig{"Vorda.monitoring_config()", {}, 0};
inline constexpr frame::Signature kStateSig{"Vorda.state()", {}, 0};
inline constexpr frame::Signature kDependencyOverridesSig{"Vorda.dependency_overrides()", {}, 0};
inline constexpr frame::Signature kClearDependencyOverridesSig{"Vorda.clear_dependency_overrides()", {}, 0};

struct VordaObject;
// The step start() takes before the core: a middleware configuration stored
// with set_middleware or add_middleware goes into the core (it stays
// stored), its error handler's status overrides into exception_overrides.
// False with the guard error when the core is gone and one is stored.
bool apply_stored_middleware(VordaObject& object);
// What start() and an ASGI engine do to begin: apply_stored_middleware, then
// the core taken out, leaving the object consumed; nullopt with
// RuntimeError `consumed` when it was taken already (or the guard error).
std::optional<vorda::Vorda> take_core(VordaObject& object, const char* consumed);

PyObject* vorda_start(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_serve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_shutdown(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

PyObject* vorda_endpoint(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_handler_extract(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_endpoint_extract(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_register_workflow(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_include_router(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_mount(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_register_websocket(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_register_sse(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Configuration, plugins, state, dependency overrides and events
// (vorda_config_methods.cpp). preset, set_builtin_root_route, add_plugin,
// emit_event, subscribe, on and event_bus raise the guard error once
// start() took the core; set_state and the override methods keep working.
// add_plugin: validate_plugin's TypeError/ValueError, then the plugin's
// on_register() runs (with the core's lock free); a raise is RuntimeError
// "plugin registration failed: plugin error: plugin \"<name>\" failed to
// register: plugin error: on_register failed: <text>" with nothing kept.
// emit_event(event_type, payload=None): payload None or a dict (else
// TypeError), written by json.dumps (its exceptions propagate) and read
// back (null when it does not parse, as for NaN), published as a custom
// event; emit_event borrows the object exclusively.
PyObject* vorda_preset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_set_builtin_root_route(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// set_middleware(config): a MiddlewareConfig (else TypeError); its copy is
// recorded first (start() applies it again) and stays recorded when the
// guard then refuses; the core's configuration is replaced by another copy.
// add_middleware(config) replaces only the core's configuration.
// set_monitoring_config(config): a MonitoringConfig; switches monitoring
// and request logging on, stores the copy and overlays it on the core's
// middleware configuration.
PyObject* vorda_set_middleware(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_add_middleware(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_set_monitoring_config(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_add_plugin(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// with_auth(plugin): a VordaAuthPlugin (else TypeError); registers a copy
// (the platform's check: RuntimeError "plugin error: plugin \"vorda-auth\"
// failed to register: plugin error: VordaAuthPlugin JWT validation failed:
// <text>", or its API-key refusal) and keeps it as the one the router
// build installs; the guard error once start() took the core.
PyObject* vorda_with_auth(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_set_state(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_set_dependency_override(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_clear_dependency_override(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_override(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_emit_event(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_subscribe(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_on(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_event_bus(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Inspection (vorda_inspection.cpp). The counts, plugin_names,
// list_workflows (the registry's own order), get_registered_handlers (a
// dict per handler: "name", "description" or None, "param_count"),
// health_check ({"status": "ok", "handlers": n}) and monitoring_config (a
// copy, or None) raise the guard error once start() took the core; state(),
// dependency_overrides() (a new dict: id(dependable) -> replacement) and
// clear_dependency_overrides() (logs DEBUG "vorda.dependency_overrides.clear"
// with `cleared`) keep working. Results are built after every lock is let go.
PyObject* vorda_handler_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_extract_handler_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_endpoint_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_plugin_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_plugin_names(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_custom_router_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_ws_route_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_sse_route_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_scheduled_task_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_workflow_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_list_workflows(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_get_registered_handlers(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_health_check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_monitoring_config(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_state(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_dependency_overrides(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* vorda_clear_dependency_overrides(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                           PyObject* kwnames);

}  // namespace quorvel::python::platform
