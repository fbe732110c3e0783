/*
 * Checks how ledger entries are turned into bytes, hashed, linked, evicted and verified. The first
 * tests pin exact text: the joined anchor form, then the entry pre-image and its SHA-256. The
 * ledger tests append through the public interface, damage the stored vector through
 * edit_entries_for_test and read the verdict of verify_integrity. Once entries have been evicted,
 * last_evicted_hash takes the place of the missing predecessor of the oldest one. The final test
 * recomputes the hashes of a stored export, so a changed encoding shows there even when append and
 * verification still agree with each other.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "common/hash.hpp"
#include "common/log.hpp"
#include "ovex/ledger/anchor_input.hpp"
#include "ovex/ledger/ledger.hpp"

namespace quorvel::ovex::ledger {
namespace {

using namespace std::chrono_literals;
using records::TrustBlock;

// The parse result is dereferenced unchecked, so the text must be valid JSON. The malformed text
// further down goes to parse_anchor_metadata instead.
JsonValue json(std::string_view text) { return *canonical::parse_json(text); }

// Only the metadata varies between cases. The number is 2^64 - 1, the largest a 64-bit unsigned
// integer holds, so a detour through a signed or floating type would change its digits in the
// expected text.
AnchorInput anchor(JsonValue metadata) {
  return AnchorInput{"a-1", 18446744073709551615ull, "ph", "agent", "act", "L", "env", "ok", "ts", std::move(metadata)};
}

TEST(AnchorInput, JoinsTheNineFieldsAndTheMetadataOnlyWhenItIsAnObject) {
  // Null metadata adds nothing, not even a colon, so the text ends at ts. An empty object still
  // adds ":{}", which keeps absent and empty metadata apart.
  EXPECT_EQ(*AnchorInput::canonical_form("v", anchor(JsonValue())), "a-1:18446744073709551615:ph:agent:act:L:env:ok:ts");
  EXPECT_EQ(*AnchorInput::canonical_form("v", anchor(JsonValue::object())),
            "a-1:18446744073709551615:ph:agent:act:L:env:ok:ts:{}");
  struct Case {
    const char* metadata;
    const char* written;
  };
  const Case cases[] = {
      // Keys in byte order at every depth, no whitespace.
      {R"({"b":1,"a":{"z":[true,null],"y":-2}})", R"({"a":{"y":-2,"z":[true,null]},"b":1})"},
      // Non-ASCII escaped (a pair above U+FFFF), U+007F raw, the other escapes.
      {"{\"s\":\"\xc3\xa9\xf0\x9f\x98\x80\x7f\\n\\u0001\\\"\"}", "{\"s\":\"\\u00e9\\ud83d\\ude00\x7f\\n\\u0001\\\"\"}"},
      // Numbers as the engine's codec writes them, not the canonical form's 1e+16.
      {R"({"f":[1.0,1e16,0.5,1e-7,18446744073709551615]})", R"({"f":[1.0,1e16,0.5,1e-7,18446744073709551615]})"},
      // Keys compared as bytes: "Z" before "a" before "é".
      {"{\"\xc3\xa9\":0,\"a\":1,\"Z\":2}", R"({"Z":2,"a":1,"\u00e9":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metadata);
    // The first argument leaves no trace in a successful result; it is the name that error
    // messages carry, as the next test shows with vec-3.
    EXPECT_EQ(*AnchorInput::canonical_form("v", anchor(json(c.metadata))),
              std::string("a-1:18446744073709551615:ph:agent:act:L:env:ok:ts:") + c.written);
  }
}

TEST(AnchorInput, RefusesMetadataThatIsNeitherNullNorAnObject) {
  const std::pair<const char*, const char*> cases[] = {
      {"true", "boolean"}, {"1", "number"}, {"-1.5", "number"}, {"\"x\"", "string"}, {"[]", "array"}};
  for (const auto& [metadata, kind] : cases) {
    auto r = AnchorInput::canonical_form("vec-3", anchor(json(metadata)));
    ASSERT_FALSE(r) << metadata;
    EXPECT_EQ(r.error().message(), std::string("vector vec-3: metadata must be null or a JSON object, found ") + kind);
  }
  // An object cut off after its colon fails while parsing and has its own error kind. Only the
  // fixed start of the message is compared, which leaves the detail after it free.
  auto parsed = parse_anchor_metadata("{\"a\":");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind(), AnchorInputError::Kind::JsonParse);
  EXPECT_TRUE(parsed.error().message().starts_with("conformance vector JSON parse error: ")) << parsed.error().message();
  // A text that is not UTF-8 cannot be written as JSON.
  JsonValue::Object bad;
  // The object is built directly so that no parser sees the byte. 0xFF occurs nowhere in valid
  // UTF-8, so the refusal has to come from writing the value.
  bad.emplace("s", JsonValue(std::string("\xff")));
  auto unwritable = AnchorInput::canonical_form("v", anchor(JsonValue(std::move(bad))));
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().kind(), AnchorInputError::Kind::Unwritable);
}

// Id, sequence and time are constants, which makes the hash a function of the content alone.
// prev_entry_hash stays unset, as for the first entry of a ledger.
LedgerEntry fixed_entry(LedgerContent content) {
  LedgerEntry e;
  e.entry_id = "00000000-0000-4000-8000-000000000001";
  e.sequence = 5;
  e.content = std::move(content);
  e.timestamp = *UtcDateTime::from_civil(2025, 1, 2, 3, 4, 5, 6789);
  return e;
}

TEST(LedgerEntryHash, IsSha256OfTheAnchorPreimageAsWrittenByHand) {
  // The expected hashes come from hashlib.sha256 over the pre-images below.
  auto evidence = fixed_entry({LedgerContent::Evidence{json("{\"b\":1,\"agent_id\":\"agent-\xc3\xa9\",\"a\":[1.0,1e16,\"\x7f\"]}")}});
  EXPECT_EQ(*entry_preimage(evidence),
            "00000000-0000-4000-8000-000000000001:5:" + std::string(64, '0') +
                ":agent-\xc3\xa9:evidence_recorded:AUTO_APPROVED::success:2025-01-02T03:04:05.000006+00:00:"
                "{\"content\":{\"a\":[1.0,1e16,\"\x7f\"],\"agent_id\":\"agent-\\u00e9\",\"b\":1},\"variant\":\"Evidence\"}");
  EXPECT_EQ(canonical::encode_hex(std::span<const std::uint8_t>(*compute_entry_hash(evidence))),
            "9dd69119c33b35de129d884c08d901b3a502c8d837c5e47d7daf20f95a1f41c0");
  // The numeric agent_id is no usable actor, so this hash also covers the fallback name
  // policy-engine.
  auto policy = fixed_entry({LedgerContent::PolicyDecision{json(R"({"agent_id":7})")}});
  EXPECT_EQ(canonical::encode_hex(std::span<const std::uint8_t>(*compute_entry_hash(policy))),
            "bfb01e6ef6fde94a5a827bf7931daa7accdfc3dfc9d81229f081af6843176718");
}

TEST(LedgerEntryHash, ThePreviousHashIsWrittenAsLowercaseHexInByteOrder) {
  auto e = fixed_entry({LedgerContent::Evidence{json(R"({"agent_id":"a"})")}});
  Digest prev{};
  // Byte i is 8i + 7, and the last, 31 * 8 + 7 = 255, still fits. The values all differ, so
  // reversed bytes or swapped hex digits would change the text.
  for (std::size_t i = 0; i < prev.size(); ++i) prev[i] = static_cast<std::uint8_t>(i * 8 + 7);  // 07 0f ... ff
  e.prev_entry_hash = prev;
  EXPECT_EQ(*entry_preimage(e),
            "00000000-0000-4000-8000-000000000001:5:"
            "070f171f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff"
            ":a:evidence_recorded:AUTO_APPROVED::success:2025-01-02T03:04:05.000006+00:00:"
            "{\"content\":{\"agent_id\":\"a\"},\"variant\":\"Evidence\"}");
}

TEST(LedgerEntryHash, DigestsAreEqualOnlyWhenEveryByteIs) {
  Digest a{};
  // For i below 32 the exclusive or touches only the low five bits of 0xA5, so the bytes run
  // through 0xA0 to 0xBF without a repeat and none is zero.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(0xA5 ^ i);
  EXPECT_TRUE(digest_equal(a, a));
  // One flipped bit at every place, the edges of each word included.
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (const std::uint8_t bit : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
      // A fresh copy for each flip keeps the difference to exactly one bit.
      Digest b = a;
      b[i] ^= bit;
      EXPECT_FALSE(digest_equal(a, b)) << "byte " << i;
      EXPECT_FALSE(digest_equal(b, a)) << "byte " << i;
    }
  }
}

TEST(LedgerEntryHash, ActorAndActionFollowTheContent) {
  struct Case {
    LedgerContent content;
    const char* actor_and_action;
  };
  TrustBlock block;
  block.agent_id = "blk-agent";
  // JSON contents give their agent_id as the actor when it is a string, even an empty one, which
  // leaves the field empty. A number, or a content that is not an object, falls back to a name
  // that depends on the variant. A trust block uses its own agent_id field.
  const Case cases[] = {
      {{LedgerContent::Evidence{json(R"({"agent_id":"a-7"})")}}, ":a-7:evidence_recorded:"},
      {{LedgerContent::Evidence{json(R"({"agent_id":""})")}}, "::evidence_recorded:"},
      {{LedgerContent::Evidence{json(R"({"agent_id":7})")}}, ":unknown-agent:evidence_recorded:"},
      {{LedgerContent::Evidence{json(R"(["agent_id"])")}}, ":unknown-agent:evidence_recorded:"},
      {{LedgerContent::PolicyDecision{json(R"({"agent_id":7})")}}, ":policy-engine:policy_decision:"},
      {{LedgerContent::PolicyDecision{json(R"("x")")}}, ":policy-engine:policy_decision:"},
      {{LedgerContent::PolicyDecision{json(R"({"agent_id":"p"})")}}, ":p:policy_decision:"},
      {{block}, ":blk-agent:trust_block_issued:"},
  };
  for (const auto& c : cases) {
    auto text = *entry_preimage(fixed_entry(c.content));
    // Id, sequence and the absent link are the same for each case, so the actor starts at one
    // fixed offset, right after the 64 zeros.
    const std::string prefix = "00000000-0000-4000-8000-000000000001:5:" + std::string(64, '0');
    EXPECT_EQ(text.substr(prefix.size(), std::string_view(c.actor_and_action).size()), c.actor_and_action) << text;
  }
  auto block_text = *entry_preimage(fixed_entry({block}));
  EXPECT_TRUE(block_text.ends_with(",\"variant\":\"TrustBlock\"}")) << block_text;
  EXPECT_NE(block_text.find(":{\"content\":{\"agent_id\":\"blk-agent\""), std::string::npos) << block_text;
}

// There is no agent_id in this content, so the actor is unknown-agent and entries differ by n. The
// tests tamper with 99 or -1 because the ledgers they damage never held those numbers.
LedgerContent evidence(int n) { return {LedgerContent::Evidence{json("{\"n\":" + std::to_string(n) + "}")}}; }

TEST(InMemoryLedger, LinksEntriesInSequence) {
  // This clock stands still until advanced, so both timestamps are known exactly and lie one
  // second apart.
  common::async::ManualClock clock(common::async::SystemTime{} + 1'700'000'000s);
  InMemoryLedger ledger({.max_entries = 10, .clock = &clock});
  // Verifying an empty ledger succeeds but reports not_determined, since no entry was checked.
  // Callers that need proof must look at the status and not only at success.
  EXPECT_EQ(*ledger.verify_integrity(), LedgerIntegrity{});
  EXPECT_EQ(ledger.verify_integrity()->status_name(), "not_determined");
  EXPECT_EQ(*ledger.export_json(), "[]");
  auto first_id = *ledger.append(evidence(1));
  EXPECT_EQ(ledger.verify_integrity()->entries_checked, 1u);
  EXPECT_EQ(ledger.verify_integrity()->status_name(), "verified");
  clock.advance(1s);
  auto second_id = *ledger.append(evidence(2));
  auto first = *ledger.get_entry(first_id);
  auto second = *ledger.get_entry(second_id);
  EXPECT_FALSE(first.prev_entry_hash);
  EXPECT_EQ(second.sequence, first.sequence + 1);
  EXPECT_EQ(second.prev_entry_hash, first.entry_hash);
  // The stored hash must follow from the returned entry alone. As the pre-image includes the link,
  // this also ties the second entry to the first.
  EXPECT_EQ(*compute_entry_hash(second), second.entry_hash);
  EXPECT_EQ(first.timestamp, UtcDateTime::from_system(common::async::SystemTime{} + 1'700'000'000s));
  EXPECT_FALSE(ledger.get_entry("nope"));
  // entries_between includes both ends and nothing when from is after to.
  EXPECT_EQ(ledger.entries_between(first.timestamp, first.timestamp).size(), 1u);
  EXPECT_EQ(ledger.entries_between(first.timestamp, second.timestamp).size(), 2u);
  EXPECT_EQ(ledger.entries_between(second.timestamp, first.timestamp).size(), 0u);
  auto exported = *ledger.export_json();
  EXPECT_TRUE(exported.starts_with("[{\"entry_id\":\"" + first_id + "\"")) << exported;
  EXPECT_NE(exported.find("},{\"entry_id\":\"" + second_id + "\""), std::string::npos);
}

TEST(InMemoryLedger, RetentionKeepsTheChainVerifiableForAnyBound) {
  // The sink must be in place before the first append, because the warnings it is searched for are
  // logged during the evictions.
  auto capture = common::log::CaptureSink::install();
  {
    InMemoryLedger ledger({.max_entries = 3});
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(ledger.append(evidence(i)));
    std::vector<std::uint64_t> sequences;
    std::optional<Digest> oldest_link;
    // Here the callback only reads: it is the way to the stored entries, which are held oldest
    // first.
    ledger.edit_entries_for_test([&](auto& entries) {
      for (const auto& e : entries) sequences.push_back(e.sequence);
      oldest_link = entries.front().prev_entry_hash;
    });
    // Five appends with room for three evict sequences 0 and 1. The oldest entry kept is then 2,
    // and its link is the hash of the evicted entry 1.
    ASSERT_TRUE(ledger.last_evicted_hash());
    EXPECT_EQ(oldest_link, ledger.last_evicted_hash());
    EXPECT_EQ(sequences, (std::vector<std::uint64_t>{2, 3, 4}));
    auto verdict = ledger.verify_integrity();
    ASSERT_TRUE(verdict) << verdict.error().message();
    EXPECT_EQ(verdict->entries_checked, 3u);
  }
  // Bound 1: the entry appended is linked to the one it evicts.
  for (std::size_t bound : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
    InMemoryLedger ledger({.max_entries = bound});
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(ledger.append(evidence(i)));
    auto verdict = ledger.verify_integrity();
    ASSERT_TRUE(verdict) << bound << ": " << verdict.error().message();
    // A bound of 0 acts as 1: four appends still leave the newest entry in place.
    EXPECT_EQ(verdict->entries_checked, std::max<std::size_t>(bound, 1));
  }
  bool warned = false;
  for (const auto& e : capture->events()) {
    if (e.target == kLedgerTarget && e.message == "in-memory ledger exceeded retention limit, evicted oldest entry") {
      warned = true;
      // The fields are indexed next, so a wrong count has to stop the test here.
      ASSERT_EQ(e.fields.size(), 2u);
      EXPECT_EQ(e.fields[0].key, "max");
      EXPECT_EQ(e.fields[1].key, "evicted_entry_id");
    }
  }
  EXPECT_TRUE(warned);
}

TEST(InMemoryLedger, VerifyIntegrityNamesTheFirstBrokenLink) {
  struct Case {
    const char* name;
    void (*tamper)(std::vector<LedgerEntry>&);
    const char* error;
  };
  // Entries are named by position, not by stored sequence. The cases also fix the order of checks:
  // link, then sequence, then hash. With the middle entry removed, position 1 has both a wrong
  // link and sequence 2, and the link is reported. An edited sequence also breaks the hash, yet
  // the sequence is reported.
  const Case cases[] = {
      {"content edited",
       [](auto& es) { es[1].content = evidence(99); },
       "chain integrity violation: entry 1 hash mismatch"},
      {"timestamp edited",
       [](auto& es) { es[2].timestamp = es[2].timestamp.plus(1us); },
       "chain integrity violation: entry 2 hash mismatch"},
      {"first entry edited",
       [](auto& es) { es[0].content = evidence(99); },
       "chain integrity violation: entry 0 hash mismatch"},
      {"middle removed",
       [](auto& es) { es.erase(es.begin() + 1); },
       "chain integrity violation: entry 1 prev_entry_hash mismatch"},
      {"two swapped",
       [](auto& es) { std::swap(es[1], es[2]); },
       "chain integrity violation: entry 1 prev_entry_hash mismatch"},
      {"sequence edited",
       [](auto& es) { es[2].sequence = 7; },
       "chain integrity violation: entry 2 sequence mismatch: expected 2, got 7"},
      {"link dropped",
       [](auto& es) { es[1].prev_entry_hash.reset(); },
       "chain integrity violation: entry 1 prev_entry_hash mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InMemoryLedger ledger;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ledger.append(evidence(i)));
    // None of the edits touches entry_hash. A changed content or time is therefore found by
    // recomputing the hash, while the following entry's link still matches the stored one.
    ledger.edit_entries_for_test(c.tamper);
    auto verdict = ledger.verify_integrity();
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error().kind(), OvexError::Kind::ChainIntegrity);
    EXPECT_EQ(verdict.error().message(), c.error);
  }
  // After an eviction the oldest retained entry must link to the evicted one.
  InMemoryLedger ledger({.max_entries = 2});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ledger.append(evidence(i)));
  // Sequence 0 has been evicted, so es[0] is the entry with sequence 1, and its link can be
  // dereferenced because it had a predecessor. The altered link would break the entry's hash too,
  // but the link is compared first.
  ledger.edit_entries_for_test([](auto& es) { es[0].prev_entry_hash->at(0) ^= 1; });
  EXPECT_EQ(ledger.verify_integrity().error().message(),
            "chain integrity violation: entry 0 prev_entry_hash does not match last evicted entry hash");
}

TEST(InMemoryLedger, ALongLedgerReportsItsFirstBrokenEntryFromEveryThread) {
  // The bound equals the number of appends, so nothing is evicted and positions equal sequence
  // numbers.
  InMemoryLedger ledger({.max_entries = 20'000});
  for (int i = 0; i < 20'000; ++i) ASSERT_TRUE(ledger.append(evidence(i)));
  ASSERT_EQ(ledger.verify_integrity()->entries_checked, 20'000u);
  // Three entries are damaged, the lowest at 617. Each verdict must name that one, however the
  // work over the long ledger is arranged and whichever damage is met first.
  ledger.edit_entries_for_test([](auto& es) {
    es[19'999].content = evidence(-1);
    es[9'000].sequence = 1;
    es[617].content = evidence(-1);
  });
  // The strings exist before the threads start and each thread writes only its own, so no lock is
  // needed. They are read after the joins.
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      auto verdict = ledger.verify_integrity();
      seen[t] = verdict ? "verified" : verdict.error().message();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, "chain integrity violation: entry 617 hash mismatch");
}

TEST(InMemoryLedger, AContentThatCannotBeWrittenIsRefusedAndNothingIsEvicted) {
  InMemoryLedger ledger({.max_entries = 1});
  ASSERT_TRUE(ledger.append(evidence(1)));
  JsonValue::Object bad;
  bad.emplace("s", JsonValue(std::string("\xff")));
  auto r = ledger.append({LedgerContent::Evidence{JsonValue(std::move(bad))}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), OvexError::Kind::Serialization);
  // At a bound of 1 a successful append has to evict. An unchanged length and no evicted hash show
  // that the content was refused before the ledger gave anything up.
  EXPECT_EQ(ledger.len(), 1u);
  EXPECT_FALSE(ledger.last_evicted_hash());
  // The spent sequence number shows as a gap only between entries it
  // never separates: the next entry evicts the first and verifies.
  ASSERT_TRUE(ledger.append(evidence(2)));
  EXPECT_TRUE(ledger.verify_integrity());
}

TEST(InMemoryLedger, ConcurrentAppendsStayLinked) {
  // Eight threads append 800 entries against a bound of 500, so 300 evictions happen while others
  // append and verify.
  InMemoryLedger ledger({.max_entries = 500});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&ledger, t] {
      // The numbers do not overlap between threads: thread 3 writes 3000 to 3099. A failed ASSERT
      // returns from this lambda only, ending one thread's appends and not the test.
      for (int i = 0; i < 100; ++i) ASSERT_TRUE(ledger.append(evidence(t * 1000 + i)));
    });
  }
  // These checks run against the appends and may meet an empty, growing or evicting ledger. Each
  // state they see must verify, so an entry and its link have to become visible together.
  for (int r = 0; r < 20; ++r) EXPECT_TRUE(ledger.verify_integrity());
  for (auto& th : threads) th.join();
  auto verdict = ledger.verify_integrity();
  ASSERT_TRUE(verdict) << verdict.error().message();
  EXPECT_EQ(verdict->entries_checked, 500u);
}

// The export of a ledger written by an earlier build (an evidence with
// escapes and non-ASCII text, then a policy decision): its stored
// hashes and links must still verify, whatever the appends now do.
TEST(InMemoryLedger, AnEarlierExportStillVerifies) {
  // The export writes hashes as arrays of decimal bytes and names the variant as the key of the
  // content, unlike the pre-image with its hex and separate variant member. The literal is split
  // after hex escapes because such an escape takes in each hex digit that follows it.
  const std::string text =
      "[{\"entry_id\":\"8be138ae-5f6f-4955-ad53-3253282c91e9\",\"sequence\":0,\"prev_entry_hash\":null,\"en"
      "try_hash\":[30,177,37,223,167,73,172,32,11,150,64,94,61,248,95,47,43,6,133,180,26,135,116,130,29,230"
      ",14,217,180,151,178,197],\"content\":{\"Evidence\":{\"agent_id\":\"agent-\xc3""\xa9""\",\"n\":[1.5,1"
      "e+16,-3,\"\x7f""\\\"\"],\"z\":null}},\"timestamp\":\"2023-11-14T22:13:20.123456789Z\"},{\"entry_id\""
      ":\"641d30f4-b770-4516-8458-e4e383130b5f\",\"sequence\":1,\"prev_entry_hash\":[30,177,37,223,167,73,1"
      "72,32,11,150,64,94,61,248,95,47,43,6,133,180,26,135,116,130,29,230,14,217,180,151,178,197],\"entry_h"
      "ash\":[1,129,176,14,103,91,18,220,83,24,226,181,227,252,158,14,141,80,147,161,120,156,49,96,63,69,70"
      ",194,52,232,145,113],\"content\":{\"PolicyDecision\":{\"decision\":\"deny\",\"rule\":7}},\"timestamp"
      "\":\"2023-11-14T22:13:21.123456789Z\"}]";
  auto entries = records::read_ledger_export(text);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const LedgerEntry& e = (*entries)[i];
    EXPECT_EQ(e.sequence, i);
    // No ledger is involved here: the hash must come out of the parsed entry alone, including
    // numbers such as 1e+16 that the export spells differently from the pre-image.
    EXPECT_EQ(*compute_entry_hash(e), e.entry_hash) << i;
    if (i == 0) {
      EXPECT_FALSE(e.prev_entry_hash);
    } else {
      EXPECT_EQ(e.prev_entry_hash, (*entries)[i - 1].entry_hash) << i;
    }
  }
  // Any change to what was hashed is found.
  LedgerEntry changed = (*entries)[1];
  // This moves the second entry back by one second. The pre-image holds microseconds, so the step
  // must be at least that large to show in the hash.
  changed.timestamp = (*entries)[0].timestamp;
  EXPECT_NE(*compute_entry_hash(changed), changed.entry_hash);
  // Writing the parsed entries again must give the same bytes, so reading loses nothing, not even
  // the nanoseconds.
  EXPECT_EQ(*records::ledger_export_text(*entries), text);
}

}  // namespace
}  // namespace quorvel::ovex::ledger
