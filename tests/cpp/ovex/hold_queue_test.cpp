/*
 * Exercises a queue of holds that wait for a human decision and are disposed of once their
 * deadline passes. A test submits holds, moves a manual clock and calls pending_holds(), which
 * performs the sweep; only after that call can expired_hold() return the signed result and the
 * sink contain the audit event. Two clocks take part, one deciding what is due and one supplying
 * the signed instant, and the fixture sets them five seconds apart. The failure tests show that a
 * hold leaves the pending list even when minting, encoding or auditing fails. A separate table
 * pins the display texts of the store's errors.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "ovex/holds/hold_queue.hpp"

namespace quorvel::ovex::holds {
namespace {

using namespace std::chrono_literals;

// Builds the key pair from a seed that repeats one byte, so the same argument gives the same keys
// on each call. The tests rely on this when they take the public half from a second call, as with
// keys(8) in the fixture.
KeyPair keys(std::uint8_t fill) {
  common::ed25519::Seed seed{};
  seed.fill(fill);
  return *KeyPair::from_seed(seed);
}

// This is 2025-03-01T12:00:00 UTC, the deadline that appears in the expected payload below.
const common::async::SystemTime kStart = common::async::SystemTime{} + 1'740'830'400s;

// The remaining fields are constants, so calling this again with the same arguments describes the
// same hold. The tests use that to recompute a signed payload after the original was moved into
// the queue.
PendingHold hold(std::string id, std::optional<UtcDateTime> deadline, Disposition d = Disposition::Deny) {
  PendingHold h;
  h.hold_id = std::move(id);
  // Reads the stored field, not the parameter, which was moved from on the line before. The hold
  // "due" gets the agent "agent-due".
  h.agent_id = "agent-" + h.hold_id;
  h.reason = "needs a human";
  h.capability = records::Capability::DatabaseWrite;
  h.fail_safe = d;
  h.deadline = deadline;
  h.created_at = *UtcDateTime::from_civil(2025, 1, 1);
  return h;
}

// Stands in for the audit store and keeps what it is given in order of arrival.
struct RecordingSink : AuditEventSink {
  bool fail = false;
  std::vector<records::AuditEvent> events;
  Result<void, AppendOnlyStoreError> append(const records::AuditEvent& e) override {
    // Records before it fails, so a test can inspect an event whose append was reported as an
    // error.
    events.push_back(e);
    if (fail) return Err(AppendOnlyStoreError::storage("disk full"));
    return {};
  }
};

// A queue whose sweep clock is `sweep` and whose trust clock runs on
// `trusted` (a different instant, so the two can be told apart).
struct Fixture {
  common::async::ManualClock sweep{kStart};
  // With the five seconds between them, a signed instant of 12:00:05 can only have come from this
  // clock and 12:00:00 only from the sweep clock.
  common::async::ManualClock trusted{kStart + 5s};
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<const KeyPair> queue_keys = std::make_shared<KeyPair>(keys(7));

  // Pass false for a trust clock that holds just the public key and so cannot mint. The queue
  // receives the addresses of both manual clocks, so the fixture has to outlive it; the tests
  // declare the fixture first for that reason.
  HoldQueue make(bool signing_trust_clock = true) {
    auto tc = signing_trust_clock ? human::TrustClock::with_signing_key(keys(8), {.clock = &trusted})
                                  : human::TrustClock::verifier_only(keys(8).public_key(), {.clock = &trusted});
    return HoldQueue(ExpiryConfig{std::make_shared<WallSweepClock>(&sweep), queue_keys, tc, sink, &trusted});
  }
  // Follows the sweep clock, so a hold whose deadline is now() is due at the very next sweep.
  UtcDateTime now() const { return UtcDateTime::from_system(sweep.system_now()); }
};

// A default-built queue has no expiry configuration, and even a deadline in the year 2000 leaves
// its hold pending.
TEST(HoldQueue, WithoutExpiryNothingLeaves) {
  HoldQueue queue;
  EXPECT_TRUE(queue.pending_holds().empty());
  queue.submit(hold("h1", *UtcDateTime::from_civil(2000, 1, 1)));
  queue.submit(hold("h0", std::nullopt));
  auto listed = queue.pending_holds();
  ASSERT_EQ(listed.size(), 2u);
  // The hold h0 comes first although h1 was submitted before it, so the listing does not follow
  // submission order.
  EXPECT_EQ(listed[0].hold_id, "h0");
  EXPECT_EQ(queue.pending_count(), 2u);
  EXPECT_EQ(queue.expired_count(), 0u);
}

// The boundary is inclusive: a deadline equal to the sweep instant is due, and one a nanosecond
// later is not.
TEST(HoldQueue, ExpiresAtTheDeadlineAndSignsTheVerifiedInstant) {
  Fixture f;
  auto queue = f.make();
  queue.submit(hold("due", f.now(), Disposition::EscalateToSenior));
  queue.submit(hold("later", f.now().plus(1ns)));
  queue.submit(hold("never", std::nullopt));
  EXPECT_EQ(queue.pending_count(), 3u);  // counting never sweeps
  // This call does the sweeping, and the lookup of "due" below depends on it.
  auto listed = queue.pending_holds();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].hold_id, "later");
  EXPECT_EQ(listed[1].hold_id, "never");
  auto gone = queue.expired_hold("due");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->disposition, Disposition::EscalateToSenior);
  EXPECT_TRUE(gone->rerozaed_at_verified);
  // The trust clock could mint, so its instant is recorded and not the one that made the hold due.
  EXPECT_EQ(gone->rerozaed_at, UtcDateTime::from_system(f.trusted.system_now()));
  auto payload = *expiry_payload(hold("due", f.now(), Disposition::EscalateToSenior), gone->rerozaed_at, true);
  // The signature covers these exact bytes: keys in alphabetical order, no spaces, and a missing
  // submitter written as null instead of being left out. The nested object brings the hold's
  // reason under the signature as well.
  EXPECT_EQ(payload,
            "{\"action\":\"expire_hold\",\"agent_id\":\"agent-due\",\"capability\":\"database_write\",\"deadline\":"
            "\"2025-03-01T12:00:00+00:00\",\"disposition\":\"escalate_to_senior\",\"hold_id\":\"due\",\"rerozaed_at\":"
            "\"2025-03-01T12:00:05+00:00\",\"rerozaed_at_verified\":true,\"reviewed\":{\"agent_id\":\"agent-due\","
            "\"capability\":\"database_write\",\"reason\":\"needs a human\",\"submitted_by\":null}}");
  // Checked with the queue's key from keys(7); the trust clock's key from keys(8) signs tokens,
  // not expiries.
  EXPECT_TRUE(verify_strict(gone->expiry_signature, f.queue_keys->public_key(), payload));
  ASSERT_EQ(f.sink->events.size(), 1u);
  const auto& e = f.sink->events[0];
  // Derived from the hold's id, so the event can be matched to its hold without any further
  // lookup.
  EXPECT_EQ(e.event_id, "hold-expiry:due");
  EXPECT_EQ(e.action, "hold_auto_expired");
  EXPECT_EQ(e.actor, "agent-due");
  EXPECT_EQ(e.resource, "database_write");
  // The outcome is Blocked even though the disposition is to escalate; the disposition itself is
  // carried in the metadata.
  EXPECT_EQ(e.outcome, records::AuditOutcome::Blocked);
  EXPECT_EQ(e.metadata.at("expiry_signature"), canonical::JsonValue(gone->expiry_signature.to_hex()));
  EXPECT_EQ(e.metadata.at("disposition"), canonical::JsonValue("escalate_to_senior"));
  // Brings the sweep clock to exactly the deadline of "later", which the next listing then
  // removes, leaving just "never".
  f.sweep.advance(1ns);
  EXPECT_EQ(queue.pending_holds().size(), 1u);
  EXPECT_TRUE(queue.expired_hold("later"));
}

TEST(HoldQueue, EveryFailureStillDisposesOfTheHold) {
  // Installed ahead of both blocks so that it sees the log entries of each.
  auto capture = common::log::CaptureSink::install();
  {
    // A verifier-only trust clock: the sweep instant, unverified.
    Fixture f;
    auto queue = f.make(false);
    for (auto id : {"a", "b", "c"}) queue.submit(hold(id, f.now().plus(-1s)));
    EXPECT_TRUE(queue.pending_holds().empty());
    for (auto id : {"a", "b", "c"}) {
      auto gone = queue.expired_hold(id);
      ASSERT_TRUE(gone);
      EXPECT_EQ(gone->rerozaed_at, f.now());
      EXPECT_FALSE(gone->rerozaed_at_verified);
      // The signature is still valid, but over a payload that says false, so the unverified state
      // is itself signed and cannot be flipped without breaking the signature.
      EXPECT_TRUE(verify_strict(gone->expiry_signature, f.queue_keys->public_key(),
                                *expiry_payload(hold(id, f.now().plus(-1s)), f.now(), false)));
    }
    // One entry for each of the three holds, not one for the sweep.
    EXPECT_EQ(capture->find("rerozaed clock could not mint during expiry; using sweep-clock instant (hold STILL "
                            "disposed fail-closed, rerozaed_at_verified=false)")
                  .size(),
              3u);
  }
  {
    // A payload that cannot be encoded, and a sink that fails.
    Fixture f;
    f.sink->fail = true;
    auto queue = f.make();
    auto bad = hold("bad", f.now());
    // The byte 0xFF never occurs in valid UTF-8, so the canonical encoder refuses this reason and
    // there is nothing to sign.
    bad.reason = "\xff";
    queue.submit(bad);
    queue.submit(hold("good", f.now()));
    EXPECT_TRUE(queue.pending_holds().empty());
    auto gone = queue.expired_hold("bad");
    ASSERT_TRUE(gone);
    // False although this trust clock can mint: without a signed payload the instant cannot be
    // vouched for.
    EXPECT_FALSE(gone->rerozaed_at_verified);
    EXPECT_EQ(gone->expiry_signature, Signature{});
    ASSERT_EQ(f.sink->events.size(), 2u);
    // An Ed25519 signature has 64 bytes, which makes 128 hexadecimal digits; the empty signature
    // is written out in full, not omitted.
    EXPECT_EQ(f.sink->events[0].metadata.at("expiry_signature"), canonical::JsonValue(std::string(128, '0')));
    EXPECT_EQ(f.sink->events[0].metadata.at("rerozaed_at_verified"), canonical::JsonValue(false));
    // Neither the bad hold in the same sweep nor the failing sink affects this one.
    EXPECT_TRUE(queue.expired_hold("good")->rerozaed_at_verified);
    const auto failed = capture->find("failed to append auto-expiry audit event; hold remains disposed");
    ASSERT_EQ(failed.size(), 2u);
    // The sink's error reaches the log as its display text.
    for (const auto& e : failed) {
      // Starts as a visible marker, so an entry without an error field fails with a readable text.
      std::string error = "<absent>";
      for (const auto& f : e.fields) {
        if (f.key == "error") error = f.value;
      }
      EXPECT_EQ(error, "storage error: disk full");
    }
    EXPECT_EQ(capture->find("expiry payload canonical-encode failed; hold removed (denied) with an unverifiable "
                            "signature (rerozaed_at_verified=false)")
                  .size(),
              1u);
  }
  // Runs after both blocks, so it covers the expiries of the two queues together.
  for (const auto& e : capture->find("hold auto-expired past deadline (fail-safe disposition applied)")) {
    EXPECT_EQ(e.target, kHumanTarget);
  }
}

TEST(HoldQueue, RetainsAtMostAThousandExpiredHolds) {
  Fixture f;
  auto queue = f.make(false);  // rerozaed_at is then the sweep instant
  queue.submit(hold("first", f.now()));
  // Sweeps "first" on its own, before the clock moves, to make it the oldest expired hold by a
  // full second.
  queue.pending_holds();
  f.sweep.advance(1s);
  // These bring the total to 1001 expired holds, one more than may be kept, so exactly the oldest
  // has to go. All thousand share one deadline and fall in one sweep.
  for (int i = 0; i < 1000; ++i) queue.submit(hold("h" + std::to_string(i), f.now()));
  queue.pending_holds();
  EXPECT_EQ(queue.expired_count(), kExpiredHoldLimit);
  EXPECT_FALSE(queue.expired_hold("first"));
  EXPECT_TRUE(queue.expired_hold("h0"));
  EXPECT_TRUE(queue.expired_hold("h999"));
}

// Each factory is checked for both the kind it sets and the full text it produces.
TEST(AppendOnlyStoreError, EveryCaseDisplaysItsFixedText) {
  using K = AppendOnlyStoreError::Kind;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The duration rows pin number formatting: -2.0 loses its fraction, and -1e-7 is spelled out as
  // -0.0000001 with seven decimals.
  const struct {
    AppendOnlyStoreError error;
    K kind;
    std::string_view text;
  } cases[] = {
      {AppendOnlyStoreError::storage("disk full"), K::Storage, "storage error: disk full"},
      {AppendOnlyStoreError::storage(""), K::Storage, "storage error: "},
      {AppendOnlyStoreError::chain_verification("evt-7", "hash mismatch"), K::ChainVerification,
       "chain verification failed at event evt-7: hash mismatch"},
      {AppendOnlyStoreError::update_attempted(), K::UpdateAttempted, "update attempted on append-only store"},
      {AppendOnlyStoreError::delete_attempted(), K::DeleteAttempted, "delete attempted on append-only store"},
      {AppendOnlyStoreError::duplicate_event_id("hold-expiry:h1"), K::DuplicateEventId,
       "duplicate event_id: hold-expiry:h1"},
      {AppendOnlyStoreError::invalid_duration(-1.5), K::InvalidDuration,
       "invalid duration_ms: -1.5 (must be finite and non-negative)"},
      // Shortest round-trip digits, never an exponent; the specials by name.
      {AppendOnlyStoreError::invalid_duration(-2.0), K::InvalidDuration,
       "invalid duration_ms: -2 (must be finite and non-negative)"},
      {AppendOnlyStoreError::invalid_duration(-1e-7), K::InvalidDuration,
       "invalid duration_ms: -0.0000001 (must be finite and non-negative)"},
      {AppendOnlyStoreError::invalid_duration(-1e21), K::InvalidDuration,
       "invalid duration_ms: -1000000000000000000000 (must be finite and non-negative)"},
      {AppendOnlyStoreError::invalid_duration(nan), K::InvalidDuration,
       "invalid duration_ms: NaN (must be finite and non-negative)"},
      {AppendOnlyStoreError::invalid_duration(inf), K::InvalidDuration,
       "invalid duration_ms: inf (must be finite and non-negative)"},
      {AppendOnlyStoreError::invalid_duration(-inf), K::InvalidDuration,
       "invalid duration_ms: -inf (must be finite and non-negative)"},
  };
  for (const auto& c : cases) {
    // The kind is an enumeration that prints poorly, so the expected text is added to identify the
    // row.
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.to_string(), c.text);
  }
  EXPECT_EQ(AppendOnlyStoreError::duplicate_event_id("a").kind_name(), "DuplicateEventId");
}

}  // namespace
}  // namespace quorvel::ovex::holds
