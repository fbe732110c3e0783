/*
 * Opens the pools of a database object and runs raw statements and DDL on them. Connecting checks
 * the URL, settles dialect and size, opens the primary pool, then adds the optional lightweight
 * and replica pools, and moves the configuration in last, because earlier steps still read it.
 * Background tasks start afterwards, and just from the awaitable connect. Raw queries are
 * translated to the dialect's placeholders first, then run through a wrapper that shares a small
 * mutex-guarded record with a stop thread, so a cancelled coroutine can end its statement on the
 * server. DDL and plain statements go to the pool without that wrapper.
 */
#include "zantoria/connection/zantoria.hpp"

#include <openssl/crypto.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <limits>
#include <mutex>
#include <thread>

#include "common/async/outside_completion.hpp"
#include "common/async/runtime_owner.hpp"
#include "common/log.hpp"
#include "zantoria/connection/credential_refresh.hpp"
#include "zantoria/connection/hooks.hpp"
#include "zantoria/connection/probes.hpp"
#include "zantoria/connection/replica.hpp"
#include "common/secret_text.hpp"
#include "zantoria/connection/tls_policy.hpp"
#include "zantoria/observability/log_events.hpp"
#include "zantoria/statement/parameter_binding.hpp"
#include "zantoria/statement/placeholder_translation.hpp"

