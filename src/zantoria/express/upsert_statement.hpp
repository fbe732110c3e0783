// The insert-or-update statement of one record: which record keys it
// accepts, which columns it inserts, which the update branch re-assigns,
// and the conflict guard that keeps a primary-key collision from
// overwriting or re-owning a row another tenant owns.
//
//   build_upsert_sql(users, {"id": 7, "name": "x", "tenant_id": "a"}, "tenant_id", none)
//     -> INSERT INTO "users" ("id", "name", "tenant_id", "created_at", "updated_at")
//        VALUES (?, ?, ?, ?::TIMESTAMPTZ, ?::TIMESTAMPTZ)
//        ON CONFLICT("id") DO UPDATE SET "name" = excluded."name",
//        "updated_at" = excluded."updated_at"
//        WHERE "users"."tenant_id" = excluded."tenant_id"
//
// The update branch never assigns the guard column, the tenant column or
// the row-classification column, and never created_at. When the stored
// row's guard differs from the incoming one the row stays untouched: the
// PostgreSQL and SQLite forms update nothing, the MySQL form assigns every
// column its stored value (as it does to a row met on a unique key other
// than the primary key; see upsert_run.hpp). The statement's affected-row count therefore
// does not tell a refused write from an unchanged one; callers decide by
// reading the row back under their tenant.
//
// Every name is validated and quoted for the dialect; no value enters the
// text. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/statement/dialect.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express/write_statements.hpp"
#include "zantoria/model/model.hpp"
#include "zantoria/tenancy/node_scope.hpp"

namespace quorvel::zantoria::express {

// The guard column of an upsert whose tenant was merged into the record
// under `merged_column` (none: nothing merged): the tenant column for a
// multi-tenant model that merged under it, none for a single-tenant model
// that merged nothing. Any other pairing fails with QueryBuild "upsert
// guard/merge disagreement on model ...".
Result<std::optional<std::string>, ZantoriaError> check_upsert_guard(const ModelDefinition& model,
                                                                     std::optional<std::string_view> merged_column);

// "ON CONFLICT(<pk>) DO UPDATE SET ..." (SQLite, PostgreSQL) or "ON DUPLICATE
// KEY UPDATE ..." (MySQL); "DO NOTHING" or the key's self-assignment without
// update columns. With a guard column, a conflicting row whose guard differs
// from the new row's stays unchanged. MySQL's clause, which fires on any
// unique index, assigns each column under "IF(<pk> = VALUES(<pk>) [AND
// <guard> = VALUES(<guard>)], VALUES(c), c)": a row met on another unique
// key stays unchanged too (run_upsert then raises the duplicate key). A name that is not an identifier fails
// with InvalidIdentifier "upsert conflict clause argument `<label>` is not
// usable as a SQL identifier: ..." (labels table, pk, update_columns,
// tenant_column, checked in that order).
Result<std::string, ZantoriaError> build_conflict_clause(DatabaseDialect dialect, std::string_view table,
                                                         std::string_view pk,
                                                         const std::vector<std::string>& update_columns,
                                                         std::optional<std::string_view> guard_column);

// What starts the MySQL conflict clause within an upsert's text.
inline constexpr std::string_view kMySqlConflictClause = " ON DUPLICATE KEY UPDATE ";

struct UpsertStatement {
  WriteStatement statement;  // hints: none for a key without a field
  ConflictGuard guard;       // what a node scope checks the clause against
  // What each parameter binds, in order (name, field, hint): another
  // record of the same keys gets the same text, and binds its own values
  // through these.
  std::vector<BulkInsertColumn> columns;
};

// "INSERT INTO <table> (<columns>) VALUES (...) <conflict clause>" of the
// record (keys: the primary key, the excluded column, a multi-tenant model's
// tenant column, writable fields). A null or absent key is left to the
// database, and on MySQL the statement is then a plain INSERT (no row can
// hold a key not yet made; its clause would fire on other unique keys); an optional field the record lacks is neither inserted nor
// overwritten; `excluded_column` is accepted in the record and ignored. A
// multi-tenant model needs a guard. Errors: QueryBuild (no guard, a guard
// that is not an identifier of at most 63 bytes, an unwritable key, an
// unknown key by its fingerprint only, a missing required field, a bad
// vector value) and InvalidIdentifier.
Result<UpsertStatement, ZantoriaError> build_upsert_sql(const ModelDefinition& model, const core::ValueMap& record,
                                                        std::optional<std::string_view> guard_column,
                                                        std::optional<std::string_view> excluded_column);

}  // namespace quorvel::zantoria::express
