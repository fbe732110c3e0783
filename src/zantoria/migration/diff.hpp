// The schema diff: what the live database lacks against the registered
// models (tables, columns, column types), and the forward and reverse
// statements that add it.
//
//   auto diff = co_await migration::diff_schema(db->models(), *db);
//   QV_TRY_ASSIGN(auto sql, migration::generate_migration_sql(*diff, *db, db->models()));
//
// The diff only reads the catalogue; it never changes the database. Only
// additions are detected: a live column no field names is ignored, and a
// modified column (another type) is counted but gets no statement.
//
// Types are compared after normalize_type, with the model's type written
// exactly as the model's CREATE TABLE writes it (an integer key is BIGINT
// on PostgreSQL and MySQL, a text key VARCHAR(255) on MySQL). On MySQL the
// live side is the catalogue's full COLUMN_TYPE, so widths count
// (char(36), tinyint(1)); integer display widths MariaDB adds on its own
// (bigint(20)) are dropped, and a longtext column stands for JSON, which
// MariaDB stores that way.
//
// Pure functions plus awaitables over a shared Zantoria; safe from any
// thread.
//
// A new table gets the model DDL's own column clauses (BIGSERIAL / BIGINT
// AUTO_INCREMENT integer keys, so key-less inserts work as on a table the
// model creates) but no `<field>_provenance` companion column, which only the
// model's CREATE TABLE adds. An added NOT NULL DATETIME on MySQL defaults to
// '1970-01-01 00:00:00', since MySQL refuses ''.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::migration {

using ModelList = std::vector<std::shared_ptr<const ModelDefinition>>;

struct NewColumn {
  std::string table;
  FieldDef field;
};

struct ModifiedColumn {
  std::string table;
  std::string column;
  std::string live_type;  // as the catalogue gave it
  bool live_nullable = true;
  bool live_primary_key = false;
  FieldDef field;
};

// One introspected column.
struct LiveColumn {
  std::string name;
  std::string data_type;
  bool nullable = true;
  bool primary_key = false;
};

struct SchemaDiff {
  std::vector<std::string> new_tables;
  std::vector<NewColumn> new_columns;
  std::vector<ModifiedColumn> modified_columns;
  // Per model table: whether its model renders PostgreSQL types natively
  // (the last model naming a table wins).
  std::map<std::string, bool> native_types;

  bool empty() const noexcept { return new_tables.empty() && new_columns.empty() && modified_columns.empty(); }
  std::size_t change_count() const noexcept {
    return new_tables.size() + new_columns.size() + modified_columns.size();
  }
};

// The model's column type as its CREATE TABLE writes it in `dialect`.
std::string model_column_type(const FieldDef& field, DatabaseDialect dialect, bool native);

// True when the live type text stands for the model type text in `dialect`.
bool same_column_type(std::string_view model_type, std::string_view live_type, DatabaseDialect dialect);

// The live columns of `table`, in catalogue order; none when the table does
// not exist. SQLite names outside the identifier rule fail with Migration
// "refusing to introspect table with invalid name (<fingerprint>)".
boost::asio::awaitable<Result<std::optional<std::vector<LiveColumn>>, ZantoriaError>> introspect_table(
    Zantoria& db, std::string table);

// The models against the connection's live schema (the connection's dialect
// decides, not the models'). No models: empty, no query.
boost::asio::awaitable<Result<SchemaDiff, ZantoriaError>> diff_schema(ModelList models, std::shared_ptr<Zantoria> db);

// The forward and reverse statements of `diff` for `dialect`: each new table
// with its indexes (DROP TABLE back), each new column (DROP COLUMN back); an
// added NOT NULL column gets a DEFAULT by its type. Fails only on an
// identifier (table, column, reference, constraint column, index name).
Result<std::pair<std::vector<std::string>, std::vector<std::string>>, ZantoriaError> generate_migration_sql(
    const SchemaDiff& diff, DatabaseDialect dialect, const ModelList& models);

// The DEFAULT text of an added NOT NULL column.
std::string_view added_column_default(const FieldType& type, DatabaseDialect dialect, bool native);

}  // namespace quorvel::zantoria::migration
