// GraphQLNode: posts one GraphQL query or mutation to the configured
// endpoint and returns the reply's `data`, `errors` and `extensions`. No
// retries; redirects are followed (at most 10) without credentials across
// origins.
//
// Configuration (read once; a key of the wrong kind counts as absent):
// `endpoint` (required: MissingInput "endpoint"), `timeout_ms` (30000),
// `auth_type`, `auth_credentials`, `auth_header_name`.
//
// Execution: MissingInput "query" without a String query; ExecutionFailed
// "GraphQL request to <endpoint> failed: <why>" (endpoint masked), "failed
// to read GraphQL response body: <why>" (over the client's cap), "GraphQL
// response is not valid JSON (status <n>): <why>", and "GraphQL errors:
// <errors as compact JSON>" when the reply has errors and no data. The
// reply is read whatever its status; errors beside data are returned.
//
// Thread safety: one node serves concurrent executions; it holds only its
// immutable settings and sends through the runtime's shared client.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"
#include "nodes/http/auth.hpp"

namespace quorvel::nodes::http {

struct GraphqlSettings {
  std::string endpoint;
  std::optional<std::string> auth_credentials;
  std::optional<AuthType> auth;
  std::uint64_t timeout_ms = kDefaultTimeoutMs;
  HttpClientSettings client;
};

// Reads the configuration; none at all fails like a missing endpoint.
Result<GraphqlSettings, core::NodeError> graphql_settings(const core::ValueMap* config);

// The request document, keys in byte order: "operationName" when given,
// "query", and "variables" (JSON null when not given).
std::string graphql_request_document(const std::string& query, const std::optional<core::ValueMap>& variables,
                                     const std::optional<std::string>& operation_name);

// The outputs of a reply parsed as JSON: `data` alone (Null) for anything
// but a non-empty object; otherwise `data` (Null when absent) and
// `errors`/`extensions` when present. Errors with absent or null data fail.
Result<core::ValueMap, core::NodeError> graphql_outputs(const core::Value& reply);

std::unique_ptr<core::NodeFactory> make_graphql_node_factory();

}  // namespace quorvel::nodes::http
