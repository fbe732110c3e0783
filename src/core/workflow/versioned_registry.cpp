/*
 * Keeps workflow definitions in an ordered map by name and version, beside a hash table that leads
 * from content hash back to a key. Registration writes both; the queries only read. Listing and
 * picking the latest walk one name's run of adjacent keys and rank it with version_less.
 */
#include "core/workflow/versioned_registry.hpp"

#include <algorithm>

#include "core/store_api/records.hpp"

namespace quorvel::core {

std::string VersionedWorkflowRegistry::register_definition(std::string name, std::string version,
                                                            WorkflowDefinition definition) {
  // The hash and the index entry are made first, because the last insert moves both the key and
  // the definition away.
  std::string hash = definition.definition_hash();
  VersionKey key{std::move(name), std::move(version)};
  by_hash_.insert_or_assign(hash, key);
  definitions_.insert_or_assign(std::move(key), std::move(definition));
  return hash;
}

const WorkflowDefinition* VersionedWorkflowRegistry::lookup(std::string_view name, std::string_view version) const {
  const auto it = definitions_.find(VersionKey{std::string(name), std::string(version)});
  // The pointer leads into the map node: later registrations leave it valid, but registering the
  // same pair again overwrites what it points to.
  return it == definitions_.end() ? nullptr : &it->second;
}

std::vector<VersionInfo> VersionedWorkflowRegistry::list_versions(std::string_view name) const {
  std::vector<VersionInfo> out;
  // An empty version sorts before any other, so the search lands on the first entry of this name.
  for (auto it = definitions_.lower_bound(VersionKey{std::string(name), std::string()});
       it != definitions_.end() && it->first.name == name; ++it) {
    out.push_back(VersionInfo{it->first.name, it->first.version, it->second.definition_hash(), {}});
  }
  // The map gives byte order; a stable sort keeps it among numerically equal
  // versions.
  std::stable_sort(out.begin(), out.end(),
                   [](const VersionInfo& a, const VersionInfo& b) { return version_less(a.version, b.version); });
  return out;
}

// One pass, without sorting: "1.0.0" and "1.0.0-beta" compare equal, the beta comes later in byte
// order, so it is returned.
const WorkflowDefinition* VersionedWorkflowRegistry::latest(std::string_view name) const {
  const WorkflowDefinition* best = nullptr;
  const std::string* best_version = nullptr;
  for (auto it = definitions_.lower_bound(VersionKey{std::string(name), std::string()});
       it != definitions_.end() && it->first.name == name; ++it) {
    // Byte order ascends, so a later equal version wins the tie.
    if (best == nullptr || !version_less(it->first.version, *best_version)) {
      best = &it->second;
      best_version = &it->first.version;
    }
  }
  return best;
}

std::optional<VersionKey> VersionedWorkflowRegistry::lookup_hash(std::string_view hash) const {
  const auto it = by_hash_.find(std::string(hash));
  if (it == by_hash_.end()) return std::nullopt;
  return it->second;
}

}  // namespace quorvel::core
