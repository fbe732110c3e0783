// Update by key: one UPDATE on the primary pool, outside any transaction,
// then the row read back. The row stays changed whatever fails after the
// statement (the cache, the read-back).
#include "zantoria/express/update.hpp"

#include "zantoria/express/express.hpp"
#include "zantoria/express/read.hpp"
#include "zantoria/express/tenant_scope.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/nodes/crud/frame.hpp"
#include "zantoria/nodes/crud/record_id.hpp"

namespace quorvel::zantoria {

using core::Value;
using core::ValueMap;

namespace express {

Result<KeyedUpdate, ZantoriaError> keyed_update(const ModelDefinition& model, const Value& key, const ValueMap& patch,
                                                const std::optional<std::string>& tenant_id,
                                                const classification::ReadContext& caller) {
  const UpdateScope scope = tenant_scope_for_update(model, model.primary_key_name(), key, tenant_id);
  QV_TRY_ASSIGN(auto strip, apply_tenant_predicate(model, scope.predicate_column));
  std::optional<std::string_view> guard;
  if (strip) guard = *strip;
  KeyedUpdate out;
  QV_TRY_ASSIGN(out.statement, build_update_sql(model, scope.where, Value(patch), guard, caller));
  out.statement.sql = render_placeholders(out.statement.sql, model.dialect);
  std::vector<std::string_view> keys;
  const ValueMap kept = strip_protected_columns(patch, guard, model);
  for (const auto& [name, value] : kept) keys.push_back(name.view());
  out.changed = summarize_changed_fields(model, keys);
  return out;
}

}  // namespace express


boost::asio::awaitable<Result<ValueMap, ZantoriaError>> ZantoriaExpress::update(std::string model_name, Value id,
                                                                              ValueMap patch) {
  return update_in_scope(std::move(model_name), std::move(id), std::move(patch), express::WriteScope(), true);
}

boost::asio::awaitable<Result<ValueMap, ZantoriaError>> ZantoriaExpress::update_with_tenant(std::string model_name,
                                                                                          Value id, ValueMap patch,
                                                                                          std::string tenant_id) {
  express::WriteScope scope;
  scope.tenant_id = std::move(tenant_id);
  return update_in_scope(std::move(model_name), std::move(id), std::move(patch), std::move(scope), true);
}

boost::asio::awaitable<Result<ValueMap, ZantoriaError>> ZantoriaExpress::update_scoped(std::string model_name,
                                                                                     Value id, ValueMap patch,
                                                                                     express::WriteScope scope) {
  return update_in_scope(std::move(model_name), std::move(id), std::move(patch), std::move(scope), true);
}

boost::asio::awaitable<Result<ValueMap, ZantoriaError>> ZantoriaExpress::update_in_scope(std::string model_name,
                                                                                       Value id, ValueMap patch,
                                                                                       express::WriteScope scope,
                                                                                       bool validate) {
  auto frame = enter(model_name);
  if (!frame) co_return Err(std::move(frame).error());
  const std::shared_ptr<const ModelDefinition> model = frame->model;
  if (auto ok = require_tenant(*model, scope.tenant_id); !ok) co_return Err(std::move(ok).error());
  if (validate) {
    if (auto checked = run_write_checks(*model, patch); !checked) co_return Err(std::move(checked).error());
  }
  auto key = express::coerce_primary_key(*model, id);
  if (!key) co_return Err(std::move(key).error());
  std::optional<std::string> tenant_id = model->multi_tenant_enabled ? scope.tenant_id : std::nullopt;
  auto planned = express::keyed_update(*model, *key, patch, tenant_id, frame->caller);
  if (!planned) co_return Err(std::move(planned).error());
  express::UpdateStatement& statement = planned->statement;

  crud::BoundStatement bound{std::move(statement.sql), SqlArguments(model->dialect)};
  express::bind_values_with_hints(bound.args, statement.params, statement.hints);
  auto run = [](common::sql::Statement& stmt) { return stmt.run(); };
  // Named locals only inside co_await: g++ 12 mishandles temporaries there.
  std::shared_ptr<common::sql::Pool> pool = db_->pool();
  auto ran = co_await crud::on_statement(std::move(pool), std::move(bound), std::move(run));
  if (!ran) co_return Err(ZantoriaError::database(std::move(ran).error()));
  invalidate_after_write(*model, tenant_id);

  // Read back on the primary: a replica may not have the change yet.
  auto row = co_await read_by_key(model_name, *key, tenant_id, false, true);
  if (!row) co_return Err(std::move(row).error());
  if (!*row) {
    co_return Err(ZantoriaError(ZantoriaError::NotFound{"record not found after update in model " + model_name}));
  }
  core::Array names;
  for (auto& n : planned->changed.names) names.push_back(Value(n));
  ValueMap payload;
  payload.insert("model", Value(model_name));
  payload.insert("operation", Value("update"));
  payload.insert("record_id", Value(event_payload::format_record_id_for_event(model->fields, &*key)));
  payload.insert("fields_changed", Value(std::move(names)));
  payload.insert("classified_fields_changed_count", Value(static_cast<std::int64_t>(planned->changed.classified_count)));
  std::string operation = "update";
  Value event(std::move(payload));
  co_await publish_write_event(std::move(model_name), std::move(operation), std::move(event));
  co_return std::move(**row);
}

}  // namespace quorvel::zantoria
