#include "nodes/http/graphql_node.hpp"

#include <boost/asio/this_coro.hpp>

#include <utility>

#include "common/redact/url_mask.hpp"
#include "core/nodes/node_support.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/value/json.hpp"
#include "nodes/http/http_nodes.hpp"
#include "nodes/support/node_errors.hpp"
#include "nodes/support/shared_http_client.hpp"

namespace quorvel::nodes::http {

namespace {

namespace asio = boost::asio;
using core::NodeError;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "GraphQLNode";

class GraphqlNode final : public core::nodes::ParamListNode {
 public:
  explicit GraphqlNode(GraphqlSettings settings)
      : core::nodes::ParamListNode(graphql_instance_inputs(), graphql_instance_outputs()), s_(std::move(settings)) {}

  std::string_view type_name() const override { return kType; }

  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs, const core::ExecutionContext&) const override {
    std::optional<std::string> query;
    std::optional<ValueMap> variables;
    std::optional<std::string> operation_name;
    if (const Value* v = inputs.get("query"); v != nullptr && v->as_string() != nullptr) query = v->as_string()->str();
    if (const Value* v = inputs.get("variables"); v != nullptr && v->as_object() != nullptr) {
      variables = *v->as_object();
    }
    if (const Value* v = inputs.get("operation_name"); v != nullptr && v->as_string() != nullptr) {
      operation_name = v->as_string()->str();
    }
    inputs.clear();
    if (!query) co_return Err(NodeError::missing_input("query"));

    net::Request request;
    request.method = "POST";
    request.url = s_.endpoint;
    request.headers.push_back({"content-type", "application/json"});
    request.body = net::JsonBody{graphql_request_document(*query, variables, operation_name)};
    request.timeout = s_.client.timeout;
    request.max_redirects = s_.client.max_redirects;
    const std::string shown = common::redact::mask_url_secrets(s_.endpoint);
    if (s_.auth && s_.auth_credentials) {
      if (auto refused = auth_refusal(*s_.auth, *s_.auth_credentials)) {
        const std::string why = refused->to_string();
        co_return Err(failed_with_source("GraphQL request to " + shown + " failed: " + why, why));
      }
      apply_auth(request, *s_.auth, *s_.auth_credentials);
    }

    // A named prefix: GCC 12 may destroy a temporary in a co_await
    // expression twice.
    const std::string send_failed = "GraphQL request to " + shown + " failed: ";
    auto sent =
        co_await send_on_shared_client(std::move(request), "failed to read GraphQL response body: ", send_failed);
    if (!sent) co_return Err(std::move(sent).error());
    const std::string text = decode_utf8_lossy(sent->body);
    auto reply = core::json::read(text);
    if (!reply) {
      const std::string why = reply.error().to_string();
      co_return Err(failed_with_source(
          "GraphQL response is not valid JSON (status " + std::to_string(sent->status) + "): " + why, why));
    }
    co_return graphql_outputs(*reply);
  }

 private:
  GraphqlSettings s_;
};

}  // namespace

Result<GraphqlSettings, NodeError> graphql_settings(const ValueMap* config) {
  if (config == nullptr) return Err(NodeError::missing_input("endpoint"));
  const auto text = [&](std::string_view key) -> const core::SharedText* {
    const Value* v = config->get(key);
    return v != nullptr ? v->as_string() : nullptr;
  };
  GraphqlSettings s;
  const core::SharedText* endpoint = text("endpoint");
  if (endpoint == nullptr) return Err(NodeError::missing_input("endpoint"));
  s.endpoint = endpoint->str();
  if (const Value* v = config->get("timeout_ms"); v != nullptr && v->as_integer() != nullptr) {
    s.timeout_ms = static_cast<std::uint64_t>(*v->as_integer());
  }
  if (const core::SharedText* type = text("auth_type")) {
    std::optional<std::string_view> header_name;
    if (const core::SharedText* name = text("auth_header_name")) header_name = name->view();
    auto auth = parse_auth_type(type->view(), header_name);
    if (!auth) return Err(std::move(auth).error());
    s.auth = std::move(*auth);
  }
  if (const core::SharedText* credentials = text("auth_credentials")) s.auth_credentials = credentials->str();
  auto client = build_http_client(s.timeout_ms, true);
  if (!client) return Err(std::move(client).error());
  s.client = *client;
  return s;
}

std::string graphql_request_document(const std::string& query, const std::optional<ValueMap>& variables,
                                     const std::optional<std::string>& operation_name) {
  // A ValueMap keeps its keys in byte order, which is the order the
  // document is written in.
  ValueMap document;
  document.insert("query", Value(query));
  document.insert("variables", variables ? Value(*variables) : Value());
  if (operation_name) document.insert("operationName", Value(*operation_name));
  return core::json::write(document);
}

Result<ValueMap, NodeError> graphql_outputs(const Value& reply) {
  ValueMap out;
  const ValueMap* members = reply.as_object();
  if (members == nullptr || members->empty()) {
    out.insert("data", Value());
    return out;
  }
  const Value* data = members->get("data");
  out.insert("data", data != nullptr ? *data : Value());
  if (const Value* errors = members->get("errors")) {
    if (data == nullptr || data->is_null()) {
      return Err(NodeError::execution_failed("GraphQL errors: " + core::json::write(*errors)));
    }
    out.insert("errors", *errors);
  }
  if (const Value* extensions = members->get("extensions")) out.insert("extensions", *extensions);
  return out;
}

std::unique_ptr<core::NodeFactory> make_graphql_node_factory() {
  return make_http_factory(graphql_metadata(), [](ValueMap config) -> core::NodeResult {
    auto settings = graphql_settings(&config);
    if (!settings) return Err(std::move(settings).error());
    return std::shared_ptr<const core::Node>(std::make_shared<GraphqlNode>(std::move(*settings)));
  });
}

}  // namespace quorvel::nodes::http
