// Vorda::router: the configuration refusals and warnings, what each channel
// serves, where the layers sit (sessions outermost, probes and the open
// metrics route outside authentication), custom routers, the shared worker
// limit, and a property run over random registration sets.
#include "vorda/router_build/vorda_router.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "auth_test_support.hpp"
#include "common/log.hpp"
#include "vorda/router_build/api_router.hpp"

namespace quorvel::vorda {
namespace {

namespace asio = boost::asio;
using M = HttpMethod;
using testing::request;
using testing::run;

// Returns its inputs as the result, so a call needs no set-up to succeed. The declared parameters
// are configurable because discovery lists them.
class Echo final : public HandlerFn {
 public:
  explicit Echo(std::vector<HandlerParam> params = {}) : params_(std::move(params)) {}
  asio::awaitable<Result<core::Value, VordaError>> call(core::ValueMap inputs) const override {
    co_return core::Value(std::move(inputs));
  }
  std::vector<HandlerParam> params() const override { return params_; }

 private:
  std::vector<HandlerParam> params_;
};

// Puts the request's method into the body, so a test can tell which of several methods on one path
// was dispatched.
class Named final : public ExtractorHandler {
 public:
  asio::awaitable<Response> run(Request r) const override { co_return Response::text(200, r.method + " extract"); }
};

// The route's lambda holds its own copy of body, since it runs long after this function has
// returned.
Router fixed(std::string path, std::string body) {
  Router r;
  (void)r.route(path, M::Get, [body](Request) -> asio::awaitable<Response> { co_return Response::text(200, body); });
  return r;
}

// Appends straight to the list and checks nothing, so two handlers of one name can be registered
// and the refusal is left to router().
void handler(Vorda& v, std::string name, std::optional<AuthGuard> guard = std::nullopt,
             std::vector<HandlerParam> params = {}) {
  v.handlers.push_back(
      HandlerRecord{std::move(name), std::nullopt, std::make_shared<Echo>(std::move(params)), std::move(guard)});
}
// The path and methods are stored as given; a template that cannot be mounted shows up only when
// router() is called. An empty method list is accepted here.
void endpoint(Vorda& v, std::string path, std::vector<HttpMethod> methods,
              std::optional<AuthGuard> guard = std::nullopt) {
  EndpointRegistration e;
  e.path = std::move(path);
  e.methods = std::move(methods);
  e.func = std::make_shared<Echo>();
  e.guard = std::move(guard);
  v.endpoints.push_back(std::move(e));
}
// Without a path the handler is served at /api/ plus its name. With a path but no methods it
// answers POST, which the property run below relies on.
void extractor(Vorda& v, std::string name, std::optional<std::string> path, std::vector<HttpMethod> methods = {}) {
  v.extractor_handlers.push_back(ExtractorHandlerRecord{std::move(name), std::nullopt, std::move(path),
                                                        std::move(methods), std::make_shared<Named>()});
}

// Holds the secret that the tokens from bearer() are accepted under, so the two helpers belong
// together. The caller decides between add_auth, which installs the plugin, and add_plugin, which
// only registers it.
std::shared_ptr<VordaAuthPlugin> jwt_plugin() {
  auto plugin = std::make_shared<VordaAuthPlugin>();
  plugin->jwt = JwtConfig{};
  plugin->jwt->secret = std::string(testing::kSecret);
  return plugin;
}
// more is raw JSON for further claims, written without braces, for example "role":"admin". The
// subject is u1 in each token.
std::string bearer(std::string_view more = "") { return "Bearer " + testing::hs256(testing::claims("u1", more)); }

// Turns a build result into one line for comparing with an expected refusal or for printing when a
// build fails unexpectedly.
std::string outcome(const Result<Router, VordaError>& r) { return r ? "ok" : r.error().to_string(); }

// A verifier that is never reached in these tests; only its presence counts.
class SilentGovernance final : public GovernanceVerifier {
 public:
  Result<governance::GovernanceVerdict, std::string> verify_action(std::string_view, std::string_view,
                                                                   const governance::Context&,
                                                                   const std::optional<governance::RiskDeclaration>&,
                                                                   std::optional<std::string_view>) const override {
    return Err(std::string("not reached"));
  }
  std::string org_id() const override { return "org"; }
};

// Each case changes a default Vorda and compares only the beginning of the refusal, as some
// messages go on with advice. The last part checks the accepting side of the worker limit.
TEST(VordaRouter, RefusesConfigurationsThatWouldServeSomethingElse) {
  struct Case {
    const char* what;
    std::function<void(Vorda&)> setup;
    std::string starts_with;
  };
  const Case cases[] = {
      {"guard without any plugin", [](Vorda& v) { handler(v, "a", AuthGuard::RequireAuth{}); },
       "configuration error: auth guards require a VordaAuthPlugin to be INSTALLED — call vorda.with_auth("},
      {"guard with a registered plugin",
       [](Vorda& v) {
         endpoint(v, "/e", {M::Get}, AuthGuard::RequireRole{"admin"});
         ASSERT_TRUE(v.add_plugin(jwt_plugin()));
       },
       "configuration error: auth guards require an INSTALLED VordaAuthPlugin, but this plugin was only REGISTERED "
       "via bare vorda.add_plugin(..) — "},
      {"guard with an API-key plugin",
       [](Vorda& v) {
         // An API key proves a caller but yields no JWT claims, so a guard beside it could not be
         // evaluated and the build is refused.
         handler(v, "a", AuthGuard::RequireAuth{});
         auto plugin = std::make_shared<VordaAuthPlugin>();
         plugin->api_key.emplace(std::vector<std::string>{"k-1"});
         ASSERT_TRUE(v.add_auth(plugin));
       },
       "configuration error: auth guards are evaluated against JWT claims, but the installed VordaAuthPlugin has no "
       "JWT configuration"},
      {"auth forced on without a stack", [](Vorda& v) { v.config.enable_auth = true; },
       "configuration error: config.enable_auth = Some(true) forces authentication on, but no auth stack will be "
       "installed"},
      {"relative health path", [](Vorda& v) { v.monitoring = MonitoringConfig{.health_path = "health"}; },
       "configuration error: MonitoringConfig::health_path must begin with '/' (got \"health\"); "},
      {"empty metrics path", [](Vorda& v) { v.monitoring = MonitoringConfig{.metrics_path = ""}; },
       "configuration error: MonitoringConfig::metrics_path must begin with '/' (got \"\"); "},
      {"zero bus and zero fanout",
       [](Vorda& v) {
         // Both settings are invalid, and the expected text names only the bus: that check comes
         // first and the first refusal ends the build.
         v.config.event_bus_capacity = 0;
         v.config.mcp_max_response_fanout = 0;
       },
       "configuration error: event_bus_capacity must be at least 1: a zero-capacity broadcast channel cannot be "
       "constructed, so the value could not be applied"},
      {"zero fanout with MCP off",
       [](Vorda& v) {
         // The fanout limit is checked even when the MCP channel that would use it is off.
         v.config.enable_mcp = false;
         v.config.mcp_max_response_fanout = 0;
       },
       "configuration error: mcp_max_response_fanout must be at least 1: a zero ceiling rejects every non-empty MCP "
       "tool result, so the MCP channel would answer nothing"},
      {"zero workers", [](Vorda& v) { v.config.max_workers = 0; },
       "configuration error: max_workers = 0 would block every handler request forever (a zero-permit semaphore is "
       "never acquirable); use None for no limit, or a positive value for a real cap"},
      {"too many workers", [](Vorda& v) { v.config.max_workers = std::size_t{2305843009213693952}; },
       "configuration error: max_workers = 2305843009213693952 exceeds"},
      {"governance with API keys only",
       [](Vorda& v) {
         // The engine alone has no way to learn the tenant: API keys do not supply one and no
         // trusted tenant header is set.
         auto plugin = std::make_shared<VordaAuthPlugin>();
         plugin->api_key.emplace(std::vector<std::string>{"k-1"});
         ASSERT_TRUE(v.add_auth(plugin));
         v.governance_engine = std::make_shared<SilentGovernance>();
       },
       "configuration error: VIRN governance engine is installed but no source of tenant identity is configured. "},
      {"tenant header with a space",
       [](Vorda& v) {
         // A header name may not contain a space, so this name could not match a header of a real
         // request.
         v.governance_engine = std::make_shared<SilentGovernance>();
         v.governance_trusted_tenant_header = "X Tenant";
       },
       "configuration error: governance trusted tenant header \"X Tenant\" is not a valid HTTP header name ("},
      {"empty tenant header",
       [](Vorda& v) {
         v.governance_engine = std::make_shared<SilentGovernance>();
         v.governance_trusted_tenant_header = "";
       },
       "configuration error: governance trusted tenant header is empty; an empty header name can never match a "
       "request header, so every governed request would fail closed."},
      {"duplicate handler with own path",
       [](Vorda& v) {
         // Names must be unique across plain handlers and extractors. The extractor's own path,
         // /own, does not exempt it, although the two routes would not collide.
         handler(v, "dup");
         extractor(v, "dup", "/own", {M::Get});
       },
       "duplicate handler name: dup"},
      {"duplicate handler with the API channel off",
       [](Vorda& v) {
         // With the API channel off neither handler would be mounted, yet the duplicate is still
         // refused.
         v.config.enable_api = false;
         handler(v, "dup");
         handler(v, "dup");
       },
       "duplicate handler name: dup"},
  };
  for (const auto& c : cases) {
    Vorda vorda = vorda_default_state();
    c.setup(vorda);
    const std::string got = outcome(vorda.router());
    EXPECT_TRUE(got.starts_with(c.starts_with)) << c.what << ": " << got;
  }
  // The largest pool is still a pool.
  Vorda largest = vorda_default_state();
  // The limit itself is allowed, so the bound is inclusive. The request afterwards shows that a
  // handler can take a permit from a pool of that size.
  largest.config.max_workers = kMaxWorkers;
  handler(largest, "a");
  auto built = largest.router();
  ASSERT_TRUE(built) << outcome(built);
  Request call = request("POST", "/api/a", {{"content-type", "application/json"}});
  call.body = "{}";
  EXPECT_EQ(run(*built, std::move(call)).status, 200);
}

// Templates and prefixes that cannot be mounted must come back from router() as configuration
// errors naming the offending route, not as exceptions or as routes that silently match something
// else.
TEST(VordaRouter, RefusesWhatTheRouterCannotMountAsConfigErrors) {
  struct Case {
    const char* what;
    std::function<void(Vorda&)> setup;
    std::string starts_with;
  };
  // Its only route is "/", so nesting it at a prefix puts a GET on the prefix path itself. The two
  // conflict cases below depend on that.
  auto sub = std::make_shared<Router>(fixed("/", "root"));
  const Case cases[] = {
      {"colon segment", [](Vorda& v) { endpoint(v, "/users/:id", {M::Get}); },
       "configuration error: route '/users/:id' cannot be mounted: the segment ':id' begins with ':'"},
      {"star segment", [](Vorda& v) { v.set_k8s_probes(K8sProbeConfig("/healthz", "/*ready", "/s"), {}); },
       "configuration error: route '/*ready' cannot be mounted: the segment '*ready' begins with '*'"},
      {"brace inside a segment", [](Vorda& v) { endpoint(v, "/r/report.{ext}", {M::Get}); },
       "configuration error: route '/r/report.{ext}' cannot be mounted: "},
      {"root prefix", [&](Vorda& v) { v.add_custom_router("/", sub, {}); },
       "configuration error: custom router prefix '/' cannot be nested: "},
      {"catch-all prefix", [&](Vorda& v) { v.add_custom_router("/files/{*rest}", sub, {}); },
       "configuration error: custom router prefix '/files/{*rest}' cannot be nested: "},
      {"nested route on a taken path",
       [&](Vorda& v) {
         // The nested GET lands on /events/stream. The message blames the event stream, which
         // shows that the custom router was already in place when the stream was merged.
         v.config.enable_mcp = false;
         v.add_custom_router("/events/stream", sub, {});
       },
       "configuration error: routes of the event stream cannot be merged: route conflict: method GET of "
       "/events/stream is given twice"},
      {"nested route on a route mounted before it",
       [&](Vorda& v) {
         // Here the endpoint is mounted first, so the nesting of the custom router is the step
         // that fails and is named.
         endpoint(v, "/admin", {M::Get});
         v.add_custom_router("/admin", sub, {});
       },
       "configuration error: custom router prefix '/admin' cannot be nested: "},
  };
  for (const auto& c : cases) {
    Vorda vorda = vorda_default_state();
    c.setup(vorda);
    const std::string got = outcome(vorda.router());
    EXPECT_TRUE(got.starts_with(c.starts_with)) << c.what << ": " << got;
  }
}

// Covers a router with one handler of each sort, then one without handlers whose health path is
// moved and whose root route is off.
TEST(VordaRouter, TheApiChannelAnswersHealthAndDiscovery) {
  Vorda vorda = vorda_default_state();
  handler(vorda, "greet", std::nullopt,
          {HandlerParam{.name = "who", .param_type = ParamType::Kind::Text, .required = true}});
  // Two methods on one path give two entries, so "pair" is expected twice in the health body.
  extractor(vorda, "pair", "/pair", {M::Get, M::Delete});
  extractor(vorda, "plain", std::nullopt);
  auto router = vorda.router();
  ASSERT_TRUE(router) << outcome(router);
  const Response health = run(*router, request("GET", "/health"));
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"handlers":["greet","pair","pair","plain"],"status":"ok","version":"4.46.0"})");
  const Response listing = run(*router, request("GET", "/"));
  // Only the start of the listing is compared: greet with its parameter, then the GET entry of
  // pair.
  EXPECT_TRUE(listing.body.starts_with(
      R"([{"description":null,"method":"POST","name":"greet","params":[{"description":null,"name":"who",)"
      R"("required":true,"type":"string"}],"path":"/api/greet"},{"description":null,"method":"GET","name":"pair",)"
      R"("params":[],"path":"/pair"},)"))
      << listing.body;
  EXPECT_EQ(run(*router, request("DELETE", "/pair")).body, "DELETE extract");
  EXPECT_EQ(run(*router, request("POST", "/api/plain")).body, "POST extract");
  // The path exists but has no POST, so the answer is 405 and not 404.
  EXPECT_EQ(run(*router, request("POST", "/pair")).status, 405);

