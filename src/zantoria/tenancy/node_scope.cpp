/*
 * Turns a node's SQL and parameters into a statement confined to one tenant. The model and context
 * are checked first, then a placeholder is chosen, the interceptor rewrites the text, and the
 * tenant values are merged into the parameters where the rewrite put them. A failure at one of
 * these steps returns at once as a NodeError, so no half-scoped statement comes out. On the way
 * back, rows become records without the tenant columns. The functions share no state, only the
 * helpers that check and finish.
 */
#include "zantoria/tenancy/node_scope.hpp"

#include <memory>

#include "zantoria/express/sql_text.hpp"
#include "zantoria/tenancy/interceptor.hpp"

namespace quorvel::zantoria {

namespace node_scope {

namespace {

// A model that is not multi-tenant accepts whatever column the context names. For a multi-tenant
// model the comparison is exact, so "Tenant_ID" does not match "tenant_id".
Result<void, core::NodeError> check_model_column(const ModelDefinition& model, std::string_view context_column) {
  if (!model.multi_tenant_enabled || model.tenant_column_name() == context_column) return {};
  return Err(core::NodeError::execution_failed(
      "tenant column mismatch for model '" + model.name + "': the model declares '" +
      std::string(model.tenant_column_name()) +
      "' (ModelDefinition::multi_tenant_on) but the execution context carries '" + std::string(context_column) +
      "' (TenantContextMiddleware::with_column or the __tenant_column__ workflow input). Both must name the same "
      "column, or Express and node paths scope on different columns. Refusing rather than guessing which was "
      "intended."));
}

core::NodeError wrap(const InterceptError& e) {
  return core::NodeError::execution_failed("tenant interception failed: " + e.to_string(), core::error_source(e));
}

// With SQL ending in "WHERE id = ? LIMIT ?", params {7, 10} and bind_positions {1}, the merged
// list is {7, "acme", 10} and tenant_positions is {1}.
Result<ScopedStatement, core::NodeError> finish(Result<InterceptedQuery, InterceptError> query,
                                                const std::vector<core::Value>& params, const CastHints& hints,
                                                std::optional<CastHint> tenant_hint) {
  if (!query) return Err(wrap(query.error()));
  auto merged = tenancy::interceptor::merge_tenant_binds(*query, params, hints, tenant_hint);
  if (!merged) return Err(wrap(merged.error()));
  // The merge above reads bind_positions, so the query's members may be moved out only now.
  return ScopedStatement{std::move(query->sql), std::move(merged->params), std::move(merged->hints),
                         std::move(query->bind_positions)};
}

}  // namespace

Result<std::string_view, core::NodeError> tenant_placeholder(const ModelDefinition& model,
                                                             std::string_view context_column) {
  // The scope functions rely on this call for their column check; building a TenantInterceptor
  // without it would skip the check.
  if (auto ok = check_model_column(model, context_column); !ok) return Err(ok.error());
  if (model.dialect != DatabaseDialect::Postgres) return std::string_view("?");
  return express::placeholder_with_cast(model, context_column);
}

// Success has two forms, a column or an empty optional, so a caller must test the Result first and
// then the optional.
Result<std::optional<std::string>, core::NodeError> resolve_tenant_column(const ModelDefinition& model,
                                                                          const TenantContext* context) {
  if (context != nullptr) {
    if (auto ok = check_model_column(model, context->column_name); !ok) return Err(ok.error());
    return std::optional<std::string>(context->column_name);
  }
  if (model.multi_tenant_enabled) return std::optional<std::string>(std::string(model.tenant_column_name()));
  return std::optional<std::string>();
}

Result<ScopedStatement, core::NodeError> scope_statement(std::string_view sql, const std::vector<core::Value>& params,
                                                         const TenantContext& context, const ModelDefinition& model) {
  auto placeholder = tenant_placeholder(model, context.column_name);
  if (!placeholder) return Err(placeholder.error());
  // The interceptor refers to the context and views the placeholder without owning either, so it
  // must not outlive this call.
  const TenantInterceptor icpt{context, *placeholder, model.dialect};
  return finish(tenancy::interceptor::intercept(icpt, sql), params, CastHints{}, std::nullopt);
}

Result<ScopedStatement, core::NodeError> scope_update(std::string_view sql, const std::vector<core::Value>& params,
                                                      const CastHints& hints, const TenantContext& context,
                                                      const ModelDefinition& model) {
  auto placeholder = tenant_placeholder(model, context.column_name);
  if (!placeholder) return Err(placeholder.error());
  const TenantInterceptor icpt{context, *placeholder, model.dialect};
  // For "UPDATE docs SET title = ? WHERE id = ?" with two hints, the tenant value lands at index 2
  // and the result has three hints, the last being Text. Empty hints stay empty, even though a
  // tenant hint is passed.
  return finish(tenancy::interceptor::intercept(icpt, sql), params, hints, kTenantHint);
}

Result<ScopedStatement, core::NodeError> scope_insert(std::string_view sql, const std::vector<core::Value>& params,
                                                      const CastHints& hints, const TenantContext& context,
                                                      const ModelDefinition& model,
                                                      const std::optional<ConflictGuard>& guard) {
  // A guard that is present but holds no column also compares unequal and is refused; only an
  // absent guard skips this test.
  if (guard && guard->column != context.column_name) {
    const std::string guarded = guard->column ? "'" + *guard->column + "'" : std::string("NO column");
    return Err(core::NodeError::execution_failed(
        "upsert conflict-guard column desynchronised for model '" + model.name +
        "': the conflict clause is guarded on " + guarded + " but this INSERT prepends the tenant under '" +
        context.column_name + "' (TenantContext::column_name). The guard reads `excluded." + context.column_name +
        "`, so a guard naming any other column \xE2\x80\x94 or none \xE2\x80\x94 is populated from CALLER inputs and "
        "is forgeable. Refusing rather than emitting a statement whose guard does not cover the tenant it carries."));
  }
  auto placeholder = tenant_placeholder(model, context.column_name);
  if (!placeholder) return Err(placeholder.error());
  const TenantInterceptor icpt{context, *placeholder, model.dialect};
  // Each row gets its own tenant value: two rows with params {1, "a", 2, "b"} become {"acme", 1,
  // "a", "acme", 2, "b"}, with positions {0, 3}.
  return finish(tenancy::interceptor::intercept_insert(icpt, sql), params, hints, kTenantHint);
}

}  // namespace node_scope

namespace crud {

// The loop follows the model's fields, so a row column the model does not declare is dropped.
core::Value row_to_record_without_tenant(const core::ValueMap& row, const ModelDefinition& model,
                                         std::string_view context_column) {
  core::ValueMap record;
  for (const FieldDef& field : model.fields) {
    if (field.name == context_column) continue;
    if (model.multi_tenant_enabled && field.name == model.tenant_column_name()) continue;
    const core::Value* cell = row.get(field.name);
    core::Value value = cell ? *cell : core::Value();
    if (field.field_type.inner_type().kind() == FieldType::Kind::Boolean) {
      // Zero becomes false and any other integer true; a null or a value that is already boolean
      // passes through unchanged.
      if (const auto* i = value.as_integer()) value = core::Value(*i != 0);
    }
    record.insert(std::string_view(field.name), std::move(value));
  }
  return core::Value(std::move(record));
}

}  // namespace crud
}  // namespace quorvel::zantoria
