/*
 * Turns one event's table row and its already formatted values into a log record. A single cursor
 * walks the values, so their order is fixed: the message fill first, then each field that is not
 * fixed, in row order.
 */
#include "zantoria/observability/log_events.hpp"

#include "common/redact/url_mask.hpp"

namespace quorvel::zantoria::log_events {

void emit_formatted(LogEvent id, std::vector<std::string> values) {
  const EventSpec& s = spec(id);
  std::size_t next = 0;
  std::string message(s.message);
  if (s.message_has_gap()) {
    // The fill is an error text, which may quote a connection URL.
    const auto gap = message.find("{}");
    const std::string fill = next < values.size() ? common::redact::mask_db_urls(values[next]) : std::string();
    ++next;
    message.replace(gap, 2, fill);
  }
  common::log::Fields fields;
  fields.reserve(s.fields.size());
  for (const auto& f : s.fields) {
    if (f.fixed) {
      fields.push_back({std::string(f.name), std::string(f.fixed_value)});
    } else {
      // A value that was not supplied becomes an empty text instead of a read past the end.
      fields.push_back({std::string(f.name), next < values.size() ? std::move(values[next]) : std::string()});
      ++next;
    }
  }
  common::log::emit(s.level, s.target, message, std::move(fields));
}

}  // namespace quorvel::zantoria::log_events
