/*
 * Sets up the trust tables on a SQL database and counts the stored blocks. connect() opens the
 * pool on the blocking thread pool, then runs the schema statements one by one, and builds a store
 * only after all have succeeded, so block_count() can rely on its table having been set up. Driver
 * errors pass through redaction or masking before they enter a returned text. The pool is the
 * store's only state.
 */
#include "ovex/store/sqlx_store.hpp"

#include <array>

#include "common/redact/driver_error.hpp"
#include "common/redact/url_credentials.hpp"
#include "common/redact/url_mask.hpp"
#include "common/sql/pool.hpp"
#include "ovex/store/blocking_work.hpp"

namespace quorvel::ovex::store {

namespace sql = common::sql;

const std::string_view kChainBlocksTableSql =
    "CREATE TABLE IF NOT EXISTS trust_chain_blocks (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    agent_id TEXT NOT NULL,\n"
    "    seq INTEGER NOT NULL,\n"
    "    payload_json TEXT NOT NULL,\n"
    "    created_at TEXT NOT NULL\n"
    ")";
const std::string_view kDelegationRecordsTableSql =
    "CREATE TABLE IF NOT EXISTS trust_delegation_records (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    delegator TEXT NOT NULL,\n"
    "    delegate TEXT NOT NULL,\n"
    "    revoked INTEGER NOT NULL DEFAULT 0,\n"
    "    payload_json TEXT NOT NULL,\n"
    "    created_at TEXT NOT NULL\n"
    ")";
const std::string_view kChainBlocksTableMariadbSql =
    "CREATE TABLE IF NOT EXISTS trust_chain_blocks (\n"
    "    id VARCHAR(255) PRIMARY KEY,\n"
    "    agent_id VARCHAR(255) NOT NULL,\n"
    "    seq INTEGER NOT NULL,\n"
    "    payload_json TEXT NOT NULL,\n"
    "    created_at TEXT NOT NULL\n"
    ")";
// delegator is neither a key nor indexed, so it stays TEXT here, while delegate has an index below
// and gets a bounded length.
const std::string_view kDelegationRecordsTableMariadbSql =
    "CREATE TABLE IF NOT EXISTS trust_delegation_records (\n"
    "    id VARCHAR(255) PRIMARY KEY,\n"
    "    delegator TEXT NOT NULL,\n"
    "    delegate VARCHAR(255) NOT NULL,\n"
    "    revoked INTEGER NOT NULL DEFAULT 0,\n"
    "    payload_json TEXT NOT NULL,\n"
    "    created_at TEXT NOT NULL\n"
    ")";
const std::string_view kChainAgentIndexSql =
    "CREATE INDEX IF NOT EXISTS idx_chain_blocks_agent ON trust_chain_blocks(agent_id)";
const std::string_view kDelegationDelegateIndexSql =
    "CREATE INDEX IF NOT EXISTS idx_delegation_delegate ON trust_delegation_records(delegate)";
// block_count() finds its column by the alias cnt, so a new alias has to be changed there too.
const std::string_view kBlockCountSql = "SELECT COUNT(*) as cnt FROM trust_chain_blocks";

namespace {

struct LabelledStatement {
  std::string_view label;
  std::string_view sql;
  // Filled for every step, with the same text as sql where the backends do not differ, so the loop
  // in connect() needs no special case.
  std::string_view mariadb_sql;
};

// For statements whose rows do not matter; an error from preparing and one from running reach the
// caller alike.
Result<void, sql::SqlError> exec(sql::Connection& c, std::string_view text) {
  QV_TRY_ASSIGN(auto stmt, c.prepare(text));
  QV_TRY(stmt.run());
  return {};
}

// The driver's text made safe to show: credentials the driver repeats in
// its own words are masked besides the URLs in it.
std::string masked(std::string_view text, std::string_view url) {
  return common::redact::mask_url_credentials(common::redact::mask_db_urls(text), url);
}

}  // namespace

SqlxStore::~SqlxStore() = default;

boost::asio::awaitable<Result<std::shared_ptr<SqlxStore>, std::string>> SqlxStore::connect(
    std::string database_url, std::uint32_t max_connections) {
  sql::PoolOptions options;
  options.max_connections = max_connections;
  options.min_connections = 0;
  options.test_before_acquire = true;
  options.acquire_timeout = std::chrono::seconds(30);
  options.idle_timeout = std::chrono::seconds(600);
  options.max_lifetime = std::chrono::seconds(1800);
  options.mariadb = true;
  // Opening connects once (blocking), so it runs off the caller's thread.
  auto open = [&database_url, &options] { return sql::Pool::open(database_url, options); };
  // The lambda refers to locals of this coroutine, whose frame stays alive while it waits.
  // database_url is not moved from, because masking needs it for each error below.
  auto opened = co_await detail::run_blocking_work(open);
  // The outer error is the text of an exception thrown while opening; the next check handles an
  // error that the pool returned itself.
  if (!opened) co_return Err(masked(opened.error(), database_url));
  if (!*opened) co_return Err(masked(opened->error().message, database_url));
  std::shared_ptr<sql::Pool> pool = std::move(*opened).value();

  // The order matters: each index names a table that an earlier entry creates.
  static constexpr std::array<LabelledStatement, 4> kSchema{{
      {"chain_blocks table", kChainBlocksTableSql, kChainBlocksTableMariadbSql},
      {"delegation_records table", kDelegationRecordsTableSql, kDelegationRecordsTableMariadbSql},
      {"chain agent index", kChainAgentIndexSql, kChainAgentIndexSql},
      {"delegation delegate index", kDelegationDelegateIndexSql, kDelegationDelegateIndexSql},
  }};
  const bool mariadb = pool->backend() == sql::Backend::Mariadb;
  for (const auto& step : kSchema) {
    const std::string_view text = mariadb ? step.mariadb_sql : step.sql;
    // Awaited before the next step starts. The captured view points at a string literal, so it
    // stays valid wherever the callable runs. A failure ends the loop, and a later connect() can
    // repeat the steps already done, as each has IF NOT EXISTS.
    auto done = co_await pool->run([text](sql::Connection& c) { return exec(c, text); });
    if (!done) {
      // Goes through OvexError although the result is plain text, so the message reads like the
      // store's other errors before it is masked.
      const OvexError e(OvexError::StoreError{"failed to create " + std::string(step.label) + ": " +
                                              common::redact::redact_db_error(done.error())});
      co_return Err(masked(e.message(), database_url));
    }
  }
  co_return std::shared_ptr<SqlxStore>(new SqlxStore(std::move(pool)));
}

boost::asio::awaitable<Result<std::uint64_t, OvexError>> SqlxStore::block_count() {
  // Ok(count), or Err(text) when the row has no integer `cnt`.
  using Read = Result<Result<std::int64_t, std::string>, sql::SqlError>;
  // The query has no parameters, so the binding step does nothing. The reading step nests two
  // results: a driver failure in stepping stays a SqlError outside, a row of the wrong shape
  // becomes text inside.
  auto counted = co_await pool_->statement(
      std::string(kBlockCountSql), [](sql::Statement&) -> Result<void, sql::SqlError> { return {}; },
      [](sql::Statement& stmt) -> Read {
        QV_TRY_ASSIGN(const bool has_row, stmt.step());
        if (!has_row) return Result<std::int64_t, std::string>(Err(std::string("no row returned")));
        const sql::Row row = stmt.row();
        // Looks the column up by name, so its position does not matter; reaching the end of the
        // loop means that no column is called cnt.
        for (int i = 0; i < row.size(); ++i) {
          if (row.name(i) != "cnt") continue;
          auto v = row.get_int64(i);
          if (!v) return Result<std::int64_t, std::string>(Err(common::redact::redact_db_error(v.error())));
          return Result<std::int64_t, std::string>(*v);
        }
        return Result<std::int64_t, std::string>(Err(std::string("no column found for name: cnt")));
      });
  // The outer result is tested before the inner one is touched, and the two get different
  // prefixes: a query that failed, or an answer without a usable count.
  if (!counted) {
    co_return Err(OvexError(OvexError::StoreError{"failed to count blocks: " +
                                                  common::redact::redact_db_error(counted.error())}));
  }
  if (!*counted) co_return Err(OvexError(OvexError::StoreError{"missing count: " + counted->error()}));
  const std::int64_t n = counted->value();
  // Without this check the cast would turn -1 into 18446744073709551615.
  if (n < 0) co_return Err(OvexError(OvexError::StoreError{"missing count: negative count " + std::to_string(n)}));
  co_return static_cast<std::uint64_t>(n);
}

}  // namespace quorvel::ovex::store
