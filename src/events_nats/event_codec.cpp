/*
 * Writes a DomainEvent as JSON text and reads such text back. encode_event appends the members to
 * one string in a fixed order. decode_event runs a lambda over a Reader, and in both accepted
 * forms each value goes through the same `field` switch, whose case numbers are positions in
 * kFields. Errors from the helpers leave through the QV_TRY macros at the first bad value, so a
 * caller gets either a whole event or one error.
 */
#include "events_nats/event_codec.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "common/time/utc_date_time.hpp"
#include "common/uuid.hpp"
#include "core/value/json_record.hpp"

namespace quorvel::events_nats {
namespace {

using core::json::Error;
using core::json::Reader;

// Positions here are the case numbers of decode_event's switch, the slots of `seen` and the order
// of the array form, so a reordering has to change the switch too. encode_event spells the names
// out itself and must keep the same order.
constexpr std::array<std::string_view, 10> kFields = {"id",    "schema_version", "correlation_id", "causation_id",
                                                      "timestamp", "actor", "event_type", "topic", "payload",
                                                      "metadata"};
constexpr std::size_t kCausation = 3;

// Wide enough for a typical event's fixed members, so most encodes allocate once.
constexpr std::size_t kInitialBuffer = 128;

// Returns the text parse_uuid hands back, not the text that was read, so the event holds the
// spelling parse_uuid settles on.
Result<std::string, Error> read_uuid(Reader& r) {
  QV_TRY_ASSIGN(std::string text, r.read_string("a UUID string"));
  auto id = common::parse_uuid(text);
  if (!id) return Err(r.error("invalid UUID `" + text + "`: " + id.error()));
  return std::move(*id);
}

Result<std::chrono::system_clock::time_point, Error> read_timestamp(Reader& r) {
  QV_TRY_ASSIGN(std::string text, r.read_string("an RFC 3339 date-time string"));
  auto t = common::time::UtcDateTime::parse_rfc3339(text);
  if (!t) return Err(r.error("invalid timestamp: " + t.error()));
  // The event's clock counts 64-bit nanoseconds from 1970.
  const __int128 ns = static_cast<__int128>(t->seconds) * 1'000'000'000 + t->nanos;
  // The product is formed in 128 bits, so it cannot overflow before this test. 9223372036 s with
  // 854775807 ns is exactly INT64_MAX and passes; one nanosecond more is refused. The narrowing
  // cast below therefore loses nothing.
  if (ns > INT64_MAX || ns < INT64_MIN) return Err(r.error("invalid timestamp: input is out of range"));
  return std::chrono::system_clock::time_point(std::chrono::nanoseconds(static_cast<std::int64_t>(ns)));
}

Result<core::StringMap, Error> read_metadata(Reader& r) {
  core::StringMap out;
  // Checked before begin_object so that another kind of value is reported as an invalid type where
  // a map was expected.
  if (r.peek() != Reader::Token::ObjectStart) return Err(r.invalid_type("a map"));
  QV_TRY(r.begin_object());
  for (;;) {
    QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
    if (!key) return out;
    QV_TRY_ASSIGN(std::string value, r.read_string());
    // A later value replaces an earlier one under the same key, whereas a repeated member of the
    // event itself is refused in decode_event.
    out.insert_or_assign(std::move(*key), std::move(value));
  }
}

}  // namespace

std::string encode_event(const core::DomainEvent& event) {
  namespace json = core::json;
  std::string out;
  out.reserve(kInitialBuffer);
  out += "{\"id\":";
  json::write_string(out, event.id);
  out += ",\"schema_version\":";
  out += std::to_string(event.schema_version);
  out += ",\"correlation_id\":";
  json::write_string(out, event.correlation_id);
  out += ",\"causation_id\":";
  if (event.causation_id) {
    json::write_string(out, *event.causation_id);
  } else {
    out += "null";
  }
  out += ",\"timestamp\":";
  json::write_string(out, common::time::UtcDateTime::from_system(event.timestamp).to_rfc3339());
  out += ",\"actor\":";
  json::write_string(out, event.actor);
  out += ",\"event_type\":";
  json::write_string(out, event.event_type);
  out += ",\"topic\":";
  json::write_string(out, event.topic);
  out += ",\"payload\":";
  json::write(out, event.payload);
  out += ",\"metadata\":{";
  // Puts a comma before each entry except the first: no entries give {}, two give
  // {"a":"1","b":"2"}. Entries come out in the map's iteration order.
  bool first = true;
  for (const auto& [key, value] : event.metadata) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, key);
    out += ':';
    json::write_string(out, value);
  }
  out += "}}";
  return out;
}

Result<core::DomainEvent, Error> decode_event(std::string_view text) {
  using Token = Reader::Token;
  return core::json::read_document<core::DomainEvent>(text, [](Reader& r, core::DomainEvent& e) -> Result<void, Error> {
    // Reads the value at the reader's current position into the member numbered i. The default
    // case stands for 9, metadata; the object loop below calls this only with i under ten.
    auto field = [&](std::size_t i) -> Result<void, Error> {
      switch (i) {
        case 0: {
          QV_TRY_ASSIGN(e.id, read_uuid(r));
          return {};
        }
        case 1: {
          QV_TRY_ASSIGN(e.schema_version, core::json::read_u32(r));
          return {};
        }
        case 2: {
          QV_TRY_ASSIGN(e.correlation_id, read_uuid(r));
          return {};
        }
        case kCausation: {
          // The null has to be consumed like a real value, or the reader would still stand on it
          // when the next member is due.
          if (r.peek() == Token::Null) {
            QV_TRY(r.skip_value());
            e.causation_id.reset();
            return {};
          }
          QV_TRY_ASSIGN(std::string id, read_uuid(r));
          e.causation_id = std::move(id);
          return {};
        }
        case 4: {
          QV_TRY_ASSIGN(e.timestamp, read_timestamp(r));
          return {};
        }
        case 5: return core::json::read_string_into(r, e.actor);
        case 6: return core::json::read_string_into(r, e.event_type);
        case 7: return core::json::read_string_into(r, e.topic);
        case 8: {
          QV_TRY_ASSIGN(e.payload, r.read_value());
          return {};
        }
        default: {
          QV_TRY_ASSIGN(e.metadata, read_metadata(r));
          return {};
        }
      }
    };
    if (r.peek() != Token::ObjectStart) {
      // The array form holds all ten values; read_record checks its length.
      return core::json::read_record(r, "DomainEvent", kFields, field);
    }
    // The object form, where causation_id alone may be left out (the
    // shared record reader requires every field).
    QV_TRY(r.begin_object());
    std::array<bool, kFields.size()> seen{};
    for (;;) {
      QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
      if (!key) break;
      std::size_t i = 0;
      while (i < kFields.size() && kFields[i] != *key) ++i;
      // The search ran off the end, so the name is unknown. Its value must still be skipped to
      // bring the reader to the next key.
      if (i == kFields.size()) {
        QV_TRY(r.skip_value());
        continue;
      }
      if (seen[i]) return Err(core::json::duplicate_field(r, r.offset(), kFields[i]));
      seen[i] = true;
      QV_TRY(field(i));
    }
    // Gaps are reported in kFields order, one at a time: an object without topic and actor gets an
    // error naming actor.
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (!seen[i] && i != kCausation) return Err(r.error(core::json::missing_field(kFields[i])));
    }
    return {};
  });
}

}  // namespace quorvel::events_nats
