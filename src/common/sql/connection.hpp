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
// Backends: SQLite, PostgreSQL (libpq) and MariaDB/MySQL (libmariadb),
// chosen by Connection::open from the URL's scheme. Parameters are written
// ?1 / ?NNN on SQLite, $1 on PostgreSQL (SQLite accepts $1 too, so one "$n"
// text serves both) and ? on MariaDB (dialect.hpp rewrites). Calls block the
// calling thread; the asynchronous Pool (pool.hpp) runs them on threads of
// its own.
//
// Typed parameters and reads: bind_bool, bind_int16/32/64, bind_float32/64,
// bind_text, bind_bytes and bind_null(index, ParamType) give the database
// the value with its type (PostgreSQL: the type's OID; MariaDB: the
// matching field type); Row::get_* read a column as one type and fail,
// naming the column, when its type is of another family, its value does not
// fit, or it is NULL: never a silent conversion. Row::int64/float64/text/blob
// stay the lenient reads they always were. One exception on PostgreSQL: a
// text parameter goes untyped (OID 0), so the server infers its type from
// where it stands and `WHERE id = $1` compares with an integer, uuid or date
// column without a cast in the text; a parameter with nothing to infer from
// needs one: `SELECT pg_typeof($1)` fails with "could not determine data
// type of parameter $1", `SELECT pg_typeof($1::text)` does not.
//
// Statement cache: a connection keeps the compiled form of the texts it
// prepared (SQLite: the sqlite3_stmt; PostgreSQL: a named prepared
// statement on the server per text and parameter types; MariaDB: the
// server-side prepared statement), up to 64 (MariaDB: the URL key
// statement-cache-capacity), the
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
// Locks (SQLite): every open, exec(), prepare() and statement waits for
// another connection's lock until the busy timeout (SqliteOptions), polling
// every millisecond or so rather than backing off, so a connection that has
// waited long is not starved by newcomers. A statement SQLite refuses
// without waiting (a journal-mode switch while another connection is in the
// file, a journal being recovered, a shared-cache table lock, a deferred
// transaction's upgrade) runs again until that timeout when that is safe:
// begun and still outside a transaction, or stopped at a table lock inside
// one. A refusal that leaves the caller's transaction unusable is the
// transaction's to retry: transaction() runs a whole one again from a fresh
// BEGIN IMMEDIATE.
//
// Thread safety: a Connection and its Statements belong to one thread at a
// time (the owner serialises access, e.g. behind a mutex). Distinct
// connections may be used concurrently. A Statement must not outlive the
// Connection that prepared it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/result.hpp"
#include "common/sql/error.hpp"

namespace quorvel::common::sql {

namespace detail {
class ConnectionImpl;
class StatementImpl;
}  // namespace detail

enum class Backend : std::uint8_t { Sqlite, Postgres, Mariadb };

// The name a connection reports for its backend: "SQLite", "PostgreSQL" or
// "MariaDB".
std::string_view backend_name(Backend backend) noexcept;

// The storage class of a column value in the current row.
enum class ColumnType : std::uint8_t { Null, Integer, Float, Text, Blob };

// The type of a typed parameter, and of a NULL given one.
enum class ParamType : std::uint8_t { Text, Bool, Int16, Int32, Int64, Float32, Float64, Bytes };

// A result column as describe() reports it: its name and its type's name as
// the database gives it (PostgreSQL: the type's name, e.g. "numeric";
// MariaDB: the field type, e.g. "DECIMAL"; SQLite: the declared type of the
// table column, empty for an expression).
struct ColumnDescription {
  std::string name;
  std::string type;
  bool operator==(const ColumnDescription&) const = default;
};

// How a MariaDB connection uses TLS. Preferred uses it when the server
// offers it; Required fails unless the link is encrypted; VerifyCa and
// VerifyIdentity also check the server's certificate against the CA (the
// client library checks the host name with it, so both are as strict as
// VerifyIdentity).
enum class SslMode : std::uint8_t { Disabled, Preferred, Required, VerifyCa, VerifyIdentity };

// Options of Connection::open_mariadb; a mysql:// or mariadb:// URL gives
// them (url.hpp).
struct MariadbOptions {
  std::string host = "localhost";
  unsigned port = 3306;
  std::string user;
  std::string password;  // never put in a message
  std::string database;
  std::string socket;  // a Unix socket path; when empty, TCP to host:port
  SslMode ssl_mode = SslMode::Preferred;
  std::string ssl_ca;
  std::string ssl_cert;
  std::string ssl_key;
  std::string charset = "utf8mb4";
  std::string collation;  // empty: the charset's default
  std::string time_zone;  // empty: the server's
  // Server-side prepared statements kept per connection; 0 turns the cache
  // off (every Statement prepares and closes its own).
  std::size_t statement_cache_capacity = 64;
};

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
  // The column's type as the database names it (see ColumnDescription).
  std::string_view type_name(int column) const;
  bool is_null(int column) const { return type(column) == ColumnType::Null; }
  // The backend's conversions apply when the stored type differs (SQLite:
  // NULL reads as 0 / "" / empty blob).
  std::int64_t int64(int column) const;
  double float64(int column) const;
  std::string_view text(int column) const;
  std::string_view blob(int column) const;

