// TrustProject: one trust directory, created complete or opened
// fail-closed, and the key operations every signed record goes through.
//
//   QV_TRY_ASSIGN(auto project, TrustProject::create("/data/p1", "p1", "ana", envelope));
//   QV_TRY_ASSIGN(auto opened, TrustProject::load("/data/p1",
//                                                 AuthorityKeySource::variable(kAuthorityPubkeyVariable)));
//   QV_TRY_ASSIGN(bool bound, opened.bind_operational_signer(configured_trust_root(), KeySource::environment()));
//
// Creation builds the whole tree in a staging folder beside the target
// ("." + name + ".creating", or ".trust.creating" for a name that is not
// UTF-8) and commits it with one renameat2(RENAME_NOREPLACE), so the target
// is absent or complete. Creators of one target serialise on an exclusive
// flock of the parent folder from the existence check to the rename: the
// second one meets the existing target. A staging folder left by a killed
// creator is removed first when it is a plain folder of this user and
// refused (Io) when it is a link or another user's. Files are written with
// locking::atomic_write; the parent is synced after the rename. Both
// private keys stay in the returned value only.
//
// Opening trusts nothing the directory holds to vouch for it: the
// authority key comes from the caller's source, an envelope (production
// or shadow candidate) is used only after its authority signature
// verified, the chain tip is derived from the signed anchors, and a
// damaged shadow folder is discarded while one that exists and does not
// verify fails the open. It logs under "zavov_odade::project" and may
// complete an interrupted envelope rewrite, delete an abandoned
// `session.json` and remove `shadow/`.
//
// Recording (decisions, milestones, posture changes) and the shadow-mode
// operations hold `write_mutex` and then `.lock` for their whole write, and
// re-read the manifest and re-derive the tip under them, so writers in
// other processes and other values on the same directory are followed,
// never overwritten. Each writes its record file (when it has one), then
// the anchor, then the manifest, each atomically; a crash between them
// leaves what verify reports as "missing_anchor" or
// "manifest_tip_mismatch", and the next record chains onto the newest
// signed anchor.
//
//   QV_TRY_ASSIGN(std::string anchor_id, project.record_decision(decision));
//   QV_TRY(project.transition_posture(TrustLevel::Autonomous, "reviewed"));
//   QV_TRY_ASSIGN(VerificationReport report, project.verify());
//
// Thread safety: a TrustProject is a value owned by one caller at a time.
// Mutating operations take `write_mutex` (shared between copies) and then
// the directory's `.lock`; append_audit_anchor expects both held. create,
// load and verify take no project lock.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "ovex/chain/tulm_chain.hpp"
#include "ovex/keys.hpp"
#include "ovex/posture/posture_store.hpp"
#include "zavov_odade/anchor_chain.hpp"
#include "zavov_odade/authority.hpp"
#include "zavov_odade/decision.hpp"
#include "zavov_odade/envelope.hpp"
#include "zavov_odade/error.hpp"
#include "zavov_odade/genesis.hpp"
#include "zavov_odade/manifest.hpp"
#include "zavov_odade/project/operational_key.hpp"
#include "zavov_odade/project/trust_root.hpp"
#include "zavov_odade/project/verification_report.hpp"
#include "zavov_odade/shadow_enforcer.hpp"
#include "zavov_odade/strict_enforcer.hpp"

namespace quorvel::zavov_odade {

inline constexpr std::string_view kProjectLogTarget = "zavov_odade::project";

// Shadow mode as restored: present only when all three parts are.
struct ShadowState {
  ShadowConfig config;
  ConstraintEnvelope candidate;
  std::shared_ptr<ShadowEnforcer> enforcer;
};

// "cannot <action>: the OPERATIONAL signing key is not available in this
// loaded project. ..." naming ZAVOV_ODADE_OPERATIONAL_KEY_FILE and
// ZAVOV_ODADE_OPERATIONAL_KEY: the text of the KeyNotFound every signing
// operation without the signer fails with.
std::string operational_key_missing_text(std::string_view action);

struct TrustProject {
  std::filesystem::path trust_dir;  // as given to create or load
  ProjectManifest manifest;
  GenesisBlock genesis;
  ovex::VerifyingKey operational_verifying_key;
  std::optional<ConstraintEnvelope> envelope;       // only after its signature verified
  std::shared_ptr<StrictEnforcer> enforcer;         // exactly when envelope is present
  std::optional<ShadowState> shadow;
  std::optional<std::string> chain_tip;             // derived from the signed anchors
  std::optional<ovex::chain::TulmChain> trust_chain;  // only in the value create returns
  std::shared_ptr<ovex::posture::PostureStore> posture_store;
  std::shared_ptr<std::mutex> write_mutex;
  SharedOperationalKey operational_signer;
  std::shared_ptr<const ovex::KeyPair> authority_signer;
  bool operational_key_exportable = false;
  bool genesis_bound = false;
  // The anchors already read and checked, so that the tip re-derived under
  // the lock before each record costs a stat a file; shared like
  // write_mutex and used under it.
  std::shared_ptr<anchor_chain::AnchorFileCache> anchor_cache = std::make_shared<anchor_chain::AnchorFileCache>();

