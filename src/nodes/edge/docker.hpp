// DockerNode: a container engine's HTTP API, one operation per execution:
// list_containers, run (create, then start the created container), stop,
// remove, inspect, logs. The engine's base URL is `api_url`; every answer,
// whatever its status, is a result. `run` starts only a container the
// engine reports as created (a string `Id` in the create answer); otherwise
// it reports the create answer and says no container was created.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::edge {

std::unique_ptr<core::NodeFactory> make_docker_factory();

}  // namespace quorvel::nodes::edge
