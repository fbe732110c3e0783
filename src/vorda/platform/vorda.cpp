#include "vorda/platform/vorda.hpp"

#include <utility>

#include "common/log.hpp"

namespace quorvel::vorda {

Vorda vorda_default_state() {
  VordaConfig config;
  // The default capacity is positive, so the bus is always made.
  auto bus = EventBus::make(config.event_bus_capacity);
  return Vorda{std::move(config), std::move(bus).value(), {}, {}, MiddlewareConfig{}, {}, nullptr, false};
}

Result<void, VordaError> Vorda::add_plugin(std::shared_ptr<VordaPlugin> plugin) {
  std::string name = plugin->name();
  if (auto registered = plugin->on_register(); !registered) {
    return Err(VordaError::plugin("plugin \"" + name + "\" failed to register: " + registered.error().to_string()));
  }
  if (name == VordaAuthPlugin::kName) auth_plugin_registered = true;
  common::log::info("quorvel_vorda::vorda", "plugin registered", {{"plugin_name", name}});
  plugins.push_back(std::move(plugin));
  return {};
}

Result<void, VordaError> Vorda::add_auth(std::shared_ptr<VordaAuthPlugin> plugin) {
  QV_TRY(add_plugin(plugin));
  auth_plugin = std::move(plugin);
  return {};
}

Result<void, VordaError> Vorda::with_auth(VordaAuthPlugin plugin) {
  return add_auth(std::make_shared<VordaAuthPlugin>(std::move(plugin)));
}

}  // namespace quorvel::vorda
