/*
 * Builds agent cards as values and keeps them in a mutex-guarded map, where they are found by id
 * or by scanning for a capability. Lookups copy cards out while the lock is held, so callers never
 * hold references into the map.
 */
#include "tamrix/a2a/agent_registry.hpp"

#include <algorithm>
#include <utility>

#include "common/uuid.hpp"

namespace quorvel::tamrix {

AgentCard AgentCard::make(std::string name, std::string description) {
  AgentCard card;
  card.id = common::uuid_v4();
  card.name = std::move(name);
  card.description = std::move(description);
  return card;
}

AgentCard AgentCard::with_capability(std::string capability) const {
  AgentCard copy = *this;
  copy.capabilities.push_back(std::move(capability));
  return copy;
}

bool AgentCard::has_capability(std::string_view capability) const noexcept {
  return std::any_of(capabilities.begin(), capabilities.end(),
                     [capability](const std::string& c) { return c == capability; });
}

std::string AgentRegistry::register_card(AgentCard card) {
  // Taken before the card is moved into the map, as it is the return value.
  std::string id = card.id;
  std::lock_guard lock(mutex_);
  cards_.insert_or_assign(card.id, std::move(card));
  return id;
}

std::optional<AgentCard> AgentRegistry::get(std::string_view id) const {
  std::lock_guard lock(mutex_);
  // The map's default string hash takes no string_view, so a temporary string is built for the
  // lookup.
  const auto it = cards_.find(std::string(id));
  if (it == cards_.end()) return std::nullopt;
  return it->second;
}

bool AgentRegistry::deregister(std::string_view id) {
  std::lock_guard lock(mutex_);
  return cards_.erase(std::string(id)) > 0;
}

std::vector<AgentCard> AgentRegistry::discover(std::string_view capability) const {
  // The matches first, then one copy each into a vector of the right size:
  // growing the vector as they come would copy every card again.
  std::vector<const AgentCard*> matches;
  std::vector<AgentCard> found;
  std::lock_guard lock(mutex_);
  for (const auto& [id, card] : cards_) {
    // These pointers lead into the map, so the lock must stay held until the copies below are
    // made; otherwise a concurrent deregister could destroy a card still pointed to.
    if (card.has_capability(capability)) matches.push_back(&card);
  }
  found.reserve(matches.size());
  for (const AgentCard* card : matches) found.push_back(*card);
  return found;
}

std::vector<AgentCard> AgentRegistry::list_all() const {
  std::vector<AgentCard> all;
  std::lock_guard lock(mutex_);
  // The size is read under the same lock as the copying, so the reserved space fits exactly.
  all.reserve(cards_.size());
  for (const auto& [id, card] : cards_) all.push_back(card);
  return all;
}

std::size_t AgentRegistry::len() const {
  std::lock_guard lock(mutex_);
  return cards_.size();
}

}  // namespace quorvel::tamrix
