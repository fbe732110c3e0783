// The SQLite backend of the SQL layer.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "common/sql/backend.hpp"
#include "common/sql/statement_cache.hpp"

namespace quorvel::common::sql::detail {
namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

SqlError error_of(sqlite3* db) { return SqlError{sqlite3_extended_errcode(db), sqlite3_errmsg(db)}; }
SqlError error_of_code(int rc) { return SqlError{rc, sqlite3_errstr(rc)}; }

// File modes are set without ever closing a descriptor that could carry
// SQLite's locks: POSIX record locks belong to the process and the inode,
// and closing any descriptor of that inode drops all of them, so another
// process would take the database for unused, rebuild its -shm under a
// live mapping and crash the holder (SIGBUS) or fail with "locking
// protocol".

// Serialises new-file creation among this process's openers: a second
// opener of the same new path waits until the creator's descriptor is
// closed, so it cannot have taken locks on the file by then.
std::mutex g_create_mu;

// Creates the database file 0600 when it does not exist yet, before SQLite
// opens it: SQLite creates its -wal, -shm and -journal files with the
// database file's mode, so they come out 0600 too. An existing path (file,
// symbolic link or other) is left to narrow_to_owner; failures are left for
// SQLite's own open to report.
void create_owner_only(const std::string& path) {
  std::lock_guard lock(g_create_mu);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly);
  if (fd < 0) return;
  // A umask that takes owner bits would leave a file SQLite cannot write.
  struct stat st{};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != kOwnerOnly) (void)::fchmod(fd, kOwnerOnly);
  // Nobody can hold a lock on a file made just now.
  ::close(fd);
}

// Takes the group and other bits off an existing regular file; never adds
// a bit. The file is reached through an O_PATH descriptor, whose close
// leaves the process's locks alone, and changed through its /proc link, so a
// symbolic link put in its place is not followed. Failures are ignored: the
// database stays usable, as it would be for a file owned by someone else.
void narrow_to_owner(const std::string& path) {
#ifdef O_PATH
  int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    struct stat now{};
    if (::chmod(link.c_str(), st.st_mode & S_IRWXU) != 0 && errno == ENOENT &&
        ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      // No /proc: by name, once the name still leads to the same file.
      (void)::chmod(path.c_str(), st.st_mode & S_IRWXU);
    }
  }
  ::close(fd);
#else
  // chmod by name opens no descriptor; the check before it is best effort.
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    (void)::chmod(path.c_str(), st.st_mode & S_IRWXU);
  }
#endif
}

// The database file of an open connection and the side files beside it,
// when they are files of the operating system's own VFS that this
// connection may write.
void narrow_open_database(sqlite3* db) {
  if (sqlite3_db_readonly(db, "main") != 0) return;
  sqlite3_vfs* vfs = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK || vfs == nullptr ||
      std::strncmp(vfs->zName, "unix", 4) != 0) {
    return;
  }
  const char* name = sqlite3_db_filename(db, "main");
  if (name == nullptr || *name == '\0') return;  // in memory or temporary
  const std::string path(name);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) narrow_to_owner(path + suffix);
}

