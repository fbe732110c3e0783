// SqliteBatch: many records written on one held SQLite connection, each
// value bound from its record straight to the statement's parameter, where
// SQLite reads it in place: no list of statement values between the two, no
// copy of a text or bytes of ours. One compiled statement serves every run
// of its text. bulk_create, bulk_upsert and the generated BulkCreate and
// BulkUpsert nodes write this way on SQLite.
//
//   QV_TRY_ASSIGN(auto inserts, express::plan_sqlite_inserts(model, items, n, {returning}));
//   express::SqliteBatch batch(conn, model.dialect);
//   auto stored = batch.insert(inserts, rows);  // each returned row to `rows`, in item order
//
//   auto changed = batch.run(upsert, columns, record);  // upserts, record by record
//   auto changed = batch.run(upsert, columns, cells);   // or from a flat record's cells
//
// An insert batch is statements of a fixed number of rows with every column
// of every row a parameter, so one prepared statement serves the whole
// batch and one more its shorter last statement. A batch of several
// statements that leaves its keys to the table answers with its rows read
// back in one SELECT after the statements, not through each statement's
// RETURNING, which costs SQLite more than the INSERT itself; where the two
// could differ (a trigger on the table, a table without rowids, rowids not
// handed out one after another) the batch runs with RETURNING. A batch read
// back whose every returned column is its key, its time or a value it
// binds, each stored as bound (by the declared types' affinities), tells its
// rows from what it bound instead of reading them, to a taker that takes
// them so; a value of a flat batch that reads back as the very one its
// owner handed over goes to the taker's sink as that cell (RowSink::given).
// Every timestamp of an insert batch is one time, taken as it starts. An
// absent optional field is bound NULL, as build_bulk_insert_sql's literal
// NULL writes it: its default is not consulted. The items are checked whole, with the
// statement builder's checks and errors, before anything runs.
//
// Bound in place, a value must stay where it lies while the statement runs:
// the records (or the flat batch's texts) do, their holder keeping them for
// the call, and the batch keeps what it makes itself (the time, a JSON text)
// until the next bind.
//
// Not thread-safe: a batch serves the connection's holder for one call; the
// connection must outlive it. Transactions are the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/sql/connection.hpp"
#include "common/sql/row_sink.hpp"
#include "core/value/value.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express/bulk_records.hpp"
#include "zantoria/express/bulk_statements.hpp"
#include "zantoria/express/write_statements.hpp"
#include "zantoria/model/model.hpp"
#include "zantoria/statement/parameter_binding.hpp"

namespace quorvel::zantoria::express {

// A parameter every run of a statement binds alike (a node scope's
// tenant), by its position among the statement's parameters (from 0).
struct FixedParam {
  std::size_t position = 0;
  SqlParam param;
};

// One statement text of a batch, ready to prepare, and its fixed
// parameters in ascending position; every other parameter takes the next
// column of the row being bound.
struct BatchStatement {
  std::string sql;
  std::vector<FixedParam> fixed;
};

// The checked items of an insert batch and its statements. `items` (or the
// flat batch) and what they hold must outlive every use of the plan.
struct SqliteInserts {
  BulkInsertPlan plan;
  std::size_t rows = 0;       // items per full statement
  BatchStatement full;        // `rows` rows, or as many as the batch when fewer
  BatchStatement tail;        // the last count % rows items; empty when none
  std::string returning;      // what every statement ends with
  // "SELECT <returned columns> FROM <table>" when the rows may be read back
  // after the statements instead (see insert()); empty when not.
  std::string read_back;
  std::string table_name;     // unquoted, for the schema lookups of a read-back
  // Where each returned column comes from when the rows may be told from
  // the bound values (kToldKey: the key, the rowid; else a column of
  // `plan`), in the statement's order; empty when they may not.
  static constexpr int kToldKey = -1;
  std::vector<int> told_from;
  std::vector<const FieldDef*> told_fields;  // each one's field, as the row decoder reads it
  std::string key_name;       // the model's primary key
  std::string key_quoted;     // and quoted
  const core::Value* items = nullptr;
  std::size_t count = 0;
  // Each item's value of each column, item by item: empty for an absent
  // field (bound NULL) and for a timestamp (the time when bound).
  std::vector<InsertCell> values;
};

struct SqliteInsertOptions {
  std::string returning;                            // " RETURNING ...", or empty
  std::optional<std::string_view> excluded_column;  // accepted in items, never written
  std::size_t added_per_row = 0;                    // values a node scope adds to each row
};

// The batch planned: plan_bulk_insert's checks of the items, then each value
// as bulk_row_value checks it ("missing required field: ", a field's value),
// every one before anything runs. Statement texts carry no RETURNING (a node
// scope rewrites them first); insert() appends `returning`. At least one item.
Result<SqliteInserts, ZantoriaError> plan_sqlite_inserts(const ModelDefinition& model, const core::Value* items,
                                                         std::size_t count, SqliteInsertOptions options);
// The same for a flat batch (its items in list order, the same checks and
// errors), each text bound where it lies in `records`, which must outlive
// every use of the plan.
Result<SqliteInserts, ZantoriaError> plan_sqlite_inserts(const ModelDefinition& model, const BulkRecords& records,
                                                         SqliteInsertOptions options);

// Whether `record` gets the upsert text `shaped` got from build_upsert_sql:
// the same keys, and the primary key supplied (present, not null) by both
// or by neither.
bool same_upsert_shape(const core::ValueMap& shaped, const core::ValueMap& record, std::string_view primary_key);
// What build_upsert_sql checks of a record's values beyond its keys
// (check_field_value of each writable field's value), for a record of the
// same shape as the one `columns` were built from.
Result<void, ZantoriaError> check_upsert_values(const ModelDefinition& model,
                                                const std::vector<BulkInsertColumn>& columns,
                                                const core::ValueMap& record);

// Takes the rows a statement of the batch returns.
class ReturnedRows {
 public:
  virtual ~ReturnedRows() = default;
  // Steps `statement` to its end, taking each row; the driver's error.
  virtual Result<void, common::sql::SqlError> read(common::sql::Statement& statement) = 0;
  // The batch's `count` rows as stored, told from what was bound instead of
  // read: `names` is a prepared statement (never run) whose columns name
  // theirs, and emit(row, column, sink) gives each value to `sink`. False,
  // with nothing taken, from a taker that takes only rows read.
  using Emit = std::function<void(std::size_t row, int column, common::sql::RowSink& sink)>;
  virtual bool told(const common::sql::Statement& /*names*/, std::size_t /*count*/, const Emit& /*emit*/) {
    return false;
  }
};

class SqliteBatch {
 public:
  SqliteBatch(common::sql::Connection& conn, DatabaseDialect dialect) : conn_(conn), dialect_(dialect) {}
  SqliteBatch(const SqliteBatch&) = delete;
  SqliteBatch& operator=(const SqliteBatch&) = delete;

