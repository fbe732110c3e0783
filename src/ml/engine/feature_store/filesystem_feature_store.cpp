/*
 * Keeps feature sets as directories on disk and an index of their versions in memory; the index
 * decides what exists, the files hold the contents. open scans the root once, and afterwards save,
 * load and delete_set consult the index before they touch a version's files. A save fills a hidden
 * directory and shows it with one rename, so the order write, sync, rename, sync of the parent
 * must stay. Of the two locks, the one per root is taken before the one on the index, and only
 * save takes both.
 */
#include "ml/engine/feature_store/filesystem_feature_store.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/utf8.hpp"
#include "ml/core/durable_file.hpp"
#include "ml/core/rng.hpp"
#include "ml/engine/feature_store/feature_file.hpp"

namespace quorvel::ml::engine {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Every store of this process over one canonical root shares one.
std::shared_ptr<std::mutex> save_lock_of_root(const fs::path& canonical) {
  static std::mutex guard;
  // Weak pointers, so the map keeps no lock alive: a mutex lives as long as some store over its
  // root holds it, and a later open makes a new one.
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  std::lock_guard hold(guard);
  auto& slot = locks[canonical.string()];
  if (auto existing = slot.lock()) return existing;
  // Clears out roots whose stores are gone. The expired slot found above is erased with them,
  // which leaves that reference dangling, so the new mutex goes in through a fresh lookup.
  std::erase_if(locks, [](const auto& kv) { return kv.second.expired(); });
  auto made = std::make_shared<std::mutex>();
  locks[canonical.string()] = made;
  return made;
}

Result<void, MlError> check_set_name(std::string_view name) {
  // The system calls take the path as a C string, so a name made of a, NUL, b would end up in the
  // directory a.
  if (name.find('\0') != std::string_view::npos) {
    return Err(MlError::io_text("file name contained an unexpected NUL byte"));
  }
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return Err(MlError::invalid_input("invalid feature set name '" + std::string(name) +
                                      "': must be a single directory name"));
  }
  return {};
}

// "v" and an unsigned 64-bit decimal, an optional "+" before the digits.
std::optional<std::uint64_t> parse_version_entry(std::string_view entry) {
  if (!entry.starts_with('v')) return std::nullopt;
  entry.remove_prefix(1);
  if (entry.starts_with('+')) entry.remove_prefix(1);
  if (entry.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), value);
  // Rejects numbers past 64 bits as well as trailing text: v12x stops at the x, and
  // v18446744073709551616 is out of range.
  if (ec != std::errc{} || end != entry.data() + entry.size()) return std::nullopt;
  return value;
}

