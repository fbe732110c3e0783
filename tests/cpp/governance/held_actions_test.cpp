/*
 * Drives held actions and audit anchors through the engine. Verifying a wire parks it as a pending
 * action, which can then be approved or rejected once, and only an approved action can be retried.
 * Anchors form a chain in which each entry carries the hash of the one before, and verification
 * reports the first break. Two further tests race approvals and appends, checking that one
 * approval wins and that readers see a consistent chain throughout.
 */
#include "governance/decision/held_actions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "governance/decision/action_verification.hpp"

namespace quorvel::governance {
namespace {

using namespace ovex::envelope;

// The unnamed namespace gives this internal linkage, so same-named helpers in other test sources
// do not clash at link time.
RoleConfig role(std::string id) {
  RoleConfig r;
  r.id = std::move(id);
  r.name = r.id;
  return r;
}

// cto at D1-R1 may read and wire; a wire is held for approval.
GovernanceEngine engine() {
  DepartmentConfig d1;
  d1.id = "d1";
  d1.name = "Eng";
  d1.head_role_id = "cto";
  d1.roles = {role("cto")};
  GovernanceEngine e = std::move(*GovernanceEngine::create({"o", "Org", {d1}}));
  RoleEnvelope r;
  r.role_address = *Address::parse("D1-R1");
  r.set_by = r.role_address;
  r.version = 1;
  r.envelope.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
  // wire appears among the permitted operations and again in the last list, which is what gets it
  // held.
  r.envelope.dimensions.operational = OperationalConstraints{{"read", "wire"}, {}, {}, std::nullopt, {"wire"}};
  // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns an engine.
  EXPECT_TRUE(e.set_role_envelope(r));
  return e;
}

// Verifies a wire and returns the number of the action this created. Pending actions are listed by
// ascending number, so the last is the new one, provided no other thread holds actions at the same
// time.
std::uint64_t hold(const GovernanceEngine& e) {
  EXPECT_EQ(e.verify_action("D1-R1", "wire", {{"amount", 3.0}})->zone, GradientZone::Held);
  auto pending = e.list_held_actions(true);
  return pending->back().action_id;
}

TEST(HeldActions, ApproveRejectRetry) {
  GovernanceEngine e = engine();
  const UtcDateTime now = *UtcDateTime::from_civil(2024, 5, 1, 12);
  // A fixed clock lets the approval time be compared exactly, both in the stored state and in the
  // message text.
  e.set_clock([now] { return now; });
  const std::uint64_t first = hold(e);
  EXPECT_EQ(first, 1u);

  const std::string nobody =
      "action refused: cannot approve held action 1: approver must contain at least one letter or digit (an "
      "identifier that is empty, whitespace-only, punctuation-only, or made only of invisible characters attributes "
      "the action to nobody) (anonymous approval is blocked)";
  // Punctuation, blanks, nothing at all and an invisible character are all refused with the same
  // message.
  for (std::string_view anonymous : {"---", "   ", "", "\xE2\x80\x8B"}) {
    auto refused = e.approve_held_action(first, anonymous);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), nobody) << anonymous;
  }
  // The literal is split because a hex escape takes in every hex digit after it, and b is one.
  EXPECT_TRUE(e.approve_held_action(first, "a\xE2\x80\x8B" "b").error().message().find(
                  "contains a control or invisible formatting character") != std::string::npos);
  // A refused approval changes nothing, and the principal check runs before the lookup.
  EXPECT_EQ(e.approve_held_action(99, "---").error().message(), std::string(nobody).replace(nobody.find("1:"), 1, "99"));

  // The refused approvals left the action pending, so it cannot be retried yet.
  auto pending_retry = e.retry_held_action(first);
  EXPECT_EQ(pending_retry.error().message(), "action refused: cannot retry held action 1: state is Pending, expected Approved");

  ASSERT_TRUE(e.approve_held_action(first, "  admin  "));
  auto stored = e.list_held_actions(false);
  const auto& state = std::get<ApprovalState::Approved>(stored->at(0).state.state);
  // The approver is stored trimmed. A rejection further down keeps its spaces in both the name and
  // the reason.
  EXPECT_EQ(state.approved_by, "admin");
  EXPECT_EQ(state.approved_at, now);
  // A decision is final: neither a second approval nor a rejection can replace it, and the message
  // shows the state that stands.
  auto twice = e.approve_held_action(first, "admin");
  EXPECT_EQ(twice.error().message(),
            "action refused: cannot approve held action 1: state is Approved { approved_by: \"admin\", approved_at: " +
                now.to_rfc3339() + " }, expected Pending");
  EXPECT_TRUE(e.reject_held_action(first, "ops", "no").error().message().starts_with(
      "action refused: cannot reject held action 1: state is Approved {"));

