// MiddlewareConfig: the one record that decides which middleware layers the
// platform puts around its router, with its sub-records and their defaults.
// The default record (everything absent, logging off) is the preset "none"
// and makes the stack install nothing. Users fill it through the builder
// operations below or in one step through a preset; what each layer does
// with its settings lives with the layer.
//
//   MiddlewareConfig config = MiddlewareConfig::from_preset(Preset::Saas);
//   if (auto set = config.with_cors({"https://app.example"}); !set) return Err(set.error());
//   config.enable_logging();
//
// The checked builders (with_cors, with_rate_limit, with_body_limit) test
// their input before they touch the field, so a refusal leaves the record as
// it was; the refusal's message is the text the caller raises.
//
// Records own all their texts and lists; copies are deep. Plain values: safe
// to share between threads for reading, not for writing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "common/validation/argument_validation.hpp"

namespace quorvel::vorda {

// The global fixed-window request limit: `max_requests` per window of
// `window_secs` seconds.
struct RateLimitConfig {
  std::uint64_t max_requests = 1000;
  std::uint64_t window_secs = 60;
  friend bool operator==(const RateLimitConfig&, const RateLimitConfig&) = default;
};

// Cross-origin resource sharing. Made by with_cors or a preset only.
struct CorsConfig {
  // Exact origin texts admitted while allow_any_origin is false.
  std::vector<std::string> allowed_origins;
  // Seconds a browser may cache a preflight answer.
  std::uint64_t max_age_secs = 0;
  // Admits every origin ("*"); allowed_origins is then not read.
  bool allow_any_origin = false;
  bool allow_credentials = false;
  friend bool operator==(const CorsConfig&, const CorsConfig&) = default;
};

// The fixed security-header set, one text per header, in the order the
// headers are sent. Only the two sets below exist.
struct SecurityHeaders {
  std::string x_content_type_options;
  std::string x_frame_options;
  std::string x_xss_protection;
  std::string referrer_policy;
  std::string content_security_policy;

  // "nosniff", "SAMEORIGIN", "1; mode=block", "strict-origin-when-cross-origin",
  // "default-src 'self'".
  static SecurityHeaders standard();
  // "nosniff", "DENY", "1; mode=block", "no-referrer",
  // "default-src 'none'; script-src 'self'".
  static SecurityHeaders strict();
  friend bool operator==(const SecurityHeaders&, const SecurityHeaders&) = default;
};

// The configurable security headers of the enterprise section. An absent
// text sends no such header; a given one is sent verbatim.
struct EnterpriseSecurityHeadersConfig {
  std::optional<std::string> csp = "default-src 'self'";
  bool hsts = true;
  std::uint64_t hsts_max_age = 31536000;
  bool hsts_include_subdomains = true;
  bool hsts_preload = false;
  // Sends x-content-type-options "nosniff".
  bool x_content_type_options = true;
  std::optional<std::string> x_frame_options = "DENY";
  std::optional<std::string> referrer_policy;
  std::optional<std::string> permissions_policy;

  // Of the headers only x-content-type-options: no CSP, HSTS or frame
  // options.
  static EnterpriseSecurityHeadersConfig permissive();
  // CSP "default-src 'none'; script-src 'self'; style-src 'self'", HSTS with
  // subdomains, x-content-type-options and x-frame-options "DENY".
  static EnterpriseSecurityHeadersConfig strict();
  friend bool operator==(const EnterpriseSecurityHeadersConfig&, const EnterpriseSecurityHeadersConfig&) = default;
};

// JWT authentication in short; read by the router assembly, not the stack.
struct EntAuthConfig {
  // The name of the environment variable that holds the JWT secret.
  std::string jwt_secret_env = "JWT_SECRET";
  // HMAC algorithm names only.
  std::vector<std::string> algorithms = {"HS256"};
  bool required = true;
  friend bool operator==(const EntAuthConfig&, const EntAuthConfig&) = default;
};

struct CsrfConfig {
  bool enabled = false;
  std::vector<std::string> allowed_origins;
  friend bool operator==(const CsrfConfig&, const CsrfConfig&) = default;
};

struct AuditMiddlewareConfig {
  bool enabled = false;
  bool log_reads = false;
  bool log_writes = false;
  friend bool operator==(const AuditMiddlewareConfig&, const AuditMiddlewareConfig&) = default;
};

// Request metrics and the route that serves their exposition.
struct MetricsConfig {
  bool enabled = false;
  std::string endpoint = "/metrics";
  bool allow_unauthenticated = false;
  friend bool operator==(const MetricsConfig&, const MetricsConfig&) = default;
};

// An error class the error handler answers with its own code and status.
struct StatusOverride {
  std::string exception_class;
  std::string code;
  std::uint16_t status = 0;
  friend bool operator==(const StatusOverride&, const StatusOverride&) = default;
};

struct ErrorHandlerConfig {
  std::vector<StatusOverride> status_overrides;
  // False only in the enterprise section that monitoring adds on its own;
  // configurations built by users and presets keep it true.
  bool enabled = true;
  bool include_request_id = true;
  bool include_stack_trace = false;
  friend bool operator==(const ErrorHandlerConfig&, const ErrorHandlerConfig&) = default;
};

// The enterprise section: audit, CSRF, enterprise security headers, metrics
// and the error handler, plus the authentication shorthand.
struct EnterpriseMiddlewareConfig {
  EntAuthConfig auth;
  CsrfConfig csrf;
  AuditMiddlewareConfig audit;
  MetricsConfig metrics;
  EnterpriseSecurityHeadersConfig security_headers;
  ErrorHandlerConfig error_handler;

