/*
 * Overlays monitoring settings on a middleware configuration. The overlay either leaves it alone,
 * adjusts an existing enterprise section, or builds a new one. One caller applies it to the
 * platform's stored configuration, the other to a copy.
 */
#include "vorda/router_build/monitoring.hpp"

#include "vorda/platform/vorda.hpp"

namespace quorvel::vorda {

void apply_monitoring_config(MiddlewareConfig& config, const MonitoringConfig* monitoring) {
  // These stand for a null argument and differ from a default MonitoringConfig, whose audit is on.
  bool metrics = true;
  bool audit = false;
  std::string path = "/metrics";
  bool open = false;
  if (monitoring != nullptr) {
    metrics = monitoring->metrics;
    audit = monitoring->audit;
    path = monitoring->metrics_path;
    open = monitoring->allow_unauthenticated;
    // Returning here keeps an enterprise section from being created for nothing.
    if (!metrics && !audit) return;
  }
  if (config.enterprise) {
    EnterpriseMiddlewareConfig& section = *config.enterprise;
    // Replaces the metrics settings whole, including an earlier endpoint; metrics off leaves them
    // as they were.
    if (metrics)
      section.metrics = MetricsConfig{.enabled = true, .endpoint = std::move(path), .allow_unauthenticated = open};
    // An audit already enabled keeps its own read and write choices.
    if (audit && !section.audit.enabled)
      section.audit = AuditMiddlewareConfig{.enabled = true, .log_reads = false, .log_writes = true};
    return;
  }
  EnterpriseMiddlewareConfig section;
  section.auth = EntAuthConfig{.jwt_secret_env = "JWT_SECRET", .algorithms = {"HS256"}, .required = false};
  section.csrf = CsrfConfig{};
  // With audit only, a custom path and the open flag are ignored.
  section.metrics = MetricsConfig{.enabled = metrics,
                                  .endpoint = metrics ? std::move(path) : std::string("/metrics"),
                                  .allow_unauthenticated = metrics && open};
  // The enterprise headers' defaults are the overlay's set.
  section.security_headers = EnterpriseSecurityHeadersConfig{};
  section.audit = AuditMiddlewareConfig{.enabled = audit, .log_reads = false, .log_writes = audit};
  section.error_handler = ErrorHandlerConfig{
      .status_overrides = {}, .enabled = false, .include_request_id = true, .include_stack_trace = false};
  config.enterprise = std::move(section);
}

void apply_stored_monitoring_config(Vorda& vorda) {
  const std::optional<MonitoringConfig> monitoring = vorda.monitoring;
  apply_monitoring_config(vorda.middleware, monitoring ? &*monitoring : nullptr);
}

MiddlewareConfig effective_middleware_config(const Vorda& vorda) {
  MiddlewareConfig config = vorda.middleware;
  if (!vorda.config.enable_monitoring) return config;
  // Set even when metrics and audit are both off.
  config.logging = true;
  apply_monitoring_config(config, vorda.monitoring ? &*vorda.monitoring : nullptr);
  return config;
}

}  // namespace quorvel::vorda
