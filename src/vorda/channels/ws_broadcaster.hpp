// WsBroadcaster: the live connections of one WebSocket route, so that
// application code can send text to one connection by its identifier
// (send_to) or to every connection of the route (broadcast).
//
//   QV_TRY_ASSIGN(WsBroadcaster b, WsBroadcaster::make(256));
//   QV_TRY(b.send_to(id, "hello"));        // appended to id's queue
//   std::size_t reached = b.broadcast(id, "to all but me");
//
// Two shared parts; copies of the handle share both. The broadcast channel
// is a lossy ring (common/async/lossy_broadcast.hpp) of the capacity
// rounded up to a power of two (100 gives 128): a subscriber that falls
// more than the ring behind loses the oldest messages, and a message sent
// while nobody subscribes is dropped. The registry maps a connection
// identifier to the sending end of its outgoing queue, in independently
// locked shards.
//
// An outgoing queue holds at most 64 MiB of queued text: the text that
// would pass it closes the queue (its connection ends with 1008), so one
// slow client cannot take the process's memory; send_to then fails with
// ChannelClosed.
//
// Thread safety: every WsBroadcaster operation may be called from any
// thread, none waits on a connection. A WsQueueReceiver is used by one task
// at a time.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/async/lossy_broadcast.hpp"
#include "common/result.hpp"
#include "vorda/error/vorda_error.hpp"

namespace quorvel::vorda {

// One broadcast item: who sent it (a connection identifier, or any text)
// and what to deliver.
struct WsMessage {
  std::string sender_id;
  std::string content;
  friend bool operator==(const WsMessage&, const WsMessage&) = default;
};

// Why send_to did not queue.
struct WsSendError {
  enum class Kind : std::uint8_t { NotRegistered, ChannelClosed };
  Kind kind;
  std::string connection_id;
  // "connection_id not found in registry: <id>" or "connection channel
  // closed: <id>".
  std::string to_string() const;
};

class WsOutgoingQueue;

// A sending end of one connection's outgoing queue; copies are further
// senders. The queue ends for its receiver once every sender is gone.
class WsQueueSender {
 public:
  WsQueueSender(const WsQueueSender& other);
  WsQueueSender& operator=(const WsQueueSender& other);
  WsQueueSender(WsQueueSender&& other) noexcept = default;
  WsQueueSender& operator=(WsQueueSender&& other) noexcept;
  ~WsQueueSender();

  // Appends `text`; false when the receiver is gone or the queue's cap was
  // passed (the queue is then closed).
  bool push(std::string text) const;

 private:
  friend class WsQueueReceiver;
  explicit WsQueueSender(std::shared_ptr<WsOutgoingQueue> queue);
  void release() noexcept;
  std::shared_ptr<WsOutgoingQueue> queue_;
};

// The receiving end; releasing it closes the queue for its senders.
class WsQueueReceiver {
 public:
  static constexpr std::size_t kMaxQueuedBytes = std::size_t{64} << 20;

  // A new queue on `executor` (where its waits complete) and its receiver;
  // sender() gives its senders.
  explicit WsQueueReceiver(const boost::asio::any_io_executor& executor);
  WsQueueReceiver(WsQueueReceiver&&) noexcept = default;
  WsQueueReceiver& operator=(WsQueueReceiver&&) noexcept;
  ~WsQueueReceiver();

  WsQueueSender sender() const;

  enum class Pop : std::uint8_t { Text, Empty, Ended };
  // The oldest queued text into `out` (Text), nothing yet (Empty), or
  // Ended once every sender is gone and nothing is left, or the cap was
  // passed.
  Pop try_pop(std::string& out);
  // Completes once a push or the last sender's release may have changed
  // what try_pop gives; may complete spuriously. Cancellable.
  boost::asio::awaitable<void> wait();
  // The queue was closed by its cap.
  bool overflowed() const;

 private:
  void close() noexcept;
  std::shared_ptr<WsOutgoingQueue> queue_;
};

class WsBroadcaster {
 public:
  // Config "WsBroadcaster capacity must be at least 1" for 0.
  static Result<WsBroadcaster, VordaError> make(std::size_t capacity);

  // Appends `content` to the connection's queue without waiting.
  // NotRegistered for an unknown identifier, ChannelClosed when its queue
  // is closed.
  Result<void, WsSendError> send_to(std::string_view connection_id, std::string content) const;
  // Sends to every subscriber of now; gives their number (0: dropped).
  std::size_t broadcast(std::string sender_id, std::string content) const;
  bool has_connection(std::string_view connection_id) const;
  // Summed over the shards, each read on its own.
  std::size_t connection_count() const;
  // Inserts or replaces the entry (a replaced sender is released).
  void register_connection(std::string connection_id, WsQueueSender sender) const;
  // Removes the entry, if any, releasing its sender.
  void unregister_connection(std::string_view connection_id) const;
  // A receiver of every message broadcast after this call.
  common::async::BroadcastReceiver<WsMessage> subscribe() const;

 private:
  struct Registry;
  WsBroadcaster(common::async::LossyBroadcast<WsMessage> channel, std::shared_ptr<Registry> registry)
      : channel_(std::move(channel)), registry_(std::move(registry)) {}

  common::async::LossyBroadcast<WsMessage> channel_;
  std::shared_ptr<Registry> registry_;
};

}  // namespace quorvel::vorda
