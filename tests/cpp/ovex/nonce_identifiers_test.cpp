/*
 * Pins down how nonces are tracked, which principal identifiers pass, which articles are suggested
 * in what order, and the text forms of two enums. The single-threaded tracker tests pass in a
 * ManualClock and advance it by hand, so nonce ages are exact to the nanosecond and no test
 * sleeps. One test calls a single tracker from several real threads instead. The remaining tests
 * walk tables of inputs and expected results, and those for enum texts use the table index as the
 * enum value.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "ovex/identifiers.hpp"
#include "ovex/nonce_tracker.hpp"

namespace quorvel::ovex {
namespace {

using namespace std::chrono_literals;

// Spreads the number over the first four bytes, lowest byte first, and leaves the rest zero:
// nonce(258) starts 2, 1, 0, 0. Different numbers therefore give different nonces.
Nonce nonce(std::uint32_t n) {
  Nonce out{};
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(n >> (8 * i));
  return out;
}

TEST(NonceTracker, ReplayIsRefusedWhateverItsAgeUntilACleanup) {
  common::async::ManualClock clock;
  NonceTracker tracker(600s, NonceTracker::kDefaultCapacity, &clock);
  EXPECT_TRUE(tracker.check_and_record(nonce(1)));
  // At 700 s the nonce is past the 600 s maximum age, yet it is still refused: check_and_record
  // goes by presence, and it is cleanup that removes what is too old.
  clock.advance(700s);
  auto again = tracker.check_and_record(nonce(1));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "nonce replay detected");
  EXPECT_EQ(tracker.len(), 1u);
  tracker.cleanup();
  EXPECT_EQ(tracker.len(), 0u);
  // Recording the nonce again at 700 s starts a new age, so the two cleanups that follow see it
  // 600 s minus 1 ns old and then exactly 600 s old.
  EXPECT_TRUE(tracker.check_and_record(nonce(1)));
  // At exactly the maximum age a nonce goes; just below it stays.
  clock.advance(600s - 1ns);
  tracker.cleanup();
  EXPECT_EQ(tracker.len(), 1u);
  clock.advance(1ns);
  tracker.cleanup();
  EXPECT_EQ(tracker.len(), 0u);
}

// The count of calls must be exact here: one call, then 97 in the loop, make 98, so the two single
// calls that follow are the 99th and the 100th.
TEST(NonceTracker, EveryHundredthCallPrunesBeforeItChecks) {
  common::async::ManualClock clock;
  NonceTracker tracker(10s, NonceTracker::kDefaultCapacity, &clock);
  EXPECT_TRUE(tracker.check_and_record(nonce(0)));  // call 1
  clock.advance(20s);
  for (std::uint32_t i = 1; i < 98; ++i) EXPECT_TRUE(tracker.check_and_record(nonce(i)));  // calls 2-98
  // Call 99 does not prune: the old nonce is still a replay.
  EXPECT_FALSE(tracker.check_and_record(nonce(0)));
  // The refused call counts towards the hundred but adds no nonce.
  EXPECT_EQ(tracker.len(), 98u);
  // Call 100 prunes the old nonce first and accepts it again.
  EXPECT_TRUE(tracker.check_and_record(nonce(0)));
  // The length is unchanged although a prune took place: nonce 0, 20 s old, went and left 97, and
  // recording it again makes 98.
  EXPECT_EQ(tracker.len(), 98u);
}

TEST(NonceTracker, AtCapacityNewNoncesAreRefusedAndReplaysStillReported) {
  common::async::ManualClock clock;
  NonceTracker tracker(600s, 3, &clock);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(tracker.check_and_record(nonce(i)));
  auto full = tracker.check_and_record(nonce(3));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind(), OvexError::Kind::StoreError);
  EXPECT_EQ(full.error().message(), "store error: nonce tracker at maximum capacity (3)");
  // The tracker is still full, so this shows that the replay check comes before the capacity
  // check; in the other order a replay would be reported as a store error.
  EXPECT_EQ(tracker.check_and_record(nonce(1)).error().message(), "nonce replay detected");
  EXPECT_EQ(tracker.len(), 3u);

  NonceTracker python_default;
  EXPECT_EQ(python_default.capacity(), 100'000u);
  EXPECT_EQ(python_default.max_age(), 600s);
}

// Eight threads offer the same 2000 nonces, 16,000 calls in all, and 2000 may succeed. Looking up
// and recording must be one step under a lock, or two threads could both find a nonce absent and
// both accept it. The automatic prunes remove nothing, as no nonce comes near the default age of
// 600 s.
TEST(NonceTracker, ConcurrentCallersAcceptEachNonceOnce) {
  NonceTracker tracker;
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (std::uint32_t i = 0; i < 2000; ++i) {
        if (tracker.check_and_record(nonce(i))) ++accepted;
      }
    });
  }
  // The threads hold references to the tracker and the counter, so they must end before either is
  // read for the result or destroyed.
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 2000);
  EXPECT_EQ(tracker.len(), 2000u);
}

TEST(PrincipalIdentifier, MustNameSomebodyVisibly) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: passes
  };
  // The order of the two checks shows in the table: a lone zero-width space has no letter or digit
  // and is reported as naming nobody, while the same character after "alice" is reported as a
  // disguise. The byte 0xFF, which is not valid UTF-8, also counts as a disguise.
  const Case cases[] = {
      {"", kPrincipalNobody},
      {"   ", kPrincipalNobody},
      {"---", kPrincipalNobody},
      {"\u200b", kPrincipalNobody},
      {"\u200b\u2060", kPrincipalNobody},
      {"alice", ""},
      {"Alice Smith", ""},
      {"\u0391\u03bb\u03af\u03ba\u03b7", ""},  // Greek
      {"\u0661", ""},                          // an Arabic-Indic digit
      {"\u2163", ""},                          // a Roman numeral (letter number)
      {"alice\u200b", kPrincipalDisguised},
      {"ali\u00adce", kPrincipalDisguised},
      {"alice\n", kPrincipalDisguised},
      {"alice\x7f", kPrincipalDisguised},
      {"alice\u202e", kPrincipalDisguised},
      {"alice\u2066", kPrincipalDisguised},
      {"alice\ufeff", kPrincipalDisguised},
      {"alice\u061c", kPrincipalDisguised},
      {"alice\u180e", kPrincipalDisguised},
      {"alice\u2028", kPrincipalDisguised},
      {"alice\xff", kPrincipalDisguised},
      {"alice\u2065", ""},  // unassigned, not in the list
  };
  for (const Case& c : cases) {
    auto r = validate_principal_identifier(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  // Compares just the first 41 characters, the length of the expected text, so the rest of the
  // message may change without failing here.
  EXPECT_EQ(kPrincipalNobody.substr(0, 41), "must contain at least one letter or digit");
}

TEST(EuAiActArticles, SuggestedInOrder) {
  using A = EuAiActArticle;
  struct Case {
    ConstraintCoverage coverage;
    std::vector<A> expected;
  };
  // Vectors compare element by element, so the order is part of the result, and it is not numeric:
  // Article52 comes before Article14. Article69 closes each list, even the one for empty coverage.
  const Case cases[] = {
      {{}, {A::Article69}},
      {{.has_financial = true, .has_transparency_log = true},
       {A::Article6, A::Article9, A::Article13, A::Article52, A::Article69}},
      {{true, true, true, true},
       {A::Article6, A::Article9, A::Article13, A::Article52, A::Article14, A::Article15, A::Article69}},
      {{.has_data_access = true}, {A::Article15, A::Article69}},
  };
  for (const Case& c : cases) EXPECT_EQ(suggest_eu_ai_act_articles(c.coverage), c.expected);
  // Listed by the enum's numeric value, where Article11 comes after Article52. A new enumerator in
  // the middle would shift the values and break the match.
  const std::string_view names[] = {"Article6",  "Article9",  "Article13", "Article14",
                                    "Article15", "Article52", "Article11", "Article69"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(article_name(static_cast<A>(i)), names[i]);
}

TEST(ActionType, DisplayTextsAndVariantNames) {
  // Both tables are indexed by the enum's numeric value, so they must be kept in its order and
  // changed together.
  const std::string_view display[] = {"llm_call",         "tool_call",       "data_access",
                                      "sub_agent_spawn",  "user_interaction", "policy_decision"};
  const std::string_view names[] = {"LlmCall", "ToolCall", "DataAccess", "SubAgentSpawn", "UserInteraction",
                                    "PolicyDecision"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(display_text(static_cast<ActionType>(i)), display[i]);
    EXPECT_EQ(variant_name(static_cast<ActionType>(i)), names[i]);
  }
}

}  // namespace
}  // namespace quorvel::ovex
