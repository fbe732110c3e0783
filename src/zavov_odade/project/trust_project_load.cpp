// TrustProject::load: the eleven steps of opening a trust directory.
#include <sys/stat.h>

#include <system_error>

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "common/white_space.hpp"
#include "zavov_odade/anchor_chain.hpp"
#include "zavov_odade/decision.hpp"
#include "zavov_odade/project/trust_project.hpp"
#include "zavov_odade/project/write_section.hpp"
#include "zavov_odade/record_file.hpp"
#include "zavov_odade/shadow_records.hpp"

namespace quorvel::zavov_odade {
namespace {

namespace fs = std::filesystem;
using Error = TrustDirectoryError;
namespace log = common::log;

// Logged with the path whenever load finds keys/private.key. Loading then continues, and the file
// is neither opened nor used as a signer.
constexpr std::string_view kLegacyKeyWarning =
    "LEGACY operational private key present in the trust directory (#2129). This file is no longer read, but it "
    "still contains this project's genuine signing key: anyone who can READ the trust directory can use it to forge "
    "chain / anchor / decision artifacts that verification accepts. Archive it somewhere the store-tamperer cannot "
    "read (it is likely the only copy of the operational signer — see ZAVOV_ODADE_OPERATIONAL_KEY_FILE), then DELETE "
    "it from the trust directory. It is deliberately not removed automatically.";

using project_detail::key_not_found;

std::string shown(const fs::path& p) { return common::lossy_utf8(p.native()); }

// Follows links, so a dangling link reads as absent, and so does any path that stat cannot reach.
bool exists_following(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// The key decoded here decides which anchors count in settle_chain_tip and which signer
// bind_checked accepts later. White space around the hex is tolerated; the three messages tell
// apart bad hex, a length other than 32 bytes, and bytes that are not a curve point.
Result<ovex::VerifyingKey, Error> operational_key_of(const GenesisBlock& genesis) {
  auto key = decode_verifying_key_hex(common::trim_white_space(genesis.public_key_hex));
  if (key) return std::move(key).value();
  return Err(key_hex_error(key.error(), "genesis public_key_hex is not valid hex: ",
                           "genesis public_key_hex has wrong length: expected 32, got ",
                           "genesis public_key_hex is not a valid Ed25519 point: "));
}

// Step 9: a session marker nobody holds the lock of is abandoned.
void settle_session(const fs::path& dir) {
  if (!exists_following(dir / "session.json")) return;
  // A wait of zero makes this a probe: a live session keeps the lock, so failing to get it means
  // the marker is left alone. Waiting would stall each load for as long as the other session runs.
  auto guard = locking::acquire_lock(TrustPath::below(dir, "session.lock"), std::chrono::nanoseconds(0));
  if (!guard) {
    log::info(kProjectLogTarget, "active session detected from another process");
    return;
  }
  log::warn(kProjectLogTarget, "detected abandoned session file, cleaning up");
  std::error_code ec;
  // The guard is still held here, so no session that takes this lock can start between the probe
  // and the removal. A failed removal is ignored, and the marker is met again at the next load.
  fs::remove(dir / "session.json", ec);
}

// Handed from settle_envelope to settle_shadow and then into the project. The envelope and its
// enforcer are set together, and only with genesis_bound true. The authority key can be present
// without them, when the envelope file was gone by the second look.
struct EnvelopeState {
  std::optional<ovex::VerifyingKey> authority;  // resolved at the first look, only when an envelope was there
  std::optional<ConstraintEnvelope> envelope;   // verified
  std::shared_ptr<StrictEnforcer> enforcer;
  bool genesis_bound = false;
};

// Steps 6 and 7.
Result<EnvelopeState, Error> settle_envelope(const fs::path& dir, const GenesisBlock& genesis,
                                             const AuthorityKeySource& source) {
  EnvelopeState out;
  const TrustPath envelope_path = TrustPath::below(dir, "constraint-envelope.json");
  const TrustPath signature_path = TrustPath::below(dir, "constraint-envelope.sig");
  // The first look only decides whether an authority key is needed. An envelope-less project can
  // therefore load without one being configured.
  if (exists_following(envelope_path.full())) {
    QV_TRY_ASSIGN(out.authority, resolve_authority_key(source));
    // No fallback to keys/authority.pub: whoever can rewrite the store could replace that file
    // together with the signatures it would vouch for.
    if (!out.authority) {
      return Err(key_not_found(
          "authority verifying key not resolved out-of-band (set " + std::string(kAuthorityPubkeyVariable) +
          " or supply a resolver): constraint enforcement fails closed rather than trusting a store-readable key "
          "(#2118 store-tamper close)"));
    }
    // Runs before either file is read, so that an envelope and signature update that was
    // interrupted is settled first and the pair is judged as a whole.
    QV_TRY(recover_pending_envelope_pair(envelope_path, signature_path, *out.authority));
  }
  // Looks again, as the recovery works on these files and other processes may too. From here on
  // this second answer counts.
  if (!exists_following(envelope_path.full())) {
    // A false result does not fail the load. The project opens for reading, but
    // check_signing_scope later refuses to bind a signer to it.
    out.genesis_bound = check_genesis_binding(dir, genesis, source);
    return out;
  }
  QV_TRY_ASSIGN(ConstraintEnvelope envelope, read_envelope_file(envelope_path));
  // Reached when the envelope appeared between the two looks: the key was never resolved, so
  // nothing could verify it.
  if (!out.authority) {
    return Err(key_not_found("internal: authority key unexpectedly absent for an envelope-bearing project (fails closed)"));
  }
  QV_TRY_ASSIGN(std::string genesis_signature,
                read_signature_file(TrustPath::below(dir, "genesis-authority.sig"), kGenesisSignatureLabel));
  // The genesis is verified before the envelope, both with the same authority key. The envelope
  // and the bound flag are stored only after both signatures and the enforcer succeed, so a caller
  // never receives an unverified envelope.
  QV_TRY(verify_genesis_signature(*out.authority, genesis, genesis_signature));
  QV_TRY_ASSIGN(std::string envelope_signature, read_signature_file(signature_path, kEnvelopeSignatureLabel));
  QV_TRY(verify_envelope_signature(envelope, *out.authority, envelope_signature));
  QV_TRY_ASSIGN(out.enforcer, StrictEnforcer::create(envelope));
  out.envelope = std::move(envelope);
  out.genesis_bound = true;
  return out;
}

// Step 8.
Result<std::optional<std::string>, Error> settle_chain_tip(const fs::path& dir, const ProjectManifest& manifest,
                                                           const ovex::VerifyingKey& operational,
                                                           anchor_chain::AnchorFileCache& cache) {
  // The tip comes from the anchor files signed by the operational key, not from the manifest,
  // which is plain data anyone with write access can edit. The cache filled here is kept in the
  // project and used again by append_audit_anchor.
  QV_TRY_ASSIGN(anchor_chain::DerivedChain chain,
                anchor_chain::derive_tip(TrustPath::below(dir, "anchors"), operational, &cache));
  const std::string excluded = std::to_string(chain.excluded.size());
  log::debug(kProjectLogTarget, "derived the audit chain tip from the signed anchor set",
             {{"chain_len", std::to_string(chain.chain_len)}, {"excluded", excluded}});
  // Excluded files are reported but do not fail the load; otherwise one stray file in anchors/
  // would lock the project.
  if (!chain.excluded.empty()) {
    log::warn(kProjectLogTarget,
              "anchors/ holds file(s) that do not parse or are not signed by this project's operational key; they are "
              "NOT part of the audit chain and cannot re-point its tip. `verify` reports each one.",
              {{"excluded", excluded}});
  }
  if (manifest.last_anchor_id != chain.tip) {
    log::warn(kProjectLogTarget,
              "manifest.last_anchor_id disagrees with the tip derived from the signed anchor set (#2161). The DERIVED "
              "tip is authoritative; the manifest value is ignored. `verify` reports this as manifest_tip_mismatch.",
              {{"manifest_tip", manifest.last_anchor_id.value_or("<none>")},
               {"derived_tip", chain.tip.value_or("<none>")}});
  }
  // Returning a member does not move it by itself, hence the explicit move.
  return std::move(chain.tip);
}

// Step 10.
Result<std::optional<ShadowState>, Error> settle_shadow(const fs::path& dir, const EnvelopeState& production) {
  using Out = std::optional<ShadowState>;
  // No shadow folder is the plain case: shadow mode is off and nothing is cleaned up.
  if (!exists_following(dir / "shadow")) return Out();
  const TrustPath config_path = TrustPath::below(dir, "shadow/config.json");
  const TrustPath candidate_path = TrustPath::below(dir, "shadow/candidate_envelope.json");
  const TrustPath signature_path = TrustPath::below(dir, "shadow/candidate_envelope.sig");
  // Has to precede the completeness test below, since a pending candidate pair may still be
  // completed. Testing first could delete a folder that recovery would have saved.
  if (production.authority) {
    QV_TRY(recover_pending_envelope_pair(candidate_path, signature_path, *production.authority));
  }
  // The signature file is not part of this test. If only that is missing, reading it below is an
  // error and the folder stays.
  if (!exists_following(config_path.full()) || !exists_following(candidate_path.full())) {
    log::warn(kProjectLogTarget, "incomplete shadow directory, cleaning up");
    project_detail::remove_shadow_folder(dir);
    return Out();
  }
  QV_TRY_ASSIGN(ShadowConfig config, read_shadow_config(config_path));
  QV_TRY_ASSIGN(ConstraintEnvelope candidate, read_envelope_file(candidate_path));
  // Without the key the candidate can be neither verified nor dismissed, so the load fails and the
  // folder is kept for inspection.
  if (!production.authority) {
    return Err(key_not_found(
        "shadow state present without a production constraint envelope — cannot resolve the authority key to verify "
        "the candidate (fails closed)"));
  }
  QV_TRY_ASSIGN(std::string signature, read_signature_file(signature_path, kCandidateSignatureLabel));
  QV_TRY(verify_envelope_signature(candidate, *production.authority, signature));
  // Reached with an authority key but no envelope, when the production envelope vanished between
  // the two looks of settle_envelope. A shadow has nothing to be compared with then, so it is
  // dropped.
  if (!production.envelope) {
    log::warn(kProjectLogTarget, "shadow directory exists but no production envelope, cleaning up");
    project_detail::remove_shadow_folder(dir);
    return Out();
  }
  // A candidate that verifies but yields no enforcer only switches shadow mode off and removes its
  // folder. A bad signature above, by contrast, fails the whole load.
  auto enforcer = ShadowEnforcer::create(*production.envelope, candidate, config);
  if (!enforcer) {
    log::warn(kProjectLogTarget,
              "failed to restore shadow enforcer, disabling shadow mode: " + enforcer.error().message());
    project_detail::remove_shadow_folder(dir);
    return Out();
  }
  return Out(ShadowState{config, std::move(candidate), std::move(enforcer).value()});
}

}  // namespace

// Later steps rely on earlier ones: the genesis gives the operational key, that key selects the
// anchors, and the authority key resolved for the envelope verifies the shadow candidate. The
// first error ends the load. It is not purely a read, since recovery, an abandoned session marker
// and a broken shadow folder can all change the directory.
Result<TrustProject, Error> TrustProject::load(const fs::path& trust_dir, const AuthorityKeySource& authority_source) {
  if (!exists_following(trust_dir)) return Err(Error::io("trust directory not found: " + shown(trust_dir)));
  QV_TRY_ASSIGN(ProjectManifest manifest, read_manifest(TrustPath::below(trust_dir, "manifest.json")));
  if (const fs::path legacy = trust_dir / "keys" / "private.key"; exists_following(legacy)) {
    log::warn(kProjectLogTarget, kLegacyKeyWarning, {{"path", shown(legacy)}});
  }
  QV_TRY_ASSIGN(GenesisBlock genesis, read_record_file<GenesisBlock>(TrustPath::below(trust_dir, "genesis.json")));
  QV_TRY_ASSIGN(ovex::VerifyingKey operational, operational_key_of(genesis));
  QV_TRY_ASSIGN(EnvelopeState production, settle_envelope(trust_dir, genesis, authority_source));
  // Shared ownership lets the cache pass from this call into the project, so later appends start
  // with what was learned here.
  auto anchors = std::make_shared<anchor_chain::AnchorFileCache>();
  QV_TRY_ASSIGN(std::optional<std::string> tip, settle_chain_tip(trust_dir, manifest, operational, *anchors));
  // Placed after the envelope and chain checks, so a directory that fails them keeps its session
  // marker.
  settle_session(trust_dir);
  QV_TRY_ASSIGN(std::optional<ShadowState> shadow, settle_shadow(trust_dir, production));

  // Both signers are null: a loaded project can verify but not sign until bind_operational_signer
  // or set_operational_key_hex succeeds. The posture store starts empty, as it lives in memory
  // only.
  return TrustProject{
      .trust_dir = trust_dir,
      .manifest = std::move(manifest),
      .genesis = std::move(genesis),
      .operational_verifying_key = std::move(operational),
      .envelope = std::move(production.envelope),
      .enforcer = std::move(production.enforcer),
      .shadow = std::move(shadow),
      .chain_tip = std::move(tip),
      .trust_chain = std::nullopt,
      .posture_store = std::make_shared<ovex::posture::InMemoryPostureStore>(),
      .write_mutex = std::make_shared<std::mutex>(),
      .operational_signer = nullptr,
      .authority_signer = nullptr,
      .operational_key_exportable = false,
      .genesis_bound = production.genesis_bound,
      .anchor_cache = std::move(anchors),
  };
}

}  // namespace quorvel::zavov_odade
