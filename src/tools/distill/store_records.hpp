// The distiller's provenance rows: the in-memory records of a landing
// (IndexEntry, Chunk, AccountabilityAnchor, EmbeddingTarget), the exact
// column maps written for them, the index entry built from a cluster, the
// merge of an anchor's back-references and the equality that makes a
// repeated landing a no-op.
//
//   json_string_list({"a", "b\"c"})                      == R"(["a","b\"c"])"
//   source_ref_text({"doc-1", "a.md", {0, 12}})
//     == R"({"source_id":"doc-1","locator":"a.md","span":{"start":0,"end":12}})"
//   embedding_id("s", true, "c1")                        == "emb::s::chunk::c1"
//
// Every column value is a String; structured columns hold JSON text without
// white space (the one JSON writer's escaping). The tenant column is not in
// these maps: the store write supplies it. The vector literal is the
// provenance store's (vector_literal::encode), never a copy. Pure functions;
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/json_parser.hpp"
#include "core/value/value.hpp"
#include "tools/distill/distill_error.hpp"
#include "tools/distill/distill_records.hpp"

namespace quorvel::tools::distill {

// The provenance model names the rows are written under.
inline constexpr std::string_view kIndexEntryModel = "IndexEntry";
inline constexpr std::string_view kChunkModel = "Chunk";
inline constexpr std::string_view kAnchorModel = "AccountabilityAnchor";
inline constexpr std::string_view kEmbeddingModel = "Embedding";

struct Chunk {
  std::string id;
  std::string content;  // a verbatim slice of the source
  SourceRef source_ref;
  std::string index_key;  // the owning cluster's id
  std::vector<std::string> accountability_anchors;
  std::string sensitivity;  // a level text
  friend bool operator==(const Chunk&, const Chunk&) = default;
};

struct AccountabilityAnchor {
  std::string id;  // the anchor text
  std::string anchor;
  std::vector<std::string> chunk_refs;
  std::string origin;  // "distilled" or "hand-authored"
  friend bool operator==(const AccountabilityAnchor&, const AccountabilityAnchor&) = default;
};

struct IndexEntry {
  std::string id;  // the cluster id
  std::string description;
  std::vector<std::string> chunk_refs;
  std::vector<std::string> accountability_anchors;
  std::string distill_session;
  std::optional<std::string> framework_tag;
  std::string coverage_status;
  std::string classification;
  std::string owning_level;
  std::string cascade_scope;
  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

struct EmbeddingTarget {
  std::string target_id;
  std::vector<double> vector;
  bool target_is_chunk = false;
};

// What a distillation run contributes to every index entry it builds.
struct DistillRun {
  std::string distill_session;
  std::optional<std::string> framework_tag;
};

// "[" + the items as JSON strings joined by "," + "]".
std::string json_string_list(const std::vector<std::string>& items);
// A JSON array of strings, in order; the JSON reader's error otherwise.
Result<std::vector<std::string>, core::json::Error> read_string_list(std::string_view text);
// {"source_id":..,"locator":..,"span":{"start":..,"end":..}}.
std::string source_ref_text(const SourceRef& ref);
// "emb::{space}::{chunk|description}::{target_id}".
std::string embedding_id(std::string_view space, bool target_is_chunk, std::string_view target_id);

// Columns in the order of the table they belong to: Chunk id, content,
// source_ref, index_key, accountability_anchors, sensitivity (embedding_ref
// left unset); AccountabilityAnchor id, anchor, chunk_refs, origin;
// IndexEntry id, description, chunk_refs, accountability_anchors,
// coverage_status, classification, owning_level, cascade_scope,
// distill_session and framework_tag only when set. The LandingError slot is
// JsonColumn, which texts-only lists never meet.
Result<core::ValueMap, LandingError> chunk_row(const Chunk& chunk);
Result<core::ValueMap, LandingError> anchor_row(const AccountabilityAnchor& anchor);
Result<core::ValueMap, LandingError> index_entry_row(const IndexEntry& entry);
// Embedding id, vector, target_kind, target_id, model, space. A NaN or
// infinite element refuses the row with TargetFailed (its index and
// "NaN", "inf" or "-inf").
Result<core::ValueMap, EmbedPersistError> embedding_row(std::string_view space, std::string_view model,
                                                        const EmbeddingTarget& target);

// The cluster's refs each resolved against `chunks` (DanglingChunkRef for
// the first that names none), then the anchors of the chunks it names, in
// chunk order, each once (ClusterWithoutAnchor when none). Refs keep the
// cluster's order and its duplicates.
Result<IndexEntry, LandingError> build_index_entry(const ClusterDescription& cluster, const std::vector<Chunk>& chunks,
                                                   ClassificationLevel classification, std::string_view owning_level,
                                                   std::string_view cascade_scope, const DistillRun& run);
// build_index_entry for each cluster in order, the chunks indexed once;
// the first refusal ends it.
Result<std::vector<IndexEntry>, LandingError> build_index_entries(const std::vector<ClusterDescription>& clusters,
                                                                  const std::vector<Chunk>& chunks,
                                                                  ClassificationLevel classification,
                                                                  std::string_view owning_level,
                                                                  std::string_view cascade_scope,
                                                                  const DistillRun& run);

// The stored row's "chunk_refs" text read as a JSON string list, joined
// with `new_ids`; sorted by bytes, each once. A missing or non-text column
// adds nothing; text that does not read fails with JsonColumn.
Result<std::vector<std::string>, LandingError> merge_chunk_refs(const core::ValueMap& stored,
                                                                const std::vector<std::string>& new_ids);
// "chunk_refs".
std::string_view chunk_refs_key() noexcept;

// Every column of `new_row` is in `stored` with the same variant and an
// equal payload (floats compare numerically; a JSON text never equals a
// JSON value); columns only in `stored` are ignored.
bool row_matches(const core::ValueMap& new_row, const core::ValueMap& stored);

}  // namespace quorvel::tools::distill
