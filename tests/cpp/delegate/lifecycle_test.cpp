/*
 * Checks the delegate state machine at three levels: the bare rule functions, one machine writing
 * to an audit chain, and a machine shared by threads. The state and the chain are compared after
 * each kind of step, because they must move together: an accepted transition adds one entry, while
 * a refused or failed one leaves both as they were. Most cases run on an in-memory chain; the
 * append failure comes from a scripted ledger placed under the engine.
 */
#include "delegate/lifecycle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/uuid.hpp"
#include "ledger_doubles.hpp"

namespace quorvel::delegate {
namespace {

using S = LifecycleState;
using testing::ScriptedLedger;

// Must stay in chain order: the rule test takes the element at i + 1 as the only legal successor
// of the one at i.
constexpr S kAll[] = {S::Proposed, S::Instantiated, S::PostureGraded, S::Active, S::Retired, S::Archived};
constexpr const char* kDelegate = "6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f";

std::shared_ptr<AuditChainEngine> chain() { return AuditChainEngine::in_memory({.spec_version = "delegate-1.0"}); }

// Sequences count from 0, so a head at sequence 1 means two entries; a chain without a head has
// length 0.
std::size_t length(const AuditChainEngine& c) {
  auto head = c.head().value();
  return head ? head->sequence + 1 : 0;
}

// Tries all 36 ordered pairs. For Archived, i + 1 is 6, which no j reaches, so every target must
// be refused.
TEST(LifecycleRule, OnlyTheNextStateInChainOrderIsLegal) {
  for (std::size_t i = 0; i < std::size(kAll); ++i) {
    const auto next = legal_next(kAll[i]);
    if (i + 1 < std::size(kAll)) {
      EXPECT_EQ(next, kAll[i + 1]) << state_name(kAll[i]);
    } else {
      EXPECT_EQ(next, std::nullopt);
    }
    for (std::size_t j = 0; j < std::size(kAll); ++j) {
      EXPECT_EQ(is_legal_transition(kAll[i], kAll[j]), j == i + 1) << state_name(kAll[i]) << " -> "
                                                                   << state_name(kAll[j]);
    }
  }
  // Named edges that do not depend on the order of kAll: the last step, a self-loop and a backward
  // step.
  EXPECT_TRUE(is_legal_transition(S::Retired, S::Archived));
  EXPECT_FALSE(is_legal_transition(S::Archived, S::Archived));
  EXPECT_FALSE(is_legal_transition(S::Active, S::Proposed));
}

TEST(DelegateLifecycle, EachAcceptedStepIsOneChainEntryNamingBothStates) {
  auto c = chain();
  DelegateLifecycle life(c, kDelegate);
  EXPECT_EQ(life.state(), S::Proposed);
  for (S to : {S::Instantiated, S::PostureGraded}) {
    const S from = life.state();
    auto entry = life.transition(to);
    ASSERT_TRUE(entry) << entry.error().message();
    JsonValue::Object want;
    want.emplace("delegate_id", kDelegate);
    want.emplace("event", "delegate.lifecycle.transition");
    want.emplace("from", state_name(from));
    want.emplace("to", state_name(to));
    // Compares the whole object, so an extra or missing field fails as well as a wrong value.
    EXPECT_EQ(std::get<ovex::records::LedgerContent::Evidence>(entry->content.value).value, JsonValue(want));
    EXPECT_EQ(life.state(), to);
    // The entry handed back must be the one now at the head of the chain, not a separate copy with
    // other contents.
    EXPECT_EQ(c->head().value(), *entry);
  }
  EXPECT_EQ(length(*c), 2u);
  // A new machine draws its own v4 id.
  DelegateLifecycle other(c);
  EXPECT_EQ(common::parse_uuid(other.delegate_id()).value(), other.delegate_id());
  // In the 8-4-4-4-12 layout, index 14 (8 + 1 + 4 + 1) is the first digit of the third group,
  // which holds the UUID version.
  EXPECT_EQ(other.delegate_id()[14], '4');
  EXPECT_NE(other.delegate_id(), DelegateLifecycle(c).delegate_id());
}

TEST(DelegateLifecycle, AnIllegalStepRecordsNothingAndKeepsTheState) {
  auto c = chain();
  DelegateLifecycle life(c, kDelegate);
  auto skip = life.transition(S::Active);
  ASSERT_FALSE(skip);
  EXPECT_EQ(skip.error().message(),
            "illegal Delegate lifecycle transition Proposed -> Active: the D3 chain is strictly linear (no "
            "state-skipping, no backward edge); the only legal successor of Proposed is Some(Instantiated)");
  // The error carries the current state, the requested one and the legal successor, in that order.
  EXPECT_EQ(*skip.error().get<LifecycleError::IllegalTransition>(),
            (LifecycleError::IllegalTransition{S::Proposed, S::Active, S::Instantiated}));
  EXPECT_FALSE(life.transition(S::Proposed));
  EXPECT_EQ(life.state(), S::Proposed);
  EXPECT_EQ(length(*c), 0u);

  for (S to : {S::Instantiated, S::PostureGraded, S::Active, S::Retired, S::Archived}) ASSERT_TRUE(life.transition(to));
  EXPECT_EQ(length(*c), 5u);
  // Archived is terminal, so even a step to itself is refused and the length stays at 5.
  for (S to : kAll) {
    auto r = life.transition(to);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "illegal Delegate lifecycle transition Archived -> " + std::string(state_name(to)) +
                                       ": the D3 chain is strictly linear (no state-skipping, no backward edge); the "
                                       "only legal successor of Archived is None");
  }
  EXPECT_EQ(length(*c), 5u);
  EXPECT_TRUE(c->verify_integrity()->verified());
}

TEST(DelegateLifecycle, AStepWhoseEntryCannotBeWrittenDoesNotHappen) {
  // Append 1 succeeds and append 2 fails, so the machine has already left its initial state when
  // the failure comes.
  auto ledger = std::make_shared<ScriptedLedger>(ScriptedLedger::Script{.fail_from = 2});
  auto c = std::make_shared<AuditChainEngine>(ChainIdentity{.spec_version = "1"}, ledger);
  DelegateLifecycle life(c, kDelegate);
  ASSERT_TRUE(life.transition(S::Instantiated));
  auto r = life.transition(S::PostureGraded);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LifecycleError::Kind::AuditAppend);
  EXPECT_EQ(r.error().message(), "lifecycle audit-chain append failed: ledger error: injected append failure 2");
  EXPECT_EQ(life.state(), S::Instantiated);
  // The scripted ledger returns its error before reaching the inner ledger, so only the first
  // entry is stored.
  EXPECT_EQ(ledger->len(), 1u);
}

TEST(DelegateLifecycle, ASharedMachineAppliesEachStepOnce) {
  auto c = chain();
  DelegateLifecycle life(c, kDelegate);
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (;;) {
        // Another thread may advance the machine between this read and the transition. The stale
        // target is then no longer the successor, the call is refused, and the loop reads the
        // state again. A thread leaves only once Archived has no successor.
        const auto next = legal_next(life.state());
        if (!next) return;
        if (life.transition(*next)) ++accepted;
      }
    });
  }
  for (auto& th : threads) th.join();
  // Five edges lead from Proposed to Archived; a higher count would mean two threads were both
  // credited with the same step.
  EXPECT_EQ(accepted.load(), 5);
  EXPECT_EQ(life.state(), S::Archived);
  EXPECT_EQ(length(*c), 5u);
}

TEST(DelegateLifecycle, TheRecordStatesConvertOneToOneByName) {
  for (auto s : {S::Proposed, S::Instantiated, S::PostureGraded, S::Active, S::Retired, S::Archived}) {
    const ovex::records::LifecycleState record = to_record_state(s);
    EXPECT_EQ(ovex::records::word(record), state_name(s));
    EXPECT_EQ(from_record_state(record), s);
  }
}

}  // namespace
}  // namespace quorvel::delegate
