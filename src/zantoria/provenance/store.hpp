// The retrieval provenance store as a whole: its seven models in their fixed
// order, the schema migration that creates their tables, the small
// vocabularies the store's records use, and the tenant check every store
// operation makes before it touches the database.
//
//   auto m = co_await generate_rag_provenance_migration(db);   // not registered, not run
//   for (const auto& sql : m->up_sql) ...                      // the caller executes
//
// Every operation of the store takes a tenant id; a blank one (empty after
// trimming Unicode white space) is TenantRequired naming the model, and
// every read goes through the express listing, which confines its statement
// to the tenant and proves it does.
//
// The report's reads are four separate statements, not one snapshot; the
// PostgreSQL edge listing asks for no order, so concurrent writers' edges come
// back in the server's order.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/migration/manager.hpp"
#include "zantoria/model/model.hpp"
#include "zantoria/provenance_models/provenance_models.hpp"

namespace quorvel::zantoria {
class Zantoria;
}

namespace quorvel::zantoria::provenance {

// IndexEntry, Chunk, Embedding, AccountabilityAnchor,
// RagIndexActivationEvent, ArtifactActivationEvent, DerivesFromEdge: a new
// list each call, in migration order.
using provenance_models::rag_provenance_models;

// The names of the first six models, in that order.
std::vector<std::string> rag_provenance_model_names();

// id, artifact, endpoint, emitted_by, tenant_id.
std::array<std::string_view, 5> derives_from_edge_fields() noexcept;

// "generic" only for exactly "generic"; "scoped" for anything else, none and
// the empty text included.
std::string_view cascade_scope_resolve(std::optional<std::string_view> stored) noexcept;

// "observed", "availability" or "self-reported", exactly as given; none for
// any other text (no trimming, no case folding).
std::optional<std::string> observation_tier_parse(std::string_view tier);

// The seven models prepared as registration would prepare them on `db` (the
// deployment policy's classification overrides, the connection's dialect
// and PostgreSQL type mode) but not registered, diffed against the live
// schema by the migration manager on `_quorvel_migrations`. Nothing is
// executed. Migration "no schema differences found — nothing to migrate"
// once the tables are there; the manager's other errors unchanged.
boost::asio::awaitable<Result<migration::Migration, ZantoriaError>> generate_rag_provenance_migration(
    std::shared_ptr<Zantoria> db);
// The prepared models generate_rag_provenance_migration diffs.
Result<migration::ModelList, ZantoriaError> prepared_rag_provenance_models(Zantoria& db);
// The unique constraints of those of the seven tables that already exist on
// `db`, made where missing (build_unique_index_sql), for a table made
// before its CREATE TABLE carried them: without the one over (tenant_id,
// source_file, source_line) every drain would store each line again. The
// migration, which only looks for missing tables and columns, misses
// them. DdlFailed "create_tables failed: ..." when stored rows break one
// (the constraint is then still missing).
boost::asio::awaitable<Result<void, ZantoriaError>> add_missing_rag_provenance_constraints(std::shared_ptr<Zantoria> db);

// TenantRequired naming `model` when `tenant_id` is absent or blank.
Result<void, ZantoriaError> require_store_tenant(std::string_view model, const std::optional<std::string>& tenant_id);

}  // namespace quorvel::zantoria::provenance
