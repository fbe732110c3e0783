// Plugins of the platform and the manager that runs their lifecycle:
// loading with a dependency check, unloading with a check for dependents,
// reloading, listing and health summaries.
//
//   PluginManager plugins;
//   QV_TRY(plugins.load(std::make_shared<AuditPlugin>()));
//   QV_TRY(plugins.reload("audit"));   // on_reload, else on_unload + on_register
//   auto health = plugins.health_check_all();
//
// Every refusal is VordaError::Plugin ("plugin error: ..."):
//   load:   "plugin '<name>' is already loaded"; "Plugin '<name>' requires
//           plugin '<dep>' which is not loaded"; "plugin '<name>' failed to
//           register: <error text>". The map is unchanged.
//   unload: "plugin '<name>' is not loaded"; "Cannot unload '<name>': plugin
//           '<dependent>' depends on it"; "plugin '<name>' on_unload failed:
//           <error text>". The plugin stays loaded.
//   reload: "plugin '<name>' is not loaded"; after on_reload failed (its
//           text is dropped), "plugin '<name>' on_unload during reload
//           failed: ..." or "... on_register during reload failed: ...".
//           The plugin keeps its place whatever the outcome.
// INFO events (target quorvel_vorda::plugin::manager, field `plugin`):
// "plugin loaded", "plugin unloaded", "plugin reloaded via on_reload",
// "plugin reloaded via unload/register cycle".
//
// Thread safety: the manager has no lock; its owner serialises load,
// unload and reload against everything else. Hooks run on the caller's thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "vorda/error/vorda_error.hpp"
#include "vorda/health/health_monitor.hpp"

namespace quorvel::vorda {

// The plugin contract. name() and on_register() are every plugin's own;
// the others have the defaults below.
class VordaPlugin {
 public:
  virtual ~VordaPlugin() = default;
  // Unique among loaded plugins, compared byte for byte.
  virtual std::string name() const = 0;
  virtual Result<void, VordaError> on_register() = 0;
  // Plugins that must be loaded first; none by default.
  virtual std::vector<std::string> dependencies() const { return {}; }
  // Succeeds by default.
  virtual Result<void, VordaError> on_unload() { return {}; }
  // By default Internal "on_reload not implemented, falling back to
  // unload/register cycle", which makes the manager unload and register.
  virtual Result<void, VordaError> on_reload();
  // Healthy by default.
  virtual Result<HealthStatus, VordaError> health_check() const { return HealthStatus::healthy(); }
};

class PluginManager {
 public:
  Result<void, VordaError> load(std::shared_ptr<VordaPlugin> plugin);
  Result<void, VordaError> unload(std::string_view name);
  Result<void, VordaError> reload(std::string_view name);
  // Names in load order.
  std::vector<std::string> list() const;
  bool is_loaded(std::string_view name) const noexcept;
  std::size_t count() const noexcept { return plugins_.size(); }
  // Each loaded plugin's health; an error answer becomes Unhealthy
  // "health check failed: <error text>".
  std::map<std::string, HealthStatus> health_check_all() const;

 private:
  struct Loaded {
    std::string name;
    std::shared_ptr<VordaPlugin> plugin;
  };
  const Loaded* find(std::string_view name) const noexcept;
  // Load order; removal keeps the order of the rest.
  std::vector<Loaded> plugins_;
};

}  // namespace quorvel::vorda