namespace quorvel::zantoria {

namespace sql = common::sql;

namespace {

// Serves both a DSN whose dialect can't be read and one of another dialect than the configured
// URL. The text is fixed, so no part of the DSN reaches the caller.
ZantoriaError unusable_dsn() {
  return ZantoriaError::config(
      "credential provider returned an unusable connection DSN \u2014 it could not be parsed as a connection URL "
      "(value redacted)");
}

// Whole milliseconds, cut off rather than rounded: 1.9 ms gives 1, and 0.4 ms gives 0. A span of
// zero or less gives 0, so the cast to unsigned can't wrap.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The session a cancellable statement runs in, and the stop request.
// The sender of a stop holds the mutex until the server has it, and the
// statement's end takes the mutex, so a late stop can never reach a later
// statement of the same session.
struct RunningStatement {
  std::mutex mu;
  // Set just before the statement is sent and emptied once it has returned. An empty value
  // therefore means there is nothing on the server to stop.
  std::optional<std::int64_t> session;
  // Goes from false to true and is not set back; each cancellable call makes a record of its own.
  bool stop_requested = false;
};

// Must run on the very connection the statement will use, since the server answers with the id of
// the asking session. A reply without a row is turned into an error with code 0.
Result<std::int64_t, sql::SqlError> session_id(sql::Connection& conn) {
  QV_TRY_ASSIGN(sql::Statement stmt,
                conn.prepare(conn.backend() == sql::Backend::Postgres ? "SELECT pg_backend_pid()"
                                                                      : "SELECT CONNECTION_ID()"));
  QV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return Err(sql::SqlError(0, "no session id"));
  const std::int64_t id = stmt.row().int64(0);
  // Ends the id query before the caller runs its own statement on this connection.
  QV_TRY(stmt.reset());
  return id;
}

// Runs on a detached thread because opening a connection and waiting for the server both block,
// and the caller is a cancellation handler. The thread holds its own reference to the record, so
// it may outlive the coroutine that was cancelled.
void send_stop(const std::shared_ptr<RunningStatement>& running, std::string url, sql::Backend backend) {
  std::thread([running, url = std::move(url), backend] {
    std::lock_guard lock(running->mu);
    // Set before the session is looked at: if the stop wins the race and no session is known yet,
    // run_cancellable sees this flag and doesn't send the statement at all.
    running->stop_requested = true;
    if (!running->session || url.empty()) return;
    auto conn = sql::Connection::open(url);
    if (!conn) return;  // the statement then ends on its own
    // The id is an integer printed as digits, so it can be joined into the text. The outcome is
    // dropped, as the statement may just have finished by itself. The mutex stays held until this
    // exec returns.
    const std::string id = std::to_string(*running->session);
    (void)conn->exec(backend == sql::Backend::Postgres ? "SELECT pg_cancel_backend(" + id + ")"
                                                       : "KILL QUERY " + id);
  }).detach();
}

}  // namespace


// Two results are nested: the outer error means the pool or the steps before the statement failed,
// the inner one is f's own result and is passed on untouched.
template <class T>
boost::asio::awaitable<Result<T, ZantoriaError>> Zantoria::run_cancellable(
    std::shared_ptr<Pool> pool, std::function<Result<T, ZantoriaError>(sql::Connection&)> f) {
  using Inner = Result<Result<T, ZantoriaError>, sql::SqlError>;
  auto state = co_await boost::asio::this_coro::cancellation_state;
  auto slot = state.slot();
  // The slot is connected when the awaiting side is able to cancel. SQLite is left out because it
  // has no server session that a second connection could stop.
  const bool cancellable = slot.is_connected() && dialect_ != DatabaseDialect::Sqlite;
  std::shared_ptr<RunningStatement> running;
  if (cancellable) {
    running = std::make_shared<RunningStatement>();
    // Credentials from a provider are not kept, so such a pool has no URL to
    // send a stop with; its statements then run to their end.
    std::string url = config_.credential_provider ? std::string() : driver_url(config_.database_url, dialect_);
    const sql::Backend backend = pool->backend();
    slot.assign([running, url = std::move(url), backend](boost::asio::cancellation_type type) {
      if (type != boost::asio::cancellation_type::none) send_stop(running, url, backend);
    });
  }
  // The callback captures f and the record by reference; both live in this coroutine's frame,
  // which must therefore outlast the callback.
  Inner done = co_await pool->run([&](sql::Connection& conn) -> Inner {
    if (!running) return f(conn);
    {
      // Covers the flag check and the publishing of the session as one step. A stop comes either
      // before it, and the statement isn't sent, or after it, and finds the session. The lock ends
      // before f runs, otherwise a stop would have to wait for the statement it should end.
      std::lock_guard lock(running->mu);
      if (running->stop_requested) return Err(sql::SqlError(0, "statement cancelled before it was sent"));
      auto id = session_id(conn);
      if (!id) return Err(std::move(id).error());
      running->session = *id;
    }
    auto result = f(conn);
    // Waits here while a stop is being sent, so the connection goes back to the pool after that
    // stop was delivered, not before.
    std::lock_guard lock(running->mu);
    running->session.reset();
    return result;
  });
  // Drops the handler, so a later cancellation of the same coroutine doesn't start a stop thread
  // for a finished statement.
  if (cancellable) slot.clear();
  if (!done) co_return Err(ZantoriaError::database(std::move(done).error()));
  co_return std::move(*done);
}

Result<std::shared_ptr<Zantoria>, ZantoriaError> Zantoria::connect_blocking(ZantoriaConfig config) {
  // The dialect, then the primary pool's size: both may fail, and nothing
  // is open yet.
  QV_TRY_ASSIGN(DatabaseDialect dialect, DatabaseDialect::from_url(config.database_url));
  // May rewrite the URLs inside config, so it has to come before driver_url, the replica setup and
  // the cache key read them.
  QV_TRY(apply_tls_policy(config, dialect));
  QV_TRY_ASSIGN(std::uint32_t max, config.pool_size.resolve(dialect));

  sql::PoolOptions primary = to_pool_options(primary_pool_settings(config, dialect, max));
  primary.after_connect = primary_after_connect(dialect);

  common::SecretText dsn;
  if (config.credential_provider) {
    // A provider error ends the connect. A provider that gives no value leaves dsn empty, and the
    // configured URL is used instead.
    QV_TRY_ASSIGN(std::optional<std::string> given, config.credential_provider->resolve());
    if (given) dsn.take(std::move(*given));
  }

  // The text each pool opens from: the DSN when the provider gave one.
  common::SecretText dsn_url;
  if (dsn.has()) {
    auto dsn_dialect = DatabaseDialect::from_url(dsn.get());
    // Pool size, connection hook and placeholder style were all chosen from the configured URL, so
    // a MySQL DSN beside a PostgreSQL URL is refused.
    if (!dsn_dialect || *dsn_dialect != dialect) return Err(unusable_dsn());
    QV_TRY_ASSIGN(common::SecretText ready, validate_credential_dsn(dsn.get(), config.mysql_ssl_policy));
    dsn_url.take(driver_url(ready.get(), dialect));
  }
  const std::string plain_url = dsn.has() ? std::string() : driver_url(config.database_url, dialect);
  // May refer straight into dsn_url, so each use of open_url has to come before dsn_url is wiped.
  const std::string& open_url = dsn.has() ? dsn_url.get() : plain_url;

  auto opened = sql::Pool::open(open_url, primary);
  if (!opened) return Err(primary_pool_error(opened.error(), open_url));

  // The constructor is private, which std::make_shared can't reach.
  auto db = std::shared_ptr<Zantoria>(new Zantoria());
  db->dialect_ = dialect;
  db->primary_max_ = max;
  db->pool_ = std::move(*opened);

  // A failure here is logged and the connect goes on: lightweight_pool_ stays null and
  // execute_lightweight uses the primary.
  if (config.enable_lightweight_pool && dialect != DatabaseDialect::Sqlite && !config.test_mode) {
    auto light = sql::Pool::open(open_url, to_pool_options(lightweight_pool_settings(config, max)));
    if (light) {
      db->lightweight_pool_ = std::move(*light);
    } else {
      log_events::emit<LogEvent::LightweightPoolFallback>(masked_driver_text(light.error(), open_url));
    }
  }
  if (!config.test_mode && dialect != DatabaseDialect::Sqlite) {
    // The lease ends with this block, so its connection is free again before the TLS probe uses
    // the pool. A failed check is logged and doesn't fail the connect.
    auto lease = db->pool_->acquire();
    auto checked = lease ? (*lease)->exec("SELECT 1") : Result<void, sql::SqlError>(Err(lease.error()));
    if (!checked) log_events::emit<LogEvent::StartupValidationFailed>(masked_driver_text(checked.error(), open_url));
  }
  if (dialect == DatabaseDialect::MySql) probe_mysql_tls_blocking(*db->pool_, "primary", open_url);
  dsn_url.wipe();

  // The replica setup still needs the DSN, which is why dsn is wiped one step later than dsn_url.
  ReplicaSetup replica = set_up_replica(config, max, dsn.has() ? std::string_view(dsn.get()) : std::string_view());
  dsn.wipe();
  db->replica_pool_ = std::move(replica.pool);
  db->replica_healthy_->store(replica.healthy, std::memory_order_relaxed);

  // Taken from the configured URL even when a provider's DSN opened the pool.
  db->cache_key_ = cache::cache_key_for_url(config.database_url);
  if (config.enable_query_cache) {
    const auto ttl = std::chrono::seconds(config.query_cache_ttl_secs);
    // Counts cache entries and hides the pool size of the same name inside this block.
    const auto max = static_cast<std::size_t>(config.query_cache_max_entries);
    db->cache_backend_ = std::make_shared<cache::InMemoryCacheBackend>(ttl, max, config.clock);
    db->query_cache_ = std::make_shared<cache::InMemoryCacheBackend>(ttl, max, config.clock);
  }
  db->config_ = std::move(config);
  db->owns_pool_ = true;
  return db;
}

boost::asio::awaitable<Result<std::shared_ptr<Zantoria>, ZantoriaError>> Zantoria::connect(ZantoriaConfig config) {
  using R = Result<std::shared_ptr<Zantoria>, ZantoriaError>;
  // The configuration and the completion handler move into the thread, so nothing there refers to
  // the suspended coroutine's locals.
  auto init = [](auto handler, ZantoriaConfig cfg) {
    std::thread([cfg = std::move(cfg), done = common::async::OutsideCompletion(std::move(handler))]() mutable {
      done.complete(connect_blocking(std::move(cfg)));
    }).detach();
  };
  R result = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(R)>(
      init, boost::asio::use_awaitable, std::move(config));
  if (result) (*result)->start_background_tasks(co_await boost::asio::this_coro::executor);
  co_return result;
}

// Call once, after config_ and the pools are in place. The replica and refresh tasks are given the
// pools rather than this object, so they don't hold a reference that would delay its destructor.
void Zantoria::start_background_tasks(const boost::asio::any_io_executor& executor) {
  runtime_owner_ = common::async::runtime_owner(executor);
  // The system clock is process-wide and never goes; the deleter keeps it.
  std::shared_ptr<common::async::Clock> clock =
      config_.clock ? config_.clock
                    : std::shared_ptr<common::async::Clock>(&common::async::system_clock(), [](common::async::Clock*) {});
  if (replica_pool_) {
    boost::asio::co_spawn(boost::asio::make_strand(executor),
                          replica_health_loop(replica_pool_, replica_healthy_, clock, tasks_stop_),
                          boost::asio::detached);
    replica_health_task_ = true;
  }
  // Test mode turns off just these watchers; the replica and credential tasks depend on their own
  // conditions.
  if (!config_.test_mode) start_pool_watchers(executor, clock);
  if (config_.credential_provider) {
    CredentialRefreshInputs in;
    in.provider = config_.credential_provider;
    in.primary = pool_;
    in.lightweight = lightweight_pool_;
    in.replica = replica_pool_;
    in.replica_url = config_.read_replica_url;
    in.period = credential_refresh_period(config_.credential_refresh_interval_secs);
    in.policy = config_.mysql_ssl_policy;
    in.dialect = dialect_;
    in.clock = std::move(clock);
    spawn_credential_refresh(executor, std::move(in), tasks_stop_);
    credential_refresh_task_ = true;
  }
}

Result<std::string, ZantoriaError> Zantoria::translate(std::string_view sql) const {
  auto translated = placeholder_translation::translate(sql, dialect_);
  if (!translated) return Err(translated.error().to_error());
  return std::move(*translated);
}

// Sends the text as it is, without translate, so a "?" does not become $1 on PostgreSQL.
// Cancelling the coroutine asks no server to stop.
boost::asio::awaitable<Result<void, ZantoriaError>> Zantoria::execute_statement(std::string text) {
  auto done = co_await pool_->run([&text](sql::Connection& conn) -> Result<void, sql::SqlError> {
    QV_TRY_ASSIGN(sql::Statement stmt, conn.prepare(text));
    QV_TRY(stmt.run());
    return {};
  });
  if (!done) co_return Err(ZantoriaError::database(std::move(done).error()));
  co_return Result<void, ZantoriaError>{};
}

boost::asio::awaitable<Result<std::vector<RowMap>, ZantoriaError>> Zantoria::execute_raw(std::string text) {
  co_return co_await execute_raw_params(std::move(text), {});
}

boost::asio::awaitable<Result<std::vector<RowMap>, ZantoriaError>> Zantoria::execute_raw_params(
    std::string text, std::vector<core::Value> params) {
  co_return co_await fetch_rows(pool_, std::move(text), std::move(params));
}

boost::asio::awaitable<Result<std::vector<RowMap>, ZantoriaError>> Zantoria::execute_lightweight(
    std::string text, std::vector<core::Value> params) {
  co_return co_await fetch_rows(lightweight_pool_ ? lightweight_pool_ : pool_, std::move(text), std::move(params));
}

// Translation comes first, so a statement it refuses costs no connection. The shape cache is
// passed as a plain pointer into this object, so the caller must keep the object alive until the
// awaitable is done.
boost::asio::awaitable<Result<std::vector<RowMap>, ZantoriaError>> Zantoria::fetch_rows(
    std::shared_ptr<Pool> pool, std::string text, std::vector<core::Value> params) {
  auto translated = translate(text);
  if (!translated) co_return Err(std::move(translated).error());
  const DatabaseDialect dialect = dialect_;
  pg_any_decode::ShapeCache* shapes = shapes_.get();
  co_return co_await run_cancellable<std::vector<RowMap>>(
      std::move(pool), [&](sql::Connection& conn) -> Result<std::vector<RowMap>, ZantoriaError> {
        return pg_any_decode::fetch_all_on(conn, *translated, params, dialect, shapes);
      });
}

boost::asio::awaitable<Result<std::uint64_t, ZantoriaError>> Zantoria::execute_raw_params_affected(
    std::string text, std::vector<core::Value> params) {
  auto translated = translate(text);
  if (!translated) co_return Err(std::move(translated).error());
  const DatabaseDialect dialect = dialect_;
  co_return co_await run_cancellable<std::uint64_t>(
      pool_, [&](sql::Connection& conn) -> Result<std::uint64_t, ZantoriaError> {
        SqlArguments args(dialect);
        bind_all_with_hints(args, *translated, params);
        auto stmt = prepare_bound(conn, *translated, args);
        if (!stmt) return Err(ZantoriaError::database(std::move(stmt).error()));
        auto n = stmt->run();
        if (!n) return Err(ZantoriaError::database(std::move(n).error()));
        return *n;
      });
}

// A failing statement is reported inside the list, not as this call's error. With three statements
// of which the second fails, the result holds two outcomes, true then false, and the third isn't
// run.
boost::asio::awaitable<Result<std::vector<DdlStatementOutcome>, ZantoriaError>> Zantoria::execute_ddl_batch(
    std::vector<std::string> statements) {
  auto done = co_await acquire([&statements](sql::Connection& conn)
                                   -> Result<std::vector<DdlStatementOutcome>, sql::SqlError> {
    std::vector<DdlStatementOutcome> outcomes;
    outcomes.reserve(statements.size());
    for (const std::string& text : statements) {
      const auto start = std::chrono::steady_clock::now();
      // The lambda gives QV_TRY something to return from: a failure ends this one statement, and
      // the loop still times and records it.
      auto ran = [&]() -> Result<void, sql::SqlError> {
        QV_TRY_ASSIGN(sql::Statement stmt, conn.prepare(text));
        QV_TRY(stmt.run());
        return {};
      }();
      const std::uint64_t ms = elapsed_ms(start);
      if (ran) {
        outcomes.push_back(DdlStatementOutcome{text, std::nullopt, ms, true});
        continue;
      }
      // Redacted once, for both the log and the outcome. The log line leaves out the statement's
      // text, which the outcome carries.
      std::string error = redacted_driver_error_text(ran.error());
      if (common::log::enabled(common::log::Level::Warn)) {
        common::log::Fields fields;
        fields.push_back({"event", "zantoria.ddl_batch.statement_failed"});
        fields.push_back({"duration_ms", std::to_string(ms)});
        fields.push_back({"error", error});
        common::log::emit(common::log::Level::Warn, log_events::kConnectionTarget, "DDL statement failed in batch",
                          std::move(fields));
      }
      outcomes.push_back(DdlStatementOutcome{text, std::move(error), ms, false});
      break;
    }
    return outcomes;
  });
  if (!done) co_return Err(ZantoriaError::database(std::move(done).error()));
  co_return std::move(*done);
}

// Statements before the failed one stay applied, as the batch has no transaction around it. An
// empty list succeeds, though it still takes a connection.
boost::asio::awaitable<Result<void, ZantoriaError>> Zantoria::create_tables(std::vector<std::string> ddl) {
  auto outcomes = co_await execute_ddl_batch(std::move(ddl));
  if (!outcomes) co_return Err(std::move(outcomes).error());
  for (auto& o : *outcomes) {
    if (o.success) continue;
    co_return Err(ZantoriaError(ZantoriaError::DdlFailed{
        "create_tables failed: " + (o.error ? *o.error : std::string("unknown error")), std::move(o.sql)}));
  }
  co_return Result<void, ZantoriaError>{};
}

// Records the wait once per call, whether or not a connection was had; the time a lease is held
// afterwards is not part of it.
Result<Zantoria::Pool::Lease, sql::SqlError> Zantoria::acquire_blocking() {
  const auto start = std::chrono::steady_clock::now();
  auto lease = pool_->acquire();
  observability::record_pool_acquire_metrics(std::chrono::steady_clock::now() - start, static_cast<bool>(lease));
  return lease;
}

}  // namespace quorvel::zantoria