bool is_lock_conflict(int rc) {
  const int primary = rc & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// How a connection waits for another connection's lock: its busy handler,
// and the pause before a statement SQLite refused without that handler runs
// again.
//
// SQLite's own handler backs off to 100 ms between tries, so a connection
// that has waited a while looks far less often than one that just arrived
// and loses the lock to every newcomer: with a few processes writing in
// turn, one can miss it for its whole timeout. This one looks every 0.5 to
// 1.5 ms (jittered, so waiters do not fall into step) until the timeout has
// passed since the first try at that lock. The cost: PRAGMA busy_timeout
// reads 0, and a PRAGMA busy_timeout run on the connection puts SQLite's
// handler back.
class LockWait {
 public:
  LockWait() : jitter_(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this) >> 4)) {}

  std::chrono::milliseconds timeout() const noexcept { return timeout_; }
  void set_timeout(std::chrono::milliseconds timeout) noexcept { timeout_ = timeout; }

  // The busy handler: nonzero to try the lock again. Inside a statement
  // run through locks it keeps that statement's deadline, so a run again
  // does not start a wait of its own.
  static int on_busy(void* self, int attempt) noexcept {
    auto& wait = *static_cast<LockWait*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0) wait.handler_gives_up_ = wait.statement_gives_up_.value_or(now + wait.timeout_);
    if (now >= wait.handler_gives_up_) return 0;
    wait.pause_until(wait.handler_gives_up_, now);
    return 1;
  }

  // The one deadline of a statement's whole wait, from its first try: the
  // busy handler and the runs again share it while the scope lives. A scope
  // inside another (a statement's step inside its compile-and-run) keeps
  // the outer deadline.
  class StatementScope {
   public:
    explicit StatementScope(LockWait& wait)
        : wait_(wait),
          outermost_(!wait.statement_gives_up_),
          give_up_(wait.statement_gives_up_.value_or(std::chrono::steady_clock::now() + wait.timeout_)) {
      wait_.statement_gives_up_ = give_up_;
    }
    ~StatementScope() {
      if (outermost_) wait_.statement_gives_up_.reset();
    }
    StatementScope(const StatementScope&) = delete;
    StatementScope& operator=(const StatementScope&) = delete;
    std::chrono::steady_clock::time_point give_up() const noexcept { return give_up_; }

   private:
    LockWait& wait_;
    bool outermost_;
    std::chrono::steady_clock::time_point give_up_;
  };

  // Sleeps one pause, never past `give_up`.
  void pause_until(std::chrono::steady_clock::time_point give_up, std::chrono::steady_clock::time_point now) {
    const auto pause = std::chrono::microseconds(500 + jitter_() % 1000);
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, give_up - now));
  }

 private:
  std::chrono::milliseconds timeout_{0};
  std::chrono::steady_clock::time_point handler_gives_up_{};
  std::optional<std::chrono::steady_clock::time_point> statement_gives_up_;
  std::minstd_rand jitter_;
};

// SQLite gives up at once, without the busy handler, where waiting could
// deadlock (a read lock that would have to become a write lock), while
// another connection recovers a killed writer's journal, on a journal-mode
// switch while another connection is in the file, and at a table another
// connection of a shared cache holds. A statement refused so is run again
// until the busy timeout has passed when that is safe: it was started
// outside any transaction and is still outside one (it changed nothing;
// SQLite may have rolled back the caller's transaction on a busy error, so
// being outside one now is not enough), or it stopped at a shared-cache
// table lock, which it meets before it does anything, inside a transaction
// that is still open.
bool may_run_again(sqlite3* db, int rc, bool started_outside_transaction) {
  if (!is_lock_conflict(rc)) return false;
  const bool outside_now = sqlite3_get_autocommit(db) != 0;
  if (started_outside_transaction) return outside_now;
  return rc == SQLITE_LOCKED_SHAREDCACHE && !outside_now;
}

// Steps a statement that has handed out no row yet, running it again while
// may_run_again allows, within one busy timeout from the first try: the
// busy handler's waits inside the steps count against it, so a statement
// refused after the handler waited the whole timeout is not run again.
int step_through_locks(sqlite3* db, sqlite3_stmt* stmt, LockWait& wait) {
  const bool outside = sqlite3_get_autocommit(db) != 0;
  const LockWait::StatementScope scope(wait);
  const auto give_up = scope.give_up();
  int rc = sqlite3_step(stmt);
  if (!may_run_again(db, rc, outside)) return rc;
  for (auto now = std::chrono::steady_clock::now(); now < give_up && may_run_again(db, rc, outside);
       now = std::chrono::steady_clock::now()) {
    sqlite3_reset(stmt);
    wait.pause_until(give_up, now);
    rc = sqlite3_step(stmt);
  }
  return rc;
}

