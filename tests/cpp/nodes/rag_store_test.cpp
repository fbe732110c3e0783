// RAGVectorStore (scores, ranking, replacement in place, concurrent writers
// and searchers) and the pure parts of the retrieval nodes: text cuts,
// keyword re-ranking and context assembly.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nodes/rag/rag_nodes.hpp"
#include "nodes/rag/text_chunks.hpp"
#include "nodes/rag/vector_store.hpp"

namespace {

using quorvel::core::Array;
using quorvel::core::NodeError;
using quorvel::core::SharedText;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::nodes::rag;

// NaN compares false with everything, itself included, so the tests that use it count results and
// never compare such scores.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Both the id and the vector are taken by value and then moved, so a caller that passes a named
// vector keeps its own. The metadata starts out empty.
VectorEntry entry(std::string id, std::vector<double> v, std::string content = "") {
  return {std::move(id), std::move(v), SharedText(content), ValueMap{}};
}

// Reduces hits to their ids in hit order, so that a ranking can be compared with a plain list of
// names.
std::vector<std::string> ids(const std::vector<ScoredEntry>& hits) {
  std::vector<std::string> out;
  for (const ScoredEntry& h : hits) out.push_back(h.id);
  return out;
}

// The same reduction for entries(), whose order is the stored one and not a ranking.
std::vector<std::string> ids(const std::vector<VectorEntry>& entries) {
  std::vector<std::string> out;
  for (const VectorEntry& e : entries) out.push_back(e.id);
  return out;
}

// --- scores and ranking ------------------------------------------------------

TEST(CosineScore, SumsInIndexOrderAndZeroForUnscorablePairs) {
  // The dot product is 4 and the norms are the roots of 2 and 8. Their rounded product may miss 4
  // by a last bit, hence the tolerance.
  EXPECT_NEAR(cosine_score(std::vector<double>{1.0, 1.0}, std::vector<double>{2.0, 2.0}), 1.0, 1e-12);
  EXPECT_DOUBLE_EQ(cosine_score(std::vector<double>{1.0, 0.0}, std::vector<double>{0.0, 1.0}), 0.0);
  EXPECT_DOUBLE_EQ(cosine_score(std::vector<double>{1.0, 2.0}, std::vector<double>{-1.0, -2.0}), -1.0);
  // A difference in length gives 0.0 and no error. Comparing just the shared part, 1 and 2 on both
  // sides, would score about 1 instead.
  EXPECT_EQ(cosine_score(std::vector<double>{1.0, 2.0}, std::vector<double>{1.0, 2.0, 3.0}), 0.0);
  EXPECT_EQ(cosine_score(std::vector<double>{}, std::vector<double>{}), 0.0);
  // The norm of a zero vector is 0, so the plain formula would yield 0 / 0, a NaN. Returning 0.0
  // keeps such entries sortable.
  EXPECT_EQ(cosine_score(std::vector<double>{0.0, 0.0}, std::vector<double>{1.0, 1.0}), 0.0);
  // Index order: 1e16 + 1 - 1e16 loses the 1, the other order would keep it.
  const std::vector<double> q{1.0, 1.0, 1.0};
  // Doubles near 1e16 are 2 apart, so 1e16 + 1 rounds back to 1e16 and the sum ends at 0. Adding
  // the two large values first would leave 1 and a score of about 4e-17.
  const std::vector<double> x{1e16, 1.0, -1e16};
  double dot = 0.0, xx = 0.0, qq = 0.0;
  for (std::size_t j = 0; j < 3; ++j) dot += x[j] * q[j], xx += x[j] * x[j], qq += q[j] * q[j];
  // Equality must be exact here: a tolerance such as the 1e-12 above would hide a difference of
  // 4e-17.
  EXPECT_EQ(cosine_score(x, q), dot / (std::sqrt(xx) * std::sqrt(qq)));
}

// For the query (1, 0) the scores are a 1, b -1, c 0, d 1 and e 0. Cosine ignores length, so d
// ties with a although it is twice as long, and a leads because it was stored first. In the same
// way c comes before e.
TEST(VectorStore, SearchRanksHighestFirstTiesInStoredOrderAndCutsToTopK) {
  RAGVectorStore store;
  store.upsert("c", entry("a", {1.0, 0.0}));
  store.upsert("c", entry("b", {-1.0, 0.0}));
  store.upsert("c", entry("c", {0.0, 1.0}));
  store.upsert("c", entry("d", {2.0, 0.0}));
  store.upsert("c", entry("e", {0.0, 3.0}));
  EXPECT_EQ(ids(store.search("c", std::vector<double>{1.0, 0.0}, 10)),
            (std::vector<std::string>{"a", "d", "c", "e", "b"}));
  EXPECT_EQ(ids(store.search("c", std::vector<double>{1.0, 0.0}, 2)), (std::vector<std::string>{"a", "d"}));
  EXPECT_TRUE(store.search("c", std::vector<double>{1.0, 0.0}, 0).empty());
  // Another length and the zero vector score everything 0.0: stored order.
  for (const std::vector<double>& q : {std::vector<double>{1.0, 0.0, 0.0}, std::vector<double>{0.0, 0.0},
                                       std::vector<double>{}}) {
    // With every score equal, the cut takes the first three stored, so b is among them although it
    // ranks last for the query above.
    const auto hits = store.search("c", q, 3);
    EXPECT_EQ(ids(hits), (std::vector<std::string>{"a", "b", "c"}));
    for (const ScoredEntry& h : hits) EXPECT_EQ(h.score, 0.0);
  }
}

// A search that inserted a missing name, as operator[] on a standard map does, would make
// contains() report it afterwards.
TEST(VectorStore, UnknownCollectionGivesNothingAndIsNotCreated) {
  RAGVectorStore store;
  EXPECT_TRUE(store.search("nope", std::vector<double>{1.0}, 5).empty());
  EXPECT_FALSE(store.contains("nope"));
  store.upsert("", entry("_0", {1.0}));
  EXPECT_TRUE(store.contains(""));
  EXPECT_FALSE(store.contains("nope"));
}

// An upsert with a known id overwrites the entry where it stands. Moving it to the end would also
// change how search orders ties, since these follow the stored order.
TEST(VectorStore, ReplacementKeepsThePlaceOfTheFirstWrite) {
  RAGVectorStore store;
  for (const char* id : {"x_0", "x_1", "x_2"}) store.upsert("x", entry(id, {1.0}, "first"));
  // Text and vector both change, so a replacement that updated just one of them would fail the
  // checks below.
  store.upsert("x", entry("x_1", {2.0}, "second"));
  store.upsert("x", entry("x_3", {1.0}, "new"));
  const auto entries = store.entries("x");
  EXPECT_EQ(ids(entries), (std::vector<std::string>{"x_0", "x_1", "x_2", "x_3"}));
  EXPECT_EQ(entries[1].content.view(), "second");
  EXPECT_EQ(entries[1].embedding, std::vector<double>{2.0});
}

// The selection path (no NaN, top_k below the size) and the full sort must
// give the same hits in the same order, across many ties, for every cut.
TEST(VectorStore, EveryCutIsThePrefixOfTheFullRanking) {
  RAGVectorStore store;
  for (int i = 0; i < 103; ++i) {
    // Five directions only, so scores tie in groups; some lengths differ.
    const double angle = (i % 5) * 0.4;
    // The directions lie at 0, 0.4, 0.8, 1.2 and 1.6 radians. Equal angles give identical vectors
    // and therefore exactly equal scores.
    std::vector<double> v{std::cos(angle), std::sin(angle)};
    // Indexes 0, 17, 34, 51, 68, 85 and 102 get a third component. Their length no longer matches
    // the query, so these seven score 0.0 and rank last, behind five groups with positive scores.
    if (i % 17 == 0) v.push_back(1.0);
    store.upsert("t", entry("e" + std::to_string(i), v));
  }
  const std::vector<double> q{1.0, 0.1};
  const auto full = ids(store.search("t", q, 1000));
  ASSERT_EQ(full.size(), 103u);
  // The tie groups hold 19, 20, 19, 19, 19 and 7 entries in ranking order. Cut 5 ends inside the
  // first group, 21 inside the second, 50 inside the third and 102 inside the last, so a selection
  // that ignored stored order among ties would keep the wrong entries.
  for (std::uint64_t k : {1u, 2u, 5u, 21u, 50u, 102u, 103u}) {
    const auto cut = ids(store.search("t", q, k));
    EXPECT_EQ(cut, std::vector<std::string>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(k))) << k;
  }
  // A negative top_k taken as it comes is a huge count: every hit, no
  // allocation of that size.
  EXPECT_EQ(ids(store.search("t", q, static_cast<std::uint64_t>(-1))), full);
  // Full ranking: scores never rise, equal scores in stored order.
  const auto hits = store.search("t", q, 1000);
  for (std::size_t i = 1; i < hits.size(); ++i) {
    ASSERT_GE(hits[i - 1].score, hits[i].score);
    if (hits[i - 1].score == hits[i].score) {
      // The number after the "e" is the order of insertion. It is compared as a number because as
      // text "e10" would come before "e9".
      EXPECT_LT(std::stoi(hits[i - 1].id.substr(1)), std::stoi(hits[i].id.substr(1)));
    }
  }
}

