// A compliance assessment report, as the trust protocol's and the TULM
// framework's report generators write it: a title, the framework assessed,
// an overall status, sections of findings, when it was generated and two
// counts kept as given (nothing recomputes them from the sections).
//
//   auto report = ComplianceReport::from_json(text);   // Err json::Error
//   std::string out = report->to_json();
//
// The JSON form: the report {"title", "framework", "overall_status",
// "sections", "generated_at", "total_findings", "critical_findings"}, a
// section {"title", "description", "status", "findings"}, a finding
// {"finding_id", "severity", "title", "description", "remediation"}, keys
// written in that order. Reading takes each record as an object (keys in
// any order, unknown ones skipped, a repeated one "duplicate field
// `<key>`", every key required but "remediation", which may also be null:
// "missing field `<key>`" for the first missing in that order) or as an
// array of all its values in order; statuses exactly "Compliant",
// "PartiallyCompliant", "NonCompliant", "Indeterminate", severities "Info",
// "Low", "Medium", "High", "Critical"; generated_at RFC 3339 with an
// offset, kept in UTC; the counts exact unsigned 64-bit integers. The text
// holds one value (whitespace around it), nested at most 127 levels deep.
// Writing is json::PrettyWriter's form (two spaces a level, ": ", "[]"),
// an absent remediation null, generated_at in UTC with "Z" and 0, 3, 6 or 9
// fraction digits.
//
// Plain values; the functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "core/value/json_parser.hpp"
#include "ovex/records/spellings.hpp"

namespace quorvel::ovex::compliance {

using records::ComplianceStatus;
using records::FindingSeverity;

struct ComplianceFinding {
  std::string finding_id;
  FindingSeverity severity = FindingSeverity::Info;
  std::string title;
  std::string description;
  std::optional<std::string> remediation;
  friend bool operator==(const ComplianceFinding&, const ComplianceFinding&) = default;
};

struct ComplianceSection {
  std::string title;
  std::string description;
  ComplianceStatus status = ComplianceStatus::Compliant;
  std::vector<ComplianceFinding> findings;
  friend bool operator==(const ComplianceSection&, const ComplianceSection&) = default;
};

struct ComplianceReport {
  std::string title;
  std::string framework;
  ComplianceStatus overall_status = ComplianceStatus::Compliant;
  std::vector<ComplianceSection> sections;
  common::time::UtcDateTime generated_at;
  std::uint64_t total_findings = 0;
  std::uint64_t critical_findings = 0;
  friend bool operator==(const ComplianceReport&, const ComplianceReport&) = default;

  // The reader's error (its reason and position) for text that is not one
  // report as above.
  static Result<ComplianceReport, core::json::Error> from_json(std::string_view text);
  std::string to_json() const;
};

// The status as people read it: "Compliant", "Partially Compliant",
// "Non-Compliant", "Indeterminate".
std::string_view display_text(ComplianceStatus status) noexcept;

}  // namespace quorvel::ovex::compliance
