// The statements of the many-row and insert-or-update write paths: the
// multi-row INSERT, the conflict clause of an upsert and the upsert itself,
// the DELETE (or soft-delete UPDATE) of many keys, and the COUNT of the rows
// a filter selects.
//
//   build_bulk_insert_sql(notes, [{"title": "a"}, {"title": "b"}], none)
//     -> INSERT INTO "notes" ("title", "status") VALUES (?, NULL), (?, NULL)
//   build_conflict_clause(Postgres, "docs", "id", {"title"}, "tenant_id")
//     -> ON CONFLICT("id") DO UPDATE SET "title" = excluded."title"
//        WHERE "docs"."tenant_id" = excluded."tenant_id"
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
#include "zantoria/error.hpp"
#include "zantoria/express/select_statement.hpp"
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

// One multi-row "INSERT INTO <table> (<columns>) VALUES (...), (...)". The
// key column leads when the batch supplies keys (every item or none); an
// optional field an item lacks is the literal NULL; members named by
// `tenant_column` are dropped. Errors are QueryBuild with the builder's
// texts, or InvalidIdentifier.
// `items` points at `count` values (a span of Values trips g++ 12's concept
// cache, since Value is incomplete where Array is declared).
Result<WriteStatement, ZantoriaError> build_bulk_insert_sql(const ModelDefinition& model, const core::Value* items,
                                                            std::size_t count,
                                                            std::optional<std::string_view> tenant_column);

// "ON CONFLICT(<pk>) DO UPDATE SET ..." (SQLite, PostgreSQL) or "ON DUPLICATE
// KEY UPDATE ..." (MySQL). With a guard column, a conflicting row whose guard
// differs from the new row's stays unchanged.
Result<std::string, ZantoriaError> build_conflict_clause(DatabaseDialect dialect, std::string_view table,
                                                         std::string_view pk,
                                                         const std::vector<std::string>& update_columns,
                                                         std::optional<std::string_view> tenant_guard_column);

struct UpsertStatement {
  WriteStatement statement;
  ConflictGuard guard;  // what the scope checks the conflict clause against
};

// "INSERT INTO <table> (<columns>) VALUES (...) <conflict clause>" of the
// record's members (an optional field the record lacks is neither inserted
// nor overwritten). The guard column and any member naming it or the scope's
// tenant column are never updated. A multi-tenant model needs a guard.
Result<UpsertStatement, ZantoriaError> build_upsert_sql(const ModelDefinition& model, const core::ValueMap& record,
                                                        std::optional<std::string_view> conflict_guard_column,
                                                        std::optional<std::string_view> tenant_column);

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