  // Typed reads. Each fails on NULL and on a column of another family:
  // get_bool wants a boolean (PostgreSQL bool; MariaDB and SQLite an integer
  // holding 0 or 1), the integer reads an integer column whose value fits,
  // the float reads a floating-point column (float32 only a value a float
  // holds exactly), get_text a column that is not numeric, boolean or
  // binary, get_bytes a binary column (bytea, a binary-collated MariaDB
  // string or BLOB, an SQLite blob). Views share the row's lifetime.
  Result<bool, SqlError> get_bool(int column) const;
  Result<std::int16_t, SqlError> get_int16(int column) const;
  Result<std::int32_t, SqlError> get_int32(int column) const;
  Result<std::int64_t, SqlError> get_int64(int column) const;
  Result<float, SqlError> get_float32(int column) const;
  Result<double, SqlError> get_float64(int column) const;
  Result<std::string_view, SqlError> get_text(int column) const;
  Result<std::string_view, SqlError> get_bytes(int column) const;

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
  // Typed parameters: the value goes with its type (bind_text stays untyped
  // on PostgreSQL, so the server types it from its use as it would a quoted
  // literal; a NULL of ParamType::Text is typed text).
  Result<void, SqlError> bind_null(int index, ParamType type);
  Result<void, SqlError> bind_bool(int index, bool value);
  Result<void, SqlError> bind_int16(int index, std::int16_t value);
  Result<void, SqlError> bind_int32(int index, std::int32_t value);
  Result<void, SqlError> bind_float32(int index, float value);
  Result<void, SqlError> bind_float64(int index, double value) { return bind_double(index, value); }
  Result<void, SqlError> bind_bytes(int index, std::string_view bytes) { return bind_blob(index, bytes); }
  // bind_text and bind_blob without the copy where the backend can (SQLite;
  // the others copy as ever): the bytes must stay where they are, unchanged,
  // until the parameter is bound again or the statement is destroyed, for
  // every run of the statement in between.
  Result<void, SqlError> bind_text_borrowed(int index, std::string_view value);
  Result<void, SqlError> bind_blob_borrowed(int index, std::string_view bytes);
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
  // The pool runs a statement without blocking through its backend.
  friend class Pool;
  explicit Statement(std::unique_ptr<detail::StatementImpl> impl);
  std::unique_ptr<detail::StatementImpl> impl_;
};

// Stops, from another thread, the statement a connection is running, so
// a caller that gave up on it (a timeout, a cancelled task) can have the
// connection back at once instead of when the statement ends on its own.
// Connection::stopper() makes one on the connection's own thread; stop()
// may then be called from any thread until disarm(), which the
// connection's user calls before running anything the stop must not reach
// (giving the connection back to a pool included).
//
// PostgreSQL and MariaDB get the request on a connection of their own with
// the same settings (pg_cancel_backend, KILL QUERY), so a server that only
// takes TLS takes it too; SQLite is interrupted in the process. The
// statement then fails with the backend's error (SQLSTATE 57014, MariaDB
// 1317, SQLite SQLITE_INTERRUPT) and the connection stays usable, inside
// whatever transaction it was in. A stop that finds no statement running
// stops nothing; a later statement is never stopped.
//
// Thread safety: stop() and disarm() may race each other from any threads.
class StatementStopper {
 public:
  explicit StatementStopper(std::function<bool()> send) : send_(std::move(send)) {}
  StatementStopper(const StatementStopper&) = delete;
  StatementStopper& operator=(const StatementStopper&) = delete;

  // Sends the stop and waits for the request's round trip (a connect and
  // one statement); false when it could not be sent, the backend has no way
  // to stop a statement, or disarm() came first.
  bool stop();
  // From now on stop() does nothing; first waits for a stop() that is being
  // sent.
  void disarm();