  // Approval does not let the retry pass. The envelope still holds wire, so the retry creates a
  // second pending action while the first stays approved.
  auto retried = e.retry_held_action(first);
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->zone, GradientZone::Held);  // a fresh verification: still needs approval
  EXPECT_TRUE(std::holds_alternative<ApprovalState::Approved>(e.list_held_actions(false)->at(0).state.state));

  const std::uint64_t second = e.list_held_actions(true)->back().action_id;  // the retry held again
  ASSERT_TRUE(e.reject_held_action(second, " ops ", " too large "));
  const auto held = e.list_held_actions(false);  // kept: the state below is read from it
  ASSERT_TRUE(held);
  // Index 1 is the second action, since the full list runs in number order.
  const auto& rejected = std::get<ApprovalState::Rejected>(held->at(1).state.state);
  EXPECT_EQ(rejected.rejected_by, " ops ");
  EXPECT_EQ(rejected.reason, " too large ");
  EXPECT_TRUE(e.retry_held_action(second).error().message().find("state is Rejected {") != std::string::npos);

  // These names are acceptable, so the calls get as far as the lookup and the error comes from the
  // store.
  for (auto error : {e.approve_held_action(77, "admin").error(), e.reject_held_action(77, "x", "y").error(),
                     e.retry_held_action(77).error()}) {
    EXPECT_EQ(error.kind(), VirnError::Kind::Store);
    EXPECT_EQ(error.message(), "not found: held action 77");
  }
}

// The number also forms the id, and everything else is fixed, so anchors in a chain differ only in
// number, link and envelope.
AnchorInput anchor_input(std::uint64_t sequence, std::string previous, std::string envelope = "env-1") {
  AnchorInput in;
  in.anchor_id = "a" + std::to_string(sequence);
  in.sequence = sequence;
  in.previous_hash = std::move(previous);
  in.agent_id = "agent";
  in.action = "read";
  in.verification_level = "standard";
  in.envelope_id = std::move(envelope);
  in.result = "auto_approved";
  in.timestamp = "2024-05-01T12:00:00Z";
  return in;
}

TEST(AuditAnchors, ChainRecordingAndVerification) {
  GovernanceEngine e = engine();
  auto empty = e.verify_audit_chain();
  // An empty chain is neither verified nor failed, and its count is absent, not zero.
  EXPECT_EQ(empty.status, AnchorChainStatus::NotDetermined);
  EXPECT_EQ(empty.verified_count, std::nullopt);
  EXPECT_EQ(e.last_audit_anchor_hash(), std::nullopt);

  std::string previous(kGenesisPreviousHash);
  for (std::uint64_t i = 0; i < 5; ++i) {
    // Odd numbers go to env-2, so five anchors give it two, numbers 1 and 3.
    auto a = e.record_audit_anchor(anchor_input(i, previous, i % 2 ? "env-2" : "env-1"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->hash.size(), 64u);
    EXPECT_EQ(e.last_audit_anchor_hash(), a->hash);
    previous = a->hash;
  }
  auto ok = e.verify_audit_chain();
  EXPECT_EQ(ok.status, AnchorChainStatus::Verified);
  EXPECT_EQ(ok.verified_count, 5u);
  EXPECT_EQ(ok.broken_at_seq, std::nullopt);
  EXPECT_EQ(e.envelope_snapshot("env-2").anchors.size(), 2u);
  EXPECT_TRUE(e.envelope_snapshot("env-9").anchors.empty());

  // Metadata that is not an object is refused and appends nothing.
  AnchorInput bad = anchor_input(5, previous);
  // Number and link are right for the next anchor, so the metadata alone causes the refusal.
  bad.metadata = ovex::canonical::JsonValue::array();
  EXPECT_FALSE(e.record_audit_anchor(bad));
  EXPECT_EQ(e.audit_anchor_count(), 5u);

  std::vector<CanonicalAnchorEntry> chain = e.iter_audit_anchors();
  const UtcDateTime now = *UtcDateTime::from_civil(2024, 5, 1, 12);
  const struct {
    std::size_t index;
    void (*edit)(CanonicalAnchorEntry&);
    const char* reason;
  } cases[] = {
      {0, [](CanonicalAnchorEntry& a) { a.input.previous_hash = std::string(64, '1'); }, "Anchor 0: hash mismatch"},
      {3, [](CanonicalAnchorEntry& a) { a.input.result = "blocked"; }, "Anchor 3: hash mismatch"},
      {2, [](CanonicalAnchorEntry& a) { a.input.metadata = 1; }, nullptr},
  };
  for (const auto& c : cases) {
    // Each case edits a fresh copy, leaving the engine's chain and the other cases untouched.
    auto copy = chain;
    c.edit(copy[c.index]);
    auto v = verify_anchor_chain(copy, now);
    EXPECT_EQ(v.status, AnchorChainStatus::Failed);
    EXPECT_EQ(v.broken_at_seq, c.index);
    // Anchors before the break still count: an edit at index 3 leaves 0, 1 and 2 verified.
    EXPECT_EQ(v.verified_count, c.index);
    // A null reason marks the case whose message ends in variable detail, so only its beginning is
    // compared.
    if (c.reason) EXPECT_EQ(v.first_break_reason, c.reason);
    else EXPECT_TRUE(v.first_break_reason->starts_with("Anchor 2: canonical-form build failed: ")) << *v.first_break_reason;
  }

  // A first anchor linked to something other than the genesis sentinel.
  GovernanceEngine unlinked = engine();
  // Recording accepts the wrong link and hashes over it, so the hash matches and only the link
  // check fails. In the first edited case above the link changed after hashing, and the hash
  // mismatch was reported first.
  ASSERT_TRUE(unlinked.record_audit_anchor(anchor_input(0, std::string(64, 'f'))));
  auto broken = unlinked.verify_audit_chain();
  EXPECT_EQ(broken.status, AnchorChainStatus::Failed);
  EXPECT_EQ(broken.first_break_reason, "Anchor 0: previous_hash mismatch");
  EXPECT_EQ(status_text(broken.status), "failed");
}

// Concurrent approvals of one pending action: exactly one wins each round.
TEST(HeldActions, ConcurrentApprovalsHaveOneWinner) {
  GovernanceEngine e = engine();
  constexpr int kThreads = 8;
  constexpr int kRounds = 1000;
  for (int round = 0; round < kRounds; ++round) {
    // Held before the threads start, so the number is certain to be this round's. Approved actions
    // from earlier rounds are no longer pending.
    const std::uint64_t id = hold(e);
    std::atomic<int> wins{0};
    std::atomic<int> refusals{0};
    // Threads wait on this flag until all eight exist, so that their approvals really compete.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        auto r = e.approve_held_action(id, "approver" + std::to_string(t));
        if (r) wins.fetch_add(1);
        else if (r.error().message().ends_with(", expected Pending")) refusals.fetch_add(1);
      });
    }
    go.store(true);
    for (auto& th : threads) th.join();
    ASSERT_EQ(wins.load(), 1) << "round " << round;
    // One win and seven refusals account for all eight threads. Any other error would leave this
    // count short.
    ASSERT_EQ(refusals.load(), kThreads - 1) << "round " << round;
  }
}

