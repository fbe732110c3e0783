// The middleware stack: wraps a finished router in the layers a
// MiddlewareConfig switches on, always in one fixed order, registers the
// Prometheus exposition route when metrics are on, and logs one debug line
// (target quorvel_vorda::middleware::stack) per layer it installs. The
// default configuration installs nothing and logs nothing.
//
// As a request meets them, outermost first: error handler; request
// tracing; request metrics (the exposition route the builder registers
// sits directly inside it); enterprise security headers; fixed security
// headers; CSRF; audit; CORS; global rate limit; body limit; the layers the
// caller applied before; the routes. Answers made by an inner layer (413,
// 429, CSRF refusals, CORS preflights) travel out through every outer one,
// so they carry the security headers and are counted, traced and seen by
// the error handler.
//
//   MiddlewareConfig config = MiddlewareConfig::from_preset(Preset::Saas);
//   QV_TRY_ASSIGN(Router wrapped, build_middleware_router(std::move(router), config));
//
// Only the routes and fallback already in the router are wrapped: a route
// added to the result afterwards stands outside the stack. Every build
// makes fresh layer states (a new rate-limit window, an empty MetricsStore)
// that live as long as the router holding them.
//
// Thread safety: the build runs on the calling thread and takes no lock;
// the wrapped router is safe to call from any number of threads.
#pragma once

#include "common/result.hpp"
#include "vorda/error/vorda_error.hpp"
#include "vorda/middleware/config/middleware_config.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

inline constexpr std::string_view kMiddlewareStackTarget = "quorvel_vorda::middleware::stack";

struct MiddlewareRouterOptions {
  // True: the builder registers no exposition route (the caller registers
  // it inside its own authentication); the metrics layer is still
  // installed.
  bool skip_metrics_route = false;
};

// Wraps `router` as described above. Fails with VordaError::Internal
// "CORS configuration error: invalid CORS origin: <origin>" when the CORS
// section cannot become a layer (cors_layer), and with the router's
// RouteConflict when the metrics endpoint cannot be registered (not a
// route template, or already served for GET); the router is dropped and
// no later step runs or logs. No other value fails the build.
Result<Router, VordaError> build_middleware_router_with(Router router, const MiddlewareConfig& config,
                                                        const MiddlewareRouterOptions& options);

// build_middleware_router_with with default options. When metrics are on
// with allow_unauthenticated false it also logs a WARN (field `endpoint`):
// the route it registers stands outside any layer the caller applied, so
// authentication does not gate it.
Result<Router, VordaError> build_middleware_router(Router router, const MiddlewareConfig& config);

}  // namespace quorvel::vorda
