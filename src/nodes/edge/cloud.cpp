#include "nodes/edge/cloud.hpp"

#include <optional>
#include <string>
#include <utility>

#include "nodes/edge/edge_frame.hpp"
#include "nodes/edge/edge_http.hpp"
#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::edge {

namespace {

namespace asio = boost::asio;
using core::NodeError;
using core::Value;
using core::ValueMap;
using K = core::ParamType::Kind;

constexpr std::string_view kDefaultBaseUrl = "http://127.0.0.1:8080";

const EdgeTypeSpec& type_spec() {
  static const EdgeTypeSpec s{
      "CloudNode",
      "Cloud provider operations via configurable HTTP endpoints",
      {"cloud", "aws", "gcp", "azure", "edge"},
      {
          {"operation", K::String, "Operation to perform", true},
          {"instance_id", K::String, "Instance identifier"},
          {"region", K::String, "Cloud region"},
          {"instance_type", K::String, "Instance type/size", false, false},
          {"config", K::Object, "Instance configuration", false, false},
      },
      {
          {"result", K::Object, "API response data"},
          {"status", K::String, "Operation status"},
          {"message", K::String, "Human-readable result message"},
          {"provider", K::String, "Cloud provider name", false, false},
      }};
  return s;
}

enum Op : std::size_t { kList, kGet, kStart, kStop, kCreate, kDelete };

class CloudNode final : public EdgeHttpNode {
 public:
  explicit CloudNode(const ValueMap& config)
      : EdgeHttpNode(type_spec()),
        base_url_(config_string(config, "base_url", kDefaultBaseUrl)),
        api_key_(config_optional_string(config, "api_key")),
        provider_(config_string(config, "provider", "generic")) {}

  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap in, const core::ExecutionContext&) const override {
    EdgeRequest r;
    std::string message;
    {
      auto prepared = prepare(in, r);
      if (!prepared.ok()) co_return Err(std::move(prepared).error());
      message = std::move(*prepared);
    }
    auto answered = co_await answer_edge_request(base_url_, std::move(r), std::move(message));
    if (answered.ok()) answered->insert("provider", Value(provider_));
    co_return std::move(answered);
  }

 private:
  // Fills `r` from the inputs and gives the message; nothing is sent on
  // failure.
  Result<std::string, NodeError> prepare(const ValueMap& in, EdgeRequest& r) const {
    if (!require_string_input(in, "operation").ok()) return Err(NodeError::missing_input("operation"));
    const std::string region = optional_string_input(in, "region").value_or("us-east-1");
    auto op = choose_operation(in, {"list_instances", "get_instance", "start_instance", "stop_instance",
                                    "create_instance", "delete_instance"});
    if (!op.ok()) return Err(std::move(op).error());
    r.request_failed = "cloud API request failed: {}";
    r.parse_failed = "failed to parse cloud API response: {}";
    if (api_key_) r.headers.push_back(bearer_header(*api_key_));
    if (*op == kList) {
      r.path = "/instances?region=" + query_value(region);
      return "listed instances in region " + region;
    }
    if (*op == kCreate) {
      const Value* config = in.get("config");
      r.method = "POST";
      r.path = "/instances";
      r.json = Value(ValueMap{{"config", config != nullptr ? *config : Value(ValueMap{})},
                              {"instance_type", Value(optional_string_input(in, "instance_type").value_or("standard"))},
                              {"region", Value(region)}});
      return "created instance in region " + region;
    }
    auto id = require_string_input(in, "instance_id");
    if (!id.ok()) return Err(std::move(id).error());
    auto seg = path_segment("instance_id", *id);
    if (!seg.ok()) return Err(std::move(seg).error());
    r.path = "/instances/" + *seg;
    switch (*op) {
      case kGet: return "retrieved instance " + *id;
      case kStart:
        r.method = "POST";
        r.path += "/start";
        return "started instance " + *id;
      case kStop:
        r.method = "POST";
        r.path += "/stop";
        return "stopped instance " + *id;
      default:
        r.method = "DELETE";
        return "deleted instance " + *id;
    }
  }

  std::string base_url_;
  std::optional<std::string> api_key_;
  std::string provider_;
};

}  // namespace

std::unique_ptr<core::NodeFactory> make_cloud_factory() {
  return make_library_factory(edge_metadata(type_spec()), [](ValueMap config) -> core::NodeResult {
    return std::shared_ptr<const core::Node>(std::make_shared<CloudNode>(config));
  });
}

}  // namespace quorvel::nodes::edge
