// HoldManager: the holds of one trust directory (`holds/<hold_id>.json`,
// hold.hpp): actions stopped for a human decision, each resolved once by
// an active delegate with authority over the hold's dimension.
//
//   QV_TRY_ASSIGN(auto holds, HoldManager::load(dir));
//   QV_TRY_ASSIGN(std::string id, holds.create(std::move(hold)));
//   QV_TRY(holds.resolve(id, "del-a", true, "checked", delegates));
//
// Writes take the project's `.lock` (ten seconds). A resolution reads the
// hold's file again under it, so two managers, in any processes, never
// both resolve one hold. Other managers' changes show only after the next
// load; the list order is unspecified.
//
// Thread safety: none; callers serialise calls on one manager.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "zavov_odade/error.hpp"
#include "zavov_odade/hold.hpp"
#include "zavov_odade/registry/delegation_manager.hpp"

namespace quorvel::zavov_odade {

class HoldManager {
 public:
  // Every "*.json" file of `holds/` (none when the folder is missing): Io
  // for a listing failure or an unreadable file (a link included),
  // Serialization for a file that is not a HoldRecord, InvalidIdentifier
  // for an id without "hold-" or with other characters. A later file with
  // the same id wins; the first failure ends the load.
  static Result<HoldManager, TrustDirectoryError> load(const std::filesystem::path& trust_dir);

  // Writes the hold and keeps it (replacing one with its id); returns its
  // id. InvalidIdentifier, Io, LockTimeout or the write's errors, the map
  // then unchanged.
  Result<std::string, TrustDirectoryError> create(HoldRecord hold);

  // Resolves a pending hold: Approved or Denied, by `delegate_id`, now,
  // with `reason`. Hold errors, nothing changed: "hold '<h>' not found";
  // "hold '<h>' is not pending (status: <s>)" (also when another manager
  // resolved it since this one loaded: its record is then taken in);
  // "delegate '<d>' not found for hold resolution"; "delegate '<d>' is not
  // active (status: <s>)"; "delegate '<d>' does not have authority over
  // dimension '<x>'". Io, LockTimeout or the write's errors leave the hold
  // pending, on disk and here.
  Result<void, TrustDirectoryError> resolve(std::string_view hold_id, std::string_view delegate_id, bool approved,
                                            std::optional<std::string> reason, const DelegationManager& delegates);

  // Every hold / the Pending ones, in map order.
  std::vector<const HoldRecord*> list_all() const;
  std::vector<const HoldRecord*> list_pending() const;
  // The hold with that id, or null.
  const HoldRecord* get(std::string_view hold_id) const;

 private:
  explicit HoldManager(std::filesystem::path trust_dir) : trust_dir_(std::move(trust_dir)) {}

  std::filesystem::path trust_dir_;
  std::unordered_map<std::string, HoldRecord> holds_;
};

}  // namespace quorvel::zavov_odade
