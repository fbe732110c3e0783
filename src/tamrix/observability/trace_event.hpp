// TraceEvent: one fact about an agent run (it started or ended, an LLM or
// tool call started or ended, a judge's verdict, a suspected loop, an
// exceeded budget), and AgentDiagnostics, the store of one run's events.
//
// Each event has one canonical JSON form that tools compare and hash byte
// for byte: all nineteen keys, in byte order, absent values as null, no
// whitespace, integers in plain decimal, floats in the shortest form that
// reads back and with ".0" when whole (2145.0), a NaN or infinite
// `duration_ms` as null, payload objects with sorted keys, and the
// timestamp with six fraction digits (truncated) and "+00:00":
//
//   TraceEvent e = TraceEvent::make(TraceEventType::AgentRunStart, "run-1", "agent-1");
//   core::json::write(e.to_json_value());
//     // {"agent_id":"agent-1","completion_tokens":null,"cost_microdollars":0,...,
//     //  "timestamp":"2026-01-02T03:04:05.500000+00:00","tool_name":null,"trace_id":null}
//
// The canonical text (serialize_canonical_json) is that object in pure
// ASCII: every character above U+007F as \uXXXX (a surrogate pair above
// U+FFFF), a float exponent always signed ("1e+16", "1e-6", positional
// from 1e-5 to below 1e16), token counts and costs in exact decimal. The
// Value form (to_json_value) writes a count above the largest signed 64-bit
// integer as the nearest float, the only number form the codec has for it.
//
// TraceEvent is a plain value. AgentDiagnostics keeps events in recording
// order behind one mutex (each operation holds it throughout; serialize_json
// copies first and writes outside it); it only grows. No operation fails:
// an append that runs out of memory leaves the list as it was. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "core/value/value.hpp"

namespace quorvel::tamrix {

enum class TraceEventType : std::uint8_t {
  AgentRunStart,
  AgentRunEnd,
  AgentStep,
  ToolCallStart,
  ToolCallEnd,
  LlmCallStart,
  LlmCallEnd,
  JudgeVerdict,
  LoopSuspected,
  BudgetExceeded,
  Error,
};

// "agent.run.start", "agent.run.end", "agent.step", "tool.call.start",
// "tool.call.end", "llm.call.start", "llm.call.end", "judge.verdict",
// "loop.suspected", "budget.exceeded", "error".
std::string_view trace_event_type_wire_name(TraceEventType type) noexcept;
// The type of a wire name (exact, case-sensitive), or "unknown TraceEvent
// event_type: <name quoted> (see schemas/trace-event.v1.json)", quoted as
// common/quote.hpp quotes.
Result<TraceEventType, std::string> parse_trace_event_type(std::string_view wire_name);

enum class TraceEventStatus : std::uint8_t { Ok, Error, Cancelled };
// "ok", "error", "cancelled".
std::string_view trace_event_status_name(TraceEventStatus status) noexcept;
// The status of its name, or "unknown TraceEvent status: <name quoted>
// (must be 'ok', 'error', or 'cancelled')".
Result<TraceEventStatus, std::string> parse_trace_event_status(std::string_view name);

struct TraceEvent {
  std::string event_id;
  TraceEventType event_type = TraceEventType::AgentStep;
  common::time::UtcDateTime timestamp;
  std::string run_id;
  std::string agent_id;
  std::uint64_t cost_microdollars = 0;
  std::optional<std::string> parent_event_id;
  std::optional<std::string> trace_id;
  std::optional<std::string> span_id;
  std::optional<std::string> tenant_id;
  std::optional<std::string> envelope_id;
  std::optional<std::string> tool_name;
  std::optional<std::string> llm_model;
  std::optional<std::uint64_t> prompt_tokens;
  std::optional<std::uint64_t> completion_tokens;
  std::optional<double> duration_ms;
  std::optional<TraceEventStatus> status;
  std::optional<std::string> payload_hash;
  std::optional<core::Value> payload;

  // An event with a fresh random id, stamped now, every optional absent.
  static TraceEvent make(TraceEventType type, std::string run_id, std::string agent_id);

  // The canonical object.
  core::Value to_json_value() const;
  // The canonical text.
  std::string serialize_canonical_json() const;
  // Appends the canonical object, not yet made ASCII (to_ascii_json does).
  void append_canonical_json(std::string& out) const;
};

// Rewrites every byte above 0x7F from `from` on as \uXXXX escapes of the
// UTF-16 units of its character; a malformed sequence becomes \ufffd.
void to_ascii_json(std::string& text, std::size_t from = 0);

class AgentDiagnostics {
 public:
  AgentDiagnostics(std::string agent_id, std::string run_id)
      : agent_id_(std::move(agent_id)), run_id_(std::move(run_id)) {}

  const std::string& agent_id() const noexcept { return agent_id_; }
  const std::string& run_id() const noexcept { return run_id_; }

  // Appends `event`; its run and agent ids are not checked against the store's.
  void record_event(TraceEvent event);
  // A copy of every event, in recording order.
  std::vector<TraceEvent> events() const;
  std::size_t event_count() const;
  bool is_empty() const { return event_count() == 0; }
  // "[" + the canonical objects joined by "," + "]"; "[]" when empty.
  std::string serialize_json() const;

 private:
  std::string agent_id_;
  std::string run_id_;
  mutable std::mutex mutex_;
  std::vector<TraceEvent> events_;
};

}  // namespace quorvel::tamrix
