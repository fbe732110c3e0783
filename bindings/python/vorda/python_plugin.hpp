// PythonPlugin: a Python object acting as a platform plugin, and the check
// a Python object passes to become one (validate_plugin).
//
// The plugin protocol: `name()` and `on_register()` are required;
// `dependencies()`, `on_unload()`, `on_reload()` and `health_check()` are
// optional. Hooks are called with no arguments and their return values are
// dropped, except health_check's:
//   "healthy" / "degraded:<reason>" / "unhealthy:<reason>"   that status
//   another str     InvalidInput "invalid plugin health string: ..."
//   not a str       Plugin "health_check must return a string: <T>: <text>"
// A hook that raises gives Plugin "<hook> failed: <str(exception)>"; no
// Python exception ever leaves the adapter. A missing on_unload succeeds, a
// missing health_check is healthy, a missing on_reload answers Internal
// "on_reload not implemented, falling back to unload/register cycle" (the
// manager then unloads and registers). An attribute test that raises counts
// as a missing hook, its exception dropped.
//
// Thread safety: any thread may call it; every step that touches the
// object takes the interpreter lock for its length. The object is released
// with the lock (through the pending-release pool without it).
#pragma once

#include <Python.h>

#include <memory>
#include <string>
#include <vector>

#include "frame/frame.hpp"
#include "vorda/plugin/plugin_manager.hpp"

namespace quorvel::python::platform {

class PythonPlugin final : public vorda::VordaPlugin {
 public:
  // Name and dependencies are the ones validate_plugin read, kept as read.
  PythonPlugin(std::string name, std::vector<std::string> dependencies, frame::SharedRef object)
      : name_(std::move(name)), dependencies_(std::move(dependencies)), object_(std::move(object)) {}

  std::string name() const override { return name_; }
  Result<void, vorda::VordaError> on_register() override;
  std::vector<std::string> dependencies() const override { return dependencies_; }
  Result<void, vorda::VordaError> on_unload() override;
  Result<void, vorda::VordaError> on_reload() override;
  Result<vorda::HealthStatus, vorda::VordaError> health_check() const override;

 private:
  std::string name_;
  std::vector<std::string> dependencies_;
  frame::SharedRef object_;
};

// Checks `object` as a plugin and wraps it, or nullptr with the Python
// error set, in this order: no attribute `name` TypeError "plugin object
// must implement name() method"; no `on_register` TypeError "plugin object
// must implement on_register() method"; name() not a str TypeError, "" a
// ValueError "plugin name() must return a non-empty string"; with an
// attribute `dependencies`, its result must be a sequence of str (not a
// str). Exceptions of name(), dependencies() and of an attribute test that
// raises something other than AttributeError propagate unchanged. Needs
// the interpreter lock.
std::shared_ptr<PythonPlugin> validate_plugin(PyObject* object);

}  // namespace quorvel::python::platform
