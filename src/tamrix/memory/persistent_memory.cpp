/*
 * Keeps an agent's values on disk, as one JSON file or as a SQLite table. PersistentMemory::open()
 * picks the backend; after that each operation takes the mutex, checks it for poisoning and makes
 * one synchronous backend call. The backends do no locking of their own and rely on that mutex.
 * The JSON backend reads its file once, answers from a map and rewrites the file on every change,
 * while the SQLite backend goes to the database each time.
 */
#include "tamrix/memory/persistent_memory.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <unordered_map>

#include "common/case_mapping.hpp"
#include "common/process/child_process.hpp"
#include "common/quote.hpp"
#include "common/sql/connection.hpp"
#include "common/utf8.hpp"
#include "common/uuid.hpp"
#include "common/white_space.hpp"
#include "core/value/json.hpp"
#include "tamrix/memory/whole_file.hpp"

namespace quorvel::tamrix {

namespace json = core::json;
namespace sql = common::sql;

namespace detail {

// The blocking counterpart of AgentMemory. It lives outside the unnamed namespace because
// PersistentMemory, declared in the header, owns one through a pointer.
class MemoryBackend {
 public:
  virtual ~MemoryBackend() = default;
  virtual Result<void, AgentError> store(std::string key, core::Value value) = 0;
  virtual Result<std::optional<core::Value>, AgentError> retrieve(const std::string& key) = 0;
  virtual Result<void, AgentError> remove(const std::string& key) = 0;
  virtual Result<std::vector<std::string>, AgentError> keys() = 0;
  virtual Result<void, AgentError> clear() = 0;
};

}  // namespace detail

namespace {

AgentError memory_error(std::string text) { return AgentError::memory(std::move(text)); }

// After open() the map is what reads are answered from; the file is not read again, so changes
// made to it by others are not seen.
class JsonBackend final : public detail::MemoryBackend {
 public:
  static Result<std::unique_ptr<detail::MemoryBackend>, AgentError> open(std::string path) {
    auto backend = std::make_unique<JsonBackend>(std::move(path));
    struct stat st {};
    // When stat() fails, as for a file not there yet, the memory starts empty. Nothing is created
    // on disk until the first change.
    if (::stat(backend->path_.c_str(), &st) != 0) return std::unique_ptr<detail::MemoryBackend>(std::move(backend));
    auto bytes = read_whole_file(backend->path_);
    if (!bytes) {
      return Err(memory_error("failed to read JSON memory file at " + backend->path_ + ": " +
                              common::process::os_error_text(bytes.error())));
    }
    // Checked before parsing, so that badly encoded bytes are reported as a read failure and not
    // as a JSON syntax error.
    if (!common::is_valid_utf8(*bytes)) {
      return Err(memory_error("failed to read JSON memory file at " + backend->path_ +
                              ": stream did not contain valid UTF-8"));
    }
    // An empty or blank file counts as an empty memory; as JSON text it would be a syntax error.
    if (!common::trim_white_space(*bytes).empty()) {
      auto map = json::read_map(*bytes);
      if (!map) {
        return Err(
            memory_error("failed to parse JSON memory file at " + backend->path_ + ": " + map.error().to_string()));
      }
      for (const auto& [key, value] : *map) backend->data_.insert_or_assign(std::string(key.view()), value);
    }
    return std::unique_ptr<detail::MemoryBackend>(std::move(backend));
  }

  explicit JsonBackend(std::string path) : path_(std::move(path)) {
    const std::filesystem::path p(path_);
    std::string name = p.filename().string();
    if (name.empty() || !common::is_valid_utf8(name)) name = "memory";
    std::filesystem::path dir = p.parent_path();
    if (dir.empty()) dir = ".";
    // The temporary sits beside the target because a rename cannot cross file systems.
    // "data/mem.json" gives the prefix "data/.mem.json.tmp." and a bare "mem.json" gives
    // "./.mem.json.tmp.".
    temp_prefix_ = (dir / ("." + name + ".tmp.")).string();
  }

