#include "nodes/edge/edge_http.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <memory>
#include <utility>

#include "core/value/json.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "nodes/support/node_errors.hpp"
#include "nodes/support/shared_http_client.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::edge {

namespace asio = boost::asio;
using core::NodeError;
using core::Value;

Result<std::string, NodeError> path_segment(std::string_view input, std::string_view text) {
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '.'; })) {
    return Err(NodeError::invalid_input(std::string(input), "a path segment other than dots only", std::string(text)));
  }
  return net::encode_path_segment(text);
}

std::string query_value(std::string_view text) { return net::encode_query_value(text); }

net::Header bearer_header(std::string_view token) {
  std::string value = "Bearer ";
  value += token;
  return net::Header{"Authorization", std::move(value)};
}

std::string config_string(const core::ValueMap& config, std::string_view key, std::string_view fallback) {
  return optional_string_input(config, key).value_or(std::string(fallback));
}

std::optional<std::string> config_optional_string(const core::ValueMap& config, std::string_view key) {
  return optional_string_input(config, key);
}

std::string fill(std::string_view text, std::string_view detail) {
  const std::size_t at = text.find("{}");
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, at));
  out += detail;
  out += text.substr(at + 2);
  return out;
}

asio::awaitable<Result<EdgeReply, NodeError>> send_edge_request(std::string base, EdgeRequest request) {
  asio::io_context* io = io_context_of(co_await asio::this_coro::executor);
  if (io == nullptr) {
    co_return Err(failed_with_source("failed to build HTTP client: the execution runs on no io_context",
                                     "the execution runs on no io_context"));
  }
  net::HttpClient client(*io);
  net::Request req;
  req.method = request.method;
  req.url = base + request.path;
  req.headers = std::move(request.headers);
  if (request.json) req.body = net::JsonBody{core::json::write(*request.json)};
  auto sent = co_await client.send(std::move(req));
  if (!sent.ok()) {
    const std::string detail = sent.error().to_string();
    co_return Err(failed_with_source(fill(request.request_failed, detail), detail));
  }
  EdgeReply reply;
  reply.status = std::to_string(sent->status);
  reply.body = std::move(sent->body);
  if (request.parse_json) {
    auto parsed = core::json::read(reply.body);
    if (!parsed.ok()) {
      const std::string detail = parsed.error().to_string();
      co_return Err(failed_with_source(fill(request.parse_failed, detail), detail));
    }
    reply.result = std::move(*parsed);
  }
  co_return reply;
}

asio::awaitable<Result<core::ValueMap, NodeError>> answer_edge_request(std::string base, EdgeRequest request,
                                                                      std::string message, bool text_body) {
  auto reply = co_await send_edge_request(std::move(base), std::move(request));
  if (!reply.ok()) co_return Err(std::move(reply).error());
  Value result = text_body ? Value(decode_utf8_lossy(reply->body)) : std::move(reply->result);
  co_return outputs({{"result", std::move(result)}, {"status", Value(reply->status)}, {"message", Value(message)}});
}

}  // namespace quorvel::nodes::edge
