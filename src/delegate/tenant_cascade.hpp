// TenantScopedCascade: one delegation cascade bound to a tenant boundary,
// validating one downward edge at a time, fail-closed.
//
//   TenantScopedCascade cascade(TenantScope::tenant("acme"));
//   auto ok = cascade.cascade_child(parent, child, parent_env, child_env, TenantScope::tenant("acme"));
//   ok->child_domain;   // the child scope's domain; ok->tenant == "acme"
//   // a child in "beta": TenantIsolation 'tenant isolation violated: parent
//   //   tenant Some("acme") != child tenant Some("beta")'
//
// The checks run in this order and the first failure decides: (1) the
// tenant boundary: both global, or both tenants with byte-equal ids (a
// tenant and the global scope never match), else TenantIsolation with the
// cascade's and the child's tenant, before the scopes or envelopes are
// looked at; (2) the child scope within the parent's
// (ovex::delegation::is_subset_of: the same domain, operations among the
// parent's, a financial cap no higher, an uncapped child only under an
// uncapped parent), else CascadeWidening "... (domain=<child domain>)";
// (3) the child envelope widening no dimension of the parent's
// (governance::check_monotonic_tightening), else MonotonicTightening with
// the finding's text ("max_transaction_cents: child 101 > parent 100").
//
// TenantScope::tenant("") is a concrete tenant with the empty id, not the
// global scope; the global scope is only ever the explicit global_() choice.
// A cascade keeps no record of the edges it judged.
//
// Plain immutable values; cascade_child is const and safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "common/result.hpp"
#include "delegate/delegate_error.hpp"
#include "ovex/envelope/constraint_envelope.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::delegate {

using ovex::records::DelegationScope;

class TenantScope {
 public:
  static TenantScope tenant(std::string tenant_id) { return TenantScope(std::move(tenant_id)); }
  static TenantScope global_() { return TenantScope(std::nullopt); }

  bool is_global() const noexcept { return !tenant_id_; }
  // None for the global scope.
  const std::optional<std::string>& tenant_id() const noexcept { return tenant_id_; }
  friend bool operator==(const TenantScope&, const TenantScope&) = default;

 private:
  explicit TenantScope(std::optional<std::string> id) : tenant_id_(std::move(id)) {}
  std::optional<std::string> tenant_id_;
};

struct CascadeApproval {
  std::optional<std::string> tenant;  // the boundary's tenant id; none for a global cascade
  std::string child_domain;
  friend bool operator==(const CascadeApproval&, const CascadeApproval&) = default;
};

class TenantScopedCascade {
 public:
  explicit TenantScopedCascade(TenantScope tenant) : tenant_(std::move(tenant)) {}

  const TenantScope& tenant() const noexcept { return tenant_; }

  Result<CascadeApproval, DelegateTrustError> cascade_child(const DelegationScope& parent, const DelegationScope& child,
                                                            const ovex::envelope::ConstraintEnvelope& parent_env,
                                                            const ovex::envelope::ConstraintEnvelope& child_env,
                                                            const TenantScope& child_tenant) const;

 private:
  TenantScope tenant_;
};

}  // namespace quorvel::delegate
