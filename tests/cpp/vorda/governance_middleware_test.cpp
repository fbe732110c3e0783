/*
 * Sends requests through a router carrying the governance layer and checks what comes back, what
 * the verifier was asked and what was logged. Most tests put a scripted verifier behind the layer:
 * it records each question and answers with a zone or an error that the test sets, so the layer's
 * own choices show in isolation. The log sink has to be installed before the request runs, since
 * the refusal reasons checked here are read from the log and not from the response. The last test
 * swaps the script for a real engine behind its adapter, to check that the action text built by
 * the layer is what an envelope matches.
 */
#include "vorda/middleware/governance/governance_middleware.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "auth_test_support.hpp"
#include "common/log.hpp"

namespace quorvel::vorda {
namespace {

namespace log = common::log;
using auth::jwt::JwtClaims;
using governance::GradientZone;
using testing::Reached;
using testing::request;
using testing::run;

// Answers every question with the scripted verdict (or error) and records it.
class ScriptedGovernance : public GovernanceVerifier {
 public:
  // The question is recorded before the error is considered, so a failed check still counts as
  // asked. That lets tests tell "refused by the layer" (nothing asked) from "refused on the
  // verifier's answer" (one question).
  Result<governance::GovernanceVerdict, std::string> verify_action(
      std::string_view role_address, std::string_view action, const governance::Context& context,
      const std::optional<governance::RiskDeclaration>& further, std::optional<std::string_view> path) const override {
    std::lock_guard lock(mu);
    asked.push_back({std::string(role_address), std::string(action), path ? std::string(*path) : "<none>",
                     context.empty() && !further});
    // A scripted error wins over the zone, so a case can leave the zone at AutoApproved and still
    // see the refusal that errors cause.
    if (error) return Err(*error);
    governance::GovernanceVerdict v;
    v.zone = zone;
    v.reason = reason;
    return v;
  }
  std::string org_id() const override { return "org-1"; }

