// Request metrics: every request that passes the metrics layer is recorded
// twice.
//
// - In the router's own MetricsStore: per request path (the URI path
//   without its query), counters of requests, 2xx, 4xx and 5xx answers and
//   total time, for at most kMaxTrackedPaths paths; read through snapshot(),
//   total_requests() and prometheus_text().
// - In the process-wide Prometheus recorder (common/metrics/recorder.hpp),
//   once one is installed: the histogram
//   quorvel_http_request_duration_seconds and the counters
//   quorvel_http_requests_total and quorvel_http_request_errors_total (status
//   400 and above), labelled route, method and status_class. The route is
//   the matched template or "unmatched", passed through the recorder's
//   guard_label_cardinality, so request paths never become label values.
//
//   auto store = std::make_shared<MetricsStore>();
//   router.layer(metrics_layer(std::make_shared<const MetricsConfig>(MetricsConfig{.enabled = true}), store));
//   std::string text = store->prometheus_text();
//
// Recording never fails a request and never changes its answer.
//
// Thread safety: the store and the layer are used from any number of
// threads at once. A known path's counters are atomics updated under its
// shard's read lock; a new path takes the write lock once. Readers see the
// counters while they change: the five values of one path may come from
// slightly different moments.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/clock.hpp"
#include "common/async/sharded_map.hpp"
#include "vorda/middleware/config/middleware_config.hpp"
#include "common/metrics/recorder.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

// The Prometheus metrics the layer records.
inline constexpr std::string_view kRequestDurationMetric = "quorvel_http_request_duration_seconds";
inline constexpr std::string_view kRequestsMetric = "quorvel_http_requests_total";
inline constexpr std::string_view kRequestErrorsMetric = "quorvel_http_request_errors_total";

// One path's live counters.
struct EndpointMetrics {
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> success{0};        // status 200..299
  std::atomic<std::uint64_t> client_errors{0};  // status 400..499
  std::atomic<std::uint64_t> server_errors{0};  // status 500..599
  std::atomic<std::uint64_t> total_duration_us{0};
};

// One path's counters as read, field by field.
struct EndpointSnapshot {
  std::string path;
  std::uint64_t requests = 0;
  std::uint64_t success = 0;
  std::uint64_t client_errors = 0;
  std::uint64_t server_errors = 0;
  std::uint64_t total_duration_us = 0;
  friend bool operator==(const EndpointSnapshot&, const EndpointSnapshot&) = default;
};

class MetricsStore {
 public:
  // Paths are never removed, so once this many are tracked the set is fixed.
  static constexpr std::size_t kMaxTrackedPaths = 1024;

  MetricsStore() = default;
  MetricsStore(const MetricsStore&) = delete;
  MetricsStore& operator=(const MetricsStore&) = delete;

  // Adds one request of `path` answered `status` after `duration_us`: to
  // requests and the total time, and to the status's class counter (1xx,
  // 3xx and 600 and above count only as requests). A path not yet tracked
  // is dropped silently once kMaxTrackedPaths are; concurrent first
  // requests of new paths near the limit may each add theirs.
  void record(std::string_view path, std::uint16_t status, std::uint64_t duration_us);

  // Every tracked path's counters, in the map's order.
  std::vector<EndpointSnapshot> snapshot() const;
  // The sum of `requests` over all paths.
  std::uint64_t total_requests() const;

  // The store as a text exposition: ten HELP and TYPE lines of the
  // counter families vorda_http_requests_total, vorda_http_success_total,
  // vorda_http_client_errors_total, vorda_http_server_errors_total and
  // vorda_http_request_duration_seconds, then five samples per path, paths
  // in ascending byte order, each labelled path="…" with backslash, double
  // quote and line feed escaped; the duration in seconds with six decimals.
  std::string prometheus_text() const;

 private:
  common::async::ShardedMap<std::shared_ptr<EndpointMetrics>> paths_;
  // Kept beside the map under the write lock that inserts, so the limit
  // test of a new path is one load rather than a walk of every shard.
  std::atomic<std::size_t> tracked_{0};
};

// Wraps every route in request metrics. With `config.enabled` false the
// request is only forwarded. Otherwise the path, route and method are taken
// before the inner service runs, the time until its answer is measured on
// `clock`'s monotonic time (whole microseconds), the store records it, and
// the recorder in `recorders`, when one is installed, gets the three
// metrics: method "GET", "POST", "PUT", "DELETE", "PATCH", "HEAD",
// "OPTIONS", "CONNECT", "TRACE" or else "other"; status_class "2xx" below
// 400 (1xx and 3xx included), "4xx" to 499, "5xx" above. The answer is returned unchanged. `clock` and `recorders` must
// outlive the layer.
Layer metrics_layer(std::shared_ptr<const MetricsConfig> config, std::shared_ptr<MetricsStore> store,
                    const common::async::Clock& clock = common::async::system_clock(),
                    const common::metrics::RecorderSlot& recorders = common::metrics::global_recorder_slot());

}  // namespace quorvel::vorda
