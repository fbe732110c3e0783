// The gate in front of both MCP routes (POST /mcp/message, GET /mcp/sse):
// it admits a request by its Origin header first, the fail-closed defence
// against callers from foreign web pages, then by its Host header, a
// DNS-rebinding defence that can only refuse more. The decisions are the
// MCP component's check_origin and host_allowed (mcp/http_allow_lists.hpp);
// a header value counts only when it is tab and visible ASCII
// (is_visible_header_value), a missing or unreadable Host being the empty
// text.
//
// Refusals answer 403 in plain text and log one WARN, target
// quorvel_vorda::mcp::sse, with the request path (never its query) and the
// refused value only as its fingerprint:
//   origin not in the list   "mcp.http.upgrade.rejected.origin_not_allowed"  origin_fp, path  "origin not allowed"
//   no Origin, not allowed   "mcp.http.upgrade.rejected.origin_absent: ..."  path            "origin required"
//   Origin not readable      "mcp.http.upgrade.rejected.origin_unreadable"   path            "origin not allowed"
//   host not in the list     "mcp.http.upgrade.rejected.host_not_allowed"    host_fp, path   "host not allowed"
// A request refused for its origin is never judged by its host. An
// admitted request reaches the inner service untouched.
//
// Thread safety: the gate state is fixed when the routes are built and
// read by any number of requests at once without a lock.
#pragma once

#include <memory>
#include <string_view>

#include "mcp/http_allow_lists.hpp"
#include "vorda/router/request.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

inline constexpr std::string_view kMcpSseTarget = "quorvel_vorda::mcp::sse";

struct McpOriginGateState {
  quorvel::mcp::AllowList allowed_origins;  // empty: no present Origin is admitted
  quorvel::mcp::AllowList allowed_hosts;    // empty: every Host is admitted
  bool allow_absent_origin = false;
};

// The request's first Origin header as the origin check reads it.
quorvel::mcp::OriginHeader read_origin_header(const Request& request);

// The gate as a layer over one route's services.
Layer mcp_origin_gate(std::shared_ptr<const McpOriginGateState> state);

}  // namespace quorvel::vorda
