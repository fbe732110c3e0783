/*
 * Opens the read replica's pool and then keeps its health flag up to date. set_up_replica runs
 * first and blocks: it opens the pool through open_replica, makes the first check and hands back
 * both. replica_health_loop is a coroutine that repeats the check on a timer and shares only the
 * atomic flag with its readers. Failures end as log events or a false flag, not as errors to the
 * caller.
 */
#include "zantoria/connection/replica.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <variant>

#include "common/async/periodic_timer.hpp"
#include "common/log.hpp"
#include "zantoria/connection/probes.hpp"
#include "common/secret_text.hpp"
#include "zantoria/connection/tls_policy.hpp"
#include "zantoria/observability/log_events.hpp"

namespace quorvel::zantoria {

namespace sql = common::sql;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// The text the replica's warning shows when the failure lay in the DSN's
// credentials: the driver's own pool-timeout text, which holds nothing of
// the DSN.
constexpr std::string_view kSpliceFailureText = "pool timed out while waiting for an open connection";

// Errors come back as text ready for the log. Without a DSN the configured URL is opened directly;
// with one, the credentials are merged in, the result is validated, and both steps report the same
// fixed text on failure.
Result<std::shared_ptr<sql::Pool>, std::string> open_replica(const ZantoriaConfig& config,
                                                             std::uint32_t primary_max, std::string_view dsn) {
  const std::string& url = *config.read_replica_url;
  auto dialect = DatabaseDialect::from_url(url);
  if (!dialect) return Err(dialect.error().to_string());
  const sql::PoolOptions options = to_pool_options(replica_pool_settings(config, primary_max));
  if (dsn.empty()) {
    const std::string open_url = driver_url(url, *dialect);
    auto pool = sql::Pool::open(open_url, options);
    if (!pool) return Err(masked_driver_text(pool.error(), open_url));
    return std::move(*pool);
  }
  auto merged = replica_url_with_dsn_credentials(url, dsn);
  if (!merged) return Err(std::string(kSpliceFailureText));
  auto ready = validate_credential_dsn(merged->get(), config.mysql_ssl_policy);
  // Wiped before ready is tested, so the failure path clears it too; ready holds its own copy.
  merged->wipe();
  if (!ready) return Err(std::string(kSpliceFailureText));
  common::SecretText open_url(driver_url(ready->get(), *dialect));
  ready->wipe();
  auto pool = sql::Pool::open(open_url.get(), options);
  // The opened URL is passed along so that its parts can be masked in the driver's message.
  if (!pool) return Err(masked_driver_text(pool.error(), open_url.get()));
  return std::move(*pool);
}

bool select_one_blocking(sql::Pool& pool) {
  auto lease = pool.acquire();
  return lease && (*lease)->exec("SELECT 1").ok();
}

}  // namespace

ReplicaSetup set_up_replica(const ZantoriaConfig& config, std::uint32_t primary_max, std::string_view dsn) {
  ReplicaSetup out;
  if (!config.read_replica_url) return out;
  const std::string& url = *config.read_replica_url;
  if (url.size() >= 7 && url.compare(0, 7, "sqlite:") == 0) {
    log_events::emit<LogEvent::ReplicaIsSqlite>();
    return out;
  }
  auto pool = open_replica(config, primary_max, dsn);
  if (!pool) {
    log_events::emit<LogEvent::ReplicaPoolFailed>(pool.error());
    return out;
  }
  out.pool = std::move(*pool);
  // A failed check keeps the pool: healthy is false but the health loop can still raise it later,
  // unlike the paths above that return no pool.
  out.healthy = select_one_blocking(*out.pool);
  if (is_mysql_url(url)) probe_mysql_tls_blocking(*out.pool, "replica", url);
  if (out.healthy) {
    log_events::emit<LogEvent::ReplicaHealthy>();
  } else {
    log_events::emit<LogEvent::ReplicaHealthCheckFailed>();
  }
  return out;
}

boost::asio::awaitable<void> replica_health_loop(std::shared_ptr<sql::Pool> replica,
                                                 std::shared_ptr<std::atomic<bool>> healthy,
                                                 std::shared_ptr<common::async::Clock> clock,
                                                 common::async::CancellationToken stop) {
  // The timer is made from *clock; the by-value shared_ptr in the coroutine frame keeps that clock
  // alive across suspensions.
  auto made = common::async::PeriodicTimer::make(*clock, kReplicaHealthPeriod);
  if (!made) co_return;
  common::async::PeriodicTimer timer = std::move(*made);
  co_await timer.tick();  // the start tick
  while (!stop.is_cancelled()) {
    // Index 0 means the tick came first and index 1 the cancellation, so stopping need not wait
    // out the period.
    auto ticked = co_await (timer.tick() || stop.cancelled());
    if (ticked.index() != 0 || !std::get<0>(ticked) || stop.is_cancelled()) co_return;
    if (replica->closed()) co_return;
    const bool previous = healthy->load(std::memory_order_relaxed);
    auto probed = co_await (replica->run([](sql::Connection& conn) { return conn.exec("SELECT 1"); }) ||
                            stop.cancelled());
    // Cancelled in mid-probe: the flag keeps its last value, since no answer was obtained.
    if (probed.index() != 0) co_return;
    if (std::get<0>(probed)) {
      healthy->store(true, std::memory_order_relaxed);
      // Logged only on a change: answers true, false, false, true give one warning and one
      // recovery message.
      if (!previous) {
        common::log::info(log_events::kConnectionTarget, "Read replica recovered \u2014 routing reads to replica");
      }
    } else {
      healthy->store(false, std::memory_order_relaxed);
      if (previous) {
        common::log::warn(log_events::kConnectionTarget, "Read replica became unhealthy \u2014 falling back to primary");
      }
    }
  }
}

}  // namespace quorvel::zantoria
