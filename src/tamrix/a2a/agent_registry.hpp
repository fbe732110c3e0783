// AgentCard and AgentRegistry: how agents of one process declare what they
// can do and find each other by capability.
//
//   auto registry = std::make_shared<AgentRegistry>();
//   const std::string id = registry->register_card(AgentCard::make("scout", "finds").with_capability("research"));
//   registry->discover("research");   // -> a copy of that card
//   registry->discover("Research");   // -> nothing: capabilities compare byte for byte
//
// A card is a plain value. The registry keeps cards by id behind one mutex
// held for each whole operation; every read hands out copies, so changing a
// returned card never changes the registered one (register it again to
// replace it: it keeps its id). No operation fails. Iteration order of
// `discover` and `list_all` is unspecified. Thread-safe; share it by
// std::shared_ptr.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/value/value.hpp"

namespace quorvel::tamrix {

struct AgentCard {
  std::string id;  // random version-4 UUID, never changed
  std::string name;
  std::string description;
  std::vector<std::string> capabilities;  // in the order added, duplicates kept
  core::ValueMap metadata;                // empty on a new card

  // A card with a fresh id, no capabilities and empty metadata.
  static AgentCard make(std::string name, std::string description);
  // A copy with `capability` appended; this card is unchanged.
  AgentCard with_capability(std::string capability) const;
  // True when some capability equals `capability` exactly.
  bool has_capability(std::string_view capability) const noexcept;

  friend bool operator==(const AgentCard&, const AgentCard&) = default;
};

class AgentRegistry {
 public:
  // Stores `card` under its id, replacing a card with the same id; gives the id.
  std::string register_card(AgentCard card);
  // A copy of the card under `id`, or nothing.
  std::optional<AgentCard> get(std::string_view id) const;
  // Removes the card under `id`; false when there was none.
  bool deregister(std::string_view id);
  // Copies of every card with a capability equal to `capability`, each once.
  std::vector<AgentCard> discover(std::string_view capability) const;
  // Copies of every card.
  std::vector<AgentCard> list_all() const;
  std::size_t len() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, AgentCard> cards_;
};

}  // namespace quorvel::tamrix
