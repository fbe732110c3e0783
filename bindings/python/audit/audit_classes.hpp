// The audit-log classes: AuditEventType, AuditEntry, AuditLog,
// ChainVerificationResult, AuditRetentionAction, AuditRetentionPolicy,
// LegalHold and AuditComplianceReport, each holding a copy of the audit
// log's own record (stores/audit). Everything runs synchronously with the
// interpreter lock held.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "stores/audit/audit_log.hpp"
#include "stores/audit/compliance_report.hpp"

namespace quorvel::python {

// Like the other structs here, this is a description that frame::Class turns into a Python class:
// the C++ value it stores, its Python name and the spec that builds it. AuditLog.append takes such
// an object as its first argument and reads the stored value.
struct AuditEventTypeClass {
  using Value = stores::AuditEventType;
  static constexpr const char* kName = "AuditEventType";
  static frame::ClassSpec spec();
};
// Created from entries of the log by append, get, entries, last_entry and apply_retention.
struct AuditEntryClass {
  using Value = stores::AuditEntry;
  static constexpr const char* kName = "AuditEntry";
  static frame::ClassSpec spec();
};
// The Python object owns the log itself, by value, so two AuditLog objects never share entries.
// Its methods reach the log through a borrow on that object.
struct AuditLogClass {
  using Value = stores::AuditLog;
  static constexpr const char* kName = "AuditLog";
  static frame::ClassSpec spec();
};
// The Python name differs from the C++ one: the stored record is a ChainVerificationStatus. Both
// verify_chain and verify_range return it.
struct ChainVerificationResultClass {
  using Value = stores::ChainVerificationStatus;
  static constexpr const char* kName = "ChainVerificationResult";
  static frame::ClassSpec spec();
};
struct AuditRetentionActionClass {
  using Value = stores::AuditRetentionAction;
  static constexpr const char* kName = "AuditRetentionAction";
  static frame::ClassSpec spec();
};
// apply_retention copies the record out of each object in its sequence, so the objects are not
// needed afterwards.
struct AuditRetentionPolicyClass {
  using Value = stores::AuditRetentionPolicy;
  static constexpr const char* kName = "AuditRetentionPolicy";
  static frame::ClassSpec spec();
};
struct LegalHoldClass {
  using Value = stores::LegalHold;
  static constexpr const char* kName = "LegalHold";
  static frame::ClassSpec spec();
};
// generate_report wraps its result in this class.
struct AuditComplianceReportClass {
  using Value = stores::AuditComplianceReport;
  static constexpr const char* kName = "AuditComplianceReport";
  static frame::ClassSpec spec();
};

using PyAuditEventType = frame::Class<AuditEventTypeClass>;
using PyAuditEntry = frame::Class<AuditEntryClass>;
using PyAuditLog = frame::Class<AuditLogClass>;
using PyChainVerificationResult = frame::Class<ChainVerificationResultClass>;
using PyAuditRetentionAction = frame::Class<AuditRetentionActionClass>;
using PyAuditRetentionPolicy = frame::Class<AuditRetentionPolicyClass>;
using PyLegalHold = frame::Class<LegalHoldClass>;
using PyAuditComplianceReport = frame::Class<AuditComplianceReportClass>;

}  // namespace quorvel::python
