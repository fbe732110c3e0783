/*
 * Sets up the shared tables of the SQL stores by sending a fixed list of statements through a
 * connection pool, one at a time and in list order. The list ends with an insert that records the
 * schema version; it alone takes a bound value, so ensure_schema sends it apart from the rest.
 * Results on both paths go through tolerate_exists, which turns a lost creation race into success
 * and other driver failures into redacted text. InfraError gives set-up failures a kind and a
 * printed prefix, while the schema functions themselves return plain strings.
 */
#include "stores/sql_support/infra_schema.hpp"

#include <array>

#include "common/redact/driver_error.hpp"
#include "common/redact/url_credentials.hpp"
#include "common/redact/url_mask.hpp"
#include "common/sql/dialect.hpp"
#include "common/sql/pool.hpp"
#include "core/store_api/records.hpp"

namespace quorvel::stores {

namespace sql = common::sql;
namespace redact = common::redact;

namespace {

// Order matters: a table comes before its indexes, _quorvel_workflow_history before the node table
// whose foreign key names it, and the version table before the insert. The insert must stay last,
// because ensure_schema treats the final element as the one with a placeholder. The array size
// must match the list: with 25 and no new text, the array would end in an empty view, which would
// be sent in place of the insert. IF NOT EXISTS leaves a table that is already there as it is, so
// a column changed here does not reach existing databases.
constexpr std::array<std::string_view, 24> kStatements = {
    "CREATE TABLE IF NOT EXISTS _quorvel_checkpoints (\n"
    "    checkpoint_id TEXT PRIMARY KEY,\n"
    "    run_id TEXT NOT NULL,\n"
    "    workflow_hash TEXT NOT NULL,\n"
    "    data TEXT NOT NULL,\n"
    "    current_level INTEGER NOT NULL DEFAULT 0,\n"
    "    is_complete INTEGER NOT NULL DEFAULT 0,\n"
    "    created_at TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL\n"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_quorvel_cp_run_id ON _quorvel_checkpoints(run_id)",
    "CREATE INDEX IF NOT EXISTS idx_quorvel_cp_created_at ON _quorvel_checkpoints(created_at)",
    "CREATE TABLE IF NOT EXISTS _quorvel_executions (\n"
    "    run_id TEXT PRIMARY KEY,\n"
    "    workflow_hash TEXT NOT NULL,\n"
    "    status TEXT NOT NULL,\n"
    "    started_at TEXT NOT NULL,\n"
    "    completed_at TEXT,\n"
    "    duration_us BIGINT,\n"
    "    node_count BIGINT NOT NULL,\n"
    "    error TEXT,\n"
    "    metadata TEXT NOT NULL DEFAULT '{}',\n"
    "    created_at TEXT NOT NULL\n"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_quorvel_exec_status ON _quorvel_executions(status)",
    "CREATE INDEX IF NOT EXISTS idx_quorvel_exec_started ON _quorvel_executions(started_at)",
    "CREATE INDEX IF NOT EXISTS idx_quorvel_exec_wf_hash ON _quorvel_executions(workflow_hash)",
    "CREATE TABLE IF NOT EXISTS _quorvel_dlq (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    run_id TEXT NOT NULL,\n"
    "    workflow_hash TEXT NOT NULL,\n"
    "    error TEXT NOT NULL,\n"
    "    inputs TEXT NOT NULL DEFAULT '{}',\n"
    "    partial_results TEXT NOT NULL DEFAULT '{}',\n"
    "    retry_count INTEGER NOT NULL DEFAULT 0,\n"
    "    failed_at TEXT NOT NULL,\n"
    "    created_at TEXT NOT NULL\n"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_quorvel_dlq_created ON _quorvel_dlq(created_at)",
    "CREATE INDEX IF NOT EXISTS idx_quorvel_dlq_run_id ON _quorvel_dlq(run_id)",
    "CREATE TABLE IF NOT EXISTS _quorvel_signatures (\n"
    "    checkpoint_id TEXT PRIMARY KEY,\n"
    "    signature TEXT NOT NULL,\n"
    "    signer_key TEXT NOT NULL,\n"
    "    signed_at TEXT NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS _quorvel_sagas (\n"
    "    saga_id TEXT PRIMARY KEY,\n"
    "    workflow_run_id TEXT NOT NULL,\n"
    "    status TEXT NOT NULL DEFAULT 'running',\n"
    "    steps TEXT NOT NULL DEFAULT '[]',\n"
    "    created_at TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL\n"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_quorvel_sagas_status ON _quorvel_sagas(status)",
    "CREATE INDEX IF NOT EXISTS idx_quorvel_sagas_run_id ON _quorvel_sagas(workflow_run_id)",
    "CREATE TABLE IF NOT EXISTS _quorvel_workflow_history (\n"
    "    run_id TEXT PRIMARY KEY,\n"
    "    workflow_hash TEXT NOT NULL,\n"
    "    workflow_name TEXT,\n"
    "    status TEXT NOT NULL,\n"
    "    started_at TEXT NOT NULL,\n"
    "    completed_at TEXT,\n"
    "    duration_us BIGINT,\n"
    "    tenant_id TEXT,\n"
    "    agent_id TEXT,\n"
    "    error TEXT,\n"
    "    node_count INTEGER NOT NULL DEFAULT 0,\n"
    "    metadata TEXT NOT NULL DEFAULT '{}',\n"
    "    classification_summary TEXT NOT NULL DEFAULT '{}',\n"
    "    created_at TEXT NOT NULL\n"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_quorvel_history_workflow_name ON _quorvel_workflow_history(workflow_name)",
    "CREATE INDEX IF NOT EXISTS idx_quorvel_history_workflow_hash ON _quorvel_workflow_history(workflow_hash)",
    "CREATE INDEX IF NOT EXISTS idx_quorvel_history_status ON _quorvel_workflow_history(status)",
    "CREATE INDEX IF NOT EXISTS idx_quorvel_history_tenant ON _quorvel_workflow_history(tenant_id)",
    "CREATE INDEX IF NOT EXISTS idx_quorvel_history_started_at ON _quorvel_workflow_history(started_at)",
    "CREATE TABLE IF NOT EXISTS _quorvel_workflow_node_history (\n"
    "    run_id TEXT NOT NULL,\n"
    "    node_id TEXT NOT NULL,\n"
    "    node_type TEXT NOT NULL,\n"
    "    status TEXT NOT NULL,\n"
    "    started_at TEXT NOT NULL,\n"
    "    completed_at TEXT,\n"
    "    duration_us BIGINT,\n"
    "    error TEXT,\n"
    "    output TEXT,\n"
    "    PRIMARY KEY (run_id, node_id),\n"
    "    FOREIGN KEY (run_id) REFERENCES _quorvel_workflow_history(run_id) ON DELETE CASCADE\n"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_quorvel_node_history_run ON _quorvel_workflow_node_history(run_id)",
    "CREATE TABLE IF NOT EXISTS _quorvel_infra_version (\n"
    "    version INTEGER PRIMARY KEY,\n"
    "    description TEXT NOT NULL,\n"
    "    applied_at TEXT NOT NULL\n"
    ")",
    "INSERT INTO _quorvel_infra_version (version, description, applied_at) VALUES (1, 'initial schema', ?) "
    "ON CONFLICT(version) DO NOTHING",
};

// A failure is matched in both its redacted and its raw wording, and one match is enough. Other
// errors leave with the redacted text; the raw message serves for matching and is not returned.
Result<void, std::string> tolerate_exists(Result<void, sql::SqlError> ran) {
  if (ran) return {};
  // The server's message says "already exists" / "duplicate key"; the
  // redacted text keeps those words.
  const std::string text = redact::redact_db_error(ran.error());
  if (sql::is_already_exists_error(text) || sql::is_already_exists_error(ran.error().message)) return {};
  return Err(text);
}

}  // namespace

// The span views an array with static storage, so it stays valid for the whole run of the program.
std::span<const std::string_view> infra_schema_statements() { return kStatements; }

// Redaction of the driver text comes first; the credentials of `url` are then masked in what
// remains.
InfraError InfraError::from_driver_error(const sql::SqlError& error, std::string_view url) {
  return database(redact::mask_url_credentials(redact::redact_db_error(error), url));
}

// Each get is dereferenced unchecked, so kind() must name the alternative that is held.
std::string InfraError::to_string() const {
  switch (kind()) {
    case Kind::Checkpoint: return "checkpoint store error: " + get<Checkpoint>()->error.to_string();
    case Kind::Database: return "database error: " + get<Database>()->text;
    case Kind::Config: return "invalid config: " + get<Config>()->text;
  }
  // The switch covers all three kinds; this return keeps a value outside them from running off the
  // end of the function.
  return {};
}

boost::asio::awaitable<Result<void, std::string>> run_schema_statement(std::shared_ptr<sql::Pool> pool,
                                                                       std::string text) {
  // The lambda may hold `text` by reference because the string lives in this coroutine's frame,
  // which stays alive while the co_await is suspended.
  auto ran = co_await pool->run([&text](sql::Connection& c) -> Result<void, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(text));
    QV_TRY(stmt.run());
    return {};
  });
  co_return tolerate_exists(std::move(ran));
}

boost::asio::awaitable<Result<void, std::string>> ensure_schema(std::shared_ptr<sql::Pool> pool) {
  // `i + 1 < size` stops one short of the end: with 24 statements, i runs from 0 to 22 and index
  // 23, the insert, is left for below.
  for (std::size_t i = 0; i + 1 < kStatements.size(); ++i) {
    auto ran = co_await run_schema_statement(pool, std::string(kStatements[i]));
    // Statements already run are not undone here; a later call passes over what exists and carries
    // on from there.
    if (!ran) co_return ran;
  }
  const std::string now = core::now_utc_timestamp();
  // The list holds the \"?\" form; numbering turns its single placeholder into $1, and that one
  // text is used whichever backend the pool reaches.
  const std::string insert = sql::to_numbered_placeholders(kStatements.back());
  auto ran = co_await pool->run([&](sql::Connection& c) -> Result<void, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare(insert));
    // Parameters count from 1. On a repeated run the conflict clause drops this row, so the new
    // time is discarded.
    QV_TRY(stmt.bind_text(1, now));
    QV_TRY(stmt.run());
    return {};
  });
  co_return tolerate_exists(std::move(ran));
}

}  // namespace quorvel::stores
