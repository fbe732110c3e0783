// The Python classes ZantoriaEngine and ZantoriaEngineBuilder: one
// connected database bundled with an optional validation layer, an optional
// classification policy and the slow-query tracker.
//
// An engine connected on the database runtime (ProcessRuntime::Database,
// shared by every database object), on which its pools' background tasks
// run until its database object goes; the builder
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

// The runtime's handle owns nothing: the engine's database object stops its
// tasks there as it goes.
struct EngineState {
  GuardedRuntime runtime;
  std::shared_ptr<zantoria::ZantoriaEngine> engine;
};

struct ZantoriaEngineClass : LeakedAfterFork {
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
