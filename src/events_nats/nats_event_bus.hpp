// NatsEventBus: a DomainEventBus over a NATS JetStream stream, with
// at-least-once delivery between processes.
//
// publish() writes the event's JSON form (event_codec.hpp) on the subject
// equal to its topic and returns once the stream acknowledged storing it.
// At most publish_buffer publishes wait for the broker at once.
//
// Each subscription is one durable pull consumer on the stream, named
// "quorvel-sub-" + the subscription id as 32 hex digits, filtered to the
// topic (NATS subject wildcards apply), plus one delivery task that pulls,
// decodes and hands each event to the handler, one at a time, then settles
// the message: acknowledge; negatively acknowledge (Retry) so the broker
// delivers it again, at once or after the outcome's delay; or, once the
// delivery count passes max_redeliveries, dead-letter it: publish the
// delivered bytes on the subject + ".DLQ", wait for the stream to confirm
// that, then terminate the message. A dead-letter publish that fails is
// logged and the message left unsettled rather than terminated, so the
// event is not lost with its dead letter: it stays with the consumer,
// delivered again after the 30 s acknowledgement wait while the delivery
// limit allows. A message that is already a dead letter (its subject ends
// in ".DLQ", as a wildcard subscriber sees) is never dead-lettered again:
// it is terminated. Payloads that are not events are dead-lettered at
// their first delivery. Consumers are never deleted by the bus.
//
// Tasks run on the executor that ran subscribe(); the bus owns no threads
// besides those of the NATS client. An executor the bus used must outlive
// the bus's work on it: shut the bus down and wait for active() to reach 0
// before stopping it. All log events use the target
// "quorvel_events_nats::bus" and never carry the connection string or its
// credentials.
//
// Thread safety: every member may be called from any thread at once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "core/store_api/domain_event_bus.hpp"
#include "events_nats/handler.hpp"
#include "events_nats/nats_bus_config.hpp"

namespace quorvel::events_nats {

inline constexpr std::string_view kLogTarget = "quorvel_events_nats::bus";
inline constexpr std::string_view kDurablePrefix = "quorvel-sub-";

// "quorvel-sub-" + the hyphenated id without its hyphens.
std::string durable_name(std::string_view subscription_id);

class NatsEventBus final : public core::DomainEventBus {
 public:
  // Parses the connection string, connects (no retry of the first attempt),
  // reads the server's maximum payload and gets the stream `config.stream`,
  // creating it with the subjects "quorvel.events.>" when missing (an
  // existing stream is used as it is). Errors: BackendUnavailable
  // ("NATS connect failed: ...", "JetStream stream ensure failed: ...", the
  // parse errors of parse_nats_url, or a publish_buffer above
  // kMaxPublishBuffer) or TlsRequired ("TLS handshake to NATS failed: ...").
  // Waits run on `clock`, which must outlive the bus.
  static boost::asio::awaitable<Result<std::shared_ptr<NatsEventBus>, core::EventBusError>> connect(
      NatsBusConfig config, common::async::Clock& clock = common::async::system_clock());

  // Stops every delivery task (as shutdown does, without draining) and
  // closes the connection once no task holds it.
  ~NatsEventBus() override;
  NatsEventBus(const NatsEventBus&) = delete;
  NatsEventBus& operator=(const NatsEventBus&) = delete;

  // Errors: Shutdown; PayloadTooLarge (the JSON form is longer than
  // max_payload(); checked before any wait); Backpressure (no permit within
  // backpressure_timeout); AckTimeout (no acknowledgement within a fresh
  // backpressure_timeout: the broker may still have stored it);
  // PublishFailed ("JetStream publish: ...", "JetStream ack: ...", e.g. for
  // a topic no stream takes). Never retries.
  boost::asio::awaitable<Result<void, core::EventBusError>> publish(core::DomainEvent event) override;

  // A plain subscription: `handler` sees each event once it is decoded and
  // the message is acknowledged after it returns; a handler that throws, or
  // an OfferingEventHandler that declines, has the event delivered again.
  // Logs a warning on every call. Errors as subscribe_domain.
  boost::asio::awaitable<Result<std::string, core::EventBusError>> subscribe(
      std::string topic, std::shared_ptr<core::DomainEventHandler> handler) override;
  // A durable subscription with redelivery and dead-lettering. Errors:
  // Shutdown; SubscribeFailed ("JetStream get_stream failed: ...",
  // "JetStream consumer create failed: ..."), leaving nothing behind.
  boost::asio::awaitable<Result<std::string, core::EventBusError>> subscribe_domain(
      std::string topic, std::shared_ptr<DomainEventHandler> handler);
  // Stops the subscription's task without waiting for it; a message it was
  // handling stays unsettled. SubscriptionNotFound for an unknown id.
  boost::asio::awaitable<Result<void, core::EventBusError>> unsubscribe(std::string subscription_id) override;

  // Registered subscriptions, including those whose task ended by itself.
  std::size_t subscription_count() const override;
  // Messages this bus dead-lettered with the stream's confirmation.
  std::size_t dead_lettered_count() const override;

  // shutdown(config().shutdown_drain).
  boost::asio::awaitable<Result<void, core::EventBusError>> shutdown() override;
  // Refuses new publishes and subscriptions, waits up to `deadline` (polling
  // every 25 ms) for the publishes waiting on the broker, then stops every
  // subscription and empties the registry, in time or not. Error:
  // ShutdownTimeout with the deadline and the publishes still pending.
  // Repeatable.
  boost::asio::awaitable<Result<void, core::EventBusError>> shutdown(std::optional<std::chrono::nanoseconds> deadline);

  bool is_shutdown() const noexcept;
  // Publishes holding a permit right now (waiting for the broker).
  std::size_t in_flight() const noexcept;
  // Operations and delivery tasks of this bus still running. They complete
  // on the executors they run on, so those must keep running until this is
  // 0: after shutdown, publishes end within twice backpressure_timeout and
  // aborted tasks at once (unless a durable handler never returns).
  std::size_t active() const noexcept;
  // The largest payload the server announced at connect, 0 for none.
  std::size_t max_payload() const noexcept;
  const std::string& stream() const noexcept;
  std::size_t publish_buffer() const noexcept;
  std::uint32_t max_redeliveries() const noexcept;
  std::chrono::nanoseconds shutdown_drain() const noexcept;

  struct State;

 private:
  explicit NatsEventBus(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace quorvel::events_nats
