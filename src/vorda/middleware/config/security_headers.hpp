// The security headers of a middleware configuration as the ordered
// (name, value) pairs the stack installs, one overriding response-header
// layer per pair. The stack puts the enterprise pairs outside the fixed
// ones, so a header named in both lists is sent with its enterprise value.
//
//   for (net::Header& h : security_header_pairs(SecurityHeaders::standard())) ...
//   net::Headers extra = enterprise_security_header_pairs(config.enterprise->security_headers);
//
// Header names are fixed lower-case names. All functions are pure and
// thread-safe; only enterprise_security_header_pairs logs.
#pragma once

#include <string_view>

#include "net/http_client.hpp"
#include "vorda/middleware/config/middleware_config.hpp"

namespace quorvel::vorda {

// The target of the warning for a dropped enterprise header.
inline constexpr std::string_view kEnterpriseMiddlewareTarget = "quorvel_vorda::middleware::enterprise";

// All five fixed headers, in field order: x-content-type-options,
// x-frame-options, x-xss-protection, referrer-policy,
// content-security-policy. The fixed texts are the program's own, so they
// are not checked.
net::Headers security_header_pairs(const SecurityHeaders& headers);

// The enterprise headers, unchecked, in this order and each only when
// configured: content-security-policy (`csp`); strict-transport-security
// when `hsts` ("max-age=<hsts_max_age>", then "; includeSubDomains" and
// "; preload" appended each on its own flag); x-content-type-options
// "nosniff"; x-frame-options; referrer-policy; permissions-policy. At most
// six pairs; none at all when nothing is configured.
net::Headers enterprise_header_list(const EnterpriseSecurityHeadersConfig& config);

// enterprise_header_list without the pairs whose value is not a valid HTTP
// header value (a byte 0x00-0x08, 0x0A-0x1F or 0x7F; tab and bytes from
// 0x80 up pass). Each dropped pair logs the WARN "security header value is
// not a valid HTTP header value; skipping this header" with fields `header`
// (its name) and `error`; the others keep their order. Never fails.
net::Headers enterprise_security_header_pairs(const EnterpriseSecurityHeadersConfig& config);

}  // namespace quorvel::vorda
