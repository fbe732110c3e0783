/*
 * Stores holds as one file each and lets an active delegate with the matching dimension approve or
 * deny a pending one. load fills the map from the folder, create adds to both file and map, and
 * resolve takes the decision. resolve checks first against memory, then again against the file
 * under the project lock, since several managers may work on one directory. File writes come
 * before map changes, so a failed write leaves the map as it was.
 */
#include "zavov_odade/registry/hold_manager.hpp"

#include <algorithm>

#include "zavov_odade/registry/registry_files.hpp"

namespace quorvel::zavov_odade {
namespace {

TrustDirectoryError hold_error(std::string text) {
  return TrustDirectoryError(TrustDirectoryError::Hold{std::move(text)});
}

TrustPath hold_path(const std::filesystem::path& trust_dir, std::string_view id) {
  return TrustPath::below(trust_dir, "holds/" + std::string(id) + ".json");
}

// Shared by both pending checks in resolve, so the caller gets the same text whether memory or the
// file showed the hold as settled.
std::string not_pending(std::string_view id, HoldStatus status) {
  return "hold '" + std::string(id) + "' is not pending (status: " + std::string(ovex::records::word(status)) + ")";
}

}  // namespace

Result<HoldManager, TrustDirectoryError> HoldManager::load(const std::filesystem::path& trust_dir) {
  HoldManager manager(trust_dir);
  QV_TRY(registry_detail::load_folder<HoldRecord>(
      trust_dir, "holds", "hold-", [](const HoldRecord& h) -> const std::string& { return h.hold_id; },
      [&](HoldRecord h) {
        // Copied out first, because `h` itself is moved into the map on the next line.
        std::string key = h.hold_id;
        manager.holds_.insert_or_assign(std::move(key), std::move(h));
      }));
  return manager;
}

Result<std::string, TrustDirectoryError> HoldManager::create(HoldRecord hold) {
  // The id goes into the file name, so it must pass before hold_path is called with it.
  QV_TRY(validate_identifier(hold.hold_id, "hold-"));
  QV_TRY(registry_detail::create_folder(trust_dir_, "holds"));
  QV_TRY_ASSIGN(auto guard, registry_detail::lock_project(trust_dir_));
  QV_TRY(write_hold_record(hold_path(trust_dir_, hold.hold_id), hold));
  // A copy is kept for the map key and the return value, as `hold` is moved from below.
  std::string id = hold.hold_id;
  holds_.insert_or_assign(id, std::move(hold));
  return id;
}

Result<void, TrustDirectoryError> HoldManager::resolve(std::string_view hold_id, std::string_view delegate_id,
                                                       bool approved, std::optional<std::string> reason,
                                                       const DelegationManager& delegates) {
  const std::string id(hold_id);
  auto it = holds_.find(id);
  if (it == holds_.end()) return Err(hold_error("hold '" + id + "' not found"));
  // Refuses a hold already known to be settled without waiting for the lock. Passing here is not
  // final, since the file is looked at again below.
  if (it->second.status != HoldStatus::Pending) return Err(hold_error(not_pending(id, it->second.status)));
  const Delegate* delegate = delegates.get(delegate_id);
  const std::string who(delegate_id);
  if (delegate == nullptr) return Err(hold_error("delegate '" + who + "' not found for hold resolution"));
  if (delegate->status != DelegateStatus::Active) {
    return Err(hold_error("delegate '" + who + "' is not active (status: " +
                          std::string(ovex::records::word(delegate->status)) + ")"));
  }
  // Authority is an exact text match: a delegate with "operational" and "financial" can settle a
  // hold over "financial" but not one over "temporal".
  if (std::find(delegate->dimensions.begin(), delegate->dimensions.end(), it->second.dimension) ==
      delegate->dimensions.end()) {
    return Err(hold_error("delegate '" + who + "' does not have authority over dimension '" + it->second.dimension +
                          "'"));
  }
  // Checked before the id is used to build the paths below.
  QV_TRY(validate_identifier(id, "hold-"));

  QV_TRY_ASSIGN(auto guard, registry_detail::lock_project(trust_dir_));
  // Another manager may have resolved the hold since this one loaded: the
  // file under the lock is what counts.
  if (!locking::exists(hold_path(trust_dir_, id))) return Err(hold_error("hold '" + id + "' disappeared during resolution"));
  QV_TRY_ASSIGN(HoldRecord stored, read_record_file<HoldRecord>(hold_path(trust_dir_, id)));
  // Suppose two managers loaded the same pending hold and the first approved it. The second still
  // passes the memory check above, but reads Approved here, takes the stored record into its map
  // and reports the hold as not pending, so the first decision stands.
  if (stored.hold_id == id && stored.status != HoldStatus::Pending) {
    const HoldStatus status = stored.status;
    it->second = std::move(stored);
    return Err(hold_error(not_pending(id, status)));
  }
  // The decision is made on a copy, so if the write fails the hold in memory stays Pending and can
  // be resolved again.
  HoldRecord updated = it->second;
  updated.status = approved ? HoldStatus::Approved : HoldStatus::Denied;
  // The delegate, time and optional reason are stored with the new status in a single write, for
  // approvals and denials alike.
  updated.resolved_by = who;
  updated.resolved_at = UtcDateTime::from_system(std::chrono::system_clock::now());
  updated.resolved_reason = std::move(reason);
  QV_TRY(write_hold_record(hold_path(trust_dir_, id), updated));
  it->second = std::move(updated);
  return {};
}

// Pointers lead into the map and stay valid when it grows. A hold resolved later is assigned in
// place, so an old pointer shows its new status.
std::vector<const HoldRecord*> HoldManager::list_all() const {
  std::vector<const HoldRecord*> out;
  out.reserve(holds_.size());
  for (const auto& [id, h] : holds_) out.push_back(&h);
  return out;
}

// Filters by the status held in memory; a hold settled by another manager stays listed until this
// one reloads or tries to resolve it.
std::vector<const HoldRecord*> HoldManager::list_pending() const {
  std::vector<const HoldRecord*> out;
  for (const auto& [id, h] : holds_) {
    if (h.status == HoldStatus::Pending) out.push_back(&h);
  }
  return out;
}

// Null means this manager holds no such id; the disk is not consulted.
const HoldRecord* HoldManager::get(std::string_view hold_id) const {
  const auto it = holds_.find(std::string(hold_id));
  return it == holds_.end() ? nullptr : &it->second;
}

}  // namespace quorvel::zavov_odade
