/*
 * Delivers text to WebSocket connections along two separate paths. A direct send finds the
 * identifier in a sharded map and pushes onto that connection's byte-capped queue; a broadcast
 * goes through a lossy channel and never touches the map. Each queue joins one receiver to a
 * counted set of senders, and the receiving task is meant to alternate try_pop with wait until it
 * gets Ended. Where locks nest, the order is shard first, then queue.
 */
#include "vorda/channels/ws_broadcaster.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvel::vorda {

namespace asio = boost::asio;

std::string WsSendError::to_string() const {
  return (kind == Kind::NotRegistered ? "connection_id not found in registry: " : "connection channel closed: ") +
         connection_id;
}

// The queue proper: texts under a mutex, and a one-slot doorbell that a
// push or the last sender's release rings for the one waiting receiver.
class WsOutgoingQueue {
 public:
  explicit WsOutgoingQueue(const asio::any_io_executor& executor) : bell_(executor, 1) {}

  bool push(std::string text) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      // The subtraction cannot wrap, because bytes_ never exceeds the cap. With 67108860 bytes
      // queued, a text of 4 still fits (4 > 4 is false) and one of 5 overflows.
      if (text.size() > WsQueueReceiver::kMaxQueuedBytes - bytes_) {
        closed_ = true;
        overflowed_ = true;
        texts_.clear();
        bytes_ = 0;
      } else {
        bytes_ += text.size();
        texts_.push_back(std::move(text));
      }
    }
    // Also rung on overflow, so that a waiting receiver wakes and finds Ended.
    ring();
    // Read again under the lock: if another thread's push overflowed the queue in between, this
    // text was discarded with the rest, and false is the right answer.
    return !overflowed();
  }
  WsQueueReceiver::Pop try_pop(std::string& out) {
    std::lock_guard lock(mu_);
    // Senders may still exist after an overflow, so without this test the emptied queue would read
    // as Empty and the receiver would wait on.
    if (overflowed_) return WsQueueReceiver::Pop::Ended;
    if (!texts_.empty()) {
      out = std::move(texts_.front());
      texts_.pop_front();
      bytes_ -= out.size();
      return WsQueueReceiver::Pop::Text;
    }
    // senders_ starts at 0, so a queue that has not yet given out a sender reads as Ended; take
    // the first sender before polling.
    return senders_ == 0 ? WsQueueReceiver::Pop::Ended : WsQueueReceiver::Pop::Empty;
  }
  asio::awaitable<void> wait() {
    // A cancelled wait ends quietly: the caller looks at the queue again.
    boost::system::error_code ec;
    // A ring stays in the slot while nobody waits, so a push that lands between an Empty try_pop
    // and this receive still completes it.
    co_await bell_.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  }
  void add_sender() {
    std::lock_guard lock(mu_);
    ++senders_;
  }
  void drop_sender() {
    bool last = false;
    {
      std::lock_guard lock(mu_);
      last = --senders_ == 0;
    }
    if (last) ring();
  }
  // Leaves overflowed_ alone, so that flag keeps meaning the cap and not a departed receiver.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    texts_.clear();
    bytes_ = 0;
  }
  bool overflowed() const {
    std::lock_guard lock(mu_);
    return overflowed_;
  }

 private:
  // try_send fails when the slot is full, which loses nothing: the pending ring already makes the
  // receiver look again. Three quick pushes may give one wake-up, so drain with try_pop until
  // Empty.
  void ring() { bell_.try_send(boost::system::error_code{}); }

  mutable std::mutex mu_;
  std::deque<std::string> texts_;
  std::size_t bytes_ = 0;
  std::size_t senders_ = 0;
  bool closed_ = false;
  bool overflowed_ = false;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> bell_;
};

// Every sender with a non-null queue_ accounts for one in senders_: copying adds one, moving
// carries it over.
WsQueueSender::WsQueueSender(std::shared_ptr<WsOutgoingQueue> queue) : queue_(std::move(queue)) {
  queue_->add_sender();
}
WsQueueSender::WsQueueSender(const WsQueueSender& other) : queue_(other.queue_) {
  if (queue_) queue_->add_sender();
}
WsQueueSender& WsQueueSender::operator=(const WsQueueSender& other) {
  if (this != &other) {
    // If both senders share one queue, the count cannot reach zero here, since `other` still holds
    // its own share.
    release();
    queue_ = other.queue_;
    if (queue_) queue_->add_sender();
  }
  return *this;
}
WsQueueSender& WsQueueSender::operator=(WsQueueSender&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}
WsQueueSender::~WsQueueSender() { release(); }
void WsQueueSender::release() noexcept {
  // Clearing the member first makes a second release a no-op, while the temporary keeps the queue
  // alive through drop_sender.
  if (queue_) std::exchange(queue_, nullptr)->drop_sender();
}
bool WsQueueSender::push(std::string text) const { return queue_ && queue_->push(std::move(text)); }

