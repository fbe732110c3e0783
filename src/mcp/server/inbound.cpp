/*
 * Takes one message text from parsing to an optional reply. The text is parsed once to decide its
 * direction: answers to the server's own requests go to the session's pending table and end there,
 * and the rest is read as a request. A request is dispatched on the session, timed, recorded, and
 * then turned into a result or error reply. Values needed after the dispatch are copied first,
 * because the request is moved into it.
 */
#include "mcp/server/inbound.hpp"

#include <chrono>
#include <utility>

#include "common/log.hpp"
#include "core/value/json.hpp"
#include "mcp/observability/request_metrics.hpp"

namespace quorvel::mcp {
namespace {

constexpr std::string_view kTarget = "quorvel_mcp::server::core";
constexpr std::string_view kParseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";

void route_response(ServerSession& session, const core::Value& message) {
  auto response = json_rpc_response_from_value(message);
  if (!response) {
    common::log::debug(kTarget, "inbound response-shaped message failed to parse",
                       {{"err", response.error().to_string()}});
    return;
  }
  // Any outcome other than Resolved is only logged, since a response gets no reply. A missing id
  // is logged as "null".
  const ResolveOutcome outcome = session.pending_requests().resolve(*response);
  if (outcome != ResolveOutcome::Resolved) {
    common::log::debug(kTarget, "inbound JSON-RPC response matched no pending server request",
                       {{"id", response->id ? response->id->to_json() : std::string("null")},
                        {"outcome", std::string(resolve_outcome_name(outcome))}});
  }
}

}  // namespace

// The absence of "method" decides first: {"id":1,"result":null} is a response, but the same object
// with a "method" is treated as a request. Arrays and scalars are not response-shaped.
bool is_response_shaped(const core::Value& message) {
  const core::ValueMap* object = message.as_object();
  return object != nullptr && !object->contains("method") && (object->contains("result") || object->contains("error"));
}

// A null pointer at one level carries through the rest, so missing or non-object params or "_meta"
// give no token. With {"_meta":{"progressToken":7}} the result is 7, and the token's type is not
// checked.
std::optional<core::Value> progress_token_of(const JsonRpcRequest& request) {
  const core::ValueMap* params = request.params ? request.params->as_object() : nullptr;
  const core::Value* meta = params != nullptr ? params->get("_meta") : nullptr;
  const core::ValueMap* meta_object = meta != nullptr ? meta->as_object() : nullptr;
  const core::Value* token = meta_object != nullptr ? meta_object->get("progressToken") : nullptr;
  if (token == nullptr) return std::nullopt;
  return *token;
}

boost::asio::awaitable<std::optional<std::string>> handle_inbound(RequestContext context, ServerSession& session,
                                                                  std::string text) {
  auto parsed = core::json::read(text);
  if (parsed && is_response_shaped(*parsed)) {
    route_response(session, *parsed);
    co_return std::nullopt;
  }
  // A batch parses as JSON but is an array, so it fails here and gets the parse error reply too.
  auto request = parsed ? json_rpc_request_from_value(*parsed) : json_rpc_request_from_json(text);
  if (!request) co_return std::string(kParseError);
  const bool notification = request->is_notification();
  const std::optional<JsonRpcId> id = request->id;
  const RequestScope scope{progress_token_of(*request), &session, std::move(context.sender)};
  // metrics_label runs after the request has been moved away, so it gets this reduced copy. It
  // looks at params for tools/call alone, and other methods are spared the copy.
  JsonRpcRequest measured{.method = request->method,
                          .params = request->method == "tools/call" ? request->params : std::nullopt,
                          .id = std::nullopt};
  const auto start = std::chrono::steady_clock::now();
  auto outcome = co_await dispatch_request(session, std::move(*request), std::move(context.caller));
  const auto elapsed = std::max(std::chrono::steady_clock::now() - start, std::chrono::steady_clock::duration::zero());
  record_dispatch(metrics_label(measured, !outcome), std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed),
                  !outcome);
  (void)scope;
  // This comes after the metrics are recorded, so a notification that fails shows up in the error
  // counter although its sender hears nothing.
  if (notification) co_return std::nullopt;
  JsonRpcResponse reply;
  reply.id = id;
  if (outcome) {
    reply.result = std::move(outcome).value();
  } else {
    reply.error = JsonRpcError::from_mcp_error(outcome.error());
  }
  co_return reply.to_json();
}

}  // namespace quorvel::mcp
