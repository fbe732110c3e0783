// The framework's log events of connection set-up and of the express API,
// as one table: for each event its level, target, message and field names in
// the order the event declares them (the value too, where it is fixed).
// Events go out through common::log.
//
//   log_events::emit<LogEvent::PostgresSslmodeConfigured>(mode);
//   log_events::emit<LogEvent::ReplicaPoolFailed>(error.to_string());
//   log_events::emit<LogEvent::MysqlTlsNegotiated>("primary", [&] { return cipher(); });
//
// emit() takes, in order, the text for the message's "{}" (events whose
// message has one; it is URL-masked before it is shown) and then one value
// per field that is not fixed; the count is checked at compile time. When no
// output takes the event's level, emit() returns after that one check and
// formats nothing: a value is turned into text only once the event will be
// written. Values may be texts, booleans, numbers, anything with
// to_string(), or a callable giving a text, which is then called only when
// the event is written.
//
// Thread-safe: the table is constant, and common::log may be called from
// any thread.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/float_text.hpp"
#include "common/log.hpp"

namespace quorvel::zantoria {

enum class LogEvent : std::uint8_t {
  // quorvel_zantoria::connection
  PostgresSslmodeConfigured,
  PostgresSslmodeDefault,
  MysqlSslModeConfigured,
  MysqlSslModePolicyApplied,
  MysqlSslModeUnset,
  MysqlReplicaSslModeConfigured,
  MysqlReplicaSslModePolicyApplied,
  MysqlReplicaSslModeUnset,
  LightweightPoolFallback,
  StartupValidationFailed,
  ReplicaIsSqlite,
  ReplicaHealthy,
  ReplicaHealthCheckFailed,
  ReplicaPoolFailed,
  MysqlTlsPlaintext,
  MysqlTlsUnknown,
  MysqlTlsNegotiated,
  // quorvel_zantoria::express
  CacheSlotAlreadyPopulated,
  BulkUpsertTenantConflict,
  BulkUpsertRowError,
  // quorvel_zantoria::pg_any_decode
  PgAnyFallbackRetry,
};

namespace log_events {

inline constexpr std::string_view kConnectionTarget = "quorvel_zantoria::connection";
inline constexpr std::string_view kExpressTarget = "quorvel_zantoria::express";
inline constexpr std::string_view kPgAnyDecodeTarget = "quorvel_zantoria::pg_any_decode";

struct FieldSpec {
  std::string_view name;
  std::string_view fixed_value = {};  // empty: given at emit()
  bool fixed = false;
};

struct EventSpec {
  LogEvent id;
  common::log::Level level;
  std::string_view target;
  std::string_view message;  // may hold one "{}", filled at emit()
  std::span<const FieldSpec> fields;

