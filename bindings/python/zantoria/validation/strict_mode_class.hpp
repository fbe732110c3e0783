// The Python class StrictMode: a namespace of static functions, with no
// instances. validate_insert and validate_update check a record against a
// ModelDefinition before a write and raise RuntimeError listing every
// problem; enable/disable/is_enabled keep a process-wide flag that nothing
// else reads, so setting it changes no behaviour.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"

namespace quorvel::python {

struct StrictModeClass {
  struct Value {};
  static constexpr const char* kName = "StrictMode";
  static frame::ClassSpec spec();
};

}  // namespace quorvel::python
