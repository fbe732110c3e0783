// How many distinct agents touched each key of one activation stream, for one
// tenant: the index stream (RagIndexActivationEvent by index_key) or the
// artifact stream (ArtifactActivationEvent by artifact_id). Only keys with
// events appear; a key whose events name no agent is "activated-unattributed",
// which does not mean nobody touched it.
//
//   aggregate_artifact_activation_overlap(ex, "acme", 2)
//     -> [{k0, 0, activated-unattributed}, {k1, 2, some}]
//
// The whole stream of the tenant is read with one listing and grouped in
// memory; rows come out in byte order of their keys.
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

namespace quorvel::zantoria {
class ZantoriaExpress;
}

namespace quorvel::zantoria::provenance {

// 0 agents, 1 agent, 2..threshold, above threshold (and at least 2).
enum class OverlapBucket : std::uint8_t { ActivatedUnattributed, OneAgent, Some, Many };
// "activated-unattributed", "1-agent", "some", "many".
std::string_view overlap_bucket_text(OverlapBucket bucket) noexcept;
// The bucket of `distinct_agents`; a threshold below 2 leaves "some" empty.
OverlapBucket overlap_bucket_for(std::uint64_t distinct_agents, std::uint64_t threshold) noexcept;

struct ActivationOverlap {
  std::string key;
  std::uint64_t distinct_agent_count = 0;
  OverlapBucket bucket = OverlapBucket::ActivatedUnattributed;
  friend bool operator==(const ActivationOverlap&, const ActivationOverlap&) = default;
};

// The key column's text (the empty text is a key); QueryBuild "<model>:
// activation-overlap key column `<column>` expected a non-null string, got
// None" for a missing column, "Some(<kind>)" for any other value
// (row_readers.hpp).
Result<std::string, ZantoriaError> activation_key_of(const core::ValueMap& row, std::string_view key_column,
                                                     std::string_view model);
// agent_id: a text is an agent (the empty one too); missing or NULL is none
// (the main agent, not a distinct one). Any other kind is QueryBuild naming
// only the kind ("<integer>", ...), never the value.
Result<std::optional<std::string>, ZantoriaError> activation_agent_of(const core::ValueMap& row,
                                                                      std::string_view model);

// The overlap rows of `rows` (one event each), or the first row's error.
Result<std::vector<ActivationOverlap>, ZantoriaError> group_activation_overlap(
    const std::vector<core::ValueMap>& rows, std::string_view model, std::string_view key_column,
    std::uint64_t threshold);

// The tenant check (TenantRequired naming `model` before any statement),
// one listing of the model's rows under the tenant, then
// group_activation_overlap. Listing errors come back unchanged.
boost::asio::awaitable<Result<std::vector<ActivationOverlap>, ZantoriaError>> aggregate_activation_overlap(
    std::shared_ptr<ZantoriaExpress> ex, std::optional<std::string> tenant_id, std::string model,
    std::string key_column, std::uint64_t threshold);

// RagIndexActivationEvent by index_key.
boost::asio::awaitable<Result<std::vector<ActivationOverlap>, ZantoriaError>> aggregate_index_activation_overlap(
    std::shared_ptr<ZantoriaExpress> ex, std::optional<std::string> tenant_id, std::uint64_t threshold);
// ArtifactActivationEvent by artifact_id.
boost::asio::awaitable<Result<std::vector<ActivationOverlap>, ZantoriaError>> aggregate_artifact_activation_overlap(
    std::shared_ptr<ZantoriaExpress> ex, std::optional<std::string> tenant_id, std::uint64_t threshold);

}  // namespace quorvel::zantoria::provenance
