// List and count: one SELECT on the read pool (the replica while it is
// healthy), its tenant predicate spliced in and proved before any row is
// handed out.
#include "zantoria/express/list.hpp"

#include <limits>

#include "zantoria/express/bulk_statements.hpp"
#include "zantoria/express/express_frame.hpp"
#include "zantoria/express/filter.hpp"
#include "zantoria/express/row_values.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/express/tenant_scope.hpp"
#include "zantoria/nodes/crud/crud_shared.hpp"
#include "zantoria/nodes/crud/select_assembly.hpp"

namespace quorvel::zantoria {

using core::Value;
using core::ValueMap;

namespace express {

namespace {

// The statement builders take a filter object, so the list is converted first; a condition without
// a value already fails here. No list at all stays distinct from an empty one, which becomes an
// empty object.
Result<std::optional<Value>, ZantoriaError> filter_object(const std::optional<std::vector<FilterCondition>>& filters) {
  if (!filters) return std::optional<Value>();
  QV_TRY_ASSIGN(Value object, filter_conditions_to_object(*filters));
  return std::optional<Value>(std::move(object));
}

}  // namespace

// The pair is made whenever a tenant id is given, even for a model that is not multi-tenant, and
// is later handed to prove_tenant_scope. A column or id that checked_column_pair refuses ends the
// call before any SQL is built.
Result<std::optional<TenantScope>, ZantoriaError> call_tenant_pair(const ModelDefinition& model,
                                                                   const std::optional<std::string>& tenant_id) {
  if (!tenant_id) return std::optional<TenantScope>();
  QV_TRY_ASSIGN(TenantScope pair, checked_column_pair(model.tenant_column_name(), *tenant_id));
  return std::optional<TenantScope>(std::move(pair));
}

// The order is fixed: inject, render, prove. With parameters ["open"] and tenant "t1", the text
// gains the tenant placeholder as its first and the parameters become ["t1", "open"].
Result<SelectStatement, ZantoriaError> scope_read_statement(const ModelDefinition& model, std::string_view source,
                                                            SelectStatement statement,
                                                            const std::optional<TenantScope>& pair,
                                                            const std::optional<std::string>& tenant_id) {
  if (model.multi_tenant_enabled) {
    QV_TRY_ASSIGN(std::string tenant, require_tenant_id(tenant_id, model));
    QV_TRY_ASSIGN(statement.sql, inject_tenant_predicate(statement.sql, model));
    // Goes to the front because inject_tenant_predicate puts its placeholder before all others;
    // appended at the end, it would shift every value by one.
    statement.params.insert(statement.params.begin(), Value(std::move(tenant)));
  }
  // Rendering waits until the tenant placeholder is in the text, so that the dialect's form counts
  // it along with the rest.
  statement.sql = render_placeholders(statement.sql, model.dialect);
  // The proof examines the rendered text, which is the one later sent, so nothing may alter the
  // SQL after it.
  QV_TRY(prove_tenant_scope(source, model.multi_tenant_enabled, pair ? &*pair : nullptr, statement.sql,
                            ScopeProofKind::Sql));
  return statement;
}

Result<SelectStatement, ZantoriaError> list_statement(const ModelDefinition& model, std::string_view source,
                                                      const ListQuery& query, bool include_deleted,
                                                      const std::optional<std::string>& tenant_id,
                                                      const classification::ReadContext& caller) {
  QV_TRY_ASSIGN(auto pair, call_tenant_pair(model, tenant_id));
  QV_TRY_ASSIGN(auto filter, filter_object(query.filters));
  // Holds a pointer into `filter` and views into `query`, so both must outlive it. A missing limit
  // becomes the largest 64-bit integer and a missing offset 0.
  const SelectQuery select{model,
                           filter ? &*filter : nullptr,
                           query.order_by ? std::optional<std::string_view>(*query.order_by) : std::nullopt,
                           query.order_dir ? std::optional<std::string_view>(*query.order_dir) : std::nullopt,
                           query.limit.value_or(std::numeric_limits<std::int64_t>::max()),
                           query.offset.value_or(0),
                           include_deleted};
  QV_TRY_ASSIGN(SelectStatement built, build_select_sql(select, caller));
  return scope_read_statement(model, source, std::move(built), pair, tenant_id);
}

// Goes through the same filter conversion and tenant steps as list_statement, so a count and a
// list with equal arguments select by the same conditions; order, limit and offset play no part.
Result<SelectStatement, ZantoriaError> count_statement(const ModelDefinition& model, std::string_view source,
                                                       const std::optional<std::vector<FilterCondition>>& filters,
                                                       bool include_deleted,
                                                       const std::optional<std::string>& tenant_id,
                                                       const classification::ReadContext& caller) {
  QV_TRY_ASSIGN(auto pair, call_tenant_pair(model, tenant_id));
  QV_TRY_ASSIGN(auto filter, filter_object(filters));
  QV_TRY_ASSIGN(SelectStatement built, build_count_sql(model, filter ? &*filter : nullptr, include_deleted, caller));
  return scope_read_statement(model, source, std::move(built), pair, tenant_id);
}

}  // namespace express

namespace {

crud::BoundStatement bound(const express::SelectStatement& statement, DatabaseDialect dialect) {
  crud::BoundStatement out{statement.sql, SqlArguments(dialect)};
  // Arguments are added in parameter order, which has to stay the order of the placeholders in the
  // text.
  for (const auto& v : statement.params) bind_json_value(out.args, v);
  return out;
}

// Every row, decoded by the model (the columns paired with fields once).
Result<std::vector<ValueMap>, common::sql::SqlError> read_records(common::sql::Statement& stmt,
                                                                  const ModelDefinition& model) {
  std::vector<ValueMap> out;
  std::optional<express::RecordDecoder> decoder;
  for (;;) {
    QV_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) break;
    const common::sql::Row row = stmt.row();
    // Built from the first row, because it needs one to pair columns with fields; an empty result
    // never creates it.
    if (!decoder) decoder.emplace(row, model);
    out.push_back(decoder->decode(row));
  }
  (void)stmt.reset();
  return out;
}

Result<Value, common::sql::SqlError> read_count(common::sql::Statement& stmt, common::sql::Backend backend) {
  QV_TRY_ASSIGN(bool has_row, stmt.step());
  // The null returned here is no integer, so count() reports it as an error rather than as zero.
  if (!has_row) return Value();
  // Decoded before the reset, while the statement still stands on this row.
  Value n = express::decode_row_value(stmt.row(), "count", backend);
  (void)stmt.reset();
  return n;
}

}  // namespace

