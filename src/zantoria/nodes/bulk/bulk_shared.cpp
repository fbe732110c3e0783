// What the bulk nodes share: their factories, the
// read-back of the rows a run wrote, the existence check and the upsert
// statement of both upsert nodes.
#include <algorithm>

#include "zantoria/express/bulk_statements.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/nodes/bulk/bulk_node_types.hpp"
#include "zantoria/nodes/crud/crud_nodes.hpp"
#include "zantoria/nodes/crud/select_assembly.hpp"
#include "zantoria/statement/parameter_binding.hpp"

namespace quorvel::zantoria::bulk {

namespace sql = common::sql;
using core::NodeError;
using core::Value;
using core::ValueMap;

namespace {

// Orders keys newest first: integers by value, anything else by its text.
bool newer(const Value& a, const Value& b) {
  // Each pointer is null when its key is not an integer, which is what the two tests below rely
  // on.
  const auto* ia = a.as_integer();
  const auto* ib = b.as_integer();
  if (ia && ib) return *ia > *ib;
  // In a mixed pair the integer goes first whichever side it is on. Without this fixed rule the
  // comparison would not be a consistent order, which std::stable_sort requires.
  if (ia || ib) return ia != nullptr;
  // Text order is not numeric order: the texts "10" and "9" sort as "9", "10" here, because '9' is
  // greater than '1'.
  return a.to_text() > b.to_text();
}

}  // namespace

std::size_t bulk_create_chunk_size(const ModelDefinition& model) {
  // Divides the dialect's parameter limit by the values one row binds. With a limit of 999 and 12
  // values per row, 83 rows fit; with 65535 and 20 the quotient is 3276 and the clamp brings it to
  // 1000. The inner max keeps a row without values from dividing by zero, and the lower bound of 1
  // keeps a caller stepping by this size moving forward even when one row exceeds the limit.
  const std::size_t per_row = express::bulk_insert_values_per_row(model);
  const std::size_t fits = express::max_bound_parameters(model.dialect) / std::max<std::size_t>(per_row, 1);
  return std::clamp<std::size_t>(fits, 1, kBulkCreateChunkSize);
}

std::string_view operation_label(BulkOperation op) noexcept {
  switch (op) {
    case BulkOperation::BulkCreate: return "BulkCreate";
    case BulkOperation::BulkUpdate: return "BulkUpdate";
    case BulkOperation::BulkDelete: return "BulkDelete";
    case BulkOperation::BulkUpsert: return "BulkUpsert";
    case BulkOperation::Upsert: return "Upsert";
  }
  // Reached only by a value outside the enumeration; the function is noexcept and must still
  // return some label.
  return "BulkCreate";
}

std::shared_ptr<const core::Node> make_bulk_node(BulkOperation op, CrudTarget target) {
  switch (op) {
    case BulkOperation::BulkCreate: return std::make_shared<const BulkCreateNode>(std::move(target));
    case BulkOperation::BulkUpdate: return std::make_shared<const BulkUpdateNode>(std::move(target));
    case BulkOperation::BulkDelete: return std::make_shared<const BulkDeleteNode>(std::move(target));
    case BulkOperation::BulkUpsert: return std::make_shared<const BulkUpsertNode>(std::move(target));
    case BulkOperation::Upsert: return std::make_shared<const UpsertNode>(std::move(target));
  }
  // A value outside the enumeration gives a null node.
  return nullptr;
}

std::unique_ptr<core::NodeFactory> make_bulk_factory(BulkOperation op, CrudTarget target) {
  // The node is built once, here, and the factory is made around that one instance; this is why
  // node bodies are const and keep the state of a run in locals.
  return crud::make_generated_node_factory(make_bulk_node(op, std::move(target)));
}

Result<const core::Array*, NodeError> items_input(const ValueMap& inputs) {
  const Value* items = inputs.get("items");
  // A missing `items` and one that is not an array get the same refusal. An empty array passes,
  // and the callers then run with no items.
  if (items == nullptr || items->as_array() == nullptr) return Err(NodeError::missing_input("items"));
  // The pointer is borrowed from `inputs`, so the caller must keep that map alive and unchanged
  // while using it.
  return items->as_array();
}

Value records_of(std::vector<ValueMap> rows, const ModelDefinition& model, const std::optional<TenantContext>& scope) {
  core::Array records;
  records.reserve(rows.size());
  for (ValueMap& row : rows) {
    // Without a scope the row is moved, not copied, which is why `rows` is taken by value; under a
    // scope record_for makes a new record from it.
    records.push_back(scope ? crud::record_for(row, model, scope) : Value(std::move(row)));
  }
  return Value(std::move(records));
}

Result<std::vector<ValueMap>, NodeError> read_back_by_keys(sql::Connection& conn, const ModelDefinition& model,
                                                           const std::vector<Value>& keys,
                                                           const std::optional<TenantContext>& scope,
                                                           std::string_view context) {
  constexpr std::size_t kKeysPerRead = 1000;
  const std::string pk(model.primary_key_name());
  std::vector<ValueMap> rows;
  // Steps through the keys in slices: 2500 keys are read as 1000, 1000 and 500. With no keys the
  // loop does not run, no statement is sent and the result is empty.
  for (std::size_t at = 0; at < keys.size(); at += kKeysPerRead) {
    const std::size_t n = std::min(kKeysPerRead, keys.size() - at);
    ValueMap in;
    // The filter is the primary key under "$in" with this slice of the keys, so the read goes
    // through the same select builder, scope and decoding as other reads instead of hand-written
    // SQL.
    in.insert("$in", Value(core::Array(keys.begin() + static_cast<std::ptrdiff_t>(at),
                                       keys.begin() + static_cast<std::ptrdiff_t>(at + n))));
    ValueMap filter;
    filter.insert(pk, Value(std::move(in)));
    const Value filter_value(std::move(filter));
    const express::SelectQuery query{model, &filter_value, std::nullopt, std::nullopt,
                                     static_cast<std::int64_t>(n), 0, false};
    auto select = express::build_select_sql(query, classification::ReadContext{});
    if (!select) return Err(crud::builder_failure(select.error()));
    auto scoped = crud::apply_scope(crud::ScopeKind::Statement,
                                    crud::NodeStatement{std::move(select->sql), std::move(select->params), {}}, scope,
                                    model);
    // A refusal or driver error in any slice ends the whole read; rows already gathered from
    // earlier slices are dropped with it.
    if (!scoped) return Err(std::move(scoped).error());
    auto got = crud::fetch_model_rows_on(conn, crud::bind_statement(*scoped, model.dialect), model);
    if (!got) return Err(crud::driver_failure(context, got.error()));
    for (ValueMap& row : *got) rows.push_back(std::move(row));
  }
  // Sorting waits until every slice is in, since the rows of one slice may belong between those of
  // another. The result follows the keys' values, not the order in which the caller listed them.
  std::stable_sort(rows.begin(), rows.end(), [&pk](const ValueMap& a, const ValueMap& b) {
    const Value* ka = a.get(pk);
    const Value* kb = b.get(pk);
    // Rows without a key compare as equal to any other, so nothing is dereferenced through null.
    if (ka == nullptr || kb == nullptr) return false;
    return newer(*ka, *kb);
  });
  return rows;
}

Result<bool, NodeError> existence_check(sql::Connection& conn, const ModelDefinition& model, const ValueMap& record,
                                        const std::optional<TenantContext>& scope) {
  const Value* key = record.get(model.primary_key_name());
  // A record without the key cannot name a stored row, so the answer is false with no query made,
  // and the upsert nodes count the record as created.
  if (key == nullptr) return false;
  // The last argument takes in soft-deleted rows: such a row still holds its primary key, so an
  // upsert meets it as a conflict and updates it, and it has to count as existing.
  auto select = express::build_select_by_pk_sql(model, *key, true);
  if (!select) return Err(crud::builder_failure(select.error()));
  auto scoped = crud::apply_scope(crud::ScopeKind::Statement,
                                  crud::NodeStatement{std::move(select->sql), std::move(select->params), {}}, scope,
                                  model);
  if (!scoped) return Err(std::move(scoped).error());
  auto row = crud::fetch_model_row_on(conn, crud::bind_statement(*scoped, model.dialect), model);
  if (!row) return Err(crud::driver_failure("existence check failed", row.error()));
  // A row hidden by the scope reads as absent, so false means "not visible here", not that the key
  // is free in the table.
  return row->has_value();
}

namespace {

// The upsert of `record` as the builder makes it, before any scope rewrite:
// the row-classification refusal, the tenant guard, the builder's refusals.
Result<express::UpsertStatement, NodeError> built_upsert(const ModelDefinition& model, const ValueMap& record,
                                                        const std::optional<TenantContext>& scope) {
  // Refused before any SQL is built, so both upsert nodes, and both the batched and the
  // single-statement path, turn such a model away alike.
  if (model.row_classified_enabled) {
    return Err(crud::builder_failure(ZantoriaError(ZantoriaError::RowClassificationRequired{model.name})));
  }
  // Yields an error, no column, or the column that guards the tenant. It is asked without a scope
  // too, so the model can still be refused or guarded then.
  auto guard = node_scope::resolve_tenant_column(model, scope ? &*scope : nullptr);
  if (!guard) return Err(std::move(guard).error());
  std::optional<std::string_view> guard_column;
  if (*guard) guard_column = **guard;
  // The scope's own column name is handed to the builder apart from the guard column, as either
  // may be present without the other.
  std::optional<std::string_view> scope_column;
  if (scope) scope_column = scope->column_name;
  auto built = express::build_upsert_sql(model, record, guard_column, scope_column);
  if (!built) return Err(crud::builder_failure(built.error()));
  return std::move(built).value();
}

// `built` with its own values as the scope rewrites it: its refusals (a
// record naming another tenant) and their texts.
Result<crud::NodeStatement, NodeError> scoped_upsert(const ModelDefinition& model, crud::NodeStatement statement,
                                                     const TenantContext& scope,
                                                     const std::optional<ConflictGuard>& guard) {
  // Text, values and hints go in together and are replaced together: the rewrite may add a tenant
  // parameter, which shifts the positions the hints are keyed by.
  auto scoped = node_scope::scope_insert(statement.sql, statement.params, statement.hints, scope, model, guard);
  if (!scoped) return Err(std::move(scoped).error());
  return crud::NodeStatement{std::move(scoped->sql), std::move(scoped->params), std::move(scoped->hints)};
}

}  // namespace

Result<crud::NodeStatement, NodeError> upsert_statement(const ModelDefinition& model, const ValueMap& record,
                                                        const std::optional<TenantContext>& scope) {
  QV_TRY_ASSIGN(express::UpsertStatement built, built_upsert(model, record, scope));
  express::WriteStatement& st = built.statement;
  crud::NodeStatement statement{std::move(st.sql), std::move(st.params), crud::to_cast_hints(st.hints)};
  // With no scope the builder's statement goes out as it is; `built.guard` matters only to the
  // scope rewrite.
  if (!scope) return statement;
  return scoped_upsert(model, std::move(statement), *scope, built.guard);
}

Result<void, NodeError> scope_batch_statement(express::BatchStatement& statement,
                                              const std::vector<express::BulkInsertColumn>& columns, std::size_t rows,
                                              const TenantContext& scope, const ModelDefinition& model,
                                              const std::optional<ConflictGuard>& guard) {
  // Placeholders only: the scope rewrites the text and says where its
  // values go; the records' own values are bound later, in place.
  std::vector<Value> params(rows * columns.size());
  // Parameters run row by row, so number i belongs to column i % columns.size(): with 3 columns
  // and 2 rows, parameter 4 is column 1 of the second row. The hints must follow that layout for
  // the rewritten text to get the right casts.
  CastHints hints;
  for (std::size_t i = 0; i < params.size(); ++i) hints.set(i, columns[i % columns.size()].hint);
  auto scoped = node_scope::scope_insert(statement.sql, params, hints, scope, model, guard);
  if (!scoped) return Err(std::move(scoped).error());
  statement.sql = std::move(scoped->sql);
  // Cleared first, so scoping a statement replaces its fixed parameters and does not add to old
  // ones.
  statement.fixed.clear();
  for (const std::size_t at : scoped->tenant_positions) {
    // The positions count in the rewritten parameter list, so value and hint are read from
    // `scoped`, not from the placeholders above.
    statement.fixed.push_back({at, json_value_param(scoped->params[at], scoped->hints[at], model.dialect)});
  }
  return {};
}

Result<express::BatchStatement, NodeError> sqlite_upsert_text(const ModelDefinition& model, const ValueMap& record,
                                                              const std::optional<TenantContext>& scope,
                                                              express::UpsertStatement& built) {
  QV_TRY_ASSIGN(express::UpsertStatement made, built_upsert(model, record, scope));
  // The text is copied, since `made` is still needed below and goes to the caller whole.
  express::BatchStatement text{made.statement.sql, {}};
  if (scope) {
    const express::WriteStatement& st = made.statement;
    // Run only for its refusals; the statement it makes is dropped. It needs the record's real
    // values, because the placeholder pass below cannot see that a record names another tenant.
    QV_TRY(scoped_upsert(model, crud::NodeStatement{st.sql, st.params, crud::to_cast_hints(st.hints)}, *scope,
                         made.guard));
    // One row per run: the batch binds a single record each time.
    QV_TRY(scope_batch_statement(text, made.columns, 1, *scope, model, made.guard));
  }
  // Handed over only on success, so after a refusal the caller's `built` is as it was.
  built = std::move(made);
  return text;
}

}  // namespace quorvel::zantoria::bulk
