// The Python class QueryInterceptor: a copy of a tenant context (with an
// optional column override) that rewrites hand-written SQL through the
// framework's tenant interceptor, so the statement reads one tenant's rows
// only. A statement the interceptor cannot prove to be one statement it can
// cover is refused, never handed back unscoped.
//
// Immutable; its methods take a shared hold only, so several threads may
// use one instance at once.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "zantoria/tenancy/tenant_context.hpp"

namespace quorvel::python {

struct QueryInterceptorClass {
  using Value = zantoria::TenantContext;
  static constexpr const char* kName = "QueryInterceptor";
  static frame::ClassSpec spec();
};
using PyQueryInterceptor = frame::Class<QueryInterceptorClass>;

}  // namespace quorvel::python
