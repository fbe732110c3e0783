/*
 * Turns a computed corpus coverage and the IndexEntry rows into a report of bands, plain
 * sentences, totals and a completeness verdict, and writes such a report as JSON.
 * render_corpus_coverage does the reads and hands their results to annotate_corpus_coverage, which
 * does no I/O; coverage_report_json is a separate step on a finished report. Ratios come from
 * covered and uncovered span counts, while boilerplate is carried along as a count and enters no
 * ratio. A row that fails to decode ends the render with an error instead of being left out.
 */
#include "zantoria/provenance/coverage_render.hpp"

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

#include "common/log.hpp"
#include "core/value/json.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/provenance/row_readers.hpp"

namespace quorvel::zantoria::provenance {

namespace {

// Serves both as the model to list and as the name handed to the column readers for their errors.
// count_chunk_refs spells the same name out in its messages, so a rename must touch both.
constexpr std::string_view kIndexEntry = "IndexEntry";
constexpr std::string_view kTarget = "quorvel_zantoria::rag_provenance::coverage_render";

constexpr std::string_view kUnbackedSentence =
    "This shipped spec/artifact clause claims RAG support but has ZERO backing chunks — its knowledge never reached "
    "the index.";
constexpr std::string_view kOrphanedSentence =
    "This anchor's spec/artifact reference no longer resolves against the tree — its backing chunks are now "
    "orphaned.";

// The ratio is empty exactly when the band is NoData; both band functions keep this, and the
// report copies the three fields together.
struct Banded {
  std::optional<double> ratio;
  CoverageBand band;
  std::string annotation;
};

Banded source_band(std::uint64_t covered, std::uint64_t uncovered) {
  const std::uint64_t total = covered + uncovered;
  // Must come before the division: 0.0 / 0.0 is NaN, which fails both comparisons below and would
  // end up as PartiallyCovered.
  if (total == 0) {
    return {std::nullopt, CoverageBand::NoData,
            "No approved-knowledge span was measured for this source (it ingested nothing, or only boilerplate) — "
            "shown as 'no data', not a green 1.0."};
  }
  const double ratio = static_cast<double>(covered) / static_cast<double>(total);
  // The band is chosen from the unrounded ratio. With 999 covered and 1 uncovered the ratio is
  // 0.999, so the source stays PartiallyCovered although its sentence says 100%.
  if (ratio >= 1.0) {
    return {ratio, CoverageBand::FullyCovered,
            "All approved knowledge from this source reached the index (an honest 1.0; boilerplate is excluded, not "
            "counted against it)."};
  }
  // Reached exactly when nothing was covered, since 0 divided by a non-zero total is exactly 0.0.
  // One covered span among 1000 gives 0.001 and goes on to the partial case, where the sentence
  // says 0%.
  if (ratio <= 0.0) {
    return {ratio, CoverageBand::NotCovered,
            "None of this source's approved knowledge reached the index; " + std::to_string(uncovered) +
                " area(s) were genuinely missed."};
  }
  return {ratio, CoverageBand::PartiallyCovered,
          std::to_string(rounded_percent(ratio)) + "% of this source's approved knowledge reached the index; " +
              std::to_string(uncovered) + " area(s) were genuinely missed."};
}

// Uses the thresholds of source_band on counts summed over the sources, so larger sources weigh
// more. A source with 1 of 1 covered and another with 0 of 3 give 1 / 4 = 0.25, not the 0.5 an
// average of their ratios would give. A change to the thresholds belongs in both functions.
Banded corpus_band(std::uint64_t covered, std::uint64_t uncovered) {
  const std::uint64_t total = covered + uncovered;
  if (total == 0) {
    return {std::nullopt, CoverageBand::NoData,
            "The corpus has no measurable approved-knowledge span (nothing ingested, or only boilerplate) — 'no "
            "data', not a green 1.0."};
  }
  const double ratio = static_cast<double>(covered) / static_cast<double>(total);
  if (ratio >= 1.0) {
    return {ratio, CoverageBand::FullyCovered,
            "Every approved source got all of its knowledge into the index (an honest 1.0 across the corpus; "
            "boilerplate excluded)."};
  }
  if (ratio <= 0.0) {
    return {ratio, CoverageBand::NotCovered,
            "None of the corpus's approved knowledge reached the index; " + std::to_string(uncovered) +
                " area(s) were genuinely missed."};
  }
  return {ratio, CoverageBand::PartiallyCovered,
          std::to_string(rounded_percent(ratio)) + "% of the corpus's approved knowledge reached the index; " +
              std::to_string(uncovered) + " area(s) across all sources were genuinely missed."};
}

// Returns views of string literals, so a result stays valid after the entry it was chosen for has
// been moved away.
std::string_view status_annotation(CoverageStatus status) noexcept {
  switch (status) {
    case CoverageStatus::Distilled:
      return "Semantically distilled into a retrievable cluster (approved knowledge got in).";
    case CoverageStatus::FallbackChunked: return "Bulk-chunked rather than distilled, but still retrievable in the index.";
    case CoverageStatus::BoilerplateDropped:
      return "Dropped as boilerplate — legitimately excluded from the coverage denominator, not a gap.";
  }
  // Reached only for a value outside the enumerators, which gets an empty sentence.
  return {};
}

// Gives every anchor of one list its own copy of the same sentence and keeps their order.
std::vector<AnnotatedAnchor> annotate_anchors(const std::vector<AnchorRow>& anchors, std::string_view sentence) {
  std::vector<AnnotatedAnchor> out;
  out.reserve(anchors.size());
  for (const auto& a : anchors) out.push_back({a.id, a.anchor, std::string(sentence)});
  return out;
}

// Writes the separator, the key and the colon; the caller must then append exactly one value. Pass
// `first` for the opening member of an object and nowhere else, or the commas come out wrong: a
// first key "a" gives "a": and a following key "b" gives ,"b": with its leading comma.
void write_key(std::string& out, std::string_view key, bool first = false) {
  if (!first) out += ',';
  core::json::write_string(out, key);
  out += ':';
}

void write_text(std::string& out, std::string_view key, std::string_view value, bool first = false) {
  write_key(out, key, first);
  core::json::write_string(out, value);
}

// Has no `first` parameter and so always starts with a comma; a count that opens an object has to
// be written through write_key.
void write_count(std::string& out, std::string_view key, std::uint64_t n) {
  write_key(out, key);
  out += std::to_string(n);
}

// An absent figure keeps its key and becomes null, so a reader can tell "nothing measured" from a
// measured 0.
void write_figure(std::string& out, std::string_view key, std::optional<double> figure) {
  write_key(out, key);
  if (figure) {
    core::json::write_float(out, *figure);
  } else {
    out += "null";
  }
}

void write_anchors(std::string& out, std::string_view key, const std::vector<AnnotatedAnchor>& anchors) {
  write_key(out, key);
  out += '[';
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    if (i > 0) out += ',';
    out += '{';
    write_text(out, "anchor_id", anchors[i].anchor_id, true);
    write_text(out, "anchor", anchors[i].anchor);
    write_text(out, "annotation", anchors[i].annotation);
    out += '}';
  }
  out += ']';
}

}  // namespace

