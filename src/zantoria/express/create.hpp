// The pieces of create other operations reuse: the dialect's last-insert-id
// query, the tenant predicate of a by-key statement, and one keyed write
// (INSERT ... RETURNING, or an upsert read back on the connection that
// wrote it). The
// operation itself is ZantoriaExpress::create_in_scope (express.hpp).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/dialect.hpp"
#include "zantoria/error.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/model/model.hpp"
#include "zantoria/parameter_binding.hpp"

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
};

// Runs the write, then (no supplied key) the last-insert-id query, then the
// row by key, soft-deleted rows included, under the tenant predicate; all on
// one pooled connection of the primary pool, outside any transaction. A
// write that returns its row is the one statement.
// PostgreSQL runs from the caller's thread without blocking, other drivers
// on the pool's threads. Only an Integer key is generated: with any other
// key missing nothing is written. No row, or no key to look for: NotFound
// "failed to read back <written> record with pk=<key as events show it>";
// driver failures are Database. The row stays written whatever fails after
// the write.
boost::asio::awaitable<Result<core::ValueMap, ZantoriaError>> write_and_read_back(
    std::shared_ptr<Zantoria> db, std::shared_ptr<const ModelDefinition> model, KeyedWrite plan);

}  // namespace quorvel::zantoria::express
