/*
 * Drives bridges between two roles through a GovernanceEngine: requested, approved or rejected,
 * created directly, listed, removed and tested for use. request_bridge stores a pending bridge
 * that approve_bridge or reject_bridge may decide once, and the decider must sit at or above the
 * lowest common ancestor of both ends, while create_bridge takes already approved ones. Tests that
 * depend on time set a fixed clock first, so that expiry and review dates can be placed exactly
 * at, before or after now.
 */
#include "governance/decision/bridges.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quorvel::governance {
namespace {

RoleConfig role(std::string id) {
  RoleConfig r;
  r.id = std::move(id);
  r.name = r.id;
  return r;
}

// D1-R1 (cto) with teams led at D1-R1-T1-R1 and D1-R1-T2-R1; a vacant head
// at D2-R1 over D2-R1-R2 and D2-R1-R3.
GovernanceEngine engine() {
  DepartmentConfig d1;
  d1.id = "d1";
  d1.name = "Eng";
  d1.head_role_id = "cto";
  d1.roles = {role("cto")};
  d1.teams = {TeamConfig{"t1", "T1", "lead1", {role("lead1")}}, TeamConfig{"t2", "T2", "lead2", {role("lead2")}}};
  DepartmentConfig d2;
  d2.id = "d2";
  d2.name = "Ops";
  d2.head_role_id = "boss";
  RoleConfig boss = role("boss");
  boss.is_vacant = true;
  // The head takes R1 and the others follow in list order, which puts w1 at D2-R1-R2 and w2 at
  // D2-R1-R3.
  d2.roles = {boss, role("w1"), role("w2")};
  return std::move(*GovernanceEngine::create({"o", "Org", {d1, d2}}));
}

// Leaves approval_status at its default, which create_bridge accepts as approved; request_bridge
// turns the same bridge into a pending one.
VirnBridge bridge(std::string id, std::string_view a, std::string_view b) {
  VirnBridge v;
  v.id = std::move(id);
  v.role_a_address = *Address::parse(a);
  v.role_b_address = *Address::parse(b);
  v.active = true;
  return v;
}

TEST(Bridges, RequestApproveReject) {
  GovernanceEngine e = engine();
  const UtcDateTime now = *UtcDateTime::from_civil(2024, 5, 1, 12);
  e.set_clock([now] { return now; });

  // D9-R1 does not exist either, so the refusal shows that status is checked before the addresses.
  VirnBridge pending = bridge("b1", "D1-R1-T1-R1", "D9-R1");
  pending.approval_status = BridgeApprovalStatus::pending();
  EXPECT_EQ(e.create_bridge(pending).error().message(),
            "action refused: create_bridge only accepts bridges with Approved status (got: pending). Use "
            "request_bridge() to create a bridge that requires approval.");
  EXPECT_EQ(e.create_bridge(bridge("b0", "D1-R1", "D9-R1")).error().message(), "role not found: 'D9-R1'");
  // Joining two departments works here, while request_bridge refuses the same pair further down
  // because they have no common ancestor to approve it.
  ASSERT_TRUE(e.create_bridge(bridge("b0", "D1-R1", "D2-R1")));

  auto id = e.request_bridge(bridge("b1", "D1-R1-T1-R1", "D1-R1-T2-R1"));
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "b1");
  // Both ends sit under D1-R1, so that is the lowest role allowed to decide; the team lead at
  // D1-R1-T1-R1 is one end of the bridge but below it.
  const auto insufficient = [](std::string_view who, std::string_view verb) {
    return "action refused: " + std::string(who) + " 'D1-R1-T1-R1' is not at or above the LCA 'D1-R1' — "
           "insufficient authority to " + std::string(verb) + " bridge 'b1'";
  };
  EXPECT_EQ(e.approve_bridge("b1", "D1-R1-T1-R1").error().message(), insufficient("approver", "approve"));
  EXPECT_EQ(e.reject_bridge("b1", "D1-R1-T1-R1", "no").error().message(), insufficient("rejector", "reject"));
  EXPECT_TRUE(e.approve_bridge("b1", "D2-R1-R2").error().message().find("is not at or above the LCA 'D1-R1'") !=
              std::string::npos);
  EXPECT_EQ(e.approve_bridge("b1", "D1-R1-T9-R1").error().message(),
            "role not found: 'approver not found at address 'D1-R1-T9-R1''");
  EXPECT_EQ(e.approve_bridge("nope", "D1-R1").error().message(), "action refused: bridge 'nope' not found");
  EXPECT_FALSE(e.approve_bridge("b1", "D1-"));
  // None of the refusals above changed the bridge: it is still pending, and this first valid
  // decision ends that state.
  ASSERT_TRUE(e.approve_bridge("b1", "D1-R1"));
  EXPECT_EQ(e.approve_bridge("b1", "D1-R1").error().message(),
            "action refused: bridge 'b1' is not pending approval (status: approved)");

