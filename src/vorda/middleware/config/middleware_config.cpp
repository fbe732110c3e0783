/*
 * Fills and checks the records that choose the middleware. A preset starts from the default record
 * and sets only what differs, taking its header sets and enterprise section from the factories
 * here. Choosing a preset by name goes through parse_preset to the overload that takes the enum.
 * Origins are tested at two points: with_cors checks each one as it is given, and
 * check_allowed_origins later checks the finished section.
 */
#include "vorda/middleware/config/middleware_config.hpp"

#include <array>
#include <utility>

#include "net/http_client.hpp"

namespace quorvel::vorda {

namespace {

using common::validation::InvalidArgument;

// A name's index is the number of its Preset, and both preset_name and parse_preset rely on that:
// "saas" at index 3 is Preset::Saas. A new preset needs its name at the matching place.
constexpr std::array<std::string_view, 5> kPresetNames = {"none", "lightweight", "standard", "saas", "enterprise"};

// The CORS section of "standard", "saas" and "enterprise": nothing is
// admitted until origins are configured.
CorsConfig closed_cors() { return CorsConfig{.allowed_origins = {}, .max_age_secs = 600}; }

}  // namespace

// The texts are matched to the fields by position alone. All fields are strings, so a swapped pair
// would still compile and send values under the wrong headers.
SecurityHeaders SecurityHeaders::standard() {
  return {"nosniff", "SAMEORIGIN", "1; mode=block", "strict-origin-when-cross-origin", "default-src 'self'"};
}

SecurityHeaders SecurityHeaders::strict() {
  return {"nosniff", "DENY", "1; mode=block", "no-referrer", "default-src 'none'; script-src 'self'"};
}

// The defaults carry a CSP, "DENY" and HSTS, so each has to be taken away here; the referrer and
// permissions policies are absent from the start.
EnterpriseSecurityHeadersConfig EnterpriseSecurityHeadersConfig::permissive() {
  EnterpriseSecurityHeadersConfig headers;
  headers.csp.reset();
  headers.x_frame_options.reset();
  headers.hsts = false;
  return headers;
}

// Only the CSP differs from the defaults. HSTS, "nosniff" and "DENY" come from the member
// initialisers, so changing a default there changes this set and the production section too.
EnterpriseSecurityHeadersConfig EnterpriseSecurityHeadersConfig::strict() {
  EnterpriseSecurityHeadersConfig headers;
  headers.csp = "default-src 'none'; script-src 'self'; style-src 'self'";
  return headers;
}

EnterpriseMiddlewareConfig EnterpriseMiddlewareConfig::development() {
  EnterpriseMiddlewareConfig config;
  config.auth.required = false;
  config.metrics.enabled = true;
  config.security_headers = EnterpriseSecurityHeadersConfig::permissive();
  config.error_handler.include_stack_trace = true;
  return config;
}

// Both audit switches are needed, since log_writes has no effect while enabled is false. Required
// authentication is the default and is therefore not set here.
EnterpriseMiddlewareConfig EnterpriseMiddlewareConfig::production() {
  EnterpriseMiddlewareConfig config;
  config.audit.enabled = true;
  config.audit.log_writes = true;
  config.metrics.enabled = true;
  config.security_headers = EnterpriseSecurityHeadersConfig::strict();
  return config;
}

std::string_view preset_name(Preset preset) noexcept {
  const auto i = static_cast<std::size_t>(preset);
  // A number outside the enum, such as 9, gives an empty view instead of a read past the array.
  return i < kPresetNames.size() ? kPresetNames[i] : std::string_view{};
}

std::optional<Preset> parse_preset(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kPresetNames.size(); ++i) {
    if (kPresetNames[i] == name) return static_cast<Preset>(i);
  }
  return std::nullopt;
}

Result<void, InvalidArgument> MiddlewareConfig::with_cors(std::vector<std::string> origins) {
  // All origins are checked before the section is built. An empty list passes and yields a section
  // that admits no origin.
  for (const std::string& origin : origins) QV_TRY(common::validation::validate_cors_origin(origin));
  CorsConfig next{.allowed_origins = {}, .max_age_secs = 3600};
  if (origins.size() == 1 && origins.front() == "*") {
    next.allow_any_origin = true;
  } else {
    next.allowed_origins = std::move(origins);
  }
  // The whole section is replaced, so nothing of an earlier one remains: after the lightweight
  // preset, a call with one exact origin also turns allow_any_origin off again.
  cors = std::move(next);
  return {};
}

