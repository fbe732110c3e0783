/*
 * Prepares the provenance models for one connection, then either diffs them into a migration for
 * the caller to run or issues their unique-index statements itself. Both coroutines start from
 * prepared_rag_provenance_models, so the migration and the late constraints work from the same
 * table shapes, and a failure there ends them before their first await. The other functions are
 * lookups over fixed words, plus the tenant check that the anchor sweeps make before listing rows.
 */
#include "zantoria/provenance/store.hpp"

#include <algorithm>

#include "common/white_space.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/inspector/inspector.hpp"
#include "zantoria/model/registration.hpp"

namespace quorvel::zantoria::provenance {

std::vector<std::string> rag_provenance_model_names() {
  std::vector<std::string> names;
  auto models = rag_provenance_models();
  // Removed by position, not by name: a model appended after the edge would put DerivesFromEdge
  // among the names and leave the new one out.
  models.pop_back();  // DerivesFromEdge is listed on its own
  names.reserve(models.size());
  for (auto& m : models) names.push_back(std::move(m.name));
  return names;
}

std::array<std::string_view, 5> derives_from_edge_fields() noexcept {
  return {"id", "artifact", "endpoint", "emitted_by", "tenant_id"};
}

// Both results are string literals, so the returned view outlives `stored`.
std::string_view cascade_scope_resolve(std::optional<std::string_view> stored) noexcept {
  return stored && *stored == "generic" ? "generic" : "scoped";
}

std::optional<std::string> observation_tier_parse(std::string_view tier) {
  if (tier == "observed" || tier == "availability" || tier == "self-reported") return std::string(tier);
  return std::nullopt;
}

Result<migration::ModelList, ZantoriaError> prepared_rag_provenance_models(Zantoria& db) {
  QV_TRY_ASSIGN(const PgTypeMode mode, parse_pg_type_mode(db.config().pg_type_mode));
  const auto policy = db.model_registry().policy();
  migration::ModelList prepared;
  for (auto& model : rag_provenance_models()) {
    prepared.push_back(std::make_shared<const ModelDefinition>(prepare_model(std::move(model), policy, db.dialect(), mode)));
  }
  return prepared;
}

boost::asio::awaitable<Result<migration::Migration, ZantoriaError>> generate_rag_provenance_migration(
    std::shared_ptr<Zantoria> db) {
  auto prepared = prepared_rag_provenance_models(*db);
  if (!prepared) co_return Err(std::move(prepared).error());
  const migration::MigrationManager manager;
  co_return co_await manager.generate_migration(std::move(*prepared), std::move(db));
}

boost::asio::awaitable<Result<void, ZantoriaError>> add_missing_rag_provenance_constraints(std::shared_ptr<Zantoria> db) {
  auto prepared = prepared_rag_provenance_models(*db);
  if (!prepared) co_return Err(std::move(prepared).error());
  auto listed = co_await ZantoriaInspector::tables(db);
  if (!listed) co_return Err(std::move(listed).error());
  std::vector<std::string> ddl;
  for (const auto& model : *prepared) {
    if (std::find(listed->begin(), listed->end(), model->table) == listed->end()) continue;
    auto unique = build_unique_index_sql(*model, model->dialect);
    if (!unique) co_return Err(std::move(unique).error());
    // Statements of all tables are gathered before one runs, so a build error at a later model
    // leaves the database untouched.
    for (auto& statement : *unique) ddl.push_back(std::move(statement));
  }
  if (ddl.empty()) co_return Result<void, ZantoriaError>{};
  // Named, not a temporary inside the co_await: g++ 12 mishandles those.
  auto task = db->create_tables(std::move(ddl));
  co_return co_await std::move(task);
}

Result<void, ZantoriaError> require_store_tenant(std::string_view model, const std::optional<std::string>& tenant_id) {
  // The test for absence comes first and guards the dereference. The id is trimmed for the test
  // alone: " acme " passes, and the caller goes on with it untrimmed.
  if (!tenant_id || common::trim_white_space(*tenant_id).empty()) {
    return Err(ZantoriaError(ZantoriaError::TenantRequired{std::string(model)}));
  }
  return {};
}

}  // namespace quorvel::zantoria::provenance
