// DebugAgent: the developer's diagnostic companion of one database object.
// health_check answers three questions at once: can a pooled connection be
// had that answers (connection_answers), which registered models have their table in the live database, and
// do those tables carry the models' fields. explain, dry_run and diagnose
// work in memory only: they build the statement an express operation would
// send (tenant scoping included) or explain an error, and never open a
// connection.
//
//   DebugAgent agent(db);
//   auto report = co_await agent.health_check();
//   auto plan = agent.explain("User", "insert", record, std::nullopt);
//
// Problems found in the database are issues in the report, never errors;
// only a refusal of the engine reservoir gate is an error. The checks run
// one after another and change nothing. Each model whose table exists costs
// two row counts (the explicit one and the one inside table_info) and the
// column statements of its dialect.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/error/error.hpp"

namespace quorvel::zantoria {

struct TableHealth {
  std::string name;  // the model's table
  bool exists = false;
  std::optional<std::int64_t> row_count;
  std::vector<std::string> issues;
};

struct SchemaHealthReport {
  bool connected = false;
  std::vector<TableHealth> tables;  // one per registered model, in registration order
  std::vector<std::string> issues;  // about the database as a whole
};

struct ExplainResult {
  std::string sql;
  std::vector<std::string> params;  // one text per bound value, in bind order
  std::optional<std::uint64_t> estimated_rows;
};

struct DryRunReport {
  bool valid = false;
  std::string sql;  // empty, like params, when no statement could be built
  std::vector<std::string> params;
  std::vector<std::string> warnings;  // in the order found
};

struct Diagnosis {
  std::string root_cause;
  std::string details;
  std::string suggested_fix;
};

// Whether the primary pool lends a connection that answers a round trip
// ("SELECT 1") now. The pool hands out a connection used within the last
// second untested, so one whose server went away since fails here rather
// than passing for up; such a connection, broken by the failure, goes back
// to be closed and the next is tried (max_connections + 1 tries at most),
// so a server that came back after a restart still counts as up. No
// connection to be had, or a failure that leaves the connection usable (a
// refusal, not a lost link): false.
boost::asio::awaitable<bool> connection_answers(std::shared_ptr<Zantoria> db);

class DebugAgent {
 public:
  explicit DebugAgent(std::shared_ptr<Zantoria> db) : db_(std::move(db)) {}

  // The statement the express operation `operation` ("insert"/"create",
  // "select"/"read", "update", "delete") would send for `record` on the
  // registered model `model_name`, with its bound values as texts and an
  // estimate of one row. The key of the keyed operations is the record's
  // entry under the primary key (Null when absent). Errors, in order:
  // Config for an unregistered model, TenantRequired for a multi-tenant
  // model without a non-blank tenant id, Config for an unknown operation,
  // then whatever the statement builder refuses.
  Result<ExplainResult, ZantoriaError> explain(std::string_view model_name, std::string_view operation,
                                               const core::ValueMap& record,
                                               const std::optional<std::string>& tenant_id) const;
  // What explain would refuse, reported rather than raised: unknown record
  // keys, missing required fields of an insert, then explain's own error.
  // Fails only for an unregistered model.
  Result<DryRunReport, ZantoriaError> dry_run(std::string_view model_name, std::string_view operation,
                                              const core::ValueMap& record,
                                              const std::optional<std::string>& tenant_id) const;
  // A root cause by the error's kind, and the enhancer's context and
  // suggestion (with a general fix when it has none). Never fails.
  Diagnosis diagnose(const ZantoriaError& error) const;

  // The reservoir binding is read on the thread that starts the awaitable.
  boost::asio::awaitable<Result<SchemaHealthReport, ZantoriaError>> health_check() const;

  const std::shared_ptr<Zantoria>& db() const noexcept { return db_; }

 private:
  std::shared_ptr<Zantoria> db_;
};

}  // namespace quorvel::zantoria
