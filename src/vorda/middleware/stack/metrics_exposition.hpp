// The metrics exposition route's handler: the process-wide Prometheus
// recorder's text exposition on every GET. It takes no lock of its own and
// does not read any router's MetricsStore.
//
//   router.route("/metrics", HttpMethod::Get, metrics_exposition_service());
//
// Thread safety: reads the recorder slot only; any number of threads.
#pragma once

#include <string_view>

#include "common/metrics/recorder.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

inline constexpr std::string_view kPrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";

// Answers 200 with content-type kPrometheusContentType and the rendering of
// the recorder in `recorders`; an empty body while the slot is empty.
// `recorders` must outlive the service.
Service metrics_exposition_service(
    const common::metrics::RecorderSlot& recorders = common::metrics::global_recorder_slot());

}  // namespace quorvel::vorda
