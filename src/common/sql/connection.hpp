// The SQL layer: connections, prepared statements and the rows they give.
//
// One thin layer over the database C APIs, so the stores never touch a
// driver directly. Every value reaches the database as a bound parameter;
// SQL text passed to exec() and prepare() is the caller's fixed text, never
// built from outside input.
//
//   QV_TRY_ASSIGN(auto conn, sql::Connection::open_sqlite("state.db"));
//   QV_TRY_ASSIGN(auto stmt, conn.prepare("SELECT data FROM t WHERE id = ?1"));
//   QV_TRY(stmt.bind_text(1, id));
//   QV_TRY_ASSIGN(bool has_row, stmt.step());
//   if (has_row) use(stmt.row().blob(0));
//
// Backends: SQLite and PostgreSQL (libpq), chosen by Connection::open from
// the URL's scheme. Parameters are written ?1 / ?NNN on SQLite and $1 on
// PostgreSQL (SQLite accepts $1 too, so one "$n" text serves both). Calls
// block the calling thread; the asynchronous Pool (pool.hpp) runs them on
// threads of its own.
//
// Statement cache: a connection keeps the compiled form of the texts it
// prepared (SQLite: the sqlite3_stmt; PostgreSQL: a named prepared
// statement on the server per text and parameter types), up to 64, the
// least recently used released first. prepare() of a text seen before hands
// that compiled form out again, rewound and with every parameter NULL, so it
// behaves exactly as a freshly prepared statement; while one Statement uses
// it, another prepare() of the same text compiles a separate one. Schema
// changes are handled (SQLite compiles again by itself; on PostgreSQL a
// statement whose cached plan no longer fits is prepared again and, outside
// a transaction, run once more). The cache lives and dies with the
// Connection. Turn it off with SqliteOptions::statement_cache,
// PostgresOptions::statement_cache or the URL key "statement_cache=off",
// e.g. behind a transaction-mode connection pooler, which cannot keep named
// statements of a session.
//
// Thread safety: a Connection and its Statements belong to one thread at a
// time (the owner serialises access, e.g. behind a mutex). Distinct
// connections may be used concurrently. A Statement must not outlive the
// Connection that prepared it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/sql/error.hpp"

namespace quorvel::common::sql {

namespace detail {
class ConnectionImpl;
class StatementImpl;
}  // namespace detail

enum class Backend : std::uint8_t { Sqlite, Postgres };

// The name a connection reports for its backend: "SQLite" or "PostgreSQL".
std::string_view backend_name(Backend backend) noexcept;

// The storage class of a column value in the current row.
enum class ColumnType : std::uint8_t { Null, Integer, Float, Text, Blob };

// Options of Connection::open_sqlite.
struct SqliteOptions {
  bool create = true;      // create the database when it does not exist
  bool read_only = false;  // open read-only (implies no create)
  bool uri = true;         // accept "file:" URI names
  // SQLite's own per-connection mutex. Off by default: the owner serialises
  // access to a connection anyway.
  bool serialized = false;
  // How long a statement waits for another connection's lock before failing
  // with "database is locked"; zero fails at once.
  std::chrono::milliseconds busy_timeout{5000};
  // Keep compiled statements for the next prepare() of the same text.
  bool statement_cache = true;
};

// Options of Connection::open_postgres.
struct PostgresOptions {
  // Keep named prepared statements on the server for the next use of the
  // same text; off for transaction-mode poolers.
  bool statement_cache = true;
};

// A read view of the current row of a Statement. Valid until the statement
// steps, resets or is destroyed; the views it gives share that lifetime.
// Column indexes are 0-based and must be < size().
class Row {
 public:
  int size() const;
  std::string_view name(int column) const;
  ColumnType type(int column) const;
  bool is_null(int column) const { return type(column) == ColumnType::Null; }
  // The backend's conversions apply when the stored type differs (SQLite:
  // NULL reads as 0 / "" / empty blob).
  std::int64_t int64(int column) const;
  double float64(int column) const;
  std::string_view text(int column) const;
  std::string_view blob(int column) const;

 private:
  friend class Statement;
  explicit Row(detail::StatementImpl* impl) : impl_(impl) {}
  detail::StatementImpl* impl_;
};

// A prepared statement. Parameters are 1-based (?1, ?2, ... or $1, $2, ...);
// an index out of range fails. Bound texts and blobs are copied. On
// PostgreSQL the statement runs when first stepped, and its rows are then
// read from the client's buffer.
class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  ~Statement();

