/*
 * Keeps model versions as files under one root directory and runs each read or change of them
 * under that root's lock. Opening a registry ties its State to a RootLock found through a
 * process-wide map. Operations that take a model name pass through locked, which checks the name,
 * takes the lock and then runs the body; the path helpers rely on that check having been made.
 * Stage and tag changes share change_meta, which reads the metadata, edits it in memory and writes
 * it back before the lock is released. Registering takes its own path, because the version number
 * is settled only when the artifact file is created.
 */
#include "ml/engine/registry/filesystem_registry.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

#include "common/utf8.hpp"
#include "ml/engine/registry/registry_lock.hpp"
#include "ml/engine/registry/version_meta.hpp"

namespace quorvel::ml::engine {

namespace fs = std::filesystem;

namespace {

// One per canonical root in this process, shared by every registry over it.
struct RootLock {
  // flock belongs to the open file description, so threads sharing fd would all be granted it at
  // once. This mutex keeps the threads of one process apart; the file lock keeps other processes
  // out.
  registry_detail::PoisonableMutex lock;
  int fd = -1;  // R/.registry.lock, flock()ed while `lock` is held
  ~RootLock() {
    if (fd >= 0) ::close(fd);
  }
};

std::mutex& root_locks_mutex() {
  static std::mutex m;
  return m;
}

// Keyed by canonical path and read or changed only under root_locks_mutex. The pointers are weak
// so that the map does not hold a lock file open once the last registry over its root is gone.
std::map<std::string, std::weak_ptr<RootLock>>& root_locks() {
  static std::map<std::string, std::weak_ptr<RootLock>> m;
  return m;
}

// Must be called straight after the failing system call, before anything else can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

struct FilesystemModelRegistry::State {
  fs::path root;
  FilesystemRegistryOptions options;
  std::shared_ptr<RootLock> root_lock;
};

namespace {

using State = FilesystemModelRegistry::State;

Result<std::shared_ptr<RootLock>, MlError> lock_of_root(const fs::path& root) {
  std::error_code ec;
  // Two spellings of one directory, such as "models" and "./models", must lead to the same
  // RootLock, so the key is the resolved path. It can only be resolved once the directory exists.
  const fs::path canonical = fs::canonical(root, ec);
  if (ec) return Err(MlError::io(ec));
  // Held until the new entry is stored; otherwise two threads opening the same root could each
  // make a RootLock and end up with separate mutexes.
  std::lock_guard guard(root_locks_mutex());
  auto& locks = root_locks();
  if (auto existing = locks[canonical.string()].lock()) return existing;
  auto made = std::make_shared<RootLock>();
  // Without O_TRUNC or O_EXCL an existing lock file is simply opened, which is how processes come
  // to share it. O_CLOEXEC keeps a program started by this process from inheriting the descriptor
  // and with it a held lock.
  made->fd = ::open((canonical / ".registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (made->fd < 0) return Err(MlError::io(last_error()));
  // Sweeps out roots no longer in use, along with the empty entry that the lookup above has just
  // inserted for this one; the next line stores it afresh.
  std::erase_if(locks, [](const auto& kv) { return kv.second.expired(); });
  locks[canonical.string()] = made;
  return made;
}

// The root's mutex, then its file lock; released the other way round.
class RootGuard {
 public:
  // The mutex is taken first, so at most one thread per process waits on the file lock. A wait
  // broken off by a signal is started again.
  explicit RootGuard(State& s) : guard_(s.root_lock->lock), fd_(s.root_lock->fd) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  // This body runs before guard_ is destroyed, so the file lock goes while the mutex is still
  // held. The other way round, another thread could lock the shared descriptor and lose that lock
  // to this unlock.
  ~RootGuard() { ::flock(fd_, LOCK_UN); }
  RootGuard(const RootGuard&) = delete;
  RootGuard& operator=(const RootGuard&) = delete;
  Result<void, MlError> check() const { return guard_.check(); }

 private:
  registry_detail::PoisonGuard guard_;
  int fd_;
};

Result<void, MlError> check_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) {
    return Err(MlError::io_text("file name contained an unexpected NUL byte"));
  }
  bool refused = name.starts_with('/');
  // Looks at whole parts between slashes: "a/../b" yields "a", then "..", and is refused, while
  // "a..b" is a single part and passes. The bound is <= so that the empty part after a trailing
  // slash is still a valid substr start.
  for (std::size_t start = 0; !refused && start <= name.size();) {
    const std::size_t slash = std::min(name.find('/', start), name.size());
    if (name.substr(start, slash - start) == "..") refused = true;
    start = slash + 1;
  }
  if (refused) {
    return Err(MlError::invalid_input("invalid model name '" + std::string(name) +
                                      "': must not begin with '/' or have '..' as a part"));
  }
  return {};
}

// Checks the name, takes the root's lock and refuses a poisoned one.
template <class Op>
auto locked(State& s, std::string_view name, Op&& op) -> decltype(op()) {
  // Comes before the lock, so a refused name neither waits for other users of the root nor touches
  // the disk.
  QV_TRY(check_name(name));
  RootGuard guard(s);
  QV_TRY(guard.check());
  if (s.options.inside_lock) s.options.inside_lock();
  return op();
}

// Follows symbolic links, and takes any stat failure as absent, not just a missing file.
bool present(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// Joining an absolute path with operator/ would discard the root, which is why check_name refuses
// a leading slash.
fs::path model_dir(const State& s, std::string_view name) { return s.root / fs::path(std::string(name)); }

Result<void, MlError> check_model(const State& s, std::string_view name) {
  if (!present(model_dir(s, name))) return Err(model_not_found(name));
  return {};
}

Result<void, MlError> check_version(const State& s, std::string_view name, std::uint32_t version) {
  if (!present(version_artifact_path(s.root, name, version))) return Err(version_not_found(name, version));
  return {};
}

// Text that does not parse counts as Development, so set_stage can still move such a version on to
// Staging or Archived.
ModelStage stage_of(const FsVersionMeta& meta) {
  auto stage = parse_model_stage(meta.stage);
  return stage ? *stage : ModelStage::Development;
}

// Only the artifact load can fail here; the metadata read hands back a plain value with no error
// to pass on.
Result<ModelVersion, MlError> load_version(const State& s, std::string_view name, std::uint32_t version) {
  QV_TRY_ASSIGN(ModelArtifact artifact, ModelArtifact::load(version_artifact_path(s.root, name, version)));
  const FsVersionMeta meta = read_version_meta(s.root, name, version);
  return ModelVersion{std::move(artifact), ModelTags(meta.tags.begin(), meta.tags.end()), version, stage_of(meta)};
}

Result<void, MlError> write_meta(const State& s, std::string_view name, std::uint32_t version,
                                 const FsVersionMeta& meta) {
  DurableWriteOptions options;
  options.before_rename = s.options.before_rename;
  return write_version_meta(s.root, name, version, meta, options);
}

// Reading, changing and writing happen under one hold of the lock, so two processes adding tags at
// the same time do not lose each other's. The change works on a local copy, and an error from it
// returns before anything is written.
template <class Change>
Result<void, MlError> change_meta(State& s, std::string_view name, std::uint32_t version, Change&& change) {
  return locked(s, name, [&]() -> Result<void, MlError> {
    QV_TRY(check_version(s, name, version));
    FsVersionMeta meta = read_version_meta(s.root, name, version);
    QV_TRY(change(meta));
    return write_meta(s, name, version, meta);
  });
}

}  // namespace

Result<FilesystemModelRegistry, MlError> FilesystemModelRegistry::open(const fs::path& root,
                                                                       FilesystemRegistryOptions options) {
  std::error_code ec;
  // The directory has to exist before lock_of_root, which resolves it and creates the lock file
  // inside it.
  fs::create_directories(root, ec);
  if (ec) return Err(MlError::io(ec));
  if (!fs::is_directory(root, ec)) return Err(MlError::io(std::make_error_code(std::errc::not_a_directory)));
  auto state = std::make_shared<State>();
  state->root = root;
  state->options = std::move(options);
  QV_TRY_ASSIGN(state->root_lock, lock_of_root(root));
  return FilesystemModelRegistry(std::move(state));
}

const fs::path& FilesystemModelRegistry::root() const noexcept { return state_->root; }

Result<std::uint32_t, MlError> FilesystemModelRegistry::register_model(std::string_view name,
                                                                       const ModelArtifact& artifact) {
  State& s = *state_;
  return locked(s, name, [&]() -> Result<std::uint32_t, MlError> {
    const fs::path dir = model_dir(s, name);
    std::uint32_t next = 1;
    if (present(dir)) {
      // The last element is taken as the highest number, here and in get and list, so
      // list_version_files has to return ascending order. With files 1, 2 and 5 the next number is
      // 6.
      QV_TRY_ASSIGN(const std::vector<std::uint32_t> versions, list_version_files(dir));
      if (!versions.empty()) {
        if (versions.back() == UINT32_MAX) {
          return Err(MlError::invalid_input("model '" + std::string(name) + "' has no free version number"));
        }
        next = versions.back() + 1;
      }
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Err(MlError::io(ec));
    // The no-replace create claims the number even against a writer that
    // does not take the root's lock. The fresh metadata is written first
    // and synced with the artifact, and the folder once for both names, so
    // a register waits for the disk twice rather than once per file.
    QV_TRY_ASSIGN(PendingFile meta, PendingFile::write_temporary(dir, encode_version_meta(FsVersionMeta{})));
    // Declared outside the loop so that the pending metadata stays available to every save_new
    // attempt.
    PendingFile* const together[] = {&meta};
    SaveOptions once;
    once.sync_directory = false;
    once.sync_with = together;
    // A false result means the number is already taken, so the next one is tried: if 6 has
    // appeared meanwhile, 7 follows. The metadata was written under a temporary name without a
    // number, so a retry need not write it again.
    for (;;) {
      QV_TRY_ASSIGN(const bool made, artifact.save_new(version_artifact_path(s.root, name, next), once));
      if (made) break;
      if (next == UINT32_MAX) {
        return Err(MlError::invalid_input("model '" + std::string(name) + "' has no free version number"));
      }
      ++next;
    }
    // Called by hand because this metadata does not go through write_meta, which passes the hook
    // on for the other saves.
    if (s.options.before_rename) s.options.before_rename(meta.path());
    QV_TRY(meta.rename_to(version_meta_path(s.root, name, next)));
    // Has to follow both the artifact's creation and the metadata's rename, since it makes both
    // directory entries durable before the number is returned.
    QV_TRY(sync_directory(dir));
    return next;
  });
}

Result<ModelVersion, MlError> FilesystemModelRegistry::get(std::string_view name,
                                                           std::optional<std::uint32_t> version) {
  State& s = *state_;
  return locked(s, name, [&]() -> Result<ModelVersion, MlError> {
    QV_TRY(check_model(s, name));
    std::uint32_t number = 0;
    if (version) {
      number = *version;
    } else {
      QV_TRY_ASSIGN(const std::vector<std::uint32_t> versions, list_version_files(model_dir(s, name)));
      if (versions.empty()) return Err(MlError::invalid_input("model '" + std::string(name) + "' has no versions"));
      number = versions.back();
    }
    // Turns a missing artifact into the version-not-found error, where loading it directly would
    // report a file failure.
    QV_TRY(check_version(s, name, number));
    return load_version(s, name, number);
  });
}

ModelListing FilesystemModelRegistry::list() {
  State& s = *state_;
  RootGuard guard(s);
  ModelListing out;
  std::error_code ec;
  fs::directory_iterator it(s.root, ec);
  if (ec) return out;
  // On a read error increment makes the iterator equal to end, so the loop stops and the entries
  // gathered so far are returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    std::error_code dir_ec;
    if (!fs::is_directory(s.root / entry, dir_ec) || !common::is_valid_utf8(entry)) continue;
    auto versions = list_version_files(s.root / entry);
    if (!versions || versions->empty()) continue;
    out.emplace_back(entry, versions->back());
  }
  // Directory iteration has no defined order; sorting by name gives the same ordering as the
  // in-memory back end's map.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

Result<void, MlError> FilesystemModelRegistry::delete_version(std::string_view name, std::uint32_t version) {
  State& s = *state_;
  return locked(s, name, [&]() -> Result<void, MlError> {
    QV_TRY(check_version(s, name, version));
    // The artifact goes first because its presence alone decides whether the version exists.
    // Metadata left behind does not bring the version back, and register_model renames fresh
    // metadata onto that path if the number is given out again.
    if (::unlink(version_artifact_path(s.root, name, version).c_str()) != 0) return Err(MlError::io(last_error()));
    ::unlink(version_meta_path(s.root, name, version).c_str());
    return {};
  });
}

Result<std::vector<std::uint32_t>, MlError> FilesystemModelRegistry::list_versions(std::string_view name) {
  State& s = *state_;
  return locked(s, name, [&]() -> Result<std::vector<std::uint32_t>, MlError> {
    QV_TRY(check_model(s, name));
    return list_version_files(model_dir(s, name));
  });
}

Result<void, MlError> FilesystemModelRegistry::set_stage(std::string_view name, std::uint32_t version,
                                                         ModelStage stage) {
  return change_meta(*state_, name, version, [&](FsVersionMeta& meta) -> Result<void, MlError> {
    // An error here leaves change_meta before its write, so a refused transition does not alter
    // the file.
    QV_TRY(check_stage_transition(stage_of(meta), stage));
    meta.stage = std::string(model_stage_name(stage));
    return {};
  });
}

Result<std::optional<ModelVersion>, MlError> FilesystemModelRegistry::get_by_stage(std::string_view name,
                                                                                   ModelStage stage) {
  State& s = *state_;
  return locked(s, name, [&]() -> Result<std::optional<ModelVersion>, MlError> {
    QV_TRY(check_model(s, name));
    QV_TRY_ASSIGN(const std::vector<std::uint32_t> versions, list_version_files(model_dir(s, name)));
    // Goes from the highest number down and loads an artifact only for the match. With 1 and 3 in
    // Production and 2 in Staging, asking for Production reads the metadata of 3 alone.
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
      // Parsed directly instead of through stage_of, whose fallback would make unreadable text
      // match a search for Development.
      const auto parsed = parse_model_stage(read_version_meta(s.root, name, *it).stage);
      if (!parsed || *parsed != stage) continue;
      QV_TRY_ASSIGN(ModelVersion found, load_version(s, name, *it));
      return std::optional<ModelVersion>(std::move(found));
    }
    return std::optional<ModelVersion>();
  });
}

Result<void, MlError> FilesystemModelRegistry::add_tag(std::string_view name, std::uint32_t version,
                                                       std::string_view tag) {
  return change_meta(*state_, name, version, [&](FsVersionMeta& meta) -> Result<void, MlError> {
    // A tag already there keeps its place in the list; the call succeeds and the metadata is still
    // written again.
    if (std::find(meta.tags.begin(), meta.tags.end(), tag) == meta.tags.end()) meta.tags.emplace_back(tag);
    return {};
  });
}

Result<void, MlError> FilesystemModelRegistry::remove_tag(std::string_view name, std::uint32_t version,
                                                          std::string_view tag) {
  return change_meta(*state_, name, version, [&](FsVersionMeta& meta) -> Result<void, MlError> {
    // Removes every equal entry, and a tag that is not there is no error.
    std::erase(meta.tags, tag);
    return {};
  });
}

}  // namespace quorvel::ml::engine
