#include "tamrix/llm/deployment/auth/azure_entra.hpp"

#include <utility>

#include "common/log.hpp"
#include "net/url.hpp"
#include "tamrix/error/value_fingerprint.hpp"

namespace quorvel::tamrix::deployment {

namespace asio = boost::asio;
namespace log = common::log;

namespace {

constexpr std::string_view kKind = "azure_entra";

AuthError rejected(std::string_view code) { return AuthError::rejected_by_upstream(kKind, std::string(code)); }

}  // namespace

std::chrono::seconds imds_lifetime(std::optional<std::string_view> expires_in_json) {
  if (!expires_in_json) return kDefaultTokenLifetime;
  std::string_view digits = *expires_in_json;
  if (digits.size() >= 2 && digits.front() == '"' && digits.back() == '"') {
    digits = digits.substr(1, digits.size() - 2);
    if (digits.starts_with('+')) digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 20) return kDefaultTokenLifetime;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return kDefaultTokenLifetime;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - d) / 10) return kDefaultTokenLifetime;
    value = value * 10 + d;
  }
  return capped_lifetime(value);
}

Result<std::shared_ptr<const AzureEntra>, AuthError> AzureEntra::from_env(common::async::Clock& clock) {
  Config config;
  if (auto key = env_text("AZURE_OPENAI_API_KEY")) {
    config.mode = Mode::ApiKey;
    config.api_key = std::move(*key);
    return std::make_shared<const AzureEntra>(std::move(config), clock);
  }
  auto file = env_text("AZURE_FEDERATED_TOKEN_FILE");
  auto tenant = env_text("AZURE_TENANT_ID");
  auto client = env_text("AZURE_CLIENT_ID");
  if (client) {
    if (file && tenant) {
      config.mode = Mode::WorkloadIdentity;
      config.tenant_id = std::move(*tenant);
      config.token_file = std::move(*file);
    } else {
      config.mode = Mode::ManagedIdentity;
    }
    config.client_id = std::move(client);
    return std::make_shared<const AzureEntra>(std::move(config), clock);
  }
  const auto managed = env_text("AZURE_USE_MANAGED_IDENTITY");
  if (managed && (*managed == "1" || *managed == "true" || *managed == "TRUE")) {
    config.mode = Mode::ManagedIdentity;
    return std::make_shared<const AzureEntra>(std::move(config), clock);
  }
  return Err(AuthError::no_credential(kKind));
}

namespace {

std::string_view mode_text(AzureEntra::Mode mode) {
  switch (mode) {
    case AzureEntra::Mode::ApiKey:
      return "api_key";
    case AzureEntra::Mode::WorkloadIdentity:
      return "workload";
    case AzureEntra::Mode::ManagedIdentity:
      return "managed";
  }
  return "api_key";
}

std::string tenant_hash_of(const AzureEntra::Config& config) {
  switch (config.mode) {
    case AzureEntra::Mode::ApiKey:
      return "<n/a>";
    case AzureEntra::Mode::WorkloadIdentity:
      return value_fingerprint(config.tenant_id);
    case AzureEntra::Mode::ManagedIdentity:
      return config.client_id ? value_fingerprint(*config.client_id) : "<system>";
  }
  return "<n/a>";
}

}  // namespace

AzureEntra::AzureEntra(Config config, common::async::Clock& clock)
    : mode_(config.mode),
      tenant_hash_(tenant_hash_of(config)),
      api_key_(std::move(config.api_key)),
      tenant_id_(std::move(config.tenant_id)),
      client_id_(std::move(config.client_id)),
      token_file_(std::move(config.token_file)),
      clock_(clock),
      pool_(net::make_connection_pool()),
      cache_(kKind, clock, {{"mode", std::string(mode_text(mode_))}, {"tenant_hash", tenant_hash_}}) {}

std::string_view AzureEntra::mode_name() const noexcept { return mode_text(mode_); }