// Writers link each anchor to the last under a test-side lock while readers
// iterate: no reader sees a chain that does not verify, and the end verifies.
TEST(AuditAnchors, ConcurrentAppendsAndReaders) {
  GovernanceEngine e = engine();
  constexpr int kWriters = 16;
  constexpr int kPerWriter = 1000;
  // Reading the last hash and appending are two calls. Without this lock two writers could link to
  // the same anchor, and the plain sequence counter would race.
  std::mutex link;
  std::uint64_t sequence = 0;
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        // The reader walks its own copy, so appends made meanwhile cannot disturb the loop.
        auto chain = e.iter_audit_anchors();
        for (std::size_t i = 0; i < chain.size(); ++i) {
          const std::string_view expected = i == 0 ? kGenesisPreviousHash : std::string_view(chain[i - 1].hash);
          if (chain[i].input.previous_hash != expected || chain[i].hash.size() != 64) bad_reads.fetch_add(1);
        }
        // Only Failed counts as bad, because a reader may run before the first append, when the
        // status is NotDetermined.
        if (e.verify_audit_chain().status == AnchorChainStatus::Failed) bad_reads.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // leave the writers room
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&] {
      for (int i = 0; i < kPerWriter; ++i) {
        std::lock_guard guard(link);
        // Before the first anchor there is no last hash, so the genesis value takes its place.
        const std::string previous = e.last_audit_anchor_hash().value_or(std::string(kGenesisPreviousHash));
        ASSERT_TRUE(e.record_audit_anchor(anchor_input(sequence++, previous)));
      }
    });
  }
  for (auto& th : writers) th.join();
  // Set only once the writers have finished, so readers overlap the whole run of appends.
  done.store(true);
  for (auto& th : readers) th.join();
  EXPECT_EQ(bad_reads.load(), 0);
  auto v = e.verify_audit_chain();
  EXPECT_EQ(v.status, AnchorChainStatus::Verified);
  // 16 writers with 1000 anchors each make 16000, so no append was lost.
  EXPECT_EQ(v.verified_count, std::size_t{kWriters * kPerWriter});
}

}  // namespace
}  // namespace quorvel::governance
