#include "common/sql/url.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "common/ascii.hpp"
#include "common/percent_decode.hpp"

namespace quorvel::common::sql {
namespace {

// A letter, then letters, digits, "+", "-" or ".".
bool is_scheme(std::string_view s) noexcept {
  if (s.empty() || std::isalpha(static_cast<unsigned char>(s.front())) == 0) return false;
  for (const char c : s) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

constexpr std::string_view kCacheKey = "statement_cache";

SqlError mariadb_url_error(std::string_view what) {
  return SqlError{0, "invalid MariaDB URL: " + std::string(what)};
}

Result<std::string, SqlError> decoded(std::string_view text, std::string_view part) {
  auto out = common::percent_decode(text, {.refuse_broken_escape = true});
  if (!out) return Err(mariadb_url_error("broken percent-encoding in the " + std::string(part)));
  if (out->find('\0') != std::string::npos) {
    return Err(mariadb_url_error("nul byte in the " + std::string(part)));
  }
  return std::move(*out);
}

Result<SslMode, SqlError> parse_ssl_mode(std::string_view value) {
  std::string v = common::to_lower(value);
  for (char& c : v) {
    if (c == '-') c = '_';
  }
  if (v == "disabled") return SslMode::Disabled;
  if (v == "preferred") return SslMode::Preferred;
  if (v == "required") return SslMode::Required;
  if (v == "verify_ca") return SslMode::VerifyCa;
  if (v == "verify_identity") return SslMode::VerifyIdentity;
  return Err(mariadb_url_error("ssl-mode must be DISABLED, PREFERRED, REQUIRED, VERIFY_CA or VERIFY_IDENTITY"));
}

enum class SqliteMode : std::uint8_t { ReadOnly, ReadWrite, ReadWriteCreate, Memory };

// The last "mode" of an SQLite URL's query (without its "?"); none gives
// SQLite's own default, read-write-create.
Result<SqliteMode, SqlError> sqlite_mode_of(std::string_view query) {
  SqliteMode mode = SqliteMode::ReadWriteCreate;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) != "mode") continue;
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (value == "ro") {
      mode = SqliteMode::ReadOnly;
    } else if (value == "rw") {
      mode = SqliteMode::ReadWrite;
    } else if (value == "rwc") {
      mode = SqliteMode::ReadWriteCreate;
    } else if (value == "memory") {
      mode = SqliteMode::Memory;
    } else {
      return Err(SqlError{0, "invalid mode value in SQLite URL (expected ro, rw, rwc or memory)"});
    }
  }
  return mode;
}

}  // namespace

