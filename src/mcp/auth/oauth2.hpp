// OAuth2Client: the OAuth 2.1 client an MCP client gets its access tokens
// with: the authorization code grant with PKCE (S256), code redemption,
// the refresh grant, revocation, and a token cache that refreshes an
// expired token on demand. It speaks only to the authorization server;
// attaching the token to MCP requests is the caller's business.
//
//   OAuth2ClientConfig config{.client_id = "app", .token_endpoint = "https://as.example/token"};
//   auto client = OAuth2Client::create(io, std::move(config));     // endpoint checks
//   auto request = (*client)->build_authorization_request();       // URL, verifier, state
//   auto token = co_await (*client)->redeem_authorization_code(code, request->verifier);
//
// Endpoints must be https; allow_insecure_localhost (tests only, with a
// WARN event) admits http to "localhost", "127.0.0.1" and "[::1]" on any
// port. Client credentials travel as form fields, never in a header. Token
// and revocation replies are read under a 1 MiB cap (a reply past it is
// Transport "failed to read response body: <why>"), and each exchange is
// bounded (10 s to connect, 30 s in all, by default), so a silent server
// ends in Transport too; no redirect is followed and nothing is retried. A token reply needs "access_token";
// "token_type" defaults to "Bearer", "expires_in" to 3600 s, and
// expires_at (seconds since the epoch on the injected wall clock) is
// saturated, never wrapped. A non-2xx reply is TokenEndpointRejected
// "status=<n> oauth_error=<its "error" string, or unknown_error>";
// revocation's "revocation status <n>".
//
// get_valid_token returns the cached token unless it expires within 60 s,
// else refreshes it (keeping the cached refresh token when the reply has
// none) and caches the new one; a failed refresh leaves the cache alone.
// The cache's lock is never held across a request, so two concurrent
// refreshes of one key both run and the last write wins.
//
// The client secret and a PKCE verifier are overwritten with zeros when
// released. Error texts mask URL credentials. All operations may run at
// once from coroutines on threads running the io_context; the client must
// outlive them and be dropped before its io_context.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "net/http_client.hpp"

namespace boost::asio {
class io_context;
}
namespace quorvel::common::async {
class Clock;
}

namespace quorvel::mcp {

struct OAuth2ErrorKinds {
  enum class Kind : std::uint8_t {
    InvalidEndpoint,
    InsecureScheme,
    MissingField,
    TokenEndpointRejected,
    StateMismatch,
    Transport,
    MalformedTokenResponse,
  };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::InvalidEndpoint, "InvalidEndpoint", "invalid endpoint: "},
      {Kind::InsecureScheme, "InsecureScheme",
       "insecure endpoint scheme: HTTPS required (set allow_insecure_localhost=true for tests)"},
      {Kind::MissingField, "MissingField", "missing required field: "},
      {Kind::TokenEndpointRejected, "TokenEndpointRejected", "token endpoint rejected request: "},
      {Kind::StateMismatch, "StateMismatch", "state parameter mismatch \xE2\x80\x94 possible CSRF / replay"},
      {Kind::Transport, "Transport", "transport error: "},
      {Kind::MalformedTokenResponse, "MalformedTokenResponse", "malformed token response: "},
  };
};

class OAuth2Error : public common::MessageError<OAuth2ErrorKinds> {
 public:
  // The detail is URL-masked.
  static OAuth2Error make(Kind kind, std::string_view detail = {});
  using MessageError::message;

 private:
  using MessageError::MessageError;
};

// Text overwritten with zeros when replaced or released.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(const SecretText& other) : text_(other.text_) {}
  SecretText& operator=(const SecretText& other);
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  ~SecretText() { wipe(); }
  const std::string& str() const noexcept { return text_; }

 private:
  void wipe() noexcept;
  std::string text_;
};

struct PkcePair {
  SecretText verifier;    // 43 base64url characters
  std::string challenge;  // base64url SHA-256 of the verifier
  static constexpr std::string_view kMethod = "S256";
};

struct OAuth2AuthRequest {
  std::string authorization_url;
  std::string verifier;
  std::string state;
};

struct OAuth2TokenResponse {
  std::string access_token;
  std::string token_type = "Bearer";
  std::uint64_t expires_in = 3600;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
  std::optional<std::string> id_token;  // carried, never verified
  std::uint64_t expires_at = 0;         // seconds since the epoch

  // now + skew is not less than expires_at.
  bool is_expired(std::uint64_t now_seconds, std::uint64_t skew_seconds = 60) const noexcept;
  friend bool operator==(const OAuth2TokenResponse&, const OAuth2TokenResponse&) = default;
};