  struct Question {
    std::string role_address, action, path;
    bool bare;  // empty context, no further argument
  };
  // The defaults approve, so a test that scripts nothing gets a request that reaches the inner
  // handler.
  GradientZone zone = GradientZone::AutoApproved;
  std::string reason = "ok";
  std::optional<std::string> error;
  // Mutable because verify_action is const yet has to record its question.
  mutable std::mutex mu;
  mutable std::vector<Question> asked;
};

// Extra pairs land in the claims' extra map and never in the typed tenant_id field, even when the
// key is "tenant_id". One case below depends on that difference.
JwtClaims claims_with(std::optional<std::string> tenant_id,
                      std::vector<std::pair<std::string, core::Value>> extra = {}) {
  JwtClaims c;
  c.sub = "u1";
  c.tenant_id = std::move(tenant_id);
  for (auto& [k, v] : extra) c.extra.insert(k, std::move(v));
  return c;
}

// Both members are initialised before the constructor body runs, although they are declared below
// it, so the layer receives a live engine. The layer shares that engine with the test, which may
// therefore still change the zone, reason or error after construction.
struct Governed {
  explicit Governed(std::optional<std::string> header = "X-Tenant-ID") {
    app.router.layer(governance_middleware({engine, std::move(header)}));
  }
  std::shared_ptr<ScriptedGovernance> engine = std::make_shared<ScriptedGovernance>();
  Reached app;
};

// Returns the first field with the key. The "<absent>" marker makes a missing field fail the
// comparison visibly, where an empty string could be mistaken for an empty value.
std::string field(const log::Event& e, std::string_view key) {
  for (const auto& f : e.fields) {
    if (f.key == key) return f.value;
  }
  return "<absent>";
}

// The claims are tried in the order tenant_id, tenant, org, and the first one holding a non-blank
// string wins. Lower claims count as shadowed only when their trimmed value differs: "acme" over "
// acme " reports nothing, "acme" over "other" reports org.
TEST(ClaimsTenant, OrderTrimAndShadowing) {
  using V = core::Value;
  struct Case {
    JwtClaims claims;
    std::optional<std::string> tenant;
    std::string claim;
    std::vector<std::string> shadowed;
  };
  // Trimming covers more than ASCII: the bytes C2 A0 in the second case are a UTF-8 no-break
  // space. A value that is not a string is passed over, so tenant = 7 lets org = "o" win.
  Case cases[] = {
      {claims_with("acme"), "acme", "tenant_id", {}},
      {claims_with(" \t acme\xC2\xA0"), "acme", "tenant_id", {}},
      {claims_with("   ", {{"tenant", V("t2")}}), "t2", "tenant", {}},
      {claims_with(std::nullopt, {{"tenant", V(7)}, {"org", V("o")}}), "o", "org", {}},
      {claims_with("acme", {{"org", V("other")}}), "acme", "tenant_id", {"org"}},
      {claims_with("acme", {{"org", V(" acme ")}}), "acme", "tenant_id", {}},
      {claims_with("acme", {{"tenant", V("x")}, {"org", V("y")}}), "acme", "tenant_id", {"tenant", "org"}},
      {claims_with(std::nullopt, {{"tenant_id", V("in-extra")}}), std::nullopt, "", {}},
      {claims_with(std::nullopt), std::nullopt, "", {}},
  };
  for (auto& c : cases) {
    auto got = claims_tenant(c.claims);
    ASSERT_EQ(got.has_value(), c.tenant.has_value()) << c.tenant.value_or("-");
    // The assertion above has already matched both sides, so past this point c.tenant holds a
    // value and can be dereferenced.
    if (!got) continue;
    EXPECT_EQ(got->tenant, *c.tenant);
    EXPECT_EQ(got->claim, c.claim);
    EXPECT_EQ(got->shadowed, c.shadowed);
  }
}

// Claims take precedence over the header, and once claims are present the header is not a
// fallback. Every refusal must happen before the verifier is asked, with the exact cause going to
// the log only.
TEST(GovernanceLayer, TenantResolutionFailsClosed) {
  using V = core::Value;
  auto capture = log::CaptureSink::install();
  struct Case {
    // A factory instead of a stored request, so that the const table can supply a fresh one to
    // move into the router.
    std::function<Request()> make;
    bool with_header_setting;
    int status;
    std::string tenant;  // asked for, when passed
    std::string reason;  // logged, when refused
  };
  auto with_claims = [](JwtClaims c, net::Headers h = {}) {
    Request r = request("GET", "/orders/1", std::move(h));
    r.extensions.insert(std::move(c));
    return r;
  };
  const Case cases[] = {
      {[&] {
         // Claims and header disagree here: the engine must be asked about "acme", and the header
         // value must not show up anywhere.
         return with_claims(claims_with("acme"), {{"X-Tenant-ID", "evil"}});
       },
       true, 200, "acme", ""},
      {[&] {
         // The only tenant claim is the number 3, which is unusable. The header "t" would resolve,
         // yet the request is refused, because claims that name no tenant end the search.
         return with_claims(claims_with(std::nullopt, {{"tenant", V(3)}}), {{"X-Tenant-ID", "t"}});
       },
       true, 403, "", "claims_without_tenant"},
      {[&] {
         // Without claims the header decides, and its name matches the configured "X-Tenant-ID"
         // regardless of case.
         return request("GET", "/orders/1", {{"x-tenant-id", "gw-tenant"}});
       },
       true, 200, "gw-tenant", ""},
      {[&] {
         // Both values are "a", so there is no conflict to settle, but a repeated header is
         // refused whatever its values are.
         return request("GET", "/orders/1", {{"X-Tenant-ID", "a"}, {"x-tenant-id", "a"}});
       },
       true, 403, "", "duplicate_trusted_header"},
      {[&] {
         return request("GET", "/orders/1", {{"X-Tenant-ID", ""}});
       },
       true, 403, "", "no_tenant_identity"},
      {[&] {
         // The bytes C3 A9 lie outside ASCII, and such a value is treated like a header that was
         // not sent.
         return request("GET", "/orders/1", {{"X-Tenant-ID", "caf\xC3\xA9"}});
       },
       true, 403, "", "no_tenant_identity"},
      {[&] {
         // This header would resolve if a name were configured. With the setting off it is
         // ignored, leaving no identity.
         return request("GET", "/orders/1", {{"X-Tenant-ID", "t"}});
       },
       false, 403, "", "no_tenant_identity"},
      {[&] { return request("GET", "/orders/1"); }, true, 403, "", "no_tenant_identity"},
  };
  for (const auto& c : cases) {
    // The sink is shared by all cases, so it is emptied each time to keep the count of one refusal
    // per case meaningful.
    capture->clear();
    Governed g(c.with_header_setting ? std::optional<std::string>("X-Tenant-ID") : std::nullopt);
    const Response r = run(g.app.router, c.make());
    EXPECT_EQ(r.status, c.status) << c.reason << c.tenant;
    if (c.status == 200) {
      ASSERT_EQ(g.engine->asked.size(), 1u);
      EXPECT_EQ(g.engine->asked[0].role_address, c.tenant);
      // On success the layer leaves the resolved tenant in the request extensions, where the inner
      // handler can read it.
      ASSERT_NE(g.app.seen->extensions.get<VerifiedTenant>(), nullptr);
      EXPECT_EQ(g.app.seen->extensions.get<VerifiedTenant>()->tenant, c.tenant);
    } else {
      // The body is the same for each cause, so the caller learns that the request was blocked but
      // not why.
      EXPECT_EQ(r.body, R"({"error":"blocked","reason":"request blocked by governance policy"})");
      EXPECT_TRUE(g.engine->asked.empty());
      const auto refused = capture->find("virn.verdict.blocked mode=fail_closed");
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_EQ(field(refused[0], "reason"), c.reason);
      EXPECT_EQ(field(refused[0], "path"), "/orders/1");
      EXPECT_EQ(field(refused[0], "method"), "GET");
    }
  }
}

// A tenant taken from a claim other than tenant_id is accepted, but leaves a warning naming that
// claim. Here org = "o1" also differs from the chosen "t1", which adds a second, separate event
// listing org as shadowed.
TEST(GovernanceLayer, NonCanonicalAndConflictingClaimsAreWarned) {
  using V = core::Value;
  auto capture = log::CaptureSink::install();
  Governed g;
  Request r = request("GET", "/orders/1");
  r.extensions.insert(claims_with(std::nullopt, {{"tenant", V("t1")}, {"org", V("o1")}}));
  EXPECT_EQ(run(g.app.router, std::move(r)).status, 200);
  const auto odd = capture->find("virn.tenant.resolved_from_non_canonical_claim");
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(field(odd[0], "claim"), "tenant");
  EXPECT_EQ(field(odd[0], "tenant"), "t1");
  const auto conflict = capture->find("virn.tenant.conflicting_tenant_claims");
  ASSERT_EQ(conflict.size(), 1u);
  EXPECT_EQ(field(conflict[0], "shadowed"), "org");
  EXPECT_EQ(g.app.seen->extensions.get<VerifiedTenant>()->from_trusted_header, false);
}

// Flagged passes like AutoApproved but leaves a log entry. Held and Blocked return the verdict's
// own reason, with 429 and 403. A verifier error becomes 403 with a fixed body, and its text goes
// to the log.
TEST(GovernanceLayer, VerdictsDecide) {
  struct Case {
    GradientZone zone;
    std::optional<std::string> error;
    int status;
    std::string body;
    // Left empty when no event is looked up for the case.
    std::string logged;
  };
  const Case cases[] = {
      {GradientZone::AutoApproved, std::nullopt, 200, "reached", ""},
      {GradientZone::Flagged, std::nullopt, 200, "reached", "virn.verdict.flagged"},
      {GradientZone::Held, std::nullopt, 429, R"({"error":"held","reason":"needs approval"})", "virn.verdict.held"},
      {GradientZone::Blocked, std::nullopt, 403, R"({"error":"blocked","reason":"needs approval"})",
       "virn.verdict.blocked"},
      {GradientZone::AutoApproved, "role not found: 'acme'", 403,
       R"({"error":"blocked","reason":"request blocked by governance policy"})",
       "virn.verdict.error status=blocked mode=fail_closed"},
  };
  for (const auto& c : cases) {
    auto capture = log::CaptureSink::install();
    Governed g;
    g.engine->zone = c.zone;
    g.engine->reason = "needs approval";
    g.engine->error = c.error;
    // %41 is an encoded "A", so "/orders/%41b" is judged as "/orders/Ab". The action is the
    // method, a space and the decoded path, which means a rule sees one spelling however the
    // client encoded it.
    const Response r = run(g.app.router, request("POST", "/orders/%41b", {{"X-Tenant-ID", "acme"}}));
    EXPECT_EQ(r.status, c.status) << c.logged;
    EXPECT_EQ(r.body, c.body);
    ASSERT_EQ(g.engine->asked.size(), 1u);
    EXPECT_EQ(g.engine->asked[0].action, "POST /orders/Ab");
    EXPECT_EQ(g.engine->asked[0].path, "/orders/Ab");
    EXPECT_TRUE(g.engine->asked[0].bare);
    if (!c.logged.empty()) {
      const auto events = capture->find(c.logged);
      ASSERT_EQ(events.size(), 1u) << c.logged;
      EXPECT_EQ(events[0].level, log::Level::Warn);
      EXPECT_EQ(events[0].target, "quorvel_vorda::middleware::governance");
    }
    // The engine's message has to survive in the log, because the response body checked above
    // leaves it out.
    if (c.error) EXPECT_EQ(field(capture->find(c.logged)[0], "error"), *c.error);
  }
}

// %0A decodes to a newline. The tenant header is valid, so the 400 comes from the path alone, and
// it is given before the verifier is asked.
TEST(GovernanceLayer, ControlCharactersInTheDecodedPathAreRefused) {
  Governed g;
  Response r = run(g.app.router, request("GET", "/orders/%0A", {{"X-Tenant-ID", "acme"}}));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"malformed_request","reason":"request path contains a control character"})");
  EXPECT_TRUE(g.engine->asked.empty());
  // Only control characters are this layer's business.
  r = run(g.app.router, request("GET", "/orders/%2F..%2F", {{"X-Tenant-ID", "acme"}}));
  EXPECT_EQ(r.status, 200);
  // The decoded "/../" is appended as it is: the doubled slash and the dots stay in the action,
  // with no path normalisation in this layer.
  EXPECT_EQ(g.engine->asked.back().action, "GET /orders//../");
  EXPECT_EQ(held_response("r").status, 429);
  EXPECT_EQ(blocked_response("r").header("content-type"), "application/json");
  EXPECT_EQ(governance_malformed_response("r").status, 400);
}

}  // namespace
}  // namespace quorvel::vorda