// Compiling reads the schema, which another connection may hold locked (a
// shared cache's schema table while it changes the schema); compiling again
// changes nothing.
int prepare_through_locks(sqlite3* db, std::string_view sql, unsigned flags, sqlite3_stmt** stmt, const char** tail,
                          LockWait& wait) {
  const LockWait::StatementScope scope(wait);
  const auto give_up = scope.give_up();
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, stmt, tail);
  if (!is_lock_conflict(rc)) return rc;
  for (auto now = std::chrono::steady_clock::now(); now < give_up && is_lock_conflict(rc);
       now = std::chrono::steady_clock::now()) {
    wait.pause_until(give_up, now);
    rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, stmt, tail);
  }
  return rc;
}

bool is_file_path(std::string_view path, bool uri) {
  if (path.empty() || path == ":memory:") return false;
  return !(uri && path.starts_with("file:"));
}

// The connection's compiled statements that no Statement uses right now.
class SqliteStatementCache {
 public:
  using Cache = StatementCache<sqlite3_stmt*>;
  using Node = Cache::Node;

  SqliteStatementCache() = default;
  ~SqliteStatementCache() { clear(); }
  SqliteStatementCache(const SqliteStatementCache&) = delete;
  SqliteStatementCache& operator=(const SqliteStatementCache&) = delete;

  Node take(std::string_view text) { return cache_.take(text); }
  static sqlite3_stmt* handle_of(Node& node) { return Cache::value_of(node); }

  // A handle comes back rewound and without its bindings: an unfinished
  // query would otherwise keep its read transaction open, and the cache
  // would keep copies of the last values bound (whole checkpoints).
  void give_back(Node node) {
    scrub(Cache::value_of(node));
    release(cache_.put(std::move(node)));
  }
  void give_back(std::string_view text, sqlite3_stmt* stmt) {
    scrub(stmt);
    release(cache_.add(text, stmt));
  }

  void clear() {
    cache_.clear([](sqlite3_stmt* stmt) { sqlite3_finalize(stmt); });
  }

 private:
  static void scrub(sqlite3_stmt* stmt) {
    // sqlite3_reset repeats the last step's error; the reset itself worked.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
  static void release(std::optional<sqlite3_stmt*> stmt) {
    if (stmt) sqlite3_finalize(*stmt);
  }

  Cache cache_;
};

class SqliteStatement final : public StatementImpl {
 public:
  using Node = SqliteStatementCache::Node;

  // A handle of no cache: finalized with the statement.
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  // A handle compiled now for `text`, to join `home` when done.
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt, SqliteStatementCache* home, std::string_view text)
      : db_(db), stmt_(stmt), home_(home), text_(text) {}
  // A handle taken out of `home`, to go back there when done.
  SqliteStatement(sqlite3* db, SqliteStatementCache* home, Node node)
      : db_(db), stmt_(SqliteStatementCache::handle_of(node)), home_(home), node_(std::move(node)) {}
  ~SqliteStatement() override {
    if (home_ == nullptr) {
      sqlite3_finalize(stmt_);
    } else if (!node_.empty()) {
      home_->give_back(std::move(node_));
    } else {
      home_->give_back(text_, stmt_);
    }
  }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  Result<void, SqlError> bind_null(int index) override { return check(sqlite3_bind_null(stmt_, index)); }
  Result<void, SqlError> bind_int64(int index, std::int64_t value) override {
    return check(sqlite3_bind_int64(stmt_, index, value));
  }
  Result<void, SqlError> bind_double(int index, double value) override {
    return check(sqlite3_bind_double(stmt_, index, value));
  }
  Result<void, SqlError> bind_text(int index, std::string_view value) override {
    return check(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  Result<void, SqlError> bind_blob(int index, std::string_view bytes) override {
    // A null pointer would bind NULL instead of an empty blob.
    const char* data = bytes.data() != nullptr ? bytes.data() : "";
    return check(sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT));
  }
  Result<void, SqlError> bind_text_borrowed(int index, std::string_view value) override {
    return check(sqlite3_bind_text64(stmt_, index, value.data() != nullptr ? value.data() : "", value.size(),
                                     SQLITE_STATIC, SQLITE_UTF8));
  }
  Result<void, SqlError> bind_blob_borrowed(int index, std::string_view bytes) override {
    const char* data = bytes.data() != nullptr ? bytes.data() : "";
    return check(sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_STATIC));
  }
  // SQLite keeps no parameter types: each goes as its storage class.
  Result<void, SqlError> bind_typed_null(int index, ParamType) override { return bind_null(index); }
  Result<void, SqlError> bind_bool(int index, bool value) override { return bind_int64(index, value ? 1 : 0); }
  Result<void, SqlError> bind_int16(int index, std::int16_t value) override { return bind_int64(index, value); }
  Result<void, SqlError> bind_int32(int index, std::int32_t value) override { return bind_int64(index, value); }
  Result<void, SqlError> bind_float32(int index, float value) override {
    return bind_double(index, static_cast<double>(value));
  }
  int parameter_count() const override { return sqlite3_bind_parameter_count(stmt_); }

