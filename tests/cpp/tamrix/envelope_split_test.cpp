/*
 * Checks how a parent envelope is divided among children by ratio, with part of it held back as a
 * reserve. A table of bad splits goes through both validate_envelope_split and
 * split_constraint_envelope, which must refuse with the same message. The remaining tests check
 * the children of good splits: scaled financial and temporal limits, other sections copied or
 * overridden, and no signature. The helpers request and bounded_parent build fresh values on each
 * call, so the tests share nothing that can change.
 */
#include "tamrix/envelope/envelope_split.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::tamrix {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Leaves the overrides unset, which lets the child keep the parent's sections. A test that needs
// an override assigns it afterwards.
AllocationRequest request(std::string child, double financial, double temporal) {
  AllocationRequest r;
  r.child_id = std::move(child);
  r.financial_ratio = financial;
  r.temporal_ratio = temporal;
  return r;
}

// A parent with both depletable limits and something in every section.
ConstraintEnvelope bounded_parent() {
  ConstraintEnvelope e;
  e.operational.allowed_actions = TextList{"read", "write"};
  e.operational.blocked_actions = {"deploy"};
  e.data_access.blocked_paths = {"/etc"};
  // The limits 10.0 and 8.0 give exact results with ratios such as 0.25 and 0.5, so the tests can
  // compare doubles for equality.
  e.financial.max_cost_per_session = 10.0;
  e.financial.max_cost_per_action = 1.0;
  e.financial.budget_tracking = true;
  e.temporal.max_session_hours = 8.0;
  e.temporal.allowed_hours = std::vector<HourWindow>{{9, 17}};
  e.temporal.cooldown_minutes = 5;
  e.communication.blocked_channels = {"email"};
  // Set so that the tests can see the signature being dropped from the children.
  e.signed_by = "authority";
  e.signed_at = common::time::UtcDateTime{1700000000, 0};
  return e;
}

// One split that must be refused. The name only labels a failed check, while kind and message are
// both compared.
struct ErrorCase {
  const char* name;
  ConstraintEnvelope parent;
  std::vector<AllocationRequest> requests;
  double reserve;
  EnvelopeSplitError::Kind kind;
  std::string message;
};

