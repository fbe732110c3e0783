// The read node: one row by primary key, as a record with a found flag; a
// key that matches nothing is not an error.
#include "zantoria/express/select_statement.hpp"
#include "zantoria/nodes/crud/crud_node_types.hpp"

namespace quorvel::zantoria::crud {

namespace sql = common::sql;
using core::NodeError;
using core::Value;
using core::ValueMap;

namespace {

std::vector<core::ParamDef> read_inputs(const ModelDefinition& model) {
  return {param("id", key_param_type(model), true), param("include_deleted", core::ParamType::Kind::Boolean)};
}

std::vector<core::ParamDef> read_outputs() {
  return {param("record", core::ParamType::Kind::Object), param("found", core::ParamType::Kind::Boolean)};
}

}  // namespace

ReadNode::ReadNode(CrudTarget target) : CrudNode("Read", target, read_inputs(*target.model), read_outputs()) {}

boost::asio::awaitable<Result<ValueMap, NodeError>> ReadNode::body(std::optional<TenantContext> scope,
                                                                   ValueMap inputs) const {
  const ModelDefinition& m = model();
  const std::string_view pk = m.primary_key_name();
  // Looked up under the model's primary key name, and a missing key is reported by that same name.
  // The pointer refers into `inputs`, so the map has to outlive the building of the statement.
  const Value* key = inputs.get(pk);
  if (key == nullptr) co_return Err(NodeError::missing_input(std::string(pk)));
  const Value* flag = inputs.get("include_deleted");
  // Anything but a boolean true, including a value of another kind, counts as false.
  const bool include_deleted = flag != nullptr && flag->as_bool() != nullptr && *flag->as_bool();
  auto select = express::build_select_by_pk_sql(m, *key, include_deleted);
  if (!select) co_return Err(builder_failure(select.error()));
  auto scoped =
      apply_scope(ScopeKind::Statement, NodeStatement{std::move(select->sql), std::move(select->params), {}}, scope, m);
  if (!scoped) co_return Err(std::move(scoped).error());
  log_statement("executing read", scoped->sql);
  std::shared_ptr<sql::Pool> pool = db()->read_pool();
  // Captures its own reference to the model and reads the backend now, before `pool` is moved into
  // the call below.
  auto read = [model = shared_model(), backend = pool->backend()](sql::Statement& stmt) {
    return read_model_row(stmt, *model, backend);
  };
  // Two layers come back: a failed result is a driver error, while a successful one holding an
  // empty optional means that no row matched.
  auto row = co_await on_statement(std::move(pool), bind_statement(*scoped, m.dialect), std::move(read));
  if (!row) co_return Err(driver_failure("read failed", row.error()));
  ValueMap out;
  // The first dereference opens the result, the second the optional row. Without a row, `record`
  // is a default Value and `found` is false, so callers can tell the cases apart by the flag.
  out.insert("record", *row ? record_for(**row, m, scope) : Value());
  out.insert("found", Value(row->has_value()));
  co_return out;
}

}  // namespace quorvel::zantoria::crud