std::string_view coverage_band_text(CoverageBand band) noexcept {
  switch (band) {
    case CoverageBand::FullyCovered: return "fully-covered";
    case CoverageBand::PartiallyCovered: return "partially-covered";
    case CoverageBand::NotCovered: return "not-covered";
    case CoverageBand::NoData: return "no-data";
  }
  // A value outside the enumerators falls back to the band that makes no claim about coverage.
  return "no-data";
}

// Expects a finite ratio that is not negative, since the result is cast to an unsigned type; the
// callers here pass values strictly between 0 and 1. For example 0.125 becomes 12.5 and then 13.
// The result only goes into sentences and does not choose a band.
std::uint64_t rounded_percent(double ratio) noexcept { return static_cast<std::uint64_t>(std::round(ratio * 100.0)); }

Result<std::uint64_t, ZantoriaError> count_chunk_refs(const core::ValueMap& row, std::string_view entry_id) {
  const core::Value* v = row.get("chunk_refs");
  // The column may arrive already decoded as an array or as JSON text. An absent column leaves `v`
  // null, passes both branches and ends in the last error.
  if (const auto* arr = v ? v->as_array() : nullptr) return static_cast<std::uint64_t>(arr->size());
  if (const auto* text = v ? v->as_string() : nullptr) {
    auto doc = core::json::read(text->view());
    if (!doc) {
      return Err(ZantoriaError::query_build("IndexEntry `" + std::string(entry_id) +
                                            "`: chunk_refs is not a JSON array: " + doc.error().to_string()));
    }
    // The elements are not checked: ["a","b"] and [1,null] both count 2, and [] is a valid 0. Text
    // that parses to something else, such as {}, is refused below with its type named.
    if (const auto* parsed = doc->as_array()) return static_cast<std::uint64_t>(parsed->size());
    return Err(ZantoriaError::query_build("IndexEntry `" + std::string(entry_id) +
                                          "`: chunk_refs is not a JSON array: invalid type: " +
                                          std::string(refused_value_text(*doc)) + ", expected a sequence"));
  }
  return Err(ZantoriaError::query_build("IndexEntry `" + std::string(entry_id) +
                                        "`: chunk_refs expected a JSON array, got " + refused_column_text(v)));
}