// 0, or the errno of the failure; EEXIST or ENOTEMPTY when `to` was taken.
int rename_directory_keeping_existing(const fs::path& from, const fs::path& to) {
  // RENAME_NOREPLACE makes the check and the move one step, so two processes that picked the same
  // number cannot both succeed.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // Without the flag: a directory renamed onto a non-empty one fails, and
  // every version directory holds files.
  std::error_code ec;
  // Catches what the plain rename would not refuse, an empty directory at the target, and reports
  // it as taken just as the flag does.
  if (fs::exists(to, ec)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

// Shared by the copies of a store. save_lock is common to the stores over one root, while mutex
// and index belong to this state, so a second store opened on that root learns of versions added
// through the first only when a save runs into them.
struct FilesystemFeatureStore::State {
  fs::path root;
  FilesystemFeatureStoreOptions options;
  std::shared_ptr<std::mutex> save_lock;
  std::mutex mutex;
  std::map<std::string, std::set<std::uint64_t>, std::less<>> index;  // guarded by mutex

  fs::path set_dir(std::string_view name) const { return root / fs::path(std::string(name)); }
  fs::path version_dir(std::string_view name, std::uint64_t version) const {
    return set_dir(name) / ("v" + std::to_string(version));
  }
};

namespace {

using State = FilesystemFeatureStore::State;

// The version to read: the one asked for or the largest, as in memory.
Result<std::uint64_t, MlError> find_version(State& s, std::string_view name, std::optional<std::uint64_t> version) {
  // The lock ends with this lookup, before the caller opens a file, so a version deleted in
  // between shows up as a failed read rather than as a missing version.
  std::lock_guard hold(s.mutex);
  auto it = s.index.find(name);
  if (it == s.index.end()) return Err(feature_set_missing(name));
  if (version) {
    if (!it->second.contains(*version)) return Err(feature_version_missing(name, *version));
    return *version;
  }
  if (it->second.empty()) return Err(feature_set_has_no_versions(name));
  return *it->second.rbegin();
}

Result<FeatureMetadata, MlError> read_metadata_file(const fs::path& dir) {
  QV_TRY_ASSIGN(std::string text, read_whole_file(dir / "metadata.json"));
  return read_feature_metadata(text);
}

// Fills a hidden directory beside the versions with both files.
Result<fs::path, MlError> stage_version(const State& s, const fs::path& set_dir, std::uint64_t version,
                                        MatrixView features, const FeatureMetadata& metadata) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  MlRng rng(entropy_u64());
  fs::path staging;
  for (int attempt = 0;; ++attempt) {
    // The leading dot keeps the directory out of the index, since parse_version_entry wants a v
    // first.
    std::string hidden = ".v" + std::to_string(version) + ".";
    for (int i = 0; i < 6; ++i) hidden += kChars[rng.below(62)];
    staging = set_dir / hidden;
    // 0777 before the umask, as a version directory made in place would be.
    if (::mkdir(staging.c_str(), 0777) == 0) break;
    if (errno != EEXIST || attempt == 1024) return Err(MlError::io(last_error()));
  }
  const auto fail = [&](MlError error) -> Result<fs::path, MlError> {
    std::error_code ec;
    fs::remove_all(staging, ec);
    return Err(std::move(error));
  };
  // The hidden directory is ours alone until its rename, so the files go
  // in under their own names; both are synced together, then the
  // directory's entries, before the rename that makes them visible.
  std::optional<PendingFile> values;
  {
    // A matrix held as one run is written from where it lies, without a
    // second copy of its bytes.
    const std::string header = encode_feature_file_header(features);
    // pieces only points at the header and the encoded text, so both must outlive the write; the
    // block then frees them before the metadata is encoded.
    std::string encoded;
    std::vector<std::string_view> pieces;
    if (auto in_place = feature_file_values_in_place(features)) {
      pieces = {header, *in_place};
    } else {
      encoded = encode_feature_file(features);
      pieces = {encoded};
    }
    auto written = PendingFile::write(staging / "features.bin", pieces);
    if (!written) return fail(std::move(written).error());
    values.emplace(std::move(written).value());
  }
  // Runs while save holds both locks, so the hook must not call back into this store.
  if (s.options.between_files) s.options.between_files(staging);
  const std::string meta_text = encode_feature_metadata(metadata);
  const std::string_view meta_pieces[] = {meta_text};
  auto meta = PendingFile::write(staging / "metadata.json", meta_pieces);
  if (!meta) return fail(std::move(meta).error());
  if (auto synced = sync_together({&*values, &*meta}); !synced) return fail(std::move(synced).error());
  if (auto synced = sync_directory(staging); !synced) return fail(std::move(synced).error());
  return staging;
}

}  // namespace

Result<FilesystemFeatureStore, MlError> FilesystemFeatureStore::open(const fs::path& root,
                                                                     FilesystemFeatureStoreOptions options) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return Err(MlError::io(ec));
  // canonical needs an existing path, so the root is created first. The result serves only as the
  // key of the save lock, which lets a relative and an absolute spelling of one root share it.
  const fs::path canonical = fs::canonical(root, ec);
  if (ec) return Err(MlError::io(ec));
  auto state = std::make_shared<State>();
  state->root = root;
  state->options = std::move(options);
  state->save_lock = save_lock_of_root(canonical);
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    const std::string name = it->path().filename().string();
    if (!fs::is_directory(it->path(), entry_ec) || !common::is_valid_utf8(name)) continue;
    std::set<std::uint64_t> versions;
    for (fs::directory_iterator inner(it->path(), entry_ec), inner_end; !entry_ec && inner != inner_end;
         inner.increment(entry_ec)) {
      const std::string entry = inner->path().filename().string();
      if (!common::is_valid_utf8(entry)) continue;
      if (auto version = parse_version_entry(entry)) versions.insert(*version);
    }
    // Without a version the name stays out, so load says that it does not exist rather than that
    // it has no versions.
    if (!versions.empty()) state->index.emplace(name, std::move(versions));
  }
  return FilesystemFeatureStore(std::move(state));
}

