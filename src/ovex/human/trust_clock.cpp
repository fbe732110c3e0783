/*
 * Mints signed tokens and checks them against the same key and clock. Both directions build their
 * bytes with trust_clock_signing_payload, so the signature covers exactly what the verifier
 * rebuilds. Minting needs the optional key pair, while verification needs only the public key. The
 * nonce tracker is the one member that changes after construction, and verify reaches it last.
 */
#include "ovex/human/trust_clock.hpp"

#include <openssl/rand.h>

#include "common/async/clock.hpp"

namespace quorvel::ovex::human {

namespace {

OvexError unverifiable(std::string text) { return OvexError::TrustClockUnverifiable{std::move(text)}; }

}  // namespace

// A negative window becomes zero, which leaves only an instant equal to now acceptable.
TrustClock::TrustClock(std::optional<KeyPair> keys, const PublicKey& key, Options options)
    : keys_(std::move(keys)),
      key_(key),
      window_(options.freshness_window < std::chrono::nanoseconds::zero() ? std::chrono::nanoseconds::zero()
                                                                          : options.freshness_window),
      clock_(options.clock ? *options.clock : common::async::system_clock()),
      nonces_(options.nonce_max_age, options.nonce_capacity, options.clock) {}

std::shared_ptr<TrustClock> TrustClock::with_signing_key(KeyPair keys, Options options) {
  // Copied before the move, since public_key() returns a reference into keys.
  const PublicKey key = keys.public_key();
  return std::make_shared<TrustClock>(std::move(keys), key, options);
}

std::shared_ptr<TrustClock> TrustClock::verifier_only(const PublicKey& key, Options options) {
  return std::make_shared<TrustClock>(std::nullopt, key, options);
}

Result<TrustClockToken, OvexError> TrustClock::mint() const {
  if (!keys_) return Err(unverifiable("verifier-only clock cannot mint a token"));
  TrustClockToken token;
  if (RAND_bytes(token.nonce.data(), static_cast<int>(token.nonce.size())) != 1) {
    return Err(OvexError(OvexError::SigningFailed{"no random nonce available"}));
  }
  // Nonce and instant must both be set before the payload is built, or the signature would not
  // cover them.
  token.instant = common::time::UtcDateTime::from_system(clock_.system_now());
  QV_TRY_ASSIGN(auto payload, trust_clock_signing_payload(token));
  QV_TRY_ASSIGN(token.signature, keys_->sign(payload));
  return token;
}

Result<common::time::UtcDateTime, OvexError> TrustClock::verify(const TrustClockToken& token) const {
  QV_TRY_ASSIGN(auto payload, trust_clock_signing_payload(token));
  if (auto ok = verify_strict(token.signature, key_, payload); !ok) {
    const auto* cause = ok.error().get<OvexError::SignatureVerification>();
    return Err(unverifiable("signature check failed: " + (cause ? cause->value : ok.error().message())));
  }
  const auto now = common::time::UtcDateTime::from_system(clock_.system_now());
  // Positive for a past instant, negative for a future one. Message seconds are truncated: with a
  // 60 s window, an age of 60.5 s is refused as "age 60s exceeds max 60s".
  const __int128 age = common::time::nanoseconds_between(now, token.instant);
  const __int128 window = window_.count();
  constexpr __int128 kSecond = 1'000'000'000;
  if (age > window) {
    return Err(unverifiable("token instant is stale: age " + std::to_string(static_cast<std::int64_t>(age / kSecond)) +
                            "s exceeds max " + std::to_string(static_cast<std::int64_t>(window / kSecond)) + "s"));
  }
  if (age < -window) {
    return Err(unverifiable("token instant is in the future: " +
                            std::to_string(static_cast<std::int64_t>(-age / kSecond)) + "s ahead of now"));
  }
  // This call also records the nonce, so it runs only after the other checks; a stale token uses
  // up no tracker entry.
  if (auto fresh = nonces_.check_and_record(token.nonce); !fresh) {
    return Err(unverifiable("nonce freshness check failed: " + fresh.error().message()));
  }
  return token.instant;
}

}  // namespace quorvel::ovex::human