// NaN breaks the strict ordering that standard sorts require, and a sort given such a comparison
// may lose or repeat elements. The test fixes no order for these hits, only their number and that
// no id occurs twice.
TEST(VectorStore, NaNVectorsComeBackExactlyOnce) {
  RAGVectorStore store;
  for (int i = 0; i < 60; ++i) {
    std::vector<double> v{1.0, static_cast<double>(i % 7)};
    if (i % 4 == 1) v[0] = kNaN;
    // An infinite component makes both the dot product and the norm infinite, and inf / inf is NaN
    // again. NaN scores thus arise from two kinds of input.
    if (i % 9 == 2) v[1] = std::numeric_limits<double>::infinity();
    store.upsert("n", entry(std::to_string(i), v));
  }
  for (std::uint64_t k : {3u, 60u, 100u}) {
    const auto hits = store.search("n", std::vector<double>{1.0, 1.0}, k);
    // The expected sizes are 3, 60 and 60: a top_k beyond the 60 stored entries is cut to what
    // exists.
    ASSERT_EQ(hits.size(), std::min<std::uint64_t>(k, 60));
    std::set<std::string> seen;
    for (const ScoredEntry& h : hits) EXPECT_TRUE(seen.insert(h.id).second) << h.id;
  }
}

// 16 writers store overlapping id ranges into one collection while 16
// searchers run. Every hit a searcher sees must be one whole write (its
// content, metadata and vector agree), every listing must extend the one
// before it (entries never move), and at the end every id is there once, in
// its writer's order where only one writer wrote it, holding a value written
// for it.
TEST(VectorStore, ConcurrentWritersAndSearchersSeeWholeEntriesInStablePlaces) {
  RAGVectorStore store;
  constexpr int kWriters = 16;
  constexpr int kSpan = 150;  // writer w writes ids [100w, 100w + 150)
  constexpr int kRounds = 3;
  // The angle depends only on writer, round and id, so a searcher can recompute it from a hit's
  // metadata. Writer 2, round 1, id 250 gives 14 + 3 + 250 = 267, then 267 % 90 = 87 and an angle
  // of 0.87.
  auto angle_of = [](int writer, int round, int id) { return (writer * 7 + round * 3 + id) % 90 * 0.01; };
  std::atomic<int> writers_left{kWriters};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int round = 0; round < kRounds; ++round) {
        for (int id = 100 * w; id < 100 * w + kSpan; ++id) {
          const double a = angle_of(w, round, id);
          std::string content = std::to_string(w) + ":" + std::to_string(round) + ":" + std::to_string(id);
          ValueMap meta{{"writer", Value(w)}, {"round", Value(round)}};
          // The vector has length 1, so its score against (1, 0) is the cosine of the angle. Id,
          // vector, content and metadata go in with one call, which is what lets searchers demand
          // that they agree.
          store.upsert("shared", {std::to_string(id), {std::cos(a), std::sin(a)}, SharedText(content), meta});
        }
      }
      // Counted down after the writer's last upsert, so searchers keep running as long as writes
      // may still come.
      writers_left.fetch_sub(1);
    });
  }
  for (int s = 0; s < 16; ++s) {
    threads.emplace_back([&] {
      std::vector<std::string> previous;
      // The loop tests its condition at the end, so a searcher that starts after the writers have
      // finished still checks the store once.
      do {
        // Zero query: every score 0.0, so the hits list the stored order.
        const auto listing = store.search("shared", std::vector<double>{0.0, 0.0}, 100000);
        std::vector<std::string> now = ids(listing);
        // The size test has to come first: std::equal reads as many elements from now as previous
        // holds and would run past the end of a shorter list.
        if (now.size() < previous.size() || !std::equal(previous.begin(), previous.end(), now.begin())) ++failures;
        previous = std::move(now);
        for (const ScoredEntry& h : store.search("shared", std::vector<double>{1.0, 0.0}, 100000)) {
          const auto* w = h.metadata.get("writer")->as_integer();
          const auto* r = h.metadata.get("round")->as_integer();
          const std::string expect = std::to_string(*w) + ":" + std::to_string(*r) + ":" + h.id;
          const double a = angle_of(static_cast<int>(*w), static_cast<int>(*r), std::stoi(h.id));
          // An entry mixed from two writes fails one of these tests: the content names writer,
          // round and id, while the score shows which angle the vector was built from. The small
          // tolerance covers rounding in the norm.
          if (h.content.view() != expect || std::abs(h.score - std::cos(a)) > 1e-12) ++failures;
        }
        // The lock favours readers; leave the writers a gap.
        std::this_thread::yield();
      } while (writers_left.load() > 0);
    });
  }
  // Joining comes before the final checks, so they read a store that no thread is changing.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  const auto final_entries = store.entries("shared");
  std::vector<std::string> order = ids(final_entries);
  // The last writer starts at 1500 and writes 150 ids, which makes 1650 in total. The overlaps
  // between neighbours add no ids.
  const int total = 100 * (kWriters - 1) + kSpan;
  ASSERT_EQ(order.size(), static_cast<std::size_t>(total));
  std::map<std::string, std::size_t> place;
  // emplace reports false for an id already placed, so a duplicate fails here. The map also keeps
  // each id's position for the order check below.
  for (std::size_t i = 0; i < order.size(); ++i) ASSERT_TRUE(place.emplace(order[i], i).second) << order[i];
  for (int id = 0; id < total; ++id) ASSERT_TRUE(place.count(std::to_string(id))) << id;
  for (int w = 0; w < kWriters; ++w) {
    // Ids [100w + 50, 100w + 100) only writer w writes (w = 15 owns its tail too).
    const int hi = w == kWriters - 1 ? 100 * w + kSpan : 100 * w + 100;
    // The loop starts at 51 because it compares each id with the one before. Ids 100w to 100w + 49
    // are left out: from writer 1 on, the previous writer stores them too, and their order depends
    // on thread timing.
    for (int id = 100 * w + 51; id < hi; ++id) {
      EXPECT_LT(place[std::to_string(id - 1)], place[std::to_string(id)]) << id;
    }
  }
  for (const VectorEntry& e : final_entries) {
    const int id = std::stoi(e.id);
    const auto w = *e.metadata.get("writer")->as_integer();
    // Id 230 may hold a value from writer 2 or writer 1. Id 1620 gives 16, and only the second
    // case, writer 15, can match.
    EXPECT_TRUE(w == id / 100 || w == id / 100 - 1) << e.id;
    // Every writer goes through its rounds in order, so whichever writer stored an id last did so
    // in its final round.
    EXPECT_EQ(*e.metadata.get("round")->as_integer(), kRounds - 1);
  }
}

