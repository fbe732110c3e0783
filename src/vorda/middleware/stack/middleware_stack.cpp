/*
 * Turns a configuration into layers by walking its sections in a fixed order, innermost first,
 * because each router.layer call wraps what the router already holds. Both public entry points
 * hand their router to build_stack, which owns it until the end and gives it back only if each
 * step succeeded. CORS and the metrics route are the steps that can stop a build. The audit, CSRF,
 * metrics and error handler sections are copied into shared state, so those layers do not point
 * back into the caller's configuration.
 */
#include "vorda/middleware/stack/middleware_stack.hpp"

#include <memory>
#include <string>
#include <utility>

#include "common/log.hpp"
#include "vorda/middleware/audit/audit_layer.hpp"
#include "vorda/middleware/config/security_headers.hpp"
#include "vorda/middleware/csrf/csrf_layer.hpp"
#include "vorda/middleware/error_handler/error_handler_layer.hpp"
#include "vorda/middleware/metrics/request_metrics.hpp"
#include "vorda/middleware/rate_limit/rate_limit.hpp"
#include "vorda/middleware/stack/body_limit_layer.hpp"
#include "vorda/middleware/stack/cors_layer.hpp"
#include "vorda/middleware/stack/metrics_exposition.hpp"
#include "vorda/middleware/stack/request_trace_layer.hpp"
#include "vorda/middleware/stack/response_header_layer.hpp"