  Vorda empty = vorda_default_state();
  empty.config.enable_builtin_root_route = false;
  // A custom health path replaces the default one, which is why /health gives 404 below.
  empty.monitoring = MonitoringConfig{.health_path = "/status"};
  auto bare = empty.router();
  ASSERT_TRUE(bare) << outcome(bare);
  EXPECT_EQ(run(*bare, request("GET", "/status")).body, R"({"handlers":[],"status":"ok","version":"4.46.0"})");
  EXPECT_EQ(run(*bare, request("GET", "/health")).status, 404);
  EXPECT_EQ(run(*bare, request("GET", "/")).status, 404);
}

TEST(VordaRouter, WithTheApiChannelOffOnlyTheOtherChannelsAnswer) {
  // Installed before the router is built, because the messages looked for are logged during the
  // build.
  auto capture = common::log::CaptureSink::install();
  Vorda vorda = vorda_default_state();
  vorda.config.enable_api = false;
  vorda.config.mcp_allow_absent_origin = true;
  handler(vorda, "a");
  endpoint(vorda, "/e", {M::Get});
  vorda.add_custom_router("/admin", std::make_shared<Router>(fixed("/", "admin root")), {"x"});
  auto router = vorda.router();
  ASSERT_TRUE(router) << outcome(router);
  EXPECT_EQ(
      capture
          ->find(std::string(
              "config.enable_api = false — the HTTP API channel is not mounted: /api/{name}, route-style endpoints, "
              "GET /health and GET / are absent. MCP, K8s probes, /metrics, /events/stream, WebSocket/SSE routes "
              "and custom routers are unaffected."))
          .size(),
      1u);
  for (const char* path : {"/", "/health", "/e"}) EXPECT_EQ(run(*router, request("GET", path)).status, 404) << path;
  EXPECT_EQ(run(*router, request("POST", "/api/a")).status, 404);
  EXPECT_EQ(run(*router, request("GET", "/events/stream")).status, 200);
  EXPECT_EQ(run(*router, request("GET", "/admin")).body, "admin root");
  // The request has no useful body, so its exact status does not matter; anything but 404 shows
  // that the route is mounted.
  EXPECT_NE(run(*router, request("POST", "/mcp/message", {{"content-type", "application/json"}})).status, 404);
  const auto mounted = capture->find("custom router mounted");
  ASSERT_EQ(mounted.size(), 1u);
  EXPECT_EQ(mounted[0].fields[0].value, "/admin");
  EXPECT_EQ(mounted[0].fields[1].value, "1");
}