// --- text cuts ---------------------------------------------------------------

std::vector<std::string> strings(std::initializer_list<const char*> items) { return {items.begin(), items.end()}; }

// Size 4 with overlap 1 moves the window by 3, to starts 0, 3 and 6. The third window reaches the
// end of the text, so no extra piece "j" follows.
TEST(TextCuts, TheThreeStrategies) {
  EXPECT_EQ(split_fixed_size("abcdefghij", 4, 1), strings({"abcd", "defg", "ghij"}));
  EXPECT_EQ(split_fixed_size("  abc  ", 100, 0), strings({"abc"}));
  EXPECT_EQ(split_fixed_size("ab    cd", 3, 0), strings({"ab", "cd"}));  // the blank window vanishes
  EXPECT_TRUE(split_fixed_size(" \n\t ", 2, 0).empty());
  // Characters, not bytes: ten three-byte characters in windows of five.
  std::string wide;
  for (int i = 0; i < 10; ++i) wide += "\u20ac";
  // The text has 30 bytes but 10 characters, so there are two windows of 15 bytes each. Cutting by
  // bytes would split characters.
  const auto two = split_fixed_size(wide, 5, 0);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].size(), 15u);
  EXPECT_EQ(two[1], wide.substr(15));
  // Non-ASCII white space trims too (U+3000 ideographic space, U+00A0).
  EXPECT_EQ(split_fixed_size("\u3000é\u00a0x\u3000", 100, 0), strings({"é\u00a0x"}));

  // Joining "Hi." and "How are you?" would take 16 characters, more than 10. The second sentence
  // alone has 12 and is still kept whole: merging joins segments but never cuts them.
  EXPECT_EQ(merge_segments(split_sentences("Hi. How are you? Fine!"), 10), strings({"Hi.", "How are you?", "Fine!"}));
  EXPECT_EQ(merge_segments(split_sentences("Hi. How are you? Fine!"), 100), strings({"Hi. How are you? Fine!"}));
  // Each terminator ends a sentence, even inside a number or a run of dots, and the dots stay as
  // pieces of their own.
  EXPECT_EQ(split_sentences("Pi is 3.14... ok"), strings({"Pi is 3.", "14.", ".", ".", "ok"}));
  EXPECT_EQ(split_sentences("  no terminator  "), strings({"no terminator"}));
  EXPECT_EQ(merge_segments(split_paragraphs("A\n\n\n\nB"), 500), strings({"A B"}));
  // Only two adjacent "\n" separate paragraphs. In "\r\n\r\n" a "\r" stands between them, so a and
  // b stay together.
  EXPECT_EQ(split_paragraphs("a\r\n\r\nb\n\n c "), strings({"a\r\n\r\nb", "c"}));
  // The limit is inclusive and counts the joining space: 4 + 1 + 4 is exactly 9, and adding "c"
  // would make 11.
  EXPECT_EQ(merge_segments(strings({"aaaa", "bbbb", "c"}), 9), strings({"aaaa bbbb", "c"}));
}

