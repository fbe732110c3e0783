// The route inventory and the monitoring overlay: shapes, the order of the
// reserved routes, each refusal with the parties it names, and how a
// MonitoringConfig changes the middleware configuration.
#include "vorda/router_build/route_inventory.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vorda/platform/vorda.hpp"
#include "vorda/router_build/monitoring.hpp"

namespace quorvel::vorda {
namespace {

namespace asio = boost::asio;

// Fills the function slot of handler and endpoint records; the tests here check registrations and
// do not run it.
class Echo final : public HandlerFn {
 public:
  asio::awaitable<Result<core::Value, VordaError>> call(core::ValueMap inputs) const override {
    co_return core::Value(std::move(inputs));
  }
  std::vector<HandlerParam> params() const override { return {}; }
};

// Fills the same slot for extractor records. It would answer 200 with "x" if it were run.
class NoAnswer final : public ExtractorHandler {
 public:
  asio::awaitable<Response> run(Request) const override { co_return Response::text(200, "x"); }
};

// This helper and the three below push records straight into the lists of Vorda, so malformed
// paths and duplicates reach check_route_inventory exactly as a test wrote them.
void handler(Vorda& v, std::string name) {
  v.handlers.push_back(HandlerRecord{std::move(name), std::nullopt, std::make_shared<Echo>(), std::nullopt});
}
// One registration can carry several methods, and each of them claims its own path and method
// pair.
void endpoint(Vorda& v, std::string path, std::vector<HttpMethod> methods) {
  EndpointRegistration e;
  e.path = std::move(path);
  e.methods = std::move(methods);
  e.func = std::make_shared<Echo>();
  v.endpoints.push_back(std::move(e));
}
// Without a path the record is placed by its name, so "orders" lands on "/api/orders". An empty
// method list counts as POST.
void extractor(Vorda& v, std::string name, std::optional<std::string> path, std::vector<HttpMethod> methods = {}) {
  v.extractor_handlers.push_back(ExtractorHandlerRecord{std::move(name), std::nullopt, std::move(path),
                                                        std::move(methods), std::make_shared<NoAnswer>()});
}
// A WebSocket route takes part in the inventory as a GET route, so it can collide with ordinary
// GET routes.
void websocket(Vorda& v, std::string path) {
  v.websocket_routes.push_back({std::move(path), std::make_shared<Router>()});
}

// Turns success and failure into one string, so a table row can compare the complete error text.
std::string outcome(const Result<RouteInventory, VordaError>& r) { return r ? "ok" : r.error().to_string(); }

using M = HttpMethod;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A segment becomes "{}" only when braces enclose all of it, so "report.{ext}" and the unclosed
// "{" stay as they are. A catch-all such as "{*rest}" also becomes "{}" and so has the same shape
// as a single capture in that position.
TEST(RouteShape, ReplacesWholeCaptureSegmentsOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/users/{id}/posts", "/users/{}/posts"},
      {"/files/{*rest}", "/files/{}"},
      {"/r/report.{ext}", "/r/report.{ext}"},
      {"/a/{", "/a/{"},
      {"/a/{}", "/a/{}"},
      {"/a/", "/a/"},
      {"/a", "/a"},
      {"", ""},
      {"/{x}/{y}", "/{}/{}"},
  };
  for (const auto& [path, shape] : cases) EXPECT_EQ(route_shape(path), shape) << path;
}

// Compares the whole ordered list, so moving a reserved route fails the test just as adding or
// removing one does.
TEST(RouteInventory, ANewPlatformReservesItsFiveRoutesInOrder) {
  Vorda vorda = vorda_default_state();
  auto inventory = check_route_inventory(vorda);
  ASSERT_TRUE(inventory) << outcome(inventory);
  EXPECT_EQ(
      inventory->order,
      (Pairs{
          {"/events/stream", "GET"}, {"/", "GET"}, {"/health", "GET"}, {"/mcp/message", "POST"}, {"/mcp/sse", "GET"}}));
}

// Turning MCP off removes its two routes, metrics follow the health route, and the three probes
// come last. The second half reuses the same state with another MonitoringConfig, so the probes
// are still reserved there.
TEST(RouteInventory, ReservesMetricsProbesAndTheMovedHealthPath) {
  Vorda vorda = vorda_default_state();
  vorda.config.enable_monitoring = true;  // no MonitoringConfig: metrics at /metrics
  vorda.config.enable_mcp = false;
  vorda.set_k8s_probes(K8sProbeConfig{}, K8sProbeState{});
  auto inventory = check_route_inventory(vorda);
  ASSERT_TRUE(inventory) << outcome(inventory);
  EXPECT_EQ(inventory->order, (Pairs{{"/events/stream", "GET"},
                                     {"/", "GET"},
                                     {"/health", "GET"},
                                     {"/metrics", "GET"},
                                     {"/healthz", "GET"},
                                     {"/readyz", "GET"},
                                     {"/startupz", "GET"}}));

  // metrics and audit both off: nothing reserved for metrics.
  vorda.monitoring = MonitoringConfig{.metrics = false, .audit = false, .health_path = "/status"};
  inventory = check_route_inventory(vorda);
  ASSERT_TRUE(inventory) << outcome(inventory);
  // Index 2 is the slot of the health route, after the event stream and the root; only its path
  // has changed.
  EXPECT_EQ(inventory->order[2], (std::pair<std::string, std::string>{"/status", "GET"}));
  // The seven routes from before, less "/metrics".
  EXPECT_EQ(inventory->order.size(), 6u);
  websocket(vorda, "/health");  // the health route has moved
  EXPECT_EQ(outcome(check_route_inventory(vorda)), "ok");
  // "/status" is now the reserved health route, so the same kind of registration that passed for
  // "/health" is refused here.
  websocket(vorda, "/status");
  EXPECT_EQ(outcome(check_route_inventory(vorda)),
            "route conflict: WebSocket route 'GET /status' is registered more than once");
}

// Each row adds its registrations to a default platform, whose reserved routes are already in
// place, and compares the whole message. A bad path gives a configuration error and a clash gives
// a route conflict, and the message names the party that was refused.
TEST(RouteInventory, RefusesEachCollisionNamingItsParties) {
  struct Case {
    const char* what;
    std::function<void(Vorda&)> setup;
    std::string expected;
  };
  // Shared by the three rows with a path that does not start with '/'. The empty path is one of
  // them, which is why that message reads 'PUT ' with nothing after the method.
  const std::string invalid_tail =
      " has an invalid path: route paths MUST start with '/' (the HTTP framework's router panics on any other "
      "path). To bind the mount root, use \"/\" — and disable the built-in discovery route with "
      "`Vorda::with_builtin_root_route(false)` if the method is GET.";
  const Case cases[] = {
      {"relative websocket", [](Vorda& v) { websocket(v, "ws"); },
       "configuration error: WebSocket route 'GET ws'" + invalid_tail},
      {"empty endpoint", [](Vorda& v) { endpoint(v, "", {M::Put}); },
       "configuration error: endpoint 'PUT '" + invalid_tail},
      {"shape",
       [](Vorda& v) {
         // Both paths reduce to "/users/{}" but name the capture differently. The endpoint is the
         // one refused, and the message quotes the WebSocket path as the route already present.
         websocket(v, "/users/{user_id}");
         endpoint(v, "/users/{id}", {M::Get});
       },
       "route conflict: endpoint 'GET /users/{id}' conflicts with route '/users/{user_id}' — the two share the "
       "capture-position shape '/users/{}' but differ in capture name; the HTTP framework's router cannot register "
       "both"},
      {"duplicate owner",
       [](Vorda& v) {
         // The capture names agree, so the shape check passes. Only the DELETE pair is repeated,
         // and the message names the extractor rather than the endpoint.
         endpoint(v, "/items/{id}", {M::Get, M::Delete});
         extractor(v, "x", "/items/{id}", {M::Delete});
       },
       "route conflict: extract-handler route 'DELETE /items/{id}' is registered more than once"},
      {"reserved route", [](Vorda& v) { endpoint(v, "/mcp/sse", {M::Get}); },
       "route conflict: endpoint 'GET /mcp/sse' is registered more than once"},
      {"both handler kinds",
       [](Vorda& v) {
         // Neither registration gives a path, yet both resolve to "/api/orders" through their
         // name.
         handler(v, "orders");
         extractor(v, "orders", std::nullopt);
       },
       "route conflict: handler name collision at '/api/orders' — registered through both Vorda::handler and "
       "Vorda::handler_extract; pick one"},
      {"endpoint on an auto-route",
       [](Vorda& v) {
         // The clash with the handler's automatic route is refused even though the API channel is
         // turned off on the last line of this setup.
         handler(v, "orders");
         endpoint(v, "/api/orders", {M::Get});
         v.config.enable_api = false;
       },
       "route conflict: endpoint path '/api/orders' conflicts with handler auto-route"},
      {"api channel off still checked",
       [](Vorda& v) {
         // With the channel off, "/health" is left out of the returned inventory, but a clash with
         // it must still be found.
         v.config.enable_api = false;
         extractor(v, "h", "/health", {M::Get});
       },
       "route conflict: extract-handler route 'GET /health' is registered more than once"},
      {"two prefixes",
       [](Vorda& v) {
         // A custom router claims its prefix under the method name ANY, so the same prefix twice
         // is a duplicate pair.
         v.add_custom_router("/admin", std::make_shared<Router>(), {});
         v.add_custom_router("/admin", std::make_shared<Router>(), {});
       },
       "route conflict: custom router prefix 'ANY /admin' is registered more than once"},
      {"probe without slash", [](Vorda& v) { v.set_k8s_probes(K8sProbeConfig("/healthz", "readyz", "/s"), {}); },
       "configuration error: reserved K8s probe route 'GET readyz'" + invalid_tail},
  };
  // A new state for each row keeps the registrations of one case from colliding with those of
  // another.
  for (const auto& c : cases) {
    Vorda vorda = vorda_default_state();
    c.setup(vorda);
    EXPECT_EQ(outcome(check_route_inventory(vorda)), c.expected) << c.what;
  }
}

// Routes are told apart by path and method together, and ANY is compared as a name of its own
// rather than as a wildcard. The state is checked twice, with the API channel off and then on, to
// show which routes the channel contributes.
TEST(RouteInventory, AdmitsWhatDiffersByMethodOrByTheAnyName) {
  Vorda vorda = vorda_default_state();
  // This endpoint is checked but does not appear in the first expected list, as it belongs to the
  // API channel.
  endpoint(vorda, "/items/{id}", {M::Get, M::Delete});
  vorda.add_custom_router("/events/stream", std::make_shared<Router>(), {});  // ANY is not GET
  vorda.config.enable_api = false;
  extractor(vorda, "h", "/health");  // POST /health beside GET /health
  handler(vorda, "a");
  handler(vorda, "a");  // repeats inside one set vanish; the API channel refuses them
  extractor(vorda, "e", "/e", {});
  auto inventory = check_route_inventory(vorda);
  ASSERT_TRUE(inventory) << outcome(inventory);
  // With the API channel off, none of its routes is in the main inventory.
  EXPECT_EQ(
      inventory->order,
      (Pairs{{"/events/stream", "GET"}, {"/mcp/message", "POST"}, {"/mcp/sse", "GET"}, {"/events/stream", "ANY"}}));
  vorda.config.enable_api = true;
  inventory = check_route_inventory(vorda);
  ASSERT_TRUE(inventory) << outcome(inventory);
  EXPECT_EQ(inventory->order.back(), (std::pair<std::string, std::string>{"/e", "POST"}));  // empty list: POST
}

// One table maps a shape to the path that claimed it, the other holds the path and method pairs.
// GET and POST on "/a/{x}" therefore make one shape entry and two route entries.
TEST(RouteInventory, RegisterRouteAddsToBothTables) {
  RouteInventory inventory;
  ASSERT_TRUE(register_route(inventory, "/a/{x}", "GET", kOwnerEndpoint));
  ASSERT_TRUE(register_route(inventory, "/a/{x}", "POST", kOwnerEndpoint));
  EXPECT_EQ(inventory.shapes.at("/a/{}"), "/a/{x}");
  EXPECT_EQ(inventory.routes.size(), 2u);
  // PUT is new for this shape, so only the different capture name can cause the refusal.
  const auto refused = register_route(inventory, "/a/{y}", "PUT", kOwnerSse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "ROUTE_CONFLICT");
  EXPECT_EQ(register_route(inventory, "nope", "GET", kOwnerSse).error().code(), "CONFIG_ERROR");
  // Neither refused call may leave a route behind, so the count is still two.
  EXPECT_EQ(inventory.routes.size(), 2u);
}

// With metrics and audit both off, the overlay must not even create the enterprise section. A null
// config stands for default monitoring and does create it, with authentication not required and
// the error handler disabled, so that monitoring does not switch on unrelated middleware.
TEST(MonitoringOverlay, CreatesTheSectionItNeedsAndLeavesTheRestAlone) {
  MiddlewareConfig config;
  // Sets an unrelated option, so the test can show that the overlay leaves it alone.
  ASSERT_TRUE(config.with_rate_limit(10));
  MiddlewareConfig before = config;
  const MonitoringConfig off{.metrics = false, .audit = false};
  apply_monitoring_config(config, &off);
  EXPECT_EQ(config, before);

  apply_monitoring_config(config, nullptr);
  ASSERT_TRUE(config.enterprise);
  const EnterpriseMiddlewareConfig& made = *config.enterprise;
  EXPECT_EQ(made.metrics, (MetricsConfig{.enabled = true, .endpoint = "/metrics", .allow_unauthenticated = false}));
  EXPECT_EQ(made.audit, AuditMiddlewareConfig{});
  EXPECT_FALSE(made.auth.required);
  EXPECT_EQ(made.auth.algorithms, std::vector<std::string>{"HS256"});
  EXPECT_FALSE(made.error_handler.enabled);
  EXPECT_TRUE(made.error_handler.include_request_id);
  EXPECT_EQ(made.security_headers, EnterpriseSecurityHeadersConfig{});
  EXPECT_EQ(config.rate_limit, before.rate_limit);
  EXPECT_FALSE(config.logging);

  // The section is created for audit alone. The "/m" path must not reach the metrics settings,
  // because metrics are off.
  MiddlewareConfig audit_only;
  const MonitoringConfig audit{.metrics = false, .audit = true, .metrics_path = "/m"};
  apply_monitoring_config(audit_only, &audit);
  EXPECT_EQ(audit_only.enterprise->metrics, MetricsConfig{});  // metrics off, default endpoint
  EXPECT_EQ(audit_only.enterprise->audit,
            (AuditMiddlewareConfig{.enabled = true, .log_reads = false, .log_writes = true}));
}

TEST(MonitoringOverlay, UpdatesAnExistingSection) {
  MiddlewareConfig config;
  config.with_enterprise(EnterpriseMiddlewareConfig::production());
  config.enterprise->metrics.endpoint = "/old";
  // These flags are the reverse of what a newly enabled audit gets, so overwriting them would
  // show.
  config.enterprise->audit = AuditMiddlewareConfig{.enabled = true, .log_reads = true, .log_writes = false};
  // A copy is needed, since the overlay changes the section in place and a reference would compare
  // it with itself.
  const EnterpriseMiddlewareConfig before = *config.enterprise;
  const MonitoringConfig monitoring{.metrics_path = "/stats", .allow_unauthenticated = true};
  apply_monitoring_config(config, &monitoring);
  EXPECT_EQ(config.enterprise->metrics,
            (MetricsConfig{.enabled = true, .endpoint = "/stats", .allow_unauthenticated = true}));
  EXPECT_EQ(config.enterprise->audit, before.audit);  // already on: kept
  EXPECT_EQ(config.enterprise->auth, before.auth);
  EXPECT_EQ(config.enterprise->error_handler, before.error_handler);
  apply_monitoring_config(config, nullptr);  // the default endpoint replaces a given one
  EXPECT_EQ(config.enterprise->metrics.endpoint, "/metrics");
}

// While monitoring is off, the effective configuration equals the stored one. Once it is on, the
// overlay and logging are applied to a copy, so the stored middleware has no enterprise section
// until apply_stored_monitoring_config writes it.
TEST(MonitoringOverlay, TheEffectiveConfigurationIsACopyWithTracingOn) {
  Vorda vorda = vorda_default_state();
  EXPECT_EQ(effective_middleware_config(vorda), vorda.middleware);
  vorda.config.enable_monitoring = true;
  vorda.monitoring = MonitoringConfig{.audit = false, .metrics_path = "/m"};
  const MiddlewareConfig effective = effective_middleware_config(vorda);
  EXPECT_TRUE(effective.logging);
  EXPECT_EQ(effective.enterprise->metrics.endpoint, "/m");
  EXPECT_FALSE(vorda.middleware.enterprise);  // the stored one is untouched
  apply_stored_monitoring_config(vorda);
  ASSERT_TRUE(vorda.middleware.enterprise);
  EXPECT_EQ(vorda.middleware.enterprise->metrics.endpoint, "/m");
  // Writing the overlay into the stored configuration does not turn logging on; only the effective
  // copy has it.
  EXPECT_FALSE(vorda.middleware.logging);
}

}  // namespace
}  // namespace quorvel::vorda
