// The Python observability classes over tamrix/observability/
// agent_observability.hpp: SpanContext, MetricsCollector, TracingManager,
// LogAggregator and ObservabilityManager.
//
//   SpanContext.root(name), ctx.child(name); no constructor
//   MetricsCollector(): record_latency, record_tokens, record_error,
//       record_tool_call, get_metrics() -> {agent: {7 keys}}, reset
//   TracingManager(): start_span(name, parent=None), end_span(ctx),
//       add_span_attribute(ctx, key, value), get_trace(trace_id) -> dict|None
//   LogAggregator(max_entries): log(level, agent_name, message,
//       metadata=None, span_context=None), get_logs(level=None,
//       agent_name=None); ValueError 'unknown log level: "x"; valid
//       levels: debug, info, warn, error'
//   ObservabilityManager(): metrics, tracing, logging (each read a new
//       object sharing the manager's state), export_metrics_json(),
//       export_trace_json(trace_id) (ValueError "trace not found: <id>")
//
// Counters stop at 2^64 - 1; traces are never evicted; a log bound of 0
// keeps the newest entry. Every object may be shared between threads; no
// method releases the interpreter lock, as none waits.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "frame/frame.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/observability/agent_observability.hpp"

namespace quorvel::python::tamrix_area {

struct ObservabilityHandles {
  std::shared_ptr<tamrix::MetricsCollector> metrics;
  std::shared_ptr<tamrix::TracingManager> tracing;
  std::shared_ptr<tamrix::LogAggregator> logging;
};

QV_AREA_CLASS(SpanContext, tamrix::SpanContext);
QV_AREA_CLASS(MetricsCollector, std::shared_ptr<tamrix::MetricsCollector>);
QV_AREA_CLASS(TracingManager, std::shared_ptr<tamrix::TracingManager>);
QV_AREA_CLASS(LogAggregator, std::shared_ptr<tamrix::LogAggregator>);
QV_AREA_CLASS(ObservabilityManager, ObservabilityHandles);

}  // namespace quorvel::python::tamrix_area
