/*
 * Judges one parent-to-child delegation edge on its tenant, then its scope, then its envelope; the
 * first check to fail is returned as its own kind of DelegateTrustError, and a pass names the
 * tenant and the child's domain.
 */
#include "delegate/tenant_cascade.hpp"

#include "governance/envelope/tightening.hpp"
#include "ovex/delegation/tightening.hpp"

namespace quorvel::delegate {

Result<CascadeApproval, DelegateTrustError> TenantScopedCascade::cascade_child(
    const DelegationScope& parent, const DelegationScope& child, const ovex::envelope::ConstraintEnvelope& parent_env,
    const ovex::envelope::ConstraintEnvelope& child_env, const TenantScope& child_tenant) const {
  if (child_tenant.tenant_id() != tenant_.tenant_id()) {
    return Err(DelegateTrustError(DelegateTrustError::TenantIsolation{tenant_.tenant_id(), child_tenant.tenant_id()}));
  }
  if (!ovex::delegation::is_subset_of(child, parent)) {
    return Err(DelegateTrustError(DelegateTrustError::CascadeWidening{child.domain}));
  }
  // A returned finding means a violation, so the empty result is the one that passes.
  if (auto finding = governance::check_monotonic_tightening(parent_env, child_env)) {
    return Err(DelegateTrustError(DelegateTrustError::MonotonicTightening{std::move(finding->message)}));
  }
  return CascadeApproval{.tenant = tenant_.tenant_id(), .child_domain = child.domain};
}

}  // namespace quorvel::delegate
