// The Model Context Protocol component: what every MCP message and record is
// made of. Include this header for all of it.
//
//   mcp_error.hpp        McpError, the component's one error type (sixteen
//                        kinds, fixed display texts, texts URL-masked)
//   json_rpc.hpp         JsonRpcId, JsonRpcRequest, JsonRpcResponse,
//                        JsonRpcError and their one codec; the McpError to
//                        wire-error table
//   server_records.hpp   McpToolInfo, McpResourceInfo, ServerInfo,
//                        ServerCapabilities and its member records
//   http_allow_lists.hpp host_allowed and check_origin for MCP over HTTP
//   caller_identity.hpp  CallerIdentity, the verified identity of a peer
//   auth/permission_manager.hpp
//                        PermissionManager: scopes to tools, fail-closed,
//                        and the tool-call permission gate
//   governance/governance_config.hpp
//                        McpToolPolicy, DefaultPolicy, McpGovernanceConfig
//   governance/enforcer.hpp
//                        McpGovernanceEnforcer: the layered tool-call
//                        decision, rate windows, audit ring, resource access
//   governance/call_gates.hpp
//                        gate_tool_call and gate_resource_read of the server
//   server/server_handler.hpp
//                        McpServerHandler, the embedder's tools, prompts,
//                        resources and completions; McpTask
//   server/server_core.hpp
//                        McpServerCore, ServerSession, dispatch_request
//   server/inbound.hpp   handle_inbound: one message text routed, dispatched,
//                        measured and answered; RequestScope
//   server/pending_requests.hpp
//                        PendingServerRequests, ResolveOutcome
//   server/stdio_server.hpp
//                        StdioServer: the core served one line per message
//   observability/request_metrics.hpp
//                        metrics_label, record_dispatch
//   advanced/elicitation.hpp
//                        ElicitationSystem: the server asking its client
//                        for input, awaited, validated, cancelled, timed out
//   client/client.hpp    ClientTransport, McpClient: numbered, timed
//                        requests, the handshake, tools and resources
//   client/service_call.hpp
//                        call_mcp_service: one tool call on a stdio or
//                        http(s) endpoint over a fresh connection
//   auth/oauth2.hpp      OAuth2Client: PKCE authorization, token, refresh
//                        and revocation requests, the token cache
//   transport/command_validator.hpp
//                        CommandValidator: which launchers may be started
//   transport/frame_reader.hpp
//                        FrameReader: bounded Content-Length frames
//   transport/stdio_transport.hpp
//                        StdioTransport: a server run as a child process
//   transport/http_transport.hpp
//                        HttpTransport, SseTransport: one POST per message
//   transport/url_guard.hpp
//                        validate_transport_url, DnsGuard: no private
//                        address is reached
//
// Authorization never raises: every refusal is a value whose reason names
// the layer, and a configured check that lacks an input refuses.
//
// Everything reads and writes JSON through core's one codec (json::Reader and
// the record helpers of core/value/json_record.hpp), so the messages a peer
// sees on bad input are the reader's own. Readers take bytes from outside:
// they refuse rather than crash on any input, never recurse past core's depth
// limit and never return a partly filled record.
//
// Records are plain values, safe to copy and share between threads; all
// functions are reentrant.
#pragma once

#include "mcp/advanced/elicitation.hpp"
#include "mcp/auth/oauth2.hpp"
#include "mcp/auth/permission_manager.hpp"
#include "mcp/caller_identity.hpp"
#include "mcp/client/client.hpp"
#include "mcp/client/service_call.hpp"
#include "mcp/governance/call_gates.hpp"
#include "mcp/governance/enforcer.hpp"
#include "mcp/governance/governance_config.hpp"
#include "mcp/http_allow_lists.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/mcp_error.hpp"
#include "mcp/observability/request_metrics.hpp"
#include "mcp/server/inbound.hpp"
#include "mcp/server/pending_requests.hpp"
#include "mcp/server/server_core.hpp"
#include "mcp/server/stdio_server.hpp"
#include "mcp/server/server_handler.hpp"
#include "mcp/server_records.hpp"
#include "mcp/transport/command_validator.hpp"
#include "mcp/transport/frame_reader.hpp"
#include "mcp/transport/http_transport.hpp"
#include "mcp/transport/stdio_transport.hpp"
#include "mcp/transport/url_guard.hpp"
