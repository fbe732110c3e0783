// Source and corpus coverage, the annotated coverage report and the two
// anchor sweeps: the pure measure and decoders over hand-built rows, then
// the same operations over stored rows on SQLite, PostgreSQL and MariaDB.
#include <gtest/gtest.h>

#include <vector>

#include "../common/mariadb_env.hpp"
#include "core/value/json.hpp"
#include "express_test_util.hpp"
#include "zantoria/provenance/coverage.hpp"
#include "zantoria/provenance_models/provenance_models.hpp"
#include "zantoria/provenance/coverage_render.hpp"
#include "zantoria/provenance/sweeps.hpp"

namespace quorvel::zantoria::provenance {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;

// Builds the object that places a chunk in its source. The span is a Value of any kind, because
// spans are compared as whole values: numbers, strings, arrays and objects all occur below.
ValueMap ref(const std::string& source, const std::string& locator, Value span) {
  return ValueMap{{"source_id", Value(source)}, {"locator", Value(locator)}, {"span", std::move(span)}};
}
// The key is the id of the index entry that the chunk feeds. A key without such an entry, "none"
// or "missing" in these tests, leaves the chunk's span uncovered.
ValueMap chunk(const std::string& key, Value source_ref) {
  return ValueMap{{"index_key", Value(key)}, {"source_ref", std::move(source_ref)}};
}
ValueMap entry(const std::string& id, const std::string& status) {
  return ValueMap{{"id", Value(id)}, {"coverage_status", Value(status)}};
}
// The anchor text is derived from the id, so "two" gives docs/two.md#Purpose. The resolvers below
// recognise an anchor by that text.
ValueMap anchor(const std::string& id, Value refs, const std::string& origin) {
  return ValueMap{{"id", Value(id)}, {"anchor", Value("docs/" + id + ".md#Purpose")}, {"chunk_refs", std::move(refs)},
                  {"origin", Value(origin)}};
}

// Sends hand-built rows through both decoders before measuring, so the tests cover decoding and
// measuring together. A decoding failure is recorded, and the measure then runs on empty input
// instead of reading a missing result.
SourceCoverage measure(const std::string& source, const std::vector<ValueMap>& chunks,
                       const std::vector<ValueMap>& entries) {
  auto rows = decode_chunk_rows(chunks);
  EXPECT_TRUE(rows) << rows.error().to_string();
  auto statuses = decode_index_statuses(entries);
  EXPECT_TRUE(statuses) << statuses.error().to_string();
  return measure_source(source, "scope", rows ? *rows : std::vector<ChunkRow>{},
                        statuses ? *statuses : StatusMap{});
}

TEST(SourceCoverageMeasure, NoChunksIsNoDataNotFullCoverage) {
  // An index entry alone contributes nothing, because spans are taken from chunks. With none to
  // count the coverage is absent, which keeps an empty source apart from one that is fully
  // covered.
  const auto c = measure("A", {}, {entry("e1", "distilled")});
  EXPECT_EQ(c.coverage(), std::nullopt);
  EXPECT_FALSE(c.has_data());
  EXPECT_FALSE(c.has_gaps());
  EXPECT_EQ(c.scope_label, "scope");
}

TEST(SourceCoverageMeasure, SpanStatesAndTheirMerge) {
  // Shared by all the measurements in this test. The key "none" is left out on purpose, so a chunk
  // that uses it has no status.
  const std::vector<ValueMap> entries{entry("d", "distilled"), entry("f", "fallback-chunked"),
                                      entry("b", "boilerplate-dropped")};
  // Covered, boilerplate and uncovered spans: 1 / (1 + 1).
  auto c = measure("A",
                   {chunk("d", Value(ref("A", "s1", Value(1)))), chunk("b", Value(ref("A", "s2", Value(2)))),
                    chunk("none", Value(ref("A", "s3", Value(3)))), chunk("d", Value(ref("B", "s1", Value(1))))},
                   entries);
  // Span s1 is covered, s3 is not, and s2 is boilerplate and stays out of the fraction, which
  // gives 1 / 2. The last chunk has the same locator and span as s1 but belongs to source B, so it
  // does not count for A.
  EXPECT_EQ(c.coverage(), 0.5);
  EXPECT_EQ(c.covered_span_count, 1u);
  EXPECT_EQ(c.boilerplate_span_count, 1u);
  ASSERT_EQ(c.uncovered.size(), 1u);
  EXPECT_EQ(c.uncovered[0].locator, "s3");

  // One covered chunk covers a span whatever its other chunks feed, and the
  // JSON text of a source_ref names the same span as its object form.
  c = measure("A", {chunk("none", Value(R"({"source_id":"A","locator":"s1","span":7})")),
                    chunk("d", Value(ref("A", "s1", Value(7))))},
              entries);
  // Both chunks name span 7, so there is one span and the figure is 1 / 1. If the two forms were
  // taken for different spans, the first would stay uncovered and the result would be 0.5.
  EXPECT_EQ(c.coverage(), 1.0);
  EXPECT_TRUE(c.uncovered.empty());

  // Only boilerplate: counted, yet no data.
  c = measure("A", {chunk("b", Value(ref("A", "s1", Value(1))))}, entries);
  // Boilerplate has a count of its own but adds nothing to the denominator. Covered plus uncovered
  // is 0 here, so there is no figure to give.
  EXPECT_EQ(c.boilerplate_span_count, 1u);
  EXPECT_EQ(c.coverage(), std::nullopt);

  // fallback-chunked covers; the integer 3 and the float 3.0 are two spans.
  c = measure("A", {chunk("f", Value(ref("A", "s", Value(3)))), chunk("none", Value(ref("A", "s", Value(3.0))))},
              entries);
  // Had the two numbers been treated as equal, the covered chunk would have covered them both and
  // the uncovered list would be empty.
  EXPECT_EQ(c.covered_span_count, 1u);
  EXPECT_EQ(c.uncovered.size(), 1u);
}

// All the spans share one locator, so the locator cannot narrow the search for an equal span.
// Comparing each new span with all earlier ones would take about 5 * 10^9 comparisons in the first
// loop alone, which the size of this test would make plain.
TEST(SourceCoverageMeasure, EqualSpansMergeWhateverTheirNumberUnderOneLocator) {
  const StatusMap statuses{{"d", CoverageStatus::Distilled}, {"b", CoverageStatus::BoilerplateDropped}};
  // 10^5 spans under one locator, each seen first as uncovered and later
  // again as covered (every tenth) or boilerplate (every seventh): the
  // result keeps first-seen order and the best state of each span.
  constexpr int kSpans = 100'000;
  std::vector<ChunkRow> rows;
  rows.reserve(2 * kSpans + 4);
  // The span is an object with a field that varies and one that does not, so two spans are equal
  // only if the whole content is compared.
  auto span_of = [](int i) { return Value(ValueMap{{"line", Value(std::int64_t{i})}, {"of", Value("doc")}}); };
  for (int i = 0; i < kSpans; ++i) rows.push_back({"none", "A", "whole", span_of(i)});
  // The second pass runs backwards. If a repeated span moved to the place of its latest row, the
  // order would come out reversed, so the order checked below has to come from the first pass.
  for (int i = kSpans - 1; i >= 0; --i) {
    // A multiple of both, such as 70, takes the first branch and is covered only. The loop that
    // computes the expected counts makes the same choice in the same order.
    if (i % 10 == 0) rows.push_back({"d", "A", "whole", span_of(i)});
    else if (i % 7 == 0) rows.push_back({"b", "A", "whole", span_of(i)});
  }
  // -0.0 equals 0.0; an array equals its copy; another source is not looked at.
  rows.push_back({"none", "A", "f", Value(0.0)});
  // The row before it left 0.0 uncovered under the same locator. Since -0.0 is an equal span, this
  // row turns that one span into a covered one.
  rows.push_back({"d", "A", "f", Value(-0.0)});
  // Here the covered row comes first and the row without a status second, so a worse state
  // arriving later must not replace the better one.
  rows.push_back({"d", "A", "arr", Value(Array{Value("x"), Value(std::int64_t{1})})});
  rows.push_back({"none", "A", "arr", Value(Array{Value("x"), Value(std::int64_t{1})})});
  // Span 1 is divisible by neither 10 nor 7 and remains uncovered for A. Counting this row of
  // source B would wrongly cover it.
  rows.push_back({"d", "B", "whole", span_of(1)});

  const auto c = measure_source("A", "scope", rows, statuses);
  int covered = 0, boilerplate = 0;
  std::vector<int> uncovered;
  for (int i = 0; i < kSpans; ++i) {
    if (i % 10 == 0) ++covered;
    else if (i % 7 == 0) ++boilerplate;
    else uncovered.push_back(i);
  }
  // The two added to the loop's count are the span 0.0 under "f" and the array under "arr", both
  // covered by the rows pushed after the loops.
  EXPECT_EQ(c.covered_span_count, static_cast<std::uint64_t>(covered + 2));
  EXPECT_EQ(c.boilerplate_span_count, static_cast<std::uint64_t>(boilerplate));
  ASSERT_EQ(c.uncovered.size(), uncovered.size());
  // Comparing every 997th entry is enough to catch a shift in the order at little cost. The last
  // entry is compared separately, as the stride may step over it.
  for (std::size_t k = 0; k < uncovered.size(); k += 997) EXPECT_EQ(c.uncovered[k].span, span_of(uncovered[k]));
  EXPECT_EQ(c.uncovered.back().span, span_of(uncovered.back()));
}

TEST(SourceCoverageMeasure, LaterIndexEntryOfTheSameIdWins) {
  // Statuses are held by id, so the second entry replaces the first. The chunk's span then counts
  // as boilerplate and not as covered.
  const auto c = measure("A", {chunk("e", Value(ref("A", "s", Value("x"))))},
                         {entry("e", "distilled"), entry("e", "boilerplate-dropped")});
  EXPECT_EQ(c.boilerplate_span_count, 1u);
  EXPECT_EQ(c.covered_span_count, 0u);
}

TEST(CoverageDecode, RefusalsNameModelColumnAndField) {
  struct Case {
    ValueMap row;
    std::string message;
  };
  // A message tells an absent column, None, from one of the wrong kind, Some(...), and gives the
  // kind of a value instead of its content. A null span and a missing span are refused in the same
  // words. The string "[1]" is parsed first and refused as an array inside source_ref, while the
  // integer 5 is neither an object nor text to parse and is refused at the column.
  const std::vector<Case> cases{
      {ValueMap{{"source_ref", Value(ref("A", "l", Value(1)))}},
       "query build error: Chunk: column `index_key` expected a string, got None"},
      {chunk("k", Value(ref("A", "l", Value()))), "query build error: Chunk `source_ref`: field `span` is required and non-null"},
      {chunk("k", Value(ValueMap{{"source_id", Value("A")}, {"locator", Value("l")}})),
       "query build error: Chunk `source_ref`: field `span` is required and non-null"},
      {chunk("k", Value(ValueMap{{"source_id", Value(1)}, {"locator", Value("l")}, {"span", Value(1)}})),
       "query build error: Chunk `source_ref`: field `source_id` expected a string, got Some(<integer>)"},
      {chunk("k", Value(ValueMap{{"source_id", Value("A")}, {"span", Value(1)}})),
       "query build error: Chunk `source_ref`: field `locator` expected a string, got None"},
      {chunk("k", Value("[1]")), "query build error: Chunk `source_ref`: expected a JSON object, got <array>"},
      {chunk("k", Value()), "query build error: Chunk: column `source_ref` expected a JSON object, got Some(Null)"},
      {chunk("k", Value(5)), "query build error: Chunk: column `source_ref` expected a JSON object, got Some(<integer>)"},
  };
  for (const auto& c : cases) {
    auto r = decode_chunk_rows({c.row});
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().to_string(), c.message);
  }
  // Only the start of the message is compared, as the rest describes the syntax error in the JSON
  // text.
  auto not_json = decode_chunk_rows({chunk("k", Value("{\"source_id\": "))});
  ASSERT_FALSE(not_json);
  EXPECT_NE(not_json.error().to_string().find("Chunk: `source_ref` is not a JSON object literal: "), std::string::npos);

