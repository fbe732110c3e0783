// The Python classes ZantoriaEngine and ZantoriaEngineBuilder: one
// connected database bundled with an optional validation layer, an optional
// classification policy and the slow-query tracker.
//
// An engine owns a runtime of its own, made for it alone, on which it
// connected and on which its pools and background tasks run; the builder
// holds no runtime and does no I/O until build(), which reads it under a
// shared borrow (a toggle meanwhile fails with "Already borrowed") and
// never consumes it.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "bridge/async_runtime.hpp"
#include "frame/frame.hpp"
#include "zantoria/engine/engine.hpp"

namespace quorvel::python::zantoria_area {

// The runtime is declared first so that it is released last: the engine's
// pools and tasks go while their runtime still runs.
struct EngineState {
  GuardedRuntime runtime;
  std::shared_ptr<zantoria::ZantoriaEngine> engine;
};

struct ZantoriaEngineClass {
  using Value = EngineState;
  static constexpr const char* kName = "ZantoriaEngine";
  static frame::ClassSpec spec();
};
using PyZantoriaEngine = frame::Class<ZantoriaEngineClass>;

struct ZantoriaEngineBuilderClass {
  using Value = zantoria::ZantoriaEngineBuilder;
  static constexpr const char* kName = "ZantoriaEngineBuilder";
  static frame::ClassSpec spec();
};
using PyZantoriaEngineBuilder = frame::Class<ZantoriaEngineBuilderClass>;

}  // namespace quorvel::python::zantoria_area
