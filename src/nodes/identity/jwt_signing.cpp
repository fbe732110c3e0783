#include "nodes/identity/jwt_signing.hpp"

#include <chrono>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <openssl/crypto.h>

#include "common/log.hpp"
#include "core/value/json.hpp"

namespace quorvel::nodes::identity {

namespace jwt = auth::jwt;
using core::NodeError;
using core::Value;
using core::ValueMap;
using common::async::SteadyTime;

namespace jwt_signing_detail {

constexpr auto kWindow = std::chrono::seconds(60);
constexpr std::string_view kProcessKey = "max_process_asymmetric_signs_per_minute";

// A fixed window restarts at the first check a whole window after it began;
// an earlier reading (a clock that went back) keeps it.
void roll_window(SteadyTime now, SteadyTime& start, std::uint32_t& count) {
  if (now >= start && now - start >= kWindow) {
    start = now;
    count = 0;
  }
}

NodeError unavailable() {
  emit_ceiling_unavailable_event(
      "JWTAuthNode process-wide signing ceiling is unavailable (poisoned lock or no ceiling installed); refusing all "
      "asymmetric signing for the lifetime of this process. This is NOT a configured limit \xE2\x80\x94 restart the "
      "process.");
  return NodeError::resource_limit(
      "JWTAuthNode asymmetric signing (process-wide ceiling unavailable)",
      "unavailable \xE2\x80\x94 the ceiling could not be consulted, so signing refuses; this is not a configured limit "
      "and requires a process restart");
}

std::int64_t unix_seconds(common::async::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
}

enum class KeyUse { Sign, Verify };

// The HMAC key of the secret this thread used last, kept keyed (the key
// schedule was about a seventh of a short signing): a service signs and
// checks under one secret call after call. One per thread, so nothing is
// shared or locked; its secret is wiped when replaced and at the thread's
// end, and is compared in constant time, so that a caller trying secrets
// learns nothing of the kept one from the time the comparison takes. The
// keyed state is as good as the secret to whoever can read the memory, so
// keeping the secret beside it exposes nothing more. A long secret is keyed
// afresh, not kept.
class ThreadHmacKey {
 public:
  static constexpr std::size_t kMaxKept = 1024;

  ThreadHmacKey() = default;
  ThreadHmacKey(const ThreadHmacKey&) = delete;
  ThreadHmacKey& operator=(const ThreadHmacKey&) = delete;
  ~ThreadHmacKey() { wipe(); }

  jwt::Key key(std::string_view secret) {
    if (secret.size() > kMaxKept) return jwt::Key::hmac(secret);
    if (key_ && secret_.size() == secret.size() &&
        CRYPTO_memcmp(secret_.data(), secret.data(), secret.size()) == 0) {
      return *key_;
    }
    wipe();
    secret_.assign(secret);
    key_.emplace(jwt::Key::hmac(secret));
    return *key_;
  }

 private:
  void wipe() noexcept {
    key_.reset();
    OPENSSL_cleanse(secret_.data(), secret_.size());
    secret_.clear();
  }

