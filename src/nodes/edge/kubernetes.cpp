/*
 * Turns one set of node inputs into one Kubernetes REST call. `execute` hands the inputs to
 * `prepare`, which validates them and fills an `EdgeRequest` (method, path, body, headers, error
 * texts) together with the success message; the shared helper `answer_edge_request` then sends it
 * to the configured server. Configuration is read once, in the constructor, and only read
 * afterwards, so executions share no changing state. Everything specific to an operation sits in
 * the switch in `prepare`.
 */
#include "nodes/edge/kubernetes.hpp"

#include <cstdint>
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

// Used when `api_server` is not configured: plain HTTP on the loopback interface, so an
// unconfigured node talks to its own host.
constexpr std::string_view kDefaultApiServer = "http://127.0.0.1:8001";

const EdgeTypeSpec& type_spec() {
  static const EdgeTypeSpec s{
      "KubernetesNode",
      "Kubernetes API operations via HTTP",
      {"kubernetes", "k8s", "edge", "container"},
      {
          {"operation", K::String, "Operation: list_pods, get_pod, deploy, scale, delete, get_logs", true},
          {"namespace", K::String, "Kubernetes namespace"},
          {"name", K::String, "Resource name"},
          {"replicas", K::Integer, "Replica count for scale operation"},
          {"manifest", K::Object, "Resource manifest for deploy"},
          {"container", K::String, "Container name for get_logs"},
      },
      {
          {"result", K::Object, "API response data"},
          {"status", K::String, "Operation status"},
          {"message", K::String, "Human-readable result message"},
      }};
  return s;
}

// `kOps` and `Op` must keep the same order. The index that `choose_operation` returns is used both
// to look up the name in `kOps` and as the `Op` value in the switch, so swapping two names in one
// of them would run the wrong request.
constexpr std::string_view kOps[] = {"list_pods", "get_pod", "deploy", "scale", "delete", "get_logs"};
enum Op : std::size_t { kListPods, kGetPod, kDeploy, kScale, kDelete, kGetLogs };

// The `{}` stays in both texts as a literal placeholder; nothing is formatted here. For `scale`
// the first one reads "scale request failed: {}".
EdgeRequest texts_for(std::string_view op) {
  EdgeRequest r;
  r.request_failed = std::string(op) + " request failed: {}";
  r.parse_failed = "failed to parse " + std::string(op) + " response: {}";
  return r;
}

