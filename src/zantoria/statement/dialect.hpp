// DatabaseDialect: which SQL dialect a connection URL speaks, chosen once
// when a connection is set up and read by every statement builder (identifier
// quoting, placeholder numbering, upsert forms, TLS checks).
//
// Pure functions, no I/O; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "zantoria/error/error.hpp"

namespace quorvel::zantoria {

// A value class rather than a bare enum so that the URL rule is spelled
// DatabaseDialect::from_url; it converts to its enumerator, so it switches
// and compares like one.
class DatabaseDialect {
 public:
  enum Value : std::uint8_t {
    Sqlite = 0,    // a SQLite file or in-memory database
    Postgres = 1,  // PostgreSQL
    MySql = 2,     // MySQL or MariaDB
  };

  constexpr DatabaseDialect(Value value) noexcept : value_(value) {}  // NOLINT: implicit by design
  constexpr operator Value() const noexcept { return value_; }

  // "Sqlite", "Postgres" or "MySql".
  std::string_view name() const noexcept;

  // The dialect of `url`, decided on its ASCII-lower-cased copy: a
  // "postgres://" or "postgresql://" start gives Postgres; then "mysql://"
  // or "mariadb://" gives MySql; then a "sqlite:" start, ":memory:"
  // anywhere, or an ending ".db", ".sqlite" or ".sqlite3" gives Sqlite.
  // Scheme tests come first, so "mysql://h/x.db" is MySql. Anything else
  // fails with ZantoriaError::Config "unrecognized database URL scheme:
  // <shown>. Expected ...". <shown> is the URL rebuilt by
  // common::redact::mask_db_urls (no user information, query or fragment)
  // when the text is one "scheme://..." word, and "<not a URL, not shown>"
  // otherwise: a key=value connection string, "postgres:/u:pw@h" or
  // "jdbc:postgresql://..." is never quoted, since any part of it may be a
  // password.
  static Result<DatabaseDialect, ZantoriaError> from_url(std::string_view url);

 private:
  Value value_;
};

// True exactly when DatabaseDialect::from_url(url) gives MySql; never fails.
bool is_mysql_url(std::string_view url);

// `target_url` with its user information replaced by the one `dsn` carries:
//   ("postgres://old:x@replica:5433/db?a=1", "postgres://u:p@primary/db")
//     -> "postgres://u:p@replica:5433/db?a=1"
// The DSN's authority runs from its first "://" to the next '/' or '?'; its
// user information is what stands before the authority's last '@'. A DSN
// without one comes back as `target_url` unchanged. Nothing is decoded or
// re-encoded. Fails with ZantoriaError::Config "credential provider DSN or
// replica URL is unparseable (redacted)" when the DSN has no "://", or when
// it carries credentials and the target has none; neither text is echoed.
// The result holds a password: treat it as secret.
Result<std::string, ZantoriaError> apply_dsn_credentials(std::string_view target_url, std::string_view dsn);

}  // namespace quorvel::zantoria
