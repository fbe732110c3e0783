/*
 * Gives the database handles their behaviour by passing calls on to a backend implementation
 * object, and adds the checks that do not depend on the backend. Opening a connection picks the
 * implementation; prepare() wraps the statement it yields, and step() moves that statement while a
 * Row reads through the same object. Typed reads test the index and NULL before the backend sees
 * the column. Transactions are a guard holding the connection's address: begin() makes it,
 * commit() or rollback() disarms it, and its destructor rolls back otherwise. A statement stopper
 * shares a mutex-guarded callback between the thread that sends a stop and the one that ends it.
 */
#include "common/sql/connection.hpp"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <utility>

#include "common/sql/backend.hpp"
#include "common/sql/url.hpp"

namespace quorvel::common::sql {

// The Sqlite case leaves the switch instead of returning, so the last line serves it and also
// gives a value outside the enumerators a defined result.
std::string_view backend_name(Backend backend) noexcept {
  switch (backend) {
    case Backend::Postgres: return "PostgreSQL";
    case Backend::Mariadb: return "MariaDB";
    case Backend::Sqlite: break;
  }
  return "SQLite";
}

namespace detail {

// Column 2 named id, of type text and wanted as int64, gives: column 2 ("id") of type text cannot
// be read as int64. An empty type name, which SQLite has for an expression, becomes "untyped" so
// the sentence stays whole. Code 0 marks an error raised by this layer.
SqlError type_mismatch(const StatementImpl& stmt, int column, std::string_view wanted) {
  std::string type(stmt.column_type_name(column));
  if (type.empty()) type = "untyped";
  return SqlError{0, "column " + std::to_string(column) + " (\"" + std::string(stmt.column_name(column)) + "\") of type " +
                         type + " cannot be read as " + std::string(wanted)};
}

}  // namespace detail

namespace {

bool is_postgres_url(std::string_view text) noexcept {
  auto starts = [&](std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      // The cast matters: tolower is undefined for a negative char, which a byte above 127 is
      // where char is signed.
      if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
  };
  return starts("postgres://") || starts("postgresql://");
}

// Escapes just the quote and the backslash, so a"b comes out as "a\"b"; a line break passes
// through unchanged.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
  out += ", ";
  out += name;
  out += ": ";
  // Empty stands for absent here, so a field the server sent empty also prints as None.
  if (value.empty()) {
    out += "None";
    return;
  }
  out += "Some(";
  append_quoted(out, value);
  out += ')';
}

}  // namespace

// The code printed is the SQLSTATE, not the integer code. With SQLSTATE 23505, message dup and
// nothing else set, the result is: Database { code: Some("23505"), message: "dup", detail: None,
// hint: None, where: None }.
std::string SqlError::debug_text() const {
  std::string out = "Database { code: ";
  if (sqlstate.empty()) {
    out += "None";
  } else {
    out += "Some(";
    append_quoted(out, sqlstate);
    out += ')';
  }
  out += ", message: ";
  append_quoted(out, message);
  append_field(out, "detail", detail);
  append_field(out, "hint", hint);
  append_field(out, "where", where);
  out += " }";
  return out;
}

// These lenient reads add no index or NULL check of their own; the caller keeps the column within
// size().
int Row::size() const { return impl_->column_count(); }
std::string_view Row::name(int column) const { return impl_->column_name(column); }
ColumnType Row::type(int column) const { return impl_->column_type(column); }
std::int64_t Row::int64(int column) const { return impl_->column_int64(column); }
double Row::float64(int column) const { return impl_->column_double(column); }
std::string_view Row::text(int column) const { return impl_->column_text(column); }
std::string_view Row::blob(int column) const { return impl_->column_blob(column); }
std::string_view Row::type_name(int column) const { return impl_->column_type_name(column); }

