/*
 * Folds one batch of metric samples into per-name aggregates and renders these twice, as
 * Prometheus text and as nested objects. collect_metrics walks the samples once and fills a local
 * MetricAggregates, then builds the snapshot from it and passes it to prometheus_text, so both
 * outputs describe the same numbers. Nothing is kept between calls. The factory at the end joins
 * collect_metrics to the parameter table from spec.
 */
#include "nodes/monitoring/metrics_collector.hpp"

#include <cstdint>
#include <string_view>

#include "common/float_text.hpp"
#include "nodes/monitoring/monitoring_frame.hpp"

namespace quorvel::nodes::monitoring {

namespace {

using core::Array;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

MonitorTypeSpec spec() {
  return {
      "MetricsCollectorNode",
      kMonitoringCategory,
      "Collect and aggregate custom metrics (counters, gauges, histograms)",
      {"monitoring", "metrics", "prometheus"},
      {
          {"metrics", ParamType::array(ParamType::Kind::Object),
           "Array of {name, type: counter|gauge|histogram, value, labels}", true},
      },
      {
          {"recorded", ParamType::Kind::Integer, "Number of metrics recorded"},
          {"prometheus_text", ParamType::Kind::String, "Prometheus exposition format text"},
          {"metrics_snapshot", ParamType::Kind::Object, "Structured metrics snapshot"},
      },
  };
}

// Works on the text output only: the snapshot keeps the name as received.
void append_name(std::string& out, std::string_view name) {
  for (char c : name) out += (c == '\n' || c == '\r') ? '_' : c;
}

// The line feed goes in front of a line, and only when text already exists, which is why none
// follows the last line. Only `name` is cleaned, so `first` and `rest` must come from this code
// and not from input.
void append_line(std::string& out, std::string_view first, std::string_view name, std::string_view rest) {
  if (!out.empty()) out += '\n';
  out += first;
  append_name(out, name);
  out += rest;
}

// The fallback of 1.0 lets a counter sample without a value count as one event. Integers beyond
// 2^53 may be rounded by the conversion to double.
double sample_value(const ValueMap& sample) {
  const Value* v = sample.get("value");
  if (v != nullptr) {
    if (const std::int64_t* i = v->as_integer()) return static_cast<double>(*i);
    if (const double* d = v->as_float()) return *d;
  }
  return 1.0;
}

ValueMap float_object(const std::map<std::string, double>& m) {
  ValueMap out;
  for (const auto& [name, value] : m) out.insert(name, Value(value));
  return out;
}

}  // namespace

std::string prometheus_text(const MetricAggregates& a) {
  std::string out;
  for (const auto& [name, sum] : a.counters) {
    append_line(out, "# TYPE ", name, " counter");
    append_line(out, "", name, " " + common::plain_float(sum));
  }
  for (const auto& [name, value] : a.gauges) {
    append_line(out, "# TYPE ", name, " gauge");
    append_line(out, "", name, " " + common::plain_float(value));
  }
  // Samples 1.5 and 2.0 under "lat" give a lat_sum of 3.5 and a lat_count of 2.
  for (const auto& [name, samples] : a.histograms) {
    // From negative zero, the neutral element: samples that are all -0
    // sum to -0.
    double sum = -0.0;
    for (double s : samples) sum += s;
    append_line(out, "# TYPE ", name, " histogram");
    append_line(out, "", name, "_sum " + common::plain_float(sum));
    append_line(out, "", name, "_count " + std::to_string(samples.size()));
  }
  return out;
}

// Fails only when `metrics` is absent or not an array; an empty array succeeds with `recorded` 0
// and empty text.
Result<ValueMap, NodeError> collect_metrics(const ValueMap& inputs) {
  const Array* metrics = array_input(inputs, "metrics");
  if (metrics == nullptr) return Err(NodeError::missing_input("metrics"));
  MetricAggregates a;
  std::int64_t recorded = 0;
  for (const Value& element : *metrics) {
    const ValueMap* sample = element.as_object();
    if (sample == nullptr) continue;
    // An owned copy, since it becomes a map key. One branch runs per sample, so it is moved from
    // only once.
    std::string name(string_or(*sample, "name", "unknown"));
    const std::string_view type = string_or(*sample, "type", "gauge");
    const double value = sample_value(*sample);
    if (type == "counter") {
      // A new key starts at 0.0, so samples 2 and 3 under one name end at 5.
      a.counters[std::move(name)] += value;
    } else if (type == "histogram") {
      a.histograms[std::move(name)].push_back(value);
    } else {
      // A later sample replaces the earlier one. The same name under another type lives in another
      // map and is not touched.
      a.gauges[std::move(name)] = value;
    }
    // Counts samples, not names: two samples of one counter add 2.
    ++recorded;
  }

  // The lists are copied, not moved, because prometheus_text still reads the aggregates below.
  ValueMap histograms;
  for (const auto& [name, samples] : a.histograms) {
    Array list;
    list.reserve(samples.size());
    for (double s : samples) list.push_back(Value(s));
    histograms.insert(name, Value(std::move(list)));
  }
  ValueMap snapshot;
  snapshot.insert("counters", Value(float_object(a.counters)));
  snapshot.insert("gauges", Value(float_object(a.gauges)));
  snapshot.insert("histograms", Value(std::move(histograms)));

  ValueMap out;
  out.insert("recorded", Value(recorded));
  out.insert("prometheus_text", Value(prometheus_text(a)));
  out.insert("metrics_snapshot", Value(std::move(snapshot)));
  return out;
}

std::unique_ptr<core::NodeFactory> make_metrics_collector_factory() {
  return make_pure_monitor_factory(spec(), collect_metrics);
}

}  // namespace quorvel::nodes::monitoring
