/*
 * Builds small routers in memory, sends them requests through call() and checks the status, body
 * and headers that come back. Handlers from named() write the matched template and the decoded
 * captures into the body, so one string comparison shows which route won and what it captured.
 * Layers from tagging() append a header on the way out, and layers_of() reads those headers back
 * in order. Registering a route, nesting and merging can be refused, so their results are asserted
 * before requests are sent.
 */
#include "vorda/router/router.hpp"

#include <gtest/gtest.h>

#include "vorda_test_kit.hpp"

namespace quorvel::vorda {
namespace {

namespace asio = boost::asio;
using testing::make_request;
using testing::run_task;

// A service that answers its name and what the router gave it.
Service named(std::string name) {
  // The coroutine reads name from the closure, not from its own frame, so the service object must
  // outlive the call. Here the router holds it until run_task returns.
  return [name](Request r) -> asio::awaitable<Response> {
    std::string body = name + " " + r.matched_route;
    for (const auto& p : r.params) body += " " + p.name + "=" + p.value;
    co_return Response::text(200, body);
  };
}

// Adds a header naming the layer, so the order of layers shows.
Layer tagging(std::string tag) {
  return [tag](Service inner) -> Service {
    return [tag, inner](Request r) -> asio::awaitable<Response> {
      // The tag is added after the inner service has answered, so an inner layer's tag stands
      // before an outer one's.
      Response out = co_await inner(std::move(r));
      out.headers.push_back({"x-layer", tag});
      co_return out;
    };
  };
}

Response call(const Router& router, std::string method, std::string target) {
  return run_task(router.call(make_request(std::move(method), std::move(target))));
}

// Keeps header order, which reads from the innermost layer to the outermost.
std::vector<std::string> layers_of(const Response& r) {
  std::vector<std::string> out;
  for (const auto& h : r.headers) {
    if (h.name == "x-layer") out.push_back(h.value);
  }
  return out;
}

// The least specific template is added first and the literal after it, so a router that took the
// first fit would answer "rest" to /files/readme and fail.
TEST(Router, MatchesLiteralsBeforeCapturesBeforeTheRestWhateverTheOrderAdded) {
  Router router;
  ASSERT_TRUE(router.route("/files/{*rest}", HttpMethod::Get, named("rest")));
  ASSERT_TRUE(router.route("/files/{id}", HttpMethod::Get, named("capture")));
  ASSERT_TRUE(router.route("/files/readme", HttpMethod::Get, named("literal")));
  ASSERT_TRUE(router.route("/", HttpMethod::Get, named("root")));
  ASSERT_TRUE(router.route("/users/{id}/posts/{post}", HttpMethod::Get, named("two")));

  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // The query is cut off before matching, so /files/7?x=1 gives id=7, and %20 reaches the handler
  // as a space. For /files/readme/x the literal fits the first piece but leads nowhere, so the
  // router backs out and the rest-capture takes "readme/x". /files alone is 404 because a
  // rest-capture needs something to hold.
  const Case cases[] = {
      {"/files/readme", 200, "literal /files/readme"},
      {"/files/7?x=1", 200, "capture /files/{id} id=7"},
      {"/files/a%20b", 200, "capture /files/{id} id=a b"},
      {"/files/a/b/c", 200, "rest /files/{*rest} rest=a/b/c"},
      {"/files/readme/x", 200, "rest /files/{*rest} rest=readme/x"},
      {"/", 200, "root /"},
      {"/users/1/posts/2", 200, "two /users/{id}/posts/{post} id=1 post=2"},
      {"/users/1/posts", 404, ""},
      {"/users//posts/2", 404, ""},  // a capture is never empty
      {"/files", 404, ""},
      {"/nowhere", 404, ""},
  };
  for (const auto& c : cases) {
    const Response r = call(router, "GET", c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

TEST(Router, RefusesTemplatesThatAreNotOnesAndMethodsGivenTwice) {
  Router router;
  ASSERT_TRUE(router.route("/a/{id}", HttpMethod::Get, named("a")));
  // Each template is paired with a fragment of the message its refusal must contain.
  const std::pair<std::string, std::string> refused[] = {
      {"a/b", "it must begin with"},
      {"/a/x{id}", "a whole piece"},
      {"/a/{id", "a whole piece"},
      {"/{*rest}/x", "must be the last piece"},
      {"/a/{}", "a whole piece"},
      {"/b/{x}/{x}", "given twice"},
      {"/a/{name}", "only in its name"},
  };
  for (const auto& [path, why] : refused) {
    // POST is used because /a/{id} already serves GET: /a/{name} must be refused for its differing
    // capture name, not for a repeated method.
    auto added = router.route(path, HttpMethod::Post, named("x"));
    ASSERT_FALSE(added) << path;
    EXPECT_EQ(added.error().kind(), VordaError::Kind::RouteConflict);
    EXPECT_NE(added.error().to_string().find(why), std::string::npos) << added.error().to_string();
  }
  auto twice = router.route("/a/{id}", HttpMethod::Get, named("again"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().to_string(), "route conflict: method GET of /a/{id} is given twice");
  // Another method on the same template joins the route.
  EXPECT_TRUE(router.route("/a/{id}", HttpMethod::Delete, named("delete")));
  EXPECT_EQ(call(router, "DELETE", "/a/1").body, "delete /a/{id} id=1");
}

TEST(Router, AnswersHeadWithGetAndOtherMethodsWith405ListingWhatIsServed) {
  Router router;
  MethodRouter methods;
  // POST is added before GET, yet the Allow header below lists GET first, so its order does not
  // follow registration. HEAD is listed because GET is served.
  methods.on(HttpMethod::Post, named("post")).on(HttpMethod::Get, named("get"));
  ASSERT_TRUE(router.route("/events/stream", std::move(methods)));

  EXPECT_EQ(call(router, "HEAD", "/events/stream").body, "get /events/stream");
  // Method names are case-sensitive, so "get" is answered like an unserved method.
  for (const std::string method : {"PUT", "DELETE", "TRACE", "get"}) {
    const Response r = call(router, method, "/events/stream");
    EXPECT_EQ(r.status, 405) << method;
    EXPECT_EQ(r.header("allow").value_or(""), "GET,POST,HEAD") << method;
  }
}

TEST(Router, LayersWrapWhatWasAddedBeforeThemTheFallbackAndThe405) {
  Router router;
  ASSERT_TRUE(router.route("/early", HttpMethod::Get, named("early")));
  // Added between the two routes, so it wraps /early but not /late.
  router.layer(tagging("outer-1"));
  MethodRouter one;
  one.on(HttpMethod::Get, named("late")).layer(tagging("route"));
  ASSERT_TRUE(router.route("/late", std::move(one)));
  router.layer(tagging("outer-2"));

  EXPECT_EQ(layers_of(call(router, "GET", "/early")), (std::vector<std::string>{"outer-1", "outer-2"}));
  EXPECT_EQ(layers_of(call(router, "GET", "/late")), (std::vector<std::string>{"route", "outer-2"}));
  // POST is not served here, so the answer made for the wrong method also passes through the
  // route's own layer.
  EXPECT_EQ(layers_of(call(router, "POST", "/late")), (std::vector<std::string>{"route", "outer-2"}));
  const Response missing = call(router, "GET", "/missing");
  EXPECT_EQ(missing.status, 404);
  // No route matched and no fallback was set, yet both layers still wrap the default answer.
  EXPECT_EQ(layers_of(missing), (std::vector<std::string>{"outer-1", "outer-2"}));
}

TEST(Router, NestsUnderAPrefixAndMergesWithFallbacks) {
  Router api;
  ASSERT_TRUE(api.route("/", HttpMethod::Get, named("index")));
  ASSERT_TRUE(api.route("/items/{id}", HttpMethod::Get, named("item")));
  api.fallback([](Request) -> asio::awaitable<Response> { co_return Response::text(404, "no such api route"); });

  Router extra;
  ASSERT_TRUE(extra.route("/health", HttpMethod::Get, named("health")));
  extra.fallback([](Request) -> asio::awaitable<Response> { co_return Response::text(404, "extra"); });

  Router app;
  ASSERT_TRUE(app.nest("/api", std::move(api)));
  ASSERT_TRUE(app.merge(std::move(extra)));

  // The nested "/" becomes the prefix itself, without a trailing slash.
  EXPECT_EQ(call(app, "GET", "/api").body, "index /api");
  EXPECT_EQ(call(app, "GET", "/api/items/3").body, "item /api/items/{id} id=3");
  EXPECT_EQ(call(app, "GET", "/health").body, "health /health");
  EXPECT_EQ(call(app, "GET", "/api/nope").body, "no such api route");
  // /apix shares its first letters with the prefix but is not under it, because a prefix ends at a
  // piece boundary. It gets the fallback that came with the merged router, as app set none of its
  // own.
  EXPECT_EQ(call(app, "GET", "/apix").body, "extra");
  EXPECT_EQ(app.templates(), (std::vector<std::string>{"/api", "/api/items/{id}", "/health"}));

  Router clash;
  ASSERT_TRUE(clash.route("/health", HttpMethod::Get, named("again")));
  Router other;
  ASSERT_TRUE(other.route("/health", HttpMethod::Get, named("health")));
  // Both routers serve GET on /health, so the merge is refused.
  EXPECT_FALSE(clash.merge(std::move(other)));
}

}  // namespace
}  // namespace quorvel::vorda
