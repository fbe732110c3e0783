// The compliance and context classes of the enterprise area:
//
//   ComplianceManager       frameworks and their rules (enterprise/
//                           compliance): add_framework, add_rule (a Python
//                           callable as the check), set_context, evaluate,
//                           evaluate_all, list_frameworks, rule_count
//   EnterpriseContext       tenant, user and classification of a piece of
//                           work; with_tenant / with_user /
//                           with_classification return a new context
//   SecurityClassification  public (1), internal (2), confidential (3),
//                           restricted (4); == and != only, unhashable
//
// Framework names: "gdpr", "soc2", "hipaa", "pcidss" ("pci-dss",
// "pci_dss") in any case, any other text a custom framework of that exact
// text. add_framework resets a framework to its built-in rules; add_rule on
// a framework never registered registers it holding that rule alone; a
// framework never registered reports "not_applicable" with no findings. A
// custom check gets a dict of the sixteen context flags and answers a
// mapping; whatever it raises or answers otherwise becomes a fail finding,
// so evaluate never fails. set_context replaces all sixteen flags, or,
// when the dict is refused, none.
//
// Needs the interpreter lock, which no call gives up; false/nullptr means
// a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>

#include "enterprise/compliance/compliance_manager.hpp"
#include "enterprise/rbac/rbac.hpp"
#include "enterprise/tenancy_classes.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::enterprise_bindings {

namespace compliance = quorvel::enterprise::compliance;

struct ComplianceManagerClass {
  using Value = compliance::ComplianceManager;
  static constexpr const char* kName = "ComplianceManager";
  static frame::ClassSpec spec();
};
using PyComplianceManager = frame::Class<ComplianceManagerClass>;

// 0 public, 1 internal, 2 confidential, 3 restricted: the level less one.
struct SecurityClassificationClass {
  using Value = std::uint8_t;
  static constexpr const char* kName = "SecurityClassification";
  static frame::ClassSpec spec();
};
using PySecurityClassification = frame::Class<SecurityClassificationClass>;

struct EnterpriseContextRecord {
  std::optional<TenantContextRecord> tenant;
  std::optional<quorvel::enterprise::rbac::User> user;
  std::uint8_t classification = 1;  // internal
};
struct EnterpriseContextClass {
  using Value = EnterpriseContextRecord;
  static constexpr const char* kName = "EnterpriseContext";
  static frame::ClassSpec spec();
};
using PyEnterpriseContext = frame::Class<EnterpriseContextClass>;

}  // namespace quorvel::python::enterprise_bindings