  // A new trust directory at `trust_dir`, as the header says. Io "trust
  // directory already exists: <path>" (anything there, links followed),
  // "trust directory has no parent for staging" (no parent, or a root as
  // last component), the refused staging folder, or a failed creation,
  // write or rename; Ovex "organization ID must not be empty" for an empty
  // name; Serialization; Ovex of the chain construction or a signature. A
  // failure after the staging folder was made removes it. After the
  // rename, an envelope whose patterns do not compile gives the enforcer's
  // ConstraintViolation with the directory left in place. Blocks while
  // another creator of a target in the same parent holds its lock.
  static Result<TrustProject, TrustDirectoryError> create(const std::filesystem::path& trust_dir,
                                                          std::string project_name, std::string author,
                                                          std::optional<ConstraintEnvelope> envelope);

  // Opens the directory in eleven fixed steps (directory, manifest, legacy
  // key, genesis, operational key, envelope twice, chain tip, session,
  // shadow state, assembly). Io "trust directory not found: <path>" before
  // any read; the readers' Io and Serialization; Ovex "genesis
  // public_key_hex is not valid hex: <why>", "... has wrong length:
  // expected 32, got <n>", "... is not a valid Ed25519 point: <why>";
  // KeyNotFound when an envelope or shadow state exists and no authority
  // key resolves; the signature files' Ovex texts; the enforcers'
  // ConstraintViolation; anchor_chain::derive_tip's TamperDetected. The
  // value has no signers and is not exportable.
  static Result<TrustProject, TrustDirectoryError> load(const std::filesystem::path& trust_dir,
                                                        const AuthorityKeySource& authority_source);

  // The signature of `bytes` (a record hash's 64 characters) by the
  // operational signer, 128 lowercase hexadecimal digits; KeyNotFound
  // operational_key_missing_text("sign an audit anchor") without one.
  Result<std::string, TrustDirectoryError> sign_audit_anchor(std::string_view bytes) const;

  // Appends an anchor of `anchor_type` over `record` (its content hash),
  // child of the tip re-derived from the signed anchors now, so a tip
  // another process moved meanwhile is followed rather than forked; writes
  // the anchor and then the manifest (anchor_count + 1, last_anchor_id,
  // updated_at) and moves chain_tip; gives the new "anc-" id. KeyNotFound
  // without the signer (nothing written); derive_tip's errors; a failed
  // anchor write leaves the manifest as it was, a failed manifest write
  // leaves the anchor and chain_tip. The caller holds write_mutex and
  // `.lock`.
  Result<std::string, TrustDirectoryError> append_audit_anchor(std::string_view anchor_type,
                                                               std::string_view record_id,
                                                               const ovex::canonical::JsonValue& record);

  // The authority keypair; KeyNotFound "cannot <action>: the OUT-OF-BAND
  // authority signing key is not available in this loaded project. ..."
  // in a project this process did not create.
  Result<std::shared_ptr<const ovex::KeyPair>, TrustDirectoryError> require_authority_signer(
      std::string_view action) const;

  // The operational seed as 64 lowercase hexadecimal digits, only while
  // the project holds the key it minted; none otherwise.
  std::optional<std::string> export_operational_key_hex() const;

  // `keys/private.key` when anything is there (a dangling link included,
  // links not followed) or its status cannot be read (with a WARN: an
  // unreadable path is no evidence of absence); none when nothing is.
  std::optional<std::filesystem::path> legacy_operational_key_path() const;

  // May this process bind a signer here: ConstraintViolation without a
  // root ("an OPERATIONAL signing key is available to this process but no
  // trust root is configured, ..."), resolve_trust_dir's refusal in the
  // root's own scope, or "refusing to bind the operational signing key to
  // <dir>: ..." when genesis_bound is false.
  Result<void, TrustDirectoryError> check_signing_scope(const std::optional<TrustRoot>& root) const;

  // Binds the source's key: false (nothing changed) when it holds none;
  // the source's error; check_signing_scope's refusal; KeyNotFound "the
  // supplied operational signer does not match this project's operational
  // verifying key, ..." for a foreign key. On success the signer is
  // replaced and the project stops being exportable. A refusal changes
  // nothing.
  Result<bool, TrustDirectoryError> bind_operational_signer(const std::optional<TrustRoot>& root,
                                                            const KeySource& source);

  // Binds the key in `text` (trimmed; errors labelled "the caller-supplied
  // hex key") with configured_trust_root(), as bind_operational_signer.
  Result<void, TrustDirectoryError> set_operational_key_hex(std::string_view text);

