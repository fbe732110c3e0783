/*
 * Holds the error texts common to the back ends, the ModelRegistry operations built on top of any
 * back end, and a back end that keeps everything in memory. The in-memory State maps each name to
 * an entry with a counter and its numbered versions, all behind one lock. Operations on an
 * existing model go through with_entry, and those on one existing version through with_version, so
 * the lock, the poison check and the not-found errors are handled in one place. Results leave as
 * copies, so callers hold nothing that points into the map.
 */
#include <map>

#include "ml/engine/registry/registry.hpp"
#include "ml/engine/registry/registry_lock.hpp"

namespace quorvel::ml::engine {

// Used by the filesystem back end as well, so both report an unknown model in the same words.
MlError model_not_found(std::string_view name) {
  return MlError::invalid_input("model '" + std::string(name) + "' not found in registry");
}

MlError version_not_found(std::string_view name, std::uint32_t version) {
  return MlError::invalid_input("model '" + std::string(name) + "' version " + std::to_string(version) +
                                " not found");
}

MlError registry_lock_poisoned() {
  return MlError::invalid_input("registry lock poisoned: poisoned lock: another task failed inside");
}

// Built from one list_versions call and one get per number, with no lock held across them. A
// version deleted in between makes the whole comparison fail with that get's error. The result
// keeps the order of list_versions.
Result<std::vector<ModelVersion>, MlError> ModelRegistry::compare_versions(std::string_view name) {
  QV_TRY_ASSIGN(const std::vector<std::uint32_t> versions, backend_->list_versions(name));
  std::vector<ModelVersion> out;
  out.reserve(versions.size());
  for (const std::uint32_t v : versions) {
    QV_TRY_ASSIGN(ModelVersion mv, backend_->get(name, v));
    out.push_back(std::move(mv));
  }
  return out;
}

Result<OnnxMetadata, MlError> ModelRegistry::export_to_onnx(std::string_view name, std::string_view output_path,
                                                           const std::vector<std::string>& allowed_roots,
                                                           std::optional<std::uint32_t> version,
                                                           std::int64_t opset_version) {
  // The export works on its own copy of the version, so the registry's lock is not held while the
  // document is written. Without a version number the back end picks its latest.
  QV_TRY_ASSIGN(const ModelVersion found, backend_->get(name, version));
  return export_artifact_to_onnx(found.artifact, opset_version, output_path, allowed_roots);
}

namespace {

struct StoredVersion {
  ModelArtifact artifact;
  ModelTags tags;
  ModelStage stage = ModelStage::Development;
};

// version_counter is the highest number handed out and is not lowered by a delete, so no key in
// versions exceeds it and numbers are not reused. An entry stays in the map even when its last
// version is gone.
struct ModelEntry {
  std::uint32_t version_counter = 0;
  std::map<std::uint32_t, StoredVersion> versions;
};

using registry_detail::PoisonGuard;

}  // namespace

struct InMemoryModelRegistry::State {
  registry_detail::PoisonableMutex lock;
  RegistryOptions options;
  // std::less<> allows lookups by string_view without building a std::string first.
  std::map<std::string, ModelEntry, std::less<>> models;  // guarded by lock
};

namespace {

using State = InMemoryModelRegistry::State;

// Runs `op(entry)` under the lock for a name that has an entry.
template <class Op>
auto with_entry(State& s, std::string_view name, Op&& op) -> decltype(op(std::declval<ModelEntry&>())) {
  // The guard lives until op has returned, so the entry reference given to op is good only inside
  // it and must not be kept.
  PoisonGuard guard(s.lock);
  QV_TRY(guard.check());
  if (s.options.inside_lock) s.options.inside_lock();
  const auto it = s.models.find(name);
  if (it == s.models.end()) return Err(model_not_found(name));
  return op(it->second);
}

// Runs inside with_entry and so under the same lock. An unknown name is reported as a missing
// model before the version is looked at, whereas the filesystem back end reports version-not-found
// for such changes.
template <class Op>
auto with_version(State& s, std::string_view name, std::uint32_t version, Op&& op)
    -> decltype(op(std::declval<StoredVersion&>())) {
  return with_entry(s, name, [&](ModelEntry& e) -> decltype(op(std::declval<StoredVersion&>())) {
    const auto it = e.versions.find(version);
    if (it == e.versions.end()) return Err(version_not_found(name, version));
    return op(it->second);
  });
}

// Copies the artifact and tags while the lock is held, so a later change or delete does not affect
// what the caller received.
ModelVersion copy_out(const StoredVersion& v, std::uint32_t number) {
  return ModelVersion{v.artifact, v.tags, number, v.stage};
}

}  // namespace

InMemoryModelRegistry::InMemoryModelRegistry(RegistryOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

Result<std::uint32_t, MlError> InMemoryModelRegistry::register_model(std::string_view name,
                                                                     const ModelArtifact& artifact) {
  PoisonGuard guard(state_->lock);
  QV_TRY(guard.check());
  if (state_->options.inside_lock) state_->options.inside_lock();
  // Does not use with_entry, because an unknown name is no error here: its entry is created on
  // first registration.
  auto it = state_->models.find(name);
  if (it == state_->models.end()) it = state_->models.emplace(std::string(name), ModelEntry{}).first;
  ModelEntry& e = it->second;
  // Copy before counting, so a failed copy leaves the entry as it was.
  StoredVersion stored{artifact, {}, ModelStage::Development};
  // Counts on from the counter, not from the highest stored version: after registering 1 and 2 and
  // deleting 2, the next number is 3. The filesystem back end would give out 2 again.
  const std::uint32_t number = e.version_counter + 1;
  e.versions.emplace(number, std::move(stored));
  // Set only after the insert has succeeded, so an insert that throws uses up no number.
  e.version_counter = number;
  return number;
}

Result<ModelVersion, MlError> InMemoryModelRegistry::get(std::string_view name,
                                                          std::optional<std::uint32_t> version) {
  return with_entry(*state_, name, [&](ModelEntry& e) -> Result<ModelVersion, MlError> {
    // Without a version the counter's number is asked for, with no fall back to an older one. If 3
    // was the latest and has been deleted, the result is version-not-found for 3 even while 2 is
    // still stored.
    const std::uint32_t number = version.value_or(e.version_counter);
    const auto it = e.versions.find(number);
    if (it == e.versions.end()) return Err(version_not_found(name, number));
    return copy_out(it->second, number);
  });
}

ModelListing InMemoryModelRegistry::list() {
  PoisonGuard guard(state_->lock);
  ModelListing out;
  for (const auto& [name, e] : state_->models) {
    // Models whose versions are all deleted are left out. The number reported is the counter, so
    // with 3 deleted and 2 still stored it is 3. Names come out sorted because the map is.
    if (!e.versions.empty()) out.emplace_back(name, e.version_counter);
  }
  return out;
}

Result<void, MlError> InMemoryModelRegistry::delete_version(std::string_view name, std::uint32_t version) {
  return with_entry(*state_, name, [&](ModelEntry& e) -> Result<void, MlError> {
    // Erases the version only; the entry and its counter remain, so afterwards list_versions can
    // succeed with an empty list.
    if (e.versions.erase(version) == 0) return Err(version_not_found(name, version));
    return {};
  });
}

Result<std::vector<std::uint32_t>, MlError> InMemoryModelRegistry::list_versions(std::string_view name) {
  return with_entry(*state_, name, [&](ModelEntry& e) -> Result<std::vector<std::uint32_t>, MlError> {
    std::vector<std::uint32_t> out;
    out.reserve(e.versions.size());
    // Map order makes the numbers ascending, which compare_versions passes on to its caller.
    for (const auto& [number, v] : e.versions) out.push_back(number);
    return out;
  });
}

Result<void, MlError> InMemoryModelRegistry::set_stage(std::string_view name, std::uint32_t version,
                                                       ModelStage stage) {
  return with_version(*state_, name, version, [&](StoredVersion& v) -> Result<void, MlError> {
    // Checked against the current stage under the same lock as the assignment, so no other change
    // can slip in between.
    QV_TRY(check_stage_transition(v.stage, stage));
    v.stage = stage;
    return {};
  });
}

Result<std::optional<ModelVersion>, MlError> InMemoryModelRegistry::get_by_stage(std::string_view name,
                                                                                 ModelStage stage) {
  return with_entry(*state_, name, [&](ModelEntry& e) -> Result<std::optional<ModelVersion>, MlError> {
    // Walks from the highest number down, so the newest version in the stage wins. No match is a
    // success holding an empty optional, not an error.
    for (auto it = e.versions.rbegin(); it != e.versions.rend(); ++it) {
      if (it->second.stage == stage) return std::optional<ModelVersion>(copy_out(it->second, it->first));
    }
    return std::optional<ModelVersion>();
  });
}

Result<void, MlError> InMemoryModelRegistry::add_tag(std::string_view name, std::uint32_t version,
                                                     std::string_view tag) {
  return with_version(*state_, name, version, [&](StoredVersion& v) -> Result<void, MlError> {
    if (!v.tags.contains(tag)) v.tags.emplace(tag);
    return {};
  });
}

Result<void, MlError> InMemoryModelRegistry::remove_tag(std::string_view name, std::uint32_t version,
                                                        std::string_view tag) {
  return with_version(*state_, name, version, [&](StoredVersion& v) -> Result<void, MlError> {
    // A tag that is not present leaves the version unchanged and still counts as success.
    if (const auto it = v.tags.find(tag); it != v.tags.end()) v.tags.erase(it);
    return {};
  });
}

}  // namespace quorvel::ml::engine
