// DistillEngine: the composed, governed distiller. A distill runs the LLM
// pass, prepares the rows a later confirm would land (the landing plan),
// stages the outcome in the confirm-ledger and keeps the plan in memory;
// nothing durable is written. A confirm by a named principal asks the
// ledger, lands the plan's IndexEntry, Chunk and AccountabilityAnchor rows
// in one transaction and then the embeddings.
//
//   auto engine = DistillEngine::create(read_side, std::move(pass), std::move(ledger), write_side, "acme", settings);
//   auto outcome = co_await (*engine)->distill(docs, PassConfig{});        // staged as "<session>::ingest::0"
//   auto report = co_await (*engine)->confirm_with_embeddings("s::ingest::0", "reviewer", writes);
//
// The read side and the write side must see one tenant and one embedding
// space, or the engine is never made. Ingest ids are "<session>::ingest::<n>"
// with n from a counter taken after a successful pass, never reused.
//
// Thread safety: every member may be called from any thread or coroutine at
// once. One mutex guards only the counter, the staged plans and the staged
// ids; it is held to take a number, to record a plan and to copy one, never
// across a suspension. The ledger serialises itself. The express object of
// the write side must outlive the engine's calls.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "tamrix/llm/llm_client.hpp"
#include "tools/distill/chunk_materialise.hpp"
#include "tools/distill/confirm_ledger.hpp"
#include "tools/distill/distill_error.hpp"
#include "tools/distill/distill_pass.hpp"
#include "tools/distill/distill_records.hpp"
#include "tools/distill/fine_rank.hpp"
#include "tools/distill/store_write.hpp"
#include "zantoria/classification/masking.hpp"
#include "zantoria/express/express.hpp"

namespace quorvel::tools::distill {

enum class OwningLevel : std::uint8_t { Platform, Build, Use };
// "platform", "build", "use".
std::string_view owning_level_text(OwningLevel level) noexcept;

// What a distillation records and how it classifies what it stages.
struct DistillSettings {
  std::string distill_session;
  // Level texts; the lowest is who the requester is cleared as (public when
  // empty or when one names no level).
  std::vector<std::string> who_clearance;
  std::optional<std::string> framework_tag;
  // Read as a level; none or no level: top_secret.
  std::optional<std::string> subtree_label;
  // Exactly "generic" gives the scope "generic"; anything else, none
  // included, "scoped".
  std::optional<std::string> cascade_scope;
  // The one sensitivity of every chunk; none or no level: top_secret.
  std::optional<std::string> chunk_sensitivity_label;
  OwningLevel owning_level = OwningLevel::Platform;
};

// The read side: the tenant and embedding space retrieval reads under.
struct Retriever {
  std::string tenant;
  std::string space;
  std::optional<OwningLevel> owning_level;
  std::shared_ptr<zantoria::ZantoriaExpress> store;
  // What a text query is embedded with.
  tamrix::llm::LlmClient embed_client = tamrix::llm::LlmClient();
  tamrix::llm::EmbedOptions embed_options = {};
};

// The write side: the store the landing writes to, the embedding space
// its embedding rows belong to, and the client and options the live
// confirm embeds with (an unset options.model records the space as the
// embedding model).
struct StoreWriter {
  std::shared_ptr<zantoria::ZantoriaExpress> store;
  std::string space;
  tamrix::llm::LlmClient embed_client;
  tamrix::llm::EmbedOptions embed_options;
};

struct HydratedChunk {
  std::string chunk_id;
  std::string content;
  friend bool operator==(const HydratedChunk&, const HydratedChunk&) = default;
};

struct DurableLandingReport {
  std::uint64_t index_entries = 0;
  std::uint64_t chunks = 0;
  std::uint64_t anchors = 0;
  std::uint64_t description_embeddings = 0;
  std::uint64_t chunk_embeddings = 0;
  friend bool operator==(const DurableLandingReport&, const DurableLandingReport&) = default;
};

// The ids of the descriptions that name at least one chunk of `chunks`,
// one at a time in list order, each once; none when `chunks` is empty.
// Borrows both; takes no lock.
class ClustersTouching {
 public:
  ClustersTouching(const std::vector<ClusterDescription>& descriptions, const std::vector<std::string>& chunks);
  std::optional<std::string> next();

 private:
  const std::vector<ClusterDescription>& descriptions_;
  std::vector<std::string_view> chunks_;  // sorted
  std::size_t at_ = 0;
};

class DistillEngine {
 public:
  // In order: a tenant blank once trimmed is TenantScopeRequired; a tenant
  // that differs (byte for byte) from the retriever's is
  // EngineRetrieverMismatch "tenant"; a retriever space other than the
  // writer's is EngineRetrieverMismatch "space".
  static Result<std::unique_ptr<DistillEngine>, DistillError> create(Retriever retriever, DistillPass pass,
                                                                     std::unique_ptr<ConfirmLedger> ledger,
                                                                     StoreWriter writer, std::string tenant,
                                                                     DistillSettings settings);