TEST(EnvelopeSplit, RefusalsInCheckOrder) {
  const ConstraintEnvelope bounded = bounded_parent();
  const ConstraintEnvelope unbounded;
  // Keeps the parent's block on "deploy" but also allows "delete", which the parent does not, so
  // it widens the parent.
  AllocationRequest wider = request("w", 0.1, 0.1);
  wider.operational_override = OperationalConstraints{TextList{"read", "write", "delete"}, {"deploy"}};
  // The default override has an empty block list, so the parent's block on "email" would be lost.
  AllocationRequest unblocks = request("u", 0.1, 0.1);
  unblocks.communication_override = CommunicationConstraints{};
  // A valid override: fewer allowed actions and one more block. It stands ahead of `wider` in its
  // case, which shows that checking goes on past a request that passes.
  AllocationRequest narrower = request("n", 0.1, 0.1);
  narrower.operational_override = OperationalConstraints{TextList{"read"}, {"deploy", "delete"}};
  // The default here drops the parent's blocked path "/etc".
  AllocationRequest drops_block = request("d", 0.1, 0.1);
  drops_block.data_access_override = DataAccessConstraints{};

  using K = EnvelopeSplitError::Kind;
  // The rows pin the order of the checks: an empty list, the reserve, the ratios, the sums,
  // unbounded parents, then overrides. Ratios are checked request by request, financial before
  // temporal, and non-finite before negative. The reserve counts towards a sum: 0.3 + 0.3 + 0.5
  // gives 1.1 and is refused. An unbounded dimension is refused only for a ratio above zero, so
  // request "a" with (0, 0.5) fails on temporal before "b" is looked at.
  const std::vector<ErrorCase> cases = {
      {"no requests", bounded, {}, 0.1, K::NoAllocations, "at least one allocation is required"},
      {"no requests beats a bad reserve", bounded, {}, kNaN, K::NoAllocations, "at least one allocation is required"},
      {"negative reserve", bounded, {request("a", 0.1, 0)}, -0.1, K::InvalidReserve,
       "reserve percentage is invalid: -0.1"},
      {"reserve above one", bounded, {request("a", 0.1, 0)}, 1.5, K::InvalidReserve,
       "reserve percentage is invalid: 1.5"},
      {"reserve just above one", bounded, {request("a", 0, 0)}, 1.0000001, K::InvalidReserve,
       "reserve percentage is invalid: 1.0000001"},
      {"NaN reserve", bounded, {request("a", 0.1, 0)}, kNaN, K::InvalidReserve, "reserve percentage is invalid: NaN"},
      {"infinite reserve", bounded, {request("a", 0.1, 0)}, kInf, K::InvalidReserve,
       "reserve percentage is invalid: inf"},
      {"non-finite ratio", bounded, {request("a", kInf, 0)}, 0, K::NonFiniteRatio,
       "non-finite ratio for child a, dimension financial: inf"},
      {"negative temporal ratio", bounded, {request("a", 0.1, -0.5)}, 0, K::NegativeRatio,
       "negative ratio for child a, dimension temporal: -0.5"},
      {"each request checked whole before the next", bounded, {request("a", -1, 0), request("b", 0, kNaN)}, 0,
       K::NegativeRatio, "negative ratio for child a, dimension financial: -1"},
      {"NaN before negative within one ratio", bounded, {request("a", 0, -kNaN)}, 0, K::NonFiniteRatio,
       "non-finite ratio for child a, dimension temporal: NaN"},
      {"financial sum includes the reserve", bounded, {request("a", 0.6, 0), request("b", 0.5, 0)}, 0.0,
       K::RatioSumExceeded, "ratio sum exceeds 1.0 for dimension financial: total = 1.1"},
      {"reserve pushes it over", bounded, {request("a", 0.3, 0), request("b", 0.3, 0)}, 0.5, K::RatioSumExceeded,
       "ratio sum exceeds 1.0 for dimension financial: total = 1.1"},
      {"temporal sum", bounded, {request("a", 0.1, 0.7), request("b", 0.1, 0.7)}, 0, K::RatioSumExceeded,
       "ratio sum exceeds 1.0 for dimension temporal: total = 1.4"},
      {"financial sum before temporal", bounded, {request("a", 0.9, 0.9), request("b", 0.9, 0.9)}, 0,
       K::RatioSumExceeded, "ratio sum exceeds 1.0 for dimension financial: total = 1.8"},
      {"sums before unbounded parents", unbounded, {request("a", 0.9, 0), request("b", 0.9, 0)}, 0,
       K::RatioSumExceeded, "ratio sum exceeds 1.0 for dimension financial: total = 1.8"},
      {"unbounded financial", unbounded, {request("a", 0.5, 0)}, 0, K::UnboundedParentDimension,
       "parent dimension financial is unbounded, cannot allocate ratio"},
      {"unbounded, per request financial first", unbounded, {request("a", 0, 0.5), request("b", 0.5, 0)}, 0,
       K::UnboundedParentDimension, "parent dimension temporal is unbounded, cannot allocate ratio"},
      {"operational override wider", bounded, {narrower, wider}, 0, K::OverrideNotTighter,
       "override for child w, dimension operational is not tighter than parent"},
      {"data-access override drops a block", bounded, {drops_block}, 0, K::OverrideNotTighter,
       "override for child d, dimension data_access is not tighter than parent"},
      {"communication override drops a block", bounded, {unblocks}, 0, K::OverrideNotTighter,
       "override for child u, dimension communication is not tighter than parent"},
  };
  for (const auto& c : cases) {
    const auto checked = validate_envelope_split(c.parent, c.requests, c.reserve);
    ASSERT_FALSE(checked.ok()) << c.name;
    EXPECT_EQ(checked.error().kind(), c.kind) << c.name;
    EXPECT_EQ(checked.error().to_string(), c.message) << c.name;
    // Split is called without relying on the validation above: it must refuse bad input by itself,
    // with the same text.
    const auto split = split_constraint_envelope(c.parent, c.requests, c.reserve);
    ASSERT_FALSE(split.ok()) << c.name;
    EXPECT_EQ(split.error().to_string(), c.message) << c.name;
  }
}

