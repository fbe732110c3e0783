// The stack as a whole: where each layer stands shows in which answers
// carry which layer's mark, and which requests each layer sees.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "vorda/middleware/error_handler/error_handler_layer.hpp"
#include "vorda/middleware/rate_limit/rate_limit.hpp"
#include "vorda/middleware/stack/middleware_stack.hpp"
#include "support/router_probe.hpp"

namespace quorvel::vorda {
namespace {

using common::log::CaptureSink;
using testing::header_values;
using testing::Probe;
using testing::request;
using testing::run;

// CORS and CSRF share this one admitted origin, so a request that carries it passes both and any
// refusal must come from another layer.
constexpr const char* kSite = "https://app.example";

// A failed build is recorded with EXPECT, since gtest's ASSERT macros cannot be used in a function
// that returns a value. The empty Router returned then lets the test run on to its own checks.
Router built(Router router, const MiddlewareConfig& config) {
  auto wrapped = build_middleware_router_with(std::move(router), config, {});
  EXPECT_TRUE(wrapped.ok()) << (wrapped ? "" : wrapped.error().to_string());
  return wrapped ? std::move(*wrapped) : Router();
}

// Comparing whole lists demands exactly one header of each name, so a second copy left behind by
// an inner layer fails as surely as a wrong value.
bool has_security_headers(const Response& r) {
  return header_values(r, "x-content-type-options") == std::vector<std::string>{"nosniff"} &&
         header_values(r, "x-frame-options") == std::vector<std::string>{"SAMEORIGIN"} &&
         header_values(r, "content-security-policy") == std::vector<std::string>{"default-src 'self'"};
}

std::size_t audited(const CaptureSink& logs) { return logs.find("audit_event").size(); }

// Everything but metrics and the enterprise headers, so each answer shows
// which layers it passed.
MiddlewareConfig layered(std::uint64_t max_requests, std::uint64_t body_limit) {
  MiddlewareConfig config;
  config.body_limit = body_limit;
  // The hour-long window far outlasts a test run, so the count does not start afresh halfway
  // through a test.
  config.rate_limit = RateLimitConfig{.max_requests = max_requests, .window_secs = 3600};
  config.cors = CorsConfig{.allowed_origins = {kSite}, .max_age_secs = 600};
  config.security_headers = SecurityHeaders::standard();
  config.logging = true;
  EnterpriseMiddlewareConfig e;
  e.audit = AuditMiddlewareConfig{.enabled = true, .log_reads = true, .log_writes = true};
  e.csrf = CsrfConfig{.enabled = true, .allowed_origins = {kSite}};
  e.metrics.enabled = false;
  // With the enterprise header set switched off, the values that has_security_headers looks for
  // can come only from SecurityHeaders::standard().
  e.security_headers.csp.reset();
  e.security_headers.hsts = false;
  e.security_headers.x_content_type_options = false;
  e.security_headers.x_frame_options.reset();
  // An inner 5xx marked with the class DbError leaves the stack as a 502 with the code DB_DOWN;
  // the error handler test depends on this entry.
  e.error_handler.status_overrides = {{"DbError", "DB_DOWN", 502}};
  config.enterprise = e;
  return config;
}

// Two requests are allowed and bodies may have 10 bytes. The 413 uses up one of the two, which
// puts the limiter outside the body limit, and its headers show CORS, security headers and tracing
// further out still.
TEST(StackOrder, ABodyLimitRefusalIsCountedAndCarriesTheOuterMarks) {
  Probe app;
  // Only the router is moved out of the probe. The record of seen requests stays in app, so app
  // has to live as long as the router does.
  const Router router = built(std::move(app.router), layered(2, 10));
  // The body is empty: the declared length of 11 alone, one above the limit, brings the refusal.
  const Response too_long = run(router, request("POST", "/x", {{"origin", kSite}, {"content-length", "11"}}, ""));
  EXPECT_EQ(too_long.status, 413);
  EXPECT_EQ(too_long.body, "length limit exceeded");
  EXPECT_EQ(too_long.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(has_security_headers(too_long));
  EXPECT_EQ(header_values(too_long, "access-control-allow-origin"), std::vector<std::string>{kSite});
  EXPECT_EQ(header_values(too_long, "x-request-id").size(), 1u);

  EXPECT_EQ(run(router, request("POST", "/x", {{"origin", kSite}, {"content-length", "1"}}, "1")).status, 200);
  const Response limited = run(router, request("POST", "/x", {{"origin", kSite}}));
  EXPECT_EQ(limited.status, 429);  // the 413 was the first of the two
  EXPECT_EQ(limited.body, kRateLimitedBody);
  EXPECT_TRUE(has_security_headers(limited));
  EXPECT_EQ(app.seen.size(), 1u);
  // The route sees the smaller of the limit and the declared length, here min(10, 1) = 1.
  EXPECT_EQ(app.seen[0].body_limit, 1u);
}

// Both limits are 1, so a declared length of 5 would give a 413 and a second request a 429 if
// preflights got that far. Three answers of 200 show that CORS replies before either layer is
// asked.
TEST(StackOrder, PreflightsStopAtCorsAfterAuditAndCsrf) {
  Probe app;
  const Router router = built(std::move(app.router), layered(1, 1));
  auto logs = CaptureSink::install();
  for (int i = 0; i < 3; ++i) {
    const Response preflight =
        run(router, request("OPTIONS", "/x",
                            {{"origin", kSite}, {"access-control-request-method", "PUT"}, {"content-length", "5"}}));
    EXPECT_EQ(preflight.status, 200);  // neither 413 nor 429
    EXPECT_EQ(header_values(preflight, "access-control-allow-origin"), std::vector<std::string>{kSite});
    EXPECT_TRUE(has_security_headers(preflight));
  }
  EXPECT_TRUE(app.seen.empty());
  // One audit event per preflight, though CORS answered them all, means that the audit wraps CORS.
  EXPECT_EQ(audited(*logs), 3u);
  // The limiter saw none of them: its one request is still free.
  EXPECT_EQ(run(router, request("GET", "/x")).status, 200);
  EXPECT_EQ(run(router, request("GET", "/x")).status, 429);
}

// The limiter allows a single request. Had it counted even one of the three refusals, the admitted
// POST after the loop would get a 429 instead of its 200.
TEST(StackOrder, CsrfRefusalsNeverReachAuditOrTheLimiter) {
  Probe app;
  const Router router = built(std::move(app.router), layered(1, 100));
  auto logs = CaptureSink::install();
  for (int i = 0; i < 3; ++i) {
    const Response refused = run(router, request("POST", "/x", {{"origin", "https://evil.example"}}));
    EXPECT_EQ(refused.status, 403);
    EXPECT_TRUE(has_security_headers(refused));
    EXPECT_EQ(header_values(refused, "x-request-id").size(), 1u);
  }
  EXPECT_EQ(audited(*logs), 0u);
  EXPECT_EQ(run(router, request("POST", "/x", {{"origin", kSite}})).status, 200);
  const Response limited = run(router, request("POST", "/x", {{"origin", kSite}}));
  EXPECT_EQ(limited.status, 429);
  // The limiter's own answer still gets the CORS header on its way out, so CORS wraps the limiter.
  EXPECT_EQ(header_values(limited, "access-control-allow-origin"), std::vector<std::string>{kSite});
  const auto events = logs->find("audit_event");
  ASSERT_EQ(events.size(), 2u);  // the audit stands outside the limiter and sees its 429
  // The status is read by position, as the fifth field of the audit event; adding or moving a
  // field before it breaks this check.
  EXPECT_EQ(events[1].fields[4].value, "429");
}

// Both paths send the class header, but only /db answers with a 5xx. That separates the two jobs
// of the error handler: it rewrites server errors and strips the class header from the 404 as
// well.
TEST(StackOrder, TheErrorHandlerReplacesInner5xxAfterTracingSawThem) {
  Probe app([](const Request& r) {
    Response answer = Response::text(r.path() == "/db" ? 503 : 404, "handler text");
    answer.headers.push_back({std::string(kErrorClassHeader), "DbError"});
    return answer;
  });
  const Router router = built(std::move(app.router), layered(100, 100));
  auto logs = CaptureSink::install();

  const Response db = run(router, request("GET", "/db"));
  EXPECT_EQ(db.status, 502);
  const auto ids = header_values(db, "x-request-id");
  ASSERT_EQ(ids.size(), 1u);
  // The id in the body must equal the one in the response header, so a client can quote either.
  // The comparison is on the exact text, key order included.
  EXPECT_EQ(db.body, R"({"code":"DB_DOWN","error":"Internal server error","request_id":")" + ids[0] + "\"}");
  EXPECT_FALSE(db.header(kErrorClassHeader).has_value());
  const auto failed = logs->find("response failed");
  ASSERT_EQ(failed.size(), 1u);  // tracing, inside the handler, saw the 503
  EXPECT_EQ(failed[0].fields[0].value, "Status code: 503 Service Unavailable");

  const Response missing = run(router, request("GET", "/other"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "handler text");
  EXPECT_FALSE(missing.header(kErrorClassHeader).has_value());
  EXPECT_TRUE(has_security_headers(missing));
}

TEST(StackOrder, CallerLayersStayInnermostAndLaterRoutesStandOutside) {
  Probe app;
  std::vector<std::size_t> limits_seen;
  // This layer goes on before the build, so the whole stack wraps it: it sees requests last and
  // answers first.
  app.router.layer([&](Service inner) -> Service {
    return [&, inner = std::make_shared<const Service>(std::move(inner))](Request r) -> boost::asio::awaitable<Response> {
      // The limit is read before the request is moved into the inner service; after the move r may
      // no longer hold it.
      limits_seen.push_back(r.body_limit);
      Response answer = co_await (*inner)(std::move(r));
      answer.set_header("x-frame-options", "ALLOWALL");
      co_return answer;
    };
  });
  Router router = built(std::move(app.router), layered(100, 100));
  // A route added after the build is not wrapped by the layers already applied, which is why /late
  // answers without their headers.
  ASSERT_TRUE(router.route("/late", HttpMethod::Get, [](Request) -> boost::asio::awaitable<Response> {
    co_return Response::text(200, "late");
  }).ok());

  const Response inner = run(router, request("GET", "/x", {{"content-length", "7"}}));
  EXPECT_EQ(limits_seen, std::vector<std::size_t>{7});  // after the body limit
  EXPECT_TRUE(has_security_headers(inner));             // the stack's value replaced the caller's
  const Response late = run(router, request("GET", "/late"));
  EXPECT_EQ(late.body, "late");
  EXPECT_TRUE(header_values(late, "x-frame-options").empty());
  EXPECT_TRUE(header_values(late, "x-request-id").empty());
}

// Audit is on and both limits are 1, yet three requests declaring 5 bytes all get 200 and leave no
// audit event. The request id and the trace lines are the marks that remain.
TEST(StackOrder, TheExpositionRouteSitsInsideOnlyMetricsTracingAndTheErrorHandler) {
  MiddlewareConfig config = layered(1, 1);
  config.enterprise->metrics = MetricsConfig{.enabled = true, .endpoint = "/metrics", .allow_unauthenticated = true};
  Probe app;
  const Router router = built(std::move(app.router), config);
  auto logs = CaptureSink::install();
  for (int i = 0; i < 3; ++i) {
    const Response r = run(router, request("GET", "/metrics", {{"content-length", "5"}}));
    EXPECT_EQ(r.status, 200);  // no limiter, no body limit
    EXPECT_EQ(r.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_TRUE(header_values(r, "x-frame-options").empty());
    EXPECT_EQ(header_values(r, "x-request-id").size(), 1u);
  }
  EXPECT_EQ(audited(*logs), 0u);
  EXPECT_EQ(logs->find("finished processing request").size(), 3u);
}

TEST(StackOrder, ThePresetsBuildAndAnswer) {
  for (const Preset preset : {Preset::None, Preset::Lightweight, Preset::Standard, Preset::Saas, Preset::Enterprise}) {
    SCOPED_TRACE(std::string(preset_name(preset)));
    Probe app;
    const Router router = built(std::move(app.router), MiddlewareConfig::from_preset(preset));
    EXPECT_EQ(run(router, request("GET", "/x")).status, 200);
    // These are the presets that install the exposition route. Under the others /metrics falls
    // through to the probe's own routes, whose content type differs.
    const bool guarded = preset == Preset::Saas || preset == Preset::Enterprise;
    EXPECT_EQ(run(router, request("GET", "/metrics")).header("content-type") ==
                  std::optional<std::string_view>("text/plain; version=0.0.4; charset=utf-8"),
              guarded);
  }
}

// Of 4 * 200 = 800 requests against a limit of 500, exactly 500 must pass and 300 must be refused.
// A lost update in the limiter would let more through.
TEST(StackOrder, ConcurrentRequestsThroughTheWholeStackLoseNoCount) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  constexpr std::uint64_t kLimit = 500;
  std::atomic<int> reached{0};
  Router inner;
  ASSERT_TRUE(inner.route("/x", HttpMethod::Post, [&](Request) -> boost::asio::awaitable<Response> {
    // Relaxed order is enough for the counters, because they are read only after the threads are
    // joined.
    reached.fetch_add(1, std::memory_order_relaxed);
    co_return Response::json(200, "{}");
  }).ok());
  MiddlewareConfig config = MiddlewareConfig::from_preset(Preset::Enterprise);
  config.rate_limit = RateLimitConfig{.max_requests = kLimit, .window_secs = 3600};
  config.enterprise->csrf = CsrfConfig{.enabled = true, .allowed_origins = {kSite}};
  const Router router = built(std::move(inner), config);

  boost::asio::io_context io(kThreads);
  std::atomic<int> ok{0}, limited{0}, other{0};
  // All the work is queued before any thread calls run(), which would return at once on an empty
  // context.
  for (int i = 0; i < kThreads * kPerThread; ++i) {
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          // Made before the co_await: g++ 12 cannot keep string literals in its frame.
          Request posted = request("POST", "/x", {{"origin", kSite}}, std::string("{}"));
          const Response r = co_await router.call(std::move(posted));
          (r.status == 200 ? ok : r.status == 429 ? limited : other).fetch_add(1, std::memory_order_relaxed);
        },
        boost::asio::detached);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), static_cast<int>(kLimit));
  EXPECT_EQ(limited.load(), kThreads * kPerThread - static_cast<int>(kLimit));
  EXPECT_EQ(other.load(), 0);
  // The handler ran once for each 200, so no refused request slipped through to it.
  EXPECT_EQ(reached.load(), static_cast<int>(kLimit));
}

}  // namespace
}  // namespace quorvel::vorda
