// Session set-up of the primary pool's new connections, run once per
// physical connection before the pool first hands it out. The lightweight
// and replica pools get none of this.
//
//   SQLite   PRAGMA journal_mode=WAL, synchronous=NORMAL, foreign_keys=ON
//            (the lock wait, 5 s, is the SQL layer's own busy handler: a
//            PRAGMA busy_timeout would put SQLite's back)
//   MySQL    SET NAMES utf8mb4
//   Postgres nothing
//
// Each stops at the first failing statement and gives its error; the pool
// then discards the connection.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "common/result.hpp"
#include "common/sql/connection.hpp"
#include "common/sql/error.hpp"
#include "zantoria/statement/dialect.hpp"

namespace quorvel::zantoria {

inline constexpr std::string_view kSqlitePragmas[] = {
    "PRAGMA journal_mode=WAL",
    "PRAGMA synchronous=NORMAL",
    "PRAGMA foreign_keys=ON",
};
inline constexpr std::string_view kMysqlCharset[] = {"SET NAMES utf8mb4"};

Result<void, common::sql::SqlError> sqlite_pragma_hook(common::sql::Connection& conn);
Result<void, common::sql::SqlError> mysql_charset_hook(common::sql::Connection& conn);

// The hook of `dialect`'s primary pool; empty for PostgreSQL.
std::function<Result<void, common::sql::SqlError>(common::sql::Connection&)> primary_after_connect(
    DatabaseDialect dialect);

}  // namespace quorvel::zantoria
