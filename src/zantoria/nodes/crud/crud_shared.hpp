// What the generated single-record nodes share: what a node holds, its
// execute entry (tenant gate first, then the node's own body), and the path
// of one statement from its builder to the database:
//
//   build (express/) -> tenant scoping (node_scope) -> one DEBUG event with
//   the masked text -> placeholders rendered for the dialect -> values bound
//   with their cast hints -> run on a pooled connection
//
// and how failures become node errors: a builder's or the gate's
// ZantoriaError as NodeError::ExecutionFailed with its text (the error's
// text again as source); a driver failure as the node's context text, ": "
// and the redacted driver text, with the Database error's text as source.
//
// Nodes are immutable and shared by every run; the model and the database
// object are shared read-only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "common/sql/connection.hpp"
#include "common/sql/pool.hpp"
#include "core/node/node.hpp"
#include "core/node/node_error.hpp"
#include "core/node/param.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/value/value.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/model/model.hpp"
#include "zantoria/nodes/crud/tenant_gate.hpp"
#include "zantoria/observability/pool_metrics.hpp"
#include "zantoria/statement/parameter_binding.hpp"
#include "zantoria/statement/sql_cast_hints.hpp"
#include "zantoria/tenancy/node_scope.hpp"

namespace quorvel::zantoria::crud {

inline constexpr std::string_view kNodeTarget = "quorvel_zantoria::nodes::crud";

// What every generated node of one model holds.
struct CrudTarget {
  std::shared_ptr<const ModelDefinition> model;
  std::shared_ptr<Zantoria> db;
  // Null: every bypass request is denied and the clearance is Public.
  std::shared_ptr<const CallContextSource> calls;
};

core::NodeError builder_failure(const ZantoriaError& error);
// "<context>: <redacted driver text>".
core::NodeError driver_failure(std::string_view context, const common::sql::SqlError& error);

// One statement on its way: "?" placeholders, values, and hints (empty: the
// values bind without hints).
struct NodeStatement {
  std::string sql;
  std::vector<core::Value> params;
  CastHints hints;
};

CastHints to_cast_hints(const std::vector<std::optional<CastHint>>& hints);

enum class ScopeKind : std::uint8_t { Statement, Update, Insert };
// Under a scope, the statement rewritten by the node-level tenant scoping
// that fits `kind`; unchanged without one.
Result<NodeStatement, core::NodeError> apply_scope(ScopeKind kind, NodeStatement statement,
                                                   const std::optional<TenantContext>& scope,
                                                   const ModelDefinition& model);
// The DEBUG event of a statement: `message` with the masked text in `sql`.
void log_statement(std::string_view message, std::string_view sql);

// Rendered for the dialect and bound, ready to run.
struct BoundStatement {
  std::string sql;
  SqlArguments args;
};
BoundStatement bind_statement(const NodeStatement& statement, DatabaseDialect dialect);

Result<std::uint64_t, common::sql::SqlError> run_on(common::sql::Connection& conn, const BoundStatement& statement);
// At most one row, each model field decoded by its type (decode_sqlite_value).
Result<std::optional<core::ValueMap>, common::sql::SqlError> fetch_model_row_on(common::sql::Connection& conn,
                                                                              const BoundStatement& statement,
                                                                              const ModelDefinition& model);

// At most one row of a statement that has run (or is ready to step), each
// model field decoded by its type.
Result<std::optional<core::ValueMap>, common::sql::SqlError> read_model_row(common::sql::Statement& stmt,
                                                                          const ModelDefinition& model,
                                                                          common::sql::Backend backend);

// Every row of a statement that has run (or is ready to step), each model
// field decoded by its type.
Result<std::vector<core::ValueMap>, common::sql::SqlError> read_model_rows(common::sql::Statement& stmt,
                                                                         const ModelDefinition& model,
                                                                         common::sql::Backend backend);
// Every row, on `conn`.
Result<std::vector<core::ValueMap>, common::sql::SqlError> fetch_model_rows_on(common::sql::Connection& conn,
                                                                             const BoundStatement& statement,
                                                                             const ModelDefinition& model);

// Every field of the model as a record object.
core::Value row_to_record(const core::ValueMap& row, const ModelDefinition& model);
// row_to_record, or under a scope without the tenant column.
core::Value record_for(const core::ValueMap& row, const ModelDefinition& model,
                       const std::optional<TenantContext>& scope);

// pool->run(f), with the wait recorded in the pool acquire metrics.
template <class F>
auto on_pool(std::shared_ptr<common::sql::Pool> pool, F f)
    -> boost::asio::awaitable<std::invoke_result_t<F&, common::sql::Connection&>> {
  const auto start = std::chrono::steady_clock::now();
  bool reached = false;
  // A named local, not a temporary inside co_await: g++ 12 destroys such a
  // lambda temporary twice.
  auto job = [&reached, start, fn = std::move(f)](common::sql::Connection& conn) mutable {
    observability::record_pool_acquire_metrics(std::chrono::steady_clock::now() - start, true);
    reached = true;
    return fn(conn);
  };
  auto result = co_await pool->run(std::move(job));
  if (!reached) observability::record_pool_acquire_metrics(std::chrono::steady_clock::now() - start, false);
  co_return result;
}

// One statement on `pool` through its single-statement path (on PostgreSQL
// no thread hop), `read(Statement&)` giving the result; the checkout is
// recorded in the pool acquire metrics once the statement is bound.
template <class Read>
auto on_statement(std::shared_ptr<common::sql::Pool> pool, BoundStatement statement, Read read)
    -> boost::asio::awaitable<std::invoke_result_t<Read&, common::sql::Statement&>> {
  const auto start = std::chrono::steady_clock::now();
  bool reached = false;
  auto bind = [&reached, start, &statement](common::sql::Statement& stmt) {
    observability::record_pool_acquire_metrics(std::chrono::steady_clock::now() - start, true);
    reached = true;
    return statement.args.bind_to(stmt);
  };
  auto result = co_await pool->statement(statement.sql, std::move(bind), std::move(read));
  if (!reached && !result && !result.error().from_database) {
    observability::record_pool_acquire_metrics(std::chrono::steady_clock::now() - start, false);
  }
  co_return result;
}

// Declared parameter types: by field type, and of a primary key value.
core::ParamType param_type_for(const FieldType& type);
core::ParamType key_param_type(const ModelDefinition& model);
core::ParamDef param(std::string_view name, core::ParamType type, bool required = false);
// One input per writable field, in field order.
std::vector<core::ParamDef> write_input_params(const ModelDefinition& model);

// The base of the generated nodes: the execute entry runs the tenant gate
// before anything else and drops the reserved tenant keys from the node's
// inputs (they are run data, never node data), then runs body().
class CrudNode : public core::Node {
 public:
  CrudNode(std::string_view label, CrudTarget target, std::vector<core::ParamDef> inputs,
           std::vector<core::ParamDef> outputs);

