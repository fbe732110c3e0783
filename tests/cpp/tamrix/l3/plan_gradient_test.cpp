/*
 * Pins the default plan gradient, the order in which its validation looks for faults, and the step
 * from a usage ratio to a zone. Validation stops at the first fault and gives its text, so the
 * tables compare whole messages and depend on the order of the checks. Error texts of the tracker
 * are built directly from their factories here, without a tracker. The last part covers the
 * starting values of agent instances and shares nothing with the rest.
 */
#include "tamrix/l3/plan_gradient.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace quorvel::tamrix::l3;

TEST(PlanGradient, DefaultsAreValid) {
  const PlanGradient g;
  EXPECT_EQ(g.retry_budget, 2u);
  EXPECT_EQ(g.after_retry_exhaustion, GradientZone::Held);
  EXPECT_EQ(g.optional_node_failure, GradientZone::Flagged);
  EXPECT_EQ(g.resolution_timeout, quorvel::core::RetryDuration::seconds(300));
  EXPECT_DOUBLE_EQ(g.budget_flag_threshold, 0.80);
  EXPECT_DOUBLE_EQ(g.budget_hold_threshold, 0.95);
  EXPECT_TRUE(g.dimension_thresholds.empty());
  EXPECT_TRUE(g.validate().ok());
}

TEST(PlanGradient, ValidateNamesTheFirstFault) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    // Applied to a fresh default gradient, so a row contains only the faults it sets itself.
    std::function<void(PlanGradient&)> change;
    std::string message;
  };
  // The unchanged threshold keeps its default, 0.80 for flag or 0.95 for hold. NaN and range
  // faults need checks of their own, as a hold of 1.5 would pass the order test 0.8 < 1.5. The
  // per-dimension row with 1.5 and 0.9 breaks both rules and shows that range is reported before
  // order.
  const std::vector<Case> cases = {
      {[](PlanGradient& g) { g.budget_flag_threshold = 0.95; }, "flag threshold (0.95) must be < hold threshold (0.95)"},
      {[&](PlanGradient& g) { g.budget_flag_threshold = nan; }, "non-finite gradient threshold: budget_flag_threshold = NaN"},
      {[](PlanGradient& g) { g.budget_hold_threshold = 1.5; }, "threshold budget_hold_threshold = 1.5 outside [0.0, 1.0]"},
      {[](PlanGradient& g) { g.budget_flag_threshold = -0.1; }, "threshold budget_flag_threshold = -0.1 outside [0.0, 1.0]"},
      {[](PlanGradient& g) { g.after_retry_exhaustion = GradientZone::Flagged; },
       "after_retry_exhaustion must be Held or Blocked, got Flagged"},
      {[](PlanGradient& g) { g.after_retry_exhaustion = GradientZone::AutoApproved; },
       "after_retry_exhaustion must be Held or Blocked, got AutoApproved"},
      {[](PlanGradient& g) { g.optional_node_failure = GradientZone::Blocked; },
       "optional_node_failure must not be Blocked"},
      {[](PlanGradient& g) { g.resolution_timeout = quorvel::core::RetryDuration::zero(); }, "resolution_timeout must be > 0"},
      {[](PlanGradient& g) { g.dimension_thresholds["financial"] = {1.5, 0.9}; },
       "threshold financial.flag_threshold = 1.5 outside [0.0, 1.0]"},
      {[](PlanGradient& g) { g.dimension_thresholds["financial"] = {0.5, INFINITY}; },
       "non-finite gradient threshold: financial.hold_threshold = inf"},
      {[](PlanGradient& g) { g.dimension_thresholds["financial"] = {0.7, 0.7}; },
       "flag threshold (0.7) must be < hold threshold (0.7)"},
      // The global pair is checked before the zones.
      {[](PlanGradient& g) {
         // Flag stays at 0.8, so lowering hold to 0.5 already puts the pair out of order. The
         // second fault is there to show that it is not the one reported.
         g.budget_hold_threshold = 0.5;
         g.optional_node_failure = GradientZone::Blocked;
       },
       "flag threshold (0.8) must be < hold threshold (0.5)"},
  };
  for (const Case& c : cases) {
    PlanGradient g;
    c.change(g);
    const auto r = g.validate();
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().to_string(), c.message);
  }
}

