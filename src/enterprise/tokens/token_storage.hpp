// Token storage: where the token manager keeps every token it issued and the
// set of revoked token values. TokenStorage is the interface (seven
// operations); InMemoryTokenStorage the implementation a manager makes when
// given none.
//
// InMemoryTokenStorage keeps the tokens in insertion order (a value stored
// twice is kept twice; lookups take the first) and the revoked values in a
// hash set from which nothing is removed. Each collection has a
// reader-writer lock of its own with a damaged flag, set for good when an
// operation leaves by an exception while holding it for writing. Then the
// writes on that collection fail with TokenStore "lock poisoned: poisoned
// lock: another task failed inside" and change nothing, and the reads
// report that nothing was found. list_active is the only operation holding
// both locks, always `tokens` then `revoked`.
//
// Time comes from the Clock given at construction, which must outlive the
// storage. Every member may be called from any thread; results are copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "core/value/value.hpp"
#include "enterprise/error/enterprise_error.hpp"

namespace quorvel::enterprise::tokens {

enum class TokenType : std::uint8_t { Jwt, Opaque, ApiKey };

// "jwt", "opaque", "api_key".
std::string_view token_type_name(TokenType type) noexcept;

// What a caller asks to be put into a token.
struct TokenClaims {
  std::string subject;
  std::optional<std::string> issuer;
  std::optional<std::string> audience;
  std::vector<std::string> scopes;
  core::ValueMap custom;

  friend bool operator==(const TokenClaims&, const TokenClaims&) = default;
};

struct IssuedToken {
  std::string value;  // the lookup key
  TokenClaims claims;
  common::time::UtcDateTime created_at;
  std::optional<common::time::UtcDateTime> expires_at;  // absent: never expires
  TokenType token_type = TokenType::Opaque;

  // Every field; the value as its fingerprint.
  std::string debug() const;

  friend bool operator==(const IssuedToken&, const IssuedToken&) = default;
};

class TokenStorage {
 public:
  virtual ~TokenStorage() = default;
  virtual Result<void, EnterpriseError> store(const IssuedToken& token) = 0;
  virtual std::optional<IssuedToken> get(std::string_view value) const = 0;
  virtual Result<void, EnterpriseError> revoke(std::string_view value) = 0;
  virtual bool is_revoked(std::string_view value) const = 0;
  // Not revoked and not expired (expiry absent or later than now), in order.
  virtual std::vector<IssuedToken> list_active() const = 0;
  // Removes every token whose expiry is not later than now; how many.
  virtual std::size_t cleanup_expired() = 0;
  // TokenStore "token not found for expiry update" for a value not stored.
  virtual Result<void, EnterpriseError> update_expiry(std::string_view value, common::time::UtcDateTime expires_at) = 0;
};

class InMemoryTokenStorage final : public TokenStorage {
 public:
  explicit InMemoryTokenStorage(const common::async::Clock& clock = common::async::system_clock());

  Result<void, EnterpriseError> store(const IssuedToken& token) override;
  std::optional<IssuedToken> get(std::string_view value) const override;
  Result<void, EnterpriseError> revoke(std::string_view value) override;
  bool is_revoked(std::string_view value) const override;
  std::vector<IssuedToken> list_active() const override;
  std::size_t cleanup_expired() override;
  Result<void, EnterpriseError> update_expiry(std::string_view value, common::time::UtcDateTime expires_at) override;

  enum class Collection : std::uint8_t { Tokens, Revoked };
  // Runs `fn` holding `collection`'s lock for writing; an exception leaving
  // `fn` damages the lock and propagates. For maintenance tools and tests.
  void run_under_write_lock(Collection collection, const std::function<void()>& fn);

 private:
  struct Guarded {
    mutable std::shared_mutex mu;
    bool damaged = false;  // written under the write lock only
  };
  class WriteGuard;

  const common::async::Clock* clock_;
  Guarded tokens_lock_;
  std::vector<IssuedToken> tokens_;
  // Looked up by view: every validation asks of several texts.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  Guarded revoked_lock_;
  std::unordered_set<std::string, TextHash, std::equal_to<>> revoked_;
};

}  // namespace quorvel::enterprise::tokens
