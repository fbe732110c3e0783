/*
 * Wraps a route's service so that each request is judged by its Origin and then its Host before
 * the service runs. The layer captures the shared state, the service it returns asks refusal() for
 * a verdict, and either that 403 goes back or the request moves on. The state is only read.
 */
#include "vorda/mcp/origin_gate.hpp"

#include "common/fingerprint.hpp"
#include "common/log.hpp"
#include "vorda/router/response.hpp"

namespace quorvel::vorda {

namespace {

namespace log = common::log;
using common::log_safety::fingerprint;

constexpr std::string_view kOriginAbsent =
    "mcp.http.upgrade.rejected.origin_absent: the request sent no Origin header; set "
    "VordaConfig::mcp_allow_absent_origin to serve non-browser MCP clients without widening mcp_allowed_origins to "
    "the \"*\" wildcard";

std::string path_of(const Request& request) {
  const std::string_view path = request.path();
  return path.empty() ? std::string("/") : std::string(path);
}

// Nothing when the request may pass; the refusal otherwise, logged.
std::optional<Response> refusal(const McpOriginGateState& state, const Request& request) {
  const quorvel::mcp::OriginHeader origin = read_origin_header(request);
  // Allowed is the one case that leaves the switch; the others return, so the Host test sees only
  // requests whose origin passed.
  switch (quorvel::mcp::check_origin(state.allowed_origins, state.allow_absent_origin, origin)) {
    case quorvel::mcp::OriginCheck::Allowed: break;
    case quorvel::mcp::OriginCheck::NotAllowed:
      log::warn(kMcpSseTarget, "mcp.http.upgrade.rejected.origin_not_allowed",
                {{"origin_fp", fingerprint(origin.text)}, {"path", path_of(request)}});
      return Response::text(403, "origin not allowed");
    case quorvel::mcp::OriginCheck::Absent:
      log::warn(kMcpSseTarget, kOriginAbsent, {{"path", path_of(request)}});
      return Response::text(403, "origin required");
    case quorvel::mcp::OriginCheck::Unreadable:
      log::warn(kMcpSseTarget, "mcp.http.upgrade.rejected.origin_unreadable", {{"path", path_of(request)}});
      // The client gets the same text as for an origin not in the list; only the log tells the two
      // apart.
      return Response::text(403, "origin not allowed");
  }
  const std::string_view host = request.visible_header("host").value_or(std::string_view());
  if (quorvel::mcp::host_allowed(state.allowed_hosts, host)) return std::nullopt;
  log::warn(kMcpSseTarget, "mcp.http.upgrade.rejected.host_not_allowed",
            {{"host_fp", fingerprint(host)}, {"path", path_of(request)}});
  return Response::text(403, "host not allowed");
}

}  // namespace

// Reads the raw header and tests visibility itself, because absent and unreadable must stay
// distinct: allow_absent_origin is meant for the first alone.
quorvel::mcp::OriginHeader read_origin_header(const Request& request) {
  const auto value = request.header("origin");
  if (!value) return quorvel::mcp::OriginHeader::absent();
  if (!is_visible_header_value(*value)) return quorvel::mcp::OriginHeader::unreadable();
  return quorvel::mcp::OriginHeader::present(std::string(*value));
}

Layer mcp_origin_gate(std::shared_ptr<const McpOriginGateState> state) {
  return [state = std::move(state)](Service inner) -> Service {
    // The coroutine reads `state` and `inner` through this closure, so the service must outlive
    // the awaitable it returns.
    return [state, inner = std::move(inner)](Request request) -> boost::asio::awaitable<Response> {
      if (auto refused = refusal(*state, request)) co_return std::move(*refused);
      co_return co_await inner(std::move(request));
    };
  };
}

}  // namespace quorvel::vorda
