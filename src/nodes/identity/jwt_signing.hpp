// What JWTAuthNode does with a token: sign it (HS*, RS*, ES*) under two
// ceilings on asymmetric signatures, and verify it with one given algorithm.
//
// Signing with a private RSA or EC key is counted twice, in fixed 60-second
// windows that restart at the first check 60 s or more after they began:
// once in the node's own SigningWindow, then in the ProcessSigningCeiling
// that every node of the process shares. The process ceiling is at most 600
// a minute, is installed by the first node that may sign asymmetrically,
// and afterwards can only be lowered. HMAC signing and all verification are
// never counted. A slot once granted is never given back, also when a later
// step (the other ceiling, the key, the signature) fails.
//
// Errors are NodeErrors and never carry the token, its claims or the
// secret. Key material is wiped on every path before it is released. The
// HMAC key of the last secret a thread signed or checked with stays keyed
// for that thread (its own copy, compared in constant time) until the
// thread uses another secret or ends; secrets over 1 KiB are never kept.
//
// Thread safety: a SigningWindow and a ProcessSigningCeiling each guard
// their state with their own mutex; the two are never held together.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "auth/jwt.hpp"
#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::identity {

inline constexpr std::string_view kJwtLogTarget = "quorvel_nodes::auth::jwt_auth";
inline constexpr std::uint32_t kBuiltInProcessCeiling = 600;

using Algorithm = auth::jwt::Algorithm;

// The eight algorithms the node offers, by exact upper-case name; EdDSA and
// anything else give nullopt.
std::optional<Algorithm> node_algorithm(std::string_view upper_name) noexcept;
bool is_hmac(Algorithm alg) noexcept;

// One node instance's count of asymmetric signatures in its current window.
class SigningWindow {
 public:
  SigningWindow(std::uint32_t ceiling, common::async::SteadyTime start) noexcept
      : ceiling_(ceiling), window_start_(start) {}

  // Counts one signature at `now` and gives true, or gives false when the
  // window already holds `ceiling` signatures. A clock reading earlier than
  // the window's start keeps the window.
  bool try_acquire(common::async::SteadyTime now);

  std::uint32_t ceiling() const noexcept { return ceiling_; }
  std::uint32_t count() const;

 private:
  const std::uint32_t ceiling_;
  mutable std::mutex mu_;
  common::async::SteadyTime window_start_;
  std::uint32_t count_ = 0;
};

// The count all nodes of the process share. process_signing_ceiling() is
// the one the nodes use; tests make their own.
class ProcessSigningCeiling {
 public:
  // Installs the ceiling (the requested value, else 600 without asserting
  // it) when absent; otherwise a requested value lowers it, or sets it when
  // no node asserted one yet, and a value above an asserted ceiling fails
  // with InvalidInput naming the key. Nothing requested: no change.
  Result<void, core::NodeError> install(std::optional<std::uint32_t> requested, common::async::SteadyTime now);

  // Counts one signature at `now`. Refusals are ResourceLimit errors; a
  // ceiling that was never installed, or whose lock failed, refuses every
  // signature and logs why at error level each time.
  Result<void, core::NodeError> acquire(common::async::SteadyTime now);

  struct Snapshot {
    bool installed = false;
    std::uint32_t ceiling = 0;
    std::uint32_t count = 0;
    bool asserted = false;
  };
  Snapshot snapshot() const;

  // Marks the lock as broken, as when a holder failed inside it: from then
  // on installs fail and every signature is refused.
  void poison();

 private:
  mutable std::mutex mu_;
  bool poisoned_ = false;
  bool installed_ = false;
  bool asserted_ = false;
  std::uint32_t ceiling_ = 0;
  std::uint32_t count_ = 0;
  common::async::SteadyTime window_start_{};
};

// The process-wide ceiling; lives until the process ends.
ProcessSigningCeiling& process_signing_ceiling() noexcept;

// Emits `message` as one error-level event with the JWT node's target.
void emit_ceiling_unavailable_event(std::string_view message);

// The outputs of sign mode: `token`, `valid` true and `expires_at`. `now`
// and `expiry_seconds` give exp = now + expiry_seconds, saturating at the
// int64 limits. An object payload gets `iat` and `exp` (replacing its
// own); any other payload is the claims as it is.
struct SigningClocks {
  common::async::Clock& clock;
  ProcessSigningCeiling& ceiling;
};
Result<core::ValueMap, core::NodeError> sign_jwt(const core::Value& payload, std::string_view secret, Algorithm alg,
                                                 std::int64_t expiry_seconds, SigningWindow* window,
                                                 const SigningClocks& env);

// The outputs of a verified token: `claims`, `valid` true, `subject` when
// `sub` is a string, `expires_at` when `exp` is an integer. Only `alg` is
// accepted; leeway 60 s; `exp` required and checked when `validate_exp`;
// `nbf` never checked; a token with `aud` refused. `now_seconds` is the
// Unix time to check against (the system clock when absent).
Result<core::ValueMap, core::NodeError> verify_jwt(std::string_view token, std::string_view secret, Algorithm alg,
                                                   bool validate_exp,
                                                   std::optional<std::uint64_t> now_seconds = std::nullopt);

// now + expiry, clamped to the int64 range instead of wrapping.
std::int64_t saturating_expiry(std::int64_t now, std::int64_t expiry_seconds) noexcept;

}  // namespace quorvel::nodes::identity
