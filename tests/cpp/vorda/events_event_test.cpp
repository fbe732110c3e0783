/*
 * Pins the forms a VordaEvent takes outside the bus: its type name, the JSON text of the event
 * stream and the dictionary given to callbacks. The two written forms differ on purpose. JSON
 * nests the fields under the kind name and ends timestamps with "Z", while the dictionary is flat
 * and uses "+00:00". The tests compare complete results, so an added, renamed or dropped field
 * makes them fail. The last test covers the factories, which take their timestamp from the clock
 * passed to them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "common/async/clock.hpp"
#include "core/value/json.hpp"
#include "vorda/events/vorda_event.hpp"

namespace quorvel::vorda {
namespace {

using Event = VordaEvent;

// The date is fixed, so a case varies only the time of day and the fraction. The result of
// from_civil is dereferenced unchecked, so the arguments must form a valid time.
Event::Timestamp at(unsigned hour, unsigned minute, unsigned second, std::uint32_t nanos = 0) {
  return *common::time::UtcDateTime::from_civil(2026, 1, 2, hour, minute, second, nanos);
}

// Takes the parsed value without checking for an error, so it suits only literals known to be
// valid JSON.
core::Value json(std::string_view text) { return core::json::read(text).value(); }

// A custom event returns its own name unchanged, even when that name is empty. Nothing is
// substituted, so an empty type name is a value that readers of events have to expect.
TEST(VordaEventTest, TypeNamesAreFixedForPlatformKindsAndTheOwnNameForCustom) {
  const std::pair<Event, std::string_view> cases[] = {
      {Event::HandlerRegistered{"echo", at(0, 0, 0)}, "handler_registered"},
      {Event::HandlerCalled{"echo", "r-1", at(0, 0, 0)}, "handler_called"},
      {Event::HandlerCompleted{"echo", "r-1", 3, at(0, 0, 0)}, "handler_completed"},
      {Event::HandlerError{"echo", "r-1", "boom", at(0, 0, 0)}, "handler_error"},
      {Event::HealthCheck{"healthy", at(0, 0, 0)}, "health_check"},
      {Event::Custom{"order.created", {}}, "order.created"},
      {Event::Custom{"", {}}, ""},
  };
  for (const auto& [event, type] : cases) EXPECT_EQ(event.event_type(), type);
}

// The JSON text the event stream sends: sorted members, no whitespace, the
// fewest exact fraction digits and "Z".
TEST(VordaEventTest, JsonFormIsSortedCompactAndWritesZuluTimestamps) {
  // Fraction digits come in groups of three and vanish when the fraction is zero. So 120'000'000
  // ns is written ".120" and not ".12", 1'000 ns is ".000001" and 1 ns is ".000000001". Because
  // members are sorted, "type" follows the kind name, whose capital letter sorts before lower
  // case. A custom payload is sorted at each level too, which puts "A" before "z".
  const std::pair<Event, std::string_view> cases[] = {
      {Event::HandlerRegistered{"echo", at(10, 15, 30)},
       R"({"HandlerRegistered":{"name":"echo","timestamp":"2026-01-02T10:15:30Z"},"type":"handler_registered"})"},
      {Event::HandlerCalled{"echo", "r-1", at(10, 15, 30, 120'000'000)},
       R"({"HandlerCalled":{"name":"echo","request_id":"r-1","timestamp":"2026-01-02T10:15:30.120Z"},)"
       R"("type":"handler_called"})"},
      {Event::HandlerCompleted{"echo", "r-1", 0, at(10, 15, 30, 1'000)},
       R"({"HandlerCompleted":{"duration_ms":0,"name":"echo","request_id":"r-1",)"
       R"("timestamp":"2026-01-02T10:15:30.000001Z"},"type":"handler_completed"})"},
      {Event::HandlerError{"echo", "r-1", "boom\nat line 2", at(10, 15, 30, 1)},
       R"({"HandlerError":{"error":"boom\nat line 2","name":"echo","request_id":"r-1",)"
       R"("timestamp":"2026-01-02T10:15:30.000000001Z"},"type":"handler_error"})"},
      {Event::HealthCheck{"degraded", at(23, 59, 59, 999'000'000)},
       R"({"HealthCheck":{"status":"degraded","timestamp":"2026-01-02T23:59:59.999Z"},"type":"health_check"})"},
      {Event::Custom{"order.created", json(R"({"a":1})")},
       R"({"Custom":{"event_type":"order.created","payload":{"a":1}},"type":"order.created"})"},
      {Event::Custom{"x", core::Value()}, R"({"Custom":{"event_type":"x","payload":null},"type":"x"})"},
      {Event::Custom{"deep", json(R"({"z":[1,2.5,"t"],"A":{"b":true}})")},
       R"({"Custom":{"event_type":"deep","payload":{"A":{"b":true},"z":[1,2.5,"t"]}},"type":"deep"})"},
  };
  // Compares the final text and not the value, since member order, spacing and number format are
  // part of what a stream client receives.
  for (const auto& [event, text] : cases) EXPECT_EQ(core::json::write(event_to_json(event)), text);
}

TEST(VordaEventTest, ADurationPastTheSignedRangeKeepsItsMagnitude) {
  // The largest unsigned 64-bit value, 18446744073709551615, does not fit a signed 64-bit integer.
  // It is written as a float instead of wrapping to -1.
  const Event event = Event::HandlerCompleted{"echo", "r-1", std::numeric_limits<std::uint64_t>::max(), at(0, 0, 0)};
  const core::Value written = event_to_json(event);
  const core::Value* duration = written.as_object()->get("HandlerCompleted")->as_object()->get("duration_ms");
  ASSERT_NE(duration->as_float(), nullptr);
  // A double cannot hold 2^64 - 1 exactly, so the nearest one, 2^64 or 18446744073709551616, is
  // expected. The size survives, the last digit does not.
  EXPECT_EQ(*duration->as_float(), 18446744073709551616.0);
  // The dictionary has to make the same choice, so both forms report the same number for one
  // event.
  EXPECT_EQ(*event_to_dict(event).get("duration_ms"), *duration);
}

// The dictionary Python callbacks get: flat, "type" beside the fields, no
// kind name, timestamps with "+00:00".
TEST(VordaEventTest, DictFormIsFlatWithOffsetTimestamps) {
  // The fraction follows the same grouping as in JSON: 500'000 ns gives ".000500". A custom event
  // has no timestamp of its own, so its dictionary holds just "type" and "payload", and a null
  // payload is kept as a null entry instead of being left out.
  const std::pair<Event, core::ValueMap> cases[] = {
      {Event::HandlerCalled{"echo", "r-1", at(10, 15, 30, 120'000'000)},
       {{"type", "handler_called"},
        {"name", "echo"},
        {"request_id", "r-1"},
        {"timestamp", "2026-01-02T10:15:30.120+00:00"}}},
      {Event::HandlerCompleted{"echo", "r-1", 42, at(10, 15, 30)},
       {{"type", "handler_completed"},
        {"name", "echo"},
        {"request_id", "r-1"},
        {"duration_ms", 42},
        {"timestamp", "2026-01-02T10:15:30+00:00"}}},
      {Event::HandlerError{"echo", "r-1", "boom", at(10, 15, 30, 500'000)},
       {{"type", "handler_error"},
        {"name", "echo"},
        {"request_id", "r-1"},
        {"error", "boom"},
        {"timestamp", "2026-01-02T10:15:30.000500+00:00"}}},
      {Event::HandlerRegistered{"echo", at(1, 2, 3)},
       {{"type", "handler_registered"}, {"name", "echo"}, {"timestamp", "2026-01-02T01:02:03+00:00"}}},
      {Event::HealthCheck{"healthy", at(1, 2, 3)},
       {{"type", "health_check"}, {"status", "healthy"}, {"timestamp", "2026-01-02T01:02:03+00:00"}}},
      {Event::Custom{"order.created", json(R"({"a":[1,null]})")},
       {{"type", "order.created"}, {"payload", json(R"({"a":[1,null]})")}}},
      {Event::Custom{"x", core::Value()}, {{"type", "x"}, {"payload", core::Value()}}},
  };
  for (const auto& [event, dict] : cases) {
    // The message prints the dictionary actually produced, as JSON, which makes a mismatch
    // readable.
    EXPECT_EQ(event_to_dict(event), dict) << core::json::write(event_to_dict(event));
  }
  // An integer stays an integer there, not a float.
  const auto completed = event_to_dict(Event::HandlerCompleted{"echo", "r-1", 42, at(0, 0, 0)});
  EXPECT_NE(completed.get("duration_ms")->as_integer(), nullptr);
}

// The handler events stamp the injected clock's wall time at the call.
TEST(VordaEventTest, HandlerFactoriesStampTheInjectedClocksWallTime) {
  const Event::Timestamp start = at(10, 15, 30, 120'000'000);
  // The clock is set from both the seconds and the nanoseconds of the expected timestamp. Leaving
  // out the nanoseconds would lose the 120 ms and make each comparison below fail.
  common::async::ManualClock clock(common::async::SystemTime(std::chrono::seconds(start.seconds)) +
                                   std::chrono::nanoseconds(start.nanos));
  // Event equality includes the timestamp, so these checks show that the time comes from the given
  // clock. A stamp from the system clock would not match.
  EXPECT_EQ(Event::handler_registered("echo", clock), Event(Event::HandlerRegistered{"echo", start}));
  EXPECT_EQ(Event::handler_called("echo", "r-1", clock), Event(Event::HandlerCalled{"echo", "r-1", start}));
  // Moves the wall time from .120 to .127. The 7 passed to handler_completed is a separate
  // argument that lands in the duration, while the timestamp is read from the clock at the call.
  clock.advance(std::chrono::milliseconds(7));
  const Event::Timestamp later = at(10, 15, 30, 127'000'000);
  EXPECT_EQ(Event::handler_completed("echo", "r-1", 7, clock),
            Event(Event::HandlerCompleted{"echo", "r-1", 7, later}));
  EXPECT_EQ(Event::handler_error("echo", "r-1", "boom", clock),
            Event(Event::HandlerError{"echo", "r-1", "boom", later}));
}

}  // namespace
}  // namespace quorvel::vorda
