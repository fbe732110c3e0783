#include "zantoria/connection/zantoria.hpp"

#include <openssl/crypto.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <limits>
#include <thread>

#include "common/log.hpp"
#include "zantoria/connection/hooks.hpp"
#include "zantoria/log_events.hpp"
#include "zantoria/parameter_binding.hpp"
#include "zantoria/placeholder_translation.hpp"

namespace quorvel::zantoria {

namespace sql = common::sql;

namespace {

// Holds the credential provider's DSN and zeroes its whole buffer when it
// goes, whichever way connect ends.
class SecretText {
 public:
  SecretText() = default;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(); }

  void take(std::string&& text) {
    wipe();
    text_ = std::move(text);
  }
  bool has() const noexcept { return !text_.empty(); }
  const std::string& get() const noexcept { return text_; }
  void wipe() noexcept {
    if (text_.capacity() > 0) OPENSSL_cleanse(text_.data(), text_.capacity());
    text_.clear();
  }

 private:
  std::string text_;
};

ZantoriaError unusable_dsn() {
  return ZantoriaError::config(
      "credential provider returned an unusable connection DSN \u2014 it could not be parsed as a connection URL "
      "(value redacted)");
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

Zantoria::~Zantoria() = default;

Result<std::shared_ptr<Zantoria>, ZantoriaError> Zantoria::connect_blocking(ZantoriaConfig config) {
  // The dialect, then the primary pool's size: both may fail, and nothing
  // is open yet.
  QV_TRY_ASSIGN(DatabaseDialect dialect, DatabaseDialect::from_url(config.database_url));
  QV_TRY_ASSIGN(std::uint32_t max, config.pool_size.resolve(dialect));

  sql::PoolOptions primary = to_pool_options(primary_pool_settings(config, dialect, max));
  primary.after_connect = primary_after_connect(dialect);

  SecretText dsn;
  if (config.credential_provider) {
    QV_TRY_ASSIGN(std::optional<std::string> given, config.credential_provider->resolve());
    if (given) {
      dsn.take(std::move(*given));
      // A moved-from string may keep its buffer; clear what it held.
      if (given->capacity() > 0) OPENSSL_cleanse(given->data(), given->capacity());
    }
  }

  // The text each pool opens from: the DSN when the provider gave one.
  SecretText dsn_url;
  if (dsn.has()) {
    auto dsn_dialect = DatabaseDialect::from_url(dsn.get());
    if (!dsn_dialect || *dsn_dialect != dialect) return Err(unusable_dsn());
    dsn_url.take(driver_url(dsn.get(), dialect));
  }
  const std::string plain_url = dsn.has() ? std::string() : driver_url(config.database_url, dialect);
  const std::string& open_url = dsn.has() ? dsn_url.get() : plain_url;

  auto opened = sql::Pool::open(open_url, primary);
  if (!opened) return Err(primary_pool_error(opened.error()));

  auto db = std::shared_ptr<Zantoria>(new Zantoria());
  db->dialect_ = dialect;
  db->primary_max_ = max;
  db->pool_ = std::move(*opened);

  if (config.enable_lightweight_pool && dialect != DatabaseDialect::Sqlite && !config.test_mode) {
    auto light = sql::Pool::open(open_url, to_pool_options(lightweight_pool_settings(config, max)));
    if (light) {
      db->lightweight_pool_ = std::move(*light);
    } else {
      log_events::emit<LogEvent::LightweightPoolFallback>(light.error().to_string());
    }
  }
  dsn_url.wipe();
  dsn.wipe();

  if (!config.test_mode && dialect != DatabaseDialect::Sqlite) {
    auto lease = db->pool_->acquire();
    auto checked = lease ? (*lease)->exec("SELECT 1") : Result<void, sql::SqlError>(Err(lease.error()));
    if (!checked) log_events::emit<LogEvent::StartupValidationFailed>(checked.error().to_string());
  }

  db->config_ = std::move(config);
  db->owns_pool_ = true;
  return db;
}

boost::asio::awaitable<Result<std::shared_ptr<Zantoria>, ZantoriaError>> Zantoria::connect(ZantoriaConfig config) {
  using R = Result<std::shared_ptr<Zantoria>, ZantoriaError>;
  auto init = [](auto handler, ZantoriaConfig cfg) {
    auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    std::thread([cfg = std::move(cfg), handler = std::move(handler), work = std::move(work)]() mutable {
      R result = connect_blocking(std::move(cfg));
      auto ex = work.get_executor();
      boost::asio::post(ex, [handler = std::move(handler), result = std::move(result),
                             work = std::move(work)]() mutable { std::move(handler)(std::move(result)); });
    }).detach();
  };
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(R)>(
      init, boost::asio::use_awaitable, std::move(config));
}

Result<std::string, ZantoriaError> Zantoria::translate(std::string_view sql) const {
  auto translated = placeholder_translation::translate(sql, dialect_);
  if (!translated) return Err(translated.error().to_error());
  return std::move(*translated);
}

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
  auto translated = translate(text);
  if (!translated) co_return Err(std::move(translated).error());
  co_return co_await pg_any_decode::fetch_all_with_fallback(pool_, std::move(*translated), std::move(params),
                                                            dialect_, shapes_);
}

boost::asio::awaitable<Result<std::vector<RowMap>, ZantoriaError>> Zantoria::execute_lightweight(
    std::string text, std::vector<core::Value> params) {
  auto translated = translate(text);
  if (!translated) co_return Err(std::move(translated).error());
  co_return co_await pg_any_decode::fetch_all_with_fallback(lightweight_pool_ ? lightweight_pool_ : pool_,
                                                            std::move(*translated), std::move(params), dialect_,
                                                            shapes_);
}

boost::asio::awaitable<Result<std::uint64_t, ZantoriaError>> Zantoria::execute_raw_params_affected(
    std::string text, std::vector<core::Value> params) {
  auto translated = translate(text);
  if (!translated) co_return Err(std::move(translated).error());
  const DatabaseDialect dialect = dialect_;
  auto done = co_await pool_->run([&](sql::Connection& conn) -> Result<std::uint64_t, sql::SqlError> {
    SqlArguments args(dialect);
    bind_all_with_hints(args, *translated, params);
    QV_TRY_ASSIGN(sql::Statement stmt, conn.prepare(*translated));
    QV_TRY(args.bind_to(stmt));
    return stmt.run();
  });
  if (!done) co_return Err(ZantoriaError::database(std::move(done).error()));
  co_return *done;
}

boost::asio::awaitable<Result<std::vector<DdlStatementOutcome>, ZantoriaError>> Zantoria::execute_ddl_batch(
    std::vector<std::string> statements) {
  auto done = co_await acquire([&statements](sql::Connection& conn)
                                   -> Result<std::vector<DdlStatementOutcome>, sql::SqlError> {
    std::vector<DdlStatementOutcome> outcomes;
    outcomes.reserve(statements.size());
    for (const std::string& text : statements) {
      const auto start = std::chrono::steady_clock::now();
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

Result<Zantoria::Pool::Lease, sql::SqlError> Zantoria::acquire_blocking() {
  const auto start = std::chrono::steady_clock::now();
  auto lease = pool_->acquire();
  observability::record_pool_acquire_metrics(std::chrono::steady_clock::now() - start, static_cast<bool>(lease));
  return lease;
}

}  // namespace quorvel::zantoria