namespace {

std::string column_label(const detail::StatementImpl& stmt, int column) {
  return "column " + std::to_string(column) + " (\"" + std::string(stmt.column_name(column)) + "\")";
}

// A typed read's checks before the backend's: the index, then NULL.
Result<void, SqlError> readable(const detail::StatementImpl& stmt, int column) {
  // This must come first: the NULL test and the label both ask the statement about the column,
  // which needs a valid index.
  if (column < 0 || column >= stmt.column_count()) {
    return Err(SqlError{0, "column index " + std::to_string(column) + " out of range"});
  }
  if (stmt.column_type(column) == ColumnType::Null) return Err(SqlError{0, column_label(stmt, column) + " is NULL"});
  return {};
}

// Reads the full 64-bit value and narrows it only after the range test, so the final cast loses
// nothing. For int16 a stored 40000 exceeds 32767 and fails, while 32767 passes.
template <class T>
Result<T, SqlError> narrowed(const detail::StatementImpl& stmt, int column, std::string_view wanted) {
  QV_TRY(readable(stmt, column));
  QV_TRY_ASSIGN(std::int64_t v, stmt.read_integer(column));
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
    return Err(SqlError{0, column_label(stmt, column) + " holds a value out of range for " + std::string(wanted)});
  }
  return static_cast<T>(v);
}

}  // namespace

Result<bool, SqlError> Row::get_bool(int column) const {
  QV_TRY(readable(*impl_, column));
  return impl_->read_bool(column);
}
Result<std::int16_t, SqlError> Row::get_int16(int column) const {
  return narrowed<std::int16_t>(*impl_, column, "int16");
}
Result<std::int32_t, SqlError> Row::get_int32(int column) const {
  return narrowed<std::int32_t>(*impl_, column, "int32");
}
Result<std::int64_t, SqlError> Row::get_int64(int column) const {
  QV_TRY(readable(*impl_, column));
  return impl_->read_integer(column);
}
Result<float, SqlError> Row::get_float32(int column) const {
  QV_TRY(readable(*impl_, column));
  QV_TRY_ASSIGN(double v, impl_->read_float(column));
  // Converting to float and back shows whether precision was lost: 0.5 returns unchanged and
  // passes, 0.1 returns as roughly 0.1000000015 and fails.
  const auto f = static_cast<float>(v);
  // NaN never equals itself; it is a float all the same.
  if (static_cast<double>(f) != v && !std::isnan(v)) {
    return Err(SqlError{0, column_label(*impl_, column) + " holds a value a float32 cannot hold exactly"});
  }
  return f;
}
Result<double, SqlError> Row::get_float64(int column) const {
  QV_TRY(readable(*impl_, column));
  return impl_->read_float(column);
}
Result<std::string_view, SqlError> Row::get_text(int column) const {
  QV_TRY(readable(*impl_, column));
  return impl_->read_text(column);
}
Result<std::string_view, SqlError> Row::get_bytes(int column) const {
  QV_TRY(readable(*impl_, column));
  return impl_->read_bytes(column);
}

Statement::Statement(std::unique_ptr<detail::StatementImpl> impl) : impl_(std::move(impl)) {}
Statement::Statement(Statement&&) noexcept = default;
Statement& Statement::operator=(Statement&&) noexcept = default;
// Defaulted here rather than in the header, because unique_ptr needs the complete implementation
// type to destroy it and the header only declares that type. A moved-from Statement holds null and
// may only be assigned to or destroyed.
Statement::~Statement() = default;

