/*
 * Checks how the dispatcher files audit events and how an envelope's hash chain is verified. A
 * dispatched event goes through the router to the store for its posture tier; its gradient zone
 * separately selects a persistence tier, and flagged events are also kept in a capped session
 * buffer. Verification gathers an envelope's events from the stores, orders them, and walks
 * sequence numbers and predecessor hashes. The chain tests append ready-linked events through the
 * router, since dispatching leaves sequence numbers as they are.
 */
#include "virn/audit/audit_dispatcher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.hpp"

namespace quorvel::virn {
namespace {

// The id is replaced after construction so that error texts can be compared word for word. The
// default posture files events under Zone2Guardian, whichever zone is passed.
TieredAuditEvent event(std::string id, GradientZone zone, std::string envelope = "",
                       TrustPostureLevel posture = TrustPostureLevel::Supervised) {
  GovernanceVerdict v;
  v.reason = "r";
  v.action = "act";
  v.role_address = "D1-R1";
  v.zone = zone;
  auto e = TieredAuditEvent::from_verdict(v, posture);
  e.event_id = std::move(id);
  e.envelope_id = std::move(envelope);
  return e;
}

// Three events of `env` linked by sequence and hash.
std::vector<TieredAuditEvent> linked(const std::string& env) {
  std::vector<TieredAuditEvent> out;
  std::string prev(GENESIS_PREV_HASH);
  for (std::uint64_t i = 0; i < 3; ++i) {
    auto e = event("e" + std::to_string(i), GradientZone::Held, env);
    e.sequence = i;
    e.prev_hash = prev;
    // The hash is taken after sequence and prev_hash are set and before the move, because the next
    // event must carry the hash of the finished one.
    prev = *event_chain_hash(e);
    out.push_back(std::move(e));
  }
  return out;
}

TEST(TieredAuditDispatcher, ZonesSelectTiersAndOnlyFlaggedIsBuffered) {
  auto capture = common::log::CaptureSink::install();
  auto d = TieredAuditDispatcher::in_memory();
  const std::pair<GradientZone, PersistenceTier> cases[] = {
      {GradientZone::AutoApproved, PersistenceTier::Tier1Ephemeral},
      {GradientZone::Held, PersistenceTier::Tier3SynchronousDurable},
      {GradientZone::Blocked, PersistenceTier::Tier3SynchronousDurable},
  };
  for (auto [zone, tier] : cases) {
    auto got = d.dispatch(event("x", zone), zone);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, tier);
    EXPECT_EQ(d.session_buffer_size(), 0u);
  }
  EXPECT_EQ(*d.router()->store(PostureTier::Zone2Guardian)->count(), 3u);
  EXPECT_EQ(persistence_tier_text(*d.dispatch(event("f", GradientZone::Flagged), GradientZone::Flagged)),
            "tier2_session_buffered");
  EXPECT_EQ(d.session_buffer_size(), 1u);
  EXPECT_EQ(d.flush_session(), 1u);
  EXPECT_EQ(d.session_buffer_size(), 0u);
  EXPECT_EQ(capture->find("virn.audit.dispatch.flush_session").size(), 1u);
  // Flushing an empty buffer returns 0 and writes no log record, so the count of flush records
  // stays at one.
  EXPECT_EQ(d.flush_session(), 0u);
  EXPECT_EQ(capture->find("virn.audit.dispatch.flush_session").size(), 1u);
  EXPECT_EQ(capture->find("virn.audit.dispatch.start").size(), 4u);
  EXPECT_EQ(persistence_tier_text(PersistenceTier::Tier1Ephemeral), "tier1_ephemeral");
  EXPECT_EQ(persistence_tier_text(PersistenceTier::Tier3SynchronousDurable), "tier3_synchronous_durable");
}

TEST(TieredAuditDispatcher, BufferEvictsOneBatchPastTheCap) {
  auto capture = common::log::CaptureSink::install();
  auto d = TieredAuditDispatcher::in_memory();
  const auto e = event("f", GradientZone::Flagged);
  for (std::size_t i = 0; i < SESSION_BUFFER_CAP; ++i) ASSERT_TRUE(d.dispatch(e, GradientZone::Flagged));
  EXPECT_EQ(d.session_buffer_size(), 10000u);
  EXPECT_EQ(d.evicted_count(), 0u);
  ASSERT_TRUE(d.dispatch(e, GradientZone::Flagged));
  // The event that goes past the cap costs a batch of 1000 old entries: 10000 - 1000 + 1 = 9001.
  // Evicting in batches keeps a full buffer from evicting on each later event.
  EXPECT_EQ(d.session_buffer_size(), 9001u);
  EXPECT_EQ(d.evicted_count(), 1000u);
  auto evict = capture->find("virn.audit.dispatch.buffer_evict");
  ASSERT_EQ(evict.size(), 1u);
  EXPECT_EQ(evict[0].to_string(), "WARN virn.audit.dispatch: virn.audit.dispatch.buffer_evict evicted=1000 "
                                  "buffer_size=9001 cap=10000");
  // Every event stays in its store.
  EXPECT_EQ(*d.router()->store(PostureTier::Zone2Guardian)->count(), 10001u);
}

TEST(TieredAuditDispatcher, RouterErrorBuffersNothing) {
  // Just one slot is filled, and a Delegated event belongs to Zone4Delegated. The router's failure
  // must come back before buffering, or the session would hold an event that no store has.
  AuditStoreSlots slots;
  slots[1] = std::make_shared<MemoryAuditStore>(PostureTier::Zone2Guardian);
  TieredAuditDispatcher d(std::make_shared<TieredAuditRouter>(slots));
  auto got = d.dispatch(event("x", GradientZone::Flagged, "", TrustPostureLevel::Delegated), GradientZone::Flagged);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "no store configured for tier zone4_delegated");
  EXPECT_EQ(d.session_buffer_size(), 0u);
  EXPECT_EQ(d.router()->dropped_count(), 1u);
}

