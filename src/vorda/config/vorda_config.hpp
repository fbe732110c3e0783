// VordaConfig: the platform configuration the server and the router read.
// A plain record with the defaults a new platform starts from; the Python
// constructor checks what it is given (positive fanout ceilings, a non-zero
// bus capacity) before a record is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace quorvel::vorda {

// Who the MCP channel's Origin policy admits.
struct McpIngressStatus {
  enum class Kind : std::uint8_t {
    Disabled,          // enable_mcp is false
    AnyOrigin,         // the one allowed origin is "*"
    ClosedToAll,       // no allowed origin, absent Origin refused
    AbsentOriginOnly,  // no allowed origin, absent Origin admitted
    Allowlist,         // otherwise
  };
  Kind kind = Kind::Disabled;
  // Allowlist only: the number of allowed origins and the absent-Origin flag.
  std::size_t origins = 0;
  bool allow_absent_origin = false;
  friend bool operator==(const McpIngressStatus&, const McpIngressStatus&) = default;
};

struct VordaConfig {
  std::string host = "0.0.0.0";
  std::uint16_t port = 3000;
  std::uint64_t graceful_shutdown_timeout_secs = 30;
  // The size of the worker limit shared by handler, endpoint and MCP
  // routes; absent: no limit.
  std::optional<std::size_t> max_workers;
  std::size_t event_bus_capacity = 256;
  std::size_t max_response_fanout = 65536;
  std::size_t mcp_max_response_fanout = 8192;
  bool enable_api = true;
  bool enable_cli = true;
  bool enable_mcp = true;
  bool enable_monitoring = false;
  bool enable_builtin_root_route = true;
  // Absent: follow what is installed.
  std::optional<bool> enable_auth;
  std::optional<std::string> cli_name;
  std::set<std::string> mcp_allowed_origins;
  std::set<std::string> mcp_allowed_hosts;
  bool mcp_allow_absent_origin = false;

  // Pure; see McpIngressStatus.
  McpIngressStatus mcp_ingress_status() const;
};

}  // namespace quorvel::vorda
