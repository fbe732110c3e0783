/*
 * Checks the middleware stack and its single layers by their visible effects: the answer, the
 * requests that reach a probe behind the layers, and the captured log lines. The first tests build
 * whole routers from a configuration and compare the lines logged during the build, so there the
 * log sink must be installed before the build. The later ones mostly put one layer straight on the
 * probe's router, or check how configured headers come out of the full stack. Many tests walk a
 * table of cases under SCOPED_TRACE, so a failure names its row.
 */
#include "vorda/middleware/stack/middleware_stack.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "common/metrics/recorder.hpp"
#include "vorda/middleware/stack/body_limit_layer.hpp"
#include "vorda/middleware/stack/cors_layer.hpp"
#include "vorda/middleware/stack/metrics_exposition.hpp"
#include "vorda/middleware/stack/request_trace_layer.hpp"
#include "vorda/middleware/stack/response_header_layer.hpp"
#include "vorda/router/body.hpp"
#include "support/router_probe.hpp"

namespace quorvel::vorda {
namespace {

using common::log::CaptureSink;
using common::log::Event;
using common::log::Level;
using testing::header_values;
using testing::Probe;
using testing::request;
using testing::run;

// Log target of the build's own lines. stack_lines filters on it, so events that other components
// log into the same sink do not disturb the exact comparisons.
constexpr std::string_view kStack = "quorvel_vorda::middleware::stack";

// This goes through the plain entry point without options, the one that warns when gated metrics
// are registered outside the caller's layers. A failed build is recorded and yields an empty
// Router, so the calling test carries on.
Router built(Router router, const MiddlewareConfig& config) {
  auto wrapped = build_middleware_router(std::move(router), config);
  EXPECT_TRUE(wrapped.ok()) << (wrapped ? "" : wrapped.error().to_string());
  return wrapped ? std::move(*wrapped) : Router();
}

// The stack's own lines as "LEVEL message key=value ...".
std::vector<std::string> stack_lines(const CaptureSink& logs) {
  std::vector<std::string> out;
  for (const Event& e : logs.events()) {
    if (e.target != kStack) continue;
    std::string line = std::string(common::log::level_name(e.level)) + " " + e.message;
    // Fields are joined in the order they were logged, so the expected strings fix the field order
    // as well as the values.
    for (const auto& f : e.fields) line += " " + f.key + "=" + f.value;
    out.push_back(std::move(line));
  }
  return out;
}

// A missing field gives a marker text instead of a failure here, so the caller's EXPECT_EQ prints
// "<absent>" beside the value it wanted. If a key occurs twice, the first one counts.
std::string field(const Event& e, std::string_view key) {
  for (const auto& f : e.fields) {
    if (f.key == key) return f.value;
  }
  return "<absent>";
}

// An enterprise block with its headers and error handler switched off. Built as it is, it installs
// nothing and logs nothing, so a test can turn on just the part it is about.
EnterpriseMiddlewareConfig quiet_enterprise() {
  EnterpriseMiddlewareConfig e;
  e.security_headers.csp.reset();
  e.security_headers.hsts = false;
  e.security_headers.x_content_type_options = false;
  e.security_headers.x_frame_options.reset();
  e.error_handler.enabled = false;
  return e;
}

// An empty configuration and the None preset must both leave the router as it was: same routes,
// same headers in the same order, no log lines.
TEST(MiddlewareStack, TheDefaultConfigurationChangesNothingAndLogsNothing) {
  for (const MiddlewareConfig& config : {MiddlewareConfig{}, MiddlewareConfig::from_preset(Preset::None)}) {
    Probe app([](const Request&) {
      Response r = Response::text(200, "plain");
      r.headers.push_back({"x-frame-options", "ALLOWALL"});
      return r;
    });
    // Installed before the build, so that the check covers lines from the build as well as from
    // the request.
    auto logs = CaptureSink::install();
    const Router wrapped = built(std::move(app.router), config);
    EXPECT_TRUE(logs->events().empty());
    // These are the probe's own two templates; a metrics route added by the build would show up as
    // a third.
    EXPECT_EQ(wrapped.templates(), (std::vector<std::string>{"/", "/{*rest}"}));
    // The huge declared length gets through because no body limit layer is there to compare it,
    // and the request keeps kDefaultBodyLimit.
    const Response r = run(wrapped, request("POST", "/x", {{"content-length", "999999999"}}, "b"));
    const net::Headers expected{{"content-type", "text/plain; charset=utf-8"}, {"x-frame-options", "ALLOWALL"}};
    EXPECT_EQ(r.headers, expected);
    EXPECT_EQ(r.body, "plain");
    ASSERT_EQ(app.seen.size(), 1u);
    EXPECT_EQ(app.seen[0].body_limit, kDefaultBodyLimit);
    EXPECT_TRUE(logs->events().empty());  // no tracing either
  }
}

// Layers are logged as they are put on, so the list runs from the innermost, the body limit, to
// the outermost, the error handler. Moving a layer in the build changes this list and, with it,
// what the layer sees.
TEST(MiddlewareStack, EveryInstalledLayerLogsItsLineInBuildOrder) {
  MiddlewareConfig config = MiddlewareConfig::from_preset(Preset::Enterprise);
  // Two origins are configured because the log line gives only their number, allowed_origins=2.
  // The two settings below likewise show that the lines report configured values.
  config.enterprise->csrf = CsrfConfig{.enabled = true, .allowed_origins = {"https://a", "https://b"}};
  config.enterprise->audit.log_reads = true;
  config.enterprise->error_handler.include_request_id = false;
  Probe app;
  auto logs = CaptureSink::install();
  (void)built(std::move(app.router), config);
  const std::vector<std::string> want = {
      "debug body limit middleware enabled max_bytes=262144",
      "debug rate limit middleware enabled max_requests=100 window_secs=60",
      "debug CORS middleware enabled allow_any_origin=false",
      "debug audit middleware enabled log_reads=true log_writes=true",
      "debug CSRF middleware enabled allowed_origins=2",
      "debug security headers middleware enabled",
      "debug enterprise security headers middleware enabled",
      "warn metrics.allow_unauthenticated is false, but build_middleware_router registers the exposition route after "
      "any layers the caller already applied \xe2\x80\x94 it will NOT be gated by them. Use "
      "build_middleware_router_with(.., MiddlewareRouterOptions { skip_metrics_route: true }) and register the route "
      "inside your own auth stack, or use Vorda::router(), which does this for you. endpoint=/metrics",
      "debug metrics middleware enabled with Prometheus endpoint endpoint=/metrics route_registered_here=true",
      "debug logging middleware enabled",
      "debug error handler middleware enabled include_request_id=false",
  };
  EXPECT_EQ(stack_lines(*logs), want);
}

// Dropping the enterprise block takes audit, CSRF, enterprise headers, metrics and the error
// handler with it. The five layers left keep their relative order.
TEST(MiddlewareStack, WithoutEnterpriseOnlyTheFiveOuterSwitchesInstall) {
  MiddlewareConfig config = MiddlewareConfig::from_preset(Preset::Saas);
  config.enterprise.reset();
  Probe app;
  auto logs = CaptureSink::install();
  (void)built(std::move(app.router), config);
  const std::vector<std::string> want = {
      "debug body limit middleware enabled max_bytes=2097152",
      "debug rate limit middleware enabled max_requests=1000 window_secs=60",
      "debug CORS middleware enabled allow_any_origin=false",
      "debug security headers middleware enabled",
      "debug logging middleware enabled",
  };
  EXPECT_EQ(stack_lines(*logs), want);
}

// The warning needs both the plain entry point and metrics that are not open to everyone. A caller
// who passes options gets no warning even with gated metrics, and only skip_metrics_route keeps
// the route out.
TEST(MiddlewareStack, MetricsRouteRegistrationFollowsTheEntryPointAndOptions) {
  struct Case {
    const char* name;
    bool allow_unauthenticated;
    // Chooses the entry point. The skip value is passed on only when this is true; the plain entry
    // point takes no options.
    bool with_options;
    bool skip;
    bool warns;
    bool route_here;
  };
  const std::vector<Case> cases = {
      {"plain, gated metrics", false, false, false, true, true},
      {"plain, open metrics", true, false, false, false, true},
      {"with default options", false, true, false, false, true},
      {"skipped route", false, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MiddlewareConfig config;
    config.enterprise = quiet_enterprise();
    config.enterprise->metrics = MetricsConfig{.enabled = true, .endpoint = "/stats", .allow_unauthenticated = c.allow_unauthenticated};
    Probe app;
    auto logs = CaptureSink::install();
    auto wrapped = c.with_options ? build_middleware_router_with(std::move(app.router), config,
                                                                 MiddlewareRouterOptions{.skip_metrics_route = c.skip})
                                  : build_middleware_router(std::move(app.router), config);
    ASSERT_TRUE(wrapped.ok());
    std::size_t warned = 0;
    for (const Event& e : logs->events()) {
      // Level and target are both tested, so a warning logged by another component is not counted
      // as the stack's.
      if (e.target == kStack && e.level == Level::Warn) {
        ++warned;
        EXPECT_EQ(field(e, "endpoint"), "/stats");
      }
    }
    EXPECT_EQ(warned, c.warns ? 1u : 0u);
    const auto line = logs->find("metrics middleware enabled with Prometheus endpoint");
    ASSERT_EQ(line.size(), 1u);
    // The line appears even when the route is skipped; only this field tells whether the build
    // registered it.
    EXPECT_EQ(field(line[0], "route_registered_here"), c.route_here ? "true" : "false");

    const Response r = run(*wrapped, request("GET", "/stats"));
    if (c.route_here) {
      // The probe has a catch-all route, so an empty record also shows that the exact /stats route
      // wins over it.
      EXPECT_TRUE(app.seen.empty());
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.header("content-type"), kPrometheusContentType);
      // The expected text is rendered from the global recorder right after the answer, so no
      // particular recorder state is assumed. It holds only while nothing changes the metrics
      // between the two renderings.
      EXPECT_EQ(r.body, common::metrics::render_global_prometheus());
    } else {
      EXPECT_EQ(app.seen.size(), 1u);  // the caller's own routes answer it
    }
  }
}

// Each endpoint fails for its own reason: no leading slash, a path the probe already serves, and a
// parameter whose brace is never closed. All of them come back as a RouteConflict error value that
// the caller can handle.
TEST(MiddlewareStack, AnUnusableMetricsEndpointFailsTheBuildWithoutACrash) {
  for (const char* endpoint : {"metrics", "/", "/a/{x"}) {
    SCOPED_TRACE(endpoint);
    MiddlewareConfig config;
    config.enterprise = quiet_enterprise();
    config.enterprise->metrics = MetricsConfig{.enabled = true, .endpoint = endpoint, .allow_unauthenticated = true};
    Probe app;
    auto wrapped = build_middleware_router(std::move(app.router), config);
    ASSERT_FALSE(wrapped.ok());
    EXPECT_EQ(wrapped.error().kind(), VordaError::Kind::RouteConflict);
  }
}

// An empty slot is not an error: the route answers 200 with an empty body and the same content
// type as a filled one. Using local slots keeps the test away from the process-wide recorder.
TEST(MetricsExposition, RendersTheSlotOrAnEmptyBody) {
  common::metrics::RecorderSlot empty;
  Router router;
  ASSERT_TRUE(router.route("/metrics", HttpMethod::Get, metrics_exposition_service(empty)).ok());
  const Response before = run(router, request("GET", "/metrics"));
  EXPECT_EQ(before.status, 200);
  EXPECT_EQ(before.body, "");
  const net::Headers type{{"content-type", "text/plain; version=0.0.4; charset=utf-8"}};
  EXPECT_EQ(before.headers, type);

  // The counting methods do nothing and the text is fixed, so the expected body can only have come
  // through render_prometheus.
  struct Rendering : common::metrics::MetricsRecorder {
    void increment_counter(std::string_view, std::span<const common::metrics::Label>, std::uint64_t) noexcept override {}
    void record_histogram(std::string_view, std::span<const common::metrics::Label>, double) noexcept override {}
    std::string render_prometheus() const override { return "# TYPE x counter\nx 1\n"; }
  };
  common::metrics::RecorderSlot filled;
  // install reports whether the recorder was taken, which on a fresh slot it must be.
  ASSERT_TRUE(filled.install(std::make_shared<Rendering>()));
  Router with;
  ASSERT_TRUE(with.route("/metrics", HttpMethod::Get, metrics_exposition_service(filled)).ok());
  const Response after = run(with, request("GET", "/metrics"));
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, "# TYPE x counter\nx 1\n");
  EXPECT_EQ(after.headers, type);
}

// With a limit of 10, a declared 11 is refused, while 10 is still allowed and 4 lowers the cap to
// 4. A length that cannot be read as a number, such as a word or a negative, counts as undeclared
// and leaves the cap at 10. The largest 64-bit value is still readable and gets a 413, whereas the
// 23-digit one overflows and is treated as undeclared.
TEST(BodyLimit, DeclaredLengthsAboveTheLimitAreRefusedAndTheRestCapped) {
  struct Case {
    net::Headers headers;
    int status;                         // 0: reaches the route
    std::optional<std::size_t> limit;   // the body_limit the route sees
  };
  // The second row also spells the header name with capitals, so the lookup must ignore case.
  const std::vector<Case> cases = {
      {{{"content-length", "11"}}, 413, std::nullopt},
      {{{"Content-Length", "18446744073709551615"}}, 413, std::nullopt},
      {{{"content-length", "10"}}, 0, 10},
      {{{"content-length", "4"}}, 0, 4},
      {{{"content-length", "0"}}, 0, 0},
      {{}, 0, 10},
      {{{"content-length", "eleven"}}, 0, 10},
      {{{"content-length", "-11"}}, 0, 10},
      {{{"content-length", "99999999999999999999999"}}, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? "none" : c.headers[0].value);
    Probe app;
    app.router.layer(body_limit_layer(10));
    const Response r = run(app.router, request("POST", "/x", c.headers));
    if (c.status != 0) {
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.body, "length limit exceeded");
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
      // The refusal comes from the layer itself; the route is not called.
      EXPECT_TRUE(app.seen.empty());
    } else {
      ASSERT_EQ(app.seen.size(), 1u);
      // Every row with status 0 carries a limit, which the dereference relies on. Keep that when
      // adding rows.
      EXPECT_EQ(app.seen[0].body_limit, *c.limit);
    }
  }
}