Result<MariadbOptions, SqlError> parse_mariadb_url(std::string_view url) {
  MariadbOptions out;
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return Err(mariadb_url_error("expected mysql:// or mariadb://"));
  const std::string scheme = common::to_lower(url.substr(0, sep));
  if (scheme != "mysql" && scheme != "mariadb") return Err(mariadb_url_error("expected mysql:// or mariadb://"));
  std::string_view rest = url.substr(sep + 3);

  // The user information ends at the last "@" before the path: a password
  // may hold "?" or "#" unencoded, never "/".
  const auto slash = rest.find('/');
  const auto at = rest.substr(0, slash).rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = rest.substr(0, at);
    const auto colon = userinfo.find(':');
    QV_TRY_ASSIGN(out.user, decoded(userinfo.substr(0, colon), "user name"));
    if (colon != std::string_view::npos) {
      QV_TRY_ASSIGN(out.password, decoded(userinfo.substr(colon + 1), "password"));
    }
    rest.remove_prefix(at + 1);
  }

  const auto host_end = rest.find_first_of("/?");
  std::string_view hostport = rest.substr(0, host_end);
  rest = host_end == std::string_view::npos ? std::string_view() : rest.substr(host_end);
  std::string_view port_text;
  if (hostport.starts_with('[')) {
    const auto close = hostport.find(']');
    if (close == std::string_view::npos) return Err(mariadb_url_error("unclosed \"[\" in the host"));
    out.host = std::string(hostport.substr(1, close - 1));
    std::string_view after = hostport.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Err(mariadb_url_error("unexpected text after the host"));
      port_text = after.substr(1);
    }
  } else if (const auto colon = hostport.rfind(':'); colon != std::string_view::npos) {
    QV_TRY_ASSIGN(out.host, decoded(hostport.substr(0, colon), "host"));
    port_text = hostport.substr(colon + 1);
  } else {
    QV_TRY_ASSIGN(out.host, decoded(hostport, "host"));
  }
  if (out.host.empty()) out.host = "localhost";
  if (!port_text.empty()) {
    unsigned port = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9' || port > 65535) return Err(mariadb_url_error("the port must be a number 1-65535"));
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535) return Err(mariadb_url_error("the port must be a number 1-65535"));
    out.port = port;
  }

  std::string_view query;
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (!rest.empty()) {
    rest.remove_prefix(1);  // the "/"
    QV_TRY_ASSIGN(out.database, decoded(rest, "database name"));
  }

  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    QV_TRY_ASSIGN(std::string key, decoded(pair.substr(0, eq), "query"));
    QV_TRY_ASSIGN(std::string value,
                  decoded(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), "query"));
    if (key == "ssl-mode" || key == "sslmode") {
      QV_TRY_ASSIGN(out.ssl_mode, parse_ssl_mode(value));
    } else if (key == "ssl-ca" || key == "sslca") {
      out.ssl_ca = std::move(value);
    } else if (key == "ssl-cert" || key == "sslcert") {
      out.ssl_cert = std::move(value);
    } else if (key == "ssl-key" || key == "sslkey") {
      out.ssl_key = std::move(value);
    } else if (key == "socket") {
      out.socket = std::move(value);
    } else if (key == "charset") {
      if (value.empty()) return Err(mariadb_url_error("charset must not be empty"));
      out.charset = std::move(value);
    } else if (key == "collation") {
      out.collation = std::move(value);
    } else if (key == "timezone" || key == "time-zone") {
      out.time_zone = std::move(value);
    } else if (key == "statement-cache-capacity") {
      std::size_t n = 0;
      if (value.empty() || value.size() > 6) return Err(mariadb_url_error("statement-cache-capacity must be a count"));
      for (char c : value) {
        if (c < '0' || c > '9') return Err(mariadb_url_error("statement-cache-capacity must be a count"));
        n = n * 10 + static_cast<std::size_t>(c - '0');
      }
      out.statement_cache_capacity = n;
    } else if (key == kCacheKey) {
      const std::string v = common::to_lower(value);
      if (v == "off") {
        out.statement_cache_capacity = 0;
      } else if (v != "on") {
        return Err(SqlError{0, "invalid statement_cache value in database URL (expected on or off)"});
      }
    } else {
      // The key is the URL's own vocabulary, not a value: naming it is what
      // makes the error clear.
      if (key.size() > 40) key = key.substr(0, 40) + "...";
      return Err(SqlError{0, "unknown key \"" + key +
                                 "\" in MariaDB URL (expected ssl-mode, ssl-ca, ssl-cert, ssl-key, socket, charset, "
                                 "collation, timezone or statement-cache-capacity)"});
    }
  }
  return out;
}

Result<Connection, SqlError> open_target(const ConnectTarget& target, std::chrono::milliseconds sqlite_busy_timeout) {
  switch (target.backend) {
    case Backend::Postgres:
      return Connection::open_postgres(target.location, PostgresOptions{.statement_cache = target.statement_cache});
    case Backend::Mariadb: return Connection::open_mariadb(target.mariadb);
    case Backend::Sqlite: break;
  }
  SqliteOptions options;
  options.busy_timeout = sqlite_busy_timeout;
  options.statement_cache = target.statement_cache;
  options.read_only = target.read_only;
  options.create = target.create;
  return Connection::open_sqlite(target.location, options);
}

