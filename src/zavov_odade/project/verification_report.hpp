// What TrustProject::verify found and what TrustProject::repair did: graded
// findings with a validity verdict, and the repair's counts and lines.
//
//   QV_TRY_ASSIGN(VerificationReport report, project.verify());
//   report.is_valid            // no critical or high finding
//   report.to_string()         // "VerificationReport(valid=true, issues=0, decisions=2, milestones=0, anchors=2)"
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::zavov_odade {

// Most severe first; verification never gives Low.
enum class IssueSeverity : std::uint8_t { Critical, High, Medium, Low };

// "critical", "high", "medium", "low".
std::string_view severity_text(IssueSeverity severity) noexcept;

struct VerificationIssue {
  IssueSeverity severity = IssueSeverity::Low;
  std::string issue_type;           // the machine-readable kind ("parse_error", ...)
  std::string description;          // the human-readable message
  std::optional<std::string> file;  // the path the finding concerns

  // "VerificationIssue(severity='high', type='parse_error', desc='...')".
  std::string to_string() const;
  friend bool operator==(const VerificationIssue&, const VerificationIssue&) = default;
};

struct VerificationReport {
  bool is_valid = true;  // no issue is critical or high
  std::vector<VerificationIssue> issues;  // in the order found
  // The "*.json" entries of each folder, those that failed to parse included.
  std::uint64_t decisions_checked = 0;
  std::uint64_t milestones_checked = 0;
  std::uint64_t anchors_checked = 0;

  // "VerificationReport(valid=<bool>, issues=<n>, decisions=<n>, milestones=<n>, anchors=<n>)".
  std::string to_string() const;
};

struct RepairReport {
  std::uint64_t issues_found = 0;
  std::uint64_t issues_fixed = 0;  // 0 on a dry run
  std::vector<std::string> details;  // one line per issue found

  // "RepairReport(found=<n>, fixed=<n>)".
  std::string to_string() const;
};

}  // namespace quorvel::zavov_odade
