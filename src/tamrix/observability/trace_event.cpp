/*
 * Builds trace events, renders them as canonical JSON and keeps the events of a run in a locked
 * list. An event has two renderings, a core::Value object and directly appended text, which list
 * the same keys in the same order and must change together. The text path writes raw UTF-8 through
 * Members and the put_ helpers, and to_ascii_json then escapes the finished string in one pass.
 * AgentDiagnostics joins the same per-event text into an array before that pass.
 */
#include "tamrix/observability/trace_event.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

#include "common/quote.hpp"
#include "common/utf8.hpp"
#include "common/uuid.hpp"
#include "core/value/json.hpp"

namespace quorvel::tamrix {
namespace {

// Indexed by enumerator value when writing and searched for the index when parsing, so the order
// must match TraceEventType.
constexpr std::string_view kWireNames[] = {
    "agent.run.start", "agent.run.end",  "agent.step",    "tool.call.start", "tool.call.end",
    "llm.call.start",  "llm.call.end",   "judge.verdict", "loop.suspected",  "budget.exceeded", "error",
};
// Catches an enumerator added before Error without a name here. It compares only the lengths, not
// the order.
static_assert(std::size(kWireNames) == static_cast<std::size_t>(TraceEventType::Error) + 1);

// Follows the order of TraceEventStatus, and is likewise used in both directions.
constexpr std::string_view kStatusNames[] = {"ok", "error", "cancelled"};

// Counts up to 9223372036854775807 stay integers; from the next one on the value becomes a double
// and may be rounded.
core::Value count(std::uint64_t n) {
  if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return core::Value(static_cast<std::int64_t>(n));
  }
  return core::Value(static_cast<double>(n));
}

core::Value text_or_null(const std::optional<std::string>& s) { return s ? core::Value(*s) : core::Value(); }

void put_count(std::string& out, std::uint64_t n) {
  // The largest 64-bit count has 20 digits, so the conversion always fits and its error code needs
  // no check.
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

// The codec's shortest form with the exponent signed either way.
void put_float(std::string& out, double d) {
  // The search for the exponent starts where this number starts, because text already in `out` may
  // contain an 'e'.
  const std::size_t at = out.size();
  core::json::write_float(out, d);
  const std::size_t e = out.find('e', at);
  // Turns "1e16" into "1e+16" and leaves "1e-6" alone. This relies on the codec writing positive
  // exponents without a sign.
  if (e != std::string::npos && out[e + 1] != '-') out.insert(e + 1, 1, '+');
}

// Walks arrays and objects itself instead of handing the whole value to the codec, so that floats
// at any depth go through put_float. Object members come out in the map's own iteration order, and
// the recursion goes as deep as the payload is nested.
void put_value(std::string& out, const core::Value& v) {
  switch (v.kind()) {
    case core::ValueKind::Null: out += "null"; return;
    case core::ValueKind::Bool: out += *v.as_bool() ? "true" : "false"; return;
    case core::ValueKind::Integer: {
      char buf[24];
      out.append(buf, std::to_chars(buf, buf + sizeof buf, *v.as_integer()).ptr);
      return;
    }
    case core::ValueKind::Float: put_float(out, *v.as_float()); return;
    case core::ValueKind::String: core::json::write_string(out, v.as_string()->view()); return;
    case core::ValueKind::Bytes: core::json::write(out, v); return;
    case core::ValueKind::Array: {
      out += '[';
      bool first = true;
      for (const core::Value& item : *v.as_array()) {
        if (!first) out += ',';
        first = false;
        put_value(out, item);
      }
      out += ']';
      return;
    }
    case core::ValueKind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : *v.as_object()) {
        if (!first) out += ',';
        first = false;
        core::json::write_string(out, key.view());
        out += ':';
        put_value(out, item);
      }
      out += '}';
      return;
    }
  }
}

