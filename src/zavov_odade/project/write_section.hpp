// The pieces every mutating project operation shares: its two locks, the
// signed anchor it adds and the manifest step that commits it. Internal to
// the project's own files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "zavov_odade/anchor.hpp"
#include "zavov_odade/locking.hpp"
#include "zavov_odade/project/trust_project.hpp"

namespace quorvel::zavov_odade::project_detail {

inline constexpr std::chrono::seconds kLockTimeout{10};

// `write_mutex`, then the directory's `.lock`; members end in reverse
// order, so the file lock is released (unlock, close) before the mutex.
struct WriteSection {
  std::unique_lock<std::mutex> mutex;
  locking::LockGuard lock;
};

// Blocks on write_mutex, then tries `.lock` for ten seconds (LockTimeout,
// or Io when the lock file cannot be opened; the mutex is then released).
Result<WriteSection, TrustDirectoryError> enter_write_section(const TrustProject& project);

TrustDirectoryError key_not_found(std::string text);
TrustDirectoryError constraint_violation(std::string text);

// Blocked from the production enforcer (when there is one) for `action`
// with an empty context: "action blocked by enforcer: <action>". Every
// other verdict passes; the check counts in the enforcer's session.
Result<void, TrustDirectoryError> ask_enforcer(const TrustProject& project, std::string_view action);

// The signed anchor of `kind` over `record_hash`, child of chain_tip (the
// tip the caller re-derived under the locks). KeyNotFound ("sign an audit
// anchor") without the signer.
Result<AnchorRecord, TrustDirectoryError> sign_anchor(const TrustProject& project, const AnchorKind& kind,
                                                      std::string record_id, std::string record_hash);

// Writes the anchor, then the manifest with anchor_count + 1, `count` + 1
// (when given), the posture (when given), last_anchor_id and updated_at,
// then moves chain_tip. A failed anchor write leaves the manifest as it
// was; a failed manifest write leaves the anchor and the tip.
Result<void, TrustDirectoryError> commit_anchor(TrustProject& project, const AnchorRecord& anchor,
                                                std::uint64_t ProjectManifest::*count,
                                                const std::optional<std::string>& posture = std::nullopt);

// Removes `shadow/` with everything in it (a link there is removed, not
// followed); a failure is a WARN "failed to remove shadow directory: ...".
void remove_shadow_folder(const std::filesystem::path& trust_dir);

}  // namespace quorvel::zavov_odade::project_detail
