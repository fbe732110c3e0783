/*
 * Opens, probes, reports on and closes database connection pools, one action per execution. The
 * factory reads the configuration once into a ConnectionConfig held by the node; execution then
 * picks the action and finds the pool by its key in a PoolRegistry taken from the execution
 * context. Pools live in that registry and not in the node, so a connect must come first: without
 * one, ping fails, while pool_status and disconnect answer with an unconnected result. Only
 * connect resolves the connection string and builds pool options, and it also hands the pool to
 * the ResourceRegistry when there is one.
 */
#include "nodes/sql/database_connection.hpp"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "common/ascii.hpp"
#include "common/log.hpp"
#include "core/nodes/node_support.hpp"
#include "core/resource/resource_registry.hpp"
#include "core/runtime/execution_context.hpp"
#include "nodes/sql/sql_support.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::sql {

namespace database_connection_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "DatabaseConnectionNode";

// "None" for a pinned pool's idle timeout and lifetime: far enough away to
// never pass, near enough that adding it to a clock reading cannot overflow.
constexpr std::chrono::milliseconds kNever = std::chrono::hours(24 * 365 * 50);
// A wait of this length or more is logged as a warning; it does not fail the acquisition.
constexpr std::chrono::seconds kSlowAcquire{2};

std::vector<ParamRow> input_rows() {
  return {{"action", ParamType::Kind::String, "One of: connect, ping, disconnect, pool_status", true, true}};
}

std::vector<ParamRow> output_rows() {
  return {
      {"connected", ParamType::Kind::Boolean, "Whether the pool is active", false, true},
      {"pool_key", ParamType::Kind::String, "The registry key for this pool", false, true},
      {"pool_size", ParamType::Kind::Integer, "Total connections in the pool", false, true},
      {"idle_connections", ParamType::Kind::Integer, "Number of idle connections", false, true},
      {"latency_ms", ParamType::Kind::Integer, "Ping latency in milliseconds", false, true},
      {"driver", ParamType::Kind::String, "Detected database driver name", false, true},
  };
}

// Gives nullopt for a missing key, a value that is not an Integer, a negative number or one above
// `max`. Out-of-range values are dropped, not clamped: with a 32-bit limit, 4294967296 counts as
// not given.
std::optional<std::uint64_t> read_u64(const ValueMap& config, std::string_view key, std::uint64_t max) {
  const Value* v = config.get(key);
  if (v == nullptr || v->as_integer() == nullptr) return std::nullopt;
  const std::int64_t i = *v->as_integer();
  if (i < 0 || static_cast<std::uint64_t>(i) > max) return std::nullopt;
  return static_cast<std::uint64_t>(i);
}

// Fills all six outputs, so every successful action returns the same shape. `driver` is a dialect
// name only after connect; ping and pool_status give "detected", and an absent pool gives "none".
ValueMap outputs(bool connected, const std::string& key, std::int64_t size, std::int64_t idle, std::int64_t latency,
                 std::string_view driver) {
  ValueMap out;
  out.insert("connected", Value(connected));
  out.insert("pool_key", Value(key));
  out.insert("pool_size", Value(size));
  out.insert("idle_connections", Value(idle));
  out.insert("latency_ms", Value(latency));
  out.insert("driver", Value(driver));
  return out;
}

class DatabaseConnectionNode final : public core::nodes::ParamListNode {
 public:
  explicit DatabaseConnectionNode(ConnectionConfig config)
      : core::nodes::ParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        config_(std::move(config)) {}

  std::string_view type_name() const override { return kType; }