namespace quorvel::vorda {

namespace log = common::log;

namespace {

constexpr std::string_view kUnguardedMetricsWarning =
    "metrics.allow_unauthenticated is false, but build_middleware_router registers the exposition route after any "
    "layers the caller already applied \xe2\x80\x94 it will NOT be gated by them. Use build_middleware_router_with(.., "
    "MiddlewareRouterOptions { skip_metrics_route: true }) and register the route inside your own auth stack, or "
    "use Vorda::router(), which does this for you.";

std::string flag(bool value) { return value ? "true" : "false"; }

// Called after the layer is in place, so a build that fails has logged only the layers applied
// before the failing step.
void installed(std::string_view message, log::Fields fields = {}) {
  log::debug(kMiddlewareStackTarget, message, std::move(fields));
}

// Which entry point was called: only the plain one warns about the route.
enum class Caller : std::uint8_t { Plain, WithOptions };

// The order of the blocks decides which layers see an answer. If CORS were applied before the rate
// limit, for instance, a 429 from the limiter would leave without passing through the CORS layer.
Result<Router, VordaError> build_stack(Router router, const MiddlewareConfig& config,
                                       const MiddlewareRouterOptions& options, Caller caller) {
  // Presence switches the limit on, not its value: a configured limit of 0 still installs the
  // layer.
  if (config.body_limit) {
    router.layer(body_limit_layer(*config.body_limit));
    installed("body limit middleware enabled", {{"max_bytes", std::to_string(*config.body_limit)}});
  }
  if (config.rate_limit) {
    // The limiter is made once, outside the layer, so the wrapped routes share one request count
    // instead of having one each.
    router.layer(global_rate_limit_layer(std::make_shared<GlobalRateLimiter>(*config.rate_limit)));
    installed("rate limit middleware enabled", {{"max_requests", std::to_string(config.rate_limit->max_requests)},
                                                {"window_secs", std::to_string(config.rate_limit->window_secs)}});
  }
  if (config.cors) {
    // The layer is made before the router is touched, because converting the configured origins
    // can fail.
    Result<Layer, CorsOriginError> cors = cors_layer(*config.cors);
    if (!cors) return Err(VordaError::internal("CORS configuration error: " + cors.error().to_string()));
    router.layer(*cors);
    installed("CORS middleware enabled", {{"allow_any_origin", flag(config.cors->allow_any_origin)}});
  }
  // Null stands for a missing enterprise section, so each enterprise block tests the pointer
  // before reading through it. It points into config and is used only during this call.
  const EnterpriseMiddlewareConfig* enterprise = config.enterprise ? &*config.enterprise : nullptr;
  if (enterprise != nullptr && enterprise->audit.enabled) {
    router.layer(audit_layer(std::make_shared<const AuditMiddlewareConfig>(enterprise->audit)));
    installed("audit middleware enabled",
              {{"log_reads", flag(enterprise->audit.log_reads)}, {"log_writes", flag(enterprise->audit.log_writes)}});
  }
  if (enterprise != nullptr && enterprise->csrf.enabled) {
    // Only the members named here reach the layer. A field added to CsrfConfig must be copied here
    // too, or the layer sees its default; the metrics and error handler copies below work the same
    // way.
    router.layer(csrf_layer(std::make_shared<const CsrfConfig>(
        CsrfConfig{.enabled = true, .allowed_origins = enterprise->csrf.allowed_origins})));
    installed("CSRF middleware enabled",
              {{"allowed_origins", std::to_string(enterprise->csrf.allowed_origins.size())}});
  }
  if (config.security_headers) {
    for (net::Header& header : security_header_pairs(*config.security_headers)) {
      router.layer(override_response_header_layer(std::move(header)));
    }
    installed("security headers middleware enabled");
  }
  if (enterprise != nullptr) {
    // These layers go outside the fixed security headers and also override, so a header name
    // present in both sets leaves with the enterprise value.
    net::Headers pairs = enterprise_security_header_pairs(enterprise->security_headers);
    // This section has no enabled flag tested here; an empty list of pairs means no layer and no
    // log line.
    if (!pairs.empty()) {
      for (net::Header& header : pairs) router.layer(override_response_header_layer(std::move(header)));
      installed("enterprise security headers middleware enabled");
    }
  }
  if (enterprise != nullptr && enterprise->metrics.enabled) {
    const MetricsConfig& metrics = enterprise->metrics;
    auto state = std::make_shared<const MetricsConfig>(MetricsConfig{
        .enabled = true, .endpoint = metrics.endpoint, .allow_unauthenticated = metrics.allow_unauthenticated});
    if (!options.skip_metrics_route) {
      // Logged before the registration is tried, so the warning appears even when the route is
      // then refused.
      if (caller == Caller::Plain && !metrics.allow_unauthenticated) {
        log::warn(kMiddlewareStackTarget, kUnguardedMetricsWarning, {{"endpoint", metrics.endpoint}});
      }
      // A layer covers only routes already present. Registered at this point, the exposition route
      // is not subject to the limits, CORS, audit, CSRF and header layers applied above, and gets
      // only the metrics, tracing and error handler layers that follow. Moving this line up would
      // change that.
      QV_TRY(router.route(metrics.endpoint, HttpMethod::Get, metrics_exposition_service()));
    }
    // Installed after the route, so the exposition is measured too.
    router.layer(metrics_layer(std::move(state), std::make_shared<MetricsStore>()));
    installed("metrics middleware enabled with Prometheus endpoint",
              {{"endpoint", metrics.endpoint}, {"route_registered_here", flag(!options.skip_metrics_route)}});
  }
  if (config.logging) {
    router.layer(request_trace_layer());
    installed("logging middleware enabled");
  }
  if (enterprise != nullptr && enterprise->error_handler.enabled) {
    const ErrorHandlerConfig& handler = enterprise->error_handler;
    // Applied last and therefore outermost, so the status that the tracing layer logs is the one
    // from before this handler sees the answer.
    router.layer(error_handler_layer(std::make_shared<const ErrorHandlerConfig>(
        ErrorHandlerConfig{.status_overrides = handler.status_overrides,
                           .enabled = true,
                           .include_request_id = handler.include_request_id,
                           .include_stack_trace = handler.include_stack_trace})));
    installed("error handler middleware enabled", {{"include_request_id", flag(handler.include_request_id)}});
  }
  return router;
}

}  // namespace

Result<Router, VordaError> build_middleware_router_with(Router router, const MiddlewareConfig& config,
                                                        const MiddlewareRouterOptions& options) {
  return build_stack(std::move(router), config, options, Caller::WithOptions);
}

// Default options leave skip_metrics_route false, so the route is registered here, and
// Caller::Plain lets the warning through.
Result<Router, VordaError> build_middleware_router(Router router, const MiddlewareConfig& config) {
  return build_stack(std::move(router), config, MiddlewareRouterOptions{}, Caller::Plain);
}

}  // namespace quorvel::vorda
