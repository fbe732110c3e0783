// ComplianceCheckNode: checks one record against fixed GDPR, PCI DSS, HIPAA
// and SOX rules by the field names present at its top level and, for PCI
// DSS, by a card-number search in the record's debug rendering (every key
// and value at every depth). Each regulation counts three checks.
#include <initializer_list>
#include <string>

#include "nodes/security/security_frame.hpp"
#include "nodes/security/security_nodes.hpp"
#include "nodes/security/text_patterns.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::security {

namespace compliance_check_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

// Looks at the presence of a key and not at its value, so `consent: false` also counts as present.
bool has_any(const ValueMap& data, std::initializer_list<std::string_view> keys) {
  for (const std::string_view k : keys) {
    if (data.contains(k)) return true;
  }
  return false;
}

// The two arrays grow together, so the recommendation at an index answers the violation at that
// index. One instance gathers the findings of all regulations in a call.
struct Findings {
  core::Array violations;
  core::Array recommendations;
  void add(std::string_view violation, std::string_view recommendation) {
    violations.push_back(Value(violation));
    recommendations.push_back(Value(recommendation));
  }
};

// A record with none of the personal-data fields is outside the rules and gets no violation, which
// `compute` counts as three passed checks. A record with "email" and "purpose" alone lacks consent
// and retention, so it gets two.
void check_gdpr(const ValueMap& d, Findings& f) {
  if (!has_any(d, {"email", "phone", "address", "name", "date_of_birth", "ssn", "national_id", "passport",
                   "ip_address", "location"})) {
    return;
  }
  if (!has_any(d, {"consent", "consent_given"})) {
    f.add("GDPR Art. 6: PII data present without consent tracking",
          "Add consent_given field with timestamp to track data subject consent");
  }
  if (!has_any(d, {"processing_purpose", "purpose"})) {
    f.add("GDPR Art. 5(1)(b): No processing purpose specified for PII data",
          "Add processing_purpose field to document lawful basis");
  }
  if (!has_any(d, {"retention_period", "expires_at"})) {
    f.add("GDPR Art. 5(1)(e): No data retention period specified",
          "Add retention_period or expires_at to ensure storage limitation");
  }
}

// Unlike the other three regulations there is no entry test here: each rule decides by itself
// whether it applies.
void check_pci(const ValueMap& d, Findings& f) {
  if (card_number_pattern().search(value_debug_text(Value(d)))) {
    f.add("PCI DSS 3.4: PAN data found in plain text", "Encrypt PAN data using AES-256 or stronger");
  }
  if (has_any(d, {"cvv", "cvc", "security_code"})) {
    f.add("PCI DSS 3.2: Sensitive authentication data (CVV/CVC) must not be stored",
          "Remove CVV/CVC data after authorization");
  }
  // Applies when a card field is there without an encryption field. If the value also matches the
  // card pattern, the record gets this finding as well as the first one.
  if (!has_any(d, {"encrypted", "encryption"}) && has_any(d, {"card_number", "pan"})) {
    f.add("PCI DSS 3.4: No encryption indicator for stored cardholder data",
          "Add encryption metadata to cardholder data records");
  }
}

// "date_of_birth" and "ssn" are also in the GDPR list, so a record with either one falls under
// both regulations when both are requested.
void check_hipaa(const ValueMap& d, Findings& f) {
  if (!has_any(d, {"medical_record", "diagnosis", "treatment", "prescription", "lab_result", "patient_name",
                   "patient_id", "health_plan", "dob", "date_of_birth", "ssn"})) {
    return;
  }
  // Here "encrypted" is the one accepted key, whereas `check_pci` takes "encryption" too.
  if (!d.contains("encrypted")) {
    f.add("HIPAA 164.312(a)(2)(iv): PHI data must be encrypted", "Encrypt all PHI data at rest and in transit");
  }
  if (!has_any(d, {"access_level", "authorized_users"})) {
    f.add("HIPAA 164.312(a)(1): No access control specified for PHI",
          "Add access_level or authorized_users field for PHI records");
  }
  if (!has_any(d, {"audit_log", "last_accessed_by"})) {
    f.add("HIPAA 164.312(b): No audit trail for PHI access", "Implement audit logging for all PHI access");
  }
}

