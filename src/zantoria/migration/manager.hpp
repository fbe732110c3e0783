// MigrationManager: generates a migration from the difference between the
// registered models and the live schema, applies it, rolls it back, and
// lists what was applied. The tracking table (by default
// "_quorvel_migrations") in the same database is the only state; it is
// created on first use by every operation but generate_migration.
//
//   MigrationManager manager;
//   auto m = co_await manager.generate_migration(db->models(), db);
//   if (m) co_await manager.apply(*m, db);
//
// Atomicity: on PostgreSQL and SQLite apply and rollback run the applied
// check, their statements and the tracking-row write in one transaction,
// so a failure anywhere leaves neither statements nor row behind. On
// PostgreSQL that transaction first takes an advisory lock on the tracking
// table, so two sessions applying one version run one after the other and
// the second finds it applied. MariaDB commits each DDL statement on its
// own: there a failure leaves the statements before it applied and no row.
//
// Statement failures are Migration errors whose driver text is redacted.
// The manager holds only the table name and the clock: one manager may
// serve any number of callers.
//
// Checksums are stored for the record; nothing verifies them later.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/migration/diff.hpp"

namespace quorvel::zantoria::migration {

struct Migration {
  std::string version;
  std::string description;
  std::vector<std::string> up_sql;
  std::vector<std::string> down_sql;
  std::string checksum;  // of up_sql
  // Absent on a generated migration and on a listed one whose stored time
  // is not RFC 3339.
  std::optional<common::time::UtcDateTime> applied_at;
};

struct MigrationStatus {
  std::uint64_t applied_count = 0;
  std::optional<std::string> last_applied_version;
  bool has_pending = false;
  std::uint64_t pending_count = 0;
};

inline constexpr std::string_view kMigrationTable = "_quorvel_migrations";

class MigrationManager {
 public:
  // `clock` names migrations and stamps applied_at; it must outlive the
  // manager.
  explicit MigrationManager(const common::async::Clock& clock = common::async::system_clock(),
                            std::string table = std::string(kMigrationTable))
      : table_(std::move(table)), clock_(&clock) {}

  const std::string& table() const noexcept { return table_; }

  // The tracking table's CREATE TABLE IF NOT EXISTS for `dialect`.
  std::string tracking_table_sql(DatabaseDialect dialect) const;

  boost::asio::awaitable<Result<void, ZantoriaError>> ensure_table(std::shared_ptr<Zantoria> db) const;
  // Fails with Migration "no schema differences found — nothing to migrate"
  // when the diff is empty.
  boost::asio::awaitable<Result<Migration, ZantoriaError>> generate_migration(ModelList models,
                                                                            std::shared_ptr<Zantoria> db) const;
  // On MySQL a migration whose tracking row the table cannot hold (a
  // version over 255 characters, a text over 65,535 bytes) fails with
  // Migration "migration version \"v\" cannot be recorded on MySQL: ..."
  // before any statement runs.
  boost::asio::awaitable<Result<void, ZantoriaError>> apply(const Migration& migration,
                                                            std::shared_ptr<Zantoria> db) const;
  // Runs the stored reverse statements in stored order, then deletes the row.
  boost::asio::awaitable<Result<void, ZantoriaError>> rollback(std::string version, std::shared_ptr<Zantoria> db) const;
  // Ordered by version text.
  boost::asio::awaitable<Result<std::vector<Migration>, ZantoriaError>> list_applied(
      std::shared_ptr<Zantoria> db) const;
  boost::asio::awaitable<Result<MigrationStatus, ZantoriaError>> status(ModelList models,
                                                                        std::shared_ptr<Zantoria> db) const;
  boost::asio::awaitable<Result<bool, ZantoriaError>> has_pending(ModelList models,
                                                                  std::shared_ptr<Zantoria> db) const;

 private:
  boost::asio::awaitable<Result<void, ZantoriaError>> apply_in_transaction(const Migration& migration,
                                                                           std::shared_ptr<Zantoria> db) const;
  boost::asio::awaitable<Result<void, ZantoriaError>> rollback_in_transaction(std::string version,
                                                                              std::shared_ptr<Zantoria> db) const;
  std::string now_text() const;

  std::string table_;
  const common::async::Clock* clock_;
};

}  // namespace quorvel::zantoria::migration
