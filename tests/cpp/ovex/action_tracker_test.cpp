#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "ovex/tracker/action_tracker.hpp"

namespace quorvel::ovex::tracker {
namespace {

using namespace std::chrono_literals;
using records::ActionOutcome;
using records::ResourceConsumption;
using records::ResourceLimits;

KeyPair keys(std::uint8_t fill) {
  common::ed25519::Seed seed{};
  seed.fill(fill);
  return *KeyPair::from_seed(seed);
}

canonical::JsonValue details() { return *canonical::parse_json(R"({"model":"m","prompt":"\u00e9"})"); }

// A ledger that refuses every append.
struct FailingLedger : ledger::KnowledgeLedger {
  Result<std::string, OvexError> append(records::LedgerContent) override {
    return Err(OvexError(OvexError::LedgerError{"store offline"}));
  }
  std::optional<records::LedgerEntry> get_entry(std::string_view) const override { return std::nullopt; }
  std::vector<records::LedgerEntry> entries_between(const records::UtcDateTime&,
                                                    const records::UtcDateTime&) const override {
    return {};
  }
  Result<ledger::LedgerIntegrity, OvexError> verify_integrity() const override { return ledger::LedgerIntegrity{}; }
  Result<std::string, OvexError> export_json() const override { return std::string("[]"); }
};

TEST(ActionTracker, RecordsSignedEvidenceInTheLedger) {
  EXPECT_EQ(ActionTracker::create("", keys(1)).error(), "agent ID must not be empty");
  common::async::ManualClock clock(common::async::SystemTime{} + 1'740'830'400s + 250ms);
  auto tracker = *ActionTracker::create("agent-7", keys(1), {.clock = &clock});
  auto r = tracker->record_action(ActionType::ToolCall, details(), {ActionOutcome::Kind::Failure, "timeout"},
                                  {.tokens_used = 12, .api_calls_made = 2, .duration_ms = 1500});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->evidence.agent_id, "agent-7");
  EXPECT_EQ(r->evidence.record_id.size(), 36u);
  EXPECT_EQ(r->evidence.timestamp.to_rfc3339_offset(), "2025-03-01T12:00:00.250+00:00");
  EXPECT_TRUE(verify_strict(r->signature, keys(1).public_key(), *r->evidence.signing_payload()));
  EXPECT_EQ(tracker->record_count(), 1u);
  auto exported = *tracker->ledger()->export_json();
  EXPECT_NE(exported.find("\"content\":{\"Evidence\":{\"action_details\":"), std::string::npos) << exported;
  EXPECT_NE(exported.find("\"action_type\":\"ToolCall\""), std::string::npos) << exported;
  EXPECT_NE(exported.find("\"outcome\":{\"Failure\":\"timeout\"}"), std::string::npos) << exported;
  EXPECT_NE(exported.find("\"signature\":\"" + r->signature.to_hex() + "\""), std::string::npos);
  EXPECT_NE(exported.find("\"timestamp\":\"2025-03-01T12:00:00.250Z\""), std::string::npos);
  EXPECT_EQ(tracker->ledger()->verify_integrity()->entries_checked, 1u);
}

TEST(ActionTracker, TotalsAndLimits) {
  auto tracker = *ActionTracker::create("a", keys(1));
  struct Step {
    ActionType type;
    std::uint64_t duration_ms;
  };
  // Durations round up to whole seconds: 1 -> 1, 0 -> 0, 1000 -> 1, 1001 -> 2, 1500 -> 2.
  const Step steps[] = {{ActionType::LlmCall, 1},         {ActionType::DataAccess, 0},
                        {ActionType::SubAgentSpawn, 1000}, {ActionType::UserInteraction, 1001},
                        {ActionType::PolicyDecision, 1500}, {ActionType::ToolCall, 0}};
  for (const auto& s : steps) {
    ASSERT_TRUE(tracker->record_action(s.type, nullptr, {}, {.tokens_used = 10, .api_calls_made = 1, .duration_ms = s.duration_ms}));
  }
  EXPECT_EQ(tracker->totals(), (ResourceTotals{60, 6, 1, 1, 6}));
  struct Case {
    ResourceLimits limits;
    const char* error;  // nullptr: within limits
  };
  const Case cases[] = {
      {{1, 1, 60, 6}, nullptr},  // every total equal to its limit
      {{0, 0, 0, 0}, "resource limit exceeded: llm_calls (limit: 0, used: 1)"},
      {{1, 0, 0, 0}, "resource limit exceeded: tool_calls (limit: 0, used: 1)"},
      {{1, 1, 59, 0}, "resource limit exceeded: total_tokens (limit: 59, used: 60)"},
      {{1, 1, 60, 5}, "resource limit exceeded: execution_secs (limit: 5, used: 6)"},
  };
  for (const auto& c : cases) {
    auto verdict = tracker->check_resource_limits(c.limits);
    if (c.error) {
      ASSERT_FALSE(verdict) << c.error;
      EXPECT_EQ(verdict.error().message(), c.error);
    } else {
      EXPECT_TRUE(verdict) << verdict.error().message();
    }
  }
}

TEST(ActionTracker, TotalsSaturateInsteadOfWrapping) {
  auto tracker = *ActionTracker::create("a", keys(1));
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(tracker->record_action(ActionType::DataAccess, nullptr, {},
                                       {.tokens_used = kMax - 1, .api_calls_made = 7, .duration_ms = kMax}));
  }
  const auto t = tracker->totals();
  EXPECT_EQ(t.total_tokens, kMax);
  EXPECT_EQ(t.execution_secs, 2 * (kMax / 1000 + 1));
  auto verdict = tracker->check_resource_limits({0, 0, kMax - 1, kMax});
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error().message(),
            "resource limit exceeded: total_tokens (limit: 18446744073709551614, used: 18446744073709551615)");
}

