// Which backend a connection URL names, and what to hand that backend.
#pragma once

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
  // pool serves it through exactly one connection.
  bool in_memory = false;
  // False when the URL says "statement_cache=off".
  bool statement_cache = true;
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

// postgres:// and postgresql:// select PostgreSQL; sqlite://<path>,
// sqlite:<path>, sqlite::memory: and sqlite://:memory: select SQLite (an
// empty path is in memory too; a "?query" is dropped). The scheme is matched
// ignoring ASCII case. Any other URL fails with "unsupported database URL
// scheme: <scheme>" when it is "<scheme>://..." (a letter, then letters,
// digits, "+", "-", "."), and otherwise with "unsupported database URL: no
// scheme (expected ...)": what stands before the first ":" of a URL written
// without its scheme is a user name or a password, so nothing of the URL is
// echoed then. The statement_cache key is taken out of either kind of URL
// (take_statement_cache_key) into ConnectTarget::statement_cache.
Result<ConnectTarget, SqlError> parse_connect_url(std::string_view url);

}  // namespace quorvel::common::sql
