// KubernetesNode: one request to a cluster's API server per execution:
// list_pods, get_pod, deploy, scale, delete (a pod), get_logs. The base URL
// (`api_server`), an optional bearer token and the default namespace come
// from the configuration; every answer, whatever its status, is a result.
// The token goes only into the Authorization header, never into a message.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::edge {

std::unique_ptr<core::NodeFactory> make_kubernetes_factory();

}  // namespace quorvel::nodes::edge
