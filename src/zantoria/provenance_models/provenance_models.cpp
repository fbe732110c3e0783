/*
 * Builds the seven table definitions of the retrieval provenance store and registers them on a
 * connection. Each goes through build(), which adds the id, the tenant column and the timestamps
 * around the listed columns, so a listing states just what sets its table apart. The list is made
 * anew on each call, which lets callers move models out of it. Its order is relied on elsewhere:
 * the store takes the last entry to be the edge model.
 */
#include "zantoria/provenance_models/provenance_models.hpp"

#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "zantoria/connection/zantoria.hpp"

namespace quorvel::zantoria::provenance_models {

namespace {

// Presence and indexing in one choice; a nullable indexed column cannot be expressed. The switch
// in build() has no default, so a value added here needs its own case there, or the column gets
// neither setting.
enum class Flag : std::uint8_t { Required, RequiredIndexed, Nullable };

// The name is a view of a literal in the listings below; build() copies it into a string before
// passing it on.
struct Column {
  std::string_view name;
  FieldType type;
  Flag flag;
};

// The definitions are fixed; a builder refusing one of them is a defect of
// this file, caught by its tests, so it aborts rather than fail at run time.
template <class T>
T must(Result<T, ZantoriaError> r) {
  if (!r) std::abort();
  return std::move(*r);
}

ModelDefinition build(std::string_view name, std::string_view table, FieldType key_type,
                      std::initializer_list<Column> columns) {
  // Each builder step consumes the model and hands back a new one in a Result, so `m` has to be
  // assigned again after every step.
  auto m = must(ModelDefinition::create(std::string(name), std::string(table)));
  m = must(std::move(m).field("id", key_type,
                              FieldOptions().primary_key().required().classification(DataClassification::Public)));
  for (const Column& c : columns) {
    FieldOptions opts;
    // Every field starts as Public, id and tenant_id included; a deployment's policy can override
    // that when the model is prepared.
    opts.classification(DataClassification::Public);
    switch (c.flag) {
      case Flag::Required: opts.required(); break;
      case Flag::RequiredIndexed: opts.required().index(); break;
      case Flag::Nullable: opts.nullable(); break;
    }
    m = must(std::move(m).field(std::string(c.name), c.type, opts));
  }
  // Added here so that no listing can forget it. AccountabilityAnchor lists three columns and so
  // has five fields before the timestamps: id, anchor, chunk_refs, origin, tenant_id.
  m = must(std::move(m).field(
      "tenant_id", FieldType::text(),
      FieldOptions().required().index().classification(DataClassification::Public)));
  return std::move(m).multi_tenant().auto_timestamps();
}

}  // namespace

std::vector<ModelDefinition> rag_provenance_models() {
  const FieldType text = FieldType::text();
  const FieldType json = FieldType::json();
  constexpr Flag R = Flag::Required;
  constexpr Flag RI = Flag::RequiredIndexed;
  constexpr Flag N = Flag::Nullable;

  std::vector<ModelDefinition> out;
  out.push_back(build("IndexEntry", "rag_index_entries", text,
                      {{"description", text, R},
                       {"chunk_refs", json, R},
                       {"accountability_anchors", json, R},
                       {"embedding_ref", text, N},
                       {"coverage_status", text, R},
                       {"classification", text, R},
                       {"owning_level", text, R},
                       {"cascade_scope", text, R},
                       {"distill_session", text, R},
                       {"framework_tag", text, N}}));
  out.push_back(build("Chunk", "rag_chunks", text,
                      {{"content", text, R},
                       {"source_ref", json, R},
                       {"index_key", text, RI},
                       {"accountability_anchors", json, R},
                       {"sensitivity", text, R},
                       {"embedding_ref", text, N}}));
  out.push_back(build("Embedding", "rag_embeddings", text,
                      {{"vector", FieldType::vector(0), R},
                       {"target_kind", text, R},
                       {"target_id", text, RI},
                       {"model", text, R},
                       {"space", text, R}}));
  // chunk_refs is required, so an anchor without backing stores an empty array and not a null,
  // which the decoder in the sweeps would refuse.
  out.push_back(build("AccountabilityAnchor", "rag_accountability_anchors", text,
                      {{"anchor", text, RI}, {"chunk_refs", json, R}, {"origin", text, R}}));
  // The two event tables are keyed by uuid, the other five by text.
  out.push_back(build("RagIndexActivationEvent", "rag_index_activation_events", FieldType::uuid(),
                      {{"index_key", text, RI},
                       {"agent_id", text, R},
                       {"session_id", text, RI},
                       {"timestamp", FieldType::timestamp(), R},
                       {"incorporated", FieldType::boolean(), N}}));
  auto artifact = build("ArtifactActivationEvent", "rag_artifact_activation_events", FieldType::uuid(),
                        {{"artifact_type", text, R},
                         {"artifact_id", text, R},
                         {"agent_id", text, N},
                         {"session_id", text, RI},
                         {"timestamp", FieldType::timestamp(), R},
                         {"activation_schema_version", FieldType::integer(), R},
                         {"event_type", text, R},
                         {"lifecycle_moment", text, R},
                         {"observation_tier", text, R},
                         {"producer", text, R},
                         {"source_file", text, RI},
                         {"source_line", FieldType::integer(), R}});
  // One line of a source file is stored once per tenant: a second ("acme", "a.log", 7) conflicts,
  // the same line under another tenant does not. All three columns are required, which matters
  // because SQL unique constraints by default let rows with nulls repeat.
  out.push_back(must(std::move(artifact).unique_constraint({"tenant_id", "source_file", "source_line"})));
  // derives_from_edge_fields() in the store repeats these columns by hand, with id and tenant_id
  // around them; a change here has to be made there too.
  out.push_back(build("DerivesFromEdge", "rag_derives_from_edges", text,
                      {{"artifact", text, RI}, {"endpoint", text, RI}, {"emitted_by", text, N}}));
  return out;
}

Result<void, ZantoriaError> register_rag_provenance_models(Zantoria& db) {
  // Stops at the first refusal; models registered before it are not taken back.
  for (auto& model : rag_provenance_models()) QV_TRY(db.register_model(std::move(model)));
  return {};
}

}  // namespace quorvel::zantoria::provenance_models
