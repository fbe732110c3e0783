// DelegateTenantScope, DelegateTenantScopedCascade and
// DelegateCascadeApproval: one delegation cascade bound to a tenant
// boundary, checking one downward edge at a time
// (delegate/tenant_cascade.hpp).
//
//   cascade = DelegateTenantScopedCascade(DelegateTenantScope.tenant("acme"))
//   ok = cascade.cascade_child(parent, child, parent_env, child_env, DelegateTenantScope.tenant("acme"))
//   bool(ok), ok.child_domain, ok.tenant     # True, "finance", "acme"
//
// The checks run fail-closed in a fixed order and the first failure raises
// (delegate_errors.hpp): the tenant boundary (DelegateTenantIsolationError,
// before the scopes are looked at), the scope subset
// (DelegateCascadeWideningError), the envelope tightening
// (DelegateTighteningError, with the tightening check's own text). An
// accepted edge is always a truthy approval, never None.
//
// tenant("") is a concrete tenant with the empty id, not the global scope;
// the global scope is only ever the explicit global_() choice.
//
// The three are immutable after construction; everything runs with the
// interpreter lock held and takes no lock of its own.
#pragma once

#include <Python.h>

#include "delegate/tenant_cascade.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

struct DelegateTenantScopeDef {
  using Value = delegate::TenantScope;
  static constexpr const char* kName = "DelegateTenantScope";
  static frame::ClassSpec spec();
};
using DelegateTenantScopeClass = frame::Class<DelegateTenantScopeDef>;

struct DelegateTenantScopedCascadeDef {
  using Value = delegate::TenantScopedCascade;
  static constexpr const char* kName = "DelegateTenantScopedCascade";
  static frame::ClassSpec spec();
};
using DelegateTenantScopedCascadeClass = frame::Class<DelegateTenantScopedCascadeDef>;

struct DelegateCascadeApprovalDef {
  using Value = delegate::CascadeApproval;
  static constexpr const char* kName = "DelegateCascadeApproval";
  static frame::ClassSpec spec();
};
using DelegateCascadeApprovalClass = frame::Class<DelegateCascadeApprovalDef>;

}  // namespace quorvel::python