 private:
  std::mutex mu_;
  std::function<bool()> send_;  // empty once disarmed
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
  // Connects to MariaDB (or MySQL) with server-side prepared statements,
  // the found-rows flag off (run() counts the rows a statement changed, not
  // the ones it matched) and the connection character set `charset`. A
  // failure carries the server's error code and SQLSTATE; its message never
  // holds the password.
  static Result<Connection, SqlError> open_mariadb(const MariadbOptions& options);
  // Connects to PostgreSQL: `conninfo` is a "postgres://" or "postgresql://"
  // URL or a libpq key=value string. A URL's "statement_cache=on|off" query
  // key is taken out before libpq sees the URL and, when present, overrides
  // `options`. A failure's message never holds the password given in
  // `conninfo`.
  static Result<Connection, SqlError> open_postgres(std::string_view conninfo, const PostgresOptions& options = {});
  // Opens by URL scheme: postgres:// and postgresql:// (PostgreSQL),
  // mysql:// and mariadb:// (MariaDB, see parse_mariadb_url in url.hpp),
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
  // The result columns `sql` would give, in order, from preparing it alone:
  // nothing runs. Empty for a statement that gives no rows.
  Result<std::vector<ColumnDescription>, SqlError> describe(std::string_view sql);

  // Runs `sql`, a "COPY ... FROM STDIN", with `data` as its whole input, in
  // the format the text names (copy_text.hpp writes the text format), and
  // gives the rows it copied. PostgreSQL only: the other backends fail
  // without running anything. A row the server refuses fails the COPY whole,
  // with the server's error, and copies nothing.
  Result<std::uint64_t, SqlError> copy_in(std::string_view sql, std::string_view data);

  // How long a call waits for another connection's lock (SQLite; see
  // SqliteOptions::busy_timeout). Zero on the other backends.
  Result<void, SqlError> set_busy_timeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds busy_timeout() const noexcept;

  // The statement that opens a transaction here: `BEGIN`, on SQLite
  // `BEGIN IMMEDIATE`, so a transaction that reads before it writes waits
  // for other writers. For callers that hold the transaction themselves.
  std::string_view begin_sql() const noexcept;
  // Runs begin_sql(); the returned guard rolls back unless commit() is called.
  Result<class Transaction, SqlError> begin();

  // Runs `body(Connection&)` (giving Result<T, SqlError>) inside one
  // transaction opened with begin_sql(), and commits once it gives a value;
  // when it fails, or the commit does, the transaction is rolled back and
  // that failure is the result. On SQLite a transaction that ran into
  // another connection's lock which waiting did not resolve (a busy
  // timeout that ran out on a commit, a shared-cache table held, a busy
  // error SQLite returns without waiting) is rolled back and run again from
  // a fresh BEGIN IMMEDIATE, for as long as less than the busy timeout has
  // passed since the first BEGIN. So `body` runs once per attempt, and
  // anything it keeps outside the connection must be set afresh each time.
  template <class F>
  auto transaction(F&& body) -> std::invoke_result_t<F&, Connection&>;

  // The database file's absolute path; empty for in-memory databases.
  std::string file_path() const;

  // What stops this connection's running statement from another thread
  // (see StatementStopper). Call it on the connection's own thread; it must
  // be disarmed before the connection closes.
  std::shared_ptr<StatementStopper> stopper();

 private:
  // The pool reads a connection's transaction state when it comes back.
  friend class Pool;
  explicit Connection(std::unique_ptr<detail::ConnectionImpl> impl);
  // Whether transaction() runs again after `error`: a lock conflict on
  // SQLite, the connection back outside any transaction, and time left
  // before `give_up`; pauses a moment first.
  bool transaction_again(const SqlError& error, std::chrono::steady_clock::time_point give_up);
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

template <class F>
auto Connection::transaction(F&& body) -> std::invoke_result_t<F&, Connection&> {
  using R = std::invoke_result_t<F&, Connection&>;
  const auto give_up = std::chrono::steady_clock::now() + busy_timeout();
  for (;;) {
    R out = [&]() -> R {
      QV_TRY_ASSIGN(Transaction tx, begin());
      R done = body(*this);
      if (!done) return done;  // the guard rolls back
      QV_TRY(tx.commit());
      return done;
    }();
    if (out || !transaction_again(out.error(), give_up)) return out;
  }
}

}  // namespace quorvel::common::sql
