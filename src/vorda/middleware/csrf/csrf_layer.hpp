// The CSRF layer: refuses a request that could change state unless it comes
// from an allowed browser origin. GET, HEAD and OPTIONS pass unchecked;
// every other method (TRACE, CONNECT and extension methods included) must
// carry an origin listed in the configuration.
//
// The origin is the first "origin" header; when that is missing or holds a
// byte outside tab and 0x20-0x7E, the scheme and authority of the first
// "referer" header (the text before the first "/" after "://"). Origins are
// compared byte for byte: no case folding, default ports or trailing "/"
// are forgiven, and "null" is only admitted when listed.
//
//   auto config = std::make_shared<const CsrfConfig>(CsrfConfig{.enabled = true, .allowed_origins = {"https://app"}});
//   router.layer(csrf_layer(config));
//
// Thread safety: the layer is stateless per request and reads the shared
// configuration only; it runs on any number of threads at once.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "vorda/middleware/config/middleware_config.hpp"
#include "vorda/router/request.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

// The refusal body, members sorted.
inline constexpr std::string_view kCsrfRejectedBody = R"({"code":"CSRF_REJECTED","error":"CSRF validation failed"})";

// The origin the layer judges `request` by, or nothing when neither header
// yields one. The view lives as long as the request's headers.
std::optional<std::string_view> csrf_request_origin(const Request& request);

// Wraps every route in the check. With `config->enabled` false every request
// passes. A refused request is dropped unread and answered 403 with
// content-type "application/json" and kCsrfRejectedBody, after the WARN
// "CSRF validation failed: origin not in allowed list" (target
// quorvel_vorda::middleware::csrf, fields `method` and `origin` in debug
// form: `Some("…")` or `None`). A passed request's answer is returned
// unchanged.
Layer csrf_layer(std::shared_ptr<const CsrfConfig> config);

}  // namespace quorvel::vorda
