// The shared `_quorvel_` schema of the SQL stores, and the error of setting
// up the infrastructure.
//
// ensure_schema may run any number of times, from any number of processes
// at once, on the same database: every statement is idempotent ("IF NOT
// EXISTS", "ON CONFLICT(version) DO NOTHING") and an "already exists"
// failure of a concurrent run counts as success. There is one schema
// version, 1 ("initial schema"), whose row keeps the time of the first run.
//
// The folder is named for what it holds rather than `sql/`, which beside
// concept folders that each hold SQL forms would read as where those live.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "common/sql/error.hpp"
#include "core/store_api/store_error.hpp"

namespace quorvel::common::sql {
class Pool;
}

namespace quorvel::stores {

// The error of infrastructure set-up:
//   Checkpoint  "checkpoint store error: <StoreError text>"
//   Database    "database error: <text>"
//   Config      "invalid config: <text>"
struct InfraErrorKinds {
  enum class Kind : std::uint8_t { Checkpoint, Database, Config };
  struct Checkpoint {
    core::StoreError error;
  };
  struct Database {
    std::string text;
  };
  struct Config {
    std::string text;
  };
  using Detail = std::variant<Checkpoint, Database, Config>;
  static constexpr std::string_view kKindNames[] = {"Checkpoint", "Database", "Config"};
};

class InfraError : public quorvel::common::ErrorBase<InfraErrorKinds> {
 public:
  static InfraError checkpoint(core::StoreError error) { return InfraError(Checkpoint{std::move(error)}); }
  static InfraError database(std::string text) { return InfraError(Database{std::move(text)}); }
  static InfraError config(std::string text) { return InfraError(Config{std::move(text)}); }
  // A driver failure as a Database error, its text redacted and masked:
  // failures of the connection itself (not reported by the server) have
  // paths and certificate subjects scrubbed too, and the user names and
  // passwords of `url`, the connection URL the failure came from, become
  // "***" where the driver quotes them.
  static InfraError from_driver_error(const common::sql::SqlError& error, std::string_view url = {});

  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

// The 24 statements ensure_schema sends, in order (the last one with a "?"
// for the time of the first run).
std::span<const std::string_view> infra_schema_statements();

// Runs one statement without arguments; an "already exists" failure counts
// as success. Other failures give the driver's text with URLs masked.
boost::asio::awaitable<Result<void, std::string>> run_schema_statement(std::shared_ptr<common::sql::Pool> pool,
                                                                       std::string sql);

// Creates the shared tables, their indexes and the schema version row; stops
// at the first failing statement and gives its masked driver text.
boost::asio::awaitable<Result<void, std::string>> ensure_schema(std::shared_ptr<common::sql::Pool> pool);

}  // namespace quorvel::stores