  // Statuses are matched by exact case. A capital letter makes the whole decoding fail, where a
  // silent fallback would change the measured coverage without notice.
  auto status = decode_index_statuses({entry("e1", "Distilled")});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().to_string(),
            "query build error: IndexEntry `e1`: unrecognized coverage_status `Distilled` (fail-closed: unknown status "
            "is NOT silently coerced)");
}

TEST(CorpusMeasure, SourcesInFirstSeenOrder) {
  auto rows = decode_chunk_rows({chunk("x", Value(ref("A", "1", Value(1)))), chunk("x", Value(ref("B", "1", Value(1)))),
                                 chunk("x", Value(ref("A", "2", Value(1)))), chunk("x", Value(ref("C", "1", Value(1))))});
  ASSERT_TRUE(rows);
  // The rows name A, B, A and C. The second row of A joins the source already listed and adds a
  // span to it, and since no statuses are passed, both spans of A are uncovered.
  const auto sources = measure_corpus("scope", *rows, {});
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].source_id, "A");
  EXPECT_EQ(sources[0].uncovered.size(), 2u);
  EXPECT_EQ(sources[1].source_id, "B");
  EXPECT_EQ(sources[2].source_id, "C");
}

TEST(AnchorDecode, ChunkRefFormsAndRefusals) {
  // The JSON text has blanks around it and names c1 twice. The blanks are accepted, and both the
  // repetition and the order survive, exactly as in the array form.
  auto text = decode_anchor_row(anchor("a1", Value(R"( ["c1","c2","c1"] )"), "distilled"));
  auto array = decode_anchor_row(anchor("a1", Value(Array{Value("c1"), Value("c2"), Value("c1")}), "distilled"));
  ASSERT_TRUE(text) << text.error().to_string();
  ASSERT_TRUE(array);
  EXPECT_EQ(*text, *array);
  EXPECT_EQ(text->chunk_refs, (std::vector<std::string>{"c1", "c2", "c1"}));

  struct Case {
    ValueMap row;
    std::string message;
  };
  // The helper writes an origin into each row, so the case without one has to remove it
  // afterwards.
  ValueMap no_origin = anchor("a1", Value("[]"), "distilled");
  no_origin.erase("origin");
  // Each refusal names the anchor, except where the id itself is unusable: the last case then
  // speaks of the row. That case has no other columns, yet the message is about the id, so the id
  // is checked before the rest.
  const std::vector<Case> cases{
      {anchor("a1", Value("[]"), "Distilled"),
       "AccountabilityAnchor `a1`: unrecognized origin `Distilled` (fail-closed: unknown origin is NOT "
       "unbacked-sweep-exempt)"},
      {no_origin, "AccountabilityAnchor `a1`: column `origin` expected a string, got None"},
      {anchor("a1", Value(Array{Value("c1"), Value(1)}), "distilled"),
       "AccountabilityAnchor `a1`: chunk_refs element expected a string, got <integer>"},
      {anchor("a1", Value(), "distilled"), "AccountabilityAnchor `a1`: chunk_refs expected a JSON array, got Some(Null)"},
      {ValueMap{{"id", Value(3)}}, "AccountabilityAnchor row: column `id` expected a string, got Some(<integer>)"},
  };
  for (const auto& c : cases) {
    auto r = decode_anchor_row(c.row);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().to_string(), "query build error: " + c.message);
  }
  // A wrong element in JSON text is reported as a fault of the whole text, unlike the element
  // message given for the array form above.
  auto mixed = decode_anchor_row(anchor("a1", Value(R"(["c1", 2])"), "distilled"));
  ASSERT_FALSE(mixed);
  EXPECT_NE(mixed.error().to_string().find("AccountabilityAnchor `a1`: chunk_refs is not a JSON string array: "),
            std::string::npos);
  // The array by itself is valid. The leftover x must still cause a refusal, which means that the
  // text is read to its end.
  auto trailing = decode_anchor_row(anchor("a1", Value(R"(["c1"] x)"), "distilled"));
  ASSERT_FALSE(trailing);
  EXPECT_NE(trailing.error().to_string().find("trailing characters"), std::string::npos);
}

