// The ledger's stored form: entries kept as bytes must give back exactly
// the entries, hashes and export that the fields they were made from give
// through the plain record functions (entry_preimage, compute_entry_hash,
// ledger_export_text, AnchorInput's join).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "ovex/ledger/anchor_input.hpp"
#include "ovex/ledger/entry_store.hpp"
#include "ovex/ledger/ledger.hpp"

namespace quorvel::ovex::ledger {
namespace {

using namespace std::chrono_literals;
using records::TrustBlock;

// Dereferences the parse result without a check, so it is only for literals known to be
// well-formed and within the reader's default depth.
JsonValue json(std::string_view text) { return *canonical::parse_json(text); }

// Different n give different contents, so an entry can be told from its neighbours. The tampering
// test passes -1, a number that none of its appended entries has.
LedgerContent evidence_of(int n) {
  return {LedgerContent::Evidence{
      json("{\"agent_id\":\"a-" + std::to_string(n) + "\",\"n\":" + std::to_string(n) + "}")}};
}

// The depth counts containers, the innermost object with "leaf" included, so the loop wraps depth
// - 1 times. nested(3) is an object holding an array holding the leaf object; nested(250) ends
// with i = 248 and so has an array outermost.
JsonValue nested(std::size_t depth) {
  JsonValue v = JsonValue::object();
  v.set("leaf", "x");
  for (std::size_t i = 0; i + 1 < depth; ++i) {
    JsonValue outer = (i % 2 == 0) ? JsonValue::array() : JsonValue::object();
    if (outer.as_array()) {
      outer.push(std::move(v));
    } else {
      outer.set("k", std::move(v));
    }
    // The finished layer becomes the value to wrap next. Moving it avoids copying the whole tree
    // built so far at each level.
    v = std::move(outer);
  }
  return v;
}

JsonValue large_object() {
  JsonValue v = JsonValue::object();
  v.set("agent_id", "agent-large");
  // Every third member is a double and the others are integers: member-3 is 0.75, member-4 is 4,
  // and member-12 is 3.0, a whole number that must still come back as a double.
  for (int i = 0; i < 2'000; ++i) v.set("member-" + std::to_string(i), i % 3 == 0 ? JsonValue(i * 0.25) : JsonValue(i));
  v.set("text", std::string(300'000, 'q'));  // larger than an arena chunk
  return v;
}

// Numbers whose text or kind is easily lost: whole doubles, the exponent forms, negative zero, the
// smallest subnormal and largest finite double, and the far ends of the unsigned and signed 64-bit
// ranges.
JsonValue doubles_and_integers() {
  JsonValue::Array a;
  for (double d : {1.0, -1.5, 1e16, 1e-7, 0.1, -0.0, 5e-324, 1.7976931348623157e308, 123456789.125}) a.emplace_back(d);
  a.emplace_back(std::numeric_limits<std::uint64_t>::max());
  a.emplace_back(std::numeric_limits<std::int64_t>::min());
  a.emplace_back(-1);
  a.emplace_back(0);
  JsonValue v = JsonValue::object();
  v.set("numbers", JsonValue(std::move(a)));
  return v;
}

struct Shape {
  const char* name;
  JsonValue content;
};

// Used by the ledger test and by the content-text test, so a shape added here is checked both as a
// stored entry and as plain text. It must be something the anchor writer accepts.
std::vector<Shape> shapes() {
  std::vector<Shape> out;
  out.push_back({"empty object", JsonValue::object()});
  out.push_back({"empty array", JsonValue::array()});
  out.push_back({"scalar string", JsonValue("just text")});
  out.push_back({"null", JsonValue()});
  out.push_back({"flat", json(R"({"agent_id":"agent-7","n":12,"note":"model call within budget"})")});
  out.push_back({"nested", json(R"({"a":{"b":[1,{"c":[[],{}]},true,false,null]},"agent_id":"n-1"})")});
  // Non-ASCII in keys and values (a pair above U+FFFF), U+007F, escapes.
  out.push_back({"non-ASCII",
                 json("{\"agent_id\":\"agent-\xc3\xa9\xf0\x9f\x98\x80\",\"\xe2\x82\xac\":\"\\u0000\\b\\f\\n\\r\\t\\\"\\\\/"
                      "\x7f\",\"Z\":\"\xef\xbf\xbf\"}")});
  out.push_back({"numbers", doubles_and_integers()});
  // Deeper than the JSON reader's own nesting bound, within the writer's.
  out.push_back({"nested 250 deep", nested(250)});
  out.push_back({"large", large_object()});
  return out;
}

// The entry as the plain record types hold it: what a reader gave back,
// with the content replaced by the value appended.
LedgerEntry with_content(LedgerEntry stored, LedgerContent content) {
  // Takes the id, sequence, stamp and hashes from the ledger but the content from the caller.
  // Hashing the result therefore tests the value that was appended, not the one the store read
  // back.
  stored.content = std::move(content);
  return stored;
}

// AnchorInput's join of an entry's fields: the general pre-image writer,
// an independent way to the bytes the ledger hashes.
std::string joined_preimage(const LedgerEntry& e, std::string_view actor, std::string_view action) {
  AnchorInput in;
  in.anchor_id = e.entry_id;
  in.sequence = e.sequence;
  // The first entry has no predecessor; its pre-image carries 64 zero digits in place of a hash.
  in.previous_hash = e.prev_entry_hash ? canonical::encode_hex(std::span<const std::uint8_t>(*e.prev_entry_hash))
                                       : std::string(64, '0');
  // Actor and action come from the caller, which works them out from the content by itself, so
  // this function does not lean on the ledger's own choice.
  in.agent_id = actor;
  in.action = action;
  in.verification_level = "AUTO_APPROVED";
  in.result = "success";
  // Six fractional digits are written, so the nanoseconds below a microsecond do not enter the
  // pre-image: 123'456'789 ns becomes .123456.
  in.timestamp = e.timestamp.to_rfc3339_micros_offset();
  JsonValue::Object meta;
  // A trust block has to be turned into JSON first; the other two kinds already hold a JSON value
  // and are used as they are.
  meta.emplace("content", e.content.kind() == LedgerContent::Kind::TrustBlock
                              ? records::to_json_value(std::get<records::BoxedTrustBlock>(e.content.value).get())
                              : (e.content.kind() == LedgerContent::Kind::Evidence
                                     ? std::get<LedgerContent::Evidence>(e.content.value).value
                                     : std::get<LedgerContent::PolicyDecision>(e.content.value).value));
  meta.emplace("variant", std::string(LedgerContent::kVariantNames[e.content.value.index()]));
  in.metadata = JsonValue(std::move(meta));
  return *AnchorInput::canonical_form("entry", in);
}

TEST(LedgerStore, EveryShapeReadsBackHashesAndExportsAsItsFieldsDo) {
  // The clock starts with digits below a microsecond, so the stored stamp and the hashed text
  // differ in precision from the first entry on.
  common::async::ManualClock clock(common::async::SystemTime{} + 1'700'000'000s + 123'456'789ns);
  InMemoryLedger ledger({.max_entries = 100, .clock = &clock});
  // Kept in the order of appending, so an index in this list is also the sequence expected of that
  // entry.
  std::vector<std::pair<std::string, LedgerContent>> appended;
  TrustBlock block;
  block.block_id = "6a1f0c52-2f4e-4b8e-9a51-0c2d3e4f5a6b";
  block.agent_id = "blk-\xc3\xa9";
  block.issued_by = "authority";
  for (auto& shape : shapes()) {
    for (int variant : {0, 2}) {
      LedgerContent content = variant == 0 ? LedgerContent{LedgerContent::Evidence{shape.content}}
                                           : LedgerContent{LedgerContent::PolicyDecision{shape.content}};
      // Passed as an lvalue because the test still needs the content: it is moved into the list
      // only after the ledger has accepted it.
      auto id = ledger.append(content);
      ASSERT_TRUE(id) << shape.name << ": " << id.error().message();
      appended.emplace_back(*id, std::move(content));
      clock.advance(1'500ms);  // stamps cross seconds, and some share one
    }
  }
  auto block_id = ledger.append({block});
  ASSERT_TRUE(block_id);
  appended.emplace_back(*block_id, LedgerContent{block});

  std::vector<LedgerEntry> expected;
  for (std::size_t i = 0; i < appended.size(); ++i) {
    const auto& [id, content] = appended[i];
    SCOPED_TRACE(i);
    // Read twice: the first read may take the value held for the newest
    // entry, the second parses the stored bytes; both are the value given.
    for (int read = 0; read < 2; ++read) {
      auto stored = ledger.get_entry(id);
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->entry_id, id);
      EXPECT_EQ(stored->sequence, i);
      EXPECT_EQ(stored->content, content) << "read " << read;
      // Hashes the fields as they were read back. A store that returned any hashed field altered
      // would fail here even if its own check used the stored bytes.
      EXPECT_EQ(*compute_entry_hash(*stored), stored->entry_hash);
    }
    LedgerEntry e = with_content(*ledger.get_entry(id), content);
    if (i == 0) {
      EXPECT_FALSE(e.prev_entry_hash);
    } else {
      EXPECT_EQ(e.prev_entry_hash, expected.back().entry_hash);
    }
    JsonValue block_json;
    // These defaults hold for evidence without a usable agent_id, such as an empty array, null or
    // a bare string. A policy decision falls back to "policy-engine" instead.
    std::string_view actor = "unknown-agent", action = "evidence_recorded";
    // Stays null for a trust block, whose actor is the block's own agent_id, so the lookup below
    // is skipped for it.
    const JsonValue* value = nullptr;
    if (content.kind() == LedgerContent::Kind::TrustBlock) {
      actor = block.agent_id;
      action = "trust_block_issued";
    } else if (content.kind() == LedgerContent::Kind::PolicyDecision) {
      actor = "policy-engine";
      action = "policy_decision";
      value = &std::get<LedgerContent::PolicyDecision>(content.value).value;
    } else {
      value = &std::get<LedgerContent::Evidence>(content.value).value;
    }
    if (value && value->as_object()) {
      auto it = value->as_object()->find("agent_id");
      // A string agent_id at the top level replaces the default for evidence and policy decisions
      // alike: the "nested" shape gives "n-1". The view points into the appended list, which
      // outlives its use.
      if (it != value->as_object()->end() && it->second.as_string()) actor = *it->second.as_string();
    }
    // Two separate writers must produce the same bytes here. Comparing pre-images instead of
    // hashes shows where they differ when they do.
    EXPECT_EQ(*entry_preimage(e), joined_preimage(e, actor, action));
    expected.push_back(std::move(e));
  }
  ASSERT_TRUE(ledger.verify_integrity());
  // Ten shapes in two variants and one trust block make 21 entries.
  EXPECT_EQ(ledger.verify_integrity()->entries_checked, appended.size());
  EXPECT_EQ(*ledger.export_json(), *records::ledger_export_text(expected));
  // The range is given by the first and last stamps themselves, so both ends have to be inclusive
  // for the whole list to come back.
  EXPECT_EQ(ledger.entries_between(expected.front().timestamp, expected.back().timestamp), expected);
}

// Re-links entries as the ledger would have: each linked to the one before
// and hashed over its fields, through the plain record functions.
void relink(std::vector<LedgerEntry>& es) {
  // Goes forward, and sets the link before hashing, because the hash covers the link and the next
  // entry needs the new hash. Any other order would leave a stale hash in the chain.
  for (std::size_t i = 0; i < es.size(); ++i) {
    if (i == 0) {
      es[i].prev_entry_hash.reset();
    } else {
      es[i].prev_entry_hash = es[i - 1].entry_hash;
    }
    es[i].entry_hash = *compute_entry_hash(es[i]);
  }
}

TEST(LedgerStore, FieldsAnAppendNeverMakesStillHashAsTheRecordFunctionsDo) {
  // Stamps outside 0..9999 and back and forth across seconds, ids of
  // other lengths, an empty actor, the last sequence: an entry whose
  // fields were hashed by compute_entry_hash verifies in the store.
  InMemoryLedger ledger({.max_entries = 10});
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(ledger.append(evidence_of(i)));
  ledger.edit_entries_for_test([](std::vector<LedgerEntry>& es) {
    // Year 12000 is divisible by 400 and so has a 29 February; the fraction is the largest that
    // fits in a second.
    es[0].timestamp = *UtcDateTime::from_civil(12'000, 2, 29, 23, 59, 59, 999'999'999);
    es[1].timestamp = *UtcDateTime::from_civil(-5, 1, 1, 0, 0, 0, 1'000);
    // 999 ns is less than a microsecond, so it is hashed as .000000 while the entry keeps the full
    // value, which the last check of this test reads back.
    es[2].timestamp = *UtcDateTime::from_civil(2025, 1, 2, 3, 4, 5, 999);
    es[3].timestamp = *UtcDateTime::from_civil(2025, 1, 2, 3, 4, 6, 7'000);
    // Earlier than the entry before it: verification follows links and hashes and does not ask for
    // rising stamps.
    es[4].timestamp = *UtcDateTime::from_civil(2025, 1, 2, 3, 4, 5, 8'000);
    es[1].entry_id = "";
    es[2].entry_id = "an id that is not a UUID: \xc3\xa9";
    es[3].content = {LedgerContent::Evidence{json(R"({"agent_id":""})")}};
    // With six entries the last one gets max - 5 + 5, exactly the largest 64-bit value, and none
    // wraps round to zero.
    for (std::size_t i = 0; i < es.size(); ++i) es[i].sequence = std::numeric_limits<std::uint64_t>::max() - 5 + i;
    // Has to come after the other edits, since a field changed later would no longer match its
    // hash.
    relink(es);
  });
  auto verdict = ledger.verify_integrity();
  ASSERT_TRUE(verdict) << verdict.error().message();
  EXPECT_EQ(verdict->entries_checked, 6u);
  // The edited id can be looked up, so the edit hook has to renew the index by id as well as the
  // entries.
  ASSERT_TRUE(ledger.get_entry("an id that is not a UUID: \xc3\xa9"));
  EXPECT_EQ(ledger.get_entry("an id that is not a UUID: \xc3\xa9")->timestamp,
            *UtcDateTime::from_civil(2025, 1, 2, 3, 4, 5, 999));
}

// Each edit changes one field and leaves the hashes as they were. Verification must name the entry
// that was edited, not a later one whose link no longer fits.
TEST(LedgerStore, TamperingAtTheFirstMiddleAndLastEntryIsReportedThere) {
  constexpr std::size_t kEntries = 1'000;
  // The expected text is "entry", the position and then what; a null what marks an edit that must
  // not be noticed, as it touches only digits that are not hashed.
  struct Case {
    const char* name;
    void (*tamper)(LedgerEntry&);
    const char* what;  // the end of the text
  };
  const Case cases[] = {
      {"content", [](LedgerEntry& e) { e.content = evidence_of(-1); }, " hash mismatch"},
      {"id", [](LedgerEntry& e) { e.entry_id[0] = e.entry_id[0] == 'a' ? 'b' : 'a'; }, " hash mismatch"},
      {"stamp", [](LedgerEntry& e) { e.timestamp = e.timestamp.plus(1us); }, " hash mismatch"},
      {"stamp below a microsecond is not hashed", [](LedgerEntry& e) { e.timestamp.nanos = e.timestamp.nanos / 1000 * 1000 + 999; },
       nullptr},
      {"own hash", [](LedgerEntry& e) { e.entry_hash[31] ^= 0x80; }, " hash mismatch"},
      {"link", [](LedgerEntry& e) { e.prev_entry_hash = records::Digest{1}; }, " prev_entry_hash mismatch"},
  };
  InMemoryLedger ledger({.max_entries = kEntries});
  for (std::size_t i = 0; i < kEntries; ++i) ASSERT_TRUE(ledger.append(evidence_of(static_cast<int>(i))));
  std::vector<LedgerEntry> original;
  ledger.edit_entries_for_test([&](std::vector<LedgerEntry>& es) { original = es; });
  for (const auto& c : cases) {
    // Positions 0, 500 and 999: the first has no predecessor and the last has no successor whose
    // link could give the edit away.
    for (const std::size_t at : {std::size_t{0}, kEntries / 2, kEntries - 1}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
      ledger.edit_entries_for_test([&](std::vector<LedgerEntry>& es) {
        // Starts from the untouched copy each time, so edits do not add up from one case to the
        // next.
        es = original;
        c.tamper(es[at]);
      });
      auto verdict = ledger.verify_integrity();
      if (!c.what) {
        EXPECT_TRUE(verdict);
        continue;
      }
      ASSERT_FALSE(verdict);
      // A link at entry 0 has nothing to match (no eviction yet), so its
      // edit shows as that entry's hash.
      std::string expected = "chain integrity violation: entry " + std::to_string(at) + c.what;
      if (at == 0 && std::string_view(c.what) == " prev_entry_hash mismatch") {
        expected = "chain integrity violation: entry 0 hash mismatch";
      }
      EXPECT_EQ(verdict.error().message(), expected);
    }
  }
  // Restored, the ledger verifies again.
  ledger.edit_entries_for_test([&](std::vector<LedgerEntry>& es) { es = original; });
  EXPECT_TRUE(ledger.verify_integrity());
}

TEST(LedgerStore, AnEditedContentThatCannotBeWrittenFailsVerificationAsWritingItDoes) {
  InMemoryLedger ledger;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ledger.append(evidence_of(i)));
  JsonValue::Object bad;
  // A lone 0xff byte is not valid UTF-8, so the value can be held in memory but has no JSON text.
  bad.emplace("s", JsonValue(std::string("\xff")));
  const LedgerContent unwritable{LedgerContent::Evidence{JsonValue(std::move(bad))}};
  std::string id;
  ledger.edit_entries_for_test([&](std::vector<LedgerEntry>& es) {
    es[1].content = unwritable;
    // The id is taken inside the hook because the entries are reached there; the lookups below use
    // it after the edit.
    id = es[1].entry_id;
  });
  auto verdict = ledger.verify_integrity();
  ASSERT_FALSE(verdict);
  // The failure is reported as one of serialization, with the text compute_entry_hash gives, and
  // not as a hash mismatch: there are no bytes to hash.
  EXPECT_EQ(verdict.error().kind(), OvexError::Kind::Serialization);
  EXPECT_EQ(verdict.error().message(), compute_entry_hash(*ledger.get_entry(id)).error().message());
  // Reading the entry still returns the value itself, although it cannot be written. One such
  // entry is enough to make the whole export fail.
  EXPECT_EQ(ledger.get_entry(id)->content, unwritable);
  EXPECT_EQ(ledger.len(), 3u);
  EXPECT_FALSE(ledger.export_json());
}

TEST(LedgerStore, RetentionFreesOldBytesAndKeepsTheRestReadable) {
  auto capture = common::log::CaptureSink::install();
  struct Case {
    std::size_t bound;
    std::size_t appends;
  };
  // The bounds go from a single entry, where each append after the first evicts, to 64 with 3000
  // appends, so old bytes are given up many times over.
  for (const Case c : {Case{1, 50}, Case{3, 400}, Case{64, 3'000}}) {
    SCOPED_TRACE(c.bound);
    InMemoryLedger ledger({.max_entries = c.bound});
    std::vector<std::pair<std::string, JsonValue>> ids;
    for (std::size_t i = 0; i < c.appends; ++i) {
      // Every 97th content is larger than an arena chunk.
      JsonValue v = JsonValue::object();
      v.set("i", i);
      // With 3000 appends 31 contents carry the padding, the last at i = 2915. The final window is
      // 2936 to 2999, so these large ones have been evicted by the end.
      if (i % 97 == 5) v.set("pad", std::string(300'000, 'p'));
      // Also checks the length of the id: 36 characters, as in the usual text form of a UUID.
      ASSERT_TRUE(ids.emplace_back(*ledger.append({LedgerContent::Evidence{v}}), v).first.size() == 36);
    }
    EXPECT_EQ(ledger.len(), c.bound);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      auto e = ledger.get_entry(ids[i].first);
      // True for evicted entries. With a bound of 3 and 400 appends, i = 396 gives 399 < 400 and
      // is gone, while 397 to 399 remain.
      if (i + c.bound < ids.size()) {
        EXPECT_FALSE(e) << i;
      } else {
        ASSERT_TRUE(e) << i;
        EXPECT_EQ(std::get<LedgerContent::Evidence>(e->content.value).value, ids[i].second);
        // Eviction does not renumber: an entry keeps the sequence it was given when appended.
        EXPECT_EQ(e->sequence, i);
      }
    }
    auto verdict = ledger.verify_integrity();
    ASSERT_TRUE(verdict) << verdict.error().message();
    // The oldest entry left still links to one that was evicted, and verification has to accept
    // that instead of calling it a broken chain.
    EXPECT_EQ(verdict->entries_checked, c.bound);
  }
}

TEST(LedgerStore, EightThreadsAppendReadAndVerifyAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 400;
  // 3200 appends against a bound of 2000 mean that 1200 entries are evicted while other threads
  // read, verify and export.
  InMemoryLedger ledger({.max_entries = 2'000});  // evicts while they run
  std::atomic<int> bad_reads{0}, bad_verdicts{0};
  // One list for each thread, with the outer vector sized beforehand, so the threads write to
  // separate elements and need no lock.
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and lives until after the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        JsonValue v = json("{\"agent_id\":\"t" + std::to_string(t) + "\",\"i\":" + std::to_string(i) +
                           ",\"s\":\"\xc3\xa9\\n\"}");
        auto id = ledger.append({LedgerContent::Evidence{v}});
        if (!id) {
          ++bad_reads;
          continue;
        }
        ids[t].push_back(*id);
        // Read back at once, as the audit chain does; another thread may
        // have appended meanwhile.
        auto e = ledger.get_entry(*id);
        // A missing entry counts as a failure too: evicting this one would take 2000 later appends
        // between the two calls.
        if (!e || std::get<LedgerContent::Evidence>(e->content.value).value != v) ++bad_reads;
        // Runs at i = 0, 50 and so on to 350, eight times in each thread, so whole-ledger passes
        // overlap with appends and evictions.
        if (i % 50 == 0) {
          if (!ledger.verify_integrity()) ++bad_verdicts;
          if (!ledger.export_json()) ++bad_verdicts;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_EQ(bad_verdicts.load(), 0);
  std::set<std::string> distinct;
  for (const auto& v : ids) distinct.insert(v.begin(), v.end());
  // 3200 different ids: no append was lost and no id was given out twice.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kPerThread));
  auto verdict = ledger.verify_integrity();
  ASSERT_TRUE(verdict) << verdict.error().message();
  EXPECT_EQ(verdict->entries_checked, 2'000u);
  // Sequences run on without a gap across every thread's appends.
  std::vector<LedgerEntry> entries;
  ledger.edit_entries_for_test([&](std::vector<LedgerEntry>& es) { entries = es; });
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(entries[i].sequence, entries[i - 1].sequence + 1);
}

// Older entries come back through the one JSON reader, bounded at the
// codec's depth rather than the general reader's.
canonical::JsonReadOptions codec_depth() {
  canonical::JsonReadOptions o;
  // The store can hold contents nested deeper than the reader's default allows, such as the
  // 250-level shape, so reading them back needs the larger bound.
  o.max_depth = static_cast<int>(canonical::MAX_DEPTH);
  return o;
}

TEST(LedgerContentText, ReadsBackWhatTheAnchorWriterWrites) {
  for (auto& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    std::string text;
    // Write, read, write again: the value must equal the original and the second text the first.
    // The text check also catches differences that comparing values could miss.
    ASSERT_TRUE(canonical::write_anchor_json(shape.content, text));
    auto back = canonical::parse_json(text, codec_depth());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, shape.content);
    std::string again;
    ASSERT_TRUE(canonical::write_anchor_json(*back, again));
    EXPECT_EQ(again, text);
  }
  // Kinds are kept apart as the value keeps them.
  auto v = canonical::parse_json("[1,1.0,-1,-0.0,1e16]", codec_depth());
  ASSERT_TRUE(v);
  const auto& a = *v->as_array();
  EXPECT_EQ(a[0].kind(), JsonValue::Kind::Unsigned);
  EXPECT_EQ(a[1].kind(), JsonValue::Kind::Double);
  EXPECT_EQ(a[2].kind(), JsonValue::Kind::Negative);
  ASSERT_EQ(a[3].kind(), JsonValue::Kind::Double);
  // -0.0 compares equal to 0.0, so only the sign bit shows that the minus sign was kept.
  EXPECT_TRUE(std::signbit(*a[3].as_double()));
  EXPECT_EQ(*a[4].as_double(), 1e16);
}

TEST(LedgerContentText, TheDepthBoundIsTheCallersAndTheDefaultStays) {
  // nest(3) is "[[[]]]": only brackets, so nothing but the depth can make the reader refuse.
  const auto nest = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  struct Case {
    std::size_t containers;
    bool with_codec_depth;
    bool reads;
  };
  // Two pairs on either side of a limit: by default 127 containers read and 128 do not, and with
  // the codec's depth 256 read and 257 do not.
  const Case cases[] = {
      {127, false, true}, {128, false, false}, {256, true, true}, {257, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.containers);
    auto v = c.with_codec_depth ? canonical::parse_json(nest(c.containers), codec_depth())
                                : canonical::parse_json(nest(c.containers));
    EXPECT_EQ(v.ok(), c.reads);
    // The text is checked as well, so a refusal for some other reason does not count as reaching
    // the bound.
    if (!v.ok()) EXPECT_NE(v.error().message().find("recursion limit exceeded"), std::string::npos);
  }
}

}  // namespace
}  // namespace quorvel::ovex::ledger