// The first column that fails ends the decoding, so the order of these reads decides which error a
// row with several bad columns reports.
Result<IndexDescription, ZantoriaError> decode_index_description(const core::ValueMap& row) {
  IndexDescription out;
  // Read first because the status and chunk_refs steps below take it as the entry's id for their
  // errors.
  QV_TRY_ASSIGN(out.index_key, required_text_column(row, kIndexEntry, "id"));
  QV_TRY_ASSIGN(out.description, required_text_column(row, kIndexEntry, "description"));
  QV_TRY_ASSIGN(const std::string status, required_text_column(row, kIndexEntry, "coverage_status"));
  QV_TRY_ASSIGN(out.coverage_status, parse_coverage_status(status, out.index_key));
  QV_TRY_ASSIGN(out.framework_tag, nullable_string_column(row, "framework_tag", kIndexEntry));
  QV_TRY_ASSIGN(out.backing_chunk_count, count_chunk_refs(row, out.index_key));
  return out;
}

// Copies from the corpus, which stays untouched, but takes the entries by value and moves them
// into the report. Sources and entries keep their incoming order.
AnnotatedCoverageReport annotate_corpus_coverage(const CorpusCoverage& corpus, std::vector<IndexDescription> entries) {
  AnnotatedCoverageReport report;
  report.sources.reserve(corpus.sources.size());
  for (const auto& s : corpus.sources) {
    // The uncovered count is the length of the span list, so the figure in the sentence matches
    // the spans listed under the source.
    const std::uint64_t uncovered = s.uncovered.size();
    Banded b = source_band(s.covered_span_count, uncovered);
    AnnotatedSource a;
    a.source_id = s.source_id;
    a.coverage = b.ratio;
    a.band = b.band;
    a.annotation = std::move(b.annotation);
    a.covered_span_count = s.covered_span_count;
    a.boilerplate_span_count = s.boilerplate_span_count;
    a.uncovered.reserve(uncovered);
    for (const auto& span : s.uncovered) {
      const auto* text = span.span.as_string();
      a.uncovered.push_back({span.source_id, span.locator, text ? std::string(text->view()) : span.span.to_text()});
    }
    // The totals add up the same numbers the source bands were made from, so the corpus figure
    // agrees with the listed sources.
    report.total_covered_spans += s.covered_span_count;
    report.total_boilerplate_spans += s.boilerplate_span_count;
    report.total_uncovered_spans += uncovered;
    // Counts a source once however many areas it missed. A source with no data has no uncovered
    // spans and is not a gap.
    if (uncovered > 0) ++report.completeness.sources_with_gaps;
    report.sources.push_back(std::move(a));
  }
  report.index_descriptions.reserve(entries.size());
  for (auto& e : entries) {
    // The status has to be read before the next statement moves the entry.
    const std::string_view sentence = status_annotation(e.coverage_status);
    report.index_descriptions.push_back({std::move(e), std::string(sentence)});
  }
  auto& c = report.completeness;
  c.sources_represented = report.sources.size();
  c.unbacked_anchors = annotate_anchors(corpus.unbacked, kUnbackedSentence);
  c.orphaned_anchors = annotate_anchors(corpus.orphaned, kOrphanedSentence);
  // Any single gap or problem anchor makes the report incomplete. The band plays no part: a corpus
  // with no measured spans and no problem anchors is complete while its band is NoData.
  c.is_complete = c.sources_with_gaps == 0 && c.unbacked_anchors.empty() && c.orphaned_anchors.empty();
  // Needs the totals of the whole source loop, so it cannot move above it.
  Banded b = corpus_band(report.total_covered_spans, report.total_uncovered_spans);
  report.corpus_coverage = b.ratio;
  report.corpus_band = b.band;
  report.corpus_annotation = std::move(b.annotation);
  report.scope_label = corpus.scope_label;
  return report;
}

