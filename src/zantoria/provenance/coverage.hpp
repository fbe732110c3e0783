// How much of each approved source's knowledge reached the index, for one
// tenant. A span of a source is covered when a chunk of it feeds a distilled
// or fallback-chunked entry, boilerplate when it only feeds a
// boilerplate-dropped entry, and uncovered otherwise; boilerplate counts in
// neither part of the ratio, and a source with nothing measurable has no
// coverage at all rather than a flattering 1.0.
//
//   auto c = co_await compute_source_coverage(ex, "acme", "docs/guide.md", "approved-2026");
//   c->coverage()   // none, or covered / (covered + uncovered)
//
// Read-only; every call lists the rows afresh.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/provenance/sweeps.hpp"

namespace quorvel::zantoria::provenance {

enum class CoverageStatus : std::uint8_t { Distilled, FallbackChunked, BoilerplateDropped };
// "distilled", "fallback-chunked", "boilerplate-dropped".
std::string_view coverage_status_text(CoverageStatus status) noexcept;
// The exact texts only; anything else is QueryBuild "IndexEntry `<id>`:
// unrecognized coverage_status `<text>` (fail-closed: ...)".
Result<CoverageStatus, ZantoriaError> parse_coverage_status(std::string_view text, std::string_view entry_id);

struct ChunkRow {
  std::string index_key;
  std::string source_id;
  std::string locator;
  core::Value span;  // never null
};

struct UncoveredSpan {
  std::string source_id;
  std::string locator;
  core::Value span;
};

struct SourceCoverage {
  std::string source_id;
  std::string scope_label;
  std::vector<UncoveredSpan> uncovered;  // first-seen order
  std::uint64_t covered_span_count = 0;
  std::uint64_t boilerplate_span_count = 0;

  // covered / (covered + uncovered), none when both are 0.
  std::optional<double> coverage() const noexcept;
  bool has_data() const noexcept { return covered_span_count + uncovered.size() > 0; }
  bool has_gaps() const noexcept { return !uncovered.empty(); }
};

struct CorpusCoverage {
  std::string scope_label;
  std::vector<SourceCoverage> sources;  // first-seen order
  std::vector<AnchorRow> orphaned;
  std::vector<AnchorRow> unbacked;
  bool is_clean() const noexcept { return orphaned.empty() && unbacked.empty(); }
};

using StatusMap = std::unordered_map<std::string, CoverageStatus>;

// QueryBuild "<model>: column `<column>` expected a string, got <kind>".
Result<std::string, ZantoriaError> required_text_column(const core::ValueMap& row, std::string_view model,
                                                        std::string_view column);
// The chunk's (source_id, locator, span) from its `source_ref` (an object,
// or the JSON text of one); span must be present and not null.
Result<ChunkRow, ZantoriaError> parse_source_ref(const core::ValueMap& row);
// index_key, then source_ref, row by row; the first failure ends it.
Result<std::vector<ChunkRow>, ZantoriaError> decode_chunk_rows(const std::vector<core::ValueMap>& rows);
// id -> status; a later row of the same id replaces the earlier status.
Result<StatusMap, ZantoriaError> decode_index_statuses(const std::vector<core::ValueMap>& rows);

// Spans are (source_id, locator, span) with spans equal only in the same
// kind (the integer 3 is not the float 3.0); the best state of a span's
// chunks wins. Pure.
SourceCoverage measure_source(std::string_view source_id, std::string scope_label, const std::vector<ChunkRow>& chunks,
                              const StatusMap& statuses);
// One SourceCoverage per distinct source id, in first-seen order. Pure.
std::vector<SourceCoverage> measure_corpus(const std::string& scope_label, const std::vector<ChunkRow>& chunks,
                                           const StatusMap& statuses);

// Chunk rows, then IndexEntry rows, then the measure.
boost::asio::awaitable<Result<SourceCoverage, ZantoriaError>> compute_source_coverage(
    std::shared_ptr<ZantoriaExpress> ex, std::optional<std::string> tenant_id, std::string source_id,
    std::string scope_label);
// Every source, then the anchor read and both sweeps over the same anchors.
boost::asio::awaitable<Result<CorpusCoverage, ZantoriaError>> compute_corpus_coverage(
    std::shared_ptr<ZantoriaExpress> ex, std::optional<std::string> tenant_id, std::string scope_label,
    AnchorResolver resolver);

}  // namespace quorvel::zantoria::provenance
