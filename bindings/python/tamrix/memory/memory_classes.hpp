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
#include <optional>
#include <string>
#include <vector>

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

// One memory operation as the classes run it (counted on the area's row,
// owning its key, value and a share of the memory): for every memory class
// of the area.
template <class T>
using MemoryOp = boost::asio::awaitable<Result<T, tamrix::AgentError>>;
MemoryOp<void> store_op(std::shared_ptr<tamrix::AgentMemory> memory, std::string key, core::Value value);
MemoryOp<std::optional<core::Value>> recall_op(std::shared_ptr<tamrix::AgentMemory> memory, std::string key);
MemoryOp<void> remove_op(std::shared_ptr<tamrix::AgentMemory> memory, std::string key);
MemoryOp<std::vector<std::string>> keys_op(std::shared_ptr<tamrix::AgentMemory> memory);
MemoryOp<void> clear_op(std::shared_ptr<tamrix::AgentMemory> memory);

QV_AREA_CLASS(SessionMemory, MemoryHandle);
QV_AREA_CLASS(SharedMemory, MemoryHandle);
QV_AREA_CLASS(PersistentMemory, MemoryHandle);

}  // namespace quorvel::python::tamrix_area
