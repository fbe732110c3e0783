// The MCP server's request metrics: each dispatch counted and timed on the
// process metrics recorder (common/metrics), under the labels `tool` and
// `transport` ("server"):
//   quorvel_mcp_request_duration_seconds  histogram of the dispatch time
//   quorvel_mcp_requests_total            +1 per dispatch
//   quorvel_mcp_errors_total              +1 per failed dispatch
// Nothing is recorded while no recorder is installed. The help texts are
// registered once, on the first recorded dispatch. The `tool` label is the
// method for the methods the server knows, "unknown" for others, and for
// a successful tools/call the tool's name (passed through the recorder's
// cardinality guard); a failed tools/call is "tools/call", so names of tools
// that do not exist never become label values.
//
// Thread safety: everything may be called from any thread.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "mcp/json_rpc.hpp"

namespace quorvel::common::metrics {
class MetricsRecorder;
}

namespace quorvel::mcp {

std::string metrics_label(const JsonRpcRequest& request, bool failed);

// Records on the process's recorder, when one is installed.
void record_dispatch(std::string_view label, std::chrono::nanoseconds elapsed, bool failed);

// The same on a recorder of the caller's, with its own once-only help texts.
class DispatchMetrics {
 public:
  explicit DispatchMetrics(common::metrics::MetricsRecorder* recorder) : recorder_(recorder) {}
  void record(std::string_view label, std::chrono::nanoseconds elapsed, bool failed);

 private:
  common::metrics::MetricsRecorder* recorder_;
  std::once_flag described_;
};

}  // namespace quorvel::mcp
