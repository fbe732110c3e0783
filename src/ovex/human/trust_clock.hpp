// TrustClock: a signed time source. A clock with a signing key mints
// tokens (an instant, 32 random bytes of nonce, an Ed25519 signature over
// trust_clock_signing_payload); any clock verifies them, each genuine token
// once: the signature, then the freshness window, then the nonce tracker,
// so a forged token never reaches the tracker and a replay fails.
//
//   auto clock = TrustClock::with_signing_key(std::move(keys), {.clock = &manual});
//   auto token = *clock->mint();
//   clock->verify(token);   // token.instant
//   clock->verify(token);   // "trust-clock token unverifiable: nonce
//                           //  freshness check failed: nonce replay detected"
//
// An instant exactly the window before or after now still verifies. Every
// failure is TrustClockUnverifiable; what an unverifiable instant means is
// the caller's (the hold queue falls back to its sweep instant, the
// posture store refuses an upgrade).
//
// Thread safety: mint and verify may run on any number of threads; the
// nonce tracker locks internally. Shared through std::shared_ptr.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "common/result.hpp"
#include "ovex/error.hpp"
#include "ovex/keys.hpp"
#include "ovex/nonce_tracker.hpp"
#include "ovex/signed_artifact.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::ovex::human {

class TrustClock {
 public:
  struct Options {
    // How far a token's instant may lie from now, either way.
    std::chrono::nanoseconds freshness_window = std::chrono::seconds(60);
    // The nonce tracker's bounds; a nonce is remembered for max_age.
    std::chrono::nanoseconds nonce_max_age = NonceTracker::kDefaultMaxAge;
    std::size_t nonce_capacity = NonceTracker::kDefaultCapacity;
    // The process's system clock when null; must outlive the trust clock.
    const common::async::Clock* clock = nullptr;
  };

  static std::shared_ptr<TrustClock> with_signing_key(KeyPair keys, Options options);
  static std::shared_ptr<TrustClock> verifier_only(const PublicKey& key, Options options);

  // TrustClockUnverifiable "verifier-only clock cannot mint a token", or
  // the signer's failure.
  Result<TrustClockToken, OvexError> mint() const;
  // The token's instant. TrustClockUnverifiable carrying "signature check
  // failed: …", "token instant is stale: age {s}s exceeds max {s}s",
  // "token instant is in the future: {s}s ahead of now" or "nonce
  // freshness check failed: {tracker error}", in that order of checks.
  Result<common::time::UtcDateTime, OvexError> verify(const TrustClockToken& token) const;

  bool can_mint() const noexcept { return keys_.has_value(); }
  const PublicKey& verifying_key() const noexcept { return key_; }
  std::chrono::nanoseconds freshness_window() const noexcept { return window_; }

  TrustClock(std::optional<KeyPair> keys, const PublicKey& key, Options options);

 private:
  std::optional<KeyPair> keys_;
  PublicKey key_;
  std::chrono::nanoseconds window_;
  const common::async::Clock& clock_;
  mutable NonceTracker nonces_;
};

}  // namespace quorvel::ovex::human