TEST(AnchorFilters, UnbackedAndOrphaned) {
  auto anchors = decode_anchor_rows({anchor("empty", Value("[]"), "distilled"), anchor("hand", Value("[]"), "hand-authored"),
                                     anchor("two", Value(R"(["c2","c1"])"), "distilled"),
                                     anchor("ok", Value(R"(["c3"])"), "hand-authored")});
  ASSERT_TRUE(anchors);
  // Two anchors have no chunk references, "empty" and "hand". Only the distilled one is reported,
  // because a hand-authored anchor is allowed to stand without chunks.
  const auto unbacked = filter_unbacked(*anchors);
  ASSERT_EQ(unbacked.size(), 1u);
  EXPECT_EQ(unbacked[0].id, "empty");

  // Records what the resolver is asked and in which order. The two anchors without references are
  // missing from the expected list: they cannot be orphaned, so no question is spent on them.
  std::vector<std::string> asked;
  auto orphaned = filter_orphaned(*anchors, [&](std::string_view a) -> Result<bool, ZantoriaError> {
    asked.emplace_back(a);
    return a == "docs/ok.md#Purpose";
  });
  ASSERT_TRUE(orphaned);
  EXPECT_EQ(asked, (std::vector<std::string>{"docs/two.md#Purpose", "docs/ok.md#Purpose"}));
  ASSERT_EQ(orphaned->size(), 1u);
  // The references come back as they were given, c2 before c1, without sorting.
  EXPECT_EQ((*orphaned)[0].chunk_refs, (std::vector<std::string>{"c2", "c1"}));
}

