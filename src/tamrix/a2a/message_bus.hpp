// Agent-to-agent messages: BusMessage, the MessageBus interface, its
// in-process InMemoryMessageBus, and A2AProtocol, which delegates work to an
// agent found by capability.
//
//   auto bus = std::make_shared<InMemoryMessageBus>();
//   co_await bus->send(BusMessage::make("a", "b", core::Value("hi")));
//   co_await bus->peek("b");      // -> 1, nothing removed
//   co_await bus->receive("b");   // -> that message; "b" has no queue afterwards
//
//   A2AProtocol a2a(registry, bus);
//   co_await a2a.delegate_future("a", "compute", payload);
//     // -> the message sent to the first card offering "compute", or
//     //    "tool not found: no agent with capability: compute" (nothing sent)
//
// InMemoryMessageBus keeps one unbounded first-in first-out queue per
// recipient (`to_agent`, byte for byte) behind one mutex held for each
// whole operation, never across a suspension; a receive takes exactly the
// messages sent before it took the mutex. It fails only once a holder
// unwound from an exception while holding the mutex: every operation then
// gives "memory error: lock poisoned: poisoned lock: another task failed
// inside" and leaves the queues as they are. Queues shrink only when their
// recipient receives (or takes its oldest message). Thread-safe; share the
// bus by std::shared_ptr.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "tamrix/a2a/agent_registry.hpp"
#include "tamrix/error/agent_error.hpp"
#include "tamrix/memory/poisonable_mutex.hpp"

namespace quorvel::tamrix {

enum class BusMessageKind : std::uint8_t { Request };

struct BusMessage {
  std::string id;  // random version-4 UUID
  std::string from_agent;
  std::string to_agent;
  std::string timestamp;  // RFC 3339 in UTC, "+00:00", 0, 3, 6 or 9 fraction digits
  std::optional<std::string> correlation_id;
  core::Value payload;
  std::optional<core::ValueMap> metadata;
  BusMessageKind kind = BusMessageKind::Request;

  // A message with a fresh id, stamped now, without correlation id or metadata.
  static BusMessage make(std::string from_agent, std::string to_agent, core::Value payload,
                         BusMessageKind kind = BusMessageKind::Request);

  friend bool operator==(const BusMessage&, const BusMessage&) = default;
};

class MessageBus {
 public:
  template <class T>
  using Task = boost::asio::awaitable<Result<T, AgentError>>;

  virtual ~MessageBus() = default;
  // Queues `message` for its `to_agent`; any recipient is accepted.
  virtual Task<void> send(BusMessage message) = 0;
  // Every message waiting for `agent_id`, oldest first, removed from the bus.
  virtual Task<std::vector<BusMessage>> receive(std::string agent_id) = 0;
  // The number of messages waiting for `agent_id`; nothing is removed.
  virtual Task<std::uint64_t> peek(std::string agent_id) = 0;
  // The oldest message waiting for `agent_id`, removed, the rest left in
  // place under the same hold of the queue (nothing when none waits): a
  // one-at-a-time reader drains n messages in O(n) and keeps first-in
  // first-out order against concurrent senders.
  virtual Task<std::optional<BusMessage>> take_first(std::string agent_id) = 0;
  // Puts `messages` (taken from `agent_id`'s queue, oldest first) back at
  // its front in their order, ahead of anything sent since: for a reader
  // that could not hand them on.
  virtual Task<void> put_back(std::string agent_id, std::vector<BusMessage> messages) = 0;
};

class InMemoryMessageBus final : public MessageBus {
 public:
  Task<void> send(BusMessage message) override;
  Task<std::vector<BusMessage>> receive(std::string agent_id) override;
  Task<std::uint64_t> peek(std::string agent_id) override;
  Task<std::optional<BusMessage>> take_first(std::string agent_id) override;
  Task<void> put_back(std::string agent_id, std::vector<BusMessage> messages) override;

 private:
  // Messages from `head` on are waiting; those before it were taken one at
  // a time and are moved-from husks, dropped when the queue goes or is
  // handed out whole.
  struct Queue {
    std::vector<BusMessage> items;
    std::size_t head = 0;
  };

  PoisonableMutex mutex_;
  std::unordered_map<std::string, Queue> queues_;
};

class A2AProtocol {
 public:
  A2AProtocol(std::shared_ptr<AgentRegistry> registry, std::shared_ptr<MessageBus> bus)
      : registry_(std::move(registry)), bus_(std::move(bus)) {}

  const std::shared_ptr<AgentRegistry>& registry() const noexcept { return registry_; }
  const std::shared_ptr<MessageBus>& bus() const noexcept { return bus_; }

  // A lazy operation owning copies of its arguments and of the protocol's
  // handles: nothing is looked up or sent until it is awaited. Awaited, it
  // sends a new message from `from_agent` to the first card offering
  // `capability` and gives that message; fails with ToolNotFound "no agent
  // with capability: <capability>" when no card offers it, or with the
  // bus's error.
  MessageBus::Task<BusMessage> delegate_future(std::string from_agent, std::string capability,
                                               core::Value payload) const;

 private:
  std::shared_ptr<AgentRegistry> registry_;
  std::shared_ptr<MessageBus> bus_;
};

}  // namespace quorvel::tamrix
