// EnterpriseMCPExecutorNode: one MCP tool call on a registered service,
// with optional failover to the other healthy services that share one of
// its capabilities. Each service is tried at most once per execution, one
// after another, with no pause; the registry is read afresh for every
// attempt and never locked across the call.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "common/redact/url_mask.hpp"
#include "core/nodes/node_support.hpp"
#include "core/value/json.hpp"
#include "nodes/enterprise/enterprise_frame.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "nodes/enterprise/mcp_registry.hpp"
#include "nodes/enterprise/mcp_tool_call.hpp"
#include "nodes/security/security_frame.hpp"
#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::enterprise {

namespace executor_detail {

namespace asio = boost::asio;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

// Read by the factory for the metadata and by each node for its parameter lists, so both come from
// the same rows.
EntTypeSpec spec() {
  return {"EnterpriseMCPExecutorNode",
          "MCP tool execution with retry and failover to alternate services",
          {"enterprise", "mcp", "executor", "failover"},
          {
              {"service_id", K::String, "Target service ID", true},
              {"tool_name", K::String, "Name of the tool to execute", true},
              {"tool_args", K::Object, "Arguments for the tool"},
              {"timeout_seconds", K::Integer, "Timeout in seconds (default: 30)"},
              {"retry_on_failure", K::Boolean, "Whether to retry with failover"},
          },
          {
              {"result", K::Object, "Result from tool execution"},
              {"execution_time_ms", K::Integer, "Execution time in milliseconds"},
              {"service_used", K::String, "ID of the service that executed"},
              {"retried", K::Boolean, "Whether failover was triggered"},
          }};
}

// An attempt's outcome: the tool's result, or one error text.
using Attempt = Result<Value, std::string>;

// Makes one attempt and folds each failure it meets, from the registry lookup to the tool's own
// answer, into one text. The parameters are taken by value so that the coroutine owns them while
// it is suspended in the call. Health is checked on every attempt, so a candidate that turned
// unhealthy after the failover list was made fails here without being called.
asio::awaitable<Attempt> attempt_service_call(std::string service_id, std::string tool_name, Value arguments,
                                              std::int64_t timeout_seconds) {
  std::string endpoint;
  {
    // The inner block ends the record's life before the call is awaited; only the endpoint text is
    // carried across.
    const auto record = McpServiceRegistry::instance().find(service_id);
    if (!record) co_return Err("service not found: " + service_id);
    if (!record->healthy) co_return Err("service unhealthy: " + service_id);
    endpoint = record->service_endpoint;
  }
  // Clamped before the cast, because a negative number would turn into a huge unsigned one: -5 and
  // 0 both give 0, and 30 stays 30.
  const std::uint64_t timeout = timeout_seconds < 1 ? 0 : static_cast<std::uint64_t>(timeout_seconds);
  auto called = co_await call_service_tool(endpoint, std::move(tool_name), std::move(arguments), timeout);
  if (!called) {
    // The endpoint is masked because this text becomes part of the node's error, and a URL can
    // carry credentials.
    co_return Err("tool call on " + service_id + "@" + common::redact::mask_url_secrets(endpoint) + ": " +
                  called.error());
  }
  McpToolCompletion completion = std::move(called).value();
  // A completion that holds text instead of a value counts as a failed attempt, with that text as
  // its error.
  if (auto* text = std::get_if<std::string>(&completion)) co_return Err(std::move(*text));
  co_return std::get<Value>(std::move(completion));
}

// The two fields are configured defaults that an execution's inputs may override. They are not
// changed after construction, so overlapping executions do not affect each other.
class EnterpriseMCPExecutorNode final : public core::nodes::ParamListNode {
 public:
  EnterpriseMCPExecutorNode(std::int64_t timeout_seconds, bool retry_on_failure)
      : core::nodes::ParamListNode(ent_instance_params(spec().inputs), ent_instance_params(spec().outputs)),
        timeout_seconds_(timeout_seconds),
        retry_on_failure_(retry_on_failure) {}

  std::string_view type_name() const override { return "EnterpriseMCPExecutorNode"; }

