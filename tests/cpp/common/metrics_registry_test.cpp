/*
 * Tests a metrics recorder that keeps series in memory and renders them as Prometheus text.
 * Callers first pass a label value through the cardinality guard, which returns it or a shared
 * fallback once the cap is reached, and then record under the result. The tests cover the cap, its
 * behaviour under threads, the rendered text, and descriptions and bucket sets from the
 * configuration. The last one covers the process-wide recorder, which can be installed once.
 */
#include "common/metrics/registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quorvel::common::metrics {
namespace {

// Moves on by one character after each hit, so overlapping matches would count too.
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(PrometheusRecorder, CapFoldsNewValuesOnly) {
  PrometheusRecorder recorder(MetricsRecorderConfig{});  // cap 512
  // Values 0 to 511 fill the 512 places exactly, and each must come back unchanged. The next new
  // one is folded, while those already known still pass.
  for (int i = 0; i < 512; ++i) {
    const std::string value = "model-" + std::to_string(i);
    EXPECT_EQ(recorder.guard_label_cardinality(value), value);
  }
  EXPECT_EQ(recorder.guard_label_cardinality("model-512"), "__over_cardinality__");
  EXPECT_EQ(recorder.guard_label_cardinality("model-0"), "model-0");
  EXPECT_EQ(recorder.guard_label_cardinality("model-511"), "model-511");
  // The fallback is not interned and does not count.
  EXPECT_EQ(recorder.label_value_count(), 512u);

  // Every new value after the cap lands in one series.
  for (const char* late : {"late-a", "late-b", "late-c"}) {
    const Label labels[] = {{"model", std::string(recorder.guard_label_cardinality(late))}};
    recorder.increment_counter("quorvel_calls_total", labels, 1);
  }
  EXPECT_NE(recorder.render_prometheus().find("quorvel_calls_total{model=\"__over_cardinality__\"} 3\n"),
            std::string::npos);
}

TEST(PrometheusRecorder, ValueSharedAcrossMetricsCountsOnce) {
  MetricsRecorderConfig config;
  // Two places are enough to tell the cases apart: "gpt" takes one, although it is used under two
  // label names and two metrics, "claude" takes the other, and "mistral" is folded.
  config.max_label_values = 2;
  PrometheusRecorder recorder(config);
  const std::string_view gpt = recorder.guard_label_cardinality("gpt");
  const Label as_model[] = {{"model", std::string(gpt)}};
  const Label as_tool[] = {{"tool", std::string(recorder.guard_label_cardinality("gpt"))}};
  recorder.increment_counter("a_total", as_model, 1);
  recorder.increment_counter("b_total", as_tool, 1);
  EXPECT_EQ(recorder.label_value_count(), 1u);
  // The interned copy is handed out again, not a new one.
  EXPECT_EQ(recorder.guard_label_cardinality("gpt").data(), gpt.data());
  EXPECT_EQ(recorder.guard_label_cardinality("claude"), "claude");
  EXPECT_EQ(recorder.guard_label_cardinality("mistral"), kOverCardinality);
}

TEST(PrometheusRecorder, ConcurrentFirstSightingsStayNearTheCap) {
  MetricsRecorderConfig config;
  config.max_label_values = 64;
  PrometheusRecorder recorder(config);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // The factor of 1000 keeps the threads' ranges apart, for example v1000 to v1199 for thread
      // 1. All 1600 values are thus distinct, and each call is a first sighting.
      for (int i = 0; i < 200; ++i) recorder.guard_label_cardinality("v" + std::to_string(t * 1000 + i));
    });
  }
  for (auto& th : threads) th.join();
  // The cap may be overshot a little: a thread can find room just before another fills it. One
  // extra value for each of the 8 threads gives the upper limit of 72.
  EXPECT_GE(recorder.label_value_count(), 64u);
  EXPECT_LE(recorder.label_value_count(), 64u + 8u);
}

