/*
 * Reports each pool checkout to the process-wide recorder, sharing the one-time help registration
 * with the query metrics.
 */
#include "zantoria/observability/pool_metrics.hpp"

#include <span>

#include "common/metrics/recorder.hpp"
#include "zantoria/observability/query_metrics.hpp"

namespace quorvel::zantoria::observability {

void record_pool_acquire_metrics(std::chrono::nanoseconds waited, bool acquired) noexcept {
  auto* recorder = common::metrics::global_recorder();
  if (recorder == nullptr) return;
  describe_metrics_once(*recorder);
  const double seconds = waited.count() <= 0 ? 0.0 : static_cast<double>(waited.count()) / 1e9;
  // Failed checkouts are observed too, so the histogram covers every wait; 1,500,000 ns is
  // recorded as 0.0015.
  recorder->record_histogram(kAcquireWaitSeconds, {}, seconds);
  if (!acquired) recorder->increment_counter(kAcquireTimeoutsTotal, {}, 1);
}

}  // namespace quorvel::zantoria::observability