  // Re-reads `manifest.json` into `manifest` and re-derives chain_tip from
  // the signed anchors. The reader's Io or Serialization (nothing changed),
  // or derive_tip's errors (the new manifest stays). The caller holds
  // write_mutex and `.lock`.
  Result<void, TrustDirectoryError> reload_state();

  // Writes `decisions/<id>.json` (replacing one of that name), its
  // "decision" anchor and the manifest (decision_count and anchor_count + 1)
  // under the locks; gives the anchor id. In order: InvalidIdentifier for an
  // id validate_identifier refuses with "dec-"; KeyNotFound
  // operational_key_missing_text("record a decision") (both before any
  // lock); LockTimeout after 10 s; reload_state's errors;
  // ConstraintViolation "action blocked by enforcer: record_decision" for a
  // Blocked verdict (Held and Flagged record); the writes' errors, nothing
  // rolled back. The id is not checked against the content.
  Result<std::string, TrustDirectoryError> record_decision(const DecisionRecord& decision);

  // Builds the milestone (created now) and records it as record_decision
  // does, with a "milestone" anchor and milestone_count. `file_path`, when
  // given, is read whole before any lock, relative to the working
  // directory, a final link refused (Io), and stored as given with the
  // SHA-256 of its bytes. KeyNotFound ("record a milestone") comes first;
  // then the file's Io; then as record_decision ("record_milestone").
  Result<std::string, TrustDirectoryError> record_milestone(std::string version, std::string description,
                                                            const std::optional<std::filesystem::path>& file_path);

  // The manifest's `trust_posture` when it is a level's name or that name
  // in lower case; none for anything else.
  std::optional<ovex::records::TrustLevel> posture() const;

  // Moves the posture one level (none counts as Supervised): a target equal
  // to the current posture succeeds with nothing written. Otherwise
  // KeyNotFound ("record a posture transition"); InvalidPostureTransition
  // "invalid posture transition from <from> to <to>" for a move of more
  // than one level, judged before the locks and again on the manifest
  // re-read under them (another process's change counts); the posture
  // store's refusal of an upgrade (InvalidPostureTransition) or other error
  // (PostureStore "tenant_id must not be empty", "agent_id must not be
  // empty"), nothing written; then an "anc-posture-" anchor over {"from",
  // "to", "reason"} with record_id "posture-<from>-to-<to>" and the
  // manifest naming the new posture. The posture store then records the
  // change; its failure is only a WARN.
  Result<void, TrustDirectoryError> transition_posture(ovex::records::TrustLevel target, std::string_view reason);

  // Re-derives every record id, anchor signature, parent link and the chain
  // tip (and checks trust_chain when the project has one), reading each
  // file once; changes nothing on disk. Io only when an existing record
  // folder cannot be listed; every problem with a file is an issue.
  Result<VerificationReport, TrustDirectoryError> verify();

  // Recreates missing folders and corrects the manifest's three counts to
  // the files on disk; reports anchors whose record file is gone (never
  // fixed). A dry run only reports. A real run holds the locks and re-reads
  // the manifest first, so concurrent recordings keep their counts:
  // LockTimeout, the reader's errors, a folder's or the manifest write's
  // Io.
  Result<RepairReport, TrustDirectoryError> repair(bool dry_run);

  // Starts shadow mode with `candidate` beside the production envelope:
  // ConstraintViolation "cannot enable shadow mode: no production
  // constraint envelope configured", "candidate envelope must be tighter
  // than or equal to production envelope" (before any lock); a WARN when it
  // replaces an active shadow enforcer and its records; under the locks
  // KeyNotFound for either signer ("enable shadow mode"); then the shadow
  // files, the enforcer and a "shadow_enabled" anchor.
  Result<void, TrustDirectoryError> enable_shadow_mode(ConstraintEnvelope candidate);

  // Ends shadow mode and gives its last report; none (nothing written) when
  // it is not active. KeyNotFound ("disable shadow mode") without the
  // operational signer, shadow mode staying on; a failed "shadow_disabled"
  // anchor keeps it on too. The records file and the folder removal only
  // WARN on failure.
  Result<std::optional<ShadowReport>, TrustDirectoryError> disable_shadow_mode();

  // Makes the candidate the production envelope (re-signed, with a fresh
  // enforcer) and ends shadow mode: ConstraintViolation "cannot promote:
  // shadow mode is not active"; KeyNotFound for the authority, then the
  // operational signer ("promote a shadow candidate"); the enforcer's and
  // the envelope pair write's errors leave production and shadow mode as
  // they were, candidate included, so the promotion can be retried; a
  // failed "shadow_promoted" anchor comes after the switch, which stands.
  Result<void, TrustDirectoryError> promote_shadow_candidate();
};

}  // namespace quorvel::zavov_odade
