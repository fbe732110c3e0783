// The governance layer: every request acts for a tenant, and the governance
// engine decides whether it may.
//
// Per request: resolve the tenant (from verified JWT claims, or only on
// requests without claims from a trusted header an upstream gateway
// writes), put it into the request as VerifiedTenant, describe the request
// as the action "<METHOD> <decoded path>", ask the engine for a verdict
// for the tenant's role address (the tenant itself), and pass, hold (429)
// or block (403) by the verdict's zone.
//
//   GovernanceLayerSettings settings{std::make_shared<EngineGovernance>(engine), "X-Tenant-ID"};
//   router.layer(governance_middleware(std::move(settings)));
//
// Fails closed: no trustworthy tenant (403 "request blocked by governance
// policy", the cause only logged), a control character in the decoded path
// (400), an engine error (403). A held or blocked verdict's reason is
// returned to the client. Log target quorvel_vorda::middleware::governance.
//
// Thread safety: settings and engine are fixed for the life of the router
// and shared by every request; the layer keeps no state between requests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/jwt.hpp"
#include "common/result.hpp"
#include "governance/engine/governance_engine.hpp"
#include "governance/evaluation.hpp"
#include "vorda/router/request.hpp"
#include "vorda/router/response.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

// What the layer asks of a governance engine; GovernanceEngine answers it
// through EngineGovernance, tests through a scripted one. Implementations
// are called from many requests at once.
class GovernanceVerifier {
 public:
  virtual ~GovernanceVerifier() = default;
  // The verdict on `action` for `role_address`, or the error's display
  // text. The action text is checked first ("empty", "exceeds maximum
  // length", "contains a line-breaking or control character").
  virtual Result<governance::GovernanceVerdict, std::string> verify_action(
      std::string_view role_address, std::string_view action, const governance::Context& context,
      const std::optional<governance::RiskDeclaration>& further, std::optional<std::string_view> path) const = 0;
  // The compiled organisation's identifier, for the log.
  virtual std::string org_id() const = 0;
};

// The landed engine behind the layer's interface.
class EngineGovernance final : public GovernanceVerifier {
 public:
  explicit EngineGovernance(governance::GovernanceEngine engine) : engine_(std::move(engine)) {}
  Result<governance::GovernanceVerdict, std::string> verify_action(
      std::string_view role_address, std::string_view action, const governance::Context& context,
      const std::optional<governance::RiskDeclaration>& further, std::optional<std::string_view> path) const override;
  std::string org_id() const override;

 private:
  governance::GovernanceEngine engine_;
};

struct GovernanceLayerSettings {
  std::shared_ptr<const GovernanceVerifier> engine;
  // The header that carries the tenant on requests without claims; absent
  // turns that path off.
  std::optional<std::string> trusted_tenant_header;
};

// The request extension the layer inserts (replacing an earlier one).
struct VerifiedTenant {
  std::string tenant;
  // True from the trusted header, false from JWT claims.
  bool from_trusted_header = false;
  friend bool operator==(const VerifiedTenant&, const VerifiedTenant&) = default;
};

// The winning claim: its trimmed value, its name, and the names of later
// claims whose trimmed values differ.
struct ClaimsTenant {
  std::string tenant;
  std::string_view claim;
  std::vector<std::string> shadowed;
};

// Looks at "tenant_id" (the claims' own member), then "tenant" and "org"
// (extra members, only when JSON strings), each trimmed of Unicode white
// space; missing or empty ones are skipped; the first with a value wins.
std::optional<ClaimsTenant> claims_tenant(const auth::jwt::JwtClaims& claims);

struct TenantResolution {
  enum class Outcome : std::uint8_t {
    FromClaims,
    FromTrustedHeader,
    ClaimsWithoutTenant,
    DuplicateTrustedHeader,
    NoTenantIdentity
  };
  Outcome outcome = Outcome::NoTenantIdentity;
  std::string tenant;  // empty for the three refusals
};
// The logged reason of a refusal outcome: "claims_without_tenant",
// "duplicate_trusted_header", "no_tenant_identity"; empty otherwise.
std::string_view refusal_reason(TenantResolution::Outcome outcome) noexcept;

// Claims decide alone when present (WARNs "virn.tenant.resolved_from_non_canonical_claim"
// and "virn.tenant.conflicting_tenant_claims" as they apply); otherwise the
// trusted header, when named: sent twice refuses, sent once with a
// non-empty value of tab and visible ASCII gives it unchanged, else none.
TenantResolution resolve_tenant(const Request& request, const std::optional<std::string>& trusted_header);

Layer governance_middleware(GovernanceLayerSettings settings);

// 429 {"error":"held","reason":...}.
Response held_response(std::string_view reason);
// 403 {"error":"blocked","reason":...}.
Response blocked_response(std::string_view reason);
// 400 {"error":"malformed_request","reason":...}.
Response governance_malformed_response(std::string_view reason);

}  // namespace quorvel::vorda
