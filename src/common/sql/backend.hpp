// The interfaces a database backend implements behind Connection and
// Statement. Only the SQL layer's own .cpp files include this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/sql/connection.hpp"
#include "common/sql/error.hpp"

namespace quorvel::common::sql::detail {

// What a statement run without blocking waits for next: the connection's
// socket to be readable or writable, or nothing (its result is in).
enum class AsyncWait : std::uint8_t { Done, Readable, Writable };

class StatementImpl {
 public:
  virtual ~StatementImpl() = default;

  virtual Result<void, SqlError> bind_null(int index) = 0;
  virtual Result<void, SqlError> bind_int64(int index, std::int64_t value) = 0;
  virtual Result<void, SqlError> bind_double(int index, double value) = 0;
  virtual Result<void, SqlError> bind_text(int index, std::string_view value) = 0;
  virtual Result<void, SqlError> bind_blob(int index, std::string_view bytes) = 0;
  // Statement::bind_text_borrowed and bind_blob_borrowed; a backend that
  // cannot bind in place copies.
  virtual Result<void, SqlError> bind_text_borrowed(int index, std::string_view value) {
    return bind_text(index, value);
  }
  virtual Result<void, SqlError> bind_blob_borrowed(int index, std::string_view bytes) {
    return bind_blob(index, bytes);
  }
  virtual Result<void, SqlError> bind_typed_null(int index, ParamType type) = 0;
  virtual Result<void, SqlError> bind_bool(int index, bool value) = 0;
  virtual Result<void, SqlError> bind_int16(int index, std::int16_t value) = 0;
  virtual Result<void, SqlError> bind_int32(int index, std::int32_t value) = 0;
  virtual Result<void, SqlError> bind_float32(int index, float value) = 0;
  virtual int parameter_count() const = 0;

  virtual Result<bool, SqlError> step() = 0;
  // Rows changed by the statement's last completed run.
  virtual std::uint64_t changes() const = 0;
  virtual Result<void, SqlError> reset() = 0;
  virtual Result<void, SqlError> clear_bindings() = 0;

  virtual int column_count() const = 0;
  virtual std::string_view column_name(int column) const = 0;
  virtual ColumnType column_type(int column) const = 0;
  virtual std::int64_t column_int64(int column) const = 0;
  virtual double column_double(int column) const = 0;
  virtual std::string_view column_text(int column) const = 0;
  virtual std::string_view column_blob(int column) const = 0;

  // The column's type name (Row::type_name).
  virtual std::string_view column_type_name(int column) const = 0;
  // The strict reads behind Row::get_*, for a column that is not NULL: each
  // fails with type_mismatch() when the column's type is of another family.
  virtual Result<bool, SqlError> read_bool(int column) const = 0;
  virtual Result<std::int64_t, SqlError> read_integer(int column) const = 0;
  virtual Result<double, SqlError> read_float(int column) const = 0;
  virtual Result<std::string_view, SqlError> read_text(int column) const = 0;
  virtual Result<std::string_view, SqlError> read_bytes(int column) const = 0;

  // A run that never blocks, for backends whose connection has a socket
  // (ConnectionImpl::async_socket) in non-blocking mode: async_start() sends
  // the statement with its bindings, async_resume() goes on once the socket
  // is ready as asked; both say what to wait for next. After Done, step()
  // and run() read the result that came, with no further round trip. An
  // error ends the run.
  virtual Result<AsyncWait, SqlError> async_start() { return Err(SqlError{0, "statement cannot run without blocking"}); }
  virtual Result<AsyncWait, SqlError> async_resume() { return async_start(); }
};

// The error of a strict read of a column whose type does not fit `wanted`;
// names the column and its type, never its value.
SqlError type_mismatch(const StatementImpl& stmt, int column, std::string_view wanted);

enum class TransactionState { Idle, InTransaction, Unknown };

class ConnectionImpl {
 public:
  virtual ~ConnectionImpl() = default;

  virtual Backend backend() const noexcept = 0;
  virtual Result<void, SqlError> exec(std::string_view sql) = 0;
  virtual Result<std::unique_ptr<StatementImpl>, SqlError> prepare(std::string_view sql) = 0;
  virtual Result<std::vector<ColumnDescription>, SqlError> describe(std::string_view sql) = 0;
  // Connection::copy_in; only a backend with a COPY protocol has one.
  virtual Result<std::uint64_t, SqlError> copy_in(std::string_view, std::string_view) {
    return Err(SqlError{0, std::string(backend_name(backend())) + " has no COPY FROM STDIN"});
  }
  virtual Result<void, SqlError> set_busy_timeout(std::chrono::milliseconds timeout) = 0;
  // The wait set_busy_timeout set; zero where the backend has none.
  virtual std::chrono::milliseconds busy_timeout() const noexcept { return std::chrono::milliseconds(0); }
  virtual std::string file_path() const = 0;
  virtual bool is_usable() const noexcept { return true; }
  // A round trip that proves the link still answers, for a connection that
  // sat idle: an empty batch where the backend accepts one.
  virtual bool ping() { return exec("").ok(); }
  virtual TransactionState transaction_state() noexcept = 0;
  // The socket a statement run without blocking waits on; -1 when the
  // backend's calls only block.
  virtual int async_socket() const noexcept { return -1; }
  // Switches the connection's sends to non-blocking and back; false when it
  // cannot.
  virtual bool set_nonblocking(bool) noexcept { return false; }
  // What sends a stop of the statement running now on this connection, for
  // StatementStopper (true when sent); empty when the backend has none.
  // Made on the connection's thread, called from any other; it must not be
  // called once the connection is gone.
  virtual std::function<bool()> stop_sender() { return {}; }
};

// Defined by the PostgreSQL backend.
// `conninfo` holds no statement_cache key any more.
Result<std::unique_ptr<ConnectionImpl>, SqlError> open_postgres(std::string_view conninfo, bool statement_cache);

// Defined by the MariaDB backend.
Result<std::unique_ptr<ConnectionImpl>, SqlError> open_mariadb(const MariadbOptions& options);

// Defined by the SQLite backend.
Result<std::unique_ptr<ConnectionImpl>, SqlError> open_sqlite(std::string_view path, const SqliteOptions& options);

}  // namespace quorvel::common::sql::detail
