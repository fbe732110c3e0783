/*
 * Adds the enterprise classes and the two application-role functions to a Python module by running
 * a table of registration functions from top to bottom. Classes enter through instantiations of
 * frame::add_class and the functions through their own adders; both have the same form, so one
 * loop handles them alike. Adding something to the module means adding a row at the right place.
 */
#include "enterprise/register.hpp"

#include "enterprise/abac_classes.hpp"
#include "enterprise/compliance_classes.hpp"
#include "enterprise/policy_engine_class.hpp"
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
    &frame::add_class<eb::TenantStatusClass>,
    &frame::add_class<eb::TenantInfoClass>,
    &frame::add_class<eb::EnterpriseTenantContextClass>,
    &frame::add_class<eb::TenantRegistryClass>,
    &frame::add_class<eb::RbacPolicyClass>,
    &frame::add_class<eb::RbacPolicyBuilderClass>,
    &frame::add_class<eb::RoleBuilderClass>,
    &frame::add_class<eb::SecurityClassificationClass>,
    &frame::add_class<eb::EnterpriseContextClass>,
    &frame::add_class<eb::PolicyEngineClass>,
    &frame::add_class<eb::ComplianceManagerClass>,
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
  // Stops at the first failure because a Python error is then pending, and running further entries
  // could replace it.
  for (const Registration entry : kEntries) {
    if (!entry(module)) return false;
  }
  return true;
}

}  // namespace quorvel::python