class KubernetesNode final : public EdgeHttpNode {
 public:
  explicit KubernetesNode(const ValueMap& config)
      : EdgeHttpNode(type_spec()),
        api_server_(config_string(config, "api_server", kDefaultApiServer)),
        bearer_token_(config_optional_string(config, "bearer_token")),
        default_namespace_(config_string(config, "default_namespace", "default")) {}

  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap in, const core::ExecutionContext&) const override {
    auto prepared = prepare(in);
    if (!prepared.ok()) co_return Err(std::move(prepared).error());
    // `logs` has to be taken from `request` before the call below moves `request` away.
    auto [request, message] = std::move(*prepared);
    // Logs are text.
    const bool logs = !request.parse_json;
    co_return co_await answer_edge_request(api_server_, std::move(request), std::move(message), logs);
  }

 private:
  struct Prepared {
    EdgeRequest request;
    std::string message;
  };

  // Reads the inputs and builds the request; nothing is sent on failure.
  Result<Prepared, NodeError> prepare(const ValueMap& in) const {
    // Whatever is wrong with `operation` at this point is reported as a missing input; an unknown
    // name is left to `choose_operation`.
    if (!require_string_input(in, "operation").ok()) return Err(NodeError::missing_input("operation"));
    const std::string ns = optional_string_input(in, "namespace").value_or(default_namespace_);
    auto op = choose_operation(in, {kOps[0], kOps[1], kOps[2], kOps[3], kOps[4], kOps[5]});
    if (!op.ok()) return Err(std::move(op).error());

    // `ns` and `name` each live in two forms: the checked segment goes into the URL path, the raw
    // text into messages and the scale body. Using the raw text in a path would bypass
    // `path_segment`.
    auto ns_segment = path_segment("namespace", ns);
    if (!ns_segment.ok()) return Err(std::move(ns_segment).error());
    Prepared p{texts_for(kOps[*op]), {}};
    EdgeRequest& r = p.request;
    if (bearer_token_) r.headers.push_back(bearer_header(*bearer_token_));

    std::string name;
    std::string name_segment;
    // These two operations address the whole collection, so they need no `name`; a deployment's
    // own name comes from its manifest.
    if (*op != kListPods && *op != kDeploy) {
      auto n = require_string_input(in, "name");
      if (!n.ok()) return Err(std::move(n).error());
      name = std::move(*n);
      auto seg = path_segment("name", name);
      if (!seg.ok()) return Err(std::move(seg).error());
      name_segment = std::move(*seg);
    }
    const std::string pods = "/api/v1/namespaces/" + *ns_segment + "/pods";
    // Pods belong to the core API under `/api/v1`, deployments to the `apps` group under
    // `/apis/apps/v1`, hence the two different prefixes.
    const std::string deployments = "/apis/apps/v1/namespaces/" + *ns_segment + "/deployments";
    switch (*op) {
      case kListPods:
        r.path = pods;
        p.message = "listed pods in namespace " + ns;
        break;
      case kGetPod:
        r.path = pods + "/" + name_segment;
        p.message = "retrieved pod " + name + " in namespace " + ns;
        break;
      case kDeploy: {
        const Value* manifest = in.get("manifest");
        r.method = "POST";
        r.path = deployments;
        r.json = manifest != nullptr ? *manifest : Value();
        p.message = "deployed to namespace " + ns;
        break;
      }
      case kScale: {
        const Value* given = in.get("replicas");
        // An absent or non-integer `replicas` scales to 1 instead of failing.
        const std::int64_t replicas = given != nullptr && given->as_integer() != nullptr ? *given->as_integer() : 1;
        r.method = "PUT";
        r.path = deployments + "/" + name_segment + "/scale";
        // The PUT replaces the deployment's scale subresource, so the body is a complete `Scale`
        // object whose name and namespace match those in the path.
        r.json = Value(ValueMap{{"apiVersion", Value("autoscaling/v1")},
                                {"kind", Value("Scale")},
                                {"metadata", Value(ValueMap{{"name", Value(name)}, {"namespace", Value(ns)}})},
                                {"spec", Value(ValueMap{{"replicas", Value(replicas)}})}});
        p.message = "scaled " + name + " to " + std::to_string(replicas) + " replicas in namespace " + ns;
        break;
      }
      case kDelete:
        r.method = "DELETE";
        r.path = pods + "/" + name_segment;
        p.message = "deleted " + name + " in namespace " + ns;
        break;
      // Stands for `kGetLogs`. An operation added to `Op` without a case of its own would land
      // here and fetch logs.
      default: {
        r.path = pods + "/" + name_segment + "/log";
        if (auto container = optional_string_input(in, "container")) r.path += "?container=" + query_value(*container);
        // This flag also tells `execute` that the answer is text. The error text is replaced
        // because the one from `texts_for` speaks of parsing, which does not happen here.
        r.parse_json = false;
        r.parse_failed = "failed to read get_logs response: {}";
        p.message = "retrieved logs from pod " + name + " in namespace " + ns;
        break;
      }
    }
    return p;
  }

  std::string api_server_;
  // When unset, the request carries no Authorization header.
  std::optional<std::string> bearer_token_;
  std::string default_namespace_;
};

}  // namespace

std::unique_ptr<core::NodeFactory> make_kubernetes_factory() {
  return make_library_factory(edge_metadata(type_spec()), [](ValueMap config) -> core::NodeResult {
    return std::shared_ptr<const core::Node>(std::make_shared<KubernetesNode>(config));
  });
}

}  // namespace quorvel::nodes::edge
