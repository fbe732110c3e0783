// Update by key: one UPDATE ... RETURNING on the primary pool (SQLite,
// PostgreSQL), or on MySQL the UPDATE and the row read back in one
// transaction, committed only once the row is read. A soft-deleted row is
// not matched, so it is never written.
#include "zantoria/express/update.hpp"

#include "zantoria/express/create.hpp"
#include "zantoria/express/express_frame.hpp"
#include "zantoria/express/read.hpp"
#include "zantoria/express/row_values.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/express/tenant_scope.hpp"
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
  // Only a live row is updated: the read-back would not find a soft-deleted
  // one, and the call must not write what it then reports missing.
  if (const FieldDef* sd = model.soft_delete_field()) {
    QV_TRY_ASSIGN(std::string sd_sql, quote_identifier(sd->name, model.dialect));
    out.statement.sql += " AND " + sd_sql + " IS NULL";
  }
  out.statement.sql = render_placeholders(out.statement.sql, model.dialect);
  std::vector<std::string_view> keys;
  const ValueMap kept = strip_protected_columns(patch, guard, model);
  for (const auto& [name, value] : kept) keys.push_back(name.view());
  out.changed = summarize_changed_fields(model, keys);
  return out;
}

}  // namespace express

namespace {

// The keyed write of one update, built outside the coroutine (g++ 12
// mishandles braced lists inside one): the row it returns, or on MySQL the
// row read back, live rows only, under the tenant.
Result<express::KeyedWrite, ZantoriaError> update_write(const ModelDefinition& model,
                                                        express::UpdateStatement statement, const Value& key,
                                                        const std::optional<std::string>& tenant_id) {
  express::KeyedWrite plan{std::move(statement.sql), SqlArguments(model.dialect), key, tenant_id, "updated"};
  express::bind_values_with_hints(plan.args, statement.params, statement.hints);
  plan.live_rows_only = true;
  plan.not_found = "record not found after update in model " + model.name;
  if (model.dialect != DatabaseDialect::MySql) {
    QV_TRY_ASSIGN(std::string returning, express::returning_clause(model));
    plan.sql += returning;
    plan.returns_row = true;
  }
  return plan;
}

}  // namespace

namespace {

// An update up to its statement: the frame, the coerced key, the tenant it
// runs under, the changed-field summary and the write.
struct UpdateStart {
  express::CallFrame frame;
  Value key;
  std::optional<std::string> tenant_id;
  decltype(express::KeyedUpdate::changed) changed;
  express::KeyedWrite write;
};

Result<UpdateStart, ZantoriaError> start_update(const ZantoriaExpress& ex, const std::string& model_name,
                                                const Value& id, const ValueMap& patch,
                                                const express::WriteOptions& scope) {
  QV_TRY_ASSIGN(auto frame, express::enter(ex, model_name));
  const ModelDefinition& model = *frame.model;
  QV_TRY(express::require_tenant(model, scope.tenant_id));
  if (scope.validate) QV_TRY(express::run_write_checks(ex, model, patch));
  QV_TRY_ASSIGN(Value key, express::coerce_primary_key(model, id));
  std::optional<std::string> tenant_id = model.multi_tenant_enabled ? scope.tenant_id : std::nullopt;
  QV_TRY_ASSIGN(auto planned, express::keyed_update(model, key, patch, tenant_id, frame.caller));
  QV_TRY_ASSIGN(auto write, update_write(model, std::move(planned.statement), key, tenant_id));
  return UpdateStart{std::move(frame), std::move(key), std::move(tenant_id), std::move(planned.changed),
                     std::move(write)};
}

Value update_event(const ModelDefinition& model, const std::string& model_name, const UpdateStart& u) {
  core::Array names;
  for (auto& n : u.changed.names) names.push_back(Value(n));
  ValueMap payload;
  payload.insert("model", Value(model_name));
  payload.insert("operation", Value("update"));
  payload.insert("record_id", Value(event_payload::format_record_id_for_event(model.fields, &u.key)));
  payload.insert("fields_changed", Value(std::move(names)));
  payload.insert("classified_fields_changed_count", Value(static_cast<std::int64_t>(u.changed.classified_count)));
  return Value(std::move(payload));
}

}  // namespace

boost::asio::awaitable<Result<ValueMap, ZantoriaError>> ZantoriaExpress::update(std::string model_name, Value id,
                                                                                ValueMap patch,
                                                                                express::WriteOptions options) {
  auto started = start_update(*this, model_name, id, patch, options);
  if (!started) co_return Err(std::move(started).error());
  const std::shared_ptr<const ModelDefinition> model = started->frame.model;
  // Named locals only inside co_await: g++ 12 mishandles temporaries there.
  std::shared_ptr<Zantoria> db = db_;
  express::KeyedWrite write = std::move(started->write);
  auto written = co_await express::write_and_read_back(std::move(db), model, std::move(write));
  // The statement may have run even when the call failed (a lost answer to
  // a commit), so the cache forgets the model either way.
  express::invalidate_after_write(*this, *model, started->tenant_id);
  if (!written) co_return Err(std::move(written).error());
  ValueMap record = express::mask_decoded_record(*model, std::move(*written), started->frame.caller);
  std::string operation = "update";
  Value event = update_event(*model, model_name, *started);
  co_await express::publish_write_event(*this, std::move(model_name), std::move(operation), std::move(event));
  co_return record;
}

Result<ValueMap, ZantoriaError> ZantoriaExpress::update_here(const std::string& model_name, const Value& id,
                                                             ValueMap patch, const express::WriteOptions& options) {
  QV_TRY_ASSIGN(auto started, start_update(*this, model_name, id, patch, options));
  const std::shared_ptr<const ModelDefinition> model = started.frame.model;
  auto written = express::write_and_read_back_here(*db_, model, std::move(started.write));
  express::invalidate_after_write(*this, *model, started.tenant_id);
  if (!written) return Err(std::move(written).error());
  return express::mask_decoded_record(*model, std::move(*written), started.frame.caller);
}

}  // namespace quorvel::zantoria