  ASSERT_TRUE(e.request_bridge(bridge("b2", "D1-R1-T1-R1", "D1-R1-T2-R1")));
  ASSERT_TRUE(e.reject_bridge("b2", "D1-R1", "not needed"));
  EXPECT_EQ(e.approve_bridge("b2", "D1-R1").error().message(),
            "action refused: bridge 'b2' is not pending approval (status: rejected: not needed)");

  auto cross = e.request_bridge(bridge("b3", "D1-R1", "D2-R1"));
  EXPECT_EQ(cross.error().message(),
            "action refused: no common ancestor between 'D1-R1' and 'D2-R1' — cross-department bridges require root "
            "admin authorization");
  EXPECT_EQ(e.compute_bridge_lca("D1-R1-T1-R1", "D1-R1-T2-R1")->render(), "D1-R1");
  // An address that parses but holds no role is an error here, not an empty answer.
  auto missing = e.compute_bridge_lca("D1-R1", "D1-R1-T7-R1");
  EXPECT_EQ(missing.error().kind(), VirnError::Kind::Access);
  EXPECT_EQ(missing.error().message(), "role not found: 'role not found at address 'D1-R1-T7-R1''");
}

TEST(Bridges, VacantApproverNeedsAnActiveDesignation) {
  GovernanceEngine e = engine();
  const UtcDateTime now = *UtcDateTime::from_civil(2024, 5, 1, 12);
  e.set_clock([now] { return now; });
  ASSERT_TRUE(e.request_bridge(bridge("b", "D2-R1-R2", "D2-R1-R3")));
  EXPECT_EQ(e.approve_bridge("b", "D2-R1").error().message(),
            "action refused: approver at address 'D2-R1' is vacant with no acting designation — cannot approve "
            "bridge 'b'");
  VacancyDesignation d;
  d.role_address = *Address::parse("D2-R1");
  d.acting_occupant = "w1";
  // Expired one second before the fixed clock, so the vacancy still blocks; the refused rejection
  // leaves the bridge pending for the approval below.
  d.expires_at = now.plus(std::chrono::seconds(-1));
  ASSERT_TRUE(e.set_vacancy_designation(d));
  EXPECT_EQ(e.reject_bridge("b", "D2-R1", "r").error().message(),
            "action refused: rejector at address 'D2-R1' is vacant and designation has expired — cannot reject "
            "bridge 'b'");
  // A designation still holds at the very instant it expires, and setting it again for the same
  // role replaces the expired one.
  d.expires_at = now;
  ASSERT_TRUE(e.set_vacancy_designation(d));
  ASSERT_TRUE(e.approve_bridge("b", "D2-R1"));
}