  // Takes what it needs from `inputs` and `ctx` before awaiting run, which then owns its arguments
  // and never touches the context. An action that is not a String is left unset and so is reported
  // as missing.
  boost::asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                             const core::ExecutionContext& ctx) const override {
    std::optional<std::string> action;
    if (const Value* v = inputs.get("action"); v != nullptr && v->as_string() != nullptr) {
      action = std::string(v->as_string()->view());
    }
    auto registry = pool_registry_for(ctx);
    auto resources = ctx.resources();
    co_return co_await run(std::move(action), std::move(registry), std::move(resources));
  }

 private:
  boost::asio::awaitable<Result<ValueMap, NodeError>> run(std::optional<std::string> action,
                                                         std::shared_ptr<PoolRegistry> registry,
                                                         std::shared_ptr<core::ResourceRegistry> resources) const {
    if (!action) co_return Err(NodeError::missing_input("action"));
    const std::string& key = config_.pool_key;
    if (*action == "connect") co_return co_await connect(std::move(registry), std::move(resources));
    // Passing the registry by reference is sound because this frame keeps its shared_ptr until the
    // awaited ping has finished.
    if (*action == "ping") co_return co_await ping(*registry);
    if (*action == "disconnect") {
      PoolHandle pool = registry->get(key);
      // Disconnecting a key that has no pool is not an error; it returns the same outputs as a
      // real disconnect, so the action can be repeated.
      if (pool) co_await close_pool(pool);
      (void)registry->remove(key);
      // The ResourceRegistry offers no removal: the resource stays until the
      // runtime shuts down, when closing the (already closed) pool again is
      // harmless.
      co_return outputs(false, key, 0, 0, 0, "none");
    }
    if (*action == "pool_status") {
      PoolHandle pool = registry->get(key);
      if (!pool) co_return outputs(false, key, 0, 0, 0, "none");
      // These are the pool's own counters and no query is sent: `connected` here means that a pool
      // is registered, not that the server answered.
      const auto stats = pool->stats();
      co_return outputs(true, key, stats.open, stats.idle, 0, "detected");
    }
    co_return Err(NodeError::invalid_input("action", "one of: connect, ping, disconnect, pool_status", *action));
  }

  Result<csql::PoolOptions, NodeError> pool_options(const std::string& url) const {
    // A pool of no connections could never serve anything: refuse it before
    // connecting at all.
    if (config_.max_connections == 0) {
      return Err(NodeError::invalid_input("max_connections", "at least 1", "0"));
    }
    csql::PoolOptions options;
    options.mariadb = true;
    options.max_connections = config_.max_connections;
    // Keeps the minimum within the maximum: min 5 with max 2 becomes 2.
    options.min_connections = std::min(config_.min_connections, config_.max_connections);
    // The configured timeout can be as large as a signed 64-bit integer allows, so it is capped at
    // kNever, which is 1,576,800,000,000 ms.
    options.acquire_timeout = std::chrono::milliseconds(
        std::min<std::uint64_t>(config_.connect_timeout_ms, static_cast<std::uint64_t>(kNever.count())));
    options.test_before_acquire = true;
    auto clamp = [](std::uint64_t ms) {
      return std::chrono::milliseconds(std::min<std::uint64_t>(ms, static_cast<std::uint64_t>(kNever.count())));
    };
    // The test is for presence, not for a nonzero value: an explicit 0 stays 0, and only an unset
    // field takes the default of 600 s here or 1800 s below.
    options.idle_timeout = config_.idle_timeout_ms ? clamp(*config_.idle_timeout_ms) : std::chrono::seconds(600);
    options.max_lifetime = config_.max_lifetime_ms ? clamp(*config_.max_lifetime_ms) : std::chrono::seconds(1800);
    // This must follow the assignments above, since it overrides them. With more than one
    // connection allowed, the configured times stand even for an in-memory URL.
    if (is_in_memory_url(url) && config_.max_connections == 1) {
      // Recycling the only connection would drop the in-memory database.
      options.idle_timeout = kNever;
      options.max_lifetime = kNever;
      // Warn only when a configured value is being ignored; replacing the defaults is silent. Each
      // field is logged only if it was set.
      if (config_.idle_timeout_ms || config_.max_lifetime_ms) {
        common::log::Fields fields{{"reason", "in_memory_single_conn"}};
        if (config_.max_lifetime_ms) {
          fields.push_back({"ignored_max_lifetime_ms", std::to_string(*config_.max_lifetime_ms)});
        }
        if (config_.idle_timeout_ms) {
          fields.push_back({"ignored_idle_timeout_ms", std::to_string(*config_.idle_timeout_ms)});
        }
        common::log::warn(kConnectionTarget,
                          "pinning pool max_lifetime/idle_timeout to None for a single-connection in-memory SQLite "
                          "pool; recycling the sole connection would destroy the in-memory database",
                          std::move(fields));
      }
    }
    // The callback captures nothing, so it stays valid in a pool that outlives this node. A wait
    // of 1999 ms is silent and one of 2000 ms is logged.
    options.on_acquire = [](std::chrono::nanoseconds waited, bool) {
      if (waited >= kSlowAcquire) {
        common::log::warn(kConnectionTarget, "slow connection acquisition",
                          {{"waited_ms", std::to_string(
                                             std::chrono::duration_cast<std::chrono::milliseconds>(waited).count())}});
      }
    };
    return options;
  }

  // Everything that can fail before the insert leaves the registry as it was, so a bad URL or an
  // unreachable server does not disturb a pool already held under the key.
  boost::asio::awaitable<Result<ValueMap, NodeError>> connect(std::shared_ptr<PoolRegistry> registry,
                                                             std::shared_ptr<core::ResourceRegistry> resources) const {
    auto url = resolve_connection_string(config_);
    if (!url) co_return Err(std::move(url).error());
    const std::string_view dialect = detect_dialect(*url);
    auto options = pool_options(*url);
    if (!options) co_return Err(std::move(options).error());
    // The closure owns copies of the URL and options, so it depends on nothing in this frame while
    // offload runs it.
    auto open = [url = *url, options = *options]() { return csql::Pool::open(url, options); };
    auto opened = co_await offload(std::move(open));
    if (!opened) {
      // The driver's text goes, redacted, to the debug log only; the caller gets a fixed message
      // without it.
      common::log::debug(kConnectionTarget, "Database connection failed", {{"error", redacted(opened.error())}});
      co_return Err(NodeError::execution_failed("failed to connect to database (check connection string and network)"));
    }
    PoolHandle pool = std::move(*opened);
    const std::string& key = config_.pool_key;
    // On success insert gives back the pool that held this key before, or an empty handle if the
    // key was free. `pool` is passed as a copy because it is still needed below.
    auto inserted = registry->insert(key, pool);
    if (!inserted) {
      // The registry did not take the new pool, so it is closed here before the error is returned.
      co_await close_pool(pool);
      co_return Err(NodeError::execution_failed("cannot register pool '" + key + "': " + inserted.error()));
    }
    if (PoolHandle displaced = std::move(*inserted)) {
      common::log::info(kConnectionTarget, "Closing displaced pool on reconnect", {{"pool_key", key}});
      // The new pool is already registered at this point, so a lookup made while the old one is
      // closing finds the new one.
      co_await close_pool(std::move(displaced));
    }
    // Without a ResourceRegistry this step is skipped and connect still succeeds.
    if (resources) {
      auto registered =
          co_await resources->register_resource(key, std::make_shared<PoolResource>(key, pool, registry));
      if (!registered) {
        co_return Err(NodeError::execution_failed("cannot register pool resource '" + key +
                                                  "': " + registered.error().to_string()));
      }
      common::log::debug(kConnectionTarget, "Pool registered with ResourceRegistry for lifecycle management",
                         {{"pool_key", key}});
    }
    // `pool_size` is the configured maximum and `idle_connections` is 0 here; live counts come
    // from ping and pool_status.
    co_return outputs(true, key, config_.max_connections, 0, 0, dialect);
  }

  boost::asio::awaitable<Result<ValueMap, NodeError>> ping(const PoolRegistry& registry) const {
    const std::string& key = config_.pool_key;
    PoolHandle pool = registry.get(key);
    if (!pool) co_return Err(no_pool_error(key));
    // The clock starts before the pool is asked to run the query, so the latency covers everything
    // pool->run does, not just the SELECT. It is cut to whole milliseconds: 0.7 ms reads as 0. A
    // steady clock keeps system time changes out of it.
    const auto start = std::chrono::steady_clock::now();
    auto select_one = [](csql::Connection& c) -> Result<void, csql::SqlError> { return c.exec("SELECT 1"); };
    auto pinged = co_await pool->run(select_one);
    if (!pinged) {
      common::log::debug(kConnectionTarget, "Database ping failed", {{"error", redacted(pinged.error())}});
      co_return Err(NodeError::execution_failed("database ping failed"));
    }
    const auto latency =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const auto stats = pool->stats();
    co_return outputs(true, key, stats.open, stats.idle, latency, "detected");
  }

  // The coroutines above hold references to `pool_key` inside this member across their awaits, so
  // the node must outlive its executions.
  ConnectionConfig config_;
};

}  // namespace database_connection_detail