// A negative size taken as it comes is a huge unsigned count; it must cut
// without overflowing its window arithmetic or looping.
TEST(TextCuts, HugeCountsActAsTheWholeText) {
  const std::uint64_t huge = static_cast<std::uint64_t>(-1);
  EXPECT_EQ(split_fixed_size("abc def", huge, 50), strings({"abc def"}));
  // Size and overlap differ by 1, so the window would advance by one character. From start 1 the
  // sum start + size wraps to 0, which is why the end must not be computed that way.
  EXPECT_EQ(split_fixed_size("abc d\u00e9f", huge, huge - 1), strings({"abc d\u00e9f"}));
  EXPECT_EQ(split_fixed_size("abcdef", 3, 0), strings({"abc", "def"}));
  EXPECT_EQ(merge_segments(split_sentences("A. B. C."), huge), strings({"A. B. C."}));
}

TEST(TextCuts, DecodeAndEncodeRoundTrip) {
  const std::string text = "a\u00e9\u20ac\U0001F600z";
  // The characters take 1, 2, 3, 4 and 1 bytes in UTF-8, so each sequence length is decoded once.
  EXPECT_EQ(decode_chars(text), (std::u32string{U'a', 0xE9, 0x20AC, 0x1F600, U'z'}));
  EXPECT_EQ(string_from_chars(decode_chars(text)), text);
  // The byte ff is never valid and c3 lacks its second byte; each becomes U+FFFD. The literal is
  // split because "\xffa" would be read as one longer escape.
  EXPECT_EQ(decode_chars("\xff" "a\xc3"), (std::u32string{0xFFFD, U'a', 0xFFFD}));
  EXPECT_EQ(word_count("  two   words \n"), 2);
  EXPECT_EQ(word_count("a\u3000b\u00a0c"), 3);
  EXPECT_EQ(word_count(""), 0);
}

