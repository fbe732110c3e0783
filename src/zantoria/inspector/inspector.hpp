// ZantoriaInspector: read-only questions about a connected database's live
// schema and data: its tables, one table's columns (with its row count), its
// indexes, its row count and a sample of its rows.
//
//   auto info = co_await ZantoriaInspector::table_info(db, "users");
//   if (info) for (const auto& c : info->columns) ...
//
// Stateless: every operation takes the database object and runs one or a
// few statements through Zantoria::execute_raw_params, chosen by dialect.
// A table name must pass is_valid_identifier before any statement is sent;
// a refused name shows only its fingerprint. On PostgreSQL the catalogue is
// read in the connection's current schema (public unless the search path
// says otherwise). Operations may run concurrently from any task.
//
// PostgreSQL index uniqueness is read from the definition text (a name holding
// "unique" counts); MySQL index order is not defined; a MariaDB column with
// no default reports the text `NULL`, other dialects nothing.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/error/error.hpp"

namespace quorvel::zantoria {

struct ColumnInfo {
  std::string name;
  std::string data_type;  // as the database reports it, "UNKNOWN" when it gives none
  bool is_nullable = true;
  bool is_primary_key = false;
  std::optional<std::string> default_value;
  friend bool operator==(const ColumnInfo&, const ColumnInfo&) = default;
};

struct TableInfo {
  std::string name;  // as the caller gave it
  std::vector<ColumnInfo> columns;
  std::optional<std::int64_t> row_count;  // absent when counting failed
};

struct IndexInfo {
  std::string name;
  std::string table;  // as the caller gave it
  std::vector<std::string> columns;
  bool is_unique = false;
  friend bool operator==(const IndexInfo&, const IndexInfo&) = default;
};

class ZantoriaInspector {
 public:
  using Db = std::shared_ptr<Zantoria>;

  // The table names in the order the catalogue gives them.
  static boost::asio::awaitable<Result<std::vector<std::string>, ZantoriaError>> tables(Db db);
  // Columns in declaration order and the row count; NotFound when the table
  // has no columns (a missing table too). A failed count leaves row_count
  // absent.
  static boost::asio::awaitable<Result<TableInfo, ZantoriaError>> table_info(Db db, std::string table);
  // SQLite's automatic constraint indexes are left out. On MySQL the order
  // of the indexes is not defined; each index keeps its column order.
  static boost::asio::awaitable<Result<std::vector<IndexInfo>, ZantoriaError>> indexes(Db db, std::string table);
  static boost::asio::awaitable<Result<std::int64_t, ZantoriaError>> row_count(Db db, std::string table);
  // At most `limit` rows, unchanged, in the database's order.
  static boost::asio::awaitable<Result<std::vector<RowMap>, ZantoriaError>> sample(Db db, std::string table,
                                                                                  std::uint64_t limit);
};

namespace inspector {

// The column list of a PostgreSQL index definition: the text between the
// first "(" and the first ")", split at commas, each piece trimmed, empty
// pieces dropped. Without both parentheses (or with ")" first): empty.
std::vector<std::string> parse_index_columns(std::string_view definition);

// Config "invalid table name for inspection (<fingerprint>)" unless `table`
// is a valid identifier.
Result<void, ZantoriaError> check_table_name(std::string_view table);

}  // namespace inspector
}  // namespace quorvel::zantoria
