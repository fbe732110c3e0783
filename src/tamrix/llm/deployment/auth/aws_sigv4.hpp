// AWS Signature Version 4 for Bedrock requests: the signer (canonical
// request, string to sign, signing key, signature headers) and the
// "aws_sigv4" credential strategy built on it.
//
//   auto auth = AwsSigV4Auth::make("us-east-1", AwsCredentials{"AKID...", "secret", std::nullopt});
//   co_await (*auth)->apply(req);  // req + x-amz-date, authorization
//
// The signer always signs in headers (no presigned query), encodes each
// path segment twice after normalising the path, hashes the body into the
// canonical request without sending "x-amz-content-sha256", signs a session
// token as "x-amz-security-token", and leaves "authorization",
// "user-agent", "x-amzn-trace-id" and "transfer-encoding" out of the
// signature (proxies and tracers rewrite them); every other header present
// at signing time is signed, plus "host" taken from the URL when the
// request names none.
//
// Thread safety: sigv4_sign and sigv4_signing_key are pure. An
// AwsSigV4Auth may sign from any number of threads at once; its
// credentials sit in an atomic slot, so replace_credentials() never tears
// a signing apart and signings that start after it use the new keys.
// Secrets are held in common::SecretText and zeroed when released; no
// error or event holds a key, a token or a signature.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <atomic>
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

namespace quorvel::tamrix::deployment {

// An access key id, its secret and an optional session token. Move-only;
// the three texts are zeroed when released, whichever way.
struct AwsCredentials {
  common::SecretText access_key_id;
  common::SecretText secret_access_key;
  std::optional<common::SecretText> session_token;

  AwsCredentials() = default;
  // Takes the texts over; the given strings are left zeroed.
  AwsCredentials(std::string access_key_id_text, std::string secret_text, std::optional<std::string> token_text)
      : access_key_id(std::move(access_key_id_text)), secret_access_key(std::move(secret_text)) {
    if (token_text) session_token.emplace(std::move(*token_text));
  }
};

// What the signer is given: the request as it would be sent.
struct SigV4Request {
  std::string_view method;
  std::string_view url;
  const net::Headers* headers = nullptr;
  std::string_view body;
};

// Why a signing failed; the value names the step, its text is the code
// carried by RejectedByUpstream.
enum class SigV4Failure : std::uint8_t {
  StreamBody,       // "stream-body": the request cannot be copied as sent
  Params,           // "sigv4-params": the signing time cannot be written
  SignableRequest,  // "signable-request": a URL or header the signer cannot read
  SignFailed,       // "sign-failed"
};
std::string_view sigv4_failure_code(SigV4Failure failure) noexcept;

// HMAC-SHA256 chain "AWS4" + secret -> date (YYYYMMDD) -> region ->
// service -> "aws4_request".
std::array<unsigned char, 32> sigv4_signing_key(std::string_view secret, std::string_view date, std::string_view region,
                                                std::string_view service);

// The canonical request text of `request` at `amz_date` (YYYYMMDDTHHMMSSZ),
// with the session token's header when `session_token` is set; exposed for
// the published test-suite cases. SignableRequest for an unparseable URL, a
// header name that is not a token or a value with a control byte.
Result<std::string, SigV4Failure> sigv4_canonical_request(const SigV4Request& request, std::string_view amz_date,
                                                          const std::string* session_token);

// The headers to add, in order: "x-amz-date", "authorization" and, with a
// session token, "x-amz-security-token". Params for a time before 1970 or
// after 9999.
Result<net::Headers, SigV4Failure> sigv4_sign(const SigV4Request& request, const AwsCredentials& credentials,
                                              std::string_view region, std::string_view service,
                                              common::async::SystemTime now);

// "aws_sigv4": signs each request with the current credentials. apply()
// refuses with RejectedByUpstream("aws_sigv4", <code>) and sends nothing;
// invalidate() always fails with CredentialExpired (the keys cannot be
// refreshed here); api_key() gives nothing. Each signing emits the DEBUG
// event "llm.auth.sigv4.applied" with `auth_strategy_kind`, `region` and
// `service`.
class AwsSigV4Auth final : public AuthStrategy {
 public:
  static constexpr std::string_view kService = "bedrock";
  // RegionNotAllowed (credentials zeroed) for a region outside the Bedrock
  // allow-list. `clock` gives the signing time and must outlive the strategy.
  static Result<std::shared_ptr<const AwsSigV4Auth>, AuthError> make(
      std::string_view region, AwsCredentials credentials, common::async::Clock& clock = common::async::system_clock());

  AwsSigV4Auth(std::string region, AwsCredentials credentials, common::async::Clock& clock);
  ~AwsSigV4Auth() override;
  AwsSigV4Auth(const AwsSigV4Auth&) = delete;
  AwsSigV4Auth& operator=(const AwsSigV4Auth&) = delete;

  boost::asio::awaitable<Result<net::Request, AuthError>> apply(net::Request request) const override;
  std::string_view kind() const noexcept override { return "aws_sigv4"; }
  boost::asio::awaitable<Result<void, AuthError>> invalidate() const override;
  std::optional<std::string> api_key() const override { return std::nullopt; }

  const std::string& region() const noexcept { return region_; }
  // Swaps the keys in one step; a signing in progress keeps the snapshot it took.
  void replace_credentials(AwsCredentials credentials) const;

 private:
  const std::string region_;
  common::async::Clock& clock_;
  struct Keys;
  mutable std::atomic<std::shared_ptr<const Keys>> credentials_;
};

}  // namespace quorvel::tamrix::deployment
