/*
 * Passes messages between agents through per-recipient in-memory queues, and delegates work by
 * looking up an agent with a capability and sending it a message. Each queue is a vector plus a
 * head index: sending appends, taking one advances the head, and draining or putting back first
 * cuts off the slots already taken. One mutex guards all the queues, and a poisoned mutex makes
 * each operation return an error before it touches them.
 */
#include "tamrix/a2a/message_bus.hpp"

#include <chrono>
#include <cstddef>
#include <iterator>
#include <utility>

#include "common/time/utc_date_time.hpp"
#include "common/uuid.hpp"

namespace quorvel::tamrix {
namespace {

AgentError poisoned() { return AgentError::memory(std::string(kLockPoisoned)); }

// Takes its arguments by value so that the coroutine frame owns them; the shared pointers keep the
// registry and the bus alive while it is suspended.
MessageBus::Task<BusMessage> delegate_with(std::shared_ptr<AgentRegistry> registry, std::shared_ptr<MessageBus> bus,
                                           std::string from_agent, std::string capability, core::Value payload) {
  std::vector<AgentCard> cards = registry->discover(capability);
  if (cards.empty()) co_return Err(AgentError::tool_not_found("no agent with capability: " + capability));
  // Discovery order is unspecified, so with several matching agents the choice of the first is
  // arbitrary. The cards are copies, so moving the id out leaves the registry unchanged.
  BusMessage message = BusMessage::make(std::move(from_agent), std::move(cards.front().id), std::move(payload));
  // Sends a copy, because the caller gets the same message back, with the id and timestamp the
  // recipient sees.
  auto sent = co_await bus->send(message);
  if (!sent) co_return Err(std::move(sent).error());
  co_return message;
}

}  // namespace

BusMessage BusMessage::make(std::string from_agent, std::string to_agent, core::Value payload, BusMessageKind kind) {
  BusMessage m;
  m.id = common::uuid_v4();
  m.from_agent = std::move(from_agent);
  m.to_agent = std::move(to_agent);
  m.timestamp = common::time::UtcDateTime::from_system(std::chrono::system_clock::now()).to_rfc3339_offset();
  m.payload = std::move(payload);
  m.kind = kind;
  return m;
}

MessageBus::Task<void> InMemoryMessageBus::send(BusMessage message) {
  {
    // The inner block limits the lock to the queue work. No co_await happens inside it, so a
    // suspended coroutine never holds the mutex.
    PoisonableMutex::Held held(mutex_);
    if (held.poisoned()) co_return Err(poisoned());
    std::string key = message.to_agent;
    queues_[std::move(key)].items.push_back(std::move(message));
  }
  co_return Result<void, AgentError>{};
}

MessageBus::Task<std::vector<BusMessage>> InMemoryMessageBus::receive(std::string agent_id) {
  std::vector<BusMessage> taken;
  {
    PoisonableMutex::Held held(mutex_);
    if (held.poisoned()) co_return Err(poisoned());
    // Removes the whole entry in one step; an agent with no queue gets an empty vector, not an
    // error.
    if (auto node = queues_.extract(agent_id)) {
      Queue& q = node.mapped();
      // Slots before head were moved from by take_first and must not be delivered: with 3 items
      // and head 1, one is cut and two are returned.
      q.items.erase(q.items.begin(), q.items.begin() + static_cast<std::ptrdiff_t>(q.head));
      taken = std::move(q.items);
    }
  }
  co_return taken;
}

MessageBus::Task<std::uint64_t> InMemoryMessageBus::peek(std::string agent_id) {
  std::uint64_t count = 0;
  {
    PoisonableMutex::Held held(mutex_);
    if (held.poisoned()) co_return Err(poisoned());
    if (const auto it = queues_.find(agent_id); it != queues_.end()) count = it->second.items.size() - it->second.head;
  }
  co_return count;
}

MessageBus::Task<std::optional<BusMessage>> InMemoryMessageBus::take_first(std::string agent_id) {
  std::optional<BusMessage> first;
  {
    PoisonableMutex::Held held(mutex_);
    if (held.poisoned()) co_return Err(poisoned());
    if (const auto it = queues_.find(agent_id); it != queues_.end()) {
      Queue& q = it->second;
      // Advancing head avoids shifting the remaining messages. The index is in range because an
      // existing entry has head below the item count.
      first.emplace(std::move(q.items[q.head++]));
      // A queue has an entry only while something waits in it.
      if (q.head == q.items.size()) queues_.erase(it);
    }
  }
  co_return first;
}

MessageBus::Task<void> InMemoryMessageBus::put_back(std::string agent_id, std::vector<BusMessage> messages) {
  {
    PoisonableMutex::Held held(mutex_);
    if (held.poisoned()) co_return Err(poisoned());
    // An empty list must not create an entry, or take_first would index into an empty vector.
    if (!messages.empty()) {
      Queue& q = queues_[std::move(agent_id)];
      // Taken slots go first: with [taken, b, c] and head 1, putting back a gives [a, b, c] and
      // head 0. Without this, a would land before head and be skipped.
      q.items.erase(q.items.begin(), q.items.begin() + static_cast<std::ptrdiff_t>(q.head));
      q.head = 0;
      q.items.insert(q.items.begin(), std::make_move_iterator(messages.begin()),
                     std::make_move_iterator(messages.end()));
    }
  }
  co_return Result<void, AgentError>{};
}

MessageBus::Task<BusMessage> A2AProtocol::delegate_future(std::string from_agent, std::string capability,
                                                          core::Value payload) const {
  // Not a coroutine itself: it hands over copies of the members, so the returned task does not
  // depend on this object staying alive.
  return delegate_with(registry_, bus_, std::move(from_agent), std::move(capability), std::move(payload));
}

}  // namespace quorvel::tamrix