TEST(PlanGradient, DimensionEntryOverridesTheGlobalPair) {
  PlanGradient g;
  g.dimension_thresholds["financial"] = {0.5, 0.6};
  // The extra parentheses keep the comma inside the braces from splitting the macro arguments.
  EXPECT_EQ(g.thresholds_for("financial"), (DimensionGradient{0.5, 0.6}));
  // A dimension without an entry of its own falls back to the global pair, here the defaults.
  EXPECT_EQ(g.thresholds_for("temporal"), (DimensionGradient{0.8, 0.95}));
  EXPECT_TRUE(g.validate().ok());
}

// Each lower bound belongs to the higher zone: 0.8 is already Flagged and 0.95 already Held. From
// 1.0 up the result is Blocked whatever the two thresholds are, and that includes the infinite
// usage of a zero budget.
TEST(GradientZone, ZoneOfUsage) {
  EXPECT_EQ(zone_of_usage(0.5, 0.8, 0.95), GradientZone::AutoApproved);
  EXPECT_EQ(zone_of_usage(0.8, 0.8, 0.95), GradientZone::Flagged);
  EXPECT_EQ(zone_of_usage(0.95, 0.8, 0.95), GradientZone::Held);
  EXPECT_EQ(zone_of_usage(1.0, 0.8, 0.95), GradientZone::Blocked);
  EXPECT_EQ(zone_of_usage(INFINITY, 0.8, 0.95), GradientZone::Blocked);
}

// Every zone name must read back as the same zone. There is no trimming and no folding of case, so
// a trailing space or a lower-case first letter is refused.
TEST(GradientZone, TextParseIsExact) {
  for (GradientZone z : {GradientZone::AutoApproved, GradientZone::Flagged, GradientZone::Held, GradientZone::Blocked}) {
    const auto r = parse_gradient_zone(gradient_zone_name(z));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, z);
  }
  for (const char* bad : {"held", "", "Held ", "auto_approved"}) {
    const auto r = parse_gradient_zone(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "unknown gradient zone: " + std::string(bad) + ". Valid: AutoApproved, Flagged, Held, Blocked");
  }
}

TEST(EnvelopeTrackerError, MessagesOfTheTrackerKinds) {
  const std::string child = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(EnvelopeTrackerError::insufficient_budget(300000, 250000).to_string(),
            "insufficient budget: requested 300000 microdollars, available 250000");
  EXPECT_EQ(EnvelopeTrackerError::child_overconsumed(child, 7, 5).to_string(),
            "child " + child + " consumed 7 but was only allocated 5");
  // Large amounts are written out in full digits, without an exponent.
  EXPECT_EQ(EnvelopeTrackerError::amount_out_of_range(1e20).to_string(),
            "amount out of representable range: 100000000000000000000 dollars exceeds the microdollar (u64) domain");
  EXPECT_EQ(EnvelopeTrackerError::non_finite_envelope_limit(-INFINITY).to_string(),
            "envelope financial limit is non-finite: -inf");
  EXPECT_EQ(EnvelopeTrackerError::unknown_reservation(child).to_string(), "unknown reservation: " + child);
}

}  // namespace

#include "tamrix/l3/agent_instance.hpp"

namespace {

TEST(AgentInstance, CreateAndFromSpec) {
  using quorvel::tamrix::ConstraintEnvelope;
  const AgentInstance a = AgentInstance::create("researcher");
  const AgentInstance b = AgentInstance::create("researcher");
  EXPECT_EQ(a.instance_id.size(), 36u);
  // Index 14 is the first character of the third group, after 8 digits, a dash, 4 digits and a
  // dash. In a UUID that digit holds the version.
  EXPECT_EQ(a.instance_id[14], '4');  // version 4
  EXPECT_NE(a.instance_id, b.instance_id);
  EXPECT_EQ(a.spec_id, "");
  EXPECT_EQ(a.agent_card_name, "researcher");
  EXPECT_EQ(a.state, AgentState::pending());
  EXPECT_EQ(a.active_envelope, ConstraintEnvelope{});
  // One check for three optional fields: it fails if any of them is set.
  EXPECT_FALSE(a.parent_instance_id || a.envelope || a.effective_max_depth);
  // A lower bound that a zero or unset timestamp would miss, without tying the test to the current
  // time.
  EXPECT_GT(a.created_at.seconds, 1700000000);

  ConstraintEnvelope env;
  env.financial.max_cost_per_session = 3.5;
  const AgentInstance c = AgentInstance::from_spec("spec-7", "writer", env);
  EXPECT_EQ(c.spec_id, "spec-7");
  EXPECT_EQ(c.agent_card_name, "writer");
  // The envelope passed in becomes the active one, where create starts with a default envelope.
  EXPECT_EQ(c.active_envelope, env);
  EXPECT_EQ(c.state, AgentState::pending());
}

}  // namespace