boost::asio::awaitable<Result<AnnotatedCoverageReport, ZantoriaError>> render_corpus_coverage(
    std::shared_ptr<ZantoriaExpress> ex, std::optional<std::string> tenant_id, std::string scope_label,
    AnchorResolver resolver) {
  // A failed resolver call must not hide a failure of the render's own
  // reads behind it: the call only skips its anchor here (as the sweep
  // does), the first failure is kept, and it is returned once everything
  // else has been read.
  struct ResolverFailure {
    // Guards `first`, so that of overlapping resolver calls only one can store its error.
    std::mutex mu;
    std::optional<ZantoriaError> first;
  };
  // Owned by both the wrapper and this coroutine, so the record lives as long as either still
  // needs it.
  auto failure = std::make_shared<ResolverFailure>();
  AnchorResolver keeping = [failure, resolver = std::move(resolver)](std::string_view anchor)
      -> Result<bool, ZantoriaError> {
    // Called before the lock is taken, so a slow resolver does not hold up another call that is
    // recording its failure.
    auto resolves = resolver(anchor);
    if (resolves) return resolves;
    const std::lock_guard lock(failure->mu);
    if (!failure->first) failure->first = std::move(resolves).error();
    return true;  // a resolving anchor is not orphaned: skipped
  };
  // The executor pointer and the tenant are passed without a move because the listing below uses
  // them again. The label can be given away, as the report takes it back from the corpus.
  auto corpus = co_await compute_corpus_coverage(ex, tenant_id, std::move(scope_label), std::move(keeping));
  // Returns at once without looking at the kept resolver failure, which is how a failed read here
  // wins over it. The two returns below work the same way.
  if (!corpus) co_return Err(std::move(corpus).error());
  auto rows_listing = ex->list(std::string(kIndexEntry), express::ListQuery{}, express::ReadOptions{tenant_id});
  auto rows = co_await std::move(rows_listing);
  if (!rows) co_return Err(std::move(rows).error());
  std::vector<IndexDescription> entries;
  entries.reserve(rows->size());
  for (const auto& row : *rows) {
    auto entry = decode_index_description(row);
    if (!entry) co_return Err(std::move(entry).error());
    entries.push_back(std::move(*entry));
  }
  {
    // Checked only after the last read and decode. Moving it up would let a resolver failure hide
    // a later read error; dropping it would deliver a report in which anchors that could not be
    // checked pass as resolving.
    const std::lock_guard lock(failure->mu);
    if (failure->first) co_return Err(std::move(*failure->first));
  }
  AnnotatedCoverageReport report = annotate_corpus_coverage(*corpus, std::move(entries));
  // The level is tested first so the field strings are not built when nobody reads them.
  if (common::log::enabled(common::log::Level::Debug)) {
    const auto& c = report.completeness;
    common::log::debug(kTarget, "rendered annotated coverage report",
                       {{"scope_label", report.scope_label},
                        {"sources", std::to_string(report.sources.size())},
                        {"index_descriptions", std::to_string(report.index_descriptions.size())},
                        {"sources_with_gaps", std::to_string(c.sources_with_gaps)},
                        {"unbacked", std::to_string(c.unbacked_anchors.size())},
                        {"orphaned", std::to_string(c.orphaned_anchors.size())},
                        {"is_complete", c.is_complete ? "true" : "false"}});
  }
  co_return report;
}

