/*
 * Implements threshold signing, where a payload counts as approved once enough distinct listed
 * keys have signed it. A policy is checked when created; add_signature then collects entries in a
 * bundle and verify_bundle tallies them against the policy. Signing and verifying build the same
 * message, kMultiSigTag followed by the payload, and both first require the bundle's payload hash
 * to match, so the two must change together.
 */
#include "ovex/delegation/multi_sig.hpp"

#include <algorithm>
#include <set>

#include "common/hash.hpp"
#include "ovex/records/record_value_reader.hpp"

namespace quorvel::ovex::delegation {

namespace {

OvexError multi_sig_error(MultiSigError e) { return OvexError::MultiSig{std::move(e)}; }

bool listed(const std::vector<PublicKey>& keys, const PublicKey& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

// An empty signer list is caught by the threshold comparison, since the threshold is at least 1 by
// then. The size cap comes before the set is built, which bounds that work.
Result<MultiSigPolicy, OvexError> MultiSigPolicy::create(std::uint64_t threshold, std::vector<PublicKey> signers) {
  if (threshold == 0) return Err(multi_sig_error(MultiSigError::ThresholdTooLow{}));
  if (signers.size() > kMaxSigners) return Err(multi_sig_error(MultiSigError::TooManySigners{signers.size()}));
  if (signers.size() < threshold) {
    return Err(multi_sig_error(MultiSigError::ThresholdExceedsSigners{threshold, signers.size()}));
  }
  // Keys {A, A} with threshold 2 pass the size check, but the set holds one key. Such a policy
  // could not be met, because verify_bundle counts a signer once.
  const std::set<PublicKey> distinct(signers.begin(), signers.end());
  if (distinct.size() != signers.size()) return Err(multi_sig_error(MultiSigError::DuplicateSigner{}));
  return MultiSigPolicy(threshold, std::move(signers));
}

Result<MultiSigPolicy, OvexError> MultiSigPolicy::from_raw(const records::RawMultiSigPolicy& raw) {
  return create(raw.threshold, raw.authorized_signers);
}

Result<std::optional<MultiSigPolicy>, std::string> MultiSigPolicy::from_json_value(const canonical::JsonValue& value) {
  // The raw form's reader already applies create()'s checks (check_after_read).
  QV_TRY_ASSIGN(std::optional<records::RawMultiSigPolicy> raw,
                records::from_json_value<std::optional<records::RawMultiSigPolicy>>(value));
  // A JSON null is a success meaning "no policy", distinct from an error.
  if (!raw) return std::optional<MultiSigPolicy>();
  auto policy = from_raw(*raw);
  if (!policy) return Err(policy.error().message());
  return std::optional<MultiSigPolicy>(std::move(*policy));
}

bool MultiSigPolicy::authorizes(const PublicKey& key) const noexcept { return listed(signers_, key); }

// Falling short of the threshold is not an error, so callers must look at threshold_met. With
// signers A, B, C, threshold 2 and entries A valid, B invalid, A again, the tally is one valid,
// threshold not met, and only C missing: B did submit an entry.
Result<BundleTally, OvexError> verify_bundle(const MultiSigPolicy& policy, const records::MultiSigBundle& bundle,
                                             std::string_view payload) {
  if (common::sha256(payload) != bundle.payload_hash) return Err(multi_sig_error(MultiSigError::PayloadMismatch{}));
  std::string message(kMultiSigTag);
  message += payload;
  BundleTally tally;
  std::vector<PublicKey> considered;
  for (const auto& entry : bundle.signatures) {
    // Skipping repeats keeps one signer from reaching the threshold alone by appearing several
    // times.
    if (!policy.authorizes(entry.signer_public_key) || listed(considered, entry.signer_public_key)) continue;
    // The signer's first entry is the one that counts, valid or not.
    considered.push_back(entry.signer_public_key);
    if (verify_strict(entry.signature, entry.signer_public_key, message)) ++tally.valid_count;
  }
  tally.threshold_met = tally.valid_count >= policy.threshold();
  for (const auto& key : policy.authorized_signers()) {
    if (!listed(considered, key)) tally.missing_signers.push_back(key);
  }
  return tally;
}

// No policy is consulted here: an unlisted signer's entry is accepted and later ignored by
// verify_bundle. The append comes last, so a failed check or signing leaves the bundle unchanged.
Result<void, OvexError> add_signature(records::MultiSigBundle& bundle, const KeyPair& keys, std::string_view payload) {
  if (common::sha256(payload) != bundle.payload_hash) return Err(multi_sig_error(MultiSigError::PayloadMismatch{}));
  const PublicKey& signer = keys.public_key();
  for (const auto& entry : bundle.signatures) {
    if (entry.signer_public_key == signer) return Err(multi_sig_error(MultiSigError::DuplicateSignature{}));
  }
  std::string message(kMultiSigTag);
  message += payload;
  QV_TRY_ASSIGN(Signature signature, keys.sign(message));
  bundle.signatures.push_back({signer, signature});
  return {};
}

// An equal policy passes. For a parent needing 2 of {A, B, C}, a child needing 2 of {A, B} passes,
// while 1 of {A} fails on the threshold and 2 of {A, D} fails on D.
bool is_tightening_of(const MultiSigPolicy& parent, const MultiSigPolicy& child) {
  if (child.threshold() < parent.threshold()) return false;
  return std::all_of(child.authorized_signers().begin(), child.authorized_signers().end(),
                     [&](const PublicKey& k) { return parent.authorizes(k); });
}

}  // namespace quorvel::ovex::delegation
