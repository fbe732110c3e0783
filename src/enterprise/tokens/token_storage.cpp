/*
 * Keeps issued tokens in a vector and revoked texts in a separate set, each behind its own
 * reader-writer lock. The interface's writes take a WriteGuard and test the damaged flag before
 * touching anything; the reads take a shared lock and test the same flag. Revoking leaves the
 * stored token alone, so get still returns it, and list_active is where the two collections are
 * joined. Expiry is judged against a clock reading taken before waiting for the lock.
 */
#include "enterprise/tokens/token_storage.hpp"

#include <algorithm>
#include <exception>
#include <mutex>

#include "common/fingerprint.hpp"

namespace quorvel::enterprise::tokens {
namespace {

using common::time::UtcDateTime;

EnterpriseError poisoned() {
  return EnterpriseError::token_store("lock poisoned: poisoned lock: another task failed inside");
}

UtcDateTime now_of(const common::async::Clock& clock) { return UtcDateTime::from_system(clock.system_now()); }

}  // namespace

std::string_view token_type_name(TokenType type) noexcept {
  switch (type) {
    case TokenType::Jwt: return "jwt";
    case TokenType::ApiKey: return "api_key";
    default: return "opaque";
  }
}

std::string IssuedToken::debug() const {
  std::string out = "IssuedToken { value: fp=" + common::log_safety::fingerprint(value) + ", subject: " + claims.subject;
  out += ", type: " + std::string(token_type_name(token_type));
  out += ", created_at: " + created_at.to_rfc3339();
  out += ", expires_at: " + (expires_at ? expires_at->to_rfc3339() : std::string("none"));
  return out + " }";
}

// Holds a collection for writing; leaving by an exception damages it.
class InMemoryTokenStorage::WriteGuard {
 public:
  // The number of exceptions in flight is noted on entry, so a guard made during another
  // exception's unwinding, with 1 already in flight, marks damage only if the count rises to 2.
  explicit WriteGuard(Guarded& g) : g_(g), lock_(g.mu), exceptions_(std::uncaught_exceptions()) {}
  ~WriteGuard() {
    // Runs while lock_ is still held, because members are destroyed after this body, so no other
    // thread can enter before the flag is set.
    if (std::uncaught_exceptions() > exceptions_) g_.damaged = true;
  }
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;
  bool damaged() const { return g_.damaged; }

 private:
  Guarded& g_;
  std::unique_lock<std::shared_mutex> lock_;
  int exceptions_;
};

InMemoryTokenStorage::InMemoryTokenStorage(const common::async::Clock& clock) : clock_(&clock) {}

Result<void, EnterpriseError> InMemoryTokenStorage::store(const IssuedToken& token) {
  WriteGuard guard(tokens_lock_);
  if (guard.damaged()) return Err(poisoned());
  tokens_.push_back(token);
  return {};
}

std::optional<IssuedToken> InMemoryTokenStorage::get(std::string_view value) const {
  std::shared_lock lock(tokens_lock_.mu);
  if (tokens_lock_.damaged) return std::nullopt;
  for (const auto& t : tokens_) {
    // Copied while the lock is held: a pointer into tokens_ could dangle once a store or a cleanup
    // moves the elements.
    if (t.value == value) return t;
  }
  return std::nullopt;
}

Result<void, EnterpriseError> InMemoryTokenStorage::revoke(std::string_view value) {
  WriteGuard guard(revoked_lock_);
  if (guard.damaged()) return Err(poisoned());
  // Repeating a value changes nothing and still succeeds. The text need not belong to a stored
  // token, which lets the manager add its derived JWT keys here.
  revoked_.emplace(value);
  return {};
}

bool InMemoryTokenStorage::is_revoked(std::string_view value) const {
  std::shared_lock lock(revoked_lock_.mu);
  if (revoked_lock_.damaged) return false;
  return revoked_.contains(value);
}

std::vector<IssuedToken> InMemoryTokenStorage::list_active() const {
  const UtcDateTime now = now_of(*clock_);
  std::shared_lock tokens_lock(tokens_lock_.mu);
  std::shared_lock revoked_lock(revoked_lock_.mu);
  if (tokens_lock_.damaged || revoked_lock_.damaged) return {};
  std::vector<IssuedToken> out;
  out.reserve(tokens_.size());
  for (const auto& t : tokens_) {
    if (revoked_.contains(t.value)) continue;
    // A token expiring at 12:00:00 is already left out when now is 12:00:00; cleanup_expired draws
    // the same line.
    if (t.expires_at && *t.expires_at <= now) continue;
    out.push_back(t);
  }
  return out;
}

std::size_t InMemoryTokenStorage::cleanup_expired() {
  const UtcDateTime now = now_of(*clock_);
  WriteGuard guard(tokens_lock_);
  if (guard.damaged()) return 0;
  // The partition must be stable: get and update_expiry take the first of equal values, and
  // list_active returns insertion order.
  const auto kept = std::stable_partition(tokens_.begin(), tokens_.end(),
                                          [&](const IssuedToken& t) { return !t.expires_at || *t.expires_at > now; });
  const auto removed = static_cast<std::size_t>(tokens_.end() - kept);
  tokens_.erase(kept, tokens_.end());
  return removed;
}

Result<void, EnterpriseError> InMemoryTokenStorage::update_expiry(std::string_view value, UtcDateTime expires_at) {
  WriteGuard guard(tokens_lock_);
  if (guard.damaged()) return Err(poisoned());
  for (auto& t : tokens_) {
    if (t.value == value) {
      t.expires_at = expires_at;
      return {};
    }
  }
  return Err(EnterpriseError::token_store("token not found for expiry update"));
}

void InMemoryTokenStorage::run_under_write_lock(Collection collection, const std::function<void()>& fn) {
  // fn runs even on a damaged collection, and must not call a member that takes the same lock,
  // since std::shared_mutex is not recursive.
  WriteGuard guard(collection == Collection::Tokens ? tokens_lock_ : revoked_lock_);
  fn();
}

}  // namespace quorvel::enterprise::tokens
