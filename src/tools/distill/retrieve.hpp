// The read side of the distiller: description-first retrieval and the
// gated reads it shares with content hydration.
//
//   auto ctx = zantoria::classification::capture_read_context();  // caller's thread
//   auto hits = co_await rank(retriever, {vector, "distill-v1"}, 5, false, ctx);
//
// rank lists the description embeddings of the query's space, ranks them
// with the provenance store's cosine ranking (highest first, ties by id),
// reads the top_k index entries, builds the chunk ledger (each chunk's
// first ranked description and coverage, the highest classification of
// the entries naming it, and whether all of them pass the cascade gate),
// lists those chunks' embeddings, drops every chunk the caller may not see
// before reading any of its anchors, resolves an anchor for each survivor
// (none resolving fails the call: AnchorUnresolved) and fine-ranks them by
// cosine. `rerank` has no effect. hydrate returns chunk content under the
// same tenant, clearance and cascade gates, leaving out what fails them.
//
// The caller's clearance is the one captured on the caller's thread when
// the operation started (DataClassification 0 to 5), compared by number
// with the five levels, so 4 and 5 both clear top_secret. A store refusal
// for a missing tenant is TenantScopeRequired, the reservoir's refusal
// ReservoirAccessDenied, any other store error RetrievalFailed "store read
// error: ..."; column refusals are row_decode.hpp's. Missing rows are
// never errors. Reads are issued one at a time; nothing is kept between
// calls; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "tools/distill/distill_engine.hpp"
#include "tools/distill/distill_error.hpp"
#include "tools/distill/distill_records.hpp"
#include "tools/distill/fine_rank.hpp"
#include "zantoria/classification/masking.hpp"

namespace quorvel::tools::distill {

// An IndexEntry row as the gates read it.
struct IndexEntryView {
  std::string id;
  std::string description;
  std::vector<std::string> chunk_refs;  // stored order
  bool scoped = true;                   // false only for a cascade_scope of exactly "generic"
  CoverageStatus coverage_status = CoverageStatus::Distilled;
  std::optional<OwningLevel> owning_level;  // none for any other text or no column
  ClassificationLevel classification = ClassificationLevel::TopSecret;  // unreadable: top_secret
};

struct RankOutcome {
  std::vector<RankedChunk> ranked;    // best first
  std::vector<std::string> activated;  // ranked entries that gave a returned chunk, in rank order
};

// "platform", "build", "use" exactly; anything else nothing.
std::optional<OwningLevel> parse_owning_level(std::string_view text) noexcept;
// A level the caller's clearance covers, compared by number.
bool clearance_covers(zantoria::DataClassification clearance, ClassificationLevel level) noexcept;
// An unscoped entry passes; a scoped one only when both owning levels are
// set and equal.
bool cascade_passes(const IndexEntryView& entry, std::optional<OwningLevel> retriever_level) noexcept;

// One view per id that has a row, in input order: description, then
// coverage_status (parsed), chunk_refs, then the optional classification,
// owning_level and cascade_scope; the first refusal ends the call.
boost::asio::awaitable<Result<std::vector<IndexEntryView>, DistillError>> read_index_entry(Retriever retriever,
                                                                                        std::vector<std::string> ids);

// The ranked chunks and the activated entries. A blank tenant is
// TenantScopeRequired before any read; description ranking refusals are
// "description ranking failed: ...", fine ranking's "chunk fine-rank
// failed: ...". top_k 0 reads no IndexEntry and no Chunk.
boost::asio::awaitable<Result<RankOutcome, DistillError>> rank(Retriever retriever, QueryEmbedding query,
                                                               std::uint64_t top_k, bool rerank,
                                                               zantoria::classification::ReadContext caller);

// The ids that pass, in input order, repeats kept; a blank tenant is
// TenantScopeRequired, even for no ids.
boost::asio::awaitable<Result<std::vector<HydratedChunk>, DistillError>> hydrate(
    Retriever retriever, std::vector<std::string> chunk_ids, zantoria::classification::ReadContext caller);

// [{"chunk_id":..,"content":..},...] without white space.
std::string hydrated_chunks_json(const std::vector<HydratedChunk>& chunks);

}  // namespace quorvel::tools::distill