  std::string secret_;
  std::optional<jwt::Key> key_;
};

jwt::Key thread_hmac_key(std::string_view secret) {
  thread_local ThreadHmacKey kept;
  return kept.key(secret);
}

// The key for `alg` from the secret: its bytes for HMAC, else a PEM key of
// the algorithm's family (and curve), private for signing.
Result<jwt::Key, NodeError> key_for(Algorithm alg, std::string_view secret, KeyUse use) {
  if (is_hmac(alg)) return thread_hmac_key(secret);
  const bool rsa = alg == Algorithm::RS256 || alg == Algorithm::RS384 || alg == Algorithm::RS512;
  std::string prefix = rsa ? "invalid RSA PEM key" : "invalid EC PEM key";
  prefix += use == KeyUse::Sign ? " for signing: " : ": ";
  auto key = jwt::Key::from_pem(secret);
  if (!key) return Err(NodeError::execution_failed(prefix + key.error().to_string()));
  if (rsa && key->family() != jwt::Key::Family::Rsa) return Err(NodeError::execution_failed(prefix + "not an RSA key"));
  if (!rsa && !key->fits(alg)) {
    const bool ec = key->family() == jwt::Key::Family::EcP256 || key->family() == jwt::Key::Family::EcP384;
    return Err(NodeError::execution_failed(prefix + (ec ? "the key's curve does not fit " +
                                                              std::string(jwt::algorithm_name(alg))
                                                        : std::string("not an EC key"))));
  }
  if (use == KeyUse::Sign && !key->has_private()) return Err(NodeError::execution_failed(prefix + "not a private key"));
  return std::move(key).value();
}

// The JSON of an object payload with `iat` and `exp` set (its own replaced),
// as writing the changed map gives it: keys in ascending byte order, no
// whitespace. Written from the payload in place rather than from a copy of
// it with the two claims inserted.
std::string claims_with_times(const ValueMap& payload, std::int64_t iat, std::int64_t exp) {
  std::string out = "{";
  bool first = true;
  const auto key = [&](std::string_view k) {
    if (!first) out.push_back(',');
    first = false;
    core::json::write_string(out, k);
    out.push_back(':');
  };
  const auto number = [&](std::string_view k, std::int64_t v) {
    key(k);
    out += std::to_string(v);
  };
  bool exp_written = false;
  bool iat_written = false;
  for (const auto& [k, v] : payload) {
    const std::string_view name = k.view();
    if (!exp_written && name >= "exp") {
      number("exp", exp);
      exp_written = true;
    }
    if (!iat_written && name >= "iat") {
      number("iat", iat);
      iat_written = true;
    }
    if (name == "exp" || name == "iat") continue;
    key(name);
    core::json::write(out, v);
  }
  if (!exp_written) number("exp", exp);
  if (!iat_written) number("iat", iat);
  out.push_back('}');
  return out;
}

}  // namespace jwt_signing_detail

using namespace jwt_signing_detail;

std::optional<Algorithm> node_algorithm(std::string_view upper_name) noexcept {
  const auto alg = jwt::parse_algorithm(upper_name);
  // The node signs HS*, RS* and ES* only; the library's EdDSA and PS* stay
  // out of its algorithm list.
  if (!alg || *alg == Algorithm::EdDSA || *alg == Algorithm::PS256 || *alg == Algorithm::PS384 ||
      *alg == Algorithm::PS512) {
    return std::nullopt;
  }
  return alg;
}

bool is_hmac(Algorithm alg) noexcept {
  return alg == Algorithm::HS256 || alg == Algorithm::HS384 || alg == Algorithm::HS512;
}

bool SigningWindow::try_acquire(SteadyTime now) {
  std::lock_guard lock(mu_);
  roll_window(now, window_start_, count_);
  if (count_ >= ceiling_) return false;
  ++count_;
  return true;
}

std::uint32_t SigningWindow::count() const {
  std::lock_guard lock(mu_);
  return count_;
}

Result<void, NodeError> ProcessSigningCeiling::install(std::optional<std::uint32_t> requested, SteadyTime now) {
  std::lock_guard lock(mu_);
  if (poisoned_) {
    return Err(NodeError::invalid_input(std::string(kProcessKey), "an intact process-wide signing ceiling",
                                        "a poisoned ceiling lock; refusing to authorize signing"));
  }
  if (!installed_) {
    installed_ = true;
    window_start_ = now;
    ceiling_ = requested.value_or(kBuiltInProcessCeiling);
    count_ = 0;
    asserted_ = requested.has_value();
    return {};
  }
  if (!requested) return {};
  if (!asserted_ || ceiling_ >= *requested) {
    ceiling_ = *requested;
    asserted_ = true;
    return {};
  }
  return Err(NodeError::invalid_input(
      std::string(kProcessKey),
      "a value <= the ceiling another node in this process already asserted (" + std::to_string(ceiling_) +
          "); the process-wide ceiling can be tightened but never raised",
      std::to_string(*requested)));
}

Result<void, NodeError> ProcessSigningCeiling::acquire(SteadyTime now) {
  {
    std::lock_guard lock(mu_);
    if (!poisoned_ && installed_) {
      roll_window(now, window_start_, count_);
      if (count_ < ceiling_) {
        ++count_;
        return {};
      }
      return Err(NodeError::resource_limit(
          "JWTAuthNode asymmetric signing (process-wide ceiling)",
          std::to_string(ceiling_) + " signatures/minute across every JWTAuthNode in this process (`" +
              std::string(kProcessKey) + "`); rebuilding the workflow does not reset it"));
    }
  }
  // Logged outside the lock: a log sink must never run under it.
  return Err(unavailable());
}

ProcessSigningCeiling::Snapshot ProcessSigningCeiling::snapshot() const {
  std::lock_guard lock(mu_);
  return Snapshot{installed_, ceiling_, count_, asserted_};
}

void ProcessSigningCeiling::poison() {
  std::lock_guard lock(mu_);
  poisoned_ = true;
}

ProcessSigningCeiling& process_signing_ceiling() noexcept {
  static auto* const ceiling = new ProcessSigningCeiling();  // outlives every static user
  return *ceiling;
}

void emit_ceiling_unavailable_event(std::string_view message) {
  common::log::error(kJwtLogTarget, message);
}

std::int64_t saturating_expiry(std::int64_t now, std::int64_t expiry_seconds) noexcept {
  std::int64_t out = 0;
  if (__builtin_add_overflow(now, expiry_seconds, &out)) {
    return expiry_seconds > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

Result<ValueMap, NodeError> sign_jwt(const Value& payload, std::string_view secret, Algorithm alg,
                                     std::int64_t expiry_seconds, SigningWindow* window, const SigningClocks& env) {
  if (!is_hmac(alg)) {
    if (window == nullptr) {
      return Err(NodeError::invalid_input(
          "algorithm",
          "an HMAC algorithm (HS256/HS384/HS512); asymmetric signing requires node config "
          "`allow_asymmetric_signing` = true with `max_asymmetric_signs_per_minute` set",
          std::string(jwt::algorithm_name(alg)) + " with asymmetric signing not enabled"));
    }
    // Both counts come before any key parsing, so a flood of bad keys is
    // rationed like good ones.
    if (!window->try_acquire(env.clock.steady_now())) {
      return Err(NodeError::resource_limit("JWTAuthNode asymmetric signing (per-node-instance bound)",
                                           std::to_string(window->ceiling()) +
                                               " signatures/minute for this node instance "
                                               "(`max_asymmetric_signs_per_minute`)"));
    }
    QV_TRY(env.ceiling.acquire(env.clock.steady_now()));
  }

  // A PEM key wipes its copy of the secret when it goes out of scope, on
  // every return below; an HMAC key is the thread's kept one.
  QV_TRY_ASSIGN(const jwt::Key key, key_for(alg, secret, KeyUse::Sign));
  const std::int64_t now = unix_seconds(env.clock);
  const std::int64_t exp = saturating_expiry(now, expiry_seconds);

  const ValueMap* object = payload.as_object();
  const std::string claims_json = object != nullptr ? claims_with_times(*object, now, exp) : core::json::write(payload);
  jwt::Header header;
  header.alg = alg;
  auto token = jwt::encode(header, claims_json, key);
  if (!token) return Err(NodeError::execution_failed("JWT signing failed: " + token.error().to_string()));

  return ValueMap{{"expires_at", Value(exp)}, {"token", Value(std::move(token).value())}, {"valid", Value(true)}};
}

Result<ValueMap, NodeError> verify_jwt(std::string_view token, std::string_view secret, Algorithm alg,
                                       bool validate_exp, std::optional<std::uint64_t> now_seconds) {
  QV_TRY_ASSIGN(const jwt::Key key, key_for(alg, secret, KeyUse::Verify));
  jwt::Validation validation;
  validation.algorithms = {alg};
  validation.required_claims = validate_exp ? std::vector<std::string>{"exp"} : std::vector<std::string>{};
  validation.validate_exp = validate_exp;
  validation.validate_nbf = false;
  validation.leeway = 60;
  validation.refuse_audience = true;
  validation.now = now_seconds;
  auto decoded = jwt::decode(token, key, validation);
  if (!decoded) return Err(NodeError::execution_failed("JWT validation failed: " + decoded.error().to_string()));

  ValueMap out;
  ValueMap claims = std::move(decoded->claims);
  if (const Value* sub = claims.get("sub"); sub != nullptr && sub->as_string() != nullptr) {
    out.insert("subject", *sub);
  }
  if (const Value* exp = claims.get("exp"); exp != nullptr && exp->as_integer() != nullptr) {
    out.insert("expires_at", *exp);
  }
  out.insert("claims", Value(std::move(claims)));
  out.insert("valid", Value(true));
  return out;
}

}  // namespace quorvel::nodes::identity
