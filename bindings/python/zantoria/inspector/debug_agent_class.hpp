// The Python class DebugAgent(zantoria): the developer's debugging aid bound
// to one Zantoria. explain_query, dry_run and diagnose build statements and
// texts in memory with the interpreter lock held; health_check reads the
// live catalogue on the runtime handle taken at construction, with the lock
// released.
#pragma once

#include <Python.h>

#include "bridge/async_runtime.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

// What a DebugAgent holds, set at construction and never changed: the
// Zantoria it was made with (kept alive by it) and a handle of its own on
// that object's runtime.
struct DebugAgentState {
  GuardedRuntime runtime;
  frame::SharedRef zantoria;
};

struct DebugAgentClass {
  using Value = DebugAgentState;
  static constexpr const char* kName = "DebugAgent";
  static frame::ClassSpec spec();
};
using PyDebugAgent = frame::Class<DebugAgentClass>;

}  // namespace quorvel::python
