/*
 * Holds the pieces that filter-based bulk writes are assembled from. A caller can refuse the
 * tenant-less form of a method, check whether its conditions say more than the tenant does, and
 * build a filter tied to the scope. The finished statement is then sent once through the pool, and
 * the event payload carries the resulting count. No state is kept between calls, so each function
 * depends on its arguments alone.
 */
#include "zantoria/express/bulk_writes.hpp"

#include "common/redact/driver_error.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/nodes/bulk/bulk_outcome.hpp"
#include "zantoria/nodes/crud/crud_shared.hpp"

namespace quorvel::zantoria::express {

Result<void, ZantoriaError> refuse_unscoped_bulk(const ModelDefinition& model, std::string_view method,
                                                 std::string_view replacement) {
  if (!model.multi_tenant_enabled) return {};
  return Err(ZantoriaError(ZantoriaError::TenantScopedMethodRequired{model.name, method, replacement}));
}

bool names_beyond_tenant(const std::vector<FilterCondition>& conditions, const std::optional<TenantScope>& scope) {
  // An empty list gives false with or without a scope. Under a scope on tenant_id, [tenant_id eq
  // "acme"] also gives false, while adding owner eq "u7" gives true.
  for (const FilterCondition& c : conditions) {
    if (!scope || c.column != scope->column) return true;
  }
  return false;
}

Result<core::Value, ZantoriaError> scoped_bulk_filter(const std::vector<FilterCondition>& conditions,
                                                      const std::optional<TenantScope>& scope) {
  // The whole list first, so a malformed tenant condition is still refused.
  QV_TRY_ASSIGN(core::Value whole, filter_conditions_to_object(conditions));
  if (!scope) return whole;
  std::vector<FilterCondition> kept;
  kept.reserve(conditions.size());
  for (const FilterCondition& c : conditions) {
    if (c.column != scope->column) kept.push_back(c);
  }
  // Rebuilt from the kept conditions because the first object still carries the caller's tenant
  // values. If the caller named nothing but the tenant column, the kept list is empty and the
  // inserted equality is the sole entry.
  QV_TRY_ASSIGN(core::Value filter, filter_conditions_to_object(kept));
  filter.as_object()->insert(scope->column, core::Value(scope->value));
  return filter;
}

core::ValueMap bulk_event_payload(std::string_view model, std::string_view operation, std::string_view count_key,
                                  std::int64_t count) {
  core::ValueMap payload;
  payload.insert("model", core::Value(model));
  payload.insert("operation", core::Value(operation));
  payload.insert(count_key, core::Value(count));
  return payload;
}

boost::asio::awaitable<Result<std::uint64_t, ZantoriaError>> run_bulk_write(std::shared_ptr<common::sql::Pool> pool,
                                                                           WriteStatement statement,
                                                                           DatabaseDialect dialect,
                                                                           std::string_view operation,
                                                                           std::string model_name) {
  crud::BoundStatement bound{render_placeholders(statement.sql, dialect), SqlArguments(dialect)};
  bind_values_with_hints(bound.args, statement.params, statement.hints);
  auto run = [](common::sql::Statement& stmt) { return stmt.run(); };
  // Named locals only inside co_await: g++ 12 mishandles temporaries there.
  auto ran = co_await crud::on_statement(std::move(pool), std::move(bound), std::move(run));
  if (!ran) {
    // The text is taken while the result still owns its error; the return below moves that error
    // out, so this order must stay.
    const std::string text = common::redact::redact_db_error_message(ran.error());
    (void)bulk::log_bulk_outcome(operation, model_name, 0, 0, 0, text);
    co_return Err(ZantoriaError::database(std::move(ran).error()));
  }
  co_return *ran;
}

}  // namespace quorvel::zantoria::express
