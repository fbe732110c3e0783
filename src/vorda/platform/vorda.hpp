// Vorda: the platform object's core record, the state every channel, the
// router assembly and the server lifecycle read. A new platform starts from
// vorda_default_state(): the default configuration, a bus of 256 events,
// the default middleware configuration and every registry empty; the later
// channels add their own members here.
//
//   Vorda vorda = vorda_default_state();
//   QV_TRY(vorda.with_auth(std::move(auth)));   // registered and installed
//   QV_TRY(vorda.add_plugin(audit));            // registered only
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

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "vorda/auth/auth_guard.hpp"
#include "vorda/auth/auth_plugin.hpp"
#include "vorda/config/vorda_config.hpp"
#include "vorda/events/event_bus.hpp"
#include "vorda/handler/handler.hpp"
#include "vorda/middleware/config/middleware_config.hpp"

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

struct Vorda {
  VordaConfig config;
  EventBus event_bus;
  std::vector<HandlerRecord> handlers;
  std::vector<EndpointRegistration> endpoints;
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

  // Replaces the whole middleware configuration by the preset's: whatever
  // was configured before (CORS origins, limits, the enterprise section) is
  // gone.
  void preset(Preset preset) { middleware = MiddlewareConfig::from_preset(preset); }

  // Runs the plugin's on_register and appends it to `plugins`. Registering
  // is not installing: an authentication plugin added here fills no slot.
  Result<void, VordaError> add_plugin(std::shared_ptr<VordaPlugin> plugin);
  // Registers the plugin as add_plugin does and keeps it as the one the
  // router build installs (a later one replaces it). add_plugin's refusals.
  Result<void, VordaError> add_auth(std::shared_ptr<VordaAuthPlugin> plugin);
  // add_auth of the plugin's own copy.
  Result<void, VordaError> with_auth(VordaAuthPlugin plugin);
};

// The default configuration, a bus of the configured capacity (256), the
// default middleware configuration and empty registries.
Vorda vorda_default_state();

}  // namespace quorvel::vorda