  // The connection's way of waiting for locks, for a statement that met one.
  void set_lock_wait(LockWait* wait) noexcept { lock_wait_ = wait; }

  Result<bool, SqlError> step() override {
    const int rc =
        gave_rows_ || lock_wait_ == nullptr ? sqlite3_step(stmt_) : step_through_locks(db_, stmt_, *lock_wait_);
    if (rc == SQLITE_ROW) {
      gave_rows_ = true;
      return true;
    }
    gave_rows_ = false;
    if (rc == SQLITE_DONE) {
      changes_ = sqlite3_stmt_readonly(stmt_) ? 0 : static_cast<std::uint64_t>(sqlite3_changes64(db_));
      // Finished statements take new bindings at once.
      sqlite3_reset(stmt_);
      return false;
    }
    SqlError error = error_of(db_);
    sqlite3_reset(stmt_);
    return Err(std::move(error));
  }
  std::uint64_t changes() const override { return changes_; }
  Result<void, SqlError> reset() override {
    // sqlite3_reset repeats the last step's error; the reset itself worked.
    sqlite3_reset(stmt_);
    gave_rows_ = false;
    return {};
  }
  Result<void, SqlError> clear_bindings() override { return check(sqlite3_clear_bindings(stmt_)); }

  int column_count() const override { return sqlite3_column_count(stmt_); }
  std::string_view column_name(int column) const override {
    const char* name = sqlite3_column_name(stmt_, column);
    return name != nullptr ? std::string_view(name) : std::string_view();
  }
  ColumnType column_type(int column) const override {
    switch (sqlite3_column_type(stmt_, column)) {
      case SQLITE_INTEGER: return ColumnType::Integer;
      case SQLITE_FLOAT: return ColumnType::Float;
      case SQLITE_TEXT: return ColumnType::Text;
      case SQLITE_BLOB: return ColumnType::Blob;
      default: return ColumnType::Null;
    }
  }
  std::int64_t column_int64(int column) const override { return sqlite3_column_int64(stmt_, column); }
  double column_double(int column) const override { return sqlite3_column_double(stmt_, column); }
  std::string_view column_text(int column) const override {
    // The pointer first, then the length: asking for the length first may
    // convert the value twice.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (p == nullptr) return {};
    return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
  }
  std::string_view column_blob(int column) const override {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    if (p == nullptr) return {};
    return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
  }

