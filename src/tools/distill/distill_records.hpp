// The records one distillation pass produces and retrieval returns, and
// their JSON forms for Python: no white space, keys in the order below
// (not sorted), enumerations as their texts, offsets and counts as
// integers.
//
//   distill_outcome_json({})
//     == R"({"artifacts":[],"specs":[],"chunks":[],"descriptions":[],"anchors":[],)"
//        R"("coverage":{"distilled_clusters":0,"fallback_chunked_clusters":0,"boilerplate_dropped_spans":0}})"
//
// Also the shared small types of the distiller's rows: the half-open byte
// span, the source reference, the coverage kinds and the anchor origins,
// and the five classification levels read exactly ("Secret" is no level).
// Pure values and functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "governance/classification.hpp"

namespace quorvel::tools::distill {

using governance::ClassificationLevel;

// A half-open [start, end) range of byte offsets into UTF-8 content.
struct SourceSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const SourceSpan&, const SourceSpan&) = default;
};

struct SourceRef {
  std::string source_id;
  std::string locator;
  SourceSpan span;
  friend bool operator==(const SourceRef&, const SourceRef&) = default;
};

enum class CoverageStatus : std::uint8_t { Distilled, FallbackChunked, BoilerplateDropped };
// "distilled", "fallback-chunked", "boilerplate-dropped".
std::string_view coverage_text(CoverageStatus status) noexcept;

// "public", "restricted", "confidential", "secret", "top_secret".
std::string_view level_text(ClassificationLevel level) noexcept;
// Exactly one of the five level texts (case-sensitive, not trimmed), else
// nothing.
std::optional<ClassificationLevel> parse_level(std::string_view text) noexcept;

enum class AnchorOrigin : std::uint8_t { Distilled, HandAuthored };
// "distilled", "hand-authored".
std::string_view origin_text(AnchorOrigin origin) noexcept;

struct AnchorRef {
  std::string anchor;
  AnchorOrigin origin = AnchorOrigin::Distilled;
  friend bool operator==(const AnchorRef&, const AnchorRef&) = default;
};

struct ArtifactRef {
  std::string path;
  AnchorRef anchor;
  friend bool operator==(const ArtifactRef&, const ArtifactRef&) = default;
};

struct SpecRef {
  std::string path;
  std::string heading;
  friend bool operator==(const SpecRef&, const SpecRef&) = default;
};

struct DistilledChunk {
  std::string chunk_id;
  SourceRef source_ref;
  std::vector<AnchorRef> anchors;
  CoverageStatus coverage_status = CoverageStatus::Distilled;
  friend bool operator==(const DistilledChunk&, const DistilledChunk&) = default;
};

struct ClusterDescription {
  std::string cluster_id;
  std::string description;
  std::vector<std::string> chunk_refs;  // in span order
  CoverageStatus coverage_status = CoverageStatus::Distilled;
  friend bool operator==(const ClusterDescription&, const ClusterDescription&) = default;
};

struct DistillCoverage {
  std::uint64_t distilled_clusters = 0;
  std::uint64_t fallback_chunked_clusters = 0;
  std::uint64_t boilerplate_dropped_spans = 0;
  friend bool operator==(const DistillCoverage&, const DistillCoverage&) = default;
};

struct DistillOutcome {
  std::vector<ArtifactRef> artifacts;
  std::vector<SpecRef> specs;
  std::vector<DistilledChunk> chunks;
  std::vector<ClusterDescription> descriptions;
  std::vector<AnchorRef> anchors;
  DistillCoverage coverage;
  friend bool operator==(const DistillOutcome&, const DistillOutcome&) = default;
};

struct RankedChunk {
  std::string chunk_id;
  double score = 0;
  AnchorRef anchor;
  std::string description;  // of the chunk's cluster
  CoverageStatus coverage_status = CoverageStatus::Distilled;
};

struct RetrieveResult {
  std::vector<RankedChunk> ranked;  // best first
};

// {"artifacts":[{"path","anchor":{"anchor","origin"}}],"specs":[{"path","heading"}],
//  "chunks":[{"chunk_id","source_ref":{"source_id","locator","span":{"start","end"}},
//             "coverage_status","anchors":[...]}],
//  "descriptions":[{"cluster_id","description","coverage_status","chunk_refs"}],
//  "anchors":[...],"coverage":{"distilled_clusters","fallback_chunked_clusters",
//  "boilerplate_dropped_spans"}}
std::string distill_outcome_json(const DistillOutcome& outcome);
// {"ranked":[{"chunk_id","score","anchor":{"anchor","origin"},"description",
// "coverage_status"}]}; a NaN or infinite score is null.
std::string retrieve_result_json(const RetrieveResult& result);

}  // namespace quorvel::tools::distill
