// The platform's value classes VordaConfig, Preset and HttpMethod: each a
// record copied in at construction and never changed, read through
// getters; no setters, no equality of their own (two objects compare by
// identity), so nothing ever borrows them exclusively.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <vector>

#include "frame/frame.hpp"
#include "vorda/config/vorda_config.hpp"
#include "vorda/middleware/config/middleware_config.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::python::platform {

struct VordaConfigClass {
  using Value = vorda::VordaConfig;
  static constexpr const char* kName = "VordaConfig";
  static frame::ClassSpec spec();
};
using PyVordaConfig = frame::Class<VordaConfigClass>;

struct PresetClass {
  using Value = vorda::Preset;
  static constexpr const char* kName = "Preset";
  static frame::ClassSpec spec();
};
using PyPreset = frame::Class<PresetClass>;

struct HttpMethodClass {
  using Value = vorda::HttpMethod;
  static constexpr const char* kName = "HttpMethod";
  static frame::ClassSpec spec();
};
using PyHttpMethod = frame::Class<HttpMethodClass>;

// The `methods` argument: a sequence other than str of HttpMethod objects,
// each contributing its method, in order; refusals as the sequence
// converters give them, noted for 'methods'.
bool extract_http_methods(PyObject* o, std::vector<vorda::HttpMethod>& out);

}  // namespace quorvel::python::platform
