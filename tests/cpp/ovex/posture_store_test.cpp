/*
 * Exercises the in-memory posture store: upgrades and the cooling-off after a recovery, repeated
 * recoveries, history queries and the errors for bad input. Two sources of time are kept apart.
 * The ManualClock is the store's own clock and dates the postures it records, while the instant in
 * a token, once accepted by the verifier, decides whether a cooling-off has ended. Tests record a
 * posture or recovery first and then query the store or ask for an upgrade, since the answer
 * depends on that history.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "ovex/posture/posture_store.hpp"

namespace quorvel::ovex::posture {
namespace {

using namespace std::chrono_literals;
using P = PostureLevel;

// Takes a token's instant on trust: lets a test choose the rerozaed time
// to the nanosecond. A token whose nonce starts with 0xFF is refused.
struct InstantVerifier : RerozaedTimeVerifier {
  Result<UtcDateTime, OvexError> verify(const TrustClockToken& t) const override {
    if (t.nonce[0] == 0xFF) return Err(OvexError(OvexError::TrustClockUnverifiable{"forged"}));
    return t.instant;
  }
};

// Sets the instant alone; besides the first nonce byte, that is all InstantVerifier reads.
TrustClockToken token_at(UtcDateTime t) {
  TrustClockToken token;
  token.instant = t;
  return token;
}

// The tenant here must match the one in the call, or the store refuses the record. The defaults
// fit the calls for "t" and "a"; a test for another principal passes its own names.
PostureEvidence evidence(std::string tenant = "t", std::string agent = "a") {
  return PostureEvidence{std::move(tenant), std::move(agent), "why", {}, {}};
}

const UtcDateTime kRecovered = *UtcDateTime::from_civil(2025, 3, 1, 12);

struct Fixture {
  // 1,740,830,400 s after the epoch is 2025-03-01 12:00:00 UTC. The two constants must stay equal,
  // as tests look for recorded entries at exactly kRecovered. The clock is declared before the
  // store, which holds a pointer to it, so it is built first and destroyed last.
  common::async::ManualClock clock{common::async::SystemTime{} + 1'740'830'400s};  // kRecovered
  InMemoryPostureStore store{{.verifier = std::make_shared<InstantVerifier>(), .clock = &clock}};
};

TEST(PostureStore, CoolingOffHoldsSevenDaysAfterTheRecovery) {
  Fixture f;
  // This principal has not recovered yet, so the high level is accepted without a token.
  ASSERT_TRUE(f.store.record_posture("t", "a", P::Delegated, evidence(), std::nullopt));
  ASSERT_TRUE(f.store.record_recovery("t", "a", P::Supervised, RestoreReceipt{"r1"}, kRecovered, evidence()));
  EXPECT_EQ(*f.store.current_posture("t", "a"), P::Supervised);
  EXPECT_EQ(*f.store.recovered_at("t", "a"), kRecovered);
  // The cooling-off ends at 2025-03-08 12:00:00, and that instant still belongs to it: a token at
  // exactly this time is refused, one a nanosecond later passes.
  const UtcDateTime week = kRecovered.plus(kCoolingOff);
  struct Case {
    std::optional<TrustClockToken> token;
    P target;
    const char* error;  // nullptr: allowed
  };
  // The instant lies an hour past the cooling-off and would pass if believed, so the refusal must
  // come from the verifier. The store reports it with the same message as a missing token.
  auto forged = token_at(week.plus(1h));
  forged.nonce[0] = 0xFF;
  const Case cases[] = {
      {token_at(week), P::SharedPlanning,
       "posture upgrade refused: post-recovery cooling-off active until 2025-03-08 12:00:00 UTC (recovered_at "
       "2025-03-01 12:00:00 UTC)"},
      {token_at(week.plus(1ns)), P::SharedPlanning, nullptr},
      {std::nullopt, P::Delegated,
       "posture upgrade refused: rerozaed time unavailable for a known-recovered principal (cooling-off holds, "
       "fail-closed)"},
      {forged, P::Delegated,
       "posture upgrade refused: rerozaed time unavailable for a known-recovered principal (cooling-off holds, "
       "fail-closed)"},
      {std::nullopt, P::Supervised, nullptr},   // equal level
      {std::nullopt, P::PseudoAgent, nullptr},  // downgrade
  };
  for (const auto& c : cases) {
    // The cases share one store, so check_upgrade must judge without recording: each target is
    // measured against Supervised, the level left by the recovery.
    auto verdict = f.store.check_upgrade("t", "a", c.target, c.token);
    if (c.error) {
      ASSERT_FALSE(verdict) << c.error;
      EXPECT_EQ(verdict.error().message(), c.error);
    } else {
      // The streamed text is evaluated when the check fails and not otherwise, so error() is not
      // called on a success.
      EXPECT_TRUE(verdict) << verdict.error().message();
    }
  }
  // record_posture applies the same rule and records nothing when refused.
  EXPECT_FALSE(f.store.record_posture("t", "a", P::Delegated, evidence(), token_at(week)));
  EXPECT_EQ(*f.store.current_posture("t", "a"), P::Supervised);
  EXPECT_TRUE(f.store.record_posture("t", "a", P::Delegated, evidence(), token_at(week.plus(1ns))));
  EXPECT_EQ(*f.store.current_posture("t", "a"), P::Delegated);
}

TEST(PostureStore, WithoutRecoveryOrVerifier) {
  common::async::ManualClock clock;
  // With no verifier a token cannot be accepted, whatever its instant. The one used below lies 30
  // days after the recovery, well past the cooling-off, and is refused all the same.
  InMemoryPostureStore store({.clock = &clock});
  // Never recovered: upgrades pass without a token.
  EXPECT_TRUE(store.check_upgrade("t", "a", P::Delegated, std::nullopt));
  // A principal without history is level 3 for recovery capping...
  ASSERT_TRUE(store.record_recovery("t", "a", P::Delegated, RestoreReceipt{"r"}, kRecovered, evidence()));
  // The recovery asked for Delegated but was capped at the level held before, so a recovery cannot
  // raise a posture.
  EXPECT_EQ(*store.current_posture("t", "a"), P::SharedPlanning);
  // ...and, recovered, any upgrade fails on a store without verifier.
  EXPECT_EQ(store.check_upgrade("t", "a", P::ContinuousInsight, token_at(kRecovered.plus(30 * 24h))).error().kind(),
            PostureStoreError::Kind::RerozaedTimeUnavailable);
  // Supervised is below the current SharedPlanning, and a downgrade needs neither token nor
  // verifier.
  EXPECT_TRUE(store.check_upgrade("t", "a", P::Supervised, std::nullopt));
  // No history at all counts as level 1 for the upgrade check.
  ASSERT_TRUE(store.record_recovery("t", "b", P::PseudoAgent, RestoreReceipt{"r"}, kRecovered, evidence("t", "b")));
  // The recovery left this agent at PseudoAgent, so Supervised is an upgrade for a recovered
  // principal and fails without a token.
  EXPECT_FALSE(store.check_upgrade("t", "b", P::Supervised, std::nullopt));
}

TEST(PostureStore, RecoveryIsIdempotentPerReceipt) {
  Fixture f;
  ASSERT_TRUE(f.store.record_recovery("t", "a", P::Supervised, RestoreReceipt{"r", 1, 2, 3}, kRecovered, evidence()));
  // Repeating a receipt reports success but changes nothing: the other level and the later instant
  // are ignored, and no second history entry is made.
  ASSERT_TRUE(f.store.record_recovery("t", "a", P::PseudoAgent, RestoreReceipt{"r", 1, 2, 3}, kRecovered.plus(1h),
                                      evidence()));
  EXPECT_EQ(f.store.recovery_count("t", "a"), 1u);
  EXPECT_EQ(f.store.history("t", "a", kRecovered, kRecovered, 10)->size(), 1u);
  EXPECT_EQ(*f.store.recovered_at("t", "a"), kRecovered);
  // A later recovery moves the instant forward.
  ASSERT_TRUE(f.store.record_recovery("t", "a", P::PseudoAgent, RestoreReceipt{"r", 1, 2, 4}, kRecovered.plus(1h),
                                      evidence()));
  EXPECT_EQ(*f.store.recovered_at("t", "a"), kRecovered.plus(1h));
  EXPECT_EQ(f.store.evidence_of("t").size(), 2u);
}

TEST(PostureStore, HistoryAndInputErrors) {
  Fixture f;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(f.store.record_posture("t", "a", P::Supervised, evidence(), std::nullopt));
    f.clock.advance(1s);
  }
  const auto t1 = kRecovered.plus(1s);
  EXPECT_EQ(f.store.history("t", "a", t1, t1, 10)->size(), 1u);
  EXPECT_EQ(f.store.history("t", "a", kRecovered, t1.plus(1s), 2)->size(), 2u);
  EXPECT_TRUE(f.store.history("t", "nobody", kRecovered, t1, 10)->empty());
  EXPECT_FALSE(*f.store.posture_at("t", "a", kRecovered.plus(-1ns)));
  EXPECT_EQ(*f.store.posture_at("t", "a", kRecovered), P::Supervised);
  struct Case {
    Result<void, PostureStoreError> result;
    const char* message;
  };
  const Case cases[] = {
      {f.store.record_posture("", "a", P::Supervised, evidence(), std::nullopt), "tenant_id must not be empty"},
      {f.store.record_posture("t", "", P::Supervised, evidence(), std::nullopt), "agent_id must not be empty"},
      {f.store.record_posture("t", "a", P::Supervised, evidence("u"), std::nullopt),
       "evidence tenant_id does not match call tenant_id"},
      {f.store.record_evidence(evidence("t", "")), "agent_id must not be empty"},
      {f.store.record_recovery("t", "a", P::Supervised, {}, kRecovered, evidence("x")),
       "evidence tenant_id does not match call tenant_id"},
      {f.store.check_upgrade("", "", P::Supervised, std::nullopt), "tenant_id must not be empty"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.message;
    EXPECT_EQ(c.result.error().message(), c.message);
  }
  EXPECT_EQ(f.store.history("t", "a", t1, kRecovered, 10).error().message(),
            "history time-window unbounded \xe2\x80\x94 both `from` and `to` are required");
}

TEST(PostureStore, HistoryLimitIsCappedAtTenThousand) {
  Fixture f;
  for (std::size_t i = 0; i < kHistoryLimit + 5; ++i) {
    ASSERT_TRUE(f.store.record_posture("t", "a", P::Supervised, evidence(), std::nullopt));
  }
  EXPECT_EQ(f.store.history("t", "a", kRecovered, kRecovered, 20'000)->size(), kHistoryLimit);
}

}  // namespace
}  // namespace quorvel::ovex::posture
