/*
 * Carries a configured platform from startup through serving to teardown in one coroutine. serve
 * owns the platform in its frame, starts the subscriptions, hooks and services in order, then
 * lends the platform to bind_and_serve until the server is done. The caller's shutdown awaitable
 * runs as a separate coroutine that reports through a one-slot channel: a sent value starts the
 * drain, a closed channel leaves the server running. Teardown follows the returned outcome, so a
 * failed bind goes through the same service stop and shutdown hooks as a normal end.
 */
#include "vorda/server/serve.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "common/metrics/registry.hpp"
#include "net/server/http_server.hpp"
#include "vorda/extract/multipart.hpp"
#include "vorda/router/router_handler.hpp"

namespace quorvel::vorda::server {

namespace asio = boost::asio;
namespace log = common::log;

namespace {

constexpr std::string_view kVordaTarget = "quorvel_vorda::vorda";
constexpr std::string_view kServerTarget = "quorvel_vorda::server";

using Fired = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

std::string flag(bool on) { return on ? "true" : "false"; }

// Writes the items as a quoted list with quotes and backslashes escaped: the items a"b and c give
// ["a\"b", "c"], and no items give [].
std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

// Runs before serve moves the scheduled tasks into a scheduler service, so
// background_service_count does not include that scheduler.
void log_start(const Vorda& vorda) {
  const VordaConfig& config = vorda.config;
  const MiddlewareConfig& middleware = vorda.middleware;
  log::info(kVordaTarget, "Vorda starting",
            {{"handler_count", std::to_string(vorda.handlers.size())},
             {"plugin_count", std::to_string(vorda.plugins.size())},
             {"background_service_count", std::to_string(vorda.background_services.size())},
             {"custom_router_count", std::to_string(vorda.custom_routers.size())},
             {"k8s_probes_enabled", flag(vorda.k8s_probes.has_value())},
             {"api_enabled", flag(config.enable_api)},
             {"cli_enabled", flag(config.enable_cli)},
             {"mcp_enabled", flag(config.enable_mcp)},
             {"middleware_cors", flag(middleware.cors.has_value())},
             {"middleware_logging", flag(middleware.logging)},
             {"middleware_rate_limit", flag(middleware.rate_limit.has_value())},
             {"middleware_body_limit", flag(middleware.body_limit.has_value())},
             {"middleware_security_headers", flag(middleware.security_headers.has_value())},
             {"bind_address", config.host + ":" + std::to_string(config.port)}});
  for (const HandlerRecord& handler : vorda.handlers) {
    log::info(kVordaTarget, "registered handler",
              {{"handler", handler.name}, {"params", std::to_string(handler.handler->params().size())}});
  }
  for (const CustomRouterRecord& custom : vorda.custom_routers) {
    log::info(kVordaTarget, "custom router mounted", {{"prefix", custom.prefix}, {"tags", debug_list(custom.tags)}});
  }
}

void install_metrics_registry() {
  common::metrics::MetricsRecorderConfig config;
  config.max_label_values = 512;
  config.slow_default_buckets = false;
  // These two histograms get the slow buckets by name, since the slow set is switched off as the
  // default just above.
  for (const char* slow : {"quorvel_llm_request_duration_seconds", "quorvel_inference_duration_seconds"}) {
    config.histogram_overrides.emplace_back(slow, common::metrics::slow_buckets());
  }
  auto recorder = common::metrics::PrometheusRecorder::create(std::move(config));
  static constexpr std::pair<const char*, const char*> kDescriptions[] = {
      {"quorvel_http_request_duration_seconds",
       "HTTP request duration in seconds, labelled by route template, method, and status class."},
      {"quorvel_http_requests_total", "Total HTTP requests, labelled by route template, method, and status class."},
      {"quorvel_http_request_errors_total", "Total HTTP requests that returned a 4xx/5xx status."},
      {"quorvel_workflow_execution_duration_seconds", "Workflow execution duration in seconds."},
      {"quorvel_workflow_started_total", "Total workflow executions started."},
      {"quorvel_workflow_completed_total", "Total workflow executions completed successfully."},
      {"quorvel_workflow_failed_total", "Total workflow executions that failed."},
      {"quorvel_nodes_executed_total", "Total individual node executions that succeeded."},
      {"quorvel_nodes_failed_total", "Total individual node executions that failed."},
  };
  // The descriptions are added before the install below, which takes the recorder away from this
  // function.
  for (const auto& [name, help] : kDescriptions) recorder->describe(name, help);
  // A second serve in the same process ends up here; it is logged and startup goes on.
  if (!common::metrics::install_global_recorder(std::move(recorder))) {
    log::debug(kVordaTarget,
               "vorda: process-global metrics registry already installed by an earlier composition root; reusing it "
               "(first-wins, no overwrite)");
  }
}

// Runs and releases each hook in order; the list is taken out first, so a
// hook that registers another does not run it.
void run_hooks(std::vector<std::function<void()>>& hooks, std::string_view message) {
  if (hooks.empty()) return;
  log::info(kVordaTarget, message, {{"count", std::to_string(hooks.size())}});
  auto taken = std::move(hooks);
  // A hook registered while the others run lands in this emptied list and waits there for a later
  // call, if one comes.
  hooks.clear();
  for (auto& hook : taken) {
    hook();
    // Frees what the hook captured before the next hook runs, rather than when the whole list goes
    // away.
    hook = nullptr;
  }
}

// The shutdown wrapper: the caller's future, the log line, then the
// deadline channel; a future that throws closes the channel unfired.
asio::awaitable<void> await_shutdown(asio::awaitable<void> shutdown, std::shared_ptr<Fired> fired) {
  try {
    co_await std::move(shutdown);
  } catch (...) {
    // Closing makes the pending receive in bind_and_serve complete with an error, which it tells
    // apart from a real signal. Without it that receive would wait on.
    fired->close();
    co_return;
  }
  log::info(kServerTarget, "shutdown signal received, beginning graceful shutdown");
  // The channel has room for one value, so the signal is kept even if the receiver is not waiting
  // yet.
  fired->try_send(boost::system::error_code{});
}

std::string endpoint_text(const asio::ip::address& address, std::uint16_t port) {
  if (address.is_v6()) return "[" + address.to_string() + "]:" + std::to_string(port);
  return address.to_string() + ":" + std::to_string(port);
}

// Converts seconds to milliseconds without overflow. 30 gives 30000; anything above
// 9223372036854775 is cut to that value first, because multiplying it by 1000 still fits in a
// signed 64-bit count.
std::chrono::milliseconds budget_of(std::uint64_t secs) {
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(secs, kMax) * 1000));
}

