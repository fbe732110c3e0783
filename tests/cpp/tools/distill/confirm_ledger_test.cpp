// The confirm-ledger: the clearance rule, staging under governance's held
// zone, confirm with its principal check and its one-entry-per-ingest
// record, and two confirms racing on one ingest.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tools/distill/confirm_ledger.hpp"
#include "zantoria/connection_test_util.hpp"

namespace quorvel::tools::distill {
namespace {

using governance::GradientZone;
using L = ClassificationLevel;
using zantoria::testing::run_on;

// The three levels share one type, so swapped arguments would compile unnoticed: first the
// person's clearance, then the item's level, then the level of the subtree it belongs to.
ClearanceEvaluation eval(L who, L level, L subtree, std::set<std::string> compartments = {}) {
  ClearanceEvaluation e;
  e.who = who;
  e.sensitivity.level = level;
  e.sensitivity.compartments = std::move(compartments);
  e.subtree_classification = subtree;
  return e;
}

// The default evaluation pairs the highest clearance with public material, so tests about zones,
// principals or races are not stopped by the clearance rule.
StageRequest request(std::string id, ClearanceEvaluation e = eval(L::TopSecret, L::Public, L::Public)) {
  return StageRequest{std::move(id), {}, {}, std::move(e)};
}

// The address is dereferenced unchecked, so the literal has to stay parseable. With the default
// decision function an ingest resolves to the held zone, which staging requires.
std::unique_ptr<ConfirmLedger> make_ledger(ActionDecision decide = unconstrained_decision) {
  return std::make_unique<ConfirmLedger>(*governance::Address::parse("D1-R1"), std::move(decide));
}

// The clearance must reach both the item's level and the subtree's, and equality is enough. Row 0
// fails on the item (Restricted below Confidential), row 4 on the subtree (Confidential below
// Secret). A compartment blocks a Secret item even for TopSecret clearance (row 2) but does not
// matter at Confidential (row 3).
TEST(ConfirmLedgerTest, ClearanceRule) {
  struct Case {
    ClearanceEvaluation e;
    bool satisfied;
  };
  const std::vector<Case> cases = {
      {eval(L::Restricted, L::Confidential, L::Public), false},
      {eval(L::Secret, L::Confidential, L::Restricted), true},
      {eval(L::TopSecret, L::Secret, L::Public, {"x"}), false},
      {eval(L::TopSecret, L::Confidential, L::Confidential, {"x"}), true},
      {eval(L::Confidential, L::Public, L::Secret), false},
      {eval(L::Public, L::Public, L::Public), true},
  };
  // The streamed index is the zero-based row, which identifies a failing case.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(clearance_satisfied(cases[i].e), cases[i].satisfied) << i;
}

TEST(ConfirmLedgerTest, StageAndConfirmRecordOneEntry) {
  boost::asio::io_context io;
  auto ledger = make_ledger();
  auto verdict = run_on(io, ledger->stage(request("s::ingest::0")));
  ASSERT_TRUE(verdict) << verdict.error().to_string();
  EXPECT_EQ(verdict->zone, GradientZone::Held);
  // Staging only queues the action; the ledger has no entry until someone confirms.
  EXPECT_FALSE(ledger->entry("s::ingest::0"));
  // With true the list leaves out actions already resolved, so it is empty after the confirm
  // below; with false it keeps them, as the concurrent test relies on.
  auto held = ledger->hold_queue().list_held_actions(true);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ((*held)[0].action, "rag_ingest_confirm");
  EXPECT_EQ((*held)[0].action_id, 1u);

  auto entry = run_on(io, ledger->confirm("s::ingest::0", "  reviewer  "));
  ASSERT_TRUE(entry) << entry.error().to_string();
  // Surrounding spaces are trimmed before the name is recorded.
  EXPECT_EQ(entry->confirmed_by, "reviewer");
  EXPECT_EQ(entry->disposition, LedgerDisposition::Confirmed);
  EXPECT_EQ(entry->verdict_zone, GradientZone::Held);
  EXPECT_TRUE(ledger->hold_queue().list_held_actions(true)->empty());

  // A second confirm by someone else returns the first entry.
  auto again = run_on(io, ledger->confirm("s::ingest::0", "other"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->confirmed_by, "reviewer");
  EXPECT_EQ(ledger->entry("s::ingest::0")->confirmed_by, "reviewer");
}

TEST(ConfirmLedgerTest, Refusals) {
  boost::asio::io_context io;
  auto ledger = make_ledger();
  auto unknown = run_on(io, ledger->confirm("x", "reviewer"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "confirm-ledger: unknown ingest 'x' (never staged)");

  // "x" was never staged, yet the error is about the principal, so the name is checked before the
  // ingest is looked up. The last name is a zero-width space, which looks empty but is not an
  // empty string.
  for (std::string_view nobody : {"", "   ", "...", "\xE2\x80\x8B"}) {
    auto r = run_on(io, ledger->confirm("x", std::string(nobody)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), DistillError::Kind::LedgerPrincipalRefused);
    // rfind with position 0 can match only at the start, so this compares the prefix and leaves
    // the rest of the message free.
    EXPECT_EQ(r.error().to_string().rfind("confirm-ledger refused: the confirming principal must contain at least one "
                                          "letter or digit",
                                          0),
              0u)
        << r.error().to_string();
  }
  // These names do contain letters, so they pass the first rule and are refused for a hidden
  // character: a zero-width space, a right-to-left override and a newline. The literals are split
  // before "c" because a hex escape would otherwise take it as another digit.
  for (std::string_view disguised : {"ab\xE2\x80\x8B" "c", "ab\xE2\x80\xAE" "c", "a\nb"}) {
    auto r = run_on(io, ledger->confirm("x", std::string(disguised)));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("contains a control or invisible formatting character"), std::string::npos);
  }

  auto refused = run_on(io, ledger->stage(request("low", eval(L::Restricted, L::Confidential, L::Public))));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), DistillError::Kind::LedgerClearanceRefused);
  // Listing with false would also show resolved actions, so an empty result means the refused
  // request never reached the queue.
  EXPECT_TRUE(ledger->hold_queue().list_held_actions(false)->empty());
}

TEST(ConfirmLedgerTest, AZoneOtherThanHeldStagesNothing) {
  boost::asio::io_context io;
  // Keeps the default decision and changes only its zone, so the refusal can be traced to the zone
  // alone.
  auto ledger = make_ledger([](std::string_view action, std::string_view role) {
    auto v = unconstrained_decision(action, role);
    v.zone = GradientZone::Flagged;
    return v;
  });
  auto r = run_on(io, ledger->stage(request("i")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "governance verification failed (fail-closed): durable ingest write for action 'rag_ingest_confirm' "
            "resolved to zone 'flagged', expected 'held' \xE2\x80\x94 the confirm-ledger is the sole no-bypass gate; "
            "refusing fail-closed (register the action on NEVER_DELEGATED_ACTIONS)");
  // The failed stage leaves nothing to confirm, so a valid reviewer is refused as well.
  EXPECT_FALSE(run_on(io, ledger->confirm("i", "reviewer")));
  EXPECT_TRUE(ledger->hold_queue().list_held_actions(false)->empty());
}

// Eight threads confirm one staged ingest under different names. Whichever is recorded first wins,
// and the others must get that same entry back instead of an error or their own name.
TEST(ConfirmLedgerTest, ConcurrentConfirmsRecordOneEntry) {
  auto ledger = make_ledger();
  {
    boost::asio::io_context io;
    ASSERT_TRUE(run_on(io, ledger->stage(request("i"))));
  }
  constexpr int kThreads = 8;
  // Sized up front so that each thread writes its own element without a lock; the vector must not
  // grow while they run. A failed confirm leaves its slot empty, which cannot match a recorded
  // reviewer.
  std::vector<std::string> who(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; the rest
    // is shared by reference and outlives them through the join.
    threads.emplace_back([&, t] {
      boost::asio::io_context io;
      // Threads wait until all eight have arrived, so the confirms start close together and are
      // likely to overlap.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      auto e = run_on(io, ledger->confirm("i", "reviewer" + std::to_string(t)));
      if (e) who[t] = e->confirmed_by;
    });
  }
  // The names are read only after the join, which makes the threads' writes visible here.
  for (auto& t : threads) t.join();
  for (const auto& w : who) EXPECT_EQ(w, who[0]);
  EXPECT_EQ(ledger->entry("i")->confirmed_by, who[0]);
  // Resolved actions are included, so a size of 1 shows that the race added no second held action.
  auto all = ledger->hold_queue().list_held_actions(false);
  ASSERT_EQ(all->size(), 1u);
}

}  // namespace
}  // namespace quorvel::tools::distill
