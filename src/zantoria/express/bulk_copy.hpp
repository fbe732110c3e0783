// The PostgreSQL road of a large bulk insert: the batch as the rows of one
// COPY into a temporary staging table of the session, and the INSERT ...
// SELECT that moves them into the model's table in the same transaction.
//
//   BEGIN
//   CREATE TEMP TABLE IF NOT EXISTS pg_temp.qv_bulk_<hash> ON COMMIT DELETE ROWS
//     AS SELECT "name", NULL::int8 AS "age" FROM "users" WITH NO DATA
//   COPY pg_temp.qv_bulk_<hash> ("name", "age") FROM STDIN       -- the rows
//   INSERT INTO "users" ("name", "age") SELECT "name", "age" FROM pg_temp.qv_bulk_<hash> RETURNING ...
//   COMMIT
//
// The items are checked and their values chosen exactly as for the
// multi-row INSERT (plan_bulk_insert, bulk_row_value, json_value_param), so
// both roads store the same rows and refuse the same batches with the same
// errors. A staging column has the type the multi-row INSERT binds that
// column's values with (int8, float8, bool, bytea), and for texts the type
// the server would read them as there (the placeholder's cast, else the
// table column's own), so the move into the table converts as the binding
// did; the staging table carries no constraint, so the table's own (NOT
// NULL, unique, checks, keys) are what refuse a row, in their own words.
// The staging table's name is a hash of its shape: one table per shape and
// session, kept empty by ON COMMIT DELETE ROWS.
//
// Pure; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "common/sql/copy_text.hpp"
#include "core/value/value.hpp"
#include "zantoria/express/bulk_records.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::express {

struct BulkCopy {
  std::string create_staging;  // CREATE TEMP TABLE IF NOT EXISTS ...
  std::string copy;            // COPY <staging> (...) FROM STDIN
  std::string insert;          // INSERT INTO <table> (...) SELECT ... FROM <staging>, no RETURNING
  // TRUNCATE of the staging table, for after a failed transaction: the rows
  // it rolled back would stay in the table's pages until the next commit.
  std::string clear_staging;
  common::sql::CopyText rows;
};

// The batch as a BulkCopy (build_bulk_insert_batches's checks and errors),
// or none when only the multi-row INSERT stores it as it would: a text
// holding a NUL character (the INSERT's own error names its parameter), a
// column whose values bind as more than one type, a non-text value where
// the INSERT casts its placeholder, or a batch of no columns.
Result<std::optional<BulkCopy>, ZantoriaError> build_bulk_copy(const ModelDefinition& model, const core::Value* items,
                                                              std::size_t count);
// The same for a flat batch, its values read where it holds them, with the
// same checks, errors and roads.
Result<std::optional<BulkCopy>, ZantoriaError> build_bulk_copy(const ModelDefinition& model,
                                                              const BulkRecords& records);

}  // namespace quorvel::zantoria::express
