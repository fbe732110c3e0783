// NatsClient: the bus's hold on the NATS C client: one connection with its
// JetStream context, publishes whose stream acknowledgement can be awaited
// from a coroutine, and pull inboxes that turn the client's callback
// deliveries into an awaitable queue. Inside the component only; the bus's
// users never see the C client.
//
// The C client calls back on threads of its own with a raw closure pointer.
// Closures here are never object addresses but ids in a process-wide table,
// so a callback that arrives after its target is gone finds nothing and
// does nothing.
//
// Thread safety: every member may be called from any thread. Members marked
// blocking wait on the network and must not run on an io_context thread
// (see offload()).
#pragma once

#include <nats/nats.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/async/channel.hpp"
#include "common/async/watch.hpp"
#include "common/result.hpp"
#include "events_nats/nats_bus_config.hpp"

namespace quorvel::events_nats::detail {

// The threads that make the client's blocking calls (connect, JetStream
// API requests), so that no io_context thread waits on the network.
boost::asio::thread_pool& blocking_pool();

// Hops back from the blocking pool whose post is still running on a pool
// thread: the post wakes the executor's thread before it returns, so the
// awaiting task can end (and its io_context go) while the post still
// touches that context. NatsEventBus::active() counts them.
std::atomic<std::size_t>& hops_in_flight() noexcept;

// Runs `f` on the blocking pool; the awaiting coroutine resumes on its own
// executor with f's result (or its exception). Not cancellable: the call
// runs to its end. The pool-side work is a plain handler, not a coroutine
// lambda (whose captures GCC 12 may destroy twice), so it can count its
// hop back until the post has returned.
template <class F>
auto offload(F f) -> boost::asio::awaitable<decltype(f())> {
  namespace asio = boost::asio;
  using R = decltype(f());
  std::optional<R> result;
  std::exception_ptr failure;
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [&f, &result, &failure](auto handler) {
        asio::post(blocking_pool(), [&f, &result, &failure, handler = std::move(handler)]() mutable {
          try {
            result.emplace(f());
          } catch (...) {
            failure = std::current_exception();
          }
          // Past the post the awaiting frame may be gone: only the counter
          // is touched after it.
          hops_in_flight().fetch_add(1, std::memory_order_relaxed);
          const auto home = asio::get_associated_executor(handler);
          asio::post(home, std::move(handler));
          hops_in_flight().fetch_sub(1, std::memory_order_release);
        });
      },
      asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

struct MsgDeleter {
  void operator()(natsMsg* m) const noexcept { natsMsg_Destroy(m); }
};
using MsgPtr = std::unique_ptr<natsMsg, MsgDeleter>;

// The text of the client's last error on this thread for status `s`, without
// the client's "(file.c:123): " source location.
std::string client_error_text(natsStatus s);

// What a pull inbox yields: a message, or the news that the connection was
// re-established (pull requests pending at the server are then gone).
struct Delivery {
  MsgPtr msg;
  bool reconnected = false;
};

class InboxRegistry;

// One inbox subscription receiving the messages of pull requests. Closing
// it (or destroying it) unsubscribes; recv() then drains and ends.
class PullInbox {
 public:
  ~PullInbox();
  PullInbox(const PullInbox&) = delete;
  PullInbox& operator=(const PullInbox&) = delete;

  const std::string& subject() const noexcept { return subject_; }
  // The next delivery; nullopt once closed and drained, or when the wait is
  // cancelled through asio.
  boost::asio::awaitable<std::optional<Delivery>> recv() { return receiver_->recv(); }
  void close() noexcept;

  // From the client's callbacks: takes `msg`; queues it, or drops it when
  // the inbox is full or closed.
  void on_message(natsMsg* msg) noexcept;
  void on_reconnected() noexcept;

 private:
  friend class NatsClient;
  PullInbox() = default;

  std::string subject_;
  std::uint64_t id_ = 0;
  std::weak_ptr<InboxRegistry> registry_;  // the client's inboxes, told of reconnects
  std::optional<common::async::Receiver<Delivery>> receiver_;
  std::mutex mu_;  // guards the two below against the client's callback thread
  natsSubscription* sub_ = nullptr;
  std::optional<common::async::Sender<Delivery>> sender_;
};

// The outcome of one published message: empty on success, else the
// client's or the server's error text.
using AckResult = Result<void, std::string>;

class AckRouter;

// A publish whose acknowledgement is awaited: wait() completes once the
// stream answers (or the client gives up on it); dropping the AckWait stops
// listening for it.
class AckWait {
 public:
  AckWait(AckWait&&) noexcept = default;
  AckWait& operator=(AckWait&&) noexcept = default;
  ~AckWait();
  boost::asio::awaitable<AckResult> wait();

 private:
  friend class NatsClient;
  AckWait(std::weak_ptr<AckRouter> router, std::uintptr_t key, std::uint64_t seq,
          common::async::WatchReceiver<std::optional<AckResult>> receiver)
      : router_(std::move(router)), key_(key), seq_(seq), receiver_(std::move(receiver)) {}

  std::weak_ptr<AckRouter> router_;
  std::uintptr_t key_ = 0;
  std::uint64_t seq_ = 0;
  common::async::WatchReceiver<std::optional<AckResult>> receiver_;
};

class NatsClient {
 public:
  struct ConnectOptions {
    std::vector<std::string> servers;
    std::optional<std::string> user;
    std::optional<std::string> password;
    bool secure = false;
    std::chrono::nanoseconds timeout{};
    // The longest the client itself keeps an unanswered publish pending.
    std::chrono::nanoseconds publish_ack_limit{};
  };

  // Blocking. Connects (no retry of a failed first attempt; reconnects
  // without limit after a lost connection) and opens the JetStream context.
  // Err: the client's error text.
  static Result<std::shared_ptr<NatsClient>, std::string> connect(const ConnectOptions& options);

  // Closes the connection.
  ~NatsClient();
  NatsClient(const NatsClient&) = delete;
  NatsClient& operator=(const NatsClient&) = delete;

  // The largest payload the server announced, 0 for none.
  std::size_t max_payload() const noexcept { return max_payload_; }

  // Blocking JetStream requests. Err: the client's error text.
  // Gets the stream, creating it with the one subject pattern when missing.
  Result<void, std::string> ensure_stream(const std::string& name, const std::string& subjects);
  Result<void, std::string> stream_info(const std::string& name);
  // Gets the durable pull consumer, creating it when the server reports none.
  Result<void, std::string> ensure_consumer(const std::string& stream, const std::string& durable,
                                            const std::string& filter_subject, std::int64_t max_deliver,
                                            std::chrono::nanoseconds ack_wait);

  // Hands `payload` for `subject` to the stream through JetStream without
  // waiting. Err: the client refused it (its error text).
  Result<AckWait, std::string> publish_async(const std::string& subject, std::string_view payload);
  // A plain publish (settlements, pull requests); no reply is awaited.
  Result<void, std::string> publish_plain(const std::string& subject, std::string_view payload,
                                          const char* reply = nullptr);

  // A new inbox subscription buffering up to `capacity` messages; messages
  // that do not fit are dropped (the server redelivers them).
  Result<std::shared_ptr<PullInbox>, std::string> open_inbox(std::size_t capacity);

 private:
  NatsClient() = default;

  natsConnection* nc_ = nullptr;
  jsCtx* js_ = nullptr;
  std::size_t max_payload_ = 0;
  std::int64_t publish_ack_limit_ms_ = 0;
  // The client's callbacks reach these two through ids, never the client
  // itself, so a callback can never be the one that destroys the connection.
  std::shared_ptr<AckRouter> acks_;
  std::uint64_t acks_id_ = 0;
  std::shared_ptr<InboxRegistry> inboxes_;
  std::uint64_t inboxes_id_ = 0;
};

}  // namespace quorvel::events_nats::detail
