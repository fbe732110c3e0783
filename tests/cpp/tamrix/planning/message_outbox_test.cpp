/*
 * Exercises a queue of envelopes that hands each one to its receiver and then forgets it, by
 * receiver or all at once, including under several threads. It also fixes the exact JSON and debug
 * text of an envelope and its payload variants. A last test covers the lookup of an agent by
 * capability.
 */
#include "tamrix/planning/message_outbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "core/value/json_parser.hpp"
#include "tamrix/planning/capability_matcher.hpp"

namespace quorvel::tamrix::planning {
namespace {

// Fills only the addressing fields; the correlation id, payload and send time keep their defaults
// until a test sets them.
TransportEnvelope to(std::string receiver, std::string id) {
  TransportEnvelope e;
  e.message_id = std::move(id);
  e.sender = "s";
  e.receiver = std::move(receiver);
  return e;
}

std::vector<std::string> ids(const std::vector<TransportEnvelope>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.message_id);
  return out;
}

TEST(MessageOutbox, DeliversEachEnvelopeToItsReceiverOnce) {
  MessageOutbox box;
  box.send(to("a", "m1"));
  box.send(to("b", "m2"));
  box.send(to("a", "m3"));
  // Collecting removes what it returns, so the repeat on the next line finds nothing. The
  // parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(ids(box.pending_for("a")), (std::vector<std::string>{"m1", "m3"}));
  EXPECT_TRUE(box.pending_for("a").empty());
  EXPECT_TRUE(box.pending_for("A").empty());
  box.send(to("b", "m4"));
  // m2 has waited through the collections for a, and m4 queues behind it.
  EXPECT_EQ(ids(box.pending_for("b")), (std::vector<std::string>{"m2", "m4"}));
  EXPECT_TRUE(box.pending_for("b").empty());
}

TEST(MessageOutbox, ConcurrentCollectorsNeverShareAnEnvelope) {
  MessageOutbox box;
  constexpr int kPerReceiver = 500;
  std::atomic<bool> sending{true};
  std::vector<std::set<std::string>> got(4);
  std::thread sender([&] {
    for (int i = 0; i < kPerReceiver; ++i) {
      for (int r = 0; r < 2; ++r) box.send(to("r" + std::to_string(r), std::to_string(r) + ":" + std::to_string(i)));
    }
    // Set only after the last send, so a collector that sees false knows that every envelope has
    // been queued.
    sending = false;
  });
  std::vector<std::thread> collectors;
  for (int c = 0; c < 4; ++c) {
    // The index is captured by value because the loop changes it. Each thread writes only its own
    // set, so the sets need no lock.
    collectors.emplace_back([&, c] {
      // Collectors 0 and 2 compete for r0, and 1 and 3 for r1.
      const std::string me = "r" + std::to_string(c % 2);
      while (sending.load()) {
        for (auto& e : box.pending_for(me)) got[c].insert(e.message_id);
      }
      // Envelopes can arrive between the last poll and the flag's change, and without this final
      // collection they would be left in the box.
      for (auto& e : box.pending_for(me)) got[c].insert(e.message_id);
    });
  }
  sender.join();
  for (auto& t : collectors) t.join();
  for (int r = 0; r < 2; ++r) {
    std::set<std::string> all;
    // An envelope given to both collectors would make this sum 501 while the union stayed at 500;
    // a lost one would lower both.
    std::size_t total = 0;
    for (int c = r; c < 4; c += 2) {
      total += got[c].size();
      all.insert(got[c].begin(), got[c].end());
    }
    EXPECT_EQ(total, static_cast<std::size_t>(kPerReceiver)) << "receiver " << r;
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kPerReceiver)) << "receiver " << r;
  }
}