  // The declared type of the table column the result column comes from;
  // empty for an expression.
  std::string_view column_type_name(int column) const override {
    const char* type = sqlite3_column_decltype(stmt_, column);
    return type != nullptr ? std::string_view(type) : std::string_view();
  }
  // A column's declared type is advice to SQLite; what a value is, is its
  // storage class, so strict reads go by that.
  Result<bool, SqlError> read_bool(int column) const override {
    if (sqlite3_column_type(stmt_, column) == SQLITE_INTEGER) {
      const auto v = sqlite3_column_int64(stmt_, column);
      if (v == 0 || v == 1) return v == 1;
    }
    return Err(type_mismatch(*this, column, "bool"));
  }
  Result<std::int64_t, SqlError> read_integer(int column) const override {
    if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return Err(type_mismatch(*this, column, "an integer"));
    return sqlite3_column_int64(stmt_, column);
  }
  Result<double, SqlError> read_float(int column) const override {
    if (sqlite3_column_type(stmt_, column) != SQLITE_FLOAT) return Err(type_mismatch(*this, column, "a float"));
    return sqlite3_column_double(stmt_, column);
  }
  Result<std::string_view, SqlError> read_text(int column) const override {
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return Err(type_mismatch(*this, column, "text"));
    return column_text(column);
  }
  Result<std::string_view, SqlError> read_bytes(int column) const override {
    if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) return Err(type_mismatch(*this, column, "bytes"));
    return column_blob(column);
  }

 private:
  Result<void, SqlError> check(int rc) const {
    if (rc == SQLITE_OK) return {};
    return Err(rc == SQLITE_MISUSE || rc == SQLITE_RANGE || rc == SQLITE_TOOBIG ? error_of_code(rc) : error_of(db_));
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  SqliteStatementCache* home_ = nullptr;
  std::string text_;  // the cache key of a handle compiled now
  Node node_;         // the cache entry of a handle taken out
  std::uint64_t changes_ = 0;
  // A statement that handed out rows is never run again from its start.
  bool gave_rows_ = false;
  LockWait* lock_wait_ = nullptr;
};

class SqliteConnection final : public ConnectionImpl {
 public:
  SqliteConnection(sqlite3* db, bool cache_statements) : db_(db), cache_statements_(cache_statements) {}
  ~SqliteConnection() override {
    cache_.clear();
    sqlite3_close_v2(db_);
  }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  Backend backend() const noexcept override { return Backend::Sqlite; }

