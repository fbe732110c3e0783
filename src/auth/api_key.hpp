// API-key authentication: the configured keys of a service, and the check of
// one request's presented key against them.
//
// Keys are never kept: the configuration holds only their SHA-256 digests,
// and a presented key is compared with every digest in constant time.
//
// Thread safety: an ApiKeyConfig is immutable after construction and may be
// shared by any number of threads; check_api_key holds no lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel::auth {

// True when `a` and `b` hold the same bytes. Texts of different lengths are
// unequal at once (lengths are not secret here: digests have a fixed
// length); otherwise every byte pair is compared and the results combined
// without early exit, so the time does not depend on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b) noexcept;

class ApiKeyConfig {
 public:
  static constexpr std::string_view kDefaultHeader = "X-API-Key";

  explicit ApiKeyConfig(std::span<const std::string> valid_keys, std::string header_name = std::string(kDefaultHeader),
                        std::optional<std::string> query_param = std::nullopt);

  // True when the SHA-256 digest of `key` equals a stored digest. Compares
  // against every digest, all 32 bytes each, whatever matched before.
  bool is_valid_key(std::string_view key) const;

  const std::string& header_name() const noexcept { return header_name_; }
  const std::optional<std::string>& query_param() const noexcept { return query_param_; }
  std::size_t key_count() const noexcept { return digests_.size(); }

 private:
  std::vector<std::array<std::uint8_t, 32>> digests_;
  std::string header_name_;
  std::optional<std::string> query_param_;
};

// What a successful check attaches to the request: which key was used,
// without the key. `key_prefix` is its first 8 bytes (the whole key when
// shorter), cut back to a UTF-8 character boundary.
struct ApiKeyIdentity {
  std::string key_prefix;
  friend bool operator==(const ApiKeyIdentity&, const ApiKeyIdentity&) = default;
};

// A refused request: the status and the service's JSON error fields.
struct ApiKeyRejection {
  int status = 0;            // 401 or 403
  std::string_view message;  // "missing API key" / "Forbidden"
  std::string_view code;     // "MISSING_API_KEY" / "INVALID_API_KEY"
  friend bool operator==(const ApiKeyRejection&, const ApiKeyRejection&) = default;
};

// One request header as received: name and raw value bytes.
using HeaderField = std::pair<std::string_view, std::string_view>;

// The middleware's decision for one request. The key comes from the first
// header named `header_name` (case-insensitive) whose value is visible ASCII
// or tab; failing that, from the query parameter `query_param` of `uri`
// (form-decoded; a value with a zero byte or invalid UTF-8 counts as none).
// No key: 401. A wrong key: a debug log "API key validation failed" (without
// the key) and 403. A valid key: its identity, for the inner handler.
std::variant<ApiKeyIdentity, ApiKeyRejection> check_api_key(const ApiKeyConfig& config,
                                                            std::span<const HeaderField> headers,
                                                            std::string_view uri);

}  // namespace quorvel::auth