// Without a declared length the layer can only pass the cap on, and the body reader enforces it.
// The first body has 18 bytes, over the cap of 10; the second has 7 and is read. The longer
// message tells the reader's 413 from the layer's.
TEST(BodyLimit, AnUndeclaredBodyPastTheLimitIsRefusedByItsReader) {
  Probe app([](const Request& r) {
    auto body = read_optional_json_body(r);
    // The reader returns either a body or a finished refusal, and the handler hands the refusal
    // back unchanged.
    if (auto* refused = std::get_if<Response>(&body)) return *refused;
    return Response::text(200, "read");
  });
  app.router.layer(body_limit_layer(10));
  const Response r =
      run(app.router, request("POST", "/x", {{"content-type", "application/json"}}, R"({"k":"0123456789"})"));
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, "Failed to buffer the request body: length limit exceeded");
  const Response ok = run(app.router, request("POST", "/x", {{"content-type", "application/json"}}, R"({"k":1})"));
  EXPECT_EQ(ok.body, "read");
}

// If the configuration is refused, the failure is recorded and a layer that returns its service
// untouched stands in, so the error result is not dereferenced.
Layer checked_cors(const CorsConfig& config) {
  auto layer = cors_layer(config);
  EXPECT_TRUE(layer.ok());
  return layer ? *layer : Layer([](Service s) { return s; });
}

