// The list and count nodes. List reads one page and then counts every
// matching row with a second statement on another pooled connection, outside
// any transaction, so `total` may include rows that changed in between.
// Inputs of the wrong kind count as absent: a `limit` given as text takes
// the default page of 100.
#include "zantoria/express/bulk_statements.hpp"
#include "zantoria/express/row_values.hpp"
#include "zantoria/nodes/crud/crud_node_types.hpp"
#include "zantoria/nodes/crud/select_assembly.hpp"

namespace quorvel::zantoria::crud {

namespace sql = common::sql;
using core::NodeError;
using core::Value;
using core::ValueMap;
using Outcome = Result<ValueMap, NodeError>;

namespace {

constexpr std::int64_t kDefaultLimit = 100;
// A larger `limit` is lowered to this without an error, so a request for 5000 rows reads at most
// 1000.
constexpr std::int64_t kMaxLimit = 1000;

std::vector<core::ParamDef> list_inputs() {
  using K = core::ParamType::Kind;
  return {param("filter", K::Object),  param("order_by", K::String), param("order_dir", K::String),
          param("limit", K::Integer),  param("offset", K::Integer),  param("include_deleted", K::Boolean)};
}

std::vector<core::ParamDef> list_outputs() {
  using K = core::ParamType::Kind;
  return {param("records", core::ParamType::array(K::Object)), param("count", K::Integer),
          param("total", K::Integer)};
}

std::vector<core::ParamDef> count_inputs() {
  using K = core::ParamType::Kind;
  return {param("filter", K::Object), param("include_deleted", K::Boolean)};
}

// The view points into the string held by `inputs`, so the map must stay alive and unchanged until
// the statement has been built from it.
std::optional<std::string_view> text_input(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.get(name);
  if (v == nullptr || v->as_string() == nullptr) return std::nullopt;
  return v->as_string()->view();
}

// An absent input and one that is not an integer both give nullopt; the call site picks the
// default with value_or.
std::optional<std::int64_t> integer_input(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.get(name);
  if (v == nullptr || v->as_integer() == nullptr) return std::nullopt;
  return *v->as_integer();
}

// Only a boolean true counts: a missing input, false, or a value of another kind such as the text
// "true" keeps deleted rows out.
bool include_deleted_input(const ValueMap& inputs) {
  const Value* v = inputs.get("include_deleted");
  return v != nullptr && v->as_bool() != nullptr && *v->as_bool();
}

// The count statement, scoped, run on its own pooled connection.
boost::asio::awaitable<Result<std::int64_t, NodeError>> run_count(const CrudNode& node, const Value* filter,
                                                                  bool include_deleted,
                                                                  const classification::ReadContext& caller,
                                                                  const std::optional<TenantContext>& scope,
                                                                  std::string_view log_message,
                                                                  std::string_view context) {
  // `node`, `filter`, `caller` and `scope` are borrowed from the calling coroutine, so this has to
  // be awaited while they are still alive; both callers await it at once from a frame that owns
  // them.
  const ModelDefinition& m = node.model();
  auto built = express::build_count_sql(m, filter, include_deleted, caller);
  if (!built) co_return Err(builder_failure(built.error()));
  auto scoped =
      apply_scope(ScopeKind::Statement, NodeStatement{std::move(built->sql), std::move(built->params), {}}, scope, m);
  if (!scoped) co_return Err(std::move(scoped).error());
  // List passes an empty message, so its second statement produces no event of its own, while
  // Count passes "executing count".
  if (!log_message.empty()) log_statement(log_message, scoped->sql);
  auto read = [](sql::Statement& stmt) { return read_count(stmt); };
  auto counted = co_await on_statement(node.db()->read_pool(), bind_statement(*scoped, m.dialect), std::move(read));
  if (!counted) co_return Err(driver_failure(context, counted.error()));
  co_return *counted;
}

}  // namespace

// Steps the statement once and takes a single integer from that row. No row at all is an error
// here, since a count query yields a row even when nothing matches; the SqlError has code 0 and a
// fixed text.
Result<std::int64_t, sql::SqlError> read_count(sql::Statement& stmt) {
  QV_TRY_ASSIGN(bool has_row, stmt.step());
  if (!has_row) {
    return Err(sql::SqlError(0, "no rows returned by a query that expected to return at least one row"));
  }
  const sql::Row row = stmt.row();
  // Falls back to the first column when none is named "count". With columns (x, count) the index
  // becomes 1; with a single column under another name it stays 0.
  int index = 0;
  for (int i = 0; i < row.size(); ++i) {
    if (row.name(i) == "count") index = i;
  }
  auto v = row.get_int64(index);
  // The number is copied out before the statement is reset, because the row is read through that
  // statement.
  const std::int64_t n = v ? *v : 0;
  (void)stmt.reset();
  return n;
}

ListNode::ListNode(CrudTarget target) : CrudNode("List", target, list_inputs(), list_outputs()) {}

// Runs the same code with a default call context. The base class works the other way round, its
// body_for_call calling body(), so this class must keep its own body_for_call or the two would
// call each other without end.
boost::asio::awaitable<Outcome> ListNode::body(std::optional<TenantContext> scope, ValueMap inputs) const {
  auto out = co_await body_for_call(std::move(scope), std::move(inputs), RunCallContext{});
  co_return out;
}

boost::asio::awaitable<Outcome> ListNode::body_for_call(std::optional<TenantContext> scope, ValueMap inputs,
                                                        const RunCallContext& call) const {
  const ModelDefinition& m = model();
  // Points into `inputs`, which lives in this coroutine's frame until the end; the count after the
  // page read still uses it.
  const Value* filter = inputs.get("filter");
  const bool include_deleted = include_deleted_input(inputs);
  // The default is applied before the cap: no limit gives 100, 250 stays 250 and 5000 becomes
  // 1000. Negative values pass through and are refused by build_select_sql, as a negative offset
  // is.
  std::int64_t limit = integer_input(inputs, "limit").value_or(kDefaultLimit);
  if (limit > kMaxLimit) limit = kMaxLimit;
  const express::SelectQuery query{m,
                                   filter,
                                   text_input(inputs, "order_by"),
                                   text_input(inputs, "order_dir"),
                                   limit,
                                   integer_input(inputs, "offset").value_or(0),
                                   include_deleted};
  auto built = express::build_select_sql(query, call.read);
  if (!built) co_return Err(builder_failure(built.error()));
  auto scoped =
      apply_scope(ScopeKind::Statement, NodeStatement{std::move(built->sql), std::move(built->params), {}}, scope, m);
  if (!scoped) co_return Err(std::move(scoped).error());
  log_statement("executing list", scoped->sql);
  std::shared_ptr<sql::Pool> pool = db()->read_pool();
  // The backend is read here because `pool` is moved away in the next statement. The model is
  // captured as a shared pointer, so the reader holds its own reference to it.
  auto read = [model = shared_model(), backend = pool->backend()](sql::Statement& stmt) {
    return read_model_rows(stmt, *model, backend);
  };
  auto rows = co_await on_statement(std::move(pool), bind_statement(*scoped, m.dialect), std::move(read));
  if (!rows) co_return Err(driver_failure("list failed", rows.error()));
  core::Array records;
  records.reserve(rows->size());
  // record_for leaves the tenant column out of each record when the run has a scope.
  for (const ValueMap& row : *rows) records.push_back(record_for(row, m, scope));

  // Uses the same filter, deleted flag, clearance and scope as the page, but neither limit nor
  // offset: with 5 matching rows and a limit of 2, `count` is 2 and `total` is 5. If this fails
  // the whole node fails and the page already read is dropped.
  auto total = co_await run_count(*this, filter, include_deleted, call.read, scope, {}, "count query failed");
  if (!total) co_return Err(std::move(total).error());
  ValueMap out;
  // Taken before `records` is moved into the output, since the array's size can't be relied on
  // after the move.
  const auto count = static_cast<std::int64_t>(records.size());
  out.insert("records", Value(std::move(records)));
  out.insert("count", Value(count));
  out.insert("total", Value(*total));
  co_return out;
}

CountNode::CountNode(CrudTarget target)
    : CrudNode("Count", target, count_inputs(), {param("count", core::ParamType::Kind::Integer)}) {}

boost::asio::awaitable<Outcome> CountNode::body(std::optional<TenantContext> scope, ValueMap inputs) const {
  // A Count node run has no call context: Public clearance, as List's.
  const classification::ReadContext caller;
  auto total = co_await run_count(*this, inputs.get("filter"), include_deleted_input(inputs), caller, scope,
                                  "executing count", "count failed");
  if (!total) co_return Err(std::move(total).error());
  ValueMap out;
  out.insert("count", Value(*total));
  co_return out;
}

}  // namespace quorvel::zantoria::crud
