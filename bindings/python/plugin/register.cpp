/*
 * Adds the four plug-in value classes to the module one after another, stopping at the first that
 * fails.
 */
#include "plugin/register.hpp"

#include "plugin/plugin_classes.hpp"

namespace quorvel::python {

bool register_plugin(PyObject* module) {
  using namespace plugin_area;
  return frame::add_class<PluginManifestClass>(module) && frame::add_class<PluginParamDefClass>(module) &&
         frame::add_class<PluginWasiCapabilitiesClass>(module) && frame::add_class<PluginErrorClass>(module);
}

}  // namespace quorvel::python