TEST(PrometheusRecorder, RendersSeriesWithHelpAndNamedBuckets) {
  MetricsRecorderConfig config;
  // An override applies to the histogram of that name; others keep the default set.
  config.histogram_overrides = {{"quorvel_llm_request_duration_seconds", slow_buckets()}};
  config.descriptions = {{"quorvel_requests_total", "Requests served."}};
  PrometheusRecorder recorder(config);
  // A configured description alone renders nothing; a series must be recorded first.
  EXPECT_EQ(recorder.render_prometheus(), "");

  // The quote in the route checks escaping: the text must show it with a backslash.
  const Label get[] = {{"method", "GET"}, {"route", "/a\"b"}};
  // Counters add up, so 2 and 3 give 5. A gauge keeps its last value, so 1.5 replaces 4.
  recorder.increment_counter("quorvel_requests_total", get, 2);
  recorder.increment_counter("quorvel_requests_total", get, 3);
  recorder.set_gauge("quorvel_in_flight", {}, 4);
  recorder.set_gauge("quorvel_in_flight", {}, 1.5);
  recorder.record_histogram("quorvel_llm_request_duration_seconds", {}, 42);
  recorder.record_histogram("quorvel_query_duration_seconds", {}, 0.002);

  const std::string text = recorder.render_prometheus();
  EXPECT_NE(text.find("# HELP quorvel_requests_total Requests served.\n"
                      "# TYPE quorvel_requests_total counter\n"
                      "quorvel_requests_total{method=\"GET\",route=\"/a\\\"b\"} 5\n"),
            std::string::npos)
      << text;
  // One metric was described, so the others get a TYPE line but no HELP line.
  EXPECT_EQ(count_of(text, "# HELP"), 1u);
  EXPECT_NE(text.find("# TYPE quorvel_in_flight gauge\nquorvel_in_flight 1.5\n"), std::string::npos);
  // Slow set for the named histogram: 13 bounds up to 120 plus +Inf.
  EXPECT_EQ(count_of(text, "quorvel_llm_request_duration_seconds_bucket{"), 14u);
  // Buckets are cumulative: 42 lies above 30 and not above 60, so the count is 0 at 30 and 1 from
  // 60 on.
  EXPECT_NE(text.find("quorvel_llm_request_duration_seconds_bucket{le=\"30\"} 0\n"
                      "quorvel_llm_request_duration_seconds_bucket{le=\"60\"} 1\n"),
            std::string::npos);
  // Fast set for every other histogram: starts at 1 ms.
  EXPECT_EQ(count_of(text, "quorvel_query_duration_seconds_bucket{"), 14u);
  // 0.002 lies between the bounds 0.001 and 0.0025, so it is first counted at the second.
  EXPECT_NE(text.find("quorvel_query_duration_seconds_bucket{le=\"0.001\"} 0\n"
                      "quorvel_query_duration_seconds_bucket{le=\"0.0025\"} 1\n"),
            std::string::npos);
  // The search starts at the query histogram, past the slow one, whose own 120 bound would
  // otherwise be found.
  EXPECT_EQ(text.find("le=\"120\"", text.find("quorvel_query_duration")), std::string::npos);
  // Rendering resets nothing.
  EXPECT_EQ(recorder.render_prometheus(), text);

  // Label order is part of the key.
  const Label swapped[] = {{"route", "/a\"b"}, {"method", "GET"}};
  // The same pairs in another order open a second series instead of adding to the first, so
  // callers must keep one order for each metric.
  recorder.increment_counter("quorvel_requests_total", swapped, 1);
  EXPECT_EQ(count_of(recorder.render_prometheus(), "quorvel_requests_total{"), 2u);
}

TEST(PrometheusRecorder, TheFirstDescriptionOfANameStands) {
  MetricsRecorderConfig config;
  // The configuration counts as the first description, so the later describe() call for this name
  // changes nothing.
  config.descriptions = {{"configured_total", "From the configuration."}};
  PrometheusRecorder recorder(config);
  recorder.describe("configured_total", "Described later.");
  recorder.describe("described_total", "First words.");
  recorder.describe("described_total", "Second words.");
  recorder.describe("unrecorded_total", "Never rendered.");
  recorder.increment_counter("configured_total", {}, 1);
  recorder.increment_counter("described_total", {}, 1);
  const std::string text = recorder.render_prometheus();
  EXPECT_NE(text.find("# HELP configured_total From the configuration.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("# HELP described_total First words.\n"), std::string::npos) << text;
  // Three names are described but two are recorded, so two HELP lines appear.
  EXPECT_EQ(count_of(text, "# HELP"), 2u) << text;
}

TEST(PrometheusRecorder, SlowDefaultBuckets) {
  MetricsRecorderConfig config;
  config.slow_default_buckets = true;
  PrometheusRecorder recorder(config);
  // A name without an override gets the default set, which the flag switches from fast to slow.
  EXPECT_EQ(recorder.buckets_for("anything"), slow_buckets());
  EXPECT_EQ(fast_buckets().upper_bounds().size(), 13u);
  EXPECT_EQ(slow_buckets().upper_bounds().size(), 13u);
}

// The only test that touches the process-wide slot.
TEST(GlobalRecorder, RecordingStartsAtInstallationAndFirstInstallWins) {
  // The slot must still be empty here, so nothing in this process may install a recorder earlier.
  ASSERT_EQ(global_recorder(), nullptr);
  EXPECT_EQ(render_global_prometheus(), "");

  auto first = PrometheusRecorder::create({});
  auto second = PrometheusRecorder::create({});
  EXPECT_TRUE(install_global_recorder(first));
  EXPECT_EQ(render_global_prometheus(), "");  // installed, nothing recorded
  // A refused install leaves the first recorder in place.
  EXPECT_FALSE(install_global_recorder(second));

  for (int i = 0; i < 2; ++i) {
    // Fetched anew on each pass; both passes reach the same recorder and the same series, which
    // ends at 2.
    MetricsRecorder* r = global_recorder();
    ASSERT_NE(r, nullptr);
    const Label labels[] = {{"operation", "select"}, {"model", std::string(r->guard_label_cardinality("User"))}};
    r->increment_counter("quorvel_zantoria_query_total", labels, 1);
  }
  // Compares the whole text: no description was given, so there is no HELP line, and no other
  // series may appear.
  EXPECT_EQ(render_global_prometheus(),
            "# TYPE quorvel_zantoria_query_total counter\n"
            "quorvel_zantoria_query_total{operation=\"select\",model=\"User\"} 2\n");
  EXPECT_EQ(second->render_prometheus(), "");
}

}  // namespace
}  // namespace quorvel::common::metrics
