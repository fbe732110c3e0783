// Grades one budget dimension's usage (a fraction: 1.0 is all of it)
// against a flag and a hold threshold; first match wins:
//   a threshold outside [0.0, 1.0] or NaN: exhausted, threshold 1.0 (fail closed);
//   usage NaN or infinite: exhausted, "<dim> budget usage is non-finite (NaN)";
//   usage >= 1.0: exhausted, "<dim> budget exhausted (100.0%)";
//   usage >= hold: held, "<dim> budget at 95.0% (hold threshold: 95.0%)";
//   usage >= flag: flagged, "<dim> budget at 85.0% (flag threshold: 80.0%)";
//   otherwise no warning.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::tamrix::planning {

enum class BudgetWarningLevel : std::uint8_t { Flagged, Held, Exhausted };

struct BudgetWarningRecord {
  BudgetWarningLevel zone = BudgetWarningLevel::Exhausted;
  std::string dimension;
  std::string message;
  double usage_pct = 0.0;  // the usage graded, a fraction
  double threshold = 1.0;
  std::optional<std::string> node_id;
};

std::string_view level_name(BudgetWarningLevel z) noexcept;  // "flagged", "held", "exhausted"

std::optional<BudgetWarningRecord> evaluate_budget(std::string_view dimension, double flag_threshold,
                                                   double hold_threshold, std::optional<std::string> node_id,
                                                   double usage);

}  // namespace quorvel::tamrix::planning
