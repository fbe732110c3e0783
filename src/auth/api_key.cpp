#include "auth/api_key.hpp"

#include <openssl/crypto.h>

#include "auth/credential_decode.hpp"
#include "common/ascii.hpp"
#include "common/hash.hpp"
#include "common/log.hpp"

namespace quorvel::auth {
namespace {

constexpr std::string_view kLogTarget = "quorvel_auth::api_key";

// Header values count only when they are plain visible text.
bool visible_ascii(std::string_view value) noexcept {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != 0x09 && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

std::string key_prefix(std::string_view key) {
  std::size_t end = key.size() < 8 ? key.size() : 8;
  // Never split a UTF-8 character: step back over continuation bytes.
  while (end > 0 && end < key.size() && (static_cast<unsigned char>(key[end]) & 0xC0) == 0x80) --end;
  return std::string(key.substr(0, end));
}

}  // namespace

bool constant_time_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  // CRYPTO_memcmp reads every byte and hides the combination from the optimiser.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

ApiKeyConfig::ApiKeyConfig(std::span<const std::string> valid_keys, std::string header_name,
                           std::optional<std::string> query_param)
    : header_name_(std::move(header_name)), query_param_(std::move(query_param)) {
  digests_.reserve(valid_keys.size());
  for (const auto& key : valid_keys) digests_.push_back(common::sha256(key));
}

bool ApiKeyConfig::is_valid_key(std::string_view key) const {
  if (digests_.empty()) return false;
  const auto presented = common::sha256(key);
  bool any = false;
  for (const auto& digest : digests_) {
    // Constant time per digest, and no early exit across digests.
    const bool match = constant_time_equal(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
        std::string_view(reinterpret_cast<const char*>(presented.data()), presented.size()));
    any = any | match;
  }
  return any;
}

std::variant<ApiKeyIdentity, ApiKeyRejection> check_api_key(const ApiKeyConfig& config,
                                                            std::span<const HeaderField> headers,
                                                            std::string_view uri) {
  std::optional<std::string> key;
  for (const auto& [name, value] : headers) {
    if (!common::iequals(name, config.header_name())) continue;
    // Only the first header of that name is read, as a header map's get does.
    if (visible_ascii(value)) key.emplace(value);
    break;
  }
  if (!key && config.query_param()) key = query_param_value(uri, *config.query_param());

  if (!key) return ApiKeyRejection{401, "missing API key", "MISSING_API_KEY"};
  if (!config.is_valid_key(*key)) {
    common::log::debug(kLogTarget, "API key validation failed");
    return ApiKeyRejection{403, "Forbidden", "INVALID_API_KEY"};
  }
  return ApiKeyIdentity{key_prefix(*key)};
}

}  // namespace quorvel::auth
