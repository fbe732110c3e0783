/*
 * Registers metric families, collects histogram observations and renders them as text. The
 * registry's counter, gauge and histogram methods all go through add, which checks names, then
 * reuses a matching family or appends a new one. Rendering runs from the registry to each family's
 * HELP and TYPE lines and on to the samples of its children. Metric values are relaxed atomics, so
 * text rendered during updates does not show one single moment across metrics.
 */
#include "common/metrics/metrics.hpp"

#include <cmath>
#include <limits>

namespace quorvel::common::metrics {
namespace {

MetricsError bucket_error(std::string why) {
  return MetricsError(MetricsError::Kind::InvalidBuckets, "invalid histogram buckets: " + std::move(why));
}

}  // namespace

void Counter::render(std::string& out, std::string_view name, std::span<const Label> labels) const {
  append_sample(out, name, labels, format_value(value()));
}

void Gauge::render(std::string& out, std::string_view name, std::span<const Label> labels) const {
  append_sample(out, name, labels, format_value(value()));
}

BucketLayout BucketLayout::defaults() {
  // Built on the first call, with thread-safe initialisation, and then shared by every default
  // layout.
  static const auto bounds = std::make_shared<const std::vector<double>>(
      std::vector<double>{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0, 2.5, 5.0, 10.0});
  return BucketLayout(bounds);
}

Result<BucketLayout, MetricsError> BucketLayout::from_bounds(std::vector<double> upper_bounds) {
  // Drops one trailing +Inf only: {1, +Inf} becomes {1}, while {1, +Inf, +Inf} still ends in an
  // infinity and fails below. An empty list is accepted and leaves just the +Inf bucket.
  if (!upper_bounds.empty() && upper_bounds.back() == std::numeric_limits<double>::infinity()) upper_bounds.pop_back();
  for (std::size_t i = 0; i < upper_bounds.size(); ++i) {
    if (!std::isfinite(upper_bounds[i])) return Err(bucket_error("upper bounds must be finite"));
    // Equal neighbours fail as well, so {1, 1} is an error. The binary search in observe() depends
    // on this order.
    if (i > 0 && !(upper_bounds[i - 1] < upper_bounds[i])) {
      return Err(bucket_error("upper bounds must be strictly increasing"));
    }
  }
  return BucketLayout(std::make_shared<const std::vector<double>>(std::move(upper_bounds)));
}

Result<BucketLayout, MetricsError> BucketLayout::exponential(double start, double factor, std::size_t count) {
  // The comparisons are negated so that a NaN start or factor is rejected too.
  if (!(start > 0) || !(factor > 1) || count == 0) {
    return Err(bucket_error("exponential buckets need start > 0, factor > 1 and at least one bucket"));
  }
  std::vector<double> bounds;
  bounds.reserve(count);
  double bound = start;
  // A start of 1, factor 2 and count 4 give 1, 2, 4, 8.
  for (std::size_t i = 0; i < count; ++i, bound *= factor) bounds.push_back(bound);
  return from_bounds(std::move(bounds));
}

Result<BucketLayout, MetricsError> BucketLayout::linear(double start, double width, std::size_t count) {
  if (!(width > 0) || count == 0) return Err(bucket_error("linear buckets need width > 0 and at least one bucket"));
  std::vector<double> bounds;
  bounds.reserve(count);
  // Each bound is computed from start, so rounding errors do not add up. Start 0, width 5 and
  // count 3 give 0, 5, 10. If width is too small to change a large start, neighbours come out
  // equal and from_bounds reports an error.
  for (std::size_t i = 0; i < count; ++i) bounds.push_back(start + width * static_cast<double>(i));
  return from_bounds(std::move(bounds));
}

// The array size is read from layout_, not from the moved-from parameter, so layout_ must stay
// declared before counts_. The extra slot is the +Inf bucket, which is why the loop below includes
// the index equal to size().
Histogram::Histogram(BucketLayout layout)
    : layout_(std::move(layout)), counts_(new std::atomic<std::uint64_t>[layout_.upper_bounds().size() + 1]) {
  for (std::size_t i = 0; i <= layout_.upper_bounds().size(); ++i) counts_[i].store(0, std::memory_order_relaxed);
}

void Histogram::observe(double value) noexcept {
  const auto bounds = layout_.upper_bounds();
  // "le" is inclusive: a value equal to a bound belongs to that bound's bucket.
  std::size_t index = bounds.size();
  // With bounds 1 and 5, the value 1 gives index 0, 3 gives 1 and 9 gives 2, the +Inf slot. NaN
  // must skip the search: it compares false with every bound, so lower_bound would return index 0.
  if (!std::isnan(value)) index = static_cast<std::size_t>(std::lower_bound(bounds.begin(), bounds.end(), value) - bounds.begin());
  counts_[index].fetch_add(1, std::memory_order_relaxed);
  // The bucket and the sum are separate atomics, so a concurrent reader may see one updated
  // without the other. Once a NaN is added, the sum stays NaN.
  sum_.fetch_add(value, std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::snapshot() const {
  Snapshot snap;
  const std::size_t buckets = layout_.upper_bounds().size() + 1;
  snap.cumulative.reserve(buckets);
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < buckets; ++i) {
    // Turns per-bucket counts into running totals: 2, 0, 3 become 2, 2, 5.
    running += counts_[i].load(std::memory_order_relaxed);
    snap.cumulative.push_back(running);
  }
  // Taken from the same loads as the buckets, so the count matches the last bucket even while
  // observe() runs.
  snap.count = running;
  snap.sum = sum_.load(std::memory_order_relaxed);
  return snap;
}

void Histogram::render(std::string& out, std::string_view name, std::span<const Label> labels) const {
  // All lines come from one snapshot, which keeps the bucket lines and _count in agreement.
  const Snapshot snap = snapshot();
  const auto bounds = layout_.upper_bounds();
  std::vector<Label> with_le(labels.begin(), labels.end());
  // A slot whose value is rewritten for each bucket, so the caller's labels are copied only once.
  // Bounds 0.5 and 1 produce "0.5", "1" and "+Inf".
  with_le.push_back(Label{"le", {}});
  const std::string bucket_name = std::string(name) + "_bucket";
  for (std::size_t i = 0; i < snap.cumulative.size(); ++i) {
    with_le.back().value = i < bounds.size() ? format_value(bounds[i]) : "+Inf";
    append_sample(out, bucket_name, with_le, format_value(snap.cumulative[i]));
  }
  append_sample(out, std::string(name) + "_sum", labels, format_value(snap.sum));
  append_sample(out, std::string(name) + "_count", labels, format_value(snap.count));
}

namespace detail {

FamilyBase::FamilyBase(MetricKind kind, std::string name, std::string help, std::vector<std::string> label_names)
    : kind_(kind), name_(std::move(name)), help_(std::move(help)), label_names_(std::move(label_names)) {}

// Kind, name and help are set only in the constructor, so reading them needs no lock.
void FamilyBase::render(std::string& out) const {
  append_help(out, name_, help_);
  append_type(out, name_, kind_);
  render_samples(out);
}

MetricsError FamilyBase::label_count_error(std::size_t given) const {
  return MetricsError(MetricsError::Kind::LabelValueCount, "metric '" + name_ + "' takes " +
                                                               std::to_string(label_names_.size()) +
                                                               " label values, got " + std::to_string(given));
}

}  // namespace detail

// Arguments are checked before the lock is taken, so a bad name is reported without touching the
// family list.
template <class M>
Result<std::shared_ptr<Family<M>>, MetricsError> Registry::add(std::string name, std::string help,
                                                               std::vector<std::string> label_names,
                                                               BucketLayout layout) {
  if (!valid_metric_name(name)) {
    return Err(MetricsError(MetricsError::Kind::InvalidMetricName, "invalid metric name '" + name + "'"));
  }
  for (std::size_t i = 0; i < label_names.size(); ++i) {
    const std::string& label = label_names[i];
    // Histogram::render() adds its own "le" to the bucket lines, so a histogram label of that name
    // would appear twice.
    if (!valid_label_name(label) || (kind_of<M> == MetricKind::Histogram && label == "le")) {
      return Err(MetricsError(MetricsError::Kind::InvalidLabelName,
                              "invalid label name '" + label + "' for metric '" + name + "'"));
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (label_names[j] == label) {
        return Err(MetricsError(MetricsError::Kind::DuplicateLabelName,
                                "duplicate label name '" + label + "' for metric '" + name + "'"));
      }
    }
  }

  // Held from the search through push_back, so two threads registering the same name cannot both
  // add a family.
  std::lock_guard lock(mu_);
  for (const auto& family : families_) {
    if (family->name() != name) continue;
    // The cast yields null when the existing family holds another metric type, which then ends in
    // Conflict. Layouts are compared by their bounds, and for histograms only.
    auto same = std::dynamic_pointer_cast<Family<M>>(family);
    if (same && same->help() == help && same->label_names() == label_names &&
        (kind_of<M> != MetricKind::Histogram || same->layout() == layout)) {
      return same;
    }
    return Err(MetricsError(MetricsError::Kind::Conflict,
                            "metric '" + name + "' is already registered with another kind, help text or label set"));
  }
  auto family = std::make_shared<Family<M>>(std::move(name), std::move(help), std::move(label_names), std::move(layout));
  families_.push_back(family);
  return family;
}

Result<std::shared_ptr<CounterFamily>, MetricsError> Registry::counter(std::string name, std::string help,
                                                                       std::vector<std::string> label_names) {
  // add() wants a layout for every kind; for counters and gauges it plays no part in matching or
  // in making children.
  return add<Counter>(std::move(name), std::move(help), std::move(label_names), BucketLayout::defaults());
}

Result<std::shared_ptr<GaugeFamily>, MetricsError> Registry::gauge(std::string name, std::string help,
                                                                   std::vector<std::string> label_names) {
  return add<Gauge>(std::move(name), std::move(help), std::move(label_names), BucketLayout::defaults());
}

Result<std::shared_ptr<HistogramFamily>, MetricsError> Registry::histogram(std::string name, std::string help,
                                                                           std::vector<std::string> label_names,
                                                                           BucketLayout layout) {
  return add<Histogram>(std::move(name), std::move(help), std::move(label_names), std::move(layout));
}

std::string Registry::render() const {
  std::string out;
  render_to(out);
  return out;
}

// Appends to `out` without clearing it, so text already there is kept.
void Registry::render_to(std::string& out) const {
  // Render outside the registry lock; families lock their own children.
  std::vector<std::shared_ptr<detail::FamilyBase>> families;
  {
    std::lock_guard lock(mu_);
    // The copied pointers keep the families alive after the lock is released, and registration is
    // not blocked while text is built. A family added after this copy is left for the next render.
    families = families_;
  }
  for (const auto& family : families) family->render(out);
}

}  // namespace quorvel::common::metrics
