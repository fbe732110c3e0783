/*
 * Implements the strategies that put a fixed secret, or nothing, on a request. Each apply() takes
 * the request by value, checks the secret with passes_key_rule(), adds its header through
 * add_credential_header() and hands the request back; a secret that breaks the rule ends in an
 * error and the request is dropped. The objects do not change after construction, so concurrent
 * calls need no lock, and invalidate() has nothing to renew.
 */
#include "tamrix/llm/deployment/auth_strategy.hpp"

#include <utility>

namespace quorvel::tamrix::deployment {

namespace {

// Holds no state, which is why static_none() can give the same instance to everyone.
class StaticNoneAuth final : public AuthStrategy {
 public:
  boost::asio::awaitable<Result<net::Request, AuthError>> apply(net::Request request) const override {
    co_return std::move(request);
  }
  std::string_view kind() const noexcept override { return "static_none"; }
  boost::asio::awaitable<Result<void, AuthError>> invalidate() const override { co_return Result<void, AuthError>{}; }
  std::optional<std::string> api_key() const override { return std::nullopt; }
};

std::string bearer(std::string_view secret) {
  std::string value;
  // 7 is the length of "Bearer ": a 20-byte secret reserves 27, so neither append has to grow the
  // string.
  value.reserve(7 + secret.size());
  return value.append("Bearer ").append(secret);
}

}  // namespace

// The lower bound shuts out space, CR and LF, the upper one DEL and every byte of a non-ASCII
// UTF-8 character. An empty key never enters the loop and passes.
bool passes_key_rule(std::string_view key) noexcept {
  for (const char c : key) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x21 || b > 0x7E) return false;
  }
  return true;
}

std::shared_ptr<const AuthStrategy> static_none() {
  // Initialisation of a function-local static is thread-safe, so simultaneous first calls still
  // create one object.
  static const std::shared_ptr<const AuthStrategy> none = std::make_shared<StaticNoneAuth>();
  return none;
}

// Both lists must receive the same name: the first carries the value, the second marks that header
// as secret. A credential pushed to `headers` alone would lack the mark.
void add_credential_header(net::Request& request, std::string_view name, std::string value) {
  request.headers.push_back({std::string(name), std::move(value)});
  request.credential_headers.emplace_back(name);
}

std::shared_ptr<const ApiKeyAuth> ApiKeyAuth::make(std::string key, ApiKeyPlacement placement) {
  return std::make_shared<const ApiKeyAuth>(std::move(key), placement);
}

boost::asio::awaitable<Result<net::Request, AuthError>> ApiKeyAuth::apply(net::Request request) const {
  const std::string& key = key_.get();
  // make() does not check the key, so a bad one shows up here, on every request. The error is
  // given the length, not the key.
  if (!passes_key_rule(key)) co_return Err(AuthError::invalid_api_key(kind(), key.size()));
  switch (placement_) {
    case ApiKeyPlacement::Bearer:
      add_credential_header(request, "Authorization", bearer(key));
      break;
    case ApiKeyPlacement::XApiKey:
    // Sends the same header as XApiKey; the two placements differ only in what kind() reports.
    case ApiKeyPlacement::AnthropicHeader:
      add_credential_header(request, "x-api-key", key);
      break;
    case ApiKeyPlacement::XGoogApiKey:
      add_credential_header(request, "x-goog-api-key", key);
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
  // Reached only by a value outside the enumerators, since each case above returns.
  return "api_key_bearer";
}

boost::asio::awaitable<Result<void, AuthError>> ApiKeyAuth::invalidate() const { co_return Result<void, AuthError>{}; }

std::optional<std::string> ApiKeyAuth::api_key() const {
  // Applies the same test as apply(), so a key that no request could carry is not given out
  // either. The result is a plain string copy that the caller owns.
  if (!passes_key_rule(key_.get())) return std::nullopt;
  return key_.get();
}

std::shared_ptr<const AnthropicApiKeyAuth> AnthropicApiKeyAuth::make(std::string key, std::string version) {
  return std::make_shared<const AnthropicApiKeyAuth>(std::move(key), std::move(version));
}

boost::asio::awaitable<Result<net::Request, AuthError>> AnthropicApiKeyAuth::apply(net::Request request) const {
  const std::string& key = key_.get();
  if (!passes_key_rule(key)) co_return Err(AuthError::invalid_api_key(kind(), key.size()));
  add_credential_header(request, "x-api-key", key);
  // Pushed directly, because the version is no secret and needs no credential mark.
  request.headers.push_back({"anthropic-version", version_});
  co_return std::move(request);
}

boost::asio::awaitable<Result<void, AuthError>> AnthropicApiKeyAuth::invalidate() const {
  co_return Result<void, AuthError>{};
}

std::optional<std::string> AnthropicApiKeyAuth::api_key() const {
  if (!passes_key_rule(key_.get())) return std::nullopt;
  return key_.get();
}

std::shared_ptr<const AwsBearerTokenAuth> AwsBearerTokenAuth::make(std::string token) {
  return std::make_shared<const AwsBearerTokenAuth>(std::move(token));
}

boost::asio::awaitable<Result<net::Request, AuthError>> AwsBearerTokenAuth::apply(net::Request request) const {
  const std::string& token = token_.get();
  // A bad token is reported through the same error as a bad API key, told apart by the kind text.
  if (!passes_key_rule(token)) co_return Err(AuthError::invalid_api_key(kind(), token.size()));
  add_credential_header(request, "Authorization", bearer(token));
  co_return std::move(request);
}

boost::asio::awaitable<Result<void, AuthError>> AwsBearerTokenAuth::invalidate() const {
  co_return Result<void, AuthError>{};
}

}  // namespace quorvel::tamrix::deployment
