/*
 * Turns a finished LLM call into counter increments and a latency sample on the process-wide
 * recorder. Both record functions fetch the recorder through gated_recorder, return at once when
 * there is none, then build their labels and emit, swallowing whatever is thrown on the way. Model
 * names go through guarded_model, so every series shares one admitted-name set and one label
 * policy.
 */
#include "tamrix/observability/llm_metrics.hpp"

#include <array>
#include <atomic>

#include "common/metrics/recorder.hpp"

namespace quorvel::tamrix {
namespace {

using common::metrics::Label;
using common::metrics::MetricsRecorder;

// The installed recorder, with the help texts registered on its first use.
MetricsRecorder* gated_recorder() noexcept {
  MetricsRecorder* recorder = common::metrics::global_recorder();
  if (recorder == nullptr) return nullptr;
  static std::atomic<bool> described{false};
  // The plain load keeps later calls free of a write. Among threads racing on the first use,
  // exchange lets exactly one through to register the texts; the others go on without waiting for
  // it.
  if (!described.load(std::memory_order_acquire) && !described.exchange(true)) {
    for (const auto& [name, help] : kLlmMetricHelp) recorder->describe(name, help);
  }
  return recorder;
}

std::string guarded_model(MetricsRecorder& recorder, std::string_view model) {
  // The copy is made before the temporary from cap_model_label dies at the end of the statement.
  return std::string(recorder.guard_label_cardinality(cap_model_label(model)));
}

}  // namespace

std::string ModelLabelCap::label(std::string_view model) {
  std::string name(model);
  std::lock_guard lock(mutex_);
  // Membership is tested before capacity, so an admitted name keeps its own label once the set is
  // full. With a capacity of 64, the 65th distinct name gets kOverCardinality.
  if (admitted_.contains(name)) return name;
  if (admitted_.size() >= capacity_) return std::string(kOverCardinality);
  admitted_.insert(name);
  return name;
}

std::string cap_model_label(std::string_view model) {
  static ModelLabelCap* const cap = new ModelLabelCap(64);  // lives as long as the process
  return cap->label(model);
}

void record_llm_request(std::string_view provider, std::string_view model, std::string_view finish_reason,
                        std::uint64_t seconds, std::uint32_t nanos, bool failed) noexcept {
  MetricsRecorder* recorder = gated_recorder();
  if (recorder == nullptr) return;
  try {
    const std::array<Label, 2> labels = {Label{"provider", std::string(recorder->guard_label_cardinality(provider))},
                                         Label{"model", guarded_model(*recorder, model)}};
    recorder->increment_counter(kLlmRequestsTotal, labels, 1);
    // A failed request counts in both totals, so errors divided by requests is the failure rate.
    if (failed) recorder->increment_counter(kLlmErrorsTotal, labels, 1);
    const std::array<Label, 3> timed = {labels[0], labels[1], Label{"finish_reason", std::string(finish_reason)}};
    // 2 seconds and 500000000 nanos are recorded as 2.5.
    recorder->record_histogram(kLlmRequestDuration, timed,
                               static_cast<double>(seconds) + static_cast<double>(nanos) / 1e9);
  } catch (...) {
    // Metrics never fail a request; a label that cannot be allocated is lost.
  }
}

void record_llm_cost(std::string_view model, std::uint64_t prompt_tokens, std::uint64_t completion_tokens,
                     std::uint64_t cost_microdollars) noexcept {
  MetricsRecorder* recorder = gated_recorder();
  if (recorder == nullptr) return;
  try {
    // Resolved once and reused, so the token and cost series of one call carry the same model
    // label.
    const std::string label = guarded_model(*recorder, model);
    const std::array<Label, 2> input = {Label{"model", label}, Label{"direction", "input"}};
    const std::array<Label, 2> output = {Label{"model", label}, Label{"direction", "output"}};
    const std::array<Label, 1> cost = {Label{"model", label}};
    recorder->increment_counter(kLlmTokensTotal, input, prompt_tokens);
    recorder->increment_counter(kLlmTokensTotal, output, completion_tokens);
    recorder->increment_counter(kLlmCostTotal, cost, cost_microdollars);
  } catch (...) {
  }
}

}  // namespace quorvel::tamrix
