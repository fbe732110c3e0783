/*
 * Measures how well an envelope's limits fit a history of checks and renders the findings as
 * Markdown. The analysis tallies the deciding dimension of each record in an array indexed like
 * kByName, then combines the tallies with the envelope's settings into shares, name lists, a score
 * and advice. The rendering step formats those stored fields and recomputes nothing. The dimension
 * texts tie the steps together, so a renamed or added dimension has to change in kByName and in
 * configured alike.
 */
#include "zavov_odade/constraint_diagnostics.hpp"

#include <array>

#include "common/float_text.hpp"

namespace quorvel::zavov_odade {
namespace {

// In byte order, which is also the order every sorted list here takes.
constexpr std::array<std::string_view, 5> kByName = {"communication", "data_access", "financial", "operational",
                                                     "temporal"};

// Blocked lists count by having entries, the other members by their own truth value; one setting
// is enough to make the dimension configured.
bool configured(const tamrix::ConstraintEnvelope& e, std::string_view dimension) {
  if (dimension == "operational") return !e.operational.blocked_actions.empty() || e.operational.allowed_actions;
  if (dimension == "data_access") {
    const auto& d = e.data_access;
    return !d.blocked_paths.empty() || !d.blocked_patterns.empty() || d.read_paths || d.write_paths;
  }
  if (dimension == "financial") {
    const auto& f = e.financial;
    return f.max_cost_per_session || f.max_cost_per_action || f.budget_tracking;
  }
  if (dimension == "temporal") {
    const auto& t = e.temporal;
    return t.max_session_hours || t.allowed_hours || t.cooldown_minutes;
  }
  // Reached by each name not matched above, so a new entry in kByName without its own branch would
  // be judged by the communication settings.
  const auto& c = e.communication;
  return !c.blocked_channels.empty() || c.allowed_channels || c.requires_review;
}

}  // namespace

std::string_view quality_level_text(QualityLevel level) noexcept {
  switch (level) {
    case QualityLevel::WellTuned: return "well_tuned";
    case QualityLevel::NeedsAttention: return "needs_attention";
    case QualityLevel::MajorIssues: return "major_issues";
  }
  // Only a value outside the enumerators, such as one cast from an integer, gets here; it is given
  // the worst band.
  return "major_issues";
}

std::string_view quality_level_name(QualityLevel level) noexcept {
  switch (level) {
    case QualityLevel::WellTuned: return "WellTuned";
    case QualityLevel::NeedsAttention: return "NeedsAttention";
    case QualityLevel::MajorIssues: return "MajorIssues";
  }
  return "MajorIssues";
}

ConstraintDiagnostics ConstraintDiagnostics::analyze(const tamrix::ConstraintEnvelope& envelope,
                                                     const std::vector<CheckRecord>& records) {
  // Only the five names are ever looked up, so other texts need no count.
  std::array<std::uint64_t, kByName.size()> counts{};
  for (const CheckRecord& r : records) {
    // A record without a deciding dimension adds to no tally but still counts in records.size(),
    // so it lowers the shares of the dimensions that did decide.
    if (!r.dimension_triggered) continue;
    for (std::size_t i = 0; i < kByName.size(); ++i) {
      if (*r.dimension_triggered == kByName[i]) {
        ++counts[i];
        break;
      }
    }
  }
  ConstraintDiagnostics d;
  const std::size_t total = records.size();
  for (std::size_t i = 0; i < kByName.size(); ++i) {
    // The zero test keeps an empty history from computing 0/0, which would put NaN in the table.
    const double share = total == 0 ? 0.0 : static_cast<double>(counts[i]) / static_cast<double>(total);
    d.utilization.emplace(kByName[i], share);
    // The bound is exclusive: 8 of 10 gives 0.8 and no pressure, 9 of 10 gives 0.9 and does.
    if (share > 0.8) d.boundary_pressure.emplace_back(kByName[i]);
    // With no records, each configured dimension ends up here, since its count is zero.
    if (counts[i] == 0 && configured(envelope, kByName[i])) d.uncovered_dimensions.emplace_back(kByName[i]);
  }
  const std::uint32_t penalty = static_cast<std::uint32_t>(15 * d.boundary_pressure.size() +
                                                           10 * d.uncovered_dimensions.size());
  // The comparison comes before the subtraction because both operands are unsigned and a larger
  // penalty would wrap round. One pressured and two uncovered dimensions cost 15 + 20 = 35 and
  // leave 65, which is NeedsAttention.
  d.quality_score = penalty > 100 ? 0 : 100 - penalty;
  // Both bounds are inclusive: two uncovered dimensions leave exactly 80, still WellTuned, and a
  // third leaves 70.
  d.quality_level = d.quality_score >= 80   ? QualityLevel::WellTuned
                    : d.quality_score >= 50 ? QualityLevel::NeedsAttention
                                            : QualityLevel::MajorIssues;
  // Advice on pressure comes first, then advice on uncovered dimensions. No name gets both, as
  // being uncovered needs a count of zero.
  for (const std::string& name : d.boundary_pressure) {
    d.suggestions.push_back("Consider expanding " + name +
                            " constraints: utilization is above 80%, which may indicate overly aggressive limits.");
  }
  for (const std::string& name : d.uncovered_dimensions) {
    d.suggestions.push_back("The " + name +
                            " dimension is configured but has never been triggered. Verify the constraints are "
                            "reachable or remove unused constraints.");
  }
  return d;
}

std::string ConstraintDiagnostics::to_markdown() const {
  std::string out = "### Constraint Diagnostics\n\n";
  out += "**Quality Score**: " + std::to_string(quality_score) + "/100 (" +
         std::string(quality_level_name(quality_level)) + ")\n\n";
  out += "#### Dimension Utilization\n\n| Dimension | Utilization |\n|-----------|----------:|\n";
  for (const auto& [name, share] : utilization) {
    out += "| " + name + " | " + common::fixed_float(share * 100.0, 1) + "% |\n";
  }
  out += "\n";
  // Appends to `out` through the reference capture and closes each list with a blank line. `after`
  // has to end in a newline, or the items would run together on one line.
  auto section = [&](const char* heading, const std::vector<std::string>& items, const char* before,
                     const char* after) {
    if (items.empty()) return;
    out += heading;
    for (const std::string& item : items) out += std::string(before) + item + after;
    out += "\n";
  };
  section("#### Boundary Pressure\n\n", boundary_pressure, "- **", "**: utilization >80%\n");
  section("#### Uncovered Dimensions\n\n", uncovered_dimensions, "- **", "**: configured but never triggered\n");
  section("#### Suggestions\n\n", suggestions, "- ", "\n");
  return out;
}

}  // namespace quorvel::zavov_odade
