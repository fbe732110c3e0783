// Multi-signature policies of delegation records: a threshold over a set of
// authorized signer keys, and the check of a bundle of signatures collected
// over a record's signing pre-image.
//
//   auto policy = MultiSigPolicy::create(2, {k1, k2, k3});   // or from_raw(record.multi_sig_policy)
//   auto tally = verify_bundle(*policy, bundle, preimage);
//   if (tally && !tally->threshold_met) ...                  // the caller decides
//
// Each entry signs "OVEX-MULTISIG-v1:" followed by the payload; the bundle
// names the payload's SHA-256. An entry from a key outside the policy, a
// second entry from a signer already counted, an invalid key or a bad
// signature is ignored, never an error: only a bundle for another payload
// fails.
//
// Plain values and pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ovex/error.hpp"
#include "ovex/keys.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::ovex::delegation {

inline constexpr std::string_view kMultiSigTag = "OVEX-MULTISIG-v1:";
inline constexpr std::size_t kMaxSigners = 32;

class MultiSigPolicy {
 public:
  // MultiSig errors, in this order: threshold 0 "threshold must be at
  // least 1", more than 32 signers "too many signers: 33 (max 32)", fewer
  // signers than the threshold "threshold 3 exceeds number of signers 2",
  // a key listed twice "duplicate signer in policy".
  static Result<MultiSigPolicy, OvexError> create(std::uint64_t threshold, std::vector<PublicKey> signers);
  static Result<MultiSigPolicy, OvexError> from_raw(const records::RawMultiSigPolicy& raw);
  // The policy a parsed value holds in its wire form: null gives none; the
  // checks above run once the form has read ("multi-sig error: ...").
  static Result<std::optional<MultiSigPolicy>, std::string> from_json_value(const canonical::JsonValue& value);

  std::uint64_t threshold() const noexcept { return threshold_; }
  const std::vector<PublicKey>& authorized_signers() const noexcept { return signers_; }
  bool authorizes(const PublicKey& key) const noexcept;

 private:
  MultiSigPolicy(std::uint64_t threshold, std::vector<PublicKey> signers)
      : threshold_(threshold), signers_(std::move(signers)) {}
  std::uint64_t threshold_;
  std::vector<PublicKey> signers_;
};

struct BundleTally {
  std::uint64_t valid_count = 0;
  bool threshold_met = false;
  std::vector<PublicKey> missing_signers;  // authorized, with no considered entry, in policy order
};

// MultiSig PayloadMismatch "payload hash does not match expected value"
// when the bundle was made for other bytes; otherwise the tally.
Result<BundleTally, OvexError> verify_bundle(const MultiSigPolicy& policy, const records::MultiSigBundle& bundle,
                                             std::string_view payload);

// Signs "OVEX-MULTISIG-v1:" + payload with `keys` and appends the entry.
// MultiSig PayloadMismatch when the bundle was made for other bytes,
// DuplicateSignature when the key already signed it; SigningFailed from the
// signing library. On any error the bundle is unchanged.
Result<void, OvexError> add_signature(records::MultiSigBundle& bundle, const KeyPair& keys, std::string_view payload);

// A child's policy may only raise the threshold and keep to the parent's
// signers (a child naming no signers passes any parent).
bool is_tightening_of(const MultiSigPolicy& parent, const MultiSigPolicy& child);

}  // namespace quorvel::ovex::delegation
