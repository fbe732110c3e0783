/*
 * Exercises an audit chain that appends JSON evidence to a ledger and reads its newest entry back.
 * Three tests build the chain over an in-memory ledger; the fault test puts a scripted ledger
 * underneath, which fails an append, loses entries or returns a chosen export text. Together they
 * pin that record returns the very entry it appended, that head agrees with the last append, and
 * that a ledger fault comes back as an error value with its exact text.
 */
#include "delegate/audit_chain.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "ledger_doubles.hpp"

namespace quorvel::delegate {
namespace {

using testing::ScriptedLedger;

JsonValue event(int n) {
  JsonValue::Object o;
  o.emplace("event", "test.event");
  o.emplace("n", n);
  return JsonValue(std::move(o));
}

// std::get throws when the entry holds another kind of content, so this helper also asserts that
// evidence was stored. The reference points into the entry, which must outlive it.
const JsonValue& evidence_of(const LedgerEntry& e) {
  return std::get<ovex::records::LedgerContent::Evidence>(e.content.value).value;
}

ChainIdentity identity() { return {.spec_version = "delegate-1.0"}; }

TEST(AuditChainEngine, RecordsEvidenceAndReadsTheHeadBack) {
  auto chain = AuditChainEngine::in_memory(identity());
  EXPECT_EQ(chain->head().value(), std::nullopt);
  auto first = chain->record(event(1));
  // gtest evaluates the streamed text only when the assertion fails, so error() is not called on a
  // success.
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(evidence_of(*first), event(1));
  EXPECT_EQ(chain->head().value(), *first);

  auto second = chain->record(event(2));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->sequence, first->sequence + 1);
  // The second entry repeats the first one's hash, which ties the two together in order.
  EXPECT_EQ(second->prev_entry_hash, first->entry_hash);
  EXPECT_EQ(chain->head().value(), *second);
  EXPECT_EQ(chain->verify_integrity()->entries_checked, 2u);
  EXPECT_EQ(chain->identity().tier, ChainTier::on_prem());
}

TEST(AuditChainEngine, HeadStaysTheNewestEntryPastTheRetentionBound) {
  // The bound of 3 is smaller than the seven appends. Sequences start at 0, so the seventh entry
  // carries 6; the bound must neither renumber entries nor let the head lag.
  auto chain = AuditChainEngine::in_memory(identity(), 3);
  LedgerEntry last;
  for (int i = 0; i < 7; ++i) last = *chain->record(event(i));
  auto head = chain->head().value();
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, last);
  EXPECT_EQ(head->sequence, 6u);
  EXPECT_TRUE(chain->verify_integrity()->verified());
}

TEST(AuditChainEngine, LedgerFaultsComeBackAsTheirErrors) {
  {
    // Appends are counted from 1, and the count appears in the injected message.
    auto ledger = std::make_shared<ScriptedLedger>(ScriptedLedger::Script{.fail_from = 1});
    AuditChainEngine chain(identity(), ledger);
    auto r = chain.record(event(1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "ledger error: injected append failure 1");
  }
  {
    // Appended but not retrievable: Internal, and the entry stays.
    auto ledger = std::make_shared<ScriptedLedger>(ScriptedLedger::Script{.lose_entries = true});
    AuditChainEngine chain(identity(), ledger);
    auto r = chain.record(event(1));
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind(), OvexError::Kind::Internal);
    // The id is not known in advance, so it is cut out of the export: `[{"entry_id":"` takes 14
    // characters and a hyphenated UUID the next 36. This needs entry_id to be the first member and
    // no white space before it.
    const std::string id = ledger->inner().export_json()->substr(14, 36);
    EXPECT_EQ(r.error().message(), "internal error: ledger reported entry " + id + " appended but it is not retrievable");
    EXPECT_EQ(ledger->len(), 1u);
  }
  // An export that does not read back as entries is Serialization at its
  // position; white space around the array is fine.
  struct Case {
    const char* exported;
    const char* error;  // empty: an empty chain
  };
  // Columns count from 1: in `[] x` the stray x is the fourth character.
  const Case cases[] = {
      {" \n[] \t", ""},
      {"[] x", "serialization error: trailing characters at line 1 column 4"},
      {"{}", "serialization error: invalid type: map, expected a sequence at line 1 column 0"},
      {"[{\"entry_id\":3}]", "serialization error: invalid type: integer `3`, expected a formatted UUID string at line 1 column 14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exported);
    AuditChainEngine chain(identity(), std::make_shared<ScriptedLedger>(ScriptedLedger::Script{.export_override = c.exported}));
    auto head = chain.head();
    if (*c.error == '\0') {
      ASSERT_TRUE(head) << head.error().message();
      EXPECT_EQ(*head, std::nullopt);
    } else {
      ASSERT_FALSE(head);
      EXPECT_EQ(head.error().message(), c.error);
    }
  }
}

TEST(AuditChainEngine, HoldersOnManyThreadsShareOneChain) {
  auto chain = AuditChainEngine::in_memory(identity());
  constexpr int kThreads = 8, kEach = 50;
  std::vector<std::vector<LedgerEntry>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread pushes only into its own got[t], and the outer vector is sized beforehand, so
      // no lock is needed. The values run from 0 to 399 without repeats, so a swapped entry shows
      // as wrong evidence.
      for (int i = 0; i < kEach; ++i) got[t].push_back(*chain->record(event(t * kEach + i)));
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::uint64_t> sequences;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      // Each holder reads back its own entry, whatever was appended in between.
      EXPECT_EQ(evidence_of(got[t][i]), event(t * kEach + i));
      sequences.insert(got[t][i].sequence);
    }
  }
  // A set drops duplicates, so 400 members prove that no two appends got the same sequence.
  EXPECT_EQ(sequences.size(), std::size_t{kThreads * kEach});
  EXPECT_EQ(chain->verify_integrity()->entries_checked, std::uint64_t{kThreads * kEach});
}

}  // namespace
}  // namespace quorvel::delegate
