// The error-handler layer, the outermost of the middleware stack: every
// request gets a fresh request id, and every 5xx answer made further in (by
// a handler, a platform error answer or another layer) is replaced by one
// uniform JSON answer, so no internal error text leaves the server.
//
// A Python handler whose exception class is registered with a 5xx status
// answers with the class name in x-vorda-error-class; this layer reads that
// label to pick the registered code and status and strips it from every
// answer it lets through, so the label never reaches a client.
//
//   auto config = std::make_shared<const ErrorHandlerConfig>(ErrorHandlerConfig{
//       .status_overrides = {{"DbError", "DB_DOWN", 502}}});
//   router.layer(error_handler_layer(config));
//
// `include_stack_trace` is carried by the configuration and not read here:
// a 5xx answer never shows more than its code.
//
// Thread safety: stateless per request; the shared configuration is only
// read, so the layer runs on any number of threads at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vorda/middleware/config/middleware_config.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

// The response header a handler uses to name the exception class of a 5xx.
inline constexpr std::string_view kErrorClassHeader = "x-vorda-error-class";

// The JSON error body, members in sorted order: {"code":…,"error":…} and
// "request_id" last when `request_id` is given and the configuration's
// include_request_id is set. Texts are JSON-escaped; never fails.
std::string error_body(const ErrorHandlerConfig& config, std::string_view message, std::string_view code,
                       std::optional<std::string_view> request_id);

// Wraps every route. Per request a random version-4 id is made before the
// inner service runs (a client's own x-request-id is ignored). An answer
// below 500 or above 599 keeps its status, body and other headers, loses
// every x-vorda-error-class, and gets x-request-id (replacing any) when
// include_request_id is set. A 5xx answer is discarded: its replacement
// has code "INTERNAL_ERROR" and the caught status, or, when the answer's
// first x-vorda-error-class value is a visible header value equal to an
// override's exception_class, the first such override's code and its
// status when that lies in 100..999; content-type "application/json",
// x-request-id always, and error_body("Internal server error", code, id).
// Consulting the overrides logs the DEBUG "consulting status_overrides for
// caught 5xx" (target quorvel_vorda::middleware::error_handler, field
// `request_id`).
Layer error_handler_layer(std::shared_ptr<const ErrorHandlerConfig> config);

}  // namespace quorvel::vorda
