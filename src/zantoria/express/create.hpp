// The pieces of create other operations reuse: the dialect's last-insert-id
// query, the tenant predicate of a by-key statement, and one keyed write
// (create, upsert and update by key) that answers with the row it stored.
// The operation itself is ZantoriaExpress::create (express.hpp).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/statement/dialect.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/model/model.hpp"
#include "zantoria/statement/parameter_binding.hpp"

namespace quorvel::zantoria::express {

// "SELECT last_insert_rowid() as id", "SELECT lastval() as id" or
// "SELECT LAST_INSERT_ID() as id".
std::string_view last_insert_id_sql(DatabaseDialect dialect) noexcept;

// A multi-tenant model's statement confined to the tenant ("... AND
// <tenant column> = ?", the tenant id bound as given, untrimmed); others
// unchanged. TenantRequired without a tenant id; InvalidIdentifier for a bad
// column name.
Result<SelectStatement, ZantoriaError> append_tenant_predicate(const ModelDefinition& model,
                                                               SelectStatement statement,
                                                               const std::optional<std::string>& tenant_id);

// One statement that writes a row, bound and rendered for the dialect, and
// how to find that row again.
struct KeyedWrite {
  std::string sql;
  SqlArguments args;
  std::optional<core::Value> supplied_key;  // none: the database generates it
  std::optional<std::string> tenant_id;     // the read-back's tenant (multi-tenant models)
  std::string_view written;                 // "created", "upserted": the read-back message's word
  // `sql` ends in returning_clause(model): the write answers with the row it
  // stored, so neither the last-insert-id query nor the read-back is run.
  bool returns_row = false;
  // `sql` is an upsert of build_upsert_sql: a run that changed no row gets
  // settle_unchanged_upsert's second look (MySQL) before the read-back.
  bool upsert = false;
  // A returning write that answers with no row wrote nothing (an upsert
  // whose conflict left the stored row alone): the row is then looked up by
  // the supplied key, as the read-back would. Otherwise no row is NotFound.
  bool looks_up_unwritten_row = false;
  // The read-back (and that look-up) sees live rows only.
  bool live_rows_only = false;
  // The NotFound text when no row comes back; none: "failed to read back
  // <written> record with pk=<key>".
  std::optional<std::string> not_found;
};

// Runs the write and gives the row it stored. A write that returns its row
// is the one statement. Any other runs inside one transaction with the
// last-insert-id query (no supplied key) and the row read back by key
// under the tenant predicate (soft-deleted rows included unless
// `live_rows_only`), committed only once the row is read: a read-back that
// fails or finds nothing rolls the write back. All on one pooled connection
// of the primary pool. A returning write on PostgreSQL runs from the
// caller's thread without blocking, everything else on the pool's threads.
// Only an Integer key is generated: with any other key missing nothing is
// written. No row, or no key to look for: NotFound (`not_found`, else
// "failed to read back <written> record with pk=<key as events show it>");
// driver failures are Database.
boost::asio::awaitable<Result<core::ValueMap, ZantoriaError>> write_and_read_back(
    std::shared_ptr<Zantoria> db, std::shared_ptr<const ModelDefinition> model, KeyedWrite plan);
// The same run to its end on the calling thread, blocking it (a primary
// connection leased there): for a blocking caller on SQLite.
Result<core::ValueMap, ZantoriaError> write_and_read_back_here(Zantoria& db,
                                                               std::shared_ptr<const ModelDefinition> model,
                                                               KeyedWrite plan);

}  // namespace quorvel::zantoria::express
