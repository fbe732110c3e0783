// The configuration a database object is connected from, and the pure
// rules that turn it into pool settings: pool sizing from the strategy and
// the environment, the worker count of the process, and the options of the
// primary, lightweight and replica pools.
//
//   ZantoriaConfig cfg = ZantoriaConfig::for_url("postgres://app@db/app");
//   cfg.pool_size = PoolSize::per_worker(4);
//   QV_TRY_ASSIGN(auto max, cfg.pool_size.resolve(DatabaseDialect::Postgres));
//
// Environment reads happen on every call; nothing is cached. The functions
// here do no I/O besides getenv and are safe from any thread as long as
// nobody changes the environment at the same time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "common/sql/error.hpp"
#include "common/sql/pool.hpp"
#include "zantoria/statement/dialect.hpp"
#include "zantoria/error/error.hpp"

namespace quorvel::zantoria {

// How the primary pool's maximum is chosen.
class PoolSize {
 public:
  enum class Kind : std::uint8_t { Auto, Fixed, PerWorker };

  static constexpr PoolSize automatic() noexcept { return PoolSize(Kind::Auto, 0); }
  static constexpr PoolSize fixed(std::uint32_t n) noexcept { return PoolSize(Kind::Fixed, n); }
  static constexpr PoolSize per_worker(std::uint32_t n) noexcept { return PoolSize(Kind::PerWorker, n); }

  constexpr Kind kind() const noexcept { return kind_; }
  constexpr std::uint32_t count() const noexcept { return count_; }

  // The primary pool's maximum for `dialect`:
  //   Auto         ZANTORIA_MAX_CONNECTIONS when it parses (parse_u32_setting)
  //                and is not 0; else 5 for SQLite, 10 for PostgreSQL/MySQL
  //   Fixed n      n; Fixed 0 is refused, since a pool needs a connection
  //   PerWorker n  n * detect_worker_count(), saturating at 4294967295,
  //                and 1 when the product is 0
  // The environment is read for Auto only.
  Result<std::uint32_t, ZantoriaError> resolve(DatabaseDialect dialect) const;

  friend constexpr bool operator==(const PoolSize&, const PoolSize&) = default;

 private:
  constexpr PoolSize(Kind kind, std::uint32_t count) noexcept : kind_(kind), count_(count) {}
  Kind kind_;
  std::uint32_t count_;
};

// MySQL transport policy for URLs that name no ssl-mode of their own.
enum class MysqlSslPolicy : std::uint8_t { AllowPlaintext = 0, RequireTls = 1 };

// A source of fresh connection DSNs (rotating credentials). resolve() is
// called synchronously; none means "use the configured URL". The DSN is
// secret: callers never log it or put it in an error, and zero it when done.
class CredentialProvider {
 public:
  virtual ~CredentialProvider() = default;
  virtual Result<std::optional<std::string>, ZantoriaError> resolve() = 0;
};

struct ZantoriaConfig {
  std::string database_url;
  std::optional<std::string> read_replica_url;
  PoolSize pool_size = PoolSize::automatic();
  std::uint32_t min_connections = 1;
  std::uint64_t connect_timeout_secs = 30;
  std::optional<std::uint64_t> idle_timeout_secs;
  std::optional<std::uint64_t> max_lifetime_secs = 1800;
  bool test_mode = false;
  bool enable_pool_monitor = true;
  std::uint64_t leak_detection_threshold_secs = 30;
  bool enable_query_cache = false;
  std::uint64_t query_cache_ttl_secs = 60;
  std::uint64_t query_cache_max_entries = 10000;
  bool enable_lightweight_pool = true;
  std::shared_ptr<CredentialProvider> credential_provider;
  std::optional<std::chrono::nanoseconds> credential_refresh_interval_secs;
  MysqlSslPolicy mysql_ssl_policy = MysqlSslPolicy::RequireTls;
  // The clock of the background tasks' timers (replica health, credential
  // refresh); none: the system clock. Must outlive the database object.
  std::shared_ptr<common::async::Clock> clock;
  bool auto_migrate = false;
  std::string pg_type_mode = "any_compat";

  // The defaults, for `url`.
  static ZantoriaConfig for_url(std::string url) {
    ZantoriaConfig c;
    c.database_url = std::move(url);
    return c;
  }
};

// With auto-migration, the URL "sqlite::memory:" (exactly) gets a pool of
// one connection kept for good (PoolSize::fixed(1), minimum 1), the
// framework's in-memory rule. Any other pool on "sqlite::memory:" is one
// database too, which all its connections open (common/sql/pool.hpp).
void pin_shared_memory_database(ZantoriaConfig& config);

// An optional "+", then one or more ASCII digits, nothing else, at most
// 4294967295. Absent text and anything else give none.
std::optional<std::uint32_t> parse_u32_setting(std::optional<std::string_view> text);

// The first of WEB_CONCURRENCY, UVICORN_WORKERS and WORKERS that parses
// (parse_u32_setting) to a number other than 0; 1 when none does.
std::uint32_t detect_worker_count();

// ZantoriaError::Config "failed to create primary connection pool: " and
// the driver's text with the credentials of every URL in it masked.
ZantoriaError primary_pool_error(const common::sql::SqlError& error);
// The same, also masking the user name and password of `url` (the text the
// pool opened from) where the driver quotes them in its own words
// ("password authentication failed for user ...", "Access denied for user
// ...").
ZantoriaError primary_pool_error(const common::sql::SqlError& error, std::string_view url);

// A driver's error text for a log event or an error: credentials of every
// URL in it masked, and the user name and password of `url` wherever the
// driver repeats them.
std::string masked_driver_text(const common::sql::SqlError& error, std::string_view url);

// What a pool connect opens is configured with, before the driver's own
// option record is made from it. A duration of none means "never".
struct PoolSettings {
  std::uint32_t max_connections = 1;
  std::uint32_t min_connections = 0;
  std::chrono::seconds acquire_timeout{30};
  std::optional<std::chrono::seconds> max_lifetime;
  std::optional<std::chrono::seconds> idle_timeout;
  bool test_before_acquire = true;

  friend bool operator==(const PoolSettings&, const PoolSettings&) = default;
};

// The primary pool: `max` from PoolSize::resolve, the configured minimum,
// lifetime (else 1800 s) and idle timeout (else 600 s), tested before
// hand-out. A SQLite URL containing ":memory:" or "mode=memory" (exactly,
// case-sensitive) keeps its connections for good and skips the test.
PoolSettings primary_pool_settings(const ZantoriaConfig& config, DatabaseDialect dialect, std::uint32_t max);
// The lightweight pool: max(2, max / 4), minimum 1, 1800 s, 600 s.
PoolSettings lightweight_pool_settings(const ZantoriaConfig& config, std::uint32_t primary_max);
// The replica pool: max(2, max / 2), minimum min(that, min_connections).
PoolSettings replica_pool_settings(const ZantoriaConfig& config, std::uint32_t primary_max);

// The driver's options for `settings` (the minimum capped at the maximum,
// MariaDB URLs accepted).
common::sql::PoolOptions to_pool_options(const PoolSettings& settings);

// `url` in the form the SQL layer opens: a bare SQLite path ("app.db",
// ":memory:") gains its "sqlite://" scheme; a MySQL URL loses the query
// parameters its driver does not read (mysql_driver_url); every other URL is
// unchanged.
std::string driver_url(std::string_view url, DatabaseDialect dialect);

}  // namespace quorvel::zantoria
