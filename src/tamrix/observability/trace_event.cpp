#include "tamrix/observability/trace_event.hpp"

#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

#include "common/uuid.hpp"
#include "core/value/json.hpp"

namespace quorvel::tamrix {
namespace {

constexpr std::string_view kWireNames[] = {
    "agent.run.start", "agent.run.end",  "agent.step",    "tool.call.start", "tool.call.end",
    "llm.call.start",  "llm.call.end",   "judge.verdict", "loop.suspected",  "budget.exceeded",
};
static_assert(std::size(kWireNames) == static_cast<std::size_t>(TraceEventType::BudgetExceeded) + 1);

constexpr std::string_view kStatusNames[] = {"ok", "error", "cancelled"};

core::Value count(std::uint64_t n) {
  if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return core::Value(static_cast<std::int64_t>(n));
  }
  return core::Value(static_cast<double>(n));
}

core::Value text_or_null(const std::optional<std::string>& s) { return s ? core::Value(*s) : core::Value(); }

}  // namespace

std::string_view trace_event_type_wire_name(TraceEventType type) noexcept {
  const auto i = static_cast<std::size_t>(type);
  return i < std::size(kWireNames) ? kWireNames[i] : std::string_view{};
}

Result<TraceEventType, std::string> parse_trace_event_type(std::string_view wire_name) {
  for (std::size_t i = 0; i < std::size(kWireNames); ++i) {
    if (kWireNames[i] == wire_name) return static_cast<TraceEventType>(i);
  }
  return Err("unknown TraceEvent event_type: " + std::string(wire_name) + " (see schemas/trace-event.v1.json)");
}

std::string_view trace_event_status_name(TraceEventStatus status) noexcept {
  const auto i = static_cast<std::size_t>(status);
  return i < std::size(kStatusNames) ? kStatusNames[i] : std::string_view{};
}

Result<TraceEventStatus, std::string> parse_trace_event_status(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kStatusNames); ++i) {
    if (kStatusNames[i] == name) return static_cast<TraceEventStatus>(i);
  }
  return Err("unknown TraceEvent status: " + std::string(name));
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
  entries.reserve(19);
  const auto put = [&entries](std::string_view key, core::Value v) {
    entries.emplace_back(core::SharedText(key), std::move(v));
  };
  put("agent_id", core::Value(agent_id));
  put("completion_tokens", completion_tokens ? count(*completion_tokens) : core::Value());
  put("cost_microdollars", count(cost_microdollars));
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
  const std::vector<TraceEvent> copy = events();
  std::string out = "[";
  for (std::size_t i = 0; i < copy.size(); ++i) {
    if (i > 0) out += ',';
    core::json::write(out, copy[i].to_json_value());
  }
  out += ']';
  return out;
}

}  // namespace quorvel::tamrix
