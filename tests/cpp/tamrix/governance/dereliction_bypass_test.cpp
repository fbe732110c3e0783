/*
 * Checks two time-dependent governance parts. DerelictionDetector turns the silence since an
 * agent's last recorded activity into warnings, one per overdue duty, whose severity climbs with
 * repeated checks. BypassManager queues held actions until a person approves or rejects them, and
 * a hold leaves the pending queue once decided. Detector tests pass the check time in explicitly,
 * while the time-out test drives a manual clock, so nothing here has to sleep. Both classes are
 * also hit from several threads to show that each step or decision is taken once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "tamrix/governance/bypass.hpp"
#include "tamrix/governance/dereliction.hpp"

namespace quorvel::tamrix::governance {
namespace {

using namespace std::chrono_literals;
using common::time::UtcDateTime;
using Sev = DerelictionSeverity;

// Shifts a timestamp by a signed duration while keeping nanos within 0 to 999,999,999. Whole
// seconds and the remainder are added separately, and the remainder may carry or borrow one
// second.
UtcDateTime plus(UtcDateTime t, std::chrono::nanoseconds d) {
  const auto total = static_cast<std::int64_t>(t.nanos) + d.count() % 1'000'000'000;
  // Division truncates toward zero, so a negative duration can leave a negative total that borrows
  // a second. For example, nanos 0 and d = -1ns give total -1, and seconds drops by one.
  t.seconds += d.count() / 1'000'000'000 + (total >= 1'000'000'000 ? 1 : total < 0 ? -1 : 0);
  // Adding a billion before the second modulo lifts a negative remainder into range: -1 becomes
  // 999,999,999.
  t.nanos = static_cast<std::uint32_t>((total % 1'000'000'000 + 1'000'000'000) % 1'000'000'000);
  return t;
}

TEST(Dereliction, LimitsAreReachedAtTheirExactDuration) {
  struct Case {
    std::chrono::nanoseconds silent;
    std::vector<DutyType> duties;
    const char* first_evidence;
  };
  // The default limits are inclusive: 60s for the heartbeat, 300s for progress and 600s for
  // idling. One nanosecond short of 300s yields only the heartbeat warning, yet its text says
  // 300s, so the comparison uses the full duration while the message rounds. A null first_evidence
  // skips the text check.
  const Case cases[] = {
      {59'900ms, {}, nullptr},
      {60s, {DutyType::RespondToMessages}, "no activity for 60s (heartbeat timeout: 60s)"},
      {299'999'999'999ns, {DutyType::RespondToMessages}, "no activity for 300s (heartbeat timeout: 60s)"},
      {400s, {DutyType::RespondToMessages, DutyType::ReportProgress}, nullptr},
      {600s, {DutyType::RespondToMessages, DutyType::ReportProgress, DutyType::CompleteAssignedTasks}, nullptr},
  };
  for (const auto& c : cases) {
    // A new detector per case keeps the severity at Warning, since repeated checks on one detector
    // would raise it.
    auto d = DerelictionDetector::create({}).value();
    const auto t = d->record_activity("a");
    auto ws = d->check_agent("a", plus(t, c.silent));
    // Stops before the loop below could index past the end of c.duties.
    ASSERT_EQ(ws.size(), c.duties.size()) << c.silent.count();
    for (std::size_t i = 0; i < ws.size(); ++i) {
      EXPECT_EQ(ws[i].duty, c.duties[i]);
      EXPECT_EQ(ws[i].severity, Sev::Warning);
      EXPECT_EQ(ws[i].agent_id, "a");
      EXPECT_EQ(ws[i].detected_at, plus(t, c.silent));
    }
    if (c.first_evidence) {
      EXPECT_EQ(ws[0].evidence, c.first_evidence);
    }
  }
  auto d = DerelictionDetector::create({}).value();
  const auto t = d->record_activity("a");
  auto three = d->check_agent("a", plus(t, 601s));
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[1].evidence, "no progress report for 601s (interval: 300s)");
  EXPECT_EQ(three[2].evidence, "idle for 601s (max idle: 600s)");
  EXPECT_EQ(duty_name(three[2].duty), "complete_assigned_tasks");
}

TEST(Dereliction, SeverityRisesPerDutyAndNeverFalls) {
  auto d = DerelictionDetector::create({}).value();
  auto t = d->record_activity("a");
  // The check time stays the same in all four calls, so the rise comes from the number of checks
  // and not from longer silence. It stops at Critical.
  const Sev want[] = {Sev::Warning, Sev::Serious, Sev::Critical, Sev::Critical};
  for (Sev s : want) {
    auto ws = d->check_agent("a", plus(t, 61s));
    ASSERT_EQ(ws.size(), 1u);
    EXPECT_EQ(ws[0].severity, s);
  }
  // New activity restarts the silence but not the severity count: the heartbeat duty returns as
  // Critical, while the progress duty, overdue for the first time, starts at Warning.
  t = d->record_activity("a");
  auto ws = d->check_agent("a", plus(t, 300s));
  ASSERT_EQ(ws.size(), 2u);
  EXPECT_EQ(ws[0].severity, Sev::Critical);
  EXPECT_EQ(ws[1].severity, Sev::Warning);
  // An agent with no recorded activity gives no warnings, and neither does a check time that lies
  // before the last activity.
  EXPECT_EQ(d->check_agent("b", plus(t, 301s)).size(), 0u);
  EXPECT_EQ(d->check_agent("a", plus(t, -1s)).size(), 0u);
  // The refused checks above did not step any counter.
  auto later = d->check_agent("a", plus(t, 300s));
  ASSERT_EQ(later.size(), 2u);
  // The progress entry is the telling one, because the heartbeat severity is already at its
  // ceiling and would hide an extra step. Serious means exactly one earlier step was counted.
  EXPECT_EQ(later[1].severity, Sev::Serious);
}

TEST(Dereliction, ConfigurationRefusesANonFiniteRatio) {
  for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
    DerelictionConfig c;
    c.budget_overspend_threshold = bad;
    auto r = DerelictionDetector::create(c);
    ASSERT_FALSE(r.ok());
    // Comparing only the start of the message avoids depending on how NaN or infinity is printed.
    EXPECT_EQ(r.error().rfind("budget_overspend_threshold must be finite, got: ", 0), 0u) << r.error();
  }
  DerelictionConfig c;
  c.heartbeat_timeout = 5s;
  // Only non-finite ratios are refused; a negative one is accepted.
  c.budget_overspend_threshold = -3.0;
  auto d = DerelictionDetector::create(c).value();
  const auto t = d->record_activity("a");
  // Reading with at(0) throws if no warning came back, where plain indexing would be undefined
  // behaviour.
  EXPECT_EQ(d->check_agent("a", plus(t, 5s)).at(0).evidence, "no activity for 5s (heartbeat timeout: 5s)");
}

TEST(Dereliction, ConcurrentChecksEachTakeTheirOwnStep) {
  auto d = DerelictionDetector::create({}).value();
  const auto t = d->record_activity("a");
  // Indexed by the numeric value of the severity, so Warning, Serious and Critical must stay 0, 1
  // and 2.
  std::atomic<int> by_sev[3] = {0, 0, 0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&] {
      // At 70s only the 60s heartbeat limit has passed, so each of the eight checks yields a
      // single warning.
      for (const auto& w : d->check_agent("a", plus(t, 70s))) ++by_sev[static_cast<int>(w.severity)];
    });
  }
  for (auto& th : ts) th.join();
  EXPECT_EQ(by_sev[0].load(), 1);
  EXPECT_EQ(by_sev[1].load(), 1);
  // Eight checks split into 1 + 1 + 6. If reading and raising the count were not one step, two
  // threads could both get Warning.
  EXPECT_EQ(by_sev[2].load(), 6);
}

const std::string kAgent = "00000000-0000-0000-0000-000000000000";

TEST(Bypass, ApproverMustNameSomebodyVisibly) {
  BypassManager m;
  const auto id = m.hold(kAgent, "wire funds", std::nullopt);
  const std::string nobody =
      "governance violation: approved_by must contain at least one letter or digit (an identifier that is empty, "
      "whitespace-only, punctuation-only, or made only of invisible characters attributes the action to nobody) "
      "(anonymous bypass is blocked)";
  // The last candidate is a zero-width space in UTF-8, which looks empty but has a non-zero
  // length.
  for (std::string_view who : {"", "   ", "--!", "\xe2\x80\x8b"}) {
    auto r = m.approve(id, who, "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), nobody) << who;
  }
  // The literal is split because a hex escape takes in every hex digit that follows; written as
  // one piece, "da" would become part of the escape. A name with visible letters is still refused
  // if an invisible character sits among them.
  auto hidden = m.approve(id, "A\xe2\x80\x8b" "da", "x");
  ASSERT_FALSE(hidden.ok());
  EXPECT_NE(hidden.error().to_string().find("control or invisible formatting character"), std::string::npos);
  // Refused attempts leave the hold in the queue, which is why the approval below can still
  // succeed with the same id.
  EXPECT_EQ(m.pending_count(), 1u);
  EXPECT_EQ(m.approved_count(), 0u);

  auto ok = m.approve(id, "  Ada  ", "checked");
  ASSERT_TRUE(ok.ok());
  // Approval stores the name without its outer spaces.
  EXPECT_EQ(ok.value().approved_by, "Ada");
  EXPECT_EQ(ok.value().justification, "checked");
  EXPECT_EQ(ok.value().held_action_id, id);
  EXPECT_EQ(m.approved(), std::vector<BypassRecord>{ok.value()});
  EXPECT_EQ(m.pending_count(), 0u);
  // Once decided, the id is gone for both operations, and they answer with the same text.
  for (auto again : {m.approve(id, "Ada", "y").error().to_string(), m.reject(id, "Ada", "y").error().to_string()}) {
    EXPECT_EQ(again, "governance violation: held action " + id + " not found in pending queue");
  }
}

TEST(Bypass, RejectionKeepsTheNameAsGivenAndRefusesBlank) {
  BypassManager m;
  const auto id = m.governance_hold(kAgent, "delete table", core::Value(std::string("verdict")));
  auto pending = m.pending_holds();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].source, HoldSource::GovernanceVerdict);
  EXPECT_EQ(pending[0].details, core::Value(std::string("verdict")));
  // A hold placed through governance_hold carries no time-out.
  EXPECT_FALSE(pending[0].timeout);
  EXPECT_EQ(m.reject(id, " \t ", "no").error().to_string(),
            "governance violation: rejected_by must not be empty (no anonymous rejections)");
  ASSERT_TRUE(m.reject(id, "  Ada  ", "too risky").ok());
  auto rej = m.rejected();
  ASSERT_EQ(rej.size(), 1u);
  // Unlike approval, rejection keeps the outer spaces; it only refuses a name that is blank.
  EXPECT_EQ(rej[0].rejected_by, "  Ada  ");
  EXPECT_EQ(rej[0].reason, "too risky");
  EXPECT_EQ(rej[0].held_action_id, id);
  EXPECT_EQ(m.pending_count(), 0u);
}

TEST(Bypass, TimeoutsEndApprovalButNotRejection) {
  common::async::ManualClock clock(common::async::SystemTime{} + std::chrono::hours(24 * 365 * 50));
  BypassManager m(clock);
  const auto late = m.hold(kAgent, "a", HoldTimeout::of(1s));
  const auto edge = m.hold(kAgent, "b", HoldTimeout::of(2s));
  // The largest nanosecond count is about 292 years, so this hold outlives the century the clock
  // is moved below.
  const auto forever = m.hold(kAgent, "c", HoldTimeout::of(std::chrono::nanoseconds::max()));
  const auto rejectable = m.hold(kAgent, "d", HoldTimeout::of(1s));
  EXPECT_EQ(m.pending_holds()[0].source, HoldSource::Hold);
  // Two seconds later, late and rejectable are one second overdue, while edge sits exactly on its
  // deadline.
  clock.advance(2s);
  auto r = m.approve(late, "Ada", "j");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(),
            "governance violation: held action " + late + " has timed out and can no longer be approved");
  // The first refused approval also took the expired hold out of the queue, so the second finds
  // nothing.
  EXPECT_EQ(m.approve(late, "Ada", "j").error().to_string(),
            "governance violation: held action " + late + " not found in pending queue");
  // A hold expires only after its deadline has passed, so approval at the exact moment still
  // works.
  EXPECT_TRUE(m.approve(edge, "Ada", "at the deadline").ok());
  // No approval was tried on this one, so it is still pending despite being overdue, and rejection
  // ignores the time-out.
  EXPECT_TRUE(m.reject(rejectable, "Bo", "late anyway").ok());
  clock.advance(std::chrono::hours(24 * 365 * 100));
  EXPECT_TRUE(m.approve(forever, "Ada", "j").ok());
  // Approvals are edge and forever. The expired late hold counts neither as approved nor as
  // rejected.
  EXPECT_EQ(m.approved_count(), 2u);
  EXPECT_EQ(m.rejected_count(), 1u);
  EXPECT_EQ(m.pending_count(), 0u);
}

TEST(Bypass, DeadlinePastTheDateRangeRefusesApprovalAndKeepsTheHold) {
  BypassManager m;
  const auto far = m.hold(kAgent, "a", HoldTimeout{UINT64_MAX, 999'999'999});
  // Within the range by a margin: year 262143 is about 8.2e12 s away.
  const auto near_edge = m.hold(kAgent, "b", HoldTimeout{7'000'000'000'000ULL, 0});
  auto r = m.approve(far, "Ada", "j");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "governance violation: held action " + far +
                                       " has a time-out beyond the representable time range and cannot be approved");
  // In contrast to an expired hold, one whose deadline cannot be represented stays pending after
  // the refusal, so it can still be rejected.
  EXPECT_EQ(m.pending_count(), 2u);
  EXPECT_TRUE(m.approve(near_edge, "Ada", "j").ok());
  EXPECT_TRUE(m.reject(far, "Bo", "never mind").ok());
  EXPECT_EQ(m.pending_count(), 0u);
  // Negative durations become the default value instead of wrapping to a huge unsigned number.
  EXPECT_EQ(HoldTimeout::of(-5s), HoldTimeout{});
  EXPECT_EQ(HoldTimeout::of(1500ms), (HoldTimeout{1, 500'000'000}));
}

TEST(Bypass, OneDecisionWinsUnderContention) {
  for (int round = 0; round < 20; ++round) {
    BypassManager m;
    const auto id = m.hold(kAgent, "x", std::nullopt);
    std::atomic<int> ok{0}, not_found{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 9; ++i) {
      // The index is captured by value because the loop changes it while the threads run.
      ts.emplace_back([&, i] {
        bool done;
        std::string err;
        // Eight threads approve and the ninth rejects, so the two kinds of decision compete for
        // the same hold.
        if (i == 8) {
          auto r = m.reject(id, "Bo", "no");
          done = r.ok();
          if (!done) err = r.error().to_string();
        } else {
          auto r = m.approve(id, "Ada", "yes");
          done = r.ok();
          if (!done) err = r.error().to_string();
        }
        if (done) ++ok;
        if (err.find("not found in pending queue") != std::string::npos) ++not_found;
      });
    }
    for (auto& th : ts) th.join();
    EXPECT_EQ(ok.load(), 1);
    // Each loser must see the hold as already gone; another error, or a second success, would
    // break the 1 + 8 split.
    EXPECT_EQ(not_found.load(), 8);
    EXPECT_EQ(m.approved_count() + m.rejected_count(), 1u);
  }
}

}  // namespace
}  // namespace quorvel::tamrix::governance
