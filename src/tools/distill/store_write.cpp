#include "tools/distill/store_write.hpp"

#include "common/white_space.hpp"

namespace quorvel::tools::distill {

using core::Value;
using core::ValueMap;
using zantoria::ModelDefinition;
using zantoria::ZantoriaError;
using zantoria::ZantoriaTransaction;

namespace {

LandingError store_error(ZantoriaError error) { return LandingError::store_write(std::move(error)); }

Result<std::shared_ptr<const ModelDefinition>, LandingError> model_named(const zantoria::ZantoriaExpress& store,
                                                                         std::string_view name) {
  auto found = store.find_model(name);
  if (!found) return Err(store_error(std::move(found).error()));
  return std::move(*found);
}

}  // namespace

boost::asio::awaitable<Result<void, LandingError>> insert_or_verify(ZantoriaTransaction& tx,
                                                                    const ModelDefinition& model,
                                                                    std::string_view model_name, std::string pk,
                                                                    ValueMap record,
                                                                    std::optional<std::string> tenant) {
  auto stored = co_await tx.read(model, Value(pk), tenant);
  if (!stored) co_return Err(store_error(std::move(stored).error()));
  if (!*stored) {
    auto inserted = co_await tx.insert(model, std::move(record), std::move(tenant));
    if (!inserted) co_return Err(store_error(std::move(inserted).error()));
    co_return Result<void, LandingError>{};
  }
  if (!row_matches(record, **stored)) {
    co_return Err(LandingError(LandingError::RowConflict{model_name, std::move(pk)}));
  }
  co_return Result<void, LandingError>{};
}

boost::asio::awaitable<Result<LandedCounts, LandingError>> land(zantoria::ZantoriaExpress& store,
                                                                ConfirmLedger& ledger, const StagedLanding& plan,
                                                                std::string confirmed_by) {
  auto entry = co_await ledger.confirm(plan.ingest_id, std::move(confirmed_by));
  if (!entry) co_return Err(LandingError(LandingError::LedgerGate{std::move(entry).error()}));
  if (entry->disposition != LedgerDisposition::Confirmed) {
    co_return Err(LandingError(LandingError::IngestNotConfirmed{plan.ingest_id, entry->disposition}));
  }
  if (plan.tenant && common::trim_white_space(*plan.tenant).empty()) {
    co_return Err(store_error(ZantoriaError(ZantoriaError::TenantRequired{std::string(kIndexEntryModel)})));
  }
  auto entries_model = model_named(store, kIndexEntryModel);
  if (!entries_model) co_return Err(std::move(entries_model).error());
  auto chunks_model = model_named(store, kChunkModel);
  if (!chunks_model) co_return Err(std::move(chunks_model).error());
  auto anchors_model = model_named(store, kAnchorModel);
  if (!anchors_model) co_return Err(std::move(anchors_model).error());

  // Released without a commit, the transaction rolls back: every early
  // return below leaves no row of the plan.
  auto tx = co_await store.transaction();
  if (!tx) co_return Err(store_error(std::move(tx).error()));

  for (const IndexEntry& e : plan.index_entries) {
    auto row = index_entry_row(e);
    if (!row) co_return Err(std::move(row).error());
    auto written = co_await insert_or_verify(*tx, **entries_model, kIndexEntryModel, e.id, std::move(*row), plan.tenant);
    if (!written) co_return Err(std::move(written).error());
  }
  for (const Chunk& c : plan.chunks) {
    auto row = chunk_row(c);
    if (!row) co_return Err(std::move(row).error());
    auto written = co_await insert_or_verify(*tx, **chunks_model, kChunkModel, c.id, std::move(*row), plan.tenant);
    if (!written) co_return Err(std::move(written).error());
  }
  for (const AccountabilityAnchor& a : plan.anchors) {
    auto stored = co_await tx->read(**anchors_model, Value(a.id), plan.tenant);
    if (!stored) co_return Err(store_error(std::move(stored).error()));
    auto row = anchor_row(a);
    if (!row) co_return Err(std::move(row).error());
    if (!*stored) {
      auto inserted = co_await tx->insert(**anchors_model, std::move(*row), plan.tenant);
      if (!inserted) co_return Err(store_error(std::move(inserted).error()));
      continue;
    }
    auto merged = merge_chunk_refs(**stored, a.chunk_refs);
    if (!merged) co_return Err(std::move(merged).error());
    row->insert(chunk_refs_key(), Value(json_string_list(*merged)));
    auto upserted = co_await tx->upsert(**anchors_model, std::move(*row), plan.tenant);
    if (!upserted) co_return Err(store_error(std::move(upserted).error()));
  }
  auto committed = co_await tx->commit();
  if (!committed) co_return Err(store_error(std::move(committed).error()));

  for (std::string_view name : {kIndexEntryModel, kChunkModel, kAnchorModel}) {
    auto dropped = co_await store.invalidate_model_cache(std::string(name), plan.tenant);
    if (!dropped) co_return Err(store_error(std::move(dropped).error()));
  }
  co_return LandedCounts{plan.index_entries.size(), plan.chunks.size(), plan.anchors.size()};
}

boost::asio::awaitable<Result<std::vector<EmbeddingWrite>, EmbedPersistError>> live_embedding_writes(
    const tamrix::llm::LlmClient& client, const tamrix::llm::EmbedOptions& options, const StagedLanding& plan) {
  std::vector<std::string> texts;
  std::vector<EmbeddingWrite> writes;
  texts.reserve(plan.index_entries.size() + plan.chunks.size());
  writes.reserve(texts.capacity());
  for (const IndexEntry& e : plan.index_entries) {
    texts.push_back(e.description);
    writes.push_back(EmbeddingWrite{EmbeddingTargetKind::Description, e.id, {}});
  }
  for (const Chunk& c : plan.chunks) {
    texts.push_back(c.content);
    writes.push_back(EmbeddingWrite{EmbeddingTargetKind::Chunk, c.id, {}});
  }
  if (texts.empty()) co_return writes;
  auto vectors = co_await client.embed(texts, options);
  if (!vectors) co_return Err(EmbedPersistError(EmbedPersistError::EmbeddingCallFailed{std::move(vectors).error()}));
  if (vectors->size() != texts.size()) {
    co_return Err(EmbedPersistError(EmbedPersistError::VectorCountMismatch{vectors->size(), texts.size()}));
  }
  for (std::size_t i = 0; i < writes.size(); ++i) writes[i].vector = std::move((*vectors)[i]);
  co_return writes;
}

boost::asio::awaitable<Result<PersistedEmbeddings, EmbedPersistError>> persist(zantoria::ZantoriaExpress& store,
                                                                               std::vector<EmbeddingWrite> writes,
                                                                               std::string space, std::string model,
                                                                               std::optional<std::string> tenant) {
  auto store_failed = [](ZantoriaError error) {
    return EmbedPersistError(EmbedPersistError::EmbedStoreWriteFailed{std::move(error)});
  };
  PersistedEmbeddings counts;
  for (EmbeddingWrite& w : writes) {
    const bool chunk = w.target_kind == EmbeddingTargetKind::Chunk;
    auto row = embedding_row(space, model, EmbeddingTarget{w.target_id, std::move(w.vector), chunk});
    if (!row) co_return Err(std::move(row).error());
    std::string id = embedding_id(space, chunk, w.target_id);
    auto upserted = co_await store.upsert(std::string(kEmbeddingModel), std::move(*row), {.tenant_id = tenant});
    if (!upserted) co_return Err(store_failed(std::move(upserted).error()));
    ValueMap patch;
    patch.insert("embedding_ref", Value(std::move(id)));
    auto patched = co_await store.update(std::string(chunk ? kChunkModel : kIndexEntryModel), Value(w.target_id),
                                         std::move(patch), {.tenant_id = tenant});
    if (!patched) co_return Err(store_failed(std::move(patched).error()));
    ++(chunk ? counts.chunk_embeddings : counts.description_embeddings);
  }
  co_return counts;
}

}  // namespace quorvel::tools::distill