TEST(AnchorFilters, FirstResolverFailureAfterTheWholePass) {
  auto anchors = decode_anchor_rows({anchor("a", Value(R"(["c"])"), "distilled"), anchor("b", Value(R"(["c"])"), "distilled"),
                                     anchor("c", Value(R"(["c"])"), "distilled")});
  ASSERT_TRUE(anchors);
  int calls = 0;
  auto r = filter_orphaned(*anchors, [&](std::string_view a) -> Result<bool, ZantoriaError> {
    ++calls;
    // Anchor a resolves to false and would count as orphaned, while b and c both fail. All three
    // are asked, then the failure of b is returned, and the finding about a is dropped with it.
    if (a != "docs/a.md#Purpose") return Err(ZantoriaError::query_build(std::string("boom ") + std::string(a)));
    return false;
  });
  EXPECT_EQ(calls, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "query build error: boom docs/b.md#Purpose");
}

// Builds a corpus from pairs of covered and uncovered counts, naming the sources S0, S1 and so on.
// Covered spans are only a number, but uncovered ones need entries, since their count is the
// length of the list; their spans are numbered from 0.
CorpusCoverage corpus_of(std::vector<std::pair<std::uint64_t, std::uint64_t>> covered_uncovered) {
  CorpusCoverage c;
  c.scope_label = "scope";
  int n = 0;
  for (const auto& [covered, uncovered] : covered_uncovered) {
    SourceCoverage s;
    s.source_id = "S" + std::to_string(n++);
    s.covered_span_count = covered;
    for (std::uint64_t i = 0; i < uncovered; ++i) s.uncovered.push_back({s.source_id, "l", Value(std::int64_t(i))});
    c.sources.push_back(std::move(s));
  }
  return c;
}

