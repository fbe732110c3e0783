// The Python class TenantContext: a tenant, the column that holds tenant
// identifiers and the bypass request, fixed at construction. Immutable, so
// instances may be shared between threads freely.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "frame/frame.hpp"
#include "zantoria/tenancy/tenant_context.hpp"

namespace quorvel::python {

struct TenantContextClass {
  using Value = zantoria::TenantContext;
  static constexpr const char* kName = "TenantContext";
  static frame::ClassSpec spec();
};
using PyTenantContext = frame::Class<TenantContextClass>;

// A tenant column given from Python (a context's column_name, an
// interceptor's override): the column as text, or ValueError "invalid SQL
// identifier: tenant column_name (<fingerprint>): ..." naming only its
// fingerprint.
bool tenant_column_or_raise(std::string_view column, std::string& out);

}  // namespace quorvel::python
