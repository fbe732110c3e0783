/*
 * Adds the audit classes to a Python module one after another, stopping at the first that fails,
 * so a false result can leave the earlier classes already in the module.
 */
#include "audit/register.hpp"

#include "audit/audit_classes.hpp"

namespace quorvel::python {

bool register_audit_log(PyObject* module) {
  return frame::add_class<AuditEventTypeClass>(module) && frame::add_class<AuditEntryClass>(module) &&
         frame::add_class<AuditLogClass>(module) && frame::add_class<ChainVerificationResultClass>(module) &&
         frame::add_class<AuditRetentionActionClass>(module) && frame::add_class<AuditRetentionPolicyClass>(module) &&
         frame::add_class<LegalHoldClass>(module) && frame::add_class<AuditComplianceReportClass>(module);
}

}  // namespace quorvel::python