Result<void, InvalidArgument> MiddlewareConfig::with_rate_limit(std::uint64_t max_requests_per_minute) {
  if (max_requests_per_minute == 0) return Err(InvalidArgument{"rate_limit: max_requests_per_minute must be > 0"});
  // The cap itself is accepted: 60000000 passes and 60000001 is refused.
  if (max_requests_per_minute > kMaxRequestsPerMinute) {
    return Err(InvalidArgument{"rate_limit: " + std::to_string(max_requests_per_minute) + " rpm exceeds " +
                               std::to_string(kMaxRequestsPerMinute) +
                               " rpm cap (1000000 rps \u00d7 60); above this is a misconfiguration"});
  }
  rate_limit = RateLimitConfig{.max_requests = max_requests_per_minute, .window_secs = 60};
  return {};
}

Result<void, InvalidArgument> MiddlewareConfig::with_body_limit(std::uint64_t max_bytes) {
  if (max_bytes == 0) return Err(InvalidArgument{"body_limit: max_bytes must be > 0"});
  // A limit of exactly 1073741824 bytes is still accepted.
  if (max_bytes > kMaxBodyBytes) {
    return Err(InvalidArgument{"body_limit: max_bytes " + std::to_string(max_bytes) + " exceeds 1 GiB cap (" +
                               std::to_string(kMaxBodyBytes) + ")"});
  }
  body_limit = max_bytes;
  return {};
}

void MiddlewareConfig::enable_security_headers() { security_headers = SecurityHeaders::standard(); }

void MiddlewareConfig::enable_logging() { logging = true; }

void MiddlewareConfig::with_enterprise(const EnterpriseMiddlewareConfig& config) { enterprise = config; }

// The switch has no default branch, so a value outside the enum leaves the default record, the
// same as Preset::None.
MiddlewareConfig MiddlewareConfig::from_preset(Preset preset) {
  MiddlewareConfig config;
  switch (preset) {
    case Preset::None:
      break;
    case Preset::Lightweight:
      config.cors = CorsConfig{.allowed_origins = {}, .max_age_secs = 3600, .allow_any_origin = true};
      config.logging = true;
      break;
    case Preset::Standard:
      config.rate_limit = RateLimitConfig{.max_requests = 1000, .window_secs = 60};
      // 2 MiB, that is 2 × 1024 × 1024 bytes.
      config.body_limit = 2097152;
      config.cors = closed_cors();
      config.logging = true;
      break;
    case Preset::Saas:
      config.rate_limit = RateLimitConfig{.max_requests = 1000, .window_secs = 60};
      config.body_limit = 2097152;
      config.cors = closed_cors();
      config.security_headers = SecurityHeaders::standard();
      config.logging = true;
      config.enterprise = EnterpriseMiddlewareConfig::development();
      break;
    // Both header sets of this preset hold a CSP. The enterprise one overrides the fixed one in
    // the stack, so the policy sent is the one that also names style-src.
    case Preset::Enterprise:
      config.rate_limit = RateLimitConfig{.max_requests = 100, .window_secs = 60};
      // 256 KiB, an eighth of the limit in the standard and saas presets.
      config.body_limit = 262144;
      config.cors = closed_cors();
      config.security_headers = SecurityHeaders::strict();
      config.logging = true;
      config.enterprise = EnterpriseMiddlewareConfig::production();
      break;
  }
  return config;
}

Result<MiddlewareConfig, InvalidArgument> MiddlewareConfig::from_preset(std::string_view name) {
  const std::optional<Preset> preset = parse_preset(name);
  if (!preset) return Err(InvalidArgument{"unknown preset: " + std::string(name)});
  return from_preset(*preset);
}

Result<void, CorsOriginError> check_allowed_origins(const CorsConfig& cors) {
  // A list left beside allow_any_origin is not looked at, so even an invalid entry in it does not
  // fail the section.
  if (cors.allow_any_origin) return {};
  for (const std::string& origin : cors.allowed_origins) {
    // "*" is a whole answer ("every origin"), not an origin a browser can
    // send, so an exact list holding it has no meaning the layer could serve.
    if (origin == "*" || !net::is_valid_header_value(origin)) return Err(CorsOriginError::invalid_origin(origin));
  }
  return {};
}

}  // namespace quorvel::vorda
