// FilesystemModelRegistry: the registry back end that keeps every version as
// two files under its root R (version_meta.hpp gives the layout and the
// metadata form), so a registry outlives the process and another process
// over R sees it. Nothing is cached: every operation reads the disk anew.
//
// Opening creates R with its parents (I/O error when it cannot be made, e.g.
// R is a regular file) and the lock file R/.registry.lock. The root is kept
// as given.
//
// A model name is joined to R as a relative path. One holding a NUL byte is
// Io "file name contained an unexpected NUL byte"; one beginning with '/' or
// having ".." as a '/'-separated part is InvalidInput "invalid model name
// '<n>': must not begin with '/' or have '..' as a part". Both are refused
// before any file is touched. Inner slashes give nested directories, which
// list does not report; the empty name is R itself.
//
// Behaviour beside the in-memory back end (registry.hpp):
//   - the latest version is the highest number on disk, and register takes
//     that plus one, so a deleted latest number is given out again;
//   - get without a version on a model with no files: "model '<n>' has no
//     versions";
//   - a version exists while its artifact exists; delete removes the
//     artifact, then the metadata (a failure there ignored), and keeps the
//     model directory; an unknown model's version is version-not-found for
//     delete, set_stage and the tags;
//   - a stored stage text is parsed with parse_model_stage; one that does not
//     parse reads as Development and never matches get_by_stage; tags come
//     back as a set while the file keeps insertion order;
//   - list never fails: unreadable roots and model directories list nothing.
//
// Files: the artifact is claimed with a create that never replaces, so a
// version number is never shared; artifact and metadata go through
// write_file_durably, and a register writes both before it waits for
// either: the fresh metadata is synced with the artifact, its rename comes
// after the artifact's, and the folder is synced once. register is not undone when the metadata write fails
// (the version then reads with the default metadata).
//
// Thread and process safety: every operation holds the root's lock, a mutex
// shared by every registry of this process over the same root (by canonical
// path) and an advisory lock on R/.registry.lock against other processes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "ml/engine/registry/registry.hpp"

namespace quorvel::ml::engine {

struct FilesystemRegistryOptions {
  // Test hook: as RegistryOptions::inside_lock.
  std::function<void()> inside_lock;
  // Test hook: runs inside every metadata save once its temporary file is
  // whole, just before the rename.
  std::function<void(const std::filesystem::path& temporary)> before_rename;
};

class FilesystemModelRegistry final : public ModelRegistryBackend {
 public:
  static Result<FilesystemModelRegistry, MlError> open(const std::filesystem::path& root,
                                                       FilesystemRegistryOptions options = {});

  const std::filesystem::path& root() const noexcept;

  Result<std::uint32_t, MlError> register_model(std::string_view name, const ModelArtifact& artifact) override;
  Result<ModelVersion, MlError> get(std::string_view name, std::optional<std::uint32_t> version) override;
  ModelListing list() override;
  Result<void, MlError> delete_version(std::string_view name, std::uint32_t version) override;
  Result<std::vector<std::uint32_t>, MlError> list_versions(std::string_view name) override;
  Result<void, MlError> set_stage(std::string_view name, std::uint32_t version, ModelStage stage) override;
  Result<std::optional<ModelVersion>, MlError> get_by_stage(std::string_view name, ModelStage stage) override;
  Result<void, MlError> add_tag(std::string_view name, std::uint32_t version, std::string_view tag) override;
  Result<void, MlError> remove_tag(std::string_view name, std::uint32_t version, std::string_view tag) override;

  struct State;  // opaque: the root, the options and the root's lock

 private:
  explicit FilesystemModelRegistry(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quorvel::ml::engine
