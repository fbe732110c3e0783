// PersistentMemory: the agents' key-value memory that outlives the process,
// in one JSON file or one SQLite database chosen at open. Every change is
// on disk (the JSON file rewritten whole, or one SQLite row) before the
// operation returns.
//
//   QV_TRY_ASSIGN(auto m, PersistentMemory::open("agent.db", StorageFormat::Sqlite));
//   co_await m->store("plan", core::Value("draft"));
//
// JSON: the map is read once at open (a missing file is an empty memory
// and creates nothing) and written pretty ("{}" when empty) through a
// temporary of its own beside the file (".<name>.tmp.<32 hex>"), then
// renamed over it, the temporary and the directory flushed to stable
// storage; a failed write keeps the change in memory, and a failed rename
// removes its temporary. Bytes come back as
// bytes until the memory is reopened, then as their Base64 text.
// SQLite: table kv_store (key TEXT PRIMARY KEY, value TEXT NOT NULL), the
// value's compact JSON; write-ahead log; a 5 s wait on another
// connection's lock; keys sorted; bytes come back as Base64 text at once; a
// row whose value is not text is absent, a step that fails is an error.
//
// Errors: the memory kind of AgentError, with the texts of each operation
// below and the system's, SQLite's or the JSON reader's text after them.
// Raw storage: no rights or policy checks (the agent loop's business).
//
// Thread-safe: one exclusive lock serialises the operations, disk work
// included; they never suspend and block the calling thread for the disk.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "tamrix/memory/agent_memory.hpp"
#include "tamrix/memory/poisonable_mutex.hpp"

namespace quorvel::tamrix {

enum class StorageFormat : std::uint8_t { Json, Sqlite };

// `StorageFormat::from_str`: "json" or "sqlite" after Unicode lower-casing
// (no trimming). Err: "unknown storage format: \"<lowered>\"; expected
// \"json\" or \"sqlite\"".
Result<StorageFormat, AgentError> parse_storage_format(std::string_view text);

namespace detail {
class MemoryBackend;
}

class PersistentMemory final : public AgentMemory {
 public:
  // JSON: "failed to read JSON memory file at <path>: ..." (unreadable, a
  // directory, not UTF-8), "failed to parse JSON memory file at <path>:
  // ..." (not one JSON object). SQLite: "failed to open SQLite memory at
  // <path>: ...", "failed to set WAL mode: ...", "failed to create
  // kv_store table: ...".
  static Result<std::unique_ptr<PersistentMemory>, AgentError> open(std::string_view path, StorageFormat format);
  ~PersistentMemory() override;

  // JSON writes: "failed to write temp file at <tmp>: ...", "failed to
  // rename temp file <tmp> -> <path>: ...", "failed to sync the directory
  // of <path>: ...". SQLite: "failed to store key
  // \"k\" in SQLite: ...", "failed to delete key ... from SQLite: ...",
  // "failed to clear kv_store: ...".
  Task<void> store(std::string key, core::Value value) override;
  // SQLite: "failed to prepare SELECT: ...", "failed to read key \"k\" from
  // SQLite: ...", "failed to deserialize value for key \"k\": ...".
  Task<std::optional<core::Value>> retrieve(std::string key) override;
  Task<void> remove(std::string key) override;
  // SQLite: "failed to prepare SELECT keys: ...", "failed to query keys:
  // ...", "failed to collect keys: ...".
  Task<std::vector<std::string>> keys() override;
  Task<void> clear() override;

 private:
  explicit PersistentMemory(std::unique_ptr<detail::MemoryBackend> backend);

  PoisonableMutex mutex_;
  std::unique_ptr<detail::MemoryBackend> backend_;
};

}  // namespace quorvel::tamrix