asio::awaitable<Result<net::Request, AuthError>> AzureEntra::apply(net::Request request) const {
  if (mode_ == Mode::ApiKey) {
    const std::string& key = api_key_.get();
    if (!passes_key_rule(key)) co_return Err(AuthError::invalid_api_key(kKind, key.size()));
    add_credential_header(request, "api-key", key);
    co_return std::move(request);
  }
  // The cache logs the mint's events, with this strategy's mode and tenant.
  co_return co_await cache_.apply(std::move(request), [this] { return mint_once(); });
}

asio::awaitable<Result<void, AuthError>> AzureEntra::invalidate() const {
  if (mode_ != Mode::ApiKey) co_await cache_.invalidate();
  co_return Result<void, AuthError>{};
}

asio::awaitable<Result<MintedToken, AuthError>> AzureEntra::mint() const {
  const auto start = clock_.steady_now();
  const auto fields = [this] {
    return log::Fields{{"auth_strategy_kind", std::string(kKind)},
                       {"mode", std::string(mode_name())},
                       {"tenant_hash", tenant_hash_}};
  };
  log::info(kAuthTarget, "auth.azure_entra.mint.start", fields());
  auto minted = co_await mint_once();
  auto done = fields();
  done.push_back({"latency_ms", elapsed_ms(start, clock_)});
  if (minted) {
    log::info(kAuthTarget, "auth.azure_entra.mint.ok", std::move(done));
  } else {
    log::error(kAuthTarget, "auth.azure_entra.mint.error", std::move(done));
  }
  co_return minted;
}

asio::awaitable<Result<MintedToken, AuthError>> AzureEntra::mint_once() const {
  if (mode_ == Mode::WorkloadIdentity) co_return co_await mint_workload();
  if (mode_ == Mode::ManagedIdentity) co_return co_await mint_managed();
  co_return Err(rejected("f70f44be"));
}

asio::awaitable<Result<MintedToken, AuthError>> AzureEntra::mint_workload() const {
  auto read = read_utf8_file(token_file_);
  if (!read) co_return Err(rejected("5aed73f6"));
  common::SecretText file_text = std::move(*read);
  const std::string_view assertion = trim_unicode(file_text.get());
  if (assertion.empty()) co_return Err(rejected("78e886ad"));

  auto request = form_post("https://" + std::string(kEntraLoginHost) + "/" + tenant_id_ + "/oauth2/v2.0/token",
                           {{"grant_type", "client_credentials"},
                            {"client_id", client_id_.value_or("")},
                            {"client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"},
                            {"client_assertion", std::string(assertion)},
                            {"scope", std::string(kCognitiveServicesScope)}});
  // The file text is zeroed once the request is out; the form's copy went
  // with the request into the HTTP client, which frees it without zeroing.
  auto minted = co_await request_token(std::move(request), pool_, kKind, {"173cf99d", "1598d8ff", "5fcde894"},
                                       ExpiresIn::OptionalOrNull, clock_, nullptr);
  file_text.wipe();
  co_return minted;
}

asio::awaitable<Result<MintedToken, AuthError>> AzureEntra::mint_managed() const {
  net::Request request;
  request.method = "GET";
  std::string url = "http://" + std::string(kAzureImdsHost) + "/metadata/identity/oauth2/token?api-version=2018-02-01";
  url.append("&resource=").append(net::form_urlencode_component(kCognitiveServicesScope));
  if (client_id_) url.append("&client_id=").append(net::form_urlencode_component(*client_id_));
  request.url = std::move(url);
  request.headers.push_back({"Metadata", "true"});
  auto response = co_await send_token_request(std::move(request), pool_);
  if (!response) {
    co_return Err(rejected(classify(response.error()) == SendFailure::BodyUnreadable ? "04af8148" : "c2918aaf"));
  }
  common::SecretText body(std::move(response->body));
  if (!http_success(response->status)) co_return Err(rejected("6dbf01d1"));
  auto answer = read_token_answer(body.get(), ExpiresIn::Raw);
  if (!answer) co_return Err(rejected("04af8148"));
  const auto lifetime = imds_lifetime(answer->expires_raw ? std::optional<std::string_view>(*answer->expires_raw)
                                                          : std::nullopt);
  co_return MintedToken{std::move(answer->access_token), token_expiry(clock_.system_now(), lifetime)};
}

}  // namespace quorvel::tamrix::deployment
