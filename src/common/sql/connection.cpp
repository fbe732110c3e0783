#include "common/sql/connection.hpp"

#include <cctype>
#include <utility>

#include "common/sql/backend.hpp"
#include "common/sql/url.hpp"

namespace quorvel::common::sql {

std::string_view backend_name(Backend backend) noexcept {
  return backend == Backend::Postgres ? "PostgreSQL" : "SQLite";
}

namespace {

bool is_postgres_url(std::string_view text) noexcept {
  auto starts = [&](std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
  };
  return starts("postgres://") || starts("postgresql://");
}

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
  if (value.empty()) {
    out += "None";
    return;
  }
  out += "Some(";
  append_quoted(out, value);
  out += ')';
}

}  // namespace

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

int Row::size() const { return impl_->column_count(); }
std::string_view Row::name(int column) const { return impl_->column_name(column); }
ColumnType Row::type(int column) const { return impl_->column_type(column); }
std::int64_t Row::int64(int column) const { return impl_->column_int64(column); }
double Row::float64(int column) const { return impl_->column_double(column); }
std::string_view Row::text(int column) const { return impl_->column_text(column); }
std::string_view Row::blob(int column) const { return impl_->column_blob(column); }

Statement::Statement(std::unique_ptr<detail::StatementImpl> impl) : impl_(std::move(impl)) {}
Statement::Statement(Statement&&) noexcept = default;
Statement& Statement::operator=(Statement&&) noexcept = default;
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
int Statement::parameter_count() const { return impl_->parameter_count(); }

Result<bool, SqlError> Statement::step() { return impl_->step(); }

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
  QV_TRY_ASSIGN(StatementCacheKey key, take_statement_cache_key(conninfo));
  QV_TRY_ASSIGN(auto impl, detail::open_postgres(key.url, key.enabled.value_or(options.statement_cache)));
  return Connection(std::move(impl));
}

Result<Connection, SqlError> Connection::open(std::string_view url) {
  QV_TRY_ASSIGN(ConnectTarget target, parse_connect_url(url));
  if (target.backend == Backend::Postgres) {
    return open_postgres(target.location, PostgresOptions{.statement_cache = target.statement_cache});
  }
  SqliteOptions options;
  options.statement_cache = target.statement_cache;
  return open_sqlite(target.location, options);
}

Backend Connection::backend() const noexcept { return impl_->backend(); }
bool Connection::is_usable() const noexcept { return impl_->is_usable(); }

Result<Transaction, SqlError> Connection::begin() {
  // SQLite takes the write lock at once: a deferred transaction that reads
  // before it writes cannot wait for another writer (the upgrade fails with
  // "database is locked" without consulting the busy timeout).
  QV_TRY(exec(backend() == Backend::Sqlite ? "BEGIN IMMEDIATE" : "BEGIN"));
  return Transaction(this);
}

Transaction::~Transaction() {
  if (conn_ != nullptr) (void)conn_->exec("ROLLBACK");
}

Result<void, SqlError> Transaction::commit() {
  if (conn_ == nullptr) return Err(SqlError{0, "transaction already ended"});
  Connection* conn = conn_;
  conn_ = nullptr;
  auto done = conn->exec("COMMIT");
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

Result<void, SqlError> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  return impl_->set_busy_timeout(timeout);
}
std::string Connection::file_path() const { return impl_->file_path(); }

}  // namespace quorvel::common::sql
