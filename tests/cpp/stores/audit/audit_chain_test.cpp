/*
 * Exercises the hash chain of AuditLog: an appended entry takes the next sequence number, stores
 * the previous entry's hash and is itself hashed over a fixed text of its fields. verify_chain and
 * verify_range walk the entries by position, check hashes and links, and return a
 * ChainVerificationStatus. Some tests copy the entries out, alter them and rebuild a log, others
 * remove entries through retention, to see where the walk stops. A manual clock shared with the
 * log fixes the timestamps, so expected texts and digests can be literals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/async/clock.hpp"
#include "common/time/utc_date_time.hpp"
#include "stores/audit/audit_log.hpp"
#include "stores/audit/compliance_report.hpp"

namespace quorvel::stores {
namespace {

using common::time::UtcDateTime;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Kind = AuditEventType::Kind;
using Status = ChainVerificationStatus::Kind;

// 2026-01-31T08:05:09.250Z
const std::chrono::system_clock::time_point kStart(
    std::chrono::duration_cast<std::chrono::system_clock::duration>(nanoseconds(1769846709250000000)));

// A date that from_civil refuses records a failure and yields a default timestamp, so the caller
// gets a value either way.
UtcDateTime civil(std::int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, std::uint32_t ns) {
  auto t = UtcDateTime::from_civil(y, mo, d, h, mi, s, ns);
  EXPECT_TRUE(t.has_value());
  return t.value_or(UtcDateTime{});
}

class AuditChain : public ::testing::Test {
 protected:
  // A log of three entries, 1 ms apart.
  AuditLog three() {
    // The entries are stamped at the start time and 1 ms and 2 ms after it, and the clock is left
    // 3 ms ahead. The log reads the fixture's clock when it appends, so the clock has to outlive
    // it.
    AuditLog log(clock_);
    for (int i = 0; i < 3; ++i) {
      log.append(Kind::NodeStarted, "user-" + std::to_string(i), "run", "wf", "success");
      clock_.advance(milliseconds(1));
    }
    return log;
  }
  common::async::ManualClock clock_{kStart};
};

TEST_F(AuditChain, ExampleEntryHasTheFixedHashText) {
  AuditLog log(clock_);
  const AuditEntry e = log.append(Kind::WorkflowStarted, "user-1", "start_workflow", "wf-001", "success",
                                  {{"env", "prod"}, {"app", "x"}});
  // The text begins with sequence 0, then an empty prev_hash between two colons. Metadata comes
  // out sorted by key, app before env, although env was given first, so the caller's order does
  // not affect the hash.
  EXPECT_EQ(entry_hash_text(e),
            "0::2026-01-31T08:05:09.250+00:00:WorkflowStarted:user-1:start_workflow:wf-001:success:app=x;env=prod");
  // Pins the digest of the text above. A change to the format or to the hash would make entries
  // hashed earlier fail verification, and this literal catches it.
  EXPECT_EQ(e.hash, "d9c1be9f9773b871249a1d8a38d49358ee4ab74d3b80354514d458709f2bb160");
  EXPECT_EQ(e.seq, 0u);
  EXPECT_EQ(e.prev_hash, "");

  clock_.advance(milliseconds(1));
  const AuditEntry next = log.append(Kind::WorkflowCompleted, "user-1", "finish", "wf-001", "success");
  EXPECT_EQ(next.seq, 1u);
  EXPECT_EQ(next.prev_hash, e.hash);
  EXPECT_EQ(log.len(), 2u);
}

struct HashTextCase {
  // Becomes part of the test's name, so it must be unique in the suite and made of letters, digits
  // or underscores, as GoogleTest requires.
  const char* name;
  UtcDateTime timestamp;
  AuditEventType type;
  AuditMetadata metadata;
  std::string expected_tail;  // the hash text after "0::"
};

class HashText : public ::testing::TestWithParam<HashTextCase> {};

TEST_P(HashText, FormatsTimeTypeAndMetadata) {
  const HashTextCase& c = GetParam();
  // seq and prev_hash keep their defaults, which is where the fixed "0::" at the front comes from.
  AuditEntry e;
  e.timestamp = c.timestamp;
  e.event_type = c.type;
  e.actor = "a";
  e.action = "b";
  e.resource = "c";
  e.outcome = "d";
  e.metadata = c.metadata;
  EXPECT_EQ(entry_hash_text(e), "0::" + c.expected_tail);
}

// The fraction takes 0, 3, 6 or 9 digits, the shortest of these that loses nothing: 120,000,000 ns
// gives .120, 1,000 ns gives .000001 and 7 ns gives .000000007. The year 10000 gets a plus sign.
// These forms are part of the hashed text, so another spelling of the same time would change the
// hash.
INSTANTIATE_TEST_SUITE_P(
    Cases, HashText,
    ::testing::Values(
        HashTextCase{"whole_seconds", civil(2026, 1, 31, 8, 5, 9, 0), Kind::AccessDenied, {},
                     "2026-01-31T08:05:09+00:00:AccessDenied:a:b:c:d:"},
        HashTextCase{"millis", civil(2026, 1, 31, 8, 5, 9, 120'000'000), Kind::NodeFailed, {},
                     "2026-01-31T08:05:09.120+00:00:NodeFailed:a:b:c:d:"},
        HashTextCase{"micro", civil(2026, 1, 31, 8, 5, 9, 1'000), Kind::NodeFailed, {},
                     "2026-01-31T08:05:09.000001+00:00:NodeFailed:a:b:c:d:"},
        HashTextCase{"nanos", civil(2026, 1, 31, 8, 5, 9, 7), Kind::NodeFailed, {},
                     "2026-01-31T08:05:09.000000007+00:00:NodeFailed:a:b:c:d:"},
        HashTextCase{"wide_year", civil(10000, 1, 1, 0, 0, 0, 0), Kind::NodeFailed, {},
                     "+10000-01-01T00:00:00+00:00:NodeFailed:a:b:c:d:"},
        HashTextCase{"custom_sorted_metadata", civil(2026, 1, 31, 8, 5, 9, 0), AuditEventType::custom("deploy"),
                     {{"b", "2"}, {"a", "1"}}, "2026-01-31T08:05:09+00:00:Custom(deploy):a:b:c:d:a=1;b=2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuditChain, EmptyLogIsNotDetermined) {
  AuditLog log(clock_);
  EXPECT_EQ(log.verify_chain().kind(), Status::NotDetermined);
  EXPECT_EQ(log.verify_range(0, 0).kind(), Status::NotDetermined);
  // A start of 5 past an end of 1 is an invalid range in a log with entries, but an empty log is
  // answered before the range is judged.
  EXPECT_EQ(log.verify_range(5, 1).kind(), Status::NotDetermined);
  EXPECT_FALSE(log.verify_chain().is_valid());
}

TEST_F(AuditChain, RangesOfAnIntactLog) {
  const AuditLog log = three();
  EXPECT_EQ(log.verify_chain(), ChainVerificationStatus::verified(3));
  // Entry 1's link to entry 0 is checked though 0 is outside the range.
  EXPECT_EQ(log.verify_range(1, 2), ChainVerificationStatus::verified(2));
  EXPECT_EQ(log.verify_range(2, 2), ChainVerificationStatus::verified(1));
  // Both ends of a range are included, so 1 to 2 above covers two entries. A bad range checks
  // nothing and reports its start, here 2, as the failing place.
  EXPECT_EQ(log.verify_range(2, 1),
            ChainVerificationStatus::failed(0, 2, "Invalid range: start=2, end=1, log length=3"));
  // The end must lie below the length: with three entries the last usable end is 2.
  EXPECT_EQ(log.verify_range(0, 3),
            ChainVerificationStatus::failed(0, 0, "Invalid range: start=0, end=3, log length=3"));
}

TEST_F(AuditChain, TamperingIsFoundAtTheBrokenEntry) {
  const std::vector<AuditEntry> good = three().entries();

  {  // a field changed after the fact
    auto entries = good;
    entries[1].actor = "mallory";
    const AuditLog log(entries, clock_);
    EXPECT_EQ(log.verify_chain(), ChainVerificationStatus::failed(1, 1, "Hash mismatch at sequence 1"));
    // Entry 2 links to the hash stored in entry 1, which the edit left alone, so a range that
    // starts after the altered entry still verifies.
    EXPECT_EQ(log.verify_range(2, 2), ChainVerificationStatus::verified(1));
  }
  {  // replaced by a correctly hashed entry with a wrong link
    auto entries = good;
    entries[1].prev_hash = std::string(64, '0');
    // Rehashing makes the entry consistent in itself, so the hash check passes and the link is
    // what fails.
    entries[1].hash = compute_entry_hash(entries[1]);
    const AuditLog log(entries, clock_);
    EXPECT_EQ(log.verify_chain(),
              ChainVerificationStatus::failed(
                  1, 1, "Linkage broken at sequence 1: prev_hash does not match entry 0's hash"));
  }
  {  // a genesis entry pointing somewhere
    auto entries = good;
    entries[0].prev_hash = "ab";
    entries[0].hash = compute_entry_hash(entries[0]);
    const AuditLog log(entries, clock_);
    EXPECT_EQ(log.verify_chain(), ChainVerificationStatus::failed(0, 0, "Genesis entry (seq 0) has non-empty prev_hash"));
  }
  {  // a removed entry breaks the link of the one after it, at its position
    auto entries = good;
    entries.erase(entries.begin() + 1);
    const AuditLog log(entries, clock_);
    // The entry now at position 1 still carries seq 2; the status and its message name the
    // position.
    EXPECT_EQ(log.verify_chain(),
              ChainVerificationStatus::failed(
                  1, 1, "Linkage broken at sequence 1: prev_hash does not match entry 0's hash"));
  }
}

// Retention removes entries for good, so the walk over positions reports the
// gap it leaves; the sequence numbers of the entries stay as they were.
TEST_F(AuditChain, RetentionGapsShowAsBreaksAtTheirPosition) {
  // Builds four entries at one instant, with the listed positions as NodeFailed, then ages them
  // all by 10 s so that the 1 s policy deletes just the listed ones.
  const auto aged = [&](std::vector<std::size_t> old_positions) {
    AuditLog log(clock_);
    for (std::size_t i = 0; i < 4; ++i) {
      const bool old = std::find(old_positions.begin(), old_positions.end(), i) != old_positions.end();
      log.append(old ? Kind::NodeFailed : Kind::NodeStarted, "u", "a", "r", "o");
    }
    clock_.advance(std::chrono::seconds(10));
    log.apply_retention({AuditRetentionPolicy{Kind::NodeFailed, 1, AuditRetentionAction::Delete}});
    return log;
  };
  {
    const AuditLog log = aged({0});
    EXPECT_EQ(log.entries().front().seq, 1u);
    EXPECT_EQ(log.verify_chain(), ChainVerificationStatus::failed(0, 0, "Genesis entry (seq 0) has non-empty prev_hash"));
    // The arguments are positions, not sequence numbers: 1 to 2 here are the entries with seq 2
    // and 3. The entry before them, seq 1, is still there, so their links hold.
    EXPECT_EQ(log.verify_range(1, 2), ChainVerificationStatus::verified(2));
  }
  {
    const AuditLog log = aged({1});
    EXPECT_EQ(log.verify_chain(),
              ChainVerificationStatus::failed(
                  1, 1, "Linkage broken at sequence 1: prev_hash does not match entry 0's hash"));
  }
  {  // only the newest entry gone: what is left still verifies
    AuditLog log = aged({3});
    EXPECT_EQ(log.verify_chain(), ChainVerificationStatus::verified(3));
    // ...and the next append links to the removed entry, breaking there.
    const AuditEntry e = log.append(Kind::NodeStarted, "u", "a", "r", "o");
    // The log keeps its last number and hash apart from its entries, so the removed number 3 is
    // not handed out again. Position 3 now holds seq 4.
    EXPECT_EQ(e.seq, 4u);
    EXPECT_EQ(log.verify_chain().first_invalid_sequence(), 3u);
  }
}

TEST_F(AuditChain, ALogRebuiltFromEntriesKeepsChaining) {
  AuditLog log(three().entries(), clock_);
  // A rebuilt log takes its next number and link from the last entry it was given, here seq 2.
  const AuditEntry e = log.append(Kind::ConfigChanged, "ops", "set", "cfg", "success");
  EXPECT_EQ(e.seq, 3u);
  EXPECT_EQ(e.prev_hash, log.entries()[2].hash);
  EXPECT_EQ(log.verify_chain(), ChainVerificationStatus::verified(4));
}

TEST_F(AuditChain, ReportCountsTheHalfOpenWindow) {
  AuditLog log(clock_);
  const UtcDateTime t0 = UtcDateTime::from_system(clock_.system_now());
  log.append(Kind::AccessDenied, "bob", "read", "r", "denied");  // at t0: inside
  clock_.advance(nanoseconds(1));
  log.append(Kind::AccessDenied, "alice", "read", "r", "denied");
  log.append(Kind::AccessGranted, "alice", "read", "r", "success");
  clock_.advance(nanoseconds(1));
  log.append(Kind::AccessDenied, "carol", "read", "r", "denied");  // at period_end: outside
  log.add_legal_hold(LegalHold{"h1", "case", 0, 1});
  clock_.advance(std::chrono::seconds(5));

  // The window runs from t0 up to but not including t0 + 2 ns. Bob's entry and both of alice's
  // count, while carol's, stamped exactly at the end, does not: 3 entries, 2 of them AccessDenied,
  // which makes violation_count 2.
  const UtcDateTime end = t0.plus(nanoseconds(2));
  const AuditComplianceReport r = log.generate_report(t0, end);
  EXPECT_EQ(r.generated_at, UtcDateTime::from_system(clock_.system_now()));
  EXPECT_EQ(r.period_start, t0);
  EXPECT_EQ(r.period_end, end);
  EXPECT_EQ(r.total_entries, 3u);
  EXPECT_EQ(r.violation_count, 2u);
  EXPECT_EQ(r.event_summary, (std::map<std::string, std::uint64_t>{{"AccessDenied", 2}, {"AccessGranted", 1}}));
  EXPECT_EQ(r.actor_summary, (std::map<std::string, std::uint64_t>{{"alice", 2}, {"bob", 1}}));
  // Verification covers all four entries of the log, not just the three in the window.
  EXPECT_EQ(r.chain_verification, ChainVerificationStatus::verified(4));
  EXPECT_EQ(r.legal_holds_active, 1u);

  // A window with nothing in it still carries the whole log's verification.
  const AuditComplianceReport empty = log.generate_report(end.plus(std::chrono::hours(1)), end.plus(std::chrono::hours(2)));
  EXPECT_EQ(empty.total_entries, 0u);
  EXPECT_EQ(empty.chain_verification, ChainVerificationStatus::verified(4));
  EXPECT_EQ(AuditLog(clock_).generate_report(t0, end).chain_verification.kind(), Status::NotDetermined);
}

}  // namespace
}  // namespace quorvel::stores