// Appends to one string by hand, so each object must open with a `first` member and each array
// loop writes its own commas. Keys are always present, and absent values are null.
std::string coverage_report_json(const AnnotatedCoverageReport& report) {
  std::string out = "{";
  write_text(out, "scope_label", report.scope_label, true);
  write_figure(out, "corpus_coverage", report.corpus_coverage);
  write_text(out, "corpus_band", coverage_band_text(report.corpus_band));
  write_text(out, "corpus_annotation", report.corpus_annotation);
  write_count(out, "total_covered_spans", report.total_covered_spans);
  write_count(out, "total_boilerplate_spans", report.total_boilerplate_spans);
  write_count(out, "total_uncovered_spans", report.total_uncovered_spans);
  write_key(out, "sources");
  out += '[';
  for (std::size_t i = 0; i < report.sources.size(); ++i) {
    const auto& s = report.sources[i];
    if (i > 0) out += ',';
    out += '{';
    write_text(out, "source_id", s.source_id, true);
    write_figure(out, "coverage", s.coverage);
    write_text(out, "band", coverage_band_text(s.band));
    write_text(out, "annotation", s.annotation);
    write_count(out, "covered_span_count", s.covered_span_count);
    write_count(out, "boilerplate_span_count", s.boilerplate_span_count);
    write_key(out, "uncovered");
    out += '[';
    for (std::size_t j = 0; j < s.uncovered.size(); ++j) {
      if (j > 0) out += ',';
      out += '{';
      write_text(out, "source_id", s.uncovered[j].source_id, true);
      write_text(out, "locator", s.uncovered[j].locator);
      write_text(out, "span_display", s.uncovered[j].span_display);
      out += '}';
    }
    // Closes the uncovered array and then the source object.
    out += "]}";
  }
  out += ']';
  write_key(out, "index_descriptions");
  out += '[';
  for (std::size_t i = 0; i < report.index_descriptions.size(); ++i) {
    const auto& d = report.index_descriptions[i];
    if (i > 0) out += ',';
    out += '{';
    write_text(out, "index_key", d.entry.index_key, true);
    write_text(out, "description", d.entry.description);
    write_text(out, "coverage_status", coverage_status_text(d.entry.coverage_status));
    write_text(out, "status_annotation", d.status_annotation);
    write_key(out, "framework_tag");
    // Handled here because write_text takes only a present string; a missing tag becomes null,
    // distinct from an empty one.
    if (d.entry.framework_tag) {
      core::json::write_string(out, *d.entry.framework_tag);
    } else {
      out += "null";
    }
    write_count(out, "backing_chunk_count", d.entry.backing_chunk_count);
    out += '}';
  }
  out += ']';
  const auto& c = report.completeness;
  write_key(out, "completeness");
  out += '{';
  // Opens the completeness object, so it goes through write_key with `first` instead of
  // write_count, which would put a comma after the brace.
  write_key(out, "sources_represented", true);
  out += std::to_string(c.sources_represented);
  write_count(out, "sources_with_gaps", c.sources_with_gaps);
  write_anchors(out, "unbacked_anchors", c.unbacked_anchors);
  write_anchors(out, "orphaned_anchors", c.orphaned_anchors);
  write_key(out, "is_complete");
  out += c.is_complete ? "true" : "false";
  // Closes completeness and the report together, so a new top-level member has to go before
  // completeness or split this pair.
  out += "}}";
  return out;
}

}  // namespace quorvel::zantoria::provenance
