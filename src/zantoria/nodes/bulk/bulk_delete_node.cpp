// The bulk delete node: one DELETE (or soft-delete UPDATE) of the rows whose
// keys are listed, or of the rows a filter selects; no transaction, the one
// statement is atomic.
#include "common/log.hpp"
#include "zantoria/express/bulk_statements.hpp"
#include "zantoria/express/write_statements.hpp"
#include "zantoria/nodes/bulk/bulk_node_types.hpp"
#include "zantoria/sql_log_mask/sql_log_mask.hpp"

namespace quorvel::zantoria::bulk {

namespace sql = common::sql;
using core::NodeError;
using core::Value;
using core::ValueMap;

// Neither input is demanded here; body looks at `ids` first, then `filter`, and refuses a run that
// gives neither.
BulkDeleteNode::BulkDeleteNode(CrudTarget target)
    : CrudNode("BulkDelete", target,
               {crud::param("ids", core::ParamType::array(crud::key_param_type(*target.model))),
                crud::param("filter", core::ParamType::Kind::Object)},
               {crud::param("deleted_count", core::ParamType::Kind::Integer)}) {}

boost::asio::awaitable<NodeOutcome> BulkDeleteNode::body(std::optional<TenantContext> scope, ValueMap inputs) const {
  const ModelDefinition& m = model();
  ValueMap out;
  // `ids` wins when both inputs are given. An `ids` value that is not an array counts as absent,
  // so the run falls through to `filter`.
  const Value* ids = inputs.get("ids");
  const Value* filter = inputs.get("filter");
  // The starting error only gives `built` a value to hold; a branch that reaches the check below
  // has replaced it.
  Result<express::WriteStatement, ZantoriaError> built = Err(ZantoriaError::query_build(""));
  bool soft = m.soft_delete_field() != nullptr;
  if (ids != nullptr && ids->as_array() != nullptr) {
    const core::Array& keys = *ids->as_array();
    // An empty key list is answered with 0 at once: no statement is built, no connection taken and
    // no outcome event logged.
    if (keys.empty()) {
      out.insert("deleted_count", Value(std::int64_t{0}));
      co_return out;
    }
    built = express::build_bulk_delete_sql(m, keys.data(), keys.size());
  } else if (filter != nullptr) {
    auto by_filter = express::build_delete_by_filter_sql(m, *filter, classification::ReadContext{});
    if (!by_filter) co_return Err(crud::builder_failure(by_filter.error()));
    // For a filter the builder itself says whether it made an UPDATE, and that replaces the guess
    // taken from the model, since the scope kind below must fit the statement really built.
    soft = by_filter->soft_deleted;
    built = std::move(by_filter->statement);
  } else {
    co_return Err(NodeError::missing_input("ids or filter"));
  }
  if (!built) co_return Err(crud::builder_failure(built.error()));
  // A soft delete is an UPDATE: scoped as one, so its time values keep their
  // hints beside the tenant's.
  auto scoped = crud::apply_scope(
      soft ? crud::ScopeKind::Update : crud::ScopeKind::Statement,
      crud::NodeStatement{std::move(built->sql), std::move(built->params), crud::to_cast_hints(built->hints)}, scope,
      m);
  if (!scoped) co_return Err(std::move(scoped).error());
  // The level is tested first so the masking work is done only when the line will be written.
  if (common::log::enabled(common::log::Level::Debug)) {
    common::log::debug(kBulkTarget, "executing bulk delete",
                       {{"sql", sql_log_mask::mask_password_literals(scoped->sql).str()}});
  }
  auto run = [](sql::Statement& stmt) { return stmt.run(); };
  auto changed = co_await crud::on_statement(db()->pool(), crud::bind_statement(*scoped, m.dialect), std::move(run));
  if (!changed) co_return Err(crud::driver_failure("bulk delete failed", changed.error()));
  // Both attempted and succeeded are the rows changed, not the keys given: five ids matching three
  // rows log 3, 3 and 0 failed, and give `deleted_count` 3.
  const auto deleted = static_cast<std::int64_t>(*changed);
  (void)log_bulk_outcome("bulk_delete", m.name, deleted, deleted, 0, std::nullopt);
  out.insert("deleted_count", Value(deleted));
  co_return out;
}

}  // namespace quorvel::zantoria::bulk
