// NatsBusConfig: the settings of a NatsEventBus, and the reading of its
// NATS connection string.
//
// Plain values; parse_nats_url is pure and safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/store_api/event_bus_error.hpp"

namespace quorvel::events_nats {

inline constexpr std::string_view kDefaultStream = "QUORVEL_EVENTS";
// The subject pattern of the stream connect creates when it is missing.
inline constexpr std::string_view kStreamSubjects = "quorvel.events.>";
// The most publish permits a bus holds: 2^61 - 1.
inline constexpr std::size_t kMaxPublishBuffer = (std::size_t{1} << 61) - 1;

struct NatsBusConfig {
  // nats://, tls://, ws:// or wss:// addresses, comma-separated for a
  // cluster; the first may carry user:password@ (percent-encoded).
  std::string url;
  std::string stream{kDefaultStream};
  // Bounds each of the two waits of a publish: for a permit, then for the
  // stream's acknowledgement.
  std::chrono::nanoseconds backpressure_timeout = std::chrono::seconds(5);
  // The drain bound of a shutdown given no bound of its own.
  std::chrono::nanoseconds shutdown_drain = std::chrono::seconds(30);
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(10);
  // Publishes in flight at once; 0 refuses every publish (backpressure).
  std::size_t publish_buffer = 256;
  // Redeliveries of a message a durable handler asks to retry, before it is
  // dead-lettered; the consumer allows max_redeliveries + 1 deliveries.
  std::uint32_t max_redeliveries = 3;
  bool require_tls = true;
};

struct ParsedNatsUrl {
  std::vector<std::string> servers;  // "host:port", IPv6 hosts in brackets
  // From the first segment only, percent-decoded: the client is handed the
  // credential the user meant, not its URL spelling.
  std::optional<std::string> user;
  std::optional<std::string> password;
  bool tls_required = false;
};

// Splits `config.url` at every "," into segments (empty ones included),
// trims each, and reads it as a URL with scheme nats, tls, ws or wss and a
// host; a missing port, or the scheme's default port of ws (80) and wss
// (443), becomes 4222. tls and wss, or config.require_tls, require TLS.
// Errors are BackendUnavailable with texts that never echo the connection
// string or its credentials:
//   "NATS connection string is empty"
//   "NATS connection string segment 1 is not a valid URL: <reason>"
//   "NATS connection string segment 0 has scheme nats but no host"
//   "NATS connection string segment 0 has unsupported scheme ftp; expected one of: nats, tls, ws, wss"
//   "NATS password contains a NUL byte (literal or %00) after percent-decoding; rejected to prevent credential truncation"
//   (and the same for the user name, which is decoded too).
Result<ParsedNatsUrl, core::EventBusError> parse_nats_url(const NatsBusConfig& config);

}  // namespace quorvel::events_nats
