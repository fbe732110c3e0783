// Vorda: the platform object's core record, the state every channel, the
// router assembly and the server lifecycle read. A new platform starts from
// vorda_default_state(): the default configuration, a bus of 256 events,
// the default middleware configuration and every registry empty; the later
// channels add their own members here.
//
//   Vorda vorda = vorda_default_state();
//   QV_TRY(vorda.with_auth(std::move(auth)));   // registered and installed
//   QV_TRY(vorda.add_plugin(audit));            // registered only
//   QV_TRY_ASSIGN(Router router, vorda.router());
//
// router() (router_build/vorda_router.hpp) reads the record and builds a
// fresh router on every call; the registrations are shared with it, so a
// router built earlier sees the same handlers and probe flags.
//
// Plugin registration refusals are VordaError::Plugin "plugin \"<name>\"
// failed to register: <hook error text>"; a refused plugin leaves the
// record unchanged. A registration logs INFO "plugin registered" (target
// quorvel_vorda::vorda, field plugin_name).
//
// Thread safety: none of its own. The platform fills the record before it
// serves; the router built from it shares the handlers, endpoints and bus
// handle read-only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "vorda/auth/auth_guard.hpp"
#include "vorda/auth/auth_plugin.hpp"
#include "vorda/channels/sse_routes.hpp"
#include "vorda/channels/ws_channel.hpp"
#include "vorda/config/vorda_config.hpp"
#include "vorda/events/event_bus.hpp"
#include "vorda/handler/handler.hpp"
#include "vorda/health/k8s_probes.hpp"
#include "vorda/mcp/mcp_governance_gate.hpp"
#include "vorda/middleware/config/middleware_config.hpp"
#include "vorda/middleware/governance/governance_middleware.hpp"
#include "vorda/registry/workflow_registry.hpp"
#include "vorda/router/router.hpp"
#include "vorda/router_build/monitoring.hpp"
#include "vorda/scheduler/scheduler.hpp"
#include "vorda/server/background_service.hpp"
#include "vorda/session/session.hpp"

namespace quorvel::vorda {

// A handler of the API channel as the platform records it: the name it is
// served under (POST /api/<name>, and as an MCP tool), its documentation,
// the handler and the guard its callers' claims must meet, if any.
struct HandlerRecord {
  std::string name;
  std::optional<std::string> description;
  SharedHandler handler;
  std::optional<AuthGuard> guard;
};

// A handler that reads the request itself: served at POST /api/<name>
// without an own path, else at the path for each method (POST when none).
struct ExtractorHandlerRecord {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> path;
  std::vector<HttpMethod> methods;
  std::shared_ptr<const ExtractorHandler> handler;
};

// A WebSocket or Server-Sent Events route: its path and the ready-made
// router that serves it, merged as it is.
struct SubRouterRecord {
  std::string path;
  std::shared_ptr<const Router> router;
};

// A complete router served under a prefix of its own, kept as received;
// the prefix is checked when the platform router is built.
struct CustomRouterRecord {
  std::string prefix;
  std::shared_ptr<const Router> router;
  std::vector<std::string> tags;
};

// A platform subscription to the event bus: every event, or only those
// whose type name is `event_type`; started when the platform serves.
struct EventSubscriptionRecord {
  std::optional<std::string> event_type;
  EventHandler handler;
};

// Sessions come with their backend or not at all.
struct SessionSetting {
  SessionConfig config;
  std::shared_ptr<SessionBackend> backend;
};

struct Vorda {
  VordaConfig config;
  EventBus event_bus;
  std::vector<HandlerRecord> handlers;
  std::vector<EndpointRegistration> endpoints;
  std::vector<ExtractorHandlerRecord> extractor_handlers;
  std::vector<SubRouterRecord> websocket_routes;
  std::vector<SubRouterRecord> sse_routes;
  // Each WebSocket route's callbacks and broadcaster, by path, in
  // registration order (beside its router in websocket_routes).
  std::vector<WsRoute> ws_routes;
  std::vector<CustomRouterRecord> custom_routers;
  // The probe routes exist only with a configuration; the state's flags are
  // shared with every router built.
  std::optional<K8sProbeConfig> k8s_probes;
  K8sProbeState k8s_probe_state;
  std::optional<MonitoringConfig> monitoring;
  std::shared_ptr<const GovernanceVerifier> governance_engine;
  std::optional<std::string> governance_trusted_tenant_header;
  std::optional<McpGovernanceGate> mcp_governance;
  std::optional<SessionSetting> sessions;
  // Replaced whole, never merged; read at the next router build.
  MiddlewareConfig middleware;
  // Registration order; each plugin's on_register has succeeded.
  std::vector<std::shared_ptr<VordaPlugin>> plugins;
  // The authentication plugin the router build installs its layers from.
  std::shared_ptr<const VordaAuthPlugin> auth_plugin;
  // A plugin named "vorda-auth" was registered by any route, add_plugin
  // included: a guard without an installed plugin then says it was only
  // registered.
  bool auth_plugin_registered = false;
  // The platform's named workflows (register_workflow, list_workflows).
  WorkflowRegistry workflows;
  // Moved into the "vorda-scheduler" service when the platform serves.
  std::vector<ScheduledTask> scheduled_tasks;
  std::vector<EventSubscriptionRecord> event_subscriptions;
  BackgroundServiceRegistry background_services;
  // Each runs once, in order, on the serving task: at start, and at stop.
  std::vector<std::function<void()>> startup_hooks;
  std::vector<std::function<void()>> shutdown_hooks;

