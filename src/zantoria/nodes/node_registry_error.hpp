// The refusal of a node registry to take a node type twice.
#pragma once

#include <string>

namespace quorvel::zantoria {

struct NodeRegistryError {
  // The one kind: the type name was registered before.
  std::string already_registered;

  // "node type 'X' is already registered"
  std::string to_string() const;
  // AlreadyRegistered("X")
  std::string debug_string() const;

  friend bool operator==(const NodeRegistryError&, const NodeRegistryError&) = default;
};

}  // namespace quorvel::zantoria