TEST(CoverageReport, BandsSentencesAndPercentages) {
  struct Case {
    std::uint64_t covered, uncovered;
    std::optional<double> coverage;
    std::string band, annotation;
  };
  // The sentence shows a rounded percentage, but the band follows the counts. 1 of 200 is 0.5
  // percent and prints as 1%, 1 of 202 is just under that and prints as 0%, and 199 of 200 prints
  // as 100%. All three remain partially covered, because some spans were reached and some were
  // missed.
  const std::vector<Case> cases{
      {0, 0, std::nullopt, "no-data",
       "No approved-knowledge span was measured for this source (it ingested nothing, or only boilerplate) — shown as "
       "'no data', not a green 1.0."},
      {2, 1, 0.6666666666666666, "partially-covered",
       "67% of this source's approved knowledge reached the index; 1 area(s) were genuinely missed."},
      {1, 199, 0.005, "partially-covered",
       "1% of this source's approved knowledge reached the index; 199 area(s) were genuinely missed."},
      {1, 201, 1.0 / 202, "partially-covered",
       "0% of this source's approved knowledge reached the index; 201 area(s) were genuinely missed."},
      {199, 1, 0.995, "partially-covered",
       "100% of this source's approved knowledge reached the index; 1 area(s) were genuinely missed."},
      {0, 3, 0.0, "not-covered", "None of this source's approved knowledge reached the index; 3 area(s) were genuinely missed."},
      {4, 0, 1.0, "fully-covered",
       "All approved knowledge from this source reached the index (an honest 1.0; boilerplate is excluded, not counted "
       "against it)."},
  };
  for (const auto& c : cases) {
    const auto report = annotate_corpus_coverage(corpus_of({{c.covered, c.uncovered}}), {});
    ASSERT_EQ(report.sources.size(), 1u);
    const auto& s = report.sources[0];
    EXPECT_EQ(s.coverage, c.coverage) << c.covered << "/" << c.uncovered;
    EXPECT_EQ(coverage_band_text(s.band), c.band) << c.covered << "/" << c.uncovered;
    EXPECT_EQ(s.annotation, c.annotation);
    EXPECT_EQ(report.completeness.sources_with_gaps, c.uncovered > 0 ? 1u : 0u);
    // A source without data has no gap to report, so it counts as complete although its coverage
    // is absent.
    EXPECT_EQ(report.completeness.is_complete, c.uncovered == 0);
  }
}

