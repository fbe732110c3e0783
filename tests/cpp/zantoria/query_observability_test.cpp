/*
 * Exercises the query metrics, the statistics kept by QueryEngine and the slow-query warning,
 * using inputs whose results can be checked exactly. Metric writes go to a recorder passed in by
 * the test: LabelledRecorder stores them under a text key, while the Prometheus recorder renders
 * text that is searched. Tests about elapsed time move a ManualClock by hand, so the threshold can
 * be hit exactly without sleeping. Engines and recorders are local to a test, but the admitted
 * model labels are shared across the process, so the label test has to cope with places taken
 * before it runs.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "common/metrics/recorder.hpp"
#include "common/metrics/registry.hpp"
#include "zantoria/observability/query_metrics.hpp"

namespace quorvel::zantoria::observability {
namespace {

// Keeps every write with its labels, as "name{a=x,b=y}".
class LabelledRecorder : public common::metrics::MetricsRecorder {
 public:
  // Labels are joined in the order given, without sorting, so expected keys must list operation
  // before model. With no labels the braces stay, as in "quorvel_pool_utilization_ratio{}".
  static std::string key(std::string_view name, std::span<const common::metrics::Label> labels) {
    std::string k(name);
    k += '{';
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i) k += ',';
      k += labels[i].name + "=" + labels[i].value;
    }
    return k + '}';
  }
  void increment_counter(std::string_view name, std::span<const common::metrics::Label> labels,
                         std::uint64_t amount) noexcept override {
    std::lock_guard lock(mu);
    // A counter seen for the first time starts at zero, so the first write leaves exactly its
    // amount.
    counters[key(name, labels)] += amount;
  }
  void record_histogram(std::string_view name, std::span<const common::metrics::Label> labels,
                        double seconds) noexcept override {
    std::lock_guard lock(mu);
    // Samples are kept raw and in arrival order instead of in buckets, which lets a test check
    // both how many there were and their exact value.
    histograms[key(name, labels)].push_back(seconds);
  }
  void set_gauge(std::string_view name, std::span<const common::metrics::Label> labels, double v) noexcept override {
    std::lock_guard lock(mu);
    // The last write wins, as for a real gauge; earlier values cannot be read back.
    gauges[key(name, labels)] = v;
  }
  void describe(std::string_view name, std::string_view help) noexcept override {
    std::lock_guard lock(mu);
    // Duplicates are kept on purpose: if a help text were described twice, the list would grow and
    // the size check on it would fail.
    helps.emplace_back(std::string(name), std::string(help));
  }
  // Guards the four containers during writes. The tests read the containers directly without it,
  // so a read must not overlap a recording on another thread.
  std::mutex mu;
  std::map<std::string, std::uint64_t> counters;
  std::map<std::string, std::vector<double>> histograms;
  std::map<std::string, double> gauges;
  std::vector<std::pair<std::string, std::string>> helps;
};

// The "_opt" variants share the label of their base operation. Whatever is not a create, update or
// delete falls back to "select", here even "upsert" and the empty name, so the label has a small
// fixed set of values.
TEST(QueryObservability, OperationNamesMapToFourLabels) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"create", "insert"}, {"create_opt", "insert"}, {"update", "update"}, {"update_opt", "update"},
      {"delete", "delete"}, {"read", "select"},       {"list", "select"},   {"count", "select"},
      {"upsert", "select"}, {"", "select"}};
  for (const auto& [op, label] : cases) EXPECT_EQ(operation_label(op), label) << op;
}

// A failed query raises both the total and the error counter. The read, list and count calls share
// the select series, which therefore reaches 1 + 1 + 1 = 3.
TEST(QueryObservability, FailedCreateCountsOnceAsInsertAndAsAnError) {
  LabelledRecorder r;
  record_query_metrics_to(&r, "create", "Order", std::chrono::milliseconds(250), false);
  record_query_metrics_to(&r, "read", "Order", std::chrono::milliseconds(5), true);
  record_query_metrics_to(&r, "list", "Order", std::chrono::milliseconds(5), true);
  record_query_metrics_to(&r, "count", "Order", std::chrono::milliseconds(5), true);
  EXPECT_EQ(r.counters["quorvel_zantoria_query_total{operation=insert,model=Order}"], 1u);
  EXPECT_EQ(r.counters["quorvel_zantoria_query_errors_total{operation=insert,model=Order}"], 1u);
  EXPECT_EQ(r.counters["quorvel_zantoria_query_total{operation=select,model=Order}"], 3u);
  // count() asks whether the series exists at all. operator[] would insert a zero and hide the
  // difference between an absent series and one that was never raised.
  EXPECT_EQ(r.counters.count("quorvel_zantoria_query_errors_total{operation=select,model=Order}"), 0u);
  // Must stop the test on failure, since the next line indexes the first sample.
  ASSERT_EQ(r.histograms["quorvel_zantoria_query_duration_seconds{operation=insert,model=Order}"].size(), 1u);
  // Durations are recorded in seconds: 250 ms becomes 0.25.
  EXPECT_DOUBLE_EQ(r.histograms["quorvel_zantoria_query_duration_seconds{operation=insert,model=Order}"][0], 0.25);
  // The seven help texts, once for this recorder however often it is used.
  ASSERT_EQ(r.helps.size(), 7u);
  // The fixed indexes pin the order of the describe calls as well as their texts.
  EXPECT_EQ(r.helps[0].second, "Zantoria fabric CRUD query wall-clock duration in seconds, by operation and model.");
  EXPECT_EQ(r.helps[4].first, "quorvel_pool_utilization_ratio");
  EXPECT_EQ(r.helps[4].second, "Zantoria connection-pool utilization as a ratio in [0.0, 1.0].");
  EXPECT_EQ(r.helps[6].second, "Zantoria connection-pool acquire failures/timeouts.");
}

TEST(QueryObservability, PoolGaugesClampTheRatio) {
  struct Case {
    double pct;
    double ratio;
  };
  // The input is a percentage and the gauge a ratio: 80 gives 0.8, 250 would give 2.5 and is held
  // at 1.0, and -5 is raised to 0.0. The cases 0 and 100 sit on the limits themselves.
  const Case cases[] = {{80.0, 0.8}, {250.0, 1.0}, {-5.0, 0.0}, {0.0, 0.0}, {100.0, 1.0}};
  for (const Case& c : cases) {
    // A new recorder for each case keeps an old gauge value from standing in for a missing write.
    // A gauge that was never written reads as 0.0 here, so the nonzero cases are the ones that
    // prove the ratio is written.
    LabelledRecorder r;
    record_pool_gauges_to(&r, 8, 2, c.pct);
    EXPECT_DOUBLE_EQ(r.gauges["quorvel_pool_utilization_ratio{}"], c.ratio) << c.pct;
    EXPECT_DOUBLE_EQ(r.gauges["quorvel_pool_connections{state=active}"], 8.0);
    EXPECT_DOUBLE_EQ(r.gauges["quorvel_pool_connections{state=idle}"], 2.0);
  }
}

// Names are admitted first come, first served. Nothing here empties the set again, so once this
// test has run, a model name new to the process gets the overflow label.
TEST(QueryObservability, ModelLabelsStopAt128DistinctNames) {
  // Earlier tests of this process may have taken some of the 128 places.
  std::vector<std::string> kept;
  std::string first_refused;
  // 200 tries are more than the 128 places, so a refusal must come. With all places free,
  // CardModel0 to CardModel127 are kept and CardModel128 is refused; each place already taken
  // brings the refusal one name earlier.
  for (int i = 0; i < 200 && first_refused.empty(); ++i) {
    const std::string name = "CardModel" + std::to_string(i);
    const std::string label = guard_model_label(name);
    if (label == name) {
      kept.push_back(name);
    } else {
      EXPECT_EQ(label, "__over_cardinality__");
      first_refused = name;
    }
  }
  ASSERT_FALSE(first_refused.empty());
  EXPECT_EQ(model_label_count(), 128u);
  // front() needs at least one name kept by the loop, so earlier tests must leave at least one
  // place free.
  EXPECT_EQ(guard_model_label(kept.front()), kept.front());  // a kept name keeps its label
  EXPECT_EQ(guard_model_label(first_refused), "__over_cardinality__");

  // The overflow label reaches the metrics and the statistics key.
  LabelledRecorder r;
  record_query_metrics_to(&r, "read", first_refused, std::chrono::milliseconds(1), true);
  EXPECT_EQ(r.counters["quorvel_zantoria_query_total{operation=select,model=__over_cardinality__}"], 1u);
  common::async::ManualClock clock;
  QueryEngine engine(std::chrono::milliseconds(1000), clock);
  record_query(engine, "read", first_refused, clock.steady_now(), true);
  // The statistics key uses the operation name as passed, "read", and not its metric label
  // "select"; only the model part goes through the label guard.
  EXPECT_TRUE(engine.stats("read.__over_cardinality__").has_value());
}

TEST(QueryObservability, SlowQueryWarnsOnlyStrictlyAboveTheThreshold) {
  auto sink = common::log::CaptureSink::install();
  common::async::ManualClock clock;
  QueryEngine engine(std::chrono::milliseconds(1000), clock);
  auto start = clock.steady_now();
  // Elapsed time now equals the threshold exactly, 1000 ms against 1000 ms, which must not warn.
  clock.advance(std::chrono::milliseconds(1000));
  record_query(engine, "read", "Order", start, true);
  EXPECT_TRUE(sink->find("zantoria.slow_query").empty());

  // The start is taken afresh; with the old one the elapsed time would be 2001 ms instead of 1001
  // ms.
  start = clock.steady_now();
  clock.advance(std::chrono::milliseconds(1001));
  record_query(engine, "update", "Order", start, false);
  auto slow = sink->find("zantoria.slow_query");
  ASSERT_EQ(slow.size(), 1u);
  EXPECT_EQ(slow[0].level, common::log::Level::Warn);
  EXPECT_EQ(slow[0].target, "quorvel_zantoria::fabric");
  // Copied into a map so that the checks do not depend on field order. A missing field reads as an
  // empty string and fails its comparison.
  std::map<std::string, std::string> f;
  for (const auto& field : slow[0].fields) f[field.key] = field.value;
  EXPECT_EQ(f["op"], "update");
  EXPECT_EQ(f["model"], "Order");
  EXPECT_EQ(f["elapsed_ms"], "1001");
  EXPECT_EQ(f["threshold_ms"], "1000");
  EXPECT_EQ(f["ok"], "false");
}

TEST(QueryObservability, StatisticsCountWithoutARecorder) {
  common::async::ManualClock clock;
  QueryEngine engine(std::chrono::milliseconds(1000), clock);
  record_query_metrics_to(nullptr, "create", "Order", std::chrono::milliseconds(3), false);  // no-op
  // Only these two calls feed the engine: 10 + 30 = 40 ms in total, and 40 / 2 = 20 ms on average.
  engine.record_query("create.Order", std::chrono::milliseconds(10));
  engine.record_query("create.Order", std::chrono::milliseconds(30));
  auto s = engine.stats("create.Order");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->execution_count, 2u);
  EXPECT_EQ(s->total_duration, std::chrono::milliseconds(40));
  EXPECT_EQ(s->avg_duration, std::chrono::milliseconds(20));
}

TEST(QueryObservability, EngineHoldsAtMost4096KeysAndKeepsCountingThem) {
  QueryEngine engine;
  for (int i = 0; i < 4096; ++i) engine.record_query("k" + std::to_string(i), std::chrono::milliseconds(1));
  EXPECT_EQ(engine.size(), 4096u);
  // At the cap a new key is dropped and no old one is evicted to make room, so the size stays at
  // 4096.
  engine.record_query("one.more", std::chrono::milliseconds(1));
  EXPECT_FALSE(engine.stats("one.more").has_value());
  EXPECT_EQ(engine.size(), 4096u);
  // The cap applies to new keys only; k7 is already held and goes from one execution to two.
  engine.record_query("k7", std::chrono::milliseconds(1));
  EXPECT_EQ(engine.stats("k7")->execution_count, 2u);
}

// Counts matches that do not overlap by resuming the search behind each one. The searched text
// must not be empty, or the position would never advance and the loop would not end.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(QueryObservability, HelpLinesReachTheExpositionOncePerFamily) {
  auto recorder = common::metrics::PrometheusRecorder::create({});
  // The failure is needed for the errors family to render. The calls are then repeated with other
  // values, so a help line written per call would show up more than once.
  record_query_metrics_to(recorder.get(), "create", "Order", std::chrono::milliseconds(2), false);
  record_pool_gauges_to(recorder.get(), 3, 1, 75.0);
  record_query_metrics_to(recorder.get(), "read", "Order", std::chrono::milliseconds(1), true);
  record_pool_gauges_to(recorder.get(), 2, 2, 50.0);
  const std::string text = recorder->render_prometheus();
  const std::pair<const char*, const char*> families[] = {
      {kQueryDurationSeconds, "Zantoria fabric CRUD query wall-clock duration in seconds, by operation and model."},
      {kQueryTotal, "Zantoria fabric CRUD query count, by operation and model."},
      {kQueryErrorsTotal, "Zantoria fabric CRUD query errors, by operation and model."},
      {kPoolConnections, "Zantoria connection-pool connections by state (active/idle)."},
      {kPoolUtilizationRatio, "Zantoria connection-pool utilization as a ratio in [0.0, 1.0]."},
  };
  for (const auto& [name, help] : families) {
    // The space after the name keeps a longer family name with the same beginning from being
    // counted.
    EXPECT_EQ(occurrences(text, std::string("# HELP ") + name + " "), 1u) << name << "\n" << text;
    EXPECT_NE(text.find(std::string("# HELP ") + name + " " + help + "\n"), std::string::npos) << name;
  }
  // Only what was recorded renders; the acquire metrics were not.
  EXPECT_EQ(occurrences(text, "# HELP"), 5u) << text;
}

TEST(QueryObservability, SnapshotsSortAndFilterByTheStrictThreshold) {
  common::async::ManualClock clock;
  QueryEngine engine(std::chrono::milliseconds(100), clock);
  EXPECT_TRUE(engine.snapshot().empty());
  EXPECT_TRUE(engine.by_execution_count().empty());
  engine.record_query("once.slow", std::chrono::milliseconds(150));
  engine.record_query("thrice", std::chrono::milliseconds(10));
  engine.record_query("thrice", std::chrono::milliseconds(10));
  engine.record_query("thrice", std::chrono::milliseconds(10));
  // One run of exactly 100 ms gives an average equal to the threshold, the edge that must stay out
  // of the slow list.
  engine.record_query("at.threshold", std::chrono::milliseconds(100));
  // 400 and 200 ms average to 300 ms, so this key ranks above the single 150 ms run.
  engine.record_query("twice.slower", std::chrono::milliseconds(400));
  engine.record_query("twice.slower", std::chrono::milliseconds(200));
  // One nanosecond above 100 ms. Rounding to milliseconds anywhere before the comparison would
  // lose it.
  engine.record_query("just.above", std::chrono::nanoseconds(100'000'001));

  EXPECT_EQ(engine.snapshot().size(), 5u);
  const auto by_count = engine.by_execution_count();
  ASSERT_EQ(by_count.size(), 5u);
  // Only the first two places are certain, with 3 and 2 executions. The other three keys tie at 1,
  // so the loop below checks just that counts never rise.
  EXPECT_EQ(by_count[0].first, "thrice");
  EXPECT_EQ(by_count[1].first, "twice.slower");
  for (std::size_t i = 1; i < by_count.size(); ++i) {
    EXPECT_GE(by_count[i - 1].second.execution_count, by_count[i].second.execution_count);
  }

  const auto slow = engine.slow_queries();
  ASSERT_EQ(slow.size(), 3u);  // the average equal to the threshold is not slow
  // Slow queries come ordered by average, longest first: 300 ms, 150 ms, then 100.000001 ms.
  EXPECT_EQ(slow[0].first, "twice.slower");
  EXPECT_EQ(slow[0].second.avg_duration, std::chrono::milliseconds(300));
  EXPECT_EQ(slow[1].first, "once.slow");
  EXPECT_EQ(slow[2].first, "just.above");

  engine.clear();
  EXPECT_EQ(engine.size(), 0u);
  EXPECT_TRUE(engine.slow_queries().empty());
}

TEST(QueryObservability, ClearAdmitsNewKeysAgainAfterTheCap) {
  QueryEngine engine;
  for (int i = 0; i < 4096; ++i) engine.record_query("k" + std::to_string(i), std::chrono::milliseconds(1));
  engine.record_query("late", std::chrono::milliseconds(1));
  EXPECT_FALSE(engine.stats("late"));
  engine.clear();
  // The recording refused at the cap leaves no trace, so after clear() this key is the only one
  // held.
  engine.record_query("late", std::chrono::milliseconds(1));
  ASSERT_TRUE(engine.stats("late"));
  EXPECT_EQ(engine.size(), 1u);
}

TEST(QueryObservability, TotalsSaturateInsteadOfWrapping) {
  QueryEngine engine;
  const auto max = std::chrono::nanoseconds::max();
  engine.record_query("huge", max);
  // Adding an hour to the largest duration would overflow, so the total stays at the maximum. The
  // execution still counts, which makes the average the maximum divided by 2.
  engine.record_query("huge", std::chrono::hours(1));
  const auto s = engine.stats("huge");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->total_duration, max);
  EXPECT_EQ(s->avg_duration, max / 2);
}

TEST(QueryObservability, ConcurrentRecordingsOfAKnownKeyAllCount) {
  QueryEngine engine;
  // Creates the key before the threads start, so that they all update an existing entry instead of
  // racing to insert it.
  engine.record_query("SELECT 1", std::chrono::microseconds(1));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) engine.record_query("SELECT 1", std::chrono::microseconds(1));
    });
  }
  for (auto& th : threads) th.join();
  const auto s = engine.stats("SELECT 1");
  ASSERT_TRUE(s);
  // 8 threads with 1000 recordings each, plus the first one, give 8001; a lost update would show
  // as a smaller count or total.
  EXPECT_EQ(s->execution_count, 8001u);
  EXPECT_EQ(s->total_duration, std::chrono::microseconds(8001));
}

}  // namespace
}  // namespace quorvel::zantoria::observability
