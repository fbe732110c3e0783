/*
 * Turns the outcome of one LLM request into samples on the process-wide recorder: a request count,
 * an error count when it failed, and a duration. Both counters carry the same two labels, and the
 * histogram adds the finish reason to them.
 */
#include "tamrix/llm/request_metrics.hpp"

#include <array>
#include <string>

#include "common/metrics/recorder.hpp"

namespace quorvel::tamrix::llm {

void record_llm_request(std::string_view provider, std::string_view model, std::string_view finish_reason,
                        std::uint64_t seconds, std::uint32_t nanos, bool error) noexcept {
  common::metrics::MetricsRecorder* recorder = common::metrics::global_recorder();
  if (recorder == nullptr) return;
  try {
    const std::string_view model_label = recorder->guard_label_cardinality(model);
    // Building these strings can throw, and an exception leaving a noexcept function would
    // terminate the process, hence the surrounding try.
    const std::array<common::metrics::Label, 2> labels = {
        common::metrics::Label{"provider", std::string(provider)},
        common::metrics::Label{"model", std::string(model_label)}};
    recorder->increment_counter(kLlmRequestsTotal, labels, 1);
    if (error) recorder->increment_counter(kLlmErrorsTotal, labels, 1);
    const std::array<common::metrics::Label, 3> timed = {labels[0], labels[1],
                                                         common::metrics::Label{"finish_reason", std::string(finish_reason)}};
    // 2 seconds and 500000000 nanos are recorded as 2.5.
    recorder->record_histogram(kLlmRequestDuration, timed,
                               static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9);
  } catch (...) {
    // Metrics never fail a request; a label that cannot be allocated is lost.
  }
}

}  // namespace quorvel::tamrix::llm
