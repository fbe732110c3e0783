// Counters, gauges and histograms, grouped into labelled families and
// rendered in the Prometheus text exposition format.
//
//   metrics::Registry registry;
//   auto requests = registry.counter("http_requests_total", "HTTP requests served.", {"method"});
//   metrics::Counter* get = *(*requests)->with({"GET"});   // cache this
//   get->inc();
//   std::string text = registry.render();
//
// Updating a metric is one atomic operation and never takes a lock. Finding a
// labelled child (Family::with) takes the family's lock, so hot paths keep
// the returned pointer, which stays valid as long as its family.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/metrics/exposition.hpp"
#include "common/metrics/label.hpp"
#include "common/error_skeleton.hpp"
#include "common/result.hpp"

namespace quorvel::common::metrics {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<double>::is_always_lock_free);

struct MetricsErrorKinds {
  enum class Kind : std::uint8_t {
    InvalidMetricName,
    InvalidLabelName,
    DuplicateLabelName,
    Conflict,
    LabelValueCount,
    InvalidBuckets,
  };
  // The whole text is the error's own message, e.g. "invalid metric name '1abc'".
  static constexpr KindText<Kind> kTexts[] = {
      {Kind::InvalidMetricName, "InvalidMetricName"}, {Kind::InvalidLabelName, "InvalidLabelName"},
      {Kind::DuplicateLabelName, "DuplicateLabelName"}, {Kind::Conflict, "Conflict"},
      {Kind::LabelValueCount, "LabelValueCount"},     {Kind::InvalidBuckets, "InvalidBuckets"},
  };
};

class MetricsError : public MessageError<MetricsErrorKinds> {
 public:
  MetricsError(Kind kind, std::string message) : MessageError(kind, std::move(message)) {}
};

// A monotonically increasing unsigned count.
class Counter {
 public:
  void inc() noexcept { add(1); }
  void add(std::uint64_t amount) noexcept { value_.fetch_add(amount, std::memory_order_relaxed); }
  std::uint64_t value() const noexcept { return value_.load(std::memory_order_relaxed); }

  // Appends the sample line of this counter.
  void render(std::string& out, std::string_view name, std::span<const Label> labels) const;

 private:
  std::atomic<std::uint64_t> value_{0};
};

// A value that goes up and down.
class Gauge {
 public:
  void set(double value) noexcept { value_.store(value, std::memory_order_relaxed); }
  void add(double amount) noexcept { value_.fetch_add(amount, std::memory_order_relaxed); }
  void sub(double amount) noexcept { value_.fetch_sub(amount, std::memory_order_relaxed); }
  void inc() noexcept { add(1.0); }
  void dec() noexcept { sub(1.0); }
  double value() const noexcept { return value_.load(std::memory_order_relaxed); }

  void render(std::string& out, std::string_view name, std::span<const Label> labels) const;

 private:
  std::atomic<double> value_{0.0};
};

// The finite upper bounds of a histogram's buckets, strictly increasing; the
// +Inf bucket is always added after them. Cheap to copy (shared, immutable).
class BucketLayout {
 public:
  // 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10 (seconds).
  static BucketLayout defaults();
  // The given bounds; a trailing +Inf is dropped. Errors (InvalidBuckets): a
  // bound that is NaN or infinite, or bounds not strictly increasing.
  static Result<BucketLayout, MetricsError> from_bounds(std::vector<double> upper_bounds);
  // start, start*factor, ... (`count` bounds). Needs start > 0, factor > 1, count >= 1.
  static Result<BucketLayout, MetricsError> exponential(double start, double factor, std::size_t count);
  // start, start+width, ... (`count` bounds). Needs width > 0, count >= 1.
  static Result<BucketLayout, MetricsError> linear(double start, double width, std::size_t count);

  std::span<const double> upper_bounds() const noexcept { return *bounds_; }

  friend bool operator==(const BucketLayout& a, const BucketLayout& b) { return *a.bounds_ == *b.bounds_; }

 private:
  explicit BucketLayout(std::shared_ptr<const std::vector<double>> bounds) : bounds_(std::move(bounds)) {}
  std::shared_ptr<const std::vector<double>> bounds_;
};

// Counts observations into buckets and keeps their sum.
class Histogram {
 public:
  explicit Histogram(BucketLayout layout = BucketLayout::defaults());

  // Counts `value` into the first bucket whose bound is >= value (+Inf for
  // larger values and NaN) and adds it to the sum.
  void observe(double value) noexcept;

  struct Snapshot {
    // Cumulative counts: one per finite bound, then the +Inf bucket.
    std::vector<std::uint64_t> cumulative;
    double sum = 0.0;
    // Equals the +Inf bucket.
    std::uint64_t count = 0;
  };
  // Reads each bucket once; concurrent observations may be partly included.
  Snapshot snapshot() const;
  const BucketLayout& layout() const noexcept { return layout_; }

  // Appends the _bucket lines (label "le" after `labels`), _sum and _count.
  void render(std::string& out, std::string_view name, std::span<const Label> labels) const;

 private:
  BucketLayout layout_;
  // Per-bucket (not cumulative) counts, one more than the finite bounds.
  std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;
  std::atomic<double> sum_{0.0};
};