Result<void, SqlError> Statement::bind_null(int index) { return impl_->bind_null(index); }
Result<void, SqlError> Statement::bind_int64(int index, std::int64_t value) { return impl_->bind_int64(index, value); }
Result<void, SqlError> Statement::bind_double(int index, double value) { return impl_->bind_double(index, value); }
Result<void, SqlError> Statement::bind_text(int index, std::string_view value) {
  return impl_->bind_text(index, value);
}
Result<void, SqlError> Statement::bind_blob(int index, std::string_view bytes) {
  return impl_->bind_blob(index, bytes);
}
Result<void, SqlError> Statement::bind_text_borrowed(int index, std::string_view value) {
  return impl_->bind_text_borrowed(index, value);
}
Result<void, SqlError> Statement::bind_blob_borrowed(int index, std::string_view bytes) {
  return impl_->bind_blob_borrowed(index, bytes);
}
Result<void, SqlError> Statement::bind_null(int index, ParamType type) { return impl_->bind_typed_null(index, type); }
Result<void, SqlError> Statement::bind_bool(int index, bool value) { return impl_->bind_bool(index, value); }
Result<void, SqlError> Statement::bind_int16(int index, std::int16_t value) { return impl_->bind_int16(index, value); }
Result<void, SqlError> Statement::bind_int32(int index, std::int32_t value) { return impl_->bind_int32(index, value); }
Result<void, SqlError> Statement::bind_float32(int index, float value) { return impl_->bind_float32(index, value); }
int Statement::parameter_count() const { return impl_->parameter_count(); }

Result<bool, SqlError> Statement::step() { return impl_->step(); }

// The change count is read only once step() reports the end; an error on the way returns at once,
// without a count.
Result<std::uint64_t, SqlError> Statement::run() {
  for (;;) {
    QV_TRY_ASSIGN(bool has_row, impl_->step());
    if (!has_row) return impl_->changes();
  }
}

int Statement::column_count() const { return impl_->column_count(); }
Result<void, SqlError> Statement::reset() { return impl_->reset(); }
Result<void, SqlError> Statement::clear_bindings() { return impl_->clear_bindings(); }

Connection::Connection(std::unique_ptr<detail::ConnectionImpl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

Result<Connection, SqlError> Connection::open_sqlite(std::string_view path, const SqliteOptions& options) {
  QV_TRY_ASSIGN(auto impl, detail::open_sqlite(path, options));
  return Connection(std::move(impl));
}

Result<Connection, SqlError> Connection::open_postgres(std::string_view conninfo, const PostgresOptions& options) {
  // A key=value string is libpq's as it stands (it names an unknown key).
  if (!is_postgres_url(conninfo)) {
    QV_TRY_ASSIGN(auto impl, detail::open_postgres(conninfo, options.statement_cache));
    return Connection(std::move(impl));
  }
  // The key found in the URL wins over the options: statement_cache=off turns the cache off even
  // when options ask for it, and a URL without the key falls back to options. The driver gets
  // key.url, not the original text.
  QV_TRY_ASSIGN(StatementCacheKey key, take_statement_cache_key(conninfo));
  QV_TRY_ASSIGN(auto impl, detail::open_postgres(key.url, key.enabled.value_or(options.statement_cache)));
  return Connection(std::move(impl));
}

Result<Connection, SqlError> Connection::open_mariadb(const MariadbOptions& options) {
  QV_TRY_ASSIGN(auto impl, detail::open_mariadb(options));
  return Connection(std::move(impl));
}

Result<Connection, SqlError> Connection::open(std::string_view url) {
  QV_TRY_ASSIGN(ConnectTarget target, parse_connect_url(url, UrlSchemes::WithMariadb));
  // A URL opened this way gets the default SQLite busy timeout, 5000 ms.
  return open_target(target, SqliteOptions{}.busy_timeout);
}

Backend Connection::backend() const noexcept { return impl_->backend(); }
bool Connection::is_usable() const noexcept { return impl_->is_usable(); }

std::string_view Connection::begin_sql() const noexcept {
  // SQLite takes the write lock at once: a deferred transaction that reads
  // before it writes cannot wait for another writer (the upgrade fails with
  // "database is locked" without consulting the busy timeout).
  return backend() == Backend::Sqlite ? "BEGIN IMMEDIATE" : "BEGIN";
}

// The guard exists only after BEGIN succeeded, so a failed one triggers no ROLLBACK. It stores
// this object's address, so the Connection must not be moved while the transaction is open.
Result<Transaction, SqlError> Connection::begin() {
  QV_TRY(exec(begin_sql()));
  return Transaction(this);
}

Transaction::~Transaction() {
  // Null after commit(), rollback() or a move, so at most one guard ends the transaction.
  if (conn_ != nullptr) (void)conn_->exec("ROLLBACK");
}

Result<void, SqlError> Transaction::commit() {
  if (conn_ == nullptr) return Err(SqlError{0, "transaction already ended"});
  Connection* conn = conn_;
  // Cleared before COMMIT runs, so whatever the outcome the destructor sends no second ROLLBACK.
  conn_ = nullptr;
  auto done = conn->exec("COMMIT");
  // A failed COMMIT can leave the transaction open, as SQLite does when busy. Rolling back returns
  // the connection to idle, which transaction_again() requires; the caller still gets the COMMIT's
  // error.
  if (!done) (void)conn->exec("ROLLBACK");
  return done;
}

Result<void, SqlError> Transaction::rollback() {
  if (conn_ == nullptr) return Err(SqlError{0, "transaction already ended"});
  Connection* conn = conn_;
  conn_ = nullptr;
  return conn->exec("ROLLBACK");
}
Result<void, SqlError> Connection::exec(std::string_view sql) { return impl_->exec(sql); }

Result<Statement, SqlError> Connection::prepare(std::string_view sql) {
  QV_TRY_ASSIGN(auto impl, impl_->prepare(sql));
  return Statement(std::move(impl));
}

Result<std::vector<ColumnDescription>, SqlError> Connection::describe(std::string_view sql) {
  return impl_->describe(sql);
}

Result<std::uint64_t, SqlError> Connection::copy_in(std::string_view sql, std::string_view data) {
  return impl_->copy_in(sql, data);
}

Result<void, SqlError> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  return impl_->set_busy_timeout(timeout);
}
std::chrono::milliseconds Connection::busy_timeout() const noexcept { return impl_->busy_timeout(); }

