// AzureEntra: the "azure_entra" credential of Azure OpenAI deployments. It
// sends a static API key ("api-key"), or Microsoft Entra ID tokens for the
// Cognitive Services resource minted by workload identity federation (the
// federated token file exchanged with the client-credentials grant) or by
// the machine's managed identity (the instance-metadata token service),
// cached in a TokenCache.
//
//   auto auth = AzureEntra::from_env();  // mode from AZURE_* variables
//   co_await (*auth)->apply(req);         // req + Authorization: Bearer <token>
//
// Every token request has a 30-second limit and a 1 MiB body cap; one that
// runs out is reported as its step's no-response failure, so a silent
// service cannot hold the cache lock for ever. There is no retry inside a
// mint. Failures are RejectedByUpstream("azure_entra", <step code>); no
// token, key, path, tenant id or provider text reaches an error or event,
// which name the tenant by its value fingerprint. The token file's text and
// every received token are zeroed once their step ends.
//
// Thread safety: shared by reference count; apply() and invalidate() may run
// from any number of tasks (the cache serialises mints). A mint must run on
// an io_context executor; its HTTP client lives on the caller's io_context.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "common/secret_text.hpp"
#include "net/http_client.hpp"
#include "tamrix/error/auth_error.hpp"
#include "tamrix/llm/deployment/auth_strategy.hpp"
#include "tamrix/llm/deployment/token_cache.hpp"

namespace quorvel::tamrix::deployment {

// Public constants of the cloud, kept in one place.
inline constexpr std::string_view kEntraLoginHost = "login.microsoftonline.com";
inline constexpr std::string_view kAzureImdsHost = "169.254.169.254";
inline constexpr std::string_view kCognitiveServicesScope = "https://cognitiveservices.azure.com/.default";

// The limits of every token request.
inline constexpr std::chrono::seconds kTokenRequestTimeout{30};
inline constexpr std::uint64_t kTokenBodyCap = std::uint64_t{1} << 20;

class AzureEntra final : public AuthStrategy {
 public:
  enum class Mode : std::uint8_t { ApiKey, WorkloadIdentity, ManagedIdentity };

  // The mode from the environment (a variable counts only when present,
  // UTF-8 and not empty; values untrimmed): AZURE_OPENAI_API_KEY gives
  // ApiKey; else AZURE_CLIENT_ID with AZURE_FEDERATED_TOKEN_FILE and
  // AZURE_TENANT_ID gives WorkloadIdentity, with neither or one of them a
  // user-assigned ManagedIdentity; without a client id,
  // AZURE_USE_MANAGED_IDENTITY of exactly "1", "true" or "TRUE" gives the
  // system-assigned ManagedIdentity. Otherwise NoCredential("azure_entra").
  // `clock` gives the wall time of expiries and must outlive the strategy.
  static Result<std::shared_ptr<const AzureEntra>, AuthError> from_env(
      common::async::Clock& clock = common::async::system_clock());

  struct Config {
    Mode mode = Mode::ApiKey;
    std::string api_key;                   // ApiKey
    std::string tenant_id;                 // WorkloadIdentity
    std::optional<std::string> client_id;  // WorkloadIdentity (set), ManagedIdentity (optional)
    std::string token_file;                // WorkloadIdentity
  };
  AzureEntra(Config config, common::async::Clock& clock);

  boost::asio::awaitable<Result<net::Request, AuthError>> apply(net::Request request) const override;
  std::string_view kind() const noexcept override { return "azure_entra"; }
  boost::asio::awaitable<Result<void, AuthError>> invalidate() const override;
  std::optional<std::string> api_key() const override { return std::nullopt; }

  // One token request of the mode, with its start and ok/error events;
  // ApiKey mode fails with fingerprint f70f44be.
  boost::asio::awaitable<Result<MintedToken, AuthError>> mint() const;

  Mode mode() const noexcept { return mode_; }
  // "api_key", "workload" or "managed".
  std::string_view mode_name() const noexcept;
  // The tenant's fingerprint for events ("<system>", "<n/a>" where there is none).
  const std::string& tenant_hash() const noexcept { return tenant_hash_; }

 private:
  // The mint without its events (the cache logs those).
  boost::asio::awaitable<Result<MintedToken, AuthError>> mint_once() const;
  boost::asio::awaitable<Result<MintedToken, AuthError>> mint_workload() const;
  boost::asio::awaitable<Result<MintedToken, AuthError>> mint_managed() const;

  Mode mode_;
  std::string tenant_hash_;
  common::SecretText api_key_;
  std::string tenant_id_;
  std::optional<std::string> client_id_;
  std::string token_file_;
  common::async::Clock& clock_;
  std::shared_ptr<net::ConnectionPool> pool_;
  mutable TokenCache cache_;
};

// The lifetime of a metadata-service answer's `expires_in` (its JSON text):
// a non-negative integer, or a string of an optional '+' and digits that
// fit 64 bits; 3600 s for anything else, absence included.
std::chrono::seconds imds_lifetime(std::optional<std::string_view> expires_in_json);

}  // namespace quorvel::tamrix::deployment
