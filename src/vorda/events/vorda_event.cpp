/*
 * Builds handler events stamped from a clock and turns an event into its two external forms. Both
 * forms draw on event_fields, which visits the variant and fills a map: event_to_json nests that
 * map under the kind's name, while event_to_dict uses it flat and handles Custom by itself. The
 * variant's index also picks names from two constant tables, so the tables and the variant have to
 * keep the same order. No mutable state is shared; the functions work from their arguments.
 */
#include "vorda/events/vorda_event.hpp"

#include <iterator>
#include <limits>
#include <utility>

#include "common/overloaded.hpp"

namespace quorvel::vorda {

namespace {

// A Value integer is signed; a duration beyond it keeps its magnitude as a
// float rather than wrapping negative.
core::Value event_duration_value(std::uint64_t duration_ms) {
  // The largest signed value, 9223372036854775807, still goes out as an integer; one more becomes
  // a double. Doubles of that size lie 2048 apart, so the low digits may be rounded.
  if (duration_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return core::Value(static_cast<double>(duration_ms));
  }
  return core::Value(static_cast<std::int64_t>(duration_ms));
}

enum class EventTimeForm { Zulu, Offset };

std::string event_time_text(const VordaEvent::Timestamp& t, EventTimeForm form) {
  return form == EventTimeForm::Zulu ? t.to_rfc3339() : t.to_rfc3339_offset();
}

// The kind's fields under their own names; the platform kinds' timestamps
// in `form`. Both external forms share them: the JSON form nests them
// under the kind's name, the dictionary form puts them beside "type".
core::ValueMap event_fields(const VordaEvent& event, EventTimeForm form) {
  core::ValueMap out;
  // There is one lambda per alternative and no generic fallback, so a kind added to the variant
  // does not compile until its fields are listed here.
  std::visit(common::Overloaded{
                 [&](const VordaEvent::HandlerRegistered& e) {
                   out.insert("name", core::Value(e.name));
                   out.insert("timestamp", core::Value(event_time_text(e.timestamp, form)));
                 },
                 [&](const VordaEvent::HandlerCalled& e) {
                   out.insert("name", core::Value(e.name));
                   out.insert("request_id", core::Value(e.request_id));
                   out.insert("timestamp", core::Value(event_time_text(e.timestamp, form)));
                 },
                 [&](const VordaEvent::HandlerCompleted& e) {
                   out.insert("duration_ms", event_duration_value(e.duration_ms));
                   out.insert("name", core::Value(e.name));
                   out.insert("request_id", core::Value(e.request_id));
                   out.insert("timestamp", core::Value(event_time_text(e.timestamp, form)));
                 },
                 [&](const VordaEvent::HandlerError& e) {
                   out.insert("error", core::Value(e.error));
                   out.insert("name", core::Value(e.name));
                   out.insert("request_id", core::Value(e.request_id));
                   out.insert("timestamp", core::Value(event_time_text(e.timestamp, form)));
                 },
                 [&](const VordaEvent::HealthCheck& e) {
                   out.insert("status", core::Value(e.status));
                   out.insert("timestamp", core::Value(event_time_text(e.timestamp, form)));
                 },
                 [&](const VordaEvent::Custom& e) {
                   // Reached for the JSON form only, since event_to_dict handles Custom before
                   // calling here. A Custom event of type "x" therefore names it twice:
                   // {"Custom":{"event_type":"x","payload":...},"type":"x"}.
                   out.insert("event_type", core::Value(e.event_type));
                   out.insert("payload", e.payload);
                 },
             },
             event.kind);
  return out;
}

// Indexed by `kind.index()`, so the entries must follow the order of VordaEvent::Kind. The
// static_assert below catches a missing entry, not two swapped ones.
constexpr std::string_view kEventKindNames[] = {"HandlerRegistered", "HandlerCalled", "HandlerCompleted",
                                           "HandlerError",      "HealthCheck",   "Custom"};
// One entry shorter than the table above, because event_type() returns a Custom event's own name
// before it indexes here. Custom must stay the last alternative: a kind placed after it would
// index past the end.
constexpr std::string_view kEventTypeNames[] = {"handler_registered", "handler_called", "handler_completed",
                                           "handler_error",      "health_check"};
static_assert(std::size(kEventKindNames) == std::variant_size_v<VordaEvent::Kind>);

VordaEvent::Timestamp wall_now(const common::async::Clock& clock) {
  return VordaEvent::Timestamp::from_system(clock.system_now());
}

}  // namespace

VordaEvent VordaEvent::handler_registered(std::string name, const common::async::Clock& clock) {
  // The struct becomes a VordaEvent through the implicit constructor template, as in the other
  // factories.
  return HandlerRegistered{std::move(name), wall_now(clock)};
}

VordaEvent VordaEvent::handler_called(std::string name, std::string request_id, const common::async::Clock& clock) {
  return HandlerCalled{std::move(name), std::move(request_id), wall_now(clock)};
}

VordaEvent VordaEvent::handler_completed(std::string name, std::string request_id, std::uint64_t duration_ms,
                                         const common::async::Clock& clock) {
  return HandlerCompleted{std::move(name), std::move(request_id), duration_ms, wall_now(clock)};
}

VordaEvent VordaEvent::handler_error(std::string name, std::string request_id, std::string error,
                                     const common::async::Clock& clock) {
  return HandlerError{std::move(name), std::move(request_id), std::move(error), wall_now(clock)};
}

std::string_view VordaEvent::event_type() const noexcept {
  // This view points into the event itself and must not outlive it or a change to it; the names
  // from the table are literals and last for the whole program.
  if (const auto* custom = std::get_if<Custom>(&kind)) return custom->event_type;
  return kEventTypeNames[kind.index()];
}

core::Value event_to_json(const VordaEvent& event) {
  core::ValueMap out;
  out.insert(kEventKindNames[event.kind.index()], core::Value(event_fields(event, EventTimeForm::Zulu)));
  out.insert("type", core::Value(event.event_type()));
  return core::Value(std::move(out));
}

core::ValueMap event_to_dict(const VordaEvent& event) {
  core::ValueMap out;
  if (const auto* custom = std::get_if<VordaEvent::Custom>(&event.kind)) {
    // The type name is left out here because "type" below carries it. The payload stays nested, so
    // its own keys cannot clash with "type".
    out.insert("payload", custom->payload);
  } else {
    out = event_fields(event, EventTimeForm::Offset);
  }
  // No platform kind has a field called "type", so this key is free in both branches.
  out.insert("type", core::Value(event.event_type()));
  return out;
}

}  // namespace quorvel::vorda
