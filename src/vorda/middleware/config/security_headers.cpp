/*
 * Turns header settings into ordered name and value pairs. The fixed set maps field by field. The
 * enterprise set takes two steps: enterprise_header_list emits what is configured, then
 * enterprise_security_header_pairs removes the values that cannot be sent.
 */
#include "vorda/middleware/config/security_headers.hpp"

#include <string>
#include <utility>

#include "common/log.hpp"

namespace quorvel::vorda {

net::Headers security_header_pairs(const SecurityHeaders& headers) {
  return {
      {"x-content-type-options", headers.x_content_type_options},
      {"x-frame-options", headers.x_frame_options},
      {"x-xss-protection", headers.x_xss_protection},
      {"referrer-policy", headers.referrer_policy},
      {"content-security-policy", headers.content_security_policy},
  };
}

net::Headers enterprise_header_list(const EnterpriseSecurityHeadersConfig& config) {
  net::Headers out;
  // Six is the most this function can add, so the list does not grow again.
  out.reserve(6);
  if (config.csp) out.push_back({"content-security-policy", *config.csp});
  if (config.hsts) {
    // With the default settings the value becomes "max-age=31536000; includeSubDomains". A max age
    // of 0 is still sent, as only `hsts` decides whether the header appears.
    std::string value = "max-age=" + std::to_string(config.hsts_max_age);
    if (config.hsts_include_subdomains) value += "; includeSubDomains";
    if (config.hsts_preload) value += "; preload";
    out.push_back({"strict-transport-security", std::move(value)});
  }
  if (config.x_content_type_options) out.push_back({"x-content-type-options", "nosniff"});
  if (config.x_frame_options) out.push_back({"x-frame-options", *config.x_frame_options});
  if (config.referrer_policy) out.push_back({"referrer-policy", *config.referrer_policy});
  if (config.permissions_policy) out.push_back({"permissions-policy", *config.permissions_policy});
  return out;
}

net::Headers enterprise_security_header_pairs(const EnterpriseSecurityHeadersConfig& config) {
  net::Headers pairs = enterprise_header_list(config);
  // Returning true drops the pair, and the warning is logged at that moment. It gives the header's
  // name but not the rejected value.
  std::erase_if(pairs, [](const net::Header& pair) {
    if (net::is_valid_header_value(pair.value)) return false;
    common::log::warn(kEnterpriseMiddlewareTarget,
                      "security header value is not a valid HTTP header value; skipping this header",
                      {{"header", pair.name}, {"error", "invalid HTTP header value: holds a control byte"}});
    return true;
  });
  return pairs;
}

}  // namespace quorvel::vorda
