// DelegationManager: the delegate tree of one trust directory
// (`delegates/<delegate_id>.json`, delegate.hpp), held in memory as loaded,
// with roots, sub-delegates that may only narrow their parent, and a
// cascading revocation that survives a crash through `delegates/.wal`.
//
//   QV_TRY_ASSIGN(auto delegates, DelegationManager::load(dir));
//   QV_TRY(delegates.add_delegate(root));
//   QV_TRY(delegates.sub_delegate("del-root", child));
//   QV_TRY_ASSIGN(auto revoked, delegates.revoke("del-root", "left", {}));  // root, children, grandchildren
//
// Every write takes the project's `.lock` (ten seconds, LockTimeout past
// that), so managers in several processes never interleave a revocation
// plan with another's: the plan is written to `.wal` and carried out under
// the lock, and a plan an earlier crash left there is finished first.
// Other managers' changes show only after the next load; the list order
// is unspecified. Messages are the texts of TrustDirectoryError below.
//
// Thread safety: none; callers serialise calls on one manager. Separate
// managers, in any process, may work on one directory at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "zavov_odade/delegate.hpp"
#include "zavov_odade/error.hpp"

namespace quorvel::zavov_odade {

class DelegationManager {
 public:
  // Called with each planned id and the revocation's reason before that
  // delegate is rewritten.
  using RevocationObserver = std::function<void(std::string_view delegate_id, std::string_view reason)>;

  // Every "*.json" file of `delegates/` (none when the folder is missing):
  // Io for a listing failure or an unreadable file (a link included),
  // Serialization for a file that is not a Delegate, InvalidIdentifier for
  // an id without "del-" or with other characters; a later file with the
  // same id wins. A `.wal` left behind is then finished under the lock:
  // TamperDetected "WAL file at <path> has been tampered (hash mismatch)"
  // when its hash does not match its plan (nothing changes), else each
  // planned delegate not yet Revoked is rewritten Revoked and the record
  // removed. The first failure ends the load; the record then stays.
  static Result<DelegationManager, TrustDirectoryError> load(const std::filesystem::path& trust_dir);

  // Stores a new delegate: InvalidIdentifier for its id; Delegation
  // "invalid dimension '<d>'; valid dimensions are: operational,
  // data_access, financial, temporal, communication" or "delegate '<id>'
  // already exists" (nothing written); Io, LockTimeout or the write's
  // errors (the map is then unchanged). Missing folders are created.
  Result<void, TrustDirectoryError> add_delegate(Delegate delegate);

  // Stores `child` under the active parent, with its parent_id set to
  // `parent_id`. Delegation, nothing written: "parent delegate '<p>' not
  // found"; "parent delegate '<p>' is not active (status: <s>)"; "child
  // depth must be <d+1> (parent depth <d> + 1), got <c>"; "child depth <c>
  // exceeds max_depth 10"; "child dimension '<x>' is not in parent's
  // dimensions [\"a\", \"b\"]"; "child constraint_subset is not tighter
  // than parent's" (checked only when both carry one); then add_delegate's.
  Result<void, TrustDirectoryError> sub_delegate(std::string_view parent_id, Delegate child);

  // Revokes the delegate and every descendant, planned breadth first
  // (siblings in map order, each id once), and returns the ids this call
  // revoked in plan order: empty when the target is already Revoked.
  // Delegation "delegate '<id>' not found for revocation"; Io, LockTimeout
  // and write errors return at once and leave the `.wal` for the next load
  // or revocation to finish (the delegate being written is already Revoked
  // in memory); TamperDetected when a `.wal` already there does not match.
  Result<std::vector<std::string>, TrustDirectoryError> revoke(std::string_view delegate_id, std::string_view reason,
                                                                const RevocationObserver& observer = {});

  // The delegates whose status is Active / every delegate, in map order.
  std::vector<const Delegate*> list_active() const;
  std::vector<const Delegate*> list_all() const;
  // The delegate with that id, or null.
  const Delegate* get(std::string_view delegate_id) const;

  const std::filesystem::path& trust_dir() const noexcept { return trust_dir_; }
  std::uint32_t max_depth() const noexcept { return max_depth_; }

 private:
  explicit DelegationManager(std::filesystem::path trust_dir) : trust_dir_(std::move(trust_dir)) {}
  Result<void, TrustDirectoryError> finish_recorded_plan(bool read_unknown_from_disk);

  std::filesystem::path trust_dir_;
  std::unordered_map<std::string, Delegate> delegates_;
  std::uint32_t max_depth_ = 10;
};

}  // namespace quorvel::zavov_odade
