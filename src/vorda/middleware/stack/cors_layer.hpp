// The CORS layer: answers browser preflights and marks the answers of
// cross-origin requests the configuration admits.
//
// Every request (preflight or not) gets access-control-allow-origin — "*"
// with allow_any_origin, else its own "origin" header echoed when that is
// one of the listed origins, else none — access-control-allow-credentials
// "true" when credentials are allowed, and vary "origin,
// access-control-request-method, access-control-request-headers" (added
// beside any vary of the inner answer). An OPTIONS request is a preflight:
// answered here, 200 with no body, with access-control-allow-methods and
// access-control-allow-headers ("*" each) and access-control-max-age; it
// reaches no inner layer. Any other request is forwarded and the headers
// above replace those of the same name in its answer.
//
// With allow_credentials the preflight mirrors the requested method and
// headers (access-control-request-method and -headers) instead of "*",
// which a browser does not accept beside credentials.
//
//   QV_TRY_ASSIGN(Layer cors, cors_layer(config.cors.value()));
//   router.layer(cors);
//
// Thread safety: the layer's settings are fixed when it is made; it runs on
// any number of threads at once.
#pragma once

#include "common/result.hpp"
#include "vorda/middleware/config/middleware_config.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

// The layer for `cors`. Refused with the CORS origin error for the first
// listed origin check_allowed_origins refuses (used only without
// allow_any_origin), and as the origin "*" for allow_any_origin together
// with allow_credentials: a browser never sends credentials to "*", and
// echoing every origin instead would hand any site the caller's session.
Result<Layer, CorsOriginError> cors_layer(const CorsConfig& cors);

}  // namespace quorvel::vorda