TEST(ActionTracker, AFailedLedgerAppendStillCountsTheSpentResources) {
  auto tracker = *ActionTracker::create("a", keys(1), {.ledger = std::make_shared<FailingLedger>()});
  auto r = tracker->record_action(ActionType::LlmCall, nullptr, {}, {.tokens_used = 5});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ledger error: store offline");
  EXPECT_EQ(tracker->record_count(), 1u);
  EXPECT_EQ(tracker->totals().llm_calls, 1u);
  EXPECT_EQ(tracker->check_resource_limits({0, 10, 10, 10}).error().message(),
            "resource limit exceeded: llm_calls (limit: 0, used: 1)");
}

TEST(ActionTracker, KeepsTheLatestTenThousandRecords) {
  auto tracker = *ActionTracker::create("a", keys(1));
  std::string first;
  for (std::size_t i = 0; i <= kRecordLimit; ++i) {
    auto r = tracker->record_action(ActionType::UserInteraction, nullptr, {}, {});
    ASSERT_TRUE(r);
    if (i == 0) first = r->evidence.record_id;
  }
  EXPECT_EQ(tracker->record_count(), kRecordLimit);
  EXPECT_NE(tracker->records().front().evidence.record_id, first);
  EXPECT_TRUE(tracker->ledger()->verify_integrity());
}

TEST(ActionTracker, ConcurrentRecordingGivesExactTotalsAndAVerifiableLedger) {
  auto tracker = *ActionTracker::create("a", keys(2));
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&tracker, t] {
      for (int i = 0; i < 1000; ++i) {
        const auto type = (i % 2 == 0) ? ActionType::LlmCall : ActionType::ToolCall;
        ASSERT_TRUE(tracker->record_action(type, static_cast<std::uint64_t>(t), {},
                                           {.tokens_used = 3, .api_calls_made = 1, .duration_ms = 1}));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(tracker->totals(), (ResourceTotals{48'000, 16'000, 8'000, 8'000, 16'000}));
  EXPECT_EQ(tracker->record_count(), kRecordLimit);
  auto verdict = tracker->ledger()->verify_integrity();
  ASSERT_TRUE(verdict) << verdict.error().message();
  EXPECT_EQ(verdict->entries_checked, kRecordLimit);
}

}  // namespace
}  // namespace quorvel::ovex::tracker