// Steps 8 to 11: bind, serve, drain.
asio::awaitable<Result<void, VordaError>> bind_and_serve(const Vorda& vorda, std::shared_ptr<const Router> router,
                                                         asio::awaitable<void> shutdown) {
  const auto executor = co_await asio::this_coro::executor;
  // The cast is unchecked, so serve has to be awaited on an executor whose context is an
  // io_context; with another kind, such as a thread pool, the behaviour is undefined.
  auto& io = static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));
  const std::string address = vorda.config.host + ":" + std::to_string(vorda.config.port);

  asio::ip::tcp::resolver resolver(executor);
  boost::system::error_code ec;
  const auto resolved = co_await resolver.async_resolve(vorda.config.host, std::to_string(vorda.config.port),
                                                        asio::redirect_error(asio::use_awaitable, ec));
  // A failed lookup ends here with the resolver's own message, before any server object exists.
  if (ec) co_return Err(VordaError::bind("failed to bind to " + address + ": " + ec.message()));

  // The WebSocket routes take messages up to 64 MiB and do not time out
  // idle connections: ten years stands for never (and keeps the server's
  // keep-alive pings, due at half the idle limit, from ever being sent)
  // without overflowing the socket layer's nanosecond clock.
  net::server::ServerOptions options;
  // 64 shifted left by 20 is 67108864 bytes.
  options.websocket_max_message_bytes = std::uint64_t{64} << 20;
  // That is 87600 hours, about 3.2e17 ns, well below the signed 64-bit limit of about 9.2e18.
  options.websocket_idle_timeout = std::chrono::hours(24 * 365 * 10);
  // Extractor routes refuse a body past their own cap with the platform's
  // 400; the core's cap sits one byte above it so that answer is theirs.
  if (!vorda.extractor_handlers.empty()) {
    // Taking the maximum keeps a larger limit that is already set. With the limit at the cap plus
    // one, a body one byte over the cap still gets past the core and is refused by the route.
    options.limits.max_body_bytes = std::max(options.limits.max_body_bytes, extract::kExtractorBodyCap + 1);
  }
  net::server::HttpServer server(io, std::make_shared<RouterHandler>(std::move(router)), options);
  std::optional<std::string> bound;
  // Remains the reported error only if the lookup succeeds with an empty list; a failed listen
  // replaces it.
  std::string last_error = "could not resolve to any address";
  for (const auto& entry : resolved) {
    const auto endpoint = entry.endpoint();
    auto listened = server.listen(endpoint.address().to_string(), endpoint.port());
    if (listened) {
      // Uses the port that listen reports rather than the configured one, so the log line shows
      // what was bound.
      bound = endpoint_text(endpoint.address(), *listened);
      break;
    }
    // Overwritten on each failure, so the error returned names the last address tried.
    last_error = listened.error().to_string();
  }
  if (!bound) co_return Err(VordaError::bind("failed to bind to " + address + ": " + last_error));
  log::info(kServerTarget, "Vorda server started", {{"address", *bound}});

  const std::uint64_t budget_secs = vorda.config.graceful_shutdown_timeout_secs;
  auto fired = std::make_shared<Fired>(executor, 1);
  // The shutdown awaitable first runs here, once the server is listening; after a failed bind it
  // is destroyed without having started. The channel is shared because this detached coroutine may
  // outlast bind_and_serve.
  asio::co_spawn(executor, await_shutdown(std::move(shutdown), fired), asio::detached);

  // ec comes out clear for a sent signal and set for a closed channel.
  co_await fired->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    log::debug(kServerTarget, "graceful shutdown signal sender dropped without firing; no drain deadline armed");
    // Nothing else stops the server: it serves until serve is cancelled.
    asio::steady_timer forever(executor, asio::steady_timer::time_point::max());
    co_await forever.async_wait(asio::use_awaitable);
    co_return Result<void, VordaError>{};
  }

  // Waits for requests in flight for at most the budget. The result affects just the log line: a
  // server that did not drain in time still gives success.
  const bool drained = co_await server.drain(budget_of(budget_secs));
  if (drained) {
    log::info(kServerTarget, "Vorda server stopped");
  } else if (budget_secs == 0) {
    // Reached only if the drain did not complete; a zero budget with a completed drain logs the
    // ordinary stop message above.
    log::debug(kServerTarget, "graceful shutdown drain budget is 0; stopped without draining");
  } else {
    log::warn(kServerTarget, "graceful shutdown exceeded its timeout; stopped waiting for in-flight requests",
              {{"timeout_secs", std::to_string(budget_secs)}});
  }
  co_return Result<void, VordaError>{};
}

}  // namespace

