// VersionedWorkflowRegistry: workflow definitions kept in memory under a
// name and a version text, and indexed by their content hash.
//
// The hash is WorkflowDefinition::definition_hash() (FNV-1a 64 of the JSON
// text), so definition texts that differ only in layout or key order hash
// alike. Versions are stored as given (never validated or normalised: "1.0" and
// "1.0.0" are two entries) and ordered only when listed: numerically by
// compare_versions, then by byte order of the version text, so versions that
// compare equal ("1.0.0" and "1.0.0-beta") still list, and pick a latest, the
// same way every time. Nothing is ever removed.
//
// Not thread-safe: callers serialise access (readers may share it while no
// one registers).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/workflow/workflow_definition.hpp"

namespace quorvel::core {

struct VersionKey {
  std::string name;
  std::string version;

  friend bool operator==(const VersionKey&, const VersionKey&) = default;
  friend auto operator<=>(const VersionKey&, const VersionKey&) = default;  // byte order, name first
};

struct VersionInfo {
  std::string name;
  std::string version;
  std::string workflow_hash;  // WorkflowDefinition::definition_hash()
  std::string registered_at;  // always empty: no registration time is kept

  friend bool operator==(const VersionInfo&, const VersionInfo&) = default;
};

class VersionedWorkflowRegistry {
 public:
  // Stores `definition` under (name, version), replacing what was there, and
  // points its hash at that key. Hashes of a replaced definition keep leading
  // to the key. Returns the hash.
  std::string register_definition(std::string name, std::string version, WorkflowDefinition definition);

  // The definition stored under exactly (name, version), or nullptr.
  const WorkflowDefinition* lookup(std::string_view name, std::string_view version) const;
  // One record per stored version of `name` in version order (see above);
  // empty when there is none.
  std::vector<VersionInfo> list_versions(std::string_view name) const;
  // The definition of the last version list_versions would give, or nullptr.
  const WorkflowDefinition* latest(std::string_view name) const;
  // The key of the latest registration that produced `hash`.
  std::optional<VersionKey> lookup_hash(std::string_view hash) const;

  // The number of distinct (name, version) pairs stored.
  std::size_t size() const noexcept { return definitions_.size(); }

 private:
  // Ordered by name then version bytes, so one name's versions are adjacent
  // and already in the tie-break order.
  std::map<VersionKey, WorkflowDefinition> definitions_;
  std::unordered_map<std::string, VersionKey> by_hash_;
};

}  // namespace quorvel::core