TEST(Bridges, OverdueAndUsability) {
  GovernanceEngine e = engine();
  const UtcDateTime now = *UtcDateTime::from_civil(2024, 5, 1, 12);
  e.set_clock([now] { return now; });
  const UtcDateTime past = now.plus(std::chrono::seconds(-1));
  VirnBridge due = bridge("due", "D1-R1", "D2-R1");
  due.next_review_at = past;
  due.approval_status = BridgeApprovalStatus::approved();
  VirnBridge inactive = due;
  inactive.id = "inactive";
  inactive.active = false;
  VirnBridge unreviewed = due;
  unreviewed.id = "unreviewed";
  unreviewed.next_review_at.reset();
  // Review due exactly now is not yet overdue; only a date before now counts.
  VirnBridge exact = due;
  exact.id = "exact";
  exact.next_review_at = now;
  for (const VirnBridge& b : {due, inactive, unreviewed, exact}) ASSERT_TRUE(e.create_bridge(b));
  ASSERT_TRUE(e.request_bridge(bridge("pending", "D1-R1-T1-R1", "D1-R1-T2-R1")));
  auto overdue = e.overdue_bridges();
  ASSERT_TRUE(overdue);
  ASSERT_EQ(overdue->size(), 1u);
  EXPECT_EQ(overdue->at(0).id, "due");

  VirnBridge b = bridge("u", "D1-R1", "D2-R1");
  EXPECT_TRUE(is_bridge_usable(b, now));
  b.expires_at = now;
  EXPECT_TRUE(is_bridge_usable(b, now));
  // Expiry is inclusive as well: usable at the instant itself, refused one nanosecond later.
  EXPECT_FALSE(is_bridge_usable(b, now.plus(std::chrono::nanoseconds(1))));
  b.expires_at.reset();
  b.next_review_at = past;
  EXPECT_TRUE(is_bridge_usable(b, now));  // overdue only suspends when asked to
  b.suspend_on_overdue = true;
  EXPECT_FALSE(is_bridge_usable(b, now));
  // From here each condition is cleared before the next is set, so that only one cause can explain
  // a refusal.
  b.suspend_on_overdue = false;
  b.one_time_use = true;
  b.used_at = past;
  EXPECT_FALSE(is_bridge_usable(b, now));
  b.used_at.reset();
  b.approval_status = BridgeApprovalStatus::pending();
  EXPECT_FALSE(is_bridge_usable(b, now));
  b.approval_status = BridgeApprovalStatus::approved();
  b.active = false;
  EXPECT_FALSE(is_bridge_usable(b, now));
}

// Concurrent decisions on one pending bridge: exactly one lands each round.
TEST(Bridges, ConcurrentApprovalsHaveOneWinner) {
  GovernanceEngine e = engine();
  constexpr int kThreads = 8;
  constexpr int kRounds = 1000;
  for (int round = 0; round < kRounds; ++round) {
    // A decided bridge cannot be decided again, so each round needs a new id.
    const std::string id = "b" + std::to_string(round);
    ASSERT_TRUE(e.request_bridge(bridge(id, "D1-R1-T1-R1", "D1-R1-T2-R1")));
    std::atomic<int> wins{0};
    // Counts only the expected refusal, so a thread failing any other way makes the total fall
    // short.
    std::atomic<int> refusals{0};
    // Holds the threads until all are started, so that they reach the engine close together.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop changes it; the rest is shared by reference and outlives the
      // threads, which are joined within the round. Odd threads approve and even ones reject, four
      // of each.
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        auto r = t % 2 ? e.approve_bridge(id, "D1-R1") : e.reject_bridge(id, "D1-R1", "r");
        if (r) wins.fetch_add(1);
        else if (r.error().message().find("is not pending approval (status: ") != std::string::npos) refusals.fetch_add(1);
      });
    }
    go.store(true);
    for (auto& th : threads) th.join();
    ASSERT_EQ(wins.load(), 1) << "round " << round;
    ASSERT_EQ(refusals.load(), kThreads - 1) << "round " << round;
  }
}

TEST(Bridges, ListingAndRemoving) {
  GovernanceEngine e = engine();
  ASSERT_TRUE(e.create_bridge(bridge("b2", "D1-R1", "D2-R1")));
  ASSERT_TRUE(e.create_bridge(bridge("b1", "D1-R1", "D2-R1-R2")));
  auto listed = e.list_bridges();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "b1");  // id order, not save order
  // Removing an unknown id counts as success and leaves the list alone.
  EXPECT_TRUE(e.remove_bridge("nope"));
  EXPECT_TRUE(e.remove_bridge("b1"));
  EXPECT_EQ(e.list_bridges()->size(), 1u);
  EXPECT_TRUE(e.list_ksps()->empty());
}

TEST(Bridges, RoleListing) {
  const std::vector<RoleListing> roles = engine().list_roles();
  // cto, two leads, the vacant boss and two workers: a vacant role is listed too.
  ASSERT_EQ(roles.size(), 6u);
  EXPECT_EQ(roles[0].address, "D1-R1");
  EXPECT_EQ(roles[0].role_id, "cto");
  EXPECT_EQ(roles[0].department, "Eng");
  EXPECT_EQ(roles[1].address, "D1-R1-T1-R1");
  EXPECT_EQ(roles[1].department, "Eng");  // a team's lead belongs to the team's department
  EXPECT_EQ(roles.back().address, "D2-R1-R3");
  EXPECT_EQ(roles.back().department, "Ops");
}

}  // namespace
}  // namespace quorvel::governance
