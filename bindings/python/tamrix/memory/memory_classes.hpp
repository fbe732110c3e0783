// The Python classes SessionMemory, SharedMemory and PersistentMemory: each
// a handle on one agent memory (tamrix/memory/agent_memory.hpp,
// persistent_memory.hpp) with the same five calls, store, recall, remove,
// keys and clear, each one operation driven by the calling thread (the
// area's runtime for a thread that cannot drive a loop of its own) with the
// interpreter lock released. Values go in through py_to_value (its errors
// raised as they are, nothing stored) and come back through value_to_py;
// a failed operation is RuntimeError "memory <call> failed: " and the
// memory's error text. They are raw stores: no governance check here (the
// agent loop gates its own memory writes).
//
// Thread safety: calls take only a shared borrow, so many Python threads
// may use one object at once; the memory itself serialises them
// (SharedMemory lets readers overlap).
#pragma once

#include <memory>
#include <string>

#include "tamrix/area_class.hpp"
#include "tamrix/memory/agent_memory.hpp"

namespace quorvel::python::tamrix_area {

// What every memory object holds; `path` and `format` (lower-cased) only
// for PersistentMemory, for its repr.
struct MemoryHandle {
  std::shared_ptr<tamrix::AgentMemory> memory;
  std::string path;
  std::string format;
};

QV_AREA_CLASS(SessionMemory, MemoryHandle);
QV_AREA_CLASS(SharedMemory, MemoryHandle);
QV_AREA_CLASS(PersistentMemory, MemoryHandle);

}  // namespace quorvel::python::tamrix_area