// The members of one object, with the separators between them.
class Members {
 public:
  // Opens the object at once; the closing brace is written only by close(), which the caller must
  // call last.
  explicit Members(std::string& out) : out_(out) { out_ += '{'; }
  std::string& key(std::string_view k) {
    // The separator, quotes and colon take up to 4 bytes, so a key may have at most 28; the
    // longest one used here has 17. Keys are copied without escaping and must therefore be plain
    // text. The caller has to append the value to the returned string before asking for the next
    // key.
    char buf[32];
    std::size_t n = 0;
    if (!first_) buf[n++] = ',';
    first_ = false;
    buf[n++] = '"';
    k.copy(buf + n, k.size());
    n += k.size();
    buf[n++] = '"';
    buf[n++] = ':';
    out_.append(buf, n);
    return out_;
  }
  void text(std::string_view k, std::string_view v) { core::json::write_string(key(k), v); }
  void opt_text(std::string_view k, const std::optional<std::string>& v) {
    if (v) {
      text(k, *v);
    } else {
      key(k) += "null";
    }
  }
  void count(std::string_view k, const std::optional<std::uint64_t>& v) {
    if (v) {
      put_count(key(k), *v);
    } else {
      key(k) += "null";
    }
  }
  void close() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

// Writes the low 16 bits as four lowercase hex digits, so a character above U+FFFF has to be split
// into two units first.
void put_escape_unit(std::string& out, std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char esc[6] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
                       kHex[unit & 15]};
  out.append(esc, 6);
}

// The character of the UTF-8 sequence at `p` and its length; a malformed
// or truncated sequence is U+FFFD of length 1.
std::pair<std::uint32_t, std::size_t> decode_utf8(const unsigned char* p, const unsigned char* end) {
  const unsigned c = p[0];
  std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  // The length is checked before any continuation byte is read. Because a failure consumes one
  // byte, decoding resumes at the very next one: a text ending in E2 82 yields two U+FFFD.
  if (n == 0 || static_cast<std::size_t>(end - p) < n) return {0xFFFD, 1};
  // Strips the length bits from the lead byte; each continuation byte then adds six bits. E2 82 AC
  // gives 0x2, then 0x82, then 0x20AC.
  std::uint32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Two-byte sequences need no test here, since the lead bytes C0 and C1 were already refused. E0
  // 80 80 decodes to 0 and is rejected as overlong.
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, n};
}

}  // namespace

std::string_view trace_event_type_wire_name(TraceEventType type) noexcept {
  const auto i = static_cast<std::size_t>(type);
  // A value cast from outside the enum gives an empty view instead of a read past the table.
  return i < std::size(kWireNames) ? kWireNames[i] : std::string_view{};
}

Result<TraceEventType, std::string> parse_trace_event_type(std::string_view wire_name) {
  for (std::size_t i = 0; i < std::size(kWireNames); ++i) {
    if (kWireNames[i] == wire_name) return static_cast<TraceEventType>(i);
  }
  return Err("unknown TraceEvent event_type: " + common::quoted(wire_name) + " (see schemas/trace-event.v1.json)");
}

std::string_view trace_event_status_name(TraceEventStatus status) noexcept {
  const auto i = static_cast<std::size_t>(status);
  return i < std::size(kStatusNames) ? kStatusNames[i] : std::string_view{};
}

Result<TraceEventStatus, std::string> parse_trace_event_status(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kStatusNames); ++i) {
    if (kStatusNames[i] == name) return static_cast<TraceEventStatus>(i);
  }
  return Err("unknown TraceEvent status: " + common::quoted(name) + " (must be 'ok', 'error', or 'cancelled')");
}

TraceEvent TraceEvent::make(TraceEventType type, std::string run_id, std::string agent_id) {
  TraceEvent e;
  e.event_id = common::uuid_v4();
  e.event_type = type;
  e.timestamp = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  e.run_id = std::move(run_id);
  e.agent_id = std::move(agent_id);
  return e;
}

core::Value TraceEvent::to_json_value() const {
  std::vector<core::ValueMap::Entry> entries;
  // One slot for each of the 19 put calls below, which run in byte order of their keys.
  entries.reserve(19);
  const auto put = [&entries](std::string_view key, core::Value v) {
    entries.emplace_back(core::SharedText(key), std::move(v));
  };
  put("agent_id", core::Value(agent_id));
  put("completion_tokens", completion_tokens ? count(*completion_tokens) : core::Value());
  put("cost_microdollars", count(cost_microdollars));
  // JSON has no notation for NaN or infinity, so such a duration is written like an absent one.
  put("duration_ms", duration_ms && std::isfinite(*duration_ms) ? core::Value(*duration_ms) : core::Value());
  put("envelope_id", text_or_null(envelope_id));
  put("event_id", core::Value(event_id));
  put("event_type", core::Value(trace_event_type_wire_name(event_type)));
  put("llm_model", text_or_null(llm_model));
  put("parent_event_id", text_or_null(parent_event_id));
  put("payload", payload ? *payload : core::Value());
  put("payload_hash", text_or_null(payload_hash));
  put("prompt_tokens", prompt_tokens ? count(*prompt_tokens) : core::Value());
  put("run_id", core::Value(run_id));
  put("span_id", text_or_null(span_id));
  put("status", status ? core::Value(trace_event_status_name(*status)) : core::Value());
  put("tenant_id", text_or_null(tenant_id));
  put("timestamp", core::Value(timestamp.to_rfc3339_micros_offset()));
  put("tool_name", text_or_null(tool_name));
  put("trace_id", text_or_null(trace_id));
  return core::Value(core::ValueMap::from_entries(std::move(entries)));
}

