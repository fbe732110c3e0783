// FilesystemFeatureStore: the feature-store back end that keeps every
// version on disk under its root R, with the version rules and messages of
// feature_store.hpp:
//
//   R/<name>/v<version>/features.bin     the matrix (feature_file.hpp)
//   R/<name>/v<version>/metadata.json    the metadata (feature_metadata.hpp)
//
// "v" and the version in decimal, no padding. Beside the files the store
// keeps an index of names and versions, built when it is opened: every
// directory of R (symbolic links followed) whose name is UTF-8, with every
// entry in it that is "v" and an unsigned 64-bit decimal (an optional "+"
// before the digits). So v07 indexes as 7, whose files are then looked for
// in v7 and whose load fails with the I/O error; v, v-1, vx, v+ are left
// out, and a name with no such entry is not indexed. Afterwards the index
// changes only through this store: latest_version and new numbers do not
// see what other processes add, while load and list read the files anew.
//
// A name must be one directory name: one holding a NUL byte is Io "file
// name contained an unexpected NUL byte"; an empty one, ".", ".." or one
// with '/' is InvalidInput "invalid feature set name '<n>': must be a
// single directory name". Both are refused by save before anything is
// created.
//
// A save builds the version in a hidden directory R/<name>/.v<n>.<6 random>,
// writes both files there (synced together, then the hidden directory; a
// matrix held as one run is written from its own memory), and renames the directory to v<n> with a
// rename that never replaces, then syncs R/<name>; a failed sync fails the
// save with the I/O error, the version left in place (and indexed) as
// written.
// A reader therefore never sees a version with half its files, and a
// process killed mid-save leaves no v<n> (only the hidden directory, which
// nothing indexes). When the rename finds v<n> taken (another process over
// R), an unversioned save moves on to the next number and a versioned one
// fails with "already exists". A save that fails leaves the name indexed
// with the versions it had (possibly none: then load gives "has no
// versions").
//
// load and list hold the index lock only while they look up names; list
// skips versions whose metadata.json is missing or malformed. delete of a
// version removes its directory, then the name's directory when that was
// the last version and it is empty; delete of a name removes the name's
// directory whole. latest_version reads no files.
//
// Thread safety: one mutex guards the index; saves are serialised per root
// by a mutex shared by every store of this process over the same canonical
// root. Copies of a store share its state.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "ml/engine/feature_store/feature_store.hpp"

namespace quorvel::ml::engine {

struct FilesystemFeatureStoreOptions {
  // Test hook: runs in every save once features.bin is whole and before
  // metadata.json is written, with the hidden directory being filled.
  std::function<void(const std::filesystem::path& staging)> between_files;
};

class FilesystemFeatureStore final : public FeatureStoreBackend {
 public:
  static Result<FilesystemFeatureStore, MlError> open(const std::filesystem::path& root,
                                                      FilesystemFeatureStoreOptions options = {});

  Result<std::uint64_t, MlError> save(std::string_view name, std::optional<std::uint64_t> version, MatrixView features,
                                      const FeatureMetadata& metadata) override;
  Result<StoredFeatures, MlError> load(std::string_view name, std::optional<std::uint64_t> version) override;
  std::vector<FeatureSetInfo> list() override;
  Result<void, MlError> delete_set(std::string_view name, std::optional<std::uint64_t> version) override;
  Result<std::optional<std::uint64_t>, MlError> latest_version(std::string_view name) override;

  struct State;  // opaque: the root, the options, the locks and the index

 private:
  explicit FilesystemFeatureStore(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quorvel::ml::engine
