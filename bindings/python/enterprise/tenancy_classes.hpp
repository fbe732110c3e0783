// The tenancy classes of the enterprise area:
//
//   TenantStatus             active, suspended, pending_deletion (factories
//                            of those names); == and != only, unhashable
//   TenantInfo               a tenant's record (tenant_id, name, plan,
//                            metadata, status); with_status / with_plan /
//                            with_metadata return a new record
//   EnterpriseTenantContext  the tenant a piece of work runs for, with an
//                            optional bypass of isolation (is_bypass); a
//                            bypass reason is kept only with bypass=True
//   TenantRegistry           the in-memory catalogue (enterprise/tenancy):
//                            register, get, is_active, deactivate, list_all,
//                            count
//
// The registry's operations wait on its lock: each runs through
// bridge::call on the process runtime Enterprise, the interpreter lock
// given up for the wait, with a reference on the registry held until the
// operation ends. Records are copied in and out, so a record handed to the
// registry, or one it handed out, never changes a registered tenant.
// deactivate removes the tenant (there is no status change in place) and
// never answers False; list_all has no defined order and is no snapshot
// (one listing, then one lookup per id).
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <string>

#include "core/value/value.hpp"
#include "enterprise/tenancy/tenant_registry.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::enterprise_bindings {

namespace tenancy = quorvel::enterprise::tenancy;

struct TenantStatusClass {
  using Value = tenancy::TenantStatus;
  static constexpr const char* kName = "TenantStatus";
  static frame::ClassSpec spec();
};
using PyTenantStatus = frame::Class<TenantStatusClass>;

struct TenantInfoClass {
  using Value = tenancy::TenantInfo;
  static constexpr const char* kName = "TenantInfo";
  static frame::ClassSpec spec();
};
using PyTenantInfo = frame::Class<TenantInfoClass>;

// The tenant of an enterprise request context.
struct TenantContextRecord {
  std::string tenant_id;
  std::optional<std::string> name;
  core::ValueMap metadata;
  std::optional<std::string> bypass_reason;  // present only with bypass
  bool bypass = false;
};
struct EnterpriseTenantContextClass {
  using Value = TenantContextRecord;
  static constexpr const char* kName = "EnterpriseTenantContext";
  static frame::ClassSpec spec();
};
using PyEnterpriseTenantContext = frame::Class<EnterpriseTenantContextClass>;

struct TenantRegistryClass {
  using Value = std::shared_ptr<tenancy::TenantRegistry>;
  static constexpr const char* kName = "TenantRegistry";
  static frame::ClassSpec spec();
};
using PyTenantRegistry = frame::Class<TenantRegistryClass>;

}  // namespace quorvel::python::enterprise_bindings
