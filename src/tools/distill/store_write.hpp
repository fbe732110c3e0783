// The durable landing of a confirmed distillation and the embedding rows
// that follow it, over the provenance models of one express object.
//
//   auto counts = co_await land(*store, ledger, plan, "reviewer");   // (entries, chunks, anchors)
//   auto made = co_await persist(*store, writes, "distill-v1", "distill-v1", tenant);
//
// land asks the confirm-ledger first, so its decision is recorded before
// any row: a landing that fails afterwards is landed by the next confirm,
// which the ledger answers from its record. All rows of one plan go in one
// transaction on one pooled connection (all or none); a stored IndexEntry
// or Chunk row must agree with the plan, an existing anchor row gets the
// union of its chunk_refs. Embeddings land after the commit, row by row,
// each its own write: a failure part-way keeps the earlier ones.
//
// The functions keep no state and may run concurrently; two landings of
// one plan each use their own transaction, and when both insert one key
// the database's key constraint fails one of them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "tamrix/llm/llm_client.hpp"
#include "tools/distill/confirm_ledger.hpp"
#include "tools/distill/distill_error.hpp"
#include "tools/distill/store_records.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/transaction/transaction.hpp"

namespace quorvel::tools::distill {

// What a distillation set aside for the landing of one ingest.
struct StagedLanding {
  std::string ingest_id;
  std::optional<std::string> tenant;
  std::vector<IndexEntry> index_entries;
  std::vector<Chunk> chunks;
  std::vector<AccountabilityAnchor> anchors;
  friend bool operator==(const StagedLanding&, const StagedLanding&) = default;
};

// The plan's three list lengths (not the rows newly written).
struct LandedCounts {
  std::uint64_t index_entries = 0;
  std::uint64_t chunks = 0;
  std::uint64_t anchors = 0;
};

// Reads the row keyed `pk` in the transaction under `tenant`; inserts
// `record` when there is none; succeeds without a write when row_matches
// holds, else RowConflict naming `model` and `pk`. Database failures are
// StoreWrite.
boost::asio::awaitable<Result<void, LandingError>> insert_or_verify(zantoria::ZantoriaTransaction& tx,
                                                                    const zantoria::ModelDefinition& model,
                                                                    std::string_view model_name, std::string pk,
                                                                    core::ValueMap record,
                                                                    std::optional<std::string> tenant);

// In order: ledger.confirm (its refusal as LedgerGate); an entry not
// confirmed is IngestNotConfirmed; a plan tenant blank once trimmed is
// StoreWrite of TenantRequired for "IndexEntry" (nothing read); the three
// models looked up; one transaction with every IndexEntry, then Chunk row
// through insert_or_verify, then each anchor inserted or, when stored,
// upserted with merge_chunk_refs' union; COMMIT; the three models' cached
// reads dropped. Any failure before COMMIT rolls the whole plan back.
boost::asio::awaitable<Result<LandedCounts, LandingError>> land(zantoria::ZantoriaExpress& store,
                                                                ConfirmLedger& ledger, const StagedLanding& plan,
                                                                std::string confirmed_by);

enum class EmbeddingTargetKind : std::uint8_t { Description, Chunk };

struct EmbeddingWrite {
  EmbeddingTargetKind target_kind = EmbeddingTargetKind::Description;
  std::string target_id;
  std::vector<double> vector;
};

struct PersistedEmbeddings {
  std::uint64_t description_embeddings = 0;
  std::uint64_t chunk_embeddings = 0;
};

// The live embedding of a landed plan: the descriptions of its index
// entries, then its chunk contents, in plan order, sent in one embed call
// (none for no text). EmbeddingCallFailed with the client's error;
// VectorCountMismatch when the vectors do not pair one to one.
boost::asio::awaitable<Result<std::vector<EmbeddingWrite>, EmbedPersistError>> live_embedding_writes(
    const tamrix::llm::LlmClient& client, const tamrix::llm::EmbedOptions& options, const StagedLanding& plan);

// Per write, in order: its Embedding row (a non-finite element is
// TargetFailed naming the target) upserted under the tenant, then the
// target row's embedding_ref set to its id ("IndexEntry" for a
// description, "Chunk" for a chunk); either write failing is
// EmbedStoreWriteFailed, a target with no row included. The counts per
// kind.
boost::asio::awaitable<Result<PersistedEmbeddings, EmbedPersistError>> persist(zantoria::ZantoriaExpress& store,
                                                                               std::vector<EmbeddingWrite> writes,
                                                                               std::string space, std::string model,
                                                                               std::optional<std::string> tenant);

}  // namespace quorvel::tools::distill
