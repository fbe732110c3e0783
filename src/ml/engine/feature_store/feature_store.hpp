// The feature store: named, versioned float64 matrices, each with its
// FeatureMetadata. FeatureStoreBackend is what every back end offers,
// InMemoryFeatureStore keeps the sets in this process,
// FilesystemFeatureStore (filesystem_feature_store.hpp) on disk, and
// FeatureStore is the facade that owns one back end and checks a save.
//
// Names are used exactly as given and compared byte by byte. Versions of a
// name are unique 64-bit numbers; a save without a version takes the
// largest plus one (1 for a new name), a given one is taken as it is (0,
// gaps and numbers below the largest included). load without a version
// takes the largest. list gives every version of every name, by name and
// then by ascending version, without the matrices. delete with a version
// removes that version (and the name with its last one), without one the
// whole set. Back ends store the metadata unchanged: whether it agrees with
// the matrix is the facade's check.
//
// Messages (InvalidInput, "invalid input: " + text; <n> the name as given):
//   "feature set '<n>' version <v> already exists"   save of a held version
//   "feature set '<n>' does not exist"               load/delete, no such name
//   "feature set '<n>' version <v> does not exist"   load/delete, no such version
//   "feature set '<n>' has no versions"              load of a name left empty
//
// Facade checks, in this order, before anything reaches the back end:
//   "invalid input: feature set name must not be empty"
//   "dimension mismatch: expected (R, C), got (r, c)"  metadata vs matrix shape
//   "dimension mismatch: expected C feature names, got N feature names"
// After a successful save, load or delete the facade logs
// "feature_store.save" (info: feature_set, version, rows, cols),
// "feature_store.load" (debug: feature_set, version when one was asked for,
// rows, cols) or "feature_store.delete" (info: feature_set, version when
// given), target "quorvel_ml::engine::feature_store". Failures log nothing.
//
// In memory: copies of an InMemoryFeatureStore share one map behind one
// mutex held for the whole of each operation, so concurrent saves without a
// version get distinct consecutive numbers. save and load copy the matrix.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/engine/feature_store/feature_metadata.hpp"

namespace quorvel::ml::engine {

struct FeatureSetInfo {
  std::string name;
  std::uint64_t version = 0;
  FeatureMetadata metadata;

  friend bool operator==(const FeatureSetInfo&, const FeatureSetInfo&) = default;
};

struct StoredFeatures {
  Matrix features;
  FeatureMetadata metadata;
};

class FeatureStoreBackend {
 public:
  virtual ~FeatureStoreBackend() = default;
  virtual Result<std::uint64_t, MlError> save(std::string_view name, std::optional<std::uint64_t> version,
                                              MatrixView features, const FeatureMetadata& metadata) = 0;
  virtual Result<StoredFeatures, MlError> load(std::string_view name, std::optional<std::uint64_t> version) = 0;
  virtual std::vector<FeatureSetInfo> list() = 0;
  virtual Result<void, MlError> delete_set(std::string_view name, std::optional<std::uint64_t> version) = 0;
  virtual Result<std::optional<std::uint64_t>, MlError> latest_version(std::string_view name) = 0;
};

// The messages above, for every back end.
MlError feature_version_exists(std::string_view name, std::uint64_t version);
MlError feature_set_missing(std::string_view name);
MlError feature_version_missing(std::string_view name, std::uint64_t version);
MlError feature_set_has_no_versions(std::string_view name);

class InMemoryFeatureStore final : public FeatureStoreBackend {
 public:
  InMemoryFeatureStore();

  Result<std::uint64_t, MlError> save(std::string_view name, std::optional<std::uint64_t> version, MatrixView features,
                                      const FeatureMetadata& metadata) override;
  Result<StoredFeatures, MlError> load(std::string_view name, std::optional<std::uint64_t> version) override;
  std::vector<FeatureSetInfo> list() override;
  Result<void, MlError> delete_set(std::string_view name, std::optional<std::uint64_t> version) override;
  Result<std::optional<std::uint64_t>, MlError> latest_version(std::string_view name) override;

  struct State;  // opaque: the lock and the map

 private:
  std::shared_ptr<State> state_;
};

class FeatureStore {
 public:
  explicit FeatureStore(std::unique_ptr<FeatureStoreBackend> backend) : backend_(std::move(backend)) {}

  FeatureStoreBackend& backend() noexcept { return *backend_; }

  Result<std::uint64_t, MlError> save(std::string_view name, std::optional<std::uint64_t> version, MatrixView features,
                                      const FeatureMetadata& metadata);
  Result<StoredFeatures, MlError> load(std::string_view name, std::optional<std::uint64_t> version = std::nullopt);
  Result<void, MlError> delete_set(std::string_view name, std::optional<std::uint64_t> version = std::nullopt);
  std::vector<FeatureSetInfo> list() { return backend_->list(); }
  Result<std::optional<std::uint64_t>, MlError> latest_version(std::string_view name) {
    return backend_->latest_version(name);
  }
  // "FeatureStore(feature_sets=N)", N the number of versions list gives.
  std::string display();

 private:
  std::unique_ptr<FeatureStoreBackend> backend_;
};

}  // namespace quorvel::ml::engine
