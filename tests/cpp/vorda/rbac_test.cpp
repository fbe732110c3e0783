/*
 * Tests the permission table, the wildcard grant check and the middleware that combines them.
 * Lookup and grant cases call the functions directly, while the middleware tests send requests
 * through a router that has the layer installed. The layer takes the shared table returned by
 * canonicalize_route_permissions, so keys are put into canonical form before requests are matched
 * against them. Log warnings count as results here, so a capture sink is installed before the
 * calls that are expected to warn.
 */
#include "vorda/auth/rbac.hpp"

#include <gtest/gtest.h>

#include <string>

#include "auth_test_support.hpp"
#include "common/log.hpp"

namespace quorvel::vorda {
namespace {

namespace log = common::log;
using auth::jwt::JwtClaims;
using testing::Reached;
using testing::request;
using testing::run;

// Compared as exact text with the bodies of 403 answers, so a change in key order or spacing fails
// the tests.
constexpr std::string_view kForbidden = R"({"error":"Forbidden","code":"FORBIDDEN"})";

// Returns the first field with this key. A missing key gives "<absent>", so a comparison fails
// with readable text.
std::string field(const log::Event& e, std::string_view key) {
  for (const auto& f : e.fields) {
    if (f.key == key) return f.value;
  }
  return "<absent>";
}

// Puts claims straight into the request's extensions, so no token has to be made or verified. A
// nullopt role still leaves claims on the request, which is a different case from a plain
// request() with no claims.
Request with_role(std::string method, std::string target, std::optional<std::string> role) {
  Request r = request(std::move(method), std::move(target));
  JwtClaims c;
  c.sub = "u1";
  c.role = std::move(role);
  r.extensions.insert(std::move(c));
  return r;
}

// An exact key wins silently: "/api/users/me" also fits "/api/users/{id}" with another permission,
// yet no warning is expected. "/a/b" fits two patterns, but both say "p", so there is nothing to
// warn about. "/api/1/2" has three pieces, and each three-piece pattern has a literal that differs
// from it, so the result is nullopt.
TEST(RbacLookup, ExactKeyThenMostSpecificPattern) {
  RbacConfig table;
  table.route_permissions = {{"GET /api/users/{id}", "users.read"},
                             {"GET /api/users/me", "users.self"},
                             {"GET /api/{a}/x", "p1"},
                             {"GET /api/{b}/x", "p2"},
                             {"GET /a/{x}", "p"},
                             {"GET /{y}/{z}", "p"},
                             {"GET /api/{id}", "one"},
                             {"{m}/api", "inert"}};
  auto capture = log::CaptureSink::install();
  struct Case {
    std::string_view method, path;
    std::optional<std::string_view> permission;
    bool warned;
  };
  const Case cases[] = {
      {"GET", "/api/users/me", "users.self", false},
      {"GET", "/api/users/42", "users.read", false},
      {"GET", "/api/z/x", "p1", true},
      {"GET", "/a/b", "p", false},
      {"GET", "/api/1/2", std::nullopt, false},
      {"POST", "/api/users/42", std::nullopt, false},
      {"GET", "/api", std::nullopt, false},  // an inert key never stands in for a method
      {"GET", "/api/", "one", true},         // a parameter piece matches an empty piece; GET /{y}/{z} disagrees
  };
  for (const auto& c : cases) {
    // Drops the events of the previous case, so the count below belongs to this lookup alone.
    capture->clear();
    EXPECT_EQ(table.required_permission(c.method, c.path), c.permission) << c.method << " " << c.path;
    const auto warnings = capture->find(
        "RBAC: more than one route_permissions pattern matches this request with DIFFERENT permissions; the most "
        "specific one is applied. Disambiguate the patterns — which permission guards this route must not depend "
        "on the matcher");
    // This has to be an ASSERT, because warnings[0] is read below and an empty list must end the
    // test first.
    ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.path;
    // The two candidates are the {a} and {b} patterns, which are equally specific; the event must
    // name the one that was applied, with its permission.
    if (c.path == "/api/z/x") {
      EXPECT_EQ(warnings[0].target, "quorvel_auth::rbac");
      EXPECT_EQ(field(warnings[0], "pattern"), "GET /api/{a}/x");
      EXPECT_EQ(field(warnings[0], "permission"), "p1");
      EXPECT_EQ(field(warnings[0], "candidates"), "2");
      EXPECT_EQ(field(warnings[0], "route"), "GET /api/z/x");
    }
  }
}

// The cases fit a rule that compares the text before the first dot: "users.read.all" gives
// "users", which "users.*" covers, while "usersx.read" gives "usersx", which it does not. A longer
// prefix such as "a.b.*" therefore grants only its own literal text, and ".*" grants the empty
// permission.
TEST(RbacGrant, WildcardsAndExactTexts) {
  struct Case {
    std::vector<std::string> held;
    std::string_view required;
    bool granted;
  };
  const Case cases[] = {
      {{"users.*"}, "users.read", true},
      {{"users.*"}, "users", true},
      {{"users.*"}, "users.read.all", true},
      {{"users.*"}, "usersx.read", false},
      {{"*"}, "anything.at.all", true},
      {{"a.b.*"}, "a.b.c", false},
      {{"a.b.*"}, "a.b.*", true},
      {{".*"}, "x", false},
      {{".*"}, "", true},
      {{"users.read"}, "users.read", true},
      {{"users.read"}, "users.write", false},
      {{}, "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(permissions_grant(c.held, c.required), c.granted) << c.required;
}

// Five entries become four. "%75" decodes to "u", so the first two keys meet at "GET /api/users",
// and "a" is kept because '%' sorts before 'u' in the raw keys. Inert entries are reported but
// stay in the table under their original spelling.
TEST(RbacInstall, CanonicalKeysInertEntriesAndCollisions) {
  RbacConfig table;
  table.route_permissions = {
      {"GET /api/%75sers", "a"}, {"GET /api/users", "b"}, {"get /x", "lower"}, {"GET /a%2Fb", "slash"}, {"nokey", "n"}};
  table.default_permission = "fallback";
  auto capture = log::CaptureSink::install();
  auto shared = canonicalize_route_permissions(table);

  EXPECT_EQ(shared->route_permissions.at("GET /api/users"), "a");
  EXPECT_EQ(shared->route_permissions.at("get /x"), "lower");
  EXPECT_EQ(shared->route_permissions.at("GET /a%2Fb"), "slash");
  EXPECT_EQ(shared->route_permissions.at("nokey"), "n");
  EXPECT_EQ(shared->route_permissions.size(), 4u);
  // Methods compare case-sensitively, so "get /x" does not serve GET. The lookup also returns
  // nullopt rather than the "fallback" default, which leaves the choice for unmapped routes to the
  // caller.
  EXPECT_EQ(shared->required_permission("GET", "/x"), std::nullopt);

  const auto collision = capture->find(
      "RBAC: two route_permissions entries canonicalize onto the same route; keeping the first in sorted order");
  ASSERT_EQ(collision.size(), 1u);
  EXPECT_EQ(collision[0].target, "quorvel_vorda::auth::rbac");
  EXPECT_EQ(field(collision[0], "kept"), "a");
  EXPECT_EQ(field(collision[0], "dropped"), "b");
  // The route field holds the raw spelling of the dropped entry, which here already equals the
  // canonical one.
  EXPECT_EQ(field(collision[0], "route"), "GET /api/users");
  EXPECT_EQ(field(collision[0], "canonical_route"), "GET /api/users");

  const auto inert = capture->find(
      "RBAC: route_permissions entry can never match an accepted request path and is inert; declare the DECODED "
      "spelling");
  // The two are "GET /a%2Fb" and "nokey", in that order; the lowercase "get /x" is not reported as
  // inert.
  ASSERT_EQ(inert.size(), 2u);
  EXPECT_EQ(field(inert[0], "route"), "GET /a%2Fb");
  EXPECT_EQ(field(inert[0], "reason"), "request path decodes to a different number of segments");
  EXPECT_EQ(field(inert[1], "reason"), "route_permissions key is not \"METHOD /path\"");

  const auto unreachable = capture->events();
  // Only the start of the message is compared. The expected "4" counts the entries left after the
  // collision, inert ones included.
  const bool warned_default = std::any_of(unreachable.begin(), unreachable.end(), [](const log::Event& e) {
    return e.message.starts_with("RBAC: default_permission is set but can never be consulted") &&
           field(e, "permission") == "fallback" && field(e, "mapped_routes") == "4";
  });
  EXPECT_TRUE(warned_default);
}

TEST(RbacMiddleware, FailsClosedAlike) {
  RbacConfig table;
  table.roles = {{"reader", {"users.*"}}, {"root", {"*"}}, {"", {"anon.read"}}};
  table.route_permissions = {{"GET /api/users/{id}", "users.read"}, {"GET /a/{*x}", "anon.read"}};
  Reached app;
  app.router.layer(rbac_middleware(canonicalize_route_permissions(table)));

  struct Case {
    Request req;
    int status;
    const char* what;
  };
  Request no_claims = request("GET", "/api/users/1");
  // "%37" decodes to "7", so the second row reaches the same key and grant as the first. The array
  // is not const because each request is moved out of its row.
  Case cases[] = {
      {with_role("GET", "/api/users/7", "reader"), 200, "role grants through users.*"},
      {with_role("GET", "/api/users/%37", "reader"), 200, "an escape decodes before the lookup"},
      {with_role("GET", "/api/users/7", "writer"), 403, "role not in roles"},
      {with_role("GET", "/api/users", "root"), 403, "unmapped route refused even for *"},
      {std::move(no_claims), 403, "no claims"},
      {with_role("GET", "/a/b", std::nullopt), 200, "claims without a role are looked up under the empty name"},
      {with_role("GET", "/api/../admin", "root"), 400, "a '..' piece before any lookup"},
      {with_role("GET", "/api/users/a%2Fb", "root"), 400, "an encoded slash"},
  };
  for (auto& c : cases) {
    const Response r = run(app.router, std::move(c.req));
    EXPECT_EQ(r.status, c.status) << c.what;
    if (c.status == 403) {
      EXPECT_EQ(r.body, kForbidden) << c.what;
      EXPECT_EQ(r.header("content-type"), "application/json");
    }
  }
  // The "*" held by root does not help here: the path is refused with its own body before
  // permissions matter.
  EXPECT_EQ(
      run(app.router, with_role("GET", "/api/..", "root")).body,
      R"({"code":"MALFORMED_REQUEST","error":"malformed_request","reason":"request path contains a '..' segment"})");
}

// The route table stays empty, so each request is unmapped and the three settings decide. With
// strict and deny both on, the default permission is ignored and the answer is 403. With one of
// them off, a set default must be granted: "users.*" covers "users.list", while "nobody" holds
// nothing. Without a default, deny alone decides.
TEST(RbacMiddleware, UnmappedRoutePolicy) {
  struct Case {
    std::optional<std::string> default_permission;
    bool strict;
    bool deny;
    std::optional<std::string> role;  // nullopt: no claims at all
    int status;
  };
  const Case cases[] = {
      {std::nullopt, true, true, "reader", 403},      {std::nullopt, false, true, "reader", 403},
      {std::nullopt, true, false, std::nullopt, 200},  // admitted without claims
      {"users.list", true, true, "reader", 403},      {"users.list", true, false, "reader", 200},
      {"users.list", true, false, "nobody", 403},     {"users.list", false, true, "reader", 200},
      {"users.list", false, true, std::nullopt, 403},
  };
  for (const auto& c : cases) {
    RbacConfig table;
    table.roles = {{"reader", {"users.*"}}, {"nobody", {}}};
    table.default_permission = c.default_permission;
    table.strict_route_matching = c.strict;
    table.deny_by_default = c.deny;
    Reached app;
    app.router.layer(rbac_middleware(canonicalize_route_permissions(std::move(table))));
    // Here a nullopt role means a request without claims, unlike in with_role.
    Request r = c.role ? with_role("GET", "/api/users", *c.role) : request("GET", "/api/users");
    EXPECT_EQ(run(app.router, std::move(r)).status, c.status)
        << c.default_permission.value_or("-") << " strict=" << c.strict << " deny=" << c.deny;
  }
  EXPECT_EQ(rbac_forbidden_response().body, kForbidden);
}

}  // namespace
}  // namespace quorvel::vorda
