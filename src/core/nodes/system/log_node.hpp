// LogNode: writes one structured log event about the data passing through
// (target "quorvel_core::nodes::system", message from `message`, level from
// `level`, fields node_id, run_id and data_summary) and forwards `data`.
#pragma once

#include <memory>
#include <string>

#include "core/node/node.hpp"
#include "core/value/value.hpp"

namespace quorvel::core::nodes {

std::unique_ptr<NodeFactory> make_log_node_factory();

// The `data_summary` field for `data` (nullptr: the input is absent): scalars
// in short form, strings quoted and cut to 64 bytes on a character boundary,
// containers and bytes by their size only.
std::string log_data_summary(const Value* data);

}  // namespace quorvel::core::nodes
