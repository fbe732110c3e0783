/*
 * Writes a log event for a request after the inner service has answered it. audit_layer builds one
 * shared state and returns a layer that wraps each inner service in a handler, which starts
 * serve_audited for every request. That coroutine asks audited whether the request's kind is
 * switched on, takes what the event needs from the request, passes the request on and logs from
 * the answer.
 */
#include "vorda/middleware/audit/audit_layer.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "common/log.hpp"

namespace quorvel::vorda {

namespace asio = boost::asio;

namespace {

struct AuditLayerState {
  std::shared_ptr<const AuditMiddlewareConfig> config;
  const common::async::Clock* clock;
};

bool audited(const AuditMiddlewareConfig& config, std::string_view method) noexcept {
  if (!config.enabled) return false;
  const bool read = method == "GET" || method == "HEAD" || method == "OPTIONS";
  return read ? config.log_reads : config.log_writes;
}

// The state, the service and the request come by value, so the coroutine frame keeps them alive
// across the wait.
asio::awaitable<Response> serve_audited(std::shared_ptr<const AuditLayerState> state,
                                        std::shared_ptr<const Service> inner, Request request) {
  if (!audited(*state->config, request.method)) co_return co_await (*inner)(std::move(request));
  const std::optional<std::string_view> declared = request.visible_header("x-user-id");
  // Actor, action and resource become strings of their own here, because the request is moved into
  // the inner service below and views into it would not survive that.
  std::string actor = declared ? std::string(*declared) : std::string("anonymous");
  std::string action = request.method;
  std::string resource(request.path());
  const common::async::SteadyTime start = state->clock->steady_now();
  Response response = co_await (*inner)(std::move(request));
  const auto elapsed = state->clock->steady_now() - start;
  // Whole milliseconds, truncated: 1999 µs is 1.
  const auto duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  const auto status = static_cast<std::uint16_t>(response.status);
  // Status 399 still counts as "success" and 400 is the first "failure"; a negative time is
  // written as 0.
  common::log::info(kAuditTarget, "audit_event",
                    {{"audit.actor", std::move(actor)},
                     {"audit.action", std::move(action)},
                     {"audit.resource", std::move(resource)},
                     {"audit.outcome", response.status < 400 ? "success" : "failure"},
                     {"audit.status", std::to_string(status)},
                     {"audit.duration_ms", std::to_string(duration_ms < 0 ? 0 : duration_ms)}});
  co_return response;
}

}  // namespace

Layer audit_layer(std::shared_ptr<const AuditMiddlewareConfig> config, const common::async::Clock& clock) {
  auto state = std::make_shared<const AuditLayerState>(AuditLayerState{std::move(config), &clock});
  return [state = std::move(state)](Service inner) -> Service {
    return [state, inner = std::make_shared<const Service>(std::move(inner))](Request request) {
      return serve_audited(state, inner, std::move(request));
    };
  };
}

}  // namespace quorvel::vorda