// --- re-ranking --------------------------------------------------------------

ValueMap result(std::string content, Value score) {
  // The score is a Value and not a double, so tests can also pass one of the wrong type.
  return ValueMap{{"content", Value(content)}, {"score", std::move(score)}};
}

TEST(Rerank, KeywordScoresAndWeightedOrder) {
  // Terms are lowercased and one-letter words dropped. Repeated terms stay, so in the next case
  // "cat" counts twice and a text with only "cat" scores 2/3.
  EXPECT_EQ(query_terms("Cat a dog"), strings({"cat", "dog"}));
  EXPECT_EQ(query_terms("cat cat dog"), strings({"cat", "cat", "dog"}));
  // Terms match as substrings, so "cat" is found in "Category" and "dog" in "dogs".
  EXPECT_EQ(keyword_score(query_terms("Cat a dog"), "The Category of dogs"), 1.0);
  EXPECT_DOUBLE_EQ(keyword_score(query_terms("cat cat dog"), "cat"), 2.0 / 3.0);
  // No term survives here, and the score is 0.0 rather than 0 / 0.
  EXPECT_EQ(keyword_score(query_terms("a b"), "a b"), 0.0);
  EXPECT_EQ(keyword_score(query_terms("ÉCOLE"), "une école"), 1.0);

  // The new score is 0.7 times the old one plus 0.3 times the keyword score: 0.35 for "nothing
  // here", 0.7 for "x" and 0.35 + 0.3 = 0.65 for "cat and dog". A high old score can therefore
  // beat a full keyword match.
  const Array out = rerank(Array{Value(result("nothing here", Value(0.5))), Value(result("x", Value(1.0))),
                                 Value(result("cat and dog", Value(0.5)))},
                           "cat dog");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(*out[0].as_object()->get("content")->as_string(), SharedText("x"));
  EXPECT_DOUBLE_EQ(*out[0].as_object()->get("score")->as_float(), 0.7);
  EXPECT_DOUBLE_EQ(*out[1].as_object()->get("score")->as_float(), 0.65);
  EXPECT_EQ(*out[2].as_object()->get("content")->as_string(), SharedText("nothing here"));
}

