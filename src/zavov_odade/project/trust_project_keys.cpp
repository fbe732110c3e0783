// The key operations of a project: signing and appending anchors, the
// authority signer, the export and legacy-key queries, and binding an
// operational signer under the trust root.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "common/white_space.hpp"
#include "zavov_odade/anchor.hpp"
#include "zavov_odade/anchor_chain.hpp"
#include "zavov_odade/canonical.hpp"
#include "zavov_odade/project/trust_project.hpp"
#include "zavov_odade/project/write_section.hpp"

namespace quorvel::zavov_odade {
namespace {

namespace fs = std::filesystem;
using Error = TrustDirectoryError;

using project_detail::key_not_found;
// Used when a key is at hand but may not be bound here; a missing or mismatched key is reported
// through key_not_found instead.
Error refused(std::string text) { return project_detail::constraint_violation(std::move(text)); }

std::string shown(const fs::path& p) { return common::lossy_utf8(p.native()); }

// Steps 3 and 4 of binding, shared by both ways a key arrives.
Result<void, Error> bind_checked(TrustProject& project, const std::optional<TrustRoot>& root,
                                 SharedOperationalKey key) {
  // Scope comes first, then the key comparison, and the project is changed only after both pass. A
  // failed binding leaves the earlier signer and its export flag as they were.
  QV_TRY(project.check_signing_scope(root));
  // For a loaded project the verifying key was decoded from the genesis block, so this ties the
  // signer to the identity that the genesis declares.
  if (key->public_key() != project.operational_verifying_key.bytes()) {
    return Err(key_not_found(
        "the supplied operational signer does not match this project's operational verifying key, derived from the "
        "genesis block (authority-bound for an envelope-bearing project; store-derived for an envelope-less one). "
        "Refusing to bind a foreign signing key — its signatures would fail verification (#2129)."));
  }
  // Replaces any signer the project already had, including the one create generated.
  project.operational_signer = std::move(key);
  // A key that came from outside is not handed out again: from here on export_operational_key_hex
  // returns nullopt, even for a project that create had marked exportable.
  project.operational_key_exportable = false;
  return {};
}

}  // namespace

// The action completes the sentence after "cannot", as in "cannot sign an audit anchor: the
// OPERATIONAL signing key is not available". Pass a bare verb phrase with no closing punctuation.
std::string operational_key_missing_text(std::string_view action) {
  return "cannot " + std::string(action) +
         ": the OPERATIONAL signing key is not available in this loaded project. Signing chain / anchor / decision "
         "artifacts requires the operational keypair, whose private half is deliberately NOT persisted in the trust "
         "dir (#2129 store-tamper close). Supply it out-of-band: set " +
         std::string(kOperationalKeyFileVariable) + " to a 0600 key file (preferred) or " +
         std::string(kOperationalKeyVariable) +
         " to the hex key that `reroza init` printed at creation, or call set_operational_signer() in-process.";
}

// Signs the given bytes and returns the signature as hex. It writes nothing and does not move the
// chain; append_audit_anchor is the call that does both.
Result<std::string, Error> TrustProject::sign_audit_anchor(std::string_view bytes) const {
  if (!operational_signer) return Err(key_not_found(operational_key_missing_text("sign an audit anchor")));
  return operational_signer->sign_hex(bytes);
}

// Hashes the record, derives the current tip from disk, signs an anchor and commits it, then
// returns the new anchor's id. The caller must hold the project's `.lock` throughout, or two
// appenders could build on the same tip. The record itself is not stored here; only its hash goes
// to the anchor.
Result<std::string, Error> TrustProject::append_audit_anchor(std::string_view anchor_type, std::string_view record_id,
                                                             const ovex::canonical::JsonValue& record) {
  std::string record_hash = canonical::content_hash(record);
  // A loaded project starts without a signer, so this fails until one is bound, and it does so
  // before any anchor is read.
  if (!operational_signer) return Err(key_not_found(operational_key_missing_text("sign an audit anchor")));
  // Under the caller's `.lock` the anchors on disk are the chain; the tip
  // held since the open may be stale if another process appended since.
  QV_TRY_ASSIGN(anchor_chain::DerivedChain chain,
                anchor_chain::derive_tip(TrustPath::below(trust_dir, "anchors"), operational_verifying_key,
                                         anchor_cache.get()));
  // Set before sign_anchor, which is handed this project and not the derived chain. It stays
  // refreshed even if signing or committing then fails.
  chain_tip = chain.tip;
  QV_TRY_ASSIGN(AnchorRecord anchor, project_detail::sign_anchor(*this, AnchorKind{anchor_type, "anc-"},
                                                                 std::string(record_id), std::move(record_hash)));
  QV_TRY(project_detail::commit_anchor(*this, anchor, nullptr));
  return anchor.anchor_id;
}

// Only create sets this signer; load leaves it null and the binding methods below supply just the
// operational key. The pointer is shared, so the caller's copy keeps the key alive beyond the
// project.
Result<std::shared_ptr<const ovex::KeyPair>, Error> TrustProject::require_authority_signer(
    std::string_view action) const {
  if (authority_signer) return authority_signer;
  return Err(key_not_found(
      "cannot " + std::string(action) +
      ": the OUT-OF-BAND authority signing key is not available in this loaded project. Re-signing a constraint "
      "envelope requires the authority keypair, whose private half is deliberately NOT persisted in the trust dir "
      "(#2118 store-tamper close). Perform this operation in the same process that created the project, or supply "
      "the authority signer (issuance-key follow-up)."));
}

// Gives the seed of the key generated by create, and nullopt for a loaded project or once a key
// has been bound from outside. The result is private key material.
std::optional<std::string> TrustProject::export_operational_key_hex() const {
  if (!operational_key_exportable || !operational_signer) return std::nullopt;
  return operational_signer->seed_hex();
}

// nullopt means the file is known to be absent. A returned path means it is there or could not be
// ruled out, so callers must not take it as proof that the file can be read.
std::optional<fs::path> TrustProject::legacy_operational_key_path() const {
  const fs::path path = trust_dir / "keys" / "private.key";
  struct stat st {};
  // Examines the entry without following it, so even a dangling link counts as present.
  if (::lstat(path.c_str(), &st) == 0) return path;
  const int e = errno;
  // Only ENOENT proves absence. An EACCES on the keys folder, for instance, falls through to the
  // warning and the path is returned.
  if (e == ENOENT) return std::nullopt;
  common::log::warn(kProjectLogTarget,
                    "the legacy operational key path " + shown(path) + " could not be inspected: " +
                        std::generic_category().message(e) + " (os error " + std::to_string(e) +
                        "). Reporting it as PRESENT: a path this process cannot stat is not evidence that the "
                        "pre-#2129 signing key is absent, and `None` here is an affirmative all-clear (#2129).",
                    {{"path", shown(path)}});
  return path;
}

// Three conditions must hold before a key may be bound: a trust root is configured, this directory
// resolves within it, and the genesis is bound to an authority key from outside the store. The key
// itself is not looked at; bind_checked compares it afterwards.
Result<void, Error> TrustProject::check_signing_scope(const std::optional<TrustRoot>& root) const {
  const std::string dir = shown(trust_dir);
  if (!root) {
    return Err(refused(
        "an OPERATIONAL signing key is available to this process but no trust root is configured, so binding it to " +
        dir +
        " is REFUSED (#2129). Without a boundary the signer would be bound to whatever directory was named — "
        "including one an agent fabricated with this project's operational PUBLIC key in its genesis block, which is "
        "public by design. Set " +
        std::string(kTrustDirVariable) +
        " to the trust directory this process may sign into (the exact project directory, not a parent of it), or, "
        "if this host cannot use the environment, declare it once at startup with "
        "zavov_odade::bounded::pin_host_trust_root (#2159)."));
  }
  // Called for its verdict alone: an error ends the check, and the resolved path is not used.
  // Whether several projects are allowed is taken from the root itself.
  QV_TRY(resolve_trust_dir(trust_dir, *root, root->multi_project()));
  // Set by create, or by load after the genesis signature was checked. An envelope-less project
  // can load with this false and still be read, but it gets no signer.
  if (!genesis_bound) {
    return Err(refused(
        "refusing to bind the operational signing key to " + dir +
        ": its genesis block carries no authority signature this process could verify out-of-band, so nothing "
        "outside the store rerozas to the operational public key it declares (#2118 / #2129). Pin the project's "
        "authority key (" +
        std::string(kAuthorityPubkeyVariable) +
        ", or --authority-pubkey on the CLI) so the binding can be checked; `orvik init` prints the value and it is "
        "also persisted at keys/authority.pub for an operator to capture once, out-of-band."));
  }
  return {};
}

// Returns true once the key is bound and false when the source holds no key. A key that is found
// but refused is an error, not false, so callers can tell the cases apart.
Result<bool, Error> TrustProject::bind_operational_signer(const std::optional<TrustRoot>& root,
                                                          const KeySource& source) {
  QV_TRY_ASSIGN(std::optional<SharedOperationalKey> key, OperationalKey::from_source(source));
  // Leaves before the scope check, so a process without a key needs no trust root to go on working
  // with the project.
  if (!key) return false;
  QV_TRY(bind_checked(*this, root, std::move(*key)));
  return true;
}

// Here the caller supplies the key as hex text, with surrounding white space allowed. The trust
// root is the configured one and not a parameter, and the same checks apply as for a key from a
// source.
Result<void, Error> TrustProject::set_operational_key_hex(std::string_view text) {
  const std::optional<TrustRoot>& root = configured_trust_root();
  QV_TRY_ASSIGN(SharedOperationalKey key, parse_operational_key_hex(common::trim_white_space(text), kCallerKeyLabel));
  return bind_checked(*this, root, std::move(key));
}

}  // namespace quorvel::zavov_odade
