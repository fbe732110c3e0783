// The request-tracing layer: one debug span per request and the events of
// its life, for operators who switch logging on.
//
// Per request: a span "request" at debug level with the fields `method`,
// `uri` and `version` ("HTTP/1.1"; headers are not recorded); the debug
// event "started processing request" as it enters; the debug event
// "finished processing request" with `latency` (whole milliseconds) and
// `status` once the answer's head is ready; and for a 5xx answer the error
// event "response failed" with `classification` ("Status code: 503 Service
// Unavailable") and `latency`. The events go out through the span, under
// the target quorvel_vorda::middleware::trace.
//
// The `uri` is the request target with key-like query values masked
// (common::redact::mask_target_secrets): an API key may ride in the query.
//
//   router.layer(request_trace_layer());
//
// While nothing would see a debug event the layer only times the request,
// for the error event. Thread safety: stateless; runs on any number of
// threads at once.
#pragma once

#include "common/async/clock.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

inline constexpr std::string_view kRequestTraceTarget = "quorvel_vorda::middleware::trace";

// Wraps every route in the span and its events. `clock` must outlive the
// layer.
Layer request_trace_layer(const common::async::Clock& clock = common::async::system_clock());

}  // namespace quorvel::vorda
