// VordaEvent: what the platform announces on its event bus about its
// handlers (registered, called, completed, failed), health checks, and the
// events an application publishes of its own. Two external forms: the JSON
// object the event stream sends, and the flat dictionary Python callbacks
// receive.
//
// An event is a plain value; every subscriber gets its own copy. A
// timestamp is whatever instant its publisher gave (publishers read their
// injected clock), so the forms below are pure functions of the event.
// Thread-safe as values are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/async/clock.hpp"
#include "common/time/utc_date_time.hpp"
#include "core/value/value.hpp"

namespace quorvel::vorda {

struct VordaEvent {
  using Timestamp = common::time::UtcDateTime;

  struct HandlerRegistered {
    std::string name;
    Timestamp timestamp;
    friend bool operator==(const HandlerRegistered&, const HandlerRegistered&) = default;
  };
  struct HandlerCalled {
    std::string name;
    std::string request_id;
    Timestamp timestamp;
    friend bool operator==(const HandlerCalled&, const HandlerCalled&) = default;
  };
  struct HandlerCompleted {
    std::string name;
    std::string request_id;
    std::uint64_t duration_ms = 0;  // the handler's run time in whole milliseconds
    Timestamp timestamp;
    friend bool operator==(const HandlerCompleted&, const HandlerCompleted&) = default;
  };
  struct HandlerError {
    std::string name;
    std::string request_id;
    std::string error;  // the failure's message text
    Timestamp timestamp;
    friend bool operator==(const HandlerError&, const HandlerError&) = default;
  };
  struct HealthCheck {
    std::string status;
    Timestamp timestamp;
    friend bool operator==(const HealthCheck&, const HealthCheck&) = default;
  };
  // An application's own event: no timestamp; its type name is `event_type`.
  struct Custom {
    std::string event_type;
    core::Value payload;  // a JSON value
    friend bool operator==(const Custom&, const Custom&) = default;
  };

  using Kind = std::variant<HandlerRegistered, HandlerCalled, HandlerCompleted, HandlerError, HealthCheck, Custom>;
  Kind kind;

  template <class K>
    requires std::is_constructible_v<Kind, K&&>
  VordaEvent(K&& k) : kind(std::forward<K>(k)) {}

  // The platform's handler events, stamped with `clock`'s wall time now
  // (the clock is injected so tests fix the instant).
  static VordaEvent handler_registered(std::string name, const common::async::Clock& clock);
  static VordaEvent handler_called(std::string name, std::string request_id, const common::async::Clock& clock);
  static VordaEvent handler_completed(std::string name, std::string request_id, std::uint64_t duration_ms,
                                      const common::async::Clock& clock);
  static VordaEvent handler_error(std::string name, std::string request_id, std::string error,
                                  const common::async::Clock& clock);

  // The type name: "handler_registered", "handler_called",
  // "handler_completed", "handler_error", "health_check", or a Custom
  // event's own `event_type`.
  std::string_view event_type() const noexcept;

  friend bool operator==(const VordaEvent&, const VordaEvent&) = default;
};

// The JSON form: an object of two members, the kind's name mapped to an
// object of the kind's fields (`timestamp` where the kind has one), and
// "type" mapped to the type name. A Value object keeps its members in byte
// order of the names, so written with core::json::write it reads
//   {"HandlerCompleted":{"duration_ms":0,"name":"echo","request_id":"r-1",
//    "timestamp":"2026-01-02T10:15:30.120Z"},"type":"handler_completed"}
// with no whitespace and timestamps in RFC 3339 with "Z" and 0, 3, 6 or 9
// fraction digits (as few as are exact). A duration past the largest
// signed 64-bit integer is written as a float. Never fails.
core::Value event_to_json(const VordaEvent& event);

// The dictionary form: "type" (the type name) and the kind's fields under
// their own names ("name", "request_id", "duration_ms" as an integer,
// "error", "status", "timestamp"); for Custom, "type" and "payload" only.
// Timestamps here end in "+00:00" instead of "Z", with the same fraction
// rule. No kind-name key. Never fails.
core::ValueMap event_to_dict(const VordaEvent& event);

}  // namespace quorvel::vorda