// The inner answer brings its own allow-origin and vary values, to show how the layer treats each.
// An admitted origin replaces the inner allow-origin, an unlisted one leaves it alone, and vary
// gains a second entry in both cases. Origins are compared exactly, so a capital letter in the
// host is enough to miss the list.
TEST(Cors, OriginsAreEchoedOnlyWhenAdmitted) {
  struct Case {
    const char* name;
    CorsConfig cors;
    net::Headers headers;
    std::vector<std::string> allow_origin;
    std::vector<std::string> allow_credentials;
  };
  const CorsConfig listed{.allowed_origins = {"https://a.example", "https://b.example"}, .max_age_secs = 600};
  CorsConfig with_credentials = listed;
  with_credentials.allow_credentials = true;
  // With any origin allowed the answer is a plain "*", whether or not the request names an origin,
  // so the value does not depend on the caller.
  const CorsConfig any{.allowed_origins = {}, .max_age_secs = 3600, .allow_any_origin = true};
  const std::vector<Case> cases = {
      {"listed origin echoed", listed, {{"origin", "https://b.example"}}, {"https://b.example"}, {}},
      {"unlisted origin", listed, {{"origin", "https://c.example"}}, {}, {}},
      {"origin of another case", listed, {{"origin", "https://A.example"}}, {}, {}},
      {"no origin", listed, {}, {}, {}},
      {"any origin", any, {{"origin", "https://c.example"}}, {"*"}, {}},
      {"any origin without an origin header", any, {}, {"*"}, {}},
      {"empty list admits none", CorsConfig{.allowed_origins = {}, .max_age_secs = 600}, {{"origin", "https://a.example"}}, {}, {}},
      {"credentials", with_credentials, {{"origin", "https://a.example"}}, {"https://a.example"}, {"true"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe app([](const Request&) {
      Response r = Response::text(200, "inner");
      r.headers.push_back({"vary", "accept-encoding"});
      r.headers.push_back({"access-control-allow-origin", "https://inner.example"});
      return r;
    });
    app.router.layer(checked_cors(c.cors));
    const Response r = run(app.router, request("GET", "/x", c.headers));
    EXPECT_EQ(app.seen.size(), 1u);
    EXPECT_EQ(r.body, "inner");
    if (c.allow_origin.empty()) {
      // The layer leaves an inner answer's own value alone when it admits nothing.
      EXPECT_EQ(header_values(r, "access-control-allow-origin"), std::vector<std::string>{"https://inner.example"});
    } else {
      EXPECT_EQ(header_values(r, "access-control-allow-origin"), c.allow_origin);
    }
    EXPECT_EQ(header_values(r, "access-control-allow-credentials"), c.allow_credentials);
    // The inner vary value must survive: dropping it would let a cache serve an answer in the
    // wrong encoding. The layer's entry is added even when the origin is not admitted, since the
    // answer still depends on it.
    EXPECT_EQ(header_values(r, "vary"),
              (std::vector<std::string>{"accept-encoding",
                                        "origin, access-control-request-method, access-control-request-headers"}));
    EXPECT_TRUE(header_values(r, "access-control-max-age").empty());  // preflights only
    EXPECT_TRUE(header_values(r, "access-control-allow-methods").empty());
  }
}

// The full header list is compared, order included, so an extra header fails too. With
// credentials, browsers take "*" literally and not as a wildcard, and so the layer repeats the
// requested method and headers instead.
TEST(Cors, PreflightsAreAnsweredByTheLayer) {
  struct Case {
    const char* name;
    CorsConfig cors;
    net::Headers headers;
    net::Headers want;
  };
  // A full preflight, with a method and two header names to mirror. The header names must come
  // back as one unchanged string.
  const net::Headers asking{{"origin", "https://a.example"},
                            {"access-control-request-method", "PUT"},
                            {"access-control-request-headers", "x-token, content-type"}};
  const std::string vary = "origin, access-control-request-method, access-control-request-headers";
  // The last row asks for no method and comes from an unlisted origin. The layer still answers it
  // with 200, but leaves out allow-origin, and with nothing to mirror it also omits the methods
  // and headers entries.
  const std::vector<Case> cases = {
      {"listed origin",
       {.allowed_origins = {"https://a.example"}, .max_age_secs = 600},
       asking,
       {{"access-control-allow-origin", "https://a.example"},
        {"vary", vary},
        {"access-control-allow-methods", "*"},
        {"access-control-allow-headers", "*"},
        {"access-control-max-age", "600"}}},
      {"any origin, zero max age",
       {.allowed_origins = {}, .max_age_secs = 0, .allow_any_origin = true},
       asking,
       {{"access-control-allow-origin", "*"},
        {"vary", vary},
        {"access-control-allow-methods", "*"},
        {"access-control-allow-headers", "*"},
        {"access-control-max-age", "0"}}},
      {"credentials mirror what was asked",
       {.allowed_origins = {"https://a.example"}, .max_age_secs = 60, .allow_credentials = true},
       asking,
       {{"access-control-allow-origin", "https://a.example"},
        {"access-control-allow-credentials", "true"},
        {"vary", vary},
        {"access-control-allow-methods", "PUT"},
        {"access-control-allow-headers", "x-token, content-type"},
        {"access-control-max-age", "60"}}},
      {"credentials and nothing asked",
       {.allowed_origins = {"https://a.example"}, .max_age_secs = 60, .allow_credentials = true},
       {{"origin", "https://evil.example"}},
       {{"access-control-allow-credentials", "true"}, {"vary", vary}, {"access-control-max-age", "60"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe app;
    app.router.layer(checked_cors(c.cors));
    const Response r = run(app.router, request("OPTIONS", "/x", c.headers));
    // The probe's record stays empty even for the OPTIONS request without a requested method: the
    // layer takes the method alone as the sign of a preflight.
    EXPECT_TRUE(app.seen.empty());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.headers, c.want);
  }
}

// Each configuration is tried twice, on cors_layer alone and in a full build. The layer's error
// names the offending origin, and the build wraps it as an Internal error with that origin at the
// end of its text.
TEST(Cors, ConfigurationsNoLayerCanServeAreRefused) {
  struct Case {
    const char* name;
    CorsConfig cors;
    std::string origin;
  };
  // The origin with the zero byte is built with an explicit length: 8 characters of scheme, then
  // "a", the zero and "b" make 11. Without it the string would end at the zero and be a valid
  // origin.
  const std::vector<Case> cases = {
      {"line feed in the second origin", {.allowed_origins = {"https://a", "https://b\nx"}}, "https://b\nx"},
      {"zero byte", {.allowed_origins = {std::string("https://a\0b", 11)}}, std::string("https://a\0b", 11)},
      {"wildcard inside a list", {.allowed_origins = {"https://a", "*"}}, "*"},
      {"any origin with credentials", {.allowed_origins = {}, .max_age_secs = 0, .allow_any_origin = true, .allow_credentials = true}, "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto layer = cors_layer(c.cors);
    ASSERT_FALSE(layer.ok());
    EXPECT_EQ(layer.error().origin(), c.origin);

    MiddlewareConfig config;
    // One layer built before CORS and one built after it are switched on, so the captured lines
    // show where the build stopped.
    config.body_limit = 10;
    config.cors = c.cors;
    config.logging = true;
    Probe app;
    auto logs = CaptureSink::install();
    auto wrapped = build_middleware_router(std::move(app.router), config);
    ASSERT_FALSE(wrapped.ok());
    EXPECT_EQ(wrapped.error().kind(), VordaError::Kind::Internal);
    EXPECT_EQ(wrapped.error().to_string(), "internal error: CORS configuration error: invalid CORS origin: " + c.origin);
    // Steps before CORS ran and logged; nothing after it did.
    EXPECT_EQ(stack_lines(*logs), std::vector<std::string>{"debug body limit middleware enabled max_bytes=10"});
  }
  // Credentials with an explicit list are served (the preflight mirrors).
  EXPECT_TRUE(cors_layer(CorsConfig{.allowed_origins = {"https://a"}, .allow_credentials = true}).ok());
}

// The handler sets the header twice, in different letter case. One entry must remain, with the
// layer's value, so the layer matches names without regard to case and removes every earlier copy.
TEST(ResponseHeaders, OverrideWhatTheHandlerSet) {
  Probe app([](const Request&) {
    Response r = Response::text(200, "x");
    r.headers.push_back({"X-Frame-Options", "ALLOWALL"});
    r.headers.push_back({"x-frame-options", "SAMEORIGIN"});
    return r;
  });
  app.router.layer(override_response_header_layer({"x-frame-options", "DENY"}));
  const Response r = run(app.router, request("GET", "/x"));
  const net::Headers want{{"content-type", "text/plain; charset=utf-8"}, {"x-frame-options", "DENY"}};
  EXPECT_EQ(r.headers, want);
}

// Where both header sets name the same header, the enterprise value wins. One that is not a valid
// header value is skipped with a warning, which leaves the plain set's value standing, and the
// other enterprise headers still apply.
TEST(SecurityHeadersInTheStack, EnterpriseValuesWinAndInvalidOnesAreSkipped) {
  struct Case {
    const char* name;
    MiddlewareConfig config;
    net::Headers want;               // checked by name, with their values
    std::vector<std::string> absent;
    bool warns;
  };
  MiddlewareConfig enterprise = MiddlewareConfig::from_preset(Preset::Enterprise);
  MiddlewareConfig preload;
  // Only HSTS is switched on here, with preload but without subdomains, to show that the two
  // suffixes are added independently. The max-age of 31536000 is 365 days of 86400 seconds.
  preload.enterprise = quiet_enterprise();
  preload.enterprise->security_headers.hsts = true;
  preload.enterprise->security_headers.hsts_include_subdomains = false;
  preload.enterprise->security_headers.hsts_preload = true;
  MiddlewareConfig bad_csp;
  bad_csp.security_headers = SecurityHeaders::standard();
  bad_csp.enterprise = quiet_enterprise();
  // The line feed makes the value invalid as a header. If it were sent as it stands, the text
  // after the break could be read as a header of its own, which is what the x-injected check looks
  // for.
  bad_csp.enterprise->security_headers.csp = "default-src 'self'\nx-injected: 1";
  bad_csp.enterprise->security_headers.x_frame_options = "DENY";
  const std::vector<Case> cases = {
      {"enterprise preset",
       enterprise,
       {{"x-frame-options", "DENY"},
        {"referrer-policy", "no-referrer"},
        {"content-security-policy", "default-src 'none'; script-src 'self'; style-src 'self'"},
        {"strict-transport-security", "max-age=31536000; includeSubDomains"},
        {"x-content-type-options", "nosniff"},
        {"x-xss-protection", "1; mode=block"}},
       {},
       false},
      {"preload without subdomains", preload, {{"strict-transport-security", "max-age=31536000; preload"}},
       {"content-security-policy", "referrer-policy"}, false},
      {"a line feed in the CSP",
       bad_csp,
       {{"content-security-policy", "default-src 'self'"}, {"x-frame-options", "DENY"},
        {"referrer-policy", "strict-origin-when-cross-origin"}},
       {"x-injected"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe app([](const Request&) {
      Response r = Response::text(200, "x");
      // The handler sets a conflicting value in every row. The rows that list x-frame-options must
      // replace it, not add to it; the preload row leaves the header out because no layer there
      // sets it.
      r.headers.push_back({"x-frame-options", "ALLOWALL"});
      return r;
    });
    auto logs = CaptureSink::install();
    const Router wrapped = built(std::move(app.router), c.config);
    const Response r = run(wrapped, request("GET", "/x"));
    // A list of one value is expected, so a duplicate from the plain and enterprise sets together
    // would fail.
    for (const net::Header& h : c.want) EXPECT_EQ(header_values(r, h.name), std::vector<std::string>{h.value}) << h.name;
    for (const std::string& name : c.absent) EXPECT_TRUE(header_values(r, name).empty()) << name;
    const auto warned = logs->find("security header value is not a valid HTTP header value; skipping this header");
    ASSERT_EQ(warned.size(), c.warns ? 1u : 0u);
    if (c.warns) {
      EXPECT_EQ(field(warned[0], "header"), "content-security-policy");
    }
  }
}

// An enterprise block whose headers are all off must not install an empty layer, which would still
// log its line. The answer keeps just the handler's content type.
TEST(SecurityHeadersInTheStack, NoEnterpriseHeadersMeansNoLayerAndNoLine) {
  MiddlewareConfig config;
  config.enterprise = quiet_enterprise();
  Probe app;
  auto logs = CaptureSink::install();
  const Router wrapped = built(std::move(app.router), config);
  EXPECT_TRUE(stack_lines(*logs).empty());
  const net::Headers plain{{"content-type", "text/plain; charset=utf-8"}};
  EXPECT_EQ(run(wrapped, request("GET", "/x")).headers, plain);
}

// The pointer refers into the vector passed in, so it is valid only while that vector lives. A
// null result means that no event has the message; callers check it before reading fields.
const Event* first_event(const std::vector<Event>& events, std::string_view message) {
  for (const Event& e : events) {
    if (e.message == message) return &e;
  }
  return nullptr;
}

// Each row sends one request through the trace layer alone. Sensitive query values are masked
// whatever the case of their name, while other parameters and the fragment are kept. A 404 is no
// failure; a 5xx is, and a status without a standard phrase, such as 591, is reported by its
// number only.
TEST(RequestTrace, OneSpanPerRequestWithItsEvents) {
  struct Case {
    const char* target;
    int status;
    const char* uri;
    const char* classification;  // nullptr: no failure event
  };
  const std::vector<Case> cases = {
      {"/p?api_key=s3cr3t&q=1", 200, "/p?api_key=***&q=1", nullptr},
      {"/p?TOKEN=abc#frag", 404, "/p?TOKEN=***#frag", nullptr},
      {"/plain", 503, "/plain", "Status code: 503 Service Unavailable"},
      {"/odd", 591, "/odd", "Status code: 591"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Declared before the probe because the handler and the layer both use it. Time moves only
    // when the handler advances it, which makes the latency exact.
    common::async::ManualClock clock;
    Probe app([&](const Request&) {
      // The 2500 microseconds should be logged as 2: latency is given in whole milliseconds, and
      // the remainder is cut off, not rounded up.
      clock.advance(std::chrono::microseconds(2500));
      return Response::text(c.status, "x");
    });
    app.router.layer(request_trace_layer(clock));
    auto logs = CaptureSink::install();
    Request req = request("GET", c.target);
    // The version is held as major times ten plus minor, so 10 is logged as HTTP/1.0.
    req.version = 10;
    EXPECT_EQ(run(app.router, std::move(req)).status, c.status);
    // Kept in a local variable because first_event returns pointers into it.
    const auto events = logs->events();

    const Event* enter = first_event(events, "enter request");
    ASSERT_NE(enter, nullptr);
    EXPECT_EQ(field(*enter, "method"), "GET");
    EXPECT_EQ(field(*enter, "uri"), c.uri);
    EXPECT_EQ(field(*enter, "version"), "HTTP/1.0");
    // Looks through the full text of each event, spans and fields included, and not just the uri
    // field. Only the first row carries this value; in the others the uri check does the work.
    for (const Event& e : events) EXPECT_EQ(e.to_string().find("s3cr3t"), std::string::npos) << e.to_string();

    const Event* started = first_event(events, "started processing request");
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->level, Level::Debug);
    EXPECT_EQ(started->target, kRequestTraceTarget);
    // The event is logged inside the request span, so a reader can tie it to the method and uri
    // that the span recorded on entry.
    EXPECT_EQ(started->spans, std::vector<std::string>{"request"});
    const Event* finished = first_event(events, "finished processing request");
    ASSERT_NE(finished, nullptr);
    EXPECT_EQ(finished->level, Level::Debug);
    EXPECT_EQ(field(*finished, "status"), std::to_string(c.status));
    EXPECT_EQ(field(*finished, "latency"), "2");
    const Event* failed = first_event(events, "response failed");
    // The absence is checked as well: a 200 or 404 must not produce a failure event.
    if (c.classification == nullptr) {
      EXPECT_EQ(failed, nullptr);
    } else {
      ASSERT_NE(failed, nullptr);
      EXPECT_EQ(failed->level, Level::Error);
      EXPECT_EQ(field(*failed, "classification"), c.classification);
      // The failure event reports the same latency as the finishing one, so both are measured to
      // the same moment on the clock.
      EXPECT_EQ(field(*failed, "latency"), "2");
    }
  }
}

}  // namespace
}  // namespace quorvel::vorda
