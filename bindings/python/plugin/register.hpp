// The plug-in area's registration.
// module.cpp calls it at its fixed place in the module's order; it returns
// false with the Python error set at the first failure, adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds PluginManifest, PluginParamDef, PluginWasiCapabilities, PluginError.
bool register_plugin(PyObject* module);

}  // namespace quorvel::python