// Three configurations that build but deserve a warning are tried in turn: authentication switched
// off beside an installed plugin, MCP open to each origin, and a tenant header next to local
// authentication.
TEST(VordaRouter, LogsTheRiskyButLegalSettings) {
  const std::string auth_off =
      "config.enable_auth = Some(false) does NOT remove an auth plugin that was explicitly installed; authentication "
      "stays ON. Omit the plugin to run without auth.";
  auto capture = common::log::CaptureSink::install();
  Vorda vorda = vorda_default_state();
  vorda.config.enable_auth = false;
  ASSERT_TRUE(vorda.add_auth(jwt_plugin()));
  handler(vorda, "a");
  auto router = vorda.router();
  ASSERT_TRUE(router) << outcome(router);
  EXPECT_EQ(capture->find(auth_off).size(), 1u);
  EXPECT_EQ(capture->find(auth_off)[0].level, common::log::Level::Warn);
  EXPECT_EQ(run(*router, request("POST", "/api/a")).status, 401);  // authentication stays on
  EXPECT_EQ(run(*router, request("POST", "/api/a", {{"authorization", bearer()}})).status, 200);
  const auto closed = capture->events();
  // The default settings allow no origin, so this router also logs the warning about a closed MCP
  // channel. Only the start is compared.
  const bool closed_warned = std::any_of(closed.begin(), closed.end(), [](const common::log::Event& e) {
    return e.message.starts_with("MCP is ENABLED but its Origin policy admits nobody");
  });
  EXPECT_TRUE(closed_warned);

  // Drops the first router's events, so that a match below can come only from the next build.
  capture->clear();
  Vorda open = vorda_default_state();
  open.config.mcp_allowed_origins = {"*"};
  ASSERT_TRUE(open.router());
  bool hosts_warned = false;
  for (const auto& e : capture->events()) {
    if (!e.message.starts_with("MCP transport is serving with the Host allowlist DISABLED; set "
                               "VordaConfig::mcp_allowed_hosts to enable DNS-rebinding defense-in-depth behind the "
                               "Origin gate")) {
      continue;
    }
    hosts_warned = true;
    ASSERT_EQ(e.fields.size(), 1u);
    EXPECT_EQ(e.fields[0].key, "allowed_origins");
    // The field holds the number of allowed origins, here the single entry "*".
    EXPECT_EQ(e.fields[0].value, "1");
  }
  EXPECT_TRUE(hosts_warned);
  EXPECT_EQ(open.config.mcp_ingress_status().kind, McpIngressStatus::Kind::AnyOrigin);

  capture->clear();
  Vorda governed = vorda_default_state();
  auto keys = std::make_shared<VordaAuthPlugin>();
  keys->api_key.emplace(std::vector<std::string>{"k-1"});
  ASSERT_TRUE(governed.add_auth(keys));
  // The same engine with the same kind of plugin is refused above for lack of a tenant source. The
  // trusted header supplies one, so the build passes with a warning.
  governed.governance_engine = std::make_shared<SilentGovernance>();
  governed.governance_trusted_tenant_header = "X-Tenant-ID";
  ASSERT_TRUE(governed.router());
  bool key_warned = false;
  for (const auto& e : capture->events()) {
    // The beginning and the end are compared and the middle is left free. The leading key_warned
    // keeps a match from being overwritten by later events.
    key_warned = key_warned || (e.message.starts_with("a governance trusted tenant header is configured, but "
                                                      "authentication is terminated IN THIS PROCESS") &&
                                e.message.ends_with("ensure the trust boundary overwrites this header on every "
                                                    "inbound request"));
  }
  EXPECT_TRUE(key_warned);
}

