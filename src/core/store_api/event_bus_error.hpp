// EventBusError: the error of the domain-event buses, in-process and NATS.
//
// A plain value type built on common/error_skeleton.hpp: a Kind, the fields
// of that kind, static constructors, to_string() giving the fixed display
// text, and kind_name() giving the variant's name (the debug form). Display
// never fails.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/error_skeleton.hpp"

namespace quorvel::core {

// The in-process and NATS event buses.
struct EventBusErrorKinds {
  enum class Kind : std::uint8_t {
    Publish,
    Subscribe,
    SubscriptionNotFound,
    Shutdown,
    Backpressure,
    PayloadTooLarge,
    DeadLettered,
    TlsRequired,
    BackendUnavailable,
    ShutdownTimeout,
    AckTimeout,
  };

  struct Publish {
    std::string message;
  };
  struct Subscribe {
    std::string message;
  };
  struct SubscriptionNotFound {
    std::string subscription_id;  // hyphenated UUID
  };
  struct Shutdown {};
  struct Backpressure {
    std::size_t in_flight;
    std::size_t capacity;
  };
  struct PayloadTooLarge {
    std::size_t size;
    std::size_t limit;
  };
  struct DeadLettered {
    std::string event_id;  // hyphenated UUID
    std::string topic;
    std::uint32_t retries;
  };
  struct TlsRequired {
    std::string message;
  };
  struct BackendUnavailable {
    std::string message;
  };
  struct ShutdownTimeout {
    std::chrono::nanoseconds elapsed;
    std::size_t pending;
  };
  // The publish was handed to the broker but its acknowledgement did not
  // come within `waited` (the broker may still have stored it).
  struct AckTimeout {
    std::chrono::nanoseconds waited;
  };
  using Detail = std::variant<Publish, Subscribe, SubscriptionNotFound, Shutdown, Backpressure, PayloadTooLarge,
                              DeadLettered, TlsRequired, BackendUnavailable, ShutdownTimeout, AckTimeout>;
  static constexpr std::string_view kKindNames[] = {
      "Publish",      "Subscribe",   "SubscriptionNotFound", "Shutdown",        "Backpressure", "PayloadTooLarge",
      "DeadLettered", "TlsRequired", "BackendUnavailable",   "ShutdownTimeout", "AckTimeout",
  };
};

class EventBusError : public common::ErrorBase<EventBusErrorKinds> {
 public:
  static EventBusError publish(std::string message) { return EventBusError(Publish{std::move(message)}); }
  static EventBusError subscribe(std::string message) { return EventBusError(Subscribe{std::move(message)}); }
  static EventBusError subscription_not_found(std::string subscription_id) {
    return EventBusError(SubscriptionNotFound{std::move(subscription_id)});
  }
  static EventBusError shutdown() { return EventBusError(Shutdown{}); }
  static EventBusError backpressure(std::size_t in_flight, std::size_t capacity) {
    return EventBusError(Backpressure{in_flight, capacity});
  }
  static EventBusError payload_too_large(std::size_t size, std::size_t limit) {
    return EventBusError(PayloadTooLarge{size, limit});
  }
  static EventBusError dead_lettered(std::string event_id, std::string topic, std::uint32_t retries) {
    return EventBusError(DeadLettered{std::move(event_id), std::move(topic), retries});
  }
  static EventBusError tls_required(std::string message) { return EventBusError(TlsRequired{std::move(message)}); }
  static EventBusError backend_unavailable(std::string message) {
    return EventBusError(BackendUnavailable{std::move(message)});
  }
  static EventBusError shutdown_timeout(std::chrono::nanoseconds elapsed, std::size_t pending) {
    return EventBusError(ShutdownTimeout{elapsed, pending});
  }
  static EventBusError ack_timeout(std::chrono::nanoseconds waited) { return EventBusError(AckTimeout{waited}); }

  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

}  // namespace quorvel::core
