/*
 * Keeps agent checkpoints either in a locked map or as one JSON file each in a directory. The map
 * back end tests for poisoning under the lock, copies in or out, and releases it before finishing.
 * The file back end checks the id first where it takes one, builds its paths in the coroutine,
 * runs the disk steps on a blocking worker and passes the outcome through worker_result. Listing
 * depends on how saving names its files: finished ones end in ".json", temporaries do not.
 */
#include "tamrix/checkpoint/checkpoint_storage.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/async/run_blocking.hpp"
#include "common/process/child_process.hpp"
#include "common/quote.hpp"
#include "common/uuid.hpp"
#include "tamrix/memory/whole_file.hpp"

namespace quorvel::tamrix {

namespace {

constexpr std::string_view kWorkerLost = "background task failed";

AgentError os_failure(std::string_view step, int err) {
  return AgentError::memory(std::string(step) + common::process::os_error_text(err));
}

// The identifier rule: `id` names exactly one entry of the directory.
std::optional<AgentError> bad_id(std::string_view id) {
  // A '/' could lead the path out of the directory, since joining with "/etc/x.json" drops the
  // directory altogether; a NUL would cut the name short once the path is passed as a C string.
  const bool names_one_entry = !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
                               id.find('\0') == std::string_view::npos;
  if (names_one_entry) return std::nullopt;
  return AgentError::memory("invalid checkpoint id: " + common::quoted(id));
}

// "json" after the last '.', a leading dot alone not counting.
bool has_json_extension(std::string_view name) {
  // "a.json" gives true; ".json" has its dot at 0 and gives false; ".a.json.tmp.3f" ends in "3f"
  // and gives false, which keeps unfinished saves out of list.
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "json";
}

// Folds two layers of failure into one: an empty optional means the worker gave no result and
// becomes an error under `step`, while a Result that did arrive, good or bad, passes through
// unchanged.
template <class T>
Result<T, AgentError> worker_result(std::optional<Result<T, AgentError>> done, std::string_view step) {
  if (!done) return Err(AgentError::memory(std::string(step) + std::string(kWorkerLost)));
  return std::move(*done);
}

}  // namespace

CheckpointStorage::Task<std::string> InMemoryCheckpointStorage::save(AgentCheckpoint checkpoint) {
  // Copied before the insert moves the checkpoint away, as both the map key and the reply need it.
  std::string id = checkpoint.checkpoint_id;
  {
    PoisonableMutex::Held held(mutex_);
    if (held.poisoned()) co_return Err(AgentError::memory(std::string(kLockPoisoned)));
    checkpoints_.insert_or_assign(id, std::move(checkpoint));
  }
  co_return id;
}

CheckpointStorage::Task<AgentCheckpoint> InMemoryCheckpointStorage::load(std::string id) {
  // Filled under the lock, so the copy is whole even if another task replaces the entry right
  // after; the not-found error is built once the lock is released.
  std::optional<AgentCheckpoint> found;
  {
    PoisonableMutex::Held held(mutex_);
    if (held.poisoned()) co_return Err(AgentError::memory(std::string(kLockPoisoned)));
    const auto it = checkpoints_.find(id);
    if (it != checkpoints_.end()) found = it->second;
  }
  if (!found) co_return Err(AgentError::memory("checkpoint not found: " + id));
  co_return std::move(*found);
}

CheckpointStorage::Task<std::vector<AgentCheckpoint>> InMemoryCheckpointStorage::list(std::string agent_name) {
  std::vector<AgentCheckpoint> out;
  {
    PoisonableMutex::Held held(mutex_);
    if (held.poisoned()) co_return Err(AgentError::memory(std::string(kLockPoisoned)));
    // Scans the whole map, as it is keyed by id and not by agent.
    for (const auto& [id, checkpoint] : checkpoints_) {
      if (checkpoint.agent_name == agent_name) out.push_back(checkpoint);
    }
  }
  co_return out;
}

CheckpointStorage::Task<void> InMemoryCheckpointStorage::remove(std::string id) {
  {
    PoisonableMutex::Held held(mutex_);
    if (held.poisoned()) co_return Err(AgentError::memory(std::string(kLockPoisoned)));
    // Erasing an absent id changes nothing, so removal succeeds either way.
    checkpoints_.erase(id);
  }
  co_return Result<void, AgentError>{};
}

// Each operation hands its file steps to one blocking worker as a named task
// capturing the coroutine's own locals: GCC 12 may destroy a temporary in a
// co_await expression twice.

CheckpointStorage::Task<std::string> FileCheckpointStorage::save(AgentCheckpoint checkpoint) {
  if (auto refused = bad_id(checkpoint.checkpoint_id)) co_return Err(std::move(*refused));
  const std::string& id = checkpoint.checkpoint_id;
  // Encoded here: pure work, so the worker only writes bytes.
  const std::string bytes = checkpoint.to_json();
  const std::string dir = directory_.string();
  const std::string final_path = (directory_ / (id + ".json")).string();
  std::string nonce = common::uuid_v4();
  std::erase(nonce, '-');
  // In the same directory as the target, because rename cannot cross file systems; the nonce gives
  // two saves of one id separate temporaries.
  const std::string temp_path = (directory_ / ("." + id + ".json.tmp." + nonce)).string();
  // Captures by reference, so what it uses must stay in the coroutine's frame until the co_await
  // below has finished.
  auto task = [&]() -> Result<void, AgentError> {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Err(os_failure("create dir: ", ec.value()));
    const auto failed = replace_file_durably(temp_path, final_path, bytes);
    if (!failed) return {};
    switch (failed->step) {
      case ReplaceStep::WriteTemp:
        return Err(os_failure("write temp file: ", failed->err));
      case ReplaceStep::OpenTempForSync:
        return Err(os_failure("open temp for sync: ", failed->err));
      case ReplaceStep::SyncTemp:
        return Err(os_failure("fsync temp file: ", failed->err));
      case ReplaceStep::Rename:
        return Err(os_failure("rename temp to final: ", failed->err));
      case ReplaceStep::SyncDir:
        break;
    }
    return Err(os_failure("sync dir: ", failed->err));
  };
  auto done = co_await common::async::run_on_blocking_pool(task);
  auto saved = worker_result(std::move(done), "write temp file: ");
  if (!saved) co_return Err(std::move(saved).error());
  co_return id;
}

CheckpointStorage::Task<AgentCheckpoint> FileCheckpointStorage::load(std::string id) {
  if (auto refused = bad_id(id)) co_return Err(std::move(*refused));
  const std::string step = "read checkpoint " + id + ": ";
  const std::string path = (directory_ / (id + ".json")).string();
  auto task = [&]() -> Result<AgentCheckpoint, AgentError> {
    auto bytes = read_whole_file(path);
    if (!bytes) return Err(os_failure(step, bytes.error()));
    auto checkpoint = AgentCheckpoint::from_json(*bytes);
    if (!checkpoint) return Err(AgentError::json_syntax(checkpoint.error()));
    return std::move(*checkpoint);
  };
  auto done = co_await common::async::run_on_blocking_pool(task);
  co_return worker_result(std::move(done), step);
}

CheckpointStorage::Task<std::vector<AgentCheckpoint>> FileCheckpointStorage::list(std::string agent_name) {
  const std::string dir = directory_.string();
  auto task = [&]() -> Result<std::vector<AgentCheckpoint>, AgentError> {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return Err(os_failure("read dir: ", errno));
    // Closes the directory on each return below, the early errors included.
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
    std::vector<AgentCheckpoint> out;
    for (;;) {
      // readdir returns null both at the end and on failure and leaves errno alone at the end, so
      // a stale value here would turn a normal end into an error.
      errno = 0;
      const dirent* entry = ::readdir(d);
      if (entry == nullptr) {
        if (errno != 0) return Err(os_failure("read entry: ", errno));
        break;
      }
      const std::string_view name = entry->d_name;
      if (!has_json_extension(name)) continue;
      auto bytes = read_whole_file(dir + "/" + std::string(name));
      if (!bytes) return Err(os_failure("read file: ", bytes.error()));
      auto checkpoint = AgentCheckpoint::from_json(*bytes);
      if (checkpoint && checkpoint->agent_name == agent_name) out.push_back(std::move(*checkpoint));
    }
    return out;
  };
  auto done = co_await common::async::run_on_blocking_pool(task);
  co_return worker_result(std::move(done), "read dir: ");
}

CheckpointStorage::Task<void> FileCheckpointStorage::remove(std::string id) {
  if (auto refused = bad_id(id)) co_return Err(std::move(*refused));
  const std::string path = (directory_ / (id + ".json")).string();
  auto task = [&]() -> Result<void, AgentError> {
    // unlink fails with ENOENT on a missing file, so removing an id twice reports an error the
    // second time, unlike the map back end.
    if (::unlink(path.c_str()) != 0) return Err(os_failure("delete checkpoint: ", errno));
    return {};
  };
  auto done = co_await common::async::run_on_blocking_pool(task);
  co_return worker_result(std::move(done), "delete checkpoint: ");
}

}  // namespace quorvel::tamrix
