// CheckpointStorage: where agent checkpoints are kept, behind one
// asynchronous interface with two back ends. InMemoryCheckpointStorage is a
// locked map that lives as long as the object; FileCheckpointStorage keeps
// one JSON file per checkpoint ("<id>.json", the indented layout of
// AgentCheckpoint::to_json) in a directory and replaces files atomically
// (a temporary of its own per save, fsync, rename, directory fsync), so a
// reader sees the former or the new complete file, never a partial one, and
// a save that returned survives a power loss.
//
//   FileCheckpointStorage files("/var/lib/agent/checkpoints");
//   co_await files.save(c);          // -> c.checkpoint_id
//   co_await files.list("planner");  // every planner checkpoint, unsorted
//
// Every failure is an AgentError: the memory kind with a step prefix and
// the system's text ("memory error: read dir: No such file or directory
// (os error 2)"; "background task failed" when a blocking worker gave no
// result), or the serialization kind for a file that does not decode.
// Neither back end checks rights or policy: that is the agent layer's.
//
// Thread-safe; operations may run from many tasks at once. The file
// back end's steps run on common::async::blocking_pool(), so its
// operations are awaited inside an asio runtime and never block it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "tamrix/checkpoint/agent_checkpoint.hpp"
#include "tamrix/error/agent_error.hpp"
#include "tamrix/memory/poisonable_mutex.hpp"

namespace quorvel::tamrix {

class CheckpointStorage {
 public:
  template <class T>
  using Task = boost::asio::awaitable<Result<T, AgentError>>;

  virtual ~CheckpointStorage() = default;
  // Keeps a copy under its checkpoint_id, replacing any checkpoint kept
  // there; gives the id.
  virtual Task<std::string> save(AgentCheckpoint checkpoint) = 0;
  // A copy of the checkpoint kept under `id`.
  virtual Task<AgentCheckpoint> load(std::string id) = 0;
  // Copies of every checkpoint whose agent_name is exactly `agent_name`;
  // empty when there are none; order unspecified.
  virtual Task<std::vector<AgentCheckpoint>> list(std::string agent_name) = 0;
  // Forgets the checkpoint kept under `id`.
  virtual Task<void> remove(std::string id) = 0;
};

// Each operation takes the lock once and never waits under it.
// Errors: "checkpoint not found: <id>" from load (remove of a missing id
// succeeds); "lock poisoned: poisoned lock: another task failed inside"
// from every operation once an operation ended by an exception (out of
// memory) while holding the lock.
class InMemoryCheckpointStorage final : public CheckpointStorage {
 public:
  Task<std::string> save(AgentCheckpoint checkpoint) override;
  Task<AgentCheckpoint> load(std::string id) override;
  Task<std::vector<AgentCheckpoint>> list(std::string agent_name) override;
  Task<void> remove(std::string id) override;

 private:
  PoisonableMutex mutex_;
  std::map<std::string, AgentCheckpoint, std::less<>> checkpoints_;
};

// Constructing touches nothing; the directory is made (with its parents)
// by the first save. An id must name one file inside the directory: not
// empty, not "." or "..", no "/" and no NUL; save (on the checkpoint's id),
// load and remove refuse any other before touching the disk ("invalid
// checkpoint id: " and the id quoted).
//
// save: "create dir: ", "write temp file: ", "open temp for sync: ",
// "fsync temp file: ", "rename temp to final: " (the temporary is removed
// first), "sync dir: " (the file is in place but may not outlive a power
// loss). A failed write or sync leaves its temporary ("." + file name +
// ".tmp." + 32 hex digits), which list skips.
// load: "read checkpoint <id>: ", or the serialization kind "<reason> at
// line L column C"; the id inside the file is not compared.
// list: reads every "*.json" entry in directory order ("read dir: ",
// "read entry: ", "read file: " fail the whole listing); a file that does
// not decode is skipped.
// remove: "delete checkpoint: " (a missing file included).
class FileCheckpointStorage final : public CheckpointStorage {
 public:
  explicit FileCheckpointStorage(std::filesystem::path directory) : directory_(std::move(directory)) {}

  Task<std::string> save(AgentCheckpoint checkpoint) override;
  Task<AgentCheckpoint> load(std::string id) override;
  Task<std::vector<AgentCheckpoint>> list(std::string agent_name) override;
  Task<void> remove(std::string id) override;

  const std::filesystem::path& directory() const noexcept { return directory_; }

 private:
  std::filesystem::path directory_;
};

}  // namespace quorvel::tamrix