  // Statement by statement, each waiting for locks as a prepared one does.
  Result<void, SqlError> exec(std::string_view sql) override {
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) return Err(error_of_code(SQLITE_TOOBIG));
    while (!sql.empty()) {
      sqlite3_stmt* stmt = nullptr;
      const char* tail = nullptr;
      // Compiling and running one statement share one wait.
      const LockWait::StatementScope scope(lock_wait_);
      if (prepare_through_locks(db_, sql, 0, &stmt, &tail, lock_wait_) != SQLITE_OK) return Err(error_of(db_));
      // SQLite reads no further than a NUL, as it did when given the text whole.
      const auto used = static_cast<std::size_t>(tail - sql.data());
      if (stmt == nullptr && used == 0) break;
      sql.remove_prefix(used);
      if (stmt == nullptr) continue;  // blank or a comment
      int rc = step_through_locks(db_, stmt, lock_wait_);
      while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
      std::optional<SqlError> error;
      if (rc != SQLITE_DONE) error = error_of(db_);
      sqlite3_finalize(stmt);
      if (error) return Err(std::move(*error));
    }
    return {};
  }

  Result<std::unique_ptr<StatementImpl>, SqlError> prepare(std::string_view sql) override {
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) return Err(error_of_code(SQLITE_TOOBIG));
    if (cache_statements_) {
      // Schema changes since the handle was compiled are SQLite's to handle:
      // a v2/v3 handle compiles itself again when it next steps.
      if (auto node = cache_.take(sql); !node.empty()) {
        return with_lock_wait(std::make_unique<SqliteStatement>(db_, &cache_, std::move(node)));
      }
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const unsigned flags = cache_statements_ ? SQLITE_PREPARE_PERSISTENT : 0;
    int rc = prepare_through_locks(db_, sql, flags, &stmt, &tail, lock_wait_);
    if (rc != SQLITE_OK) return Err(error_of(db_));
    if (stmt == nullptr) return Err(SqlError{SQLITE_MISUSE, "no SQL statement given"});
    // Anything after the first statement must be blank or comments.
    const std::size_t used = static_cast<std::size_t>(tail - sql.data());
    if (used < sql.size()) {
      sqlite3_stmt* extra = nullptr;
      rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(sql.size() - used), &extra, nullptr);
      sqlite3_finalize(extra);
      if (rc != SQLITE_OK || extra != nullptr) {
        sqlite3_finalize(stmt);
        return Err(SqlError{SQLITE_MISUSE, "more than one SQL statement given"});
      }
    }
    if (!cache_statements_) return with_lock_wait(std::make_unique<SqliteStatement>(db_, stmt));
    return with_lock_wait(std::make_unique<SqliteStatement>(db_, stmt, &cache_, sql));
  }

  // The statement is compiled and read, never stepped.
  Result<std::vector<ColumnDescription>, SqlError> describe(std::string_view sql) override {
    QV_TRY_ASSIGN(auto stmt, prepare(sql));
    std::vector<ColumnDescription> out;
    const int n = stmt->column_count();
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      out.push_back(ColumnDescription{std::string(stmt->column_name(i)), std::string(stmt->column_type_name(i))});
    }
    return out;
  }

  Result<void, SqlError> set_busy_timeout(std::chrono::milliseconds timeout) override {
    const auto ms = timeout.count() < 0 ? 0 : (timeout.count() > INT_MAX ? INT_MAX : timeout.count());
    int rc = ms == 0 ? sqlite3_busy_handler(db_, nullptr, nullptr)
                     : sqlite3_busy_handler(db_, &LockWait::on_busy, &lock_wait_);
    if (rc != SQLITE_OK) return Err(error_of(db_));
    lock_wait_.set_timeout(std::chrono::milliseconds(ms));
    return {};
  }
  std::chrono::milliseconds busy_timeout() const noexcept override { return lock_wait_.timeout(); }

  // A statement stepped but neither finished nor reset still holds its
  // read (or write) open, and a Statement somewhere still drives it: no
  // rollback makes that connection safe to hand on.
  TransactionState transaction_state() noexcept override {
    for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s != nullptr; s = sqlite3_next_stmt(db_, s)) {
      if (sqlite3_stmt_busy(s) != 0) return TransactionState::Unknown;
    }
    return sqlite3_get_autocommit(db_) != 0 ? TransactionState::Idle : TransactionState::InTransaction;
  }

  // sqlite3_interrupt is safe from any thread while the connection is open,
  // and does nothing when no statement runs.
  std::function<bool()> stop_sender() override {
    return [db = db_] {
      sqlite3_interrupt(db);
      return true;
    };
  }

  std::string file_path() const override {
    const char* name = sqlite3_db_filename(db_, "main");
    return name != nullptr ? std::string(name) : std::string();
  }

 private:
  std::unique_ptr<StatementImpl> with_lock_wait(std::unique_ptr<SqliteStatement> stmt) {
    stmt->set_lock_wait(&lock_wait_);
    return stmt;
  }

  sqlite3* db_;
  bool cache_statements_;
  SqliteStatementCache cache_;
  LockWait lock_wait_;
};

}  // namespace

Result<std::unique_ptr<ConnectionImpl>, SqlError> open_sqlite(std::string_view path, const SqliteOptions& options) {
  if (auto nul = path.find('\0'); nul != std::string_view::npos) {
    return Err(SqlError{SQLITE_CANTOPEN, "nul byte found in path at position " + std::to_string(nul)});
  }
  const std::string name(path);
  int flags = options.read_only ? SQLITE_OPEN_READONLY
                                : (SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0));
  if (options.uri) flags |= SQLITE_OPEN_URI;
  flags |= options.serialized ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX;

  if (!options.read_only && options.create && is_file_path(path, options.uri)) create_owner_only(name);

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqlError error = db != nullptr ? error_of(db) : error_of_code(rc);
    sqlite3_close_v2(db);
    return Err(std::move(error));
  }
  // Narrows a file that existed with wider modes, or one a "file:" URI made,
  // before any side file is created for it.
  narrow_open_database(db);
  auto conn = std::make_unique<SqliteConnection>(db, options.statement_cache);
  QV_TRY(conn->set_busy_timeout(options.busy_timeout));
  return std::unique_ptr<ConnectionImpl>(std::move(conn));
}

}  // namespace quorvel::common::sql::detail
