#include "nodes/edge/docker.hpp"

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

constexpr std::string_view kDefaultApiUrl = "http://127.0.0.1:2375";

const EdgeTypeSpec& type_spec() {
  static const EdgeTypeSpec s{
      "DockerNode",
      "Docker Engine API operations via HTTP",
      {"docker", "container", "edge"},
      {
          {"operation", K::String, "Operation: list_containers, run, stop, remove, inspect, logs", true},
          {"container_id", K::String, "Container ID or name"},
          {"image", K::String, "Image name for run operation"},
          {"env", K::Object, "Environment variables for run", false, false},
          {"ports", K::Object, "Port mappings for run", false, false},
          {"all", K::Boolean, "Include stopped containers in list", false, false},
      },
      {
          {"result", K::Object, "API response data"},
          {"status", K::String, "Operation status"},
          {"message", K::String, "Human-readable result message"},
      }};
  return s;
}

enum Op : std::size_t { kList, kRun, kStop, kRemove, kInspect, kLogs };

EdgeRequest request(std::string method, std::string path, std::string request_failed, std::string parse_failed = {}) {
  EdgeRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.request_failed = std::move(request_failed);
  r.parse_failed = std::move(parse_failed);
  r.parse_json = !r.parse_failed.empty();
  return r;
}

// The create body: the image, then Env ("NAME=text", in key order; a member
// that is not a string gives an empty text) for an object `env`, and the
// `ports` value as ExposedPorts, whatever its kind.
Value create_body(const std::string& image, const Value* env, const Value* ports) {
  ValueMap body{{"Image", Value(image)}};
  if (env != nullptr && env->as_object() != nullptr) {
    core::Array lines;
    for (const auto& [key, value] : *env->as_object()) {
      std::string line(key.view());
      line += '=';
      if (const core::SharedText* s = value.as_string()) line += s->view();
      lines.push_back(Value(line));
    }
    body.insert("Env", Value(std::move(lines)));
  }
  if (ports != nullptr) body.insert("ExposedPorts", *ports);
  return Value(std::move(body));
}

class DockerNode final : public EdgeHttpNode {
 public:
  explicit DockerNode(const ValueMap& config)
      : EdgeHttpNode(type_spec()), api_url_(config_string(config, "api_url", kDefaultApiUrl)) {}

  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap in, const core::ExecutionContext&) const override {
    auto op = choose_operation(in, {"list_containers", "run", "stop", "remove", "inspect", "logs"});
    if (!op.ok()) co_return Err(std::move(op).error());
    if (*op == kList) {
      const Value* all = in.get("all");
      const bool every = all != nullptr && all->as_bool() != nullptr && *all->as_bool();
      co_return co_await answer_edge_request(
          api_url_,
          request("GET", every ? "/containers/json?all=true" : "/containers/json", "list_containers request failed: {}",
                  "failed to parse list_containers response: {}"),
          "listed containers");
    }
    if (*op == kRun) co_return co_await run(in);

    auto id = require_string_input(in, "container_id");
    if (!id.ok()) co_return Err(std::move(id).error());
    auto seg = path_segment("container_id", *id);
    if (!seg.ok()) co_return Err(std::move(seg).error());
    const std::string base = "/containers/" + *seg;
    switch (*op) {
      case kStop:
        co_return co_await answer_edge_request(
            api_url_, request("POST", base + "/stop", "stop container request failed: {}"), "stopped container " + *id);
      case kRemove:
        co_return co_await answer_edge_request(api_url_, request("DELETE", base, "remove container request failed: {}"),
                                               "removed container " + *id);
      case kInspect:
        co_return co_await answer_edge_request(api_url_,
                                               request("GET", base + "/json", "inspect container request failed: {}",
                                                       "failed to parse inspect response: {}"),
                                               "inspected container " + *id);
      default: {
        auto r = request("GET", base + "/logs?stdout=true&stderr=true", "container logs request failed: {}");
        std::string message = "retrieved logs for container " + *id;
        // The bytes as they came, framing included.
        co_return co_await answer_edge_request(api_url_, std::move(r), std::move(message), true);
      }
    }
  }

 private:
  asio::awaitable<Result<ValueMap, NodeError>> run(const ValueMap& in) const {
    auto image = require_string_input(in, "image");
    if (!image.ok()) co_return Err(std::move(image).error());
    auto create = request("POST", "/containers/create", "create container request failed: {}",
                          "failed to parse create response: {}");
    create.json = create_body(*image, in.get("env"), in.get("ports"));
    auto created = co_await send_edge_request(api_url_, std::move(create));
    if (!created.ok()) co_return Err(std::move(created).error());

    // Only a container the engine names was created; an error answer (no
    // string Id) is reported as it is and nothing is started.
    const ValueMap* object = created->result.as_object();
    const Value* id = object != nullptr ? object->get("Id") : nullptr;
    const core::SharedText* id_text = id != nullptr ? id->as_string() : nullptr;
    if (id_text == nullptr) {
      co_return outputs({{"result", std::move(created->result)},
                         {"status", Value(created->status)},
                         {"message", Value("container not created from image " + *image)}});
    }
    auto seg = path_segment("Id", id_text->view());
    if (!seg.ok()) {
      co_return Err(NodeError::execution_failed(
          "start container request failed: the created container's id is not a path segment"));
    }
    auto started = co_await send_edge_request(
        api_url_, request("POST", "/containers/" + *seg + "/start", "start container request failed: {}"));
    if (!started.ok()) co_return Err(std::move(started).error());
    co_return outputs({{"result", std::move(created->result)},
                       {"status", Value(created->status)},
                       {"message", Value("created and started container from image " + *image)}});
  }

  std::string api_url_;
};

}  // namespace

std::unique_ptr<core::NodeFactory> make_docker_factory() {
  return make_library_factory(edge_metadata(type_spec()), [](ValueMap config) -> core::NodeResult {
    return std::shared_ptr<const core::Node>(std::make_shared<DockerNode>(config));
  });
}

}  // namespace quorvel::nodes::edge
