#include "tamrix/dx/advisory_trust.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::tamrix::dx {
namespace {

TEST(AdvisoryTrust, ScoreIsBasePlusACappedBonus) {
  struct Case {
    TrustPosture posture;
    std::vector<std::string> grants;
    double score;
  };
  const Case cases[] = {
      {TrustPosture::Cautious, {}, 0.3},
      {TrustPosture::Cautious, {"file_read"}, 0.35},
      {TrustPosture::Cautious, {"file_read", "file_read"}, 0.35},
      {TrustPosture::Cautious, {"a", "b", "c"}, 0.4},
      {TrustPosture::Balanced, {"a", "b", "c", "d"}, 0.7},
      {TrustPosture::Trusting, {"a", "b"}, 1.0},
      {TrustPosture::Trusting, {"a", "b", "c"}, 1.0},
  };
  for (const auto& c : cases) {
    AdvisoryTrustManager m;
    m.set_posture(c.posture);
    for (const auto& g : c.grants) m.grant_capability("agent-1", g);
    const auto e = m.evaluate_trust("agent-1");
    EXPECT_NEAR(e.score, c.score, 1e-12) << trust_posture_name(c.posture) << " " << c.grants.size();
    EXPECT_LE(e.score, 1.0);
    EXPECT_EQ(e.posture, c.posture);
    const double base = c.posture == TrustPosture::Cautious ? 0.3 : c.posture == TrustPosture::Balanced ? 0.6 : 0.9;
    EXPECT_NEAR(m.evaluate_trust("agent-2").score, base, 1e-12);
  }
}

TEST(AdvisoryTrust, CapabilitiesCompareExactly) {
  AdvisoryTrustManager m;
  EXPECT_EQ(m.posture(), TrustPosture::Cautious);
  EXPECT_FALSE(m.check_capability("never", "x"));
  m.grant_capability("agent-1", "file_read");
  EXPECT_TRUE(m.check_capability("agent-1", "file_read"));
  EXPECT_FALSE(m.check_capability("agent-1", "File_Read"));
  EXPECT_FALSE(m.check_capability("Agent-1", "file_read"));
  EXPECT_NEAR(m.evaluate_trust("Agent-1").score, 0.3, 1e-12);
}

TEST(AdvisoryTrust, RevokingAndListing) {
  AdvisoryTrustManager m;
  for (const char* c : {"b", "B", "a", "b"}) m.grant_capability("x", c);
  EXPECT_EQ(m.capabilities("x"), (std::vector<std::string>{"B", "a", "b"}));
  m.revoke_capability("x", "B");
  m.revoke_capability("x", "missing");
  m.revoke_capability("nobody", "a");
  EXPECT_EQ(m.capabilities("x"), (std::vector<std::string>{"a", "b"}));
  m.revoke_capability("x", "a");
  m.revoke_capability("x", "b");
  EXPECT_TRUE(m.capabilities("x").empty());
  EXPECT_TRUE(m.capabilities("nobody").empty());
  EXPECT_NEAR(m.evaluate_trust("x").score, 0.3, 1e-12);
}

}  // namespace
}  // namespace quorvel::tamrix::dx