TEST(CoverageReport, CorpusTotalsCompletenessAndJson) {
  // The second source has no spans at all. The corpus figure is formed from the summed counts, 2 /
  // (2 + 1), so that source does not lower it as an average of the sources would.
  auto corpus = corpus_of({{2, 1}, {0, 0}});
  corpus.sources[0].boilerplate_span_count = 4;
  // Replaced by a string to check how it is displayed: span_display is expected to hold intro
  // itself, without a second pair of quotes inside.
  corpus.sources[0].uncovered[0].span = Value("intro");
  // An anchor without chunks is listed under completeness next to the source with a gap, and has
  // no part in the coverage figure.
  corpus.unbacked.push_back(AnchorRow{"a1", "docs/a.md#Purpose", {}, AnchorOrigin::Distilled});
  auto report = annotate_corpus_coverage(
      corpus, {IndexDescription{"e1", "Intro", CoverageStatus::BoilerplateDropped, std::nullopt, 3}});
  EXPECT_EQ(report.corpus_coverage, 0.6666666666666666);
  EXPECT_EQ(report.corpus_annotation,
            "67% of the corpus's approved knowledge reached the index; 1 area(s) across all sources were genuinely "
            "missed.");
  EXPECT_FALSE(report.completeness.is_complete);
  const std::string json = coverage_report_json(report);
  // Checks that the document opens with these keys in this order. The expected text is cut to the
  // same 80 characters, so the two sides have equal length.
  EXPECT_EQ(json.substr(0, 80),
            std::string(R"({"scope_label":"scope","corpus_coverage":0.6666666666666666,"corpus_band":"partially-)")
                .substr(0, 80));
  // Parsing proves that the output is valid JSON. The checks after it search the text itself,
  // because they are also about the order of keys and about absent values being written as null.
  auto doc = core::json::read(json);
  ASSERT_TRUE(doc) << json;
  EXPECT_NE(json.find(R"("total_covered_spans":2,"total_boilerplate_spans":4,"total_uncovered_spans":1,"sources":[)"),
            std::string::npos);
  EXPECT_NE(json.find(R"("uncovered":[{"source_id":"S0","locator":"l","span_display":"intro"}])"), std::string::npos);
  EXPECT_NE(json.find(R"("coverage":null,"band":"no-data")"), std::string::npos);
  EXPECT_NE(json.find(R"("coverage_status":"boilerplate-dropped","status_annotation":"Dropped as boilerplate — )"
                      R"(legitimately excluded from the coverage denominator, not a gap.","framework_tag":null,)"
                      R"("backing_chunk_count":3})"),
            std::string::npos);
  EXPECT_NE(json.find(R"("completeness":{"sources_represented":2,"sources_with_gaps":1,"unbacked_anchors":[{"anchor_id":"a1",)"),
            std::string::npos);
  // Compared from the end of the document, which shows that completeness is the last member and
  // that an empty list of orphaned anchors is written out, not left away.
  const std::string tail = R"(,"orphaned_anchors":[],"is_complete":false}})";
  EXPECT_EQ(json.substr(json.size() - tail.size()), tail);

  // An empty corpus: null figure, no-data, complete.
  report = annotate_corpus_coverage(corpus_of({}), {});
  EXPECT_EQ(report.corpus_coverage, std::nullopt);
  EXPECT_EQ(coverage_band_text(report.corpus_band), "no-data");
  EXPECT_TRUE(report.completeness.is_complete);
  EXPECT_EQ(report.corpus_annotation,
            "The corpus has no measurable approved-knowledge span (nothing ingested, or only boilerplate) — 'no data', "
            "not a green 1.0.");
  // The integer span 5 shows as 5.
  auto five = corpus_of({{0, 1}});
  // Held as an integer, the span has to be turned into text for display, with no decimal point
  // added.
  five.sources[0].uncovered[0].span = Value(5);
  EXPECT_EQ(annotate_corpus_coverage(five, {}).sources[0].uncovered[0].span_display, "5");
}

