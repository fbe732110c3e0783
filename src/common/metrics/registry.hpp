// PrometheusRecorder: the process's store of counters, gauges and histograms
// addressed by name and labels, rendered in the Prometheus text format.
//
// Beyond a plain registry it chooses a histogram's buckets by metric name and
// caps the number of distinct label values taken from data (model names,
// routes, ...): once `max_label_values` values are admitted, new ones fold
// into "__over_cardinality__", so user data cannot grow the series without
// bound. The cap is one budget for the whole recorder, across all metrics.
//
//   auto recorder = PrometheusRecorder::create(MetricsRecorderConfig{});
//   install_global_recorder(recorder);
//   if (auto* r = global_recorder()) {
//     const Label labels[] = {{"model", std::string(r->guard_label_cardinality(model))}};
//     r->increment_counter("quorvel_llm_requests_total", labels, 1);
//   }
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/metrics/metrics.hpp"
#include "common/metrics/recorder.hpp"

namespace quorvel::common::metrics {

// The label value recorded for a new value once the cap is reached.
inline constexpr std::string_view kOverCardinality = "__over_cardinality__";

// 0.001 s .. 10 s in 13 steps: request and query latencies.
const BucketLayout& fast_buckets();
// 0.01 s .. 120 s in 13 steps: model calls and other slow work.
const BucketLayout& slow_buckets();

struct MetricsRecorderConfig {
  // Histograms whose buckets are chosen by exact metric name.
  std::vector<std::pair<std::string, BucketLayout>> histogram_overrides;
  // Help texts by metric name.
  std::vector<std::pair<std::string, std::string>> descriptions;
  // The cap on distinct label values passed through guard_label_cardinality.
  std::size_t max_label_values = 512;
  // The default histogram buckets: slow_buckets() when true, else fast_buckets().
  bool slow_default_buckets = false;
};

class PrometheusRecorder final : public MetricsRecorder {
 public:
  explicit PrometheusRecorder(MetricsRecorderConfig config);
  ~PrometheusRecorder() override;
  static std::shared_ptr<PrometheusRecorder> create(MetricsRecorderConfig config) {
    return std::make_shared<PrometheusRecorder>(std::move(config));
  }

  // Series are keyed by name and the labels in the order given. Recording
  // never fails.
  void increment_counter(std::string_view name, std::span<const Label> labels, std::uint64_t amount) noexcept override;
  void record_histogram(std::string_view name, std::span<const Label> labels, double value) noexcept override;
  void set_gauge(std::string_view name, std::span<const Label> labels, double value) noexcept override;
  // The first description of a name stands, the configured ones included:
  // a later describe of the same name changes nothing.
  void describe(std::string_view name, std::string_view help) noexcept override;

  // An interned copy of `candidate` (valid as long as the recorder), or
  // kOverCardinality when the cap is reached and `candidate` was not admitted
  // before. Concurrent first sightings near the cap may admit a few extra.
  std::string_view guard_label_cardinality(std::string_view candidate) noexcept override;
  // The number of label values admitted so far.
  std::size_t label_value_count() const;

  // Counters, then gauges, then histograms, each ordered by name and labels;
  // "# HELP" only for metrics with a description. Empty when nothing was
  // recorded. Rendering resets nothing.
  std::string render_prometheus() const override;

  // The buckets a histogram of this name gets.
  const BucketLayout& buckets_for(std::string_view name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::common::metrics
