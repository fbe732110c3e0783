// The update node: one patch applied to the rows a filter selects, or to the
// row a key names. A filter that is {} or null selects every row of the
// scope (every row of the table when unscoped).
#include "zantoria/express/write_statements.hpp"
#include "zantoria/migration/naming.hpp"
#include "zantoria/nodes/crud/crud_node_types.hpp"

namespace quorvel::zantoria::crud {

namespace sql = common::sql;
using core::NodeError;
using core::Value;
using core::ValueMap;

namespace {

std::vector<core::ParamDef> update_inputs() {
  return {param("filter", core::ParamType::Kind::Object), param("fields", core::ParamType::Kind::Object),
          param("id", core::ParamType::Kind::String)};
}

std::vector<core::ParamDef> update_outputs() { return {param("updated_count", core::ParamType::Kind::Integer)}; }

// Every input but `filter`, `fields` and the key, over `base`.
ValueMap patch_from_inputs(const ValueMap& inputs, std::string_view pk, ValueMap base) {
  // Loose inputs become patch fields under their own names. The key is left out because it selects
  // the row and must not be written as a changed value.
  for (const auto& [name, value] : inputs) {
    const std::string_view n = name.view();
    if (n == "filter" || n == "fields" || n == pk) continue;
    base.insert(name, value);
  }
  return base;
}

// The common form of the accepted input shapes: both members go straight to build_update_sql.
struct FilterAndPatch {
  Value filter;
  Value patch;
};

// A `filter` takes precedence over the key. With key `id`, the inputs {id: 7, fields: {a: 1}, b:
// 2} give the filter {id: 7} and the patch {a: 1, b: 2}. Adding a `filter` to them makes that the
// selection and {a: 1} the whole patch, since a given `fields` object is then used as it is.
Result<FilterAndPatch, NodeError> choose(const ValueMap& inputs, std::string_view pk) {
  if (const Value* filter = inputs.get("filter")) {
    const Value* fields = inputs.get("fields");
    // A null `fields` counts as absent, so the patch is gathered from the loose inputs. Only such
    // a gathered patch is tested for emptiness here; an explicit {} goes on to the statement
    // builder.
    if (fields == nullptr || fields->is_null()) {
      ValueMap patch = patch_from_inputs(inputs, pk, {});
      if (patch.empty()) return Err(NodeError::missing_input("fields"));
      return FilterAndPatch{*filter, Value(std::move(patch))};
    }
    if (fields->as_object() == nullptr) {
      return Err(NodeError::execution_failed("update: 'fields' must be an object, got " + migration::value_debug(*fields)));
    }
    return FilterAndPatch{*filter, *fields};
  }
  if (const Value* key = inputs.get(pk)) {
    ValueMap base;
    if (const Value* fields = inputs.get("fields"); fields && fields->as_object()) base = *fields->as_object();
    ValueMap patch = patch_from_inputs(inputs, pk, std::move(base));
    if (patch.empty()) return Err(NodeError::missing_input("fields"));
    ValueMap filter;
    filter.insert(pk, *key);
    return FilterAndPatch{Value(std::move(filter)), Value(std::move(patch))};
  }
  return Err(NodeError::missing_input("filter"));
}

}  // namespace

UpdateNode::UpdateNode(CrudTarget target) : CrudNode("Update", target, update_inputs(), update_outputs()) {}

// `scope` and `inputs` are taken by value so that the coroutine frame owns them across the
// suspension at co_await. Every failure up to apply_scope returns before the pool is asked for.
boost::asio::awaitable<Result<ValueMap, NodeError>> UpdateNode::body(std::optional<TenantContext> scope,
                                                                     ValueMap inputs) const {
  const ModelDefinition& m = model();
  auto chosen = choose(inputs, m.primary_key_name());
  if (!chosen) co_return Err(std::move(chosen).error());
  auto guard = node_scope::resolve_tenant_column(m, scope ? &*scope : nullptr);
  if (!guard) co_return Err(std::move(guard).error());
  // The outer dereference opens the result and the inner one the optional: a model or scope
  // without a guard column is a success that leaves guard_column empty.
  std::optional<std::string_view> guard_column;
  if (*guard) guard_column = **guard;
  // The builder gets an empty read context, which means Public clearance, not the clearance of the
  // run's caller.
  auto built = express::build_update_sql(m, chosen->filter, chosen->patch, guard_column, classification::ReadContext{});
  if (!built) co_return Err(builder_failure(built.error()));
  // The statement's text and parameters are moved out of `built`, so from here on only `scoped`
  // may be used.
  auto scoped = apply_scope(ScopeKind::Update,
                            NodeStatement{std::move(built->sql), std::move(built->params), to_cast_hints(built->hints)},
                            scope, m);
  if (!scoped) co_return Err(std::move(scoped).error());
  log_statement("executing update", scoped->sql);
  auto run = [](sql::Statement& stmt) { return stmt.run(); };
  auto changed = co_await on_statement(db()->pool(), bind_statement(*scoped, m.dialect), std::move(run));
  if (!changed) co_return Err(driver_failure("update failed", changed.error()));
  ValueMap out;
  // A count of 0 also ends here: an update that matches no row is a success, not an error.
  out.insert("updated_count", Value(static_cast<std::int64_t>(*changed)));
  co_return out;
}

}  // namespace quorvel::zantoria::crud
