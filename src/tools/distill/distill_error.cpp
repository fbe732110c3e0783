/*
 * Renders the distiller's three error types as display text and folds LandingError and
 * EmbedPersistError into DistillError. Each to_string visits the error's variant with one lambda
 * per alternative; nested errors are rendered by their own to_string and end up inside the outer
 * text. The two converters first pick out the cases whose kind must survive and put the rest under
 * PassFailed, keeping only the rendered text.
 */
#include "tools/distill/distill_error.hpp"

#include "common/overloaded.hpp"

namespace quorvel::tools::distill {

namespace {

// The property appears three times, so "tenant" yields "engine/retriever tenant mismatch: the
// composed engine's write-side tenant does not match the retriever's read-side tenant" and then
// the advice.
std::string mismatch_text(const std::string& property) {
  return "engine/retriever " + property + " mismatch: the composed engine's write-side " + property +
         " does not match the retriever's read-side " + property +
         " (fail-closed \xE2\x80\x94 reconcile them at construction)";
}

}  // namespace

std::string DistillError::to_string() const {
  using K = DistillErrorKinds;
  // The Tag number makes each Text and Unit a distinct type, so overload resolution can tell
  // PassFailed from RetrievalFailed although both hold just a string. There is no catch-all
  // lambda: a new alternative without its own lambda stops the build here.
  return std::visit(
      common::Overloaded{
          [](const K::PassFailed& e) { return "distillation pass failed: " + e.text; },
          [](const K::InvalidFallbackChunkerConfig& e) { return "invalid fallback-chunker configuration: " + e.text; },
          [](const K::RetrievalFailed& e) { return "retrieval failed: " + e.text; },
          [](const K::TenantScopeRequired&) {
            // std::visit needs the same return type from each lambda. A bare literal would return
            // const char* and clash with the lambdas that concatenate, hence the explicit
            // std::string.
            return std::string("tenant scope required for retrieval (fail-closed): tenant must be non-empty");
          },
          [](const K::ReservoirAccessDenied&) {
            return std::string(
                "reservoir access denied (fail-closed): the caller's trust boundary does not match the engine's "
                "reservoir");
          },
          [](const K::AnchorUnresolved& e) { return "accountability anchor does not grep-resolve: " + e.text; },
          [](const K::DescriptionIllegible&) {
            return std::string("cluster description failed the plain-language legibility gate");
          },
          [](const K::LedgerClearanceRefused&) {
            return std::string("confirm-ledger refused durable write: clearance not satisfied");
          },
          [](const K::LedgerUnknownIngest& e) { return "confirm-ledger: unknown ingest '" + e.text + "' (never staged)"; },
          [](const K::LedgerPrincipalRefused& e) { return "confirm-ledger refused: the confirming principal " + e.text; },
          [](const K::GovernanceVerificationFailed& e) {
            return "governance verification failed (fail-closed): " + e.text;
          },
          [](const K::EngineRetrieverMismatch& e) { return mismatch_text(e.text); },
          [](const K::GroundednessJudgeFailed& e) { return "groundedness judge failed to produce a verdict: " + e.text; },
          [](const K::RankingMetricsFailed& e) { return "ranking-metrics eval failed: " + e.text; },
          [](const K::LlmJudgeFailed& e) { return "llm judge failed to produce a verdict: " + e.text; },
          [](const K::ArtifactActivationCaptureFailed& e) { return "artifact-activation capture failed: " + e.text; },
          [](const K::ProbeSeedingFailed& e) { return "starter-probe seeding failed: " + e.text; },
          [](const K::ProbeExpectationScoringFailed& e) { return "probe-expectation scoring failed: " + e.text; },
      },
      detail());
}

std::string EmbedPersistError::to_string() const {
  using K = EmbedPersistErrorKinds;
  return std::visit(
      common::Overloaded{
          [](const K::EmbeddingCallFailed& e) { return "embedding call failed: " + e.error.to_string(); },
          [](const K::VectorCountMismatch& e) {
            // Both counts are printed because 3 vectors for 4 texts do not show which text went
            // without, and pairing by position could attach a vector to the wrong target.
            return "embedding provider returned " + std::to_string(e.returned) + " vectors for " +
                   std::to_string(e.texts) +
                   " texts; persist refused fail-closed (vector\xE2\x86\x92target alignment ambiguous)";
          },
          [](const K::TargetFailed& e) { return "embedding for target '" + e.target_id + "': " + e.error.to_string(); },
          [](const K::EmbedStoreWriteFailed& e) { return "embedding store write error: " + e.error.to_string(); },
      },
      detail());
}

std::string_view disposition_text(LedgerDisposition disposition) noexcept {
  switch (disposition) {
    case LedgerDisposition::Confirmed: return "confirmed";
    case LedgerDisposition::Held: return "held";
    case LedgerDisposition::Refused: return "refused";
  }
  // Reached only by a value outside the three enumerators, such as one cast from an integer; the
  // result is then an empty view. Having no default label lets compilers warn about an enumerator
  // without a case.
  return {};
}

std::string LandingError::to_string() const {
  using K = LandingErrorKinds;
  return std::visit(
      common::Overloaded{
          [](const K::ChunkContentUnavailable& e) {
            return "chunk '" + e.chunk_id + "': cannot materialize content from source span: " + e.reason;
          },
          [](const K::ChunkWithoutAnchor& e) {
            // The literal is split after \xA7 because a hex escape takes in all hex digits that
            // follow: joined, it would be read as the single escape \xA77. The same split is
            // needed wherever a digit follows the section sign.
            return "chunk '" + e.chunk_id + "' has no accountability anchor (\xC2\xA7" "7 1:1 invariant)";
          },
          [](const K::ChunkWithoutCluster& e) {
            return "chunk '" + e.chunk_id + "' belongs to no cluster \xE2\x80\x94 cannot derive index_key";
          },
          [](const K::DanglingChunkRef& e) {
            return "cluster '" + e.cluster_id + "' references chunk '" + e.chunk_ref +
                   "' which resolves to no chunk (dangling ref, \xC2\xA7" "5.1/\xC2\xA7" "7)";
          },
          [](const K::ClusterWithoutAnchor& e) {
            return "cluster '" + e.cluster_id +
                   "' has no accountability anchor backing its index entry (\xC2\xA7" "7 1:1 invariant)";
          },
          [](const K::AnchorInvalid& e) { return "accountability anchor `" + e.anchor + "`: " + e.error.to_string(); },
          [](const K::LedgerGate& e) { return "confirm-ledger gate: " + e.error.to_string(); },
          [](const K::IngestNotConfirmed& e) {
            // The view is converted because operator+ of std::string takes no string_view before
            // C++26.
            return "ingest '" + e.ingest_id + "' not confirmed (disposition " +
                   std::string(disposition_text(e.disposition)) + "); persist refused fail-closed (\xC2\xA7" "6.2)";
          },
          [](const K::RowConflict& e) {
            return std::string(e.model) + " row '" + e.id +
                   "' already exists with a DIFFERENT relevant column; persist refused fail-closed "
                   "(re-classification / content-change is a separate governed op, not this path; "
                   "\xC2\xA7" "5.1/\xC2\xA7" "5.2/\xC2\xA7" "8)";
          },
          [](const K::JsonColumn& e) { return "JSON column serialization failed: " + e.message; },
          [](const K::StoreWrite& e) { return "store write error: " + e.error.to_string(); },
      },
      detail());
}

bool is_tenant_required(const zantoria::ZantoriaError& error) noexcept {
  return error.get<zantoria::ZantoriaError::TenantRequired>() != nullptr;
}

DistillError landing_to_distill_error(const LandingError& error) {
  // The gate's error is already a DistillError and is handed back unchanged. Going through
  // to_string would turn a LedgerUnknownIngest into PassFailed, and the caller could no longer
  // tell the kinds apart.
  if (const auto* gate = error.get<LandingError::LedgerGate>()) return gate->error;
  if (const auto* store = error.get<LandingError::StoreWrite>(); store && is_tenant_required(store->error)) {
    return DistillError::tenant_scope_required();
  }
  // The landing kind survives only in the text: a RowConflict becomes PassFailed, with the row
  // message behind "distillation pass failed: ".
  return DistillError::pass_failed(error.to_string());
}

DistillError embed_persist_to_distill_error(const EmbedPersistError& error) {
  // Same rule as for landings, so a missing tenant has one kind whichever write met it.
  if (const auto* store = error.get<EmbedPersistError::EmbedStoreWriteFailed>();
      store && is_tenant_required(store->error)) {
    return DistillError::tenant_scope_required();
  }
  return DistillError::pass_failed(error.to_string());
}

}  // namespace quorvel::tools::distill
