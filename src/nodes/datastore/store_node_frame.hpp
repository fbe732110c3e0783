// What the document and graph store nodes share: the outputs of an
// operation that succeeded, and registration over one in-memory store that
// every node of the type shares.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "core/node/node_registry.hpp"
#include "core/value/value.hpp"
#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::datastore {

// `result`, `success` true and the `count` of what the operation touched or
// returned.
inline core::ValueMap operation_outputs(core::Value result, std::int64_t count) {
  core::ValueMap out;
  out.insert("result", std::move(result));
  out.insert("success", core::Value(true));
  out.insert("count", core::Value(count));
  return out;
}

// Registers (register_step) a factory whose nodes are `NodeT(store)`, all
// sharing one `Store` made fresh here.
template <class Store, class NodeT>
void register_fresh_store_node(core::NodeRegistry& registry, core::NodeMetadata metadata) {
  register_step(registry,
                make_shared_store_node_factory<Store, NodeT>(std::move(metadata), std::make_shared<Store>()));
}

}  // namespace quorvel::nodes::datastore
