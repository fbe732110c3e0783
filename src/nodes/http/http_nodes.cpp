#include "nodes/http/http_nodes.hpp"

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <utility>

#include "nodes/http/auth.hpp"
#include "nodes/http/graphql_node.hpp"
#include "nodes/http/http_batch_node.hpp"
#include "nodes/http/http_request_node.hpp"
#include "nodes/http/rate_limited_api_node.hpp"
#include "nodes/http/web_scraping_node.hpp"
#include "nodes/http/webhook_node.hpp"
#include "nodes/http/websocket_node.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/node_errors.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/shared_http_client.hpp"

namespace quorvel::nodes::http {

namespace {

using core::ParamType;
using Kind = core::ParamType::Kind;

// Rows whose descriptions all go into the list they build.
std::vector<core::ParamDef> described(const std::vector<ParamRow>& rows) { return instance_params(rows); }
// Rows that carry no description at all.
std::vector<core::ParamDef> bare(const std::vector<ParamRow>& rows) { return metadata_params(rows); }

core::NodeMetadata record(std::string_view type, std::string_view description, std::vector<core::ParamDef> inputs,
                          std::vector<core::ParamDef> outputs, std::vector<std::string> tags) {
  return library_metadata(type, kCategory, description, std::move(inputs), std::move(outputs), std::move(tags));
}

}  // namespace

boost::asio::awaitable<Result<net::Response, core::NodeError>> send_on_shared_client(net::Request request,
                                                                                    std::string_view read_failed,
                                                                                    std::string_view send_failed) {
  auto client = execution_http_client(co_await boost::asio::this_coro::executor);
  if (!client) co_return Err(std::move(client).error());
  auto sent = co_await (*client)->send(std::move(request));
  if (sent) co_return std::move(*sent);
  const net::NetError& e = sent.error();
  if (e.kind() == net::NetError::Kind::Cancelled) co_return Err(core::NodeError::cancelled());
  const std::string why = e.to_string();
  if (e.kind() == net::NetError::Kind::BodyTooLarge) {
    co_return Err(failed_with_source(std::string(read_failed) + why, why));
  }
  co_return Err(failed_with_source(std::string(send_failed) + why, why));
}

std::vector<core::ParamDef> http_request_instance_inputs() {
  return described({
      {"url", Kind::String, "The URL to request", true},
      {"body", Kind::Any, "Request body (JSON-serialized for POST/PUT/PATCH)"},
      {"headers", Kind::Object, "Additional request headers"},
      {"query_params", Kind::Object, "URL query parameters"},
      {"method", Kind::String, "Override configured HTTP method"},
  });
}

std::vector<core::ParamDef> http_request_instance_outputs() {
  return described({
      {"status_code", Kind::Integer, "HTTP response status code"},
      {"headers", Kind::Object, "Response headers as key-value pairs"},
      {"body", Kind::Any, "Response body (JSON-parsed if content-type is application/json)"},
      {"elapsed_ms", Kind::Integer, "Request duration in milliseconds"},
  });
}

core::NodeMetadata http_request_metadata() {
  return record("HTTPRequestNode", "General-purpose HTTP client with retry, auth, and JSON parsing",
                described({
                    {"url", Kind::String, "The URL to request", true},
                    {"body", Kind::Any, "Request body"},
                    {"headers", Kind::Object, "Additional request headers"},
                    {"query_params", Kind::Object, "URL query parameters"},
                    {"method", Kind::String, "Override configured HTTP method"},
                }),
                described({
                    {"status_code", Kind::Integer, "HTTP response status code"},
                    {"headers", Kind::Object, "Response headers"},
                    {"body", Kind::Any, "Response body"},
                    {"elapsed_ms", Kind::Integer, "Request duration in ms"},
                }),
                {"http", "request", "rest", "api"});
}

std::vector<core::ParamDef> graphql_instance_inputs() {
  return described({
      {"query", Kind::String, "The GraphQL query or mutation string", true},
      {"variables", Kind::Object, "Variables for the GraphQL query"},
      {"operation_name", Kind::String, "Named operation to execute"},
  });
}

std::vector<core::ParamDef> graphql_instance_outputs() {
  return described({
      {"data", Kind::Any, "The data field from the GraphQL response"},
      {"errors", ParamType::array(Kind::Any), "The errors array from the GraphQL response"},
      {"extensions", Kind::Any, "The extensions field from the GraphQL response"},
  });
}

core::NodeMetadata graphql_metadata() {
  return record("GraphQLNode", "Executes GraphQL queries and mutations against an endpoint",
                described({
                    {"query", Kind::String, "The GraphQL query or mutation", true},
                    {"variables", Kind::Object, "Variables for the query"},
                    {"operation_name", Kind::String, "Named operation to execute"},
                }),
                described({
                    {"data", Kind::Any, "The data field from the GraphQL response"},
                    {"errors", ParamType::array(Kind::Any), "GraphQL errors array"},
                    {"extensions", Kind::Any, "GraphQL extensions field"},
                }),
                {"http", "graphql", "api"});
}

core::NodeMetadata websocket_metadata() {
  return record("WebSocketNode", "Stateless WebSocket communication (connect, send, receive, close)",
                described({
                    {"action", Kind::String, "WebSocket action", true},
                    {"message", Kind::Any, "Message to send"},
                }),
                described({
                    {"message", Kind::Any, "Received message"},
                    {"status", Kind::String, "Connection status"},
                    {"error", Kind::String, "Error message"},
                }),
                {"http", "websocket", "ws"});
}

core::NodeMetadata webhook_metadata() {
  std::vector<core::ParamDef> inputs = described({{"start", Kind::Boolean, "Whether to start listening"}});
  inputs[0].default_value = core::Value(true);
  return record("WebhookNode", "Ephemeral HTTP listener that accepts one request and returns its payload",
                std::move(inputs),
                described({
                    {"method", Kind::String, "HTTP method"},
                    {"path", Kind::String, "Request path"},
                    {"headers", Kind::Object, "Request headers"},
                    {"body", Kind::Any, "Request body"},
                    {"query_params", Kind::Object, "Query parameters"},
                    {"listening_url", Kind::String, "The URL the webhook was listening on"},
                }),
                {"http", "webhook", "listener"});
}

core::NodeMetadata http_batch_metadata() {
  return record("HTTPBatchNode", "Parallel HTTP request execution with concurrency control and error modes",
                described({{"requests", ParamType::array(Kind::Object), "Array of request objects", true}}),
                described({
                    {"results", ParamType::array(Kind::Object), "Array of result objects"},
                    {"success_count", Kind::Integer, "Number of successful requests"},
                    {"error_count", Kind::Integer, "Number of failed requests"},
                    {"total_elapsed_ms", Kind::Integer, "Total batch execution time in ms"},
                }),
                {"http", "batch", "parallel", "concurrency"});
}

core::NodeMetadata rate_limited_api_metadata() {
  return record("RateLimitedAPINode",
                "HTTP client with token-bucket rate limiting via " + std::string(kRateLimiterName),
                bare({
                    {"url", Kind::String, "", true},
                    {"method", Kind::String, ""},
                    {"headers", Kind::Object, ""},
                    {"body", Kind::Any, ""},
                    {"requests_per_second", Kind::Float, ""},
                    {"burst_size", Kind::Integer, ""},
                    {"max_wait_ms", Kind::Integer, ""},
                }),
                bare({
                    {"status_code", Kind::Integer, ""},
                    {"body", Kind::String, ""},
                    {"headers", Kind::Object, ""},
                    {"rate_limited", Kind::Boolean, ""},
                    {"wait_time_ms", Kind::Integer, ""},
                }),
                {"http", "rate-limit", "api", std::string(kRateLimiterName)});
}

core::NodeMetadata web_scraping_metadata() {
  return record("WebScrapingNode", "Extract content from HTML using CSS selectors",
                bare({
                    {"url", Kind::String, ""},
                    {"html", Kind::String, ""},
                    {"selector", Kind::String, "", true},
                    {"extract", Kind::String, ""},
                    {"limit", Kind::Integer, ""},
                }),
                bare({
                    {"results", ParamType::array(Kind::String), ""},
                    {"count", Kind::Integer, ""},
                    {"success", Kind::Boolean, ""},
                    {"error", Kind::String, ""},
                }),
                {"web", "scraping", "html", "css", "extraction"});
}

std::unique_ptr<core::NodeFactory> make_http_factory(core::NodeMetadata metadata,
                                                     std::function<core::NodeResult(core::ValueMap)> create) {
  return make_library_factory(std::move(metadata), std::move(create));
}

void register_http_nodes(core::NodeRegistry& registry) {
  register_step(registry, make_http_request_node_factory());
  register_step(registry, make_graphql_node_factory());
  register_step(registry, make_websocket_node_factory());
  register_step(registry, make_webhook_node_factory());
  register_step(registry, make_http_batch_node_factory());
  register_step(registry, make_rate_limited_api_node_factory());
  register_step(registry, make_web_scraping_node_factory());
}

std::chrono::nanoseconds duration_from_ms(std::uint64_t ms) {
  // Past about 292 years the count no longer fits: the longest duration.
  constexpr std::uint64_t kMaxMs = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1000000);
  if (ms > kMaxMs) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(ms / 1000) + std::chrono::nanoseconds((ms % 1000) * 1000000);
}

WebSocketInputs take_websocket_inputs(const core::ValueMap& inputs) {
  WebSocketInputs in;
  if (const core::Value* v = inputs.get("action"); v != nullptr && v->as_string() != nullptr) {
    in.action = unicode_lower(v->as_string()->view());
  }
  if (const core::Value* v = inputs.get("message")) in.message = *v;
  return in;
}

bool take_webhook_start(const core::ValueMap& inputs) {
  const core::Value* v = inputs.get("start");
  return v == nullptr || v->as_bool() == nullptr || *v->as_bool();
}

std::optional<core::Value> take_http_batch_requests(const core::ValueMap& inputs) {
  if (const core::Value* v = inputs.get("requests")) return *v;
  return std::nullopt;
}

}  // namespace quorvel::nodes::http
