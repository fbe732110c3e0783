// The delete node: the row a key names, or the rows a filter selects, are
// removed, or on a model with a soft-delete column stamped as deleted.
#include "zantoria/express/write_statements.hpp"
#include "zantoria/nodes/crud/crud_node_types.hpp"

namespace quorvel::zantoria::crud {

namespace sql = common::sql;
using core::NodeError;
using core::Value;
using core::ValueMap;

namespace {

std::vector<core::ParamDef> delete_inputs(const ModelDefinition& model) {
  return {param("id", key_param_type(model)), param("filter", core::ParamType::Kind::Object)};
}

std::vector<core::ParamDef> delete_outputs() {
  return {param("deleted_count", core::ParamType::Kind::Integer), param("soft_deleted", core::ParamType::Kind::Boolean)};
}

}  // namespace

DeleteNode::DeleteNode(CrudTarget target)
    : CrudNode("Delete", target, delete_inputs(*target.model), delete_outputs()) {}

boost::asio::awaitable<Result<ValueMap, NodeError>> DeleteNode::body(std::optional<TenantContext> scope,
                                                                     ValueMap inputs) const {
  const ModelDefinition& m = model();
  Result<express::DeleteStatement, ZantoriaError> built = Err(ZantoriaError::query_build(""));
  if (const Value* key = inputs.get(m.primary_key_name())) {
    built = express::build_delete_sql(m, *key);
  } else if (const Value* filter = inputs.get("filter")) {
    built = express::build_delete_by_filter_sql(m, *filter, classification::ReadContext{});
  } else {
    co_return Err(NodeError::missing_input("id or filter"));
  }
  if (!built) co_return Err(builder_failure(built.error()));
  const bool soft = built->soft_deleted;
  express::WriteStatement& st = built->statement;
  // A soft delete is an UPDATE: scoped as one, so its time values keep their
  // hints beside the tenant's.
  auto scoped = apply_scope(soft ? ScopeKind::Update : ScopeKind::Statement,
                            NodeStatement{std::move(st.sql), std::move(st.params), to_cast_hints(st.hints)}, scope, m);
  if (!scoped) co_return Err(std::move(scoped).error());
  log_statement("executing delete", scoped->sql);
  auto run = [](sql::Statement& stmt) { return stmt.run(); };
  auto changed = co_await on_statement(db()->pool(), bind_statement(*scoped, m.dialect), std::move(run));
  if (!changed) co_return Err(driver_failure("delete failed", changed.error()));
  ValueMap out;
  out.insert("deleted_count", Value(static_cast<std::int64_t>(*changed)));
  out.insert("soft_deleted", Value(soft));
  co_return out;
}

}  // namespace quorvel::zantoria::crud
