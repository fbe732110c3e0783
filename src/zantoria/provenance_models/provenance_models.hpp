// The model definitions of the retrieval provenance store's seven tables
// (rag_index_entries, rag_chunks, rag_embeddings, rag_accountability_anchors,
// rag_index_activation_events, rag_artifact_activation_events,
// rag_derives_from_edges) and their registration on a database object.
//
//   QV_TRY(register_rag_provenance_models(*db));
//   co_await db->create_tables();
//
// Every table is keyed by `id`, multi-tenant on `tenant_id` (its last
// declared field) and carries automatic timestamps after it; every declared
// field is Public. The unique constraint of the artifact activation events
// (tenant_id, source_file, source_line), which the drain's deduplication
// rests on, is made by the model's own table statements and by migrations
// alike (build_unique_index_sql).
#pragma once

#include <vector>

#include "common/result.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria {
class Zantoria;
}

namespace quorvel::zantoria::provenance_models {

// IndexEntry, Chunk, Embedding, AccountabilityAnchor,
// RagIndexActivationEvent, ArtifactActivationEvent, DerivesFromEdge.
std::vector<ModelDefinition> rag_provenance_models();

// Registers the seven in that order; the first failure is returned and the
// definitions after it are not registered (those before it stay).
Result<void, ZantoriaError> register_rag_provenance_models(Zantoria& db);

}  // namespace quorvel::zantoria::provenance_models
