// The plug-in manifest's value classes: PluginManifest, PluginParamDef,
// PluginWasiCapabilities and PluginError. Each object owns one record and
// never changes; getters hand out copies (a new list or object per read).
// Needs the interpreter lock; nullptr/false means a Python exception is set.
#pragma once

#include <Python.h>

#include <string>

#include "frame/frame.hpp"
#include "plugin/plugin_manifest.hpp"

namespace quorvel::python::plugin_area {

struct PluginManifestClass {
  using Value = quorvel::plugin::PluginManifest;
  static constexpr const char* kName = "PluginManifest";
  static frame::ClassSpec spec();
};
using PyPluginManifest = frame::Class<PluginManifestClass>;

struct PluginParamDefClass {
  using Value = quorvel::plugin::PluginParamDef;
  static constexpr const char* kName = "PluginParamDef";
  static frame::ClassSpec spec();
};
using PyPluginParamDef = frame::Class<PluginParamDefClass>;

struct PluginWasiCapabilitiesClass {
  using Value = quorvel::plugin::WasiCapabilities;
  static constexpr const char* kName = "PluginWasiCapabilities";
  static frame::ClassSpec spec();
};
using PyPluginWasiCapabilities = frame::Class<PluginWasiCapabilitiesClass>;

// A variant name and its message, as Python code builds and shows them; it
// is not checked against the host's error kinds.
struct PluginErrorValue {
  std::string variant;
  std::string message;
};

struct PluginErrorClass {
  using Value = PluginErrorValue;
  static constexpr const char* kName = "PluginError";
  static frame::ClassSpec spec();
};
using PyPluginError = frame::Class<PluginErrorClass>;

}  // namespace quorvel::python::plugin_area
