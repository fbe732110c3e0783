#include "core/node/node_registry.hpp"

#include <utility>

namespace quorvel::core {

Result<void, std::string> NodeRegistry::register_factory(std::unique_ptr<NodeFactory> factory) {
  std::string name = factory->metadata().type_name;
  if (factories_.find(std::string_view(name)) != factories_.end()) return Err(std::move(name));
  factories_.emplace(std::move(name), std::move(factory));
  return {};
}

const NodeMetadata* NodeRegistry::get_metadata(std::string_view type_name) const {
  auto it = factories_.find(type_name);
  return it == factories_.end() ? nullptr : &it->second->metadata();
}

std::vector<std::string> NodeRegistry::list_types() const {
  std::vector<std::string> names;
  names.reserve(factories_.size());
  for (const auto& entry : factories_) names.push_back(entry.first);
  return names;
}

NodeResult NodeRegistry::create(std::string_view type_name, ValueMap config) const {
  auto it = factories_.find(type_name);
  if (it == factories_.end()) return Err(NodeError::internal("unknown node type: " + std::string(type_name)));
  return it->second->create(std::move(config));
}

}  // namespace quorvel::core
