/*
 * Keeps the loaded plugins in one vector, in load order, and drives their hooks. The vector
 * changes only after a hook has succeeded: load() appends once on_register is done, and unload()
 * erases once on_unload is. Dependencies are checked by name on both paths, so a plugin needs them
 * present before it loads and blocks their removal afterwards. Hook errors become text inside a
 * plugin error, except that of on_reload, which only selects the longer path.
 */
#include "vorda/plugin/plugin_manager.hpp"

#include <algorithm>

#include "common/log.hpp"

namespace quorvel::vorda {
namespace {

constexpr std::string_view kTarget = "quorvel_vorda::plugin::manager";

VordaError refusal(std::string text) { return VordaError::plugin(std::move(text)); }

std::string named(std::string_view name) { return "plugin '" + std::string(name) + "'"; }

void logged(std::string_view message, std::string_view name) {
  // Tested first so that the field's string is not built when Info is off.
  if (!common::log::enabled(common::log::Level::Info)) return;
  common::log::info(kTarget, message, {{"plugin", std::string(name)}});
}

}  // namespace

Result<void, VordaError> VordaPlugin::on_reload() {
  // reload() looks only at whether this succeeds, so the error serves as a request for the full
  // cycle.
  return Err(VordaError::internal("on_reload not implemented, falling back to unload/register cycle"));
}

const PluginManager::Loaded* PluginManager::find(std::string_view name) const noexcept {
  for (const auto& loaded : plugins_) {
    if (loaded.name == name) return &loaded;
  }
  return nullptr;
}

bool PluginManager::is_loaded(std::string_view name) const noexcept { return find(name) != nullptr; }

Result<void, VordaError> PluginManager::load(std::shared_ptr<VordaPlugin> plugin) {
  if (!plugin) return Err(refusal("no plugin given"));
  std::string name = plugin->name();
  if (is_loaded(name)) return Err(refusal(named(name) + " is already loaded"));
  // Checked before on_register, so a plugin refused here has run no registration. Of two plugins
  // that name each other, neither can be loaded first.
  for (const auto& dependency : plugin->dependencies()) {
    if (!is_loaded(dependency)) {
      return Err(refusal("Plugin '" + name + "' requires plugin '" + dependency + "' which is not loaded"));
    }
  }
  if (auto registered = plugin->on_register(); !registered) {
    return Err(refusal(named(name) + " failed to register: " + registered.error().to_string()));
  }
  logged("plugin loaded", name);
  plugins_.push_back({std::move(name), std::move(plugin)});
  return {};
}

Result<void, VordaError> PluginManager::unload(std::string_view name) {
  const auto at = std::find_if(plugins_.begin(), plugins_.end(), [&](const Loaded& l) { return l.name == name; });
  if (at == plugins_.end()) return Err(refusal(named(name) + " is not loaded"));
  // No reverse index is kept: each other plugin is asked again for what it needs, and the first
  // dependent found ends the search.
  for (const auto& other : plugins_) {
    if (other.name == name) continue;
    const auto needs = other.plugin->dependencies();
    if (std::find(needs.begin(), needs.end(), name) != needs.end()) {
      return Err(refusal("Cannot unload '" + std::string(name) + "': plugin '" + other.name + "' depends on it"));
    }
  }
  if (auto unloaded = at->plugin->on_unload(); !unloaded) {
    return Err(refusal(named(name) + " on_unload failed: " + unloaded.error().to_string()));
  }
  // Copied because erase destroys the entry and the log call comes after it.
  const std::string gone = at->name;
  plugins_.erase(at);
  logged("plugin unloaded", gone);
  return {};
}

Result<void, VordaError> PluginManager::reload(std::string_view name) {
  const Loaded* loaded = find(name);
  if (loaded == nullptr) return Err(refusal(named(name) + " is not loaded"));
  VordaPlugin& plugin = *loaded->plugin;
  if (plugin.on_reload()) {
    logged("plugin reloaded via on_reload", name);
    return {};
  }
  // Dependents are not consulted: the entry stays in plugins_ during the cycle, so name checks
  // against it still hold.
  if (auto unloaded = plugin.on_unload(); !unloaded) {
    return Err(refusal(named(name) + " on_unload during reload failed: " + unloaded.error().to_string()));
  }
  if (auto registered = plugin.on_register(); !registered) {
    return Err(refusal(named(name) + " on_register during reload failed: " + registered.error().to_string()));
  }
  logged("plugin reloaded via unload/register cycle", name);
  return {};
}

std::vector<std::string> PluginManager::list() const {
  std::vector<std::string> names;
  names.reserve(plugins_.size());
  for (const auto& loaded : plugins_) names.push_back(loaded.name);
  return names;
}

std::map<std::string, HealthStatus> PluginManager::health_check_all() const {
  // Keyed by name, so the answers come out sorted by name and not in load order.
  std::map<std::string, HealthStatus> out;
  for (const auto& loaded : plugins_) {
    auto health = loaded.plugin->health_check();
    out.insert_or_assign(loaded.name,
                         health ? std::move(health).value()
                                : HealthStatus::unhealthy("health check failed: " + health.error().to_string()));
  }
  return out;
}

}  // namespace quorvel::vorda