// Two rules can fail here while `compute` counts three checks, so a record that fails both still
// passes one of three.
void check_sox(const ValueMap& d, Findings& f) {
  if (!has_any(d, {"revenue", "expense", "balance", "transaction", "ledger", "account_balance", "financial_report",
                   "audit"})) {
    return;
  }
  if (!has_any(d, {"audit_trail", "modified_by"})) {
    f.add("SOX Section 302: Financial data must have audit trail",
          "Add audit_trail with modifier identity and timestamp");
  }
  if (!has_any(d, {"approved_by", "approval_status"})) {
    f.add("SOX Section 404: No internal control evidence for financial records",
          "Implement approval workflow for financial data changes");
  }
}

// Runs the regulations in the order given. A name listed twice is checked twice: its findings
// appear twice and both sides of the score grow.
Result<ValueMap, NodeError> compute(const ValueMap& inputs) {
  const ValueMap* data = object_input(inputs, "data");
  if (data == nullptr) return Err(NodeError::missing_input("data"));
  const core::Array* regulations = array_input(inputs, "regulations");
  if (regulations == nullptr) return Err(NodeError::missing_input("regulations"));
  Findings f;
  std::uint64_t passed = 0;
  std::uint64_t checks = 0;
  for (const Value& r : *regulations) {
    const auto* name = r.as_string();
    // An element that is not a string becomes an empty name and ends in the error branch.
    const std::string_view n = name != nullptr ? name->view() : std::string_view();
    // The findings pile up over all regulations, so the size before the check is needed to tell
    // how many this one added.
    const std::size_t before = f.violations.size();
    if (n == "gdpr") {
      check_gdpr(*data, f);
    } else if (n == "pci_dss") {
      check_pci(*data, f);
    } else if (n == "hipaa") {
      check_hipaa(*data, f);
    } else if (n == "sox") {
      check_sox(*data, f);
    } else {
      // An unknown name fails the whole call, and findings already gathered for earlier names are
      // dropped.
      return Err(NodeError::invalid_input("regulations", "gdpr, pci_dss, hipaa, or sox", std::string(n)));
    }
    const std::size_t v = f.violations.size() - before;
    // The subtraction is unsigned, so more than three violations would wrap to a huge number
    // without the test. A regulation with a fourth rule would need both this 3 and the one below
    // changed.
    passed += v <= 3 ? 3 - v : 0;
    checks += 3;
  }
  ValueMap out;
  // Has to be read before the violations are moved into `out` below.
  out.insert("compliant", Value(f.violations.empty()));
  // An empty list of regulations scores 1.0, which avoids dividing zero by zero. Two GDPR
  // violations and a SOX check without any give 1 + 3 passed of 6, about 0.67.
  out.insert("compliance_score",
             Value(checks == 0 ? 1.0 : static_cast<double>(passed) / static_cast<double>(checks)));
  out.insert("recommendations", Value(std::move(f.recommendations)));
  out.insert("violations", Value(std::move(f.violations)));
  return out;
}

SecTypeSpec spec() {
  return {"ComplianceCheckNode",
          "Data compliance checking for GDPR, PCI DSS, HIPAA, SOX",
          {"security", "compliance", "gdpr", "pci", "hipaa"},
          {
              {"data", K::Object, "Data object to check for compliance", true},
              {"regulations", ParamType::array(K::String), "Regulation names: gdpr, pci_dss, hipaa, sox", true},
              {"check_type", K::String, "data_handling, retention, or access_control"},
          },
          {
              {"compliant", K::Boolean, ""},
              {"violations", ParamType::array(K::String), ""},
              {"recommendations", ParamType::array(K::String), ""},
              {"compliance_score", K::Float, ""},
          }};
}

}  // namespace compliance_check_detail

std::unique_ptr<core::NodeFactory> make_compliance_check_node_factory() {
  return make_pure_security_factory(compliance_check_detail::spec(), &compliance_check_detail::compute);
}

}  // namespace quorvel::nodes::security