using namespace database_connection_detail;

// Never fails: a field that is missing, of the wrong type or out of range keeps the struct's
// default, and no error is reported.
ConnectionConfig ConnectionConfig::from(const core::ValueMap& config) {
  ConnectionConfig c;
  if (const Value* v = config.get("connection_string"); v != nullptr && v->as_string() != nullptr) {
    c.connection_string = std::string(v->as_string()->view());
  }
  if (const Value* v = config.get("connection_string_env"); v != nullptr && v->as_string() != nullptr) {
    c.connection_string_env = std::string(v->as_string()->view());
  }
  if (const Value* v = config.get("pool_key"); v != nullptr && v->as_string() != nullptr) {
    c.pool_key = std::string(v->as_string()->view());
  }
  constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
  constexpr std::uint64_t kI64 = std::numeric_limits<std::int64_t>::max();
  if (auto n = read_u64(config, "max_connections", kU32)) c.max_connections = static_cast<std::uint32_t>(*n);
  if (auto n = read_u64(config, "min_connections", kU32)) c.min_connections = static_cast<std::uint32_t>(*n);
  if (auto n = read_u64(config, "connect_timeout_ms", kI64)) c.connect_timeout_ms = *n;
  // Assigned without a test, unlike the fields above, so that nullopt survives as "not set" and
  // pool_options can tell it from 0.
  c.idle_timeout_ms = read_u64(config, "idle_timeout_ms", kI64);
  c.max_lifetime_ms = read_u64(config, "max_lifetime_ms", kI64);
  return c;
}

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The leading bits give the sequence length: 0xC3 shifted right by 5 is 0x6, so 2 bytes. A
    // stray continuation byte such as 0x80 fits no case and gives 0, which is refused.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The length test also stops a sequence cut off at the end of the text from being read past
    // it.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