// The arguments are taken by value so that they live in the coroutine frame and remain valid
// across the suspension. Checks and statement building all come before the pool is used, so a
// refused call sends no query.
boost::asio::awaitable<Result<std::vector<ValueMap>, ZantoriaError>> ZantoriaExpress::list(
    std::string model_name, express::ListQuery query, express::ReadOptions options) {
  if (auto ok = check_reservoir(); !ok) co_return Err(std::move(ok).error());
  // An absent offset and zero both pass; the limit is not examined here.
  if (query.offset && *query.offset < 0) {
    co_return Err(ZantoriaError::query_build("OFFSET must be non-negative, got " + std::to_string(*query.offset)));
  }
  auto frame = express::enter(*this, model_name);
  if (!frame) co_return Err(std::move(frame).error());
  // The shared pointer keeps the model alive while the query runs, and the reader below captures
  // its own copy.
  const std::shared_ptr<const ModelDefinition> model = frame->model;
  // scope_read_statement asks for the tenant id again when it injects the predicate; testing it
  // here stops the call before the filter is processed.
  if (auto ok = express::require_tenant(*model, options.tenant_id); !ok) co_return Err(std::move(ok).error());
  auto statement =
      express::list_statement(*model, model_name, query, options.include_deleted, options.tenant_id, frame->caller);
  if (!statement) co_return Err(std::move(statement).error());
  // Named locals only inside co_await: g++ 12 mishandles temporaries there.
  auto read = [model](common::sql::Statement& stmt) { return read_records(stmt, *model); };
  std::shared_ptr<common::sql::Pool> pool = db_->read_pool();
  crud::BoundStatement sent = bound(*statement, model->dialect);
  auto rows = co_await crud::on_statement(std::move(pool), std::move(sent), std::move(read));
  if (!rows) co_return Err(ZantoriaError::database(std::move(rows).error()));
  // Masking is applied to the decoded rows after the query, using the same caller context that the
  // statement was built with. Models that need no read classification skip the loop.
  if (express::needs_read_classification(*model)) {
    for (auto& row : *rows) row = express::mask_decoded_record(*model, std::move(row), frame->caller);
  }
  co_return std::move(*rows);
}

// No masking step is needed, since only a number leaves this method.
boost::asio::awaitable<Result<std::int64_t, ZantoriaError>> ZantoriaExpress::count(
    std::string model_name, std::optional<std::vector<express::FilterCondition>> filters,
    express::ReadOptions options) {
  auto frame = express::enter(*this, model_name);
  if (!frame) co_return Err(std::move(frame).error());
  const std::shared_ptr<const ModelDefinition> model = frame->model;
  if (auto ok = express::require_tenant(*model, options.tenant_id); !ok) co_return Err(std::move(ok).error());
  auto statement =
      express::count_statement(*model, model_name, filters, options.include_deleted, options.tenant_id, frame->caller);
  if (!statement) co_return Err(std::move(statement).error());
  std::shared_ptr<common::sql::Pool> pool = db_->read_pool();
  // The backend is read while `pool` still holds the pointer; it is moved into on_statement below
  // and must not be used after that.
  auto read = [backend = pool->backend()](common::sql::Statement& stmt) { return read_count(stmt, backend); };
  crud::BoundStatement sent = bound(*statement, model->dialect);
  auto n = co_await crud::on_statement(std::move(pool), std::move(sent), std::move(read));
  if (!n) co_return Err(ZantoriaError::database(std::move(n).error()));
  // A null from an empty result or a value of another type falls through to the error.
  if (const auto* i = n->as_integer()) co_return *i;
  co_return Err(ZantoriaError::query_build("count query did not return an integer"));
}

}  // namespace quorvel::zantoria