bool Connection::transaction_again(const SqlError& error, std::chrono::steady_clock::time_point give_up) {
  if (backend() != Backend::Sqlite) return false;
  // SQLite's extended result codes keep the primary one in the low byte.
  const int primary = error.code & 0xFF;
  // An extended code such as 261 masks to 5 and counts as busy. Errors raised by this layer carry
  // 0 and are not retried.
  if (primary != 5 /* SQLITE_BUSY */ && primary != 6 /* SQLITE_LOCKED */) return false;
  // Still inside a transaction, say because the ROLLBACK failed, another BEGIN would be refused,
  // so the original error is returned instead.
  if (impl_->transaction_state() != detail::TransactionState::Idle) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now >= give_up) return false;
  // A pause of 1 to 3 ms, different for each waiter, so two transactions
  // that met each other do not meet again at once.
  thread_local std::minstd_rand jitter(
      static_cast<std::uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  const auto pause = std::chrono::microseconds(1000 + jitter() % 2000);
  // Capped at the time left: with 0.5 ms remaining it sleeps for 0.5 ms, not the full pause. One
  // last attempt may therefore start right at the deadline. The explicit type lets microseconds be
  // compared with the clock's own duration.
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, give_up - now));
  return true;
}
std::string Connection::file_path() const { return impl_->file_path(); }

std::shared_ptr<StatementStopper> Connection::stopper() { return std::make_shared<StatementStopper>(impl_->stop_sender()); }

bool StatementStopper::stop() {
  // Held while sending, so disarm() cannot return while a stop is on its
  // way to a statement that may already have been followed by another.
  std::lock_guard lock(mu_);
  // The test is needed because calling an empty std::function throws; after disarm() this gives
  // false.
  return send_ ? send_() : false;
}

// Waits on the mutex for a stop in progress, then drops the callback along with whatever it
// captured.
void StatementStopper::disarm() {
  std::lock_guard lock(mu_);
  send_ = nullptr;
}

}  // namespace quorvel::common::sql