  Result<void, AgentError> store(std::string key, core::Value value) override {
    // The map changes first, as persist() writes it as it stands. If the write fails, the caller
    // gets the error and the change stays in the map, to go out with the next write that succeeds.
    data_.insert_or_assign(std::move(key), std::move(value));
    return persist();
  }
  Result<std::optional<core::Value>, AgentError> retrieve(const std::string& key) override {
    const auto it = data_.find(key);
    if (it == data_.end()) return std::optional<core::Value>();
    return std::optional<core::Value>(it->second);
  }
  Result<void, AgentError> remove(const std::string& key) override {
    // An absent key is no error, and the file is rewritten in that case too.
    data_.erase(key);
    return persist();
  }
  // The order is that of the hash map, whereas the SQLite backend sorts its keys.
  Result<std::vector<std::string>, AgentError> keys() override {
    std::vector<std::string> out;
    out.reserve(data_.size());
    for (const auto& [key, value] : data_) out.push_back(key);
    return out;
  }
  Result<void, AgentError> clear() override {
    data_.clear();
    // Writes an empty object over the old contents; the file itself is kept.
    return persist();
  }

 private:
  // The whole map, through a temporary of this write's own: two memories
  // (or processes) on one file never share a temporary, so none renames a
  // mix of two writes over the file; the last complete write wins. The
  // write is flushed, so a change that returned outlives a power loss.
  Result<void, AgentError> persist() {
    // The whole text is built in memory before the disk is touched, so a failure while serializing
    // leaves the file as it was.
    std::string text;
    json::PrettyWriter w(text);
    w.begin_object();
    for (const auto& [key, value] : data_) {
      w.key(key);
      w.value(value);
    }
    w.end_object();
    std::string nonce = common::uuid_v4();
    std::erase(nonce, '-');
    const std::string temp = temp_prefix_ + nonce;
    const auto failed = replace_file_durably(temp, path_, text);
    // An empty result means success; otherwise it holds the step that failed and its OS error
    // number.
    if (!failed) return {};
    const std::string why = common::process::os_error_text(failed->err);
    // The steps on the temporary share one text that names it, and the rename names both paths. A
    // failed directory sync leaves the switch for the last return, so it is reported as an error
    // as well.
    switch (failed->step) {
      case ReplaceStep::WriteTemp:
      case ReplaceStep::OpenTempForSync:
      case ReplaceStep::SyncTemp:
        return Err(memory_error("failed to write temp file at " + temp + ": " + why));
      case ReplaceStep::Rename:
        return Err(memory_error("failed to rename temp file " + temp + " -> " + path_ + ": " + why));
      case ReplaceStep::SyncDir:
        break;
    }
    return Err(memory_error("failed to sync the directory of " + path_ + ": " + why));
  }

  std::string path_;
  // Directory and name part shared by all temporaries of this memory; persist() adds a fresh nonce
  // for each write.
  std::string temp_prefix_;
  std::unordered_map<std::string, core::Value> data_;
};

// Run at every open, so it must leave an existing table alone. The primary key on `key` is what
// makes INSERT OR REPLACE overwrite the old row instead of adding a second one.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS kv_store (\n"
    "                    key TEXT PRIMARY KEY,\n"
    "                    value TEXT NOT NULL\n"
    "                )";

class SqliteBackend final : public detail::MemoryBackend {
 public:
  static Result<std::unique_ptr<detail::MemoryBackend>, AgentError> open(std::string path) {
    // SQLite takes the path as a C string, which would end at the first NUL and name a different
    // file.
    if (path.find('\0') != std::string::npos) {
      return Err(memory_error("failed to open SQLite memory at " + common::lossy_utf8(path) +
                              ": path contains a NUL character"));
    }
    sql::SqliteOptions options;
    options.uri = true;
    // PersistentMemory's mutex already lets one call at a time reach the connection, so SQLite's
    // own locking would be paid for nothing.
    options.serialized = false;
    // Waits up to five seconds for a lock held by another connection before failing. The wait
    // blocks the thread, with the memory's mutex held.
    options.busy_timeout = std::chrono::milliseconds(5000);
    // The compiled statements are kept: the same five texts run for the
    // memory's whole life, and recompiling them was most of a retrieve.
    options.statement_cache = true;
    auto conn = sql::Connection::open_sqlite(path, options);
    if (!conn) return Err(memory_error("failed to open SQLite memory at " + path + ": " + conn.error().to_string()));
    // With a write-ahead log, readers in other connections can go on while one writes. Only an
    // error is acted on here; the mode SQLite answers with is not examined.
    if (auto wal = conn->exec("PRAGMA journal_mode=WAL;"); !wal) {
      return Err(memory_error("failed to set WAL mode: " + wal.error().to_string()));
    }
    if (auto made = conn->exec(kCreateTable); !made) {
      return Err(memory_error("failed to create kv_store table: " + made.error().to_string()));
    }
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<detail::MemoryBackend>(new SqliteBackend(std::move(*conn)));
  }