  constexpr bool message_has_gap() const { return message.find("{}") != std::string_view::npos; }
  // How many values emit() takes.
  constexpr std::size_t free_values() const {
    std::size_t n = message_has_gap() ? 1 : 0;
    for (const auto& f : fields) n += f.fixed ? 0 : 1;
    return n;
  }
};

namespace table_detail {
using L = common::log::Level;
inline constexpr FieldSpec kSslmode[] = {{"sslmode"}};
inline constexpr FieldSpec kSslmodeDefault[] = {{"sslmode", "prefer (default)", true}};
inline constexpr FieldSpec kSslMode[] = {{"ssl_mode"}};
inline constexpr FieldSpec kPolicyApplied[] = {{"ssl_mode", "required", true},
                                               {"source", "zantoria default policy", true}};
inline constexpr FieldSpec kUnset[] = {{"ssl_mode", "preferred (driver default)", true},
                                       {"plaintext_fallback", "true", true}};
inline constexpr FieldSpec kPlaintext[] = {{"tls", "false", true}, {"role"}};
inline constexpr FieldSpec kTlsUnknown[] = {{"role"}, {"error"}};
inline constexpr FieldSpec kNegotiated[] = {{"tls", "true", true}, {"role"}, {"cipher"}};
inline constexpr FieldSpec kModel[] = {{"model"}};
inline constexpr FieldSpec kBulkConflict[] = {{"operation"}, {"model"}, {"attempted"}, {"failed"}};
inline constexpr FieldSpec kBulkRowError[] = {{"operation"}, {"model"}, {"attempted"}, {"failed"}, {"first_error"}};
inline constexpr FieldSpec kPgAny[] = {{"event", "zantoria.execute_raw.pg_any_fallback", true}};
}  // namespace table_detail

// One row per LogEvent, in enumeration order.
inline constexpr EventSpec kEvents[] = {
    {LogEvent::PostgresSslmodeConfigured, table_detail::L::Info, kConnectionTarget,
     "postgres.connection.sslmode.configured", table_detail::kSslmode},
    {LogEvent::PostgresSslmodeDefault, table_detail::L::Info, kConnectionTarget,
     "postgres.connection.sslmode.default", table_detail::kSslmodeDefault},
    {LogEvent::MysqlSslModeConfigured, table_detail::L::Info, kConnectionTarget,
     "mysql.connection.ssl_mode.configured", table_detail::kSslMode},
    {LogEvent::MysqlSslModePolicyApplied, table_detail::L::Info, kConnectionTarget,
     "mysql.connection.ssl_mode.policy_applied", table_detail::kPolicyApplied},
    {LogEvent::MysqlSslModeUnset, table_detail::L::Warn, kConnectionTarget,
     "mysql.connection.ssl_mode.unset: no `ssl-mode` in the connection URL and the TLS policy was explicitly "
     "relaxed \u2014 the driver will use TLS only if the server offers it and will otherwise send credentials "
     "UNENCRYPTED. Remove the `AllowPlaintext` policy (or ZANTORIA_MYSQL_SSL_POLICY), or set `ssl-mode=REQUIRED` "
     "in the URL, to fail closed instead.",
     table_detail::kUnset},
    {LogEvent::MysqlReplicaSslModeConfigured, table_detail::L::Info, kConnectionTarget,
     "mysql.replica.ssl_mode.configured", table_detail::kSslMode},
    {LogEvent::MysqlReplicaSslModePolicyApplied, table_detail::L::Info, kConnectionTarget,
     "mysql.replica.ssl_mode.policy_applied", table_detail::kPolicyApplied},
    {LogEvent::MysqlReplicaSslModeUnset, table_detail::L::Warn, kConnectionTarget,
     "mysql.replica.ssl_mode.unset: the replica URL names no `ssl-mode` and the TLS policy was explicitly "
     "relaxed \u2014 replica reads may cross the network UNENCRYPTED",
     table_detail::kUnset},
    {LogEvent::LightweightPoolFallback, table_detail::L::Warn, kConnectionTarget,
     "Failed to create lightweight pool, falling back to main pool: {}", {}},
    {LogEvent::StartupValidationFailed, table_detail::L::Warn, kConnectionTarget,
     "Startup validation query failed: {}", {}},
    {LogEvent::ReplicaIsSqlite, table_detail::L::Warn, kConnectionTarget,
     "Replica URL is SQLite \u2014 ignoring (SQLite has no replication)", {}},
    {LogEvent::ReplicaHealthy, table_detail::L::Info, kConnectionTarget, "Read replica connected and healthy", {}},
    {LogEvent::ReplicaHealthCheckFailed, table_detail::L::Warn, kConnectionTarget,
     "Read replica connected but initial health check failed", {}},
    {LogEvent::ReplicaPoolFailed, table_detail::L::Warn, kConnectionTarget,
     "Failed to create read replica pool, reads will use primary: {}", {}},
    {LogEvent::MysqlTlsPlaintext, table_detail::L::Warn, kConnectionTarget,
     "mysql.connection.tls.plaintext: the MySQL session is NOT encrypted \u2014 credentials and query data cross "
     "the network in the clear. Set `ssl-mode=REQUIRED` (or stricter) in the connection URL, or "
     "ZANTORIA_MYSQL_SSL_POLICY=require-tls, to refuse this connection instead.",
     table_detail::kPlaintext},
    {LogEvent::MysqlTlsUnknown, table_detail::L::Warn, kConnectionTarget,
     "mysql.connection.tls.unknown: the `Ssl_cipher` status value could not be decoded; the session's encryption "
     "state was NOT determined (this is not a report that the session is unencrypted)",
     table_detail::kTlsUnknown},
    {LogEvent::MysqlTlsNegotiated, table_detail::L::Info, kConnectionTarget, "mysql.connection.tls.negotiated",
     table_detail::kNegotiated},
    {LogEvent::CacheSlotAlreadyPopulated, table_detail::L::Debug, kExpressTarget,
     "cache slot already populated by concurrent reader", table_detail::kModel},
    {LogEvent::BulkUpsertTenantConflict, table_detail::L::Warn, kExpressTarget,
     "bulk_upsert.partial_failure: an item's primary key is owned by another tenant; the conflict guard refused "
     "it and the batch is rolled back",
     table_detail::kBulkConflict},
    {LogEvent::BulkUpsertRowError, table_detail::L::Warn, kExpressTarget,
     "bulk_upsert.partial_failure: batch rolled back on first row error", table_detail::kBulkRowError},
    {LogEvent::PgAnyFallbackRetry, table_detail::L::Debug, kPgAnyDecodeTarget,
     "issue #869: retrying with row_to_json wrapper", table_detail::kPgAny},
};

constexpr const EventSpec& spec(LogEvent id) { return kEvents[static_cast<std::size_t>(id)]; }

namespace table_detail {
constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < std::size(kEvents); ++i) {
    if (static_cast<std::size_t>(kEvents[i].id) != i) return false;
  }
  return true;
}
static_assert(rows_in_order(), "kEvents rows must be in LogEvent order");
}  // namespace table_detail

// The text of one emitted value.
inline std::string value_text(std::string_view v) { return std::string(v); }
inline std::string value_text(const char* v) { return std::string(v); }
inline std::string value_text(const std::string& v) { return v; }
inline std::string value_text(bool v) { return v ? "true" : "false"; }
template <std::integral T>
  requires(!std::same_as<T, bool>)
std::string value_text(T v) {
  return std::to_string(v);
}
inline std::string value_text(double v) { return common::shortest_float(v); }
template <class T>
  requires requires(const T& t) {
    { t.to_string() } -> std::convertible_to<std::string>;
  }
std::string value_text(const T& v) {
  return v.to_string();
}
template <class F>
  requires std::invocable<const F&> && std::convertible_to<std::invoke_result_t<const F&>, std::string>
std::string value_text(const F& f) {
  return f();
}

// Builds the event from already formatted values (message fill first) and
// hands it to common::log. Callers use emit().
void emit_formatted(LogEvent id, std::vector<std::string> values);

template <LogEvent E, class... A>
void emit(A&&... values) {
  constexpr const EventSpec& s = spec(E);
  static_assert(sizeof...(A) == s.free_values(), "one value for the message's gap, then one per free field");
  if (!common::log::enabled(s.level)) return;
  emit_formatted(E, std::vector<std::string>{value_text(values)...});
}

}  // namespace log_events

}  // namespace quorvel::zantoria