template <class M>
inline constexpr MetricKind kind_of = std::is_same_v<M, Counter>   ? MetricKind::Counter
                                      : std::is_same_v<M, Gauge>   ? MetricKind::Gauge
                                                                   : MetricKind::Histogram;

namespace detail {

// What a registry needs of a family, whatever its metric type.
class FamilyBase {
 public:
  FamilyBase(MetricKind kind, std::string name, std::string help, std::vector<std::string> label_names);
  virtual ~FamilyBase() = default;
  FamilyBase(const FamilyBase&) = delete;
  FamilyBase& operator=(const FamilyBase&) = delete;

  MetricKind kind() const noexcept { return kind_; }
  const std::string& name() const noexcept { return name_; }
  const std::string& help() const noexcept { return help_; }
  const std::vector<std::string>& label_names() const noexcept { return label_names_; }

  // HELP and TYPE lines, then every child's samples ordered by label values.
  void render(std::string& out) const;

 protected:
  virtual void render_samples(std::string& out) const = 0;
  // "metric 'x' takes 2 label values, got 1"
  MetricsError label_count_error(std::size_t given) const;

 private:
  MetricKind kind_;
  std::string name_;
  std::string help_;
  std::vector<std::string> label_names_;
};

// Orders label-value lists of any string-like element type.
struct LabelValuesLess {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](std::string_view x, std::string_view y) { return x < y; });
  }
};

}  // namespace detail

// Every metric of one name: one child per distinct list of label values.
// A family declared without labels has exactly one child, made up front.
template <class M>
class Family final : public detail::FamilyBase {
 public:
  // Histogram families take the layout of their children.
  Family(std::string name, std::string help, std::vector<std::string> label_names,
         BucketLayout layout = BucketLayout::defaults())
      : FamilyBase(kind_of<M>, std::move(name), std::move(help), std::move(label_names)), layout_(std::move(layout)) {
    if (label_names_empty()) unlabelled_ = make_child();
  }

  // The child with these label values, given in label-name order, created on
  // first use. Error (LabelValueCount) when the number of values differs
  // from the number of label names. The pointer lives as long as the family.
  Result<M*, MetricsError> with(std::span<const std::string_view> values) {
    if (values.size() != label_names().size()) return Err(label_count_error(values.size()));
    if (unlabelled_) return unlabelled_.get();
    {
      std::shared_lock lock(mu_);
      if (auto it = children_.find(values); it != children_.end()) return it->second.get();
    }
    std::vector<std::string> key(values.begin(), values.end());
    std::unique_lock lock(mu_);
    auto [it, inserted] = children_.try_emplace(std::move(key));
    if (inserted) it->second = make_child();
    return it->second.get();
  }
  Result<M*, MetricsError> with(std::initializer_list<std::string_view> values) {
    return with(std::span<const std::string_view>(values.begin(), values.size()));
  }

  // The one child of a family without labels; nullptr for a labelled family.
  M* get() noexcept { return unlabelled_.get(); }

  const BucketLayout& layout() const noexcept { return layout_; }

 protected:
  void render_samples(std::string& out) const override {
    if (unlabelled_) {
      unlabelled_->render(out, name(), {});
      return;
    }
    std::vector<Label> labels;
    std::shared_lock lock(mu_);
    for (const auto& [values, child] : children_) {
      labels.clear();
      for (std::size_t i = 0; i < values.size(); ++i) labels.push_back(Label{label_names()[i], values[i]});
      child->render(out, name(), labels);
    }
  }

 private:
  bool label_names_empty() const noexcept { return label_names().empty(); }
  std::unique_ptr<M> make_child() const {
    if constexpr (std::is_same_v<M, Histogram>) {
      return std::make_unique<M>(layout_);
    } else {
      return std::make_unique<M>();
    }
  }

  BucketLayout layout_;
  std::unique_ptr<M> unlabelled_;
  mutable std::shared_mutex mu_;
  std::map<std::vector<std::string>, std::unique_ptr<M>, detail::LabelValuesLess> children_;
};

using CounterFamily = Family<Counter>;
using GaugeFamily = Family<Gauge>;
using HistogramFamily = Family<Histogram>;

// A set of families rendered together, in registration order.
class Registry {
 public:
  // Registers a family, or returns the family already registered under
  // `name` when its kind, help, label names (and bucket layout) are the same.
  // Errors: InvalidMetricName, InvalidLabelName (including "le" for a
  // histogram), DuplicateLabelName, Conflict (same name, different shape).
  Result<std::shared_ptr<CounterFamily>, MetricsError> counter(std::string name, std::string help,
                                                               std::vector<std::string> label_names = {});
  Result<std::shared_ptr<GaugeFamily>, MetricsError> gauge(std::string name, std::string help,
                                                           std::vector<std::string> label_names = {});
  Result<std::shared_ptr<HistogramFamily>, MetricsError> histogram(std::string name, std::string help,
                                                                   std::vector<std::string> label_names = {},
                                                                   BucketLayout layout = BucketLayout::defaults());

  // The text exposition of every family.
  std::string render() const;
  void render_to(std::string& out) const;

 private:
  template <class M>
  Result<std::shared_ptr<Family<M>>, MetricsError> add(std::string name, std::string help,
                                                       std::vector<std::string> label_names, BucketLayout layout);

  mutable std::mutex mu_;
  std::vector<std::shared_ptr<detail::FamilyBase>> families_;
};

}  // namespace quorvel::common::metrics
