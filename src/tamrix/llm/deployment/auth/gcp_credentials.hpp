// Google credential files and Application Default Credentials: the JSON
// file that says which Google identity a Vertex deployment uses
// ("service_account", "authorized_user", "external_account"), read into its
// checked form and turned into the matching token source.
//
//   auto auth = gcp_token_source_from_json(file_text);  // by the file's "type"
//   auto adc = gcp_adc_token_source();  // GOOGLE_APPLICATION_CREDENTIALS, else the metadata server
//
// Files are read strictly: one JSON object then whitespace only; members a
// record does not list are skipped however nested; a listed member given
// twice or with the wrong JSON type makes the file invalid; null counts as
// absent. The reader's own message is never shown: failures are
// NoCredential for the strategy the file was meant for ("gcp_adc" for the
// dispatch itself), UnsupportedCredentialType for an unknown type (quoted
// only when it is 1-64 bytes of a-z and '_', else "<non-canonical:FNV>"),
// and UnsupportedConfiguration for an executable subject-token source. No
// key, secret, token, path or URL reaches an error. Secrets read from a
// file (private key, client secret, refresh token) are held in
// common::SecretText. Nothing here touches the network.
//
// Thread safety: free functions, reentrant; the results are immutable.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "common/secret_text.hpp"
#include "tamrix/error/auth_error.hpp"
#include "tamrix/llm/deployment/auth_strategy.hpp"

namespace quorvel::tamrix::deployment {

// Public endpoints of the cloud, kept in one place.
inline constexpr std::string_view kGoogleTokenUri = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view kCloudPlatformScope = "https://www.googleapis.com/auth/cloud-platform";
inline constexpr std::string_view kGoogleMetadataHost = "metadata.google.internal";

// A service account's key: the JWT issuer, the token endpoint, the key id
// for the JWT header and the PEM text of its RSA private key (not parsed
// until a token is minted).
struct ServiceAccountKey {
  std::string client_email;
  std::string token_uri;
  std::optional<std::string> private_key_id;
  common::SecretText private_key;

  // A "service_account" file's key (its `type` is not looked at);
  // `token_uri` defaults to kGoogleTokenUri. NoCredential("gcp_oauth") for
  // an invalid text or a missing `client_email` or `private_key` (empty
  // texts count as present).
  static Result<ServiceAccountKey, AuthError> from_json(std::string_view text);
};

// An "authorized_user" file: an OAuth client and a user's refresh token.
struct AuthorizedUser {
  std::string client_id;
  common::SecretText client_secret;
  common::SecretText refresh_token;
  std::string token_uri;
};

// Where the subject token of workload identity federation comes from.
struct SubjectTokenFile {
  std::string path;
};
struct SubjectTokenUrl {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given; order not significant
};
using SubjectTokenSource = std::variant<SubjectTokenFile, SubjectTokenUrl>;

// How it is held: the whole (trimmed) text, or a text member of a JSON object.
struct SubjectTokenText {};
struct SubjectTokenJson {
  std::string field_name = "access_token";
};
using SubjectTokenFormat = std::variant<SubjectTokenText, SubjectTokenJson>;

// An "external_account" file. Its URLs are used as the file gives them.
struct ExternalAccount {
  std::string audience;
  std::string subject_token_type;
  std::string token_url;
  std::optional<std::string> service_account_impersonation_url;
  SubjectTokenSource source;
  SubjectTokenFormat format;
};

class GcpOauthSource;
class GcpAuthorizedUserSource;
class GcpWorkloadIdentitySource;

// The token source of the file's `type`, each with its own HTTP client, an
// empty cache and, for the service-account and external-account sources,
// the one scope kCloudPlatformScope. `clock` gives the wall time of
// expiries and must outlive the source.
Result<std::shared_ptr<const AuthStrategy>, AuthError> gcp_token_source_from_json(
    std::string_view text, common::async::Clock& clock = common::async::system_clock());

// The readers of one type each (the file's `type` is not looked at).
// NoCredential("gcp_authorized_user") for an invalid text or a missing
// `client_id`, `client_secret` or `refresh_token`.
Result<std::shared_ptr<const GcpAuthorizedUserSource>, AuthError> gcp_authorized_user_from_json(
    std::string_view text, common::async::Clock& clock = common::async::system_clock());
// NoCredential("gcp_workload_identity") for an invalid text, a missing
// `audience`, `subject_token_type`, `token_url` or `credential_source`, or
// a source with neither `file` nor `url`; UnsupportedConfiguration for an
// `executable` (checked first). A `file` wins over a `url`; a `format` of
// `type` exactly "json" selects JSON mode, anything else text mode.
Result<std::shared_ptr<const GcpWorkloadIdentitySource>, AuthError> gcp_external_account_from_json(
    std::string_view text, common::async::Clock& clock = common::async::system_clock());

// Application Default Credentials: the file named by
// GOOGLE_APPLICATION_CREDENTIALS (present, UTF-8, not empty) read as UTF-8
// and dispatched as above, NoCredential("gcp_adc") when it cannot be read
// (no fallback); without the variable a GcpMetadataSource, which does not
// contact the server until its first apply().
Result<std::shared_ptr<const AuthStrategy>, AuthError> gcp_adc_token_source(
    common::async::Clock& clock = common::async::system_clock());

}  // namespace quorvel::tamrix::deployment
