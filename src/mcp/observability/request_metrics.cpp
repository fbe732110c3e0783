/*
 * Turns one finished dispatch into a label and a set of metric updates. The label is chosen from
 * the request and its outcome, then recorded with the elapsed time on a recorder. A process-wide
 * entry point keeps one long-lived recording object, while callers with their own recorder can
 * hold a separate one.
 */
#include "mcp/observability/request_metrics.hpp"

#include <array>

#include "common/metrics/recorder.hpp"

namespace quorvel::mcp {
namespace {

// A method missing from this list is counted as "unknown", which keeps peer-chosen method names
// out of the label values. "tools/call" is absent because metrics_label handles it before
// searching here.
constexpr std::array<std::string_view, 15> kLabelledMethods = {
    "ping",           "shutdown",           "initialize",          "tools/list",
    "prompts/get",    "prompts/list",       "resources/list",      "resources/read",
    "logging/setLevel", "elicitation/result", "elicitation/cancel", "resources/subscribe",
    "completion/complete", "resources/unsubscribe", "notifications/initialized"};

constexpr std::string_view kDuration = "quorvel_mcp_request_duration_seconds";
constexpr std::string_view kRequests = "quorvel_mcp_requests_total";
constexpr std::string_view kErrors = "quorvel_mcp_errors_total";

}  // namespace

std::string metrics_label(const JsonRpcRequest& request, bool failed) {
  if (request.method == "tools/call") {
    // Each step down to the name may fail: no params, params that are not an object, no "name", or
    // a name that is not a string. All of these fall through to the plain method label.
    if (!failed && request.params) {
      if (const core::ValueMap* params = request.params->as_object()) {
        if (const core::Value* name = params->get("name")) {
          if (const core::SharedText* text = name->as_string()) return text->str();
        }
      }
    }
    return "tools/call";
  }
  for (std::string_view m : kLabelledMethods) {
    if (m == request.method) return std::string(m);
  }
  return "unknown";
}

void DispatchMetrics::record(std::string_view label, std::chrono::nanoseconds elapsed, bool failed) {
  common::metrics::MetricsRecorder* recorder = recorder_;
  if (recorder == nullptr) return;
  // Concurrent first calls wait here until the descriptions are registered, so no sample from this
  // object precedes them.
  std::call_once(described_, [recorder] {
    recorder->describe(kDuration, "MCP JSON-RPC dispatch latency in seconds, by tool/transport.");
    recorder->describe(kRequests, "Total MCP JSON-RPC dispatches, by tool/transport.");
    recorder->describe(kErrors, "Total failed MCP JSON-RPC dispatches, by tool/transport.");
  });
  const common::metrics::Label labels[] = {{"tool", std::string(recorder->guard_label_cardinality(label))},
                                           {"transport", "server"}};
  // Converts nanoseconds to seconds, so 1,500,000 becomes 0.0015. A zero or negative duration is
  // recorded as 0.0.
  const double seconds = elapsed.count() > 0 ? static_cast<double>(elapsed.count()) / 1e9 : 0.0;
  recorder->record_histogram(kDuration, labels, seconds);
  recorder->increment_counter(kRequests, labels, 1);
  // A failed dispatch raises both counters under the same labels, so errors divided by requests
  // gives the failure rate.
  if (failed) recorder->increment_counter(kErrors, labels, 1);
}

void record_dispatch(std::string_view label, std::chrono::nanoseconds elapsed, bool failed) {
  common::metrics::MetricsRecorder* recorder = common::metrics::global_recorder();
  // This check must stay ahead of the static below. Otherwise a first call made before a recorder
  // is installed would fix a null pointer in it for good.
  if (recorder == nullptr) return;
  // The slot is filled once and never changes, so one set of help texts.
  static DispatchMetrics metrics(recorder);
  metrics.record(label, elapsed, failed);
}

}  // namespace quorvel::mcp
