/*
 * Turns a connection configuration and some environment variables into the sizes, timeouts and URL
 * text a pool is opened with. PoolSize::resolve yields the primary maximum, the settings functions
 * derive each pool's values from it, and to_pool_options makes the last corrections while filling
 * the driver's record. driver_url prepares the URL before opening, and primary_pool_error masks
 * what the driver says when opening fails. Nothing is kept between calls.
 */
#include "zantoria/connection/config.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "common/redact/url_credentials.hpp"
#include "common/redact/url_mask.hpp"
#include "zantoria/connection/tls_policy.hpp"

namespace quorvel::zantoria {

namespace {

// The view points into the environment's own storage, so it must be parsed before anything changes
// the environment. A variable set to nothing gives an empty view, not none.
std::optional<std::string_view> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string_view(v);
}

// A value "never" stands for: long enough never to be reached, short enough
// that the pool's nanosecond comparisons cannot overflow.
constexpr std::chrono::milliseconds kNever = std::chrono::hours(24 * 365 * 100);

}  // namespace

void pin_shared_memory_database(ZantoriaConfig& config) {
  if (!config.auto_migrate || config.database_url != "sqlite::memory:") return;
  // Overrides the configured size and minimum, so this has to run before resolve and
  // primary_pool_settings read them.
  config.pool_size = PoolSize::fixed(1);
  config.min_connections = 1;
}

