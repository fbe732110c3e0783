/*
 * Drives documents from the LLM pass to a staged landing plan, and a staged plan to stored rows
 * and embeddings. A distill numbers the outcome, builds the plan and its clearance evaluation
 * together, and records the plan only after the ledger has accepted the request under the same
 * ingest id. Both confirm forms meet in one routine that copies the plan out, lands it and then
 * persists embeddings, either the caller's or freshly made ones. The engine's mutex covers only
 * the counter and the staged collections, and is released before each suspension.
 */
#include "tools/distill/distill_engine.hpp"

#include <algorithm>

#include "common/white_space.hpp"
#include "zantoria/provenance/anchors.hpp"
#include "zantoria/provenance/store.hpp"

namespace quorvel::tools::distill {

namespace {

// The lowest of the listed levels; public when the list is empty or one
// entry names no level, so an unreadable clearance never raises who.
ClassificationLevel requester_level(const std::vector<std::string>& labels) {
  if (labels.empty()) return ClassificationLevel::Public;
  ClassificationLevel lowest = ClassificationLevel::TopSecret;
  for (const std::string& label : labels) {
    const auto level = parse_level(label);
    // One unreadable label settles the result whatever the others say: a Secret label beside an
    // unknown one still gives Public.
    if (!level) return ClassificationLevel::Public;
    lowest = std::min(lowest, *level);
  }
  return lowest;
}

// A missing label and an unreadable one both give the highest level, so a misspelt setting raises
// the clearance required instead of lowering it.
ClassificationLevel level_or_top(const std::optional<std::string>& label) {
  if (!label) return ClassificationLevel::TopSecret;
  return parse_level(*label).value_or(ClassificationLevel::TopSecret);
}

}  // namespace

std::string_view owning_level_text(OwningLevel level) noexcept {
  switch (level) {
    case OwningLevel::Platform: return "platform";
    case OwningLevel::Build: return "build";
    case OwningLevel::Use: return "use";
  }
  // Reached only by a value outside the enumerators, which yields an empty text.
  return {};
}

// The sorted views point into the caller's strings, so both vectors must outlive this object and
// stay unchanged while it is used.
ClustersTouching::ClustersTouching(const std::vector<ClusterDescription>& descriptions,
                                   const std::vector<std::string>& chunks)
    : descriptions_(descriptions), chunks_(chunks.begin(), chunks.end()) {
  // The binary search in next() depends on this order.
  std::sort(chunks_.begin(), chunks_.end());
}

std::optional<std::string> ClustersTouching::next() {
  while (at_ < descriptions_.size()) {
    // The position advances before the test, so the next call resumes after the description just
    // returned and no entry is visited twice.
    const ClusterDescription& d = descriptions_[at_++];
    if (chunks_.empty()) continue;
    const bool touches = std::any_of(d.chunk_refs.begin(), d.chunk_refs.end(), [&](const std::string& ref) {
      return std::binary_search(chunks_.begin(), chunks_.end(), std::string_view(ref));
    });
    if (touches) return d.cluster_id;
  }
  return std::nullopt;
}

DistillEngine::DistillEngine(Retriever retriever, DistillPass pass, std::unique_ptr<ConfirmLedger> ledger,
                             StoreWriter writer, std::string tenant, DistillSettings settings)
    : retriever_(std::move(retriever)),
      pass_(std::move(pass)),
      ledger_(std::move(ledger)),
      writer_(std::move(writer)),
      tenant_(std::move(tenant)),
      settings_(std::move(settings)) {}

Result<std::unique_ptr<DistillEngine>, DistillError> DistillEngine::create(Retriever retriever, DistillPass pass,
                                                                           std::unique_ptr<ConfirmLedger> ledger,
                                                                           StoreWriter writer, std::string tenant,
                                                                           DistillSettings settings) {
  // Trimming serves only this test; the tenant is compared and stored exactly as given.
  if (common::trim_white_space(tenant).empty()) return Err(DistillError::tenant_scope_required());
  if (tenant != retriever.tenant) return Err(DistillError(DistillError::EngineRetrieverMismatch{"tenant"}));
  if (retriever.space != writer.space) return Err(DistillError(DistillError::EngineRetrieverMismatch{"space"}));
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<DistillEngine>(new DistillEngine(std::move(retriever), std::move(pass), std::move(ledger),
                                                          std::move(writer), std::move(tenant), std::move(settings)));
}

// Builds the whole plan from the outcome without touching the staged collections or the mutex. The
// first chunk that fails a check ends the work, and the partial plan is discarded with the local
// result.
Result<DistillEngine::Prepared, LandingError> DistillEngine::prepare(const std::vector<SourceDoc>& docs,
                                                                     const DistillOutcome& outcome,
                                                                     std::string ingest_id) const {
  // A chunk belongs to the first description that names it.
  std::map<std::string_view, std::string_view> owner;
  for (const ClusterDescription& d : outcome.descriptions) {
    // try_emplace keeps an existing owner: if k1 and then k2 name chunk c1, c1 stays with k1. Keys
    // and values are views into the outcome, which outlives this map.
    for (const std::string& ref : d.chunk_refs) owner.try_emplace(ref, d.cluster_id);
  }
  const ClassificationLevel sensitivity = level_or_top(settings_.chunk_sensitivity_label);

  Prepared out;
  StagedLanding& plan = out.plan;
  plan.ingest_id = std::move(ingest_id);
  plan.tenant = tenant_;
  plan.chunks.reserve(outcome.chunks.size());
  AnchorIndex anchors;
  std::optional<ClassificationLevel> highest;
  for (const DistilledChunk& c : outcome.chunks) {
    if (c.anchors.empty()) return Err(LandingError(LandingError::ChunkWithoutAnchor{c.chunk_id}));
    for (const AnchorRef& a : c.anchors) {
      // Every anchor of the chunk is validated before any is collected, so only accepted texts
      // enter the index.
      if (auto valid = zantoria::provenance::validate_anchor(a.anchor); !valid) {
        return Err(LandingError(LandingError::AnchorInvalid{a.anchor, std::move(valid).error()}));
      }
    }
    const auto own = owner.find(c.chunk_id);
    if (own == owner.end()) return Err(LandingError(LandingError::ChunkWithoutCluster{c.chunk_id}));
    QV_TRY_ASSIGN(std::string content, materialize_chunk_content(docs, c.chunk_id, c.source_ref));
    // Adds this chunk to the index shared by the whole loop; an anchor used by c1 and c2 ends up
    // as one entry listing both ids.
    std::vector<std::string> texts = collect_chunk_anchors(anchors, c.anchors, c.chunk_id);
    // The owner is copied from a view into an owned string because the plan is kept after the
    // outcome is gone.
    plan.chunks.push_back(Chunk{c.chunk_id, std::move(content), c.source_ref, std::string(own->second),
                                std::move(texts), std::string(level_text(sensitivity))});
    // Every chunk has the same sensitivity, so this ends as that level, or stays unset when the
    // outcome has no chunks.
    highest = std::max(highest.value_or(sensitivity), sensitivity);
  }

  const ClassificationLevel subtree = level_or_top(settings_.subtree_label);
  const std::string_view owning = owning_level_text(settings_.owning_level);
  std::optional<std::string_view> scope_given;
  if (settings_.cascade_scope) scope_given = *settings_.cascade_scope;
  const std::string_view scope = zantoria::provenance::cascade_scope_resolve(scope_given);
  const DistillRun run{settings_.distill_session, settings_.framework_tag};
  // Runs after the loop because it takes the finished chunk rows, not the raw outcome chunks.
  QV_TRY_ASSIGN(plan.index_entries, build_index_entries(outcome.descriptions, plan.chunks, subtree, owning, scope, run));
  plan.anchors = anchor_records(anchors);

  // An outcome without chunks is evaluated as TopSecret, so an empty plan does not lower the
  // clearance needed.
  out.evaluation.sensitivity.level = highest.value_or(ClassificationLevel::TopSecret);
  out.evaluation.who = requester_level(settings_.who_clearance);
  out.evaluation.subtree_classification = subtree;
  return out;
}

boost::asio::awaitable<Result<DistillOutcome, DistillError>> DistillEngine::distill(std::vector<SourceDoc> docs,
                                                                                    PassConfig config) {
  // The documents stay in this coroutine's frame because prepare cuts chunk content from them
  // after the pass.
  auto outcome = co_await pass_.run(docs, config);
  if (!outcome) co_return Err(std::move(outcome).error());
  std::string ingest_id;
  {
    std::lock_guard lock(mutex_);
    // Reading and advancing the counter under one lock gives concurrent distills different
    // numbers; session "s" gets "s::ingest::0", then "s::ingest::1".
    ingest_id = settings_.distill_session + "::ingest::" + std::to_string(counter_++);
  }
  auto prepared = prepare(docs, *outcome, ingest_id);
  if (!prepared) co_return Err(landing_to_distill_error(prepared.error()));
  // Chunks and descriptions are copied because the outcome itself is returned to the caller at the
  // end.
  StageRequest request{ingest_id, outcome->chunks, outcome->descriptions, prepared->evaluation};
  auto staged = co_await ledger_->stage(std::move(request));
  // Leaving here keeps a refused ingest out of the staged plans and ids, so it cannot be confirmed
  // through this engine.
  if (!staged) co_return Err(std::move(staged).error());
  {
    std::lock_guard lock(mutex_);
    // The map takes a copy of the id as its key; the line below moves the id away, so the two
    // cannot be swapped.
    staged_.insert_or_assign(ingest_id, std::move(prepared->plan));
    staged_ids_.push_back(std::move(ingest_id));
  }
  co_return std::move(*outcome);
}

Result<StagedLanding, DistillError> DistillEngine::staged_landing(std::string_view ingest_id) const {
  std::lock_guard lock(mutex_);
  const auto found = staged_.find(ingest_id);
  if (found == staged_.end()) return Err(DistillError::unknown_ingest(std::string(ingest_id)));
  // Copied while the lock is held, so the caller can keep using the plan across suspensions.
  return found->second;
}

std::vector<std::string> DistillEngine::staged_ids() const {
  std::lock_guard lock(mutex_);
  return staged_ids_;
}

// Shared body of both confirm forms. An unset writes means the vectors are to be made here; a set
// one is used as it is, so an empty list makes no embed call.
boost::asio::awaitable<Result<DurableLandingReport, DistillError>> DistillEngine::confirm_plan(
    std::string ingest_id, std::string confirmed_by, std::optional<std::vector<EmbeddingWrite>> writes) {
  // A principal that names nobody is refused before any lock is taken.
  if (auto principal = checked_principal(confirmed_by); !principal) co_return Err(std::move(principal).error());
  auto plan = staged_landing(ingest_id);
  if (!plan) co_return Err(std::move(plan).error());
  // The ledger is passed along with the plan, so the confirmation is part of landing. Landing
  // comes before any embedding work, so a refusal here costs no embed call.
  auto landed = co_await land(*writer_.store, *ledger_, *plan, std::move(confirmed_by));
  if (!landed) co_return Err(landing_to_distill_error(landed.error()));

  if (!writes) {
    auto live = co_await live_embedding_writes(writer_.embed_client, writer_.embed_options, *plan);
    // The rows have already landed at this point; an embedding error is reported but does not undo
    // them.
    if (!live) co_return Err(embed_persist_to_distill_error(live.error()));
    writes = std::move(*live);
  }
  // Without a configured model the space name is recorded: space "s1" and no model gives model
  // "s1".
  std::string model = writer_.embed_options.model.value_or(writer_.space);
  auto persisted = co_await persist(*writer_.store, std::move(*writes), writer_.space, std::move(model), plan->tenant);
  if (!persisted) co_return Err(embed_persist_to_distill_error(persisted.error()));
  // The counts come from two separate steps: rows from the landing, embeddings from the persist.
  co_return DurableLandingReport{landed->index_entries, landed->chunks, landed->anchors,
                                 persisted->description_embeddings, persisted->chunk_embeddings};
}

boost::asio::awaitable<Result<DurableLandingReport, DistillError>> DistillEngine::confirm(std::string ingest_id,
                                                                                          std::string confirmed_by) {
  // Named locals only inside co_await: g++ 12 mishandles temporaries there.
  std::optional<std::vector<EmbeddingWrite>> live;
  // Passes an unset optional, which selects the live embedding branch.
  auto out = co_await confirm_plan(std::move(ingest_id), std::move(confirmed_by), std::move(live));
  co_return out;
}

boost::asio::awaitable<Result<DurableLandingReport, DistillError>> DistillEngine::confirm_with_embeddings(
    std::string ingest_id, std::string confirmed_by, std::vector<EmbeddingWrite> writes) {
  // Wrapped so that the optional is set even for an empty vector, which keeps the shared routine
  // off the live branch.
  std::optional<std::vector<EmbeddingWrite>> given(std::move(writes));
  auto out = co_await confirm_plan(std::move(ingest_id), std::move(confirmed_by), std::move(given));
  co_return out;
}

}  // namespace quorvel::tools::distill
