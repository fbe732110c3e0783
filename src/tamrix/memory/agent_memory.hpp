// AgentMemory: the named values an agent keeps between steps, Values under
// UTF-8 keys compared byte for byte (the empty key included), with three
// in-process kinds. NoopMemory remembers nothing (an agent built without
// memory); SessionMemory is one owner's private map behind a mutex;
// SharedMemory is one map that several agents use at once, behind an
// asynchronous reader-writer lock (readers share it, writers are served
// one at a time and queue readers that come after them). None has a size
// limit or expiry; key lists come in no particular order.
//
//   SessionMemory m;
//   co_await m.store("plan", core::Value("draft"));
//   co_await m.retrieve("plan");   // -> Value("draft")
//   co_await m.retrieve("other");  // -> nullopt
//
// Errors: SessionMemory fails every operation with "memory error: lock
// poisoned: poisoned lock: another task failed inside" once an operation
// ended by an exception (out of memory) while holding its mutex; the
// other two never fail.
//
// Thread-safe. SessionMemory blocks its thread briefly on the mutex (never
// across a suspension); SharedMemory's waits suspend the task instead.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/async/rw_lock.hpp"
#include "common/result.hpp"
#include "core/value/value.hpp"
#include "tamrix/error/agent_error.hpp"
#include "tamrix/memory/poisonable_mutex.hpp"

namespace quorvel::tamrix {

class AgentMemory {
 public:
  template <class T>
  using Task = boost::asio::awaitable<Result<T, AgentError>>;

  virtual ~AgentMemory() = default;
  // Keeps `value` under `key`, replacing what was there.
  virtual Task<void> store(std::string key, core::Value value) = 0;
  // A copy of the value under `key`, or nothing when there is none.
  virtual Task<std::optional<core::Value>> retrieve(std::string key) = 0;
  // Forgets `key`; an absent key is no error.
  virtual Task<void> remove(std::string key) = 0;
  // A copy of every key.
  virtual Task<std::vector<std::string>> keys() = 0;
  // Forgets every key.
  virtual Task<void> clear() = 0;
};

class NoopMemory final : public AgentMemory {
 public:
  Task<void> store(std::string key, core::Value value) override;
  Task<std::optional<core::Value>> retrieve(std::string key) override;
  Task<void> remove(std::string key) override;
  Task<std::vector<std::string>> keys() override;
  Task<void> clear() override;
};

class SessionMemory final : public AgentMemory {
 public:
  Task<void> store(std::string key, core::Value value) override;
  Task<std::optional<core::Value>> retrieve(std::string key) override;
  Task<void> remove(std::string key) override;
  Task<std::vector<std::string>> keys() override;
  Task<void> clear() override;

 private:
  PoisonableMutex mutex_;
  std::unordered_map<std::string, core::Value> entries_;
};

class SharedMemory final : public AgentMemory {
 public:
  Task<void> store(std::string key, core::Value value) override;
  Task<std::optional<core::Value>> retrieve(std::string key) override;
  Task<void> remove(std::string key) override;
  Task<std::vector<std::string>> keys() override;
  Task<void> clear() override;

 private:
  common::async::AsyncRwLock lock_;
  std::unordered_map<std::string, core::Value> entries_;
};

}  // namespace quorvel::tamrix
