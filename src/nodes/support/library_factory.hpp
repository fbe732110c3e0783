// What every registration step of the node library builds: the registration
// record of a library type, its factory, and the placeholder factory of a
// type whose family is not built yet.
//
// A factory keeps its record (and, for families with a shared store, a
// handle to that store) and is immutable once made, so `create` may run
// from any thread. All functions are reentrant.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/node/node.hpp"
#include "core/node/node_registry.hpp"
#include "core/node/param.hpp"

namespace quorvel::nodes {

inline constexpr std::string_view kLibraryVersion = "0.1.0";
inline constexpr std::string_view kLibraryAuthor = "Quorvel Authors";

// A family's shared store: reference-counted, so it lives as long as the
// last factory or node that holds it. Each registry builds its own.
template <class Store>
using StoreHandle = std::shared_ptr<Store>;

// The registration record of a library type: version "0.1.0", author
// "Quorvel Authors".
core::NodeMetadata library_metadata(std::string_view type_name, std::string_view category,
                                    std::string_view description, std::vector<core::ParamDef> inputs,
                                    std::vector<core::ParamDef> outputs, std::vector<std::string> tags);

// A factory that keeps `metadata` and makes nodes with `create`.
std::unique_ptr<core::NodeFactory> make_library_factory(core::NodeMetadata metadata,
                                                        std::function<core::NodeResult(core::ValueMap)> create);

// A factory that hands each node it makes a clone of `store`, so every node
// of the factory shares one store.
template <class Store>
std::unique_ptr<core::NodeFactory> make_store_factory(
    core::NodeMetadata metadata, StoreHandle<Store> store,
    std::function<core::NodeResult(core::ValueMap, StoreHandle<Store>)> create) {
  return make_library_factory(std::move(metadata),
                              [store = std::move(store), create = std::move(create)](core::ValueMap config) {
                                return create(std::move(config), store);
                              });
}

// A factory whose nodes are `NodeT(store)`, every node of the factory
// sharing `store`; the configuration is not read.
template <class Store, class NodeT>
std::unique_ptr<core::NodeFactory> make_shared_store_node_factory(core::NodeMetadata metadata,
                                                                  StoreHandle<Store> store) {
  return make_store_factory<Store>(std::move(metadata), std::move(store),
                                   [](core::ValueMap, StoreHandle<Store> s) -> core::NodeResult {
                                     return std::shared_ptr<const core::Node>(std::make_shared<NodeT>(std::move(s)));
                                   });
}

// One registration step: a refusal (the name is already registered) is
// dropped and the first registration stays.
void register_step(core::NodeRegistry& registry, std::unique_ptr<core::NodeFactory> factory);

// The error every placeholder's create gives: Internal
// "node type not built yet: <type>".
core::NodeError not_built_yet(std::string_view type_name);

// Registers a placeholder for each of `type_names`, in order: the library
// record with the family's `category`, no parameters, and a create that
// fails with not_built_yet. `description` is empty unless given.
void register_placeholders(core::NodeRegistry& registry, std::string_view category,
                           std::initializer_list<std::string_view> type_names);
void register_placeholder(core::NodeRegistry& registry, std::string_view type_name, std::string_view category,
                          std::string_view description = {}, std::vector<std::string> tags = {});

}  // namespace quorvel::nodes