TEST(CoverageReport, IndexDescriptionDecoding) {
  // The references are integers here and are still accepted, because this decoder only counts the
  // elements. The anchor decoder keeps them as strings and would refuse this list.
  ValueMap row{{"id", Value("e1")},          {"description", Value("d")}, {"coverage_status", Value("distilled")},
               {"framework_tag", Value()}, {"chunk_refs", Value("[1, 2, 3]")}};
  auto d = decode_index_description(row);
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->backing_chunk_count, 3u);
  EXPECT_EQ(d->framework_tag, std::nullopt);
  // A missing framework_tag has to decode just as a null one did. The insert that follows replaces
  // the existing chunk_refs, so the count drops from 3 to 1.
  row.erase("framework_tag");
  row.insert("chunk_refs", Value(Array{Value("a")}));
  d = decode_index_description(row);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->backing_chunk_count, 1u);

  struct Case {
    const char* column;
    Value value;
    std::string message;
  };
  // The text {} is valid JSON but not an array, so its message differs from the one for a null
  // column. The tag may be null, and its message therefore says that a string or null was
  // expected.
  const std::vector<Case> cases{
      {"framework_tag", Value(1), "IndexEntry: column `framework_tag` expected a string or null, got <integer>"},
      {"chunk_refs", Value(), "IndexEntry `e1`: chunk_refs expected a JSON array, got Some(Null)"},
      {"chunk_refs", Value("{}"), "IndexEntry `e1`: chunk_refs is not a JSON array: invalid type: <object>, expected a sequence"},
      {"description", Value(2), "IndexEntry: column `description` expected a string, got Some(<integer>)"},
      {"coverage_status", Value("fallback"),
       "IndexEntry `e1`: unrecognized coverage_status `fallback` (fail-closed: unknown status is NOT silently coerced)"},
  };
  for (const auto& c : cases) {
    // Each case starts from a copy of the row that has just decoded well and replaces one column,
    // so that column alone can cause the refusal.
    ValueMap bad = row;
    bad.insert(c.column, c.value);
    auto r = decode_index_description(bad);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().to_string(), "query build error: " + c.message);
  }
}

// The same operations over stored rows.
class CoverageOnServers : public zantoria::testing::BackendExpressTest {
 protected:
  void SetUp() override { start(provenance_models::rag_provenance_models()); }
  void make_tables() {
    auto made = run(ex_->create_tables());
    ASSERT_TRUE(made) << made.error().to_string();
  }
  // Stores a row for the tenant acme unless another is named. The isolation test needs just one
  // row from elsewhere, so the default keeps the others short.
  void put(const std::string& model, ValueMap row, const std::string& tenant = "acme") {
    auto made = run(ex_->create(model, std::move(row), {.tenant_id = tenant}));
    ASSERT_TRUE(made) << model << ": " << made.error().to_string();
  }
  // The tests vary the id, the key, the source reference and the tenant. The remaining columns get
  // fixed values to complete the row and play no part in the results checked here.
  void put_chunk(const std::string& id, const std::string& key, ValueMap source_ref, const std::string& tenant = "acme") {
    put("Chunk",
        ValueMap{{"id", Value(id)}, {"content", Value("c")}, {"source_ref", Value(std::move(source_ref))},
                 {"index_key", Value(key)}, {"accountability_anchors", Value("[]")}, {"sensitivity", Value("public")}},
        tenant);
  }
  void put_entry(const std::string& id, const std::string& status, Value chunk_refs) {
    put("IndexEntry", ValueMap{{"id", Value(id)}, {"description", Value("about " + id)}, {"chunk_refs", std::move(chunk_refs)},
                               {"accountability_anchors", Value("[]")}, {"coverage_status", Value(status)},
                               {"classification", Value("public")}, {"owning_level", Value("team")},
                               {"cascade_scope", Value("scoped")}, {"distill_session", Value("s1")}});
  }
  void put_anchor(const std::string& id, Value refs, const std::string& origin) {
    put("AccountabilityAnchor", ValueMap{{"id", Value(id)}, {"anchor", Value("docs/" + id + ".md#Purpose")},
                                         {"chunk_refs", std::move(refs)}, {"origin", Value(origin)}});
  }
};

