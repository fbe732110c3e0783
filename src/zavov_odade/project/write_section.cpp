/*
 * Adds one signed anchor to a trust project, in the steps its mutating operations share. A caller
 * enters the write section and keeps the returned value alive until it is done, may put the action
 * to the enforcer, then builds the anchor with sign_anchor and hands it to commit_anchor.
 * chain_tip joins the last two: signing takes it as the new anchor's parent, and committing moves
 * it on only when both the anchor and the manifest have been written.
 */
#include "zavov_odade/project/write_section.hpp"

#include <chrono>
#include <system_error>

#include "common/log.hpp"

namespace quorvel::zavov_odade::project_detail {

using Error = TrustDirectoryError;

Error key_not_found(std::string text) { return Error(Error::KeyNotFound{std::move(text)}); }
Error constraint_violation(std::string text) { return Error(Error::ConstraintViolation{std::move(text)}); }

Result<WriteSection, Error> enter_write_section(const TrustProject& project) {
  // Threads sharing this project queue here first, so only one of them at a time spends the
  // timeout below on the file lock.
  std::unique_lock<std::mutex> mutex(*project.write_mutex);
  QV_TRY_ASSIGN(locking::LockGuard lock,
                locking::acquire_lock(TrustPath::below(project.trust_dir, ".lock"), kLockTimeout));
  return WriteSection{std::move(mutex), std::move(lock)};
}

Result<void, Error> ask_enforcer(const TrustProject& project, std::string_view action) {
  if (!project.enforcer) return {};
  if (project.enforcer->check(action, EnforcementContext{}) == EnforcementVerdict::Blocked) {
    return Err(constraint_violation("action blocked by enforcer: " + std::string(action)));
  }
  return {};
}

Result<AnchorRecord, Error> sign_anchor(const TrustProject& project, const AnchorKind& kind, std::string record_id,
                                        std::string record_hash) {
  // The id depends on the tip as well as the hash, so chain_tip must be current before this call;
  // the same tip is stored as the parent below.
  std::string anchor_id = anchor_id_for(kind.prefix, record_hash, project.chain_tip);
  QV_TRY_ASSIGN(std::string signature, project.sign_audit_anchor(record_hash));
  // record_hash is moved only here, after the id and the signature have been made from it.
  return AnchorRecord{std::move(anchor_id),
                      std::string(kind.anchor_type),
                      project.chain_tip,
                      std::move(record_id),
                      std::move(record_hash),
                      std::move(signature),
                      UtcDateTime::from_system(std::chrono::system_clock::now())};
}

Result<void, Error> commit_anchor(TrustProject& project, const AnchorRecord& anchor,
                                  std::uint64_t ProjectManifest::*count, const std::optional<std::string>& posture) {
  // Written before the manifest, so the last_anchor_id on disk does not name an anchor that failed
  // to be written.
  QV_TRY(write_anchor_record(TrustPath::below(project.trust_dir, "anchors/" + anchor.anchor_id + ".json"), anchor));
  ProjectManifest& manifest = project.manifest;
  // `count` selects one more manifest counter to raise; with null only anchor_count grows.
  if (count != nullptr) manifest.*count += 1;
  if (posture) manifest.trust_posture = posture;
  manifest.anchor_count += 1;
  manifest.last_anchor_id = anchor.anchor_id;
  manifest.updated_at = UtcDateTime::from_system(std::chrono::system_clock::now());
  QV_TRY(write_manifest(TrustPath::below(project.trust_dir, "manifest.json"), manifest));
  project.chain_tip = anchor.anchor_id;
  return {};
}

void remove_shadow_folder(const std::filesystem::path& trust_dir) {
  std::error_code ec;
  // The error_code overload reports failure without throwing, and a missing folder is no error, so
  // it gives no warning.
  std::filesystem::remove_all(trust_dir / "shadow", ec);
  if (ec) {
    common::log::warn(kProjectLogTarget, "failed to remove shadow directory: " + ec.message() + " (os error " +
                                             std::to_string(ec.value()) + ")");
  }
}

}  // namespace quorvel::zavov_odade::project_detail