// The steps build on one config, so their order matters. A list that holds "*" beside another
// origin is reported as an Allowlist of 2, and only "*" alone becomes AnyOrigin. Switching MCP off
// outweighs the origin settings still in place.
TEST(VordaRouter, McpIngressStatusFollowsTheOriginSettings) {
  using K = McpIngressStatus::Kind;
  VordaConfig c;
  EXPECT_EQ(c.mcp_ingress_status(), McpIngressStatus{K::ClosedToAll});
  c.mcp_allow_absent_origin = true;
  EXPECT_EQ(c.mcp_ingress_status(), McpIngressStatus{K::AbsentOriginOnly});
  c.mcp_allowed_origins = {"*", "https://a.example"};
  EXPECT_EQ(c.mcp_ingress_status(), (McpIngressStatus{K::Allowlist, 2, true}));
  c.mcp_allowed_origins = {"*"};
  EXPECT_EQ(c.mcp_ingress_status(), McpIngressStatus{K::AnyOrigin});
  c.enable_mcp = false;
  EXPECT_EQ(c.mcp_ingress_status(), McpIngressStatus{K::Disabled});
}

TEST(VordaRouter, AuthSourcesComeFromThePluginOrTheEnterpriseShorthand) {
  Vorda vorda = vorda_default_state();
  EXPECT_EQ(auth_sources(vorda).value(), AuthSources{});
  vorda.middleware.with_enterprise(EnterpriseMiddlewareConfig{});  // required, JWT_SECRET unset or not
  // The name is meant to be absent from the environment, so the result does not depend on whether
  // the machine running the test sets JWT_SECRET.
  vorda.middleware.enterprise->auth.jwt_secret_env = "QUORVEL_TEST_SURELY_UNSET_SECRET";
  const auto missing = auth_sources(vorda);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "CONFIG_ERROR");
  // The secret is still missing, but once authentication is optional that is no error; it simply
  // yields no source.
  vorda.middleware.enterprise->auth.required = false;
  EXPECT_EQ(auth_sources(vorda).value(), AuthSources{});
  auto keys = std::make_shared<VordaAuthPlugin>();
  keys->api_key.emplace(std::vector<std::string>{"k-1"});
  ASSERT_TRUE(vorda.add_auth(keys));
  // API keys count as authentication but give no claims. This is the difference that lets the
  // build refuse guards when only keys are installed.
  EXPECT_EQ(auth_sources(vorda).value(), (AuthSources{.jwt_claims = false, .any_auth = true}));
}