  DistillEngine(const DistillEngine&) = delete;
  DistillEngine& operator=(const DistillEngine&) = delete;

  // The pass (its error unchanged, no ingest number taken); the next
  // ingest id; the landing plan: each chunk needs an anchor
  // (ChunkWithoutAnchor), anchors validate_anchor accepts (AnchorInvalid),
  // an owning cluster (ChunkWithoutCluster, the first description naming
  // it owns it) and its content (ChunkContentUnavailable); one index entry
  // per description (build_index_entry); anchor records from the anchor
  // index; then staged in the ledger (its refusal unchanged) and the plan
  // recorded. Landing errors come as landing_to_distill_error gives them.
  // A failure after the pass keeps the ingest number spent.
  boost::asio::awaitable<Result<DistillOutcome, DistillError>> distill(std::vector<SourceDoc> docs,
                                                                       PassConfig config);

  // A copy of the plan staged under the id, or LedgerUnknownIngest.
  Result<StagedLanding, DistillError> staged_landing(std::string_view ingest_id) const;
  // Staged ingest ids, in staging order.
  std::vector<std::string> staged_ids() const;

  // The principal checked (LedgerPrincipalRefused, before any lock); the
  // staged plan; land (landing_to_distill_error); the live embeddings of
  // the plan through the write side's client, persisted
  // (embed_persist_to_distill_error; the landed rows stay). The plan stays
  // staged.
  boost::asio::awaitable<Result<DurableLandingReport, DistillError>> confirm(std::string ingest_id,
                                                                             std::string confirmed_by);
  // As confirm, with the caller's vectors in place of the embed call.
  boost::asio::awaitable<Result<DurableLandingReport, DistillError>> confirm_with_embeddings(
      std::string ingest_id, std::string confirmed_by, std::vector<EmbeddingWrite> writes);

  // Retrieval (retrieve.hpp's rank) of a vector in the query's space,
  // under the clearance the caller had when it called.
  boost::asio::awaitable<Result<RetrieveResult, DistillError>> retrieve_ranked(
      QueryEmbedding query, std::uint64_t top_k, bool rerank, zantoria::classification::ReadContext caller);
  // The text embedded by the read side's client first (a blank tenant is
  // TenantScopeRequired before the call; a client error, or no non-empty
  // first vector, RetrievalFailed "embedding call failed: ..."), then
  // retrieve_ranked in the read side's space.
  boost::asio::awaitable<Result<RetrieveResult, DistillError>> retrieve(std::string text, std::uint64_t top_k,
                                                                        bool rerank,
                                                                        zantoria::classification::ReadContext caller);
  // Content of the ids the caller could have retrieved (retrieve.hpp's
  // hydrate).
  boost::asio::awaitable<Result<std::vector<HydratedChunk>, DistillError>> hydrate_content(
      std::vector<std::string> chunk_ids, zantoria::classification::ReadContext caller);

  const std::string& tenant() const noexcept { return tenant_; }
  const Retriever& retriever() const noexcept { return retriever_; }
  const StoreWriter& writer() const noexcept { return writer_; }
  const DistillSettings& settings() const noexcept { return settings_; }
  ConfirmLedger& ledger() noexcept { return *ledger_; }
  const ConfirmLedger& ledger() const noexcept { return *ledger_; }

 private:
  DistillEngine(Retriever retriever, DistillPass pass, std::unique_ptr<ConfirmLedger> ledger, StoreWriter writer,
                std::string tenant, DistillSettings settings);

  struct Prepared {
    StagedLanding plan;
    ClearanceEvaluation evaluation;
  };
  Result<Prepared, LandingError> prepare(const std::vector<SourceDoc>& docs, const DistillOutcome& outcome,
                                         std::string ingest_id) const;
  boost::asio::awaitable<Result<DurableLandingReport, DistillError>> confirm_plan(
      std::string ingest_id, std::string confirmed_by, std::optional<std::vector<EmbeddingWrite>> writes);

  Retriever retriever_;
  DistillPass pass_;
  std::unique_ptr<ConfirmLedger> ledger_;
  StoreWriter writer_;
  std::string tenant_;
  DistillSettings settings_;

  mutable std::mutex mutex_;
  std::vector<std::string> staged_ids_;
  std::uint64_t counter_ = 0;
  std::map<std::string, StagedLanding, std::less<>> staged_;
};

}  // namespace quorvel::tools::distill
