// Shadow mode: a tighter candidate envelope judged beside production,
// then dropped or promoted, each step a signed anchor.
#include "common/log.hpp"
#include "zavov_odade/authority.hpp"
#include "zavov_odade/canonical.hpp"
#include "zavov_odade/project/trust_project.hpp"
#include "zavov_odade/project/write_section.hpp"
#include "zavov_odade/shadow_records.hpp"

namespace quorvel::zavov_odade {
namespace {

using Error = TrustDirectoryError;
using namespace project_detail;

// The spelled-out parameter type lets call sites pass nested brace lists without naming a pair
// type.
JsonValue object_of(std::initializer_list<std::pair<const std::string, JsonValue>> members) {
  return JsonValue(JsonValue::Object(members));
}

// Another process may have recorded since this value read the manifest;
// the anchor's manifest write must carry those counts.
Result<void, Error> reread_manifest(TrustProject& project) {
  // Call this with the write section held; otherwise another process could still write between
  // this read and the anchor's manifest write. It replaces the manifest only and leaves chain_tip
  // alone.
  QV_TRY_ASSIGN(ProjectManifest reread, read_manifest(TrustPath::below(project.trust_dir, "manifest.json")));
  project.manifest = std::move(reread);
  return {};
}

// Best effort: a failed write is logged and not returned, so it cannot stop shadow mode from being
// disabled or promoted.
void persist_records(const TrustProject& project, const std::vector<ShadowRecord>& records) {
  if (auto w = write_shadow_records(TrustPath::below(project.trust_dir, "shadow/records/latest.json"), records); !w) {
    common::log::warn(kProjectLogTarget, "failed to persist shadow records: " + w.error().message());
  }
}

}  // namespace

// Checks the candidate against production, writes it signed to the shadow folder, then switches
// the in-memory state and appends the anchor. The early checks need no locks because they look
// only at this object and the argument.
Result<void, Error> TrustProject::enable_shadow_mode(ConstraintEnvelope candidate) {
  if (!envelope) {
    return Err(constraint_violation("cannot enable shadow mode: no production constraint envelope configured"));
  }
  if (!candidate.is_tighter_than(*envelope)) {
    return Err(constraint_violation("candidate envelope must be tighter than or equal to production envelope"));
  }
  // This only logs. The old shadow state is replaced further down, so an error before that point
  // leaves the earlier enforcer running in this object.
  if (shadow) common::log::warn(kProjectLogTarget, "replacing active shadow enforcer; previous records discarded");

  QV_TRY_ASSIGN(WriteSection section, enter_write_section(*this));
  if (!operational_signer) return Err(key_not_found(operational_key_missing_text("enable shadow mode")));
  // Two keys take part: the authority signer signs the envelope itself, while the operational
  // signer is required up front as well.
  QV_TRY_ASSIGN(auto authority, require_authority_signer("enable shadow mode"));
  QV_TRY_ASSIGN(std::string signature, sign_envelope(*authority, candidate));
  // The parent folder is made before its child, and both before the files that go into them.
  QV_TRY(locking::create_dir(TrustPath::below(trust_dir, "shadow")));
  QV_TRY(locking::create_dir(TrustPath::below(trust_dir, "shadow/records")));
  const ShadowConfig config;
  QV_TRY(write_shadow_config(TrustPath::below(trust_dir, "shadow/config.json"), config));
  QV_TRY_ASSIGN(std::string text, write_envelope_json(candidate));
  // Envelope and signature go through one paired write because the signature is only of use beside
  // the envelope it was made for.
  QV_TRY(locking::atomic_write_pair(TrustPath::below(trust_dir, "shadow/candidate_envelope.json"), text,
                                    TrustPath::below(trust_dir, "shadow/candidate_envelope.sig"), signature));
  // Taken while candidate still holds its value; the move into ShadowState below empties it. The
  // enforcer is created before that move for the same reason.
  const std::string hash = envelope_hash(candidate);
  QV_TRY_ASSIGN(std::shared_ptr<ShadowEnforcer> enforcer, ShadowEnforcer::create(*envelope, candidate, config));
  shadow = ShadowState{config, std::move(candidate), std::move(enforcer)};

  QV_TRY(reread_manifest(*this));
  // The record id carries the first 12 characters of the envelope hash, and the metadata carries
  // the whole hash.
  QV_TRY(append_audit_anchor(anchor_kinds::kShadowEnabled.anchor_type, "shadow-enable-" + hash.substr(0, 12),
                             object_of({{"action", JsonValue("shadow_enabled")},
                                        {"candidate_envelope_hash", JsonValue(hash)}})));
  return {};
}

Result<std::optional<ShadowReport>, Error> TrustProject::disable_shadow_mode() {
  // Disabling when nothing is active succeeds with an empty optional; no lock is taken and no
  // anchor is written.
  if (!shadow) return std::optional<ShadowReport>();
  // Report and records are copied out first, since the enforcer they come from is released with
  // the shadow state below.
  const ShadowReport report = shadow->enforcer->report();
  const std::vector<ShadowRecord> records = shadow->enforcer->records();
  if (!operational_signer) return Err(key_not_found(operational_key_missing_text("disable shadow mode")));

  QV_TRY_ASSIGN(WriteSection section, enter_write_section(*this));
  persist_records(*this, records);
  // The anchor's record id is derived from a hash of this object, so it depends on these five
  // members alone.
  const JsonValue metadata = object_of({{"action", JsonValue("shadow_disabled")},
                                        {"total_evaluated", JsonValue(report.total_evaluated)},
                                        {"divergent_count", JsonValue(report.divergent_count)},
                                        {"divergence_rate", JsonValue(report.divergence_rate)},
                                        {"recommendation", JsonValue(display_word(report.recommendation))}});
  QV_TRY(reread_manifest(*this));
  QV_TRY(append_audit_anchor(anchor_kinds::kShadowDisabled.anchor_type,
                             "shadow-disable-" + canonical::content_hash(metadata).substr(0, 12), metadata));
  // Dropped only once the anchor is appended. If an earlier step fails, shadow mode stays active
  // in this object and the call can be made again.
  shadow.reset();
  remove_shadow_folder(trust_dir);
  return std::optional<ShadowReport>(report);
}

Result<void, Error> TrustProject::promote_shadow_candidate() {
  if (!shadow) return Err(constraint_violation("cannot promote: shadow mode is not active"));
  // The result is discarded: this call only makes a missing authority signer fail before the locks
  // are taken. The signer used for signing is fetched again below.
  QV_TRY(require_authority_signer("promote a shadow candidate"));
  if (!operational_signer) return Err(key_not_found(operational_key_missing_text("promote a shadow candidate")));
  // The candidate stays in the shadow state until production has switched,
  // so a promotion that fails before that can simply be tried again.
  const ConstraintEnvelope& candidate = shadow->candidate;

  QV_TRY_ASSIGN(WriteSection section, enter_write_section(*this));
  // Built before production files are touched, so a candidate that StrictEnforcer rejects leaves
  // the current envelope in place on disk and in memory.
  QV_TRY_ASSIGN(std::shared_ptr<StrictEnforcer> promoted, StrictEnforcer::create(candidate));
  persist_records(*this, shadow->enforcer->records());
  QV_TRY_ASSIGN(auto authority, require_authority_signer("promote a shadow candidate"));
  QV_TRY_ASSIGN(std::string signature, sign_envelope(*authority, candidate));
  QV_TRY_ASSIGN(std::string text, write_envelope_json(candidate));
  // The switch on disk. The in-memory envelope and enforcer follow only if this succeeds, so a
  // failed write leaves this object on the old envelope.
  QV_TRY(locking::atomic_write_pair(TrustPath::below(trust_dir, "constraint-envelope.json"), text,
                                    TrustPath::below(trust_dir, "constraint-envelope.sig"), signature));
  // candidate refers into the shadow state, which the next lines move from and then reset. The
  // hash must be taken here, and candidate must not be used after this line.
  const std::string hash = envelope_hash(candidate);
  envelope = std::move(shadow->candidate);
  enforcer = std::move(promoted);
  shadow.reset();

  QV_TRY(reread_manifest(*this));
  QV_TRY(append_audit_anchor(anchor_kinds::kShadowPromoted.anchor_type, "shadow-promote-" + hash.substr(0, 12),
                             object_of({{"action", JsonValue("shadow_promoted")}, {"new_envelope_hash", JsonValue(hash)}})));
  // Removed last, after the anchor is appended; an error in the steps above returns with the
  // folder still there.
  remove_shadow_folder(trust_dir);
  return {};
}

}  // namespace quorvel::zavov_odade