  // Authentication not required, CSRF and audit off, metrics on, of the
  // enterprise headers only x-content-type-options, stack traces in error
  // answers.
  static EnterpriseMiddlewareConfig development();
  // Authentication required, writes audited, metrics on, CSP
  // "default-src 'none'; script-src 'self'; style-src 'self'", HSTS with
  // subdomains, x-content-type-options and x-frame-options "DENY"; no stack
  // traces.
  static EnterpriseMiddlewareConfig production();
  friend bool operator==(const EnterpriseMiddlewareConfig&, const EnterpriseMiddlewareConfig&) = default;
};

// The named presets with their fixed numbers.
enum class Preset : std::uint8_t { None = 0, Lightweight = 1, Standard = 2, Saas = 3, Enterprise = 4 };

// "none", "lightweight", "standard", "saas", "enterprise".
std::string_view preset_name(Preset preset) noexcept;
// Byte-for-byte against the five names (lower case only); nullopt for any
// other text.
std::optional<Preset> parse_preset(std::string_view name) noexcept;

struct MiddlewareConfig {
  std::optional<RateLimitConfig> rate_limit;
  // The largest request body, in bytes.
  std::optional<std::uint64_t> body_limit;
  std::optional<CorsConfig> cors;
  std::optional<EnterpriseMiddlewareConfig> enterprise;
  std::optional<SecurityHeaders> security_headers;
  // Request tracing.
  bool logging = false;

  static constexpr std::uint64_t kMaxRequestsPerMinute = 60000000;
  static constexpr std::uint64_t kMaxBodyBytes = 1073741824;  // 1 GiB

  // Sets `cors`: for exactly the one origin "*", no listed origin and
  // allow_any_origin; otherwise the origins in order and allow_any_origin
  // false (a "*" among other origins stays in the list and is refused when
  // the stack is built, see check_allowed_origins). max_age_secs 3600, no
  // credentials. Every origin must pass common::validation::
  // validate_cors_origin; the first that does not is returned as the error
  // ("origin: ...").
  Result<void, common::validation::InvalidArgument> with_cors(std::vector<std::string> origins);
  // Sets `rate_limit` to `max_requests_per_minute` per 60-second window.
  // Refuses 0 ("rate_limit: max_requests_per_minute must be > 0") and more
  // than kMaxRequestsPerMinute.
  Result<void, common::validation::InvalidArgument> with_rate_limit(std::uint64_t max_requests_per_minute);
  // Sets `body_limit`. Refuses 0 ("body_limit: max_bytes must be > 0") and
  // more than kMaxBodyBytes.
  Result<void, common::validation::InvalidArgument> with_body_limit(std::uint64_t max_bytes);
  // Sets `security_headers` to the standard set.
  void enable_security_headers();
  void enable_logging();
  // Sets `enterprise` to a copy of `config`.
  void with_enterprise(const EnterpriseMiddlewareConfig& config);

  // The complete configuration of `preset`; nothing of another record
  // survives it.
  static MiddlewareConfig from_preset(Preset preset);
  // The same by name; a name parse_preset does not know is refused with
  // "unknown preset: " and the name.
  static Result<MiddlewareConfig, common::validation::InvalidArgument> from_preset(std::string_view name);

  friend bool operator==(const MiddlewareConfig&, const MiddlewareConfig&) = default;
};

// The error of turning a CORS section into a layer: the offending origin,
// shown as "invalid CORS origin: <origin>".
struct CorsOriginErrorKinds {
  enum class Kind : std::uint8_t { InvalidOrigin };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::InvalidOrigin, "InvalidOrigin", "invalid CORS origin: "},
  };
};

class CorsOriginError : public common::MessageError<CorsOriginErrorKinds> {
 public:
  static CorsOriginError invalid_origin(std::string origin) { return CorsOriginError(Kind::InvalidOrigin, std::move(origin)); }
  // The offending origin.
  const std::string& origin() const noexcept { return message(); }

 private:
  using MessageError::MessageError;
};

// The origin check the stack makes before it builds its CORS layer. With
// allow_any_origin nothing is read and the section passes. Otherwise every
// listed origin, in order, must be a valid HTTP header value (net::
// is_valid_header_value) and must not be "*", which a list of exact origins
// cannot hold; the first that fails is the error. An empty list passes (it
// admits no origin).
Result<void, CorsOriginError> check_allowed_origins(const CorsConfig& cors);

}  // namespace quorvel::vorda