TEST(Rerank, MalformedElementsBecomeScoredObjects) {
  // A plain string and an object without fields both turn into the same all-zero result, and the
  // string's text is not carried over.
  const Array out = rerank(Array{Value("hello"), Value(ValueMap{}), Value(result("cat", Value(1)))}, "cat");
  const ValueMap zero{{"score", Value(0.0)}, {"original_score", Value(0.0)}, {"keyword_score", Value(0.0)}};
  // The integer score counts as 0.0: only the keyword part, 0.3, remains.
  EXPECT_DOUBLE_EQ(*out[0].as_object()->get("score")->as_float(), 0.3);
  EXPECT_EQ(*out[0].as_object()->get("original_score")->as_float(), 0.0);
  EXPECT_EQ(out[1], Value(zero));
  EXPECT_EQ(out[2], Value(zero));
}

TEST(Rerank, NaNScoresKeepEveryResult) {
  Array results;
  for (int i = 0; i < 45; ++i) {
    // Every third score is NaN, and it stays NaN after weighting. The field "n" passes through
    // re-ranking and identifies each result.
    results.push_back(Value(ValueMap{{"content", Value("c")}, {"score", Value(i % 3 == 0 ? kNaN : i * 0.01)},
                                     {"n", Value(i)}}));
  }
  const Array out = rerank(results, "c");
  std::set<std::int64_t> seen;
  for (const Value& v : out) seen.insert(*v.as_object()->get("n")->as_integer());
  EXPECT_EQ(seen.size(), 45u);
}