// Overwrites the access, refresh and ID tokens with zeros and empties them.
void wipe_token_secrets(OAuth2TokenResponse& token) noexcept;

// A token reply's JSON text read as OAuth2TokenResponse (expires_at left
// 0): an object (unknown members skipped, each member at most once) or an
// array of the six values in order; surrounding white space only.
Result<OAuth2TokenResponse, std::string> read_token_reply(std::string_view text);

// The OAuth error code of a refusal body: its "error" member when the body
// is a JSON object whose "error" is a string, else "unknown_error".
std::string oauth_error_code(std::string_view body);

// The cache behind get_valid_token.
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual boost::asio::awaitable<void> put(std::string key, OAuth2TokenResponse token) = 0;
  virtual boost::asio::awaitable<std::optional<OAuth2TokenResponse>> get(std::string key) = 0;
  virtual boost::asio::awaitable<void> remove(std::string key) = 0;
};

// Entries' secrets are wiped when replaced and when the store goes.
class InMemoryTokenStore final : public TokenStore {
 public:
  InMemoryTokenStore() = default;
  InMemoryTokenStore(const InMemoryTokenStore&) = delete;
  InMemoryTokenStore& operator=(const InMemoryTokenStore&) = delete;
  ~InMemoryTokenStore() override;
  boost::asio::awaitable<void> put(std::string key, OAuth2TokenResponse token) override;
  boost::asio::awaitable<std::optional<OAuth2TokenResponse>> get(std::string key) override;
  boost::asio::awaitable<void> remove(std::string key) override;

 private:
  std::mutex mu_;
  std::map<std::string, OAuth2TokenResponse, std::less<>> tokens_;
};

struct OAuth2ClientConfig {
  std::string client_id;
  std::string token_endpoint;
  bool allow_insecure_localhost = false;
  std::optional<std::string> authorization_endpoint;
  std::optional<std::string> redirect_uri;
  std::optional<SecretText> client_secret;
  std::vector<std::string> scopes;
  // The wall clock of expires_at and the expiry check; the real clock when
  // null. Must outlive the client.
  common::async::Clock* clock = nullptr;
  std::shared_ptr<net::ConnectionPool> connections;
  std::optional<std::string> extra_ca_file;
  // The bounds of every exchange.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

class OAuth2Client {
 public:
  static constexpr std::uint64_t kMaxReplyBytes = std::uint64_t{1} << 20;
  static constexpr std::uint64_t kExpirySkewSeconds = 60;

  // https, or http to a loopback host when `allow_insecure_localhost`.
  static Result<void, OAuth2Error> parse_endpoint_url(std::string_view url, bool allow_insecure_localhost);
  static Result<std::unique_ptr<OAuth2Client>, OAuth2Error> create(boost::asio::io_context& io,
                                                                   OAuth2ClientConfig config);

  Result<OAuth2AuthRequest, OAuth2Error> build_authorization_request() const;
  // Compared in time that does not depend on where the texts differ.
  static Result<void, OAuth2Error> verify_state(std::string_view expected, std::string_view actual);

  boost::asio::awaitable<Result<OAuth2TokenResponse, OAuth2Error>> redeem_authorization_code(std::string code,
                                                                                             std::string verifier) const;
  boost::asio::awaitable<Result<OAuth2TokenResponse, OAuth2Error>> refresh_token(std::string refresh_token) const;
  boost::asio::awaitable<Result<void, OAuth2Error>> revoke_token(std::string revocation_endpoint, std::string token,
                                                                 std::string token_type_hint) const;
  boost::asio::awaitable<void> cache_token(std::string key, OAuth2TokenResponse token) const;
  boost::asio::awaitable<Result<OAuth2TokenResponse, OAuth2Error>> get_valid_token(std::string key) const;
  // The POST both grants share.
  boost::asio::awaitable<Result<OAuth2TokenResponse, OAuth2Error>> post_token_request(
      std::vector<std::pair<std::string, std::string>> form) const;

  const OAuth2ClientConfig& config() const noexcept { return config_; }
  TokenStore& store() const noexcept { return *store_; }
  // Seconds since the epoch on the client's wall clock; 0 before it.
  std::uint64_t now_seconds() const;

  OAuth2Client(boost::asio::io_context& io, OAuth2ClientConfig config);

 private:
  OAuth2ClientConfig config_;
  common::async::Clock* clock_;
  std::unique_ptr<net::HttpClient> http_;
  std::shared_ptr<TokenStore> store_;
};

// 32 bytes of the system's random source, base64url without padding (43
// characters); nothing when the source fails.
std::optional<SecretText> random_url_token();
std::optional<PkcePair> generate_pkce_pair();

}  // namespace quorvel::mcp
