// DatabaseConnectionNode: opens a pool for a PostgreSQL, MySQL/MariaDB or
// SQLite URL and registers it under its pool key (action "connect"), checks
// it ("ping"), reports on it ("pool_status") or closes it ("disconnect").
// The connection string is resolved at every connect, from the
// `connection_string` setting or else the environment variable named by
// `connection_string_env`; it never reaches a message or a log line.
//
// Thread safety: the node holds only its configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/node/node.hpp"

namespace quorvel::nodes::sql {

struct ConnectionConfig {
  std::optional<std::string> connection_string;
  std::string connection_string_env = "DATABASE_URL";
  std::string pool_key = "default";
  std::uint32_t max_connections = 5;
  std::uint32_t min_connections = 1;
  std::uint64_t connect_timeout_ms = 30000;
  std::optional<std::uint64_t> idle_timeout_ms;
  std::optional<std::uint64_t> max_lifetime_ms;

  static ConnectionConfig from(const core::ValueMap& config);
};

Result<std::string, core::NodeError> resolve_connection_string(const ConnectionConfig& config);
// "postgres", "sqlite", "mysql" or "unknown", by case-sensitive prefix.
std::string_view detect_dialect(std::string_view url) noexcept;
// True when the URL, ASCII-lower-cased, holds ":memory:" or "mode=memory".
bool is_in_memory_url(std::string_view url);

std::unique_ptr<core::NodeFactory> make_database_connection_node_factory();

}  // namespace quorvel::nodes::sql