  std::string_view type_name() const override { return type_name_; }
  const std::vector<core::ParamDef>& input_params() const override { return inputs_; }
  const std::vector<core::ParamDef>& output_params() const override { return outputs_; }
  boost::asio::awaitable<Result<core::ValueMap, core::NodeError>> execute(
      core::ValueMap inputs, const core::ExecutionContext& ctx) const final;

  const ModelDefinition& model() const noexcept { return *target_.model; }
  const std::shared_ptr<const ModelDefinition>& shared_model() const noexcept { return target_.model; }
  const std::shared_ptr<Zantoria>& db() const noexcept { return target_.db; }

 protected:
  virtual boost::asio::awaitable<Result<core::ValueMap, core::NodeError>> body(std::optional<TenantContext> scope,
                                                                              core::ValueMap inputs) const = 0;
  // The body of a node that needs its run's call context (the caller's
  // clearance); by default body().
  virtual boost::asio::awaitable<Result<core::ValueMap, core::NodeError>> body_for_call(
      std::optional<TenantContext> scope, core::ValueMap inputs, const RunCallContext& call) const;

 private:
  std::string_view label_;  // static text
  std::string type_name_;
  CrudTarget target_;
  std::vector<core::ParamDef> inputs_;
  std::vector<core::ParamDef> outputs_;
};

}  // namespace quorvel::zantoria::crud
