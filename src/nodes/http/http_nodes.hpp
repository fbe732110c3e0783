// The HTTP node family as the engine sees it: the registration record of
// each of its seven types, their factories, what each type's execution takes
// from its input map before its body runs, `register_http_nodes`, and the
// error shape and shared-client send the types have in common.
//
// Records: category "http", version "0.1.0", author "Quorvel Authors"; no
// parameter has a default except WebhookNode's `start` (true). The node
// instances carry their own, longer parameter descriptions.
//
// Records and factories are immutable once made; create may run from any
// thread. Run register_http_nodes on the thread that builds the registry.
//
// Deliberate behaviour: RateLimitedAPINode names no request limit, so its
// request has the shared client's default 30-second one.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/node/node_error.hpp"
#include "core/node/node_registry.hpp"
#include "core/node/param.hpp"
#include "core/value/value.hpp"
#include "net/http_client.hpp"

namespace quorvel::nodes::http {

inline constexpr std::string_view kCategory = "http";

// The name of the rate limiter RateLimitedAPINode waits on: our own
// generic-cell-rate-algorithm limiter. Its description ends with it and it
// is the record's fourth tag.
inline constexpr std::string_view kRateLimiterName = "quorvel-gcra";

// Fresh registration records, one builder per type.
core::NodeMetadata http_request_metadata();
core::NodeMetadata graphql_metadata();
core::NodeMetadata websocket_metadata();
core::NodeMetadata webhook_metadata();
core::NodeMetadata http_batch_metadata();
core::NodeMetadata rate_limited_api_metadata();
core::NodeMetadata web_scraping_metadata();

// The parameter lists the node instances carry.
std::vector<core::ParamDef> http_request_instance_inputs();
std::vector<core::ParamDef> http_request_instance_outputs();
std::vector<core::ParamDef> graphql_instance_inputs();
std::vector<core::ParamDef> graphql_instance_outputs();

// A factory holding `metadata` whose create hands the configuration to
// `create` and passes its error on unchanged.
std::unique_ptr<core::NodeFactory> make_http_factory(core::NodeMetadata metadata,
                                                     std::function<core::NodeResult(core::ValueMap)> create);

// Registers the seven types in the order HTTPRequestNode, GraphQLNode,
// WebSocketNode, WebhookNode, HTTPBatchNode, RateLimitedAPINode,
// WebScrapingNode; a name already registered keeps its first factory and
// nothing is reported.
void register_http_nodes(core::NodeRegistry& registry);

// A millisecond count as a duration: count / 1000 seconds and
// (count mod 1000) × 1,000,000 nanoseconds, exactly; a count beyond the
// nanosecond range gives the longest duration.
std::chrono::nanoseconds duration_from_ms(std::uint64_t ms);

// Sends `request` on the shared client of the io_context the execution runs
// on. Refusals: ExecutionFailed "failed to build HTTP client: ..." off an
// io_context; Cancelled; a body over the limit as "<read_failed><why>" and
// any other transport error as "<send_failed><why>", both through
// failed_with_source.
boost::asio::awaitable<Result<net::Response, core::NodeError>> send_on_shared_client(net::Request request,
                                                                                    std::string_view read_failed,
                                                                                    std::string_view send_failed);

// What the types whose bodies come later take from their inputs: text
// inputs only as Strings, `action` lower-cased; `message` and `requests` as
// any value; `start` as the Bool when it is one, else true.
struct WebSocketInputs {
  std::optional<std::string> action;
  std::optional<core::Value> message;
};
WebSocketInputs take_websocket_inputs(const core::ValueMap& inputs);
bool take_webhook_start(const core::ValueMap& inputs);
std::optional<core::Value> take_http_batch_requests(const core::ValueMap& inputs);

}  // namespace quorvel::nodes::http