// Both rounds use the same set-up except for allow_unauthenticated, so the change in the bare
// /metrics answer from 401 to 200 comes from that flag alone.
TEST(VordaRouter, ProbesAndTheOpenMetricsRouteStandOutsideAuthentication) {
  for (const bool open : {false, true}) {
    Vorda vorda = vorda_default_state();
    ASSERT_TRUE(vorda.add_auth(jwt_plugin()));
    handler(vorda, "a");
    vorda.monitoring = MonitoringConfig{.audit = false, .allow_unauthenticated = open};
    vorda.config.enable_monitoring = true;
    // The starting state separates the probes: /healthz already gives 200, while /readyz reports
    // "not ready" and /startupz gives 503.
    vorda.set_k8s_probes(K8sProbeConfig{}, K8sProbeState::starting());
    auto router = vorda.router();
    ASSERT_TRUE(router) << outcome(router);
    EXPECT_EQ(run(*router, request("POST", "/api/a")).status, 401);
    EXPECT_EQ(run(*router, request("GET", "/metrics")).status, open ? 200 : 401) << open;
    EXPECT_EQ(run(*router, request("GET", "/metrics", {{"authorization", bearer()}})).status, 200);
    const Response alive = run(*router, request("GET", "/healthz"));
    EXPECT_EQ(alive.status, 200);
    EXPECT_EQ(alive.body, R"({"status":"alive"})");
    EXPECT_EQ(run(*router, request("GET", "/readyz")).body, R"({"status":"not ready"})");
    EXPECT_EQ(run(*router, request("GET", "/startupz")).status, 503);
    vorda.k8s_probe_state.set_ready(true);  // the state is shared with the router
    EXPECT_EQ(run(*router, request("GET", "/readyz")).status, 200);
  }
}