TEST(TieredAuditDispatcher, VerifyEnvelopeChain) {
  auto d = TieredAuditDispatcher::in_memory();
  // The outer dereference unwraps the result and the inner optional is empty: an envelope without
  // events is neither an error nor a chain of length 0.
  EXPECT_EQ(*d.verify_envelope_chain("env"), std::nullopt);

  // Stored out of order, and one of them in two stores: sorted, counted once.
  auto chain = linked("env");
  for (std::size_t i : {2u, 0u, 1u}) ASSERT_TRUE(d.router()->append(chain[i]));
  auto copy = chain[1];
  copy.tier = PostureTier::Zone3Cognate;
  ASSERT_TRUE(d.router()->append(copy));
  ASSERT_TRUE(d.router()->append(event("other", GradientZone::Held, "env-2")));
  auto walked = d.verify_envelope_chain("env");
  ASSERT_TRUE(walked) << walked.error().message();
  EXPECT_EQ(*walked, std::optional<std::size_t>(3));
  EXPECT_EQ(*d.verify_envelope_chain("env-2"), std::optional<std::size_t>(1));
  // The envelope id must match in full; a prefix of a stored id finds nothing.
  EXPECT_EQ(*d.verify_envelope_chain("en"), std::nullopt);

  // Calls the walker directly, so the events are checked in the order given, without the
  // collecting and sorting done by the dispatcher.
  auto failure = [](std::vector<TieredAuditEvent> events) {
    auto r = verify_sorted_chain("env", events);
    return r ? std::string("<ok>") : r.error().message();
  };
  auto two_zero = linked("env");
  two_zero[1].sequence = 0;
  EXPECT_EQ(failure({two_zero[0], two_zero[1]}),
            "audit chain verification error: sequence gap in envelope 'env': expected 1, anchor 'e1' carries 0");
  auto genesis = linked("env");
  genesis[0].prev_hash = std::string(63, '0') + "1";
  EXPECT_EQ(failure(genesis),
            "audit chain verification error: genesis anchor 'e0' in envelope 'env' has non-zero prev_hash");
  // Here every digit is zero but one is missing, so the genesis check must compare the length as
  // well as the digits.
  genesis[0].prev_hash = std::string(63, '0');
  EXPECT_EQ(failure(genesis),
            "audit chain verification error: genesis anchor 'e0' in envelope 'env' has non-zero prev_hash");
  auto tampered = linked("env");
  // Changing e1 leaves its own prev_hash correct, so the break shows one event later, at sequence
  // 2.
  tampered[1].action = "other";  // e2's prev_hash no longer matches
  EXPECT_EQ(failure(tampered), "audit chain verification error: chain break at sequence 2 in envelope 'env': "
                               "anchor 'e2' prev_hash does not match predecessor hash");
  auto shortened = linked("env");
  shortened[1].prev_hash.pop_back();
  EXPECT_EQ(failure(shortened), "audit chain verification error: chain break at sequence 1 in envelope 'env': "
                                "anchor 'e1' prev_hash does not match predecessor hash");

  // Two dispatched events of one envelope both carry sequence 0.
  auto fresh = TieredAuditDispatcher::in_memory();
  ASSERT_TRUE(fresh.dispatch(event("a", GradientZone::Held, "env"), GradientZone::Held));
  EXPECT_EQ(*fresh.verify_envelope_chain("env"), std::optional<std::size_t>(1));
  auto second = event("b", GradientZone::Held, "env");
  // With equal sequence numbers the timestamp decides the order, so the late value makes 'b' the
  // event named in the error.
  second.timestamp = "9999";  // sorts after the first
  ASSERT_TRUE(fresh.dispatch(second, GradientZone::Held));
  auto gap = fresh.verify_envelope_chain("env");
  ASSERT_FALSE(gap);
  EXPECT_EQ(gap.error().message(),
            "audit chain verification error: sequence gap in envelope 'env': expected 1, anchor 'b' carries 0");
}

}  // namespace
}  // namespace quorvel::virn
