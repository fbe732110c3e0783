/*
 * Wraps a service so that each request runs inside a span and is timed around the inner call. The
 * layer function only captures the clock and the inner service; serve_traced does the work as a
 * coroutine, reading the clock before and after it awaits the inner service. The debug events
 * depend on a live span, while the error event for a 5xx answer does not.
 */
#include "vorda/middleware/stack/request_trace_layer.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "common/log.hpp"
#include "common/redact/url_mask.hpp"
#include "net/http_status.hpp"

namespace quorvel::vorda {

namespace asio = boost::asio;
namespace log = common::log;

namespace {

// The number is ten times the major version plus the minor one: 11 gives "HTTP/1.1", and an
// unlisted 12 gives 12 / 10 = 1 and 12 % 10 = 2, so "HTTP/1.2".
std::string http_version_text(int version) {
  switch (version) {
    case 9:
      return "HTTP/0.9";
    case 10:
      return "HTTP/1.0";
    case 11:
      return "HTTP/1.1";
    case 20:
      return "HTTP/2.0";
    case 30:
      return "HTTP/3.0";
    default:
      return "HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10);
  }
}

// Fractions are cut off, so 1999 microseconds become "1"; a negative difference is reported as
// "0".
std::string whole_millis(common::async::SteadyTime::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return std::to_string(ms < 0 ? 0 : ms);
}

asio::awaitable<Response> serve_traced(const common::async::Clock* clock, std::shared_ptr<const Service> inner,
                                       Request request) {
  // The span's fields are built only when a debug event would be seen.
  log::Fields span_fields;
  // The fields must be taken here, because the request is moved into the inner service further
  // down.
  if (log::enabled(log::Level::Debug)) {
    span_fields = {{"method", request.method},
                   {"uri", common::redact::mask_target_secrets(request.target)},
                   {"version", http_version_text(request.version)}};
  }
  const log::ScopedSpan span(log::Level::Debug, kRequestTraceTarget, "request", std::move(span_fields));
  const log::SpanContext& trace = span.context();
  if (!trace.empty()) trace.debug(kRequestTraceTarget, "started processing request");
  const common::async::SteadyTime start = clock->steady_now();
  Response response = co_await (*inner)(std::move(request));
  const auto elapsed = clock->steady_now() - start;
  if (!trace.empty()) {
    trace.debug(kRequestTraceTarget, "finished processing request",
                {{"latency", whole_millis(elapsed)}, {"status", std::to_string(response.status)}});
  }
  // Not guarded by trace.empty(), so server errors are reported even when debug logging is off.
  if (response.status >= 500 && response.status <= 599) {
    // "503 Service Unavailable"; a code without a phrase keeps its number.
    std::string status = net::status_text(response.status);
    if (status.find('<') != std::string::npos) status = std::to_string(response.status);
    std::string classification = "Status code: " + status;
    trace.error(kRequestTraceTarget, "response failed",
                {{"classification", std::move(classification)}, {"latency", whole_millis(elapsed)}});
  }
  co_return response;
}

}  // namespace

Layer request_trace_layer(const common::async::Clock& clock) {
  return [clock = &clock](Service inner) -> Service {
    // This lambda is no coroutine itself: it passes copies of its captures to serve_traced, whose
    // frame then keeps the inner service alive while suspended, even if the lambda is gone.
    return [clock, inner = std::make_shared<const Service>(std::move(inner))](Request request) {
      return serve_traced(clock, inner, std::move(request));
    };
  };
}

}  // namespace quorvel::vorda