// Sends tokens through the real JWT layer, so the guards see claims read from a signed token and
// not ones placed there by the test.
TEST(VordaRouter, GuardsReadTheClaimsOfTheInstalledJwtLayer) {
  Vorda vorda = vorda_default_state();
  ASSERT_TRUE(vorda.add_auth(jwt_plugin()));
  handler(vorda, "admin_only", AuthGuard::RequireRole{"admin"});
  endpoint(vorda, "/perm", {M::Get}, AuthGuard::RequireAllPermissions{{"a", "b"}});
  auto router = vorda.router();
  ASSERT_TRUE(router) << outcome(router);
  // Role names are compared with case: "Admin" does not satisfy a guard for "admin", although the
  // token itself is valid.
  EXPECT_EQ(run(*router, request("POST", "/api/admin_only", {{"authorization", bearer(R"("role":"Admin")")}})).body,
            R"({"code":"FORBIDDEN","error":"insufficient privileges"})");
  EXPECT_EQ(run(*router, request("POST", "/api/admin_only", {{"authorization", bearer(R"("role":"admin")")}})).status,
            200);
  // The guard needs a and b. The order b, a and the extra c make no difference, while the next
  // token lacks b and gets 403.
  EXPECT_EQ(run(*router, request("GET", "/perm", {{"authorization", bearer(R"("permissions":["b","a","c"])")}})).status,
            200);
  EXPECT_EQ(run(*router, request("GET", "/perm", {{"authorization", bearer(R"("permissions":["a"])")}})).status, 403);
}

// The request has no token and is refused, yet the answer must carry a session cookie. That is
// possible only if the session layer lies outside authentication.
TEST(VordaRouter, SessionsWrapEverythingIncludingRefusals) {
  Vorda vorda = vorda_default_state();
  ASSERT_TRUE(vorda.add_auth(jwt_plugin()));
  handler(vorda, "a");
  auto backend = std::make_shared<MemorySessionBackend>();
  vorda.set_sessions(SessionConfig{}, backend);
  auto router = vorda.router();
  ASSERT_TRUE(router) << outcome(router);
  const Response refused = run(*router, request("POST", "/api/a"));
  EXPECT_EQ(refused.status, 401);
  const auto cookie = refused.header("set-cookie");
  ASSERT_TRUE(cookie);
  EXPECT_TRUE(cookie->starts_with("vorda_session=")) << *cookie;
  EXPECT_TRUE(cookie->ends_with("; Path=/; SameSite=Lax; HttpOnly")) << *cookie;
  // The literal is the whole cookie with an empty value, so the difference of 36 is the length of
  // the session id.
  EXPECT_EQ(cookie->size(), std::string_view("vorda_session=; Path=/; SameSite=Lax; HttpOnly").size() + 36);
  // Even the refused request left one session in the store. The test keeps its own pointer to the
  // backend to be able to count.
  EXPECT_EQ(backend->size(), 1u);
}

// One router object is nested at two prefixes, so nesting must not use it up. The trailing slash
// of "/team/" does not double: "/users" is found at /team/users, and the inner root answers at
// /team/.
TEST(VordaRouter, CustomRoutersAreNestedAtTheirPrefixes) {
  Vorda vorda = vorda_default_state();
  Router admin;
  (void)admin.route("/", M::Get, [](Request) -> asio::awaitable<Response> { co_return Response::text(200, "root"); });
  (void)admin.route("/users", M::Get,
                    [](Request) -> asio::awaitable<Response> { co_return Response::text(200, "users"); });
  auto shared = std::make_shared<Router>(std::move(admin));
  vorda.add_custom_router("/admin", shared, {});
  vorda.add_custom_router("/team/", shared, {});
  auto router = vorda.router();
  ASSERT_TRUE(router) << outcome(router);
  EXPECT_EQ(run(*router, request("GET", "/admin")).body, "root");
  EXPECT_EQ(run(*router, request("GET", "/admin/users")).body, "users");
  EXPECT_EQ(run(*router, request("GET", "/team/users")).body, "users");
  EXPECT_EQ(run(*router, request("GET", "/team/")).body, "root");
  // The build is repeated from scratch: a second router serves the same.
  auto again = vorda.router();
  ASSERT_TRUE(again);
  EXPECT_EQ(run(*again, request("GET", "/admin/users")).body, "users");
}

// Records the order handlers start in and the most that ran at once.
struct Arrivals {
  std::vector<std::int64_t> started;
  // Handlers now between their start and their end. Neither counter needs a lock, because a single
  // thread runs the io_context in the test that uses them.
  int running = 0;
  int most = 0;
};

// Logs its start, suspends for a moment and then echoes its inputs. Without the suspension each
// call would run to its end undisturbed, and most would stay at 1 even with no worker limit.
class Ordered final : public HandlerFn {
 public:
  explicit Ordered(std::shared_ptr<Arrivals> arrivals) : arrivals_(std::move(arrivals)) {}
  asio::awaitable<Result<core::Value, VordaError>> call(core::ValueMap inputs) const override {
    // The body must hold an integer "i", because the value is dereferenced unchecked; the requests
    // of the test below supply it.
    arrivals_->started.push_back(*inputs.get("i")->as_integer());
    // The counter is raised before the comparison, so the call counts itself: the first one makes
    // most 1, and an overlapping one would make it 2.
    arrivals_->most = std::max(arrivals_->most, ++arrivals_->running);
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(2));
    co_await timer.async_wait(asio::use_awaitable);
    --arrivals_->running;
    co_return core::Value(std::move(inputs));
  }
  std::vector<HandlerParam> params() const override { return {}; }

 private:
  std::shared_ptr<Arrivals> arrivals_;
};