// Produces the members of to_json_value without building a Value. Counts are printed straight from
// their unsigned form, so those above the signed range stay exact here.
void TraceEvent::append_canonical_json(std::string& out) const {
  Members m(out);
  m.text("agent_id", agent_id);
  m.count("completion_tokens", completion_tokens);
  put_count(m.key("cost_microdollars"), cost_microdollars);
  if (duration_ms && std::isfinite(*duration_ms)) {
    put_float(m.key("duration_ms"), *duration_ms);
  } else {
    m.key("duration_ms") += "null";
  }
  m.opt_text("envelope_id", envelope_id);
  m.text("event_id", event_id);
  m.text("event_type", trace_event_type_wire_name(event_type));
  m.opt_text("llm_model", llm_model);
  m.opt_text("parent_event_id", parent_event_id);
  if (payload) {
    put_value(m.key("payload"), *payload);
  } else {
    m.key("payload") += "null";
  }
  m.opt_text("payload_hash", payload_hash);
  m.count("prompt_tokens", prompt_tokens);
  m.text("run_id", run_id);
  m.opt_text("span_id", span_id);
  if (status) {
    m.text("status", trace_event_status_name(*status));
  } else {
    m.key("status") += "null";
  }
  m.opt_text("tenant_id", tenant_id);
  // The timestamp is appended straight to `out`, the string that `m` also writes to, so its quotes
  // are added by hand.
  m.key("timestamp") += '"';
  timestamp.append_rfc3339_micros_offset(out);
  out += '"';
  m.opt_text("tool_name", tool_name);
  m.opt_text("trace_id", trace_id);
  m.close();
}

std::string TraceEvent::serialize_canonical_json() const {
  std::string out;
  out.reserve(512);
  append_canonical_json(out);
  to_ascii_json(out);
  return out;
}

// `from` must not exceed the size of `text`; everything before it is kept as it is.
void to_ascii_json(std::string& text, std::size_t from) {
  std::size_t i = from;
  // Eight bytes at a time while none has its high bit set.
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    // The mask tests the high bit of all eight bytes, whatever the byte order. On a hit `i` stays
    // at the start of the block and the byte loop finds the exact position.
    if (w & 0x8080808080808080ULL) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  // Text that is already ASCII is left untouched, without an allocation.
  if (i == text.size()) return;
  std::string out;
  // Well-formed characters grow at most threefold: two bytes become 6 and four become 12. A
  // malformed byte becomes 6, in which case the string may still have to grow.
  out.reserve(text.size() + (text.size() - i) * 3);
  out.append(text, 0, i);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
  const auto* const end = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
  while (p < end) {
    if (*p < 0x80) {
      out += static_cast<char>(*p++);
      continue;
    }
    const auto [cp, n] = decode_utf8(p, end);
    p += n;
    if (cp >= 0x10000) {
      put_escape_unit(out, 0xD800 + ((cp - 0x10000) >> 10));
      put_escape_unit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put_escape_unit(out, cp);
    }
  }
  text = std::move(out);
}

void AgentDiagnostics::record_event(TraceEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<TraceEvent> AgentDiagnostics::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::size_t AgentDiagnostics::event_count() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::string AgentDiagnostics::serialize_json() const {
  // events() takes and releases the lock, so recording can continue during formatting; events
  // added after the copy are not in the result.
  const std::vector<TraceEvent> copy = events();
  std::string out = "[";
  out.reserve(copy.size() * 512 + 2);
  for (std::size_t i = 0; i < copy.size(); ++i) {
    if (i > 0) out += ',';
    copy[i].append_canonical_json(out);
  }
  out += ']';
  // One pass over the whole array replaces a separate conversion of each event.
  to_ascii_json(out);
  return out;
}

}  // namespace quorvel::tamrix
