// CloudNode: a small compute-instance API at a configurable base URL, one
// request per execution: list_instances, get_instance, start_instance,
// stop_instance, create_instance, delete_instance. An optional `api_key`
// goes as a bearer token in the Authorization header only; `provider` is
// reported back and changes no request. Every answer with a JSON body,
// whatever its status, is a result; a body that is not JSON fails.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::edge {

std::unique_ptr<core::NodeFactory> make_cloud_factory();

}  // namespace quorvel::nodes::edge
