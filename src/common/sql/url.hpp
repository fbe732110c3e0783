// Which backend a connection URL names, and what to hand that backend.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/sql/connection.hpp"
#include "common/sql/error.hpp"

namespace quorvel::common::sql {

struct ConnectTarget {
  Backend backend = Backend::Sqlite;
  // PostgreSQL: the URL itself, for libpq. SQLite: the file path, or
  // ":memory:".
  std::string location;
  // SQLite ":memory:": every connection would see a database of its own, so a
  // pool opens a shared in-memory database of its own name instead.
  bool in_memory = false;
  // False when the URL says "statement_cache=off".
  bool statement_cache = true;
  // MariaDB: everything the URL says (location is empty then).
  MariadbOptions mariadb;
  // SQLite: what the URL's "mode" key allows, by SQLite's URI rules: "ro"
  // reads only, "rw" writes an existing file, "rwc" (the default) creates a
  // missing one too; "memory" is an in-memory database (in_memory).
  bool read_only = false;
  bool create = true;
};

// A URL with its statement_cache key taken out of the query, and that key's
// setting when it was there.
struct StatementCacheKey {
  std::string url;
  std::optional<bool> enabled;
};

// Takes every "statement_cache=on|off" out of the query of `url` (the last
// one counts), keeping the other keys, in order, for the driver; drops the
// "?" when no key is left. The query starts at the first "?" after the user
// information, so a "?" inside a password is left alone. Any other value
// fails with a message that quotes nothing of the URL.
Result<StatementCacheKey, SqlError> take_statement_cache_key(std::string_view url);

// Reads a MariaDB URL:
//   mysql://user:password@host:port/database?key=value&...
// (or mariadb://). User, password, database and query values are
// percent-decoded; the host may be a bracketed IPv6 address; the port
// defaults to 3306. Query keys: ssl-mode (sslmode): DISABLED, PREFERRED,
// REQUIRED, VERIFY_CA or VERIFY_IDENTITY, any case, "-" or "_"; ssl-ca
// (sslca), ssl-cert (sslcert), ssl-key (sslkey): PEM file paths; socket: a
// Unix socket path used instead of TCP; charset (default utf8mb4);
// collation; timezone (time-zone); statement-cache-capacity: a count, 0
// turning the cache off; statement_cache=on|off as for the other backends.
// A user information's "@" and ":" must be percent-encoded but for the
// last "@". Errors name the URL part or key at fault and quote no value:
// an unknown key fails with `unknown key "<key>" in MariaDB URL`.
Result<MariadbOptions, SqlError> parse_mariadb_url(std::string_view url);

// Opens a connection to what `target` names; an SQLite connection waits
// `sqlite_busy_timeout` for another connection's lock.
Result<Connection, SqlError> open_target(const ConnectTarget& target, std::chrono::milliseconds sqlite_busy_timeout);

// Which backends a caller of parse_connect_url can serve. Code written for
// PostgreSQL and SQLite alone (the stores' pools) keeps refusing MariaDB
// URLs as any other unsupported scheme.
enum class UrlSchemes : std::uint8_t { PostgresAndSqlite, WithMariadb };

// postgres:// and postgresql:// select PostgreSQL; with
// UrlSchemes::WithMariadb, mysql:// and mariadb:// select MariaDB
// (parse_mariadb_url); sqlite://<path>,
// sqlite:<path>, sqlite::memory: and sqlite://:memory: select SQLite (an
// empty path is in memory too). Of an SQLite URL's query only "mode" is
// read (the last one counts): ro, rw, rwc or memory, as SQLite's URIs take
// it; any other value fails with "invalid mode value in SQLite URL
// (expected ro, rw, rwc or memory)"; other keys are dropped. The scheme is matched
// ignoring ASCII case. Any other URL fails with "unsupported database URL
// scheme: <scheme>" when it is "<scheme>://..." (a letter, then letters,
// digits, "+", "-", "."), and otherwise with "unsupported database URL: no
// scheme (expected ...)": what stands before the first ":" of a URL written
// without its scheme is a user name or a password, so nothing of the URL is
// echoed then. The statement_cache key is taken out of either kind of URL
// (take_statement_cache_key) into ConnectTarget::statement_cache.
Result<ConnectTarget, SqlError> parse_connect_url(std::string_view url,
                                                  UrlSchemes schemes = UrlSchemes::PostgresAndSqlite);

}  // namespace quorvel::common::sql
