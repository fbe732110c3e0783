// Diagnostics of an envelope over its check history, and their Markdown.
#include <gtest/gtest.h>

#include "zavov_odade/constraint_diagnostics.hpp"

namespace quorvel::zavov_odade {
namespace {

using tamrix::ConstraintEnvelope;
using tamrix::TextList;

// Builds a check history with one blocked record for each entry, in the order given. The list is
// taken by value so that each dimension can be moved into its record. An entry of std::nullopt
// still makes a record, one that names no dimension.
std::vector<CheckRecord> naming(std::vector<std::optional<std::string>> dims) {
  std::vector<CheckRecord> out;
  for (auto& d : dims) out.push_back({"a", EnforcementVerdict::Blocked, std::move(d), {}});
  return out;
}

// Sets one member in each of the five dimensions, just enough for each to count as configured. The
// two empty lists matter: allowed_actions and write_paths count once they are set, even with
// nothing in them, while a default envelope counts as having no dimension configured.
ConstraintEnvelope all_five() {
  ConstraintEnvelope e;
  e.operational.allowed_actions = TextList{};
  e.data_access.write_paths = TextList{};
  e.financial.budget_tracking = true;
  e.temporal.cooldown_minutes = 1;
  e.communication.requires_review = true;
  return e;
}

TEST(ConstraintDiagnostics, ScoresAndLists) {
  ConstraintEnvelope blocked_only;
  blocked_only.operational.blocked_actions = {"x"};
  // All ten checks name operational, so its utilization is 10/10 = 1.0. The one dimension under
  // pressure takes the score from 100 to 85.
  auto ten = naming(std::vector<std::optional<std::string>>(10, "operational"));
  auto d = ConstraintDiagnostics::analyze(blocked_only, ten);
  EXPECT_EQ(d.utilization.at("operational"), 1.0);
  EXPECT_EQ(d.boundary_pressure, TextList{"operational"});
  EXPECT_TRUE(d.uncovered_dimensions.empty());
  EXPECT_EQ(d.quality_score, 85u);
  EXPECT_EQ(quality_level_text(d.quality_level), "well_tuned");
  ASSERT_EQ(d.suggestions.size(), 1u);
  EXPECT_TRUE(d.suggestions[0].starts_with("Consider expanding operational constraints")) << d.suggestions[0];

  // With no history, all five configured dimensions are uncovered and the score is 50, which fits
  // a loss of 10 for each. The lists come out in alphabetical order, so the first suggestion is
  // about communication.
  auto none = ConstraintDiagnostics::analyze(all_five(), {});
  EXPECT_EQ(none.quality_score, 50u);
  EXPECT_EQ(quality_level_text(none.quality_level), "needs_attention");
  EXPECT_EQ(none.uncovered_dimensions,
            (TextList{"communication", "data_access", "financial", "operational", "temporal"}));
  EXPECT_EQ(none.suggestions.size(), 5u);
  EXPECT_EQ(none.suggestions[0],
            "The communication dimension is configured but has never been triggered. Verify the constraints are "
            "reachable or remove unused constraints.");

  // Nothing is configured here, so nothing can be uncovered and the score stays at 100.
  // Utilization still holds an entry for each of the five dimensions.
  auto empty = ConstraintDiagnostics::analyze({}, {});
  EXPECT_EQ(empty.quality_score, 100u);
  EXPECT_TRUE(empty.suggestions.empty());
  EXPECT_EQ(empty.utilization.size(), 5u);

  // Four of five records name financial, which gives exactly 0.8, and that is not yet pressure.
  // The unknown name "x" gets no entry of its own but still counts in the total; without it the
  // ratio would be 4/4.
  auto edge = ConstraintDiagnostics::analyze({}, naming({"financial", "financial", "financial", "financial", "x"}));
  EXPECT_EQ(edge.utilization.at("financial"), 0.8);
  EXPECT_TRUE(edge.boundary_pressure.empty());
  EXPECT_FALSE(edge.utilization.contains("x"));

  // Both kinds of loss together: temporal is above 0.8 whether or not the nameless record is
  // counted (5/6 or 5/5), and the other four dimensions are uncovered. That gives 100 - 15 - 4 *
  // 10 = 45, with one suggestion for each of the five findings.
  auto worst = ConstraintDiagnostics::analyze(
      all_five(), naming({"temporal", "temporal", "temporal", "temporal", "temporal", std::nullopt}));
  EXPECT_EQ(worst.boundary_pressure, TextList{"temporal"});
  EXPECT_EQ(worst.quality_score, 45u);
  EXPECT_EQ(quality_level_text(worst.quality_level), "major_issues");
  EXPECT_EQ(worst.suggestions.size(), 5u);
}

TEST(ConstraintDiagnostics, Markdown) {
  // The sections for pressure, uncovered dimensions and suggestions are left out altogether when
  // their lists are empty. The level is written as WellTuned here, not as the well_tuned that
  // quality_level_text gives.
  EXPECT_EQ(ConstraintDiagnostics::analyze({}, {}).to_markdown(),
            "### Constraint Diagnostics\n\n"
            "**Quality Score**: 100/100 (WellTuned)\n\n"
            "#### Dimension Utilization\n\n"
            "| Dimension | Utilization |\n"
            "|-----------|----------:|\n"
            "| communication | 0.0% |\n"
            "| data_access | 0.0% |\n"
            "| financial | 0.0% |\n"
            "| operational | 0.0% |\n"
            "| temporal | 0.0% |\n"
            "\n");
  // The members are set by hand to show that to_markdown prints what is stored and works nothing
  // out again: temporal stands at 1.0 yet is not listed under pressure, because boundary_pressure
  // does not name it.
  ConstraintDiagnostics d;
  d.utilization = {{"operational", 0.85}, {"temporal", 1.0}};
  d.boundary_pressure = {"operational"};
  d.uncovered_dimensions = {"temporal"};
  d.suggestions = {"one", "two"};
  d.quality_score = 75;
  d.quality_level = QualityLevel::NeedsAttention;
  EXPECT_EQ(d.to_markdown(),
            "### Constraint Diagnostics\n\n"
            "**Quality Score**: 75/100 (NeedsAttention)\n\n"
            "#### Dimension Utilization\n\n"
            "| Dimension | Utilization |\n"
            "|-----------|----------:|\n"
            "| operational | 85.0% |\n"
            "| temporal | 100.0% |\n"
            "\n"
            "#### Boundary Pressure\n\n"
            "- **operational**: utilization >80%\n\n"
            "#### Uncovered Dimensions\n\n"
            "- **temporal**: configured but never triggered\n\n"
            "#### Suggestions\n\n"
            "- one\n"
            "- two\n\n");
}

}  // namespace
}  // namespace quorvel::zavov_odade