// --- context assembly --------------------------------------------------------

TEST(ContextAssembly, SeparatorsQueryHeaderAndBudget) {
  const std::string sep(kDefaultSeparator);
  auto a = assemble_context(Array{Value("alpha"), Value("beta")}, std::nullopt, sep, 4000);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->context, "alpha" + sep + "beta");
  // 5 + 4 characters of text leave 7 for the separator. Tokens are a quarter of the size, rounded
  // down: 16 gives 4, and the 31 below gives 7.
  EXPECT_EQ(a->context.size(), 16u);
  EXPECT_EQ(estimate_tokens(a->context.size()), 4);
  auto q = assemble_context(Array{Value("alpha"), Value("beta")}, "q", sep, 4000);
  EXPECT_EQ(q->context, "Query: q" + sep + "alpha" + sep + "beta");
  EXPECT_EQ(q->context.size(), 31u);
  EXPECT_EQ(estimate_tokens(q->context.size()), 7);
  // "aaaa" is exactly one token and uses up the budget, so the second chunk is left out.
  auto one = assemble_context(Array{Value("aaaa"), Value("bbbb")}, std::nullopt, sep, 1);
  EXPECT_EQ(one->context, "aaaa");
  EXPECT_EQ(one->chunk_count, 1);
  // The first chunk goes in even when it exceeds the budget, here 25 tokens against 0.
  auto big = assemble_context(Array{Value(std::string(100, 'x'))}, std::nullopt, sep, 0);
  EXPECT_EQ(big->chunk_count, 1);
  // A negative budget taken as it comes never stops the assembly.
  auto all = assemble_context(Array{Value("a"), Value("b"), Value("c")}, std::nullopt, sep,
                              static_cast<std::uint64_t>(-1));
  EXPECT_EQ(all->chunk_count, 3);
  // A leading empty chunk adds nothing and the next follows without separator.
  auto empty_first = assemble_context(Array{Value(""), Value("b"), Value("c")}, std::nullopt, "|", 4000);
  EXPECT_EQ(empty_first->context, "b|c");
  EXPECT_EQ(empty_first->chunk_count, 3);
}

TEST(ContextAssembly, MalformedChunkFailsOnlyWhenReached) {
  const Value bad(ValueMap{{"text", Value("no content key")}});
  auto reached = assemble_context(Array{Value("a"), bad}, std::nullopt, "\n", 4000);
  ASSERT_FALSE(reached.ok());
  EXPECT_EQ(reached.error().get<NodeError::ExecutionFailed>()->message,
            "chunk is neither a string nor an object with 'content' field");
  // Eight characters fill the budget of 2 tokens. Assembly stops at the second chunk and never
  // looks at the malformed third, so the call succeeds.
  auto stopped = assemble_context(Array{Value(std::string(8, 'a')), Value(std::string(8, 'b')), bad}, std::nullopt,
                                  "", 2);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(stopped->chunk_count, 1);
  auto object = assemble_context(Array{Value(ValueMap{{"content", Value("c")}, {"score", Value(0.5)}})},
                                 std::nullopt, "", 10);
  EXPECT_EQ(object->context, "c");
}

}  // namespace
