/*
 * Builds registration records and factories for library node types and adds them to a registry. A
 * placeholder goes the same way as a real type, from library_metadata through make_library_factory
 * to register_step, but its create function returns an error instead of a node.
 */
#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes {

core::NodeMetadata library_metadata(std::string_view type_name, std::string_view category,
                                    std::string_view description, std::vector<core::ParamDef> inputs,
                                    std::vector<core::ParamDef> outputs, std::vector<std::string> tags) {
  // The values are positional and in another order than the parameters: description comes before
  // category here. Both are text, so swapping them would still compile.
  return core::NodeMetadata{std::string(type_name), std::string(description), std::string(category),
                            std::move(inputs),       std::move(outputs),       std::string(kLibraryVersion),
                            std::string(kLibraryAuthor), std::move(tags)};
}

std::unique_ptr<core::NodeFactory> make_library_factory(core::NodeMetadata metadata,
                                                        std::function<core::NodeResult(core::ValueMap)> create) {
  return core::make_node_factory(std::move(metadata), std::move(create));
}

void register_step(core::NodeRegistry& registry, std::unique_ptr<core::NodeFactory> factory) {
  (void)registry.register_factory(std::move(factory));
}

core::NodeError not_built_yet(std::string_view type_name) {
  return core::NodeError::internal("node type not built yet: " + std::string(type_name));
}

void register_placeholder(core::NodeRegistry& registry, std::string_view type_name, std::string_view category,
                          std::string_view description, std::vector<std::string> tags) {
  // The lambda runs when a node is created, possibly long after this call, so it captures its own
  // std::string; a captured string_view could dangle by then.
  register_step(registry,
                make_library_factory(library_metadata(type_name, category, description, {}, {}, std::move(tags)),
                                     [name = std::string(type_name)](core::ValueMap) -> core::NodeResult {
                                       return Err(not_built_yet(name));
                                     }));
}

void register_placeholders(core::NodeRegistry& registry, std::string_view category,
                           std::initializer_list<std::string_view> type_names) {
  // Leaves description and tags to their defaults, so these placeholders carry neither.
  for (std::string_view name : type_names) register_placeholder(registry, name, category);
}

}  // namespace quorvel::nodes