  // Every statement of `inserts`, in item order, each one's rows (or the
  // rows read back, in item order) to `rows`. The first driver error
  // (prepare, bind, step) ends it. A batch read back runs inside a
  // savepoint of its own, so that when the rowids turn out not to be the
  // batch's own run, it is rolled back and run again with RETURNING before
  // any row reaches `rows`.
  Result<void, common::sql::SqlError> insert(const SqliteInserts& inserts, ReturnedRows& rows);

  // Runs `statement` with `columns` bound from `record` (a timestamp column
  // the time, an absent key NULL) to its end; the rows it changed. The
  // statement is kept for the next run of the same text. Driver errors.
  Result<std::uint64_t, common::sql::SqlError> run(const BatchStatement& statement,
                                                   const std::vector<BulkInsertColumn>& columns,
                                                   const core::ValueMap& record);
  // The same with the record's value of each column in `cells` (as an
  // insert batch's: empty for an absent key and a timestamp), which must
  // stay where they lie until the next run.
  Result<std::uint64_t, common::sql::SqlError> run(const BatchStatement& statement,
                                                   const std::vector<BulkInsertColumn>& columns,
                                                   const InsertCell* cells);

 private:
  // Binds `rows` rows of columns.size() values each, `value(row, column)`
  // giving each one, around the statement's fixed parameters.
  template <class ValueAt>
  Result<void, common::sql::SqlError> bind(common::sql::Statement& stmt, const BatchStatement& statement,
                                           const std::vector<BulkInsertColumn>& columns, std::size_t rows,
                                           const ValueAt& value);
  Result<void, common::sql::SqlError> bind_value(common::sql::Statement& stmt, int index,
                                                 const BulkInsertColumn& column, const InsertCell& cell);
  // run()'s prepared statement for `sql`: the kept one when it is for the
  // same text, else prepared now and kept for the next record.
  Result<common::sql::Statement*, common::sql::SqlError> kept(const std::string& sql);
  // Every statement, ending in `returning`, each one's rows to `rows`.
  Result<void, common::sql::SqlError> insert_all(const SqliteInserts& inserts, const std::string& returning,
                                                 ReturnedRows* rows);
  // Whether the table of `inserts` may be read back (no trigger on it, a
  // rowid of its own, no database attached): asked before the statements,
  // and again after them.
  Result<bool, common::sql::SqlError> may_read_back(const SqliteInserts& inserts);
  // Whether the rows from rowid `first` on, just written, are what the
  // batch bound, value for value, and then gives them to `rows`; false
  // (nothing given) when they may not be, or `rows` takes only rows read.
  Result<bool, common::sql::SqlError> tell_rows(const SqliteInserts& inserts, std::int64_t first, ReturnedRows& rows);
  // The batch without RETURNING, then its rows read back; false (nothing
  // written, nothing given to `rows`) when they cannot be told apart.
  Result<bool, common::sql::SqlError> insert_read_back(const SqliteInserts& inserts, ReturnedRows& rows);

  common::sql::Connection& conn_;
  DatabaseDialect dialect_;
  std::vector<core::Value> made_;  // what the last bind made and bound in place
  std::optional<core::Value> now_;  // an insert batch's time, its every timestamp's
  std::string kept_text_;          // run()'s statement, kept for the next record
  std::optional<common::sql::Statement> kept_;
};

}  // namespace quorvel::zantoria::express