Result<StatementCacheKey, SqlError> take_statement_cache_key(std::string_view url) {
  StatementCacheKey out;
  std::size_t from = 0;
  if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    from = scheme_end + 3;
    // libpq reads user information up to the first "@" before any "/".
    const auto at = url.find_first_of("@/", from);
    if (at != std::string_view::npos && url[at] == '@') from = at + 1;
  }
  const auto q = url.find('?', from);
  if (q == std::string_view::npos) {
    out.url = std::string(url);
    return out;
  }
  out.url = std::string(url.substr(0, q));
  std::string kept;
  std::string_view query = url.substr(q + 1);
  for (;;) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == kCacheKey) {
      const std::string value = common::to_lower(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
      if (value == "on") {
        out.enabled = true;
      } else if (value == "off") {
        out.enabled = false;
      } else {
        return Err(SqlError{0, "invalid statement_cache value in database URL (expected on or off)"});
      }
    } else if (!pair.empty()) {
      if (!kept.empty()) kept += '&';
      kept += pair;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!kept.empty()) {
    out.url += '?';
    out.url += kept;
  }
  return out;
}

Result<ConnectTarget, SqlError> parse_connect_url(std::string_view url, UrlSchemes schemes) {
  const auto colon = url.find(':');
  const std::string_view head = url.substr(0, colon == std::string_view::npos ? 0 : colon);
  const std::string scheme = common::to_lower(head);
  // The text before the first ":" of a URL written without its scheme is the
  // user name, or "user:password@host": it is never put in a message.
  const bool has_scheme =
      colon != std::string_view::npos && is_scheme(head) && url.substr(colon + 1).starts_with("//");
  if (has_scheme && (scheme == "postgres" || scheme == "postgresql")) {
    QV_TRY_ASSIGN(StatementCacheKey key, take_statement_cache_key(url));
    return ConnectTarget{Backend::Postgres, std::move(key.url), false, key.enabled.value_or(true), {}};
  }
  if (has_scheme && schemes == UrlSchemes::WithMariadb && (scheme == "mysql" || scheme == "mariadb")) {
    QV_TRY_ASSIGN(MariadbOptions options, parse_mariadb_url(url));
    const bool cache = options.statement_cache_capacity > 0;
    return ConnectTarget{Backend::Mariadb, std::string(), false, cache, std::move(options)};
  }
  if (scheme == "sqlite") {
    std::string_view rest = url.substr(colon + 1);
    if (rest.starts_with("//")) rest.remove_prefix(2);
    bool statement_cache = true;
    SqliteMode mode = SqliteMode::ReadWriteCreate;
    if (auto q = rest.find('?'); q != std::string_view::npos) {
      QV_TRY_ASSIGN(StatementCacheKey key, take_statement_cache_key(rest.substr(q)));
      statement_cache = key.enabled.value_or(true);
      QV_TRY_ASSIGN(mode, sqlite_mode_of(std::string_view(key.url).substr(std::min<std::size_t>(1, key.url.size()))));
      rest = rest.substr(0, q);
    }
    if (rest.empty() || rest == ":memory:" || rest == "memory:" || mode == SqliteMode::Memory) {
      return ConnectTarget{Backend::Sqlite, ":memory:", true, statement_cache, {}};
    }
    ConnectTarget target{Backend::Sqlite, std::string(rest), false, statement_cache, {}};
    target.read_only = mode == SqliteMode::ReadOnly;
    target.create = mode == SqliteMode::ReadWriteCreate;
    return target;
  }
  if (!has_scheme) {
    return Err(SqlError{0, "unsupported database URL: no scheme (expected postgresql://, postgres:// or sqlite://)"});
  }
  return Err(SqlError{0, "unsupported database URL scheme: " + scheme});
}

}  // namespace quorvel::common::sql
