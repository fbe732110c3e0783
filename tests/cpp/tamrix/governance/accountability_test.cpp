/*
 * Checks two in-memory governance stores: one that ties agents to role addresses and records what
 * they did there, and one that keeps an audit log of events. In the first, assignments and action
 * records are separate, so recording an action assigns nobody. Addresses are checked for form on
 * the way in but then compared byte for byte, so two spellings that differ in case are two
 * addresses. Both stores are also written from eight threads at once, with totals worked out
 * beforehand so that a lost or doubled entry shows.
 */
#include "tamrix/governance/accountability.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tamrix/governance/audit_trail.hpp"

namespace quorvel::tamrix::governance {
namespace {

// Sorts before kB, which lets the tests assign kB first and still see whether the list comes back
// in order.
const std::string kA = "0a000000-0000-4000-8000-000000000000";
const std::string kB = "0b000000-0000-4000-8000-000000000000";

std::string format_error(std::string_view address) {
  return "governance violation: invalid D/T/R address format: '" + std::string(address) +
         "'. Expected VIRN pattern like D1-R1 or D1-T1-R1";
}

// Valid addresses end in an R part, may be in lower case, and may use digits outside ASCII.
// Surrounding white space is refused, including a trailing newline, so the match has to cover the
// whole text.
TEST(Accountability, AddressGrammar) {
  for (std::string_view ok : {"D1-R1", "D1-T1-R1", "D1-T2-T3-R4", "R1-R2", "R7", "D1-R1-D2-R3", "D1-R1-T2-R3",
                              "d1-t1-r1", "D12-R034", "D\xd9\xa3-R1" /* Arabic-Indic three */}) {
    EXPECT_TRUE(AccountabilityTracker::validate_address(ok).ok()) << ok;
  }
  for (std::string_view bad : {"D1", "T1-R1", "D1-T1", "R1-D1-R2", "D1-R1-", " D1-R1", "D1-R1\n", "D1_R1", "D-R1",
                               "DX-R1", "D1--R1"}) {
    auto r = AccountabilityTracker::validate_address(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().to_string(), format_error(bad));
  }
  // The empty address has a message of its own instead of the format error, which would quote
  // nothing.
  EXPECT_EQ(AccountabilityTracker::validate_address("").error().to_string(),
            "governance violation: address must not be empty");
}

TEST(Accountability, AssignmentsStaySortedUniqueAndVanishWhenEmpty) {
  AccountabilityTracker t;
  ASSERT_TRUE(t.assign("D1-R1", kB).ok());
  ASSERT_TRUE(t.assign("D1-R1", kA).ok());
  // A repeated assignment succeeds and changes nothing, so callers need not check first.
  ASSERT_TRUE(t.assign("D1-R1", kB).ok());
  EXPECT_EQ(t.lookup("D1-R1"), (std::vector<std::string>{kA, kB}));
  // The lower-case spelling passes validation, yet finds nothing, because the lookup doesn't fold
  // case.
  EXPECT_TRUE(t.lookup("d1-r1").empty());
  // Counts addresses, not agents: two agents on one address still give 1. The entry goes away with
  // its last agent, as the count of 0 below shows.
  EXPECT_EQ(t.assignment_count(), 1u);

  EXPECT_TRUE(t.unassign("D1-R1", kA));
  EXPECT_EQ(t.lookup("D1-R1"), std::vector<std::string>{kB});
  EXPECT_TRUE(t.unassign("D1-R1", kB));
  EXPECT_EQ(t.assignment_count(), 0u);
  EXPECT_FALSE(t.unassign("D1-R1", kB));
  // Removal doesn't report a malformed address as an error. It answers false, as for any pair that
  // isn't assigned.
  EXPECT_FALSE(t.unassign("not an address", kB));

  auto bad = t.assign("D1", kA);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(t.assignment_count(), 0u);
}

TEST(Accountability, RecordsAreKeptInOrderAndMatchedByteForByte) {
  AccountabilityTracker t;
  ASSERT_TRUE(t.record_action("d1-r1", kA, "review", AccountabilityOutcome::success()).ok());
  // Takes the agent first and the address third, unlike record_action, which starts with the
  // address. Both are plain strings, so swapped arguments would still compile. The two calls feed
  // the same list.
  ASSERT_TRUE(t.record_outcome(kB, AccountabilityOutcome::failure("timeout"), "D1-R1", "build").ok());
  ASSERT_TRUE(t.record_action("D1-R1", kA, "ship", AccountabilityOutcome::escalated("to lead")).ok());
  EXPECT_EQ(t.record_action("", kA, "x", AccountabilityOutcome::cascaded()).error().to_string(),
            "governance violation: address must not be empty");
  // The refused call with the empty address left no record behind.
  EXPECT_EQ(t.record_count(), 3u);
  EXPECT_EQ(t.assignment_count(), 0u);

  auto upper = t.records_for_address("D1-R1");
  ASSERT_EQ(upper.size(), 2u);
  EXPECT_EQ(upper[0].action, "build");
  EXPECT_EQ(upper[0].outcome, AccountabilityOutcome::failure("timeout"));
  EXPECT_EQ(upper[0].agent_id, kB);
  EXPECT_EQ(upper[1].action, "ship");
  auto lower = t.records_for_address("d1-r1");
  ASSERT_EQ(lower.size(), 1u);
  EXPECT_EQ(lower[0].outcome.name(), "success");

  // Searching by agent crosses both spellings of the address and keeps the order in which the
  // records were made.
  auto of_a = t.records_for_agent(kA);
  ASSERT_EQ(of_a.size(), 2u);
  EXPECT_EQ(of_a[0].address, "d1-r1");
  EXPECT_EQ(of_a[1].address, "D1-R1");
  EXPECT_TRUE(t.records_for_agent("someone else").empty());
}

TEST(Accountability, ConcurrentAssignersKeepOneSortedList) {
  AccountabilityTracker t;
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&, i] {
      for (int k = 0; k < 200; ++k) {
        // Since 7 and 50 share no factor, and neither do 3 and 50, the first 150 values of k pair
        // each address with each of the 50 ids. Every thread alone thus covers the full set, and
        // the others only add duplicates. Ids run from 100 to 149, so sorting them as text is the
        // same as sorting them as numbers.
        const std::string id = std::to_string(100 + (k * 7 + i) % 50);
        ASSERT_TRUE(t.assign("D1-R" + std::to_string(k % 3 + 1), id).ok());
      }
    });
  }
  for (auto& th : ts) th.join();
  for (const char* addr : {"D1-R1", "D1-R2", "D1-R3"}) {
    auto list = t.lookup(addr);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    // Only neighbours are compared, which finds every duplicate because the list is sorted.
    EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
    EXPECT_EQ(list.size(), 50u);
  }
}