TEST(EnvelopeSplit, ChildrenScaleTheParentAndDropTheSignature) {
  ConstraintEnvelope parent = bounded_parent();
  AllocationRequest narrower = request("b", 0.5, 0.0);
  narrower.operational_override = OperationalConstraints{TextList{"read"}, {"deploy"}};
  // Financial ratios and reserve add up to 0.25 + 0.5 + 0.25, which is exactly 1.0 in binary, so
  // the limit is met without rounding. The temporal sum is 0.5 + 0 + 0.25 = 0.75.
  const std::vector<AllocationRequest> requests = {request("a", 0.25, 0.5), narrower};

  ASSERT_TRUE(validate_envelope_split(parent, requests, 0.25).ok());  // exactly 1.0 in total is allowed
  const auto children = split_constraint_envelope(parent, requests, 0.25);
  ASSERT_TRUE(children.ok()) << children.error().to_string();
  ASSERT_EQ(children->size(), 2u);

  // Children come back in the order of the requests. The first gets 10.0 * 0.25 for cost and 8.0 *
  // 0.5 for hours.
  const ConstraintEnvelope& a = (*children)[0];
  EXPECT_EQ(a.financial.max_cost_per_session, 2.5);
  EXPECT_EQ(a.temporal.max_session_hours, 4.0);
  // Building the expected child from the parent means that a change to any compared field outside
  // these four fails the comparison, the cost per action and the cooldown included.
  ConstraintEnvelope expected_a = parent;  // everything else copied
  expected_a.financial.max_cost_per_session = 2.5;
  expected_a.temporal.max_session_hours = 4.0;
  expected_a.signed_by.reset();
  expected_a.signed_at.reset();
  EXPECT_EQ(a, expected_a);

  const ConstraintEnvelope& b = (*children)[1];
  EXPECT_EQ(b.financial.max_cost_per_session, 5.0);
  // On a bounded limit a zero ratio gives the child zero hours, not unlimited ones.
  EXPECT_EQ(b.temporal.max_session_hours, 0.0);
  // An override replaces its whole section, while a section without one equals the parent's.
  EXPECT_EQ(b.operational, *narrower.operational_override);
  EXPECT_EQ(b.data_access, parent.data_access);
  EXPECT_FALSE(b.signed_by.has_value());
  EXPECT_FALSE(b.signed_at.has_value());
  // Child "a" has sections equal to the parent's, so equal limits must count as tight enough.
  for (const auto& child : *children) EXPECT_TRUE(child.is_tighter_than(parent));

  EXPECT_EQ(parent, bounded_parent());  // the parent is not changed
}

TEST(EnvelopeSplit, ZeroRatiosOfUnboundedDimensionsAreAllowed) {
  ConstraintEnvelope parent;
  parent.financial.max_cost_per_session = 100.0;  // temporal left unlimited
  const std::vector<AllocationRequest> requests = {request("a", 0.0, 0.0), request("b", 0.4, 0.0)};
  // The ratio 0.4 and this reserve use up the whole budget, leaving nothing for "a". Child "b"
  // gets 100.0 * 0.4 = 40.
  const auto children = split_constraint_envelope(parent, requests, 1.0 - 0.4);
  ASSERT_TRUE(children.ok()) << children.error().to_string();
  EXPECT_EQ((*children)[0].financial.max_cost_per_session, 0.0);
  EXPECT_EQ((*children)[1].financial.max_cost_per_session, 40.0);
  // A zero ratio on an unlimited dimension leaves the child's limit unset instead of turning it
  // into 0.
  EXPECT_FALSE((*children)[1].temporal.max_session_hours.has_value());

  // A full reserve with every ratio zero passes, even on a fully unbounded parent.
  EXPECT_TRUE(validate_envelope_split(ConstraintEnvelope{}, std::vector{request("c", 0, 0)}, 1.0).ok());
  // -0.0 is not negative.
  EXPECT_TRUE(validate_envelope_split(parent, std::vector{request("c", -0.0, -0.0)}, 0.0).ok());
}

}  // namespace
}  // namespace quorvel::tamrix
