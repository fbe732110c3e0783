// Grouped aggregates: one SELECT on the read pool (the replica while it is
// healthy), its tenant predicate spliced in and proved before any row is
// handed out, every record masked for the caller's clearance with its
// outputs under the rule of the field they were computed from.
#include "zantoria/express/aggregate.hpp"

#include "zantoria/express/express_frame.hpp"
#include "zantoria/express/list.hpp"
#include "zantoria/express/row_values.hpp"
#include "zantoria/nodes/crud/crud_shared.hpp"

namespace quorvel::zantoria {

using core::Value;
using core::ValueMap;

namespace express {

// Only records the request. Names are neither looked up nor validated until aggregate_statement
// builds the SQL.
AggregateQuery AggregateQuery::count_by(std::string group_column) {
  AggregateQuery q;
  q.kind = Kind::CountBy;
  q.group_columns.push_back(std::move(group_column));
  return q;
}

// The summed field comes first and the group column second. Both are strings, so a swapped call
// still compiles.
AggregateQuery AggregateQuery::sum_by(std::string field, std::string group_column) {
  AggregateQuery q;
  q.kind = Kind::SumBy;
  q.sum_field = std::move(field);
  q.group_columns.push_back(std::move(group_column));
  return q;
}

AggregateQuery AggregateQuery::aggregate(std::vector<AggregateSpec> specs, std::vector<std::string> group_columns) {
  AggregateQuery q;
  q.kind = Kind::Aggregate;
  q.specs = std::move(specs);
  q.group_columns = std::move(group_columns);
  return q;
}

// The switch picks the builder for the query's kind, and the three results then share one path
// through scoping. The first failure ends the call with its error.
Result<SelectStatement, ZantoriaError> aggregate_statement(const ModelDefinition& model, std::string_view source,
                                                           const AggregateQuery& query,
                                                           const std::optional<std::vector<FilterCondition>>& filters,
                                                           const std::optional<std::string>& tenant_id,
                                                           const classification::ReadContext& caller) {
  // Resolved before the build, so a bad tenant column is reported ahead of any mistake in the
  // query itself.
  QV_TRY_ASSIGN(auto pair, call_tenant_pair(model, tenant_id));
  // Every case below overwrites this error; it survives only when `kind` holds a value outside the
  // enum's names.
  Result<SelectStatement, ZantoriaError> built = Err(ZantoriaError::query_build("aggregate query has no kind"));
  switch (query.kind) {
    case AggregateQuery::Kind::CountBy:
      // CountBy and SumBy read their one group column at index 0, where the factories put it. at()
      // throws std::out_of_range on an empty list instead of returning an error.
      built = build_count_by_sql(model, query.group_columns.at(0), filters, caller);
      break;
    case AggregateQuery::Kind::SumBy:
      built = build_sum_by_sql(model, query.sum_field, query.group_columns.at(0), filters, caller);
      break;
    case AggregateQuery::Kind::Aggregate:
      built = build_aggregate_sql(model, query.specs, query.group_columns, filters, caller);
      break;
  }
  if (!built) return Err(std::move(built).error());
  // Scoping works on the finished statement, so the builders need no knowledge of the tenant.
  return scope_read_statement(model, source, std::move(*built), pair, tenant_id);
}

// For the specs Sum of "amount" aliased "total" and Count of "*", the result is the single pair
// {"total", "amount"}.
std::vector<MaskingSource> masking_sources(const AggregateQuery& query) {
  std::vector<MaskingSource> out;
  // The name must stay equal to the alias build_sum_by_sql gives its output, or the sum would not
  // be matched to its field.
  if (query.kind == AggregateQuery::Kind::SumBy) out.push_back({"sum", query.sum_field});
  if (query.kind != AggregateQuery::Kind::Aggregate) return out;
  for (const AggregateSpec& spec : query.specs) {
    // COUNT(*) is computed from no single field, so there is no field rule to pass on.
    // output_name() is also what the builder uses as the alias, which keeps these names equal to
    // the result's column names.
    if (spec.field != "*") out.push_back({spec.output_name(), spec.field});
  }
  return out;
}

// Columns are matched by position, which relies on the builders listing the group columns first.
// Grouped by "status" with a count, column 0 is read by the type of `status` and column 1 by the
// driver's type.
ValueMap decode_aggregate_row(const common::sql::Row& row, const ModelDefinition& model,
                              const std::vector<std::string>& group_columns) {
  ValueMap out;
  for (int i = 0; i < row.size(); ++i) {
    const FieldDef* field = static_cast<std::size_t>(i) < group_columns.size()
                                ? model.field_by_name(group_columns[static_cast<std::size_t>(i)])
                                : nullptr;
    out.insert(row.name(i), field ? decode_field_value(row, i, field->field_type) : decode_row_value(row, i));
  }
  return out;
}

}  // namespace express

namespace {

// A failing step returns its error and drops the rows gathered so far, so the caller gets the
// whole result or none of it.
Result<std::vector<ValueMap>, common::sql::SqlError> read_aggregate_rows(common::sql::Statement& stmt,
                                                                         const ModelDefinition& model,
                                                                         const std::vector<std::string>& groups) {
  std::vector<ValueMap> out;
  for (;;) {
    QV_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) break;
    out.push_back(express::decode_aggregate_row(stmt.row(), model, groups));
  }
  (void)stmt.reset();
  return out;
}

// The statement ready to run (its placeholders are rendered already), built
// outside the coroutine: g++ 12 mishandles braced lists inside one.
crud::BoundStatement bound_select(express::SelectStatement statement, DatabaseDialect dialect) {
  return crud::bind_statement(crud::NodeStatement{std::move(statement.sql), std::move(statement.params), {}}, dialect);
}

}  // namespace