TEST(AuditTrail, RecordsAreAppendedAndReturnedAsStored) {
  GovernanceAuditTrail trail;
  EXPECT_TRUE(trail.empty());
  EXPECT_TRUE(trail.records().empty());
  core::Value ctx(core::ValueMap{{"parent_id", core::Value(std::string("p"))}});
  auto first = trail.record(GovernanceAuditEventType::AgentSpawned, kA, "spawned", std::nullopt, ctx);
  trail.record(GovernanceAuditEventType::PlanCreated, std::nullopt, "plan", kB, core::Value(core::ValueMap{}));
  auto third = trail.record(GovernanceAuditEventType::GovernanceDecision, kA, "decided", std::nullopt, ctx);
  EXPECT_EQ(trail.size(), 3u);
  EXPECT_NE(first.id, third.id);
  // In the 8-4-4-4-12 form of a UUID, index 14 is the first character of the third group and holds
  // the version, here 4 for a random one.
  EXPECT_EQ(first.id[14], '4');

  auto of_a = trail.records_for_agent(kA);
  ASSERT_EQ(of_a.size(), 2u);
  EXPECT_EQ(of_a[0].id, first.id);
  EXPECT_EQ(of_a[0].timestamp, first.timestamp);
  EXPECT_EQ(of_a[0].context, ctx);
  EXPECT_EQ(of_a[1].id, third.id);
  EXPECT_EQ(trail.records()[1].reasoning_trace_id, kB);
  // kB was given only as the trace id of the second record, and a search by agent must not match
  // on that field.
  EXPECT_TRUE(trail.records_for_agent(kB).empty());
}

TEST(AuditTrail, EventNamesByCode) {
  const std::pair<GovernanceAuditEventType, std::string_view> cases[] = {
      {GovernanceAuditEventType::AgentSpawned, "agent_spawned"},
      {GovernanceAuditEventType::CascadeTriggered, "cascade_triggered"},
      {GovernanceAuditEventType::BypassRejected, "bypass_rejected"},
      {GovernanceAuditEventType::ClearanceViolation, "clearance_violation"},
      {GovernanceAuditEventType::GovernanceDecision, "governance_decision"},
  };
  for (const auto& [type, name] : cases) EXPECT_EQ(audit_event_name(type), name);
  // Pins the number as well as the names, so adding an enumerator ahead of this one without a
  // fixed value fails here.
  EXPECT_EQ(static_cast<int>(GovernanceAuditEventType::BudgetWarning), 10);
}

TEST(AuditTrail, ConcurrentWritersLoseNothing) {
  GovernanceAuditTrail trail;
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    // The thread number is captured by value because the loop changes i while the threads run.
    ts.emplace_back([&, i] {
      for (int k = 0; k < 500; ++k) {
        trail.record(GovernanceAuditEventType::BudgetWarning, std::to_string(i), "w", std::nullopt, core::Value());
      }
    });
  }
  for (auto& th : ts) th.join();
  // 8 threads with 500 records each. The count per agent below also catches a record stored under
  // the wrong writer, which the total alone would miss.
  EXPECT_EQ(trail.size(), 4000u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(trail.records_for_agent(std::to_string(i)).size(), 500u);
}

}  // namespace
}  // namespace quorvel::tamrix::governance
