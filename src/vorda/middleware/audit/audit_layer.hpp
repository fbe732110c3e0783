// The audit layer: one structured log event per selected request once its
// answer is known — who the request says it is, what it asked for, the
// outcome, the status and the time taken. It keeps no store of its own and
// never changes a request or an answer.
//
// Reads are GET, HEAD and OPTIONS; every other method, extension methods
// included, is a write. Each kind is audited only when its switch is set.
//
//   auto config = std::make_shared<const AuditMiddlewareConfig>(
//       AuditMiddlewareConfig{.enabled = true, .log_writes = true});
//   router.layer(audit_layer(config));
//
// The event: level info, target quorvel_vorda::middleware::audit_mw,
// message "audit_event", fields in this order: `audit.actor` (the first
// x-user-id header when it is a visible header value, an empty one giving
// the empty text, else "anonymous"), `audit.action` (the method as sent),
// `audit.resource` (the path without its query), `audit.outcome`
// ("success" below 400, else "failure"), `audit.status` and
// `audit.duration_ms` (whole milliseconds until the answer's head is
// ready, on the clock's monotonic time). A request dropped before its
// answer is ready writes nothing.
//
// Thread safety: the layer shares only the read-only configuration and runs
// on any number of threads at once.
#pragma once

#include <memory>

#include "common/async/clock.hpp"
#include "vorda/middleware/config/middleware_config.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

inline constexpr std::string_view kAuditTarget = "quorvel_vorda::middleware::audit_mw";

// Wraps every route in the audit. With `config->enabled` false, or the
// request's kind not switched on, the request is only forwarded. `clock`
// must outlive the layer.
Layer audit_layer(std::shared_ptr<const AuditMiddlewareConfig> config,
                  const common::async::Clock& clock = common::async::system_clock());

}  // namespace quorvel::vorda