// The parameters are taken by value because the coroutine may suspend; they live in its frame
// until it ends.
boost::asio::awaitable<Result<std::vector<ValueMap>, ZantoriaError>> ZantoriaExpress::aggregate(
    std::string model_name, express::AggregateQuery query, std::optional<std::vector<express::FilterCondition>> filters,
    express::ScopeOptions options) {
  // Refers into `options`, which the coroutine frame owns, so it stays valid across the co_await.
  const std::optional<std::string>& tenant_id = options.tenant_id;
  auto frame = express::enter(*this, model_name);
  if (!frame) co_return Err(std::move(frame).error());
  const std::shared_ptr<const ModelDefinition> model = frame->model;
  // A missing tenant is refused here, before any SQL is built or a pool is asked for.
  if (auto ok = express::require_tenant(*model, tenant_id); !ok) co_return Err(std::move(ok).error());
  auto statement = express::aggregate_statement(*model, model_name, query, filters, tenant_id, frame->caller);
  if (!statement) co_return Err(std::move(statement).error());

  // The read callback owns its model and group names through shared pointers, so it does not
  // depend on this frame's locals. `query` is copied from, not moved, because masking_sources
  // needs it after the read.
  auto groups = std::make_shared<const std::vector<std::string>>(query.group_columns);
  auto read = [model, groups](common::sql::Statement& stmt) { return read_aggregate_rows(stmt, *model, *groups); };
  crud::BoundStatement bound = bound_select(std::move(*statement), model->dialect);
  // Named locals only inside co_await: g++ 12 mishandles temporaries there.
  std::shared_ptr<common::sql::Pool> pool = db_->read_pool();
  auto rows = co_await crud::on_statement(std::move(pool), std::move(bound), std::move(read));
  if (!rows) co_return Err(ZantoriaError::database(std::move(rows).error()));

  // The masking sees the clearance the call started with, whichever thread
  // resumed it.
  const std::vector<express::MaskingSource> sources = express::masking_sources(query);
  // No co_await stands between here and the reset, so the guard is set and released without a
  // suspension in between.
  CallerClearanceGuard clearance(frame->caller.clearance);
  for (ValueMap& row : *rows) row = express::mask_aggregate_record(model->fields, row, sources);
  clearance.reset();
  co_return std::move(*rows);
}

}  // namespace quorvel::zantoria
