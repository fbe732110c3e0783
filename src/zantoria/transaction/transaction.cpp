/*
 * Runs a database transaction on one pooled connection, held from BEGIN until COMMIT, ROLLBACK or
 * destruction. The statement methods wrap preparing and reading in callables and pass them to
 * on_held; insert, upsert and read build SQL from an adapted model copy and end in
 * execute_with_hints or fetch_model_row. commit and rollback share finish, which takes held_ away,
 * and an empty held_ is what later calls report as TransactionFinished. An object destroyed while
 * it still holds an open transaction has its ROLLBACK scheduled on the current runtime or left to
 * the pool's give-back.
 */
#include "zantoria/transaction/transaction.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "common/async/runtime_mark.hpp"
#include "common/log.hpp"
#include "zantoria/connection/pg_any_decode.hpp"
#include "zantoria/express/insert_statement.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/express/upsert_statement.hpp"
#include "zantoria/nodes/crud/record_id.hpp"
#include "zantoria/statement/parameter_binding.hpp"
#include "zantoria/statement/placeholder_translation.hpp"
#include "zantoria/transaction/held_connection.hpp"

namespace quorvel::zantoria {

namespace sql = common::sql;
using detail::HeldConnection;
using detail::offload;

namespace {

constexpr std::string_view kTarget = "quorvel_zantoria::transaction";

using Held = std::shared_ptr<HeldConnection>;

using Prepared = Result<sql::Statement, ZantoriaError>;
using MakeStatement = std::function<Prepared(sql::Connection&)>;

// Runs one statement of the transaction on its held connection.
using ReadCount = std::function<Result<std::uint64_t, ZantoriaError>(sql::Statement&, sql::Connection&)>;

// Gives run_on_held the error to use when the holder has lost its lease, so a statement that comes
// too late fails as TransactionFinished, just as one stopped by an empty held_ does.
template <class T>
boost::asio::awaitable<Result<T, ZantoriaError>> on_held(
    Held held, MakeStatement make, std::function<Result<T, ZantoriaError>(sql::Statement&, sql::Connection&)> read) {
  ZantoriaError gone(ZantoriaError::TransactionFinished{});
  auto out = co_await detail::run_on_held<T>(std::move(held), std::move(make), std::move(read), std::move(gone));
  co_return out;
}

// Rewrites the placeholders of the text for the dialect and converts the translator's own error
// type, so callers can pass the failure straight on.
Result<std::string, ZantoriaError> translate(std::string_view text, DatabaseDialect dialect) {
  auto translated = placeholder_translation::translate(text, dialect);
  if (!translated) return Err(translated.error().to_error());
  return std::move(*translated);
}

// Prepares and binds in one step. It runs inside a MakeStatement callable, at a time when the
// connection is reserved for this statement.
Prepared prepared(sql::Connection& conn, const std::string& text, const SqlArguments& args) {
  auto stmt = prepare_bound(conn, text, args);
  if (!stmt) return Err(ZantoriaError::database(std::move(stmt).error()));
  return std::move(*stmt);
}

// Gives the count that run() reports. The connection parameter is there only to fit the ReadCount
// signature.
Result<std::uint64_t, ZantoriaError> run_counted(sql::Statement& stmt, sql::Connection&) {
  auto n = stmt.run();
  if (!n) return Err(ZantoriaError::database(std::move(n).error()));
  return *n;
}

// A statement with no parameters, as it is.
MakeStatement plain(std::string text) {
  // The callable owns its text, because it may run on a worker thread after the caller's string is
  // gone.
  return [text = std::move(text)](sql::Connection& conn) {
    return prepared(conn, text, SqlArguments(DatabaseDialect::Sqlite));
  };
}

// Works without a model, so a boolean the driver hands over as an integer is not turned back here,
// unlike in fetch_model_row.
TxRowMap row_map(const sql::Row& row, int columns, sql::Backend backend) {
  TxRowMap map;
  for (int c = 0; c < columns; ++c) map.insert(row.name(c), decode_row_value(row, c, backend));
  return map;
}

// A model field read back by its type where the driver's form differs:
// booleans stored as integers (SQLite, MySQL).
core::Value decode_field(const FieldDef& field, core::Value v) {
  // For a Boolean field, integer 0 becomes false and any other integer true. Nulls, values that
  // are already boolean and fields of other types pass through unchanged.
  if (field.field_type.inner_type().kind() == FieldType::Kind::Boolean && v.kind() == core::ValueKind::Integer) {
    return core::Value(*v.as_integer() != 0);
  }
  return v;
}

// True for an absent, empty or whitespace-only string: for the last two find_first_not_of finds
// nothing and gives npos. The tenant checks rely on it, so a tenant of "  " is refused like a
// missing one.
bool blank(const std::optional<std::string>& s) {
  return !s || s->find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

}  // namespace

namespace {

// Failing to get a connection and failing to run BEGIN are both reported as this one kind, with
// the driver's text redacted.
ZantoriaError begin_failed(const sql::SqlError& error) {
  return ZantoriaError(ZantoriaError::TransactionBeginFailed{redacted_driver_error_text(error)});
}

// A connection for `held` and BEGIN on it, both blocking: on a worker.
Result<void, ZantoriaError> begin_blocking(HeldConnection& held) {
  std::lock_guard lock(held.mu);
  auto lease = held.pool->acquire();
  if (!lease) return Err(begin_failed(lease.error()));
  // The lease goes into the holder before BEGIN runs, because conn() reaches the connection
  // through it.
  held.lease.emplace(std::move(*lease));
  auto stmt = held.conn().prepare(held.conn().begin_sql());
  // Folds a failed prepare and a failed run into one result, so the branch below handles both.
  Result<std::uint64_t, sql::SqlError> ran = stmt ? stmt->run() : Result<std::uint64_t, sql::SqlError>(Err(stmt.error()));
  if (!ran) {
    held.lease.reset();
    return Err(begin_failed(ran.error()));
  }
  return {};
}

// The same without blocking, from the awaiting coroutine's thread: an idle
// connection taken there (else one waited for on the pool's threads) and
// BEGIN sent as every later statement of the transaction is. A BEGIN left
// mid-way gives the connection back, which the pool then closes.
boost::asio::awaitable<Result<void, ZantoriaError>> begin_nonblocking(std::shared_ptr<HeldConnection> held) {
  std::optional<sql::Pool::Lease> lease = held->pool->try_acquire_now();
  if (!lease) {
    auto got = co_await held->pool->acquire_on_threads();
    if (!got) co_return Err(begin_failed(got.error()));
    lease.emplace(std::move(got).value());
  }
  sql::Connection& conn = **lease;
  {
    // Declared after the lease, so it goes first.
    auto stmt = conn.prepare(conn.begin_sql());
    // Until BEGIN has succeeded the lease stays in a local. An early return therefore gives the
    // connection back as the local is destroyed, and held never shows a lease without an open
    // transaction.
    if (!stmt) co_return Err(begin_failed(stmt.error()));
    auto ran = co_await sql::Pool::run_nonblocking(conn, *stmt);
    if (!ran) co_return Err(begin_failed(ran.error()));
  }
  // Taken only after the last co_await: a std::mutex must be unlocked by the thread that locked
  // it, and a coroutine may resume on another one.
  std::lock_guard lock(held->mu);
  held->lease.emplace(std::move(*lease));
  co_return Result<void, ZantoriaError>{};
}

}  // namespace

// Takes a connection, starts the transaction on it and wraps both in an object. The tenant_id is
// only stored; no statement is run for it.
boost::asio::awaitable<Result<ZantoriaTransaction, ZantoriaError>> ZantoriaTransaction::begin(
    std::shared_ptr<sql::Pool> pool, DatabaseDialect dialect, PgTypeMode pg_type_mode,
    std::optional<std::string> tenant_id) {
  auto held = std::make_shared<HeldConnection>();
  held->pool = std::move(pool);
  Result<void, ZantoriaError> begun;
  if (detail::nonblocking_backend(held->pool->backend())) {
    begun = co_await begin_nonblocking(held);
  } else {
    // The callable shares ownership of the holder, so the holder outlives a coroutine that is
    // destroyed while the worker still waits for a connection.
    std::function<Result<void, ZantoriaError>()> work = [held]() { return begin_blocking(*held); };
    begun = co_await offload<Result<void, ZantoriaError>>(std::move(work));
  }
  // No ZantoriaTransaction exists yet at this point, so a failed BEGIN triggers neither the
  // destructor's warnings nor a rollback.
  if (!begun) co_return Err(std::move(begun).error());
  ZantoriaTransaction tx;
  tx.tenant_id_ = std::move(tenant_id);
  tx.held_ = std::move(held);
  tx.pg_type_mode_ = pg_type_mode;
  tx.dialect_ = dialect;
  co_return tx;
}

// Moving leaves other.held_ empty, and the destructor returns at once on an empty held_. So just
// one object stays responsible for the connection, also when begin moves its local tx into the
// result.
ZantoriaTransaction::ZantoriaTransaction(ZantoriaTransaction&& other) noexcept
    : tenant_id_(std::move(other.tenant_id_)),
      held_(std::move(other.held_)),
      finished_(other.finished_),
      pg_type_mode_(other.pg_type_mode_),
      dialect_(other.dialect_) {}

namespace {

// The connection of a transaction released while open: ROLLBACK on it,
// then back to the pool. A failed ROLLBACK is only logged; the give-back
// then finds the connection broken or still inside the transaction and
// closes it, so no later borrower inherits the transaction.
boost::asio::awaitable<void> rollback_dropped(Held held) {
  MakeStatement make = plain("ROLLBACK");
  ReadCount count = run_counted;
  // The holder is passed as a copy, since the give-back below still needs it. That give-back has
  // to come after the ROLLBACK: once the lease is gone, the statement would fail with
  // TransactionFinished.
  auto done = co_await on_held<std::uint64_t>(held, std::move(make), std::move(count));
  if (!done) {
    // A Database error carries driver text, which is redacted before it is logged; other kinds are
    // logged with their own text.
    const auto* db = done.error().get<ZantoriaError::Database>();
    common::log::error(kTarget, "failed to rollback dropped transaction: " +
                                    (db != nullptr ? redacted_driver_error_text(db->error) : done.error().to_string()));
  }
  detail::release_in_background(std::move(held));
}

}  // namespace

// A destructor cannot await a ROLLBACK, so the connection is handed to work that outlives the
// object: a task on the current io_context, or the pool's give-back on a worker thread when there
// is none. An empty held_, left by finish or by a move, means there is nothing to do.
ZantoriaTransaction::~ZantoriaTransaction() {
  if (!held_) return;
  Held held = std::move(held_);
  if (finished_) {
    detail::release_in_background(std::move(held));
    return;
  }
  common::log::warn(kTarget, "ZantoriaTransaction dropped without commit or rollback -- implicit rollback will occur");
  const common::async::RuntimeContext rt = common::async::current_runtime();
  if (rt.io == nullptr) {
    common::log::error(kTarget, std::string(kDroppedOutsideRuntimeMessage));
    // The pool's give-back rolls the connection back (or closes it) before
    // anyone borrows it again.
    detail::release_in_background(std::move(held));
    return;
  }
  common::log::warn(kTarget, "ZantoriaTransaction (raw) dropped without commit or rollback -- scheduling ROLLBACK");
  // Posted rather than started here: a co_spawn from one of the runtime's
  // own handlers would run the task's first steps inside this destructor.
  // Should the runtime stop before it runs, the handler's release gives
  // the connection back through the pool's rollback all the same.
  boost::asio::io_context& io = *rt.io;
  boost::asio::post(io, [&io, held = std::move(held)]() mutable {
    boost::asio::co_spawn(io, rollback_dropped(std::move(held)), boost::asio::detached);
  });
}

// Sends the text untouched, without placeholder translation or parameters, so it must already be
// in the backend's own syntax.
boost::asio::awaitable<Result<std::uint64_t, ZantoriaError>> ZantoriaTransaction::execute_raw(std::string text) {
  if (!held_) co_return Err(ZantoriaError(ZantoriaError::TransactionFinished{}));
  MakeStatement make = plain(std::move(text));
  ReadCount count = run_counted;
  auto out = co_await on_held<std::uint64_t>(held_, std::move(make), std::move(count));
  co_return out;
}

boost::asio::awaitable<Result<std::vector<TxRowMap>, ZantoriaError>> ZantoriaTransaction::execute_raw_params(
    std::string text, std::vector<core::Value> params) {
  // Translation comes before the held_ check, so a text that cannot be translated reports that
  // error even on a finished transaction.
  auto translated = translate(text, dialect_);
  if (!translated) co_return Err(std::move(translated).error());
  if (!held_) co_return Err(ZantoriaError(ZantoriaError::TransactionFinished{}));
  const DatabaseDialect dialect = dialect_;
  // Captures its data by value and leaves out this: on SQLite the callable runs on a worker,
  // possibly after the coroutine and the transaction object are gone.
  MakeStatement make = [t = std::move(*translated), params = std::move(params), dialect](sql::Connection& conn) {
    SqlArguments args(dialect);
    bind_all_with_hints(args, t, params);
    return prepared(conn, t, args);
  };
  std::function<Result<std::vector<TxRowMap>, ZantoriaError>(sql::Statement&, sql::Connection&)> read =
      [](sql::Statement& stmt, sql::Connection& conn) -> Result<std::vector<TxRowMap>, ZantoriaError> {
    std::vector<TxRowMap> rows;
    // Collects the whole result in memory. An error part-way returns the error alone and drops the
    // rows read so far.
    for (;;) {
      auto has = stmt.step();
      if (!has) return Err(ZantoriaError::database(std::move(has).error()));
      if (!*has) break;
      rows.push_back(row_map(stmt.row(), stmt.column_count(), conn.backend()));
    }
    return rows;
  };
  auto out = co_await on_held<std::vector<TxRowMap>>(held_, std::move(make), std::move(read));
  co_return out;
}

boost::asio::awaitable<Result<std::uint64_t, ZantoriaError>> ZantoriaTransaction::execute_with_hints(
    std::string text, std::vector<core::Value> params, std::vector<std::optional<CastHint>> hints) {
  auto translated = translate(text, dialect_);
  if (!translated) co_return Err(std::move(translated).error());
  if (!held_) co_return Err(ZantoriaError(ZantoriaError::TransactionFinished{}));
  const DatabaseDialect dialect = dialect_;
  MakeStatement make = [t = std::move(*translated), params = std::move(params), hints = std::move(hints),
                        dialect](sql::Connection& conn) {
    SqlArguments args(dialect);
    for (std::size_t k = 0; k < params.size(); ++k) {
      // Hints match parameters by position and may be fewer: with three parameters and one hint,
      // the second and third are bound with nullopt. Surplus hints are ignored.
      bind_json_value_with_hint(args, params[k], k < hints.size() ? hints[k] : std::nullopt);
    }
    return prepared(conn, t, args);
  };
  ReadCount count = run_counted;
  auto out = co_await on_held<std::uint64_t>(held_, std::move(make), std::move(count));
  co_return out;
}

// Reads at most one row and uses the model to restore field types the driver stores differently.
// Rows after the first are not looked at.
boost::asio::awaitable<Result<std::optional<TxRowMap>, ZantoriaError>> ZantoriaTransaction::fetch_model_row(
    const ModelDefinition& model, std::string text, std::vector<core::Value> params) {
  auto translated = translate(text, dialect_);
  if (!translated) co_return Err(std::move(translated).error());
  if (!held_) co_return Err(ZantoriaError(ZantoriaError::TransactionFinished{}));
  const DatabaseDialect dialect = dialect_;
  MakeStatement make = [t = std::move(*translated), params = std::move(params), dialect](sql::Connection& conn) {
    SqlArguments args(dialect);
    for (const auto& p : params) bind_json_value(args, p);
    return prepared(conn, t, args);
  };
  // The reader keeps its own copy of the model, as the caller's reference may not last as long as
  // a worker's run.
  std::function<Result<std::optional<TxRowMap>, ZantoriaError>(sql::Statement&, sql::Connection&)> read =
      [model = model](sql::Statement& stmt, sql::Connection& conn) -> Result<std::optional<TxRowMap>, ZantoriaError> {
    auto has = stmt.step();
    if (!has) return Err(ZantoriaError::database(std::move(has).error()));
    // No matching row is a success with an empty optional, distinct from a driver error.
    if (!*has) return std::optional<TxRowMap>();
    const sql::Row row = stmt.row();
    TxRowMap map;
    for (int c = 0; c < stmt.column_count(); ++c) {
      core::Value v = decode_row_value(row, c, conn.backend());
      const std::string_view name = row.name(c);
      // A column the model does not know keeps the value as decoded from the driver.
      if (const FieldDef* f = model.field_by_name(name)) v = decode_field(*f, std::move(v));
      map.insert(name, std::move(v));
    }
    (void)stmt.reset();
    return std::optional<TxRowMap>(std::move(map));
  };
  auto out = co_await on_held<std::optional<TxRowMap>>(held_, std::move(make), std::move(read));
  co_return out;
}

// Adapts a model to this transaction without touching the caller's. The dialect is replaced in
// every case, the PostgreSQL type mode only when the model sets none. Validation comes last, so it
// judges the model as the SQL builders will see it.
Result<ModelDefinition, ZantoriaError> ZantoriaTransaction::model_copy(const ModelDefinition& model) const {
  ModelDefinition copy = model;
  copy.dialect = dialect_;
  if (!copy.pg_type_mode_setting) copy.pg_type_mode_setting = pg_type_mode_;
  QV_TRY(validate_model_schema(copy));
  return copy;
}

boost::asio::awaitable<Result<std::uint64_t, ZantoriaError>> ZantoriaTransaction::insert(
    const ModelDefinition& model, core::ValueMap record, std::optional<std::string> tenant_id) {
  auto copy = model_copy(model);
  if (!copy) co_return Err(std::move(copy).error());
  // Only the tenant_id argument counts here; the one stored by begin is not used as a fallback.
  if (copy->multi_tenant_enabled && blank(tenant_id)) {
    co_return Err(ZantoriaError(ZantoriaError::TenantRequired{copy->name}));
  }
  // Refused whatever the record holds, before any SQL is built.
  if (copy->row_classified_enabled) {
    co_return Err(ZantoriaError(ZantoriaError::RowClassificationRequired{copy->name}));
  }
  // Changes record in place, so it has to come before build_insert_sql reads the record.
  express::merge_tenant_id(*copy, record, tenant_id);
  auto stmt = express::build_insert_sql(*copy, record);
  if (!stmt) co_return Err(std::move(stmt).error());
  auto out = co_await execute_with_hints(std::move(stmt->sql), std::move(stmt->params), std::move(stmt->hints));
  co_return out;
}

// Writes the record and, when the database reports no change, reads the row back to tell an
// unchanged row from a refused write. The result is the reported count, or 0 when the row is there
// but did not change.
boost::asio::awaitable<Result<std::uint64_t, ZantoriaError>> ZantoriaTransaction::upsert(
    const ModelDefinition& model, core::ValueMap record, std::optional<std::string> tenant_id) {
  auto copy = model_copy(model);
  if (!copy) co_return Err(std::move(copy).error());
  std::optional<std::string_view> merged_column;
  if (copy->multi_tenant_enabled) {
    if (blank(tenant_id)) co_return Err(ZantoriaError(ZantoriaError::TenantRequired{copy->name}));
    express::merge_tenant_id(*copy, record, tenant_id);
    merged_column = copy->tenant_column_name();
  } else {
    // For a model without tenants a tenant given by the caller is dropped, so it plays no part in
    // the read-back.
    tenant_id.reset();
  }
  auto guard = express::check_upsert_guard(*copy, merged_column);
  if (!guard) co_return Err(std::move(guard).error());
  std::optional<std::string_view> guard_column;
  // check_upsert_guard can succeed without naming a column; guard_column then stays empty and the
  // statement is built without one.
  if (*guard) guard_column = **guard;
  auto built = express::build_upsert_sql(*copy, record, guard_column, std::nullopt);
  if (!built) co_return Err(std::move(built).error());
  express::WriteStatement& st = built->statement;
  auto changed = co_await execute_with_hints(std::move(st.sql), std::move(st.params), std::move(st.hints));
  if (!changed) co_return Err(std::move(changed).error());
  // A count other than zero proves that something was written, so it is returned as reported and
  // no read-back is needed.
  if (*changed != 0) co_return *changed;
  // An unchanged count cannot tell a refused write from an unchanged row:
  // the row the tenant sees decides.
  const core::Value* key = record.get(copy->primary_key_name());
  // Without a key there is no row to look up. The zero count then stays undecided and is reported
  // as an error, not as an unchanged row.
  if (key == nullptr || key->is_null()) {
    co_return Err(ZantoriaError::query_build(
        "upsert on model '" + copy->name +
        "' affected no rows and carries no primary key to verify against; cannot establish whether the write was "
        "refused"));
  }
  core::Value pk = *key;
  // Runs on the same held connection and so inside the same transaction, where its own uncommitted
  // writes are visible.
  auto stored = co_await read(*copy, pk, tenant_id);
  if (!stored) co_return Err(std::move(stored).error());
  if (!*stored) {
    co_return Err(ZantoriaError(ZantoriaError::NotFound{
        "failed to read back upserted record with pk=" + event_payload::format_record_id_for_event(copy->fields, &pk) +
        " \xE2\x80\x94 no row with that primary key is visible under this tenant's scope, so the conflict guard "
        "refused the write and nothing was created or updated"}));
  }
  // The row is visible to the tenant, so the zero count meant that nothing had to change.
  co_return std::uint64_t{0};
}

// Fetches one row by primary key. A row that is soft-deleted or belongs to another tenant gives an
// empty optional, the same as a key that does not exist.
boost::asio::awaitable<Result<std::optional<TxRowMap>, ZantoriaError>> ZantoriaTransaction::read(
    const ModelDefinition& model, core::Value primary_key, std::optional<std::string> tenant_id) {
  auto copy_r = model_copy(model);
  if (!copy_r) co_return Err(std::move(copy_r).error());
  const ModelDefinition copy = std::move(*copy_r);
  if (copy.multi_tenant_enabled && blank(tenant_id)) {
    co_return Err(ZantoriaError(ZantoriaError::TenantRequired{copy.name}));
  }
  // Built in a lambda called on the spot, whose return type carries out the first quoting error.
  // With fields id, name and tenant_id, table notes, key id, tenants enabled and no soft delete,
  // the text has the shape: SELECT id, name, tenant_id FROM notes WHERE id = placeholder AND
  // tenant_id = placeholder, with each name quoted for the dialect.
  auto text = [&]() -> Result<std::string, ZantoriaError> {
    std::string cols;
    for (const FieldDef& f : copy.fields) {
      QV_TRY_ASSIGN(std::string q, quote_identifier(f.name, copy.dialect));
      if (!cols.empty()) cols += ", ";
      cols += q;
    }
    QV_TRY_ASSIGN(std::string table, quote_identifier(copy.table, copy.dialect));
    QV_TRY_ASSIGN(std::string pk, quote_identifier(copy.primary_key_name(), copy.dialect));
    std::string s = "SELECT " + cols + " FROM " + table + " WHERE " + pk + " = " +
                    std::string(express::placeholder_with_cast(copy, copy.primary_key_name()));
    // This condition adds no placeholder, so it does not shift the parameter order below.
    if (const FieldDef* sd = copy.soft_delete_field()) {
      QV_TRY_ASSIGN(std::string q, quote_identifier(sd->name, copy.dialect));
      s += " AND " + q + " IS NULL";
    }
    if (copy.multi_tenant_enabled) {
      QV_TRY_ASSIGN(std::string q, quote_identifier(copy.tenant_column_name(), copy.dialect));
      s += " AND " + q + " = " + std::string(express::placeholder_with_cast(copy, copy.tenant_column_name()));
    }
    return s;
  }();
  if (!text) co_return Err(std::move(text).error());
  // The values must follow the order of the placeholders in the text: the key first, then the
  // tenant if there is one.
  std::vector<core::Value> params;
  params.push_back(std::move(primary_key));
  // The blank check at the top has already ruled out an empty optional for such a model, so the
  // dereference is valid.
  if (copy.multi_tenant_enabled) params.emplace_back(*tenant_id);
  auto out = co_await fetch_model_row(copy, std::move(*text), std::move(params));
  co_return out;
}

// Ends the transaction with the given statement, whichever way it turns out. A failed COMMIT
// cannot be retried or followed by rollback(), because the connection has already left the object.
boost::asio::awaitable<Result<void, ZantoriaError>> ZantoriaTransaction::finish(const char* statement) {
  // Emptied before the first suspension, so a second commit or rollback, or the destructor, finds
  // no connection even while this statement is still running.
  Held held = std::move(held_);
  if (!held) co_return Err(ZantoriaError(ZantoriaError::TransactionFinished{}));
  MakeStatement make = plain(statement);
  ReadCount count = run_counted;
  // Passed as a copy, because the holder is needed again for the give-back.
  auto done = co_await on_held<std::uint64_t>(held, std::move(make), std::move(count));
  // The connection goes back whatever the outcome; after a failed COMMIT
  // the pool's give-back rolls it back (or closes it).
  detail::release_in_background(std::move(held));
  if (!done) co_return Err(std::move(done).error());
  // Set on success alone; after a failure it is the empty held_ that stops further statements.
  finished_ = true;
  co_return Result<void, ZantoriaError>{};
}

boost::asio::awaitable<Result<void, ZantoriaError>> ZantoriaTransaction::commit() {
  auto r = co_await finish("COMMIT");
  co_return r;
}

boost::asio::awaitable<Result<void, ZantoriaError>> ZantoriaTransaction::rollback() {
  auto r = co_await finish("ROLLBACK");
  co_return r;
}

}  // namespace quorvel::zantoria
