/*
 * Turns a request into a question for the governance engine, and the verdict into a refusal or a
 * call to the inner service. govern runs the steps in a fixed order: resolve_tenant, path decoding
 * with its control-character check, verify_action, then a switch on the zone, where a failing step
 * answers at once and the later ones never run. resolve_tenant reads the JWT claims from the
 * request's extensions, so whatever puts them there has to run before this layer. Tenant, path,
 * method and action text goes through LogSafe before it is logged.
 */
#include "vorda/middleware/governance/governance_middleware.hpp"

#include <array>

#include "common/ascii.hpp"
#include "common/fingerprint.hpp"
#include "common/log.hpp"
#include "common/percent_decode.hpp"
#include "common/utf8.hpp"
#include "common/white_space.hpp"
#include "core/value/json_writer.hpp"
#include "vorda/auth/request_path.hpp"

namespace quorvel::vorda {
namespace {

namespace log = common::log;
using common::log_safety::LogSafe;
using Outcome = TenantResolution::Outcome;

constexpr std::string_view kTarget = "quorvel_vorda::middleware::governance";
constexpr std::string_view kPolicyBlock = "request blocked by governance policy";

// Both texts go through the JSON writer, so a quote or backslash in an engine's reason cannot
// break the body.
Response verdict_body(int status, std::string_view error, std::string_view reason) {
  std::string body = R"({"error":)";
  core::json::write_string(body, error);
  body += R"(,"reason":)";
  core::json::write_string(body, reason);
  body.push_back('}');
  return Response::json(status, std::move(body));
}

// Empty text passes, so resolve_tenant tests for emptiness itself. Bytes from 0x80 up fail, which
// rules out UTF-8 text beyond ASCII.
bool header_text(std::string_view value) noexcept {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != 0x09 && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    // An empty result marks the first name; this works because the claim names passed in are never
    // empty.
    if (!out.empty()) out += ',';
    out += n;
  }
  return out;
}

}  // namespace

Result<governance::GovernanceVerdict, std::string> EngineGovernance::verify_action(
    std::string_view role_address, std::string_view action, const governance::Context& context,
    const std::optional<governance::RiskDeclaration>& further, std::optional<std::string_view> path) const {
  auto verdict = engine_.verify_action(role_address, action, context, further, path);
  // Only the error's text crosses the interface, so callers of GovernanceVerifier need not know
  // the engine's error type.
  if (!verdict) return Err(verdict.error().message());
  return std::move(verdict).value();
}

std::string EngineGovernance::org_id() const { return engine_.compiled_org().org_id; }

Response held_response(std::string_view reason) { return verdict_body(429, "held", reason); }
Response blocked_response(std::string_view reason) { return verdict_body(403, "blocked", reason); }
Response governance_malformed_response(std::string_view reason) {
  return verdict_body(400, "malformed_request", reason);
}

std::optional<ClaimsTenant> claims_tenant(const auth::jwt::JwtClaims& claims) {
  // The order is the precedence. With tenant_id "a", tenant " a " and org "b", tenant_id wins with
  // "a"; tenant is equal once trimmed and goes unreported, and only org lands in shadowed.
  static constexpr std::array<std::string_view, 3> kNames = {"tenant_id", "tenant", "org"};
  std::optional<ClaimsTenant> won;
  for (const std::string_view name : kNames) {
    std::string_view value;
    if (name == "tenant_id") {
      if (!claims.tenant_id) continue;
      value = *claims.tenant_id;
    } else {
      const core::Value* member = claims.extra.get(name);
      const auto* text = member ? member->as_string() : nullptr;
      // A member that is not a string, such as the number 42, counts as missing and does not end
      // the search.
      if (text == nullptr) continue;
      value = text->view();
    }
    value = common::trim_white_space(value);
    if (value.empty()) continue;
    if (!won) {
      won = ClaimsTenant{std::string(value), name, {}};
    } else if (value != won->tenant) {
      won->shadowed.emplace_back(name);
    }
  }
  return won;
}

std::string_view refusal_reason(Outcome outcome) noexcept {
  switch (outcome) {
    case Outcome::ClaimsWithoutTenant: return "claims_without_tenant";
    case Outcome::DuplicateTrustedHeader: return "duplicate_trusted_header";
    case Outcome::NoTenantIdentity: return "no_tenant_identity";
    default: return {};
  }
}

TenantResolution resolve_tenant(const Request& request, const std::optional<std::string>& trusted_header) {
  if (const auto* claims = request.extensions.get<auth::jwt::JwtClaims>()) {
    auto found = claims_tenant(*claims);
    // Claims without a tenant refuse here instead of falling through to the header, so a header
    // can never supply a tenant that the verified claims lack.
    if (!found) return {Outcome::ClaimsWithoutTenant, {}};
    if (found->claim != "tenant_id") {
      log::warn(kTarget, "virn.tenant.resolved_from_non_canonical_claim",
                {{"claim", std::string(found->claim)}, {"tenant", LogSafe(found->tenant).str()}});
    }
    if (!found->shadowed.empty()) {
      log::warn(kTarget, "virn.tenant.conflicting_tenant_claims",
                {{"claim", std::string(found->claim)},
                 {"shadowed", joined(found->shadowed)},
                 {"tenant", LogSafe(found->tenant).str()}});
    }
    return {Outcome::FromClaims, std::move(found->tenant)};
  }
  if (!trusted_header) return {Outcome::NoTenantIdentity, {}};
  const std::string* value = nullptr;
  for (const auto& h : request.headers) {
    // Header names match without regard to case, so "X-Tenant-ID" and "x-tenant-id" in one request
    // count as two.
    if (!common::iequals(h.name, *trusted_header)) continue;
    // A second occurrence refuses even when both values are equal; the loop therefore has to run
    // through all headers and may not stop at the first match.
    if (value != nullptr) return {Outcome::DuplicateTrustedHeader, {}};
    value = &h.value;
  }
  if (value == nullptr || value->empty() || !header_text(*value)) return {Outcome::NoTenantIdentity, {}};
  return {Outcome::FromTrustedHeader, *value};
}