  // Replaces the whole middleware configuration by the preset's: whatever
  // was configured before (CORS origins, limits, the enterprise section) is
  // gone.
  void preset(Preset preset) { middleware = MiddlewareConfig::from_preset(preset); }

  // Replaces the whole configuration. A new non-zero event_bus_capacity
  // that differs from the bus's first replaces the bus by one of that
  // capacity; receivers attached to the old one stop receiving, which is
  // logged WARN (target quorvel_vorda::vorda) when there were any.
  void set_config(VordaConfig config);

  // Runs the plugin's on_register and appends it to `plugins`. Registering
  // is not installing: an authentication plugin added here fills no slot.
  Result<void, VordaError> add_plugin(std::shared_ptr<VordaPlugin> plugin);
  // The second half of add_plugin, for a plugin whose hook already
  // succeeded (register_plugin_hook) away from whatever guards the record.
  void keep_registered_plugin(std::shared_ptr<VordaPlugin> plugin);
  // Registers the plugin as add_plugin does and keeps it as the one the
  // router build installs (a later one replaces it). add_plugin's refusals.
  Result<void, VordaError> add_auth(std::shared_ptr<VordaAuthPlugin> plugin);
  // add_auth of the plugin's own copy.
  Result<void, VordaError> with_auth(VordaAuthPlugin plugin);

  // Appends a custom router; logs INFO "custom router mounted" (target
  // quorvel_vorda::vorda, fields prefix and tag_count). Checks nothing.
  void add_custom_router(std::string prefix, std::shared_ptr<const Router> router, std::vector<std::string> tags);
  // Adds a WebSocket route on GET `path` with its callbacks and
  // broadcaster; logs INFO "WebSocket route registered" (field path).
  // RouteConflict for a path the router refuses, with nothing stored; a
  // path registered twice is refused when the platform router is built.
  Result<void, VordaError> register_websocket(std::string path, std::shared_ptr<const WsCallbacks> callbacks,
                                              WsBroadcaster broadcaster);
  // Adds a Server-Sent Events route on GET `path` served from `factory`;
  // logs INFO "SSE route registered" (field path). RouteConflict for a
  // path the router refuses, with nothing stored; a clash with another
  // route (/events/stream included) fails the platform router's build.
  Result<void, VordaError> register_sse(std::string path, SseStreamFactory factory);
  // Installs sessions through `backend` (replacing an earlier setting).
  void set_sessions(SessionConfig config, std::shared_ptr<SessionBackend> backend);
  // Serves the probe routes of `config` from `state`'s flags.
  void set_k8s_probes(K8sProbeConfig config, K8sProbeState state);

  // The platform router, or the first VordaError of its build.
  Result<Router, VordaError> router() const;
};

// The first half of Vorda::add_plugin: runs the plugin's on_register and
// gives add_plugin's refusal when it fails.
Result<void, VordaError> register_plugin_hook(VordaPlugin& plugin);

// The default configuration, a bus of the configured capacity (256), the
// default middleware configuration and empty registries.
Vorda vorda_default_state();

}  // namespace quorvel::vorda