// Takes the platform by value because hooks, services and the event bus are used from this frame
// until the last line, long after the caller's call expression has ended.
asio::awaitable<Result<void, VordaError>> serve(Vorda vorda, asio::awaitable<void> shutdown) {
  log_start(vorda);
  install_metrics_registry();

  if (!vorda.scheduled_tasks.empty()) {
    auto tasks = std::move(vorda.scheduled_tasks);
    vorda.scheduled_tasks.clear();
    // Added after the platform's own services, so the scheduler is started last and, as stop_all
    // uses the same order, stopped last.
    vorda.background_services.add(std::make_shared<VordaScheduler>(std::move(tasks), vorda.event_bus));
  }

  const auto executor = co_await asio::this_coro::executor;
  // The subscriptions end with the serve. Left waiting, a bus handle the
  // caller keeps would hold their waits past the executor they resume on,
  // and its last drop would wake them there. Each task's completion keeps
  // its signal alive until the task has let go of the slot.
  std::vector<std::shared_ptr<asio::cancellation_signal>> subscription_stops;
  subscription_stops.reserve(vorda.event_subscriptions.size());
  for (const EventSubscriptionRecord& subscription : vorda.event_subscriptions) {
    // The filter is null when the record names no event type.
    EventFilter filter = subscription.event_type ? event_type_filter(*subscription.event_type) : nullptr;
    auto stop = std::make_shared<asio::cancellation_signal>();
    // subscribe is called right here, not when the coroutine first runs, so the subscriptions
    // exist before the startup hooks and the services get a chance to publish.
    asio::co_spawn(executor, run_event_subscription(vorda.event_bus.subscribe(), std::move(filter), subscription.handler),
                   asio::bind_cancellation_slot(stop->slot(), [stop](const std::exception_ptr&) {}));
    subscription_stops.push_back(std::move(stop));
  }
  // Emitting only asks the subscription coroutines to end; it does not wait for them.
  const auto stop_subscriptions = [&subscription_stops] {
    for (const auto& stop : subscription_stops) stop->emit(asio::cancellation_type::terminal);
  };

  // Runs ahead of the services, so a service may depend on what a startup hook has prepared.
  run_hooks(vorda.startup_hooks, "vorda.lifespan.startup");

  // A failure here stops what was started, so no service outlives a serve
  // that never served; the shutdown hooks belong to a server that ran.
  if (auto started = vorda.background_services.start_all(executor); !started) {
    (void)vorda.background_services.stop_all();
    stop_subscriptions();
    co_return Err(std::move(started).error());
  }
  // Built with the services already running, which is why a router failure has to stop them again.
  auto router = vorda.router();
  if (!router) {
    (void)vorda.background_services.stop_all();
    stop_subscriptions();
    co_return Err(std::move(router).error());
  }

  // The outcome is held back instead of returned at once, so that the teardown below also runs
  // when binding failed. By this point the drain has ended or its budget has run out, so requests
  // that finished in time still had the services behind them.
  auto outcome = co_await bind_and_serve(vorda, std::make_shared<const Router>(std::move(router).value()),
                                         std::move(shutdown));
  (void)vorda.background_services.stop_all();
  // The hooks run after the services have been told to stop, but cancellation is posted, so a
  // service's task may not have ended yet.
  run_hooks(vorda.shutdown_hooks, "vorda.lifespan.shutdown");
  // Comes last so that the subscriptions are still in place for events published while services
  // stop and shutdown hooks run.
  stop_subscriptions();
  co_return outcome;
}

}  // namespace quorvel::vorda::server
