#include "common/metrics/metrics.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/metrics/exposition.hpp"
#include "common/metrics/recorder.hpp"

namespace quorvel::common::metrics {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class T>
T take(Result<T, MetricsError> r) {
  if (!r) ADD_FAILURE() << r.error().to_string();
  return std::move(r).value();
}

TEST(MetricsExposition, SmallRegistryRendersExactly) {
  Registry registry;
  auto requests = take(registry.counter("http_requests_total", "Requests served.", {"method", "code"}));
  auto in_flight = take(registry.gauge("jobs_in_flight", "Jobs running now."));
  auto latency =
      take(registry.histogram("job_seconds", "Job latency.", {}, take(BucketLayout::from_bounds({0.5, 1}))));
  take(registry.counter("never_used_total", "Declared but no child yet.", {"kind"}));

  // Children are written ordered by their label values, not by first use.
  take(requests->with({"POST", "500"}))->add(2);
  take(requests->with({"GET", "200"}))->add(7);
  in_flight->get()->set(3);
  in_flight->get()->dec();
  latency->get()->observe(0.25);
  latency->get()->observe(1.0);
  latency->get()->observe(4.0);

  EXPECT_EQ(registry.render(),
            "# HELP http_requests_total Requests served.\n"
            "# TYPE http_requests_total counter\n"
            "http_requests_total{method=\"GET\",code=\"200\"} 7\n"
            "http_requests_total{method=\"POST\",code=\"500\"} 2\n"
            "# HELP jobs_in_flight Jobs running now.\n"
            "# TYPE jobs_in_flight gauge\n"
            "jobs_in_flight 2\n"
            "# HELP job_seconds Job latency.\n"
            "# TYPE job_seconds histogram\n"
            "job_seconds_bucket{le=\"0.5\"} 1\n"
            "job_seconds_bucket{le=\"1\"} 2\n"
            "job_seconds_bucket{le=\"+Inf\"} 3\n"
            "job_seconds_sum 5.25\n"
            "job_seconds_count 3\n"
            "# HELP never_used_total Declared but no child yet.\n"
            "# TYPE never_used_total counter\n");
}

TEST(MetricsExposition, EscapesLabelValuesAndHelp) {
  Registry registry;
  auto family = take(registry.counter("paths_total", "Paths seen, as \"raw\" C:\\ text\nsecond line.", {"path"}));
  take(family->with({"a\\b \"q\"\nz"}))->inc();
  EXPECT_EQ(registry.render(),
            "# HELP paths_total Paths seen, as \"raw\" C:\\\\ text\\nsecond line.\n"
            "# TYPE paths_total counter\n"
            "paths_total{path=\"a\\\\b \\\"q\\\"\\nz\"} 1\n");
}

TEST(MetricsExposition, LabelledHistogramPutsLeLast) {
  Registry registry;
  auto family = take(registry.histogram("op_seconds", "Ops.", {"op"}, take(BucketLayout::from_bounds({1}))));
  take(family->with({"read"}))->observe(0.5);
  EXPECT_EQ(registry.render(),
            "# HELP op_seconds Ops.\n"
            "# TYPE op_seconds histogram\n"
            "op_seconds_bucket{op=\"read\",le=\"1\"} 1\n"
            "op_seconds_bucket{op=\"read\",le=\"+Inf\"} 1\n"
            "op_seconds_sum{op=\"read\"} 0.5\n"
            "op_seconds_count{op=\"read\"} 1\n");
}

TEST(MetricsExposition, FormatsValuesWithoutExponent) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0"},
      {-0.0, "0"},
      {2.0, "2"},
      {1.5, "1.5"},
      {0.005, "0.005"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-12.25, "-12.25"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {kInf, "+Inf"},
      {-kInf, "-Inf"},
      {kNaN, "NaN"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_value(value), text) << value;
  EXPECT_EQ(format_value(std::uint64_t{18446744073709551615u}), "18446744073709551615");
  // The smallest subnormal still fits and reads back exactly.
  const std::string tiny = format_value(std::numeric_limits<double>::denorm_min());
  double back = 0;
  std::from_chars(tiny.data(), tiny.data() + tiny.size(), back);
  EXPECT_EQ(back, std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(tiny.find('e'), std::string::npos);
}

TEST(MetricsHistogram, BucketsAreCumulativeAndInclusive) {
  Histogram h(take(BucketLayout::from_bounds({1, 2, 5})));
  for (double v : {0.0, 1.0, 1.0000001, 2.0, 4.9, 5.0, 5.1, 100.0, kNaN}) h.observe(v);
  const auto snap = h.snapshot();
  // le=1: {0, 1}; le=2: + {1.0000001, 2}; le=5: + {4.9, 5}; +Inf: + {5.1, 100, NaN}.
  EXPECT_EQ(snap.cumulative, (std::vector<std::uint64_t>{2, 4, 6, 9}));
  EXPECT_EQ(snap.count, 9u);
  EXPECT_TRUE(std::isnan(snap.sum));  // NaN poisons the sum, as in other clients

  Histogram no_bounds(take(BucketLayout::from_bounds({})));
  no_bounds.observe(-3);
  no_bounds.observe(3);
  EXPECT_EQ(no_bounds.snapshot().cumulative, (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(no_bounds.snapshot().sum, 0.0);
}

TEST(MetricsHistogram, BucketLayouts) {
  const auto defaults = BucketLayout::defaults().upper_bounds();
  EXPECT_EQ(std::vector<double>(defaults.begin(), defaults.end()),
            (std::vector<double>{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10}));

  auto trailing_inf = take(BucketLayout::from_bounds({1, 2, kInf}));
  EXPECT_EQ(trailing_inf.upper_bounds().size(), 2u);
  auto exp = take(BucketLayout::exponential(0.5, 2, 4));
  EXPECT_EQ(std::vector<double>(exp.upper_bounds().begin(), exp.upper_bounds().end()),
            (std::vector<double>{0.5, 1, 2, 4}));
  auto lin = take(BucketLayout::linear(-1, 0.5, 3));
  EXPECT_EQ(std::vector<double>(lin.upper_bounds().begin(), lin.upper_bounds().end()),
            (std::vector<double>{-1, -0.5, 0}));

  const std::vector<std::vector<double>> bad = {{2, 1}, {1, 1}, {kNaN}, {1, kInf, 3}, {-kInf, 0}};
  for (const auto& bounds : bad) {
    auto r = BucketLayout::from_bounds(bounds);
    ASSERT_FALSE(r) << ::testing::PrintToString(bounds);
    EXPECT_EQ(r.error().kind(), MetricsError::Kind::InvalidBuckets);
  }
  EXPECT_FALSE(BucketLayout::exponential(0, 2, 3));
  EXPECT_FALSE(BucketLayout::exponential(1, 1, 3));
  EXPECT_FALSE(BucketLayout::exponential(1e300, 1e10, 3));  // overflows to +Inf mid-list
  EXPECT_FALSE(BucketLayout::linear(0, 0, 3));
  EXPECT_FALSE(BucketLayout::linear(0, 1, 0));
}

TEST(MetricsRegistry, RefusesBadNamesAndConflicts) {
  Registry registry;
  take(registry.counter("jobs_total", "Jobs.", {"queue"}));

  struct Case {
    const char* what;
    Result<std::shared_ptr<CounterFamily>, MetricsError> (*call)(Registry&);
    MetricsError::Kind kind;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"digit first", [](Registry& r) { return r.counter("1jobs", "x"); }, MetricsError::Kind::InvalidMetricName,
       "invalid metric name '1jobs'"},
      {"dash", [](Registry& r) { return r.counter("a-b", "x"); }, MetricsError::Kind::InvalidMetricName,
       "invalid metric name 'a-b'"},
      {"empty", [](Registry& r) { return r.counter("", "x"); }, MetricsError::Kind::InvalidMetricName,
       "invalid metric name ''"},
      {"reserved label", [](Registry& r) { return r.counter("a", "x", {"__name"}); },
       MetricsError::Kind::InvalidLabelName, "invalid label name '__name' for metric 'a'"},
      {"colon in label", [](Registry& r) { return r.counter("a", "x", {"b:c"}); },
       MetricsError::Kind::InvalidLabelName, "invalid label name 'b:c' for metric 'a'"},
      {"duplicate label", [](Registry& r) { return r.counter("a", "x", {"k", "v", "k"}); },
       MetricsError::Kind::DuplicateLabelName, "duplicate label name 'k' for metric 'a'"},
      {"other help", [](Registry& r) { return r.counter("jobs_total", "Other.", {"queue"}); },
       MetricsError::Kind::Conflict,
       "metric 'jobs_total' is already registered with another kind, help text or label set"},
      {"other labels", [](Registry& r) { return r.counter("jobs_total", "Jobs.", {}); },
       MetricsError::Kind::Conflict,
       "metric 'jobs_total' is already registered with another kind, help text or label set"},
  };
  for (const Case& c : cases) {
    auto r = c.call(registry);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), c.kind) << c.what;
    EXPECT_EQ(r.error().to_string(), c.message) << c.what;
  }

  auto gauge = registry.gauge("jobs_total", "Jobs.", {"queue"});
  ASSERT_FALSE(gauge);
  EXPECT_EQ(gauge.error().kind(), MetricsError::Kind::Conflict);
  auto le = registry.histogram("h", "x", {"le"});
  ASSERT_FALSE(le);
  EXPECT_EQ(le.error().kind(), MetricsError::Kind::InvalidLabelName);
  auto other_layout = registry.histogram("h2", "x");
  ASSERT_TRUE(other_layout);
  EXPECT_FALSE(registry.histogram("h2", "x", {}, take(BucketLayout::from_bounds({1}))));

  // Colons are allowed in metric names, "le" on non-histograms.
  EXPECT_TRUE(registry.counter("ns:jobs_total", "x", {"le"}));
  // The same shape again gives the same family, and nothing is rendered twice.
  auto again = take(registry.counter("jobs_total", "Jobs.", {"queue"}));
  auto first = take(registry.counter("jobs_total", "Jobs.", {"queue"}));
  EXPECT_EQ(again.get(), first.get());
  const std::string text = registry.render();
  EXPECT_EQ(text.find("# TYPE jobs_total"), text.rfind("# TYPE jobs_total"));
}

TEST(MetricsRegistry, LabelValueCountMustMatch) {
  Registry registry;
  auto family = take(registry.counter("c_total", "x", {"a", "b"}));
  auto few = family->with({"1"});
  ASSERT_FALSE(few);
  EXPECT_EQ(few.error().kind(), MetricsError::Kind::LabelValueCount);
  EXPECT_EQ(few.error().to_string(), "metric 'c_total' takes 2 label values, got 1");
  EXPECT_EQ(family->get(), nullptr);
  EXPECT_EQ(take(family->with({"1", "2"})), take(family->with({"1", "2"})));
  EXPECT_NE(take(family->with({"1", "2"})), take(family->with({"12", ""})));

  auto plain = take(registry.counter("p_total", "x"));
  EXPECT_FALSE(plain->with({"x"}));
  EXPECT_EQ(take(plain->with({})), plain->get());
}

TEST(MetricsConcurrency, IncrementsFromManyThreadsAreExact) {
  Registry registry;
  auto counters = take(registry.counter("hits_total", "x", {"shard"}));
  auto gauge = take(registry.gauge("level", "x"));
  auto hist = take(registry.histogram("obs", "x", {}, take(BucketLayout::from_bounds({0.5}))));

  constexpr int kThreads = 16;
  constexpr int kPerThread = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Two shared children and one of the thread's own, looked up concurrently.
      Counter* own = take(counters->with({"t" + std::to_string(t)}));
      for (int i = 0; i < kPerThread; ++i) {
        take(counters->with({i % 2 == 0 ? "even" : "odd"}))->inc();
        own->add(2);
        gauge->get()->inc();
        hist->get()->observe(i % 2 == 0 ? 0.25 : 1.0);
      }
    });
  }
  for (auto& th : threads) th.join();

  EXPECT_EQ(take(counters->with({"even"}))->value(), std::uint64_t{kThreads} * kPerThread / 2);
  EXPECT_EQ(take(counters->with({"odd"}))->value(), std::uint64_t{kThreads} * kPerThread / 2);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(take(counters->with({"t" + std::to_string(t)}))->value(), 2u * kPerThread);
  }
  EXPECT_EQ(gauge->get()->value(), double{kThreads} * kPerThread);
  const auto snap = hist->get()->snapshot();
  EXPECT_EQ(snap.cumulative, (std::vector<std::uint64_t>{kThreads * kPerThread / 2, kThreads * kPerThread}));
  EXPECT_EQ(snap.sum, 0.625 * kThreads * kPerThread);
}

