/*
 * Fills the slot in two steps, claim then publish, and renders through whichever recorder is
 * published at the time of the call.
 */
#include "common/metrics/recorder.hpp"

#include <utility>

namespace quorvel::common::metrics {

bool RecorderSlot::install(std::shared_ptr<MetricsRecorder> recorder) {
  if (!recorder) return false;
  bool expected = false;
  if (!claimed_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
  // Only the caller that won the claim gets here, so `owner_` has one writer; storing `current_`
  // last keeps readers from seeing it early.
  owner_ = std::move(recorder);
  current_.store(owner_.get(), std::memory_order_release);
  return true;
}

RecorderSlot& global_recorder_slot() noexcept {
  // Leaked on purpose: destructors that run at exit may still mirror updates.
  static RecorderSlot* const slot = new RecorderSlot();
  return *slot;
}

std::string render_global_prometheus() {
  const MetricsRecorder* recorder = global_recorder();
  return recorder ? recorder->render_prometheus() : std::string();
}

}  // namespace quorvel::common::metrics
