/*
 * Turns an ExecutionEvent into the record published on the bus. to_domain_event takes the name
 * from event_name and the body from event_payload, which sends durations through duration_ms and
 * every count through unsigned_value. The name is chosen by the variant's index but the payload by
 * its type, so reordering the alternatives changes the names and leaves the payloads as they are.
 */
#include "core/runtime/execution_event.hpp"

#include <limits>
#include <type_traits>
#include <utility>

namespace quorvel::core {
namespace {

// Value integers are signed 64-bit; counts beyond that cannot occur in
// practice, but must not wrap to negative numbers if they do.
Value unsigned_value(std::uint64_t n) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // 2^63 is stored as 2^63 - 1.
  return Value(static_cast<std::int64_t>(n > max ? max : n));
}

}  // namespace

std::string_view event_name(const ExecutionEvent& event) noexcept {
  switch (event.index()) {
    case 0: return "workflow.started";
    case 1: return "node.started";
    case 2: return "node.completed";
    case 3: return "node.failed";
    // Also takes any index above 4, so a sixth alternative would compile and be named
    // "workflow.completed" until it gets its own case.
    default: return "workflow.completed";
  }
}

std::uint64_t duration_ms(std::chrono::nanoseconds d) noexcept {
  // Without this test -5 ms would convert to 2^64 - 5.
  if (d <= d.zero()) return 0;
  // 1,999,999 ns gives 1.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

ValueMap event_payload(const ExecutionEvent& event) {
  return std::visit(
      [](const auto& e) -> ValueMap {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, WorkflowStarted>) {
          return {{"run_id", Value(e.run_id)}, {"node_count", unsigned_value(e.node_count)}};
        } else if constexpr (std::is_same_v<E, NodeStarted>) {
          return {{"node_id", Value(e.node_id)}, {"type_name", Value(e.type_name)}};
        } else if constexpr (std::is_same_v<E, NodeCompleted>) {
          return {{"node_id", Value(e.node_id)},
                  {"type_name", Value(e.type_name)},
                  {"duration_ms", unsigned_value(duration_ms(e.duration))}};
        } else if constexpr (std::is_same_v<E, NodeFailed>) {
          return {{"node_id", Value(e.node_id)}, {"type_name", Value(e.type_name)}, {"error", Value(e.error)}};
        } else {
          // Reached by WorkflowCompleted; a new alternative lands here too and compiles only if it
          // has these three members.
          return {{"run_id", Value(e.run_id)},
                  {"duration_ms", unsigned_value(duration_ms(e.duration))},
                  {"nodes_executed", unsigned_value(e.nodes_executed)}};
        }
      },
      event);
}

DomainEvent to_domain_event(const ExecutionEvent& event, std::optional<std::string_view> correlation_id) {
  const std::string name(event_name(event));
  DomainEvent out = DomainEvent::new_record(name, name, std::string(kRuntimeActor), Value(event_payload(event)));
  // An id that is present but empty is still written; only nullopt keeps the one set by
  // new_record.
  if (correlation_id) out.correlation_id = std::string(*correlation_id);
  return out;
}

}  // namespace quorvel::core
