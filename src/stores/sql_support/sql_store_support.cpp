/*
 * Small helpers shared by the SQL stores: driver errors become redacted text, driver rows become
 * core rows, and limits become bindable integers.
 */
#include "stores/sql_support/sql_store_support.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/redact/driver_error.hpp"
#include "common/sql/connection.hpp"
#include "common/sql/error.hpp"

namespace quorvel::stores::sql_support {

namespace sql = common::sql;

std::string redacted(const sql::SqlError& error) { return common::redact::redact_db_error(error); }

std::string failure_text(std::string_view step, const sql::SqlError& error) {
  return std::string(step) + " failed: " + redacted(error);
}

// Text and blobs are copied into owned strings, so the result does not depend on the driver row.
// Null columns are kept as nulls under their names.
core::Row to_core_row(const sql::Row& row) {
  core::Row out;
  for (int i = 0; i < row.size(); ++i) {
    std::string name(row.name(i));
    switch (row.type(i)) {
      case sql::ColumnType::Null: out.set_null(std::move(name)); break;
      case sql::ColumnType::Integer: out.set(std::move(name), row.int64(i)); break;
      case sql::ColumnType::Float: out.set(std::move(name), row.float64(i)); break;
      case sql::ColumnType::Text: out.set(std::move(name), std::string(row.text(i))); break;
      case sql::ColumnType::Blob: out.set(std::move(name), core::Blob{std::string(row.blob(i))}); break;
    }
  }
  return out;
}

// Without the cap, a limit above 9223372036854775807 would turn negative in the cast; the largest
// 64-bit size_t becomes exactly that number.
std::int64_t bound_limit(std::size_t limit) {
  return static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace quorvel::stores::sql_support
