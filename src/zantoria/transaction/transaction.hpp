// ZantoriaTransaction: one open transaction on one pooled primary
// connection, and the statements that run inside it.
//
//   auto tx = co_await db->begin_transaction();
//   QV_TRY(co_await tx->insert(model, record, tenant));
//   auto row = co_await tx->read(model, id, tenant);
//   QV_TRY(co_await tx->commit());
//
// The record holds its connection from begin until commit, rollback or its
// release, and never checks out a second one. Operations take it by
// exclusive reference, one at a time. After commit or rollback (successful
// or not) every operation fails with TransactionFinished.
//
// On PostgreSQL and MariaDB each statement (BEGIN included) is sent from
// the awaiting coroutine's thread and awaited on the connection's socket;
// on SQLite, whose calls block, it runs on a worker thread. One statement runs at a time: a
// second one started while one is in flight fails at once.
//
// Released while open it logs a WARN. On a thread inside a runtime it
// then logs a second WARN and posts one task to that runtime which sends
// ROLLBACK (a failure logged as an ERROR, redacted) and gives the
// connection back. Elsewhere it logs kDroppedOutsideRuntimeMessage as an
// ERROR and gives the connection back at once; the pool rolls it back (or
// closes it) before its next use, so no later borrower runs inside it. A statement whose
// task is cancelled mid-way leaves the connection busy with it: the
// connection goes back to the pool at once, which closes it (the
// transaction is lost with the session), and every later operation fails.
//
// The database object's own begin passes no reservoir gate; on a full pool it
// waits on a worker thread up to the acquire time-out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "common/sql/pool.hpp"
#include "core/value/value.hpp"
#include "zantoria/statement/dialect.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/model/model.hpp"
#include "zantoria/statement/sql_cast_hints.hpp"

namespace quorvel::zantoria {

namespace detail {
struct HeldConnection;
}

using TxRowMap = core::ValueMap;

// Logged when an open transaction is released on a thread outside any
// runtime.
inline constexpr std::string_view kDroppedOutsideRuntimeMessage =
    "ZantoriaTransaction (raw) dropped outside asio runtime -- ROLLBACK skipped, connection returned to pool with "
    "open transaction";

class ZantoriaTransaction {
 public:
  // Checks a connection out of `pool` (waiting up to its acquire time-out)
  // and sends BEGIN. Failure: TransactionBeginFailed with the redacted
  // driver text; nothing stays checked out.
  static boost::asio::awaitable<Result<ZantoriaTransaction, ZantoriaError>> begin(
      std::shared_ptr<common::sql::Pool> pool, DatabaseDialect dialect, PgTypeMode pg_type_mode,
      std::optional<std::string> tenant_id = std::nullopt);

  ZantoriaTransaction(ZantoriaTransaction&& other) noexcept;
  ZantoriaTransaction& operator=(ZantoriaTransaction&&) = delete;
  ZantoriaTransaction(const ZantoriaTransaction&) = delete;
  ~ZantoriaTransaction();

  const std::optional<std::string>& tenant_id() const noexcept { return tenant_id_; }
  bool finished() const noexcept { return finished_; }
  bool holds_connection() const noexcept { return held_ != nullptr; }
  DatabaseDialect dialect() const noexcept { return dialect_; }

  // The text as it is (no placeholder translation), no parameters.
  boost::asio::awaitable<Result<std::uint64_t, ZantoriaError>> execute_raw(std::string sql);
  // "?" placeholders (numbered on PostgreSQL); all rows as row maps.
  boost::asio::awaitable<Result<std::vector<TxRowMap>, ZantoriaError>> execute_raw_params(
      std::string sql, std::vector<core::Value> params);
  // Parameter k bound with hints[k] (none beyond the list).
  boost::asio::awaitable<Result<std::uint64_t, ZantoriaError>> execute_with_hints(
      std::string sql, std::vector<core::Value> params, std::vector<std::optional<CastHint>> hints);
  // At most one row, its model fields decoded by their types.
  boost::asio::awaitable<Result<std::optional<TxRowMap>, ZantoriaError>> fetch_model_row(
      const ModelDefinition& model, std::string sql, std::vector<core::Value> params);
  // A multi-tenant model needs a non-blank tenant, written into the tenant
  // column over the record's own; a row-classified model is refused.
  boost::asio::awaitable<Result<std::uint64_t, ZantoriaError>> insert(const ModelDefinition& model,
                                                                      core::ValueMap record,
                                                                      std::optional<std::string> tenant_id);
  // Insert-or-update by primary key, tenant-guarded: a multi-tenant model
  // needs a non-blank tenant (TenantRequired), written into the record over
  // its own; the tenant merge and the conflict guard must agree (QueryBuild
  // "upsert guard/merge disagreement ..."), and the guard never lets a row
  // of another tenant be overwritten. A run that changed no row is read
  // back by key under the tenant: a record without a key fails with
  // QueryBuild "upsert on model '<m>' affected no rows and carries no
  // primary key to verify against; cannot establish whether the write was
  // refused", a row not visible with NotFound "failed to read back upserted
  // record with pk=<key> — no row with that primary key is visible under
  // this tenant's scope, so the conflict guard refused the write and
  // nothing was created or updated". The rows the statement changed.
  boost::asio::awaitable<Result<std::uint64_t, ZantoriaError>> upsert(const ModelDefinition& model,
                                                                      core::ValueMap record,
                                                                      std::optional<std::string> tenant_id);
  // The live (not soft-deleted) row by primary key; for a multi-tenant
  // model only the tenant's.
  boost::asio::awaitable<Result<std::optional<TxRowMap>, ZantoriaError>> read(const ModelDefinition& model,
                                                                               core::Value primary_key,
                                                                               std::optional<std::string> tenant_id);
  boost::asio::awaitable<Result<void, ZantoriaError>> commit();
  boost::asio::awaitable<Result<void, ZantoriaError>> rollback();

 private:
  ZantoriaTransaction() = default;
  Result<ModelDefinition, ZantoriaError> model_copy(const ModelDefinition& model) const;
  boost::asio::awaitable<Result<void, ZantoriaError>> finish(const char* statement);

  std::optional<std::string> tenant_id_;
  std::shared_ptr<detail::HeldConnection> held_;
  bool finished_ = false;
  PgTypeMode pg_type_mode_ = PgTypeMode::AnyCompat;
  DatabaseDialect dialect_ = DatabaseDialect::Sqlite;
};

}  // namespace quorvel::zantoria
