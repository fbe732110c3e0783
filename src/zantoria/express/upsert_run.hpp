// Running an upsert statement of build_upsert_sql so that only the primary
// key decides between insert and update, on every backend.
//
// PostgreSQL and SQLite name the key as the conflict target, so a clash on
// any other unique column fails the statement with the database's own
// unique-violation error. MySQL's ON DUPLICATE KEY UPDATE fires on the
// first unique index the row clashes with, which need not be the primary
// key (MariaDB checks a long unique column before the table's own keys);
// its clause therefore changes a matched row only when that row holds the
// record's key, and a run that changed nothing gets a second look: when no
// row holds the key, the plain INSERT of the record runs; when one does,
// the UPDATE of that row with what the clause would have assigned it. So
// the database raises its own duplicate-key error for a clash on another
// unique column, and nothing else is written; a row left unchanged, or
// refused by the tenant guard, still counts 0 for the caller to tell apart.
//
//   auto n = express::run_upsert(conn, model, rendered_sql, args, &key);
//
// Runs on the caller's thread with blocking driver calls; the caller holds
// `conn` for the call. second_look() gives the same second look as its
// statements, for a caller that sends each without blocking:
//
//   if (auto look = express::second_look(model, sql, args, &key)) {
//     auto probe = look->probe(conn);        // run it; a row means stored
//     auto next = look->then(conn, stored);  // none: nothing to run
//   }
//
// The update branch also writes a soft-deleted row, which stays deleted; an
// upsert whose row cannot be read back writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "common/sql/connection.hpp"
#include "core/value/value.hpp"
#include "zantoria/model/model.hpp"
#include "zantoria/statement/parameter_binding.hpp"

namespace quorvel::zantoria::express {

// Prepares `sql` (an upsert of build_upsert_sql, rendered and perhaps
// tenant-scoped) on `conn`, binds `args` and runs it, then
// settle_unchanged_upsert when it changed no row; gives the rows changed.
// `supplied_key` is the record's key, or null when the database makes one
// (the MySQL statement is then a plain INSERT). Errors are the driver's.
Result<std::uint64_t, common::sql::SqlError> run_upsert(common::sql::Connection& conn, const ModelDefinition& model,
                                                        std::string_view sql, const SqlArguments& args,
                                                        const core::Value* supplied_key);

// The second look after `sql` (as above) ran on `conn` and changed no row:
// 0 when it needs none (not MySQL, no supplied key, a clause that assigns
// only the key); else the count of the plain INSERT (no row holds the key)
// or of the key's UPDATE, or their error: the duplicate key. Fails with
// "upsert text is not of the form its builder gives" for any other text.
// The second look of settle_unchanged_upsert, for a caller that runs its
// statements itself; its fields refer to the caller's, which must outlive it.
struct SecondLook {
  const ModelDefinition& model;
  std::string_view sql;
  const SqlArguments& args;
  const core::Value& key;
  std::size_t clause;

  // The SELECT that tells whether any row holds the key (soft-deleted,
  // another tenant's, any): one row when it does.
  Result<common::sql::Statement, common::sql::SqlError> probe(common::sql::Connection& conn) const;
  // What runs next, prepared and bound: the plain INSERT when no row holds
  // the key, else the key's UPDATE; none when that would assign nothing.
  Result<std::optional<common::sql::Statement>, common::sql::SqlError> then(common::sql::Connection& conn,
                                                                           bool stored) const;
};
// None when no second look is needed (settle_unchanged_upsert's 0).
std::optional<SecondLook> second_look(const ModelDefinition& model, std::string_view sql, const SqlArguments& args,
                                      const core::Value* supplied_key);

Result<std::uint64_t, common::sql::SqlError> settle_unchanged_upsert(common::sql::Connection& conn,
                                                                     const ModelDefinition& model, std::string_view sql,
                                                                     const SqlArguments& args,
                                                                     const core::Value* supplied_key);

}  // namespace quorvel::zantoria::express
