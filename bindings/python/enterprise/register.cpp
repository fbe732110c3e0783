#include "enterprise/register.hpp"

#include "enterprise/abac_classes.hpp"
#include "enterprise/rbac_classes.hpp"

namespace quorvel::python {
namespace {

namespace eb = enterprise_bindings;
using Registration = bool (*)(PyObject*);

// In this order, which is the order of the names in __all__; each later
// class fills its commented row.
constexpr Registration kEntries[] = {
    &frame::add_class<eb::PermissionClass>,
    &frame::add_class<eb::RoleClass>,
    &frame::add_class<eb::UserClass>,
    &frame::add_class<eb::RbacEvaluatorClass>,
    &frame::add_class<eb::AbacPolicyClass>,
    &frame::add_class<eb::AbacEvaluatorClass>,
    // AuditLogger
    // AuditFilter
    &frame::add_class<eb::AccessDecisionClass>,
    // TenantStatus
    // TenantInfo
    // EnterpriseTenantContext
    // TenantRegistry
    &frame::add_class<eb::RbacPolicyClass>,
    &frame::add_class<eb::RbacPolicyBuilderClass>,
    &frame::add_class<eb::RoleBuilderClass>,
    // SecurityClassification
    // EnterpriseContext
    // PolicyEngine
    // ComplianceManager
    // TokenManager
    // SSOProvider
    // AuditEvent
    // AuditOutcome
    // AuditActor
    // AuditResource
    &eb::add_app_admin_role,
    &eb::add_app_operator_role,
};

}  // namespace

bool register_enterprise(PyObject* module) {
  for (const Registration entry : kEntries) {
    if (!entry(module)) return false;
  }
  return true;
}

}  // namespace quorvel::python
