// The Python classes TraceEvent and AgentDiagnostics over the agent
// framework's trace-event record and collector
// (tamrix/observability/trace_event.hpp).
//
//   TraceEvent("agent.run.start", "run-1", "agent-1").serialize_canonical_json()
//     // '{"agent_id":"agent-1","completion_tokens":null,"cost_microdollars":0,...,"trace_id":null}'
//   TraceEvent("Agent.Run.Start", "r", "a")
//     -> ValueError 'unknown TraceEvent event_type: "Agent.Run.Start" (see schemas/trace-event.v1.json)'
//   TraceEvent("agent.step", "r", "a", payload='{"b":1,"a":2.50}').payload_json  // '{"a":2.5,"b":1}'
//
// A TraceEvent is immutable; its constructor converts every argument
// first, then checks the event type, the timestamp (RFC 3339, any offset,
// kept in UTC) and the status, and reads the payload through Python's
// `str`: JSON text is kept as its value, any other text as a JSON string.
// An AgentDiagnostics holds one collector: recorded events are copies, and
// the events handed out are new objects each time.
//
// Thread safety: both need the interpreter lock; a collector may be
// recorded into from many threads at once.
#pragma once

#include <Python.h>

#include <memory>

#include "frame/frame.hpp"
#include "tamrix/observability/trace_event.hpp"

namespace quorvel::python::tamrix_area {

struct TraceEventClass {
  using Value = tamrix::TraceEvent;
  static constexpr const char* kName = "TraceEvent";
  static frame::ClassSpec spec();
};
using PyTraceEvent = frame::Class<TraceEventClass>;

struct AgentDiagnosticsClass {
  using Value = std::shared_ptr<tamrix::AgentDiagnostics>;
  static constexpr const char* kName = "AgentDiagnostics";
  static frame::ClassSpec spec();
};
using PyAgentDiagnostics = frame::Class<AgentDiagnosticsClass>;

}  // namespace quorvel::python::tamrix_area
