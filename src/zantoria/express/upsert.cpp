// Upsert: one insert-or-update statement that returns the row it stored
// (SQLite, PostgreSQL), or on MySQL, which cannot, the statement and the row
// read back under the caller's tenant in one transaction: a failed or empty
// read-back leaves nothing written.
#include "zantoria/express/create.hpp"
#include "zantoria/express/express_frame.hpp"
#include "zantoria/express/insert_statement.hpp"
#include "zantoria/express/row_values.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/express/upsert_statement.hpp"
#include "zantoria/nodes/crud/record_id.hpp"

namespace quorvel::zantoria {

using core::Value;
using core::ValueMap;

namespace {

Result<express::KeyedWrite, ZantoriaError> upsert_plan(const ModelDefinition& model, const ValueMap& data,
                                                       std::optional<std::string_view> merged_column,
                                                       const std::optional<std::string>& tenant_id) {
  QV_TRY_ASSIGN(auto guard, express::check_upsert_guard(model, merged_column));
  std::optional<std::string_view> guard_column;
  if (guard) guard_column = *guard;
  QV_TRY_ASSIGN(auto built, express::build_upsert_sql(model, data, guard_column, std::nullopt));
  express::WriteStatement& st = built.statement;
  express::KeyedWrite plan{express::render_placeholders(st.sql, model.dialect), SqlArguments(model.dialect),
                           std::nullopt, tenant_id, "upserted"};
  plan.upsert = true;
  if (model.dialect != DatabaseDialect::MySql) {
    QV_TRY_ASSIGN(std::string returning, express::returning_clause(model));
    plan.sql += returning;
    plan.returns_row = true;
    // A conflict the guard refused, or one with nothing to update, returns
    // no row; the row the caller's tenant sees is then the answer.
    plan.looks_up_unwritten_row = true;
  }
  for (std::size_t i = 0; i < st.params.size(); ++i) {
    bind_json_value_with_hint(plan.args, st.params[i], i < st.hints.size() ? st.hints[i] : std::nullopt);
  }
  if (const Value* key = data.get(model.primary_key_name()); key != nullptr && !key->is_null()) {
    plan.supplied_key = *key;
  }
  return plan;
}

}  // namespace

boost::asio::awaitable<Result<ValueMap, ZantoriaError>> ZantoriaExpress::upsert(std::string model_name, ValueMap data,
                                                                                express::WriteOptions scope) {
  auto frame = express::enter(*this, model_name);
  if (!frame) co_return Err(std::move(frame).error());
  const std::shared_ptr<const ModelDefinition> model = frame->model;
  if (auto ok = express::require_write_scope(*model, scope); !ok) co_return Err(std::move(ok).error());

  // A single-tenant model ignores the tenant id: nothing merged, no guard,
  // no tenant predicate on the read-back.
  const std::optional<std::string> tenant_id = model->multi_tenant_enabled ? scope.tenant_id : std::nullopt;
  std::optional<std::string_view> merged_column;
  if (tenant_id) {
    express::merge_tenant_id(*model, data, tenant_id);
    merged_column = model->tenant_column_name();
  }
  if (model->row_classified_enabled && scope.classification) {
    const auto level = static_cast<std::int64_t>(static_cast<int>(*scope.classification));
    data.insert(model->row_classification_column_name(), Value(level));
  }
  if (scope.validate) {
    if (auto checked = express::run_write_checks(*this, *model, data); !checked)
      co_return Err(std::move(checked).error());
  }
  auto plan = upsert_plan(*model, data, merged_column, tenant_id);
  if (!plan) co_return Err(std::move(plan).error());

  // Named locals only inside co_await: g++ 12 mishandles temporaries there.
  std::shared_ptr<Zantoria> db = db_;
  express::KeyedWrite write = std::move(*plan);
  auto written = co_await express::write_and_read_back(std::move(db), model, std::move(write));
  // The statement may have run even when the call failed (a lost answer to
  // a commit), so the cache forgets the model either way.
  express::invalidate_after_write(*this, *model, tenant_id);
  if (!written) co_return Err(std::move(written).error());
  ValueMap record = std::move(*written);

  ValueMap payload;
  payload.insert("model", Value(model->name));
  payload.insert("operation", Value("upsert"));
  payload.insert("record_id",
                 Value(event_payload::format_record_id_for_event(model->fields, record.get(model->primary_key_name()))));
  std::string event_model = model->name;
  std::string operation = "upsert";
  Value event(std::move(payload));
  co_await express::publish_write_event(*this, std::move(event_model), std::move(operation), std::move(event));
  co_return express::mask_decoded_record(*model, std::move(record), frame->caller);
}

}  // namespace quorvel::zantoria
