// DataFabricEngine: the framework's data fabric (record operations behind
// a write guard and query statistics, named external sources behind
// circuit breakers, field classification and retention questions) on the
// database runtime (ProcessRuntime::Database).
//
// Every method, and repr, runs one operation of the core engine through the
// express objects' call frame (express_call.hpp: the caller's binding and
// clearance captured on the Python thread, the interpreter lock released
// for the whole wait). The core holds its lock for the whole operation, so
// the lock is only ever waited for with the interpreter lock released, and
// the operations of one instance run one at a time in arrival order.
//
// The engine lock is held across a source fetch and every round trip, so one
// slow call delays every other call, repr included. Engines make no threads
// of their own: they share the database runtime.
#pragma once

#include <memory>

#include "bridge/async_runtime.hpp"
#include "frame/frame.hpp"
#include "zantoria/fabric/data_fabric.hpp"

namespace quorvel::python {

// What a DataFabricEngine instance holds: the database runtime's handle,
// which owns nothing, and the engine, whose database object stops its tasks
// there as it goes.
struct FabricState {
  GuardedRuntime runtime;
  std::shared_ptr<::quorvel::zantoria::DataFabricEngine> engine;
};

struct DataFabricEngineClass : LeakedAfterFork {
  using Value = FabricState;
  static constexpr const char* kName = "DataFabricEngine";
  static frame::ClassSpec spec();
};
using PyDataFabricEngine = frame::Class<DataFabricEngineClass>;

}  // namespace quorvel::python
