/*
 * Checks which entries AuditLog::apply_retention removes and how the compliance report is written
 * as JSON. The fixture's tests queue entries of chosen ages with add, build a log from them, apply
 * policies and compare the sequence numbers removed and kept. An entry goes when at least one
 * policy for its event type has a maximum age below the entry's age and no legal hold covers its
 * sequence number. The remaining tests fill a report by hand, without a log, and compare its whole
 * text, or check the text forms of event types.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "common/time/utc_date_time.hpp"
#include "stores/audit/audit_log.hpp"
#include "stores/audit/compliance_report.hpp"

namespace quorvel::stores {
namespace {

using common::time::UtcDateTime;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using Kind = AuditEventType::Kind;

// Top of the unsigned 64-bit range, where computing end + 1 for a hold would wrap to 0. It also
// serves as an age too large to represent.
constexpr std::uint64_t kMaxSeq = std::numeric_limits<std::uint64_t>::max();

UtcDateTime civil(std::int64_t y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
                  std::uint32_t ns = 0) {
  auto t = UtcDateTime::from_civil(y, mo, d, h, mi, s, ns);
  EXPECT_TRUE(t.has_value());
  return t.value_or(UtcDateTime{});
}

// A log on a manual clock standing at 2026-01-31T08:05:09.250Z.
class AuditRetention : public ::testing::Test {
 protected:
  AuditRetention()
      : clock_(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(nanoseconds(1769846709250000000)))) {}

  UtcDateTime now() const { return UtcDateTime::from_system(clock_.system_now()); }

  // Appends an entry stamped `age` before now.
  void add(std::uint64_t seq, AuditEventType type, nanoseconds age) {
    // The hash fields stay at their defaults, so these entries form no valid chain; retention goes
    // by type, age and sequence number and does not need one.
    AuditEntry e;
    e.seq = seq;
    // A negative age gives a timestamp after now. The timestamp is fixed at this point, so
    // advancing the clock later makes the entry older.
    e.timestamp = now().plus(-age);
    e.event_type = std::move(type);
    e.actor = "actor-" + std::to_string(seq);
    entries_.push_back(std::move(e));
  }

  // entries_ keeps the full set, so a test can build a fresh log for each case and compare what
  // was removed with the originals.
  AuditLog make_log() { return AuditLog(entries_, clock_); }

  static std::vector<std::uint64_t> seqs(const std::vector<AuditEntry>& entries) {
    std::vector<std::uint64_t> out;
    for (const auto& e : entries) out.push_back(e.seq);
    return out;
  }

  static AuditRetentionPolicy policy(AuditEventType type, std::uint64_t max_age_secs,
                                     AuditRetentionAction action = AuditRetentionAction::Delete) {
    return AuditRetentionPolicy{std::move(type), max_age_secs, action};
  }

  common::async::ManualClock clock_;
  std::vector<AuditEntry> entries_;
};

TEST_F(AuditRetention, AgeMustExceedTheMaximumStrictly) {
  add(0, Kind::NodeStarted, seconds(60));
  add(1, Kind::NodeStarted, seconds(60) + nanoseconds(1));
  add(2, Kind::NodeStarted, seconds(59));
  add(3, Kind::NodeStarted, -seconds(3600));  // stamped in the future
  AuditLog log = make_log();

  auto removed = log.apply_retention({policy(Kind::NodeStarted, 60)});
  // With a limit of 60 s, the entry aged exactly 60 s stays and the one aged 60 s + 1 ns goes. The
  // future entry has a negative age, which must not turn into a huge unsigned one.
  EXPECT_EQ(seqs(removed), std::vector<std::uint64_t>{1});
  EXPECT_EQ(seqs(log.entries()), (std::vector<std::uint64_t>{0, 2, 3}));

  // The removed entry comes back whole.
  EXPECT_EQ(removed.at(0), entries_.at(1));

  // A nanosecond later the entry of exactly 60 s is past the limit too.
  clock_.advance(nanoseconds(1));
  // Entry 2 was 59 s old and is still under the limit, so entry 0 alone follows.
  EXPECT_EQ(seqs(log.apply_retention({policy(Kind::NodeStarted, 60)})), std::vector<std::uint64_t>{0});
}

TEST_F(AuditRetention, PoliciesApplyOnlyToTheirEventType) {
  add(0, Kind::NodeStarted, seconds(100));
  add(1, Kind::NodeCompleted, seconds(100));
  add(2, AuditEventType::custom("billing"), seconds(100));
  // A custom type that borrows a built-in name remains a different type: a policy for one must not
  // touch entries of the other.
  add(3, AuditEventType::custom("NodeStarted"), seconds(100));
  add(4, Kind::WorkflowStarted, seconds(100));
  add(5, AuditEventType::custom("Billing"), seconds(100));

  struct Case {
    const char* label;
    std::vector<AuditRetentionPolicy> policies;
    std::vector<std::uint64_t> removed;
  };
  // The entries are all 100 s old, so against a 10 s limit the type alone decides. "billing"
  // removes entry 2 but not entry 5, "Billing", because custom names are compared with case. In
  // action_not_consulted, Archive takes entry 1 out of the log just as Delete takes entry 4; the
  // caller gets both back in the result.
  const std::vector<Case> cases = {
      {"built_in_by_kind", {policy(Kind::NodeStarted, 10)}, {0}},
      {"custom_by_exact_name", {policy(AuditEventType::custom("billing"), 10)}, {2}},
      {"custom_named_like_built_in", {policy(AuditEventType::custom("NodeStarted"), 10)}, {3}},
      {"action_not_consulted",
       {policy(Kind::NodeCompleted, 10, AuditRetentionAction::Archive),
        policy(Kind::WorkflowStarted, 10, AuditRetentionAction::Delete)},
       {1, 4}},
      {"empty_list", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AuditLog log = make_log();
    const auto removed = log.apply_retention(c.policies);
    EXPECT_EQ(seqs(removed), c.removed);
    // Kept and removed entries must add up to the original set, so none is lost or returned twice.
    EXPECT_EQ(log.len() + removed.size(), entries_.size());
  }
}

TEST_F(AuditRetention, AnyApplyingPolicyMayRemove) {
  add(0, Kind::AccessDenied, seconds(60));
  // At 60 s the entry is past the 10 s limit but not the 1000 s one. Both orders are tried because
  // neither the first nor the last matching policy may decide alone.
  for (const auto& policies : {std::vector{policy(Kind::AccessDenied, 10), policy(Kind::AccessDenied, 1000)},
                               std::vector{policy(Kind::AccessDenied, 1000), policy(Kind::AccessDenied, 10)}}) {
    AuditLog log = make_log();
    EXPECT_EQ(seqs(log.apply_retention(policies)), std::vector<std::uint64_t>{0});
  }
}

// A maximum age past the signed millisecond range never removes anything;
// it must not wrap into a small age.
TEST_F(AuditRetention, UnrepresentableMaximumAgeIsSkipped) {
  add(0, Kind::ConfigChanged, seconds(86400LL * 365 * 100));
  // In milliseconds, 9223372036854776 s is 9223372036854776000, just past the signed maximum of
  // 9223372036854775807. 18446744073709552 s would wrap in 64 bits to 384 ms, and the largest
  // value to -1000 ms; either would wrongly expire the entry, which is a hundred years old.
  for (std::uint64_t max_age : {std::uint64_t{9223372036854776}, std::uint64_t{18446744073709552},
                                std::numeric_limits<std::uint64_t>::max()}) {
    SCOPED_TRACE(max_age);
    AuditLog log = make_log();
    EXPECT_TRUE(log.apply_retention({policy(Kind::ConfigChanged, max_age)}).empty());
  }
  // A skipped policy does not hide a later one.
  AuditLog log = make_log();
  EXPECT_EQ(log.apply_retention({policy(Kind::ConfigChanged, kMaxSeq), policy(Kind::ConfigChanged, 1)}).size(), 1u);
}

TEST_F(AuditRetention, FractionalMaximumAgeCountsToTheNanosecond) {
  add(0, Kind::NodeStarted, nanoseconds(1'500'000'000));
  add(1, Kind::NodeStarted, nanoseconds(1'500'000'001));
  AuditRetentionPolicy p = policy(Kind::NodeStarted, 1);
  // Adds to the whole seconds: 1 s + 500,000,000 ns makes a limit of 1.5 s. Entry 0 is exactly
  // that old and stays; entry 1 is 1 ns older and goes.
  p.max_age_nanos = 500'000'000;
  AuditLog log = make_log();
  EXPECT_EQ(seqs(log.apply_retention({p})), std::vector<std::uint64_t>{1});
}

TEST_F(AuditRetention, HeldEntriesStayUntilTheirHoldIsRemoved) {
  for (std::uint64_t seq = 0; seq < 6; ++seq) add(seq, Kind::NodeFailed, seconds(1000));
  AuditLog log = make_log();
  log.add_legal_hold({"case-1", "litigation", 1, 2});
  log.add_legal_hold({"case-2", "audit", 4, 4});
  log.add_legal_hold({"case-1", "litigation", 5, 5});
  log.add_legal_hold({"empty", "start past end", 3, 0});

  // The holds cover 1 to 2, 4 and 5. The one from 3 to 0 starts past its end and covers nothing,
  // so 3 goes along with 0.
  EXPECT_EQ(seqs(log.apply_retention({policy(Kind::NodeFailed, 10)})), (std::vector<std::uint64_t>{0, 3}));
  EXPECT_EQ(seqs(log.entries()), (std::vector<std::uint64_t>{1, 2, 4, 5}));

  log.remove_legal_hold("no-such-hold");
  // Removing an unknown id changes nothing, and holds that share an id are kept as separate ones,
  // hence four.
  EXPECT_EQ(log.legal_holds().size(), 4u);
  log.remove_legal_hold("case-1");  // every hold of that id
  ASSERT_EQ(log.legal_holds().size(), 2u);
  EXPECT_EQ(log.legal_holds()[0].hold_id, "case-2");
  EXPECT_EQ(log.legal_holds()[1].hold_id, "empty");

  // Dropping case-1 frees 1, 2 and 5, which were already old enough; 4 is still held by case-2.
  EXPECT_EQ(seqs(log.apply_retention({policy(Kind::NodeFailed, 10)})), (std::vector<std::uint64_t>{1, 2, 5}));
  EXPECT_EQ(seqs(log.entries()), std::vector<std::uint64_t>{4});
}

// Holds are ranges: one over every sequence number, or overlapping and
// nested ones, are answered without listing their numbers.
TEST_F(AuditRetention, HoldRangesOfAnySize) {
  // Picked to fall inside, between and just past the ranges below, and at the top of the number
  // range.
  const std::vector<std::uint64_t> all = {0, 15, 50, 120, 155, 161, kMaxSeq - 1, kMaxSeq};
  for (std::uint64_t seq : all) add(seq, Kind::ResourceDeleted, seconds(1000));

  struct Case {
    const char* label;
    std::vector<LegalHold> holds;
    std::vector<std::uint64_t> removed;
  };
  // In nested_and_overlapping, 10 to 20 lies within 0 to 100 and 155 within 150 to 160, so 0, 15,
  // 50 and 155 are held. 120 falls in the gap and 161 is one past an end. A lookup that saw only
  // the hold with the nearest start would miss 50, which is past 20 but still under 100. In
  // upper_half, 40 to 16 is an empty range, so it protects neither 15 nor 50.
  const std::vector<Case> cases = {
      {"everything", {{"all", "", 0, kMaxSeq}}, {}},
      {"top_only", {{"top", "", kMaxSeq, kMaxSeq}}, {0, 15, 50, 120, 155, 161, kMaxSeq - 1}},
      {"nested_and_overlapping",
       {{"b", "", 10, 20}, {"a", "", 0, 100}, {"c", "", 150, 160}, {"d", "", 155, 155}},
       {120, 161, kMaxSeq - 1, kMaxSeq}},
      {"upper_half", {{"h", "", kMaxSeq / 2, kMaxSeq}, {"x", "", 40, 16}}, {0, 15, 50, 120, 155, 161}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AuditLog log = make_log();
    for (const LegalHold& h : c.holds) log.add_legal_hold(h);
    EXPECT_EQ(seqs(log.apply_retention({policy(Kind::ResourceDeleted, 1)})), c.removed);
    for (std::uint64_t seq : all) {
      const bool removed = std::find(c.removed.begin(), c.removed.end(), seq) != c.removed.end();
      // Asked after retention ran, also for numbers no longer in the log: the answer depends on
      // the holds, not on which entries exist.
      EXPECT_EQ(log.is_held(seq), !removed) << seq;
    }
  }
}

// ---------------------------------------------------------------------------
// Compliance report JSON

TEST(AuditComplianceReport, WritesIndentedJsonInFieldOrder) {
  AuditComplianceReport r;
  r.generated_at = civil(2026, 1, 31, 8, 5, 9, 250000000);
  // Report times end in Z, unlike the +00:00 of the hash text, but the fraction is again
  // shortened: 1000 ns in period_end below becomes .000001.
  r.period_start = civil(2026, 1, 1);
  r.period_end = civil(2026, 2, 1, 0, 0, 0, 1000);
  r.total_entries = 5;
  r.chain_verification = ChainVerificationStatus::failed(1, 1, "Hash mismatch at \"sequence\" 1");
  // Keys are written in byte order, not in the order given here, so capitals sort before small
  // letters and "User-1" precedes "user-2". The two bytes C3 A9 are the UTF-8 form of one letter
  // and pass through unescaped, while the quotes in the error message above get backslashes.
  r.event_summary = {{"NodeStarted", 3}, {"Custom(b\xC3\xA9)", 1}, {"AccessDenied", 1}};
  r.actor_summary = {{"user-2", 2}, {"User-1", 3}};
  r.violation_count = 1;
  r.legal_holds_active = 2;
  EXPECT_EQ(r.to_json(),
            "{\n"
            "  \"generated_at\": \"2026-01-31T08:05:09.250Z\",\n"
            "  \"period_start\": \"2026-01-01T00:00:00Z\",\n"
            "  \"period_end\": \"2026-02-01T00:00:00.000001Z\",\n"
            "  \"total_entries\": 5,\n"
            "  \"chain_verification\": {\n"
            "    \"status\": \"failed\",\n"
            "    \"entries_checked\": 1,\n"
            "    \"first_invalid_sequence\": 1,\n"
            "    \"error_message\": \"Hash mismatch at \\\"sequence\\\" 1\"\n"
            "  },\n"
            "  \"event_summary\": {\n"
            "    \"AccessDenied\": 1,\n"
            "    \"Custom(b\xC3\xA9)\": 1,\n"
            "    \"NodeStarted\": 3\n"
            "  },\n"
            "  \"actor_summary\": {\n"
            "    \"User-1\": 3,\n"
            "    \"user-2\": 2\n"
            "  },\n"
            "  \"violation_count\": 1,\n"
            "  \"legal_holds_active\": 2\n"
            "}");
}

TEST(AuditComplianceReport, EmptySummariesAndEachStatus) {
  struct Case {
    ChainVerificationStatus status;
    const char* chain;
  };
  // The status decides which keys appear: verified has a count but no failing sequence or message,
  // and not_determined has the status alone. The count is the largest unsigned 64-bit value,
  // written as a plain number with no digit lost.
  const Case cases[] = {
      {ChainVerificationStatus::verified(18446744073709551615ULL),
       "{\n    \"status\": \"verified\",\n    \"entries_checked\": 18446744073709551615\n  }"},
      {ChainVerificationStatus::not_determined(), "{\n    \"status\": \"not_determined\"\n  }"},
  };
  for (const Case& c : cases) {
    AuditComplianceReport r;
    r.chain_verification = c.status;
    // An unset time is written as the start of 1970, and an empty summary stays on one line as {}
    // instead of opening an indented block.
    EXPECT_EQ(r.to_json(), std::string("{\n"
                                       "  \"generated_at\": \"1970-01-01T00:00:00Z\",\n"
                                       "  \"period_start\": \"1970-01-01T00:00:00Z\",\n"
                                       "  \"period_end\": \"1970-01-01T00:00:00Z\",\n"
                                       "  \"total_entries\": 0,\n"
                                       "  \"chain_verification\": ") +
                               c.chain +
                               ",\n"
                               "  \"event_summary\": {},\n"
                               "  \"actor_summary\": {},\n"
                               "  \"violation_count\": 0,\n"
                               "  \"legal_holds_active\": 0\n"
                               "}");
  }
}

TEST(AuditEventType, TextForms) {
  EXPECT_EQ(AuditEventType(Kind::AccessDenied).to_string(), "AccessDenied");
  EXPECT_EQ(AuditEventType::custom("deploy").to_string(), "Custom(deploy)");
  // The Custom(...) wrapper keeps the two apart in text as well, so they are counted under
  // different keys and hashed differently.
  EXPECT_NE(AuditEventType::custom("NodeStarted"), AuditEventType(Kind::NodeStarted));
}

}  // namespace
}  // namespace quorvel::stores
