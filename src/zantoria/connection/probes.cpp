/*
 * Asks a database server about itself: whether a MySQL session is encrypted, and how many
 * connections it allows. Both TLS probes get a ProbeAnswer from ask() and pass it to report(),
 * which logs it, so failures end in the log and not at the caller. resolve_pool_size instead
 * returns its errors, and feeds the server's limit through parse_server_limit and auto_pool_share.
 */
#include "zantoria/connection/probes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/ascii.hpp"
#include "common/log.hpp"
#include "common/redact/url_mask.hpp"
#include "zantoria/connection/config.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/observability/log_events.hpp"

namespace quorvel::zantoria {

namespace sql = common::sql;

namespace {

constexpr std::string_view kProbeSql = "SHOW STATUS LIKE 'Ssl_cipher'";

// What the probe statement gave: the status value, or why there is none.
struct ProbeAnswer {
  enum class Kind { FetchFailed, NoRow, Undecodable, Value } kind = Kind::NoRow;
  std::string text;  // the masked driver error, the decoding error or the value
};

// A driver failure becomes an answer of kind FetchFailed, never an error, with its text masked
// before it is stored.
ProbeAnswer ask(sql::Connection& conn, std::string_view url = {}) {
  auto failed = [url](const sql::SqlError& e) {
    return ProbeAnswer{ProbeAnswer::Kind::FetchFailed, masked_driver_text(e, url)};
  };
  auto stmt = conn.prepare(kProbeSql);
  if (!stmt) return failed(stmt.error());
  auto row = stmt->step();
  if (!row) return failed(row.error());
  if (!*row) return {ProbeAnswer::Kind::NoRow, {}};
  // SHOW STATUS gives the pair Variable_name, Value, so the value is column 1.
  auto value = stmt->row().get_text(1);
  // Copied into the answer before reset() ends the row that the view came from.
  ProbeAnswer out = value ? ProbeAnswer{ProbeAnswer::Kind::Value, std::string(*value)}
                          : ProbeAnswer{ProbeAnswer::Kind::Undecodable, value.error().to_string()};
  (void)stmt->reset();
  return out;
}

void report(const ProbeAnswer& answer, std::string_view role) {
  switch (answer.kind) {
    case ProbeAnswer::Kind::FetchFailed:
      common::log::warn(log_events::kConnectionTarget,
                        "mysql.connection.tls.unknown: could not determine whether the session is encrypted: " +
                            answer.text,
                        {{"role", std::string(role)}});
      return;
    case ProbeAnswer::Kind::NoRow:
      common::log::warn(log_events::kConnectionTarget,
                        "mysql.connection.tls.unknown: `SHOW STATUS LIKE 'Ssl_cipher'` returned no row; the "
                        "session's encryption state was not determined",
                        {{"role", std::string(role)}});
      return;
    case ProbeAnswer::Kind::Undecodable:
      log_events::emit<LogEvent::MysqlTlsUnknown>(role, answer.text);
      return;
    case ProbeAnswer::Kind::Value:
      // MySQL leaves Ssl_cipher empty on a session without TLS.
      if (answer.text.empty()) {
        log_events::emit<LogEvent::MysqlTlsPlaintext>(role);
      } else {
        log_events::emit<LogEvent::MysqlTlsNegotiated>(role, answer.text);
      }
      return;
  }
}

}  // namespace

void probe_mysql_tls_blocking(sql::Pool& pool, std::string_view role, std::string_view url) {
  // The lease stays in scope until report() returns, so the connection is held for the whole
  // probe.
  auto lease = pool.acquire();
  if (!lease) {
    report({ProbeAnswer::Kind::FetchFailed, masked_driver_text(lease.error(), url)}, role);
    return;
  }
  report(ask(**lease, url), role);
}

boost::asio::awaitable<void> probe_mysql_tls(std::shared_ptr<sql::Pool> pool, std::string role) {
  auto answer = co_await pool->run([](sql::Connection& conn) -> Result<ProbeAnswer, sql::SqlError> {
    return ask(conn);
  });
  // Statement failures already arrive inside the answer, so this branch is for a run that the pool
  // itself could not complete.
  if (!answer) {
    report({ProbeAnswer::Kind::FetchFailed, common::redact::mask_db_urls(answer.error().to_string())}, role);
    co_return;
  }
  report(*answer, role);
}

// The fraction is cut after the multiplication: 100 connections and 4 workers give 17.5, so 17.
// With a limit of 10 the share is 1.75, cut to 1, and the result is raised to 2.
std::uint32_t auto_pool_share(std::uint32_t server_limit, std::uint32_t workers) {
  if (workers == 0) workers = 1;
  const double share = std::floor(static_cast<double>(server_limit) / static_cast<double>(workers) * 0.7);
  const double held = std::clamp(share, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
  const auto n = static_cast<std::uint32_t>(held);
  return n >= 3 ? n : 2;
}

std::optional<std::uint32_t> parse_server_limit(std::string_view raw) {
  return parse_u32_setting(common::trim(raw, common::kCWhiteSpace));
}

boost::asio::awaitable<Result<std::uint32_t, ZantoriaError>> Zantoria::resolve_pool_size(
    PoolSize size, std::shared_ptr<Pool> pool, DatabaseDialect dialect) {
  switch (size.kind()) {
    case PoolSize::Kind::Fixed:
      co_return size.count();
    case PoolSize::Kind::PerWorker: {
      // Multiplied in 64 bits so that a large product is capped at the 32-bit maximum below and
      // does not wrap. A zero product gives 1.
      const std::uint64_t product = std::uint64_t{size.count()} * detect_worker_count();
      if (product == 0) co_return 1u;
      co_return static_cast<std::uint32_t>(std::min<std::uint64_t>(product, std::numeric_limits<std::uint32_t>::max()));
    }
    case PoolSize::Kind::Auto:
      break;
  }
  // SQLite has no server to ask and keeps this 5: one worker gets 3, two or more get 2.
  std::uint32_t limit = 5;
  if (dialect != DatabaseDialect::Sqlite) {
    const bool pg = dialect == DatabaseDialect::Postgres;
    const std::string text = pg ? "SHOW max_connections" : "SHOW VARIABLES LIKE 'max_connections'";
    // PostgreSQL's SHOW returns the value alone, MySQL's SHOW VARIABLES a name and a value.
    const int column = pg ? 0 : 1;
    auto raw = co_await pool->run([&](sql::Connection& conn) -> Result<std::string, sql::SqlError> {
      QV_TRY_ASSIGN(sql::Statement stmt, conn.prepare(text));
      QV_TRY_ASSIGN(bool row, stmt.step());
      if (!row) return Err(sql::SqlError(0, "no rows returned by a query that expected to return at least one row"));
      QV_TRY_ASSIGN(std::string_view value, stmt.row().get_text(column));
      // Copied before the reset, as the view belongs to the current row.
      std::string out(value);
      QV_TRY(stmt.reset());
      return out;
    });
    // A failed query is an error for the caller; only an answer that does not parse falls back to
    // a default.
    if (!raw) co_return Err(ZantoriaError::database(std::move(raw).error()));
    if (auto n = parse_server_limit(*raw)) {
      limit = *n;
    } else {
      const std::string_view trimmed = common::trim(*raw, common::kCWhiteSpace);
      common::log::warn(log_events::kConnectionTarget,
                        pg ? "failed to parse max_connections from PostgreSQL, falling back to 100"
                           : "failed to parse max_connections from MySQL, falling back to 151",
                        {{"raw_value", std::string(trimmed)}});
      limit = pg ? 100 : 151;
    }
  }
  // The fallback limits are shared out as well, so 100 with 4 workers gives 17.
  co_return auto_pool_share(limit, detect_worker_count());
}

}  // namespace quorvel::zantoria