// The steps build on each other: first empty tables, then a set of good rows, and last an anchor
// with an unknown origin. That anchor has to come at the end, because it makes later sweeps for
// the same tenant fail.
TEST_P(CoverageOnServers, ReportSweepsAndTenantIsolation) {
  make_tables();
  int resolver_calls = 0;
  // Counts its calls by reference, so the test can also tell when nothing was asked. Of all
  // anchors only docs/gone.md#Purpose fails to resolve.
  AnchorResolver resolver = [&](std::string_view a) -> Result<bool, ZantoriaError> {
    ++resolver_calls;
    return a != "docs/gone.md#Purpose";
  };
  // Nothing stored: empty sweeps, no resolver call, a no-data report.
  auto none = run(sweep_orphaned_chunks(ex_, "acme", resolver));
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(resolver_calls, 0);
  auto empty = run(render_corpus_coverage(ex_, "acme", "scope", resolver));
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_EQ(coverage_band_text(empty->corpus_band), "no-data");
  EXPECT_TRUE(empty->completeness.is_complete);

  put_entry("d", "distilled", Value("[\"c1\"]"));
  put_entry("b", "boilerplate-dropped", Value("[]"));
  put_chunk("c1", "d", ref("A", "s1", Value(1)));
  put_chunk("c2", "b", ref("A", "s2", Value(2)));
  put_chunk("c3", "missing", ref("A", "s3", Value("tail")));
  put_chunk("c4", "d", ref("B", "s1", Value(1)));
  // Belongs to the same source A but to the tenant globex. If it leaked into the results for acme,
  // A would have a second uncovered span and its coverage would be 1 / 3.
  put_chunk("other", "missing", ref("A", "s9", Value(9)), "globex");
  put_anchor("empty", Value("[]"), "distilled");
  put_anchor("gone", Value(R"(["c1","c2"])"), "distilled");

  auto source = run(compute_source_coverage(ex_, "acme", "A", "scope"));
  ASSERT_TRUE(source) << source.error().to_string();
  // For source A, c1 is covered through d, c2 is boilerplate through b, and c3 points to an entry
  // that does not exist: 1 / (1 + 1).
  EXPECT_EQ(source->coverage(), 0.5);
  ASSERT_EQ(source->uncovered.size(), 1u);
  EXPECT_EQ(source->uncovered[0].span, Value("tail"));

  auto unbacked = run(sweep_unbacked_anchors(ex_, "acme"));
  ASSERT_TRUE(unbacked) << unbacked.error().to_string();
  ASSERT_EQ(unbacked->size(), 1u);
  EXPECT_EQ((*unbacked)[0].id, "empty");
  auto orphaned = run(sweep_orphaned_chunks(ex_, "acme", resolver));
  ASSERT_TRUE(orphaned);
  ASSERT_EQ(orphaned->size(), 1u);
  EXPECT_EQ((*orphaned)[0].chunk_refs, (std::vector<std::string>{"c1", "c2"}));
  // Only "gone" has references to check, and the earlier calls on empty tables asked nothing, so
  // the total is still one.
  EXPECT_EQ(resolver_calls, 1);

  auto report = run(render_corpus_coverage(ex_, "acme", "scope", resolver));
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->sources.size(), 2u);
  // Span s1 of A and span s1 of B are counted separately, since they lie in different sources. The
  // single uncovered span is that of c3.
  EXPECT_EQ(report->total_covered_spans, 2u);
  EXPECT_EQ(report->total_uncovered_spans, 1u);
  EXPECT_EQ(report->index_descriptions.size(), 2u);
  EXPECT_EQ(report->completeness.unbacked_anchors.size(), 1u);
  EXPECT_EQ(report->completeness.orphaned_anchors.size(), 1u);
  EXPECT_FALSE(report->completeness.is_complete);

  // A tenant made of blanks is treated like a missing one. The call is refused with an error and
  // does not fall back to rows of all tenants.
  auto blank = run(compute_corpus_coverage(ex_, std::string("  "), "scope", resolver));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().to_string(), "tenant required: model Chunk is multi-tenant but no tenant_id was provided");

  // An unknown origin fails the whole sweep.
  put_anchor("cap", Value("[]"), "Distilled");
  // The valid anchor "empty" is still stored and would qualify, but the sweep gives an error in
  // place of a partial list.
  auto refused = run(sweep_unbacked_anchors(ex_, "acme"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("unrecognized origin `Distilled`"), std::string::npos);
}

// The backend names double as test suffixes, so they must stay unique and free of characters such
// as hyphens.
INSTANTIATE_TEST_SUITE_P(Databases, CoverageOnServers, ::testing::Values("sqlite", "postgres", "mariadb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorvel::zantoria::provenance
