// The activation report of one tenant: which declared retrieval clusters
// (IndexEntry rows) and which agent artifacts (agents, skills, rules, hooks)
// agents used, how many distinct agents used each, and whether a cluster's
// retrievals were judged to have reached the answer. Unlike the stream-only
// overlap it shows declared clusters nobody activated, and activated keys
// nobody declared. It only reads.
//
//   auto report = co_await render_activation_report(ex, "acme", "nightly", 3);
//   activation_report_json(*report)   // {"scope_label":"nightly","threshold":3,"indexes":[...],...}
//
// Closed vocabularies are matched exactly (no trimming, no case folding) and
// an unknown word fails the render; nothing is coerced or defaulted. Rows
// sort bytewise by key with stable sorts; every sentence comes from fixed
// tables.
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
#include "zantoria/provenance/activation_overlap.hpp"

namespace quorvel::zantoria {
class ZantoriaExpress;
}

namespace quorvel::zantoria::provenance {

enum class ActivationBucket : std::uint8_t { NotActivated, ActivatedUnattributed, OneAgent, Some, Many };
enum class IncorporationState : std::uint8_t { Incorporated, RetrievedNotIncorporated, RetrievedUnjudged, NotRetrieved };
enum class ArtifactType : std::uint8_t { Agent, Skill, Rule, Hook };
enum class ObservationTier : std::uint8_t { Observed, Availability, SelfReported };

std::string_view activation_bucket_text(ActivationBucket b) noexcept;     // "not-activated", ...
std::string_view incorporation_state_text(IncorporationState s) noexcept;  // "incorporated", ...
std::string_view artifact_type_text(ArtifactType t) noexcept;              // "agent", ...
std::string_view observation_tier_text(ObservationTier t) noexcept;        // "observed", ...
// Exact names only.
std::optional<ArtifactType> parse_artifact_type(std::string_view text) noexcept;
std::optional<ObservationTier> parse_observation_tier(std::string_view text) noexcept;

struct IndexActivationRow {
  std::string index_key;
  std::string description;
  std::optional<std::string> framework_tag;
  std::uint64_t distinct_agent_count = 0;
  ActivationBucket bucket = ActivationBucket::NotActivated;
  IncorporationState incorporation = IncorporationState::NotRetrieved;
  std::string annotation;
};

struct ArtifactActivationRow {
  std::string artifact_id;
  ArtifactType artifact_type = ArtifactType::Agent;
  ObservationTier observation_tier = ObservationTier::Observed;
  std::uint64_t distinct_agent_count = 0;
  ActivationBucket bucket = ActivationBucket::ActivatedUnattributed;
  std::string annotation;
};

struct UndeclaredIndexActivation {
  std::string index_key;
  std::uint64_t distinct_agent_count = 0;
  ActivationBucket bucket = ActivationBucket::ActivatedUnattributed;
  IncorporationState incorporation = IncorporationState::NotRetrieved;
  std::string annotation;
};

struct ActivationRenderReport {
  std::string scope_label;
  std::uint64_t threshold = 0;
  std::vector<IndexActivationRow> indexes;
  std::vector<ArtifactActivationRow> artifacts;
  std::uint64_t indexes_not_activated = 0;
  std::uint64_t indexes_activated_unattributed = 0;
  std::vector<UndeclaredIndexActivation> undeclared_index_activations;
};

// The judgement of one RagIndexActivationEvent row: none (not yet judged)
// for a missing or null column, a boolean, or the integers 0 and 1; anything
// else is QueryBuild "RagIndexActivationEvent `<key>`: incorporated expected
// a boolean or null (null = not-yet-judged), got <kind> (fail-closed: never
// coerced to a judgement)".
Result<std::optional<bool>, ZantoriaError> incorporated_column(const core::ValueMap& row, std::string_view index_key);

// The rows the render read, already scoped to one tenant.
struct ActivationReportInput {
  std::vector<ActivationOverlap> index_overlap;  // aggregate_activation_overlap of the index stream
  std::vector<core::ValueMap> index_entries;     // IndexEntry
  std::vector<core::ValueMap> index_events;      // RagIndexActivationEvent
  std::vector<core::ValueMap> artifact_events;   // ArtifactActivationEvent
};

// The report built from `input`: decode (the first bad row, and in it the
// first bad column, decides the error), classify, sort, count, then the
// DEBUG event "rendered activation report" on
// quorvel_zantoria::rag_provenance::activation_render.
Result<ActivationRenderReport, ZantoriaError> build_activation_report(std::string scope_label, std::uint64_t threshold,
                                                                      const ActivationReportInput& input);

// The tenant check (TenantRequired naming IndexEntry before any read), the
// index overlap, then the three listings one after another, then
// build_activation_report. Errors of the reads come back unchanged.
boost::asio::awaitable<Result<ActivationRenderReport, ZantoriaError>> render_activation_report(
    std::shared_ptr<ZantoriaExpress> ex, std::optional<std::string> tenant_id, std::string scope_label,
    std::uint64_t threshold);

// The report's JSON text with its keys in declaration order (framework_tag
// null when absent).
std::string activation_report_json(const ActivationRenderReport& report);

}  // namespace quorvel::zantoria::provenance