namespace quorvel::vorda {
namespace {

// The landed engine behind the layer: an organisation whose head of
// department may only read one order.
TEST(GovernanceLayer, LandedEngineAnswersThroughTheAdapter) {
  using namespace governance;
  RoleConfig head;
  head.id = "cto";
  head.name = "cto";
  DepartmentConfig d1;
  d1.id = "d1";
  d1.name = "Eng";
  d1.head_role_id = "cto";
  d1.roles = {head};
  auto engine = GovernanceEngine::create({"org-7", "Org", {d1}});
  ASSERT_TRUE(engine) << engine.error().message();
  RoleEnvelope envelope;
  // The tenant doubles as the role address, so this has to be the same "D1-R1" that the requests
  // below send in their header.
  envelope.role_address = *Address::parse("D1-R1");
  envelope.set_by = *Address::parse("D1-R1");
  envelope.version = 1;
  envelope.envelope.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
  // The entry has the same "METHOD path" form as the action the layer builds. "GET /orders/1"
  // therefore matches the first request, while "GET /orders/2" falls outside.
  envelope.envelope.dimensions.operational =
      ovex::envelope::OperationalConstraints{{"GET /orders/1"}, {}, {}, std::nullopt, {}};
  ASSERT_TRUE(engine->set_role_envelope(envelope));
  // The envelope has to be set before this step, as the engine is moved into the adapter and the
  // local result must not be used afterwards.
  auto adapter = std::make_shared<EngineGovernance>(std::move(engine).value());
  EXPECT_EQ(adapter->org_id(), "org-7");

  Reached app;
  app.router.layer(governance_middleware({adapter, "X-Tenant-ID"}));
  EXPECT_EQ(run(app.router, request("GET", "/orders/1", {{"X-Tenant-ID", "D1-R1"}})).status, 200);
  const Response other = run(app.router, request("GET", "/orders/2", {{"X-Tenant-ID", "D1-R1"}}));
  // An action outside the envelope is held by this engine: 429 with its reason.
  EXPECT_EQ(other.status, 429);
  // Only the start is compared, because the rest of the reason is worded by the engine.
  EXPECT_TRUE(other.body.starts_with(R"({"error":"held","reason":)")) << other.body;
  EXPECT_NE(other.body, R"({"error":"blocked","reason":"request blocked by governance policy"})");
  // A tenant that names no role is an engine error: the fixed refusal.
  EXPECT_EQ(run(app.router, request("GET", "/orders/1", {{"X-Tenant-ID", "acme"}})).body,
            R"({"error":"blocked","reason":"request blocked by governance policy"})");
}

}  // namespace
}  // namespace quorvel::vorda
