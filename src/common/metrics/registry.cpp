#include "common/metrics/registry.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "common/async/sharded_map.hpp"
#include "common/metrics/exposition.hpp"

namespace quorvel::common::metrics {
namespace {

constexpr std::size_t kShards = 16;

BucketLayout make_layout(std::vector<double> bounds) {
  auto layout = BucketLayout::from_bounds(std::move(bounds));
  return std::move(layout).value();  // constant, strictly increasing bounds
}

// Orders label lists (vector or span) by (name, value) pairs in order.
struct LabelsLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](const Label& x, const Label& y) {
      return std::tie(x.name, x.value) < std::tie(y.name, y.value);
    });
  }
};

template <class M>
using Series = std::map<std::vector<Label>, std::unique_ptr<M>, LabelsLess>;

// Every series of one metric kind, by name.
template <class M>
struct KindTable {
  mutable std::shared_mutex mu;
  std::map<std::string, Series<M>, std::less<>> by_name;

  // The series of this key, created by `make` on first use.
  template <class Make>
  M& get(std::string_view name, std::span<const Label> labels, Make&& make) {
    {
      std::shared_lock lock(mu);
      if (auto n = by_name.find(name); n != by_name.end()) {
        if (auto s = n->second.find(labels); s != n->second.end()) return *s->second;
      }
    }
    std::unique_lock lock(mu);
    auto n = by_name.find(name);
    if (n == by_name.end()) n = by_name.emplace(std::string(name), Series<M>{}).first;
    auto s = n->second.find(labels);
    if (s == n->second.end()) {
      s = n->second.emplace(std::vector<Label>(labels.begin(), labels.end()), make()).first;
    }
    return *s->second;
  }
};

// The label values admitted so far, as keys; the value is unused. Label
// values come from callers' data, so their shard is chosen by a keyed hash.
// Table nodes never move, so a key handed out stays valid for the recorder's
// life (values are never removed).
struct Empty {};
using LabelValues = async::ShardedMap<Empty>;

}  // namespace

const BucketLayout& fast_buckets() {
  static const BucketLayout layout =
      make_layout({0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10});
  return layout;
}

const BucketLayout& slow_buckets() {
  static const BucketLayout layout = make_layout({0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120});
  return layout;
}

struct PrometheusRecorder::Impl {
  Impl(BucketLayout defaults, std::size_t max_values)
      : default_buckets(std::move(defaults)), max_label_values(max_values) {}

  BucketLayout default_buckets;
  std::map<std::string, BucketLayout, std::less<>> overrides;
  mutable std::shared_mutex descriptions_mu;
  std::map<std::string, std::string, std::less<>> descriptions;
  std::size_t max_label_values;

  KindTable<Counter> counters;
  KindTable<Gauge> gauges;
  KindTable<Histogram> histograms;

  LabelValues label_values{kShards};

  const std::string* find_value(std::string_view value) const {
    return label_values.read_table(value, [&](const LabelValues::Table& t) -> const std::string* {
      const auto it = t.find(value);
      return it == t.end() ? nullptr : &it->first;
    });
  }

  template <class M>
  void render(std::string& out, const KindTable<M>& table) const {
    std::shared_lock lock(table.mu);
    std::shared_lock help_lock(descriptions_mu);
    for (const auto& [name, series] : table.by_name) {
      if (auto d = descriptions.find(name); d != descriptions.end()) append_help(out, name, d->second);
      append_type(out, name, kind_of<M>);
      for (const auto& [labels, metric] : series) metric->render(out, name, labels);
    }
  }
};

PrometheusRecorder::PrometheusRecorder(MetricsRecorderConfig config) : impl_(std::make_unique<Impl>(config.slow_default_buckets ? slow_buckets() : fast_buckets(),
                                   config.max_label_values)) {
  for (auto& [name, layout] : config.histogram_overrides) impl_->overrides.insert_or_assign(name, std::move(layout));
  for (auto& [name, help] : config.descriptions) impl_->descriptions.insert_or_assign(name, std::move(help));
}

PrometheusRecorder::~PrometheusRecorder() = default;

const BucketLayout& PrometheusRecorder::buckets_for(std::string_view name) const {
  auto it = impl_->overrides.find(name);
  return it == impl_->overrides.end() ? impl_->default_buckets : it->second;
}

void PrometheusRecorder::increment_counter(std::string_view name, std::span<const Label> labels,
                                           std::uint64_t amount) noexcept {
  try {
    impl_->counters.get(name, labels, [] { return std::make_unique<Counter>(); }).add(amount);
  } catch (...) {
    // Out of memory: the sample is lost; recording never fails its caller.
  }
}

void PrometheusRecorder::record_histogram(std::string_view name, std::span<const Label> labels, double value) noexcept {
  try {
    impl_->histograms.get(name, labels, [&] { return std::make_unique<Histogram>(buckets_for(name)); }).observe(value);
  } catch (...) {
  }
}

void PrometheusRecorder::set_gauge(std::string_view name, std::span<const Label> labels, double value) noexcept {
  try {
    impl_->gauges.get(name, labels, [] { return std::make_unique<Gauge>(); }).set(value);
  } catch (...) {
  }
}

void PrometheusRecorder::describe(std::string_view name, std::string_view help) noexcept {
  try {
    std::unique_lock lock(impl_->descriptions_mu);
    if (impl_->descriptions.find(name) == impl_->descriptions.end()) impl_->descriptions.emplace(name, help);
  } catch (...) {
    // Out of memory: the metric renders without its help line.
  }
}

std::string_view PrometheusRecorder::guard_label_cardinality(std::string_view candidate) noexcept {
  try {
    if (const std::string* known = impl_->find_value(candidate)) return *known;
    // Counting and inserting are separate steps, so racing first sightings
    // near the cap may overshoot it by a few; the bound still holds.
    if (impl_->label_values.size() < impl_->max_label_values) {
      return impl_->label_values.write(candidate, [&](LabelValues::Table& t) -> std::string_view {
        return t.try_emplace(std::string(candidate)).first->first;
      });
    }
    if (const std::string* known = impl_->find_value(candidate)) return *known;
  } catch (...) {
  }
  return kOverCardinality;
}

std::size_t PrometheusRecorder::label_value_count() const { return impl_->label_values.size(); }

std::string PrometheusRecorder::render_prometheus() const {
  std::string out;
  impl_->render(out, impl_->counters);
  impl_->render(out, impl_->gauges);
  impl_->render(out, impl_->histograms);
  return out;
}

}  // namespace quorvel::common::metrics