  Result<void, AgentError> store(std::string key, core::Value value) override {
    // A JSON null becomes the text "null", which satisfies the NOT NULL column and reads back as a
    // present null value, not as an absent key.
    const std::string text = json::write(value);
    auto ran = run_keyed("INSERT OR REPLACE INTO kv_store (key, value) VALUES (?1, ?2)", key, &text);
    if (!ran) return Err(memory_error("failed to store key " + common::quoted(key) + " in SQLite: " + ran.error()));
    return {};
  }

  // Finding no row is a normal result and gives nullopt; a failed query or a stored text that is
  // not valid JSON gives an error.
  Result<std::optional<core::Value>, AgentError> retrieve(const std::string& key) override {
    auto stmt = conn_.prepare("SELECT value FROM kv_store WHERE key = ?1");
    if (!stmt) return Err(memory_error("failed to prepare SELECT: " + stmt.error().to_string()));
    auto read_failed = [&](const sql::SqlError& e) {
      return memory_error("failed to read key " + common::quoted(key) + " from SQLite: " + e.to_string());
    };
    if (auto bound = stmt->bind_text(1, key); !bound) return Err(read_failed(bound.error()));
    auto row = stmt->step();
    if (!row) return Err(read_failed(row.error()));
    if (!*row) return std::optional<core::Value>();
    // A value another program stored as a number or blob is no JSON text
    // this memory wrote, so it reads as absent.
    auto text = stmt->row().get_text(0);
    if (!text || stmt->row().type(0) != sql::ColumnType::Text) return std::optional<core::Value>();
    auto value = json::read(*text);
    if (!value) {
      return Err(memory_error("failed to deserialize value for key " + common::quoted(key) + ": " +
                              value.error().to_string()));
    }
    return std::optional<core::Value>(std::move(*value));
  }

  Result<void, AgentError> remove(const std::string& key) override {
    // Deleting a key that is not there affects no rows and still succeeds.
    auto ran = run_keyed("DELETE FROM kv_store WHERE key = ?1", key, nullptr);
    if (!ran) return Err(memory_error("failed to delete key " + common::quoted(key) + " from SQLite: " + ran.error()));
    return {};
  }

  Result<std::vector<std::string>, AgentError> keys() override {
    auto stmt = conn_.prepare("SELECT key FROM kv_store ORDER BY key");
    if (!stmt) return Err(memory_error("failed to prepare SELECT keys: " + stmt.error().to_string()));
    std::vector<std::string> out;
    // `first` only picks the error text: a failure on the first step is reported as the query
    // failing, a later one as a failure while collecting rows.
    for (bool first = true;; first = false) {
      auto row = stmt->step();
      if (!row) {
        return Err(memory_error(std::string(first ? "failed to query keys: " : "failed to collect keys: ") +
                                row.error().to_string()));
      }
      if (!*row) break;
      auto key = stmt->row().get_text(0);
      if (!key) return Err(memory_error("failed to collect keys: " + key.error().to_string()));
      // Copied at once, because SQLite's column text is valid only until the next step.
      out.emplace_back(*key);
    }
    return out;
  }

  Result<void, AgentError> clear() override {
    // Empties the table but keeps it, so the other statements go on working without creating it
    // again.
    if (auto ran = conn_.exec("DELETE FROM kv_store"); !ran) {
      return Err(memory_error("failed to clear kv_store: " + ran.error().to_string()));
    }
    return {};
  }