// Records what reached it, for checking the slot hands calls through.
class CountingRecorder : public MetricsRecorder {
 public:
  void increment_counter(std::string_view, std::span<const Label>, std::uint64_t amount) noexcept override {
    counted.fetch_add(amount);
  }
  void record_histogram(std::string_view, std::span<const Label>, double) noexcept override {}
  std::atomic<std::uint64_t> counted{0};
};

TEST(MetricsRecorderSlot, FilledOnceAndNeverReplaced) {
  RecorderSlot slot;
  EXPECT_EQ(slot.get(), nullptr);
  EXPECT_FALSE(slot.install(nullptr));
  EXPECT_EQ(slot.get(), nullptr);

  auto first = std::make_shared<CountingRecorder>();
  auto second = std::make_shared<CountingRecorder>();
  EXPECT_TRUE(slot.install(first));
  EXPECT_FALSE(slot.install(second));
  ASSERT_EQ(slot.get(), first.get());
  slot.get()->increment_counter("x", {}, 3);
  EXPECT_EQ(first->counted.load(), 3u);

  // The slot keeps its recorder alive.
  std::weak_ptr<CountingRecorder> weak = first;
  first.reset();
  EXPECT_FALSE(weak.expired());
}

TEST(MetricsRecorderSlot, ConcurrentInstallsHaveOneWinner) {
  RecorderSlot slot;
  std::atomic<int> winners{0};
  std::vector<std::shared_ptr<CountingRecorder>> recorders;
  for (int i = 0; i < 16; ++i) recorders.push_back(std::make_shared<CountingRecorder>());
  std::vector<std::thread> threads;
  for (auto& r : recorders) {
    threads.emplace_back([&slot, &winners, r] {
      if (slot.install(r)) winners.fetch_add(1);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_NE(slot.get(), nullptr);
}

}  // namespace
}  // namespace quorvel::common::metrics
