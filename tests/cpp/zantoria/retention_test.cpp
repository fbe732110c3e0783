// Retention verdicts of each policy at the edges of its window, the
// enforcer's first-match lookup beside its per-entry listing, and the
// masking threshold rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zantoria/classification/compliance.hpp"
#include "zantoria/classification/retention.hpp"

namespace quorvel::zantoria {
namespace {

using A = RetentionAction;
using P = RetentionPolicy;
// Each test builds its own policies or enforcer in memory and compares the answers with literal
// expectations, so no state passes between tests and their order is free. A policy is turned into
// a window in days, and that window and an age in days give the verdict. The enforcer applies the
// same verdicts to named entries. kMax serves both as the largest window and as the largest age,
// which lets the tables reach the point where a window can no longer be outlived.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// A year counts as 365 days, with no leap days: 7 years give 7 * 365 = 2555. The largest count
// that fits is 11767033 years, or 4294967045 days, 250 below kMax. One more year would pass kMax
// by 115 and wrap to 114 in 32 bits, so the window must stop at kMax instead. Policies without a
// day count give nullopt, which is distinct from a window of 0.
TEST(RetentionPolicy, WindowInDays) {
  const std::vector<std::pair<P, std::optional<std::uint32_t>>> cases = {
      {P::days(0), 0u},
      {P::days(kMax), kMax},
      {P::years(7), 2555u},
      {P::years(11767033), 11767033u * 365u},
      {P::years(11767034), kMax},  // saturates
      {P::years(kMax), kMax},
      {P::indefinite(), std::nullopt},
      {P::until_consent_revoked(), std::nullopt},
  };
  for (const auto& [policy, days] : cases) EXPECT_EQ(policy.max_days(), days) << static_cast<int>(policy.kind);
}

TEST(RetentionPolicy, EqualityComparesKindAndCount) {
  EXPECT_EQ(P::days(365), P::days(365));
  // Both windows are 365 days long, yet the policies differ because the kind is compared as well
  // as the number.
  EXPECT_NE(P::days(365), P::years(1));
  EXPECT_NE(P::days(1), P::days(2));
  EXPECT_EQ(P::indefinite(), P::indefinite());
  EXPECT_NE(P::indefinite(), P::until_consent_revoked());
}

struct VerdictCase {
  P policy;
  std::uint32_t age;
  A action;
};

// A record is deleted only when its age is greater than the window, so days(0) still retains at
// age 0 and deletes at 1. The row for 11767033 years adds 1 to 4294967045, which still fits in 32
// bits. A consent policy gives the same verdict at both ends of the age range, since it has no
// window to compare with.
TEST(RetentionAction, VerdictOfEachPolicyAtTheEdges) {
  const std::vector<VerdictCase> cases = {
      {P::indefinite(), kMax, A::Retain},
      {P::days(365), 365, A::Retain},  // the last day is still inside
      {P::days(365), 366, A::Delete},
      {P::days(0), 0, A::Retain},
      {P::days(0), 1, A::Delete},
      {P::days(kMax), kMax, A::Retain},
      {P::years(1), 365, A::Retain},
      {P::years(1), 366, A::Delete},
      {P::years(11767033), 11767033u * 365u, A::Retain},
      {P::years(11767033), 11767033u * 365u + 1, A::Delete},
      {P::years(11767034), kMax, A::Retain},  // a saturated window never expires
      {P::years(11767034), 0, A::Retain},
      {P::until_consent_revoked(), 0, A::RequiresConsent},
      {P::until_consent_revoked(), kMax, A::RequiresConsent},
  };
  for (const VerdictCase& c : cases) {
    EXPECT_EQ(retention_action(c.policy, c.age), c.action)
        << static_cast<int>(c.policy.kind) << "(" << c.policy.n << ") at " << c.age;
  }
}

TEST(RetentionAction, Names) {
  EXPECT_EQ(retention_action_name(A::Retain), "Retain");
  EXPECT_EQ(retention_action_name(A::Archive), "Archive");
  EXPECT_EQ(retention_action_name(A::Delete), "Delete");
  EXPECT_EQ(retention_action_name(A::RequiresConsent), "RequiresConsent");
}

// The two "email" entries disagree on purpose. A lookup stops at the one added first, so days(10)
// hides the consent entry, while the listing reports both in the order they were added.
TEST(DataRetentionEnforcer, FirstMatchDecidesWhileTheListingEvaluatesEveryEntry) {
  DataRetentionEnforcer e;
  e.add_policy("email", P::days(10));
  e.add_policy("email", P::until_consent_revoked());
  e.add_policy("ssn", P::years(7));

  EXPECT_EQ(e.check_retention("email", 5), A::Retain);
  EXPECT_EQ(e.check_retention("email", 11), A::Delete);
  EXPECT_EQ(e.check_retention("Email", 11), A::Retain);  // exact, case-sensitive
  EXPECT_EQ(e.check_retention("email ", 11), A::Retain);
  // A field that no entry names is retained.
  EXPECT_EQ(e.check_retention("phone", 11), A::Retain);

  using Listing = std::vector<std::pair<std::string, A>>;
  // At age 5 the days(10) and years(7) entries both say Retain, and the listing leaves such
  // entries out. The parentheses keep the commas inside the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(e.fields_requiring_action(5), (Listing{{"email", A::RequiresConsent}}));
  EXPECT_EQ(e.fields_requiring_action(11), (Listing{{"email", A::Delete}, {"email", A::RequiresConsent}}));
  // 2556 is one day past 7 * 365 = 2555, the first age at which "ssn" is listed.
  EXPECT_EQ(e.fields_requiring_action(2556),
            (Listing{{"email", A::Delete}, {"email", A::RequiresConsent}, {"ssn", A::Delete}}));
}

// An empty name is accepted as an entry, and equal entries are kept rather than merged. At age 100
// the windows of 0, 30 and 30 days have all passed, so the listing has three items.
TEST(DataRetentionEnforcer, EmptyAndDuplicatePatterns) {
  DataRetentionEnforcer e;
  EXPECT_EQ(e.check_retention("", 0), A::Retain);
  EXPECT_TRUE(e.fields_requiring_action(kMax).empty());
  e.add_policy("", P::days(0));
  e.add_policy("email", P::days(30));
  e.add_policy("email", P::days(30));
  EXPECT_EQ(e.check_retention("", 1), A::Delete);
  EXPECT_EQ(e.fields_requiring_action(100).size(), 3u);
  EXPECT_EQ(e.entries().size(), 3u);
}

TEST(ClassificationPolicy, MasksAtAndAboveTheThreshold) {
  using C = DataClassification;
  const ClassificationPolicy sensitive{C::Sensitive, true};
  const std::vector<std::pair<C, bool>> cases = {
      {C::Public, false}, {C::Internal, false}, {C::Sensitive, true},
      {C::PII, true},     {C::GDPR, true},      {C::HighlyConfidential, true},
  };
  for (const auto& [level, masked] : cases) EXPECT_EQ(sensitive.requires_masking(level), masked) << classification_name(level);
  // The second member is false here and masking is still required: the level alone decides against
  // the threshold.
  EXPECT_TRUE((ClassificationPolicy{C::Public, false}).requires_masking(C::Public));
  EXPECT_FALSE((ClassificationPolicy{C::HighlyConfidential, false}).requires_masking(C::GDPR));
}

TEST(ComplianceTag, Names) {
  EXPECT_EQ(compliance_tag_name(ComplianceTag::Gdpr), "GDPR");
  EXPECT_EQ(compliance_tag_name(ComplianceTag::Ccpa), "CCPA");
  EXPECT_EQ(compliance_tag_name(ComplianceTag::Hipaa), "HIPAA");
  EXPECT_EQ(compliance_tag_name(ComplianceTag::Soc2), "SOC2");
}

}  // namespace
}  // namespace quorvel::zantoria
