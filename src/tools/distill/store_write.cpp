/*
 * Coroutines that turn a staged plan into stored rows and then attach embeddings to them. land
 * passes the ledger gate, resolves three model definitions, opens one transaction and hands it to
 * write_plan, which sends index entries and chunks through insert_or_verify and merges anchors
 * itself. Once the plan has landed, live_embedding_writes computes vectors for it and persist
 * stores them through the express object, outside that transaction, so the target rows have to
 * exist by then. Failures travel as Result values, and the first one ends the function that meets
 * it.
 */
#include "tools/distill/store_write.hpp"

#include "common/white_space.hpp"

namespace quorvel::tools::distill {

using core::Value;
using core::ValueMap;
using zantoria::ModelDefinition;
using zantoria::ZantoriaError;
using zantoria::ZantoriaTransaction;

namespace {

// The landing functions pass their database errors through here, so a caller sees one StoreWrite
// kind whichever call failed. persist reports a different error type and has its own wrapper.
LandingError store_error(ZantoriaError error) { return LandingError::store_write(std::move(error)); }

// The result shares ownership of the definition. land keeps the three pointers as locals until it
// ends, so the plain references it gives write_plan stay valid across suspensions even if the
// store lets go of its own.
Result<std::shared_ptr<const ModelDefinition>, LandingError> model_named(const zantoria::ZantoriaExpress& store,
                                                                         std::string_view name) {
  auto found = store.find_model(name);
  if (!found) return Err(store_error(std::move(found).error()));
  return std::move(*found);
}

}  // namespace

// This makes a landing repeatable: a second run of the same plan finds its rows and writes
// nothing, while a differing row stops the landing instead of being overwritten. tx, model and the
// text behind model_name are not owned here and are used after a suspension, so they must outlive
// the awaited call.
boost::asio::awaitable<Result<void, LandingError>> insert_or_verify(ZantoriaTransaction& tx,
                                                                    const ModelDefinition& model,
                                                                    std::string_view model_name, std::string pk,
                                                                    ValueMap record,
                                                                    std::optional<std::string> tenant) {
  // Named locals only inside co_await: g++ 12 mishandles temporaries there.
  Value key(pk);
  // The read consumes copies, because the insert still needs tenant and the conflict error still
  // needs pk.
  std::optional<std::string> scope = tenant;
  auto stored = co_await tx.read(model, std::move(key), std::move(scope));
  if (!stored) co_return Err(store_error(std::move(stored).error()));
  // The outer layer tells whether the read worked, the inner one whether a row was found. record
  // is moved only in this branch, which returns either way, so the comparison below still sees it
  // whole.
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

namespace {

// Every row of the plan, in plan order, inside `tx`; the first failure ends
// it with the rest not attempted.
boost::asio::awaitable<Result<void, LandingError>> write_plan(ZantoriaTransaction& tx, const ModelDefinition& entries,
                                                              const ModelDefinition& chunks,
                                                              const ModelDefinition& anchors,
                                                              const StagedLanding& plan) {
  // Each row is built just before it is written, so one that cannot be built may follow others
  // already written in tx. Those are undone by the rollback in land, not here.
  for (const IndexEntry& e : plan.index_entries) {
    auto row = index_entry_row(e);
    if (!row) co_return Err(std::move(row).error());
    std::string pk = e.id;
    // The plan is const and its tenant serves every row, so each pass makes a copy for the call to
    // consume.
    std::optional<std::string> tenant = plan.tenant;
    auto written = co_await insert_or_verify(tx, entries, kIndexEntryModel, std::move(pk), std::move(*row),
                                             std::move(tenant));
    if (!written) co_return Err(std::move(written).error());
  }
  for (const Chunk& c : plan.chunks) {
    auto row = chunk_row(c);
    if (!row) co_return Err(std::move(row).error());
    std::string pk = c.id;
    std::optional<std::string> tenant = plan.tenant;
    auto written = co_await insert_or_verify(tx, chunks, kChunkModel, std::move(pk), std::move(*row),
                                             std::move(tenant));
    if (!written) co_return Err(std::move(written).error());
  }
  // Anchors bypass insert_or_verify because a stored anchor is extended, not compared.
  for (const AccountabilityAnchor& a : plan.anchors) {
    Value key(a.id);
    std::optional<std::string> tenant = plan.tenant;
    // tenant is passed without a move here, since whichever write follows takes it.
    auto stored = co_await tx.read(anchors, std::move(key), tenant);
    if (!stored) co_return Err(store_error(std::move(stored).error()));
    auto row = anchor_row(a);
    if (!row) co_return Err(std::move(row).error());
    if (!*stored) {
      auto inserted = co_await tx.insert(anchors, std::move(*row), std::move(tenant));
      if (!inserted) co_return Err(store_error(std::move(inserted).error()));
      continue;
    }
    // With c1 and c2 stored and c2 and c3 in the plan, the union holds c1, c2 and c3. The other
    // fields sent are those anchor_row built from the plan, not the stored ones.
    auto merged = merge_chunk_refs(**stored, a.chunk_refs);
    if (!merged) co_return Err(std::move(merged).error());
    row->insert(chunk_refs_key(), Value(json_string_list(*merged)));
    auto upserted = co_await tx.upsert(anchors, std::move(*row), std::move(tenant));
    if (!upserted) co_return Err(store_error(std::move(upserted).error()));
  }
  co_return Result<void, LandingError>{};
}

}  // namespace

// store, ledger and plan are references used after suspensions, so the caller must keep them
// alive, and the plan unchanged, until the result arrives.
boost::asio::awaitable<Result<LandedCounts, LandingError>> land(zantoria::ZantoriaExpress& store,
                                                                ConfirmLedger& ledger, const StagedLanding& plan,
                                                                std::string confirmed_by) {
  std::string ingest_id = plan.ingest_id;
  auto entry = co_await ledger.confirm(std::move(ingest_id), std::move(confirmed_by));
  if (!entry) co_return Err(LandingError(LandingError::LedgerGate{std::move(entry).error()}));
  // A successful confirm call is not yet permission: the entry it returns can carry another
  // disposition, which goes into the error so the caller learns what was decided.
  if (entry->disposition != LedgerDisposition::Confirmed) {
    co_return Err(LandingError(LandingError::IngestNotConfirmed{plan.ingest_id, entry->disposition}));
  }
  // An absent tenant passes, but one of two blanks trims to empty and stops here. The trimmed text
  // serves this test only; rows are written under the tenant as given.
  if (plan.tenant && common::trim_white_space(*plan.tenant).empty()) {
    co_return Err(store_error(ZantoriaError(ZantoriaError::TenantRequired{std::string(kIndexEntryModel)})));
  }
  // Resolving the models before the transaction opens means a failed lookup leaves nothing to roll
  // back.
  auto entries_model = model_named(store, kIndexEntryModel);
  if (!entries_model) co_return Err(std::move(entries_model).error());
  auto chunks_model = model_named(store, kChunkModel);
  if (!chunks_model) co_return Err(std::move(chunks_model).error());
  auto anchors_model = model_named(store, kAnchorModel);
  if (!anchors_model) co_return Err(std::move(anchors_model).error());

  auto tx = co_await store.transaction();
  if (!tx) co_return Err(store_error(std::move(tx).error()));
  // write_plan neither commits nor rolls back; ending the transaction is left to this function.
  // The double star goes through the Result and then the shared pointer.
  auto written = co_await write_plan(*tx, **entries_model, **chunks_model, **anchors_model, plan);
  if (!written) {
    // Rolled back here, not on release, so the connection goes back clean
    // at once; a rollback that fails too (the session gone) has committed
    // nothing either.
    auto rolled_back = co_await tx->rollback();
    (void)rolled_back;
    // The caller gets the write error that caused the rollback, never the outcome of the rollback
    // itself.
    co_return Err(std::move(written).error());
  }
  auto committed = co_await tx->commit();
  if (!committed) co_return Err(store_error(std::move(committed).error()));

  // This waits for the commit, because a cache emptied earlier could be refilled by another reader
  // with the old rows. A failure here is returned as an error although the rows are already
  // committed, and the remaining models are not reached.
  for (std::string_view name : {kIndexEntryModel, kChunkModel, kAnchorModel}) {
    std::string model = std::string(name);
    std::optional<std::string> tenant = plan.tenant;
    auto dropped = co_await store.invalidate_model_cache(std::move(model), std::move(tenant));
    if (!dropped) co_return Err(store_error(std::move(dropped).error()));
  }
  co_return LandedCounts{plan.index_entries.size(), plan.chunks.size(), plan.anchors.size()};
}

// texts and writes grow in step, so position i in one belongs to position i in the other. With two
// entries and three chunks, five texts go out and the vector at index 2 belongs to the first
// chunk.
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
  // This check has to precede the loop, which indexes the vectors by the position of the writes:
  // four vectors for five texts would be read past the end.
  if (vectors->size() != texts.size()) {
    co_return Err(EmbedPersistError(EmbedPersistError::VectorCountMismatch{vectors->size(), texts.size()}));
  }
  for (std::size_t i = 0; i < writes.size(); ++i) writes[i].vector = std::move((*vectors)[i]);
  co_return writes;
}

// Counts come back only when the whole list succeeds; after a failure the caller gets the error
// but not how many writes went through.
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
    // The vector is moved out because nothing reads it again, while target_id is copied for the id
    // and the update below.
    auto row = embedding_row(space, model, EmbeddingTarget{w.target_id, std::move(w.vector), chunk});
    if (!row) co_return Err(std::move(row).error());
    // The id depends on the space, the kind and the target, not on the model or the vector.
    std::string id = embedding_id(space, chunk, w.target_id);
    std::string embeddings = std::string(kEmbeddingModel);
    zantoria::express::WriteOptions upsert_scope;
    upsert_scope.tenant_id = tenant;
    // The embedding row goes in before the reference to it. If the update then fails, an embedding
    // without a reference remains, rather than a target pointing at a row that does not exist.
    auto upserted = co_await store.upsert(std::move(embeddings), std::move(*row), std::move(upsert_scope));
    if (!upserted) co_return Err(store_failed(std::move(upserted).error()));
    ValueMap patch;
    patch.insert("embedding_ref", Value(std::move(id)));
    std::string target_model = std::string(chunk ? kChunkModel : kIndexEntryModel);
    Value target(w.target_id);
    zantoria::express::WriteOptions update_scope;
    update_scope.tenant_id = tenant;
    auto patched = co_await store.update(std::move(target_model), std::move(target), std::move(patch),
                                         std::move(update_scope));
    if (!patched) co_return Err(store_failed(std::move(patched).error()));
    // The conditional yields the counter itself, so the increment lands in counts. It is reached
    // only after both writes succeeded.
    ++(chunk ? counts.chunk_embeddings : counts.description_embeddings);
  }
  co_return counts;
}

}  // namespace quorvel::tools::distill