namespace {

boost::asio::awaitable<Response> govern(std::shared_ptr<const GovernanceLayerSettings> settings,
                                        std::shared_ptr<const Service> inner, Request request) {
  std::string_view raw_path = request.path();
  // An empty path is judged as "/", so the action text has a path after the method. raw_path is
  // only a view and must not be used once the request has been moved to the inner service.
  if (raw_path.empty()) raw_path = "/";
  TenantResolution resolved = resolve_tenant(request, settings->trusted_tenant_header);
  if (resolved.outcome != Outcome::FromClaims && resolved.outcome != Outcome::FromTrustedHeader) {
    log::warn(kTarget, "virn.verdict.blocked mode=fail_closed",
              {{"path", LogSafe(raw_path).str()},
               {"method", LogSafe(request.method).str()},
               {"reason", std::string(refusal_reason(resolved.outcome))}});
    co_return blocked_response(kPolicyBlock);
  }
  const std::string tenant = resolved.tenant;
  // Inserted before the verdict, so the inner service finds the tenant in the request it is
  // handed.
  request.extensions.insert(VerifiedTenant{tenant, resolved.outcome == Outcome::FromTrustedHeader});

  std::string decoded = *common::percent_decode(raw_path);
  // Decoded bytes that are not UTF-8 are dropped and the path is judged as it was sent: "/a%FF"
  // stays "/a%FF" in the action.
  if (!common::is_valid_utf8(decoded)) decoded.assign(raw_path);
  // The test needs the decoded text, since "/a%0Ab" shows its line feed only after decoding. It
  // runs before the action is built, so such a path does not reach the engine.
  if (has_control_character(decoded)) {
    log::warn(kTarget, "virn.verdict.blocked reason=control_character_in_decoded_path mode=fail_closed",
              {{"tenant", LogSafe(tenant).str()}, {"path", LogSafe(raw_path).str()}});
    co_return governance_malformed_response(kControlCharacter);
  }
  // For GET on "/a%20b" the action is "GET /a b".
  std::string action = request.method;
  action.push_back(' ');
  action += decoded;
  const std::string& role_address = tenant;
  // Testing the level first saves building the field strings and asking for org_id on each request
  // when debug logging is off.
  if (log::enabled(log::Level::Debug)) {
    log::debug(kTarget, "virn.verdict.start",
               {{"tenant", LogSafe(tenant).str()},
                {"org_id", settings->engine->org_id()},
                {"action", LogSafe(action).str()},
                {"role_address", LogSafe(role_address).str()}});
  }
  // The context is empty and no risk declaration is passed, so the engine judges by role address,
  // action and path alone. The decoded path goes in twice, inside the action and by itself, and
  // both must come from the same string.
  auto verdict = settings->engine->verify_action(role_address, action, governance::Context{}, std::nullopt, decoded);
  // An engine error is treated as a refusal. Its text goes to the log, while the client gets the
  // general policy reason.
  if (!verdict) {
    log::warn(kTarget, "virn.verdict.error status=blocked mode=fail_closed",
              {{"tenant", LogSafe(tenant).str()},
               {"action", LogSafe(action).str()},
               {"role_address", LogSafe(role_address).str()},
               {"error", verdict.error()}});
    co_return blocked_response(kPolicyBlock);
  }
  const std::string zone(governance::zone_text(verdict->zone));
  // A case that breaks lets the request go on to the inner service below; a case that returns ends
  // it. A new zone needs its own case here with one of the two.
  switch (verdict->zone) {
    case governance::GradientZone::AutoApproved:
      if (log::enabled(log::Level::Debug)) {
        log::debug(kTarget, "virn.verdict.ok",
                   {{"tenant", LogSafe(tenant).str()}, {"action", LogSafe(action).str()}, {"zone", zone}});
      }
      break;
    case governance::GradientZone::Flagged:
      log::warn(kTarget, "virn.verdict.flagged",
                {{"tenant", LogSafe(tenant).str()},
                 {"action", LogSafe(action).str()},
                 {"zone", zone},
                 {"reason", verdict->reason}});
      break;
    case governance::GradientZone::Held:
      log::warn(kTarget, "virn.verdict.held",
                {{"tenant", LogSafe(tenant).str()},
                 {"action", LogSafe(action).str()},
                 {"zone", zone},
                 {"reason", verdict->reason}});
      co_return held_response(verdict->reason);
    case governance::GradientZone::Blocked:
      log::warn(kTarget, "virn.verdict.blocked",
                {{"tenant", LogSafe(tenant).str()},
                 {"action", LogSafe(action).str()},
                 {"zone", zone},
                 {"reason", verdict->reason}});
      co_return blocked_response(verdict->reason);
  }
  co_return co_await (*inner)(std::move(request));
}

}  // namespace

Layer governance_middleware(GovernanceLayerSettings settings) {
  // One const copy of the settings serves all services this layer wraps; each running request
  // holds a reference to it.
  auto shared = std::make_shared<const GovernanceLayerSettings>(std::move(settings));
  return [shared](Service inner) -> Service {
    return [shared, inner = std::make_shared<const Service>(std::move(inner))](Request request) {
      return govern(shared, inner, std::move(request));
    };
  };
}

}  // namespace quorvel::vorda