  Result<void, SqlError> bind_null(int index);
  Result<void, SqlError> bind_int64(int index, std::int64_t value);
  Result<void, SqlError> bind_double(int index, double value);
  Result<void, SqlError> bind_text(int index, std::string_view value);
  Result<void, SqlError> bind_blob(int index, std::string_view bytes);
  int parameter_count() const;

  // Runs the statement up to the next row: true when a row is available
  // through row(), false once the statement has finished. A finished or
  // failed statement is rewound, ready for new bindings; stepping it again
  // runs it again.
  Result<bool, SqlError> step();
  // Steps until the statement finishes, discarding rows; gives the number of
  // rows the statement inserted, updated or deleted.
  Result<std::uint64_t, SqlError> run();
  // The current row; only meaningful after step() gave true.
  Row row() const { return Row(impl_.get()); }
  int column_count() const;

  // Rewinds the statement so it can run again; bindings are kept.
  Result<void, SqlError> reset();
  // Sets every parameter back to NULL.
  Result<void, SqlError> clear_bindings();

 private:
  friend class Connection;
  explicit Statement(std::unique_ptr<detail::StatementImpl> impl);
  std::unique_ptr<detail::StatementImpl> impl_;
};

// An open database connection; closes when destroyed.
class Connection {
 public:
  // Opens (or creates, per `options`) the SQLite database at `path`:
  // a file path, ":memory:", or a "file:" URI. A path holding a NUL byte
  // fails without reaching SQLite.
  //
  // Database files are the owner's alone, whatever the umask: a new file is
  // created 0600 before SQLite sees it (a "file:" URI's right after), and
  // SQLite gives the -wal, -shm and -journal files it makes the database
  // file's mode. A writable open takes the group and other bits off an
  // existing database file and its side files, never adding any; it does so
  // without opening them for I/O, so the locks this process holds on them
  // (through other connections) stay in place. A mode that cannot be changed
  // (someone else's file) is left as it is.
  static Result<Connection, SqlError> open_sqlite(std::string_view path, const SqliteOptions& options = {});
  // Connects to PostgreSQL: `conninfo` is a "postgres://" or "postgresql://"
  // URL or a libpq key=value string. A URL's "statement_cache=on|off" query
  // key is taken out before libpq sees the URL and, when present, overrides
  // `options`. A failure's message never holds the password given in
  // `conninfo`.
  static Result<Connection, SqlError> open_postgres(std::string_view conninfo, const PostgresOptions& options = {});
  // Opens by URL scheme: postgres:// and postgresql:// (PostgreSQL),
  // sqlite://<path> (SQLite file; "sqlite:///abs/path" or a relative path;
  // a "?query" is dropped but for its statement_cache key) and
  // sqlite::memory: / sqlite://:memory: (a private in-memory database). Any
  // other scheme fails.
  static Result<Connection, SqlError> open(std::string_view url);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  Backend backend() const noexcept;
  std::string_view backend_name() const noexcept { return sql::backend_name(backend()); }
  // False once the backend knows the connection is broken (PostgreSQL: the
  // server went away); SQLite connections are always usable.
  bool is_usable() const noexcept;

  // Runs a batch of statements separated by ";" that take no parameters
  // (schema, pragmas). Rows they give are discarded.
  Result<void, SqlError> exec(std::string_view sql);
  // Prepares exactly one statement; trailing text that holds another
  // statement fails.
  Result<Statement, SqlError> prepare(std::string_view sql);

  Result<void, SqlError> set_busy_timeout(std::chrono::milliseconds timeout);

  // Runs `BEGIN` (on SQLite `BEGIN IMMEDIATE`, so a transaction that reads
  // before it writes waits for other writers); the returned guard rolls back
  // unless commit() is called.
  Result<class Transaction, SqlError> begin();

  // The database file's absolute path; empty for in-memory databases.
  std::string file_path() const;

 private:
  // The pool reads a connection's transaction state when it comes back.
  friend class Pool;
  explicit Connection(std::unique_ptr<detail::ConnectionImpl> impl);
  std::unique_ptr<detail::ConnectionImpl> impl_;
};

// An open transaction of a Connection: commit() ends it, otherwise the
// destructor rolls it back (ignoring a failed rollback). The Connection must
// outlive it.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Result<void, SqlError> commit();
  Result<void, SqlError> rollback();

 private:
  friend class Connection;
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

}  // namespace quorvel::common::sql
