// Update by key: one UPDATE on the primary pool, outside any transaction,
// then the row read back. The row stays changed whatever fails after the
// statement (the cache, the read-back).
#include "zantoria/express/update.hpp"

#include "common/quote.hpp"
#include "zantoria/express/create.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/express/primary_key.hpp"
#include "zantoria/express/row_values.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/nodes/crud/frame.hpp"
#include "zantoria/nodes/crud/record_id.hpp"

namespace quorvel::zantoria {

using core::Value;
using core::ValueMap;

namespace express {

UpdateScope tenant_scope_for_update(const ModelDefinition& model, std::string_view pk_column, const Value& key,
                                    const std::optional<std::string>& tenant_id) {
  ValueMap where;
  where.insert(pk_column, key);
  UpdateScope out;
  if (tenant_id && model.multi_tenant_enabled) {
    const std::string_view column = model.tenant_column_name();
    where.insert(column, Value(*tenant_id));
    out.guard_column = std::string(column);
  }
  out.where = Value(std::move(where));
  return out;
}

Result<std::optional<std::string>, ZantoriaError> tenant_strip_column(const ModelDefinition& model,
                                                                      const std::optional<std::string>& guard) {
  const std::string_view tenant = model.tenant_column_name();
  if (model.multi_tenant_enabled && guard && *guard == tenant) return std::optional<std::string>(*guard);
  if (!model.multi_tenant_enabled && !guard) return std::optional<std::string>();
  std::string text = "update predicate/strip disagreement on model " + model.name + ": ";
  if (model.multi_tenant_enabled && guard) {
    text += "the WHERE clause confines this statement to " + common::quoted(*guard) + " but the SET-list strip protects " +
            common::quoted(tenant) + " \u2014 the patch could re-assign " + common::quoted(*guard) +
            ", moving the written rows out of the scope that selected them";
  } else if (model.multi_tenant_enabled) {
    text += "the SET-list strip protects " + common::quoted(tenant) +
            " but NO tenant conjunct confines the statement \u2014 the patch would apply to every row in the table, "
            "not only the caller's";
  } else {
    text += "the WHERE clause confines this statement to " + common::quoted(*guard) +
            " but NOTHING is stripped from the SET list \u2014 a caller-supplied patch could re-assign " +
            common::quoted(*guard) + " and hand the row to another tenant";
  }
  return Err(ZantoriaError::query_build(std::move(text)));
}

std::vector<std::string_view> changed_patch_keys(const ModelDefinition& model, const ValueMap& patch,
                                                 const std::optional<std::string>& strip_column) {
  std::vector<std::string_view> keys;
  for (const auto& [name, value] : patch) {
    const std::string_view key = name.view();
    if (strip_column && key == *strip_column) continue;
    if (model.multi_tenant_enabled && key == model.tenant_column_name()) continue;
    if (model.row_classified_enabled && key == model.row_classification_column_name()) continue;
    keys.push_back(key);
  }
  return keys;
}

Result<UpdateStatement, ZantoriaError> update_statement(const ModelDefinition& model, const Value& key,
                                                        const ValueMap& patch,
                                                        const std::optional<std::string>& tenant_id) {
  const UpdateScope scope = tenant_scope_for_update(model, model.primary_key_name(), key, tenant_id);
  QV_TRY_ASSIGN(auto strip, tenant_strip_column(model, scope.guard_column));
  std::optional<std::string_view> guard;
  if (strip) guard = *strip;
  QV_TRY_ASSIGN(UpdateStatement built, build_update_sql(model, scope.where, Value(patch), guard));
  built.sql = render_placeholders(built.sql, model.dialect);
  return built;
}

}  // namespace express

namespace {

// The updated row as a by-key read sees it: live rows only, under the tenant.
boost::asio::awaitable<Result<std::optional<ValueMap>, ZantoriaError>> read_back(
    std::shared_ptr<Zantoria> db, std::shared_ptr<const ModelDefinition> model, Value key,
    std::optional<std::string> tenant_id) {
  auto select = express::build_select_by_pk_sql(*model, key, false);
  if (!select) co_return Err(std::move(select).error());
  auto scoped = express::append_tenant_predicate(*model, std::move(*select), tenant_id);
  if (!scoped) co_return Err(std::move(scoped).error());
  crud::BoundStatement bound{express::render_placeholders(scoped->sql, model->dialect), SqlArguments(model->dialect)};
  for (const auto& v : scoped->params) bind_json_value(bound.args, v);
  auto read = [model](common::sql::Statement& stmt) -> Result<std::optional<ValueMap>, common::sql::SqlError> {
    QV_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return std::optional<ValueMap>();
    ValueMap row = express::decode_record(stmt.row(), *model);
    (void)stmt.reset();
    return std::optional<ValueMap>(std::move(row));
  };
  auto row = co_await crud::on_statement(db->read_pool(), std::move(bound), std::move(read));
  if (!row) co_return Err(ZantoriaError::database(std::move(row).error()));
  co_return std::move(*row);
}

}  // namespace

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
  auto statement = express::update_statement(*model, *key, patch, tenant_id);
  if (!statement) co_return Err(std::move(statement).error());
  std::optional<std::string> strip;
  if (tenant_id) strip = std::string(model->tenant_column_name());
  const express::ChangedFields changed =
      express::summarize_changed_fields(*model, express::changed_patch_keys(*model, patch, strip));

  crud::BoundStatement bound{std::move(statement->sql), SqlArguments(model->dialect)};
  express::bind_values_with_hints(bound.args, statement->params, statement->hints);
  auto run = [](common::sql::Statement& stmt) { return stmt.run(); };
  auto ran = co_await crud::on_statement(db_->pool(), std::move(bound), std::move(run));
  if (!ran) co_return Err(ZantoriaError::database(std::move(ran).error()));
  invalidate_after_write(*model, tenant_id);

  auto row = co_await read_back(db_, model, *key, tenant_id);
  if (!row) co_return Err(std::move(row).error());
  if (!*row) {
    co_return Err(ZantoriaError(ZantoriaError::NotFound{"record not found after update in model " + model_name}));
  }
  core::Array names;
  for (auto& n : changed.names) names.push_back(Value(n));
  ValueMap payload;
  payload.insert("model", Value(model_name));
  payload.insert("operation", Value("update"));
  payload.insert("record_id", Value(event_payload::format_record_id_for_event(model->fields, &*key)));
  payload.insert("fields_changed", Value(std::move(names)));
  payload.insert("classified_fields_changed_count", Value(static_cast<std::int64_t>(changed.classified_count)));
  std::string operation = "update";
  co_await publish_write_event(std::move(model_name), std::move(operation), Value(std::move(payload)));
  co_return express::mask_decoded_record(*model, std::move(**row), frame->caller);
}

}  // namespace quorvel::zantoria