// Starts 32 requests at once against one permit, together with a health request that must not wait
// for it. The handlers must run singly and in the order the requests were sent.
TEST(VordaRouter, OneWorkerServesHandlersInArrivalOrderWhileHealthAnswers) {
  auto arrivals = std::make_shared<Arrivals>();
  Vorda vorda = vorda_default_state();
  vorda.config.max_workers = 1;
  vorda.handlers.push_back(HandlerRecord{"slow", std::nullopt, std::make_shared<Ordered>(arrivals), std::nullopt});
  auto built = vorda.router();
  ASSERT_TRUE(built) << outcome(built);
  const Router& router = *built;
  asio::io_context io;
  constexpr int kRequests = 32;
  int answered = 0;
  std::size_t started_when_health_answered = 0;
  for (int i = 0; i < kRequests; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          // i is captured by value because the loop has moved on when the coroutine runs. The
          // other captures are references to locals that outlive io.run().
          Request req = request("POST", "/api/slow", {{"content-type", "application/json"}});
          req.body = "{\"i\":" + std::to_string(i) + "}";
          const Response r = co_await router.call(std::move(req));
          EXPECT_EQ(r.status, 200);
          ++answered;
        },
        asio::detached);
  }
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // At 2 ms each, 32 handlers in turn need at least 64 ms, so after 5 ms the queue is meant
        // to be still long. This is the moment to see whether /health answers beside it.
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
        co_await timer.async_wait(asio::use_awaitable);
        const Response r = co_await router.call(request("GET", "/health"));
        EXPECT_EQ(r.status, 200);
        started_when_health_answered = arrivals->started.size();
      },
      asio::detached);
  io.run();
  EXPECT_EQ(answered, kRequests);
  EXPECT_EQ(arrivals->most, 1);
  std::vector<std::int64_t> expected(kRequests);
  for (int i = 0; i < kRequests; ++i) expected[i] = i;
  EXPECT_EQ(arrivals->started, expected);
  // Had the health request queued behind the handlers, all 32 would have started before its
  // answer.
  EXPECT_LT(started_when_health_answered, static_cast<std::size_t>(kRequests));
}

// The property run: random registrations either build or give a typed
// error, and every route a built router admits answers its method.
struct Registered {
  std::string path;  // a concrete path that the template matches
  HttpMethod method;
  bool api = true;  // mounted only with the API channel
};

// Fills in a template so that a request can be sent to it: "/a/{id}" gives "/a/v1", and "/q/{*r}"
// gives "/q/v1/v2", where the two segments show that a catch-all spans a slash. Text without
// braces is copied as it stands.
std::string concrete(std::string_view templ) {
  std::string out;
  std::size_t at = 0;
  while (at < templ.size()) {
    const std::size_t open = templ.find('{', at);
    if (open == std::string_view::npos) {
      out += templ.substr(at);
      break;
    }
    out += templ.substr(at, open - at);
    const std::size_t close = templ.find('}', open);
    if (close == std::string_view::npos) {  // a lone "{" is literal
      out += templ.substr(open);
      break;
    }
    out += templ.substr(open + 1, 1) == "*" ? "v1/v2" : "v1";
    // The search goes on after the closing brace, so in "report.{ext}" the part before the brace
    // is kept and the result is "report.v1".
    at = close + 1;
  }
  return out;
}

