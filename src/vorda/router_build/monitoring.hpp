// MonitoringConfig and the monitoring overlay: how switching monitoring on
// changes a MiddlewareConfig (metrics and audit inside the enterprise
// section, which the overlay creates when there is none), and the
// effective middleware configuration the route inventory and the router
// build both read.
//
//   apply_monitoring_config(config, &monitoring);   // in place, never fails
//
// The overlay touches nothing outside the enterprise section. With a
// MonitoringConfig whose metrics and audit are both off it changes
// nothing; with none at all it acts as metrics on at "/metrics", audit off.
// The section it creates differs from a default EnterpriseMiddlewareConfig
// in that authentication is not required and the error handler is off.
//
// Plain functions over values; thread-safe as their arguments are.
#pragma once

#include <string>

#include "vorda/middleware/config/middleware_config.hpp"

namespace quorvel::vorda {

struct Vorda;

struct MonitoringConfig {
  bool metrics = true;
  bool audit = true;
  std::string health_path = "/health";
  std::string metrics_path = "/metrics";
  bool allow_unauthenticated = false;
  friend bool operator==(const MonitoringConfig&, const MonitoringConfig&) = default;
};

// The overlay of `monitoring` (null: none given) on `config`.
void apply_monitoring_config(MiddlewareConfig& config, const MonitoringConfig* monitoring);

// The overlay of the platform's stored MonitoringConfig (or none) on its
// stored MiddlewareConfig, in place.
void apply_stored_monitoring_config(Vorda& vorda);

// With enable_monitoring: a copy of the stored configuration with request
// tracing on and the stored MonitoringConfig (or none) overlaid; otherwise
// a copy of the stored configuration as it is.
MiddlewareConfig effective_middleware_config(const Vorda& vorda);

}  // namespace quorvel::vorda