TEST(MessageOutbox, DrainAllTakesEverythingInOrder) {
  MessageOutbox box;
  box.send(to("a", "1"));
  box.send(to("b", "2"));
  EXPECT_EQ(ids(box.drain_all()), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(box.drain_all().empty());
  EXPECT_TRUE(box.pending_for("a").empty());
}

TEST(TransportEnvelope, JsonKeepsFieldOrderAndTagsThePayload) {
  // The keys are given as b, a, but the Completion row expects them written as a, b.
  auto completion = core::json::read(R"({"b":1,"a":[2.5,null]})");
  ASSERT_TRUE(completion.ok());
  // A NaN progress prints as null, just like an absent one, since JSON has no NaN. Whole doubles
  // keep their decimal, as in 50.0.
  const struct {
    TransportPayload payload;
    const char* json;
  } cases[] = {
      {PayloadStatus{50.0, "plan"}, R"({"Status":{"progress_pct":50.0,"phase":"plan"}})"},
      {PayloadStatus{std::nullopt, "x"}, R"({"Status":{"progress_pct":null,"phase":"x"}})"},
      {PayloadStatus{std::numeric_limits<double>::quiet_NaN(), "x"}, R"({"Status":{"progress_pct":null,"phase":"x"}})"},
      {PayloadCompletion{completion.value(), true}, R"({"Completion":{"result":{"a":[2.5,null],"b":1},"success":true}})"},
      {PayloadEscalation{"high", "p\"q", {}, std::nullopt},
       R"({"Escalation":{"severity":"high","problem":"p\"q","mitigations":[],"suggested_action":null}})"},
      {PayloadEscalation{"x", "p", {"m1", "m2"}, "retry"},
       R"({"Escalation":{"severity":"x","problem":"p","mitigations":["m1","m2"],"suggested_action":"retry"}})"},
      {PayloadDelegation{"t", core::Value(std::int64_t{3}), "high"},
       R"({"Delegation":{"task":"t","context":3,"priority":"high"}})"},
      {PayloadClarification{"q?", true, false},
       R"({"Clarification":{"question":"q?","blocking":true,"is_response":false}})"},
  };
  for (const auto& c : cases) {
    TransportEnvelope e = to("r", "m");
    e.payload = c.payload;
    // The last argument is in nanoseconds, and 250'000'000 prints as .250.
    e.sent_at = *common::time::UtcDateTime::from_civil(2026, 1, 5, 9, 30, 0, 250'000'000);
    EXPECT_EQ(envelope_json(e), std::string(R"({"message_id":"m","from":"s","to":"r","correlation_id":null,"payload":)") +
                                    c.json + R"(,"sent_at":"2026-01-05T09:30:00.250Z"})");
  }
  TransportEnvelope e = to("r", "m");
  e.correlation_id = "c";
  EXPECT_NE(envelope_json(e).find(R"("correlation_id":"c")"), std::string::npos);
  // The debug form is separate from the JSON: a present optional shows as Some, and integers and
  // floats both show as Number.
  EXPECT_EQ(payload_debug(PayloadStatus{50.0, "plan"}), R"(Status { progress_pct: Some(50.0), phase: "plan" })");
  EXPECT_EQ(payload_debug(PayloadDelegation{"t", core::Value(core::Array{core::Value(std::int64_t{3}), core::Value(0.5)}), "high"}),
            R"(Delegation { task: "t", context: Array [Number(3), Number(0.5)], priority: "high" })");
}

TEST(CapabilityMatcher, FirstExactMatch) {
  // Both agents offer summarise, so the hit must be x, the first listed, with its full capability
  // list.
  const CapabilityMatcher m({{"x", "searches", {"search", "summarise"}}, {"y", "", {"summarise"}}});
  auto hit = m.find_exact_match("summarise");
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, (CapabilityMatch{"x", {"search", "summarise"}}));
  // No case folding or trimming is done, and an empty query matches nothing.
  EXPECT_FALSE(m.find_exact_match("Summarise"));
  EXPECT_FALSE(m.find_exact_match("summarise "));
  EXPECT_FALSE(m.find_exact_match(""));
  EXPECT_FALSE(CapabilityMatcher().find_exact_match("search"));
}

}  // namespace
}  // namespace quorvel::tamrix::planning
