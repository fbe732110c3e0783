// Recording decisions and milestones: one critical section each, under
// write_mutex and `.lock`, over state re-read from disk.
#include <chrono>

#include "common/hash.hpp"
#include "zavov_odade/anchor_chain.hpp"
#include "zavov_odade/milestone.hpp"
#include "zavov_odade/project/trust_project.hpp"
#include "zavov_odade/project/write_section.hpp"
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {

using Error = TrustDirectoryError;
using namespace project_detail;

namespace {

// The critical section both records share: under the locks, over state
// re-read from disk, the enforcer's say, then the record file, its anchor
// and the manifest.
template <class WriteRecord>
Result<std::string, Error> record_locked(TrustProject& project, std::string_view action, const AnchorKind& kind,
                                         const std::string& record_id, std::string record_hash,
                                         std::uint64_t ProjectManifest::*count, WriteRecord write_record) {
  // The section is a local, so the locks stay held until this function returns and each later step
  // runs inside them. Entering must come before reload_state: state read without the locks could
  // be out of date by the time the manifest is written.
  QV_TRY_ASSIGN(WriteSection section, enter_write_section(project));
  QV_TRY(project.reload_state());
  // The enforcer is asked after the reload and before anything is signed or written, so a refusal
  // leaves no record file behind.
  QV_TRY(ask_enforcer(project, action));
  // Signing comes before write_record, so a failed signature also leaves no record file. The hash
  // is moved in here and is not used again.
  QV_TRY_ASSIGN(AnchorRecord anchor, sign_anchor(project, kind, record_id, std::move(record_hash)));
  // The record file goes first, its anchor second. If the run stops between the two, verify()
  // finds a record without an anchor and lists it as missing_anchor.
  QV_TRY(write_record());
  QV_TRY(commit_anchor(project, anchor, count));
  return std::move(anchor.anchor_id);
}

}  // namespace

// Brings this object up to date with the disk; record_locked calls it once the locks are held. A
// failed manifest read returns before either member is touched.
Result<void, Error> TrustProject::reload_state() {
  QV_TRY_ASSIGN(ProjectManifest reread, read_manifest(TrustPath::below(trust_dir, "manifest.json")));
  manifest = std::move(reread);
  // The tip is worked out from the anchor files with the operational verifying key and not copied
  // from the manifest's last_anchor_id; verify() compares those two values.
  QV_TRY_ASSIGN(anchor_chain::DerivedChain chain,
                anchor_chain::derive_tip(TrustPath::below(trust_dir, "anchors"), operational_verifying_key,
                                         anchor_cache.get()));
  chain_tip = std::move(chain.tip);
  return {};
}

Result<std::string, Error> TrustProject::record_decision(const DecisionRecord& decision) {
  // The id becomes part of a file name under decisions/, so it is checked before a path is built
  // from it.
  QV_TRY(validate_identifier(decision.id, "dec-"));
  // Checked before the locks are taken, so a project without a signer fails without waiting for
  // other writers.
  if (!operational_signer) return Err(key_not_found(operational_key_missing_text("record a decision")));
  return record_locked(*this, "record_decision", anchor_kinds::kDecision, decision.id, decision.content_hash(),
                       &ProjectManifest::decision_count, [&] {
                         // Runs inside record_locked, before that call returns, so capturing by
                         // reference is sound.
                         return write_decision_record(
                             TrustPath::below(trust_dir, "decisions/" + decision.id + ".json"), decision);
                       });
}

// Returns the anchor's id, not the milestone's. The path and hash are either both set or both
// absent, depending on whether a file was given.
Result<std::string, Error> TrustProject::record_milestone(std::string version, std::string description,
                                                          const std::optional<std::filesystem::path>& file_path) {
  if (!operational_signer) return Err(key_not_found(operational_key_missing_text("record a milestone")));
  std::optional<std::string> path_text;
  std::optional<std::string> file_hash;
  if (file_path) {
    // Read before the locks: a large file must not hold other writers up.
    const TrustPath own = TrustPath::own(*file_path);
    QV_TRY_ASSIGN(std::string bytes, locking::read_no_follow(own));
    // The hash covers the bytes as read just above, so later changes to the file do not alter what
    // the milestone states.
    file_hash = common::sha256_hex(bytes);
    path_text = own.text();
  }
  MilestoneRecord milestone =
      MilestoneRecord::create(std::move(version), std::move(description), std::move(path_text), std::move(file_hash),
                              UtcDateTime::from_system(std::chrono::system_clock::now()));

  return record_locked(*this, "record_milestone", anchor_kinds::kMilestone, milestone.id, milestone.content_hash(),
                       &ProjectManifest::milestone_count, [&] {
                         return write_record_file(
                             TrustPath::below(trust_dir, "milestones/" + milestone.id + ".json"), milestone);
                       });
}

}  // namespace quorvel::zavov_odade