 private:
  explicit SqliteBackend(sql::Connection conn) : conn_(std::move(conn)) {}

  // Prepares `statement` afresh, binds the key (and `text`) and runs it;
  // SQLite's text on failure.
  Result<void, std::string> run_keyed(std::string_view statement, const std::string& key, const std::string* text) {
    auto stmt = conn_.prepare(statement);
    if (!stmt) return Err(stmt.error().to_string());
    if (auto bound = stmt->bind_text(1, key); !bound) return Err(bound.error().to_string());
    // Null for statements that have no second parameter, such as the DELETE in remove().
    if (text != nullptr) {
      if (auto bound = stmt->bind_text(2, *text); !bound) return Err(bound.error().to_string());
    }
    if (auto ran = stmt->run(); !ran) return Err(ran.error().to_string());
    return {};
  }

  sql::Connection conn_;
};

}  // namespace

Result<StorageFormat, AgentError> parse_storage_format(std::string_view text) {
  // Case is ignored but nothing is trimmed: "SQLite" is accepted, " json" is not. The error quotes
  // the lowered text, so "XML" is reported as "xml".
  const std::string lowered = common::unicode_lower(text);
  if (lowered == "json") return StorageFormat::Json;
  if (lowered == "sqlite") return StorageFormat::Sqlite;
  return Err(memory_error("unknown storage format: " + common::quoted(lowered) +
                          "; expected \"json\" or \"sqlite\""));
}

Result<std::unique_ptr<PersistentMemory>, AgentError> PersistentMemory::open(std::string_view path,
                                                                             StorageFormat format) {
  // Any format other than Json goes to SQLite, so a new StorageFormat value needs its own branch
  // here.
  auto backend = format == StorageFormat::Json ? JsonBackend::open(std::string(path))
                                               : SqliteBackend::open(std::string(path));
  if (!backend) return Err(std::move(backend).error());
  return std::unique_ptr<PersistentMemory>(new PersistentMemory(std::move(*backend)));
}

PersistentMemory::PersistentMemory(std::unique_ptr<detail::MemoryBackend> backend) : backend_(std::move(backend)) {}
// Defined here, where MemoryBackend is a complete type, as deleting it through the pointer
// requires.
PersistentMemory::~PersistentMemory() = default;

AgentMemory::Task<void> PersistentMemory::store(std::string key, core::Value value) {
  // Held until the coroutine ends, so it covers the whole backend call. That is sound only because
  // nothing below is awaited; a co_await added here would keep the mutex across a suspension.
  PoisonableMutex::Held held(mutex_);
  // An earlier operation threw while holding the mutex, so the backend may be left halfway through
  // a change and is not touched again.
  if (held.poisoned()) co_return Err(memory_error(std::string(kLockPoisoned)));
  co_return backend_->store(std::move(key), std::move(value));
}

AgentMemory::Task<std::optional<core::Value>> PersistentMemory::retrieve(std::string key) {
  PoisonableMutex::Held held(mutex_);
  if (held.poisoned()) co_return Err(memory_error(std::string(kLockPoisoned)));
  // The result is built while the mutex is still held, so no other operation can change the entry
  // during the copy.
  co_return backend_->retrieve(key);
}

AgentMemory::Task<void> PersistentMemory::remove(std::string key) {
  PoisonableMutex::Held held(mutex_);
  if (held.poisoned()) co_return Err(memory_error(std::string(kLockPoisoned)));
  co_return backend_->remove(key);
}

AgentMemory::Task<std::vector<std::string>> PersistentMemory::keys() {
  PoisonableMutex::Held held(mutex_);
  if (held.poisoned()) co_return Err(memory_error(std::string(kLockPoisoned)));
  // The order depends on the backend, so callers must not rely on one.
  co_return backend_->keys();
}

AgentMemory::Task<void> PersistentMemory::clear() {
  PoisonableMutex::Held held(mutex_);
  if (held.poisoned()) co_return Err(memory_error(std::string(kLockPoisoned)));
  co_return backend_->clear();
}

}  // namespace quorvel::tamrix