WsQueueReceiver::WsQueueReceiver(const asio::any_io_executor& executor)
    : queue_(std::make_shared<WsOutgoingQueue>(executor)) {}
WsQueueReceiver& WsQueueReceiver::operator=(WsQueueReceiver&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}
WsQueueReceiver::~WsQueueReceiver() { close(); }
void WsQueueReceiver::close() noexcept {
  if (queue_) std::exchange(queue_, nullptr)->close();
}
WsQueueSender WsQueueReceiver::sender() const { return WsQueueSender(queue_); }
WsQueueReceiver::Pop WsQueueReceiver::try_pop(std::string& out) { return queue_->try_pop(out); }
// The coroutine uses the queue without owning it, so the receiver must be neither destroyed nor
// reassigned until the wait has finished.
asio::awaitable<void> WsQueueReceiver::wait() { return queue_->wait(); }
bool WsQueueReceiver::overflowed() const { return queue_->overflowed(); }

struct WsBroadcaster::Registry {
  static constexpr std::size_t kShards = 16;
  struct Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<std::string, WsQueueSender> entries;
  };
  std::array<Shard, kShards> shards;

  // Registration and lookup must pick the same shard for an identifier; a hash of 35 gives shard
  // 3.
  Shard& shard(std::string_view id) { return shards[std::hash<std::string_view>{}(id) % kShards]; }
};

Result<WsBroadcaster, VordaError> WsBroadcaster::make(std::size_t capacity) {
  if (capacity == 0) return Err(VordaError::config("WsBroadcaster capacity must be at least 1"));
  auto channel = common::async::LossyBroadcast<WsMessage>::make(capacity);
  if (!channel) return Err(VordaError::config("WsBroadcaster capacity: " + std::string(common::async::message(channel.error()))));
  return WsBroadcaster(std::move(channel).value(), std::make_shared<Registry>());
}

Result<void, WsSendError> WsBroadcaster::send_to(std::string_view connection_id, std::string content) const {
  auto& shard = registry_->shard(connection_id);
  // A shared lock is enough: push leaves the map unchanged and the queue has its own mutex, so
  // sends to one shard can run in parallel.
  std::shared_lock lock(shard.mu);
  const auto found = shard.entries.find(std::string(connection_id));
  if (found == shard.entries.end()) {
    return Err(WsSendError{WsSendError::Kind::NotRegistered, std::string(connection_id)});
  }
  if (!found->second.push(std::move(content))) {
    return Err(WsSendError{WsSendError::Kind::ChannelClosed, std::string(connection_id)});
  }
  return {};
}

std::size_t WsBroadcaster::broadcast(std::string sender_id, std::string content) const {
  // Nothing is filtered here; sender_id travels with the message so that a subscriber can
  // recognise its own.
  return channel_.publish(WsMessage{std::move(sender_id), std::move(content)});
}

bool WsBroadcaster::has_connection(std::string_view connection_id) const {
  auto& shard = registry_->shard(connection_id);
  std::shared_lock lock(shard.mu);
  // Tells only that an entry exists: a queue closed by its cap stays registered until it is
  // replaced or unregistered.
  return shard.entries.contains(std::string(connection_id));
}

std::size_t WsBroadcaster::connection_count() const {
  std::size_t count = 0;
  for (const auto& shard : registry_->shards) {
    std::shared_lock lock(shard.mu);
    count += shard.entries.size();
  }
  return count;
}

void WsBroadcaster::register_connection(std::string connection_id, WsQueueSender sender) const {
  // Must come before connection_id is moved into the map below.
  auto& shard = registry_->shard(connection_id);
  std::optional<WsQueueSender> replaced;  // released outside the lock
  std::unique_lock lock(shard.mu);
  // Copies `sender` only when it inserts; for a known identifier it leaves both arguments
  // untouched.
  auto [it, inserted] = shard.entries.try_emplace(std::move(connection_id), sender);
  if (!inserted) {
    replaced.emplace(std::move(it->second));
    it->second = std::move(sender);
  }
}

void WsBroadcaster::unregister_connection(std::string_view connection_id) const {
  auto& shard = registry_->shard(connection_id);
  // Declared before the lock and so destroyed after it, which keeps the sender's release, and any
  // ring it causes, outside the shard lock. Texts already queued can still be popped.
  std::optional<WsQueueSender> removed;
  std::unique_lock lock(shard.mu);
  if (auto found = shard.entries.find(std::string(connection_id)); found != shard.entries.end()) {
    removed.emplace(std::move(found->second));
    shard.entries.erase(found);
  }
}

common::async::BroadcastReceiver<WsMessage> WsBroadcaster::subscribe() const { return channel_.subscribe(); }

}  // namespace quorvel::vorda
