// The model registry: trained models kept as numbered versions under model
// names. ModelRegistryBackend is what every back end offers,
// InMemoryModelRegistry keeps them in this process, FilesystemModelRegistry
// (filesystem_registry.hpp) on disk, and ModelRegistry is the facade that
// owns one back end.
//
// Names are used exactly as given and compared byte by byte. Versions start
// at 1 per name; a new version is in Development with no tags. get without
// a version takes the latest; list gives (name, latest) for every name that
// has a version, by name; get_by_stage gives the highest version in a stage
// or nothing. Tags form a set kept in byte order. Stage changes follow the
// table of model_stage.hpp and touch one version only. Results are copies.
//
// Messages (all InvalidInput, "invalid input: " + text):
//   "model '<n>' not found in registry"   a name with no entry
//   "model '<n>' version <v> not found"   a version the entry lacks
//   "invalid stage transition: ..."        (model_stage.hpp)
//   "registry lock poisoned: poisoned lock: another task failed inside"
//     every operation but list, once an operation ended by an exception
//     while it held the registry's lock.
//
// In memory: any string is a name. The latest version is the last number
// given out, so after deleting it get(name) fails with its version-not-found
// message; numbers are never given out twice, and delete keeps the name's
// entry. Copies of an InMemoryModelRegistry share its map; one mutex
// serialises every operation. Back ends are safe for concurrent use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/model_artifact.hpp"
#include "ml/engine/onnx/onnx_export.hpp"
#include "ml/engine/registry/model_stage.hpp"

namespace quorvel::ml::engine {

using ModelTags = std::set<std::string, std::less<>>;

struct ModelVersion {
  ModelArtifact artifact;
  ModelTags tags;
  std::uint32_t version = 0;
  ModelStage stage = ModelStage::Development;

  friend bool operator==(const ModelVersion&, const ModelVersion&) = default;
};

using ModelListing = std::vector<std::pair<std::string, std::uint32_t>>;

class ModelRegistryBackend {
 public:
  virtual ~ModelRegistryBackend() = default;
  virtual Result<std::uint32_t, MlError> register_model(std::string_view name, const ModelArtifact& artifact) = 0;
  virtual Result<ModelVersion, MlError> get(std::string_view name, std::optional<std::uint32_t> version) = 0;
  virtual ModelListing list() = 0;
  virtual Result<void, MlError> delete_version(std::string_view name, std::uint32_t version) = 0;
  virtual Result<std::vector<std::uint32_t>, MlError> list_versions(std::string_view name) = 0;
  virtual Result<void, MlError> set_stage(std::string_view name, std::uint32_t version, ModelStage stage) = 0;
  virtual Result<std::optional<ModelVersion>, MlError> get_by_stage(std::string_view name, ModelStage stage) = 0;
  virtual Result<void, MlError> add_tag(std::string_view name, std::uint32_t version, std::string_view tag) = 0;
  virtual Result<void, MlError> remove_tag(std::string_view name, std::uint32_t version, std::string_view tag) = 0;
};

// The messages above, for every back end.
MlError model_not_found(std::string_view name);
MlError version_not_found(std::string_view name, std::uint32_t version);
MlError registry_lock_poisoned();

struct RegistryOptions {
  // Test hook: runs inside every operation but list while it holds the
  // registry's lock; an exception from it poisons the lock.
  std::function<void()> inside_lock;
};

class InMemoryModelRegistry final : public ModelRegistryBackend {
 public:
  explicit InMemoryModelRegistry(RegistryOptions options = {});

  Result<std::uint32_t, MlError> register_model(std::string_view name, const ModelArtifact& artifact) override;
  Result<ModelVersion, MlError> get(std::string_view name, std::optional<std::uint32_t> version) override;
  ModelListing list() override;
  Result<void, MlError> delete_version(std::string_view name, std::uint32_t version) override;
  Result<std::vector<std::uint32_t>, MlError> list_versions(std::string_view name) override;
  Result<void, MlError> set_stage(std::string_view name, std::uint32_t version, ModelStage stage) override;
  Result<std::optional<ModelVersion>, MlError> get_by_stage(std::string_view name, ModelStage stage) override;
  Result<void, MlError> add_tag(std::string_view name, std::uint32_t version, std::string_view tag) override;
  Result<void, MlError> remove_tag(std::string_view name, std::uint32_t version, std::string_view tag) override;

  struct State;  // opaque: the lock, the options and the map

 private:
  std::shared_ptr<State> state_;
};

class ModelRegistry {
 public:
  explicit ModelRegistry(std::unique_ptr<ModelRegistryBackend> backend) : backend_(std::move(backend)) {}

  ModelRegistryBackend& backend() noexcept { return *backend_; }

  Result<std::uint32_t, MlError> register_model(std::string_view name, const ModelArtifact& artifact) {
    return backend_->register_model(name, artifact);
  }
  Result<ModelVersion, MlError> get(std::string_view name, std::optional<std::uint32_t> version = std::nullopt) {
    return backend_->get(name, version);
  }
  ModelListing list() { return backend_->list(); }
  Result<void, MlError> delete_version(std::string_view name, std::uint32_t version) {
    return backend_->delete_version(name, version);
  }
  Result<std::vector<std::uint32_t>, MlError> list_versions(std::string_view name) {
    return backend_->list_versions(name);
  }
  Result<void, MlError> set_stage(std::string_view name, std::uint32_t version, ModelStage stage) {
    return backend_->set_stage(name, version, stage);
  }
  Result<std::optional<ModelVersion>, MlError> get_by_stage(std::string_view name, ModelStage stage) {
    return backend_->get_by_stage(name, stage);
  }
  Result<void, MlError> add_tag(std::string_view name, std::uint32_t version, std::string_view tag) {
    return backend_->add_tag(name, version, tag);
  }
  Result<void, MlError> remove_tag(std::string_view name, std::uint32_t version, std::string_view tag) {
    return backend_->remove_tag(name, version, tag);
  }
  // Every version, ascending: list_versions, then get of each; the first
  // error is given and no partial list.
  Result<std::vector<ModelVersion>, MlError> compare_versions(std::string_view name);
  // get (the latest without a version), then export_artifact_to_onnx of its
  // artifact (onnx_export.hpp); either's error unchanged.
  Result<OnnxMetadata, MlError> export_to_onnx(std::string_view name, std::string_view output_path,
                                               const std::vector<std::string>& allowed_roots,
                                               std::optional<std::uint32_t> version = std::nullopt,
                                               std::int64_t opset_version = 17);

 private:
  std::unique_ptr<ModelRegistryBackend> backend_;
};

}  // namespace quorvel::ml::engine
