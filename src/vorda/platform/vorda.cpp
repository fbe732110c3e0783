/*
 * Fills and changes the platform record that the router build later reads. Registrations that can
 * be refused do the fallible step first, building the sub-router or running the plugin's hook, and
 * touch the record only afterwards. The add_auth and with_auth calls go through add_plugin, so
 * each plugin passes the same hook and bookkeeping.
 */
#include "vorda/platform/vorda.hpp"

#include <utility>

#include "common/log.hpp"

namespace quorvel::vorda {

Vorda vorda_default_state() {
  VordaConfig config;
  // The default capacity is positive, so the bus is always made.
  auto bus = EventBus::make(config.event_bus_capacity);
  // The bus is made before this line because config is moved from here.
  Vorda vorda{.config = std::move(config), .event_bus = std::move(bus).value()};
  return vorda;
}

void Vorda::set_config(VordaConfig next) {
  // Compares with the bus's own capacity, not the stored configuration. A new capacity of 0 keeps
  // the present bus, although the stored configuration then holds the 0.
  if (next.event_bus_capacity != 0 && next.event_bus_capacity != event_bus.capacity()) {
    if (event_bus.receiver_count() > 0) {
      common::log::warn("quorvel_vorda::vorda",
                        "event_bus_capacity changed after subscribers attached \u2014 a broadcast channel cannot be "
                        "resized, so the bus is rebuilt and those subscribers stop receiving events; re-subscribe via "
                        "Vorda::event_bus()");
    }
    // A positive capacity always makes a bus.
    event_bus = EventBus::make(next.event_bus_capacity).value();
  }
  // Last, because the capacity is read from next above.
  config = std::move(next);
}

Result<void, VordaError> Vorda::register_websocket(std::string path, std::shared_ptr<const WsCallbacks> callbacks,
                                                  WsBroadcaster broadcaster) {
  // Building the router first means a refused path returns before either list changes. The
  // callbacks and broadcaster are passed without a move, as the WsRoute record below needs them
  // too.
  QV_TRY_ASSIGN(Router router, websocket_router(path, callbacks, broadcaster));
  websocket_routes.push_back(SubRouterRecord{path, std::make_shared<const Router>(std::move(router))});
  ws_routes.push_back(WsRoute{path, std::move(callbacks), std::move(broadcaster)});
  // The path is moved only here, at its last use; the records above took copies.
  common::log::info("quorvel_vorda::vorda", "WebSocket route registered", {{"path", std::move(path)}});
  return {};
}

Result<void, VordaError> Vorda::register_sse(std::string path, SseStreamFactory factory) {
  QV_TRY_ASSIGN(Router router, sse_route_router(path, std::move(factory)));
  sse_routes.push_back(SubRouterRecord{path, std::make_shared<const Router>(std::move(router))});
  common::log::info("quorvel_vorda::vorda", "SSE route registered", {{"path", std::move(path)}});
  return {};
}

// Takes a reference and stores nothing, so the caller keeps ownership and must pass the plugin to
// keep_registered_plugin after success.
Result<void, VordaError> register_plugin_hook(VordaPlugin& plugin) {
  if (auto registered = plugin.on_register(); !registered) {
    return Err(
        VordaError::plugin("plugin \"" + plugin.name() + "\" failed to register: " + registered.error().to_string()));
  }
  return {};
}

void Vorda::keep_registered_plugin(std::shared_ptr<VordaPlugin> plugin) {
  std::string name = plugin->name();
  // Goes by the name, not the type, so any plugin reporting this name sets the flag; the
  // auth_plugin slot is left alone.
  if (name == VordaAuthPlugin::kName) auth_plugin_registered = true;
  common::log::info("quorvel_vorda::vorda", "plugin registered", {{"plugin_name", name}});
  plugins.push_back(std::move(plugin));
}

Result<void, VordaError> Vorda::add_plugin(std::shared_ptr<VordaPlugin> plugin) {
  QV_TRY(register_plugin_hook(*plugin));
  keep_registered_plugin(std::move(plugin));
  return {};
}

Result<void, VordaError> Vorda::add_auth(std::shared_ptr<VordaAuthPlugin> plugin) {
  // Passes a copy of the pointer, so plugins and auth_plugin share one object. A refusal returns
  // here and leaves the previously installed plugin in place; a replaced one stays in plugins.
  QV_TRY(add_plugin(plugin));
  auth_plugin = std::move(plugin);
  return {};
}

Result<void, VordaError> Vorda::with_auth(VordaAuthPlugin plugin) {
  return add_auth(std::make_shared<VordaAuthPlugin>(std::move(plugin)));
}

void Vorda::add_custom_router(std::string prefix, std::shared_ptr<const Router> router,
                              std::vector<std::string> tags) {
  // Logged before the record is stored, since the prefix and tags are moved from below.
  common::log::info("quorvel_vorda::vorda", "custom router mounted",
                    {{"prefix", prefix}, {"tag_count", std::to_string(tags.size())}});
  custom_routers.push_back(CustomRouterRecord{std::move(prefix), std::move(router), std::move(tags)});
}

void Vorda::set_sessions(SessionConfig config, std::shared_ptr<SessionBackend> backend) {
  sessions = SessionSetting{std::move(config), std::move(backend)};
}

void Vorda::set_k8s_probes(K8sProbeConfig config, K8sProbeState state) {
  // Storing a configuration is what makes the probe routes exist at the next router build.
  k8s_probes = std::move(config);
  k8s_probe_state = std::move(state);
}

}  // namespace quorvel::vorda
