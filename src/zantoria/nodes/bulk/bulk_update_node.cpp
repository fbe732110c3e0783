// The bulk update node: one UPDATE per item ({"filter": ..., "fields": ...}),
// all on one transaction; an item is looked at only when its turn comes, so
// a malformed third item rolls back the first two.
#include "zantoria/express/write_statements.hpp"
#include "zantoria/nodes/bulk/bulk_node_types.hpp"

namespace quorvel::zantoria::bulk {

namespace sql = common::sql;
using core::NodeError;
using core::Value;
using core::ValueMap;

namespace {

Result<std::int64_t, NodeError> update_on(sql::Connection& conn, const ModelDefinition& m, const core::Array& items,
                                          const std::optional<TenantContext>& scope) {
  // Every early return below leaves `tx` uncommitted, which undoes the updates of the items before
  // it. An empty list still begins and commits, and gives 0.
  auto tx = conn.begin();
  if (!tx) return Err(crud::driver_failure("bulk update begin failed", tx.error()));
  std::int64_t total = 0;
  for (const Value& item : items) {
    const ValueMap* element = item.as_object();
    if (element == nullptr) {
      // Shape errors are found inside the loop, so the items ahead of a malformed one have already
      // run their UPDATE when it is met.
      return Err(NodeError::invalid_input("items", "array of objects with filter and fields", "non-object item"));
    }
    const Value* filter = element->get("filter");
    if (filter == nullptr) {
      return Err(NodeError::invalid_input("items", "object with 'filter' key", "object without 'filter'"));
    }
    const Value* fields = element->get("fields");
    if (fields == nullptr) {
      return Err(NodeError::invalid_input("items", "object with 'fields' key", "object without 'fields'"));
    }
    // Resolved before the build, because the builder takes the guard column as an argument; the
    // scope then rewrites what was built.
    auto guard = node_scope::resolve_tenant_column(m, scope ? &*scope : nullptr);
    if (!guard) return Err(std::move(guard).error());
    std::optional<std::string_view> guard_column;
    if (*guard) guard_column = **guard;
    auto built = express::build_update_sql(m, *filter, *fields, guard_column, classification::ReadContext{});
    if (!built) return Err(crud::builder_failure(built.error()));
    auto scoped = crud::apply_scope(
        crud::ScopeKind::Update,
        crud::NodeStatement{std::move(built->sql), std::move(built->params), crud::to_cast_hints(built->hints)}, scope,
        m);
    if (!scoped) return Err(std::move(scoped).error());
    auto changed = crud::run_on(conn, crud::bind_statement(*scoped, m.dialect));
    if (!changed) return Err(crud::driver_failure("bulk update item failed", changed.error()));
    // Adds rows, not items: a filter matching four rows adds 4, and one matching none adds 0 and
    // is no error.
    total += static_cast<std::int64_t>(*changed);
  }
  // Only a successful commit lets the total out; a failed one is reported like any other driver
  // failure.
  if (auto committed = tx->commit(); !committed) {
    return Err(crud::driver_failure("bulk update commit failed", committed.error()));
  }
  return total;
}

}  // namespace

BulkUpdateNode::BulkUpdateNode(CrudTarget target)
    : CrudNode("BulkUpdate", target,
               {crud::param("items", core::ParamType::array(core::ParamType::Kind::Object), true)},
               {crud::param("updated_count", core::ParamType::Kind::Integer)}) {}

boost::asio::awaitable<NodeOutcome> BulkUpdateNode::body(std::optional<TenantContext> scope, ValueMap inputs) const {
  const ModelDefinition& m = model();
  auto items = items_input(inputs);
  if (!items) co_return Err(std::move(items).error());
  // The job owns a share of the model and its own copy of the items. The scope is captured by
  // reference, which holds because this coroutine's frame stays alive while the job is awaited; a
  // job that could outlive the await would need a copy.
  auto job = [model = shared_model(), items = Value(**items),
              &scope](sql::Connection& conn) -> Result<Result<std::int64_t, NodeError>, sql::SqlError> {
    // Two layers of result: the outer error is the pool's, the inner one the node's. The type is
    // spelled out so that a NodeError lands in the inner layer.
    return Result<Result<std::int64_t, NodeError>, sql::SqlError>(update_on(conn, *model, *items.as_array(), scope));
  };
  auto ran = co_await crud::on_pool(db()->pool(), std::move(job));
  if (!ran) co_return Err(crud::driver_failure("bulk update begin failed", ran.error()));
  if (!*ran) co_return Err(std::move(*ran).error());
  const std::int64_t total = **ran;
  // Attempted counts items and total counts rows. Four items changing 1, 1, 0 and 1 rows give 3,
  // so `failed` is 1 and the partial-failure event is logged with "unknown" as its error.
  const auto attempted = static_cast<std::int64_t>((*items)->size());
  (void)log_bulk_outcome("bulk_update", m.name, attempted, total, attempted - total, std::nullopt);
  ValueMap out;
  out.insert("updated_count", Value(total));
  co_return out;
}

}  // namespace quorvel::zantoria::bulk
