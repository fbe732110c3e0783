// Result rows as row maps, and PostgreSQL result columns of types the row
// decoder does not read directly.
//
// The row decoder reads bool, int2/4/8, float4/8, text, varchar and bytea
// directly. A single SELECT (or WITH ... SELECT) whose result holds any
// other PostgreSQL type is sent only in a wrapped form,
//
//   SELECT row_to_json(_869_sub)::text AS _zantoria_869_row_json
//   FROM (<statement>
//   ) _869_sub
//
// so the server renders each row as one JSON object (numeric as a number,
// json as JSON, arrays as arrays, timestamps in ISO form). The column types
// are learnt from describing the statement (no row is produced, nothing
// runs), so no statement is ever executed twice: a write with RETURNING, or
// anything that cannot stand inside a sub-select, runs once unwrapped and
// its other columns are read from their text the way row_to_json would give
// them (numeric as a number, json/jsonb parsed, the rest as text). A
// committed write is therefore never reported as an error of a retry.
//
// The wrapped statement ends its inner text with a line break, so a trailing
// "-- comment" cannot swallow the closing parenthesis; a trailing ";" is
// left out.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "common/sql/connection.hpp"
#include "common/sql/error.hpp"
#include "common/sql/row_sink.hpp"
#include "common/sql/pool.hpp"
#include "core/value/value.hpp"
#include "zantoria/statement/dialect.hpp"
#include "zantoria/error/error.hpp"

namespace quorvel::zantoria {

// One result row: column name to value, one entry per distinct name (a
// later column of the same name replaces an earlier one).
using RowMap = core::ValueMap;

namespace pg_any_decode {

inline constexpr std::string_view kSubqueryAlias = "_869_sub";
inline constexpr std::string_view kRowJsonColumn = "_zantoria_869_row_json";

// True for the PostgreSQL type names the row decoder reads directly.
bool is_directly_decoded_pg_type(std::string_view type_name) noexcept;

// Whether `error` is the report of a PostgreSQL column type the row decoder
// cannot read. Kept for callers that meet such a report from elsewhere: its
// display text contains "Any driver does not support the Postgres type".
bool is_unsupported_pg_type(const ZantoriaError& error);

// `sql` as one statement that may stand inside a sub-select: a SELECT or a
// WITH ... SELECT, writing nothing (no INSERT, UPDATE, DELETE, MERGE or
// SELECT ... INTO outside literals and comments), with at most a trailing
// ";". Gives the text without that ";", or none.
std::optional<std::string_view> wrappable_select(std::string_view sql);

// The wrapped form of a statement wrappable_select() accepted.
std::string wrap_row_to_json(std::string_view select_sql);

// One row map per row of the wrapped statement (column kRowJsonColumn).
// Failures (ZantoriaError::QueryBuild): "issue #869 fallback: failed to
// extract `_zantoria_869_row_json` column: ...", "issue #869 fallback:
// failed to parse row JSON: ...", "issue #869 fallback: expected JSON
// object, got <kind>". The first failing row ends the call.
Result<RowMap, ZantoriaError> record_from_row_json(const common::sql::Row& row);
// Steps `stmt` (the wrapped statement, bound) to its end, one row map per
// row; driver errors are ZantoriaError::Database.
Result<std::vector<RowMap>, ZantoriaError> records_from_row_json(common::sql::Statement& stmt);

// Remembers, per statement text, whether a PostgreSQL result needs the
// wrapped form, so a statement is described once rather than on every run.
// A stale answer is harmless: the wrapped form reads every type, and an
// unwrapped run reads the types outside the set from their text. Bounded:
// full, it starts over. Thread-safe.
class ShapeCache {
 public:
  static constexpr std::size_t kCapacity = 1024;
  std::optional<bool> find(std::string_view sql) const;
  void remember(std::string_view sql, bool wrap);

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, bool> wraps_;
};

// Runs `translated_sql` with `params` (bound with their cast hints) on
// `conn` and gives one row map per row, in the server's order. On
// PostgreSQL a wrappable statement whose columns hold a type outside the
// directly decoded set runs only wrapped (one DEBUG event "issue #869:
// retrying with row_to_json wrapper", field event
// "zantoria.execute_raw.pg_any_fallback"). Errors are ZantoriaError::Database
// with the driver's error, or the QueryBuild errors of
// record_from_row_json. `cache` may be null.
Result<std::vector<RowMap>, ZantoriaError> fetch_all_on(common::sql::Connection& conn, std::string_view translated_sql,
                                                         const std::vector<core::Value>& params,
                                                         DatabaseDialect dialect, ShapeCache* cache = nullptr);

// fetch_all_on on a connection of `pool`, run on the pool's threads.
boost::asio::awaitable<Result<std::vector<RowMap>, ZantoriaError>> fetch_all_with_fallback(
    std::shared_ptr<common::sql::Pool> pool, std::string translated_sql, std::vector<core::Value> params,
    DatabaseDialect dialect, std::shared_ptr<ShapeCache> cache = nullptr);

}  // namespace pg_any_decode

// The value of column `column` of `row`, by the column's type: NULL gives
// Null; integers Integer, floats Float, texts String, binary Bytes,
// PostgreSQL booleans Bool. A PostgreSQL column of another type is read from
// its text as row_to_json renders it: numeric as a number (text when it is
// not finite), json and jsonb parsed, anything else as a String. Never fails.
core::Value decode_row_value(const common::sql::Row& row, int column, common::sql::Backend backend);
// The same value given to `sink` (json and jsonb as json(), for the sink to
// read).
void emit_row_value(const common::sql::Row& row, int column, common::sql::Backend backend,
                    common::sql::RowSink& sink);

// The name the row fetch is known by in the framework.
inline boost::asio::awaitable<Result<std::vector<RowMap>, ZantoriaError>> fetch_rows_with_pg_fallback(
    std::shared_ptr<common::sql::Pool> pool, std::string translated_sql, std::vector<core::Value> params,
    DatabaseDialect dialect, std::shared_ptr<pg_any_decode::ShapeCache> cache = nullptr) {
  return pg_any_decode::fetch_all_with_fallback(std::move(pool), std::move(translated_sql), std::move(params),
                                                dialect, std::move(cache));
}

}  // namespace quorvel::zantoria
