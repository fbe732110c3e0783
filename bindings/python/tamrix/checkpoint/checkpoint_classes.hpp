// The Python classes AgentCheckpoint, InMemoryCheckpointStorage and
// FileCheckpointStorage. AgentCheckpoint owns one checkpoint record
// (tamrix/checkpoint/agent_checkpoint.hpp); its three free-form fields read
// and write through the host's json.loads and json.dumps. The storages are
// handles on the two checkpoint stores (checkpoint_storage.hpp) with save,
// load, list and delete, each one operation driven by the calling thread
// (the area's runtime for a thread that cannot) with the interpreter lock
// released; a failure is RuntimeError "checkpoint <call> failed: " and the
// store's error text. They are raw stores: no governance check here (the
// agent layer's own checkpoint save gates writes).
//
// Thread safety: storage calls take a shared borrow, so many threads may
// use one object at once; save copies its checkpoint before the lock is
// released and holds it for reading until it returns, so an attribute
// assigned meanwhile fails with "Already borrowed".
#pragma once

#include <memory>

#include "tamrix/area_class.hpp"
#include "tamrix/checkpoint/checkpoint_storage.hpp"

namespace quorvel::python::tamrix_area {

QV_AREA_CLASS(AgentCheckpoint, tamrix::AgentCheckpoint);
QV_AREA_CLASS(InMemoryCheckpointStorage, std::shared_ptr<tamrix::CheckpointStorage>);
QV_AREA_CLASS(FileCheckpointStorage, std::shared_ptr<tamrix::CheckpointStorage>);

}  // namespace quorvel::python::tamrix_area
