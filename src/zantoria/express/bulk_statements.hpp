// The statements of the many-row write paths: the multi-row INSERT, the
// DELETE (or soft-delete UPDATE) of many keys, and the COUNT of the rows a
// filter selects. The upsert's statement is upsert_statement.hpp's.
//
//   build_bulk_insert_sql(notes, [{"title": "a"}, {"title": "b"}], none)
//     -> INSERT INTO "notes" ("title", "status") VALUES (?, NULL), (?, NULL)
//
// Every name is checked by validate_sql_identifier and quoted for the
// dialect before it enters a text; no value ever does. Values come with one
// cast hint each. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express/bulk_records.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/express/upsert_statement.hpp"
#include "zantoria/express/write_statements.hpp"
#include "zantoria/model/model.hpp"
#include "zantoria/tenancy/node_scope.hpp"

namespace quorvel::zantoria::express {

// The most bound parameters one statement may carry on `dialect`: the
// PostgreSQL and MySQL protocols count them in 16 bits, SQLite stops at its
// compiled variable limit.
std::size_t max_bound_parameters(DatabaseDialect dialect) noexcept;

// The most values one row of a bulk INSERT of `model` can bind (key, every
// writable field, the automatic timestamps and a tenant value a scope adds).
std::size_t bulk_insert_values_per_row(const ModelDefinition& model) noexcept;

// One multi-row "INSERT INTO <table> (<columns>) VALUES (...), (...)". Items
// are checked in list order (an object, then its keys, then whether it
// agrees with item 0 on supplying the key); the key column leads when the
// batch supplies keys; an optional field an item lacks is the literal NULL
// (its default is not consulted); `excluded_column` is accepted as a key and
// never written. Errors are QueryBuild with the builder's texts, or
// InvalidIdentifier.
// `items` points at `count` values (a span of Values trips g++ 12's concept
// cache, since Value is incomplete where Array is declared).
Result<WriteStatement, ZantoriaError> build_bulk_insert_sql(const ModelDefinition& model, const core::Value* items,
                                                            std::size_t count,
                                                            std::optional<std::string_view> excluded_column);
// The columns of a bulk INSERT of the batch, in statement order, once the
// items are checked whole (in list order: an object, then its keys, then
// whether it agrees with item 0 on supplying the key): the key when the
// batch supplies keys, the writable fields but `excluded_column`, then the
// automatic timestamps.
struct BulkInsertPlan {
  std::vector<BulkInsertColumn> columns;
  std::string table;        // quoted
  std::string column_list;  // the quoted names joined by ", "
};
Result<BulkInsertPlan, ZantoriaError> plan_bulk_insert(const ModelDefinition& model, const core::Value* items,
                                                       std::size_t count,
                                                       std::optional<std::string_view> excluded_column);
// The same checks and errors for a flat batch, its items in list order.
Result<BulkInsertPlan, ZantoriaError> plan_bulk_insert(const ModelDefinition& model, const BulkRecords& records,
                                                       std::optional<std::string_view> excluded_column);
// Whether the keys of `map`, in order, are the very texts (by address) of
// `texts`: then they are equal to them too. False for an empty map.
bool same_key_texts(const core::ValueMap& map, const std::vector<const char*>& texts) noexcept;
// What one item writes in `column`: its value (checked against the field),
// the current time for a timestamp (kept in `now`), or null for an absent
// optional field (written as NULL). QueryBuild "missing required field: "
// for an absent required one.
Result<const core::Value*, ZantoriaError> bulk_row_value(const ModelDefinition& model, const BulkInsertColumn& column,
                                                         const core::ValueMap& item, core::Value& now);

// One value of an insert batch as written: a text where it lies (`text`
// set), else `value`, else NULL (an absent field, or a timestamp column's
// time).
struct InsertCell {
  static constexpr std::size_t kNoCell = static_cast<std::size_t>(-1);
  const core::Value* value = nullptr;
  const char* text = nullptr;
  std::size_t size = 0;
  std::size_t cell = kNoCell;  // its cell of a flat batch, when it is one's
};
// Each flat item's value of each of `plan`'s columns (plan_bulk_insert of
// `records`), item by item, checked as bulk_row_value checks them and
// failing alike: an empty cell for an absent optional field and for a
// timestamp. The cells point into `records`.
Result<std::vector<InsertCell>, ZantoriaError> flat_insert_cells(const ModelDefinition& model,
                                                                 const BulkInsertPlan& plan,
                                                                 const BulkRecords& records);

// The same batch, checked whole before anything is built, as INSERTs of
// consecutive items that each bind at most `max_params` values and, by
// bound_bytes(), send at most `max_bytes` (a single item over either gets a
// statement of its own), and hold at most `max_rows` items: statements of
// as many rows with the same NULLs have the same text, so a connection's
// statement cache compiles that shape once.
Result<std::vector<WriteStatement>, ZantoriaError> build_bulk_insert_batches(
    const ModelDefinition& model, const core::Value* items, std::size_t count,
    std::optional<std::string_view> excluded_column, std::size_t max_params,
    std::size_t max_bytes = static_cast<std::size_t>(-1), std::size_t max_rows = static_cast<std::size_t>(-1));

// About what a statement's text and bound values take on the wire, erring
// high (a length prefix and type per value, numbers at 8 bytes, JSON at
// twice its text form): for bounds such as MySQL's max_allowed_packet.
std::size_t bound_bytes(std::string_view sql, const std::vector<core::Value>& params);

// "DELETE FROM <table> WHERE <pk> IN (...)", or on a soft-delete model the
// UPDATE that stamps the rows not yet deleted. At least one key.
Result<WriteStatement, ZantoriaError> build_bulk_delete_sql(const ModelDefinition& model, const core::Value* keys,
                                                            std::size_t count);

// "SELECT COUNT(*) as count FROM <table> [WHERE ...]"; soft-deleted rows are
// left out unless `include_deleted`. The filter's columns are checked
// against the caller's clearance (check_column_reference).
Result<SelectStatement, ZantoriaError> build_count_sql(const ModelDefinition& model, const core::Value* filter,
                                                       bool include_deleted,
                                                       const classification::ReadContext& caller);

}  // namespace quorvel::zantoria::express
