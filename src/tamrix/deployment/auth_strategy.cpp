/*
 * Puts a fixed API key, or nothing, on outgoing requests. ApiKeyAuth tests its key with
 * is_sendable_key when apply or api_key is called, so a bad key can be constructed but then shows
 * up as a refusal or as no key. The placement given at construction decides both the header that
 * apply adds and the text that kind returns. The key's bytes are overwritten on destruction.
 */
#include "tamrix/deployment/auth_strategy.hpp"

#include <utility>

namespace quorvel::tamrix::deployment {

namespace {

class StaticNoneAuth final : public AuthStrategy {
 public:
  boost::asio::awaitable<Result<net::Request, AuthError>> apply(net::Request request) const override {
    co_return std::move(request);
  }
  std::string_view kind() const noexcept override { return "static_none"; }
  std::optional<std::string> api_key() const override { return std::nullopt; }
};

// Overwrites the bytes through a volatile pointer so the stores are not
// dropped as dead before the memory is freed.
void wipe(std::string& secret) noexcept {
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
}

}  // namespace

std::shared_ptr<const AuthStrategy> static_none_auth() {
  // Built once, on the first call, even when threads race; later callers share the object, which
  // has no state to protect.
  static const std::shared_ptr<const AuthStrategy> none = std::make_shared<StaticNoneAuth>();
  return none;
}

bool is_sendable_key(std::string_view key) noexcept {
  if (key.empty()) return false;
  for (const char c : key) {
    const auto b = static_cast<unsigned char>(c);
    // CR (0x0D) and LF (0x0A) fall below the range and DEL (0x7F) just above it, while a space
    // (0x20) passes.
    if (b < 0x20 || b > 0x7E) return false;
  }
  return true;
}

std::shared_ptr<const ApiKeyAuth> ApiKeyAuth::make(std::string key, ApiKeyPlacement placement) {
  return std::make_shared<const ApiKeyAuth>(std::move(key), placement);
}

ApiKeyAuth::~ApiKeyAuth() { wipe(key_); }

boost::asio::awaitable<Result<net::Request, AuthError>> ApiKeyAuth::apply(net::Request request) const {
  if (!is_sendable_key(key_)) {
    // Reports the length only, so the key does not reach the message.
    co_return Err(AuthError::refused("API key contains a control character or non-ASCII byte (len=" +
                                     std::to_string(key_.size()) + ")"));
  }
  switch (placement_) {
    case ApiKeyPlacement::Bearer:
      request.headers.push_back({"Authorization", "Bearer " + key_});
      request.credential_headers.push_back("Authorization");
      break;
    case ApiKeyPlacement::XApiKey:
    // Same header as XApiKey; the two differ only in what kind returns.
    case ApiKeyPlacement::AnthropicHeader:
      request.headers.push_back({"x-api-key", key_});
      request.credential_headers.push_back("x-api-key");
      break;
    case ApiKeyPlacement::XGoogApiKey:
      request.headers.push_back({"x-goog-api-key", key_});
      request.credential_headers.push_back("x-goog-api-key");
      break;
  }
  co_return std::move(request);
}

std::string_view ApiKeyAuth::kind() const noexcept {
  switch (placement_) {
    case ApiKeyPlacement::Bearer:
      return "api_key_bearer";
    case ApiKeyPlacement::XApiKey:
      return "api_key_x_api_key";
    case ApiKeyPlacement::XGoogApiKey:
      return "api_key_x_goog_api_key";
    case ApiKeyPlacement::AnthropicHeader:
      return "api_key_anthropic";
  }
  // Reached only if placement_ holds a value outside the enum.
  return "api_key_bearer";
}

std::optional<std::string> ApiKeyAuth::api_key() const {
  if (!is_sendable_key(key_)) return std::nullopt;
  return key_;
}

}  // namespace quorvel::tamrix::deployment
