/*
 * Turns a schema diff into a migration, runs it, and keeps one row per applied version in a
 * tracking table. Apply and rollback first make sure that table exists, then part by dialect:
 * PostgreSQL and SQLite do check, statements and row change on one connection inside one
 * transaction, while MySQL makes a separate call for each step. Statement lists are joined into
 * one text when a row is written and split again when it is read, so rollback runs what was
 * stored, not what a caller holds. Status sets the stored rows beside a fresh diff of the models.
 */
#include "zantoria/migration/manager.hpp"

#include <optional>
#include <utility>

#include "common/quote.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/migration/naming.hpp"

namespace quorvel::zantoria::migration {

namespace {

namespace sql = common::sql;
using core::Value;

ZantoriaError migration_error(std::string message) {
  return ZantoriaError(ZantoriaError::Migration{std::move(message)});
}

// The version and the statement are shown quoted, so a text with spaces,
// quotes or line feeds cannot blur where it ends.
std::string already_applied(std::string_view version) {
  return "migration version " + common::quoted(version) + " has already been applied";
}

std::string not_found(std::string_view version) {
  return "migration version " + common::quoted(version) + " not found in tracking table";
}

std::string statement_failed(std::string_view verb, std::string_view version, std::string_view statement,
                             std::string_view error) {
  return "failed to " + std::string(verb) + " migration " + common::quoted(version) + " at statement " +
         common::quoted(statement) + ": " + std::string(error);
}

// Serialises apply and rollback of one tracking table across sessions for
// the length of the transaction it is taken in.
std::string advisory_lock_sql(std::string_view table) {
  // hashtext turns the name into the integer key the lock needs. Two names with the same hash
  // would only make their sessions wait for each other. The lock ends with the transaction, so
  // there is no unlock call. The table name goes into the literal as it is, which relies on
  // ensure_table having validated it first.
  return "SELECT pg_advisory_xact_lock(hashtext('quorvel_migrations:" + std::string(table) + "'))";
}

// Built outside the coroutines: GCC 12 miscompiles braced lists inside them.
template <class... Texts>
std::vector<Value> text_params(const Texts&... texts) {
  std::vector<Value> out;
  // The fold below appends in argument order, so the n-th argument meets the n-th placeholder of
  // the statement.
  out.reserve(sizeof...(texts));
  (out.emplace_back(std::string_view(texts)), ...);
  return out;
}

// The order must stay that of the column list in the INSERT of apply, since the values are matched
// by position alone.
std::vector<Value> insert_params(const Migration& m, const std::string& applied_at) {
  return text_params(m.version, m.description, m.checksum, join_statements(m.up_sql), join_statements(m.down_sql),
                     applied_at);
}

// A tracking row read back: the six texts in column order (the first that
// is missing or not a text fails), the statement lists split, a time that
// is not RFC 3339 left absent.
Result<Migration, ZantoriaError> migration_from_row(const RowMap& row) {
  Migration m;
  QV_TRY_ASSIGN(m.version, row_string(row, "version"));
  QV_TRY_ASSIGN(m.description, row_string(row, "description"));
  QV_TRY_ASSIGN(m.checksum, row_string(row, "checksum"));
  QV_TRY_ASSIGN(std::string up, row_string(row, "up_sql"));
  QV_TRY_ASSIGN(std::string down, row_string(row, "down_sql"));
  QV_TRY_ASSIGN(std::string at, row_string(row, "applied_at"));
  // A list stored as empty text comes back as an empty list, not as one empty statement, because
  // the split drops blank pieces.
  m.up_sql = split_statements(up);
  m.down_sql = split_statements(down);
  if (auto parsed = common::time::UtcDateTime::parse_rfc3339(at)) m.applied_at = *parsed;
  return m;
}

// Chooses the path in apply and rollback. MySQL commits implicitly at each DDL statement, so a
// transaction around them could not undo them.
bool transactional(DatabaseDialect d) { return d != DatabaseDialect::MySql; }

// The tracking row's limits on MySQL: the key is VARCHAR(255) (characters),
// every other text a TEXT (bytes). Elsewhere every column is an unbounded
// TEXT.
constexpr std::size_t kMySqlVersionChars = 255;
constexpr std::size_t kMySqlTextBytes = 65535;

// Counts code points by skipping UTF-8 continuation bytes, those of the form 10xxxxxx. The two
// bytes C3 A9 count as one: C3 masks to C0 and is counted, A9 masks to 80 and is not.
std::size_t utf8_chars(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// MariaDB commits each DDL statement as it runs, so a tracking row the
// table cannot hold would fail only after the schema had changed, leaving
// a migration applied and unrecorded: the row is checked before anything
// runs.
std::optional<ZantoriaError> unrecordable(const Migration& m, DatabaseDialect d) {
  if (d != DatabaseDialect::MySql) return std::nullopt;
  const std::string prefix = "migration version " + common::quoted(m.version) + " cannot be recorded on MySQL: ";
  const std::string suffix = "; nothing was applied";
  if (const std::size_t n = utf8_chars(m.version); n > kMySqlVersionChars) {
    return migration_error(prefix + "the version is " + std::to_string(n) +
                           " characters long, and the tracking table's version column holds at most " +
                           std::to_string(kMySqlVersionChars) + suffix);
  }
  // The lists are measured as they are stored, separators included: two statements of 10 bytes
  // each take 25, with 5 for the separator. A text of exactly 65535 bytes still passes.
  const std::pair<std::string_view, std::size_t> texts[] = {
      {"description", m.description.size()},
      {"checksum", m.checksum.size()},
      {"up_sql", join_statements(m.up_sql).size()},
      {"down_sql", join_statements(m.down_sql).size()},
  };
  for (const auto& [column, bytes] : texts) {
    if (bytes <= kMySqlTextBytes) continue;
    return migration_error(prefix + "its " + std::string(column) + " is " + std::to_string(bytes) +
                           " bytes, and the tracking table's TEXT column holds at most " +
                           std::to_string(kMySqlTextBytes) + suffix);
  }
  return std::nullopt;
}

// What one transaction on a pooled connection ended with: a driver failure
// (SqlError, outside), or a migration failure the caller reports as is.
using TxOutcome = Result<std::optional<ZantoriaError>, sql::SqlError>;

// Works on the caller's connection, so the count is read inside the transaction already open there
// and, on PostgreSQL, under its lock.
Result<bool, sql::SqlError> version_recorded(sql::Connection& conn, DatabaseDialect d, const std::string& table,
                                             const std::string& version) {
  // A placeholder cannot stand for a table name, so the name is spliced in and only the version is
  // bound.
  QV_TRY_ASSIGN(sql::Statement stmt, conn.prepare(express::render_placeholders(
                                         "SELECT COUNT(*) as cnt FROM " + table + " WHERE version = ?", d)));
  // Parameter indexes count from 1, while the row columns read below count from 0.
  QV_TRY(stmt.bind_text(1, version));
  QV_TRY_ASSIGN(bool has_row, stmt.step());
  if (!has_row) return false;
  const bool recorded = stmt.row().type(0) == sql::ColumnType::Integer && stmt.row().int64(0) >= 1;
  // The count is taken before the reset because it belongs to the current row. The reset ends the
  // read, as SQLite can refuse to drop a table while a query on the same connection is still open.
  QV_TRY(stmt.reset());
  return recorded;
}

}  // namespace

// With version as the primary key, a second row for one version fails at the INSERT even if the
// earlier check let it through.
std::string MigrationManager::tracking_table_sql(DatabaseDialect dialect) const {
  // MySQL cannot key a TEXT column without a prefix length.
  const std::string_view key = dialect == DatabaseDialect::MySql ? "VARCHAR(255)" : "TEXT";
  return "CREATE TABLE IF NOT EXISTS " + table_ + " (version " + std::string(key) +
         " PRIMARY KEY, description TEXT NOT NULL, checksum TEXT NOT NULL, up_sql TEXT NOT NULL, down_sql TEXT NOT "
         "NULL, applied_at TEXT NOT NULL)";
}

// The time comes from the manager's clock, not from the database server.
std::string MigrationManager::now_text() const {
  return common::time::UtcDateTime::from_system(clock_->system_now()).to_rfc3339_offset();
}

boost::asio::awaitable<Result<void, ZantoriaError>> MigrationManager::ensure_table(std::shared_ptr<Zantoria> db) const {
  // Must come before any SQL is built: the statements of this class splice table_ in unquoted, and
  // apply, rollback and list_applied all pass through here first.
  if (auto valid = validate_sql_identifier(table_); !valid) co_return Err(std::move(valid).error());
  if (db->dialect() != DatabaseDialect::Postgres) co_return co_await db->execute_statement(tracking_table_sql(db->dialect()));
  // Two sessions creating the table at once can collide in PostgreSQL's
  // catalogue even with IF NOT EXISTS; the lock makes the second wait.
  const std::string text = "BEGIN; " + advisory_lock_sql(table_) + "; " + tracking_table_sql(db->dialect()) + "; COMMIT";
  // The lock belongs to the session that ran BEGIN, so the whole text goes to one acquired
  // connection. The callback borrows text, which stays alive in this coroutine's frame until the
  // await ends.
  auto done = co_await db->acquire([&text](sql::Connection& conn) -> Result<void, sql::SqlError> {
    return conn.exec(text);
  });
  if (!done) co_return Err(ZantoriaError::database(std::move(done).error()));
  co_return Result<void, ZantoriaError>{};
}

boost::asio::awaitable<Result<Migration, ZantoriaError>> MigrationManager::generate_migration(
    ModelList models, std::shared_ptr<Zantoria> db) const {
  // models is passed as a copy because the statement generator needs the same list again below.
  auto diff = co_await diff_schema(models, db);
  if (!diff) co_return Err(std::move(diff).error());
  if (diff->empty()) co_return Err(migration_error("no schema differences found — nothing to migrate"));
  auto statements = generate_migration_sql(*diff, db->dialect(), models);
  if (!statements) co_return Err(std::move(statements).error());
  Migration m;
  m.version = generate_name(*diff, *clock_);
  m.description = describe(*diff);
  // Must be computed before the move below, which would leave the forward list without its
  // statements.
  m.checksum = checksum(statements->first);
  m.up_sql = std::move(statements->first);
  m.down_sql = std::move(statements->second);
  co_return m;
}

// The migration is held by reference across every suspension, so the caller must keep it alive
// until the awaitable finishes.
boost::asio::awaitable<Result<void, ZantoriaError>> MigrationManager::apply(const Migration& migration,
                                                                            std::shared_ptr<Zantoria> db) const {
  // Comes before ensure_table, so a refused migration does not even create the tracking table.
  if (auto refused = unrecordable(migration, db->dialect())) co_return Err(std::move(*refused));
  if (auto made = co_await ensure_table(db); !made) co_return Err(std::move(made).error());
  if (transactional(db->dialect())) co_return co_await apply_in_transaction(migration, db);

  // From here on only MySQL is served, and each step stands by itself. The version is looked up
  // first, so that a migration already recorded fails before its statements run a second time.
  auto count = co_await db->execute_raw_params("SELECT COUNT(*) as cnt FROM " + table_ + " WHERE version = ?",
                                               text_params(migration.version));
  if (!count) co_return Err(std::move(count).error());
  if (!count->empty()) {
    const Value* cnt = count->front().get("cnt");
    const auto* n = cnt ? cnt->as_integer() : nullptr;
    if (n != nullptr && *n >= 1) co_return Err(migration_error(already_applied(migration.version)));
  }
  auto outcomes = co_await db->execute_ddl_batch(migration.up_sql);
  if (!outcomes) co_return Err(std::move(outcomes).error());
  // The batch call can succeed as a whole while a single statement failed, so each outcome is
  // looked at and the first failure is reported with its own text.
  for (const auto& o : *outcomes) {
    if (o.success) continue;
    co_return Err(migration_error(
        statement_failed("apply", migration.version, o.sql, o.error ? *o.error : std::string("unknown error"))));
  }
  // Written last, after every statement succeeded, so a row means that the whole forward list ran.
  auto inserted = co_await db->execute_raw_params(
      "INSERT INTO " + table_ +
          " (version, description, checksum, up_sql, down_sql, applied_at) VALUES (?, ?, ?, ?, ?, ?)",
      insert_params(migration, now_text()));
  if (!inserted) co_return Err(std::move(inserted).error());
  co_return Result<void, ZantoriaError>{};
}

boost::asio::awaitable<Result<void, ZantoriaError>> MigrationManager::apply_in_transaction(
    const Migration& migration, std::shared_ptr<Zantoria> db) const {
  const DatabaseDialect d = db->dialect();
  // Taken before the wait for a connection and for the lock, so it marks the start of the attempt
  // and not the commit.
  const std::string applied_at = now_text();
  // The callback has two ways to fail. A SqlError becomes a database error below, while a
  // migration failure travels as a successful outcome with the optional set, so it reaches the
  // caller unwrapped.
  auto done = co_await db->acquire([&](sql::Connection& conn) -> TxOutcome {
    QV_TRY_ASSIGN(sql::Transaction tx, conn.begin());
    // The lock has to come before the check. Otherwise two sessions could both count 0 and both
    // run the statements; with it, the second one counts only after the first has ended its
    // transaction.
    if (d == DatabaseDialect::Postgres) QV_TRY(conn.exec(advisory_lock_sql(table_)));
    QV_TRY_ASSIGN(bool recorded, version_recorded(conn, d, table_, migration.version));
    if (recorded) return std::optional<ZantoriaError>(migration_error(already_applied(migration.version)));
    for (const std::string& text : migration.up_sql) {
      // The inner lambda catches what QV_TRY returns. Without it a driver error would leave the
      // whole callback at once, and the message could not name the statement that failed. It also
      // ends each prepared statement before the next one is prepared.
      auto ran = [&]() -> Result<void, sql::SqlError> {
        QV_TRY_ASSIGN(sql::Statement stmt, conn.prepare(text));
        QV_TRY(stmt.run());
        return {};
      }();
      if (!ran) {
        return std::optional<ZantoriaError>(
            migration_error(statement_failed("apply", migration.version, text, redacted_driver_error_text(ran.error()))));
      }
    }
    QV_TRY_ASSIGN(sql::Statement insert,
                  conn.prepare(express::render_placeholders(
                      "INSERT INTO " + table_ +
                          " (version, description, checksum, up_sql, down_sql, applied_at) VALUES (?, ?, ?, ?, ?, ?)",
                      d)));
    // The indexes follow the column list of the INSERT above, and the lists are joined just as
    // migration_from_row and rollback expect to split them.
    QV_TRY(insert.bind_text(1, migration.version));
    QV_TRY(insert.bind_text(2, migration.description));
    QV_TRY(insert.bind_text(3, migration.checksum));
    QV_TRY(insert.bind_text(4, join_statements(migration.up_sql)));
    QV_TRY(insert.bind_text(5, join_statements(migration.down_sql)));
    QV_TRY(insert.bind_text(6, applied_at));
    QV_TRY(insert.run());
    // Makes the schema change and its row visible together and, on PostgreSQL, releases the lock.
    // Each return above leaves the transaction uncommitted.
    QV_TRY(tx.commit());
    return std::optional<ZantoriaError>();
  });
  if (!done) co_return Err(ZantoriaError::database(std::move(done).error()));
  // The first star opens the Result, the second the optional with the migration failure. An empty
  // optional means the commit went through.
  if (*done) co_return Err(std::move(**done));
  co_return Result<void, ZantoriaError>{};
}

boost::asio::awaitable<Result<void, ZantoriaError>> MigrationManager::rollback(std::string version,
                                                                               std::shared_ptr<Zantoria> db) const {
  // On a database without the tracking table this creates an empty one, so the caller gets the
  // "not found" failure instead of a driver error about a missing table.
  if (auto made = co_await ensure_table(db); !made) co_return Err(std::move(made).error());
  if (transactional(db->dialect())) co_return co_await rollback_in_transaction(std::move(version), db);

  auto rows = co_await db->execute_raw_params("SELECT down_sql FROM " + table_ + " WHERE version = ?",
                                              text_params(version));
  if (!rows) co_return Err(std::move(rows).error());
  if (rows->empty()) co_return Err(migration_error(not_found(version)));
  const Value* stored = rows->front().get("down_sql");
  const auto* text = stored ? stored->as_string() : nullptr;
  // A null pointer covers both an absent column and a value of another type.
  if (text == nullptr) co_return Err(migration_error("down_sql column is missing or not a string"));
  auto outcomes = co_await db->execute_ddl_batch(split_statements(text->view()));
  if (!outcomes) co_return Err(std::move(outcomes).error());
  for (const auto& o : *outcomes) {
    if (o.success) continue;
    co_return Err(
        migration_error(statement_failed("rollback", version, o.sql, o.error ? *o.error : std::string("unknown error"))));
  }
  // Reached only when every reverse statement succeeded. After a failure the row stays and the
  // version still counts as applied.
  auto deleted = co_await db->execute_raw_params("DELETE FROM " + table_ + " WHERE version = ?",
                                                 text_params(version));
  if (!deleted) co_return Err(std::move(deleted).error());
  co_return Result<void, ZantoriaError>{};
}

boost::asio::awaitable<Result<void, ZantoriaError>> MigrationManager::rollback_in_transaction(
    std::string version, std::shared_ptr<Zantoria> db) const {
  const DatabaseDialect d = db->dialect();
  auto done = co_await db->acquire([&](sql::Connection& conn) -> TxOutcome {
    QV_TRY_ASSIGN(sql::Transaction tx, conn.begin());
    if (d == DatabaseDialect::Postgres) QV_TRY(conn.exec(advisory_lock_sql(table_)));
    // Declared outside the block so that it outlives the query. The block closes select before the
    // reverse statements run, since these may drop tables and an open read could stand in their
    // way.
    std::vector<std::string> statements;
    {
      QV_TRY_ASSIGN(sql::Statement select, conn.prepare(express::render_placeholders(
                                               "SELECT down_sql FROM " + table_ + " WHERE version = ?", d)));
      QV_TRY(select.bind_text(1, version));
      QV_TRY_ASSIGN(bool has_row, select.step());
      if (!has_row) return std::optional<ZantoriaError>(migration_error(not_found(version)));
      if (select.row().type(0) != sql::ColumnType::Text) {
        return std::optional<ZantoriaError>(migration_error("down_sql column is missing or not a string"));
      }
      // The split copies each piece into its own string, so the list stays valid after the reset.
      statements = split_statements(select.row().text(0));
      QV_TRY(select.reset());
    }
    // With an empty stored list nothing runs here and only the row is deleted.
    for (const std::string& text : statements) {
      auto ran = [&]() -> Result<void, sql::SqlError> {
        QV_TRY_ASSIGN(sql::Statement stmt, conn.prepare(text));
        QV_TRY(stmt.run());
        return {};
      }();
      if (!ran) {
        return std::optional<ZantoriaError>(
            migration_error(statement_failed("rollback", version, text, redacted_driver_error_text(ran.error()))));
      }
    }
    QV_TRY_ASSIGN(sql::Statement del, conn.prepare(express::render_placeholders(
                                          "DELETE FROM " + table_ + " WHERE version = ?", d)));
    QV_TRY(del.bind_text(1, version));
    QV_TRY(del.run());
    QV_TRY(tx.commit());
    return std::optional<ZantoriaError>();
  });
  if (!done) co_return Err(ZantoriaError::database(std::move(done).error()));
  if (*done) co_return Err(std::move(**done));
  co_return Result<void, ZantoriaError>{};
}

boost::asio::awaitable<Result<std::vector<Migration>, ZantoriaError>> MigrationManager::list_applied(
    std::shared_ptr<Zantoria> db) const {
  if (auto made = co_await ensure_table(db); !made) co_return Err(std::move(made).error());
  // Generated versions start with a fixed-width UTC stamp, so text order is also the order of
  // their creation. Versions named by hand sort by their text alone.
  auto rows = co_await db->execute_raw(
      "SELECT version, description, checksum, up_sql, down_sql, applied_at FROM " + table_ + " ORDER BY version ASC");
  if (!rows) co_return Err(std::move(rows).error());
  std::vector<Migration> out;
  out.reserve(rows->size());
  for (const RowMap& row : *rows) {
    auto m = migration_from_row(row);
    // One row that cannot be read fails the whole list; no partial list is returned.
    if (!m) co_return Err(std::move(m).error());
    out.push_back(std::move(*m));
  }
  co_return out;
}

boost::asio::awaitable<Result<MigrationStatus, ZantoriaError>> MigrationManager::status(
    ModelList models, std::shared_ptr<Zantoria> db) const {
  auto applied = co_await list_applied(db);
  if (!applied) co_return Err(std::move(applied).error());
  auto diff = co_await diff_schema(std::move(models), db);
  if (!diff) co_return Err(std::move(diff).error());
  MigrationStatus s;
  s.applied_count = applied->size();
  // The greatest version in text order, which need not be the one with the latest applied_at.
  if (!applied->empty()) s.last_applied_version = applied->back().version;
  // Counts differences, not migrations: two new tables and one modified column give 3.
  s.pending_count = diff->change_count();
  s.has_pending = s.pending_count != 0;
  co_return s;
}

boost::asio::awaitable<Result<bool, ZantoriaError>> MigrationManager::has_pending(
    ModelList models, std::shared_ptr<Zantoria> db) const {
  // Runs the full status, so asking also creates the tracking table when it is absent.
  auto st = co_await status(std::move(models), std::move(db));
  if (!st) co_return Err(std::move(st).error());
  co_return st->has_pending;
}

}  // namespace quorvel::zantoria::migration
