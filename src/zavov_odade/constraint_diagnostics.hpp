// ConstraintDiagnostics: how an envelope fared over a history of checks.
// For each of the five dimensions the share of checks it decided; the
// dimensions above 80% (boundary pressure); the configured ones that never
// decided a check (uncovered); a score of 100 less 15 per pressured and 10
// per uncovered dimension (never below 0) with its band; one suggestion
// per pressured and uncovered dimension. Only `dimension_triggered` and
// the number of records are read.
//
//   auto d = ConstraintDiagnostics::analyze(envelope, records);
//   d.to_markdown();   // "### Constraint Diagnostics\n\n**Quality Score**: ..."
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time/utc_date_time.hpp"
#include "tamrix/envelope/constraint_envelope.hpp"
#include "zavov_odade/strict_enforcer.hpp"

namespace quorvel::zavov_odade {

struct CheckRecord {
  std::string action;
  EnforcementVerdict verdict = EnforcementVerdict::AutoApproved;
  std::optional<std::string> dimension_triggered;  // the dimension that decided the verdict
  common::time::UtcDateTime timestamp;
};

enum class QualityLevel : std::uint8_t { WellTuned, NeedsAttention, MajorIssues };
// "well_tuned", "needs_attention", "major_issues".
std::string_view quality_level_text(QualityLevel level) noexcept;
// "WellTuned", "NeedsAttention", "MajorIssues": the Markdown's words.
std::string_view quality_level_name(QualityLevel level) noexcept;

struct ConstraintDiagnostics {
  std::map<std::string, double> utilization;  // all five dimensions, 0.0 to 1.0
  std::vector<std::string> boundary_pressure;
  std::vector<std::string> uncovered_dimensions;
  std::vector<std::string> suggestions;
  std::uint32_t quality_score = 100;
  QualityLevel quality_level = QualityLevel::WellTuned;

  static ConstraintDiagnostics analyze(const tamrix::ConstraintEnvelope& envelope,
                                       const std::vector<CheckRecord>& records);

  // The Markdown section: heading, score, the utilization table by
  // dimension name, then the pressure, uncovered and suggestion lists,
  // each only when it has entries. Values are inserted unescaped.
  std::string to_markdown() const;
};

}  // namespace quorvel::zavov_odade