TEST(VordaRouter, RandomRegistrationsBuildOrFailTypedAndEveryAdmittedRouteAnswers) {
  // The fixed seed makes a failing round repeatable with the same standard library. The engine's
  // numbers are standardised, but the distributions may draw differently elsewhere.
  std::mt19937 rng(20261231);
  // Good and bad segments are mixed on purpose. ":p" and "*w" are refused, the empty piece gives
  // doubled or trailing slashes, and "api" can come near the handlers' own paths.
  const std::vector<std::string> pieces = {"a",  "b", "{id}",         "{x}", "{*rest}", ":p",
                                           "*w", "",  "report.{ext}", "{",   "api"};
  const std::vector<std::string> names = {"n1", "n2", "n3", "orders"};
  // "/" and the catch-all prefix cannot be nested and "p" lacks its slash, so some rounds must end
  // in a refusal.
  const std::vector<std::string> prefixes = {"/", "/p", "/p/", "/q/{*r}", "p", "/a", "/{id}"};
  const HttpMethod methods[] = {M::Get, M::Post, M::Put, M::Delete, M::Patch, M::Head, M::Options};
  // Works for vectors and plain arrays alike. The list must not be empty, since the upper bound is
  // its size minus 1.
  auto pick = [&](auto& list) -> const auto& {
    return list[std::uniform_int_distribution<std::size_t>(0, std::size(list) - 1)(rng)];
  };
  // Draws 0 to 99 and compares, so chance(10) is true for 0 to 9, ten draws in a hundred.
  auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
  auto random_path = [&] {
    if (chance(3)) return std::string("nope");
    std::string path;
    const int n = std::uniform_int_distribution<int>(0, 3)(rng);
    // Each piece gets its own slash: "a" and "{id}" give "/a/{id}", and "a" followed by the empty
    // piece gives "/a/". With no pieces the path is "/".
    for (int i = 0; i < n; ++i) path += "/" + pick(pieces);
    return path.empty() ? std::string("/") : path;
  };
  // Gives none, one or two methods, and the two may be the same, so empty and repeated lists are
  // tried as well.
  auto random_methods = [&] {
    std::vector<HttpMethod> out;
    const int n = std::uniform_int_distribution<int>(0, 2)(rng);
    for (int i = 0; i < n; ++i) out.push_back(pick(methods));
    return out;
  };
  auto sub = std::make_shared<Router>();
  (void)sub->route("/", M::Get, [](Request) -> asio::awaitable<Response> { co_return Response::text(200, "sub"); });
  (void)sub->route("/x/{id}", M::Post,
                   [](Request) -> asio::awaitable<Response> { co_return Response::text(200, "x"); });

  int built = 0;
  for (int round = 0; round < 2000; ++round) {
    Vorda vorda = vorda_default_state();
    vorda.config.enable_api = !chance(10);
    vorda.config.enable_mcp = chance(50);
    vorda.config.enable_builtin_root_route = !chance(20);
    std::vector<Registered> expected;
    // The number of registrations is drawn once, when the loop starts, and then counted down. The
    // same holds for the loops below.
    for (int i = std::uniform_int_distribution<int>(0, 3)(rng); i > 0; --i) {
      const std::string name = pick(names);
      handler(vorda, name);
      // A repeated name adds the same expectation twice, which does no harm: such a set is refused
      // and its expectations are not used.
      expected.push_back({"/api/" + name, M::Post});
    }
    for (int i = std::uniform_int_distribution<int>(0, 3)(rng); i > 0; --i) {
      const std::string path = random_path();
      const auto ms = random_methods();
      endpoint(vorda, path, ms);
      // An endpoint without methods promises nothing, unlike an extractor, for which POST is
      // assumed below.
      for (const HttpMethod m : ms) expected.push_back({concrete(path), m});
    }
    for (int i = std::uniform_int_distribution<int>(0, 2)(rng); i > 0; --i) {
      const std::string name = pick(names);
      if (chance(50)) {
        const std::string path = random_path();
        auto ms = random_methods();
        extractor(vorda, name, path, ms);
        // The extractor was given its own copy of the list, which stays empty; only the
        // expectation gains the default method.
        if (ms.empty()) ms.push_back(M::Post);
        for (const HttpMethod m : ms) expected.push_back({concrete(path), m});
      } else {
        extractor(vorda, name, std::nullopt);
        expected.push_back({"/api/" + name, M::Post});
      }
    }
    for (int i = std::uniform_int_distribution<int>(0, 1)(rng); i > 0; --i) {
      const std::string path = random_path();
      // The sub-router comes ready-made; a path it refused itself leaves it
      // empty, and then nothing is promised at that path.
      Router ws;
      const bool routed = static_cast<bool>(
          ws.route(path, M::Get, [](Request) -> asio::awaitable<Response> { co_return Response::text(200, "ws"); }));
      vorda.websocket_routes.push_back({path, std::make_shared<Router>(std::move(ws))});
      // The false marks a route that stays when the API channel is off, so it is not removed from
      // the expectations later.
      if (routed) expected.push_back({concrete(path), M::Get, false});
    }
    for (int i = std::uniform_int_distribution<int>(0, 2)(rng); i > 0; --i) {
      const std::string prefix = pick(prefixes);
      vorda.add_custom_router(prefix, sub, {});
      // Avoids a doubled slash: both "/p" and "/p/" lead to "/p/x/v1", which the sub-router's
      // "/x/{id}" matches with id v1.
      const bool slash = prefix.ends_with('/');
      expected.push_back({concrete(prefix), M::Get, false});
      expected.push_back({concrete(prefix + (slash ? "x/v1" : "/x/v1")), M::Post, false});
    }
    auto router = vorda.router();
    // A refusal is a valid outcome as long as it carries one of these three codes. There is no
    // router to question then, so the round ends here.
    if (!router) {
      const std::string_view code = router.error().code();
      EXPECT_TRUE(code == "CONFIG_ERROR" || code == "ROUTE_CONFLICT" || code == "DUPLICATE_HANDLER")
          << round << ": " << router.error().to_string();
      continue;
    }
    ++built;
    // With the API channel off the handlers, endpoints and extractors are not mounted, so only
    // WebSocket and custom routes are still promised.
    if (!vorda.config.enable_api) std::erase_if(expected, [](const Registered& r) { return r.api; });
    for (const auto& r : expected) {
      // The request carries neither headers nor a body, so a handler may well reject it. Only 404
      // and 405 count as failures, because they mean that the path or the method was not routed.
      Request req = request(std::string(method_name(r.method)), r.path);
      const Response answer = run(*router, std::move(req));
      EXPECT_NE(answer.status, 404) << round << ": " << method_name(r.method) << " " << r.path << " in "
                                    << ::testing::PrintToString(router->templates());
      EXPECT_NE(answer.status, 405) << round << ": " << method_name(r.method) << " " << r.path;
    }
  }
  // Most sets hold a refusal; enough of them build for the run to mean something.
  EXPECT_GT(built, 100);
}

}  // namespace
}  // namespace quorvel::vorda
