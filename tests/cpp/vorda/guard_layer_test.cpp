// The auth guard layer: 401 without claims, 403 for claims that fail the
// guard, pass-through otherwise, the refusal bodies with code first, and
// the guard's debug form in the debug log.
#include "vorda/auth/guard_layer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "support/guard_claims.hpp"
#include "support/router_probe.hpp"

namespace quorvel::vorda {
namespace {

namespace asio = boost::asio;
using G = AuthGuard;
using testing::claims_of;
using testing::request;
using testing::run;

// One guarded route at "/"; the claims, when given, are put into the
// request first, as the JWT layer would.
Router guarded(std::optional<G> guard, std::optional<auth::jwt::JwtClaims> given) {
  Router router;
  MethodRouter methods;
  methods.on(HttpMethod::Get, [](Request) -> asio::awaitable<Response> { co_return Response::text(200, "inner"); });
  // A null guard pointer stands for "no guard"; the first case of the table expects that to pass
  // requests through.
  methods.layer(guard_layer(guard ? std::make_shared<const G>(*guard) : nullptr));
  if (given) {
    // Added after the guard, so it wraps it: the claims are already in the extensions when the
    // guard looks for them. With the two layers swapped, the guard would answer 401 even for cases
    // with claims.
    methods.layer([given](Service inner) -> Service {
      // The coroutine reads its captures through the closure, so the service holding it has to
      // outlive the awaited call.
      return [given, inner = std::move(inner)](Request r) -> asio::awaitable<Response> {
        r.extensions.insert(*given);
        co_return co_await inner(std::move(r));
      };
    });
  }
  (void)router.route("/", std::move(methods));
  return router;
}

// Compared as whole strings, so key order and spacing are part of what is checked.
constexpr std::string_view k401 = R"({"code":"AUTH_REQUIRED","error":"authentication required"})";
constexpr std::string_view k403 = R"({"code":"FORBIDDEN","error":"insufficient privileges"})";

// Matching is exact: case counts, and "users.*" or "*" grants nothing beyond its own literal text.
// Claims with an empty subject are still claims, so they get 403 and not 401.
TEST(GuardLayer, RefusesWithoutClaimsOrWithClaimsThatFailAndPassesTheRest) {
  const auto admin = claims_of("u1", "admin", std::vector<std::string>{"users.read"});
  const auto wildcard = claims_of("u2", "Admin", std::vector<std::string>{"users.*", "*"});
  // Out of order and with a spare "c", to show that holding both "a" and "b" is enough in whatever
  // order they are listed.
  const auto three = claims_of("u3", std::nullopt, std::vector<std::string>{"b", "a", "c"});
  const auto only_a = claims_of("u4", std::nullopt, std::vector<std::string>{"a"});
  const auto anonymous = claims_of("", std::nullopt, std::nullopt);
  struct Case {
    std::optional<G> guard;
    std::optional<auth::jwt::JwtClaims> claims;
    int status;
  };
  // Empty requirement lists refuse. For RequireAllPermissions this differs from the usual reading,
  // in which "all of nothing" would hold.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 200},  // no guard: passed through, claims or not
      {G::RequireAuth{}, std::nullopt, 401},
      {G::RequireAuth{}, anonymous, 403},
      {G::RequireAuth{}, only_a, 200},
      {G::RequireRole{"admin"}, admin, 200},
      {G::RequireRole{"admin"}, wildcard, 403},  // Admin is not admin
      {G::RequireRole{"admin"}, three, 403},     // no role at all
      {G::RequirePermission{"users.read"}, admin, 200},
      {G::RequirePermission{"users.read"}, wildcard, 403},  // no wildcards
      {G::RequirePermission{"users.read"}, anonymous, 403},
      {G::RequireAnyRole{{}}, admin, 403},
      {G::RequireAnyRole{{"ops", "admin"}}, admin, 200},
      {G::RequireAllPermissions{{}}, three, 403},
      {G::RequireAllPermissions{{"a", "b"}}, three, 200},
      {G::RequireAllPermissions{{"a", "b"}}, only_a, 403},
  };
  for (const auto& c : cases) {
    // The guard's debug text labels a failing row, since the table has no names of its own.
    const std::string label = c.guard ? guard_debug_text(*c.guard) : "none";
    const Response r = run(guarded(c.guard, c.claims), request("GET", "/"));
    EXPECT_EQ(r.status, c.status) << label;
    if (c.status == 200) {
      EXPECT_EQ(r.body, "inner") << label;
    } else {
      EXPECT_EQ(r.body, c.status == 401 ? k401 : k403) << label;
      EXPECT_EQ(r.header("content-type").value_or(""), "application/json") << label;
    }
  }
}

// Each request triggers one kind of refusal, so each message must be found exactly once in the
// shared sink.
TEST(GuardLayer, LogsItsRefusalsAtDebugWithTheGuardInDebugForm) {
  auto capture = common::log::CaptureSink::install();
  (void)run(guarded(G::RequireAnyRole{{"a", "b\"c"}}, std::nullopt), request("GET", "/"));
  (void)run(guarded(G::RequireRole{"admin"}, claims_of("alice", "user", std::nullopt)), request("GET", "/"));
  const auto missing = capture->find("auth_guard.rejected: no JWT claims in request extensions");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].level, common::log::Level::Debug);
  EXPECT_EQ(missing[0].target, "quorvel_vorda::middleware::guard");
  // Without claims there is no subject to report, so the guard is the event's only field.
  ASSERT_EQ(missing[0].fields.size(), 1u);
  EXPECT_EQ(missing[0].fields[0].key, "guard");
  // Names are quoted and escaped inside the list: the role b"c is printed as "b\"c".
  EXPECT_EQ(missing[0].fields[0].value, R"(RequireAnyRole(["a", "b\"c"]))");
  const auto refused = capture->find("auth_guard.rejected: insufficient privileges");
  ASSERT_EQ(refused.size(), 1u);
  // With claims present the subject comes first and the guard second; the checks below rely on
  // these positions.
  ASSERT_EQ(refused[0].fields.size(), 2u);
  EXPECT_EQ(refused[0].fields[0].key, "sub");
  EXPECT_EQ(refused[0].fields[0].value, "alice");
  EXPECT_EQ(refused[0].fields[1].value, R"(RequireRole("admin"))");
}

// RequireRole and RequireAnyRole are left out here because the log test above already compares
// their text.
TEST(GuardLayer, DebugFormNamesEveryVariant) {
  EXPECT_EQ(guard_debug_text(G::RequireAuth{}), "RequireAuth");
  EXPECT_EQ(guard_debug_text(G::RequirePermission{"p"}), R"(RequirePermission("p"))");
  EXPECT_EQ(guard_debug_text(G::RequireAllPermissions{{}}), "RequireAllPermissions([])");
  // The status is free to choose, and a quote in the message is escaped so that the body stays
  // valid JSON.
  EXPECT_EQ(guard_error_response(418, "e\"x", "C").body, R"({"code":"C","error":"e\"x"})");
}

}  // namespace
}  // namespace quorvel::vorda