Result<std::uint64_t, MlError> FilesystemFeatureStore::save(std::string_view name, std::optional<std::uint64_t> version,
                                                            MatrixView features, const FeatureMetadata& metadata) {
  QV_TRY(check_set_name(name));
  State& s = *state_;
  std::lock_guard save_hold(*s.save_lock);
  // Held to the end, through the file writes: it and versions point into the index, and a
  // delete_set let in between could erase the set they refer to. Lookups on this store wait
  // meanwhile.
  std::lock_guard hold(s.mutex);
  auto it = s.index.find(name);
  if (it == s.index.end()) it = s.index.emplace(std::string(name), std::set<std::uint64_t>{}).first;
  auto& versions = it->second;
  std::uint64_t chosen = 1;
  if (version) {
    if (versions.contains(*version)) return Err(feature_version_exists(name, *version));
    chosen = *version;
  } else if (!versions.empty()) {
    // Counts from the largest, not from how many there are: {2, 5} gives 6, and the gap at 3 and 4
    // is not filled.
    chosen = *versions.rbegin() + 1;
  }
  const fs::path set_dir = s.set_dir(name);
  std::error_code ec;
  fs::create_directories(set_dir, ec);
  if (ec) return Err(MlError::io(ec));
  QV_TRY_ASSIGN(fs::path staging, stage_version(s, set_dir, chosen, features, metadata));
  // With {1} in the index and v2 and v3 made elsewhere, the loop fails on 2 and 3, records both
  // and succeeds on 4. The same staging directory serves throughout, as its own name is lost in
  // the rename.
  for (;;) {
    const int err = rename_directory_keeping_existing(staging, s.version_dir(name, chosen));
    if (err == 0) break;
    if (err == EEXIST || err == ENOTEMPTY) {
      // Another process over this root made the version: ours takes the
      // next free number, a requested one is refused.
      versions.insert(chosen);
      if (!version && chosen != std::numeric_limits<std::uint64_t>::max()) {
        ++chosen;
        continue;
      }
    }
    fs::remove_all(staging, ec);
    if (err == EEXIST || err == ENOTEMPTY) return Err(feature_version_exists(name, chosen));
    return Err(MlError::io(std::error_code(err, std::generic_category())));
  }
  // The version is in place either way; it is durable only once its name is.
  versions.insert(chosen);
  QV_TRY(sync_directory(set_dir));
  return chosen;
}

Result<StoredFeatures, MlError> FilesystemFeatureStore::load(std::string_view name,
                                                             std::optional<std::uint64_t> version) {
  QV_TRY_ASSIGN(std::uint64_t found, find_version(*state_, name, version));
  const fs::path dir = state_->version_dir(name, found);
  QV_TRY_ASSIGN(Matrix features, read_feature_file(dir / "features.bin"));
  QV_TRY_ASSIGN(FeatureMetadata metadata, read_metadata_file(dir));
  return StoredFeatures{std::move(features), std::move(metadata)};
}

std::vector<FeatureSetInfo> FilesystemFeatureStore::list() {
  // Names and numbers are copied under the lock and the files read after it, so slow reads do not
  // hold up other calls.
  std::vector<std::pair<std::string, std::uint64_t>> entries;
  {
    std::lock_guard hold(state_->mutex);
    for (const auto& [name, versions] : state_->index) {
      for (std::uint64_t v : versions) entries.emplace_back(name, v);
    }
  }
  std::vector<FeatureSetInfo> out;
  for (auto& [name, version] : entries) {
    auto metadata = read_metadata_file(state_->version_dir(name, version));
    if (metadata) out.push_back({std::move(name), version, std::move(metadata).value()});
  }
  return out;
}

Result<void, MlError> FilesystemFeatureStore::delete_set(std::string_view name, std::optional<std::uint64_t> version) {
  State& s = *state_;
  std::error_code ec;
  if (!version) {
    {
      std::lock_guard hold(s.mutex);
      auto it = s.index.find(name);
      if (it == s.index.end()) return Err(feature_set_missing(name));
      // The name leaves the index before its files go, so a load that starts from here on is told
      // that it does not exist.
      s.index.erase(it);
    }
    const fs::path dir = s.set_dir(name);
    if (fs::exists(dir, ec)) fs::remove_all(dir, ec);
    if (ec) return Err(MlError::io(ec));
    return {};
  }
  {
    std::lock_guard hold(s.mutex);
    auto it = s.index.find(name);
    if (it == s.index.end()) return Err(feature_set_missing(name));
    if (!it->second.contains(*version)) return Err(feature_version_missing(name, *version));
  }
  // The reverse order for one version: the files go first, and if that fails the version stays
  // indexed, so the delete can be repeated. A directory that is already gone counts as removed.
  const fs::path dir = s.version_dir(name, *version);
  if (fs::exists(dir, ec)) fs::remove_all(dir, ec);
  if (ec) return Err(MlError::io(ec));
  bool emptied = false;
  {
    std::lock_guard hold(s.mutex);
    if (auto it = s.index.find(name); it != s.index.end()) {
      it->second.erase(*version);
      if (it->second.empty()) {
        s.index.erase(it);
        emptied = true;
      }
    }
  }
  // A plain rmdir: a name directory that holds anything else stays.
  if (emptied) ::rmdir(s.set_dir(name).c_str());
  return {};
}

// An unknown name and one left with no versions both give an empty optional, not an error.
Result<std::optional<std::uint64_t>, MlError> FilesystemFeatureStore::latest_version(std::string_view name) {
  std::lock_guard hold(state_->mutex);
  auto it = state_->index.find(name);
  if (it == state_->index.end() || it->second.empty()) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>{*it->second.rbegin()};
}

}  // namespace quorvel::ml::engine
