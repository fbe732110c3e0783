// The corpus coverage in a form a reader who does not read code can act on:
// every figure with a band and a plain sentence, every index entry with the
// meaning of its status, every problem anchor with what is wrong, and a
// completeness verdict.
//
//   auto report = co_await render_corpus_coverage(ex, "acme", "approved-2026", resolver);
//   coverage_report_json(*report)   // {"scope_label":"approved-2026","corpus_coverage":null,...}
//
// An empty denominator is "no-data", never a green 1.0. A partially covered
// source keeps its band even when its rounded percentage reads 0 or 100.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/provenance/coverage.hpp"

namespace quorvel::zantoria::provenance {

enum class CoverageBand : std::uint8_t { FullyCovered, PartiallyCovered, NotCovered, NoData };
// "fully-covered", "partially-covered", "not-covered", "no-data".
std::string_view coverage_band_text(CoverageBand band) noexcept;

struct IndexDescription {
  std::string index_key;
  std::string description;
  CoverageStatus coverage_status = CoverageStatus::Distilled;
  std::optional<std::string> framework_tag;
  std::uint64_t backing_chunk_count = 0;
};

struct AnnotatedSpan {
  std::string source_id;
  std::string locator;
  std::string span_display;  // a text span as it stands, others by Value::to_text
};

struct AnnotatedSource {
  std::string source_id;
  std::optional<double> coverage;
  CoverageBand band = CoverageBand::NoData;
  std::string annotation;
  std::uint64_t covered_span_count = 0;
  std::uint64_t boilerplate_span_count = 0;
  std::vector<AnnotatedSpan> uncovered;
};

struct AnnotatedAnchor {
  std::string anchor_id;
  std::string anchor;
  std::string annotation;
};

struct Completeness {
  std::uint64_t sources_represented = 0;
  std::uint64_t sources_with_gaps = 0;
  std::vector<AnnotatedAnchor> unbacked_anchors;
  std::vector<AnnotatedAnchor> orphaned_anchors;
  bool is_complete = true;
};

struct AnnotatedIndexDescription {
  IndexDescription entry;
  std::string status_annotation;
};

struct AnnotatedCoverageReport {
  std::string scope_label;
  std::optional<double> corpus_coverage;
  CoverageBand corpus_band = CoverageBand::NoData;
  std::string corpus_annotation;
  std::uint64_t total_covered_spans = 0;
  std::uint64_t total_boilerplate_spans = 0;
  std::uint64_t total_uncovered_spans = 0;
  std::vector<AnnotatedSource> sources;
  std::vector<AnnotatedIndexDescription> index_descriptions;
  Completeness completeness;
};

// The elements of an entry's chunk_refs (an array, or the JSON text of one),
// not read themselves; anything else is QueryBuild.
Result<std::uint64_t, ZantoriaError> count_chunk_refs(const core::ValueMap& row, std::string_view entry_id);
// id, description, coverage_status, framework_tag, chunk_refs, in that order.
Result<IndexDescription, ZantoriaError> decode_index_description(const core::ValueMap& row);

// ratio x 100 to the nearest whole number, halves away from zero.
std::uint64_t rounded_percent(double ratio) noexcept;

// Bands, sentences, totals and completeness. Pure; cannot fail.
AnnotatedCoverageReport annotate_corpus_coverage(const CorpusCoverage& corpus, std::vector<IndexDescription> entries);

// The corpus coverage, then the IndexEntry listing decoded in order, then
// annotate_corpus_coverage and the DEBUG event "rendered annotated coverage
// report" on quorvel_zantoria::rag_provenance::coverage_render. A failed
// resolver call skips its anchor and the pass goes on; the first such
// failure is returned only when every read succeeded, so a failure of the
// render's own wins over it.
boost::asio::awaitable<Result<AnnotatedCoverageReport, ZantoriaError>> render_corpus_coverage(
    std::shared_ptr<ZantoriaExpress> ex, std::optional<std::string> tenant_id, std::string scope_label,
    AnchorResolver resolver);

// The report's JSON text, keys in the report's fixed order; figures in the
// shortest form that reads back to the same float, absent ones null.
std::string coverage_report_json(const AnnotatedCoverageReport& report);

}  // namespace quorvel::zantoria::provenance
