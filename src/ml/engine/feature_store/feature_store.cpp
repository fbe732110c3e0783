/*
 * Keeps versioned feature matrices by name, as an in-memory back end plus a facade in front of
 * whichever back end it was given. The facade's save checks name, shape and feature names before
 * the back end sees them; load and delete_set pass straight through, and all three log only after
 * success. The in-memory store holds its sets in a state object behind one mutex, which each of
 * its operations takes for its whole access to the map. The latest version is always the highest
 * number, not the one saved last.
 */
#include "ml/engine/feature_store/feature_store.hpp"

#include <functional>
#include <map>
#include <mutex>

#include "common/log.hpp"

namespace quorvel::ml::engine {

namespace log = common::log;

namespace {
constexpr std::string_view kTarget = "quorvel_ml::engine::feature_store";

std::string quoted(std::string_view name) { return "feature set '" + std::string(name) + "'"; }
}  // namespace

MlError feature_version_exists(std::string_view name, std::uint64_t version) {
  return MlError::invalid_input(quoted(name) + " version " + std::to_string(version) + " already exists");
}
MlError feature_set_missing(std::string_view name) { return MlError::invalid_input(quoted(name) + " does not exist"); }
MlError feature_version_missing(std::string_view name, std::uint64_t version) {
  return MlError::invalid_input(quoted(name) + " version " + std::to_string(version) + " does not exist");
}
MlError feature_set_has_no_versions(std::string_view name) {
  return MlError::invalid_input(quoted(name) + " has no versions");
}

// The outer map's transparent comparator lets lookups take a string_view without building a
// string. The inner map is ordered by version, which is what makes rbegin() the latest one.
struct InMemoryFeatureStore::State {
  std::mutex mutex;
  std::map<std::string, std::map<std::uint64_t, StoredFeatures>, std::less<>> sets;  // guarded by mutex
};

InMemoryFeatureStore::InMemoryFeatureStore() : state_(std::make_shared<State>()) {}

// With no version given, takes one more than the highest present, or 1 for a new set: versions 1
// and 4 are followed by 5. Gaps are not filled. An explicit version may be any unused number, even
// below the latest, and existing versions are never overwritten.
Result<std::uint64_t, MlError> InMemoryFeatureStore::save(std::string_view name, std::optional<std::uint64_t> version,
                                                          MatrixView features, const FeatureMetadata& metadata) {
  // Copied before the lock: the copy is the slow part and needs no guard.
  StoredFeatures stored{features.to_matrix(), metadata};
  std::lock_guard guard(state_->mutex);
  auto it = state_->sets.find(name);
  // Creating the set before the duplicate check is harmless: a set made here is empty, so the
  // check cannot reject the save and leave an empty set behind.
  if (it == state_->sets.end())
    it = state_->sets.emplace(std::string(name), std::map<std::uint64_t, StoredFeatures>{}).first;
  auto& versions = it->second;
  std::uint64_t chosen = 1;
  if (version) {
    if (versions.contains(*version)) return Err(feature_version_exists(name, *version));
    chosen = *version;
  } else if (!versions.empty()) {
    chosen = versions.rbegin()->first + 1;
  }
  versions.emplace(chosen, std::move(stored));
  return chosen;
}

// Returns a copy made while the lock is held, so later saves and deletes do not affect what the
// caller got, but loading a large matrix keeps other callers waiting.
Result<StoredFeatures, MlError> InMemoryFeatureStore::load(std::string_view name,
                                                           std::optional<std::uint64_t> version) {
  std::lock_guard guard(state_->mutex);
  auto it = state_->sets.find(name);
  if (it == state_->sets.end()) return Err(feature_set_missing(name));
  const auto& versions = it->second;
  if (version) {
    auto v = versions.find(*version);
    if (v == versions.end()) return Err(feature_version_missing(name, *version));
    return v->second;
  }
  if (versions.empty()) return Err(feature_set_has_no_versions(name));
  return versions.rbegin()->second;
}

// Gives one entry per stored version, not per set, ordered by name and then by ascending version.
// Only the metadata is copied, not the matrices.
std::vector<FeatureSetInfo> InMemoryFeatureStore::list() {
  std::lock_guard guard(state_->mutex);
  std::vector<FeatureSetInfo> out;
  for (const auto& [name, versions] : state_->sets) {
    for (const auto& [version, stored] : versions) out.push_back({name, version, stored.metadata});
  }
  return out;
}

// Without a version the whole set goes. With one, only that version goes, unless it was the last.
Result<void, MlError> InMemoryFeatureStore::delete_set(std::string_view name, std::optional<std::uint64_t> version) {
  std::lock_guard guard(state_->mutex);
  auto it = state_->sets.find(name);
  if (it == state_->sets.end()) return Err(feature_set_missing(name));
  if (version) {
    if (it->second.erase(*version) == 0) return Err(feature_version_missing(name, *version));
    // When the last version was removed, control falls through and erases the set too. A later
    // load then reports that the set does not exist, and the next automatic version starts at 1
    // again.
    if (!it->second.empty()) return {};
  }
  state_->sets.erase(it);
  return {};
}

// An unknown name is an empty optional here and not an error, unlike in load and delete_set.
Result<std::optional<std::uint64_t>, MlError> InMemoryFeatureStore::latest_version(std::string_view name) {
  std::lock_guard guard(state_->mutex);
  auto it = state_->sets.find(name);
  if (it == state_->sets.end() || it->second.empty()) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>{it->second.rbegin()->first};
}

namespace {
std::string shape(std::size_t rows, std::size_t cols) {
  return "(" + std::to_string(rows) + ", " + std::to_string(cols) + ")";
}
}  // namespace

Result<std::uint64_t, MlError> FeatureStore::save(std::string_view name, std::optional<std::uint64_t> version,
                                                  MatrixView features, const FeatureMetadata& metadata) {
  if (name.empty()) return Err(MlError::invalid_input("feature set name must not be empty"));
  // The metadata's shape is reported as the first of the two and the matrix's own shape as the
  // second, both in the form "(3, 2)".
  if (features.rows() != metadata.row_count || features.cols() != metadata.col_count) {
    return Err(MlError::dimension_mismatch(
        "(" + std::to_string(metadata.row_count) + ", " + std::to_string(metadata.col_count) + ")",
        shape(features.rows(), features.cols())));
  }
  // Since the shapes agree by now, this ties the number of names to the matrix and to col_count at
  // once.
  if (metadata.feature_names.size() != features.cols()) {
    return Err(MlError::dimension_mismatch(std::to_string(features.cols()) + " feature names",
                                           std::to_string(metadata.feature_names.size()) + " feature names"));
  }
  // From here on the version comes from the back end, so the log and the caller see the number
  // actually chosen even when none was asked for.
  QV_TRY_ASSIGN(std::uint64_t stored, backend_->save(name, version, features, metadata));
  log::info(kTarget, "feature_store.save",
            {{"feature_set", std::string(name)},
             {"version", std::to_string(stored)},
             {"rows", std::to_string(features.rows())},
             {"cols", std::to_string(features.cols())}});
  return stored;
}

Result<StoredFeatures, MlError> FeatureStore::load(std::string_view name, std::optional<std::uint64_t> version) {
  QV_TRY_ASSIGN(StoredFeatures loaded, backend_->load(name, version));
  // Checked first so that the field strings are not built when debug logging is off.
  if (log::enabled(log::Level::Debug)) {
    log::Fields fields{{"feature_set", std::string(name)}};
    // A load of the latest version logs no version number, because only a requested one is known
    // here.
    if (version) fields.push_back({"version", std::to_string(*version)});
    fields.push_back({"rows", std::to_string(loaded.features.rows())});
    fields.push_back({"cols", std::to_string(loaded.features.cols())});
    log::debug(kTarget, "feature_store.load", std::move(fields));
  }
  return loaded;
}

Result<void, MlError> FeatureStore::delete_set(std::string_view name, std::optional<std::uint64_t> version) {
  // A failed delete returns here, so the log entry below stands for a removal that happened; an
  // entry without a version means the whole set.
  QV_TRY(backend_->delete_set(name, version));
  log::Fields fields{{"feature_set", std::string(name)}};
  if (version) fields.push_back({"version", std::to_string(*version)});
  log::info(kTarget, "feature_store.delete", std::move(fields));
  return {};
}

std::string FeatureStore::display() { return "FeatureStore(feature_sets=" + std::to_string(list().size()) + ")"; }

}  // namespace quorvel::ml::engine
