// NodeRegistry: node type name -> node factory.
//
// Filled before it is shared; the first registration of a name stays. Once
// filled, any number of threads may call the const operations concurrently.
// Iteration order (list_types) is unspecified; callers that show it sort it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "core/node/node.hpp"

namespace quorvel::core {

// A node registration that the node registry refused.
struct RegistryErrorKinds {
  enum class Kind : std::uint8_t { AlreadyRegistered };
  // "node type 'LogNode' is already registered"
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::AlreadyRegistered, "AlreadyRegistered", "node type '", "' is already registered"},
  };
};

class RegistryError : public common::MessageError<RegistryErrorKinds> {
 public:
  static RegistryError already_registered(std::string type_name) {
    return RegistryError(Kind::AlreadyRegistered, std::move(type_name));
  }

  const std::string& type_name() const noexcept { return message(); }

 private:
  using MessageError::MessageError;
};

class NodeRegistry {
 public:
  NodeRegistry() = default;
  NodeRegistry(NodeRegistry&&) noexcept = default;
  NodeRegistry& operator=(NodeRegistry&&) noexcept = default;

  // Registers `factory` under its metadata's type name. A name that is
  // already registered is refused: the new factory is released, the existing
  // entry stays, and the error holds the name.
  Result<void, std::string> register_factory(std::unique_ptr<NodeFactory> factory);

  // The registered metadata of `type_name` (exact match), or nullptr.
  const NodeMetadata* get_metadata(std::string_view type_name) const;
  bool has_type(std::string_view type_name) const { return get_metadata(type_name) != nullptr; }
  std::vector<std::string> list_types() const;
  std::size_t size() const noexcept { return factories_.size(); }

  // A node from the registered factory (its result unchanged), or Internal
  // "unknown node type: <name>".
  NodeResult create(std::string_view type_name, ValueMap config) const;

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::unique_ptr<NodeFactory>, NameHash, std::equal_to<>> factories_;
};

}  // namespace quorvel::core
