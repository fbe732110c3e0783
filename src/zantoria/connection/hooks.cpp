/*
 * Runs a dialect's fixed set-up statements on a connection, and picks the function that does so by
 * dialect.
 */
#include "zantoria/connection/hooks.hpp"

namespace quorvel::zantoria {

namespace {

Result<void, common::sql::SqlError> run_each(common::sql::Connection& conn, std::span<const std::string_view> sqls) {
  for (std::string_view sql : sqls) {
    // One statement at a time, so the first failure stops the rest.
    QV_TRY(conn.exec(sql));
  }
  return {};
}

}  // namespace

Result<void, common::sql::SqlError> sqlite_pragma_hook(common::sql::Connection& conn) {
  return run_each(conn, kSqlitePragmas);
}

Result<void, common::sql::SqlError> mysql_charset_hook(common::sql::Connection& conn) {
  return run_each(conn, kMysqlCharset);
}

std::function<Result<void, common::sql::SqlError>(common::sql::Connection&)> primary_after_connect(
    DatabaseDialect dialect) {
  switch (dialect) {
    case DatabaseDialect::Sqlite:
      return sqlite_pragma_hook;
    case DatabaseDialect::MySql:
      return mysql_charset_hook;
    // Ends at the empty std::function below, which holds no target: calling it throws
    // std::bad_function_call, so a caller has to test it first.
    case DatabaseDialect::Postgres:
      break;
  }
  return {};
}

}  // namespace quorvel::zantoria