  // Tries the named service first and, if failover is on, the candidates in turn until one
  // answers. If A fails, B fails and C answers, service_used is C, retried is true and
  // execution_time_ms covers all three attempts.
  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap in, const core::ExecutionContext&) const override {
    const core::SharedText* id_text = security::string_input(in, "service_id");
    if (id_text == nullptr) co_return Err(NodeError::missing_input("service_id"));
    const core::SharedText* tool_text = security::string_input(in, "tool_name");
    if (tool_text == nullptr) co_return Err(NodeError::missing_input("tool_name"));
    const std::string service_id = id_text->str();
    const std::string tool_name = tool_text->str();
    const Value* args_in = in.get("tool_args");
    // Without tool_args the tool is given an empty object.
    const Value arguments = args_in != nullptr ? core::json::to_document(*args_in) : Value(ValueMap{});
    const std::int64_t* timeout_in = security::integer_input(in, "timeout_seconds");
    const std::int64_t timeout = timeout_in != nullptr ? *timeout_in : timeout_seconds_;
    // A value that is not a boolean is treated as absent, so the configured default applies.
    const Value* retry_in = in.get("retry_on_failure");
    const bool failover = retry_in != nullptr && retry_in->as_bool() != nullptr ? *retry_in->as_bool()
                                                                                 : retry_on_failure_;

    // A steady clock, so that setting the system time during a call cannot distort the measured
    // duration.
    const auto start = std::chrono::steady_clock::now();
    // The arguments are copied into each attempt, since a later candidate needs them again.
    auto primary = co_await attempt_service_call(service_id, tool_name, arguments, timeout);
    if (primary) co_return outputs(std::move(primary).value(), start, service_id, false);
    if (!failover) {
      co_return Err(NodeError::execution_failed("tool execution failed on " + service_id + ": " + primary.error()));
    }
    std::vector<std::string> candidates;
    // Looked up afresh after the failed call. If the service is not registered, the candidate list
    // stays empty and the final error speaks of "all 0 failover services".
    if (const auto record = McpServiceRegistry::instance().find(service_id)) {
      candidates = find_failover_services(service_id, record->capabilities);
    }
    for (const std::string& candidate : candidates) {
      auto attempt = co_await attempt_service_call(candidate, tool_name, arguments, timeout);
      if (attempt) co_return outputs(std::move(attempt).value(), start, candidate, true);
    }
    // The text gives the primary's error; the candidates add only their number.
    co_return Err(NodeError::execution_failed("tool execution failed on " + service_id + " and all " +
                                              std::to_string(candidates.size()) +
                                              " failover services: " + primary.error()));
  }

 private:
  static ValueMap outputs(Value result, std::chrono::steady_clock::time_point start, const std::string& used,
                          bool retried) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Whole milliseconds, rounded down: 1.9 ms gives 1, and a call faster than 1 ms gives 0.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    ValueMap out;
    out.insert("execution_time_ms", Value(static_cast<std::int64_t>(ms)));
    out.insert("result", std::move(result));
    out.insert("retried", Value(retried));
    out.insert("service_used", Value(used));
    return out;
  }

  std::int64_t timeout_seconds_;
  bool retry_on_failure_;
};

}  // namespace executor_detail

std::unique_ptr<core::NodeFactory> make_mcp_executor_node_factory() {
  // Creation does not fail on a badly typed setting: the text "45" for timeout_seconds leaves the
  // default of 30. An integer below 1 is accepted here and clamped on each attempt.
  return make_library_factory(ent_metadata(executor_detail::spec()), [](core::ValueMap config) -> core::NodeResult {
    std::int64_t timeout = 30;
    if (const core::Value* v = config.get("timeout_seconds"); v != nullptr && v->as_integer() != nullptr) {
      timeout = *v->as_integer();
    }
    bool retry = false;
    if (const core::Value* v = config.get("retry_on_failure"); v != nullptr && v->as_bool() != nullptr) {
      retry = *v->as_bool();
    }
    return std::shared_ptr<const core::Node>(
        std::make_shared<executor_detail::EnterpriseMCPExecutorNode>(timeout, retry));
  });
}

}  // namespace quorvel::nodes::enterprise