std::optional<std::uint32_t> parse_u32_setting(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view s = *text;
  // Only one sign is dropped: "+8" gives 8, "++8" fails at the second plus, and a lone "+" is
  // refused as empty.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so n fits 32 bits before the next step and n * 10 + 9 cannot
    // overflow 64 bits, however long the text is.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

std::uint32_t detect_worker_count() {
  for (const char* name : {"WEB_CONCURRENCY", "UVICORN_WORKERS", "WORKERS"}) {
    // A value of 0 or one that does not parse falls through to the next name: WEB_CONCURRENCY=0
    // with WORKERS=4 gives 4.
    if (auto n = parse_u32_setting(env_text(name)); n && *n != 0) return *n;
  }
  return 1;
}

Result<std::uint32_t, ZantoriaError> PoolSize::resolve(DatabaseDialect dialect) const {
  switch (kind_) {
    case Kind::Auto: {
      if (auto n = parse_u32_setting(env_text("ZANTORIA_MAX_CONNECTIONS")); n && *n != 0) return *n;
      return dialect == DatabaseDialect::Sqlite ? 5u : 10u;
    }
    case Kind::Fixed:
      if (count_ == 0) {
        return Err(ZantoriaError::config("pool_size Fixed(0) is invalid: a pool needs at least one connection"));
      }
      return count_;
    case Kind::PerWorker: {
      // Widened before multiplying: 65536 connections times 65536 workers is 4294967296, which 32
      // bits would wrap to 0. The worker count is at least 1, so only a count of 0 makes the
      // product 0.
      const std::uint64_t product = std::uint64_t{count_} * detect_worker_count();
      if (product == 0) return 1u;
      return static_cast<std::uint32_t>(
          std::min<std::uint64_t>(product, std::numeric_limits<std::uint32_t>::max()));
    }
  }
  return 1u;
}

ZantoriaError primary_pool_error(const common::sql::SqlError& error) {
  return ZantoriaError::config("failed to create primary connection pool: " +
                               common::redact::mask_db_urls(error.to_string()));
}

ZantoriaError primary_pool_error(const common::sql::SqlError& error, std::string_view url) {
  return ZantoriaError::config("failed to create primary connection pool: " + masked_driver_text(error, url));
}

std::string masked_driver_text(const common::sql::SqlError& error, std::string_view url) {
  return common::redact::mask_url_credentials(common::redact::mask_db_urls(error.to_string()), url);
}

PoolSettings primary_pool_settings(const ZantoriaConfig& config, DatabaseDialect dialect, std::uint32_t max) {
  PoolSettings s;
  s.max_connections = max;
  s.min_connections = config.min_connections;
  s.acquire_timeout = std::chrono::seconds(config.connect_timeout_secs);
  // An absent value means the default here, not "never"; only the in-memory branch below clears
  // the durations.
  s.max_lifetime = std::chrono::seconds(config.max_lifetime_secs.value_or(1800));
  s.idle_timeout = std::chrono::seconds(config.idle_timeout_secs.value_or(600));
  s.test_before_acquire = true;
  if (dialect == DatabaseDialect::Sqlite) {
    const std::string_view url = config.database_url;
    // A SQLite in-memory database disappears with its last connection, so retiring connections by
    // age or idleness could lose the data.
    if (url.find(":memory:") != std::string_view::npos || url.find("mode=memory") != std::string_view::npos) {
      s.max_lifetime.reset();
      s.idle_timeout.reset();
      s.test_before_acquire = false;
    }
  }
  return s;
}

PoolSettings lightweight_pool_settings(const ZantoriaConfig& config, std::uint32_t primary_max) {
  PoolSettings s;
  // Integer division, then a floor of 2: a primary maximum of 40 gives 10, while 5 gives 1, raised
  // to 2.
  s.max_connections = std::max<std::uint32_t>(2, primary_max / 4);
  s.min_connections = 1;
  s.acquire_timeout = std::chrono::seconds(config.connect_timeout_secs);
  s.max_lifetime = std::chrono::seconds(1800);
  s.idle_timeout = std::chrono::seconds(600);
  return s;
}

PoolSettings replica_pool_settings(const ZantoriaConfig& config, std::uint32_t primary_max) {
  PoolSettings s;
  s.max_connections = std::max<std::uint32_t>(2, primary_max / 2);
  // With a primary maximum of 10 the replica maximum is 5, so a configured minimum of 8 becomes 5.
  s.min_connections = std::min(s.max_connections, config.min_connections);
  s.acquire_timeout = std::chrono::seconds(config.connect_timeout_secs);
  s.max_lifetime = std::chrono::seconds(1800);
  s.idle_timeout = std::chrono::seconds(600);
  return s;
}

common::sql::PoolOptions to_pool_options(const PoolSettings& settings) {
  common::sql::PoolOptions o;
  o.max_connections = std::max<std::uint32_t>(1, settings.max_connections);
  // Capped against the corrected maximum, not the one passed in: a maximum of 0 with a minimum of
  // 3 becomes 1 and 1.
  o.min_connections = std::min(settings.min_connections, o.max_connections);
  // Seconds from the configuration may exceed what the pool's clocks hold.
  const auto clamp = [](std::chrono::seconds s) {
    // The cap is applied in seconds, before the multiplication, so a huge setting cannot overflow
    // on its way to milliseconds.
    return std::chrono::milliseconds(std::min<std::chrono::milliseconds::rep>(
        s.count(), std::chrono::duration_cast<std::chrono::seconds>(kNever).count()) * 1000);
  };
  o.acquire_timeout = clamp(settings.acquire_timeout);
  o.max_lifetime = settings.max_lifetime ? clamp(*settings.max_lifetime) : kNever;
  o.idle_timeout = settings.idle_timeout ? clamp(*settings.idle_timeout) : kNever;
  o.test_before_acquire = settings.test_before_acquire;
  o.mariadb = true;
  return o;
}

std::string driver_url(std::string_view url, DatabaseDialect dialect) {
  if (dialect == DatabaseDialect::MySql) return mysql_driver_url(url);
  if (dialect != DatabaseDialect::Sqlite) return std::string(url);
  // The scheme matches in any letter case and is rewritten in lower case: "SQLite:app.db" becomes
  // "sqlite:app.db".
  if (url.size() >= 7 && std::equal(url.begin(), url.begin() + 7, "sqlite:", [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b;
      })) {
    return "sqlite:" + std::string(url.substr(7));
  }
  if (url == ":memory:") return "sqlite::memory:";
  return "sqlite://" + std::string(url);
}

}  // namespace quorvel::zantoria
