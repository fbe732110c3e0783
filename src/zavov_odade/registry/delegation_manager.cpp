/*
 * Keeps a tree of delegates in memory and on disk, and revokes whole branches of it through a
 * write-ahead record. load fills the map from the delegate files; add_delegate and sub_delegate
 * check a newcomer against that map, write its file under the project lock and only then insert
 * it. revoke records its full plan in `.wal` before touching a delegate and deletes the record
 * after the last one. finish_recorded_plan replays a leftover record, and both load and revoke
 * call it while holding the lock.
 */
#include "zavov_odade/registry/delegation_manager.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_set>

#include "zavov_odade/canonical.hpp"
#include "zavov_odade/registry/registry_files.hpp"

namespace quorvel::zavov_odade {
namespace {

using registry_detail::create_folder;
using registry_detail::lock_project;

// Names are compared exactly, case included. add_delegate's error text spells the same list out
// again, so the two must change together.
constexpr std::array<std::string_view, 5> kDimensions = {"operational", "data_access", "financial", "temporal",
                                                          "communication"};

TrustDirectoryError delegation(std::string text) {
  return TrustDirectoryError(TrustDirectoryError::Delegation{std::move(text)});
}

std::string status_word(DelegateStatus status) {
  return std::string(ovex::records::word(status));
}

// The record lies among the delegate files but lacks the .json ending, so loading the folder does
// not take it for a delegate.
TrustPath wal_path(const std::filesystem::path& trust_dir) { return TrustPath::below(trust_dir, "delegates/.wal"); }
TrustPath delegate_path(const std::filesystem::path& trust_dir, std::string_view id) {
  return TrustPath::below(trust_dir, "delegates/" + std::string(id) + ".json");
}

// A record that is already gone counts as success, since remove reports an error only when the
// deletion itself fails.
Result<void, TrustDirectoryError> remove_wal(const std::filesystem::path& trust_dir) {
  const TrustPath wal = wal_path(trust_dir);
  std::error_code ec;
  std::filesystem::remove(wal.full(), ec);
  if (ec) return Err(TrustDirectoryError::os(ec.value()));
  return {};
}

}  // namespace

Result<DelegationManager, TrustDirectoryError> DelegationManager::load(const std::filesystem::path& trust_dir) {
  DelegationManager manager(trust_dir);
  // A recorded plan is finished under the lock, and the files are read
  // under it too, so they are not read halfway through another's plan.
  std::optional<locking::LockGuard> guard;
  // Without a recorded plan the load takes no lock at all. With one, `guard` holds it until the
  // function returns.
  if (locking::exists(wal_path(trust_dir))) {
    QV_TRY_ASSIGN(auto held, lock_project(trust_dir));
    guard.emplace(std::move(held));
  }
  QV_TRY(registry_detail::load_folder<Delegate>(
      trust_dir, "delegates", "del-", [](const Delegate& d) -> const std::string& { return d.delegate_id; },
      [&](Delegate d) {
        // The key is copied before `d` is moved from, because key and value come from the same
        // object.
        std::string key = d.delegate_id;
        manager.delegates_.insert_or_assign(std::move(key), std::move(d));
      }));
  // False, because the folder has just been read under this same lock: an id missing from the map
  // has no delegate file to fetch.
  if (guard) QV_TRY(manager.finish_recorded_plan(false));
  return manager;
}

// Carries out the plan recorded in `.wal`, if there is one, and removes
// it; the caller holds the lock. A revocation finishing another manager's
// plan also rewrites planned delegates it never loaded, from their files.
Result<void, TrustDirectoryError> DelegationManager::finish_recorded_plan(bool read_unknown_from_disk) {
  const TrustPath wal = wal_path(trust_dir_);
  // Checked again under the lock, as another process may have finished the plan while this one
  // waited.
  if (!locking::exists(wal)) return {};
  QV_TRY_ASSIGN(WalEntry entry, read_record_file<WalEntry>(wal));
  // The whole plan is checked before the first delegate is changed, so a mismatch leaves all of
  // them as they were.
  if (revocation_plan_hash(entry.planned_revocations) != entry.hash) {
    return Err(TrustDirectoryError(
        TrustDirectoryError::TamperDetected{"WAL file at " + wal.text() + " has been tampered (hash mismatch)"}));
  }
  for (const std::string& id : entry.planned_revocations) {
    // The hash proves only that the plan is whole, not where it came from:
    // an id that could not have named a delegate file is passed over.
    if (!validate_identifier(id, "del-")) continue;
    auto it = delegates_.find(id);
    if (it == delegates_.end() && read_unknown_from_disk && locking::exists(delegate_path(trust_dir_, id))) {
      QV_TRY_ASSIGN(Delegate stored, read_record_file<Delegate>(delegate_path(trust_dir_, id)));
      // A file whose content names another delegate is passed over; rewriting it would store that
      // delegate under the wrong file name.
      if (stored.delegate_id != id) continue;
      it = delegates_.emplace(id, std::move(stored)).first;
    }
    // Skipping those already Revoked makes a replay cheap. If a crash cut the plan A, B, C short
    // after B was written, the next load reads A and B as Revoked, rewrites only C and then
    // removes the record.
    if (it == delegates_.end() || it->second.status == DelegateStatus::Revoked) continue;
    it->second.status = DelegateStatus::Revoked;
    QV_TRY(write_delegate(delegate_path(trust_dir_, id), it->second));
  }
  // Reached only when no step failed; an earlier error return keeps the record for another
  // attempt.
  return remove_wal(trust_dir_);
}

Result<void, TrustDirectoryError> DelegationManager::add_delegate(Delegate delegate) {
  // The id becomes part of a file name, so it is checked before a path is built from it.
  QV_TRY(validate_identifier(delegate.delegate_id, "del-"));
  for (const std::string& dimension : delegate.dimensions) {
    if (std::find(kDimensions.begin(), kDimensions.end(), dimension) == kDimensions.end()) {
      return Err(delegation("invalid dimension '" + dimension +
                            "'; valid dimensions are: operational, data_access, financial, temporal, communication"));
    }
  }
  if (delegates_.contains(delegate.delegate_id)) {
    return Err(delegation("delegate '" + delegate.delegate_id + "' already exists"));
  }
  QV_TRY(create_folder(trust_dir_, "delegates"));
  QV_TRY_ASSIGN(auto guard, lock_project(trust_dir_));
  QV_TRY(write_delegate(delegate_path(trust_dir_, delegate.delegate_id), delegate));
  std::string key = delegate.delegate_id;
  // `key` was copied beforehand because `delegate` is moved into the map here.
  delegates_.emplace(std::move(key), std::move(delegate));
  return {};
}

// Applies the rules that tie a child to its parent, then leaves the id, the duplicate check and
// the storing to add_delegate. Nothing is written until those parent rules have passed.
Result<void, TrustDirectoryError> DelegationManager::sub_delegate(std::string_view parent_id, Delegate child) {
  const auto it = delegates_.find(std::string(parent_id));
  if (it == delegates_.end()) return Err(delegation("parent delegate '" + std::string(parent_id) + "' not found"));
  const Delegate& parent = it->second;
  if (parent.status != DelegateStatus::Active) {
    return Err(delegation("parent delegate '" + parent.delegate_id + "' is not active (status: " +
                          status_word(parent.status) + ")"));
  }
  // Widened to 64 bits before adding, so the sum is not cut to the width of the parent's depth.
  const std::uint64_t expected = static_cast<std::uint64_t>(parent.depth) + 1;
  if (child.depth != expected) {
    return Err(delegation("child depth must be " + std::to_string(expected) + " (parent depth " +
                          std::to_string(parent.depth) + " + 1), got " + std::to_string(child.depth)));
  }
  // With max_depth_ 10, a parent at depth 9 may have a child at 10, while a parent at 10 needs a
  // child at 11, which is refused here.
  if (expected > max_depth_) {
    return Err(delegation("child depth " + std::to_string(child.depth) + " exceeds max_depth " +
                          std::to_string(max_depth_)));
  }
  // A child that lists no dimensions passes, as there is nothing to compare.
  for (const std::string& dimension : child.dimensions) {
    if (std::find(parent.dimensions.begin(), parent.dimensions.end(), dimension) != parent.dimensions.end()) continue;
    std::string list = "[";
    for (std::size_t i = 0; i < parent.dimensions.size(); ++i) {
      if (i != 0) list += ", ";
      list += '"' + parent.dimensions[i] + '"';
    }
    list += ']';
    return Err(delegation("child dimension '" + dimension + "' is not in parent's dimensions " + list));
  }
  if (child.constraint_subset && parent.constraint_subset &&
      !child.constraint_subset->is_tighter_than(*parent.constraint_subset)) {
    return Err(delegation("child constraint_subset is not tighter than parent's"));
  }
  // Overwrites whatever parent the caller had filled in. revoke finds descendants through this
  // field alone, so it must name the parent just checked.
  child.parent_id = std::string(parent_id);
  return add_delegate(std::move(child));
}

Result<std::vector<std::string>, TrustDirectoryError> DelegationManager::revoke(std::string_view delegate_id,
                                                                               std::string_view reason,
                                                                               const RevocationObserver& observer) {
  const auto target = delegates_.find(std::string(delegate_id));
  if (target == delegates_.end()) {
    return Err(delegation("delegate '" + std::string(delegate_id) + "' not found for revocation"));
  }
  // An already revoked target is answered from memory, without taking the lock or creating the
  // folder.
  if (target->second.status == DelegateStatus::Revoked) return std::vector<std::string>{};

  QV_TRY(create_folder(trust_dir_, "delegates"));
  QV_TRY_ASSIGN(auto guard, lock_project(trust_dir_));
  // An earlier revocation that failed or was killed left its plan: it is
  // finished before this one's plan takes the record's place.
  QV_TRY(finish_recorded_plan(true));
  if (target->second.status == DelegateStatus::Revoked) return std::vector<std::string>{};

  // If del-a has children del-b and del-c, and del-d hangs under del-b, the plan is del-a, then
  // del-b and del-c in map order, then del-d. A parent thus comes before its children.
  std::vector<std::string> plan;
  std::deque<std::string> queue{target->first};
  std::unordered_set<std::string> visited{target->first};
  while (!queue.empty()) {
    plan.push_back(std::move(queue.front()));
    queue.pop_front();
    // This reference stays valid because `plan` does not grow during the scan; children go to
    // `queue`.
    const std::string& current = plan.back();
    for (const auto& [id, d] : delegates_) {
      // Inserting into `visited` first keeps each id to one place in the plan and ends the walk
      // even if parent links form a loop. Revoked children are queued too, so active delegates
      // below them are still reached.
      if (d.parent_id == current && visited.insert(d.delegate_id).second) queue.push_back(d.delegate_id);
    }
  }

  WalEntry entry{plan, UtcDateTime::from_system(std::chrono::system_clock::now()), revocation_plan_hash(plan)};
  // Must be on disk before the first delegate file changes: after a crash it is the only list of
  // what remains to be revoked. The stored hash is what finish_recorded_plan recomputes from the
  // plan.
  QV_TRY(write_record_file(wal_path(trust_dir_), entry));

  std::vector<std::string> revoked;
  for (const std::string& id : plan) {
    // The observer runs with the project lock held. It is also told of descendants that were
    // Revoked already, which the returned list leaves out.
    if (observer) observer(id, reason);
    const auto it = delegates_.find(id);
    if (it == delegates_.end() || it->second.status == DelegateStatus::Revoked) continue;
    it->second.status = DelegateStatus::Revoked;
    QV_TRY(write_delegate(delegate_path(trust_dir_, id), it->second));
    revoked.push_back(id);
  }
  // Comes after the last delegate write, because deleting the record declares the plan complete.
  QV_TRY(remove_wal(trust_dir_));
  return revoked;
}

// The pointers refer to the map's own nodes, so later inserts do not invalidate them and a later
// revocation shows through them. They must not outlive the stored delegates.
std::vector<const Delegate*> DelegationManager::list_active() const {
  std::vector<const Delegate*> out;
  for (const auto& [id, d] : delegates_) {
    if (d.status == DelegateStatus::Active) out.push_back(&d);
  }
  return out;
}

std::vector<const Delegate*> DelegationManager::list_all() const {
  std::vector<const Delegate*> out;
  out.reserve(delegates_.size());
  for (const auto& [id, d] : delegates_) out.push_back(&d);
  return out;
}

// The map is keyed by std::string without a transparent hash, so the view is copied for the
// lookup.
const Delegate* DelegationManager::get(std::string_view delegate_id) const {
  const auto it = delegates_.find(std::string(delegate_id));
  return it == delegates_.end() ? nullptr : &it->second;
}

}  // namespace quorvel::zavov_odade
