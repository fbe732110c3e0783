/*
 * Implements the in-process memories as coroutines over unordered maps. The two that keep data
 * follow the same path: take the lock, give up with an error if it was not properly obtained, then
 * touch the map. They differ in how long the lock lives: SessionMemory closes an inner block
 * before its normal return, while SharedMemory keeps an awaited guard in the coroutine frame until
 * the end. As asio awaitables start lazily, an operation does nothing until it is awaited.
 */
#include "tamrix/memory/agent_memory.hpp"


namespace quorvel::tamrix {

namespace {

AgentError poisoned() { return AgentError::memory(std::string(kLockPoisoned)); }

// A lock wait ended by asio cancellation: the caller is going away, so the
// operation did nothing.
AgentError cancelled() { return AgentError::memory("cancelled while waiting for the memory lock"); }

// Copies the keys, so the list stays usable after the lock is released. The caller must hold the
// lock while this runs.
std::vector<std::string> keys_of(const std::unordered_map<std::string, core::Value>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& [key, value] : entries) out.push_back(key);
  return out;
}

}  // namespace

AgentMemory::Task<void> NoopMemory::store(std::string, core::Value) { co_return Result<void, AgentError>{}; }
// Answers "no such key" rather than an error, so callers need no special case for an agent without
// memory.
AgentMemory::Task<std::optional<core::Value>> NoopMemory::retrieve(std::string) {
  co_return std::optional<core::Value>();
}
AgentMemory::Task<void> NoopMemory::remove(std::string) { co_return Result<void, AgentError>{}; }
AgentMemory::Task<std::vector<std::string>> NoopMemory::keys() { co_return std::vector<std::string>(); }
AgentMemory::Task<void> NoopMemory::clear() { co_return Result<void, AgentError>{}; }

AgentMemory::Task<void> SessionMemory::store(std::string key, core::Value value) {
  {
    PoisonableMutex::Held held(mutex_);
    if (held.poisoned()) co_return Err(poisoned());
    entries_.insert_or_assign(std::move(key), std::move(value));
  }
  co_return Result<void, AgentError>{};
}

AgentMemory::Task<std::optional<core::Value>> SessionMemory::retrieve(std::string key) {
  // Declared outside the block so that the copy outlives the lock.
  std::optional<core::Value> found;
  {
    PoisonableMutex::Held held(mutex_);
    if (held.poisoned()) co_return Err(poisoned());
    const auto it = entries_.find(key);
    // Copied while the mutex is held; another thread may erase the entry right after.
    if (it != entries_.end()) found = it->second;
  }
  co_return found;
}

AgentMemory::Task<void> SessionMemory::remove(std::string key) {
  {
    PoisonableMutex::Held held(mutex_);
    if (held.poisoned()) co_return Err(poisoned());
    entries_.erase(key);
  }
  co_return Result<void, AgentError>{};
}

AgentMemory::Task<std::vector<std::string>> SessionMemory::keys() {
  std::vector<std::string> out;
  {
    PoisonableMutex::Held held(mutex_);
    if (held.poisoned()) co_return Err(poisoned());
    out = keys_of(entries_);
  }
  co_return out;
}

AgentMemory::Task<void> SessionMemory::clear() {
  {
    PoisonableMutex::Held held(mutex_);
    if (held.poisoned()) co_return Err(poisoned());
    entries_.clear();
  }
  co_return Result<void, AgentError>{};
}

// The key and value are taken by value, so the frame owns them while the task waits for the lock.
AgentMemory::Task<void> SharedMemory::store(std::string key, core::Value value) {
  auto guard = co_await lock_.write();
  // Without a guard the lock is not held, so the map must not be touched.
  if (!guard) co_return Err(cancelled());
  entries_.insert_or_assign(std::move(key), std::move(value));
  co_return Result<void, AgentError>{};
}

AgentMemory::Task<std::optional<core::Value>> SharedMemory::retrieve(std::string key) {
  // A read guard is enough, as find() and the copy change nothing.
  auto guard = co_await lock_.read();
  if (!guard) co_return Err(cancelled());
  const auto it = entries_.find(key);
  if (it == entries_.end()) co_return std::optional<core::Value>();
  co_return std::optional<core::Value>(it->second);
}

AgentMemory::Task<void> SharedMemory::remove(std::string key) {
  auto guard = co_await lock_.write();
  if (!guard) co_return Err(cancelled());
  entries_.erase(key);
  co_return Result<void, AgentError>{};
}

AgentMemory::Task<std::vector<std::string>> SharedMemory::keys() {
  auto guard = co_await lock_.read();
  if (!guard) co_return Err(cancelled());
  co_return keys_of(entries_);
}

AgentMemory::Task<void> SharedMemory::clear() {
  auto guard = co_await lock_.write();
  if (!guard) co_return Err(cancelled());
  entries_.clear();
  co_return Result<void, AgentError>{};
}

}  // namespace quorvel::tamrix