// A configured string wins whenever it is present, and the environment is then not read. A
// variable that is set but fails the UTF-8 check gives the same error as one that is unset.
Result<std::string, core::NodeError> resolve_connection_string(const ConnectionConfig& config) {
  if (config.connection_string) return *config.connection_string;
  const char* value = std::getenv(config.connection_string_env.c_str());
  if (value == nullptr || !valid_utf8(value)) {
    return Err(NodeError::execution_failed("connection string not found: neither 'connection_string' config nor '" +
                                           config.connection_string_env + "' environment variable is set"));
  }
  // Copied at once, since the buffer getenv returns may change when the environment is modified.
  return std::string(value);
}

// Prefixes are matched case-sensitively, so "SQLITE:" gives "unknown". That does not stop a
// connect: the name is only reported in its `driver` output. The returned views are of literals
// and do not depend on `url`.
std::string_view detect_dialect(std::string_view url) noexcept {
  if (url.starts_with("postgres://") || url.starts_with("postgresql://")) return "postgres";
  if (url.starts_with("sqlite:")) return "sqlite";
  if (url.starts_with("mysql://")) return "mysql";
  return "unknown";
}

// Looks anywhere in the lowercased URL, so both "sqlite::memory:" and a "mode=memory" query
// parameter count. pool_options relies on this to decide whether to pin the pool.
bool is_in_memory_url(std::string_view url) {
  const std::string lower = common::to_lower(url);
  return lower.find(":memory:") != std::string::npos || lower.find("mode=memory") != std::string::npos;
}

// Building a node neither resolves the connection string nor opens anything, so a wrong setting
// shows up only when connect runs.
std::unique_ptr<core::NodeFactory> make_database_connection_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Manages database connection pools with lifecycle operations",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"sql", "database", "connection", "pool"}),
      [](ValueMap config) -> core::NodeResult {
        return std::shared_ptr<const core::Node>(
            std::make_shared<DatabaseConnectionNode>(ConnectionConfig::from(config)));
      });
}

}  // namespace quorvel::nodes::sql
