/*
 * Turns an event bus error into one line of display text. The result depends only on the variant
 * held and its fields.
 */
#include "core/store_api/event_bus_error.hpp"

#include <string>

#include "common/duration.hpp"
#include "common/overloaded.hpp"

namespace quorvel::core {

std::string EventBusError::to_string() const {
  // std::visit needs the same return type from every lambda, which is why the fixed shutdown text
  // is wrapped in std::string. There is no catch-all lambda, so an alternative added to Detail
  // fails to compile until it is handled here.
  return std::visit(
      common::Overloaded{
          [](const Publish& e) { return "publish failed: " + e.message; },
          [](const Subscribe& e) { return "subscribe failed: " + e.message; },
          [](const SubscriptionNotFound& e) { return "subscription not found: " + e.subscription_id; },
          [](const Shutdown&) { return std::string("bus shutdown"); },
          [](const Backpressure& e) {
            // With 8 events in flight and a capacity of 8 the text ends in "(8/8)".
            return "backpressure: bounded buffer full (" + std::to_string(e.in_flight) + "/" +
                   std::to_string(e.capacity) + ")";
          },
          [](const PayloadTooLarge& e) {
            // The actual size comes first: 2048 against a limit of 1024 ends in "2048 > 1024
            // bytes".
            return "payload exceeds backend limit: " + std::to_string(e.size) + " > " + std::to_string(e.limit) +
                   " bytes";
          },
          [](const DeadLettered& e) {
            return "dead-lettered: event " + e.event_id + " on " + e.topic + " after " +
                   std::to_string(e.retries) + " retries";
          },
          [](const TlsRequired& e) { return "TLS required: " + e.message; },
          [](const BackendUnavailable& e) { return "backend unavailable: " + e.message; },
          [](const ShutdownTimeout& e) {
            return "shutdown timeout after " + common::format_duration(e.elapsed) + " with " +
                   std::to_string(e.pending) + " events pending";
          },
          [](const AckTimeout& e) {
            return "publish acknowledgement timed out after " + common::format_duration(e.waited);
          },
      },
      detail());
}

}  // namespace quorvel::core
